#include "platform/desktop/ResolveQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QTest>

#include <algorithm>

namespace {

// Qt's coarse timers, which the queue's are, may fire up to 5% early.
bool notEarly(qint64 waited, qint64 due)
{
    return waited >= due * 95 / 100;
}

// Stands for a browser: records what the queue asks, and answers a resolve
// at once when told to.
struct Browser : QObject {
    explicit Browser(const ResolveQueue::Bounds& bounds)
        : queue(bounds, nullptr)
    {
        connect(&queue, &ResolveQueue::resolveDue, this, &Browser::resolve);
        connect(&queue, &ResolveQueue::abandoned, this, &Browser::abandon);
        connect(&queue, &ResolveQueue::browseDue, this, &Browser::browse);
        clock.start();
    }

    void resolve(const QString& key, ResolveQueue::Ticket ticket)
    {
        asked << key;
        tickets << ticket;
        times << clock.elapsed();
        running = int(tickets.size() - abandoned.size());
        mostRunning = std::max(mostRunning, running);
        if (refuseAtOnce)
            queue.finished(ticket, false);
    }
    void abandon(ResolveQueue::Ticket ticket) { abandoned << ticket; }
    void browse() { browses << clock.elapsed(); }

    ResolveQueue queue;
    bool refuseAtOnce = false;
    QStringList asked;
    QList<ResolveQueue::Ticket> tickets;
    QList<qint64> times;
    QList<ResolveQueue::Ticket> abandoned;
    QList<qint64> browses;
    int running = 0;
    int mostRunning = 0;
    QElapsedTimer clock;
};

ResolveQueue::Bounds oneAtATime()
{
    ResolveQueue::Bounds bounds;
    bounds.waitedFor = 1;
    bounds.patience = 60000;
    bounds.deadline = 60000;
    return bounds;
}

}  // namespace

class ResolveQueueTest final : public QObject {
    Q_OBJECT

private slots:
    void namesAreResolvedNewestAndOldestInTurn_data();
    void namesAreResolvedNewestAndOldestInTurn();
    void failedResolvesAreTriedAgainLaterEachTime_data();
    void failedResolvesAreTriedAgainLaterEachTime();
    void resolvesRunningAreBounded_data();
    void resolvesRunningAreBounded();
    void lateAndStaleAnswers_data();
    void lateAndStaleAnswers();
    void aFloodIsBrowsedAnewOnceHalfHasGone_data();
    void aFloodIsBrowsedAnewOnceHalfHasGone();
};

void ResolveQueueTest::namesAreResolvedNewestAndOldestInTurn_data()
{
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QStringList>("withdrawn");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("one") << QStringList{"a"} << QStringList() << QStringList{"a"};
    QTest::newRow("five") << QStringList{"a", "b", "c", "d", "e"} << QStringList()
                          << QStringList{"a", "b", "e", "c", "d"};
    QTest::newRow("a withdrawn one is skipped")
        << QStringList{"a", "b", "c", "d"} << QStringList{"c"} << QStringList{"a", "b", "d"};
    QTest::newRow("one reported twice is asked once")
        << QStringList{"a", "b", "a"} << QStringList() << QStringList{"a", "b"};
}

void ResolveQueueTest::namesAreResolvedNewestAndOldestInTurn()
{
    QFETCH(QStringList, reported);
    QFETCH(QStringList, withdrawn);
    QFETCH(QStringList, order);
    Browser browser(oneAtATime());
    for (const QString& key : reported)
        browser.queue.add(key);
    for (const QString& key : withdrawn)
        QVERIFY(browser.queue.remove(key));
    for (int answered = 0; answered < browser.tickets.size() && answered < 10; ++answered)
        QCOMPARE(browser.queue.finished(browser.tickets[answered], true), browser.asked[answered]);
    QCOMPARE(browser.asked, order);
}

void ResolveQueueTest::failedResolvesAreTriedAgainLaterEachTime_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<bool>("refusedAtOnce");
    QTest::newRow("one try") << 1 << false;
    QTest::newRow("four tries, answered failed") << 4 << false;
    QTest::newRow("four tries, refused when asked") << 4 << true;
}

void ResolveQueueTest::failedResolvesAreTriedAgainLaterEachTime()
{
    QFETCH(int, tries);
    QFETCH(bool, refusedAtOnce);
    ResolveQueue::Bounds bounds = oneAtATime();
    bounds.firstRetry = 20;
    bounds.tries = tries;
    Browser browser(bounds);
    browser.refuseAtOnce = refusedAtOnce;
    QObject::connect(
        &browser.queue, &ResolveQueue::resolveDue, &browser, [&browser](const QString&, ResolveQueue::Ticket ticket) {
            if (!browser.refuseAtOnce)
                QMetaObject::invokeMethod(
                    &browser, [&browser, ticket] { browser.queue.finished(ticket, false); }, Qt::QueuedConnection);
        });
    QVERIFY(browser.queue.add("a"));
    QTRY_COMPARE(browser.asked.size(), tries);
    for (int n = 1; n < tries; ++n)
        QVERIFY(notEarly(browser.times[n] - browser.times[n - 1], qint64(bounds.firstRetry) << (n - 1)));
    // Given up after the last: no try comes when the next would be due.
    QTest::qWait(2 * (bounds.firstRetry << tries));
    QCOMPARE(browser.asked.size(), tries);
    // Still tracked: reported again, it is not asked anew.
    QVERIFY(!browser.queue.add("a"));
}

