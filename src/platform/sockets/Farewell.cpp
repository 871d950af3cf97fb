#include "platform/sockets/Farewell.h"

#include "platform/sockets/GiveBack.h"
#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/SocketNotifier.h"
#include "platform/sockets/StreamSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace farewell {

namespace {

class Lingering final : public QObject {
public:
    Lingering(Descriptor stream, SendQueue rest)
        : QObject(QCoreApplication::instance())
        , fd(std::move(stream))
        , queue(std::move(rest))
    {
        writable = notifiers::watch(fd.get(), QSocketNotifier::Write, this, [this] { sendMore(); });
        QTimer::singleShot(LingerMs, this, [this] { end(false); });
    }

    bool done() const { return !fd.valid(); }

private:
    void sendMore()
    {
        const int code = queue.flush(
            [this](const char* data, std::size_t size) { return streams::sendSome(fd.get(), data, size); });
        // Sealing goes on from the loop's next turn, the notice off meanwhile.
        writable->setEnabled(code != SendQueue::Paused);
        if (code == SendQueue::Paused)
            QTimer::singleShot(0, this, [this] {
                handlerGuard::run([this] {
                    if (!done())
                        sendMore();
                });
            });
        else if (!streams::wouldBlock(code))
            end(code == 0);
    }

    void end(bool inOrder)
    {
        if (done())
            return;
        notifiers::retire(writable);
        if (inOrder) {
            streams::discardInput(fd.get());
        } else {
            // The reset discards what the peer's system has not acknowledged.
            giveBack::unacknowledged(queue, fd.get(), true, false, QCoreApplication::instance());
            streams::setResetOnClose(fd.get());
        }
        queue.clear();
        fd.reset();
    }

    Descriptor fd;
    SendQueue queue;
    QSocketNotifier* writable = nullptr;
};

QList<QPointer<Lingering>>& lingering()
{
    static QList<QPointer<Lingering>> streams;
    return streams;
}

// Drops the streams that are done; never from inside one of their events.
void sweep()
{
    lingering().removeIf([](const QPointer<Lingering>& stream) {
        if (stream && !stream->done())
            return false;
        delete stream.data();
        return true;
    });
}

}  // namespace

void keepSending(Descriptor stream, SendQueue rest)
{
    sweep();
    lingering().append(new Lingering(std::move(stream), std::move(rest)));
}

void finish()
{
    const QDeadlineTimer deadline(LingerMs + 1000);
    const auto sending = [] {
        return std::any_of(lingering().cbegin(), lingering().cend(),
                           [](const QPointer<Lingering>& stream) { return stream && !stream->done(); });
    };
    while (sending() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    sweep();
}

}  // namespace farewell
