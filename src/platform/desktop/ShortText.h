#pragma once

#include <QString>

// The text cut to at most most characters and an ellipsis, never inside a
// surrogate pair; a text that fits is left as it is.
inline QString shortText(QString text, qsizetype most)
{
    if (text.size() <= most)
        return text;
    text.truncate(most);
    if (text.back().isHighSurrogate())
        text.chop(1);
    return text + QChar(0x2026);
}
