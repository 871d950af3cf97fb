#include "Samples.h"
#include "platform/widgets/ChoiceList.h"
#include "platform/widgets/TMemo.h"
#include "platform/widgets/TPrivacyPanel.h"
#include "platform/widgets/TSpeedButton.h"
#include "platform/widgets/TStatusBar.h"
#include "platform/widgets/TextPrompt.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

// The controls on their own: what the window relies on each of them for.
class ControlsTest final : public QObject {
    Q_OBJECT

private slots:
    void addLine_data();
    void addLine();
    void memoSettings();
    void addedLinesStayInSight_data();
    void addedLinesStayInSight();
    void longRunsAreShownExactly_data();
    void longRunsAreShownExactly();
    void scrollbackDropsTheOldest_data();
    void scrollbackDropsTheOldest();
    void scrollbackKeepsTheNewestRowsOfALongLine_data();
    void scrollbackKeepsTheNewestRowsOfALongLine();
    void mouseDownForAnyButton_data();
    void mouseDownForAnyButton();
    void pasting_data();
    void pasting();
    void longPasteIsKeptExactly_data();
    void longPasteIsKeptExactly();
    void enterInsideARowBreaksTheLineThere();
    void undoKeepsWhatTheProgramPutIn_data();
    void undoKeepsWhatTheProgramPutIn();
    void speedButtonActsOnReleaseOverItAndTakesNoFocus();
    void speedButtonShortcut();
    void speedButtonPressedByAssistiveToolsActsAfterReturning();
    void statusBarPanels();
    void privacyPanelShowsOnlyACode_data();
    void privacyPanelShowsOnlyACode();
    void privacyPanelWarnsWhenLessPrivateThanOffered();
    void privacyPanelActions_data();
    void privacyPanelActions();
    void promptFieldDropsControlCharacters_data();
    void promptFieldDropsControlCharacters();
    void choiceListFitsItsFont_data();
    void choiceListFitsItsFont();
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
    QTest::newRow("unbroken run kept whole")
        << QString() << QStringList{QString(2500, QLatin1Char('x'))} << QString(2500, QLatin1Char('x')) + "\n";
    QTest::newRow("long text with spaces untouched") << QString() << QStringList{QStringLiteral("word ").repeated(600)}
                                                     << QStringLiteral("word ").repeated(600) + "\n";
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
    QCOMPARE(memo.text(), text);
}

// What the whole box gives a paste elsewhere when all of it is copied.
static QString copiedOut(TMemo& memo, int from = 0)
{
    QTextCursor selection(memo.document());
    selection.setPosition(from);
    selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    memo.setTextCursor(selection);
    memo.copy();
    return QGuiApplication::clipboard()->text();
}

// However long a line, no block of the box holds much more than a row:
// Qt lays a block out again whenever it changes, in time that grows with
// its length.
static qsizetype longestBlock(const TMemo& memo)
{
    qsizetype longest = 0;
    for (QTextBlock block = memo.document()->firstBlock(); block.isValid(); block = block.next())
        longest = qMax<qsizetype>(longest, block.length());
    return longest;
}

static constexpr qsizetype LongestRow = 1024;

// Gives the widget wine's MS Sans Serif (fonts-wine), the window's font
// under wine: a font of bitmaps only, of other widths and line height than
// the Linux machine's, whose own average character width Qt reads as 611
// pixels. Whether the font is there.
static bool setBitmapFont(QWidget& widget)
{
    const QString family = QStringLiteral("MS Sans Serif");
    static const bool present = QFontDatabase::hasFamily(family)
        || QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf")) >= 0;
    if (!present)
        return false;
    widget.setFont(QFont(family));
    return QFontInfo(widget.font()).family() == family;
}

static constexpr char NoBitmapFont[] = "wine's MS Sans Serif is not installed (fonts-wine)";

