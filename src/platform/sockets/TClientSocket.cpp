#include "platform/sockets/TClientSocket.h"

#include "conversation/Wire.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/StreamSocket.h"

TClientSocket::TClientSocket(quint16 port, QObject* parent)
    : QObject(parent)
    , serverPort(port)
    , stream(new TClientWinSocket(this))
{
    stream->connectionMade.set(this, [this] { OnConnect(stream); });
    stream->ended.set(this, [this] { OnDisconnect(stream); });
    stream->readyToRead.set(this, [this] { OnRead(stream); });
    stream->failed.set(this, [this](TErrorEvent event, int& code) { OnError(stream, event, code); });
}

QString TClientSocket::address() const
{
    return addressText;
}

void TClientSocket::setAddress(const QString& value)
{
    if (value.compare(addressText, Qt::CaseInsensitive) == 0)
        return;
    if (active())
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
    addressText = value;
}

void TClientSocket::setPort(quint16 value)
{
    serverPort = value;
}

void TClientSocket::setAttemptLimit(int ms)
{
    stream->setAttemptLimit(ms);
}

bool TClientSocket::active() const
{
    return stream->connected();
}

void TClientSocket::setActive(bool value)
{
    if (value == active())
        return;
    if (value)
        open();
    else
        stream->close();
}

bool TClientSocket::isPrivate() const
{
    return privately;
}

void TClientSocket::setPrivate(bool value)
{
    privately = value;
    stream->setPrivate(value);
}

TClientWinSocket* TClientSocket::socket() const
{
    return stream;
}

void TClientSocket::open()
{
    stream->cancel();
    // An attempt refused on the spot ends like a connection: OnDisconnect
    // runs first, then the error leaves the call.
    try {
        if (addressText.isEmpty())
            throw ESocketError(QStringLiteral("No address specified"));
        quint32 ipv4 = 0;
        if (!wire::parseIpv4(addressText.trimmed(), ipv4))
            throw ESocketError::systemCall(streams::addressNotAvailable(), "connect");
        stream->open(ipv4, serverPort);
    } catch (const ESocketError&) {
        OnDisconnect(stream);
        throw;
    }
}
