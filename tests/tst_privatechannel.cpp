#include "RawPeer.h"
#include "Support.h"
#include "TlsPeer.h"
#include "platform/sockets/CodeExchange.h"
#include "platform/sockets/PrivateChannel.h"
#include "platform/sockets/SendQueue.h"
#include "platform/sockets/StreamSocket.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

// Private connections between a server socket and a client socket on
// loopback: the channel, its code, and peers that break its rules.
namespace {

constexpr int PastTheDeadlineMs = privateChannel::DeadlineMs + 5000;

}  // namespace

class PrivateChannelTest final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bothEndsShowTheSameCode();
    void textCrossesWholeBothWays_data();
    void textCrossesWholeBothWays();
    void textsThePeerDidNotTakeComeBack();
    void keyUpdateWhileALongTextWaitsKeepsTheStreamWhole();
    void plainPeerIsDroppedWithoutAWord();
    void stalledHandshakeEndsAtTheDeadline();
    void revealThatDoesNotMatchEndsTheConnection();
    void oversizedRecordEndsTheConnection();
    void serverValueBeforeTheCommitmentFailsTheAttempt();
    void floodOfHandshakesIsBounded();
    void peerOfTheTestsTalksAsACopyDoes_data();
    void peerOfTheTestsTalksAsACopyDoes();

private:
    // A private server and a private client towards port, their events counted.
    void makeServer(int queue);
    void makeClient(quint16 port);
    bool clientUp() const { return clientConnects > 0; }
    TServerClientWinSocket* accepted() const { return server->connection(0); }

    QObject context;
    std::unique_ptr<TServerSocket> server;
    std::unique_ptr<TClientSocket> client;
    int serverConnects = 0;
    int clientConnects = 0;
    int clientErrors = 0;
    int clientErrorCode = 0;
    TErrorEvent clientErrorEvent = TErrorEvent::eeGeneral;
    QByteArray serverReceived;
    QByteArray clientReceived;
    bool serverReads = true;
};

void PrivateChannelTest::init()
{
    serverConnects = clientConnects = clientErrors = clientErrorCode = 0;
    clientErrorEvent = TErrorEvent::eeGeneral;
    serverReceived.clear();
    clientReceived.clear();
    serverReads = true;
    makeServer(5);
}

void PrivateChannelTest::makeServer(int queue)
{
    server = std::make_unique<TServerSocket>(0, queue, &context);
    server->setPrivate(true);
    server->OnClientConnect.set(&context, [this](TServerClientWinSocket*) { ++serverConnects; });
    server->OnClientRead.set(&context, [this](TServerClientWinSocket* stream) {
        if (serverReads)
            serverReceived += stream->receiveText().toUtf8();
    });
    server->setActive(true);
    makeClient(server->port());
}

void PrivateChannelTest::makeClient(quint16 port)
{
    client = std::make_unique<TClientSocket>(port, &context);
    client->setPrivate(true);
    client->setAddress(QStringLiteral("127.0.0.1"));
    client->OnConnect.set(&context, [this](TCustomWinSocket*) { ++clientConnects; });
    client->OnRead.set(&context,
                       [this](TCustomWinSocket* stream) { clientReceived += stream->receiveText().toUtf8(); });
    client->OnError.set(&context, [this](TCustomWinSocket*, TErrorEvent event, int& code) {
        ++clientErrors;
        clientErrorEvent = event;
        clientErrorCode = std::exchange(code, 0);
    });
}

void PrivateChannelTest::cleanup()
{
    client.reset();
    server.reset();
}

void PrivateChannelTest::bothEndsShowTheSameCode()
{
    client->setActive(true);
    QVERIFY(!client->active());
    QTRY_VERIFY(clientUp());
    QTRY_COMPARE(serverConnects, 1);
    QCOMPARE(clientConnects, 1);
    QCOMPARE(server->activeConnections(), qsizetype(1));
    QVERIFY(client->active() && client->socket()->isPrivate() && accepted()->isPrivate());
    const QString code = client->socket()->privateCode();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch(), qPrintable(code));
    QCOMPARE(accepted()->privateCode(), code);
}

void PrivateChannelTest::textCrossesWholeBothWays_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("a line") << qsizetype(12);
    QTest::newRow("a megabyte") << qsizetype(1024 * 1024);
    QTest::newRow("16 MiB in one message") << qsizetype(16 * 1024 * 1024);
}

