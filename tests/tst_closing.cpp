#include "Samples.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/Farewell.h"
#include "platform/widgets/TMemo.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

// Closing the program while a long message is still on its way: the peer
// gets all of it and then an orderly end, or a reset, never a cut message
// that ends in order. Signals close it as the window's close box does.
class ClosingTest final : public QObject, support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingMidSendEndsWholeOrWithAReset_data();
    void closingMidSendEndsWholeOrWithAReset();
    void signalsCloseTheWindow_data();
    void signalsCloseTheWindow();
};

namespace {

// What a blocking peer reads until its stream ends: 0 for an orderly end,
// else the error that ended it.
int readUntilEnd(int fd, QByteArray& received)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0)
            return 0;
        if (got < 0)
            return errno;
        received.append(buffer, got);
    }
}

// A listening socket on loopback that is not this program, and its port.
int rawListener(quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

void ClosingTest::init()
{
    QVERIFY(start());
}

void ClosingTest::cleanup()
{
    stop();
}

void ClosingTest::closingMidSendEndsWholeOrWithAReset_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<bool>("readsAtOnce");
    for (const bool asClient : {false, true}) {
        const char* role = asClient ? "client role" : "server role";
        QTest::addRow("%s, the peer reads on", role) << asClient << true;
        QTest::addRow("%s, the peer reads too late", role) << asClient << false;
    }
}

void ClosingTest::closingMidSendEndsWholeOrWithAReset()
{
    QFETCH(bool, asClient);
    QFETCH(bool, readsAtOnce);
    int peer = -1;
    int listener = -1;
    if (asClient) {
        form.reset();
        listener = rawListener(port);
        QVERIFY(listener >= 0);
        form = std::make_unique<TForm1>(port);
        connectCommand(*form, QStringLiteral("127.0.0.1"));
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QTRY_VERIFY(form->ClientSocket1->active());
    } else {
        peer = support::loopbackPeer(port);
        QTRY_VERIFY(form->Busy);
    }
    QVERIFY(peer >= 0);
    // Every read of the peer ends, so the test does too.
    const timeval patience{30, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const auto closeAll = qScopeGuard([peer, listener] {
        ::close(peer);
        if (listener >= 0)
            ::close(listener);
    });

    // Far more than the systems on both ends hold for a peer that does
    // not read, so most of it still waits in the program.
    const QByteArray words = samples::numberedWords(16 * 1024 * 1024);
    form->NickName = QStringLiteral("ann");
    form->Memo2->setPlainText(QString::fromLatin1(words));
    form->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    form->close();
    form.reset();

    QByteArray received;
    if (readsAtOnce) {
        int ended = -1;
        std::thread reader([&] { ended = readUntilEnd(peer, received); });
        farewell::finish();
        reader.join();
        QCOMPARE(ended, 0);
        QVERIFY(received == "ann: " + words);
    } else {
        farewell::finish();
        const int ended = readUntilEnd(peer, received);
        QCOMPARE(ended, ECONNRESET);
        QVERIFY(received.size() < words.size());
    }
}

void ClosingTest::signalsCloseTheWindow_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// The program as built, in a network namespace of its own so that its
// port 976 is private; it listens there once its window is made.
void ClosingTest::signalsCloseTheWindow()
{
    QFETCH(int, signalNumber);
    if (::geteuid() != 0)
        QSKIP("a private network namespace needs root");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral(QUILLORY_BINARY)});
    QVERIFY(program.waitForStarted());
    const QString table = QStringLiteral("/proc/%1/net/tcp").arg(program.processId());
    const auto listening = [&table] {
        QFile file(table);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(":03D0 00000000:0000 0A");
    };
    QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);
    ::kill(static_cast<pid_t>(program.processId()), signalNumber);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(ClosingTest)
#include "tst_closing.moc"
