// A flood of 64 KiB reads into the history: resident memory per MiB
// received and its highest point, and the longest single append. Either the
// window's own history box ("copy", with its scrollback budget) or a bare
// QPlainTextEdit holding the same text ("bare"). One process each.
//
// usage: history_flood copy|bare text|breaks|nuls|invalid|mixed MIB

#include "HeldPort.h"
#include "Samples.h"
#include "Unit1.h"
#include "conversation/ReceivedText.h"
#include "platform/widgets/TMemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr qsizetype ReadSize = 64 * 1024;

QByteArray readOf(const char* kind)
{
    if (std::strcmp(kind, "text") == 0)
        return samples::numberedWords(ReadSize);
    if (std::strcmp(kind, "breaks") == 0)
        return QByteArray(ReadSize, '\n');
    if (std::strcmp(kind, "nuls") == 0)
        return QByteArray(ReadSize, '\0');
    QByteArray bytes(ReadSize, '\0');
    QRandomGenerator random(976);
    for (char& byte : bytes) {
        // Invalid UTF-8 with no place to break a line, shown as Windows-1252;
        // or every byte but NUL, with its line breaks and control characters.
        byte = std::strcmp(kind, "invalid") == 0 ? char(0x80 + random.bounded(0x80)) : char(1 + random.bounded(255));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: history_flood copy|bare text|breaks|nuls|invalid|mixed MIB\n");
        return 2;
    }
    const bool copy = std::strcmp(argv[1], "copy") == 0;
    const long reads = std::atol(argv[3]) * 1024 * 1024 / ReadSize;
    const QString text = wire::receivedText(readOf(argv[2]));

    // The window's history, as the program sets it up.
    const bench::HeldPort taken;
    TForm1 form(taken.port, discovery::NoPrivatePort);
    QWidget window;
    auto* bare = new QPlainTextEdit(&window);
    bare->setGeometry(form.Memo1->geometry());
    bare->setFont(form.Memo1->font());
    (copy ? static_cast<QWidget&>(form) : window).show();
    QCoreApplication::processEvents();

    const long before = samples::residentBytes();
    long highest = before;
    std::vector<qint64> appendNs;
    QElapsedTimer clock;
    for (long i = 0; i < reads; ++i) {
        clock.start();
        if (copy) {
            form.Memo1->addLine(text);
        } else {
            QTextCursor end(bare->document());
            end.movePosition(QTextCursor::End);
            end.insertText(text + QLatin1Char('\n'));
            bare->setTextCursor(end);
            bare->ensureCursorVisible();
        }
        appendNs.push_back(clock.nsecsElapsed());
        QCoreApplication::processEvents();
        highest = qMax(highest, samples::residentBytes());
    }
    const double mib = static_cast<double>(reads * ReadSize) / (1024.0 * 1024.0);
    const double grown = static_cast<double>(samples::residentBytes() - before) / (1024.0 * 1024.0);
    std::sort(appendNs.begin(), appendNs.end());
    const auto ms = [&appendNs](double share) {
        return static_cast<double>(appendNs[static_cast<size_t>(share * static_cast<double>(appendNs.size() - 1))])
            / 1e6;
    };
    // MiB received, MiB grown, MiB grown per MiB, highest growth, one append
    // in ms: median, 99th percentile, longest
    std::printf("%.0f %.1f %.2f %.1f %.1f %.1f %.1f\n", mib, grown, grown / mib,
                static_cast<double>(highest - before) / (1024.0 * 1024.0), ms(0.5), ms(0.99), ms(1.0));
    return 0;
}
