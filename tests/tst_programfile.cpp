#include <QImage>
#include <QTest>

#include <windows.h>

// What Windows' shell reads from the program file, as Windows itself reads
// it: the icon at each of its sizes, drawn from the program's own pictures,
// and the version.
class ProgramFileTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void iconAtEachSize_data();
    void iconAtEachSize();
    void versionTexts_data();
    void versionTexts();
    void versionNumbers();

private:
    HMODULE program = nullptr;
    QByteArray version;
};

namespace {

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

}  // namespace

void ProgramFileTest::initTestCase()
{
    const QString path = QStringLiteral(QUILLORY_BINARY);
    program = ::LoadLibraryExW(wide(path), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY(program);
    version.resize(::GetFileVersionInfoSizeW(wide(path), nullptr));
    QVERIFY(!version.isEmpty());
    QVERIFY(::GetFileVersionInfoW(wide(path), 0, version.size(), version.data()));
}

void ProgramFileTest::cleanupTestCase()
{
    if (program)
        ::FreeLibrary(program);
}

void ProgramFileTest::iconAtEachSize_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("16") << 16;
    QTest::newRow("32") << 32;
    QTest::newRow("48") << 48;
}

void ProgramFileTest::iconAtEachSize()
{
    QFETCH(int, size);
    const auto icon = static_cast<HICON>(::LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    QVERIFY(icon);
    const QImage drawn = QImage::fromHICON(icon).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ::DestroyIcon(icon);
    const QImage picture = QImage(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../resources/icons/quillory-%1.png").arg(size))
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(drawn.size(), QSize(size, size));
    QCOMPARE(drawn, picture);
}

void ProgramFileTest::versionTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("product") << "ProductName"
                             << "Quillory";
    QTest::newRow("product version") << "ProductVersion" << QUILLORY_VERSION;
    QTest::newRow("file version") << "FileVersion" << QUILLORY_VERSION;
    QTest::newRow("description") << "FileDescription"
                                 << "Quillory, two-party chat on the local network";
    QTest::newRow("file name") << "OriginalFilename"
                               << "quillory.exe";
}

void ProgramFileTest::versionTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    void* text = nullptr;
    UINT length = 0;
    QVERIFY(
        ::VerQueryValueW(version.data(), wide(QStringLiteral("\\StringFileInfo\\040904b0\\") + name), &text, &length));
    QCOMPARE(QString::fromWCharArray(static_cast<const wchar_t*>(text)), value);
}

void ProgramFileTest::versionNumbers()
{
    void* data = nullptr;
    UINT length = 0;
    QVERIFY(::VerQueryValueW(version.data(), L"\\", &data, &length));
    QCOMPARE(length, UINT(sizeof(VS_FIXEDFILEINFO)));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(data);
    const QStringList parts = QStringLiteral(QUILLORY_VERSION).split(QLatin1Char('.'));
    QCOMPARE(HIWORD(fixed->dwFileVersionMS), parts[0].toUInt());
    QCOMPARE(LOWORD(fixed->dwFileVersionMS), parts[1].toUInt());
    QCOMPARE(HIWORD(fixed->dwFileVersionLS), parts[2].toUInt());
    QCOMPARE(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    QCOMPARE(fixed->dwFileType, DWORD(VFT_APP));
}

QTEST_MAIN(ProgramFileTest)
#include "tst_programfile.moc"
