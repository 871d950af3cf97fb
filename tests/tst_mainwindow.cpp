#include "Support.h"
#include "Unit1.h"
#include "platform/sockets/TServerSocket.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TPrivacyPanel.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"
#include "platform/widgets/WindowFrame.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>

// The window as a person sees it right after start, and how it reacts to
// the mouse, the keyboard, resizing and closing.
class MainWindowTest final : public QObject, private support::ServerFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void windowAfterStart();
    void statusBarSpansTheBottom();
    void privacyPanelFitsBesideTheButton_data();
    void privacyPanelFitsBesideTheButton();
    void accessibleNames();
    void clickInHistoryPutsFocusInInput_data();
    void clickInHistoryPutsFocusInInput();
    void tabReachesHistoryAndTypesThere();
    void activationAfterTheFirstDoesNotMoveFocus();
    void resizingMovesOnlyTheStatusBar();
    void smallWindowScrolls();
    void scrolledViewFollowsTheFocus();
    void copyWithoutASelectionCopiesTheHistorys_data();
    void copyWithoutASelectionCopiesTheHistorys();
    void undoInTheInputBox_data();
    void undoInTheInputBox();
    void longPasteLetsTheWindowAnswer();
    void closingEndsPartnerAndStopsListening();

private:
    QWidget* control(const QString& name) const;
    QRect designRect(int left, int top, int width, int height) const;
    QSize clientAfterStart() const;
};

void MainWindowTest::init()
{
    QVERIFY(start());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void MainWindowTest::cleanup()
{
    QCOMPARE(display->messages, QStringList());
    stop();
}

QWidget* MainWindowTest::control(const QString& name) const
{
    if (name == "Memo1")
        return form->Memo1;
    if (name == "Memo2")
        return form->Memo2;
    if (name == "SpeedButton1")
        return form->SpeedButton1;
    if (name == "PrivacyPanel1")
        return form->PrivacyPanel1;
    return form->StatusBar1;
}

QRect MainWindowTest::designRect(int left, int top, int width, int height) const
{
    return QRect(form->scaled(left), form->scaled(top), form->scaled(width), form->scaled(height));
}

// The designed client area, or on a system whose frame belongs to the window,
// what the designed outer size leaves inside that frame.
QSize MainWindowTest::clientAfterStart() const
{
    return windowFrame::clientSize(form.get(), QSize(form->scaled(422), form->scaled(453)),
                                   QSize(form->scaled(430), form->scaled(480)));
}

void MainWindowTest::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::newRow("history") << "Memo1" << QRect(0, 0, 409, 281);
    QTest::newRow("input") << "Memo2" << QRect(0, 296, 409, 57);
    QTest::newRow("button") << "SpeedButton1" << QRect(8, 384, 129, 25);
    QTest::newRow("privacy panel") << "PrivacyPanel1" << QRect(145, 357, 264, 60);
}

void MainWindowTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QWidget* widget = control(name);
    const QRect inWindow(widget->mapTo(form.get(), QPoint(0, 0)), widget->size());
    QCOMPARE(inWindow, designRect(bounds.x(), bounds.y(), bounds.width(), bounds.height()));
}

void MainWindowTest::windowAfterStart()
{
    // The design's pixels, scaled to the text height this machine's font
    // has: 8 points at 96 pixels per inch, drawn for a height of 13.
    QCOMPARE(form->font().family(), "MS Sans Serif");
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->scale(), QFontMetrics(form->font()).height() / 13.0);
    QCOMPARE(form->windowTitle(), "Quillory");
#ifdef Q_OS_WIN
    // Windows has the font the layout was drawn for, so the scale is 1.
    QCOMPARE(QFontInfo(form->font()).family(), "MS Sans Serif");
    QCOMPARE(QFontMetrics(form->font()).height(), 13);
    // The frame belongs to the window: the designed outer size holds.
    QCOMPARE(form->frameGeometry().size(), QSize(form->scaled(430), form->scaled(480)));
