#include "Samples.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <optional>

// The client role: the connect command, the connection and its end, a
// failed attempt, and the prompt that asks for the address.
class ClientRoleTest final : public QObject, private support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectsToAServerCopy();
    void connectingToABusyCopy();
    void connectingWhereNothingListens();
    void attemptRefusedOnTheSpot_data();
    void attemptRefusedOnTheSpot();
    void connectCommandWhileConnectedEndsTheConnectionFirst();
    void cancelInServerRoleChangesNothing();
    void promptOffersTheLastConfirmedAddress();
    void connectCommandClosesThePartnerWithoutNotice();
    void partnerCopyTakesTheServerRoleItself();
    void socketEventsRunWhileThePromptIsOpen();
    void realPrompt();
    void newAttemptDropsThePendingOne();
    void addressCannotChangeWhileConnected();
    void received_data();
    void received();
    void connectionMadeWhileThePromptIsOpenIsEndedFirst();
    void busyStaysAfterAClientInterlude();
    void closingTheWindowWhileConnectedRunsNoHandler();
    void destroyingTheWindowRunsNoHandlerWhileItsControlsGo();

private:
    // Answers the address prompt with the given text, or cancels it.
    void answerPrompt(TForm1& copy, std::optional<QString> answer);

    QStringList offered;
};

void ClientRoleTest::init()
{
    offered.clear();
    QVERIFY(start());
}

void ClientRoleTest::cleanup()
{
    stop();
}

void ClientRoleTest::answerPrompt(TForm1& copy, std::optional<QString> answer)
{
    copy.InputQuery = [this, answer](const QString& caption, const QString& label, QString& value) {
        offered << value;
        if (caption != "Connect to server" || label != "IP address:" || !answer)
            return false;
        value = *answer;
        return true;
    };
}

void ClientRoleTest::connectsToAServerCopy()
{
    TForm1 client(port, discovery::NoPrivatePort);
    QCOMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am client ");
    answerPrompt(client, QStringLiteral("127.0.0.1"));
    client.Memo2->setPlainText("half-typed");
    client.SpeedButton1->click();

    QCOMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am client");
    QCOMPARE(client.Memo2->toPlainText(), QString());
    QVERIFY(!client.IsServer);
    QCOMPARE(client.ServerAddress, "127.0.0.1");
    QTRY_COMPARE(client.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
    QVERIFY(client.ClientSocket1->active());
    QTRY_COMPARE(form->StatusBar1->panelText(TForm1::EventPanel), " Client connected");
    QVERIFY(form->Busy);
    QCOMPARE(display->messages, QStringList());
}

void ClientRoleTest::connectingToABusyCopy()
{
    auto partner = support::connectPeer(port);
    QVERIFY(partner);
    QTRY_VERIFY(form->Busy);

    TForm1 client(port, discovery::NoPrivatePort);
    answerPrompt(client, QStringLiteral("127.0.0.1"));
    client.SpeedButton1->click();
    QTRY_COMPARE(client.Memo1->toPlainText(), " I am Busy \n");
    // The connection ends and the copy takes the server role again; here the
    // port is held by the busy copy, so the role is refused.
    QTRY_VERIFY(!client.ClientSocket1->active());
    QTRY_COMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am client ");
    QCOMPARE(client.Memo2->toPlainText(), QString());
    QCOMPARE(display->messages, QStringList());
}

void ClientRoleTest::connectingWhereNothingListens()
{
    // The copy stops listening before it connects, so its own port is closed.
    answerPrompt(*form, QStringLiteral("127.0.0.1"));
    form->SpeedButton1->click();
    QTRY_COMPARE(form->Memo2->toPlainText(), "Connection to 127.0.0.1 failed\n");
    QCOMPARE(form->StatusBar1->panelText(TForm1::RolePanel), " I am client");
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), QString());
    QVERIFY(!form->ServerSocket1->active());
    QVERIFY(!form->ClientSocket1->active());
    QVERIFY(!support::connectPeer(port));
    QCOMPARE(display->messages, QStringList());
}

