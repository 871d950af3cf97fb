// The private channel beside the plain one, at the sockets' level (the
// window's Enter through it is in bench_delivery): a server socket on
// loopback, as a copy in the server role listens, against peers in threads
// of their own that speak the channel (PrivatePeer.h) or plain TCP.
//
//   bench_private [benchmark options]   every benchmark
//   bench_private first private|plain   one connection, the first of its
//                                       process, in microseconds

#include "BenchSupport.h"
#include "BulkCheck.h"
#include "Partner.h"
#include "PrivatePeer.h"
#include "Samples.h"
#include "Support.h"
#include "conversation/Wire.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"

#include <QString>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr qsizetype BulkSize = 64 * 1024 * 1024;
const QByteArray ProbePrefix("ann: probe ");
constexpr int ProbeDigits = 6;
const char* self = nullptr;

double microsecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// A server socket on a port the system chooses, private or plain. Its
// first connection is the partner; later ones hear the busy notice and go,
// as the window turns them away.
struct Listener {
    Listener(bool privately, int queue)
        : server(0, queue, &context)
    {
        server.setPrivate(privately);
        server.OnClientConnect.set(&context, [this](TServerClientWinSocket* stream) {
            if (++accepted > 1)
                stream->sendAndClose(wire::busyNotice());
        });
        server.OnClientRead.set(&context, [this](TServerClientWinSocket* stream) { text += stream->receiveText(); });
        server.setActive(true);
    }

    QObject context;
    TServerSocket server;
    int accepted = 0;
    QString text;
};

// A listener with its partner connected: a raw socket beside a plain
// listener, the client end of the channel beside a private one.
struct Conversation {
    explicit Conversation(bool privately, int queue = 5)
        : listener(privately, queue)
        , partner(listener.server.port(), privately, [this] { return listener.accepted > 0; })
    {
    }

    TServerClientWinSocket* copy() const { return listener.server.connection(0); }

    Listener listener;
    bench::Partner partner;
};

// From the client's setActive(true) until both ends have reported the
// connection, a private one with its code; false in differ when the two
// codes are not the same.
double connectOnce(bool privately, bool& differ)
{
    Listener listener(privately, 5);
    QObject context;
    TClientSocket client(listener.server.port(), &context);
    client.setPrivate(privately);
    client.setAddress(QStringLiteral("127.0.0.1"));
    bool up = false;
    client.OnConnect.set(&context, [&up](TCustomWinSocket*) { up = true; });
    const auto start = Clock::now();
    client.setActive(true);
    bench::turnLoopUntil([&] { return up && listener.accepted > 0; });
    const auto done = Clock::now();
    differ = client.socket()->privateCode() != listener.server.connection(0)->privateCode()
        || client.socket()->isPrivate() != privately;
    return microsecondsBetween(start, done);
}

// The run's first private connection also makes its key and certificate;
// the rounds start after one that did.
void Connect(benchmark::State& state)
{
    const bool privately = state.range(0) != 0;
    bool differ = false;
    connectOnce(privately, differ);
    int differing = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        samples.push_back(connectOnce(privately, differ));
        differing += differ ? 1 : 0;
        state.SetIterationTime(samples.back() / 1e6);
    }
    state.counters["codes_differ"] = differing;
    bench::reportPercentiles(state, samples);
}

// The same, in a process of its own each round, where it is the first.
void FirstConnect(benchmark::State& state)
{
    const QByteArray command = '"' + QByteArray(self) + "\" first " + (state.range(0) ? "private" : "plain");
    int failures = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        FILE* child = ::popen(command.constData(), "r");
        double microseconds = -1;
        if (!child || std::fscanf(child, "%lf", &microseconds) != 1)
            ++failures;
        if (child)
            ::pclose(child);
        samples.push_back(microseconds);
        state.SetIterationTime(microseconds / 1e6);
    }
    state.counters["failures"] = failures;
    bench::reportPercentiles(state, samples);
}

