#include "Samples.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/Farewell.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TStatusBar.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

// Ending a connection while a long message is still on its way: the peer
// gets all of it and then an orderly end, or a reset, never a cut message
// that ends in order. Closing the program ends it so, and signals close it
// as the window's close box does; so does the connect command, after which
// a line cut by the reset goes back into the input box.
class ClosingTest final : public QObject, support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingMidSendEndsWholeOrWithAReset_data();
    void closingMidSendEndsWholeOrWithAReset();
    void connectCommandGivesBackWhatTheResetCut_data();
    void connectCommandGivesBackWhatTheResetCut();
    void connectCommandAfterTheWholeLineGivesNothingBack_data();
    void connectCommandAfterTheWholeLineGivesNothingBack();
    void signalsCloseTheWindow_data();
    void signalsCloseTheWindow();

private:
    // The copy under test and a raw peer on descriptor peer: the copy is
    // the server and the peer its partner, or the copy is a client of the
    // peer's listener.
    bool converse(bool asClient);
    // Far more than the systems on both ends hold for a peer that does not
    // read, so most of it still waits in the program; sent as "ann".
    QByteArray sendLongLine();

    int peer = -1;
    int listener = -1;
};

namespace {

// Where the connect command goes when its prompt is answered with OK:
// another loopback address, on which nothing listens.
const QString OtherAddress = QStringLiteral("127.0.0.2");
const QString NotDeliveredText = QStringLiteral("Not delivered: back in the input box");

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

// What the peer reads while the copy's farewell runs its course, and how
// its stream ended, as readUntilEnd tells.
int readDuringFarewell(int fd, QByteArray& received)
{
    int ended = -1;
    std::thread reader([&] { ended = readUntilEnd(fd, received); });
    farewell::finish();
    reader.join();
    return ended;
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

// Runs the connect command and answers its address prompt with OK to the
// other address, or with Cancel.
void connectCommandAnswered(TForm1& copy, bool ok)
{
    copy.InputQuery = [ok](const QString&, const QString&, QString& value) {
        value = OtherAddress;
        return ok;
    };
    copy.SpeedButton1->click();
}

}  // namespace

void ClosingTest::init()
{
    QVERIFY(start());
}

void ClosingTest::cleanup()
{
    stop();
    for (int* fd : {&peer, &listener})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
}

bool ClosingTest::converse(bool asClient)
{
    if (asClient) {
        form.reset();
        listener = rawListener(port);
        if (listener < 0)
            return false;
        form = std::make_unique<TForm1>(port, discovery::NoPrivatePort);
        connectCommand(*form, QStringLiteral("127.0.0.1"));
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (!QTest::qWaitFor([this] { return form->ClientSocket1->active(); }, 5000))
            return false;
    } else {
        peer = support::loopbackPeer(port);
        if (!QTest::qWaitFor([this] { return form->Busy; }, 5000))
            return false;
    }
    // Every read of the peer ends, so the test does too.
    const timeval patience{30, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return peer >= 0;
}

QByteArray ClosingTest::sendLongLine()
{
    const QByteArray words = samples::numberedWords(16 * 1024 * 1024);
    form->NickName = QStringLiteral("ann");
    form->Memo2->setPlainText(QString::fromLatin1(words));
    form->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    return words;
}

void ClosingTest::closingMidSendEndsWholeOrWithAReset_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<bool>("readsAtOnce");
    QTest::addColumn<bool>("connectFirst");
    for (const bool asClient : {false, true}) {
        const char* role = asClient ? "client role" : "server role";
        QTest::addRow("%s, the peer reads on", role) << asClient << true << false;
        QTest::addRow("%s, the peer reads too late", role) << asClient << false << false;
        // The connect command's farewell, which would give the line back
        // to the window, is still sending when the window goes; the
        // sanitizer build catches a give-back into the destroyed window.
        QTest::addRow("%s, connect command, then the peer reads too late", role) << asClient << false << true;
    }
}

void ClosingTest::closingMidSendEndsWholeOrWithAReset()
{
    QFETCH(bool, asClient);
    QFETCH(bool, readsAtOnce);
    QFETCH(bool, connectFirst);
    QVERIFY(converse(asClient));
    const QByteArray words = sendLongLine();
    if (connectFirst)
        connectCommandAnswered(*form, true);
    form->close();
    form.reset();

    QByteArray received;
    if (readsAtOnce) {
        QCOMPARE(readDuringFarewell(peer, received), 0);
        QVERIFY(received == "ann: " + words);
    } else {
        farewell::finish();
        const int ended = readUntilEnd(peer, received);
        QCOMPARE(ended, ECONNRESET);
        QVERIFY(received.size() < words.size());
    }
}

void ClosingTest::connectCommandGivesBackWhatTheResetCut_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<bool>("ok");
    QTest::newRow("client role, Cancel") << true << false;
    QTest::newRow("client role, OK to another address") << true << true;
    // Cancel leaves a server's partner connected.
    QTest::newRow("server role, OK to another address") << false << true;
}

// The partner does not read while the copy goes on sending after the
// connect command: the reset cuts the long line, which comes back, while
// the short line before it, which the partner's system took in, does not.
void ClosingTest::connectCommandGivesBackWhatTheResetCut()
{
    QFETCH(bool, asClient);
    QFETCH(bool, ok);
    QVERIFY(converse(asClient));
    form->NickName = QStringLiteral("ann");
    form->Memo2->setPlainText(QStringLiteral("hi"));
    form->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    const QByteArray words = sendLongLine();
    connectCommandAnswered(*form, ok);
    QVERIFY(!form->Memo2->text().contains(QString::fromLatin1(words)));

    farewell::finish();
    const QString line = QString::fromLatin1(words);
    QTRY_VERIFY(form->Memo2->text().startsWith(line + "\n"));
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), NotDeliveredText);
    QCOMPARE(form->Memo2->text().count(line), 1);
    QCOMPARE(display->messages, QStringList());

    QByteArray received;
    QCOMPARE(readUntilEnd(peer, received), ECONNRESET);
    QVERIFY(received.startsWith("ann: hiann: "));
    QVERIFY(received.size() < words.size());
}

void ClosingTest::connectCommandAfterTheWholeLineGivesNothingBack_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::newRow("server role") << false;
    QTest::newRow("client role") << true;
}

// The partner reads on once the connect command has ended the connection:
// all of the line gets through and the connection ends in order.
void ClosingTest::connectCommandAfterTheWholeLineGivesNothingBack()
{
    QFETCH(bool, asClient);
    QVERIFY(converse(asClient));
    const QByteArray words = sendLongLine();
    connectCommandAnswered(*form, true);

    QByteArray received;
    QCOMPARE(readDuringFarewell(peer, received), 0);
    QVERIFY(received == "ann: " + words);
    support::runLoopUntil([] { return false; }, 300);
    QCOMPARE(form->Memo2->text(), QStringLiteral("Connection to 127.0.0.2 failed\n"));
    QVERIFY(form->StatusBar1->panelText(TForm1::EventPanel) != NotDeliveredText);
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