#endif
    QCOMPARE(form->size(), clientAfterStart());
    QCOMPARE(form->pos(), QPoint(form->scaled(304), form->scaled(145)));
    QVERIFY(!form->windowIcon().isNull());
    QCOMPARE(form->palette().color(form->backgroundRole()), form->palette().color(QPalette::Button));

    QCOMPARE(form->Memo1->toPlainText(), QString());
    QCOMPARE(form->Memo2->toPlainText(), QString());
    QCOMPARE(form->StatusBar1->panelText(0), QString());
    QCOMPARE(form->StatusBar1->panelText(TForm1::RolePanel), " I am server ");
    QCOMPARE(form->StatusBar1->panelText(TForm1::EventPanel), QString());
    QCOMPARE(form->PrivacyPanel1->text(), "Not private: anyone on the network can read this conversation");
    QCOMPARE(form->SpeedButton1->text(), "connect to server");
    QCOMPARE(form->SpeedButton1->focusPolicy(), Qt::NoFocus);

    QVERIFY(form->IsServer);
    QVERIFY(!form->Busy);
    QVERIFY(form->NickName.isEmpty());
    QVERIFY(form->ServerAddress.isEmpty());
    QVERIFY(form->ServerSocket1->active());

    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
}

void MainWindowTest::statusBarSpansTheBottom()
{
    const QSize client = clientAfterStart();
    QCOMPARE(form->StatusBar1->geometry(),
             QRect(0, client.height() - form->scaled(33), client.width(), form->scaled(33)));
    // Three panels of the designed width.
    const auto panels = form->StatusBar1->findChildren<QLabel*>();
    QCOMPARE(panels.size(), 3);
    QCOMPARE(panels[0]->geometry().right() + 1, form->scaled(120));
    QCOMPARE(panels[1]->geometry().right() + 1, 2 * form->scaled(120));
    const auto* grip = form->StatusBar1->findChild<QSizeGrip*>();
    QVERIFY(grip);
    QCOMPARE(panels[2]->geometry().right() + 1, grip->geometry().left());
    QCOMPARE(grip->geometry().right() + 1, form->StatusBar1->width());
    QCOMPARE(form->StatusBar1->palette().color(form->StatusBar1->backgroundRole()), QColor(128, 128, 128));
    QCOMPARE(form->StatusBar1->grab().toImage().pixelColor(form->StatusBar1->width() - 30, 2), QColor(128, 128, 128));
    const QFont system = QApplication::font("QStatusBar");
    QCOMPARE(form->StatusBar1->font().family(), system.family());
    QCOMPARE(form->StatusBar1->font().pointSizeF(), system.pointSizeF());
    QVERIFY(form->StatusBar1->font().family() != form->font().family()
            || form->StatusBar1->font().pointSizeF() != form->font().pointSizeF());
}

void MainWindowTest::privacyPanelFitsBesideTheButton_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("not private") << "";
    QTest::newRow("private, with its actions") << "123456";
    QTest::newRow("less private than offered") << "warn";
}

// In the room the layout leaves: it covers no other control, and what it
// says fits in it.
void MainWindowTest::privacyPanelFitsBesideTheButton()
{
    QFETCH(QString, code);
    if (code == "warn")
        form->PrivacyPanel1->warnLessPrivateThanOffered();
    else
        form->PrivacyPanel1->showCode(code);
    const auto inWindow
        = [this](const QWidget* control) { return QRect(control->mapTo(form.get(), QPoint(0, 0)), control->size()); };
    const QRect panel = inWindow(form->PrivacyPanel1);
    for (const QWidget* other : {static_cast<QWidget*>(form->Memo1), static_cast<QWidget*>(form->Memo2),
                                 static_cast<QWidget*>(form->SpeedButton1), static_cast<QWidget*>(form->StatusBar1)})
        QVERIFY(!panel.intersects(inWindow(other)));
    QVERIFY(form->PrivacyPanel1->layout()->totalHeightForWidth(panel.width()) <= panel.height());
    for (const QWidget* part : form->PrivacyPanel1->findChildren<QWidget*>()) {
        if (part->isVisible())
            QVERIFY(form->PrivacyPanel1->rect().contains(part->geometry()));
    }
}

