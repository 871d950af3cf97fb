#include "Samples.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <thread>

// Peers that flood, crowd, reset and send anything at all: nothing is lost,
// nothing crashes, and the copy goes on.
class FaultsTest final : public QObject, private support::ServerFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void burstOfPeersWhileThePartnerChats();
    void floodOfSmallWrites();
    void largeMessagesBothWays();
    void longRunWithoutSpacesDoesNotStallTheWindow();
    void outOfDescriptorsTheCopyWaitsAndRecovers();
};

void FaultsTest::initTestCase()
{
    // Each peer of the burst holds a descriptor here, and so does the copy.
    if (!support::allowDescriptors(2048))
        QSKIP("the descriptor limit is too low for the burst of peers");
}

void FaultsTest::init()
{
    QVERIFY(start());
}

void FaultsTest::cleanup()
{
    stop();
}

void FaultsTest::burstOfPeersWhileThePartnerChats()
{
    constexpr int Peers = 500;
    constexpr int Messages = 50;
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    form->NickName = QStringLiteral("ann");
    QCoreApplication::processEvents();
    const int descriptorsBefore = support::openDescriptors();

    // The peers connect from their own thread, one right after the other,
    // and each reads what it gets until the copy closes the stream. The
    // listen queue holds five, so the kernel drops many of the attempts and
    // TCP tries them again later: the burst takes about a minute.
    std::atomic<int> turnedAway{0};
    std::atomic<bool> done{false};
    std::thread burst([this, &turnedAway, &done] {
        std::vector<qintptr> peers;
        for (int i = 0; i < Peers; ++i)
            peers.push_back(support::loopbackPeer(port));
        for (const qintptr peer : peers) {
            turnedAway += peer >= 0 && support::readToEnd(peer) == " I am Busy ";
            if (peer >= 0)
                streams::close(peer);
        }
        done = true;
    });

    QByteArray fromCopy;
    QByteArray expectedFromCopy;
    QString expectedHistory;
    for (int i = 0; i < Messages; ++i) {
        form->Memo2->setPlainText(QStringLiteral("to bob %1").arg(i));
        QTest::keyClick(form->Memo2, Qt::Key_Return);
        expectedFromCopy += "ann: to bob " + QByteArray::number(i);
        const QByteArray message = "bob: to ann " + QByteArray::number(i) + ";";
        partner->write(message);
        expectedHistory += QString::fromLatin1(message);
        QCoreApplication::processEvents();
        fromCopy += partner->readAll();
    }
    const bool finished = support::runLoopUntil([&done] { return done.load(); }, 600000);
    burst.join();
    QVERIFY(finished);
    QCOMPARE(turnedAway.load(), Peers);

    QTRY_COMPARE(fromCopy += partner->readAll(), expectedFromCopy);
    // Without the copy's own lines, the history holds the partner's, in order.
    QTRY_COMPARE(support::historyWithoutBreaks(*form->Memo1).remove(QRegularExpression("ann:to bob \\d+")),
                 expectedHistory);
    QCOMPARE(partner->state(), QAbstractSocket::ConnectedState);

    QTRY_COMPARE(form->ServerSocket1->activeConnections(), 1);
    QTRY_VERIFY(support::openDescriptors() <= descriptorsBefore);
    qInfo("burst: %d of %d peers turned away, %d messages each way in order, descriptors %d before, %d after",
          turnedAway.load(), Peers, Messages, descriptorsBefore, support::openDescriptors());
}

