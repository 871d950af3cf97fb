#include "Samples.h"
#include "Support.h"
#include "TlsPeer.h"
#include "Unit1.h"
#include "platform/sockets/CodeExchange.h"
#include "platform/sockets/PrivateChannel.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TStatusBar.h"

#include <QCryptographicHash>
#include <QDir>
#include <QScopeGuard>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// Peers that speak TCP badly on purpose: urgent bytes, characters split
// over a slow trickle, resets at awkward moments. The copy never spins,
// shows everything, and loses nothing its user typed.
class HostilePeersTest final : public QObject, private support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void urgentByteArrivesAsText_data();
    void urgentByteArrivesAsText();
    void urgentBytesBeforeTheConnectionIsTakenIn_data();
    void urgentBytesBeforeTheConnectionIsTakenIn();
    void trickleOfSplitCharactersIsShownWithinTheHold();
    void peersThatResetAtOnceRaiseNoBox();
    void sendThatFailsLateGivesTheLineBack_data();
    void sendThatFailsLateGivesTheLineBack();
    void lineGivenBackSurvivesTheNextStep_data();
    void lineGivenBackSurvivesTheNextStep();
    void textBeforeTheConnectCommandIsShown_data();
    void textBeforeTheConnectCommandIsShown();
    void resetAfterAHeldByteEndsAsAResetWithout_data();
    void resetAfterAHeldByteEndsAsAResetWithout();
    void textBeforeAFailedSendIsShown_data();
    void textBeforeAFailedSendIsShown();
    void partnerThatStopsReadingIsSentNoMore();
    void floodKeepsTheCopyAnswering_data();
    void floodKeepsTheCopyAnswering();
    void peersOfEveryKindLeaveNoDescriptor_data();
    void peersOfEveryKindLeaveNoDescriptor();
    void outOfDescriptorsWhileListeningOrConnecting();
    void breachOnThePrivatePortLeavesThePartnerAlone_data();
    void breachOnThePrivatePortLeavesThePartnerAlone();

private:
    void roles();
    // The copy under test and a raw peer connected to it: the copy is the
    // server and the peer its partner, or the copy is a client of the peer.
    bool converse(bool asClient);
    // The same over the private channel, the peer being privatePeer.
    bool conversePrivately(bool asClient);
    // Ends the peer's connection with a reset, on either channel.
    void resetThePeer();
    // Both roles, over port 976 and over the private channel.
    // Bytes as the peer sends them, on its own descriptor, urgent or not.
    void peerSends(QByteArrayView bytes, bool urgent = false);
    // Sends a line as "ann" that is larger than the peer's system takes in
    // while the peer does not read, then types "next"; returns the line.
    QString sendLargeLineThenTypeNext();

    TForm1* copy = nullptr;
    QTcpSocket* peer = nullptr;
    std::unique_ptr<QTcpSocket> partner;
    RawServerSession session;
    std::unique_ptr<support::RawPeer> privatePeer;
};

namespace {

// The ways a peer of the private port breaks its rules, one to a row.
enum class Breach { Garbage, StalledHandshake, RevealDoesNotMatch, OversizedRecord, FloodOfHandshakes };

// A peer that stalls is dropped at the channel's deadline; this leaves a
// slow machine time beyond it.
constexpr int PastTheDeadlineMs = privateChannel::DeadlineMs + 10000;

// The first bytes a private client sends: its hello.
QByteArray clientHello()
{
    TlsSession session(false);
    session.handshake();
    return session.output();
}

// Whether the copy has ended the raw peer's stream; what it sent is dropped.
bool endedByTheCopy(qintptr socket)
{
    QByteArray ignored;
    return !support::takeArrived(socket, ignored);
}

}  // namespace

Q_DECLARE_METATYPE(Breach)

void HostilePeersTest::init()
{
    QVERIFY(start(true));
}

void HostilePeersTest::cleanup()
{
    partner.reset();
    privatePeer.reset();
    session = {};
    copy = nullptr;
    peer = nullptr;
    stop();
}

void HostilePeersTest::roles()
{
    QTest::addColumn<bool>("asClient");
    QTest::newRow("server role") << false;
    QTest::newRow("client role") << true;
}

