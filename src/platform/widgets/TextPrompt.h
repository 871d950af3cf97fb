#pragma once

#include <QString>

#include <functional>

// The modal text prompt: a caption, a label, one edit field of at most 255
// characters that starts with the given text, all of it selected, and the
// buttons OK (Enter) and Cancel (Esc, also the close box), owned by the
// main window and centred on it, on its screen, wide enough for the whole
// caption in the title bar. Socket events keep running while it is open;
// the main window takes no input meanwhile.
namespace textPrompt {

// Answers true, and takes the text over into value, only when OK is pressed.
using Query = std::function<bool(const QString& caption, const QString& label, QString& value)>;

bool InputQuery(const QString& caption, const QString& label, QString& value);

}  // namespace textPrompt
