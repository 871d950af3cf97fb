// Drives a fresh copy in the server role on loopback with raw peers, as a
// script of operations read from the input. Each operation is one byte, its
// low four bits the kind and the next two bits the peer (one of four slots),
// with arguments in the bytes that follow:
//
//   0, 9-15  send      n, then n bytes
//   1        urgent    one byte, sent with MSG_OOB
//   2        pause     the copy's loop turns for (argument % 32) ms
//   3        reset     SO_LINGER 0, then close
//   4        close     in order: what the peer was sent is read, then close
//   5        connect   a new peer in the slot (an old one closes in order)
//   6        shut      the peer ends its sending, and stays connected
//   7        bulk      (n + 1) * 512 bytes of a run that starts at the byte c
//   8        enter     the copy's user types (n % 64) letters and presses Enter
//
// An input runs at most 64 operations, 300 ms of pauses and 1 MiB sent in all.
// The first peer of an input is the partner; every later one is turned away.
// Afterwards every peer closes in order. The checks, each an abort:
// - the copy's loop never pauses for long, and it comes to rest once idle;
// - a partner that ended in order is let go;
// - its bytes all show in the history (compared without line breaks) when
//   they are ASCII without NUL; with NULs, each read shows up to its first
//   NUL, so the history is what was sent with stretches cut out, each from
//   a NUL on; otherwise the history holds at most a character per byte.
//   A partner that closed with bytes still queued in its own system is
//   reset by that system when a typed line reaches it after the close, so
//   with lines typed those bytes may never arrive.
// Any sanitizer report aborts as well.

#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/DefaultDisplay.h"
#include "platform/widgets/TMemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int MostOperations = 64;
// What all peers of an input may send: enough for many reads of the
// largest size, little enough to lay out in a second or two.
constexpr qsizetype MostBytes = 1024 * 1024;
constexpr int MostPauseMs = 300;
// Generous for a sanitizer build on a busy machine; a stuck loop takes far longer.
constexpr qint64 LongestPauseMs = 3000;
constexpr int LetGoMs = 15000;
// Resting: under half the time of a short window on the processor.
constexpr int RestWindowMs = 20;
constexpr qint64 RestCpuMs = 10;
constexpr int RestWithinMs = 2000;
// Marks the copy's own lines in its history: no ASCII peer can send it.
const QString NickName = QStringLiteral("\u00a7");

quint16 port = 0;

void check(bool rule, const char* what)
{
    if (!rule) {
        std::fprintf(stderr, "fuzz_peer: %s\n", what);
        std::abort();
    }
}

// Runs the copy's loop, resting while it has nothing to do, until the
// condition holds or the time is up.
bool turnLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer look;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() >= timeoutMs)
            loop.quit();
    });
    look.start(qMin(5, timeoutMs));
    if (!condition())
        loop.exec();
    return condition();
}

qint64 threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// With nothing more coming in, the loop finishes its work and then rests,
// whatever state the sockets were left in.
bool comesToRest()
{
    for (int waited = 0; waited < RestWithinMs; waited += RestWindowMs) {
        const qint64 before = threadCpuMs();
        turnLoopUntil([] { return false; }, RestWindowMs);
        if (threadCpuMs() - before < RestCpuMs)
            return true;
    }
    return false;
}

int connectPeer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback the handshake completes within the call while the copy's
    // listening queue has room; otherwise the peer just waits.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void readWhatWaits(int fd)
{
    char discarded[4096];
    while (::recv(fd, discarded, sizeof discarded, MSG_DONTWAIT) > 0) { }
}

// The input, read as a script.
class Script final {
public:
    Script(const std::uint8_t* data, std::size_t size)
        : at(data)
        , end(data + size)
    {
    }
    bool done() const { return at == end; }
    std::uint8_t next() { return at == end ? 0 : *at++; }
    QByteArrayView take(std::size_t count)
    {
        count = qMin<std::size_t>(count, static_cast<std::size_t>(end - at));
        const QByteArrayView bytes(reinterpret_cast<const char*>(at), static_cast<qsizetype>(count));
        at += count;
        return bytes;
    }

private:
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;
};

