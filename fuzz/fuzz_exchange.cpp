// Plays a peer against either side of the commitment exchange of a private
// channel: the input picks the side, then gives the reads, each with its
// length in front. A third way starts the server with a commitment to the
// input's first 32 bytes, so that reveals that match are reached too. Any
// broken rule aborts, and so does any sanitizer report.

#include "platform/sockets/CodeExchange.h"

#include <QCryptographicHash>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool rule)
{
    if (!rule)
        std::abort();
}

const QByteArray OwnValue(CodeExchange::ValueSize, '\x42');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView input(data + 1, static_cast<qsizetype>(size - 1));
    const int way = data[0] % 3;
    const bool client = way == 0;
    CodeExchange exchange(client ? CodeExchange::Side::Client : CodeExchange::Side::Server, OwnValue);
    QByteArray answers = client ? exchange.opening() : QByteArray();
    if (way == 2)
        answers += exchange.take(
            QCryptographicHash::hash(input.first(qMin<qsizetype>(32, input.size())), QCryptographicHash::Sha256));
    QByteArray taken;
    for (qsizetype at = 0; at < input.size();) {
        const qsizetype length = qMin<qsizetype>(static_cast<std::uint8_t>(input[at]), input.size() - at - 1);
        const QByteArrayView read = input.sliced(at + 1, length);
        at += 1 + length;
        const bool wasDone = exchange.done();
        answers += exchange.take(read);
        if (!exchange.failed())
            taken += read;
        // Once done, every byte is chat text, kept in order.
        if (wasDone)
            check(exchange.rest().endsWith(read.toByteArray()));
    }
    check(!(exchange.done() && exchange.failed()));
    // Each side answers at most once, with its own value and nothing else.
    const QByteArray commitment = QCryptographicHash::hash(OwnValue, QCryptographicHash::Sha256);
    check(answers.isEmpty() || answers == OwnValue || answers == commitment || answers == commitment + OwnValue);
    if (exchange.done()) {
        const QString code = exchange.code(OwnValue);
        check(code.size() == 6 && code.toUInt() < 1'000'000);
        check(taken.endsWith(exchange.rest()));
    }
    if (exchange.failed() || !exchange.done())
        check(exchange.rest().isEmpty() && exchange.code(OwnValue).isEmpty());
    return 0;
}
