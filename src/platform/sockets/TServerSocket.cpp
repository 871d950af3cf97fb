#include "platform/sockets/TServerSocket.h"

#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/PrivateChannel.h"
#include "platform/sockets/SocketNotifier.h"
#include "platform/sockets/StreamSocket.h"

#include <QPointer>
#include <QTimer>

namespace {

// How long accepting rests while the process is out of descriptors.
constexpr int AcceptPauseMs = 100;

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

bool TServerSocket::isPrivate() const
{
    return privately;
}

void TServerSocket::setPrivate(bool value)
{
    privately = value;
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
    listener = streams::listening(streams::AnyIpv4Address, listenPort, queue);
    listenPort = streams::localPort(listener.get());
    acceptNotifier = notifiers::watch(listener.get(), QSocketNotifier::Read, this, [this] { acceptPending(); });
}

void TServerSocket::acceptPending()
{
    while (listener.valid()) {
        streams::NextAccept next = streams::NextAccept::Stop;
        Descriptor fd = streams::accept(listener.get(), next);
        if (fd.valid() && privately)
            startHandshake(std::move(fd));
        else if (fd.valid())
            adoptConnection(std::move(fd), nullptr);
        if (next == streams::NextAccept::Pause)
            notifiers::rest(acceptNotifier, AcceptPauseMs);
        if (next != streams::NextAccept::Continue)
            return;
    }
}

void TServerSocket::startHandshake(Descriptor descriptor)
{
    if (handshakes.size() >= MostHandshakes)
        delete handshakes.takeFirst();
    // The handshake reports only from the event loop, once it is known here.
    auto handshake = std::make_shared<QObject*>(nullptr);
    *handshake = privateChannel::start(
        std::move(descriptor), privateChannel::Side::Server, this,
        [this, handshake](Descriptor stream, std::unique_ptr<ChannelCipher> channel) {
            handshakeEnded(*handshake);
            adoptConnection(std::move(stream), std::move(channel));
        },
        [this, handshake](int) { handshakeEnded(*handshake); });
    handshakes.append(*handshake);
}

void TServerSocket::handshakeEnded(QObject* handshake)
{
    handshakes.removeOne(handshake);
    handshake->deleteLater();
}

void TServerSocket::adoptConnection(Descriptor descriptor, std::unique_ptr<ChannelCipher> channel)
{
    auto* stream = new TServerClientWinSocket(std::move(descriptor), std::move(channel), this);
    stream->readyToRead.set(this, [this, stream] { OnClientRead(stream); });
    // A closed connection leaves the list once the loop has run again.
    stream->ended.set(this, [this, stream] {
        if (OnClientDisconnect)
            handlerGuard::run([this, stream] { OnClientDisconnect(stream); });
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
    qDeleteAll(std::exchange(handshakes, {}));
    for (TServerClientWinSocket* stream : std::exchange(connections, {})) {
        stream->closeSilently();
        stream->deleteLater();
    }
    if (!listener.valid())
        return;
    notifiers::retire(acceptNotifier);
    listener.reset();
}
