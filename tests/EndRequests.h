#pragma once

// The ways the system asks a program to end, made of this process itself.

#include <QList>
#include <QString>

#include <utility>

// Each request by name, as rows of a test.
QList<std::pair<const char*, int>> endRequests();

// Sets up what making a request needs; false when it cannot be had.
bool prepareEndRequests();

// Makes the request: nothing when it was made, else the system's reason
// for refusing to send it.
QString requestEnd(int request);
