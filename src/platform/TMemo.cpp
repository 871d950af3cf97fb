#include "platform/TMemo.h"

#include "platform/DefaultDisplay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>

namespace {

// Qt's wrapping costs time that grows with the square of a stretch of text
// in which no line may break (a megabyte of one word stalls the window for
// a minute), so such a stretch is broken after this many characters.
constexpr qsizetype LongestUnbrokenRun = 1024;

QString breakLongRuns(const QString& text)
{
    QString broken;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype runStart = 0;
    for (qsizetype next = breaks.toNextBoundary(); next != -1; next = breaks.toNextBoundary()) {
        while (next - runStart > LongestUnbrokenRun) {
            qsizetype cut = runStart + LongestUnbrokenRun;
            if (text[cut - 1].isHighSurrogate())
                --cut;
            broken += QStringView(text).sliced(runStart, cut - runStart);
            broken += QLatin1Char('\n');
            runStart = cut;
        }
        broken += QStringView(text).sliced(runStart, next - runStart);
        runStart = next;
    }
    return broken;
}

}  // namespace

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
    // Presses land on the viewport, not on the box itself.
    viewport()->installEventFilter(this);
}

void TMemo::addLine(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar::Null);
    QString line = nul < 0 ? text : text.first(nul);
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (line.size() > LongestUnbrokenRun)
        line = breakLongRuns(line);
    line += QLatin1Char('\n');

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Text typed into the box without a line break keeps its own line.
    if (!end.atBlockStart())
        line.prepend(QLatin1Char('\n'));
    end.insertText(line);
    // As in any text box, the caret follows what was put in and the view
    // scrolls to it, so the newest line is in sight.
    setTextCursor(end);
    ensureCursorVisible();
}

void TMemo::insertLineAtStart(const QString& text)
{
    QTextCursor(document()).insertText(text + QLatin1Char('\n'));
}

QString TMemo::lastLine() const
{
    QTextBlock block = document()->lastBlock();
    if (block.length() <= 1 && block.previous().isValid())
        block = block.previous();
    return block.text();
}

void TMemo::keyPressEvent(QKeyEvent* e)
{
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    int key = enter ? VK_RETURN : e->key();
    if (OnKeyDown)
        DefaultDisplay::guard([this, &key, shift = e->modifiers()] { OnKeyDown(key, shift); });
    // A handler that set the key to 0 has taken it: the box does not act on it.
    if (key == 0) {
        e->accept();
        return;
    }
    if (enter) {
        // Enter with any shift state breaks the line the same way; Qt would
        // make Shift+Enter a soft break inside the line.
        QKeyEvent plain(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QPlainTextEdit::keyPressEvent(&plain);
        e->setAccepted(plain.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

bool TMemo::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == viewport() && e->type() == QEvent::MouseButtonPress && OnMouseDown)
        DefaultDisplay::guard(OnMouseDown);
    return QPlainTextEdit::eventFilter(watched, e);
}

// Pasting, dropping and the middle button all come here. Qt 6.4 crashes on
// an empty clipboard or selection, which has nothing to insert anyway.
void TMemo::insertFromMimeData(const QMimeData* source)
{
    if (source && !source->formats().isEmpty())
        QPlainTextEdit::insertFromMimeData(source);
}
