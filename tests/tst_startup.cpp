#include <QProcess>
#include <QTest>

// Starting the program where no window can be shown: one clear line and a
// failing exit code, not a toolkit trace or a crash.
class StartupTest final : public QObject {
    Q_OBJECT

private slots:
    void withoutDisplay_data();
    void withoutDisplay();
};

void StartupTest::withoutDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("line");
    QTest::newRow("no display named") << QString()
                                      << "Quillory: no graphical display found; start it from a desktop session.\n";
    // A display number nothing serves.
    QTest::newRow("display not reachable")
        << ":8613"
        << "Quillory: cannot open a window: the graphical display does not answer.\n";
}

void StartupTest::withoutDisplay()
{
    QFETCH(QString, display);
    QFETCH(QString, line);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(QUILLORY_BINARY), {});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(program.readAll()), line);
}

QTEST_APPLESS_MAIN(StartupTest)
#include "tst_startup.moc"
