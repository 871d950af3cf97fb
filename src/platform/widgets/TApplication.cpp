#include "platform/widgets/TApplication.h"

#include "platform/widgets/CloseOnSignals.h"
#include "platform/widgets/DisplayNamed.h"

#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* noDisplay = "Quillory: no graphical display found; start it from a desktop session.\n";
constexpr const char* displayUnreachable = "Quillory: cannot open a window: the graphical display does not answer.\n";

// While the toolkit starts, its complaints about the display are replaced by
// one clear line; a fatal one ends the process instead of aborting it.
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs(displayUnreachable, stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (context.category && QByteArrayView(context.category).startsWith("qt.qpa"))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
{
    if (!displayNamed()) {
        std::fputs(noDisplay, stderr);
        std::exit(EXIT_FAILURE);
    }
    const QtMessageHandler previous = qInstallMessageHandler(startupMessages);
    app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);

    QApplication::setApplicationName(QStringLiteral("quillory"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.Quillory"));
}

TApplication::~TApplication()
{
    // Qt 6.4's Wayland platform can deadlock while it takes down its display
    // connection: the teardown waits for its event thread, which waits for a
    // read the main thread will never make. By now the window and its
    // connections are gone and nothing is left to lose, so on Wayland the
    // process ends here and the system closes the display connection.
    if (exitCode && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        std::fflush(nullptr);
        std::_Exit(*exitCode);
    }
}

QString TApplication::title()
{
    return QStringLiteral("Quillory");
}

int TApplication::run(QWidget& mainWindow)
{
    mainWindow.show();
    closeOnSignals(mainWindow);
    exitCode = QApplication::exec();
    return *exitCode;
}