void MainWindowTest::accessibleNames()
{
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), "Quillory");

    form->Memo1->addLine(QStringLiteral("ann: hello"));
    QAccessibleInterface* history = QAccessible::queryAccessibleInterface(form->Memo1);
    QCOMPARE(history->text(QAccessible::Name), "History");
    QCOMPARE(history->role(), QAccessible::EditableText);
    QVERIFY(history->textInterface());
    QCOMPARE(history->textInterface()->text(0, history->textInterface()->characterCount()), "ann: hello\n");
    QCOMPARE(QAccessible::queryAccessibleInterface(form->Memo2)->text(QAccessible::Name), "Message");
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(form->SpeedButton1);
    QCOMPARE(button->text(QAccessible::Name), "connect to server");
    QCOMPARE(button->role(), QAccessible::Button);

    // A panel is read by its text; its description says what it is for.
    QStringList panels;
    for (QLabel* panel : form->StatusBar1->findChildren<QLabel*>()) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(panel);
        panels << read->text(QAccessible::Description) + "=" + read->text(QAccessible::Name);
    }
    QCOMPARE(panels, (QStringList{"Status=", "Role= I am server ", "Connection="}));

    QAccessibleInterface* privacy = QAccessible::queryAccessibleInterface(form->PrivacyPanel1);
    QCOMPARE(privacy->text(QAccessible::Name), "Privacy");
    QCOMPARE(privacy->text(QAccessible::Description), "Not private: anyone on the network can read this conversation");
}

void MainWindowTest::clickInHistoryPutsFocusInInput_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void MainWindowTest::clickInHistoryPutsFocusInInput()
{
    QFETCH(Qt::MouseButton, button);
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
    QTest::mouseClick(form->Memo1->viewport(), button, {}, QPoint(50, 50));
    QCOMPARE(QApplication::focusWidget(), form->Memo2);
}

void MainWindowTest::tabReachesHistoryAndTypesThere()
{
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
    QTest::keyClick(form->Memo2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->Memo1);
    QTest::keyClicks(form->Memo1, "typed");
    QCOMPARE(form->Memo1->toPlainText(), "typed");
    QCOMPARE(form->Memo2->toPlainText(), QString());
    QTest::keyClick(form->Memo1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->Memo2);
}

void MainWindowTest::activationAfterTheFirstDoesNotMoveFocus()
{
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
    form->Memo1->setFocus();
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), form->Memo1);
}

void MainWindowTest::resizingMovesOnlyTheStatusBar()
{
    const QRect memo1 = form->Memo1->geometry();
    const QRect memo2 = form->Memo2->geometry();
    const QRect button = form->SpeedButton1->geometry();
    form->resize(700, 600);
    QTRY_COMPARE(form->StatusBar1->geometry(), QRect(0, 600 - form->scaled(33), 700, form->scaled(33)));
    QCOMPARE(form->Memo1->geometry(), memo1);
    QCOMPARE(form->Memo2->geometry(), memo2);
    QCOMPARE(form->SpeedButton1->geometry(), button);
}

void MainWindowTest::smallWindowScrolls()
{
    auto* area = form->findChild<QScrollArea*>();
    QVERIFY(area);
    QVERIFY(!area->verticalScrollBar()->isVisible());
    form->resize(200, 200);
    QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(area->horizontalScrollBar()->isVisible());
    QCOMPARE(form->StatusBar1->geometry().bottom() + 1, 200);
    QCOMPARE(form->Memo1->size(), designRect(0, 0, 409, 281).size());
}

