// The cost of appending one received line as the history grows.

#include "BenchSupport.h"
#include "platform/TMemo.h"

#include <QTextDocument>

#include <map>
#include <memory>

namespace {

// 54 characters, as a typical chat line.
const QString Line = QStringLiteral("bob: a line of the kind people send, fifty-four chars.");

// A history already holding lines; filled once, kept for the repetitions.
TMemo& historyOf(int64_t lines)
{
    // Never destroyed: the toolkit is gone before static objects are.
    static auto* windows = new std::map<int64_t, std::unique_ptr<QWidget>>;
    std::unique_ptr<QWidget>& window = (*windows)[lines];
    if (!window) {
        window = std::make_unique<QWidget>();
        auto* history = new TMemo(window.get());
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
    TMemo& history = historyOf(state.range(0));
    for (auto _ : state) {
        history.addLine(Line);
        QCoreApplication::processEvents();
    }
    state.counters["lines"] = static_cast<double>(history.document()->blockCount() - 1);
}

}  // namespace

BENCHMARK(AppendAt)->Arg(1000)->Arg(1000000)->Iterations(300)->Repetitions(3)->Unit(benchmark::kMicrosecond);

QUILLORY_BENCHMARK_MAIN()
