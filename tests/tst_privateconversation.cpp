#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TPrivacyPanel.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

const QString NotPrivateText = QStringLiteral("Not private: anyone on the network can read this conversation");
const QString DifferentText = QStringLiteral("Ended: the codes differed, so someone may have been listening in");
const QString LessThanOfferedText
    = QStringLiteral("Not private, though this copy offers privacy: anyone on the network can read this conversation");

// Two copies on the two ports of their own: the first serves, the second,
// which finds the ports taken, is a client until it connects.
struct TwoCopies {
    quint16 port = 0;
    quint16 privatePort = 0;
    std::unique_ptr<TForm1> server;
    std::unique_ptr<TForm1> client;

    bool start()
    {
        server = support::privateServerCopy(port, privatePort);
        if (!server)
            return false;
        client = std::make_unique<TForm1>(port, privatePort);
        return !client->IsServer;
    }
    // The client connects by typed address and both windows show it.
    bool connect()
    {
        support::connectCommand(*client, QStringLiteral("127.0.0.1"));
        return QTest::qWaitFor([this] { return client->ClientSocket1->active() && server->Busy; }, 5000);
    }
};

void typeLine(TForm1& copy, const QString& nick, const QString& line)
{
    copy.NickName = nick;
    QTest::keyClicks(copy.Memo2, line);
    QTest::keyClick(copy.Memo2, Qt::Key_Return);
}

TSpeedButton* panelButton(const TForm1& copy, const QString& name)
{
    for (auto* button : copy.PrivacyPanel1->findChildren<TSpeedButton*>())
        if (button->accessibleName() == name)
            return button;
    return nullptr;
}

}  // namespace

// The window's choice of channel and what it shows of it.
class PrivateConversationTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void copiesTalkPrivatelyByTypedAddress_data();
    void copiesTalkPrivatelyByTypedAddress();
    void plainPeersAreShownNotPrivate_data();
    void plainPeersAreShownNotPrivate();
    void aThirdPeerIsTurnedAwayInsideTheChannel();
    void aDifferentCodeEndsTheConversation_data();
    void aDifferentCodeEndsTheConversation();
    void hostilePeersOnThePrivatePortAreNoConcernOfTheUser_data();
    void hostilePeersOnThePrivatePortAreNoConcernOfTheUser();
};

void PrivateConversationTest::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void PrivateConversationTest::copiesTalkPrivatelyByTypedAddress_data()
{
    QTest::addColumn<bool>("fromClient");
    QTest::newRow("client to server") << true;
    QTest::newRow("server to client") << false;
}

