#pragma once

// Data and measurements that the tests and the benchmarks share.

#include <QByteArray>
#include <QFile>

namespace samples {

// Words of eight characters, numbered so that a lost or repeated stretch
// of a large message shows.
inline QByteArray numberedWords(qsizetype size)
{
    QByteArray text;
    text.reserve(size + 8);
    for (int word = 0; text.size() < size; ++word)
        text += QByteArray::number(word % 10000000).rightJustified(7, '0') + ' ';
    text.truncate(size);
    return text;
}

// This process's resident memory in bytes, or -1.
inline long residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong() * 1024;
    return -1;
}

}  // namespace samples
