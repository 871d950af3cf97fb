#include "platform/widgets/TextPrompt.h"

#include "platform/widgets/ChoiceList.h"
#include "platform/widgets/OfferedChoices.h"
#include "platform/widgets/PromptDialog.h"
#include "platform/widgets/PromptField.h"
#include "platform/widgets/ScreenPlace.h"
#include "platform/widgets/TForm.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMargins>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace textPrompt {

namespace {

constexpr int MaxLength = 255;

// The main window owns every prompt, whichever window was active.
QWidget* mainWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<TForm*>(window) && window->isVisible())
            return window;
    }
    return QApplication::activeWindow();
}

// The width the title bar needs for the whole caption in the desktop's
// title font, which most desktops draw bold, beside the window's icon and
// its close button, each about as wide as the bar is high.
int captionWidth(const QString& caption)
{
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const QFontMetrics metrics(title);
    return metrics.horizontalAdvance(caption) + 4 * metrics.height();
}

// Centred on the owner, and inside its screen's available area.
void centre(QDialog& dialog, const QWidget* owner)
{
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The prompt's frame is unknown until it is shown; the frame the window
    // manager drew around its owner stands in for it.
    QRect frame = dialog.geometry().marginsAdded(screenPlace::frameOf(owner));
    const QRect area = screen->availableGeometry();
    frame.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
    dialog.move(screenPlace::inside(frame, area).topLeft());
}

}  // namespace

bool InputQuery(const QString& caption, const QString& label, QString& value)
{
    // Owned by the main window, so the window manager keeps it above that
    // window and gives it a dialog's frame, with no maximise button.
    PromptDialog dialog(mainWindow(),
                        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                            | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(caption);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* text = new QLabel(label, &dialog);
    text->setTextFormat(Qt::PlainText);
    auto* edit = new PromptField(&dialog);
    edit->setMaxLength(MaxLength);
    edit->setText(value);
    edit->selectAll();
    text->setBuddy(edit);
    edit->setAccessibleName(label);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(text);
    column->addWidget(edit);
    if (QAbstractItemModel* choices = OfferedChoices::current())
        column->addWidget(new ChoiceList(choices, edit, &dialog));
    column->addWidget(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);
    const QMargins margins = column->contentsMargins();
    text->setMinimumWidth(captionWidth(caption) - margins.left() - margins.right());

    dialog.adjustSize();
    centre(dialog, dialog.parentWidget());
    edit->setFocus();

    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}

}  // namespace textPrompt
