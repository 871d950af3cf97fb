#include "platform/widgets/PngIcon.h"

#include <QImageReader>
#include <QPixmap>

QIcon pngIcon(const QString& pathPattern, std::initializer_list<int> sizes)
{
    QIcon icon;
    for (const int size : sizes) {
        QImageReader reader(pathPattern.arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}
