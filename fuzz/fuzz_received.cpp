// Feeds arbitrary bytes, as two reads of one connection, through everything
// that handles what a peer sends: the decoding to text with its NUL and
// split-character rules, appending to the history box, and the input box's
// line rule. Any broken rule aborts, and so does any sanitizer report.

#include "conversation/IncomingText.h"
#include "platform/widgets/TMemo.h"

#include <QApplication>
#include <QStringDecoder>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

namespace {

TMemo* history = nullptr;
TMemo* input = nullptr;

void check(bool rule)
{
    if (!rule)
        std::abort();
}

bool isUtf8WithoutNul(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    return !utf8.hasError() && !bytes.contains('\0');
}

void show(const QString& text)
{
    check(!text.contains(QChar::Null));
    const int before = history->document()->blockCount();
    history->addLine(text);
    // The text and its line break end the history, whatever it holds.
    check(history->toPlainText().endsWith(QLatin1Char('\n')));
    check(history->document()->blockCount() > before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    history = new TMemo(nullptr);
    input = new TMemo(nullptr);
    history->resize(409, 281);
    input->resize(409, 57);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says where the rest is split into two reads.
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const qsizetype split = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);

    wire::IncomingText incoming;
    QString shown;
    for (const QByteArray& read : {bytes.first(split), bytes.sliced(split)}) {
        if (const std::optional<QString> text = incoming.take(read)) {
            check(text->size() <= bytes.size());
            show(*text);
            shown += *text;
        }
    }
    const QString rest = incoming.flush();
    check(!incoming.holdsBytes());
    if (!rest.isEmpty())
        show(rest);
    shown += rest;

    // Valid UTF-8 arrives whole, however the reads split it.
    if (isUtf8WithoutNul(bytes))
        check(shown == QString::fromUtf8(bytes));

    input->setPlainText(shown);
    const QString line = input->lastLine();
    check(!line.contains(QLatin1Char('\n')) && !line.contains(QChar::ParagraphSeparator));
    // The raw text, since the plain text turns no-break spaces into spaces.
    check(input->document()->toRawText().contains(line));

    if (history->document()->blockCount() > 2000)
        history->clear();
    return 0;
}
