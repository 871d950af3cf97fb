#include "platform/sockets/SilenceWatch.h"

#include "platform/sockets/HandlerGuard.h"
#include "platform/sockets/StreamSocket.h"

#include <optional>

namespace {

constexpr int CheckIntervalMs = 1000;
// A peer silent this long, while the system waits for its answer, has
// vanished: a pulled cable, a suspended machine. One that is alive answers
// within milliseconds on a LAN.
constexpr qint64 SilenceLimitMs = 45000;
// The probes of a closed window back off to two minutes, and a peer that
// vanishes between two is noticed only at the next. Capped, the next probe
// comes within 10 s, so a vanished peer is noticed within about a minute;
// older systems refuse the cap and keep the two minutes.
constexpr int LongestProbeIntervalMs = 10000;

}  // namespace

SilenceWatch::SilenceWatch()
{
    timer.setInterval(CheckIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { check(); });
}

void SilenceWatch::watch(qintptr descriptor, std::function<void()> whenVanished)
{
    fd = descriptor;
    vanished = std::move(whenVanished);
    streams::capProbeInterval(fd, LongestProbeIntervalMs);
}

void SilenceWatch::sending()
{
    if (!timer.isActive())
        timer.start();
}

void SilenceWatch::stop()
{
    timer.stop();
    silentFor.invalidate();
}

void SilenceWatch::check()
{
    if (streams::bytesUnacknowledged(fd) == 0) {
        stop();
        return;
    }
    // Only silence that lasts counts: a probe or a retransmission answered
    // within the second is not seen on two checks in a row, and a peer
    // whose system still sends anything at all is there.
    const std::optional<qint64> unanswered = streams::unansweredFor(fd);
    if (!unanswered) {
        silentFor.invalidate();
        return;
    }
    if (!silentFor.isValid())
        silentFor.start();
    if (silentFor.elapsed() < SilenceLimitMs || *unanswered < SilenceLimitMs)
        return;
    stop();
    // What the system still holds can never arrive; a close that tried to
    // deliver it would only keep the connection around.
    streams::setResetOnClose(fd);
    handlerGuard::run(vanished);
}