bool HostilePeersTest::converse(bool asClient)
{
    if (asClient) {
        session = clientOfRawServer();
        copy = session.client.get();
        peer = session.server.get();
    } else {
        partner = partnerOf(*form);
        copy = form.get();
        peer = partner.get();
    }
    return copy && peer;
}

bool HostilePeersTest::conversePrivately(bool asClient)
{
    qintptr socket = -1;
    if (asClient) {
        // The copy takes neither port, and reaches the private one first.
        form.reset();
        QTcpServer plain;
        support::RawListener listener(privatePort);
        if (!plain.listen(QHostAddress::LocalHost, port) || !listener.isListening())
            return false;
        form = std::make_unique<TForm1>(port, privatePort);
        connectCommand(*form, QStringLiteral("127.0.0.1"));
        if (QTest::qWaitFor([&listener] { return listener.holdsConnection(); }, 5000))
            socket = listener.take();
    } else {
        socket = support::loopbackPeer(privatePort);
    }
    copy = form.get();
    privatePeer = std::make_unique<support::RawPeer>(socket, true, asClient);
    return support::runLoopUntil(
        [this, asClient] {
            return privatePeer->establish() && (asClient ? copy->ClientSocket1->active() : copy->Busy);
        },
        5000);
}

void HostilePeersTest::resetThePeer()
{
    if (privatePeer)
        privatePeer->reset();
    else
        support::resetPeer(*peer);
}

void HostilePeersTest::peerSends(QByteArrayView bytes, bool urgent)
{
    QVERIFY(support::sendRaw(peer->socketDescriptor(), bytes, urgent) == bytes.size());
}

QString HostilePeersTest::sendLargeLineThenTypeNext()
{
    copy->NickName = QStringLiteral("ann");
    const QString line = QString::fromLatin1(samples::numberedWords(1024 * 1024));
    copy->Memo2->setPlainText(line);
    copy->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(copy->Memo2, Qt::Key_Return);
    QTest::keyClicks(copy->Memo2, "next");
    return line;
}

void HostilePeersTest::urgentByteArrivesAsText_data()
{
    roles();
}

void HostilePeersTest::urgentByteArrivesAsText()
{
    QFETCH(bool, asClient);
    QVERIFY(converse(asClient));
    peerSends("ab");
    QTRY_COMPARE(support::historyWithoutBreaks(*copy->Memo1), "ab");
    peerSends("!", true);
    peerSends("cd");
    QTRY_COMPARE(support::historyWithoutBreaks(*copy->Memo1), "ab!cd");

    // Nothing is left that the copy could spin on.
    const qint64 busyMs = support::processorMsWhileIdle(500);
    QVERIFY2(busyMs < 250, qPrintable(QStringLiteral("%1 ms of processor time in 500 ms").arg(busyMs)));

    // And the partner's close ends the conversation as usual.
    peer->disconnectFromHost();
    if (asClient)
        QTRY_COMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    else
        QTRY_COMPARE(copy->ServerSocket1->activeConnections(), 0);
    QCOMPARE(display->messages, QStringList());
}

void HostilePeersTest::urgentBytesBeforeTheConnectionIsTakenIn_data()
{
    roles();
}

