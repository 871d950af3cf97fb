#include "platform/TCustomWinSocket.h"

#include "platform/DefaultDisplay.h"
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

// How long a split character waits for the read that completes it.
constexpr int HeldTextMs = 200;

}  // namespace

TCustomWinSocket::TCustomWinSocket(QObject* parent)
    : QObject(parent)
{
    heldTextTimer.setSingleShot(true);
    heldTextTimer.setInterval(HeldTextMs);
    connect(&heldTextTimer, &QTimer::timeout, this, [this] {
        DefaultDisplay::guard([this] {
            if (connected() && incoming.holdsBytes())
                announce(incoming.flush());
        });
    });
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

QString TCustomWinSocket::receiveText()
{
    // The next notice comes once the handler has taken this one's text, so
    // a handler that does not read cannot make the loop spin.
    if (readNotifier)
        readNotifier->setEnabled(true);
    return std::exchange(announced, std::nullopt).value_or(QString());
}

void TCustomWinSocket::readable()
{
    if (const qsizetype waiting = bytesWaiting(fd); waiting > 0) {
        takeArrived(waiting);
        return;
    }
    // Nothing waiting: either the peer has closed its side, or the stream
    // holds an error such as a reset.
    char probe = 0;
    const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    const int code = errno;
    // Bytes that came in since the count are taken at the next notice.
    if (peeked > 0)
        return;
    if (peeked < 0 && (code == EAGAIN || code == EWOULDBLOCK || code == EINTR))
        return;
    readNotifier->setEnabled(false);
    if (incoming.holdsBytes())
        announce(incoming.flush());
    if (!connected())
        return;
    if (peeked == 0)
        close();
    else
        // The connection stays counted as connected until a send on it
        // fails, but there is nothing more to read from it.
        error(TErrorEvent::eeDisconnect, code);
}

void TCustomWinSocket::takeArrived(qsizetype waiting)
{
    QByteArray bytes(waiting, Qt::Uninitialized);
    ssize_t got = -1;
    do
        got = ::recv(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            callFailed(TErrorEvent::eeReceive, errno, "recv");
        return;
    }
    bytes.truncate(got);
    std::optional<QString> text = incoming.take(bytes);
    if (!text) {
        heldTextTimer.start();
        return;
    }
    announce(*text);
}

void TCustomWinSocket::announce(const QString& text)
{
    heldTextTimer.stop();
    readNotifier->setEnabled(false);
    announced = text;
    if (onRead)
        onRead();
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
    heldTextTimer.stop();
    incoming = {};
    announced.reset();
    unsent.clear();
    unsentFrom = 0;
}
