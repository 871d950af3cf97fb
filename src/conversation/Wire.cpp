#include "conversation/Wire.h"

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
    return (nickName + QLatin1String(": ") + line).toUtf8();
}

}  // namespace wire
