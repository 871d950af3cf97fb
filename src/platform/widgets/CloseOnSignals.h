#pragma once

class QWidget;

// SIGTERM, SIGINT and SIGHUP close the window as its close box does, from
// the event loop, so the program ends as when its user closes it.
void closeOnSignals(QWidget& window);
