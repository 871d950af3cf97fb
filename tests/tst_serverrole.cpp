#include "Support.h"
#include "Unit1.h"
#include "conversation/IncomingText.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>

// Who becomes the partner of the copy under test: a raw peer on either
// port, or another copy that is given the address.
enum class Partner { Plain, Private, OtherCopy };
Q_DECLARE_METATYPE(Partner)

// The server role: taking it or falling back, the partner, the busy notice
// for everyone after it, and what arrives from the partner.
class ServerRoleTest final : public QObject, private support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondCopyOnThePortIsAClient();
    void firstPeerIsPartnerLaterPeersAreTurnedAway_data();
    void firstPeerIsPartnerLaterPeersAreTurnedAway();
    void peerAfterThePartnerLeftIsStillTurnedAway_data();
    void peerAfterThePartnerLeftIsStillTurnedAway();
    void peersConnectingAlmostAtOnceAreAllTurnedAway_data();
    void peersConnectingAlmostAtOnceAreAllTurnedAway();
    void received_data();
    void received();
    void messageInTwoPiecesIsTwoLines();
    void characterSplitAcrossReadsShowsWhole_data();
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
    bool takePartner(Partner kind);
    bool partnerSays(const QByteArray& text);
    QByteArray heardByThePartner();
    void partnerLeaves();
    // A later peer on either port, and what it hears before its stream ends.
    QByteArray heardByALaterPeer(bool privately);
    int connectionsOfTheServer() const;

    std::unique_ptr<support::RawPeer> rawPartner;
    std::unique_ptr<TForm1> otherCopy;
    QByteArray heard;
};

namespace {

// Which peer becomes the partner, and whether later peers come on the private port.
void channels()
{
    QTest::addColumn<Partner>("partner");
    QTest::addColumn<bool>("laterPrivately");
    const std::pair<const char*, Partner> partners[] = {
        {"plain partner", Partner::Plain},
        {"private partner", Partner::Private},
        {"another copy as partner", Partner::OtherCopy},
    };
    for (const auto& [name, partner] : partners)
        for (const bool laterPrivately : {false, true})
            QTest::addRow("%s, %s later peers", name, laterPrivately ? "private" : "plain")
                << partner << laterPrivately;
}

}  // namespace

bool ServerRoleTest::takePartner(Partner kind)
{
    if (kind == Partner::OtherCopy) {
        // The ports are taken: the other copy is a client, and the typed
        // address reaches the private port first.
        otherCopy = std::make_unique<TForm1>(port, privatePort);
        connectCommand(*otherCopy, QStringLiteral("127.0.0.1"));
        return QTest::qWaitFor([this] { return otherCopy->ClientSocket1->active() && form->Busy; }, 5000)
            && otherCopy->ClientSocket1->socket()->isPrivate();
    }
    const bool privately = kind == Partner::Private;
    rawPartner
        = std::make_unique<support::RawPeer>(support::loopbackPeer(privately ? privatePort : port), privately, false);
    return support::runLoopUntil([this] { return rawPartner->establish() && form->Busy; }, 5000);
}

bool ServerRoleTest::partnerSays(const QByteArray& text)
{
    if (rawPartner)
        return rawPartner->send(text);
    otherCopy->NickName = QString::fromLatin1(text.first(text.indexOf(':')));
    otherCopy->Memo2->setPlainText(QString::fromLatin1(text.sliced(text.indexOf(':') + 2)));
    otherCopy->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(otherCopy->Memo2, Qt::Key_Return);
    return otherCopy->Memo2->text() == "\n";
}

QByteArray ServerRoleTest::heardByThePartner()
{
    if (rawPartner)
        rawPartner->takeArrived(heard);
    else
        heard = support::historyWithoutBreaks(*otherCopy->Memo1).toLatin1();
    return heard;
}

void ServerRoleTest::partnerLeaves()
{
    if (rawPartner)
        rawPartner->close();
    else
        otherCopy.reset();
}

QByteArray ServerRoleTest::heardByALaterPeer(bool privately)
{
    support::RawPeer later(support::loopbackPeer(privately ? privatePort : port), privately, false);
    QByteArray text;
    support::runLoopUntil([&] { return later.establish() && !later.takeArrived(text); }, 5000);
    return later.failed() ? text + "<failed>" : text;
}

int ServerRoleTest::connectionsOfTheServer() const
{
    return static_cast<int>(form->ServerSocket1->activeConnections() + form->ServerSocket2->activeConnections());
}

void ServerRoleTest::init()
{
    QVERIFY(start(true));
}

