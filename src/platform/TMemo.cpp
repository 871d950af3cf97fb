#include "platform/TMemo.h"

#include "platform/DefaultDisplay.h"

#include <QEvent>
#include <QTextCursor>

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
    line += QLatin1Char('\n');

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(line);
}

bool TMemo::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == viewport() && e->type() == QEvent::MouseButtonPress && OnMouseDown)
        DefaultDisplay::guard(OnMouseDown);
    return QPlainTextEdit::eventFilter(watched, e);
}
