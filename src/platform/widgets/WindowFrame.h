#pragma once

#include <QMargins>
#include <QSize>

class QWidget;

// How a window's designed outer size meets the system's frame. On Linux the
// window manager draws its frame around the client area, once the window is
// shown; on Windows the frame belongs to the window and is known as soon as
// the window is made, so the designed outer size holds as it stands.
namespace windowFrame {

// The frame around the window, or the designed one where the system has not
// drawn its own yet.
QMargins of(QWidget* window, const QMargins& designed);

// The client size for a window designed with these client and outer sizes.
QSize clientSize(QWidget* window, const QSize& client, const QSize& outer);

}  // namespace windowFrame