void ControlsTest::longRunsAreShownExactly_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<bool>("inBitmapFont");
    const QString letter = QString::fromUtf8("𝐀");  // outside the BMP, and no break opportunity
    QTest::newRow("unbroken run") << QString(2500, QLatin1Char('x')) << false;
    QTest::newRow("run between words") << "before " + QString(5000, QLatin1Char('W')) + " after" << false;
    QTest::newRow("surrogate pairs") << QString(1023, QLatin1Char('x')) + letter.repeated(700) + "y" << false;
    QTest::newRow("combining marks") << QString::fromUtf8("e\u0301").repeated(1500) << false;
    QTest::newRow("Windows-1252 bytes") << QString::fromLatin1(QByteArray(64 * 1024, char(0xE9))) << false;
    QTest::newRow("64 KiB of letters and digits") << QString::fromLatin1(
        QByteArray("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").repeated(1100))
                                                  << false;
    QTest::newRow("64 KiB of words in one line") << QString::fromLatin1(samples::numberedWords(64 * 1024)) << false;
    QTest::newRow("unbroken run, bitmap font") << QString(2500, QLatin1Char('x')) << true;
    QTest::newRow("surrogate pairs, bitmap font")
        << QString(1023, QLatin1Char('x')) + letter.repeated(700) + "y" << true;
    QTest::newRow("64 KiB of words, bitmap font") << QString::fromLatin1(samples::numberedWords(64 * 1024)) << true;
}

// A received run too long to wrap quickly is shown in rows of its own, but
// copying any stretch of it gives exactly the characters received, and no
// row stops short before the run goes on.
void ControlsTest::longRunsAreShownExactly()
{
    QFETCH(QString, received);
    QFETCH(bool, inBitmapFont);
    QWidget window;
    TMemo memo(&window);
    if (inBitmapFont && !setBitmapFont(memo))
        QSKIP(NoBitmapFont);
    memo.resize(409, 281);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    memo.addLine(received);
    QCOMPARE(memo.text(), received + "\n");
    QCOMPARE(copiedOut(memo), received + "\n");
    QCOMPARE(copiedOut(memo, 5), received.sliced(5) + "\n");
    QCOMPARE(memo.lastLine(), received);
    QVERIFY(longestBlock(memo) <= LongestRow);

    const qreal rowWidth = memo.viewport()->width() - 2 * memo.document()->documentMargin();
    auto* layout = memo.document()->documentLayout();
    for (QTextBlock row = memo.document()->firstBlock(); row.next().isValid(); row = row.next()) {
        layout->blockBoundingRect(row);
        // A row inside the line is one row on the screen too.
        if (!memo.continuesPreviousRow(row.next()))
            continue;
        QCOMPARE(row.layout()->lineCount(), 1);
        // One that ends where a line may break is as short as Qt's own
        // wrapping would make it.
        if (row.text().contains(QLatin1Char(' ')))
            continue;
        QVERIFY2(row.layout()->lineAt(0).naturalTextWidth() > rowWidth * 3 / 4,
                 qPrintable(QStringLiteral("row %1 stops short").arg(row.blockNumber())));
    }
}

void ControlsTest::scrollbackDropsTheOldest_data()
{
    QTest::addColumn<QString>("received");
    QTest::newRow("text") << QStringLiteral("a line of text of the kind people send");
    QTest::newRow("bare line breaks") << QString(300, QLatin1Char('\n'));
    QTest::newRow("CR LF pairs") << QStringLiteral("\r\n").repeated(150);
    QTest::newRow("NULs") << QString(300, QChar::Null);
    QTest::newRow("Windows-1252 bytes") << QString::fromLatin1(QByteArray(3000, char(0xE9)));
    QTest::newRow("one line larger than the budget") << QStringLiteral("many words ").repeated(1000);
}

// The history keeps at most its budget of lines and characters: the oldest
// text goes, the newest stays whole at the end and in sight.
void ControlsTest::scrollbackDropsTheOldest()
{
    QFETCH(QString, received);
    constexpr int Lines = 200;
    constexpr qsizetype Characters = 5000;
    QWidget window;
    TMemo memo(&window);
    memo.resize(409, 281);
    memo.setScrollback(Lines, Characters);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    memo.addLine(QStringLiteral("the oldest line"));
    for (int read = 0; read < 300; ++read)
        memo.addLine(received);
    memo.addLine(QStringLiteral("the newest line"));
    QCoreApplication::processEvents();

    QVERIFY(memo.document()->blockCount() <= Lines);
    QVERIFY(memo.document()->characterCount() <= Characters);
    const QString text = memo.text();
    QVERIFY(!text.contains(QStringLiteral("the oldest line")));
    QVERIFY(text.endsWith(QStringLiteral("\nthe newest line\n")));
    QTextCursor newest(memo.document()->lastBlock().previous());
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect(newest).center()));
}

