// Hostile peers against a copy in the server role on loopback (offscreen
// platform, real sockets, real widgets):
//
// - a partner writes flat out for SECONDS; meanwhile the copy's loop pauses
//   are measured, a second peer asks every second and waits for its busy
//   notice, a line is typed every second and timed until the partner has
//   it, and resident memory is sampled against the bytes received;
// - a partner never reads while the user sends 40 lines of 256 KiB, Enter
//   each; then it reads, and what was queued must arrive whole and in order.
//
// Each case runs in a process of its own and prints one JSON object:
//
//   bench_flood [SECONDS]                         every case; floods of SECONDS (60)
//   bench_flood flood text|breaks|mixed SECONDS   one flood
//   bench_flood stalled never|reading [ENTERS]    the non-reading partner, or its
//                                                 baseline: the same 40 pastes, ENTERS
//                                                 of them sent to a partner that reads
//   bench_flood bare FILE                         resident memory of a bare
//                                                 QPlainTextEdit holding FILE's text

#include "BenchSupport.h"
#include "Samples.h"
#include "Support.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TStatusBar.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>
#include <QTextDocument>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <linux/sockios.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr double MiB = 1024.0 * 1024.0;
constexpr int StalledLines = 40;
constexpr qsizetype StalledLineSize = 256 * 1024;
const QByteArray ProbePrefix("ann: probe ");
constexpr int ProbeDigits = 6;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double residentMiB()
{
    return static_cast<double>(samples::residentBytes()) / MiB;
}

// The kernel's send and receive queues of the connection from localPort to
// remotePort, in bytes, from its TCP table.
std::pair<qint64, qint64> kernelQueues(quint16 localPort, quint16 remotePort)
{
    for (const support::TcpRow& row : support::tcpRows().value_or(QList<support::TcpRow>()))
        if (row.localPort == localPort && row.remotePort == remotePort)
            return {row.unsent, row.unread};
    return {0, 0};
}

quint16 localPortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

QJsonArray toJson(const std::vector<double>& values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(std::round(value * 10) / 10);
    return array;
}

// What a partner floods with: the same buffer over and over.
QByteArray floodBytes(const QByteArray& kind)
{
    constexpr qsizetype Size = 1024 * 1024;
    if (kind == "breaks")
        return QByteArray(Size, '\n');
    if (kind == "text") {
        // Numbered words, nine to a line, as a long text file being sent.
        QByteArray text = samples::numberedWords(Size);
        for (qsizetype at = 71; at < text.size(); at += 72)
            text[at] = '\n';
        return text;
    }
    // Text with NULs, bare CRs and LFs, stray continuation bytes, cut-off
    // and overlong sequences, and valid two- to four-byte characters.
    static const QByteArray pieces[] = {"\0",
                                        "\r",
                                        "\n",
                                        "\x80",
                                        "\xff",
                                        "\xc3",
                                        "\xe2\x82",
                                        "\xc0\xaf",
                                        "\xc3\xa9",
                                        "\xe2\x82\xac",
                                        "\xf0\x9f\x98\x80",
                                        "word ",
                                        "text"};
    QByteArray mixed;
    quint32 state = 12345;
    while (mixed.size() < Size) {
        state = state * 1664525u + 1013904223u;
        const quint32 pick = (state >> 16) % 64;
        mixed += pick < std::size(pieces) ? pieces[pick] : QByteArray(1, static_cast<char>('a' + pick % 26));
    }
    return mixed;
}

QByteArray probeText(int index)
{
    return "probe " + QByteArray::number(index).rightJustified(ProbeDigits, '0');
}

// Writes the text to a file and has a bare QPlainTextEdit in a process of
// its own hold it: how much more resident memory that takes, in MiB.
double bareHolding(const char* self, const QString& text)
{
    QTemporaryFile file;
    if (!file.open())
        return -1;
    file.write(text.toUtf8());
    file.flush();
    const QByteArray command = '"' + QByteArray(self) + "\" bare \"" + QFile::encodeName(file.fileName()) + '"';
    FILE* bare = ::popen(command.constData(), "r");
    if (!bare)
        return -1;
    double grown = -1;
    if (std::fscanf(bare, "%lf", &grown) != 1)
        grown = -1;
    ::pclose(bare);
    return grown;
}

