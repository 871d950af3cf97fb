#include "PrivateBus.h"
#include "Support.h"
#include "platform/desktop/AvahiAnnouncer.h"
#include "platform/desktop/AvahiBrowser.h"
#include "platform/desktop/FoundCopies.h"
#include "platform/widgets/OfferedChoices.h"
#include "platform/widgets/TPrivacyPanel.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Avahi");
const QString BrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
const QString Type = QStringLiteral("_quillory._tcp");
constexpr quint16 Port = 976;
constexpr uint OurOwn = 16;

QString busAddress;

QStringList rows(const QAbstractItemModel& model)
{
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, 0).data().toString();
    return shown;
}

}  // namespace

// The Avahi daemon's D-Bus interface as far as the program uses it, on a
// connection of its own: announcements it is given, browsers it makes, and
// addresses it resolves for the names the test lets it know.
class FakeAvahi final : public QDBusVirtualObject {
    Q_OBJECT

public:
    FakeAvahi()
        : bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake avahi")))
    {
        qDBusRegisterMetaType<QByteArrayList>();
        bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
        appear();
    }
    ~FakeAvahi() override { QDBusConnection::disconnectFromBus(bus.name()); }

    void appear() { bus.registerService(Service); }
    void vanish()
    {
        bus.unregisterService(Service);
        browser.clear();
        announced.clear();
        announcedTxt.clear();
    }

    // Announcements of other hosts, through the browser the client made
    // last; a browser started later reports those still announced.
    void itemNew(const QString& name, uint flags = 0)
    {
        if (flags == 0)
            network.insert(name);
        browserSignal(QStringLiteral("ItemNew"), name, flags);
    }
    // Names whose resolves the daemon holds without an answer.
    void announceUnanswered(int count)
    {
        for (int n = 0; n < count; ++n) {
            holding.insert(QStringLiteral("mute %1").arg(n));
            itemNew(QStringLiteral("mute %1").arg(n));
        }
    }
    void itemRemove(const QString& name)
    {
        network.remove(name);
        browserSignal(QStringLiteral("ItemRemove"), name, 0);
    }
    // Answers the resolves of name held so far, with what is known now.
    void release(const QString& name)
    {
        holding.remove(name);
        for (auto call = held.begin(); call != held.end();) {
            if (call->arguments().value(2).toString() == name) {
                bus.send(resolveReply(*call));
                call = held.erase(call);
            } else {
                ++call;
            }
        }
    }
    void groupState(int state)
    {
        QDBusMessage changed = QDBusMessage::createTargetedSignal(
            client, group, QStringLiteral("org.freedesktop.Avahi.EntryGroup"), QStringLiteral("StateChanged"));
        changed << state << QString();
        bus.send(changed);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    QString browser;
    bool browsing = false;
    QString group;
    QString client;
    // Name and port of what is committed, by entry group.
    QHash<QString, QString> announced;
    QStringList taken;
    QHash<QString, QString> addresses;
    // The TXT record of each name, as the resolve's answer carries it; an
    // empty list where none is given, as for an older copy.
    QHash<QString, QVariant> records;
    // The TXT record of what is committed, by entry group.
    QHash<QString, QByteArrayList> announcedTxt;
    quint16 port = Port;
    int browsersMade = 0;
    // Names whose resolves are not answered until released, as a host
    // that never gives its address; and how often each name was resolved.
    QSet<QString> holding;
    QList<QDBusMessage> held;
    QHash<QString, int> asked;
    QStringList order;

private:
    QDBusMessage resolveReply(const QDBusMessage& call) const
    {
        const QVariantList args = call.arguments();
        const QString name = args.value(2).toString();
        if (!addresses.contains(name))
            return call.createErrorReply(QStringLiteral("org.freedesktop.Avahi.TimeoutError"), "Timeout reached");
        // Asked not to wait for the TXT record, the daemon answers an empty one.
        constexpr uint NoTxt = 4;
        const QVariant txt = (args.value(6).toUInt() & NoTxt) != 0
            ? QVariant::fromValue(QByteArrayList())
            : records.value(name, QVariant::fromValue(QByteArrayList()));
        QDBusMessage reply = call.createReply();
        reply << args.value(0) << args.value(1) << name << Type << QStringLiteral("local")
              << QStringLiteral("host.local") << 0 << addresses.value(name) << QVariant::fromValue(port) << txt
              << uint(0);
        return reply;
    }

    void browserSignal(const QString& member, const QString& name, uint flags)
    {
        QDBusMessage item = QDBusMessage::createTargetedSignal(client, browser, BrowserInterface, member);
        item << -1 << 0 << name << Type << QStringLiteral("local") << flags;
        bus.send(item);
    }

    QDBusConnection bus;
    QSet<QString> network;
    QHash<QString, QString> pending;
    QHash<QString, QByteArrayList> pendingTxt;
    int objects = 0;
};

bool FakeAvahi::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QVariantList args = message.arguments();
    client = message.service();
    QDBusMessage reply = message.createReply();
    if (member == "GetHostName") {
        reply << QStringLiteral("fakehost");
    } else if (member == "EntryGroupNew") {
        group = QStringLiteral("/Client1/EntryGroup%1").arg(++objects);
        reply << QVariant::fromValue(QDBusObjectPath(group));
    } else if (member == "AddService") {
        const QString name = args.value(3).toString();
        if (taken.contains(name)) {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.Avahi.CollisionError"),
                                             "Local name collision");
        } else {
            pending[message.path()] = QStringLiteral("%1:%2").arg(name).arg(args.value(7).toUInt());
            pendingTxt[message.path()] = qdbus_cast<QByteArrayList>(args.value(8));
        }
    } else if (member == "Commit") {
        announced[message.path()] = pending.take(message.path());
        announcedTxt[message.path()] = pendingTxt.take(message.path());
    } else if (member == "Reset" || member == "Free") {
        announced.remove(message.path());
        pending.remove(message.path());
        announcedTxt.remove(message.path());
        pendingTxt.remove(message.path());
    } else if (member == "GetAlternativeServiceName") {
        reply << args.value(0).toString() + QStringLiteral(" #2");
    } else if (member == "ServiceBrowserPrepare") {
        browser = QStringLiteral("/Client1/ServiceBrowser%1").arg(++objects);
        browsing = false;
        ++browsersMade;
        reply << QVariant::fromValue(QDBusObjectPath(browser));
    } else if (member == "Start") {
        browsing = message.path() == browser;
        connection.send(reply);
        for (const QString& name : std::as_const(network))
            browserSignal(QStringLiteral("ItemNew"), name, 0);
        return true;
    } else if (member == "ResolveService") {
        const QString name = args.value(2).toString();
        ++asked[name];
        order << name;
        if (holding.contains(name)) {
            held << message;
            return true;
        }
        reply = resolveReply(message);
    } else {
        return false;
    }
    connection.send(reply);
    return true;
}