void ControlsTest::scrollbackKeepsTheNewestRowsOfALongLine_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<bool>("inBitmapFont");
    QTest::newRow("unbroken text") << QString::fromLatin1(
        QByteArray("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").repeated(4000))
                                   << false;
    QTest::newRow("words in one line") << QString::fromLatin1(samples::numberedWords(256 * 1024)) << false;
    QTest::newRow("letters outside the BMP") << QString::fromUtf8("𝐀").repeated(60'001) << false;
    QStringList lines;
    for (int i = 0; i < 3000; ++i)
        lines << QStringLiteral("short line %1").arg(i);
    QTest::newRow("many short lines") << lines.join(QLatin1Char('\n')) << false;
    QTest::newRow("words in one line, bitmap font") << QString::fromLatin1(samples::numberedWords(256 * 1024)) << true;
    QTest::newRow("letters outside the BMP, bitmap font") << QString::fromUtf8("𝐀").repeated(60'001) << true;
}

// Text that alone fills the budget leaves exactly its newest part in the
// history: the budget full of its rows and lines, each row one row on the
// screen, nothing older.
void ControlsTest::scrollbackKeepsTheNewestRowsOfALongLine()
{
    QFETCH(QString, received);
    QFETCH(bool, inBitmapFont);
    constexpr int Lines = 200;
    QWidget window;
    TMemo memo(&window);
    if (inBitmapFont && !setBitmapFont(memo))
        QSKIP(NoBitmapFont);
    memo.resize(409, 281);
    memo.setScrollback(Lines, 10'000'000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    memo.addLine(QStringLiteral("the oldest line"));
    memo.addLine(received);

    QCOMPARE(memo.document()->blockCount(), Lines);
    const QString text = memo.text();
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    QVERIFY(text.size() > Lines);
    QVERIFY(received.endsWith(text.chopped(1)));
    QVERIFY(!text.front().isLowSurrogate());
    QCOMPARE(copiedOut(memo), text);
    // Of a long line, the part that stays.
    QCOMPARE(memo.lastLine(), received.contains(QLatin1Char('\n')) ? TMemo::lastLineOf(received) : text.chopped(1));
    auto* layout = memo.document()->documentLayout();
    for (QTextBlock row = memo.document()->firstBlock(); row.next().isValid(); row = row.next()) {
        layout->blockBoundingRect(row);
        QCOMPARE(row.layout()->lineCount(), 1);
    }
}

void ControlsTest::addedLinesStayInSight_data()
{
    QTest::addColumn<bool>("inBitmapFont");
    QTest::newRow("box's font") << false;
    QTest::newRow("bitmap font") << true;
}

void ControlsTest::addedLinesStayInSight()
{
    QFETCH(bool, inBitmapFont);
    QWidget window;
    TMemo memo(&window);
    if (inBitmapFont && !setBitmapFont(memo))
        QSKIP(NoBitmapFont);
    memo.resize(409, 281);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 100; ++i)
        memo.addLine(QStringLiteral("line %1").arg(i));
    QCoreApplication::processEvents();
    QVERIFY(memo.verticalScrollBar()->maximum() > 0);
    QCOMPARE(memo.textCursor().position(), memo.document()->characterCount() - 1);
    // The newest line and the caret's empty line after it stand wholly
    // inside the visible part of the box. (Qt's scroll range may reach a
    // line further, by how the box's height divides by the line height, so
    // the view need not be at its end.)
    QTextCursor newest(memo.document()->lastBlock().previous());
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect(newest)));
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect()));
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
    QTest::addColumn<bool>("onFrame");
    QTest::newRow("left") << Qt::LeftButton << Qt::KeyboardModifiers() << false;
    QTest::newRow("right") << Qt::RightButton << Qt::KeyboardModifiers() << false;
    QTest::newRow("middle with shift") << Qt::MiddleButton << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    QTest::newRow("left on the frame") << Qt::LeftButton << Qt::KeyboardModifiers() << true;
    QTest::newRow("right on the frame") << Qt::RightButton << Qt::KeyboardModifiers() << true;
}

