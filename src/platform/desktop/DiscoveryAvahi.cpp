#include "platform/desktop/AvahiAnnouncer.h"
#include "platform/desktop/AvahiBrowser.h"
#include "platform/desktop/Discovery.h"

discovery::Announcer* discovery::announcer(quint16 port, QObject* parent)
{
    return new AvahiAnnouncer(port, parent);
}

void discovery::browse(FoundCopies* found, QObject* parent)
{
    new AvahiBrowser(found, parent);
}