void PrivateChannelTest::textCrossesWholeBothWays()
{
    QFETCH(qsizetype, size);
    client->setActive(true);
    QTRY_COMPARE(serverConnects, 1);
    QByteArray text(size, 'x');
    for (qsizetype i = 0; i < size; i += 97)
        text[i] = static_cast<char>('a' + i % 26);
    text.prepend("ann: ");
    QCOMPARE(client->socket()->sendText(text), SendOutcome::Sent);
    QCOMPARE(accepted()->sendText("bob: " + text), SendOutcome::Sent);
    QTRY_COMPARE_WITH_TIMEOUT(serverReceived.size(), text.size(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(clientReceived.size(), text.size() + 5, 60000);
    QVERIFY(serverReceived == text);
    QVERIFY(clientReceived == "bob: " + text);
}

void PrivateChannelTest::textsThePeerDidNotTakeComeBack()
{
    // The server's close of a connection with text unread is a reset.
    if (!support::readsReportReset())
        QSKIP(support::NoResetOnRead);
    client->setActive(true);
    QTRY_COMPARE(serverConnects, 1);
    serverReads = false;
    // Texts of a megabyte each, until the queue is full past its cap.
    std::vector<int> givenBack;
    // Lines given back after this case, however it ends, are nobody's.
    QObject givenBackOwner;
    int sent = 0;
    for (; sent < 64 && !client->socket()->sendQueueFull(); ++sent)
        QCOMPARE(client->socket()->sendText(QByteArray(1024 * 1024, 'a' + sent % 26), &givenBackOwner,
                                            [&givenBack, sent] { givenBack.push_back(sent); }),
                 SendOutcome::Sent);
    QVERIFY(client->socket()->sendQueueFull());
    server->setActive(false);
    QTRY_VERIFY(!client->active());
    // At least all that waited past the cap in the program comes back, the
    // newest first.
    const auto waitingPastTheCap = static_cast<std::size_t>(SendQueue::Limit / (1024 * 1024));
    QTRY_VERIFY(givenBack.size() >= waitingPastTheCap);
    for (std::size_t i = 0; i < givenBack.size(); ++i)
        QCOMPARE(givenBack[i], sent - 1 - static_cast<int>(i));
}

// The copy's answer to a peer's key update goes out after the records
// sealed with its old key and before any sealed with its new one, even
// while most of a long text still waits in the copy.
void PrivateChannelTest::keyUpdateWhileALongTextWaitsKeepsTheStreamWhole()
{
    QTcpSocket stream;
    // The peer takes little at a time, so the text backs up into the copy.
    stream.setReadBufferSize(64 * 1024);
    stream.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(stream.waitForConnected(5000));
    TlsPeer peer(&stream, false);
    QTRY_VERIFY(peer.handshake());
    CodeExchange exchange(CodeExchange::Side::Client, QByteArray(CodeExchange::ValueSize, 'c'));
    peer.write(exchange.opening());
    QTRY_COMPARE(peer.read().size(), CodeExchange::ValueSize);
    peer.write(exchange.take(peer.read()));
    QVERIFY(exchange.done());
    QTRY_COMPARE(serverConnects, 1);

    QByteArray text(16 * 1024 * 1024, 'x');
    for (qsizetype i = 0; i < text.size(); i += 89)
        text[i] = static_cast<char>('a' + i % 26);
    QCOMPARE(accepted()->sendText(text), SendOutcome::Sent);
    QVERIFY(accepted()->sendQueueFull());
    peer.requestKeyUpdate();
    peer.write("bob: after the update");
    QTRY_COMPARE(serverReceived, QByteArray("bob: after the update"));
    stream.setReadBufferSize(0);
    QCOMPARE(accepted()->sendText("ann: after the text"), SendOutcome::Sent);
    const QByteArray expected = text + "ann: after the text";
    QTRY_VERIFY_WITH_TIMEOUT(peer.read().size() >= CodeExchange::ValueSize + expected.size(), 60000);
    QVERIFY(peer.read().sliced(CodeExchange::ValueSize) == expected);
    QCOMPARE(stream.state(), QAbstractSocket::ConnectedState);
}

void PrivateChannelTest::plainPeerIsDroppedWithoutAWord()
{
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(plain.waitForConnected(5000));
    plain.write("ann: hello\r\n");
    QTRY_COMPARE(plain.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(serverConnects, 0);
    QCOMPARE(server->activeConnections(), qsizetype(0));
    // The listener goes on taking private peers.
    client->setActive(true);
    QTRY_COMPARE(serverConnects, 1);
}

void PrivateChannelTest::stalledHandshakeEndsAtTheDeadline()
{
    // A peer of the server that says nothing.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(silent.waitForConnected(5000));
    // A server for the client that says nothing.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    makeClient(mute.serverPort());
    client->setActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, PastTheDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(clientErrors, 1, PastTheDeadlineMs);
    QCOMPARE(clientErrorEvent, TErrorEvent::eeConnect);
    QCOMPARE(clientErrorCode, streams::timedOut());
    QCOMPARE(serverConnects, 0);
    QCOMPARE(clientConnects, 0);
    QVERIFY(!client->active());
}

void PrivateChannelTest::revealThatDoesNotMatchEndsTheConnection()
{
    QTcpSocket stream;
    stream.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(stream.waitForConnected(5000));
    TlsPeer attacker(&stream, false);
    QTRY_VERIFY(attacker.handshake());
    attacker.write(QCryptographicHash::hash(QByteArray(32, 'c'), QCryptographicHash::Sha256));
    QTRY_COMPARE(attacker.read().size(), CodeExchange::ValueSize);
    attacker.write(QByteArray(32, 'd'));
    // The server ends it with a reset, which some systems tell the peer only
    // when it sends again.
    QTRY_VERIFY((stream.write("x", 1), stream.flush(), stream.state() == QAbstractSocket::UnconnectedState));
    QCOMPARE(serverConnects, 0);
}

void PrivateChannelTest::oversizedRecordEndsTheConnection()
{
    QTcpSocket stream;
    stream.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(stream.waitForConnected(5000));
    TlsPeer attacker(&stream, false);
    QTRY_VERIFY(attacker.handshake());
    // An application record of 18 KiB, more than TLS allows.
    QByteArray record("\x17\x03\x03\x48\x00", 5);
    record += QByteArray(0x4800, '\x55');
    attacker.writeRaw(record);
    QTRY_COMPARE(stream.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(serverConnects, 0);
}

void PrivateChannelTest::serverValueBeforeTheCommitmentFailsTheAttempt()
{
    QTcpServer hostile;
    QVERIFY(hostile.listen(QHostAddress::LocalHost));
    makeClient(hostile.serverPort());
    client->setActive(true);
    QTRY_VERIFY(hostile.hasPendingConnections());
    QTcpSocket* stream = hostile.nextPendingConnection();
    TlsPeer attacker(stream, true);
    QTRY_VERIFY(attacker.writeBeforeTheClientFinished(QByteArray(32, 's')));
    QTRY_COMPARE(clientErrors, 1);
    QCOMPARE(clientErrorEvent, TErrorEvent::eeConnect);
    QCOMPARE(clientErrorCode, streams::protocolError());
    QCOMPARE(clientConnects, 0);
}

void PrivateChannelTest::floodOfHandshakesIsBounded()
{
    constexpr int Flood = 40;
    // Every peer of the flood is taken at once, not held in the system's
    // queue for its retries.
    makeServer(Flood);
    // Outlives the peers, which count as they go.
    int dropped = 0;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < Flood; ++i) {
        peers.push_back(std::make_unique<QTcpSocket>());
        connect(peers.back().get(), &QTcpSocket::disconnected, &context, [&dropped] { ++dropped; });
        peers.back()->connectToHost(QHostAddress::LocalHost, server->port());
    }
    // Long before the deadline, all but the newest are dropped.
    QTRY_COMPARE_WITH_TIMEOUT(dropped, Flood - int(TServerSocket::MostHandshakes), privateChannel::DeadlineMs / 2);
    client->setActive(true);
    QTRY_COMPARE(serverConnects, 1);
}

void PrivateChannelTest::peerOfTheTestsTalksAsACopyDoes_data()
{
    QTest::addColumn<bool>("peerIsServer");
    QTest::newRow("the peer as client") << false;
    QTest::newRow("the peer as server") << true;
}

// The tests' own private peer (PrivatePeer.h), which the window's suites
// talk to, against either socket: the same code, text both ways, and a
// notice sent before the end arrives inside the channel.
void PrivateChannelTest::peerOfTheTestsTalksAsACopyDoes()
{
    QFETCH(bool, peerIsServer);
    support::RawListener listener;
    QVERIFY(listener.isListening());
    qintptr socket = -1;
    if (peerIsServer) {
        makeClient(listener.serverPort());
        client->setActive(true);
        QTRY_VERIFY(listener.holdsConnection());
        socket = listener.take();
    } else {
        socket = support::loopbackPeer(server->port());
    }
    QVERIFY(socket >= 0);
    const auto closeSocket = qScopeGuard([socket] { streams::close(socket); });
    support::PrivatePeer peer(socket, peerIsServer);
    QTRY_VERIFY(peer.establish());
    QTRY_VERIFY(peerIsServer ? clientUp() : serverConnects == 1);
    TCustomWinSocket* ours = peerIsServer ? static_cast<TCustomWinSocket*>(client->socket()) : accepted();
    QCOMPARE(peer.code(), ours->privateCode());

    QVERIFY(peer.send("ann: hello"));
    QTRY_COMPARE(peerIsServer ? clientReceived : serverReceived, QByteArray("ann: hello"));
    ours->sendAndClose(" I am Busy ");
    QByteArray received;
    QTRY_VERIFY(!peer.takeArrived(received));
    QCOMPARE(received, QByteArray(" I am Busy "));
    QVERIFY(!peer.failed());
}

QTEST_GUILESS_MAIN(PrivateChannelTest)
#include "tst_privatechannel.moc"
