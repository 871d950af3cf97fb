#include "platform/widgets/PromptField.h"

#include <QValidator>

namespace {

bool dropped(QChar c)
{
    const char16_t code = c.unicode();
    return code < 0x20 || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Every edit of the field passes its validator, which may change the text;
// removing the characters here keeps the caret where it stood among the
// characters that stay.
class WithoutControls final : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        qsizetype kept = 0;
        int caret = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            if (!dropped(input[i]))
                input[kept++] = input[i];
            else if (i < pos)
                --caret;
        }
        input.truncate(kept);
        pos = caret;
        return Acceptable;
    }
};

}  // namespace

PromptField::PromptField(QWidget* parent)
    : QLineEdit(parent)
{
    setValidator(new WithoutControls(this));
}
