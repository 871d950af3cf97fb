#include "NetworkNamespaces.h"
#include "Samples.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TStatusBar.h"

#include <QDir>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A partner that stops reading and one that vanishes, idle or while the
// copy has a long message on its way to it: the first is kept for as long
// as its system answers, the second is noticed within about a minute or,
// idle, after TCP's keepalive probes. The copy is
// on one host of a LAN of network namespaces, a raw peer on the other.
class StalledPartnerTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void stoppedPartnerIsKept_data();
    void stoppedPartnerIsKept();
    void vanishedIdlePartnerIsNoticed_data();
    void vanishedIdlePartnerIsNoticed();
    void vanishedPartnerIsNoticedWithTextOnItsWay_data();
    void vanishedPartnerIsNoticedWithTextOnItsWay();

private:
    support::DisplayCapture display;
};

namespace {

// Far longer than any limit on unanswered data, so that only a copy that
// keeps its partner passes.
constexpr int StoppedMs = 3 * 60 * 1000;

// Namespaces of their own for every case of every run.
QString freshTag()
{
    static int made = 0;
    return QStringLiteral("qsp%1x%2").arg(::getpid()).arg(++made);
}

// Types the text into the copy's input box and presses Enter; true when
// the copy took it.
bool say(TForm1& copy, const QByteArray& text)
{
    copy.NickName = QStringLiteral("ann");
    copy.Memo2->setPlainText(QString::fromLatin1(text));
    copy.Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(copy.Memo2, Qt::Key_Return);
    return copy.Memo2->text() == "\n";
}

// The copy's end of its connection: of this process's sockets, the one
// whose peer is the host there.
int copysConnection()
{
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET
            && ntohl(peer.sin_addr.s_addr) == support::TwoHosts::ThereAddress)
            return fd;
    }
    return -1;
}

// Whether this host's system still holds a connection to the host there,
// with or without a descriptor.
bool connectionToThereRemains()
{
    for (const support::TcpRow& row : support::tcpRows().value_or(QList<support::TcpRow>()))
        if (row.remoteAddress == support::TwoHosts::ThereAddress)
            return true;
    return false;
}

tcp_info stateOf(int connection)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
}

bool stillConnected(const TForm1& copy, bool asClient)
{
    if (asClient)
        return copy.ClientSocket1->active() && copy.Memo2->text() == "\n";
    return copy.ServerSocket1->activeConnections() + copy.ServerSocket2->activeConnections() == 1;
}

}  // namespace

void StalledPartnerTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("network namespaces need root");
    QApplication::setQuitOnLastWindowClosed(false);
}

void StalledPartnerTest::init()
{
    display.messages.clear();
}

void StalledPartnerTest::stoppedPartnerIsKept_data()
{
    support::rolesOverEitherChannel();
}

// A partner whose program is stopped, or busy, while its system still
// answers: its window closes and stays closed for minutes.
void StalledPartnerTest::stoppedPartnerIsKept()
{
    QFETCH(bool, asClient);
    QFETCH(bool, privately);
    const support::TwoHosts lan(freshTag());
    QVERIFY(lan.ready());
    const support::LanConversation talk(lan, asClient, privately);
    QVERIFY(talk.ready());
    QVERIFY(lan.enterHere());
    TForm1& copy = *talk.copy;

    // Far more than the partner's system takes in without reading and than
    // the copy's system holds, in one message the copy still takes.
    const QByteArray text = samples::numberedWords(6 * 1024 * 1024);
    QVERIFY(say(copy, text));
    const int connection = copysConnection();
    QVERIFY(connection >= 0);
    QTRY_COMPARE(stateOf(connection).tcpi_snd_wnd, 0u);

    QElapsedTimer stopped;
    stopped.start();
    const bool cutOff = support::runLoopUntil(
        [&] { return !display.messages.isEmpty() || !stillConnected(copy, asClient); }, StoppedMs);
    QVERIFY2(!cutOff,
             qPrintable(QStringLiteral("cut off after %1 s: %2 %3")
                            .arg(stopped.elapsed() / 1000)
                            .arg(display.messages.join(' '), copy.Memo2->text().right(40))));

    // The partner reads again: every byte arrives, whole and in order, and
    // the conversation goes on.
    const QByteArray expected = "ann: " + text;
    QByteArray received;
    QVERIFY(support::runLoopUntil(
        [&] { return !talk.peer->takeArrived(received) || received.size() >= expected.size(); }, 120000));
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
    QVERIFY(say(copy, "still here"));
    received.clear();
    QVERIFY(support::runLoopUntil([&] { return !talk.peer->takeArrived(received) || received.size() >= 15; }, 10000));
    QCOMPARE(received, QByteArray("ann: still here"));
    QVERIFY(stillConnected(copy, asClient));
    QCOMPARE(display.messages, QStringList());
}

