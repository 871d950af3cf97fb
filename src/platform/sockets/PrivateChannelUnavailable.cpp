#include "platform/sockets/PrivateChannel.h"

#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/StreamSocket.h"

#include <QTimer>

// Built without OpenSSL, a private connection fails as soon as it is made,
// as one whose handshake breaks does.
namespace privateChannel {

QObject* start(Descriptor stream, Side, QObject* parent, Up, Failed failed)
{
    auto* attempt = new QObject(parent);
    QTimer::singleShot(0, attempt, [held = std::make_shared<Descriptor>(std::move(stream)), failed] {
        held->reset();
        handlerGuard::run([failed] { failed(streams::protocolError()); });
    });
    return attempt;
}

}  // namespace privateChannel