// The announcer and the browser against a daemon of the test's own.
class AvahiTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void resolvedCopiesAreListedOthersNot();
    void resolvedCopiesOfferTheirPrivatePort_data();
    void resolvedCopiesOfferTheirPrivatePort();
    void announcedWhileWantedUnderAnAlternativeOnCollision();
    void theAnnouncementOffersThePrivatePort();
    void aDaemonThatComesBackGetsBothAgain();
    void aFloodOverTheBusDoesNotStallTheLoop();
    void aCopyMissedInAFloodIsListedOnceItLeaves();
    void anAnswerWhileTheListIsFullIsListedWhenRoomComes();
    void aFailedResolveIsTriedAgain_data();
    void aFailedResolveIsTriedAgain();
    void unresolvableNamesDoNotHoldBackACopy();
    void unresolvableNamesHoldABoundedNumberOfResolves();
    void aCopyIsListedOnlyWhileItWouldTakeAPartner_data();
    void aCopyIsListedOnlyWhileItWouldTakeAPartner();
    void theAddressPromptOffersTheCopiesFound();
    void aCopyAnnouncesThePrivatePortItHolds_data();
    void aCopyAnnouncesThePrivatePortItHolds();
    void aListedCopyIsReachedAsItOffers_data();
    void aListedCopyIsReachedAsItOffers();
};

void AvahiTest::initTestCase()
{
    QVERIFY2(!busAddress.isEmpty(), "no private system bus");
    QVERIFY(QDBusConnection::systemBus().isConnected());
}