// The peer sends before the copy's loop has taken the connection in: as
// a partner before it is accepted, as a server before the copy has seen
// its connection made.
void HostilePeersTest::urgentBytesBeforeTheConnectionIsTakenIn()
{
    QFETCH(bool, asClient);
    qintptr fd = -1;
    QTcpServer server;
    std::unique_ptr<QTcpSocket> accepted;
    if (asClient) {
        form.reset();
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        form = std::make_unique<TForm1>(server.serverPort(), discovery::NoPrivatePort);
        connectCommand(*form, QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(server.hasPendingConnections());
        accepted.reset(server.nextPendingConnection());
        fd = accepted->socketDescriptor();
    } else {
        fd = support::loopbackPeer(port);
    }
    QVERIFY(fd >= 0);
    for (const QByteArray& urgent : {QByteArray("u"), QByteArray("v")})
        QCOMPARE(support::sendRaw(fd, urgent, true), 1);
    QCOMPARE(support::sendRaw(fd, "after"), 5);
    QTRY_COMPARE(support::historyWithoutBreaks(*form->Memo1), "uvafter");
    if (!asClient)
        streams::close(fd);
}

void HostilePeersTest::trickleOfSplitCharactersIsShownWithinTheHold()
{
    QVERIFY(converse(false));
    // Every piece ends inside a character, so the copy always holds a part.
    constexpr int Pieces = 12;
    int sent = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        if (sent < Pieces)
            peerSends(sent == 0 ? QByteArray("a\xe2") : QByteArray("\x82\xac\xe2"));
        ++sent;
    });
    trickle.start(150);
    // Held text shows about 200 ms after its first byte came, while the
    // trickle still goes on: then all complete characters stand.
    QTRY_VERIFY(!copy->Memo1->text().isEmpty());
    QVERIFY2(sent < Pieces, qPrintable(QStringLiteral("shown after %1 pieces").arg(sent)));
    QVERIFY(copy->Memo1->text().startsWith(QString::fromUtf8("a€")));
    QTRY_VERIFY(sent > Pieces);
    trickle.stop();
    // Nothing garbled: the euro signs stand whole, however the reads fell.
    const QString expected = QString::fromUtf8("a") + QString::fromUtf8("€").repeated(Pieces - 1);
    QTRY_COMPARE(support::historyWithoutBreaks(*copy->Memo1), expected + QString::fromLatin1("\xe2"));
}

void HostilePeersTest::peersThatResetAtOnceRaiseNoBox()
{
    QVERIFY(converse(false));
    // Each peer connects and resets at once, before the copy can take it
    // in; from a thread of their own, so the copy's loop runs meanwhile.
    constexpr int Peers = 30;
    std::atomic<int> connected{0};
    std::thread burst([this, &connected] {
        for (int i = 0; i < Peers; ++i) {
            const qintptr fd = support::loopbackPeer(port);
            if (fd < 0)
                continue;
            streams::setResetOnClose(fd);
            streams::close(fd);
            ++connected;
        }
    });
    const bool done = support::runLoopUntil([&connected] { return connected == Peers; }, 60000);
    burst.join();
    QVERIFY(done);
    // A last, polite peer shows that every reset one has been dealt with.
    auto last = support::connectPeer(port);
    QVERIFY(last);
    QCOMPARE(support::readUntilClosed(*last), QByteArray(" I am Busy "));
    QTRY_COMPARE(copy->ServerSocket1->activeConnections(), 1);
    QCOMPARE(display->messages, QStringList());

    // The partner is untouched.
    peerSends("still here");
    QTRY_COMPARE(copy->Memo1->text(), "still here\n");
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
}

void HostilePeersTest::sendThatFailsLateGivesTheLineBack_data()
{
    support::rolesOverEitherChannel();
}

void HostilePeersTest::sendThatFailsLateGivesTheLineBack()
{
    if (!support::readsReportReset())
        QSKIP(support::NoResetOnRead);
    QFETCH(bool, asClient);
    QFETCH(bool, privately);
    QVERIFY(privately ? conversePrivately(asClient) : converse(asClient));
    const QString line = sendLargeLineThenTypeNext();
    QCOMPARE(copy->Memo2->text(), "\nnext");

    resetThePeer();
    // The line that did not get through is back in the input box, ahead of
    // what is typed now, and the failure is told once.
    const QString failureLine = QStringLiteral("Connection to 127.0.0.1 failed");
    QTRY_VERIFY(copy->Memo2->text().startsWith(line + "\n"));
    support::runLoopUntil([] { return false; }, 300);
    if (asClient) {
        QCOMPARE(copy->Memo2->text(), line + "\n\nnext\n" + failureLine + "\n");
        QCOMPARE(display->messages, QStringList());
        QCOMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    } else {
        QCOMPARE(copy->Memo2->text(), line + "\n\nnext");
        QCOMPARE(display->messages.size(), 1);
        QVERIFY2(display->messages.first().endsWith("on API 'send'"), qPrintable(display->messages.first()));
        QTRY_COMPARE(copy->ServerSocket1->activeConnections() + copy->ServerSocket2->activeConnections(), 0);
        // What the user goes on typing lands where the caret was.
        QTest::keyClicks(copy->Memo2, "!");
        QCOMPARE(copy->Memo2->text(), line + "\n\nnext!");
    }
    QCOMPARE(copy->StatusBar1->panelText(TForm1::EventPanel), "Not delivered: back in the input box");
}

