#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

// An attempt to connect to a host that never answers gives up in time.
class ConnectLimitTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void silentHostFailsWithTheUsualLine();
};

void ConnectLimitTest::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void ConnectLimitTest::silentHostFailsWithTheUsualLine()
{
    const quint16 port = support::freePort();
    SilentHost host(port);
    QVERIFY(host.ready());
    support::DisplayCapture display;
    // The silent host holds the port, so this copy starts as a client.
    TForm1 copy(port, discovery::NoPrivatePort);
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
}

QTEST_MAIN(ConnectLimitTest)
#include "tst_connectlimit.moc"
