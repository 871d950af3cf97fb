#include "platform/widgets/WindowFrame.h"

#include "platform/widgets/ScreenPlace.h"

#include <QWidget>

namespace windowFrame {

QMargins of(QWidget* window, const QMargins&)
{
    // The system gives the frame as it makes the window.
    window->winId();
    return screenPlace::frameOf(window);
}

QSize clientSize(QWidget* window, const QSize&, const QSize& outer)
{
    return outer.shrunkBy(of(window, {}));
}

}  // namespace windowFrame
