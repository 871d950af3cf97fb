#pragma once

// Helpers shared by the tests: loopback peers, free ports, and a capture of
// what the default display would show.

#include "RawPeer.h"
#include "SupportSystem.h"
#include "Unit1.h"
#include "platform/sockets/StreamSocket.h"
#include "platform/sockets/TClientSocket.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/DefaultDisplay.h"
#include "platform/widgets/TSpeedButton.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace support {

// A port that nothing on this machine listens on right now, for a copy.
// A copy gives up its port when it connects somewhere and takes it again
// later, so the port lies below the range the kernel hands out to outgoing
// connections, where no peer's own end can take it meanwhile. Servers that
// keep their port listen on port 0 and read the port they got instead.
inline quint16 freePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 32000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, port))
            return port;
    }
    return 0;
}

// The role of the copy and the channel to its peer, as a row names them.
inline const char* roleOf(bool asClient, bool privately)
{
    if (privately)
        return asClient ? "client role, private" : "server role, private";
    return asClient ? "client role" : "server role";
}

// A table of the copy's two roles over either channel, with the columns
// asClient and privately.
inline void rolesOverEitherChannel()
{
    QTest::addColumn<bool>("asClient");
    QTest::addColumn<bool>("privately");
    for (const bool privately : {false, true})
        for (const bool asClient : {false, true})
            QTest::newRow(roleOf(asClient, privately)) << asClient << privately;
}

// What a read's bytes show as in the history, the same in either role; a
// table of cases with the columns bytes and history.
inline void receivedCases()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("history");
    QTest::newRow("two messages together") << QByteArray("ann: oneann: two") << "ann: oneann: two\n";
    QTest::newRow("CR LF breaks lines") << QByteArray("ann: a\r\nb\r\nc") << "ann: a\nb\nc\n";
    QTest::newRow("LF breaks lines") << QByteArray("ann: a\nb") << "ann: a\nb\n";
    QTest::newRow("NUL ends the text") << QByteArray("ann: seen\0unseen", 16) << "ann: seen\n";
    QTest::newRow("Windows-1252") << QByteArray("ann: caf\xe9 \x80") << QString::fromUtf8("ann: café €\n");
    QTest::newRow("UTF-8") << QByteArray("ann: caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("ann: café €\n");
    // Bytes a hostile peer may send: all shown as plain characters.
    QTest::newRow("lone CR") << QByteArray("a\rb") << "a\nb\n";
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xc3(") << QString::fromUtf8("ÿþÃ(\n");
    QTest::newRow("control characters") << QByteArray("\x01\x1b[31mred\x7f")
                                        << QString::fromUtf8("\x01\x1b[31mred\x7f\n");
    QTest::newRow("bold markup") << QByteArray("<b>x</b>") << "<b>x</b>\n";
    QTest::newRow("image markup") << QByteArray("<img src=x>") << "<img src=x>\n";
    QTest::newRow("entity") << QByteArray("&lt;&amp;") << "&lt;&amp;\n";
}

// A copy that holds the server role on a port of its own; tests that run
// in parallel may race for a port, so a taken one is given up for another.
// With no private port it offers no private channel, as older copies do.
inline std::unique_ptr<TForm1> serverCopy(quint16& port, quint16 privatePort = discovery::NoPrivatePort)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        port = freePort();
        auto copy = std::make_unique<TForm1>(port, privatePort);
        if (copy->IsServer)
            return copy;
    }
    return nullptr;
}

// A copy in the server role that offers the private channel as well, on
// two ports of its own.
inline std::unique_ptr<TForm1> privateServerCopy(quint16& port, quint16& privatePort)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        privatePort = freePort();
        auto copy = serverCopy(port, privatePort);
        if (copy && copy->ServerSocket2->active())
            return copy;
    }
    return nullptr;
}

// Runs the event loop until the condition holds or the time is up. Unlike
// QTest::qWaitFor it never sleeps between turns, so the loop answers socket
// activity at once, as the program's own loop does.
inline bool runLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QDeadlineTimer deadline(timeoutMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired())
            loop.quit();
    });
    check.start(5);
    if (!condition())
        loop.exec();
    return condition();
}

