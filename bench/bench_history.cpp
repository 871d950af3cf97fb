// The cost of appending one received line as the history grows.

#include "BenchSupport.h"
#include "platform/TMemo.h"

#include <QTextDocument>

namespace {

// 54 characters, as a typical chat line.
const QString Line = QStringLiteral("bob: a line of the kind people send, fifty-four chars.");

void AppendAt(benchmark::State& state)
{
    QWidget window;
    TMemo history(&window);
    history.resize(409, 281);
    window.show();
    for (int64_t i = 0; i < state.range(0); ++i)
        history.addLine(Line);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        history.addLine(Line);
        QCoreApplication::processEvents();
    }
    state.counters["lines"] = static_cast<double>(history.document()->blockCount() - 1);
}

}  // namespace

BENCHMARK(AppendAt)->Arg(1000)->Arg(1000000)->Iterations(500)->Repetitions(5)->Unit(benchmark::kMicrosecond);

QUILLORY_BENCHMARK_MAIN()
