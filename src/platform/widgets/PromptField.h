#pragma once

#include <QLineEdit>

// The edit field of a text prompt. It drops C0 control characters and the
// characters that embed, override or isolate the direction of text, however
// they come in: typed, pasted, dropped or committed by an input method. A
// NUL in a nickname would end every later message at the peer, a line break
// would split it, and an override would show the peer's line reversed; so
// the text taken is always the text the field shows.
class PromptField final : public QLineEdit {
    Q_OBJECT

public:
    explicit PromptField(QWidget* parent);
};
