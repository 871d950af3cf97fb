// Resident memory per line of a history that is sent N lines: our history
// box without a budget ("copy"), as the window configures it, keeping at
// most 10,000 lines ("budget"), or a bare QPlainTextEdit holding the same
// lines ("bare"). Prints the bytes per line sent. One process for each, so
// none inherits another's heap.

#include "Samples.h"
#include "platform/widgets/TMemo.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

// Lines appended between two turns of the event loop.
constexpr long LinesPerTurn = 100;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: history_memory copy|budget|bare LINES\n");
        return 2;
    }
    const bool budget = std::strcmp(argv[1], "budget") == 0;
    const bool copy = budget || std::strcmp(argv[1], "copy") == 0;
    const long lines = std::atol(argv[2]);
    const QString line = QStringLiteral("bob: a line of the kind people send, fifty-four chars.");

    QWidget window;
    QPlainTextEdit* box = copy ? new TMemo(&window) : new QPlainTextEdit(&window);
    if (budget)
        static_cast<TMemo*>(box)->setScrollback(10'000, 10'000'000);
    box->resize(409, 281);
    window.show();
    QCoreApplication::processEvents();
    const long before = samples::residentBytes();
    for (long i = 1; i <= lines; ++i) {
        if (copy)
            static_cast<TMemo*>(box)->addLine(line);
        else
            box->appendPlainText(line);
        // The loop turns between reads, as in the program; what the appends
        // post would otherwise pile up and count as the box's memory.
        if (i % LinesPerTurn == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    std::printf("%.1f\n", static_cast<double>(samples::residentBytes() - before) / static_cast<double>(lines));
    return 0;
}
