#include "EndRequests.h"
#include "platform/widgets/CloseOnSignals.h"

#include <QTest>
#include <QWidget>

// The system's requests to end close the window as its close box does.
class CloseOnSignalsTest final : public QObject {
    Q_OBJECT

private slots:
    void requestClosesTheWindow_data();
    void requestClosesTheWindow();
};

void CloseOnSignalsTest::requestClosesTheWindow_data()
{
    QTest::addColumn<int>("request");
    for (const auto& [name, request] : endRequests())
        QTest::newRow(name) << request;
}

void CloseOnSignalsTest::requestClosesTheWindow()
{
    QFETCH(int, request);
    QWidget window;
    window.show();
    closeOnSignals(window);
    QVERIFY(requestEnd(request));
    QTRY_VERIFY(!window.isVisible());
}

QTEST_MAIN(CloseOnSignalsTest)
#include "tst_closeonsignals.moc"
