#include "platform/desktop/DnsSdAnnouncer.h"
#include "platform/desktop/DnsSdApi.h"
#include "platform/desktop/DnsSdBrowser.h"
#include "platform/desktop/FoundCopies.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QHash>
#include <QSysInfo>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr quint16 Port = 976;
QStringList said;
const QString Suffix = QStringLiteral("._quillory._tcp.local");

QStringList rows(const QAbstractItemModel& model)
{
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, 0).data().toString();
    return shown;
}

// Answers come on threads of the system's own.
void onSystemThread(const std::function<void()>& answer)
{
    std::thread(answer).join();
}

wchar_t* copied(const QString& text)
{
    auto* copy = new wchar_t[text.size() + 1];
    text.toWCharArray(copy);
    copy[text.size()] = 0;
    return copy;
}

IP4_ADDRESS ipv4(const QString& dotted)
{
    const QStringList parts = dotted.split(QLatin1Char('.'));
    IP4_ADDRESS address = 0;
    auto* bytes = reinterpret_cast<quint8*>(&address);
    for (int at = 0; at < 4; ++at)
        bytes[at] = quint8(parts.value(at).toUInt());
    return address;
}

}  // namespace

// The DNS-SD calls as far as the program uses them: what it registers,
// browses and resolves, answered on other threads when the test says, and
// a count of what was made and freed.
namespace fake {

struct Call {
    QString name;
    void* context = nullptr;
    bool cancelled = false;
    bool answered = false;
};

struct Registration {
    QString name;
    QString host;
    quint16 port = 0;
    // The TXT record, its keys and values joined by "=".
    QByteArrayList txt;
    PDNS_SERVICE_REGISTER_COMPLETE then = nullptr;
    void* context = nullptr;
};

struct Network {
    QList<Registration> registered;
    QList<Registration> deregistered;
    QList<Call> browses;
    QList<PDNS_SERVICE_BROWSE_CALLBACK> browseCallbacks;
    QList<Call> resolves;
    QList<PDNS_SERVICE_RESOLVE_COMPLETE> resolveCallbacks;
    // Copies on the network a new browse reports, and the addresses that
    // are answered at once.
    QSet<QString> announced;
    QHash<QString, QString> addresses;
    std::atomic<int> instancesMade{0};
    std::atomic<int> instancesFreed{0};
    std::atomic<int> listsMade{0};
    std::atomic<int> listsFreed{0};

