#include "platform/sockets/ESocketError.h"
#include "platform/sockets/StreamSocket.h"

#include <QTest>

// The system calls under the socket classes, on whichever system this is:
// the same test runs against the POSIX and the Winsock side.
namespace {

constexpr quint32 Loopback = 0x7f000001;

}  // namespace

class StreamsTest final : public QObject {
    Q_OBJECT

private slots:
    void secondListenerOnThePortFailsToBind();
    void bytesCrossAndTheOrderlyEndReadsAsZero();
    void attemptIntoAFullQueueIsNotMade();
    void systemErrorsHaveTheirOwnTexts();
};

void StreamsTest::secondListenerOnThePortFailsToBind()
{
    const Descriptor first = streams::listening(streams::AnyIpv4Address, 0, 5);
    const quint16 port = streams::localPort(first.get());
    QVERIFY(port != 0);
    try {
        const Descriptor second = streams::listening(streams::AnyIpv4Address, port, 5);
        QFAIL("a second socket listens on a port in use");
    } catch (const ESocketError& e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("Windows socket error: ")), qPrintable(e.message()));
        QVERIFY2(e.message().endsWith(QStringLiteral(", on API 'bind'")), qPrintable(e.message()));
    }
}

void StreamsTest::bytesCrossAndTheOrderlyEndReadsAsZero()
{
    const Descriptor listener = streams::listening(Loopback, 0, 5);
    Descriptor client = streams::connecting(Loopback, streams::localPort(listener.get()));
    Descriptor accepted;
    streams::NextAccept next = streams::NextAccept::Stop;
    QTRY_VERIFY(accepted.valid() || (accepted = streams::accept(listener.get(), next)).valid());
    QTRY_COMPARE(streams::attemptResult(client.get()), std::optional<int>(0));
    QCOMPARE(streams::sendSome(client.get(), "hello", 5), qint64(5));
    QTRY_COMPARE(streams::bytesWaiting(accepted.get()), qsizetype(5));
    char got[16] = {};
    QCOMPARE(streams::receive(accepted.get(), got, sizeof got), qint64(5));
    QCOMPARE(QByteArray(got, 5), QByteArray("hello"));
    QCOMPARE(streams::receive(accepted.get(), got, sizeof got), qint64(-1));
    QVERIFY(streams::wouldBlock(streams::lastError()));
    client.reset();
    QTRY_COMPARE(streams::receive(accepted.get(), got, sizeof got), qint64(0));
}

// Until the system has told how it ended, an attempt is not made: the
// listener's queue is full, so the system holds it back (Linux) or
// refuses it (Windows).
void StreamsTest::attemptIntoAFullQueueIsNotMade()
{
    const Descriptor listener = streams::listening(Loopback, 0, 0);
    const quint16 port = streams::localPort(listener.get());
    const Descriptor filler = streams::connecting(Loopback, port);
    QTRY_COMPARE(streams::attemptResult(filler.get()), std::optional<int>(0));
    const Descriptor held = streams::connecting(Loopback, port);
    QVERIFY(streams::attemptResult(held.get()) != std::optional<int>(0));
}

void StreamsTest::systemErrorsHaveTheirOwnTexts()
{
    const QString timedOut = streams::errorText(streams::timedOut());
    QVERIFY(!timedOut.isEmpty());
    QVERIFY(!timedOut.endsWith(QLatin1Char('\n')));
    QVERIFY(timedOut != streams::errorText(streams::addressNotAvailable()));
}

QTEST_GUILESS_MAIN(StreamsTest)
#include "tst_streams.moc"
