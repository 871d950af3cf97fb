#include "platform/widgets/WindowFrame.h"

#include "platform/widgets/ScreenPlace.h"

namespace windowFrame {

QMargins of(QWidget* window, const QMargins& designed)
{
    const QMargins drawn = screenPlace::frameOf(window);
    return drawn.isNull() ? designed : drawn;
}

QSize clientSize(QWidget*, const QSize& client, const QSize&)
{
    return client;
}

}  // namespace windowFrame
