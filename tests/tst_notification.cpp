#include "PrivateBus.h"
#include "Support.h"
#include "platform/desktop/DesktopNotification.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include <optional>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

// A notification service on a connection of its own, which answers the
// question of what it can do only when the test says so.
class FakeNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotifications(const QString& address)
        : bus(QDBusConnection::connectToBus(address, QStringLiteral("fake notifications")))
    {
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
        bus.registerService(Service);
    }
    ~FakeNotifications() override { QDBusConnection::disconnectFromBus(bus.name()); }

    void answerCapabilities(const QStringList& capabilities)
    {
        bus.send(asked->createReply(capabilities));
        asked.reset();
    }

    std::optional<QDBusMessage> asked;
    QStringList bodies;

public slots:
    QStringList GetCapabilities(const QDBusMessage& message)
    {
        message.setDelayedReply(true);
        asked = message;
        return {};
    }
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        bodies << body;
        return 1;
    }
    void CloseNotification(uint) { }

private:
    QDBusConnection bus;
};

class NotificationTest : public QObject {
    Q_OBJECT

public:
    explicit NotificationTest(const QString& busAddress)
        : busAddress(busAddress)
    {
    }

private slots:
    void initTestCase();
    void shownAsPlainText_data();
    void shownAsPlainText();
    void withdrawnWhileTheServiceIsAskedIsNeverShown();

private:
    QString busAddress;
};

void NotificationTest::initTestCase()
{
    QVERIFY2(!busAddress.isEmpty(), "no private session bus");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void NotificationTest::shownAsPlainText_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::newRow("service without markup") << QStringList{"body"} << "<b>hi</b> & more";
    QTest::newRow("service that reads markup")
        << QStringList{"body", "body-markup"} << "&lt;b&gt;hi&lt;/b&gt; &amp; more";
}

void NotificationTest::shownAsPlainText()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    FakeNotifications service(busAddress);
    DesktopNotification notification(nullptr);
    notification.show(QStringLiteral("Quillory"), QStringLiteral("<b>hi</b> & more"));
    QTRY_VERIFY(service.asked);
    service.answerCapabilities(capabilities);
    QTRY_COMPARE(service.bodies, QStringList{body});
}

void NotificationTest::withdrawnWhileTheServiceIsAskedIsNeverShown()
{
    FakeNotifications service(busAddress);
    DesktopNotification notification(nullptr);
    notification.show(QStringLiteral("Quillory"), QStringLiteral("hi"));
    QTRY_VERIFY(service.asked);
    // The window is activated before the service has answered.
    notification.withdraw();
    service.answerCapabilities({QStringLiteral("body")});
    support::runLoopUntil([&service] { return !service.bodies.isEmpty(); }, 500);
    QCOMPARE(service.bodies, QStringList());
}

int main(int argc, char** argv)
{
    // Before anything in the process asks for the session bus.
    const PrivateBus bus("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    NotificationTest test(bus.address);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notification.moc"
