#include "platform/sockets/PortHelper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/wait.h>

// The program's side of the port helper: whatever a helper hands over that
// is not a listener on port 976, or no answer at all, gives no descriptor,
// leaves none open and no child behind. The real helper is tested on the
// real port in a network namespace of its own (porthelper/test_listen_976.py).
class PortHelperTest final : public QObject {
    Q_OBJECT

private slots:
    void init();

    void anythingButAListenerOn976IsRefused_data();
    void anythingButAListenerOn976IsRefused();
    void helperStartsWithNothingButTheChannel();

private:
    // Starts the fake helper under the given name.
    QByteArray fake(const QString& behaviour);
    static qsizetype openDescriptors();

    std::unique_ptr<QTemporaryDir> scratch;
};

void PortHelperTest::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
}

QByteArray PortHelperTest::fake(const QString& behaviour)
{
    const QString path = scratch->filePath(behaviour);
    QFile::link(FAKE_HELPER, path);
    return QFile::encodeName(path);
}

qsizetype PortHelperTest::openDescriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size();
}

void PortHelperTest::anythingButAListenerOn976IsRefused_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::newRow("a listener on another port") << "another-port";
    QTest::newRow("a TCP socket that is not listening") << "not-listening";
    QTest::newRow("a UDP socket") << "udp";
    QTest::newRow("a pipe") << "pipe";
    QTest::newRow("two listeners") << "two";
    QTest::newRow("nothing, and it ends") << "nothing";
    QTest::newRow("nothing, and it never ends") << "silent";
    QTest::newRow("no helper at all") << "missing";
}

void PortHelperTest::anythingButAListenerOn976IsRefused()
{
    QFETCH(QString, behaviour);
    const QByteArray path = behaviour == "missing" ? scratch->filePath("missing").toUtf8() : fake(behaviour);
    const qsizetype before = openDescriptors();
    const Descriptor fd = portHelper::listener(path.constData());
    QVERIFY(!fd.valid());
    QCOMPARE(openDescriptors(), before);
    // The helper has been reaped, whatever it did.
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
}

void PortHelperTest::helperStartsWithNothingButTheChannel()
{
    const QByteArray path = fake("record");
    // A descriptor the program holds without close-on-exec stays with it.
    const int inherited = ::dup(STDERR_FILENO);
    QVERIFY(inherited > 2);
    QVERIFY(!portHelper::listener(path.constData()).valid());
    ::close(inherited);
    QFile record(path + ".record");
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts),
             QStringList({"argument " + QString::fromUtf8(path), "descriptor 0 unix"}));
}

QTEST_GUILESS_MAIN(PortHelperTest)
#include "tst_porthelper.moc"
