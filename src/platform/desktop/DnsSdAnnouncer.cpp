#include "platform/desktop/DnsSdAnnouncer.h"

#include "platform/desktop/TxtRecord.h"

#include <QHash>
#include <QSysInfo>

#include <iterator>
#include <vector>

namespace {

// What the copies of this program announce, by full name in lower case,
// and how many announce each; used on the main thread only.
QHash<QString, int>& announced()
{
    static QHash<QString, int> names;
    return names;
}

QString userName()
{
    wchar_t name[257];
    DWORD size = DWORD(std::size(name));
    if (::GetUserNameW(name, &size) && size > 1)
        return QString::fromWCharArray(name, int(size - 1));
    return qEnvironmentVariable("USERNAME");
}

// The host as the network knows it on the link: its first label.
QString hostLabel()
{
    return QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
}

// An instance label in DNS's text form: its own dots and backslashes are
// escaped, so they do not part it into labels.
QString escaped(QString label)
{
    label.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    label.replace(QLatin1Char('.'), QStringLiteral("\\."));
    return label;
}

// A TXT record whose every string is key=value, as this copy's own is, as
// the keys and values the calls take: the text before each string's first
// "=", and the text after it.
struct Properties {
    explicit Properties(const QByteArrayList& record)
    {
        for (const QByteArray& string : record) {
            const qsizetype equals = string.indexOf('=');
            keys.push_back(QString::fromUtf8(string.first(equals)).toStdWString());
            values.push_back(QString::fromUtf8(string.sliced(equals + 1)).toStdWString());
        }
        for (std::size_t at = 0; at < keys.size(); ++at) {
            keyTexts.push_back(keys[at].c_str());
            valueTexts.push_back(values[at].c_str());
        }
    }

    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    std::vector<PCWSTR> keyTexts;
    std::vector<PCWSTR> valueTexts;
};

DNS_SERVICE_REGISTER_REQUEST requestFor(PDNS_SERVICE_INSTANCE instance, PDNS_SERVICE_REGISTER_COMPLETE then,
                                        dnssd::Context context)
{
    DNS_SERVICE_REGISTER_REQUEST request{};
    request.Version = DNS_QUERY_REQUEST_VERSION1;
    request.pServiceInstance = instance;
    request.pRegisterCompletionCallback = then;
    request.pQueryContext = context;
    return request;
}

}  // namespace

DnsSdAnnouncer::DnsSdAnnouncer(const DnsSdApi& api, quint16 port, QObject* parent)
    : Announcer(parent)
    , api(api)
    , port(port)
{
}

DnsSdAnnouncer::~DnsSdAnnouncer()
{
    if (state != State::Idle)
        deregister();
}

bool DnsSdAnnouncer::isOwn(const QString& instance)
{
    return announced().contains(instance.toLower());
}

void DnsSdAnnouncer::announce(quint16 offered)
{
    if ((wanted && offered == privatePort) || !api.available())
        return;
    wanted = true;
    privatePort = offered;
    update();
}

void DnsSdAnnouncer::withdraw()
{
    if (!wanted)
        return;
    wanted = false;
    update();
}

// A registration under way is finished before it is taken back, and one
// of another private port is taken back before the new one is made.
void DnsSdAnnouncer::update()
{
    if (state == State::Registered && (!wanted || registeredPrivatePort != privatePort))
        deregister();
    if (wanted && state == State::Idle)
        startRegistration();
}

void DnsSdAnnouncer::startRegistration()
{
    const QString label = escaped(userName() + QLatin1Char('@') + hostLabel());
    name = (label + QLatin1Char('.') + QString::fromWCharArray(dnssd::ServiceType)).toStdWString();
    const std::wstring host = (hostLabel() + QStringLiteral(".local")).toStdWString();
    Properties txt(txtRecord::offering(privatePort));
    instance = api.constructInstance(name.c_str(), host.c_str(), nullptr, nullptr, port, 0, 0, DWORD(txt.keys.size()),
                                     txt.keyTexts.data(), txt.valueTexts.data());
    registeredPrivatePort = privatePort;
    if (!instance) {
        wanted = false;
        return;
    }
    ++announced()[QString::fromStdWString(name).toLower()];
    registering = dnssd::open(api, this);
    DNS_SERVICE_REGISTER_REQUEST request = requestFor(instance, &DnsSdAnnouncer::onRegistered, registering);
    state = State::Registering;
    if (api.registerService(&request, nullptr) != dnssd::Pending)
        registered(ERROR_GEN_FAILURE);
}

void WINAPI DnsSdAnnouncer::onRegistered(DWORD status, void* context, PDNS_SERVICE_INSTANCE instance)
{
    if (instance)
        dnssd::apiOf(context).freeInstance(instance);
    dnssd::hand(context, [status](QObject* receiver) { static_cast<DnsSdAnnouncer*>(receiver)->registered(status); });
}

void WINAPI DnsSdAnnouncer::onDeregistered(DWORD, void* context, PDNS_SERVICE_INSTANCE instance)
{
    if (instance)
        dnssd::apiOf(context).freeInstance(instance);
}

void DnsSdAnnouncer::registered(DWORD status)
{
    dnssd::close(registering);
    registering = nullptr;
    if (status != ERROR_SUCCESS) {
        // Refused: tried again only when announced anew.
        wanted = false;
        forget();
        return;
    }
    state = State::Registered;
    update();
}

void DnsSdAnnouncer::deregister()
{
    dnssd::close(registering);
    registering = nullptr;
    DNS_SERVICE_REGISTER_REQUEST request
        = requestFor(instance, &DnsSdAnnouncer::onDeregistered, dnssd::unanswered(api));
    api.deregisterService(&request, nullptr);
    forget();
}

void DnsSdAnnouncer::forget()
{
    const QString key = QString::fromStdWString(name).toLower();
    if (--announced()[key] <= 0)
        announced().remove(key);
    api.freeInstance(instance);
    instance = nullptr;
    state = State::Idle;
}