// On a window too small for its controls, the box that takes the focus
// scrolls into view, whichever way it takes it.
void MainWindowTest::scrolledViewFollowsTheFocus()
{
    auto* area = form->findChild<QScrollArea*>();
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
    form->resize(300, 200);
    const auto inView = [area](QWidget* box) {
        const QRect seen(box->mapTo(area->viewport(), QPoint(0, 0)), box->size());
        return area->viewport()->rect().intersects(seen);
    };
    QTRY_VERIFY(inView(form->Memo2));
    QTest::keyClick(form->Memo2, Qt::Key_Tab);
    QTRY_VERIFY(inView(form->Memo1));
    QVERIFY(!inView(form->Memo2));
    QTest::mouseClick(form->Memo1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_VERIFY(inView(form->Memo2));
}

void MainWindowTest::copyWithoutASelectionCopiesTheHistorys_data()
{
    QTest::addColumn<QString>("inputSelection");
    QTest::addColumn<QString>("copied");
    QTest::newRow("nothing selected in the input box") << QString() << "second";
    QTest::newRow("the input box's own selection first") << "typed"
                                                         << "typed";
}

// The focus rule leaves the keys with the input box after a selection with
// the mouse in the history; Ctrl+C there copies that selection, unless the
// input box has one of its own.
void MainWindowTest::copyWithoutASelectionCopiesTheHistorys()
{
    QFETCH(QString, inputSelection);
    QFETCH(QString, copied);
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
    form->Memo1->addLine(QStringLiteral("first second third"));
    QTextCursor selection(form->Memo1->document());
    selection.setPosition(6);
    selection.setPosition(12, QTextCursor::KeepAnchor);
    form->Memo1->setTextCursor(selection);
    QTest::keyClicks(form->Memo2, inputSelection);
    form->Memo2->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(form->Memo2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

void MainWindowTest::undoInTheInputBox_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("afterTwoUndos");
    QTest::newRow("typed text") << QString() << QString();
    QTest::newRow("a paste") << "pasted text"
                             << "typed ";
    QTest::newRow("a long unbroken paste, at the limit") << QString(262'144, QLatin1Char('x')) << "typed ";
    const QString beyondLimit(262'145, QLatin1Char('x'));
    QTest::newRow("a paste beyond the undo limit") << beyondLimit << "typed " + beyondLimit;
}

// Ctrl+Z takes back what was typed, pasted or deleted in the input box; a
// paste beyond the limit is not kept for undo.
void MainWindowTest::undoInTheInputBox()
{
    QFETCH(QString, pasted);
    QFETCH(QString, afterTwoUndos);
    QTRY_COMPARE(QApplication::focusWidget(), form->Memo2);
    QTest::keyClicks(form->Memo2, "typed ");
    if (!pasted.isEmpty()) {
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(form->Memo2, Qt::Key_V, Qt::ControlModifier);
    }
    const QString before = "typed " + pasted;
    QTRY_COMPARE(form->Memo2->text(), before);
    QTest::keyClick(form->Memo2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->Memo2, Qt::Key_Backspace);
    QCOMPARE(form->Memo2->text(), QString());
    QTest::keyClick(form->Memo2, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(form->Memo2->lastLine(), before);
    QCOMPARE(form->Memo2->text(), before);
    QTest::keyClick(form->Memo2, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(form->Memo2->text(), afterTwoUndos);
}

// A paste too long for one turn of the loop goes in piece by piece: a
// second peer hears its busy notice while the paste is still going in, and
// an Enter then finds the paste whole and sends it.
void MainWindowTest::longPasteLetsTheWindowAnswer()
{
    auto partner = support::connectPeer(port);
    QVERIFY(partner);
    QTRY_VERIFY(form->Busy);
    form->NickName = QStringLiteral("ann");
    QString pasted;
    for (int i = 0; pasted.size() < 8 * 1024 * 1024; ++i)
        pasted += QChar(u'a' + i % 26);
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(form->Memo2, Qt::Key_V, Qt::ControlModifier);

    auto second = support::connectPeer(port);
    QVERIFY(second);
    QByteArray heard;
    int standingWhenHeard = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            heard += second->readAll();
            standingWhenHeard = form->Memo2->document()->characterCount();
            return heard == wire::busyNotice();
        },
        30000));
    QVERIFY2(standingWhenHeard < pasted.size(), qPrintable(QString::number(standingWhenHeard)));

    QTest::keyClick(form->Memo2, Qt::Key_Return);
    const QByteArray sent = wire::message(form->NickName, pasted);
    QByteArray received;
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += partner->readAll();
            return received.size() >= sent.size();
        },
        30000));
    QCOMPARE(received, sent);
}

void MainWindowTest::closingEndsPartnerAndStopsListening()
{
    auto partner = support::connectPeer(port);
    QVERIFY(partner);
    QTRY_VERIFY(form->Busy);
    form->close();
    QCOMPARE(support::readUntilClosed(*partner), QByteArray());
    QCOMPARE(partner->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!form->ServerSocket1->active());
    QVERIFY(!support::connectPeer(port));
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
