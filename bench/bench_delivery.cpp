// Delivery latency and bulk transfer: a copy against raw sockets on
// loopback, each beside the same bytes between two raw sockets; Enter and
// a copy's 64 MiB also through the private channel, beside the plain one.

#include "BenchSupport.h"
#include "BulkCheck.h"
#include "CopyWithPartner.h"
#include "Samples.h"
#include "Support.h"
#include "platform/widgets/TMemo.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

#include <thread>

namespace {

using bench::Clock;

constexpr qsizetype BulkSize = 64 * 1024 * 1024;

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

qsizetype historyCharacters(const TMemo& history)
{
    // Every block but the last ends in a line break the copy added.
    return history.document()->characterCount() - history.document()->blockCount();
}

void RawOneWay(benchmark::State& state)
{
    bench::RawPair pair;
    const QByteArray message("bob: hello");
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        bench::sendAll(pair.sender, message);
        bench::receiveExactly(pair.receiver, message.size());
        samples.push_back(microsecondsSince(start));
        state.SetIterationTime(samples.back() / 1e6);
    }
    bench::reportPercentiles(state, samples);
}

// The same bytes between two raw sockets, to a reader that waits.
void RawToWaitingPeer(benchmark::State& state)
{
    bench::RawPair pair;
    const QByteArray message("bob: hello");
    std::vector<double> samples;
    for (auto _ : state) {
        bench::WaitingReader peer(pair.receiver, message.size());
        const auto start = Clock::now();
        bench::sendAll(pair.sender, message);
        samples.push_back(std::chrono::duration<double, std::micro>(peer.arrival() - start).count());
        state.SetIterationTime(samples.back() / 1e6);
    }
    bench::reportPercentiles(state, samples);
}

void PeerToHistory(benchmark::State& state)
{
    bench::CopyWithPartner copy;
    bench::timePeerToHistory(state, copy);
}

// The clock stops when the partner, waiting in a thread of its own, has
// the bytes; on the private channel, opened.
void EnterToPeer(benchmark::State& state)
{
    bench::CopyWithPartner copy(state.range(0) != 0);
    std::vector<double> samples;
    for (auto _ : state) {
        copy.form->Memo2->setPlainText(QStringLiteral("hello"));
        copy.form->Memo2->moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
        bench::WaitingReader peer = copy.partner->waitFor(10);
        const auto start = Clock::now();
        QTest::keyClick(copy.form->Memo2, Qt::Key_Return);
        samples.push_back(std::chrono::duration<double, std::micro>(peer.arrival() - start).count());
        state.SetIterationTime(samples.back() / 1e6);
    }
    bench::reportPercentiles(state, samples);
}

void RawBulk(benchmark::State& state)
{
    const QByteArray payload = samples::numberedWords(BulkSize);
    bench::BulkCheck check;
    for (auto _ : state) {
        bench::RawPair pair;
        const auto start = Clock::now();
        std::thread sender([&] { bench::sendAll(pair.sender, payload); });
        const qsizetype got = bench::receiveExactly(pair.receiver, payload.size());
        sender.join();
        state.SetIterationTime(microsecondsSince(start) / 1e6);
        check.arrived(payload.size(), got);
    }
    check.report(state);
}

void CopyToPeerBulk(benchmark::State& state)
{
    const QByteArray line = samples::numberedWords(BulkSize - 5);
    bench::BulkCheck check;
    for (auto _ : state) {
        bench::CopyWithPartner copy(state.range(0) != 0);
        copy.form->Memo2->setPlainText(QString::fromLatin1(line));
        copy.form->Memo2->moveCursor(QTextCursor::End);
        // The peer notes when the last byte is there, which may be while
        // the copy is still showing its own line.
        bench::timeBulkToPeer(
            state, check, "ann: " + line, [&](QByteArray* got) { copy.partner->receive(BulkSize, got); },
            [&] { QTest::keyClick(copy.form->Memo2, Qt::Key_Return); });
    }
    check.report(state);
}

void PeerToHistoryBulk(benchmark::State& state)
{
    const QByteArray payload = samples::numberedWords(BulkSize);
    bench::BulkCheck check;
    for (auto _ : state) {
        bench::CopyWithPartner copy;
        // All of it is to stay in sight, beyond the history's scrollback.
        copy.form->Memo1->setScrollback(0, 0);
        support::StallMeter pauses;
        const auto start = Clock::now();
        std::thread sender([&] { copy.partner->send(payload); });
        bench::turnLoopUntil([&] { return historyCharacters(*copy.form->Memo1) >= payload.size(); });
        sender.join();
        state.SetIterationTime(microsecondsSince(start) / 1e6);
        check.paused(pauses);
        check.shown(copy.form->Memo1->toPlainText(), payload);
    }
    check.report(state);
}

// The baseline of the history: a bare QPlainTextEdit of the history's size
// and font appending the same text in the copy's 64 KiB reads, a paragraph
// each, the loop turning between them. It reads no socket, so its task is
// the lighter one.
void BareEditBulk(benchmark::State& state)
{
    const QByteArray payload = samples::numberedWords(BulkSize);
    constexpr qsizetype Read = 64 * 1024;
    bench::BulkCheck check;
    for (auto _ : state) {
        bench::CopyWithPartner copy;
        QWidget window;
        auto* bare = new QPlainTextEdit(&window);
        bare->setGeometry(copy.form->Memo1->geometry());
        bare->setFont(copy.form->Memo1->font());
        window.show();
        copy.form->hide();
        QCoreApplication::processEvents();
        support::StallMeter pauses;
        const auto start = Clock::now();
        for (qsizetype at = 0; at < payload.size(); at += Read) {
            bare->appendPlainText(QString::fromLatin1(payload.mid(at, Read)));
            QCoreApplication::processEvents();
        }
        state.SetIterationTime(microsecondsSince(start) / 1e6);
        check.paused(pauses);
        check.shown(bare->toPlainText(), payload);
    }
    check.report(state);
}

}  // namespace

BENCHMARK(RawOneWay)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawToWaitingPeer)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerToHistory)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(EnterToPeer)->Apply(bench::plainAndPrivate)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawBulk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyToPeerBulk)->Apply(bench::plainAndPrivate)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerToHistoryBulk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BareEditBulk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

QUILLORY_BENCHMARK_MAIN()
