#pragma once

// What the benchmarks share: a raw loopback pair, a peer's read that waits,
// the event loop turned until a condition, and percentiles of per-round
// samples.

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A blocking connection to port on loopback, without Nagle's delay.
inline int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Two raw sockets joined on loopback: the baseline for every comparison.
struct RawPair {
    RawPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        sender = connectTo(ntohs(address.sin_port));
        receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~RawPair()
    {
        ::close(sender);
        ::close(receiver);
    }
    RawPair(const RawPair&) = delete;
    RawPair& operator=(const RawPair&) = delete;

    int sender = -1;
    int receiver = -1;
};

// How long a blocking send or receive on fd waits before it fails.
inline void setTimeout(int fd, int option, std::chrono::milliseconds patience)
{
    const timeval value{static_cast<time_t>(patience.count() / 1000),
                        static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

inline void sendAll(int fd, const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Reads with readPiece(into, most) until count bytes are there or a read
// gives nothing (the stream ended); how many came. kept, if given, gets the
// bytes.
template <typename ReadPiece>
qsizetype receivePieces(qsizetype count, QByteArray* kept, ReadPiece readPiece)
{
    std::vector<char> buffer(1 << 16);
    qsizetype got = 0;
    while (got < count) {
        const qsizetype n = readPiece(buffer.data(), std::min(qsizetype(buffer.size()), count - got));
        if (n <= 0)
            break;
        if (kept)
            kept->append(buffer.data(), n);
        got += n;
    }
    return got;
}

// Receives until count bytes are there or the stream ends; how many came.
// kept, if given, gets the bytes.
inline qsizetype receiveExactly(int fd, qsizetype count, QByteArray* kept = nullptr)
{
    return receivePieces(count, kept,
                         [fd](char* into, qsizetype most) { return ::recv(fd, into, static_cast<size_t>(most), 0); });
}

// A peer's read in a thread of its own that is already asleep in it when
// the clock starts, as a partner process waits: the send must wake it.
class WaitingReader final {
public:
    // receive blocks until the bytes awaited are there; prepare, if given,
    // runs in the reader's thread first, before the clock starts.
    explicit WaitingReader(std::function<void()> receive, const std::function<void()>& prepare = {})
        : reader([this, receive = std::move(receive), prepare] {
            if (prepare)
                prepare();
            ready = true;
            receive();
            arrived = Clock::now();
        })
    {
        // Long enough for the thread to block in recv; this thread stays
        // busy meanwhile, as a copy that is handling a key is.
        const auto until = Clock::now() + std::chrono::microseconds(200);
        while (!ready || Clock::now() < until)
            std::this_thread::yield();
    }
    // A raw peer's count bytes on fd.
    WaitingReader(int fd, qsizetype count)
        : WaitingReader([fd, count] { receiveExactly(fd, count); })
    {
    }
    // When the bytes were there; waits for them.
    Clock::time_point arrival()
    {
        reader.join();
        return arrived;
    }

private:
    std::atomic<bool> ready{false};
    Clock::time_point arrived;
    std::thread reader;
};

// Runs the event loop without sleeping until the condition holds. A
// benchmark still waiting after ten minutes has failed, and ends.
template <class Condition>
void turnLoopUntil(Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    // Wakes the loop now and then to look at the clock.
    QTimer wake;
    wake.start(100);
    while (!condition()) {
        if (Clock::now() > deadline) {
            std::fputs("benchmark: gave up waiting after ten minutes\n", stderr);
            std::exit(EXIT_FAILURE);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Reports the median and the 99th percentile of per-round samples.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& microseconds)
{
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&microseconds](double share) {
        return microseconds[static_cast<size_t>(share * static_cast<double>(microseconds.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = microseconds.back();
}

// Registers a benchmark twice, plain (private:0) and through the private
// channel (private:1), each timed by hand: BENCHMARK(f)->Apply(plainAndPrivate).
inline void plainAndPrivate(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("private")->Arg(0)->Arg(1)->UseManualTime();
}

// One QApplication on the offscreen platform for a whole benchmark program.
#define QUILLORY_BENCHMARK_MAIN()                \
    int main(int argc, char** argv)              \
    {                                            \
        qputenv("QT_QPA_PLATFORM", "offscreen"); \
        QApplication app(argc, argv);            \
        benchmark::Initialize(&argc, argv);      \
        benchmark::RunSpecifiedBenchmarks();     \
        benchmark::Shutdown();                   \
        return 0;                                \
    }

}  // namespace bench
