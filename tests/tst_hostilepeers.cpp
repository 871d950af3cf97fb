#include "Samples.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/TClientSocket.h"
#include "platform/TMemo.h"
#include "platform/TServerSocket.h"
#include "platform/TStatusBar.h"

#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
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
    void trickleOfSplitCharactersIsShownWithinTheHold();
    void peersThatResetAtOnceRaiseNoBox();
    void sendThatFailsLateGivesTheLineBack_data();
    void sendThatFailsLateGivesTheLineBack();
    void resetAfterAHeldByteEndsAsAResetWithout_data();
    void resetAfterAHeldByteEndsAsAResetWithout();

private:
    void roles();
    // The copy under test and a raw peer connected to it: the copy is the
    // server and the peer its partner, or the copy is a client of the peer.
    bool converse(bool asClient);
    // Bytes as the peer sends them, on its own descriptor.
    void peerSends(QByteArrayView bytes, int flags = 0);

    TForm1* copy = nullptr;
    QTcpSocket* peer = nullptr;
    std::unique_ptr<QTcpSocket> partner;
    RawServerSession session;
};

namespace {

qint64 processorMs()
{
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000
        + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

// The processor time the loop takes while it idles for the given time.
qint64 processorMsWhileIdle(int wallMs)
{
    const qint64 before = processorMs();
    support::runLoopUntil([] { return false; }, wallMs);
    return processorMs() - before;
}

QString historyWithoutBreaks(const TMemo& history)
{
    return history.toPlainText().remove(QLatin1Char('\n'));
}

}  // namespace

void HostilePeersTest::init()
{
    QVERIFY(start());
}

void HostilePeersTest::cleanup()
{
    partner.reset();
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

void HostilePeersTest::peerSends(QByteArrayView bytes, int flags)
{
    QVERIFY(::send(static_cast<int>(peer->socketDescriptor()), bytes.data(),
                   static_cast<size_t>(bytes.size()), flags | MSG_NOSIGNAL)
            == bytes.size());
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
    QTRY_COMPARE(historyWithoutBreaks(*copy->Memo1), "ab");
    peerSends("!", MSG_OOB);
    peerSends("cd");
    QTRY_COMPARE(historyWithoutBreaks(*copy->Memo1), "ab!cd");

    // Nothing is left that the copy could spin on.
    const qint64 busyMs = processorMsWhileIdle(500);
    QVERIFY2(busyMs < 250, qPrintable(QStringLiteral("%1 ms of processor time in 500 ms").arg(busyMs)));

    // And the partner's close ends the conversation as usual.
    peer->disconnectFromHost();
    if (asClient)
        QTRY_COMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    else
        QTRY_COMPARE(copy->ServerSocket1->activeConnections(), 0);
    QCOMPARE(display->messages, QStringList());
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
    peerSends("");
    trickle.start(150);
    // Held text shows about 200 ms after its first byte came, while the
    // trickle still goes on: then all complete characters stand.
    QTRY_VERIFY(!copy->Memo1->toPlainText().isEmpty());
    QVERIFY2(sent < Pieces, qPrintable(QStringLiteral("shown after %1 pieces").arg(sent)));
    QVERIFY(copy->Memo1->toPlainText().startsWith(QString::fromUtf8("a€")));
    QTRY_VERIFY(sent > Pieces);
    trickle.stop();
    // Nothing garbled: the euro signs stand whole, however the reads fell.
    const QString expected = QString::fromUtf8("a") + QString::fromUtf8("€").repeated(Pieces - 1);
    QTRY_COMPARE(historyWithoutBreaks(*copy->Memo1), expected + QString::fromLatin1("\xe2"));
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
            const int fd = support::loopbackPeer(port);
            if (fd < 0)
                continue;
            const linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            ::close(fd);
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
    QTRY_COMPARE(copy->Memo1->toPlainText(), "still here\n");
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
}

void HostilePeersTest::sendThatFailsLateGivesTheLineBack_data()
{
    roles();
}

void HostilePeersTest::sendThatFailsLateGivesTheLineBack()
{
    QFETCH(bool, asClient);
    QVERIFY(converse(asClient));
    // A line far larger than the system takes at once waits in the queue,
    // as the peer does not read.
    copy->NickName = QStringLiteral("ann");
    const QString line = QString::fromLatin1(samples::numberedWords(4 * 1024 * 1024));
    copy->Memo2->setPlainText(line);
    copy->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(copy->Memo2, Qt::Key_Return);
    QCOMPARE(copy->Memo2->toPlainText(), "\n");
    QTest::keyClicks(copy->Memo2, "next");

    support::resetPeer(*peer);
    // The line that did not get through is back in the input box, ahead of
    // what is typed now, and the failure is told once.
    const QString failureLine = QStringLiteral("Connection to 127.0.0.1 failed");
    QTRY_VERIFY(copy->Memo2->toPlainText().startsWith(line + "\n"));
    support::runLoopUntil([] { return false; }, 300);
    if (asClient) {
        QCOMPARE(copy->Memo2->toPlainText(), line + "\n\nnext\n" + failureLine + "\n");
        QCOMPARE(display->messages, QStringList());
        QCOMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    } else {
        QCOMPARE(copy->Memo2->toPlainText(), line + "\n\nnext");
        QCOMPARE(display->messages.size(), 1);
        QVERIFY2(display->messages.first().endsWith("on API 'send'"), qPrintable(display->messages.first()));
        QTRY_COMPARE(copy->ServerSocket1->activeConnections(), 0);
        // What the user goes on typing lands where the caret was.
        QTest::keyClicks(copy->Memo2, "!");
        QCOMPARE(copy->Memo2->toPlainText(), line + "\n\nnext!");
    }
    QCOMPARE(copy->StatusBar1->panelText(TForm1::EventPanel), "Not delivered: back in the input box");
}

void HostilePeersTest::resetAfterAHeldByteEndsAsAResetWithout_data()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("server role, nothing held") << false << QByteArray("caf");
    QTest::newRow("server role, a byte held") << false << QByteArray("caf\xc3");
    QTest::newRow("client role, nothing held") << true << QByteArray("caf");
    QTest::newRow("client role, a byte held") << true << QByteArray("caf\xc3");
}

void HostilePeersTest::resetAfterAHeldByteEndsAsAResetWithout()
{
    QFETCH(bool, asClient);
    QFETCH(QByteArray, before);
    QVERIFY(converse(asClient));
    peerSends(before);
    // The copy has taken the bytes before the reset comes.
    QTRY_COMPARE(support::unreadBytes(peer->peerPort(), peer->localPort()), 0);
    support::resetPeer(*peer);

    // Held bytes are shown as any read's, then the reset is what it is
    // without them.
    QTRY_COMPARE(historyWithoutBreaks(*copy->Memo1), QString::fromLatin1(before));
    if (asClient) {
        QTRY_COMPARE(copy->Memo2->toPlainText(), "Connection to 127.0.0.1 failed\n");
        support::runLoopUntil([] { return false; }, 300);
        QVERIFY(copy->ClientSocket1->active());
        QCOMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am client");
        QCOMPARE(display->messages, QStringList());
    } else {
        QTRY_COMPARE(display->messages, QStringList{"Asynchronous socket error 104."});
        support::runLoopUntil([] { return false; }, 300);
        QCOMPARE(copy->ServerSocket1->activeConnections(), 1);
    }
}

QTEST_MAIN(HostilePeersTest)
#include "tst_hostilepeers.moc"
