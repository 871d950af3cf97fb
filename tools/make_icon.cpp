// Draws Quillory's icon, a speech bubble with a quill, at 16, 32 and 48
// pixels square, each reduced to at most 256 colours, as quillory-N.png.

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 48.0, size / 48.0);

    // The bubble, with its tail at the lower left.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 42, 31), 9, 9);
    QPainterPath tail;
    tail.moveTo(10, 31);
    tail.lineTo(7, 45);
    tail.lineTo(21, 33);
    tail.closeSubpath();
    painter.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 2.5));
    painter.setBrush(QColor(0x3b, 0x82, 0xd6));
    painter.drawPath(bubble.united(tail));

    // The quill: a feather with its nib at the lower left.
    QPainterPath feather;
    feather.moveTo(14, 29);
    feather.cubicTo(18, 16, 28, 9, 38, 8);
    feather.cubicTo(36, 18, 27, 26, 14, 29);
    painter.setPen(QPen(QColor(0xe8, 0xee, 0xf6), 1.5));
    painter.setBrush(Qt::white);
    painter.drawPath(feather);
    painter.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(14, 29), QPointF(31, 14));
    painter.end();

    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::ThresholdAlphaDither);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icon OUTPUT-FOLDER\n");
        return 2;
    }
    for (const int size : {16, 32, 48}) {
        const QString path = QStringLiteral("%1/quillory-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!draw(size).save(path)) {
            std::fprintf(stderr, "make-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
