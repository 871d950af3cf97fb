#pragma once

class QWidget;

// When the system asks the program to end (SIGTERM, SIGINT and SIGHUP on
// Linux; Ctrl+C, Ctrl+Break and the console's closing on Windows), the
// window closes as its close box closes it, from the event loop, so the
// program ends as when its user closes it.
void closeOnSignals(QWidget& window);
