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
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// A host that never answers, on loopback: a listener whose queue of
// connections is full drops every further SYN, as a firewall does.
class SilentHost {
public:
    explicit SilentHost(quint16 port)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 0) != 0)
            return;
        filler = support::loopbackPeer(port);
    }
    ~SilentHost()
    {
        if (filler >= 0)
            ::close(filler);
        ::close(listener);
    }
    bool ready() const { return filler >= 0; }

private:
    int listener = -1;
    int filler = -1;
};

// A silent host on a free port; ports are raced for by tests that run side
// by side, so a taken one is given up for another.
std::unique_ptr<SilentHost> silentHost(quint16& port)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        port = support::freePort();
        auto host = std::make_unique<SilentHost>(port);
        if (host->ready())
            return host;
    }
    return nullptr;
}

}  // namespace

// An attempt to connect to a host that never answers gives up in time.
class ConnectLimitTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void silentHostFailsWithTheUsualLine_data();
    void silentHostFailsWithTheUsualLine();
    void aSilentPrivatePortGivesWayToThePlainOne();
};

void ConnectLimitTest::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void ConnectLimitTest::silentHostFailsWithTheUsualLine_data()
{
    QTest::addColumn<bool>("privateSilent");
    QTest::newRow("nothing on the private port") << false;
    QTest::newRow("the private port silent too") << true;
}

// The failure line comes once, for the plain port, within the usual limit.
void ConnectLimitTest::silentHostFailsWithTheUsualLine()
{
    QFETCH(bool, privateSilent);
    quint16 port = 0;
    const auto host = silentHost(port);
    QVERIFY(host);
    quint16 privatePort = support::freePort();
    std::unique_ptr<SilentHost> privateHost;
    if (privateSilent)
        QVERIFY(privateHost = silentHost(privatePort));
    support::DisplayCapture display;
    // The silent host holds the port, so this copy starts as a client.
    TForm1 copy(port, privatePort);
    QVERIFY(!copy.IsServer);
    support::connectCommand(copy, QStringLiteral("127.0.0.1"));
    QVERIFY(copy.ClientSocket1->socket()->connecting());

    // Linux's own SYN retries would take over two minutes.
    QTRY_COMPARE_WITH_TIMEOUT(copy.Memo2->toPlainText(), "Connection to 127.0.0.1 failed\n", 20'000);
    QCOMPARE(display.messages, QStringList());
    QCOMPARE(copy.StatusBar1->panelText(TForm1::RolePanel), " I am client");
    QVERIFY(!copy.ClientSocket1->socket()->connecting());
    QVERIFY(!copy.ClientSocket1->active());
    QVERIFY(!copy.ServerSocket1->active());
    QVERIFY(!copy.ServerSocket2->active());
}

// A private port that drops everything, as a firewall may: the plain port
// is reached, and the window says the conversation is not private.
void ConnectLimitTest::aSilentPrivatePortGivesWayToThePlainOne()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    quint16 privatePort = 0;
    const auto privateHost = silentHost(privatePort);
    QVERIFY(privateHost);
    support::DisplayCapture display;
    TForm1 copy(server.serverPort(), privatePort);
    QVERIFY(!copy.IsServer);
    support::connectCommand(copy, QStringLiteral("127.0.0.1"));

    QTRY_VERIFY_WITH_TIMEOUT(copy.ClientSocket1->active(), 20'000);
    QVERIFY(server.hasPendingConnections());
    QCOMPARE(copy.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
    QVERIFY(!copy.ClientSocket1->socket()->isPrivate());
    QCOMPARE(copy.PrivacyPanel1->text(), "Not private: anyone on the network can read this conversation");
    QCOMPARE(copy.Memo2->toPlainText(), QString());
    QCOMPARE(display.messages, QStringList());
}

QTEST_MAIN(ConnectLimitTest)
#include "tst_connectlimit.moc"