void AvahiTest::resolvedCopiesAreListedOthersNot()
{
    FakeAvahi avahi;
    avahi.addresses = {{"ann@one", "10.231.0.1"}, {"me@here", "10.231.0.2"}, {"far@away", "fe80::1"}};
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);

    avahi.itemNew("me@here", OurOwn);
    avahi.itemNew("mute@nowhere");
    avahi.itemNew("far@away");
    avahi.itemNew("ann@one");
    QTRY_COMPARE(found.rowCount(), 1);
    QCOMPARE(found.index(0, 0).data().toString(), "10.231.0.1  ann@one");
    support::runLoopUntil([] { return false; }, 100);
    QCOMPARE(found.rowCount(), 1);

    avahi.itemRemove("ann@one");
    QTRY_COMPARE(found.rowCount(), 0);
}

void AvahiTest::resolvedCopiesOfferTheirPrivatePort_data()
{
    QTest::addColumn<QVariant>("record");
    QTest::addColumn<int>("privatePort");
    QTest::newRow("offered") << QVariant::fromValue(QByteArrayList{"txtvers=1", "private=6529"}) << 6529;
    QTest::newRow("an older copy") << QVariant::fromValue(QByteArrayList()) << 0;
    QTest::newRow("a malformed record") << QVariant::fromValue(QByteArrayList{"txtvers=1", "private=65536"}) << 0;
    QTest::newRow("not a list of byte strings") << QVariant(QStringList{"txtvers=1", "private=6529"}) << 0;
    QTest::newRow("one text") << QVariant(QStringLiteral("txtvers=1 private=6529")) << 0;
}

// What the TXT record offers reaches the list, whatever the daemon sends.
void AvahiTest::resolvedCopiesOfferTheirPrivatePort()
{
    QFETCH(QVariant, record);
    QFETCH(int, privatePort);
    FakeAvahi avahi;
    avahi.addresses = {{"ann@one", "10.231.0.1"}};
    avahi.records = {{"ann@one", record}};
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);
    avahi.itemNew("ann@one");
    QTRY_COMPARE(found.rowCount(), 1);
    QCOMPARE(found.index(0, 0).data().toString(), "10.231.0.1  ann@one");
    QCOMPARE(found.index(0, 0).data(FoundCopies::PrivatePortRole).toInt(), privatePort);
}

void AvahiTest::announcedWhileWantedUnderAnAlternativeOnCollision()
{
    FakeAvahi avahi;
    // The name is the login name in the password database, whatever USER
    // says: a build or a service may run with none or with another's.
    const passwd* entry = ::getpwuid(::getuid());
    QVERIFY(entry);
    const QString user = QString::fromLocal8Bit(entry->pw_name);
    const bool hadUser = qEnvironmentVariableIsSet("USER");
    const QByteArray environmentUser = qgetenv("USER");
    const auto restoreUser = qScopeGuard([&] { hadUser ? qputenv("USER", environmentUser) : qunsetenv("USER"); });
    qputenv("USER", QByteArray("not-") + entry->pw_name);
    AvahiAnnouncer announcer(Port, nullptr);
    announcer.announce(discovery::NoPrivatePort);
    QTRY_COMPARE(avahi.announced.values(), QStringList(user + "@fakehost:976"));
    announcer.withdraw();
    QTRY_COMPARE(avahi.announced.values(), QStringList());

    // Another program on this host holds the name.
    avahi.taken << user + "@fakehost";
    announcer.announce(discovery::NoPrivatePort);
    QTRY_COMPARE(avahi.announced.values(), QStringList(user + "@fakehost #2:976"));
    // Another host announced it first.
    avahi.taken << user + "@fakehost #2";
    avahi.groupState(3);
    QTRY_COMPARE(avahi.announced.values(), QStringList(user + "@fakehost #2 #2:976"));
}

void AvahiTest::theAnnouncementOffersThePrivatePort()
{
    FakeAvahi avahi;
    AvahiAnnouncer announcer(Port, nullptr);
    announcer.announce(6529);
    QTRY_COMPARE(avahi.announcedTxt.values(), QList<QByteArrayList>({{"txtvers=1", "private=6529"}}));
    QCOMPARE(avahi.announced.size(), 1);
    // Without the private channel the record says so; the old one is gone.
    announcer.announce(discovery::NoPrivatePort);
    QTRY_COMPARE(avahi.announcedTxt.values(), QList<QByteArrayList>({{"txtvers=1"}}));
    QCOMPARE(avahi.announced.size(), 1);
    announcer.withdraw();
    QTRY_COMPARE(avahi.announcedTxt.values(), QList<QByteArrayList>());
}

