#pragma once

// Whether there is a graphical display to open windows on: on Linux one
// named by DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM; on Windows the
// session's own, always.
bool displayNamed();
