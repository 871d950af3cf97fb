#pragma once

// Two hosts of a LAN made of network namespaces, for tests that need a real
// link between a copy and its partner: one that can be taken down, or
// slowed down, while the connection is in use.

#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/TClientSocket.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace support {

// The host "here" is 10.232.0.1, the host "there" 10.232.0.2, each with a
// link eth0 to the other. The namespaces exist while the object does; their
// names carry the tag, which keeps tests that run side by side apart.
class TwoHosts final {
public:
    static constexpr quint32 HereAddress = 0x0ae80001;
    static constexpr quint32 ThereAddress = 0x0ae80002;

    explicit TwoHosts(const QString& tag)
        : here(tag + "a")
        , there(tag + "b")
        , home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        made = home >= 0 && ip("netns add " + here) == 0 && ip("netns add " + there) == 0
            && ip(QStringLiteral("-n %1 link add eth0 type veth peer name eth0 netns %2").arg(here, there)) == 0
            && ip("-n " + here + " addr add 10.232.0.1/24 dev eth0") == 0
            && ip("-n " + there + " addr add 10.232.0.2/24 dev eth0") == 0
            && ip("-n " + here + " link set eth0 up") == 0 && ip("-n " + there + " link set eth0 up") == 0;
    }
    ~TwoHosts()
    {
        if (home >= 0)
            ::setns(home, CLONE_NEWNET);
        ip("netns del " + here);
        ip("netns del " + there);
        if (home >= 0)
            ::close(home);
    }
    TwoHosts(const TwoHosts&) = delete;
    TwoHosts& operator=(const TwoHosts&) = delete;

    bool ready() const { return made; }

    // Sockets belong to the namespace their thread was in when they were
    // made; nothing is made unless the thread is there, so nothing of the
    // test ever reaches the machine's own network. Runs make with this
    // thread on the host, then takes it back where it was.
    bool inHere(const std::function<void()>& make) const { return inNamespace(here, make); }
    bool inThere(const std::function<void()>& make) const { return inNamespace(there, make); }

    // Keeps this thread on the host here until the hosts are gone: what a
    // copy makes meanwhile, such as the listening socket of a client that
    // becomes a server again, is made on the LAN too.
    bool enterHere() const { return enter(here); }

    // A pulled cable at the partner's end.
    bool takeThereDown() const { return ip("-n " + there + " link set eth0 down") == 0; }

    // What goes out from here leaves no faster than the rate, such as "8mbit".
    bool limitRateFromHere(const QString& rate) const
    {
        return QProcess::execute(QStringLiteral("tc"),
                                 QStringList{"-n", here, "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", rate,
                                             "burst", "32kbit", "latency", "1s"})
            == 0;
    }

private:
    static int ip(const QString& arguments) { return QProcess::execute(QStringLiteral("ip"), arguments.split(' ')); }

    bool enter(const QString& name) const
    {
        const int ns = ::open(QFile::encodeName("/run/netns/" + name).constData(), O_RDONLY | O_CLOEXEC);
        const bool entered = made && ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0)
            ::close(ns);
        return entered;
    }

    bool inNamespace(const QString& name, const std::function<void()>& make) const
    {
        const int before = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const bool entered = before >= 0 && enter(name);
        if (entered)
            make();
        const bool back = entered && ::setns(before, CLONE_NEWNET) == 0;
        if (before >= 0)
            ::close(before);
        return back;
    }

    QString here;
    QString there;
    int home = -1;
    bool made = false;
};

// A copy on the host here and a raw peer on the host there, connected on
// port 976 or privately on the private port: the copy is the server and
// the peer its partner, or the copy is a client of the peer. The peer's
// socket blocks. A plain copy offers and tries no private port: its sockets
// stand in the host's namespace only when made while the thread is there,
// and a plain attempt after a private one is made later, from the loop.
class LanConversation final {
    static quint16 privatePortOf(bool privately) { return privately ? wire::PrivatePort : discovery::NoPrivatePort; }

public:
    LanConversation(const TwoHosts& lan, bool asClient, bool privately)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(privately ? wire::PrivatePort : wire::Port);
        int socket = -1;
        if (asClient) {
            // The copy tries the private port first: a listener there takes it.
            const bool made = lan.inThere([&] {
                listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // A copy that never connects fails the test rather than hanging it.
                const timeval patience{5, 0};
                ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
                ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                ::listen(listener, 1);
            }) && lan.inHere([&] {
                copy = std::make_unique<TForm1>(wire::Port, privatePortOf(privately));
                connectCommand(*copy, QStringLiteral("10.232.0.2"));
            });
            if (made)
                socket = ::accept(listener, nullptr, nullptr);
        } else {
            address.sin_addr.s_addr = htonl(TwoHosts::HereAddress);
            const bool made = lan.inHere([&] { copy = std::make_unique<TForm1>(wire::Port, privatePortOf(privately)); })
                && copy->IsServer && lan.inThere([&] {
                       socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                       ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                   });
            if (!made)
                copy.reset();
        }
        peer = std::make_unique<RawPeer>(socket, privately, asClient);
        const bool up = copy
            && runLoopUntil(
                            [this, asClient] {
                                return peer->establish() && (asClient ? copy->ClientSocket1->active() : copy->Busy);
                            },
                            5000);
        if (!up)
            copy.reset();
    }
    ~LanConversation()
    {
        copy.reset();
        peer.reset();
        if (listener >= 0)
            ::close(listener);
    }
    LanConversation(const LanConversation&) = delete;
    LanConversation& operator=(const LanConversation&) = delete;

    bool ready() const { return copy && peer->socket() >= 0; }

    std::unique_ptr<TForm1> copy;
    std::unique_ptr<RawPeer> peer;

private:
    int listener = -1;
};

}  // namespace support
