#pragma once

#include <QProcess>
#include <QString>

// A D-Bus daemon of the test's own, named to the program as the bus in
// variable (DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS), so no
// desktop's or machine's daemon ever answers.
class PrivateBus final {
public:
    explicit PrivateBus(const char* variable)
    {
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine().trimmed());
        qputenv(variable, address.toUtf8());
    }
    ~PrivateBus()
    {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    QString address;

private:
    QProcess daemon;
};
