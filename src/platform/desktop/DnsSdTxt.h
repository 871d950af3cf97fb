#pragma once

#include "platform/desktop/DnsSdApi.h"

#include <QByteArrayList>

#include <string>
#include <vector>

// A TXT record's strings (TxtRecord.h) as the DNS-SD calls take and give
// them: as keys and values in UTF-16, the "=" between them left out.
namespace dnssd {

// The keys and values DnsServiceConstructInstance takes, alive as long as
// this; a string without "=" is a key without a value.
class TxtProperties {
public:
    explicit TxtProperties(const QByteArrayList& record);

    DWORD count() const { return DWORD(keys.size()); }
    PCWSTR* keyList() { return keys.data(); }
    PCWSTR* valueList() { return values.data(); }

private:
    std::vector<std::wstring> texts;
    std::vector<bool> hasValue;
    std::vector<PCWSTR> keys;
    std::vector<PCWSTR> values;
};

// The strings of a resolved instance's record.
QByteArrayList txtOf(const DNS_SERVICE_INSTANCE& instance);

}  // namespace dnssd
