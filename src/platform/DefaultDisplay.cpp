#include "platform/DefaultDisplay.h"

#include "platform/TApplication.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace DefaultDisplay {

namespace {

Display& replacement()
{
    static Display display;
    return display;
}

void showErrorBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, TApplication::title(), message,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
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

}  // namespace DefaultDisplay

