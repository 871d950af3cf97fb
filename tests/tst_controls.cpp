#include "platform/TMemo.h"
#include "platform/TSpeedButton.h"
#include "platform/TStatusBar.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

// The controls on their own: what the window relies on each of them for.
class ControlsTest final : public QObject {
    Q_OBJECT

private slots:
    void addLine_data();
    void addLine();
    void memoSettings();
    void addedLinesStayInSight();
    void mouseDownForAnyButton_data();
    void mouseDownForAnyButton();
    void pasting_data();
    void pasting();
    void speedButtonActsOnReleaseOverItAndTakesNoFocus();
    void speedButtonShortcut();
    void speedButtonPressedByAssistiveToolsActsAfterReturning();
    void statusBarPanels();
};

void ControlsTest::addLine_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QString>("text");
    QTest::newRow("one line") << QString() << QStringList{"ann: hello"} << "ann: hello\n";
    QTest::newRow("two lines") << QString() << QStringList{"one", "two"} << "one\ntwo\n";
    QTest::newRow("empty line") << QString() << QStringList{""} << "\n";
    QTest::newRow("CR LF breaks") << QString() << QStringList{"a\r\nb"} << "a\nb\n";
    QTest::newRow("lone LF breaks") << QString() << QStringList{"a\nb"} << "a\nb\n";
    QTest::newRow("lone CR breaks") << QString() << QStringList{"a\rb"} << "a\nb\n";
    QTest::newRow("NUL ends") << QString() << QStringList{QStringLiteral("a") + QChar::Null + "b", "c"} << "a\nc\n";
    QTest::newRow("markup is text") << QString() << QStringList{"<b>x</b> <img src=x>"} << "<b>x</b> <img src=x>\n";
    QTest::newRow("after typed text without a line break") << "typed" << QStringList{"x"} << "typed\nx\n";
    QTest::newRow("unbroken run broken every 1024")
        << QString() << QStringList{QString(2500, QLatin1Char('x'))}
        << QString(1024, QLatin1Char('x')) + "\n" + QString(1024, QLatin1Char('x')) + "\n" + QString(452, QLatin1Char('x')) + "\n";
    QTest::newRow("long text with spaces untouched")
        << QString() << QStringList{QStringLiteral("word ").repeated(600)} << QStringLiteral("word ").repeated(600) + "\n";
    const QString letter = QString::fromUtf8("𝐀");  // outside the BMP, and no break opportunity
    QTest::newRow("no cut inside a surrogate pair")
        << QString() << QStringList{QString(1023, QLatin1Char('x')) + letter + "y"}
        << QString(1023, QLatin1Char('x')) + "\n" + letter + "y\n";
}

void ControlsTest::addLine()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, added);
    QFETCH(QString, text);
    QWidget window;
    TMemo memo(&window);
    memo.insertPlainText(typed);
    for (const QString& line : added)
        memo.addLine(line);
    QCOMPARE(memo.toPlainText(), text);
}

void ControlsTest::addedLinesStayInSight()
{
    QWidget window;
    TMemo memo(&window);
    memo.resize(409, 281);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 100; ++i)
        memo.addLine(QStringLiteral("line %1").arg(i));
    QCoreApplication::processEvents();
    QVERIFY(memo.verticalScrollBar()->maximum() > 0);
    QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
    QCOMPARE(memo.textCursor().position(), memo.document()->characterCount() - 1);
    // The newest line stands inside the visible part of the box.
    QTextCursor last(memo.document()->lastBlock().previous());
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect(last).center()));
}

void ControlsTest::memoSettings()
{
    QWidget window;
    TMemo memo(&window);
    QCOMPARE(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!memo.isReadOnly());
    QVERIFY(memo.tabChangesFocus());

    window.show();
    memo.setFocus();
    QTest::keyClicks(&memo, "ab");
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "c");
    QCOMPARE(memo.toPlainText(), "ab\nc");
}

void ControlsTest::mouseDownForAnyButton_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("left") << Qt::LeftButton << Qt::KeyboardModifiers();
    QTest::newRow("right") << Qt::RightButton << Qt::KeyboardModifiers();
    QTest::newRow("middle with shift") << Qt::MiddleButton << Qt::KeyboardModifiers(Qt::ShiftModifier);
}

