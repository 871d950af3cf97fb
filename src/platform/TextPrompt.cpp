#include "platform/TextPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace TextPrompt {

namespace {

constexpr int MaxLength = 255;

// A window's frame is unknown until it is shown; the frame the window
// manager drew around the prompt's owner stands in for it.
QMargins frameOf(const QWidget* window)
{
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    return handle ? handle->frameMargins() : QMargins();
}

}  // namespace

bool InputQuery(const QString& caption, const QString& label, QString& value)
{
    // Owned by the active window, so the window manager keeps it above that
    // window and gives it a dialog's frame.
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* text = new QLabel(label, &dialog);
    text->setTextFormat(Qt::PlainText);
    auto* edit = new QLineEdit(&dialog);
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
    column->addWidget(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);

    dialog.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = dialog.geometry().marginsAdded(frameOf(dialog.parentWidget()));
        frame.moveCenter(screen->availableGeometry().center());
        dialog.move(frame.topLeft());
    }
    edit->setFocus();

    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}

}  // namespace TextPrompt