void HostilePeersTest::lineGivenBackSurvivesTheNextStep_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<bool>("enterFirst");
    QTest::addColumn<bool>("privately");
    for (const bool privately : {false, true})
        for (const bool asClient : {false, true}) {
            const char* role = asClient ? "client role" : "server role";
            const char* channel = privately ? ", private" : "";
            QTest::addRow("%s%s, Enter", role, channel) << asClient << true << privately;
            QTest::addRow("%s%s, connect command", role, channel) << asClient << false << privately;
        }
}

// After a line has come back, the user's next step keeps it, the failure
// line is never sent, and once connected again one Enter sends it whole.
void HostilePeersTest::lineGivenBackSurvivesTheNextStep()
{
    if (!support::readsReportReset())
        QSKIP(support::NoResetOnRead);
    QFETCH(bool, asClient);
    QFETCH(bool, enterFirst);
    QFETCH(bool, privately);
    QVERIFY(privately ? conversePrivately(asClient) : converse(asClient));
    const QString line = sendLargeLineThenTypeNext();
    resetThePeer();
    QTRY_VERIFY(copy->Memo2->text().startsWith(line + "\n"));
    support::runLoopUntil([] { return false; }, 300);

    if (enterFirst) {
        QTest::keyClick(copy->Memo2, Qt::Key_Return);
        QVERIFY(copy->Memo1->text().endsWith("ann:next\n"));
    } else {
        connectCommand(*copy, QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(copy->Memo2->text().endsWith("Connection to 127.0.0.1 failed\n"));
    }
    QVERIFY(copy->Memo2->text().startsWith(line + "\n"));
    QVERIFY(!copy->Memo1->text().contains("ann:Connection"));

    // A server that has had its partner takes no other: it connects where
    // nothing listens yet, and the line still stays.
    if (copy->IsServer && copy->Busy) {
        connectCommand(*copy, QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(copy->Memo2->text().endsWith("Connection to 127.0.0.1 failed\n"));
    }
    // Connected again, one Enter sends the line whole, and only the line.
    QTcpServer server;
    if (!copy->IsServer)
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    std::unique_ptr<QTcpSocket> again;
    if (server.isListening()) {
        connectCommand(*copy, QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(copy->ClientSocket1->active());
        QTRY_VERIFY(server.hasPendingConnections());
        again.reset(server.nextPendingConnection());
    } else {
        again = support::connectPeer(port);
        QTRY_VERIFY(copy->Busy);
    }
    QVERIFY(again);
    QVERIFY(copy->Memo2->text().startsWith(line + "\n"));
    QTest::keyClick(copy->Memo2, Qt::Key_Return);
    const QByteArray expected = "ann: " + line.toLatin1();
    QByteArray received;
    QVERIFY(support::runLoopUntil(
        [&] {
            received += again->readAll();
            return received.size() >= expected.size();
        },
        30000));
    support::runLoopUntil([] { return false; }, 200);
    received += again->readAll();
    QVERIFY(received == expected);
    QVERIFY(!copy->Memo2->text().contains(line));
}

void HostilePeersTest::textBeforeTheConnectCommandIsShown_data()
{
    roles();
}

// The user ends the connection while the start of a character is held:
// what arrived shows before the connection goes.
void HostilePeersTest::textBeforeTheConnectCommandIsShown()
{
    if (!support::showsTcpTable())
        QSKIP(support::NoTcpTable);
    QFETCH(bool, asClient);
    QVERIFY(converse(asClient));
    const QByteArray before("see you at the caf\xc3");
    peerSends(before);
    QTRY_COMPARE(support::unreadBytes(peer->peerPort(), peer->localPort()), 0);
    connectCommand(*copy, QStringLiteral("127.0.0.1"));
    QCOMPARE(support::historyWithoutBreaks(*copy->Memo1), QString::fromLatin1(before));
}

void HostilePeersTest::resetAfterAHeldByteEndsAsAResetWithout_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("takenFirst");
    for (const bool asClient : {false, true}) {
        const char* role = asClient ? "client role" : "server role";
        QTest::addRow("%s, nothing held", role) << asClient << QByteArray("caf") << true;
        QTest::addRow("%s, a byte held", role) << asClient << QByteArray("caf\xc3") << true;
        // The read that the reset's notice finds data for still takes it.
        QTest::addRow("%s, bytes unread", role) << asClient << QByteArray("caf") << false;
    }
}

void HostilePeersTest::resetAfterAHeldByteEndsAsAResetWithout()
{
    QFETCH(bool, asClient);
    QFETCH(QByteArray, before);
    QFETCH(bool, takenFirst);
    if (takenFirst && !support::showsTcpTable())
        QSKIP(support::NoTcpTable);
    if (!support::readsReportReset())
        QSKIP(support::NoResetOnRead);
    QVERIFY(converse(asClient));
    peerSends(before);
    if (takenFirst)
        QTRY_COMPARE(support::unreadBytes(peer->peerPort(), peer->localPort()), 0);
    support::resetPeer(*peer);

    // Held bytes are shown as any read's, then the reset is what it is
    // without them.
    QTRY_COMPARE(support::historyWithoutBreaks(*copy->Memo1), QString::fromLatin1(before));
    if (asClient) {
        QTRY_COMPARE(copy->Memo2->text(), "Connection to 127.0.0.1 failed\n");
        support::runLoopUntil([] { return false; }, 300);
        QVERIFY(copy->ClientSocket1->active());
        QCOMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am client");
        QCOMPARE(display->messages, QStringList());
    } else {
        QTRY_COMPARE(display->messages, QStringList{support::resetMessage()});
        support::runLoopUntil([] { return false; }, 300);
        QCOMPARE(copy->ServerSocket1->activeConnections(), 1);
    }
}

void HostilePeersTest::textBeforeAFailedSendIsShown_data()
{
    roles();
}

// The peer's last words and its close arrive while the copy's loop is busy;
// the user's Enter then finds the connection gone.
void HostilePeersTest::textBeforeAFailedSendIsShown()
{
    QFETCH(bool, asClient);
    if (!support::showsTcpTable())
        QSKIP(support::NoTcpTable);
    QVERIFY(converse(asClient));
    const quint16 copyPort = peer->peerPort();
    const quint16 peerPort = peer->localPort();
    peerSends("last words");
    peer->close();
    copy->NickName = QStringLiteral("ann");
    // The first send draws a reset from the closed peer, which the copy's
    // system takes before the second.
    QTest::keyClicks(copy->Memo2, "one");
    QTest::keyClick(copy->Memo2, Qt::Key_Return);
    QDeadlineTimer patience(5000);
    while (support::unreadBytes(copyPort, peerPort) >= 0 && !patience.hasExpired())
        QThread::msleep(1);
    QVERIFY2(!patience.hasExpired(), "the peer's reset did not reach the copy's system");
    QTest::keyClicks(copy->Memo2, "two");
    QTest::keyClick(copy->Memo2, Qt::Key_Return);
    QVERIFY2(copy->Memo1->text().contains("last words"), qPrintable(copy->Memo1->text()));
}

void HostilePeersTest::partnerThatStopsReadingIsSentNoMore()
{
    const qintptr reader = support::loopbackPeer(port);
    QVERIFY(reader >= 0);
    QTRY_VERIFY(form->Busy);
    form->NickName = QStringLiteral("ann");
    // Every line sent stays in sight: the window's scrollback keeps only the
    // newest rows of lines this long.
    form->Memo1->setScrollback(0, 0);
    const QByteArray words = samples::numberedWords(256 * 1024);
    QByteArray expected;
    QString refused;
    for (int i = 0; i < 40 && refused.isEmpty(); ++i) {
        const QString line = QString::number(i) + QString::fromLatin1(words);
        form->Memo2->setPlainText(line);
        form->Memo2->moveCursor(QTextCursor::End);
        QTest::keyClick(form->Memo2, Qt::Key_Return);
        if (form->Memo2->text() == line)
            refused = line;
        else
            expected += "ann: " + line.toLatin1();
    }
    // Past a few MiB waiting, Enter is refused and says why; the line stays
    // as typed, without the Enter's line break.
    QVERIFY(!refused.isEmpty());
    QVERIFY2(expected.size() < 16 * 1024 * 1024, qPrintable(QString::number(expected.size())));
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), "Not sent: the partner is not reading");
    QCOMPARE(form->Memo1->text().count("ann:"), expected.count("ann: "));

    // Once the partner reads, all that was taken arrives whole and in order,
    // and the refused line can go too.
    QByteArray received;
    QVERIFY(support::runLoopUntil(
        [&] { return support::takeArrived(reader, received) && received.size() >= expected.size(); }, 60000));
    QVERIFY(received == expected);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QCOMPARE(form->Memo2->text(), "\n");
    received.clear();
    const QByteArray last = "ann: " + refused.toLatin1();
    QVERIFY(support::runLoopUntil(
        [&] { return support::takeArrived(reader, received) && received.size() >= last.size(); }, 60000));
    QVERIFY(received == last);
    streams::close(reader);
}

