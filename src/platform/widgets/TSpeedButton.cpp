#include "platform/widgets/TSpeedButton.h"

#include "platform/widgets/DefaultDisplay.h"

#include <QAccessibleWidget>

namespace {

// The press action of assistive tools clicks the button once the action
// has returned: a handler that opens a modal prompt would otherwise keep
// the tool waiting for the answer until the prompt closes.
class AccessibleSpeedButton final : public QAccessibleWidget {
public:
    explicit AccessibleSpeedButton(TSpeedButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& action) override
    {
        if (action != pressAction())
            return;
        QMetaObject::invokeMethod(
            widget(), [button = static_cast<TSpeedButton*>(widget())] { button->click(); }, Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        const QKeySequence keys = static_cast<const TSpeedButton*>(widget())->shortcut();
        if (action != pressAction() || keys.isEmpty())
            return {};
        return {keys.toString(QKeySequence::NativeText)};
    }
};

QAccessibleInterface* accessibleSpeedButton(const QString& className, QObject* object)
{
    if (className == QLatin1String("TSpeedButton"))
        return new AccessibleSpeedButton(static_cast<TSpeedButton*>(object));
    return nullptr;
}

}  // namespace

TSpeedButton::TSpeedButton(const QString& caption, QWidget* parent)
    : QToolButton(parent)
{
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(accessibleSpeedButton), true);
    // The caption goes in verbatim: an '&' would otherwise make a shortcut.
    setText(QString(caption).replace(QLatin1Char('&'), QLatin1String("&&")));
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAccessibleName(caption);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            defaultDisplay::guard([this] { OnClick(); });
    });
}

void TSpeedButton::setShortcutKeys(const QString& keys)
{
    setShortcut(QKeySequence(keys, QKeySequence::PortableText));
    const QString shown = shortcut().toString(QKeySequence::NativeText);
    setToolTip(QStringLiteral("%1 (%2)").arg(accessibleName(), shown));
    setAccessibleDescription(shown);
}
