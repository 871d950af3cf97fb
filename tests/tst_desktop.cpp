#include "Unit1.h"
#include "platform/widgets/TForm.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <cmath>

Q_DECLARE_METATYPE(QPalette)

namespace {

double luminance(QRgb rgb)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(QRgb one, QRgb other)
{
    const auto [dark, light] = std::minmax({luminance(one), luminance(other)});
    return (light + 0.05) / (dark + 0.05);
}

// The contrast of the text drawn on a widget, read back from its pixels
// inside its frame and a margin for bevels: the colour most of them show
// is the background, the one farthest from that is the text's.
double drawnContrast(QWidget* widget)
{
    const QImage image = widget->grab(widget->contentsRect().adjusted(2, 2, -2, -2)).toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    const QRgb background = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(), [](auto a, auto b) {
                                return a.second < b.second;
                            })->first;
    double most = 1.0;
    for (auto it = counts.keyBegin(); it != counts.keyEnd(); ++it)
        most = std::max(most, contrast(*it, background));
    return most;
}

QPalette darkPalette()
{
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    return dark;
}

QPalette highContrastPalette()
{
    QPalette high(Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        high.setColor(role, Qt::white);
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        high.setColor(role, Qt::black);
    return high;
}

}  // namespace

// The window on the desktop: readable under any palette, whole on any screen.
class DesktopTest final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void everyTextReadsWell_data();
    void everyTextReadsWell();
    void windowStandsInsideTheScreen_data();
    void windowStandsInsideTheScreen();
};

void DesktopTest::cleanup()
{
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void DesktopTest::everyTextReadsWell_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("setBeforeTheWindow");
    const QPalette light = QApplication::style()->standardPalette();
    QTest::newRow("light") << light << true;
    QTest::newRow("dark") << darkPalette() << true;
    QTest::newRow("high contrast") << highContrastPalette() << true;
    QTest::newRow("dark, after the window") << darkPalette() << false;
    QTest::newRow("high contrast, after the window") << highContrastPalette() << false;
}

void DesktopTest::everyTextReadsWell()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, setBeforeTheWindow);
    if (setBeforeTheWindow)
        QApplication::setPalette(palette);
    TForm1 form(0, discovery::NoPrivatePort);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (!setBeforeTheWindow)
        QApplication::setPalette(palette);

    form.Memo1->setPlainText(QStringLiteral("History"));
    form.Memo2->setPlainText(QStringLiteral("Message"));
    form.StatusBar1->setPanelText(1, QStringLiteral(" I am server "));
    form.StatusBar1->setPanelText(2, QStringLiteral(" Client connected"));
    for (QLabel* panel : form.StatusBar1->findChildren<QLabel*>()) {
        if (!panel->text().isEmpty())
            QVERIFY2(drawnContrast(panel) >= 4.5, qPrintable(panel->text()));
    }
    for (QWidget* box : {static_cast<QWidget*>(form.Memo1), static_cast<QWidget*>(form.Memo2)})
        QVERIFY(drawnContrast(box) >= 4.5);
    QVERIFY(drawnContrast(form.SpeedButton1) >= 4.5);
}

void DesktopTest::windowStandsInsideTheScreen_data()
{
    // The offscreen screen is 800 by 800; the layout's frame is 8 by 27.
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QSize>("size");
    QTest::newRow("fits") << QRect(10, 20, 422, 453) << QPoint(10, 20) << QSize(422, 453);
    QTest::newRow("below the bottom") << QRect(304, 400, 422, 453) << QPoint(304, 320) << QSize(422, 453);
    QTest::newRow("beyond the right edge") << QRect(700, 10, 422, 453) << QPoint(370, 10) << QSize(422, 453);
    QTest::newRow("taller than the screen") << QRect(304, 145, 422, 900) << QPoint(304, 0) << QSize(422, 773);
}

void DesktopTest::windowStandsInsideTheScreen()
{
    QFETCH(QRect, bounds);
    QFETCH(QPoint, place);
    QFETCH(QSize, size);
    QFont font = QApplication::font();
    // Design pixels are screen pixels here.
    TForm form(font, QFontMetrics(font).height());
    form.setBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    QCOMPARE(form.pos(), place);
#ifdef Q_OS_WIN
    // The frame belongs to the window: what the layout's frame adds to the
    // client area on Linux is the window's own there.
    QCOMPARE(form.frameGeometry().size(), size + QSize(8, 27));
#else
    QCOMPARE(form.size(), size);
#endif
}

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
