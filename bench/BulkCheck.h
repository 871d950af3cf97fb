#pragma once

#include "Support.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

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

}  // namespace bench
