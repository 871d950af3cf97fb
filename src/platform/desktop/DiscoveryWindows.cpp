#include "platform/desktop/Discovery.h"
#include "platform/desktop/DnsSdAnnouncer.h"
#include "platform/desktop/DnsSdBrowser.h"

discovery::Announcer* discovery::announcer(quint16 port, QObject* parent)
{
    return new DnsSdAnnouncer(DnsSdApi::system(), port, parent);
}

void discovery::browse(FoundCopies* found, QObject* parent)
{
    new DnsSdBrowser(DnsSdApi::system(), found, parent);
}
