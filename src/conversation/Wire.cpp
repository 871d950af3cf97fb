#include "conversation/Wire.h"

#include <QStringList>

namespace wire {

QByteArray busyNotice()
{
    return QByteArrayLiteral(" I am Busy ");
}

QString historyLine(const QString& nickName, const QString& line)
{
    return nickName + QLatin1Char(':') + line;
}

QByteArray message(const QString& nickName, const QString& line)
{
    // Encoded apart, not copied once more first: a long paste makes a long
    // line. No character spans the two, the first ending in a space.
    QByteArray bytes = line.toUtf8();
    bytes.prepend((nickName + QLatin1String(": ")).toUtf8());
    return bytes;
}

// Read here rather than by the system's inet_pton, so that every system
// takes the same texts: four decimal parts of 0 to 255 without leading
// zeros, as POSIX inet_pton reads them, and nothing else in the text.
bool parseIpv4(const QString& text, quint32& address)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 parsed = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        quint32 value = 0;
        for (const QChar digit : part) {
            if (digit < u'0' || digit > u'9')
                return false;
            value = value * 10 + (digit.unicode() - u'0');
        }
        if (value > 255)
            return false;
        parsed = parsed << 8 | value;
    }
    address = parsed;
    return true;
}

}  // namespace wire