// The processor time this process takes while its loop idles for the given
// time: a loop that spins takes nearly all of it.
inline qint64 processorMsWhileIdle(int wallMs)
{
    const qint64 before = processorMs();
    runLoopUntil([] { return false; }, wallMs);
    return processorMs() - before;
}

// A raw TCP peer on loopback that is not this program.
inline std::unique_ptr<QTcpSocket> connectPeer(quint16 port)
{
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(QHostAddress::LocalHost, port);
    if (!peer->waitForConnected(5000))
        return nullptr;
    return peer;
}

// All a blocking peer receives until the stream ends; a time-out or an
// error ends it too, marked so it can never pass for text.
inline QByteArray readToEnd(qintptr fd)
{
    QByteArray received;
    char buffer[4096];
    for (;;) {
        const qint64 got = receiveRaw(fd, buffer, sizeof buffer);
        if (got == 0)
            return received;
        if (got < 0)
            return received + "<no end of stream>";
        received.append(buffer, got);
    }
}

// Keeps the process from opening any descriptor beyond those it has open
// now, until release() or the end of its scope, where the system allows.
class NoFreeDescriptors final {
public:
    NoFreeDescriptors()
        : held(holdDescriptors())
    {
    }
    ~NoFreeDescriptors() { release(); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    bool holds() const { return held; }
    void release()
    {
        if (std::exchange(held, false))
            releaseDescriptors();
    }

private:
    bool held;
};

// The history as the bytes it shows, without the line breaks between reads.
inline QString historyWithoutBreaks(const QPlainTextEdit& history)
{
    return history.toPlainText().remove(QLatin1Char('\n'));
}

// Reads until the peer's side of the stream has ended, within a deadline.
// The event loop keeps turning meanwhile, so the copy under test can act.
inline QByteArray readUntilClosed(QTcpSocket& peer, int timeoutMs = 5000)
{
    QByteArray received;
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] {
            received += peer.readAll();
            return peer.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return received + peer.readAll();
}

// Whether the system shows the table that attemptsTo() and unreadBytes()
// read; a case that needs it is skipped with this reason where it does not.
inline constexpr const char* NoTcpTable = "the system shows no table of its TCP connections and their queues";
inline bool showsTcpTable()
{
    return tcpRows().has_value();
}

// How many sockets of this process are still trying to connect to the port.
inline int attemptsTo(quint16 port)
{
    int attempts = 0;
    for (const TcpRow& row : tcpRows().value_or(QList<TcpRow>()))
        attempts += row.ours && row.remotePort == port && row.connecting;
    return attempts;
}

// How many bytes the system holds that the socket on localPort has not read
// yet from its peer on remotePort; -1 when there is no such connection.
inline int unreadBytes(quint16 localPort, quint16 remotePort)
{
    for (const TcpRow& row : tcpRows().value_or(QList<TcpRow>()))
        if (row.localPort == localPort && row.remotePort == remotePort)
            return row.unread;
    return -1;
}

// What the default display shows for a failed system call and for a peer's
// reset, in the copy's words with this system's code and its text.
inline QString systemCallMessage(int code, const char* api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(streams::errorText(code))
        .arg(code)
        .arg(QLatin1String(api));
}
inline QString resetMessage()
{
    return QStringLiteral("Asynchronous socket error %1.").arg(resetCode());
}

// Whether a read on a connection that its peer reset reports the reset; a
// case that needs it is skipped with this reason where it does not.
inline constexpr const char* NoResetOnRead
    = "recv on a connection its peer had reset returned 0, as at an orderly end: the reset is not told to a read";
inline bool readsReportReset()
{
    static const bool reports = [] {
        constexpr quint32 Loopback = 0x7f000001;
        const Descriptor listener = streams::listening(Loopback, 0, 1);
        Descriptor peer = streams::connecting(Loopback, streams::localPort(listener.get()));
        Descriptor accepted;
        std::optional<int> code;
        runLoopUntil(
            [&] {
                if (code)
                    return true;
                if (!accepted.valid()) {
                    streams::NextAccept next = streams::NextAccept::Stop;
                    accepted = streams::accept(listener.get(), next);
                } else if (peer.valid()) {
                    if (streams::attemptResult(peer.get()) == 0) {
                        streams::setResetOnClose(peer.get());
                        peer.reset();
                    }
                } else {
                    char byte = 0;
                    const qint64 got = streams::receive(accepted.get(), &byte, 1);
                    const int error = got < 0 ? streams::lastError() : 0;
                    if (!streams::wouldBlock(error))
                        code = error;
                }
                return code.has_value();
            },
            5000);
        return code.value_or(0) != 0;
    }();
    return reports;
}

// Ends the peer's connection with a reset instead of an orderly close.
inline void resetPeer(QTcpSocket& peer)
{
    streams::setResetOnClose(peer.socketDescriptor());
    peer.abort();
}

// The pauses of the event loop while it ran: the gaps between the ticks of
// a 5 ms timer, every one and the longest.
class StallMeter final {
public:
    StallMeter()
    {
        clock.start();
        QObject::connect(&tick, &QTimer::timeout, &tick, [this] {
            const qint64 now = clock.nsecsElapsed();
            gaps.push_back(static_cast<double>(now - last) / 1e6);
            longest = qMax(longest, (now - last) / 1000000);
            last = now;
        });
        tick.start(5);
    }
    // With the gap still open, for a stall that lasted until now.
    qint64 longestUntilNow() const { return qMax(longest, (clock.nsecsElapsed() - last) / 1000000); }
    void stop() { tick.stop(); }