    int running() const
    {
        return int(std::count_if(resolves.begin(), resolves.end(),
                                 [](const Call& call) { return !call.cancelled && !call.answered; }));
    }
};

Network* network = nullptr;

PDNS_SERVICE_INSTANCE WINAPI constructInstance(PCWSTR name, PCWSTR host, PIP4_ADDRESS ip4, PIP6_ADDRESS ip6, WORD port,
                                               WORD, WORD, DWORD properties, PCWSTR* keys, PCWSTR* values)
{
    auto* instance = new DNS_SERVICE_INSTANCE{};
    instance->dwPropertyCount = properties;
    instance->keys = properties ? new PWSTR[properties] : nullptr;
    instance->values = properties ? new PWSTR[properties] : nullptr;
    for (DWORD at = 0; at < properties; ++at) {
        instance->keys[at] = copied(QString::fromWCharArray(keys[at]));
        instance->values[at] = values[at] ? copied(QString::fromWCharArray(values[at])) : nullptr;
    }
    instance->pszInstanceName = copied(QString::fromWCharArray(name));
    instance->pszHostName = copied(QString::fromWCharArray(host));
    instance->ip4Address = ip4 ? new IP4_ADDRESS(*ip4) : nullptr;
    instance->ip6Address = ip6 ? new IP6_ADDRESS(*ip6) : nullptr;
    instance->wPort = port;
    ++network->instancesMade;
    return instance;
}

void WINAPI freeInstance(PDNS_SERVICE_INSTANCE instance)
{
    for (DWORD at = 0; at < instance->dwPropertyCount; ++at) {
        delete[] instance->keys[at];
        delete[] instance->values[at];
    }
    delete[] instance->keys;
    delete[] instance->values;
    delete[] instance->pszInstanceName;
    delete[] instance->pszHostName;
    delete instance->ip4Address;
    delete instance->ip6Address;
    delete instance;
    ++network->instancesFreed;
}

Registration registration(PDNS_SERVICE_REGISTER_REQUEST request)
{
    const PDNS_SERVICE_INSTANCE instance = request->pServiceInstance;
    QByteArrayList txt;
    for (DWORD at = 0; at < instance->dwPropertyCount; ++at)
        txt << (QString::fromWCharArray(instance->keys[at]) + '=' + QString::fromWCharArray(instance->values[at]))
                   .toUtf8();
    return {QString::fromWCharArray(instance->pszInstanceName),
            QString::fromWCharArray(instance->pszHostName),
            instance->wPort,
            txt,
            request->pRegisterCompletionCallback,
            request->pQueryContext};
}

DWORD WINAPI registerService(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL)
{
    network->registered << registration(request);
    return dnssd::Pending;
}

DWORD WINAPI deregisterService(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL)
{
    network->deregistered << registration(request);
    return dnssd::Pending;
}

// The system has registered it, or failed to.
void complete(const Registration& registration, DWORD status = ERROR_SUCCESS)
{
    const std::wstring name = registration.name.toStdWString();
    PDNS_SERVICE_INSTANCE instance
        = constructInstance(name.c_str(), L"host.local", nullptr, nullptr, Port, 0, 0, 0, nullptr, nullptr);
    onSystemThread([registration, status, instance] { registration.then(status, registration.context, instance); });
}

void WINAPI freeRecords(PVOID data, DNS_FREE_TYPE)
{
    for (auto* record = static_cast<DNS_RECORDW*>(data); record;) {
        DNS_RECORDW* next = record->pNext;
        delete[] record->pName;
        if (record->wType == DNS_TYPE_PTR)
            delete[] record->Data.PTR.pNameHost;
        delete record;
        record = next;
    }
    ++network->listsFreed;
}

DNS_RECORDW* record(WORD type, const QString& name, DWORD ttl, DNS_RECORDW* next)
{
    auto* made = new DNS_RECORDW{};
    made->pNext = next;
    made->wType = type;
    made->dwTtl = ttl;
    made->pName = copied(QStringLiteral("_quillory._tcp.local"));
    if (type == DNS_TYPE_PTR)
        made->Data.PTR.pNameHost = copied(name);
    else
        made->Data.A.IpAddress = ipv4(QStringLiteral("10.231.0.7"));
    return made;
}

// Reports the instances to the browse numbered at, with a time to live
// of 0 for those gone, on a thread of its own.
void report(int at, const QStringList& instances, DWORD ttl = 120, WORD type = DNS_TYPE_PTR)
{
    DNS_RECORDW* list = nullptr;
    for (auto name = instances.rbegin(); name != instances.rend(); ++name)
        list = record(type, *name, ttl, list);
    ++network->listsMade;
    const PDNS_SERVICE_BROWSE_CALLBACK then = network->browseCallbacks.at(at);
    void* context = network->browses.at(at).context;
    onSystemThread([then, context, list] { then(ERROR_SUCCESS, context, list); });
}

DNS_STATUS WINAPI browse(PDNS_SERVICE_BROWSE_REQUEST request, PDNS_SERVICE_CANCEL cancel)
{
    cancel->reserved = reinterpret_cast<void*>(quintptr(network->browses.size() + 1));
    network->browses << Call{QString::fromWCharArray(request->QueryName), request->pQueryContext};
    network->browseCallbacks << request->pBrowseCallback;
    if (!network->announced.isEmpty())
        report(int(network->browses.size() - 1), network->announced.values());
    return dnssd::Pending;
}

DNS_STATUS WINAPI browseCancel(PDNS_SERVICE_CANCEL cancel)
{
    network->browses[qsizetype(reinterpret_cast<quintptr>(cancel->reserved)) - 1].cancelled = true;
    return ERROR_SUCCESS;
}

// Answers the resolve numbered at: with an instance where ip4 or ip6 are
// given, else with status alone; with the TXT record's keys and values,
// where a key without "=" has no value.
void answer(int at, DWORD status, const QString& ip4, quint16 port = Port, bool ip6 = false,
            const QByteArrayList& txt = {})
{
    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    std::vector<PCWSTR> keyTexts;
    std::vector<PCWSTR> valueTexts;
    for (const QByteArray& string : txt) {
        const qsizetype equals = string.indexOf('=');
        keys.push_back(QString::fromUtf8(equals < 0 ? string : string.first(equals)).toStdWString());
        values.push_back(equals < 0 ? std::wstring() : QString::fromUtf8(string.sliced(equals + 1)).toStdWString());
    }
    for (std::size_t string = 0; string < keys.size(); ++string) {
        keyTexts.push_back(keys[string].c_str());
        valueTexts.push_back(txt[qsizetype(string)].contains('=') ? values[string].c_str() : nullptr);
    }
    PDNS_SERVICE_INSTANCE instance = nullptr;
    if (!ip4.isEmpty() || ip6) {
        IP4_ADDRESS address = ipv4(ip4);
        IP6_ADDRESS local{};
        local.IP6Byte[15] = 1;
        const std::wstring name = network->resolves.at(at).name.toStdWString();
        instance
            = constructInstance(name.c_str(), L"host.local", ip4.isEmpty() ? nullptr : &address, ip6 ? &local : nullptr,
                                port, 0, 0, DWORD(keys.size()), keyTexts.data(), valueTexts.data());
    }
    const PDNS_SERVICE_RESOLVE_COMPLETE then = network->resolveCallbacks.at(at);
    void* context = network->resolves.at(at).context;
    network->resolves[at].answered = true;
    onSystemThread([then, context, status, instance] { then(status, context, instance); });
}

DNS_STATUS WINAPI resolve(PDNS_SERVICE_RESOLVE_REQUEST request, PDNS_SERVICE_CANCEL cancel)
{
    const QString name = QString::fromWCharArray(request->QueryName);
    cancel->reserved = reinterpret_cast<void*>(quintptr(network->resolves.size() + 1));
    network->resolves << Call{name, request->pQueryContext};
    network->resolveCallbacks << request->pResolveCompletionCallback;
    if (network->addresses.contains(name))
        answer(int(network->resolves.size() - 1), ERROR_SUCCESS, network->addresses.value(name));
    return dnssd::Pending;
}

DNS_STATUS WINAPI resolveCancel(PDNS_SERVICE_CANCEL cancel)
{
    network->resolves[qsizetype(reinterpret_cast<quintptr>(cancel->reserved)) - 1].cancelled = true;
    return ERROR_SUCCESS;
}

// Tables live as long as the process.
const DnsSdApi api{constructInstance, freeInstance, registerService, deregisterService, browse,
                   browseCancel,      resolve,      resolveCancel,   freeRecords};
// Wine 8's dnsapi has DnsFree but none of the DNS-SD calls.
const DnsSdApi partial{nullptr, nullptr, nullptr, nullptr, browse, nullptr, resolve, nullptr, freeRecords};
const DnsSdApi none{};

}  // namespace fake