void AvahiTest::aDaemonThatComesBackGetsBothAgain()
{
    FakeAvahi avahi;
    avahi.addresses = {{"ann@one", "10.231.0.1"}};
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    AvahiAnnouncer announcer(Port, nullptr);
    announcer.announce(discovery::NoPrivatePort);
    QTRY_VERIFY(avahi.browsing);
    avahi.itemNew("ann@one");
    QTRY_COMPARE(found.rowCount(), 1);
    QTRY_COMPARE(avahi.announced.size(), 1);

    avahi.vanish();
    QTRY_COMPARE(found.rowCount(), 0);
    avahi.appear();
    QTRY_VERIFY(avahi.browsing);
    QTRY_COMPARE(avahi.announced.size(), 1);
    avahi.itemNew("ann@one");
    QTRY_COMPARE(found.rowCount(), 1);
}

void AvahiTest::aFloodOverTheBusDoesNotStallTheLoop()
{
    FakeAvahi avahi;
    for (int n = 0; n < 600; ++n)
        avahi.addresses.insert(QStringLiteral("flood %1").arg(n), "10.231.3.1");
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);

    support::StallMeter meter;
    int round = 0;
    QTimer flood;
    connect(&flood, &QTimer::timeout, &flood, [&avahi, &round] {
        for (int i = 0; i < 20; ++i, ++round)
            avahi.itemNew(QStringLiteral("flood %1").arg(round % 600));
        for (int i = 0; i < 10; ++i)
            avahi.itemRemove(QStringLiteral("flood %1").arg((round * 7 + i) % 600));
    });
    flood.start(1);
    QVERIFY(support::runLoopUntil([&round] { return round >= 6000; }, 30000));
    flood.stop();
    QTRY_VERIFY(found.rowCount() > 0);
    meter.stop();
    QVERIFY(found.rowCount() <= FoundCopies::Bound);
    QVERIFY2(meter.longest < 100, qPrintable(QStringLiteral("the loop stalled for %1 ms").arg(meter.longest)));
}

void AvahiTest::aCopyMissedInAFloodIsListedOnceItLeaves()
{
    FakeAvahi avahi;
    avahi.addresses = {{"ann@one", "10.231.0.1"}};
    const int flood = 850;
    for (int n = 0; n < flood; ++n)
        avahi.addresses.insert(QStringLiteral("flood %1").arg(n), "10.231.3.1");
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);

    // More than the browser keeps track of, and then the copy.
    for (int n = 0; n < flood; ++n)
        avahi.itemNew(QStringLiteral("flood %1").arg(n));
    avahi.itemNew("ann@one");
    QTRY_COMPARE(found.rowCount(), FoundCopies::Bound);
    for (int n = 0; n < flood; ++n)
        avahi.itemRemove(QStringLiteral("flood %1").arg(n));
    QTRY_COMPARE_WITH_TIMEOUT(rows(found), QStringList("10.231.0.1  ann@one"), 10000);
    // Found again by browsing anew, not once per name withdrawn.
    QVERIFY2(avahi.browsersMade <= 3, qPrintable(QString::number(avahi.browsersMade)));
}

void AvahiTest::anAnswerWhileTheListIsFullIsListedWhenRoomComes()
{
    FakeAvahi avahi;
    avahi.addresses = {{"ann@one", "10.231.0.1"}};
    for (int n = 0; n < FoundCopies::Bound; ++n)
        avahi.addresses.insert(QStringLiteral("flood %1").arg(n), "10.231.3.1");
    avahi.holding = {"ann@one"};
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);

    for (int n = 0; n < FoundCopies::Bound - 1; ++n)
        avahi.itemNew(QStringLiteral("flood %1").arg(n));
    avahi.itemNew("ann@one");
    QTRY_COMPARE(avahi.held.size(), 1);
    QTRY_COMPARE(found.rowCount(), FoundCopies::Bound - 1);
    avahi.itemNew(QStringLiteral("flood %1").arg(FoundCopies::Bound - 1));
    QTRY_COMPARE(found.rowCount(), FoundCopies::Bound);
    // The copy's address comes while the list is full.
    avahi.release("ann@one");
    avahi.itemRemove("flood 0");
    QTRY_VERIFY(rows(found).contains("10.231.0.1  ann@one"));
    QCOMPARE(found.rowCount(), FoundCopies::Bound);
}

void AvahiTest::aFailedResolveIsTriedAgain_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("the daemon fails it") << true;
    QTest::newRow("the daemon never answers") << false;
}

