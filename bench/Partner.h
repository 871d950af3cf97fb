#pragma once

// The other end of a conversation, for a thread of the benchmark: a raw
// socket on a plain port, or the client end of the channel (PrivatePeer.h)
// on a private one.

#include "BenchSupport.h"
#include "PrivatePeer.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace bench {

class Partner final {
public:
    // Connects to port on loopback, turning the event loop until taken()
    // holds: the listener has this partner. The private handshake blocks
    // while the listener's loop answers it, so the connecting runs in a
    // thread of its own. A partner that cannot connect ends the benchmark.
    template <class Taken>
    Partner(quint16 port, bool privately, Taken taken)
    {
        std::atomic<bool> opened{false};
        std::thread opening([&] {
            if (privately)
                channel = std::make_unique<PrivatePeer>(port);
            else
                raw = connectTo(port);
            opened = true;
        });
        turnLoopUntil([&] { return opened && (!up() || taken()); });
        opening.join();
        if (!up()) {
            std::fputs("benchmark: the partner could not connect\n", stderr);
            std::exit(EXIT_FAILURE);
        }
    }
    ~Partner()
    {
        if (raw >= 0)
            ::close(raw);
    }
    Partner(const Partner&) = delete;
    Partner& operator=(const Partner&) = delete;

    // The chat bytes, sealed on the private channel.
    void send(const QByteArray& bytes)
    {
        if (channel)
            channel->send(bytes);
        else
            sendAll(raw, bytes);
    }

    // Receives until count chat bytes are there or the stream ends; how
    // many came. kept, if given, gets the bytes.
    qsizetype receive(qsizetype count, QByteArray* kept = nullptr)
    {
        return channel ? channel->receive(count, kept) : receiveExactly(raw, count, kept);
    }

    // Receives count bytes in a thread of its own, which is asleep in its
    // read when this returns, its OpenSSL state set up (PrivatePeer::prepareThread).
    WaitingReader waitFor(qsizetype count)
    {
        return WaitingReader([this, count] { receive(count); },
                             [this] {
                                 if (channel)
                                     PrivatePeer::prepareThread();
                             });
    }

    // The private channel's client end; null on a plain port.
    PrivatePeer* peer() const { return channel.get(); }

private:
    bool up() const { return channel ? channel->up() : raw >= 0; }

    std::unique_ptr<PrivatePeer> channel;
    int raw = -1;
};

}  // namespace bench