void HostilePeersTest::floodKeepsTheCopyAnswering_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("text") << samples::numberedWords(64 * 1024);
    QTest::newRow("bare line breaks") << QByteArray(64 * 1024, '\n');
    QTest::newRow("NULs and invalid UTF-8") << QByteArray("\0\xff\xc3(\x80\n", 6).repeated(8 * 1024);
}

void HostilePeersTest::floodKeepsTheCopyAnswering()
{
    QFETCH(QByteArray, pattern);
    const qintptr flooder = support::loopbackPeer(port);
    QVERIFY(flooder >= 0);
    QTRY_VERIFY(form->Busy);
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::atomic<qint64> sent{0};
    std::thread flood([&] {
        for (int i = 0; i < 100000 && !stop; ++i) {
            if (support::sendRaw(flooder, pattern) < 0)
                break;
            sent += pattern.size();
        }
        stopped = true;
    });
    // Well into the flood, a second peer still hears that the copy is busy,
    // and a typed line still reaches the partner.
    QTRY_VERIFY_WITH_TIMEOUT(sent > 4 * 1024 * 1024, 30000);
    const qintptr later = support::loopbackPeer(port);
    QVERIFY(later >= 0);
    QByteArray notice;
    QVERIFY(support::runLoopUntil([&] { return !support::takeArrived(later, notice); }, 10000));
    QCOMPARE(notice, QByteArray(" I am Busy "));
    streams::close(later);

    form->NickName = QStringLiteral("ann");
    QTest::keyClicks(form->Memo2, "still here");
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QByteArray fromCopy;
    char drained[65536];
    QVERIFY(support::runLoopUntil(
        [&] {
            // The flooding partner reads too, a little at a time.
            const std::optional<qint64> got = support::receiveArrived(flooder, drained, sizeof drained);
            if (got.value_or(0) > 0)
                fromCopy.append(drained, *got);
            return fromCopy.contains("ann: still here");
        },
        10000));
    // The copy reads on meanwhile, so a send waiting for room ends (wine's
    // shutdown does not end it).
    stop = true;
    const bool floodEnded = support::runLoopUntil([&stopped] { return stopped.load(); }, 10000);
    support::shutdownRaw(flooder);
    flood.join();
    QVERIFY(floodEnded);
    streams::close(flooder);
    QCOMPARE(display->messages, QStringList());
}

