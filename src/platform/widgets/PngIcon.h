#pragma once

#include <QIcon>
#include <QString>

#include <initializer_list>

// An icon of PNG pictures, one for each size, from files named by
// pathPattern with the size in place of %1. The files are read as PNG
// without asking the image format plugins first: that asking loads every
// plugin and the libraries behind them (SVG's among them), about 2 ms of
// the window's start-up.
QIcon pngIcon(const QString& pathPattern, std::initializer_list<int> sizes);