void StalledPartnerTest::vanishedIdlePartnerIsNoticed_data()
{
    stoppedPartnerIsKept_data();
}

// Taking the partner's link down is a pulled cable.
void StalledPartnerTest::vanishedIdlePartnerIsNoticed()
{
    QFETCH(bool, asClient);
    QFETCH(bool, privately);
    support::TwoHosts lan(freshTag());
    QVERIFY(lan.ready());
    const support::LanConversation talk(lan, asClient, privately);
    QVERIFY(talk.ready());

    QVERIFY(lan.takeThereDown());
    // Handled as an error on the connection is: the client's failure line,
    // the server's message.
    if (asClient)
        QTRY_COMPARE_WITH_TIMEOUT(talk.copy->Memo2->text(), "Connection to 10.232.0.2 failed\n", 120000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(display.messages, QStringList{"Asynchronous socket error 110."}, 120000);
}

void StalledPartnerTest::vanishedPartnerIsNoticedWithTextOnItsWay_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<bool>("windowClosed");
    QTest::addColumn<bool>("privately");
    for (const bool privately : {false, true})
        for (const bool asClient : {false, true}) {
            const char* role = support::roleOf(asClient, privately);
            // Segments in flight that are never acknowledged: retransmissions.
            QTest::addRow("%s, window open", role) << asClient << false << privately;
            // A partner that stopped reading a while ago, then vanished: the
            // probes of its closed window go unanswered.
            QTest::addRow("%s, window closed", role) << asClient << true << privately;
        }
}

// Taking the partner's link down is a pulled cable.
void StalledPartnerTest::vanishedPartnerIsNoticedWithTextOnItsWay()
{
    QFETCH(bool, asClient);
    QFETCH(bool, windowClosed);
    QFETCH(bool, privately);
    const support::TwoHosts lan(freshTag());
    QVERIFY(lan.ready());
    // Slow enough that the link goes down in the middle of the message,
    // while the partner takes in all it gets.
    if (!windowClosed)
        QVERIFY(lan.limitRateFromHere(QStringLiteral("8mbit")));
    const support::LanConversation talk(lan, asClient, privately);
    QVERIFY(talk.ready());
    QVERIFY(lan.enterHere());
    TForm1& copy = *talk.copy;

    const QByteArray text = samples::numberedWords(4 * 1024 * 1024);
    QVERIFY(say(copy, text));
    const int connection = copysConnection();
    QVERIFY(connection >= 0);
    if (windowClosed) {
        // The probes have backed off as far as the copy's system lets them
        // grow, or at least to 12.8 s.
        QTRY_VERIFY_WITH_TIMEOUT(stateOf(connection).tcpi_snd_wnd == 0 && stateOf(connection).tcpi_backoff >= 6, 60000);
    } else {
        QByteArray received;
        QVERIFY(support::runLoopUntil(
            [&] { return !talk.peer->takeArrived(received) || received.size() >= 512 * 1024; }, 30000));
        QVERIFY(received.size() >= 512 * 1024);
        const tcp_info state = stateOf(connection);
        QVERIFY(state.tcpi_snd_wnd > 0);
        QVERIFY(state.tcpi_unacked > 0);
    }

    QElapsedTimer sinceDown;
    sinceDown.start();
    QVERIFY(lan.takeThereDown());
    // Handled as a failed send, as the system's own time-out would be: the
    // server's message, the client's failure line.
    if (asClient) {
        QTRY_VERIFY_WITH_TIMEOUT(copy.Memo2->text().endsWith("Connection to 10.232.0.2 failed\n"), 120000);
        QCOMPARE(display.messages, QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(
            display.messages, QStringList{"Windows socket error: Connection timed out (110), on API 'send'"}, 120000);
        QTRY_COMPARE(copy.ServerSocket1->activeConnections() + copy.ServerSocket2->activeConnections(), 0);
    }
    qInfo("noticed %lld ms after the link went down", static_cast<long long>(sinceDown.elapsed()));
    // Ended with a reset: nothing stays behind trying to deliver the rest.
    QVERIFY(!connectionToThereRemains());
    // The text that did not get through is back in the input box, once the
    // event that lost it is over.
    QTRY_VERIFY(copy.Memo2->text().startsWith(QString::fromLatin1(text) + "\n"));
    QCOMPARE(copy.StatusBar1->panelText(TForm1::EventPanel), "Not delivered: back in the input box");
}

QTEST_MAIN(StalledPartnerTest)
#include "tst_stalledpartner.moc"
