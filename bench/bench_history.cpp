// The cost of a history that has grown: appending one received line at
// 10^3 to 10^6 lines, and a raw peer's line until it stands in the history
// after 10^6 lines came before it. Each with the scrollback budget the
// window gives its history box (at most 10,000 lines kept) and without one.

#include "CopyWithPartner.h"
#include "platform/widgets/TMemo.h"

#include <QTextDocument>

#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace {

// 54 characters, as a typical chat line.
const QString Line = QStringLiteral("bob: a line of the kind people send, fifty-four chars.");

// The window's budget for its history box (src/Unit1.cpp), or none.
void setBudget(TMemo& history, bool budget)
{
    if (budget)
        history.setScrollback(10'000, 10'000'000);
    else
        history.setScrollback(0, 0);
}

// A history already holding lines; filled once, kept for the repetitions.
TMemo& historyOf(int64_t lines, bool budget)
{
    // Never destroyed: the toolkit is gone before static objects are.
    static auto* windows = new std::map<std::pair<int64_t, bool>, std::unique_ptr<QWidget>>;
    std::unique_ptr<QWidget>& window = (*windows)[{lines, budget}];
    if (!window) {
        window = std::make_unique<QWidget>();
        auto* history = new TMemo(window.get());
        setBudget(*history, budget);
        history->resize(409, 281);
        window->show();
        for (int64_t i = 0; i < lines; ++i)
            history->addLine(Line);
        QCoreApplication::processEvents();
    }
    return *window->findChild<TMemo*>();
}

// One received line appended, laid out and painted.
void AppendAt(benchmark::State& state)
{
    TMemo& history = historyOf(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        history.addLine(Line);
        QCoreApplication::processEvents();
    }
    state.counters["lines"] = static_cast<double>(history.document()->blockCount() - 1);
}

// Whether the last rows of the history end in the text; a read may have
// broken it in two.
bool endsWith(const TMemo& history, const QString& text)
{
    QString tail;
    QTextBlock block = history.document()->lastBlock();
    for (int i = 0; i < 3 && block.isValid(); ++i, block = block.previous())
        tail.prepend(block.text());
    return tail.endsWith(text);
}

// The peer sends the lines through the copy's connection, as a long
// conversation would, until the last stands in the history.
void sendLines(bench::CopyWithPartner& copy, int64_t lines)
{
    QByteArray text;
    text.reserve(static_cast<qsizetype>(lines) * (Line.size() + 1) + 16);
    for (int64_t i = 0; i < lines; ++i)
        text += Line.toLatin1() + '\n';
    text += "bob: filled";
    std::thread sender([&] { copy.partner->send(text); });
    bench::turnLoopUntil([&] { return endsWith(*copy.form->Memo1, QStringLiteral("bob: filled")); });
    sender.join();
}

// As bench_delivery's PeerToHistory, after the lines.
void PeerToHistoryAfter(benchmark::State& state)
{
    bench::CopyWithPartner copy;
    setBudget(*copy.form->Memo1, state.range(1) != 0);
    sendLines(copy, state.range(0));
    bench::timePeerToHistory(state, copy);
    state.counters["lines"] = static_cast<double>(copy.form->Memo1->document()->blockCount() - 1);
}

}  // namespace

BENCHMARK(AppendAt)
    ->ArgNames({"lines", "budget"})
    ->ArgsProduct({{1'000, 10'000, 100'000, 1'000'000}, {1, 0}})
    ->Iterations(300)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerToHistoryAfter)
    ->ArgNames({"lines", "budget"})
    ->Args({0, 1})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 0})
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

QUILLORY_BENCHMARK_MAIN()
