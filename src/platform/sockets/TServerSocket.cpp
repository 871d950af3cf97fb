#include "platform/sockets/TServerSocket.h"

#include "conversation/Wire.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/PortHelper.h"
#include "platform/sockets/SocketNotifier.h"
#include "platform/sockets/StreamSocket.h"

#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// How long accepting rests while the process is out of descriptors.
constexpr int AcceptPauseMs = 100;

// The name of the call that failed, or nothing.
const char* bindAndListen(int fd, const sockaddr* address, socklen_t length, int queue)
{
    // A copy that was a client may take the server role again at once,
    // while its old connections still wait out their time on the port.
    streams::setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(fd, address, length) != 0)
        return "bind";
    if (::listen(fd, queue) != 0)
        return "listen";
    return nullptr;
}

}  // namespace

TServerSocket::TServerSocket(quint16 port, int listenQueue, QObject* parent)
    : QObject(parent)
    , listenPort(port)
    , queue(listenQueue)
{
}

TServerSocket::~TServerSocket()
{
    stopListening();
}

bool TServerSocket::active() const
{
    return listener.valid();
}

void TServerSocket::setActive(bool value)
{
    if (value == active())
        return;
    if (value)
        listen();
    else
        stopListening();
}

quint16 TServerSocket::port() const
{
    return listenPort;
}

qsizetype TServerSocket::activeConnections() const
{
    return connections.size();
}

TServerClientWinSocket* TServerSocket::connection(qsizetype index) const
{
    return connections.value(index);
}

void TServerSocket::listen()
{
    bool refused = false;
    try {
        listener = streams::open(INADDR_ANY, listenPort, [&](int fd, const sockaddr* address, socklen_t length) {
            const char* failedCall = bindAndListen(fd, address, length, queue);
            refused = failedCall && errno == EACCES;
            return failedCall;
        });
    } catch (const ESocketError&) {
        // Without the right to bind the standard port, the port helper,
        // which holds it, makes the standard listener.
        if (!refused || listenPort != wire::Port || queue != wire::ListenQueue)
            throw;
        listener = portHelper::listener();
        if (!listener.valid())
            throw;
    }
    listenPort = streams::localPort(listener.get());
    acceptNotifier = notifiers::watch(listener.get(), QSocketNotifier::Read, this, [this] { acceptPending(); });
}

void TServerSocket::acceptPending()
{
    while (listener.valid()) {
        Descriptor fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.valid()) {
            adoptConnection(std::move(fd));
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The peer stays queued; listening again at once would only spin.
            notifiers::rest(acceptNotifier, AcceptPauseMs);
            return;
        } else if (errno != EINTR && errno != ECONNABORTED) {
            return;
        }
    }
}

void TServerSocket::adoptConnection(Descriptor descriptor)
{
    auto* stream = new TServerClientWinSocket(std::move(descriptor), this);
    stream->readyToRead.set(this, [this, stream] { OnClientRead(stream); });
    // A closed connection leaves the list once the loop has run again.
    stream->ended.set(this, [this, stream] {
        QTimer::singleShot(0, this, [this, gone = QPointer<TServerClientWinSocket>(stream)] {
            if (gone && connections.removeOne(gone.data()))
                gone->deleteLater();
        });
    });
    connections.append(stream);
    // Guarded on its own, so an error for one peer does not stop the
    // accepting of the others waiting in the queue.
    if (OnClientConnect)
        handlerGuard::run([this, stream] { OnClientConnect(stream); });
}

void TServerSocket::stopListening()
{
    for (TServerClientWinSocket* stream : std::exchange(connections, {})) {
        stream->closeSilently();
        stream->deleteLater();
    }
    if (!listener.valid())
        return;
    notifiers::retire(acceptNotifier);
    listener.reset();
}