int bare(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    QWidget window;
    auto* box = new QPlainTextEdit(&window);
    box->resize(409, 281);
    window.show();
    QCoreApplication::processEvents();
    const double before = residentMiB();
    // In pieces that end at line breaks, with the loop turning in between,
    // as the copy took them in: the document gets the same lines, and is
    // laid out as it grows (all at once it would take twice the memory).
    constexpr qsizetype Piece = 64 * 1024;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), qMin(from + Piece, text.size()));
        end = end < 0 ? text.size() : end;
        box->appendPlainText(QStringView(text).sliced(from, end - from).toString());
        QCoreApplication::processEvents();
        from = end + 1;
    }
    QCoreApplication::processEvents();
    std::printf("%.1f\n", residentMiB() - before);
    return 0;
}

// A copy in the server role with NickName set, its window shown, what the
// default display would show counted instead of opening a box.
struct Copy {
    Copy()
        : form(support::serverCopy(port))
    {
        form->show();
        form->NickName = QStringLiteral("ann");
        QCoreApplication::processEvents();
    }
    support::DisplayCapture display;
    quint16 port = 0;
    std::unique_ptr<TForm1> form;

    int partner()
    {
        const int fd = bench::connectTo(port);
        support::runLoopUntil([this] { return form->Busy; }, 10000);
        return fd;
    }
};

