#pragma once

// The ways the system asks a program to end, made of this process itself.

#include <QList>

#include <utility>

// Each request by name, as rows of a test.
QList<std::pair<const char*, int>> endRequests();

// Makes the request; false when the system refuses to.
bool requestEnd(int request);
