#include "Support.h"
#include "platform/sockets/ESocketError.h"
#include "platform/sockets/StreamSocket.h"
#include "platform/widgets/DefaultDisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

class DefaultDisplayTest final : public QObject {
    Q_OBJECT

private slots:
    void periodRule_data();
    void periodRule();
    void socketErrorMessages();
    void escapingExceptionIsShownOnceAndLoopGoesOn();
    void errorBoxIsModalPlainTextWithTitle();
    void errorsWhileABoxIsOpenJoinIt();
};

void DefaultDisplayTest::periodRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("digit") << "Asynchronous socket error 104"
                           << "Asynchronous socket error 104.";
    QTest::newRow("letter") << "No address specified"
                            << "No address specified.";
    QTest::newRow("quote after period") << "on API 'send'"
                                        << "on API 'send'";
    QTest::newRow("period") << "Done."
                            << "Done.";
    QTest::newRow("exclamation sorts before") << "Stop!"
                                              << "Stop!";
    QTest::newRow("space sorts before") << "trailing "
                                        << "trailing ";
    QTest::newRow("slash sorts after") << "a/b/"
                                       << "a/b/.";
    QTest::newRow("closing parenthesis sorts before") << "code (98)"
                                                      << "code (98)";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("café") << QString::fromUtf8("café.");
}

void DefaultDisplayTest::periodRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(defaultDisplay::withPeriod(message), shown);
}

void DefaultDisplayTest::socketErrorMessages()
{
    QCOMPARE(ESocketError::asynchronous(104).message(), "Asynchronous socket error 104");
    // A failed call names the system's own code and text for it.
    const int code = streams::timedOut();
    const QString text = streams::errorText(code);
    QVERIFY(!text.isEmpty());
    QCOMPARE(ESocketError::systemCall(code, "connect").message(),
             QStringLiteral("Windows socket error: %1 (%2), on API 'connect'").arg(text).arg(code));
}

void DefaultDisplayTest::escapingExceptionIsShownOnceAndLoopGoesOn()
{
    support::DisplayCapture display;
    bool ranAfter = false;
    QTimer::singleShot(0, this, [] { defaultDisplay::guard([] { throw ESocketError::asynchronous(104); }); });
    QTimer::singleShot(10, this, [&ranAfter] { ranAfter = true; });
    QTRY_VERIFY(ranAfter);
    QCOMPARE(display.messages, QStringList{"Asynchronous socket error 104."});
}

void DefaultDisplayTest::errorBoxIsModalPlainTextWithTitle()
{
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    // Answers the box from inside its own modal loop.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        icon = box->icon();
        buttons = box->standardButtons();
        modal = box->isModal();
        box->button(QMessageBox::Ok)->click();
    });
    defaultDisplay::guard([] { throw ESocketError(QStringLiteral("<b>bold</b> failed")); });
    QCOMPARE(title, "Quillory");
    QCOMPARE(text, "<b>bold</b> failed.");
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
}

void DefaultDisplayTest::errorsWhileABoxIsOpenJoinIt()
{
    constexpr int Later = 40;
    int mostBoxesAtOnce = 0;
    QString text;
    // Errors keep coming from the event loop while the first box is open.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        for (int i = 1; i <= Later; ++i) {
            defaultDisplay::guard([i] { throw ESocketError::asynchronous(100 + i); });
            QCoreApplication::processEvents();
            int boxes = 0;
            for (QWidget* window : QApplication::topLevelWidgets())
                boxes += qobject_cast<QMessageBox*>(window) && window->isVisible();
            mostBoxesAtOnce = qMax(mostBoxesAtOnce, boxes);
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    defaultDisplay::guard([] { throw ESocketError::asynchronous(100); });
    QCOMPARE(mostBoxesAtOnce, 1);
    QCOMPARE(text,
             "Asynchronous socket error 100.\n\nThen:\nAsynchronous socket error 101.\n"
             "Asynchronous socket error 102.\nAsynchronous socket error 103.\n"
             "Asynchronous socket error 104.\nAsynchronous socket error 105.\n(and 35 more)");

    // Once it is closed, the next error has a box of its own again.
    QString next;
    QTimer::singleShot(0, this, [&next] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        next = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    defaultDisplay::guard([] { throw ESocketError::asynchronous(104); });
    QCOMPARE(next, "Asynchronous socket error 104.");
}

QTEST_MAIN(DefaultDisplayTest)
#include "tst_defaultdisplay.moc"
