#pragma once

#include "BenchSupport.h"
#include "Support.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace bench {

// What the rounds of a bulk transfer showed, summed over all of them: the
// bytes that never arrived, the rounds whose text differed from what was
// sent, and the loop's longest pause.
struct BulkCheck {
    void arrived(qsizetype sent, qsizetype got) { truncated += sent - got; }
    void received(const QByteArray& sent, const QByteArray& got)
    {
        arrived(sent.size(), got.size());
        mismatches += got == sent ? 0 : 1;
    }
    // A box's text, its lines joined: one line a read.
    void shown(const QString& text, const QByteArray& sent)
    {
        const QString joined = QString(text).remove(QLatin1Char('\n'));
        arrived(sent.size(), joined.size());
        mismatches += joined == QString::fromLatin1(sent) ? 0 : 1;
    }
    void paused(const support::StallMeter& meter) { longestPauseMs = qMax(longestPauseMs, meter.longestUntilNow()); }
    void report(benchmark::State& state) const
    {
        state.counters["truncated_bytes"] = static_cast<double>(truncated);
        state.counters["mismatch"] = mismatches;
        state.counters["longest_pause_ms"] = static_cast<double>(longestPauseMs);
    }

    qsizetype truncated = 0;
    int mismatches = 0;
    qint64 longestPauseMs = 0;
};

// One round of a bulk transfer to a peer, timed from now until the peer has
// the last of size bytes: receive(&got) runs in a thread of its own while
// send() starts the transfer and the event loop turns. check gets the
// round's pauses and whether the peer got sent.
template <typename Receive, typename Send>
void timeBulkToPeer(benchmark::State& state, BulkCheck& check, const QByteArray& sent, Receive receive, Send send)
{
    std::atomic<bool> done{false};
    QByteArray got;
    got.reserve(sent.size());
    Clock::time_point arrived;
    support::StallMeter pauses;
    const auto start = Clock::now();
    std::thread receiver([&] {
        receive(&got);
        arrived = Clock::now();
        done = true;
    });
    send();
    turnLoopUntil([&] { return done.load(); });
    receiver.join();
    state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
    check.paused(pauses);
    check.received(sent, got);
}

}  // namespace bench