void ResolveQueueTest::resolvesRunningAreBounded_data()
{
    QTest::addColumn<int>("waitedFor");
    QTest::addColumn<int>("patience");
    QTest::addColumn<int>("deadline");
    QTest::addColumn<int>("most");
    QTest::newRow("waited for until the deadline") << 4 << 400 << 400 << 4;
    QTest::newRow("no longer waited for after patience") << 2 << 50 << 420 << 16;
}

// Names that never resolve: the queue asks no more at once than its bounds
// let it, and gives each up at its deadline.
void ResolveQueueTest::resolvesRunningAreBounded()
{
    QFETCH(int, waitedFor);
    QFETCH(int, patience);
    QFETCH(int, deadline);
    QFETCH(int, most);
    ResolveQueue::Bounds bounds;
    bounds.waitedFor = waitedFor;
    bounds.patience = patience;
    bounds.deadline = deadline;
    Browser browser(bounds);
    for (int n = 0; n < 40; ++n)
        browser.queue.add(QString::number(n));
    QTRY_VERIFY(browser.abandoned.size() >= most);
    QCOMPARE(browser.mostRunning, most);
    // Those given up first were the first asked.
    QCOMPARE(browser.abandoned.mid(0, most), browser.tickets.mid(0, most));
}

void ResolveQueueTest::lateAndStaleAnswers_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("abandoned");
    QTest::newRow("no longer waited for, before its deadline") << "late" << true << false;
    QTest::newRow("past its deadline") << "past deadline" << false << true;
    QTest::newRow("for a name withdrawn") << "withdrawn" << false << true;
    QTest::newRow("after all was forgotten") << "cleared" << false << false;
}

void ResolveQueueTest::lateAndStaleAnswers()
{
    QFETCH(QString, step);
    QFETCH(bool, taken);
    QFETCH(bool, abandoned);
    ResolveQueue::Bounds bounds;
    bounds.waitedFor = 1;
    bounds.patience = 20;
    bounds.deadline = step == "past deadline" ? 40 : 60000;
    Browser browser(bounds);
    browser.queue.add("a");
    browser.queue.add("b");
    QCOMPARE(browser.asked, QStringList{"a"});
    if (step == "withdrawn")
        QVERIFY(browser.queue.remove("a"));
    else if (step == "cleared")
        browser.queue.clear();
    if (step == "past deadline")
        QTRY_VERIFY(browser.abandoned.contains(browser.tickets.first()));
    else if (step != "cleared")
        QTRY_COMPARE(browser.asked.size(), 2);
    QCOMPARE(browser.queue.finished(browser.tickets.first(), true), taken ? QString("a") : QString());
    QCOMPARE(browser.abandoned.contains(browser.tickets.first()), abandoned);
    // A second answer to the same resolve is not taken either.
    QCOMPARE(browser.queue.finished(browser.tickets.first(), true), QString());
}

void ResolveQueueTest::aFloodIsBrowsedAnewOnceHalfHasGone_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<bool>("underWay");
    QTest::addColumn<int>("browses");
    QTest::newRow("more than are tracked") << 6 << false << 1;
    QTest::newRow("no more than are tracked") << 4 << false << 0;
    QTest::newRow("a browse under way") << 6 << true << 0;
}

void ResolveQueueTest::aFloodIsBrowsedAnewOnceHalfHasGone()
{
    QFETCH(int, reported);
    QFETCH(bool, underWay);
    QFETCH(int, browses);
    ResolveQueue::Bounds bounds = oneAtATime();
    bounds.tracked = 4;
    bounds.browseInterval = 200;
    Browser browser(bounds);
    browser.queue.browseBegun();
    browser.queue.browseSettled();
    int tracked = 0;
    for (int n = 0; n < reported; ++n)
        tracked += browser.queue.add(QString::number(n)) ? 1 : 0;
    QCOMPARE(tracked, std::min(reported, bounds.tracked));
    if (underWay)
        browser.queue.browseBegun();
    // Withdrawn down to half of what can be tracked; only then is it due.
    QVERIFY(browser.queue.remove("0"));
    QVERIFY(browser.queue.remove("1"));
    QVERIFY(!browser.queue.remove("5"));
    QTRY_COMPARE(browser.browses.size(), browses);
    QTest::qWait(2 * bounds.browseInterval);
    QCOMPARE(browser.browses.size(), browses);
    if (browses > 0)
        QVERIFY(notEarly(browser.browses.first(), bounds.browseInterval));
}

QTEST_GUILESS_MAIN(ResolveQueueTest)

#include "tst_resolvequeue.moc"