void HostilePeersTest::peersOfEveryKindLeaveNoDescriptor_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("close at once") << 0;
    QTest::newRow("read, then close") << 1;
    QTest::newRow("send, then close") << 2;
    QTest::newRow("hold open") << 3;
}

void HostilePeersTest::peersOfEveryKindLeaveNoDescriptor()
{
    QFETCH(int, kind);
    constexpr int Peers = 200;
    QVERIFY(converse(false));
    QCoreApplication::processEvents();
    const int before = support::openDescriptors();

    std::atomic<bool> done{false};
    std::vector<qintptr> held;
    std::thread peers([&] {
        for (int i = 0; i < Peers; ++i) {
            const qintptr fd = support::loopbackPeer(port);
            if (fd < 0)
                continue;
            if (kind == 1)
                support::readToEnd(fd);
            if (kind == 2)
                support::sendRaw(fd, "hello");
            if (kind == 3)
                held.push_back(fd);
            else
                streams::close(fd);
        }
        done = true;
    });
    const bool finished = support::runLoopUntil([&done] { return done.load(); }, 120000);
    peers.join();
    QVERIFY(finished);
    for (const qintptr fd : held) {
        QCOMPARE(support::readToEnd(fd), QByteArray(" I am Busy "));
        streams::close(fd);
    }
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 1);
    QTRY_COMPARE(support::openDescriptors(), before);
    QCOMPARE(display->messages, QStringList());
}

