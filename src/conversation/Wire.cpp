#include "conversation/Wire.h"

#include <arpa/inet.h>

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

bool parseIpv4(const QString& text, quint32& address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

}  // namespace wire
