#include "platform/widgets/TPrivacyPanel.h"

#include "platform/widgets/TSpeedButton.h"

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QFont>
#include <QLabel>

#include <algorithm>

namespace {

constexpr int CodeLength = 6;

// A group of its own, so that screen readers present the state and the
// buttons together; a plain frame would be an anonymous filler.
QAccessibleInterface* accessiblePrivacyPanel(const QString& className, QObject* object)
{
    if (className == QLatin1String("TPrivacyPanel"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

bool isCode(const QString& text)
{
    return text.size() == CodeLength
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "123 456", as people read it out to each other.
QString shownCode(const QString& code)
{
    return code.first(3) + QLatin1Char(' ') + code.sliced(3);
}

// "1 2 3 4 5 6": a screen reader says each digit rather than a number.
QString spokenCode(const QString& code)
{
    QStringList digits;
    for (const QChar digit : code)
        digits << digit;
    return digits.join(QLatin1Char(' '));
}

}  // namespace

TPrivacyPanel::TPrivacyPanel(QWidget* parent)
    : QFrame(parent)
{
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(accessiblePrivacyPanel), true);
    setAccessibleName(QStringLiteral("Privacy"));

    words = new QLabel(this);
    words->setTextFormat(Qt::PlainText);
    words->setTextInteractionFlags(Qt::NoTextInteraction);
    words->setWordWrap(true);
    same = new TSpeedButton(QStringLiteral("Same code"), this);
    same->setShortcutKeys(QStringLiteral("Alt+S"));
    different = new TSpeedButton(QStringLiteral("Different code"), this);
    different->setShortcutKeys(QStringLiteral("Alt+D"));
    same->OnClick.set(this, [this] { sameCode(); });
    different->OnClick.set(this, [this] { differentCode(); });

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(same);
    actions->addWidget(different);
    actions->addStretch();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(words);
    column->addLayout(actions);
    column->addStretch();
    display(State::NotPrivate);
}

void TPrivacyPanel::showCode(const QString& privateCode)
{
    if (!isCode(privateCode)) {
        code.clear();
        display(State::NotPrivate);
        return;
    }
    code = privateCode;
    display(State::Unchecked);
}

void TPrivacyPanel::warnLessPrivateThanOffered()
{
    code.clear();
    display(State::LessThanOffered);
}

void TPrivacyPanel::connectionEnded()
{
    if (state != State::Different)
        showCode({});
}

bool TPrivacyPanel::isPrivate() const
{
    return state == State::Unchecked || state == State::Checked;
}

bool TPrivacyPanel::codeChecked() const
{
    return state == State::Checked;
}

QString TPrivacyPanel::text() const
{
    return words->text();
}

void TPrivacyPanel::sameCode()
{
    if (state == State::Unchecked)
        display(State::Checked);
}

void TPrivacyPanel::differentCode()
{
    if (state != State::Unchecked)
        return;
    display(State::Different);
    OnDifferentCode();
}

void TPrivacyPanel::display(State shown)
{
    state = shown;
    QString text;
    QString description;
    switch (shown) {
    case State::NotPrivate:
        text = QStringLiteral("Not private: anyone on the network can read this conversation");
        description = text;
        break;
    case State::LessThanOffered:
        text = QStringLiteral("Not private, though this copy offers privacy: anyone on the network can read this "
                              "conversation");
        description = text + QStringLiteral(". Something on the network may be keeping the private channel away");
        break;
    case State::Unchecked:
        text = QStringLiteral("Private \u00b7 code %1. Does the other window show the same code?").arg(shownCode(code));
        description = QStringLiteral("Private. Code %1, not checked yet").arg(spokenCode(code));
        break;
    case State::Checked:
        text = QStringLiteral("Private \u00b7 code %1 \u00b7 checked: both windows show it").arg(shownCode(code));
        description = QStringLiteral("Private. Code %1, checked").arg(spokenCode(code));
        break;
    case State::Different:
        text = QStringLiteral("Ended: the codes differed, so someone may have been listening in");
        description = text;
        break;
    }
    QFont emphasis = words->font();
    emphasis.setBold(shown == State::LessThanOffered);
    words->setFont(emphasis);
    words->setText(text);
    setAccessibleDescription(description);
    same->setVisible(shown == State::Unchecked);
    different->setVisible(shown == State::Unchecked);
}