void AvahiTest::aFailedResolveIsTriedAgain()
{
    QFETCH(bool, answered);
    FakeAvahi avahi;
    if (!answered)
        avahi.holding = {"ann@one"};
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);

    avahi.itemNew("ann@one");
    QTRY_COMPARE(avahi.asked.value("ann@one"), 1);
    // The host's address becomes known; the first resolve stays failed.
    avahi.addresses = {{"ann@one", "10.231.0.1"}};
    avahi.holding.clear();
    QTRY_COMPARE_WITH_TIMEOUT(rows(found), QStringList("10.231.0.1  ann@one"), 10000);
    QCOMPARE(avahi.asked.value("ann@one"), 2);
}

void AvahiTest::unresolvableNamesDoNotHoldBackACopy()
{
    FakeAvahi avahi;
    avahi.addresses = {{"ann@one", "10.231.0.1"}};
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);

    avahi.announceUnanswered(160);
    QTRY_VERIFY(!avahi.held.isEmpty());
    avahi.itemNew("ann@one");
    QTRY_COMPARE(rows(found), QStringList("10.231.0.1  ann@one"));
    // The copy did not wait for the names asked before it to give up: their
    // answers, coming only now, are still taken.
    const QStringList before = avahi.order.mid(0, avahi.order.indexOf("ann@one"));
    QVERIFY(!before.isEmpty());
    for (const QString& name : before) {
        avahi.addresses.insert(name, "10.231.0.9");
        avahi.release(name);
    }
    QTRY_COMPARE(found.rowCount(), 1 + before.size());
    for (const QString& name : before)
        QCOMPARE(avahi.asked.value(name), 1);
}

void AvahiTest::unresolvableNamesHoldABoundedNumberOfResolves()
{
    FakeAvahi avahi;
    FoundCopies found(Port, nullptr);
    AvahiBrowser browser(&found, nullptr);
    QTRY_VERIFY(avahi.browsing);

    avahi.announceUnanswered(160);
    QTRY_COMPARE(avahi.held.size(), 64);
    support::runLoopUntil([] { return false; }, 100);
    QCOMPARE(avahi.held.size(), 64);
}

void AvahiTest::aCopyIsListedOnlyWhileItWouldTakeAPartner_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("takes its partner") << "partner";
    QTest::newRow("connects somewhere") << "connect";
    QTest::newRow("closes") << "close";
}

void AvahiTest::aCopyIsListedOnlyWhileItWouldTakeAPartner()
{
    QFETCH(QString, step);
    FakeAvahi avahi;
    const support::DisplayCapture display;
    quint16 port = 0;
    const auto copy = support::serverCopy(port);
    QVERIFY(copy);
    QTRY_COMPARE(avahi.announced.size(), 1);
    QVERIFY(avahi.announced.begin().value().endsWith(QStringLiteral(":%1").arg(port)));

    std::unique_ptr<QTcpSocket> partner;
    if (step == "partner") {
        partner = support::connectPeer(port);
        QVERIFY(partner);
        QTRY_VERIFY(copy->Busy);
    } else if (step == "connect") {
        support::connectCommand(*copy, QStringLiteral("127.0.0.1"));
    } else {
        copy->close();
    }
    QTRY_COMPARE(avahi.announced.size(), 0);
    QCOMPARE(display.messages, QStringList());
}

void AvahiTest::theAddressPromptOffersTheCopiesFound()
{
    FakeAvahi avahi;
    quint16 port = 0;
    const auto copy = support::serverCopy(port);
    QVERIFY(copy);
    avahi.port = port;
    avahi.addresses = {{"ann@one", "10.231.0.1"}};
    QTRY_VERIFY(avahi.browsing);
    avahi.itemNew("ann@one");
    QStringList offered;
    copy->InputQuery = [&offered](const QString&, const QString&, QString&) {
        offered.clear();
        const QAbstractItemModel* choices = OfferedChoices::current();
        for (int row = 0; choices && row < choices->rowCount(); ++row)
            offered << choices->index(row, 0).data().toString();
        return false;
    };
    QTRY_VERIFY((copy->SpeedButton1->click(), !offered.isEmpty()));
    QCOMPARE(offered, QStringList("10.231.0.1  ann@one"));
    // Only the address prompt offers them.
    QCOMPARE(OfferedChoices::current(), nullptr);
}