class DnsSdTest final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void announcedAndWithdrawn_data();
    void announcedAndWithdrawn();
    void thePrivatePortIsAnnouncedAnew_data();
    void thePrivatePortIsAnnouncedAnew();
    void aResolvedCopyOffersItsPrivatePort_data();
    void aResolvedCopyOffersItsPrivatePort();
    void aBrowsedCopyIsResolvedAndListedUntilItGoes_data();
    void aBrowsedCopyIsResolvedAndListedUntilItGoes();
    void whatIsNotACopyIsNotListed_data();
    void whatIsNotACopyIsNotListed();
    void answersAfterTheObjectIsGoneDoNoHarm_data();
    void answersAfterTheObjectIsGoneDoNoHarm();
    void withoutTheCallsNothingHappensAndNothingIsSaid_data();
    void withoutTheCallsNothingHappensAndNothingIsSaid();
    void onlyAWholeLibraryIsUsed_data();
    void onlyAWholeLibraryIsUsed();
    void resolvesRunningAreBoundedAndUnansweredOnesTriedAgain();
    void aCopyMissedInAFloodIsListedOnceItLeaves();

private:
    std::unique_ptr<fake::Network> network;
};

void DnsSdTest::init()
{
    network = std::make_unique<fake::Network>();
    fake::network = network.get();
}

