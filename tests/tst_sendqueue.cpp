#include "SupportSystem.h"
#include "platform/sockets/SendQueue.h"
#include "platform/sockets/StreamSocket.h"

#include <QTest>

// The send queue on its own: texts sealed a piece at a time as they go
// out, the channel's own bytes among them, and what it knows of texts
// that did not go out whole. Its sends are the test's own.
namespace {

constexpr qsizetype Piece = 256 * 1024;

// Seals by framing each piece with its number, so the stream shows which
// piece went where.
struct Framing {
    int pieces = 0;
    bool broken = false;

    QByteArray frame(QByteArrayView plain, int number) const
    {
        return '<' + QByteArray::number(number) + ':' + plain.toByteArray() + '>';
    }
    SendQueue::Seal seal()
    {
        return [this](QByteArrayView plain) { return broken ? QByteArray() : frame(plain, ++pieces); };
    }
    // The stream a text makes, sealed from piece number first on.
    QByteArray stream(const QByteArray& text, int first) const
    {
        QByteArray sealed;
        for (qsizetype at = 0; at < text.size(); at += Piece)
            sealed += frame(QByteArrayView(text).sliced(at, qMin(Piece, text.size() - at)), first++);
        return sealed;
    }
};

QByteArray textOf(qsizetype size, char letter)
{
    QByteArray text(size, letter);
    for (qsizetype at = 0; at < size; at += 1000)
        text[at] = static_cast<char>('0' + at / 1000 % 10);
    return text;
}

// A system that takes at most room bytes, then has no room.
struct System {
    QByteArray stream;
    qint64 room = std::numeric_limits<qint64>::max();

    SendQueue::Send send()
    {
        return [this](const char* data, std::size_t size) -> qint64 {
            const qint64 taken = qMin(room, static_cast<qint64>(size));
            if (taken == 0) {
                support::leaveNoRoom();
                return -1;
            }
            stream.append(data, taken);
            room -= taken;
            return taken;
        };
    }
    // Flushes until everything is with the system; the flushes it took.
    int drain(SendQueue& queue)
    {
        room = std::numeric_limits<qint64>::max();
        int flushes = 1;
        while (flushes < 1000 && queue.flush(send()) == SendQueue::Paused)
            ++flushes;
        return flushes;
    }
};

}  // namespace

class SendQueueTest final : public QObject {
    Q_OBJECT

private slots:
    void longTextIsSealedOverSeveralFlushes();
    void channelBytesGoWhereTheyWereSealed_data();
    void channelBytesGoWhereTheyWereSealed();
    void textsPartlySealedAreNotYetDelivered_data();
    void textsPartlySealedAreNotYetDelivered();
    void failedSealStopsTheFlush();
};

void SendQueueTest::longTextIsSealedOverSeveralFlushes()
{
    Framing channel;
    SendQueue queue;
    queue.sealWith(channel.seal());
    const QByteArray text = textOf(4 * SendQueue::Limit + Piece / 2, 'a');
    queue.push(text, {});
    queue.push("ann: hi", {});
    // What waits to be sealed counts towards the cap.
    QVERIFY(queue.full());
    System system;
    QCOMPARE(queue.flush(system.send()), SendQueue::Paused);
    QVERIFY(system.stream.size() < text.size() / 2);
    QVERIFY(system.drain(queue) > 1);
    QVERIFY(!queue.waiting());
    QVERIFY(system.stream == channel.stream(text, 1) + channel.stream("ann: hi", channel.pieces));
}

void SendQueueTest::channelBytesGoWhereTheyWereSealed_data()
{
    QTest::addColumn<qint64>("roomFirst");
    QTest::addColumn<int>("piecesBefore");
    QTest::newRow("before any piece is sealed") << qint64(-1) << 0;
    QTest::newRow("while the first piece goes out") << qint64(100) << 1;
    QTest::newRow("after the first piece went out whole") << qint64(Piece + 10) << 2;
}

// A channel's own bytes (its answer to the peer) are sealed when they are
// pushed: the peer must get them after every piece sealed before and
// before every piece sealed after.
void SendQueueTest::channelBytesGoWhereTheyWereSealed()
{
    QFETCH(qint64, roomFirst);
    QFETCH(int, piecesBefore);
    Framing channel;
    SendQueue queue;
    queue.sealWith(channel.seal());
    const QByteArray text = textOf(3 * Piece, 'b');
    queue.push(text, {});
    queue.push("ann: later", {});
    System system;
    if (roomFirst >= 0) {
        system.room = roomFirst;
        QVERIFY(streams::wouldBlock(queue.flush(system.send())));
    }
    QCOMPARE(channel.pieces, piecesBefore);
    queue.pushAhead("[answer]");
    system.drain(queue);
    const QByteArray sealed = channel.stream(text, 1);
    const qsizetype split = channel.stream(text.first(piecesBefore * Piece), 1).size();
    QVERIFY(system.stream == sealed.first(split) + "[answer]" + sealed.sliced(split) + channel.stream("ann: later", 4));
}

void SendQueueTest::textsPartlySealedAreNotYetDelivered_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<bool>("acknowledged");
    for (const bool acknowledged : {false, true}) {
        const char* peer = acknowledged ? "all sent acknowledged" : "nothing acknowledged";
        QTest::addRow("its first piece partly sent, %s", peer) << qint64(100) << false << acknowledged;
        QTest::addRow("all that is sealed sent, the rest not sealed yet, %s", peer)
            << qint64(-1) << false << acknowledged;
        QTest::addRow("all of it sent, %s", peer) << qint64(0) << true << acknowledged;
    }
}

// Give-back and acknowledgement count a text as delivered only once all of
// it is sealed and with the system.
void SendQueueTest::textsPartlySealedAreNotYetDelivered()
{
    QFETCH(qint64, room);
    QFETCH(bool, delivered);
    QFETCH(bool, acknowledged);
    Framing channel;
    SendQueue queue;
    queue.sealWith(channel.seal());
    std::vector<int> givenBack;
    for (int text : {1, 2}) {
        Event<void()> undelivered;
        undelivered.set(this, [&givenBack, text] { givenBack.push_back(text); });
        queue.push(textOf(text == 1 ? 20 * Piece : 10, 'c'), std::move(undelivered));
    }
    System system;
    if (room > 0) {
        system.room = room;
        QVERIFY(streams::wouldBlock(queue.flush(system.send())));
    } else if (room < 0) {
        QCOMPARE(queue.flush(system.send()), SendQueue::Paused);
    } else {
        system.drain(queue);
    }
    // Those not with the system, or, once the peer acknowledged all that
    // was sent, all that are left.
    if (acknowledged)
        queue.forgetAcknowledged(0);
    for (const Event<void()>& giveBack : queue.undelivered(acknowledged, false))
        giveBack();
    QCOMPARE(givenBack, delivered ? std::vector<int>() : std::vector<int>({2, 1}));
}

void SendQueueTest::failedSealStopsTheFlush()
{
    Framing channel;
    channel.broken = true;
    SendQueue queue;
    queue.sealWith(channel.seal());
    queue.push("ann: hi", {});
    System system;
    QCOMPARE(queue.flush(system.send()), streams::protocolError());
    QVERIFY(system.stream.isEmpty());
}

QTEST_GUILESS_MAIN(SendQueueTest)
#include "tst_sendqueue.moc"
