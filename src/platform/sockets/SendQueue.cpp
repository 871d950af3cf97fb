#include "platform/sockets/SendQueue.h"

#include "platform/sockets/StreamSocket.h"

void SendQueue::push(const QByteArray& bytes, Event<void()> undelivered)
{
    queued += bytes.size();
    texts.push_back({bytes, 0, handedOver + queued, std::move(undelivered)});
}

int SendQueue::flush(const Send& send)
{
    for (Outgoing& next : texts) {
        while (next.from < next.unsent.size()) {
            const qint64 sent
                = send(next.unsent.constData() + next.from, static_cast<std::size_t>(next.unsent.size() - next.from));
            if (sent >= 0) {
                next.from += sent;
                handedOver += sent;
                queued -= sent;
                continue;
            }
            const int code = streams::lastError();
            if (!streams::interrupted(code))
                return code;
        }
        // The system holds all of it now; only the record waits for the
        // peer's acknowledgement.
        next.unsent = QByteArray();
        next.from = 0;
    }
    return 0;
}

bool SendQueue::waiting() const
{
    return queued > 0;
}

bool SendQueue::full() const
{
    return queued > Limit;
}

bool SendQueue::empty() const
{
    return texts.empty();
}

void SendQueue::forgetAcknowledged(qint64 unacknowledged)
{
    const qint64 acknowledged = handedOver - unacknowledged;
    while (!texts.empty() && texts.front().end <= acknowledged)
        texts.pop_front();
}

std::vector<Event<void()>> SendQueue::undelivered(bool evenHandedOver, bool exceptNewest)
{
    std::vector<Event<void()>> lost;
    const auto newest = texts.rbegin() + (exceptNewest && !texts.empty() ? 1 : 0);
    for (auto it = newest; it != texts.rend(); ++it)
        if (it->undelivered && (evenHandedOver || !it->unsent.isEmpty()))
            lost.push_back(std::move(it->undelivered));
    return lost;
}

void SendQueue::clear()
{
    texts.clear();
    handedOver = 0;
    queued = 0;
}