// Hands a line to the connection, as Enter does once the window has made
// it, until the peer asleep in its read has it, opened.
void SendToWaitingPeer(benchmark::State& state)
{
    Conversation conversation(state.range(0) != 0);
    const QByteArray line("ann: hello");
    std::vector<double> samples;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        bench::WaitingReader peer = conversation.partner.waitFor(line.size());
        const auto start = Clock::now();
        conversation.copy()->sendText(line);
        samples.push_back(microsecondsBetween(start, peer.arrival()));
        state.SetIterationTime(samples.back() / 1e6);
    }
    bench::reportPercentiles(state, samples);
}

// One message of 64 MiB until the peer has its last byte.
void BulkToPeer(benchmark::State& state)
{
    const QByteArray message = "ann: " + samples::numberedWords(BulkSize - 5);
    bench::BulkCheck check;
    for (auto _ : state) {
        Conversation conversation(state.range(0) != 0);
        bench::timeBulkToPeer(
            state, check, message, [&](QByteArray* got) { conversation.partner.receive(BulkSize, got); },
            [&] { conversation.copy()->sendText(message); });
    }
    check.report(state);
}

// 64 MiB from the peer until the connection has handed all of it over.
void BulkFromPeer(benchmark::State& state)
{
    const QByteArray payload = samples::numberedWords(BulkSize);
    bench::BulkCheck check;
    for (auto _ : state) {
        Conversation conversation(state.range(0) != 0);
        QString& text = conversation.listener.text;
        // Grown once, not read by read.
        text.reserve(BulkSize);
        support::StallMeter pauses;
        const auto start = Clock::now();
        std::thread sender([&] { conversation.partner.send(payload); });
        bench::turnLoopUntil([&] { return text.size() >= payload.size(); });
        sender.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        check.paused(pauses);
        check.received(payload, text.toLatin1());
    }
    check.report(state);
}

QByteArray probe(int index)
{
    return ProbePrefix + QByteArray::number(index).rightJustified(ProbeDigits, '0');
}

// Peers that open handshakes to the private listener one after another,
// each thread alternating: one that connects and says nothing, kept open
// until its thread has 32 newer such, and one that completes its handshake
// and code and waits for its busy notice.
class HandshakeFlood final {
public:
    HandshakeFlood(quint16 port, int threads)
    {
        for (int i = 0; i < threads; ++i)
            peers.emplace_back([this, port] { flood(port); });
    }
    // Ends the flood; the loop must turn until finished().
    void stop() { running = false; }
    bool finished() const { return ended == static_cast<int>(peers.size()); }
    ~HandshakeFlood()
    {
        for (std::thread& peer : peers)
            peer.join();
    }
    HandshakeFlood(const HandshakeFlood&) = delete;
    HandshakeFlood& operator=(const HandshakeFlood&) = delete;

    std::atomic<int> stalled{0};
    std::atomic<int> completed{0};
    std::atomic<int> turnedAway{0};

private:
    void flood(quint16 port)
    {
        std::deque<int> silent;
        const QByteArray notice = wire::busyNotice();
        while (running) {
            silent.push_back(bench::connectTo(port));
            ++stalled;
            if (silent.size() > 32) {
                ::close(silent.front());
                silent.pop_front();
            }
            bench::PrivatePeer peer(port, 2s);
            if (!peer.up())
                continue;
            ++completed;
            QByteArray heard;
            peer.receive(notice.size(), &heard);
            turnedAway += heard == notice ? 1 : 0;
        }
        for (const int fd : silent)
            ::close(fd);
        ++ended;
    }

    std::atomic<bool> running{true};
    std::atomic<int> ended{0};
    std::vector<std::thread> peers;
};