// Whatever the system handed over was freed.
void DnsSdTest::cleanup()
{
    QCOMPARE(network->instancesFreed.load(), network->instancesMade.load());
    QCOMPARE(network->listsFreed.load(), network->listsMade.load());
}

void DnsSdTest::announcedAndWithdrawn_data()
{
    QTest::addColumn<bool>("registeredFirst");
    QTest::newRow("withdrawn once registered") << true;
    QTest::newRow("withdrawn while registering") << false;
}

void DnsSdTest::announcedAndWithdrawn()
{
    QFETCH(bool, registeredFirst);
    wchar_t user[257];
    DWORD size = DWORD(std::size(user));
    QVERIFY(::GetUserNameW(user, &size));
    const QString host = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
    const QString name = QString::fromWCharArray(user) + QLatin1Char('@') + host + Suffix;

    DnsSdAnnouncer announcer(fake::api, Port, nullptr);
    announcer.announce(discovery::NoPrivatePort);
    QCOMPARE(network->registered.size(), 1);
    const fake::Registration registered = network->registered.first();
    QCOMPARE(registered.name, name);
    QCOMPARE(registered.host, host + QStringLiteral(".local"));
    QCOMPARE(registered.port, Port);
    QCOMPARE(registered.txt, QByteArrayList{"txtvers=1"});
    QVERIFY(DnsSdAnnouncer::isOwn(name));
    if (registeredFirst) {
        fake::complete(registered);
        QCoreApplication::processEvents();
    }
    announcer.withdraw();
    if (!registeredFirst) {
        // Taken back once the system has finished registering it.
        QCOMPARE(network->deregistered.size(), 0);
        fake::complete(registered);
    }
    QTRY_COMPARE(network->deregistered.size(), 1);
    QCOMPARE(network->deregistered.first().name, name);
    QVERIFY(!DnsSdAnnouncer::isOwn(name));
    announcer.announce(discovery::NoPrivatePort);
    QCOMPARE(network->registered.size(), 2);
}

void DnsSdTest::thePrivatePortIsAnnouncedAnew_data()
{
    QTest::addColumn<bool>("registeredFirst");
    QTest::newRow("changed once registered") << true;
    QTest::newRow("changed while registering") << false;
}

// A change of the private port replaces the registration, which the
// system finishes first.
void DnsSdTest::thePrivatePortIsAnnouncedAnew()
{
    QFETCH(bool, registeredFirst);
    DnsSdAnnouncer announcer(fake::api, Port, nullptr);
    announcer.announce(6529);
    QCOMPARE(network->registered.size(), 1);
    QCOMPARE(network->registered.first().txt, (QByteArrayList{"txtvers=1", "private=6529"}));
    if (registeredFirst) {
        fake::complete(network->registered.first());
        QCoreApplication::processEvents();
    }
    announcer.announce(6529);
    announcer.announce(discovery::NoPrivatePort);
    if (!registeredFirst) {
        QCOMPARE(network->deregistered.size(), 0);
        fake::complete(network->registered.first());
    }
    QTRY_COMPARE(network->registered.size(), 2);
    QCOMPARE(network->deregistered.size(), 1);
    QCOMPARE(network->deregistered.first().txt, (QByteArrayList{"txtvers=1", "private=6529"}));
    QCOMPARE(network->registered.last().txt, QByteArrayList{"txtvers=1"});
    fake::complete(network->registered.last());
    QCoreApplication::processEvents();
    announcer.withdraw();
    QTRY_COMPARE(network->deregistered.size(), 2);
}