void ClientRoleTest::attemptRefusedOnTheSpot_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "No address specified.";
    QTest::newRow("a name") << "localhost"
                            << "Windows socket error: Cannot assign requested address (99), on API 'connect'";
    QTest::newRow("too few parts") << "127.1"
                                   << "Windows socket error: Cannot assign requested address (99), on API 'connect'";
}

void ClientRoleTest::attemptRefusedOnTheSpot()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    form->Memo2->setPlainText("kept");
    answerPrompt(*form, address);
    form->SpeedButton1->click();
    QCOMPARE(display->messages, QStringList{message});
    // The refusal ran the end of a connection first: the copy is a server again.
    QCOMPARE(form->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QVERIFY(form->IsServer);
    QVERIFY(form->ServerSocket1->active());
    QCOMPARE(form->ServerAddress, address);
    QCOMPARE(form->Memo2->toPlainText(), "kept");
}

void ClientRoleTest::connectCommandWhileConnectedEndsTheConnectionFirst()
{
    auto [copy, server] = clientOfRawServer();
    QVERIFY(server);
    TForm1& client = *copy;
    QTRY_COMPARE(client.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");

    bool connectedAtPrompt = true;
    QString roleAtPrompt;
    client.InputQuery = [&](const QString&, const QString&, QString&) {
        connectedAtPrompt = client.ClientSocket1->active();
        roleAtPrompt = client.StatusBar1->panelText(TForm1::RolePanel);
        return false;
    };
    client.SpeedButton1->click();
    QVERIFY(!connectedAtPrompt);
    QCOMPARE(roleAtPrompt, " I am server ");
    QCOMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QCOMPARE(client.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
    QVERIFY(client.ServerSocket1->active());
    QCOMPARE(support::readUntilClosed(*server), QByteArray());
}

void ClientRoleTest::cancelInServerRoleChangesNothing()
{
    form->Memo2->setPlainText("typing");
    answerPrompt(*form, std::nullopt);
    form->SpeedButton1->click();
    QCOMPARE(offered, QStringList{QString()});
    QCOMPARE(form->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QVERIFY(form->IsServer);
    QVERIFY(form->ServerSocket1->active());
    QCOMPARE(form->Memo2->toPlainText(), "typing");
    QVERIFY(form->ServerAddress.isEmpty());
}

void ClientRoleTest::promptOffersTheLastConfirmedAddress()
{
    answerPrompt(*form, QStringLiteral("127.0.0.1"));
    form->SpeedButton1->click();
    answerPrompt(*form, std::nullopt);
    form->SpeedButton1->click();
    QCOMPARE(offered, (QStringList{QString(), "127.0.0.1"}));
    QCOMPARE(form->ServerAddress, "127.0.0.1");
}

void ClientRoleTest::connectCommandClosesThePartnerWithoutNotice()
{
    auto partner = support::connectPeer(port);
    QVERIFY(partner);
    QTRY_VERIFY(form->Busy);
    answerPrompt(*form, QStringLiteral("127.0.0.1"));
    form->SpeedButton1->click();
    QCOMPARE(support::readUntilClosed(*partner), QByteArray());
    QCOMPARE(form->ServerSocket1->activeConnections(), 0);
}

void ClientRoleTest::partnerCopyTakesTheServerRoleItself()
{
    TForm1 partner(port, discovery::NoPrivatePort);
    answerPrompt(partner, QStringLiteral("127.0.0.1"));
    partner.SpeedButton1->click();
    QTRY_COMPARE(partner.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");

    // The server copy connects elsewhere: its partner ends up a server.
    answerPrompt(*form, QStringLiteral("127.0.0.2"));
    form->SpeedButton1->click();
    QTRY_COMPARE(partner.StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QVERIFY(partner.IsServer);
    QVERIFY(partner.ServerSocket1->active());
    QCOMPARE(partner.Memo1->toPlainText(), QString());
}

void ClientRoleTest::socketEventsRunWhileThePromptIsOpen()
{
    auto partner = support::connectPeer(port);
    QVERIFY(partner);
    QTRY_VERIFY(form->Busy);
    bool shownBeforeReturn = false;
    form->InputQuery = [&](const QString&, const QString&, QString&) {
        partner->write("ann: while asking");
        shownBeforeReturn
            = QTest::qWaitFor([this] { return form->Memo1->toPlainText() == "ann: while asking\n"; }, 5000);
        return false;
    };
    form->SpeedButton1->click();
    QVERIFY(shownBeforeReturn);
}

void ClientRoleTest::realPrompt()
{
    form->InputQuery = textPrompt::InputQuery;
    form->ServerAddress = QStringLiteral("10.9.8.7");
    struct Seen {
        QString caption, label, text, selected;
        int maxLength = 0;
        bool modal = false;
    } seen;
    auto answer = [&seen](const QList<int>& keys) {
        QTimer::singleShot(0, [&seen, keys] {
            QTRY_VERIFY(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog->findChild<QLineEdit*>();
            seen = {dialog->windowTitle(), dialog->findChild<QLabel*>()->text(),
                    edit->text(),          edit->selectedText(),
                    edit->maxLength(),     dialog->isModal()};
            if (keys.isEmpty()) {
                QTest::keyClicks(edit, "127.0.0.1");
                QTest::keyClick(edit, Qt::Key_Return);
            } else {
                QTest::keyClick(edit, Qt::Key(keys.first()));
            }
        });
    };

    answer({Qt::Key_Escape});
    form->SpeedButton1->click();
    QCOMPARE(seen.caption, "Connect to server");
    QCOMPARE(seen.label, "IP address:");
    QCOMPARE(seen.text, "10.9.8.7");
    QCOMPARE(seen.selected, "10.9.8.7");
    QCOMPARE(seen.maxLength, 255);
    QVERIFY(seen.modal);
    QCOMPARE(form->ServerAddress, "10.9.8.7");
    QVERIFY(form->IsServer);

    // Typing replaces the selected text; Enter confirms.
    answer({});
    form->SpeedButton1->click();
    QCOMPARE(form->ServerAddress, "127.0.0.1");
    QCOMPARE(form->StatusBar1->panelText(TForm1::RolePanel), " I am client");
}

void ClientRoleTest::newAttemptDropsThePendingOne()
{
    // A listener whose queue is full leaves later attempts pending.
    form.reset();
    QTcpServer full;
    if (!support::showsTcpTable())
        QSKIP(support::NoTcpTable);
    full.setListenBacklogSize(0);
    QVERIFY(full.listen(QHostAddress::LocalHost, 0));
    port = full.serverPort();
    full.pauseAccepting();
    auto filler = support::connectPeer(port);
    QVERIFY(filler);

    TClientSocket client(port, nullptr);
    int connects = 0;
    client.OnConnect.set(&client, [&connects](TCustomWinSocket*) { ++connects; });
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setActive(true);
    QVERIFY(client.socket()->connecting());
    QCOMPARE(support::attemptsTo(port), 1);
    client.setActive(false);
    QVERIFY(client.socket()->connecting());
    client.setActive(true);
    QVERIFY(client.socket()->connecting());

    // Only the newest attempt is still trying to reach the port.
    QCOMPARE(support::attemptsTo(port), 1);

    full.resumeAccepting();
    QTRY_COMPARE(connects, 1);
    QCOMPARE(support::attemptsTo(port), 0);
}

void ClientRoleTest::addressCannotChangeWhileConnected()
{
    TForm1 client(port, discovery::NoPrivatePort);
    answerPrompt(client, QStringLiteral("127.0.0.1"));
    client.SpeedButton1->click();
    QTRY_VERIFY(client.ClientSocket1->active());
    client.ClientSocket1->setAddress(QStringLiteral("127.0.0.1"));
    try {
        client.ClientSocket1->setAddress(QStringLiteral("127.0.0.2"));
        QFAIL("the address changed while connected");
    } catch (const ESocketError& e) {
        QCOMPARE(e.message(), "Can't change value while socket is active");
    }
    QCOMPARE(client.ClientSocket1->address(), "127.0.0.1");
}

void ClientRoleTest::received_data()
{
    support::receivedCases();
}

void ClientRoleTest::received()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, history);
    auto [copy, server] = clientOfRawServer();
    QVERIFY(server);
    server->write(bytes);
    QTRY_COMPARE(copy->Memo1->toPlainText(), history);
    server->write("next");
    QTRY_VERIFY(copy->Memo1->toPlainText().endsWith(QLatin1String("next\n")));
    QVERIFY(copy->ClientSocket1->active());
}

void ClientRoleTest::connectionMadeWhileThePromptIsOpenIsEndedFirst()
{
    form.reset();
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TForm1 client(server.serverPort(), discovery::NoPrivatePort);
    answerPrompt(client, QStringLiteral("127.0.0.1"));
    client.SpeedButton1->click();
    QVERIFY(!client.ClientSocket1->active());

    // The first attempt connects while the prompt for the second is open.
    client.InputQuery = [&client](const QString&, const QString&, QString& value) {
        value = QStringLiteral("127.0.0.1");
        return QTest::qWaitFor([&client] { return client.ClientSocket1->active(); }, 5000);
    };
    client.SpeedButton1->click();
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> first(server.nextPendingConnection());
    QCOMPARE(support::readUntilClosed(*first), QByteArray());
    QTRY_VERIFY(server.hasPendingConnections());
    QTRY_VERIFY(client.ClientSocket1->active());
    QCOMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am client");
    QCOMPARE(display->messages, QStringList());
}

void ClientRoleTest::busyStaysAfterAClientInterlude()
{
    auto partner = support::connectPeer(port);
    QVERIFY(partner);
    QTRY_VERIFY(form->Busy);
    partner.reset();

    // A client for a while: the copy gives up the port, a server that is
    // not this program takes it, and the copy connects there.
    answerPrompt(*form, QStringLiteral("127.0.0.1"));
    form->SpeedButton1->click();
    QTRY_COMPARE(form->Memo2->toPlainText(), "Connection to 127.0.0.1 failed\n");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    form->SpeedButton1->click();
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
    QTRY_VERIFY(form->ClientSocket1->active());
    server.close();

    // That connection ends: the copy serves again, and still has had its partner.
    connection->disconnectFromHost();
    QTRY_COMPARE(form->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    auto later = support::connectPeer(port);
    QVERIFY(later);
    QCOMPARE(support::readUntilClosed(*later), QByteArray(" I am Busy "));
}

void ClientRoleTest::closingTheWindowWhileConnectedRunsNoHandler()
{
    auto [copy, server] = clientOfRawServer();
    QVERIFY(server);
    int disconnects = 0;
    copy->ClientSocket1->OnDisconnect.set(copy.get(), [&disconnects](TCustomWinSocket*) { ++disconnects; });
    copy->close();
    copy.reset();
    QCOMPARE(support::readUntilClosed(*server), QByteArray());
    QCOMPARE(disconnects, 0);
    QVERIFY(!support::connectPeer(port));
    QCOMPARE(display->messages, QStringList());
}

// The window's own part is gone before its controls are taken down; a
// connection that ends meanwhile must not reach the window's handlers.
void ClientRoleTest::destroyingTheWindowRunsNoHandlerWhileItsControlsGo()
{
    auto [copy, server] = clientOfRawServer();
    QVERIFY(server);
    QTRY_VERIFY(copy->ClientSocket1->active());
    TClientSocket* client = copy->ClientSocket1;
    TStatusBar* bar = copy->StatusBar1;
    bar->setPanelText(TForm1::RolePanel, QStringLiteral("untouched"));
    // Goes with the boxes, before the sockets and the status bar.
    auto* goesFirst = new QObject(copy->clientArea());
    QString roleAfterTheEnd;
    connect(goesFirst, &QObject::destroyed, client, [&] {
        client->setActive(false);
        roleAfterTheEnd = bar->panelText(TForm1::RolePanel);
    });
    copy.reset();
    QCOMPARE(roleAfterTheEnd, QStringLiteral("untouched"));
    QCOMPARE(support::readUntilClosed(*server), QByteArray());
}

QTEST_MAIN(ClientRoleTest)
#include "tst_clientrole.moc"