enum class Ending { Open, InOrder, Reset };

// The peers of one input and what the partner sent.
class Peers final {
public:
    explicit Peers(TForm1& copy)
        : copy(copy)
    {
        descriptors.fill(-1);
        descriptors[0] = partner = connectPeer();
        check(partner >= 0, "the partner cannot connect");
    }
    ~Peers()
    {
        for (const int fd : descriptors)
            if (fd >= 0)
                ::close(fd);
    }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    void run(Script& script)
    {
        int pausedMs = 0;
        for (int count = 0; count < MostOperations && !script.done(); ++count) {
            const std::uint8_t operation = script.next();
            int& fd = descriptors[(operation >> 4) & 3];
            switch (operation & 15) {
            case 1: {
                const char urgent = static_cast<char>(script.next());
                send(fd, QByteArrayView(&urgent, 1), MSG_OOB);
                break;
            }
            case 2: {
                const int ms = qMin(script.next() % 32, MostPauseMs - pausedMs);
                pausedMs += ms;
                turnLoopUntil([] { return false; }, ms);
                break;
            }
            case 3:
                reset(fd);
                break;
            case 4:
                closeInOrder(fd);
                break;
            case 5:
                closeInOrder(fd);
                fd = connectPeer();
                break;
            case 6:
                if (fd >= 0 && ::shutdown(fd, SHUT_WR) == 0 && fd == partner && ending == Ending::Open)
                    ending = Ending::InOrder;
                break;
            case 7: {
                const int size = (script.next() + 1) * 512;
                const std::uint8_t first = script.next();
                QByteArray run(size, Qt::Uninitialized);
                char* byte = run.data();
                // Printable ASCII from a low start, every byte value from a high one.
                for (int i = 0; i < size; ++i)
                    byte[i] = static_cast<char>(first < 128 ? ' ' + (first + i) % 95 : (first + i) % 256);
                send(fd, run, 0);
                break;
            }
            case 8:
                enter(script.next() % 64);
                break;
            default:
                send(fd, script.take(script.next()), 0);
            }
        }
        for (int& fd : descriptors)
            closeInOrder(fd);
    }

