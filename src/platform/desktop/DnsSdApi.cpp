#include "platform/desktop/DnsSdApi.h"

namespace {

// GetProcAddress gives every function one type; going through void(void),
// which matches any, says the cast is meant.
template <typename Function>
void take(HMODULE library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

}  // namespace

bool DnsSdApi::available() const
{
    return constructInstance && freeInstance && registerService && deregisterService && browse && browseCancel
        && resolve && resolveCancel && free;
}

DnsSdApi DnsSdApi::load(const wchar_t* library)
{
    // Only from the system directory, never from where the program or the
    // current directory is; never unloaded.
    const HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return {};
    DnsSdApi api;
    take(module, "DnsServiceConstructInstance", api.constructInstance);
    take(module, "DnsServiceFreeInstance", api.freeInstance);
    take(module, "DnsServiceRegister", api.registerService);
    take(module, "DnsServiceDeRegister", api.deregisterService);
    take(module, "DnsServiceBrowse", api.browse);
    take(module, "DnsServiceBrowseCancel", api.browseCancel);
    take(module, "DnsServiceResolve", api.resolve);
    take(module, "DnsServiceResolveCancel", api.resolveCancel);
    take(module, "DnsFree", api.free);
    return api.available() ? api : DnsSdApi{};
}

const DnsSdApi& DnsSdApi::system()
{
    static const DnsSdApi api = load(L"dnsapi.dll");
    return api;
}
