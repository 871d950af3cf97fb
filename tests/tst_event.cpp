#include "platform/Event.h"

#include <QTest>

#include <memory>

namespace {

// Raises its own event as it goes, as a control may while its window is
// taken down.
class RaisesAsItGoes final : public QObject {
public:
    using QObject::QObject;
    ~RaisesAsItGoes() override { going(); }

    Event<void()> going;
};

}  // namespace

class EventTest final : public QObject {
    Q_OBJECT

private slots:
    void calledWhileTheOwnerLives();
    void notCalledOnceTheOwnerIsGone();
    void notCalledWhileTheOwnerGoes();
    void nothingWithoutAHandler();
    void outParameterPassesThrough_data();
    void outParameterPassesThrough();
};

void EventTest::calledWhileTheOwnerLives()
{
    QObject owner;
    Event<void(int)> event;
    QList<int> calls;
    event.set(&owner, [&calls](int value) { calls.append(value); });
    QVERIFY(event);
    event(7);
    event(8);
    QCOMPARE(calls, QList<int>({7, 8}));
}

void EventTest::notCalledOnceTheOwnerIsGone()
{
    auto owner = std::make_unique<QObject>();
    Event<void()> event;
    int calls = 0;
    event.set(owner.get(), [&calls] { ++calls; });
    owner.reset();
    QVERIFY(!event);
    event();
    QCOMPARE(calls, 0);
}

void EventTest::notCalledWhileTheOwnerGoes()
{
    auto* owner = new QObject;
    auto* child = new RaisesAsItGoes(owner);
    int calls = 0;
    child->going.set(owner, [&calls] { ++calls; });
    delete owner;
    QCOMPARE(calls, 0);
}

void EventTest::nothingWithoutAHandler()
{
    QObject owner;
    Event<void()> never;
    QVERIFY(!never);
    never();
    Event<void()> empty;
    empty.set(&owner, std::function<void()>());
    QVERIFY(!empty);
    empty();
}

void EventTest::outParameterPassesThrough_data()
{
    QTest::addColumn<bool>("ownerLives");
    QTest::addColumn<int>("code");
    QTest::newRow("owner lives: the handler clears it") << true << 0;
    QTest::newRow("owner gone: left as it was") << false << 5;
}

void EventTest::outParameterPassesThrough()
{
    QFETCH(bool, ownerLives);
    QFETCH(int, code);
    auto owner = std::make_unique<QObject>();
    Event<void(int& code)> event;
    event.set(owner.get(), [](int& errorCode) { errorCode = 0; });
    if (!ownerLives)
        owner.reset();
    int errorCode = 5;
    event(errorCode);
    QCOMPARE(errorCode, code);
}

QTEST_MAIN(EventTest)
#include "tst_event.moc"