    // In milliseconds.
    qint64 longest = 0;
    std::vector<double> gaps;

private:
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
};

// Collects what the default display shows instead of opening an error box.
class DisplayCapture final {
public:
    DisplayCapture()
    {
        defaultDisplay::setDisplay([this](const QString& message) { messages << message; });
    }
    ~DisplayCapture() { defaultDisplay::setDisplay({}); }
    DisplayCapture(const DisplayCapture&) = delete;
    DisplayCapture& operator=(const DisplayCapture&) = delete;

    QStringList messages;
};

// Runs the connect command, answering the address prompt with address.
inline void connectCommand(TForm1& copy, const QString& address)
{
    copy.InputQuery = [address](const QString&, const QString&, QString& value) {
        value = address;
        return true;
    };
    copy.SpeedButton1->click();
}

// The common ground of the window's tests: one copy in the server role on
// a port of its own, with what the default display shows captured.
class ServerFixture {
protected:
    // privately: the copy offers the private channel too, on privatePort.
    bool start(bool privately = false)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        display = std::make_unique<DisplayCapture>();
        privatePort = discovery::NoPrivatePort;
        form = privately ? privateServerCopy(port, privatePort) : serverCopy(port);
        if (form)
            form->show();
        return form != nullptr;
    }

    void stop()
    {
        form.reset();
        display.reset();
    }

    // A raw peer that the copy has taken as its partner.
    std::unique_ptr<QTcpSocket> partnerOf(TForm1& copy)
    {
        auto partner = connectPeer(port);
        if (partner && !QTest::qWaitFor([&copy] { return copy.Busy; }, 5000))
            return nullptr;
        return partner;
    }

    static void connectCommand(TForm1& copy, const QString& address) { support::connectCommand(copy, address); }

    // A client copy connected to a server that is not this program. The
    // server holds the port only until it has accepted the connection, so
    // the client may take the port afterwards; the fixture's copy gives it up.
    struct RawServerSession {
        std::unique_ptr<TForm1> client;
        std::unique_ptr<QTcpSocket> server;
    };
    RawServerSession clientOfRawServer()
    {
        form.reset();
        RawServerSession session;
        QTcpServer listener;
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return session;
        port = listener.serverPort();
        session.client = std::make_unique<TForm1>(port, discovery::NoPrivatePort);
        connectCommand(*session.client, QStringLiteral("127.0.0.1"));
        if (!QTest::qWaitFor([&listener] { return listener.hasPendingConnections(); }, 5000))
            return session;
        session.server.reset(listener.nextPendingConnection());
        session.server->setParent(nullptr);
        if (!QTest::qWaitFor([&session] { return session.client->ClientSocket1->active(); }, 5000))
            session.server.reset();
        return session;
    }

    std::unique_ptr<DisplayCapture> display;
    std::unique_ptr<TForm1> form;
    quint16 port = 0;
    quint16 privatePort = 0;
};

}  // namespace support
