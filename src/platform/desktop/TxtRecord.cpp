#include "platform/desktop/TxtRecord.h"

#include <QByteArrayView>

namespace {

const QByteArray VersionKey = QByteArrayLiteral("txtvers");
const QByteArray Version = QByteArrayLiteral("1");
const QByteArray PrivatePortKey = QByteArrayLiteral("private");

constexpr qsizetype MaxStringLength = 255;
// A TXT record's data, a length byte before each string, fills at most
// one resource record.
constexpr qsizetype MaxRecordLength = 65535;
constexpr int LeastPort = 1024;
constexpr int MostPort = 65535;

bool fromDns(const QByteArrayList& record)
{
    qsizetype length = 0;
    for (const QByteArray& string : record) {
        length += 1 + string.size();
        if (string.size() > MaxStringLength || length > MaxRecordLength)
            return false;
    }
    return true;
}

// The value of key's first string; a null array when there is none or
// when it names the key alone, with no "=".
QByteArray valueOf(const QByteArrayList& record, const QByteArray& key)
{
    for (const QByteArray& string : record) {
        const qsizetype equals = string.indexOf('=');
        const QByteArrayView name = QByteArrayView(string).first(equals < 0 ? string.size() : equals);
        if (name.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        return equals < 0 ? QByteArray() : string.sliced(equals + 1);
    }
    return {};
}

quint16 portIn(const QByteArray& value)
{
    if (value.isEmpty() || value.size() > 5 || value.front() == '0')
        return 0;
    int port = 0;
    for (const char digit : value) {
        if (digit < '0' || digit > '9')
            return 0;
        port = port * 10 + (digit - '0');
    }
    return port >= LeastPort && port <= MostPort ? quint16(port) : 0;
}

}  // namespace

namespace txtRecord {

QByteArrayList offering(quint16 privatePort)
{
    QByteArrayList record{VersionKey + '=' + Version};
    if (privatePort != 0)
        record << PrivatePortKey + '=' + QByteArray::number(privatePort);
    return record;
}

quint16 privatePortOffered(const QByteArrayList& record)
{
    if (!fromDns(record) || valueOf(record, VersionKey) != Version)
        return 0;
    return portIn(valueOf(record, PrivatePortKey));
}

}  // namespace txtRecord