// Both windows show the same code, and the bytes are those of the plain port.
void PrivateConversationTest::copiesTalkPrivatelyByTypedAddress()
{
    QFETCH(bool, fromClient);
    const support::DisplayCapture display;
    TwoCopies copies;
    QVERIFY(copies.start());
    QVERIFY(copies.connect());
    TForm1& server = *copies.server;
    TForm1& client = *copies.client;

    QCOMPARE(client.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
    QCOMPARE(client.StatusBar1->panelText(TForm1::RolePanel), " I am client");
    QCOMPARE(server.StatusBar1->panelText(TForm1::EventPanel), " Client connected");
    QCOMPARE(client.Memo2->toPlainText(), QString());
    QVERIFY(client.ClientSocket1->socket()->isPrivate());
    QCOMPARE(server.ServerSocket1->activeConnections(), 0);
    const QString code = client.ClientSocket1->socket()->privateCode();
    QCOMPARE(code.size(), 6);
    QCOMPARE(server.ServerSocket2->connection(0)->privateCode(), code);
    QVERIFY(client.PrivacyPanel1->isPrivate());
    QVERIFY(server.PrivacyPanel1->isPrivate());
    QVERIFY(client.PrivacyPanel1->text().contains(code.first(3) + QLatin1Char(' ') + code.sliced(3)));
    QCOMPARE(server.PrivacyPanel1->text(), client.PrivacyPanel1->text());

    TForm1& sender = fromClient ? client : server;
    TForm1& receiver = fromClient ? server : client;
    typeLine(sender, QStringLiteral("ann"), QStringLiteral("hello"));
    QTRY_COMPARE(receiver.Memo1->toPlainText(), "ann: hello\n");
    QCOMPARE(sender.Memo1->toPlainText(), "ann:hello\n");
    QCOMPARE(display.messages, QStringList());
}

void PrivateConversationTest::plainPeersAreShownNotPrivate_data()
{
    QTest::addColumn<bool>("copyServes");
    // What answers on the private port of a raw server, if anything.
    QTest::addColumn<QByteArray>("privatePortAnswer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a raw peer on the plain port") << true << QByteArray() << NotPrivateText;
    QTest::newRow("a raw server, nothing on the private port") << false << QByteArray() << NotPrivateText;
    // Something took the private connection and broke the channel: maybe
    // someone in the middle, so the plain conversation says so.
    QTest::newRow("a raw server whose private port answers garbage")
        << false << QByteArray(64, 'x') << LessThanOfferedText;
}

// A peer that is not this program is reached and served on the plain port
// as before, and shown as not private; the private port's refusal is no
// failure of the user's.
void PrivateConversationTest::plainPeersAreShownNotPrivate()
{
    QFETCH(bool, copyServes);
    QFETCH(QByteArray, privatePortAnswer);
    QFETCH(QString, shown);
    const support::DisplayCapture display;
    quint16 port = 0;
    quint16 privatePort = 0;
    std::unique_ptr<TForm1> copy;
    std::unique_ptr<QTcpSocket> peer;
    QTcpServer listener;
    QTcpServer privateListener;
    connect(&privateListener, &QTcpServer::newConnection, &privateListener, [&] {
        QTcpSocket* taken = privateListener.nextPendingConnection();
        taken->write(privatePortAnswer);
        taken->disconnectFromHost();
    });
    if (copyServes) {
        copy = support::privateServerCopy(port, privatePort);
        QVERIFY(copy);
        peer = support::connectPeer(port);
        QVERIFY(peer);
        QTRY_VERIFY(copy->Busy);
    } else {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        port = listener.serverPort();
        if (privatePortAnswer.isEmpty()) {
            privatePort = support::freePort();
        } else {
            QVERIFY(privateListener.listen(QHostAddress::LocalHost, 0));
            privatePort = privateListener.serverPort();
        }
        copy = std::make_unique<TForm1>(port, privatePort);
        support::connectCommand(*copy, QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(listener.hasPendingConnections());
        peer.reset(listener.nextPendingConnection());
        peer->setParent(nullptr);
        QTRY_COMPARE(copy->StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
    }
    QVERIFY(!copy->PrivacyPanel1->isPrivate());
    QCOMPARE(copy->PrivacyPanel1->text(), shown);
    QCOMPARE(copy->Memo2->toPlainText(), QString());

    peer->write("bob: hi");
    QTRY_COMPARE(copy->Memo1->toPlainText(), "bob: hi\n");
    typeLine(*copy, QStringLiteral("ann"), QStringLiteral("hello"));
    QByteArray received;
    QTRY_COMPARE((received += peer->readAll()), QByteArray("ann: hello"));
    QCOMPARE(display.messages, QStringList());
}

// The busy notice reaches a later private peer inside the channel: a copy
// whose plain port has nothing on it hears it all the same.
void PrivateConversationTest::aThirdPeerIsTurnedAwayInsideTheChannel()
{
    const support::DisplayCapture display;
    TwoCopies copies;
    QVERIFY(copies.start());
    QVERIFY(copies.connect());
    quint16 otherPort = 0;
    const auto third = support::serverCopy(otherPort, copies.privatePort);
    QVERIFY(third);
    QVERIFY(!third->ServerSocket2->active());

    support::connectCommand(*third, QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(third->Memo1->toPlainText(), " I am Busy \n");
    QTRY_COMPARE(third->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QCOMPARE(third->Memo2->toPlainText(), QString());
    QCOMPARE(third->PrivacyPanel1->text(), NotPrivateText);
    QCOMPARE(copies.server->StatusBar1->panelText(TForm1::EventPanel), " Client connected");

    // The partner's conversation goes on, still private.
    QVERIFY(copies.server->PrivacyPanel1->isPrivate());
    typeLine(*copies.client, QStringLiteral("ann"), QStringLiteral("still here"));
    QTRY_COMPARE(copies.server->Memo1->toPlainText(), "ann: still here\n");
    QCOMPARE(display.messages, QStringList());
}

void PrivateConversationTest::aDifferentCodeEndsTheConversation_data()
{
    QTest::addColumn<bool>("clientSaysIt");
    QTest::newRow("the client says the codes differ") << true;
    QTest::newRow("the server says the codes differ") << false;
}

// Different ends the connection; the window that said it tells why, the
// other shows that it is no longer private.
void PrivateConversationTest::aDifferentCodeEndsTheConversation()
{
    QFETCH(bool, clientSaysIt);
    const support::DisplayCapture display;
    TwoCopies copies;
    QVERIFY(copies.start());
    QVERIFY(copies.connect());
    TForm1& saying = clientSaysIt ? *copies.client : *copies.server;
    TForm1& other = clientSaysIt ? *copies.server : *copies.client;
    TSpeedButton* different = panelButton(saying, QStringLiteral("Different code"));
    QVERIFY(different);

    different->click();
    QTRY_VERIFY(!copies.client->ClientSocket1->active());
    QTRY_COMPARE(copies.server->ServerSocket2->activeConnections(), 0);
    QCOMPARE(saying.PrivacyPanel1->text(), DifferentText);
    QTRY_COMPARE(other.PrivacyPanel1->text(), NotPrivateText);
    // The client's end is the usual one: it tries to serve again.
    QCOMPARE(copies.client->StatusBar1->panelText(TForm1::RolePanel), " I am client ");
    QCOMPARE(copies.client->Memo2->toPlainText(), QString());
    QCOMPARE(display.messages, QStringList());
}

void PrivateConversationTest::hostilePeersOnThePrivatePortAreNoConcernOfTheUser_data()
{
    QTest::addColumn<QByteArray>("sent");
    // What becomes of the peer: it resets, the copy drops it, or it stalls.
    QTest::addColumn<QString>("end");
    QTest::newRow("garbage instead of a hello") << QByteArray(4096, 'x') << "dropped";
    QTest::newRow("a reset at once") << QByteArray() << "reset";
    QTest::newRow("a reset inside a hello") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03") << "reset";
    QTest::newRow("a hello cut short") << QByteArray("\x16\x03\x01\x02\x00") << "stalls";
}

// A peer on the private port that never gets its channel up shows nothing
// and leaves the partner's private conversation as it was.
void PrivateConversationTest::hostilePeersOnThePrivatePortAreNoConcernOfTheUser()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, end);
    const support::DisplayCapture display;
    TwoCopies copies;
    QVERIFY(copies.start());
    QVERIFY(copies.connect());
    const QString shown = copies.server->PrivacyPanel1->text();

    const auto hostile = support::connectPeer(copies.privatePort);
    QVERIFY(hostile);
    hostile->write(sent);
    QVERIFY(sent.isEmpty() || hostile->waitForBytesWritten(5000));
    if (end == "reset")
        support::resetPeer(*hostile);
    else if (end == "dropped")
        QTRY_COMPARE(hostile->state(), QAbstractSocket::UnconnectedState);

    typeLine(*copies.client, QStringLiteral("ann"), QStringLiteral("still private"));
    QTRY_COMPARE(copies.server->Memo1->toPlainText(), "ann: still private\n");
    typeLine(*copies.server, QStringLiteral("bob"), QStringLiteral("yes"));
    QTRY_COMPARE(copies.client->Memo1->toPlainText(), "ann:still private\nbob: yes\n");
    QCOMPARE(copies.server->PrivacyPanel1->text(), shown);
    QCOMPARE(copies.client->PrivacyPanel1->text(), shown);
    QCOMPARE(copies.server->ServerSocket2->activeConnections(), 1);
    QCOMPARE(display.messages, QStringList());
}

QTEST_MAIN(PrivateConversationTest)
#include "tst_privateconversation.moc"
