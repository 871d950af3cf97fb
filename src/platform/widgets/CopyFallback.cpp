#include "platform/widgets/CopyFallback.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

void CopyFallback::setOther(QPlainTextEdit* box)
{
    other = box;
}

bool CopyFallback::copies(const QKeyEvent& key, const QPlainTextEdit& box) const
{
    if (!other || !key.matches(QKeySequence::Copy) || box.textCursor().hasSelection())
        return false;
    other->copy();
    return true;
}
