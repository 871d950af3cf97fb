// Reads announcements' TXT records as anyone on the network may make them:
// the input is a record in DNS's own form, each string with its length in
// front. Whatever the record, the port read is none or one a copy may
// listen on, and only the first "private" string of a version 1 record
// offers it; a record a copy makes is read back as made. Any broken rule
// aborts, and so does any sanitizer report.

#include "platform/desktop/TxtRecord.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool rule)
{
    if (!rule)
        std::abort();
}

QByteArrayList stringsOf(QByteArrayView input)
{
    QByteArrayList record;
    for (qsizetype at = 0; at < input.size();) {
        const qsizetype length = qMin<qsizetype>(static_cast<std::uint8_t>(input[at]), input.size() - at - 1);
        record << input.sliced(at + 1, length).toByteArray();
        at += 1 + length;
    }
    return record;
}

// The value of key's first string, case aside, or a null array.
QByteArray firstValue(const QByteArrayList& record, QByteArrayView key)
{
    for (const QByteArray& string : record) {
        const qsizetype equals = string.indexOf('=');
        if (QByteArrayView(string).first(equals < 0 ? string.size() : equals).compare(key, Qt::CaseInsensitive) == 0)
            return equals < 0 ? QByteArray() : string.sliced(equals + 1);
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayList record
        = stringsOf(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const quint16 port = txtRecord::privatePortOffered(record);
    check(port == 0 || port >= 1024);
    if (port != 0) {
        check(firstValue(record, "txtvers") == "1");
        check(firstValue(record, "private") == QByteArray::number(port));
    }
    if (size >= 2) {
        const quint16 made = quint16(1024 + (data[0] << 8 | data[1]) % (65536 - 1024));
        check(txtRecord::privatePortOffered(txtRecord::offering(made)) == made);
    }
    check(txtRecord::privatePortOffered(txtRecord::offering(0)) == 0);
    return 0;
}