QJsonObject flood(const char* self, const QByteArray& kind, int seconds)
{
    Copy copy;
    const int partner = copy.partner();
    const quint16 partnerPort = localPortOf(partner);
    bench::setTimeout(partner, SO_SNDTIMEO, 200ms);
    bench::setTimeout(partner, SO_RCVTIMEO, 200ms);
    const QByteArray bytes = floodBytes(kind);
    const double residentBefore = residentMiB();

    std::atomic<bool> flooding{true};
    std::atomic<bool> sampling{true};
    std::atomic<qint64> sent{0};
    std::mutex mutex;
    std::vector<Clock::time_point> pressed;
    std::vector<double> typedMs;
    std::vector<double> busyMs;
    int busyWrong = 0;
    QJsonArray timeline;
    double residentPeak = residentBefore;
    const auto start = Clock::now();
    const auto received = [&] {
        // What left the partner, less what still waits in the kernel.
        int unsent = 0;
        ::ioctl(partner, SIOCOUTQ, &unsent);
        return sent - unsent - kernelQueues(copy.port, partnerPort).second;
    };

    std::thread writer([&] {
        for (qsizetype from = 0; flooding;) {
            const ssize_t n
                = ::send(partner, bytes.constData() + from, static_cast<size_t>(bytes.size() - from), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                from = (from + n) % bytes.size();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
    });
    // The partner also reads: the typed lines arrive here, one after another.
    std::thread reader([&] {
        QByteArray stream;
        while (sampling) {
            char buffer[4096];
            const ssize_t n = ::recv(partner, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (n < 0)
                continue;
            const auto now = Clock::now();
            stream.append(buffer, n);
            for (qsizetype at;
                 (at = stream.indexOf(ProbePrefix)) >= 0 && stream.size() >= at + ProbePrefix.size() + ProbeDigits;) {
                const int index = stream.mid(at + ProbePrefix.size(), ProbeDigits).toInt();
                stream.remove(0, at + ProbePrefix.size() + ProbeDigits);
                const std::lock_guard lock(mutex);
                typedMs.push_back(msBetween(pressed.at(static_cast<size_t>(index)), now));
            }
        }
    });
    // A key press comes through the window's event queue, as a person's does.
    std::thread typist([&] {
        for (int index = 0; flooding; ++index) {
            std::this_thread::sleep_until(start + 500ms + std::chrono::seconds(index));
            if (!flooding)
                return;
            {
                const std::lock_guard lock(mutex);
                pressed.push_back(Clock::now());
            }
            QMetaObject::invokeMethod(
                copy.form.get(),
                [&copy, index] {
                    QTest::keyClicks(copy.form->Memo2, QString::fromLatin1(probeText(index)));
                    QTest::keyClick(copy.form->Memo2, Qt::Key_Return);
                },
                Qt::QueuedConnection);
        }
    });
    std::thread latecomer([&] {
        const QByteArray notice = wire::busyNotice();
        for (int index = 0; flooding; ++index) {
            std::this_thread::sleep_until(start + std::chrono::seconds(index + 1));
            const auto asked = Clock::now();
            const int peer = support::loopbackPeer(copy.port);
            QByteArray heard;
            char buffer[64];
            for (ssize_t n = 1; peer >= 0 && heard.size() < notice.size() && n > 0;)
                if ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0)
                    heard.append(buffer, n);
            const auto answered = Clock::now();
            ::close(peer);
            const std::lock_guard lock(mutex);
            busyMs.push_back(msBetween(asked, answered));
            busyWrong += heard == notice ? 0 : 1;
        }
    });
    std::thread meter([&] {
        for (int index = 1; sampling; ++index) {
            std::this_thread::sleep_until(start + std::chrono::seconds(index));
            const double resident = residentMiB();
            const std::lock_guard lock(mutex);
            residentPeak = qMax(residentPeak, resident);
            timeline.append(QJsonArray{index, std::round(static_cast<double>(received()) / MiB * 10) / 10,
                                       std::round(resident * 10) / 10});
        }
    });

    support::StallMeter pauses;
    support::runLoopUntil([] { return false; }, seconds * 1000);
    flooding = false;
    const qint64 receivedInFlood = received();
    const auto floodEnded = Clock::now();
    // The helpers finish while the loop still answers them.
    std::atomic<int> finished{0};
    std::thread joiner([&] {
        writer.join();
        typist.join();
        latecomer.join();
        ++finished;
    });
    support::runLoopUntil([&] { return finished == 1; }, 60000);
    // What the kernel still holds for the copy is taken in and shown.
    support::runLoopUntil([&] { return kernelQueues(copy.port, partnerPort).second == 0; }, 120000);
    const double drainMs = msBetween(floodEnded, Clock::now());
    const qint64 receivedInAll = received();
    support::runLoopUntil(
        [&] {
            const std::lock_guard lock(mutex);
            return typedMs.size() >= pressed.size();
        },
        10000);
    pauses.stop();
    sampling = false;
    joiner.join();
    reader.join();
    meter.join();
    const double residentAfter = residentMiB();
    ::close(partner);

    const QString history = copy.form->Memo1->toPlainText();
    const std::lock_guard lock(mutex);
    return {
        {"case", "flood"},
        {"kind", QString::fromLatin1(kind)},
        {"seconds", seconds},
        {"received_mib", static_cast<double>(receivedInFlood) / MiB},
        {"mib_per_s", static_cast<double>(receivedInFlood) / MiB / seconds},
        {"received_with_drain_mib", static_cast<double>(receivedInAll) / MiB},
        {"drain_ms", drainMs},
        {"longest_pause_ms", percentile(pauses.gaps, 1.0)},
        {"pause_p99_ms", percentile(pauses.gaps, 0.99)},
        {"pauses_over_100ms",
         static_cast<int>(std::count_if(pauses.gaps.begin(), pauses.gaps.end(), [](double g) { return g > 100; }))},
        {"busy_ms", toJson(busyMs)},
        {"busy_wrong", busyWrong},
        {"typed_ms", toJson(typedMs)},
        {"typed_missing", static_cast<int>(pressed.size() - typedMs.size())},
        {"resident_before_mib", residentBefore},
        {"resident_peak_mib", qMax(residentPeak, residentAfter)},
        {"resident_after_mib", residentAfter},
        {"resident_timeline", timeline},
        {"history_characters", history.size()},
        {"history_lines", copy.form->Memo1->document()->blockCount() - 1},
        {"bare_holding_history_mib", bareHolding(self, history)},
        {"error_boxes", static_cast<int>(copy.display.messages.size())},
    };
}

// Line i of the pasted text: its number, then numbered words.
QString stalledLine(int index)
{
    return QString::fromLatin1(QByteArray("line ") + QByteArray::number(index).rightJustified(2, '0') + ' '
                               + samples::numberedWords(StalledLineSize - 8));
}

QJsonObject stalled(bool reads, int enters)
{
    Copy copy;
    const int partner = copy.partner();
    const quint16 partnerPort = localPortOf(partner);
    bench::setTimeout(partner, SO_RCVTIMEO, 200ms);
    QCoreApplication::processEvents();

    std::atomic<bool> reading{reads};
    std::atomic<bool> done{false};
    std::atomic<qint64> got{0};
    QByteArray arrived;
    std::thread reader([&] {
        std::vector<char> buffer(1 << 16);
        while (!done) {
            if (!reading) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            const ssize_t n = ::recv(partner, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                arrived.append(buffer.data(), n);
                got += n;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return;
            }
        }
    });

    const double residentBefore = residentMiB();
    QByteArray expected;
    int refused = 0;
    int refusedKept = 0;
    QString refusalNote;
    double longestEnterMs = 0;
    for (int index = 0; index < StalledLines; ++index) {
        const QString line = stalledLine(index);
        copy.form->Memo2->setPlainText(line);
        copy.form->Memo2->moveCursor(QTextCursor::End);
        // The baseline pastes every line too, but presses Enter only as
        // often as the copy took one from the non-reading partner.
        if (index >= enters) {
            support::runLoopUntil([] { return false; }, 20);
            continue;
        }
        // Cleared, so that a refusal's note shows as new.
        copy.form->StatusBar1->setPanelText(TForm1::EventPanel, QString());
        const auto pressed = Clock::now();
        QTest::keyClick(copy.form->Memo2, Qt::Key_Return);
        longestEnterMs = qMax(longestEnterMs, msBetween(pressed, Clock::now()));
        if (copy.form->Memo2->toPlainText() != line) {
            expected += wire::message(copy.form->NickName, line);
        } else {
            ++refused;
            refusedKept += !copy.form->StatusBar1->panelText(TForm1::EventPanel).isEmpty();
            refusalNote = copy.form->StatusBar1->panelText(TForm1::EventPanel);
        }
        // A person's pace: the loop turns between two pastes.
        support::runLoopUntil([] { return false; }, 20);
    }
    support::runLoopUntil([] { return false; }, 500);
    const double residentAfter = residentMiB();
    const qint64 copySendQueue = kernelQueues(copy.port, partnerPort).first;
    const qint64 partnerUnread = kernelQueues(partnerPort, copy.port).second;
    const qint64 inKernel = copySendQueue + partnerUnread;
    const qint64 inProgram = expected.size() - got - inKernel;

    const auto readsAgain = Clock::now();
    reading = true;
    support::runLoopUntil([&] { return got >= expected.size(); }, 120000);
    const double deliverMs = msBetween(readsAgain, Clock::now());
    done = true;
    reader.join();
    ::close(partner);

    return {
        {"case", "stalled"},
        {"partner_reads", reads},
        {"lines", StalledLines},
        {"enters", enters},
        {"line_bytes", StalledLineSize},
        {"accepted", qMin(enters, StalledLines) - refused},
        {"refused", refused},
        {"refused_kept_in_input_box", refusedKept},
        {"refusal_note", refusalNote},
        {"accepted_mib", static_cast<double>(expected.size()) / MiB},
        {"waiting_in_program_mib", static_cast<double>(inProgram) / MiB},
        {"waiting_in_kernel_mib", static_cast<double>(inKernel) / MiB},
        {"resident_before_mib", residentBefore},
        {"resident_after_mib", residentAfter},
        {"longest_enter_ms", longestEnterMs},
        {"deliver_ms", deliverMs},
        {"delivered_whole_in_order", arrived == expected},
        {"error_boxes", static_cast<int>(copy.display.messages.size())},
    };
}

QJsonObject child(const char* self, const QByteArray& arguments)
{
    const QByteArray command = '"' + QByteArray(self) + "\" " + arguments;
    FILE* out = ::popen(command.constData(), "r");
    QByteArray json;
    char buffer[4096];
    for (size_t n; out && (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        json.append(buffer, static_cast<qsizetype>(n));
    if (out)
        ::pclose(out);
    return QJsonDocument::fromJson(json).object();
}

void print(const QJsonObject& object)
{
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QByteArray what = argc > 1 ? argv[1] : "";
    if (what == "bare" && argc == 3)
        return bare(argv[2]);
    if (what == "flood" && argc == 4) {
        print(flood(argv[0], argv[2], std::atoi(argv[3])));
        return 0;
    }
    if (what == "stalled" && argc >= 3) {
        print(stalled(std::strcmp(argv[2], "reading") == 0, argc > 3 ? std::atoi(argv[3]) : StalledLines));
        return 0;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr,
                     "usage: bench_flood [SECONDS] | flood text|breaks|mixed SECONDS | stalled never|reading [ENTERS] "
                     "| bare FILE\n");
        return 2;
    }
    QJsonArray cases;
    for (const char* kind : {"text", "breaks", "mixed"})
        cases.append(child(argv[0], "flood " + QByteArray(kind) + ' ' + QByteArray::number(seconds)));
    // Three rounds: the queue is a few MiB beside a history of tens.
    for (int round = 0; round < 3; ++round) {
        const QJsonObject never = child(argv[0], "stalled never");
        cases.append(never);
        // The baseline: as many Enters, all of them sent to a partner that reads.
        cases.append(child(argv[0], "stalled reading " + QByteArray::number(never["accepted"].toInt(StalledLines))));
    }
    print({{"seconds", seconds}, {"cases", cases}});
    return 0;
}
