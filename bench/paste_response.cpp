// From a paste into the input box until the window answers again (the
// paste, or its first piece, laying out and painting what is in sight, and
// a posted event handled after it), until the whole paste stands and is
// painted, and the longest pause of the loop meanwhile (gaps of a 5 ms
// timer); then a key typed at the end of it, and Enter, which sends it (to
// no partner) and puts it into the history box, each until handled and
// painted. Text without a break opportunity, and words in one line. The
// window's own input box ("copy") beside a bare QPlainTextEdit of the same
// size and font given the same text.
//
// usage: paste_response [KIB...]   (default 64 256 1024 16384; median of rounds)

#include "HeldPort.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/widgets/TMemo.h"

#include "Samples.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Letters and digits: no place to break a line, as in base64 or a long URL.
QString unbrokenText(qsizetype size)
{
    QString text;
    text.reserve(size);
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    for (qsizetype i = 0; i < size; ++i)
        text += alphabet[(i * 7 + i / 61) % alphabet.size()];
    return text;
}

struct Shape {
    const char* name;
    QString (*text)(qsizetype size);
};

// Words and spaces without a line break, as in minified text or a log line.
QString wordsInOneLine(qsizetype size)
{
    return QString::fromLatin1(samples::numberedWords(size));
}

struct Paste {
    double answeredMs = 0;
    double wholeMs = 0;
    double longestPauseMs = 0;
    double keyMs = 0;
    double enterMs = 0;
};

double millisecondsOf(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// A key into the box until it is handled and painted.
double timeKey(QPlainTextEdit& box, Qt::Key key)
{
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(&box, key);
    box.viewport()->repaint();
    QCoreApplication::processEvents();
    return millisecondsOf(clock);
}

Paste timePaste(QPlainTextEdit& box, qsizetype characters)
{
    box.clear();
    QCoreApplication::processEvents();
    support::StallMeter pauses;
    QElapsedTimer clock;
    clock.start();
    box.paste();
    box.viewport()->repaint();
    bool answered = false;
    QTimer::singleShot(0, &box, [&answered] { answered = true; });
    while (!answered)
        QCoreApplication::processEvents();
    Paste paste;
    paste.answeredMs = millisecondsOf(clock);
    // Each block's length counts its separator: rows are blocks.
    const QTextDocument& document = *box.document();
    while (document.characterCount() - document.blockCount() < characters && clock.elapsed() < 600'000)
        QCoreApplication::processEvents();
    box.viewport()->repaint();
    paste.wholeMs = millisecondsOf(clock);
    paste.longestPauseMs = static_cast<double>(pauses.longestUntilNow());
    paste.keyMs = timeKey(box, Qt::Key_X);
    return paste;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Offscreen unless told otherwise, as on an X display with a screen
    // reader (bench/paste_accessible).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {64, 256, 1024, 16384};

    const bench::HeldPort taken;
    TForm1 form(taken.port, discovery::NoPrivatePort);
    form.show();
    QWidget window;
    auto* bare = new QPlainTextEdit(&window);
    bare->setGeometry(form.Memo2->geometry());
    bare->setFont(form.Memo2->font());
    window.show();
    QCoreApplication::processEvents();

    form.NickName = QStringLiteral("bench");
    const Shape shapes[] = {{"unbroken", unbrokenText}, {"words", wordsInOneLine}};
    for (const Shape& shape : shapes) {
        for (const long kib : sizes) {
            const qsizetype characters = kib * 1024;
            QGuiApplication::clipboard()->setText(shape.text(characters));
            std::vector<double> answered, whole, pause, key, enter;
            for (int round = 0; round < 5; ++round) {
                const Paste paste = timePaste(*form.Memo2, characters);
                answered.push_back(paste.answeredMs);
                whole.push_back(paste.wholeMs);
                pause.push_back(paste.longestPauseMs);
                key.push_back(paste.keyMs);
                form.Memo1->clear();
                enter.push_back(timeKey(*form.Memo2, Qt::Key_Return));
            }
            // The bare box takes minutes at a megabyte of an unbroken run,
            // one round; beyond that, hours: none.
            const double baseline = kib <= 1024 ? timePaste(*bare, characters).wholeMs : 0.0;
            std::printf("%s %ld %.1f %.1f %.0f %.1f %.1f %.1f\n", shape.name, kib, median(answered), median(whole),
                        median(pause), median(key), median(enter), baseline);
            std::fflush(stdout);
        }
    }
    return 0;
}
