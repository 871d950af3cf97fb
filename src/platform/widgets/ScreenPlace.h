#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// Where windows stand on the screen.
namespace screenPlace {

// The frame the window manager drew around a window; none until it has.
QMargins frameOf(const QWidget* window);

// The rectangle moved, not resized, so that it lies inside the area as far
// as it fits, its top left corner first.
QRect inside(QRect rect, const QRect& area);

}  // namespace screenPlace
