#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>

// The server role: taking it or falling back, the partner, the busy notice
// for everyone after it, and what arrives from the partner.
class ServerRoleTest final : public QObject, private support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondCopyOnThePortIsAClient();
    void firstPeerIsPartnerLaterPeersAreTurnedAway();
    void peerAfterThePartnerLeftIsStillTurnedAway();
    void peersConnectingAlmostAtOnceAreAllTurnedAway();
    void received_data();
    void received();
    void messageInTwoPiecesIsTwoLines();
    void characterSplitAcrossReadsShowsWhole();
    void splitCharacterIsShownWhenTheStreamEnds();
    void splitCharacterIsShownWhenNoMoreComes();
    void partnerResetIsShownAndTheCopyGoesOn();

    void inactiveServerClosesConnectionsWithoutEvents();
    void closedConnectionLeavesTheListAfterTheLoop();
    void readNoticeWaitsUntilTheDataIsTaken();
    void listeningOnAPortInUseRaises();
    void idleClientSetInactiveDoesNothing();

private:
};

void ServerRoleTest::init()
{
    QVERIFY(start());
}

void ServerRoleTest::cleanup()
{
    stop();
}

void ServerRoleTest::secondCopyOnThePortIsAClient()
{
    TForm1 second(port, discovery::NoPrivatePort);
    QCOMPARE(form->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QCOMPARE(second.StatusBar1->panelText(TForm1::RolePanel), " I am client ");
    QVERIFY(form->IsServer);
    QVERIFY(!second.IsServer);
    QVERIFY(!second.ServerSocket1->active());
    QVERIFY(!second.ClientSocket1->active());
    // The fallback is silent.
    QCOMPARE(display->messages, QStringList());
}

void ServerRoleTest::firstPeerIsPartnerLaterPeersAreTurnedAway()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), " Client connected");

    form->StatusBar1->setPanelText(2, QString());
    auto second = support::connectPeer(port);
    QVERIFY(second);
    QCOMPARE(support::readUntilClosed(*second), QByteArray(" I am Busy "));
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), " Client connected");
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 1);

    // The conversation with the partner goes on, both ways.
    partner->write("ann: still here");
    QTRY_COMPARE(form->Memo1->toPlainText(), "ann: still here\n");
    form->ServerSocket1->connection(0)->sendText("bob: good");
    QByteArray received;
    QTRY_COMPARE(received += partner->readAll(), QByteArray("bob: good"));
    QCOMPARE(partner->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
}

void ServerRoleTest::peerAfterThePartnerLeftIsStillTurnedAway()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->disconnectFromHost();
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 0);
    QCOMPARE(form->Memo1->toPlainText(), QString());
    QCOMPARE(display->messages, QStringList());

    auto next = support::connectPeer(port);
    QVERIFY(next);
    QCOMPARE(support::readUntilClosed(*next), QByteArray(" I am Busy "));
}

void ServerRoleTest::peersConnectingAlmostAtOnceAreAllTurnedAway()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(std::make_unique<QTcpSocket>());
        peers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    for (auto& peer : peers) {
        QCOMPARE(support::readUntilClosed(*peer), QByteArray(" I am Busy "));
    }
    QCOMPARE(partner->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 1);
}

void ServerRoleTest::received_data()
{
    support::receivedCases();
}

void ServerRoleTest::received()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, history);
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->write(bytes);
    QTRY_COMPARE(form->Memo1->toPlainText(), history);
    const QString html = form->Memo1->document()->toHtml();
    QVERIFY(!html.contains(QLatin1String("<img")));
    QVERIFY(!html.contains(QLatin1String("<b>")));
    // The copy goes on: the next text shows too.
    partner->write("next");
    QTRY_VERIFY(form->Memo1->toPlainText().endsWith(QLatin1String("next\n")));
}

void ServerRoleTest::messageInTwoPiecesIsTwoLines()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->write("ann: he");
    QTRY_COMPARE(form->Memo1->toPlainText(), "ann: he\n");
    partner->write("llo");
    QTRY_COMPARE(form->Memo1->toPlainText(), "ann: he\nllo\n");
}

void ServerRoleTest::characterSplitAcrossReadsShowsWhole()
{
    if (!support::showsTcpTable())
        QSKIP(support::NoTcpTable);
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->write("ann: caf\xc3");
    QVERIFY(partner->waitForBytesWritten(1000));
    // The copy has read the first part before the rest is sent.
    QTRY_COMPARE(support::unreadBytes(port, partner->localPort()), 0);
    partner->write("\xa9 au lait");
    QTRY_COMPARE(form->Memo1->toPlainText(), QString::fromUtf8("ann: café au lait\n"));
}

