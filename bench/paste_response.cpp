// From a paste into the input box until the window answers again: the
// paste, laying out and painting what is in sight, and a posted event
// handled after it. The window's own input box ("copy") beside a bare
// QPlainTextEdit of the same size and font given the same text.
//
// usage: paste_response [KIB...]   (default 64 256 1024 16384; median of rounds)

#include "HeldPort.h"
#include "Unit1.h"
#include "platform/widgets/TMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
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

double millisecondsToAnswer(QPlainTextEdit& box)
{
    box.clear();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    box.paste();
    box.viewport()->repaint();
    bool answered = false;
    QTimer::singleShot(0, &box, [&answered] { answered = true; });
    while (!answered)
        QCoreApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {64, 256, 1024, 16384};

    const bench::HeldPort taken;
    TForm1 form(taken.port);
    form.show();
    QWidget window;
    auto* bare = new QPlainTextEdit(&window);
    bare->setGeometry(form.Memo2->geometry());
    bare->setFont(form.Memo2->font());
    window.show();
    QCoreApplication::processEvents();

    for (const long kib : sizes) {
        QGuiApplication::clipboard()->setText(unbrokenText(kib * 1024));
        std::vector<double> copy;
        for (int round = 0; round < 5; ++round)
            copy.push_back(millisecondsToAnswer(*form.Memo2));
        std::sort(copy.begin(), copy.end());
        // The bare box takes minutes at a megabyte, one round; beyond that,
        // hours: none.
        const double baseline = kib <= 1024 ? millisecondsToAnswer(*bare) : 0.0;
        std::printf("%ld %.1f %.1f\n", kib, copy[copy.size() / 2], baseline);
        std::fflush(stdout);
    }
    return 0;
}