void ControlsTest::mouseDownForAnyButton()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, onFrame);
    QWidget window;
    TMemo memo(&window);
    memo.resize(200, 100);
    int downs = 0;
    memo.OnMouseDown.set(&memo, [&downs] { ++downs; });
    window.show();
    QVERIFY(memo.frameWidth() > 0);
    QWidget* target = onFrame ? static_cast<QWidget*>(&memo) : memo.viewport();
    const QPoint at = onFrame ? QPoint(0, 50) : QPoint(30, 40);
    QTest::mousePress(target, button, modifiers, at);
    QTest::mouseRelease(target, button, modifiers, at);
    QCOMPARE(downs, 1);
}

void ControlsTest::pasting_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("after");
    QTest::newRow("text") << "pasted "
                          << "pasted typed";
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

namespace {

// An input box of the window's size, shown, into which the text has been
// pasted through the clipboard.
struct InputBox {
    QWidget window;
    TMemo memo{&window};

    explicit InputBox(const QString& pasted)
    {
        QGuiApplication::clipboard()->setText(pasted);
        memo.resize(409, 57);
        window.show();
        memo.setFocus();
        QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
        // A long paste goes in piece by piece; each block's length counts
        // its separator, and rows are blocks.
        const QTextDocument& document = *memo.document();
        [[maybe_unused]] const bool whole = QTest::qWaitFor(
            [&] { return document.characterCount() - document.blockCount() == pasted.size(); }, 30000);
    }
};

}  // namespace

void ControlsTest::longPasteIsKeptExactly_data()
{
    QTest::addColumn<QString>("pasted");
    QString letters;
    for (int i = 0; letters.size() < 1024 * 1024; ++i)
        letters += QChar(u'a' + i % 26);
    QTest::newRow("unbroken run") << letters;
    QTest::newRow("words in one line") << QString::fromLatin1(samples::numberedWords(1024 * 1024));
}

// A megabyte pasted as one line stays exactly what was pasted: as the box's
// last line, and when it is copied out again, though no block holds much
// more than a row of it. A Backspace where a row of it ends takes the
// character before, as it does in a wrapped line.
void ControlsTest::longPasteIsKeptExactly()
{
    QFETCH(QString, pasted);
    InputBox box(pasted);
    TMemo& memo = box.memo;
    QCOMPARE(memo.lastLine(), pasted);
    QCOMPARE(copiedOut(memo), pasted);
    QVERIFY(longestBlock(memo) <= LongestRow);

    QTextCursor secondRow(memo.document()->firstBlock().next());
    QVERIFY(memo.continuesPreviousRow(secondRow.block()));
    memo.setTextCursor(secondRow);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    const qsizetype cut = memo.document()->firstBlock().length();
    QCOMPARE(memo.lastLine(), pasted.first(cut - 1) + pasted.sliced(cut));
}

// The rows of a long stretch are not lines, but a line broken inside one
// is: the text after the caret becomes the last line, whole.
void ControlsTest::enterInsideARowBreaksTheLineThere()
{
    const QString pasted = QStringLiteral("0123456789").repeated(300);
    InputBox box(pasted);
    TMemo& memo = box.memo;
    QTextCursor insideSecondRow(memo.document()->firstBlock().next());
    QVERIFY(memo.continuesPreviousRow(insideSecondRow.block()));
    insideSecondRow.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 3);
    const qsizetype at = memo.document()->firstBlock().length() - 1 + 3;
    memo.setTextCursor(insideSecondRow);
    QTest::keyClick(&memo, Qt::Key_Return);
    QCOMPARE(memo.lastLine(), pasted.sliced(at));
    QCOMPARE(memo.text(), pasted.first(at) + "\n" + pasted.sliced(at));
}