// A private conversation for SECONDS, a line handed to the connection
// from the loop's queue every 100 ms and timed until the partner has it,
// with the handshake flood beside it or without.
void LinesDuringFlood(benchmark::State& state)
{
    const int floodThreads = static_cast<int>(state.range(0));
    constexpr int Seconds = 10;
    for (auto _ : state) {
        Conversation conversation(true, 64);
        std::mutex mutex;
        std::vector<Clock::time_point> pressed;
        std::vector<double> lineMs;
        std::atomic<bool> typing{true};
        std::atomic<bool> reading{true};
        const auto start = Clock::now();
        std::thread reader([&] {
            QByteArray stream;
            while (reading) {
                const QByteArray got = conversation.partner.peer()->receiveSome();
                const auto now = Clock::now();
                stream += got;
                for (qsizetype at; (at = stream.indexOf(ProbePrefix)) >= 0
                     && stream.size() >= at + ProbePrefix.size() + ProbeDigits;) {
                    const int index = stream.mid(at + ProbePrefix.size(), ProbeDigits).toInt();
                    stream.remove(0, at + ProbePrefix.size() + ProbeDigits);
                    const std::lock_guard lock(mutex);
                    lineMs.push_back(microsecondsBetween(pressed.at(static_cast<size_t>(index)), now) / 1000);
                }
            }
        });
        std::thread typist([&] {
            for (int index = 0; typing; ++index) {
                std::this_thread::sleep_until(start + 50ms + index * 100ms);
                {
                    const std::lock_guard lock(mutex);
                    pressed.push_back(Clock::now());
                }
                QMetaObject::invokeMethod(
                    &conversation.listener.context,
                    [&conversation, index] { conversation.copy()->sendText(probe(index)); }, Qt::QueuedConnection);
            }
        });
        std::unique_ptr<HandshakeFlood> flood;
        if (floodThreads > 0)
            flood = std::make_unique<HandshakeFlood>(conversation.listener.server.port(), floodThreads);
        support::StallMeter pauses;
        support::runLoopUntil([] { return false; }, Seconds * 1000);
        typing = false;
        if (flood) {
            flood->stop();
            support::runLoopUntil([&] { return flood->finished(); }, 60000);
        }
        typist.join();
        support::runLoopUntil(
            [&] {
                const std::lock_guard lock(mutex);
                return lineMs.size() >= pressed.size();
            },
            10000);
        pauses.stop();
        // The partner's last read ends with the connection.
        reading = false;
        conversation.copy()->close();
        reader.join();

        const std::lock_guard lock(mutex);
        std::vector<double> sorted = lineMs;
        std::sort(sorted.begin(), sorted.end());
        state.counters["lines"] = static_cast<double>(pressed.size());
        state.counters["lines_missing"] = static_cast<double>(pressed.size() - lineMs.size());
        state.counters["line_p50_ms"] = sorted.empty() ? -1 : sorted[sorted.size() / 2];
        state.counters["line_max_ms"] = sorted.empty() ? -1 : sorted.back();
        state.counters["longest_pause_ms"] = static_cast<double>(pauses.longest);
        state.counters["pauses_over_100ms"] = static_cast<double>(
            std::count_if(pauses.gaps.begin(), pauses.gaps.end(), [](double gap) { return gap > 100; }));
        if (flood) {
            state.counters["stalled_per_s"] = flood->stalled.load() / static_cast<double>(Seconds);
            state.counters["completed_per_s"] = flood->completed.load() / static_cast<double>(Seconds);
            state.counters["turned_away"] = flood->turnedAway.load();
            flood.reset();
        }
        state.SetIterationTime(Seconds);
    }
}

int first(bool privately)
{
    bool differ = false;
    const double microseconds = connectOnce(privately, differ);
    std::printf("%.1f\n", microseconds);
    return differ ? 1 : 0;
}

}  // namespace

BENCHMARK(Connect)->Apply(bench::plainAndPrivate)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstConnect)->Apply(bench::plainAndPrivate)->Iterations(15)->Unit(benchmark::kMicrosecond);
BENCHMARK(SendToWaitingPeer)->Apply(bench::plainAndPrivate)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BulkToPeer)->Apply(bench::plainAndPrivate)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BulkFromPeer)->Apply(bench::plainAndPrivate)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LinesDuringFlood)
    ->ArgName("flood_threads")
    ->Arg(0)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    self = argv[0];
    // A peer of the flood whose handshake the listener dropped fails its
    // send, and goes on.
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "first") == 0)
        return first(std::strcmp(argv[2], "private") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
