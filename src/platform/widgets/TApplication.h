#pragma once

#include <memory>
#include <optional>

class QApplication;
class QString;
class QWidget;

// The application object: the toolkit, the program's title and icon, and the
// message loop. Without a display it says so in one line and ends the process.
class TApplication final {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The program's title, which heads its message boxes. It is not given to
    // the toolkit as the display name, which would append it to every
    // window's caption ("Connect to server — Quillory").
    static QString title();

    // Shows the main window and runs the message loop until it is closed,
    // by its user or by the system's request to end (CloseOnSignals.h).
    // The application is to be destroyed after the main window.
    int run(QWidget& mainWindow);

private:
    std::unique_ptr<QApplication> app;
    // What the message loop returned, once it has run.
    std::optional<int> exitCode;
};