void HostilePeersTest::outOfDescriptorsWhileListeningOrConnecting()
{
    if (!support::limitsDescriptors())
        QSKIP("the system sets a process no limit on its descriptors");
    QVERIFY(converse(true));
    // The connection ends, and no descriptor is left to listen with: the
    // copy becomes a client without a word, as when the port is taken.
    support::NoFreeDescriptors tight;
    QVERIFY(tight.holds());
    peer->disconnectFromHost();
    QTRY_COMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am client ");
    QCOMPARE(display->messages, QStringList());

    // None to connect with: the message says so, and the copy goes on.
    connectCommand(*copy, QStringLiteral("127.0.0.1"));
    QCOMPARE(display->messages, QStringList{"Windows socket error: Too many open files (24), on API 'socket'"});
    tight.release();

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    connectCommand(*copy, QStringLiteral("127.0.0.1"));
    QTRY_VERIFY(copy->ClientSocket1->active());
    QCOMPARE(copy->StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
}

void HostilePeersTest::breachOnThePrivatePortLeavesThePartnerAlone_data()
{
    QTest::addColumn<Breach>("breach");
    QTest::addColumn<bool>("privatePartner");
    const std::pair<const char*, Breach> breaches[] = {
        {"garbage instead of a hello", Breach::Garbage},
        {"a handshake that stalls", Breach::StalledHandshake},
        {"a commitment that does not match its reveal", Breach::RevealDoesNotMatch},
        {"an oversized record", Breach::OversizedRecord},
        {"a flood of handshakes", Breach::FloodOfHandshakes},
    };
    for (const bool privatePartner : {false, true})
        for (const auto& [name, breach] : breaches)
            QTest::addRow("%s, %s partner", name, privatePartner ? "private" : "plain") << breach << privatePartner;
}

// Each breach ends its own connection by the channel's deadline at the
// latest, without a word, and leaves no memory or descriptor behind; the
// partner, on either port, talks on as before.
void HostilePeersTest::breachOnThePrivatePortLeavesThePartnerAlone()
{
    QFETCH(Breach, breach);
    QFETCH(bool, privatePartner);
    support::RawPeer partner(support::loopbackPeer(privatePartner ? privatePort : port), privatePartner, false);
    QTRY_VERIFY(partner.establish());
    QTRY_VERIFY(form->Busy);
    QCoreApplication::processEvents();
    const int descriptorsBefore = support::openDescriptors();
    const long residentBefore = samples::residentBytes();

    std::vector<qintptr> hostile;
    const auto closeHostile = qScopeGuard([&hostile] {
        for (const qintptr socket : hostile)
            streams::close(socket);
    });
    switch (breach) {
    case Breach::Garbage: {
        // Far more than the copy takes from a peer whose channel is not up.
        constexpr qint64 Offered = 64 * 1024 * 1024;
        hostile.push_back(support::loopbackPeer(privatePort));
        QVERIFY(hostile.back() >= 0);
        std::atomic<qint64> sent{0};
        std::atomic<bool> done{false};
        std::thread garbage([&, socket = hostile.back()] {
            const QByteArray junk = samples::numberedWords(64 * 1024);
            while (sent < Offered && support::sendRaw(socket, junk) == junk.size())
                sent += junk.size();
            done = true;
        });
        const bool refused = support::runLoopUntil([&done] { return done.load(); }, PastTheDeadlineMs);
        support::shutdownRaw(hostile.back());
        garbage.join();
        QVERIFY(refused);
        QVERIFY2(sent < Offered, qPrintable(QStringLiteral("%1 bytes taken").arg(sent.load())));
        break;
    }
    case Breach::StalledHandshake: {
        const QByteArray hello = clientHello();
        hostile.push_back(support::loopbackPeer(privatePort));
        QVERIFY(hostile.back() >= 0);
        QCOMPARE(support::sendRaw(hostile.back(), hello.first(hello.size() / 2)), hello.size() / 2);
        QTRY_VERIFY_WITH_TIMEOUT(endedByTheCopy(hostile.back()), PastTheDeadlineMs);
        break;
    }
    case Breach::RevealDoesNotMatch:
    case Breach::OversizedRecord: {
        QTcpSocket stream;
        stream.connectToHost(QHostAddress::LocalHost, privatePort);
        QVERIFY(stream.waitForConnected(5000));
        TlsPeer attacker(&stream, false);
        QTRY_VERIFY(attacker.handshake());
        if (breach == Breach::RevealDoesNotMatch) {
            attacker.write(QCryptographicHash::hash(QByteArray(32, 'c'), QCryptographicHash::Sha256));
            QTRY_COMPARE(attacker.read().size(), CodeExchange::ValueSize);
            attacker.write(QByteArray(32, 'd'));
        } else {
            // An application record of 18 KiB, more than TLS allows.
            attacker.writeRaw(QByteArray("\x17\x03\x03\x48\x00", 5) + QByteArray(0x4800, '\x55'));
        }
        // The copy ends it with a reset, which some systems tell the peer
        // only when it sends again.
        QTRY_VERIFY((stream.write("x", 1), stream.flush(), stream.state() == QAbstractSocket::UnconnectedState));
        QVERIFY(!attacker.read().contains(" I am Busy "));
        break;
    }
    case Breach::FloodOfHandshakes: {
        // Each peer sends its hello and goes silent.
        constexpr int Flood = 100;
        const QByteArray hello = clientHello();
        std::atomic<bool> done{false};
        std::thread flood([&] {
            for (int i = 0; i < Flood; ++i) {
                // Some systems refuse a connect while the listen queue is
                // full, as Windows does: the peer tries again shortly.
                qintptr socket = support::loopbackPeer(privatePort);
                for (int retry = 0; socket < 0 && retry < 200; ++retry) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    socket = support::loopbackPeer(privatePort);
                }
                if (socket >= 0 && support::sendRaw(socket, hello) == hello.size())
                    hostile.push_back(socket);
            }
            done = true;
        });
        const bool flooded = support::runLoopUntil([&done] { return done.load(); }, 120000);
        flood.join();
        QVERIFY(flooded);
        QCOMPARE(hostile.size(), std::size_t(Flood));
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(hostile.begin(), hostile.end(), endedByTheCopy), PastTheDeadlineMs);
        break;
    }
    }
    for (const qintptr socket : std::exchange(hostile, {}))
        streams::close(socket);

    QTRY_COMPARE(support::openDescriptors(), descriptorsBefore);
    const long grownKiB = (samples::residentBytes() - residentBefore) / 1024;
    qInfo("resident memory grew by %ld KiB", grownKiB);
    QVERIFY2(grownKiB < 32 * 1024, qPrintable(QString::number(grownKiB)));
    QCOMPARE(display->messages, QStringList());
    QVERIFY(form->Busy);

    // The partner talks on, both ways.
    QVERIFY(partner.send("ann: still here"));
    QTRY_VERIFY(form->Memo1->text().endsWith("ann: still here\n"));
    form->NickName = QStringLiteral("bob");
    QTest::keyClicks(form->Memo2, "good");
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QByteArray received;
    QTRY_VERIFY(partner.takeArrived(received) && received == "bob: good");
}

QTEST_MAIN(HostilePeersTest)
#include "tst_hostilepeers.moc"
