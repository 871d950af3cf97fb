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
    // The copy under test and a raw peer, plain or private: the copy is the
    // server and the peer its partner, or the copy is a client of the peer's
    // listener.
    bool converse(bool asClient, bool privately);
    // Far more than the systems on both ends hold for a peer that does not
    // read, so most of it still waits in the program; sent as "ann".
    QByteArray sendLongLine();

    std::unique_ptr<support::RawPeer> peer;
    int listener = -1;
    int privateListener = -1;
};

namespace {

// Where the connect command goes when its prompt is answered with OK:
// another loopback address, on which nothing listens.
const QString OtherAddress = QStringLiteral("127.0.0.2");
const QString NotDeliveredText = QStringLiteral("Not delivered: back in the input box");

// The text a blocking peer reads until its stream ends, and how it ended:
// 0 for an orderly end, else the error that ended it.
int readUntilEnd(support::RawPeer& peer, QByteArray& received)
{
    char buffer[65536];
    QByteArray sealed;
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(peer.socket()), buffer, sizeof buffer, 0);
        if (got <= 0) {
            const int ended = got == 0 ? 0 : errno;
            received += peer.open(sealed);
            return ended;
        }
        sealed.append(buffer, got);
    }
}

// What the peer reads while the copy's farewell runs its course, and how
// its stream ended, as readUntilEnd tells.
int readDuringFarewell(support::RawPeer& peer, QByteArray& received)
{
    int ended = -1;
    std::thread reader([&] { ended = readUntilEnd(peer, received); });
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
    // A copy that never connects fails the test rather than hanging it.
    const timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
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
    QVERIFY(start(true));
}

void ClosingTest::cleanup()
{
    stop();
    peer.reset();
    for (int* fd : {&listener, &privateListener})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
}

bool ClosingTest::converse(bool asClient, bool privately)
{
    int socket = -1;
    if (asClient) {
        form.reset();
        // The copy tries the private port first: a listener there takes it.
        listener = rawListener(port);
        if (privately)
            privateListener = rawListener(privatePort);
        if (listener < 0 || (privately && privateListener < 0))
            return false;
        form = std::make_unique<TForm1>(port, privately ? privatePort : discovery::NoPrivatePort);
        connectCommand(*form, QStringLiteral("127.0.0.1"));
        socket = ::accept4(privately ? privateListener : listener, nullptr, nullptr, SOCK_CLOEXEC);
    } else {
        socket = static_cast<int>(support::loopbackPeer(privately ? privatePort : port));
    }
    if (socket < 0)
        return false;
    // Every read of the peer ends, so the test does too.
    const timeval patience{30, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    peer = std::make_unique<support::RawPeer>(socket, privately, asClient);
    return support::runLoopUntil(
        [this, asClient] { return peer->establish() && (asClient ? form->ClientSocket1->active() : form->Busy); },
        5000);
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
    QTest::addColumn<bool>("privately");
    for (const bool privately : {false, true})
        for (const bool asClient : {false, true}) {
            const char* role = support::roleOf(asClient, privately);
            QTest::addRow("%s, the peer reads on", role) << asClient << true << false << privately;
            QTest::addRow("%s, the peer reads too late", role) << asClient << false << false << privately;
            // The connect command's farewell, which would give the line back
            // to the window, is still sending when the window goes; the
            // sanitizer build catches a give-back into the destroyed window.
            QTest::addRow("%s, connect command, then the peer reads too late", role)
                << asClient << false << true << privately;
        }
}

void ClosingTest::closingMidSendEndsWholeOrWithAReset()
{
    QFETCH(bool, asClient);
    QFETCH(bool, readsAtOnce);
    QFETCH(bool, connectFirst);
    QFETCH(bool, privately);
    QVERIFY(converse(asClient, privately));
    const QByteArray words = sendLongLine();
    if (connectFirst)
        connectCommandAnswered(*form, true);
    form->close();
    form.reset();

    QByteArray received;
    if (readsAtOnce) {
        QCOMPARE(readDuringFarewell(*peer, received), 0);
        QVERIFY(received == "ann: " + words);
    } else {
        farewell::finish();
        const int ended = readUntilEnd(*peer, received);
        QCOMPARE(ended, ECONNRESET);
        QVERIFY(received.size() < words.size());
    }
}

void ClosingTest::connectCommandGivesBackWhatTheResetCut_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("privately");
    for (const bool privately : {false, true}) {
        QTest::addRow("%s, Cancel", support::roleOf(true, privately)) << true << false << privately;
        QTest::addRow("%s, OK to another address", support::roleOf(true, privately)) << true << true << privately;
        // Cancel leaves a server's partner connected.
        QTest::addRow("%s, OK to another address", support::roleOf(false, privately)) << false << true << privately;
    }
}

// The partner does not read while the copy goes on sending after the
// connect command: the reset cuts the long line, which comes back, while
// the short line before it, which the partner's system took in, does not.
void ClosingTest::connectCommandGivesBackWhatTheResetCut()
{
    QFETCH(bool, asClient);
    QFETCH(bool, ok);
    QFETCH(bool, privately);
    QVERIFY(converse(asClient, privately));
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
    QCOMPARE(readUntilEnd(*peer, received), ECONNRESET);
    QVERIFY(received.startsWith("ann: hiann: "));
    QVERIFY(received.size() < words.size());
}

void ClosingTest::connectCommandAfterTheWholeLineGivesNothingBack_data()
{
    support::rolesOverEitherChannel();
}

// The partner reads on once the connect command has ended the connection:
// all of the line gets through and the connection ends in order.
void ClosingTest::connectCommandAfterTheWholeLineGivesNothingBack()
{
    QFETCH(bool, asClient);
    QFETCH(bool, privately);
    QVERIFY(converse(asClient, privately));
    const QByteArray words = sendLongLine();
    connectCommandAnswered(*form, true);

    QByteArray received;
    QCOMPARE(readDuringFarewell(*peer, received), 0);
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
