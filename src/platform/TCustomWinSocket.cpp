#include "platform/TCustomWinSocket.h"

#include "platform/ESocketError.h"
#include "platform/SocketNotifier.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

qsizetype bytesWaiting(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

}  // namespace

TCustomWinSocket::TCustomWinSocket(QObject* parent)
    : QObject(parent)
{
}

TCustomWinSocket::~TCustomWinSocket()
{
    release();
}

bool TCustomWinSocket::connected() const
{
    return fd >= 0;
}

void TCustomWinSocket::adopt(int descriptor)
{
    fd = descriptor;
    readNotifier = watch(fd, QSocketNotifier::Read, this, [this] { readable(); });
    writeNotifier = watch(fd, QSocketNotifier::Write, this, [this] { flush(); });
    writeNotifier->setEnabled(false);
}

void TCustomWinSocket::sendText(const QByteArray& bytes)
{
    if (!connected() || bytes.isEmpty())
        return;
    unsent.append(bytes);
    flush();
}

void TCustomWinSocket::flush()
{
    while (connected() && unsentFrom < unsent.size()) {
        const ssize_t sent = ::send(fd, unsent.constData() + unsentFrom,
                                    static_cast<size_t>(unsent.size() - unsentFrom),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            unsentFrom += sent;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            writeNotifier->setEnabled(true);
            return;
        } else if (errno != EINTR) {
            callFailed(TErrorEvent::eeSend, errno, "send");
            return;
        }
    }
    unsent.clear();
    unsentFrom = 0;
    if (writeNotifier)
        writeNotifier->setEnabled(false);
}

QByteArray TCustomWinSocket::receiveText()
{
    if (!connected())
        return {};
    readNotifier->setEnabled(true);
    QByteArray bytes(bytesWaiting(fd), Qt::Uninitialized);
    if (bytes.isEmpty())
        return bytes;
    ssize_t got = -1;
    do
        got = ::recv(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        callFailed(TErrorEvent::eeReceive, errno, "recv");
        return {};
    }
    bytes.truncate(got);
    return bytes;
}

void TCustomWinSocket::readable()
{
    // Nothing waiting: either the peer has closed its side, or the stream
    // holds an error such as a reset.
    char probe = 0;
    const ssize_t peeked = bytesWaiting(fd) > 0 ? 1 : ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        // The next notice comes once the handler has taken what is here,
        // so a handler that does not read cannot make the loop spin.
        readNotifier->setEnabled(false);
        if (onRead)
            onRead();
    } else if (peeked == 0) {
        close();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // The connection stays counted as connected until a send on it
        // fails, but there is nothing more to read from it.
        readNotifier->setEnabled(false);
        error(TErrorEvent::eeDisconnect, errno);
    }
}

void TCustomWinSocket::error(TErrorEvent event, int code)
{
    if (onError)
        onError(event, code);
    if (code != 0)
        throw ESocketError::asynchronous(code);
}

void TCustomWinSocket::callFailed(TErrorEvent event, int code, const char* api)
{
    if (onError)
        onError(event, code);
    close();
    if (code != 0)
        throw ESocketError::systemCall(code, api);
}

void TCustomWinSocket::close()
{
    if (!connected())
        return;
    release();
    if (onDisconnect)
        onDisconnect();
}

void TCustomWinSocket::closeSilently()
{
    release();
}

void TCustomWinSocket::release()
{
    if (!connected())
        return;
    retire(readNotifier);
    retire(writeNotifier);
    // Input left unread would make the close a reset, and the peer could
    // lose what was sent to it last.
    if (QByteArray unread(bytesWaiting(fd), Qt::Uninitialized); !unread.isEmpty()) {
        [[maybe_unused]] const ssize_t dropped =
            ::recv(fd, unread.data(), static_cast<size_t>(unread.size()), MSG_DONTWAIT);
    }
    ::close(fd);
    fd = -1;
    unsent.clear();
    unsentFrom = 0;
}