void AvahiTest::aCopyAnnouncesThePrivatePortItHolds_data()
{
    QTest::addColumn<bool>("portTaken");
    QTest::newRow("it holds the private port") << false;
    QTest::newRow("another holds the private port") << true;
}

// The private port is offered only while the copy listens on it; one it
// cannot take is no failure: it serves in the clear and says nothing.
void AvahiTest::aCopyAnnouncesThePrivatePortItHolds()
{
    QFETCH(bool, portTaken);
    FakeAvahi avahi;
    const support::DisplayCapture display;
    QTcpServer holder;
    quint16 privatePort = support::freePort();
    if (portTaken)
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, privatePort));
    quint16 port = 0;
    const auto copy
        = portTaken ? support::serverCopy(port, privatePort) : support::privateServerCopy(port, privatePort);
    QVERIFY(copy);
    QCOMPARE(copy->ServerSocket2->active(), !portTaken);
    const QByteArrayList offered = portTaken
        ? QByteArrayList{"txtvers=1"}
        : QByteArrayList{"txtvers=1", "private=" + QByteArray::number(privatePort)};
    QTRY_COMPARE(avahi.announcedTxt.values(), QList<QByteArrayList>({offered}));
    QCOMPARE(copy->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QCOMPARE(display.messages, QStringList());
}

void AvahiTest::aListedCopyIsReachedAsItOffers_data()
{
    QTest::addColumn<bool>("serverOffers");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QString>("shown");
    const QString notPrivate = QStringLiteral("Not private: anyone on the network can read this conversation");
    QTest::newRow("offered and there") << true << true << QString();
    QTest::newRow("offered, reached only in the clear")
        << false << true
        << "Not private, though this copy offers privacy: anyone on the network can read this conversation";
    QTest::newRow("not offered") << true << false << notPrivate;
}

// A copy chosen from the list is reached on the private port it offers,
// whatever this copy's own, and one that offered privacy but was reached
// only in the clear is shown so the moment the connection stands.
void AvahiTest::aListedCopyIsReachedAsItOffers()
{
    QFETCH(bool, serverOffers);
    QFETCH(bool, announced);
    QFETCH(QString, shown);
    FakeAvahi avahi;
    const support::DisplayCapture display;
    quint16 port = 0;
    quint16 privatePort = 0;
    const auto server = serverOffers ? support::privateServerCopy(port, privatePort) : support::serverCopy(port);
    QVERIFY(server);
    if (!serverOffers)
        privatePort = support::freePort();
    TForm1 client(port, discovery::NoPrivatePort);
    QVERIFY(!client.IsServer);
    avahi.port = port;
    avahi.addresses = {{"ann@one", "127.0.0.1"}};
    if (announced)
        avahi.records = {{"ann@one",
                          QVariant::fromValue(QByteArrayList{
                              "txtvers=1", QByteArrayLiteral("private=") + QByteArray::number(privatePort)})}};
    QTRY_VERIFY(avahi.browsersMade == 2 && avahi.browsing);
    avahi.itemNew("ann@one");
    bool chose = false;
    client.InputQuery = [&chose](const QString&, const QString&, QString& value) {
        const QAbstractItemModel* choices = OfferedChoices::current();
        if (!choices || choices->rowCount() == 0)
            return false;
        OfferedChoices::choose(choices->index(0, 0));
        value = choices->index(0, 0).data(Qt::EditRole).toString();
        return chose = true;
    };
    QTRY_VERIFY((client.SpeedButton1->click(), chose));

    QTRY_COMPARE(client.StatusBar1->panelText(TForm1::EventPanel), "I connected to server");
    QTRY_VERIFY(server->Busy);
    QCOMPARE(client.ClientSocket1->socket()->isPrivate(), shown.isEmpty());
    QCOMPARE(client.PrivacyPanel1->isPrivate(), shown.isEmpty());
    if (shown.isEmpty())
        QCOMPARE(client.PrivacyPanel1->text(), server->PrivacyPanel1->text());
    else
        QCOMPARE(client.PrivacyPanel1->text(), shown);
    QCOMPARE(client.Memo2->toPlainText(), QString());
    QCOMPARE(display.messages, QStringList());
}

int main(int argc, char** argv)
{
    // Before anything in the process asks for the system bus.
    const PrivateBus bus("DBUS_SYSTEM_BUS_ADDRESS");
    busAddress = bus.address;
    QApplication app(argc, argv);
    AvahiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_avahi.moc"
