#pragma once

#include <windows.h>

#include <windns.h>

// The DNS-SD calls of Windows' dnsapi (Windows 10 1809 and later) as a
// table of functions, so that tests can stand in for the system. The
// system's table is looked up at run time: where any call is missing the
// table is empty, and nothing is announced or found.
struct DnsSdApi {
    decltype(&DnsServiceConstructInstance) constructInstance = nullptr;
    decltype(&DnsServiceFreeInstance) freeInstance = nullptr;
    decltype(&DnsServiceRegister) registerService = nullptr;
    decltype(&DnsServiceDeRegister) deregisterService = nullptr;
    decltype(&DnsServiceBrowse) browse = nullptr;
    decltype(&DnsServiceBrowseCancel) browseCancel = nullptr;
    decltype(&DnsServiceResolve) resolve = nullptr;
    decltype(&DnsServiceResolveCancel) resolveCancel = nullptr;
    // Frees the record lists a browse hands over.
    decltype(&DnsFree) free = nullptr;

    bool available() const;

    // The calls of the library of that name in the system directory, or
    // none. A table lives as long as the process: callbacks that come late
    // still free what they are given through it.
    static DnsSdApi load(const wchar_t* library);
    static const DnsSdApi& system();
};

namespace dnssd {

// What the asynchronous calls return once they have started.
constexpr DNS_STATUS Pending = 9506;

inline const wchar_t* const ServiceType = L"_quillory._tcp.local";

}  // namespace dnssd
