#include "Unit1.h"

#include <QImage>
#include <QTest>

// The window's icon: our own picture at 16, 32 and 48 pixels square, each
// in at most 256 colours, kept as PNG files for the icon theme.
class IconTest final : public QObject {
    Q_OBJECT

private slots:
    void iconFiles_data();
    void iconFiles();
    void windowCarriesAllSizes();
};

void IconTest::iconFiles_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("16") << 16;
    QTest::newRow("32") << 32;
    QTest::newRow("48") << 48;
}

void IconTest::iconFiles()
{
    QFETCH(int, size);
    for (const QString& path : {QStringLiteral(QT_TESTCASE_SOURCEDIR "/../resources/icons/quillory-%1.png"),
                                QStringLiteral(":/icons/quillory-%1.png")}) {
        const QImage image(path.arg(size));
        QVERIFY2(!image.isNull(), qPrintable(path.arg(size)));
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QVERIFY(image.colorCount() <= 256);
        // Not blank: the picture has both see-through and drawn pixels.
        QVERIFY(qAlpha(image.pixel(0, 0)) == 0);
        QVERIFY(qAlpha(image.pixel(size / 2, size / 2)) == 255);
    }
}

void IconTest::windowCarriesAllSizes()
{
    TForm1 form(0, discovery::NoPrivatePort);
    const QList<QSize> sizes = form.windowIcon().availableSizes();
    for (const int size : {16, 32, 48})
        QVERIFY(sizes.contains(QSize(size, size)));
}

QTEST_MAIN(IconTest)
#include "tst_icon.moc"