void DnsSdTest::aResolvedCopyOffersItsPrivatePort_data()
{
    QTest::addColumn<QByteArrayList>("txt");
    QTest::addColumn<int>("privatePort");
    QTest::newRow("offered") << QByteArrayList{"txtvers=1", "private=6529"} << 6529;
    QTest::newRow("an older copy") << QByteArrayList() << 0;
    QTest::newRow("the key without a value") << QByteArrayList{"txtvers=1", "private"} << 0;
    QTest::newRow("an empty value") << QByteArrayList{"txtvers=1", "private="} << 0;
    QTest::newRow("out of range") << QByteArrayList{"txtvers=1", "private=80"} << 0;
}

// The keys and values the system hands over are read as the TXT record.
void DnsSdTest::aResolvedCopyOffersItsPrivatePort()
{
    QFETCH(QByteArrayList, txt);
    QFETCH(int, privatePort);
    FoundCopies found(Port, nullptr);
    DnsSdBrowser browser(fake::api, &found, nullptr);
    QTRY_COMPARE(network->browses.size(), 1);
    fake::report(0, {"ann@one" + Suffix});
    QTRY_COMPARE(network->resolves.size(), 1);
    fake::answer(0, ERROR_SUCCESS, "10.231.0.1", Port, false, txt);
    QTRY_COMPARE(rows(found), QStringList("10.231.0.1  ann@one"));
    QCOMPARE(found.index(0, 0).data(FoundCopies::PrivatePortRole).toInt(), privatePort);
}

void DnsSdTest::aBrowsedCopyIsResolvedAndListedUntilItGoes_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user at host") << "ann@one" + Suffix << "10.231.0.1  ann@one";
    QTest::newRow("an escaped dot") << "ann\\.lee@one" + Suffix << "10.231.0.1  ann.lee@one";
    QTest::newRow("ending in a dot, in other case") << "Ann@one._QUILLORY._tcp.local."
                                                    << "10.231.0.1  Ann@one";
}

void DnsSdTest::aBrowsedCopyIsResolvedAndListedUntilItGoes()
{
    QFETCH(QString, instance);
    QFETCH(QString, shown);
    FoundCopies found(Port, nullptr);
    DnsSdBrowser browser(fake::api, &found, nullptr);
    QTRY_COMPARE(network->browses.size(), 1);
    QCOMPARE(network->browses.first().name, QStringLiteral("_quillory._tcp.local"));

    fake::report(0, {instance});
    QTRY_COMPARE(network->resolves.size(), 1);
    QCOMPARE(network->resolves.first().name, instance);
    fake::answer(0, ERROR_SUCCESS, "10.231.0.1");
    QTRY_COMPARE(rows(found), QStringList(shown));

    fake::report(0, {instance}, 0);
    QTRY_COMPARE(rows(found), QStringList());
}

void DnsSdTest::whatIsNotACopyIsNotListed_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("resolved");
    enum { Ipv6Only, Failed, OtherPort, NotPtr, Plain, Own };
    QTest::newRow("IPv6 alone") << "six@one" + Suffix << int(Ipv6Only) << true;
    QTest::newRow("resolve failed") << "gone@one" + Suffix << int(Failed) << true;
    QTest::newRow("another port") << "odd@one" + Suffix << int(OtherPort) << true;
    QTest::newRow("an address record") << "a@one" + Suffix << int(NotPtr) << false;
    QTest::newRow("another service type") << "x@one._other._tcp.local" << int(Plain) << false;
    QTest::newRow("a label of two") << "a.b" + Suffix << int(Plain) << false;
    QTest::newRow("no label") << Suffix << int(Plain) << false;
    QTest::newRow("no name at all") << QString() << int(Plain) << false;
    QTest::newRow("this program's own") << QString() << int(Own) << false;
}

