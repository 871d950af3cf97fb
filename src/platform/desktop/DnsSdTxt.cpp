#include "platform/desktop/DnsSdTxt.h"

#include <QString>

namespace dnssd {

TxtProperties::TxtProperties(const QByteArrayList& record)
{
    // Two texts a string, filled before any pointer into them is taken.
    texts.reserve(2 * record.size());
    for (const QByteArray& string : record) {
        const qsizetype equals = string.indexOf('=');
        texts.push_back(QString::fromUtf8(equals < 0 ? string : string.first(equals)).toStdWString());
        texts.push_back(equals < 0 ? std::wstring() : QString::fromUtf8(string.sliced(equals + 1)).toStdWString());
        hasValue.push_back(equals >= 0);
    }
    for (std::size_t at = 0; at < hasValue.size(); ++at) {
        keys.push_back(texts[2 * at].c_str());
        values.push_back(hasValue[at] ? texts[2 * at + 1].c_str() : nullptr);
    }
}

QByteArrayList txtOf(const DNS_SERVICE_INSTANCE& instance)
{
    QByteArrayList record;
    for (DWORD at = 0; instance.keys && at < instance.dwPropertyCount; ++at) {
        if (!instance.keys[at])
            continue;
        QByteArray string = QString::fromWCharArray(instance.keys[at]).toUtf8();
        if (instance.values && instance.values[at])
            string += '=' + QString::fromWCharArray(instance.values[at]).toUtf8();
        record << string;
    }
    return record;
}

}  // namespace dnssd
