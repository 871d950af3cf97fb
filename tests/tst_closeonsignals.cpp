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
    QVERIFY(prepareEndRequests());
    // A system that will not send the request cannot show what it does.
    if (const QString refusal = requestEnd(request); !refusal.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the system refuses to send this request: ") + refusal));
    QTRY_VERIFY(!window.isVisible());
}

QTEST_MAIN(CloseOnSignalsTest)
#include "tst_closeonsignals.moc"