void DnsSdTest::whatIsNotACopyIsNotListed()
{
    QFETCH(QString, instance);
    QFETCH(int, kind);
    QFETCH(bool, resolved);
    enum { Ipv6Only, Failed, OtherPort, NotPtr, Plain, Own };
    DnsSdAnnouncer announcer(fake::api, Port, nullptr);
    if (kind == Own) {
        announcer.announce(discovery::NoPrivatePort);
        instance = network->registered.value(0).name;
        QVERIFY(!instance.isEmpty());
    }
    FoundCopies found(Port, nullptr);
    DnsSdBrowser browser(fake::api, &found, nullptr);
    QTRY_COMPARE(network->browses.size(), 1);

    fake::report(0, {instance}, 120, kind == NotPtr ? WORD(DNS_TYPE_A) : WORD(DNS_TYPE_PTR));
    fake::report(0, {"ann@one" + Suffix});
    QTRY_COMPARE(network->resolves.size(), resolved ? 2 : 1);
    QCOMPARE(network->resolves.last().name, "ann@one" + Suffix);
    if (resolved) {
        QCOMPARE(network->resolves.first().name, instance);
        if (kind == Ipv6Only)
            fake::answer(0, ERROR_SUCCESS, QString(), Port, true);
        else if (kind == Failed)
            fake::answer(0, DWORD(ERROR_TIMEOUT), QString());
        else
            fake::answer(0, ERROR_SUCCESS, "10.231.0.2", Port + 1);
    }
    // Answered after the other, so listed after it had its turn.
    fake::answer(int(network->resolves.size() - 1), ERROR_SUCCESS, "10.231.0.1");
    QTRY_COMPARE(rows(found), QStringList("10.231.0.1  ann@one"));
    QCoreApplication::processEvents();
    QCOMPARE(rows(found), QStringList("10.231.0.1  ann@one"));
    announcer.withdraw();
}

void DnsSdTest::answersAfterTheObjectIsGoneDoNoHarm_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("browse") << "browse";
    QTest::newRow("resolve") << "resolve";
    QTest::newRow("registration") << "registration";
}

void DnsSdTest::answersAfterTheObjectIsGoneDoNoHarm()
{
    QFETCH(QString, call);
    FoundCopies found(Port, nullptr);
    if (call == "registration") {
        auto announcer = std::make_unique<DnsSdAnnouncer>(fake::api, Port, nullptr);
        announcer->announce(discovery::NoPrivatePort);
        QCOMPARE(network->registered.size(), 1);
        announcer.reset();
        QCOMPARE(network->deregistered.size(), 1);
        fake::complete(network->registered.first());
    } else {
        auto browser = std::make_unique<DnsSdBrowser>(fake::api, &found, nullptr);
        QTRY_COMPARE(network->browses.size(), 1);
        fake::report(0, {"ann@one" + Suffix});
        QTRY_COMPARE(network->resolves.size(), 1);
        browser.reset();
        QVERIFY(network->browses.first().cancelled);
        QVERIFY(network->resolves.first().cancelled);
        if (call == "browse")
            fake::report(0, {"bob@two" + Suffix});
        else
            fake::answer(0, ERROR_SUCCESS, "10.231.0.1");
    }
    QCoreApplication::processEvents();
    QCOMPARE(found.rowCount(), 0);
}

void DnsSdTest::withoutTheCallsNothingHappensAndNothingIsSaid_data()
{
    QTest::addColumn<bool>("some");
    QTest::newRow("none of the calls") << false;
    QTest::newRow("some of the calls") << true;
}