void ServerRoleTest::cleanup()
{
    rawPartner.reset();
    otherCopy.reset();
    heard.clear();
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

void ServerRoleTest::firstPeerIsPartnerLaterPeersAreTurnedAway_data()
{
    channels();
}

void ServerRoleTest::firstPeerIsPartnerLaterPeersAreTurnedAway()
{
    QFETCH(Partner, partner);
    QFETCH(bool, laterPrivately);
    QVERIFY(takePartner(partner));
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), " Client connected");

    form->StatusBar1->setPanelText(2, QString());
    QCOMPARE(heardByALaterPeer(laterPrivately), QByteArray(" I am Busy "));
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), " Client connected");
    QTRY_COMPARE(connectionsOfTheServer(), 1);

    // The conversation with the partner goes on, both ways.
    QVERIFY(partnerSays("ann: still here"));
    QTRY_COMPARE(form->Memo1->toPlainText(), "ann: still here\n");
    form->NickName = QStringLiteral("bob");
    QTest::keyClicks(form->Memo2, "good");
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QTRY_VERIFY(heardByThePartner().endsWith("bob: good"));
    QCOMPARE(connectionsOfTheServer(), 1);
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
}

void ServerRoleTest::peerAfterThePartnerLeftIsStillTurnedAway_data()
{
    channels();
}

void ServerRoleTest::peerAfterThePartnerLeftIsStillTurnedAway()
{
    QFETCH(Partner, partner);
    QFETCH(bool, laterPrivately);
    QVERIFY(takePartner(partner));
    partnerLeaves();
    QTRY_COMPARE(connectionsOfTheServer(), 0);
    QCOMPARE(form->Memo1->toPlainText(), QString());
    QCOMPARE(display->messages, QStringList());
    QCOMPARE(heardByALaterPeer(laterPrivately), QByteArray(" I am Busy "));
}

void ServerRoleTest::peersConnectingAlmostAtOnceAreAllTurnedAway_data()
{
    channels();
}

void ServerRoleTest::peersConnectingAlmostAtOnceAreAllTurnedAway()
{
    QFETCH(Partner, partner);
    QFETCH(bool, laterPrivately);
    QVERIFY(takePartner(partner));
    std::vector<std::unique_ptr<support::RawPeer>> peers;
    for (int i = 0; i < 5; ++i)
        peers.push_back(std::make_unique<support::RawPeer>(support::loopbackPeer(laterPrivately ? privatePort : port),
                                                           laterPrivately, false));
    for (auto& peer : peers) {
        QByteArray notice;
        QVERIFY(support::runLoopUntil([&] { return peer->establish() && !peer->takeArrived(notice); }, 5000));
        QCOMPARE(notice, QByteArray(" I am Busy "));
    }
    QTRY_COMPARE(connectionsOfTheServer(), 1);
    QVERIFY(partnerSays("ann: still here"));
    QTRY_COMPARE(form->Memo1->toPlainText(), "ann: still here\n");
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

void ServerRoleTest::characterSplitAcrossReadsShowsWhole_data()
{
    QTest::addColumn<bool>("loopBusyPastTheHold");
    QTest::newRow("the loop runs on") << false;
    // A loaded machine: the rest is there, unread, when the hold is due.
    QTest::newRow("the loop busy past the hold") << true;
}

void ServerRoleTest::characterSplitAcrossReadsShowsWhole()
{
    QFETCH(bool, loopBusyPastTheHold);
    if (!support::showsTcpTable())
        QSKIP(support::NoTcpTable);
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    partner->write("ann: caf\xc3");
    QVERIFY(partner->waitForBytesWritten(1000));
    // The copy has read the first part before the rest is sent; the loop
    // runs no longer than it takes to see that.
    QVERIFY(support::runLoopUntil([&] { return support::unreadBytes(port, partner->localPort()) == 0; }, 5000));
    partner->write("\xa9 au lait");
    QVERIFY(partner->waitForBytesWritten(1000));
    if (loopBusyPastTheHold) {
        QTRY_COMPARE(support::unreadBytes(port, partner->localPort()), 9);
        // Nothing runs the copy's loop meanwhile, as a busy handler would not.
        QTest::qSleep(static_cast<int>(wire::IncomingText::HoldMs));
    }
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
    if (!support::readsReportReset())
        QSKIP(support::NoResetOnRead);
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    support::resetPeer(*partner);
    QTRY_COMPARE(display->messages, QStringList{support::resetMessage()});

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
        QCOMPARE(e.message(), support::systemCallMessage(support::portInUseCode(), "bind"));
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