    Ending ending = Ending::Open;
    QByteArray sentByPartner;
    // A partner that closed with bytes still in its system's queue is reset
    // by that system when a line from the copy arrives after the close (the
    // copy may hold a short line back until the last one is acknowledged):
    // those bytes may be lost.
    qsizetype mayBeLost() const { return typed ? unsentAtClose : 0; }

private:
    void send(int& fd, QByteArrayView bytes, int flags)
    {
        if (fd < 0)
            fd = connectPeer();
        bytes = bytes.first(qMin(bytes.size(), MostBytes - sentInAll));
        if (fd < 0 || bytes.isEmpty())
            return;
        const ssize_t sent
            = ::send(fd, bytes.data(), static_cast<size_t>(bytes.size()), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            return;
        sentInAll += sent;
        if (fd == partner && ending == Ending::Open)
            sentByPartner += bytes.first(sent);
    }

    void reset(int& fd)
    {
        if (fd < 0)
            return;
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        end(fd, Ending::Reset);
    }

    void closeInOrder(int& fd)
    {
        if (fd < 0)
            return;
        // A close with unread input would be a reset.
        readWhatWaits(fd);
        end(fd, Ending::InOrder);
    }

    void end(int& fd, Ending how)
    {
        if (fd == partner) {
            // A reset after the partner's end of sending still loses bytes.
            if (ending != Ending::Reset)
                ending = how;
            ::ioctl(fd, SIOCOUTQ, &unsentAtClose);
            // Its number may come back for a later peer.
            partner = -1;
        }
        ::close(fd);
        fd = -1;
    }

    void enter(int letters)
    {
        typed = true;
        QString line;
        for (int i = 0; i < letters; ++i)
            line += QLatin1Char(static_cast<char>('a' + i % 26));
        copy.Memo2->setPlainText(line);
        copy.Memo2->moveCursor(QTextCursor::End);
        QTest::keyClick(copy.Memo2, Qt::Key_Return);
    }

    TForm1& copy;
    std::array<int, 4> descriptors{};
    int partner = -1;
    int unsentAtClose = 0;
    bool typed = false;
    qsizetype sentInAll = 0;
};

// What the history shows of the peers' text: every line but the copy's
// own, joined without line breaks.
QString shownByPeers(const TForm1& copy)
{
    QString shown;
    const QString own = NickName + QLatin1Char(':');
    for (QTextBlock block = copy.Memo1->document()->begin(); block.isValid(); block = block.next())
        if (!block.text().startsWith(own))
            shown += block.text();
    return shown;
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// The sent text with a stretch cut out from each NUL on: a prefix up to the
// first NUL, then the rest a subsequence of what was sent.
bool cutFromNuls(const QString& shown, QByteArrayView sent)
{
    const qsizetype firstNul = sent.indexOf('\0');
    if (!shown.startsWith(QLatin1String(sent.first(firstNul < 0 ? sent.size() : firstNul))))
        return false;
    qsizetype at = 0;
    for (const QChar c : shown) {
        while (at < sent.size() && sent[at] != c.toLatin1())
            ++at;
        if (at++ == sent.size())
            return false;
    }
    return true;
}

void checkHistory(const TForm1& copy, const QByteArray& sent, qsizetype mayBeLost)
{
    QByteArray text = sent;
    text.replace('\r', QByteArray()).replace('\n', QByteArray());
    const QString shown = shownByPeers(copy);
    check(!shown.contains(QChar::Null), "a NUL shows in the history");
    if (!isAscii(text)) {
        check(shown.size() <= text.size(), "the history shows more characters than bytes were sent");
        return;
    }
    if (mayBeLost > 0) {
        if (!text.contains('\0'))
            check(text.startsWith(shown.toLatin1()) && shown.size() >= text.size() - mayBeLost,
                  "the history does not show what the partner sent before its close, up to what its reset lost");
        return;
    }
    if (!text.contains('\0')) {
        if (shown != QLatin1String(text)) {
            qsizetype same = 0;
            while (same < shown.size() && same < text.size() && shown[same] == QLatin1Char(text[same]))
                ++same;
            std::fprintf(stderr, "fuzz_peer: sent %lld bytes \"%.80s\", shown %lld, the same up to %lld\n",
                         static_cast<long long>(text.size()), text.constData(), static_cast<long long>(shown.size()),
                         static_cast<long long>(same));
        }
        check(shown == QLatin1String(text), "the history does not show what the partner sent before its close");
        return;
    }
    check(cutFromNuls(shown, text), "the history is not what the partner sent, cut at its NULs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the input devices that key clicks bring in would
    // outlive it at exit.
    static auto* app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    QApplication::setQuitOnLastWindowClosed(false);
    defaultDisplay::setDisplay([](const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Fuzzers may run side by side: a port taken by another is given up.
    std::unique_ptr<TForm1> copy;
    for (int attempt = 0; attempt < 20 && !(copy && copy->IsServer); ++attempt) {
        if (attempt > 0 || port == 0)
            port = support::freePort();
        copy = std::make_unique<TForm1>(port, discovery::NoPrivatePort);
    }
    check(copy->IsServer, "the copy does not take the server role");
    copy->NickName = NickName;
    copy->InputQuery = [](const QString&, const QString&, QString&) { return false; };
    copy->show();

    {
        support::StallMeter meter;
        Peers peers(*copy);
        Script script(data, size);
        peers.run(script);
        if (peers.ending == Ending::InOrder) {
            // Taken as the partner, then let go.
            check(turnLoopUntil([&] { return copy->Busy && copy->ServerSocket1->activeConnections() == 0; }, LetGoMs),
                  "a partner that closed in order is not let go");
            checkHistory(*copy, peers.sentByPartner, peers.mayBeLost());
        }
        check(meter.longestUntilNow() < LongestPauseMs, "the copy's loop paused for seconds");
    }

    check(comesToRest(), "the copy's loop spins while idle");

    copy.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