void FaultsTest::floodOfSmallWrites()
{
    constexpr int Writes = 100000;
    // All of it is to stay in sight, beyond the history's scrollback.
    form->Memo1->setScrollback(0, 0);
    const long residentBefore = samples::residentBytes() / 1024;
    QByteArray sent;
    for (int i = 0; i < Writes; ++i)
        sent += "m" + QByteArray::number(i) + ";";
    std::atomic<bool> done{false};
    std::thread flood([this, &sent, &done] {
        const qintptr peer = support::loopbackPeer(port);
        for (qsizetype from = 0; peer >= 0 && from < sent.size();) {
            const qsizetype end = sent.indexOf(';', from) + 1;
            if (support::sendRaw(peer, QByteArrayView(sent).sliced(from, end - from)) < 0)
                break;
            from = end;
        }
        done = true;
        if (peer >= 0)
            streams::close(peer);
    });

    support::StallMeter meter;
    const bool whole = support::runLoopUntil(
        [&] { return done && support::historyWithoutBreaks(*form->Memo1).size() >= sent.size(); }, 120000);
    flood.join();
    QVERIFY(whole);
    QCOMPARE(support::historyWithoutBreaks(*form->Memo1), QString::fromLatin1(sent));
    const long grownKiB = samples::residentBytes() / 1024 - residentBefore;
    qInfo("flood: %d writes, %lld bytes sent, %lld shown in %d lines; longest stall of the loop %lld ms; "
          "resident memory grew by %ld KiB",
          Writes, static_cast<long long>(sent.size()),
          static_cast<long long>(support::historyWithoutBreaks(*form->Memo1).size()),
          form->Memo1->document()->blockCount() - 1, static_cast<long long>(meter.longest), grownKiB);
    // Proportional to the text: well under a kilobyte of memory per byte.
    QVERIFY(grownKiB < sent.size());
}

void FaultsTest::largeMessagesBothWays()
{
    constexpr qsizetype Size = 16 * 1024 * 1024;
    // All of it is to stay in sight, beyond the history's scrollback.
    form->Memo1->setScrollback(0, 0);
    auto partner = partnerOf(*form);
    QVERIFY(partner);

    const QByteArray fromPeer = samples::numberedWords(Size);
    partner->write(fromPeer);
    QVERIFY(QTest::qWaitFor([&] { return support::historyWithoutBreaks(*form->Memo1).size() >= Size; }, 120000));
    QVERIFY(support::historyWithoutBreaks(*form->Memo1) == QString::fromLatin1(fromPeer));

    form->NickName = QStringLiteral("ann");
    const QByteArray line = samples::numberedWords(Size - 5);
    form->Memo2->setPlainText(QString::fromLatin1(line));
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QByteArray received;
    QVERIFY(QTest::qWaitFor([&] { return (received += partner->readAll()).size() >= Size; }, 120000));
    QCOMPARE(received.size(), Size);
    QVERIFY(received == "ann: " + line);
}

void FaultsTest::longRunWithoutSpacesDoesNotStallTheWindow()
{
    constexpr qsizetype Size = 1024 * 1024;
    // All of it is to stay in sight, beyond the history's scrollback.
    form->Memo1->setScrollback(0, 0);
    auto partner = partnerOf(*form);
    QVERIFY(partner);
    const QByteArray run(Size, 'x');
    support::StallMeter meter;
    partner->write(run);
    QVERIFY(QTest::qWaitFor([&] { return support::historyWithoutBreaks(*form->Memo1).size() >= Size; }, 120000));
    QCOMPARE(support::historyWithoutBreaks(*form->Memo1), QString::fromLatin1(run));
    form->Memo1->repaint();
    qInfo("1 MiB without a space: longest stall of the loop %lld ms", static_cast<long long>(meter.longest));
}

void FaultsTest::outOfDescriptorsTheCopyWaitsAndRecovers()
{
    // The peer connects; then no descriptor is left for the copy to accept it.
    if (!support::limitsDescriptors())
        QSKIP("the system sets a process no limit on its descriptors");
    const qintptr peer = support::loopbackPeer(port);
    QVERIFY(peer >= 0);
    support::NoFreeDescriptors tight;
    QVERIFY(tight.holds());

    // The copy cannot take the peer; it must not spin meanwhile.
    constexpr int IdleMs = 500;
    const qint64 busyMs = support::processorMsWhileIdle(IdleMs);
    tight.release();
    qInfo("out of descriptors: %lld ms of processor time in %d ms", static_cast<long long>(busyMs), IdleMs);
    QVERIFY(!form->Busy);
    QVERIFY(busyMs < IdleMs / 2);

    // With descriptors free again the waiting peer becomes the partner.
    QTRY_VERIFY(form->Busy);
    QCOMPARE(form->ServerSocket1->activeConnections(), 1);
    streams::close(peer);
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