void ControlsTest::mouseDownForAnyButton()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QWidget window;
    TMemo memo(&window);
    memo.resize(200, 100);
    int downs = 0;
    memo.OnMouseDown = [&downs] { ++downs; };
    window.show();
    QTest::mousePress(memo.viewport(), button, modifiers, QPoint(30, 40));
    QTest::mouseRelease(memo.viewport(), button, modifiers, QPoint(30, 40));
    QCOMPARE(downs, 1);
}

void ControlsTest::pasting_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("after");
    QTest::newRow("text") << "pasted " << "pasted typed";
    QTest::newRow("empty clipboard") << QString() << "typed";
}

// An empty clipboard pastes nothing (Qt 6.4 itself crashes on it). The
// middle button's paste from the selection takes the same path; the tests in
// real windows click it.
void ControlsTest::pasting()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, after);
    if (clipboard.isNull())
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
    else
        QGuiApplication::clipboard()->setText(clipboard);

    QWidget window;
    TMemo memo(&window);
    memo.setPlainText(QStringLiteral("typed"));
    window.show();
    memo.moveCursor(QTextCursor::Start);
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), after);
}

void ControlsTest::speedButtonActsOnReleaseOverItAndTakesNoFocus()
{
    QWidget window;
    TSpeedButton button(QStringLiteral("connect & go"), &window);
    button.resize(129, 25);
    int clicks = 0;
    button.OnClick = [&clicks] { ++clicks; };
    window.show();

    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    QCOMPARE(button.text(), "connect && go");

    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(clicks, 0);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(clicks, 1);

    // Released away from the button: no click.
    QTest::mousePress(&button, Qt::LeftButton);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(500, 500));
    QCOMPARE(clicks, 1);

    QTest::mouseClick(&button, Qt::RightButton);
    QCOMPARE(clicks, 1);
}

void ControlsTest::speedButtonShortcut()
{
    QWidget window;
    TSpeedButton button(QStringLiteral("connect to server"), &window);
    button.setShortcutKeys(QStringLiteral("Ctrl+O"));
    int clicks = 0;
    button.OnClick = [&clicks] { ++clicks; };
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QCOMPARE(button.toolTip(), "connect to server (Ctrl+O)");
    QCOMPARE(button.accessibleDescription(), "Ctrl+O");
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(clicks, 1);
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    QVERIFY(!button.hasFocus());
}

void ControlsTest::speedButtonPressedByAssistiveToolsActsAfterReturning()
{
    QWidget window;
    TSpeedButton button(QStringLiteral("connect to server"), &window);
    button.setShortcutKeys(QStringLiteral("Ctrl+O"));
    int clicks = 0;
    button.OnClick = [&clicks] { ++clicks; };
    window.show();

    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(&button)->actionInterface();
    QVERIFY(actions);
    QCOMPARE(QAccessible::queryAccessibleInterface(&button)->role(), QAccessible::Button);
    const QString press = QAccessibleActionInterface::pressAction();
    QCOMPARE(actions->actionNames(), QStringList{press});
    QCOMPARE(actions->keyBindingsForAction(press), QStringList{"Ctrl+O"});
    actions->doAction(press);
    QCOMPARE(clicks, 0);
    QTRY_COMPARE(clicks, 1);
}

void ControlsTest::statusBarPanels()
{
    QWidget window;
    window.resize(422, 33);
    TStatusBar bar(3, 120, QColor(128, 128, 128), &window);
    bar.setGeometry(0, 0, 422, 33);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const auto panels = bar.findChildren<QLabel*>();
    QCOMPARE(panels.size(), 3);
    QCOMPARE(panels[0]->geometry().left(), 0);
    QCOMPARE(panels[0]->geometry().right() + 1, 120);
    QCOMPARE(panels[1]->geometry().right() + 1, 240);
    QVERIFY(panels[2]->geometry().right() + 1 >= 422 - 20);
    for (QLabel* panel : panels) {
        QCOMPARE(panel->frameShadow(), QFrame::Sunken);
        QCOMPARE(panel->textFormat(), Qt::PlainText);
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(&bar)->role(), QAccessible::StatusBar);
    QCOMPARE(bar.palette().color(QPalette::Window), QColor(128, 128, 128));
    QCOMPARE(bar.font().family(), QApplication::font("QStatusBar").family());
    QCOMPARE(bar.font().pointSizeF(), QApplication::font("QStatusBar").pointSizeF());

    // Long text in the last panel does not widen the bar.
    bar.setPanelText(2, QString(400, QLatin1Char('x')));
    QCOMPARE(bar.panelText(2), QString(400, QLatin1Char('x')));
    QVERIFY(bar.minimumSizeHint().width() < 422);
}

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
