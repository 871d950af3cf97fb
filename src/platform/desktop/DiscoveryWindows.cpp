#include "platform/desktop/Discovery.h"

namespace {

// Announces nothing.
class SilentAnnouncer final : public discovery::Announcer {
public:
    using Announcer::Announcer;

    void announce() override { }
    void withdraw() override { }
};

}  // namespace

discovery::Announcer* discovery::announcer(quint16, QObject* parent)
{
    return new SilentAnnouncer(parent);
}

void discovery::browse(FoundCopies*, QObject*) { }
