#pragma once

#include "platform/desktop/Discovery.h"

#include <QString>

class QDBusMessage;

// Announces this copy on the local network through the Avahi daemon, as a
// service of the type avahi::ServiceType on the given port, named by the
// user and the host ("user@host") with the TXT record of TxtRecord.h, or by Avahi's alternative to that name
// when another copy has it. Without a daemon nothing is announced and
// nothing is said; a daemon that comes back gets the announcement again.
// Nothing goes to the daemon before the event loop runs.
class AvahiAnnouncer final : public discovery::Announcer {
    Q_OBJECT

public:
    AvahiAnnouncer(quint16 port, QObject* parent);

    void announce(quint16 privatePort) override;
    void withdraw() override;

private slots:
    void groupStateChanged(int state, const QString& error, const QDBusMessage& message);

private:
    void start();
    void publish();
    void makeGroup();
    void addService();
    void takeAlternativeName();
    void forgetGroup();

    quint16 port = 0;
    quint16 privatePort = discovery::NoPrivatePort;
    bool started = false;
    bool wanted = false;
    QString name;
    QString group;
    // Replies to calls made for an announcement since withdrawn are dropped
    // by its generation.
    int generation = 0;
};