void ControlsTest::undoKeepsWhatTheProgramPutIn_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("line given back") << true;
    QTest::newRow("failure line") << false;
}

// A line the program puts into the input box is no edit of the user's:
// Ctrl+Z does not take it away, and still undoes what is typed after it.
void ControlsTest::undoKeepsWhatTheProgramPutIn()
{
    QFETCH(bool, atStart);
    QWidget window;
    TMemo memo(&window);
    memo.enableUndo();
    window.show();
    memo.setFocus();
    QTest::keyClicks(&memo, "typed");
    const QString line = QStringLiteral("put in by the program");
    if (atStart)
        memo.insertLineAtStart(line);
    else
        memo.addLine(line);
    const QString standing = memo.text();
    QVERIFY(standing.contains(line + "\n"));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.text(), standing);
    QTest::keyClicks(&memo, " more");
    QVERIFY(memo.text() != standing);
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.text(), standing);
}

void ControlsTest::speedButtonActsOnReleaseOverItAndTakesNoFocus()
{
    QWidget window;
    TSpeedButton button(QStringLiteral("connect & go"), &window);
    button.resize(129, 25);
    int clicks = 0;
    button.OnClick.set(&button, [&clicks] { ++clicks; });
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

namespace {

// The connect button with its shortcut in a shown window, counting clicks.
struct ShortcutButton {
    QWidget window;
    TSpeedButton button{QStringLiteral("connect to server"), &window};
    int clicks = 0;

    ShortcutButton()
    {
        button.setShortcutKeys(QStringLiteral("Ctrl+O"));
        button.OnClick.set(&button, [this] { ++clicks; });
        window.show();
    }
};

}  // namespace

void ControlsTest::speedButtonShortcut()
{
    ShortcutButton shown;
    auto& [window, button, clicks] = shown;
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
    ShortcutButton shown;
    auto& [window, button, clicks] = shown;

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

namespace {

const QString NotPrivateText = QStringLiteral("Not private: anyone on the network can read this conversation");

// The privacy panel in a shown window, counting "Different code".
struct ShownPrivacyPanel {
    QWidget window;
    TPrivacyPanel panel{&window};
    int differences = 0;

    ShownPrivacyPanel()
    {
        panel.setGeometry(0, 0, 264, 58);
        panel.OnDifferentCode.set(&panel, [this] { ++differences; });
        window.resize(264, 58);
        window.show();
    }

    TSpeedButton* button(const QString& name) const
    {
        for (auto* button : panel.findChildren<TSpeedButton*>())
            if (button->accessibleName() == name)
                return button;
        return nullptr;
    }
    bool offersActions() const { return button("Same code")->isVisible() && button("Different code")->isVisible(); }
    QString description() const
    {
        return QAccessible::queryAccessibleInterface(const_cast<TPrivacyPanel*>(&panel))
            ->text(QAccessible::Description);
    }
};

}  // namespace

void ControlsTest::privacyPanelShowsOnlyACode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("isPrivate");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");
    const QString privateText
        = QString::fromUtf8("Private \u00b7 code 123 456. Does the other window show the same code?");
    QTest::newRow("six digits") << "123456" << true << privateText << "Private. Code 1 2 3 4 5 6, not checked yet";
    QTest::newRow("leading zeros") << "000042" << true
                                   << QString::fromUtf8(
                                          "Private \u00b7 code 000 042. Does the other window show the same code?")
                                   << "Private. Code 0 0 0 0 4 2, not checked yet";
    QTest::newRow("plain: no code") << "" << false << NotPrivateText << NotPrivateText;
    QTest::newRow("five digits") << "12345" << false << NotPrivateText << NotPrivateText;
    QTest::newRow("seven digits") << "1234567" << false << NotPrivateText << NotPrivateText;
    QTest::newRow("a letter") << "12a456" << false << NotPrivateText << NotPrivateText;
    QTest::newRow("grouped already") << "123 456" << false << NotPrivateText << NotPrivateText;
    QTest::newRow("other digits") << QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666") << false
                                  << NotPrivateText << NotPrivateText;
    QTest::newRow("text that imitates the panel")
        << "Private \u00b7 code 999 999" << false << NotPrivateText << NotPrivateText;
}

// Whatever it is given, the panel shows one of its own texts, and a code
// only of six digits.
void ControlsTest::privacyPanelShowsOnlyACode()
{
    QFETCH(QString, code);
    QFETCH(bool, isPrivate);
    QFETCH(QString, text);
    QFETCH(QString, description);
    ShownPrivacyPanel shown;
    QCOMPARE(shown.panel.text(), NotPrivateText);
    QVERIFY(!shown.offersActions());

    shown.panel.showCode(code);
    QCOMPARE(shown.panel.isPrivate(), isPrivate);
    QCOMPARE(shown.panel.codeChecked(), false);
    QCOMPARE(shown.panel.text(), text);
    QCOMPARE(shown.offersActions(), isPrivate);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(&shown.panel);
    QCOMPARE(group->role(), QAccessible::Grouping);
    QCOMPARE(group->text(QAccessible::Name), "Privacy");
    QCOMPARE(shown.description(), description);
    const auto* label = shown.panel.findChild<QLabel*>();
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(QAccessible::queryAccessibleInterface(const_cast<QLabel*>(label))->text(QAccessible::Name), text);
}

void ControlsTest::privacyPanelWarnsWhenLessPrivateThanOffered()
{
    ShownPrivacyPanel shown;
    const QString warning = QStringLiteral(
        "Not private, though this copy offers privacy: anyone on the network can read this conversation");
    shown.panel.showCode(QStringLiteral("123456"));
    shown.panel.warnLessPrivateThanOffered();
    QCOMPARE(shown.panel.text(), warning);
    QCOMPARE(shown.description(), warning + ". Something on the network may be keeping the private channel away");
    QVERIFY(!shown.panel.isPrivate());
    QVERIFY(!shown.offersActions());
    QVERIFY(shown.panel.findChild<QLabel*>()->font().bold());
    // The next connection shows itself as it is.
    shown.panel.showCode(QString());
    QCOMPARE(shown.panel.text(), NotPrivateText);
    QVERIFY(!shown.panel.findChild<QLabel*>()->font().bold());
}

void ControlsTest::privacyPanelActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("differences");
    const QString checked = QString::fromUtf8("Private \u00b7 code 123 456 \u00b7 checked: both windows show it");
    const QString checkedDescription = QStringLiteral("Private. Code 1 2 3 4 5 6, checked");
    const QString ended = QStringLiteral("Ended: the codes differed, so someone may have been listening in");
    for (const QString how : {"click", "shortcut", "assistive tool"}) {
        QTest::addRow("same, by %s", qPrintable(how)) << "Same code" << how << checked << checkedDescription << 0;
        QTest::addRow("different, by %s", qPrintable(how)) << "Different code" << how << ended << ended << 1;
    }
}