void DnsSdTest::withoutTheCallsNothingHappensAndNothingIsSaid()
{
    QFETCH(bool, some);
    const DnsSdApi* api = some ? &fake::partial : &fake::none;
    said.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) { said << message; });
    {
        FoundCopies found(Port, nullptr);
        DnsSdAnnouncer announcer(*api, Port, nullptr);
        DnsSdBrowser browser(*api, &found, nullptr);
        announcer.announce(discovery::NoPrivatePort);
        QCoreApplication::processEvents();
        announcer.withdraw();
        QCOMPARE(found.rowCount(), 0);
    }
    qInstallMessageHandler(previous);
    QCOMPARE(network->browses.size(), 0);
    QCOMPARE(network->resolves.size(), 0);
    QCOMPARE(network->registered.size(), 0);
    QCOMPARE(said, QStringList());
}

void DnsSdTest::onlyAWholeLibraryIsUsed_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("no such library") << "quillory-no-such.dll";
    QTest::newRow("a library without the calls") << "kernel32.dll";
    // Wine 8's dnsapi lacks them; Windows 10 1809 and later has them all.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version"))
        QTest::newRow("wine's dnsapi, with DnsFree alone") << "dnsapi.dll";
}

void DnsSdTest::onlyAWholeLibraryIsUsed()
{
    QFETCH(QString, library);
    const DnsSdApi api = DnsSdApi::load(reinterpret_cast<const wchar_t*>(library.utf16()));
    QVERIFY(!api.available());
    QVERIFY(!api.free);
    QVERIFY(!api.browse);
}

void DnsSdTest::resolvesRunningAreBoundedAndUnansweredOnesTriedAgain()
{
    FoundCopies found(Port, nullptr);
    DnsSdBrowser browser(fake::api, &found, nullptr);
    QTRY_COMPARE(network->browses.size(), 1);
    QStringList mute;
    for (int n = 0; n < 40; ++n)
        mute << QStringLiteral("mute %1").arg(n) + Suffix;
    fake::report(0, mute);
    QTRY_COMPARE(network->running(), 16);
    QCoreApplication::processEvents();
    QCOMPARE(network->resolves.size(), 16);

    // Unanswered ones are cancelled for others, and tried again later.
    network->addresses.insert(mute.first(), "10.231.0.1");
    QTRY_COMPARE_WITH_TIMEOUT(rows(found), QStringList("10.231.0.1  mute 0"), 15000);
    QVERIFY(network->running() <= 16);
    const auto asked = std::count_if(network->resolves.begin(), network->resolves.end(),
                                     [&](const fake::Call& call) { return call.name == mute.first(); });
    QCOMPARE(asked, 2);
}

void DnsSdTest::aCopyMissedInAFloodIsListedOnceItLeaves()
{
    FoundCopies found(Port, nullptr);
    DnsSdBrowser browser(fake::api, &found, nullptr);
    QTRY_COMPARE(network->browses.size(), 1);
    QStringList flood;
    for (int n = 0; n < 850; ++n) {
        flood << QStringLiteral("flood %1").arg(n) + Suffix;
        network->addresses.insert(flood.last(), "10.231.3.1");
    }
    const QString ann = "ann@one" + Suffix;
    network->addresses.insert(ann, "10.231.0.1");
    network->announced = {ann};

    // More than the browser keeps track of, and then the copy.
    fake::report(0, flood);
    fake::report(0, {ann});
    QTRY_COMPARE(found.rowCount(), FoundCopies::Bound);
    fake::report(0, flood, 0);
    QTRY_COMPARE_WITH_TIMEOUT(rows(found), QStringList("10.231.0.1  ann@one"), 10000);
    // Found again by browsing anew, and the browse it replaced stops.
    QCOMPARE(network->browses.size(), 2);
    QTRY_VERIFY(network->browses.first().cancelled);
    QVERIFY(!network->browses.last().cancelled);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DnsSdTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dnssd.moc"
