#include "platform/widgets/DefaultDisplay.h"

#include "platform/widgets/TApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

#include <exception>

namespace defaultDisplay {

namespace {

Display& replacement()
{
    static Display display;
    return display;
}

// The one error box that stands, if any. Errors that come while it is
// open join it instead of stacking boxes of their own.
QMessageBox* openBox = nullptr;
QString first;
QStringList folded;

// How many later errors the open box lists; beyond that it counts them.
constexpr int FoldedListed = 5;

QString foldedText(const QStringList& messages)
{
    QStringList shown = messages.first(qMin<qsizetype>(messages.size(), FoldedListed));
    if (messages.size() > FoldedListed)
        shown << QStringLiteral("(and %1 more)").arg(messages.size() - FoldedListed);
    return first + QStringLiteral("\n\nThen:\n") + shown.join(QLatin1Char('\n'));
}

void showErrorBox(const QString& message)
{
    if (openBox) {
        folded << message;
        openBox->setText(foldedText(folded));
        return;
    }
    QMessageBox box(QMessageBox::Critical, TApplication::title(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    openBox = &box;
    first = message;
    box.exec();
    openBox = nullptr;
    folded.clear();
}

}  // namespace

void guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        show(QString::fromStdString(e.what()));
    } catch (...) {
        show(QStringLiteral("Unknown error"));
    }
}

void show(const QString& message)
{
    const QString text = withPeriod(message);
    if (replacement())
        replacement()(text);
    else
        showErrorBox(text);
}

QString withPeriod(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void setDisplay(Display display)
{
    replacement() = std::move(display);
}

}  // namespace defaultDisplay