void ServerRoleTest::splitCharacterIsShownWhenTheStreamEnds()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->write("ann: Ren\xe9");
    partner->disconnectFromHost();
    QTRY_COMPARE(form->Memo1->toPlainText(), QString::fromUtf8("ann: René\n"));
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 0);
}

void ServerRoleTest::splitCharacterIsShownWhenNoMoreComes()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->write("ann: Ren\xe9");
    QTRY_COMPARE(form->Memo1->toPlainText(), QString::fromUtf8("ann: René\n"));
    QCOMPARE(partner->state(), QAbstractSocket::ConnectedState);
}

void ServerRoleTest::partnerResetIsShownAndTheCopyGoesOn()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    support::resetPeer(*partner);
    QTRY_COMPARE(display->messages, QStringList{"Asynchronous socket error 104."});

    // The connection stays counted until a send on it fails.
    QCoreApplication::processEvents();
    QCOMPARE(form->ServerSocket1->activeConnections(), 1);
    QVERIFY(form->ServerSocket1->connection(0)->connected());
    QCOMPARE(form->Memo1->toPlainText(), QString());

    auto next = support::connectPeer(port);
    QVERIFY(next);
    QCOMPARE(support::readUntilClosed(*next), QByteArray(" I am Busy "));
    QCOMPARE(display->messages.size(), 1);
}

void ServerRoleTest::inactiveServerClosesConnectionsWithoutEvents()
{
    form.reset();
    TServerSocket server(0, 5, nullptr);
    int events = 0;
    server.OnClientConnect.set(&server, [&events](TServerClientWinSocket*) { ++events; });
    server.setActive(true);
    const quint16 listening = server.port();
    QVERIFY(listening != 0);
    auto first = support::connectPeer(listening);
    auto second = support::connectPeer(listening);
    QVERIFY(first && second);
    QTRY_COMPARE(server.activeConnections(), 2);
    QCOMPARE(events, 2);

    server.OnClientRead.set(&server, [&events](TServerClientWinSocket*) { ++events; });
    first->write("unread");
    QVERIFY(first->waitForBytesWritten(1000));
    server.setActive(false);
    QCOMPARE(server.activeConnections(), 0);
    QVERIFY(!server.active());
    QCOMPARE(support::readUntilClosed(*first), QByteArray());
    QCOMPARE(support::readUntilClosed(*second), QByteArray());
    QCOMPARE(events, 2);
    QVERIFY(!support::connectPeer(listening));
}

void ServerRoleTest::closedConnectionLeavesTheListAfterTheLoop()
{
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    TServerClientWinSocket* connection = form->ServerSocket1->connection(0);
    connection->close();
    QCOMPARE(form->ServerSocket1->activeConnections(), 1);
    QVERIFY(!connection->connected());
    connection->sendText("nothing");
    QCOMPARE(display->messages, QStringList());
    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 0);
    QCOMPARE(support::readUntilClosed(*partner), QByteArray());
}

void ServerRoleTest::readNoticeWaitsUntilTheDataIsTaken()
{
    int notices = 0;
    TServerClientWinSocket* notified = nullptr;
    form->ServerSocket1->OnClientRead.set(form.get(), [&](TServerClientWinSocket* socket) {
        ++notices;
        notified = socket;
    });
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->write("first");
    QTRY_COMPARE(notices, 1);
    for (int turn = 0; turn < 200; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(notices, 1);

    // Taking the text lets the next notice come.
    partner->write(" second");
    QVERIFY(partner->waitForBytesWritten(1000));
    QCOMPARE(notified->receiveText(), "first");
    QTRY_COMPARE(notices, 2);
    QCOMPARE(notified->receiveText(), " second");
}

void ServerRoleTest::listeningOnAPortInUseRaises()
{
    TServerSocket second(port, 5, nullptr);
    try {
        second.setActive(true);
        QFAIL("listening on a port in use succeeded");
    } catch (const ESocketError& e) {
        QCOMPARE(e.message(), "Windows socket error: Address already in use (98), on API 'bind'");
    }
    QVERIFY(!second.active());
    second.setActive(false);
}

void ServerRoleTest::idleClientSetInactiveDoesNothing()
{
    int disconnects = 0;
    form->ClientSocket1->OnDisconnect.set(form.get(), [&disconnects](TCustomWinSocket*) { ++disconnects; });
    form->ClientSocket1->setActive(false);
    QCOMPARE(disconnects, 0);
    QVERIFY(!form->ClientSocket1->active());
}

QTEST_MAIN(ServerRoleTest)
#include "tst_serverrole.moc"