// The actions are buttons a screen reader names and presses; once used,
// they are gone until the next code.
void ControlsTest::privacyPanelActions()
{
    QFETCH(QString, action);
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, description);
    QFETCH(int, differences);
    ShownPrivacyPanel shown;
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    shown.panel.showCode(QStringLiteral("123456"));
    TSpeedButton* button = shown.button(action);
    QVERIFY(button);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), action);
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);

    if (how == "click") {
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (how == "shortcut") {
        QTest::keyClick(&shown.window, action == "Same code" ? Qt::Key_S : Qt::Key_D, Qt::AltModifier);
    } else {
        QAccessibleActionInterface* actions = accessible->actionInterface();
        QVERIFY(actions);
        actions->doAction(QAccessibleActionInterface::pressAction());
    }
    QTRY_COMPARE(shown.panel.text(), text);
    QCOMPARE(shown.description(), description);
    QCOMPARE(shown.differences, differences);
    QCOMPARE(shown.panel.codeChecked(), differences == 0);
    QCOMPARE(shown.panel.isPrivate(), differences == 0);
    QVERIFY(!shown.offersActions());

    // Neither key acts any more; a new code is not checked yet.
    QTest::keyClick(&shown.window, Qt::Key_D, Qt::AltModifier);
    QTest::keyClick(&shown.window, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(shown.panel.text(), text);
    QCOMPARE(shown.differences, differences);
    // The end of the connection leaves the reason of an end by different
    // codes standing, and any other state gives way to not private.
    shown.panel.connectionEnded();
    QCOMPARE(shown.panel.text(), differences ? text : NotPrivateText);
    shown.panel.showCode(QStringLiteral("654321"));
    QVERIFY(!shown.panel.codeChecked());
    QVERIFY(shown.offersActions());
    shown.panel.showCode(QString());
    QCOMPARE(shown.panel.text(), NotPrivateText);
    QVERIFY(!shown.offersActions());
}

void ControlsTest::promptFieldDropsControlCharacters_data()
{
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("taken");
    const QString nul(QChar::Null);
    QTest::newRow("NUL in a nickname") << true << "ann" + nul + "ie"
                                       << "annie";
    QTest::newRow("CR LF in a nickname") << true << "bo\r\nb"
                                         << "bob";
    QTest::newRow("NUL in an address") << true << "127.0.0.1" + nul + "junk"
                                       << "127.0.0.1junk";
    QTest::newRow("every C0 control") << true << "a\x01\x07\x08\t\x0b\x0c\x1b\x1f b"
                                      << "a b";
    QTest::newRow("right-to-left override") << true << QString::fromUtf8("\u202Eann") << "ann";
    QTest::newRow("embeddings, overrides and isolates")
        << true << QString::fromUtf8("\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069") << "abcdefg";
    QTest::newRow("from an input method") << false << QString::fromUtf8("x\u202E\ny") << "xy";
    QTest::newRow("letters of any script stay")
        << true << QString::fromUtf8("Zoë שלום") << QString::fromUtf8("Zoë שלום");
    QTest::newRow("at most 255 characters") << true << QString(300, QLatin1Char('a')) << QString(255, QLatin1Char('a'));
}

// The real prompt: what is pasted or committed by an input method into its
// field shows there without control characters, and OK takes exactly that.
void ControlsTest::promptFieldDropsControlCharacters()
{
    QFETCH(bool, pasted);
    QFETCH(QString, entered);
    QFETCH(QString, taken);
    QWidget owner;
    owner.show();
    QString shown;
    QTimer::singleShot(0, &owner, [&] {
        QTRY_VERIFY(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
        auto* edit = QApplication::activeModalWidget()->findChild<QLineEdit*>();
        if (pasted) {
            QGuiApplication::clipboard()->setText(entered);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(entered);
            QApplication::sendEvent(edit, &commit);
        }
        shown = edit->text();
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QString value;
    QVERIFY(textPrompt::InputQuery(QStringLiteral("Registration"), QStringLiteral("Your nickname:"), value));
    QCOMPARE(shown, taken);
    QCOMPARE(value, taken);
}

void ControlsTest::choiceListFitsItsFont_data()
{
    QTest::addColumn<bool>("inBitmapFont");
    QTest::newRow("list's font") << false;
    QTest::newRow("bitmap font") << true;
}

// The list of copies found, under the address field, asks for the width of
// 40 characters of its font, whatever the font gives as its average.
void ControlsTest::choiceListFitsItsFont()
{
    QFETCH(bool, inBitmapFont);
    QDialog prompt;
    QLineEdit field(&prompt);
    QStringListModel choices;
    ChoiceList list(&choices, &field, &prompt);
    if (inBitmapFont && !setBitmapFont(list))
        QSKIP(NoBitmapFont);
    const QFontMetricsF metrics(list.font());
    const qreal width = list.sizeHint().width() - 2 * list.frameWidth();
    QVERIFY2(width >= metrics.horizontalAdvance(QString(30, QLatin1Char('x')))
                 && width <= metrics.horizontalAdvance(QString(50, QLatin1Char('x'))),
             qPrintable(QStringLiteral("%1 pixels wide").arg(width)));
}

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
