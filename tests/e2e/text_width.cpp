// Prints the width in pixels of a text in a font, at 96 dots per inch:
// text_width FAMILY POINTS WEIGHT TEXT, where WEIGHT is "bold" or "normal".
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 5)
        return 2;
    QFont font(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]).toInt(),
               qstrcmp(argv[3], "bold") == 0 ? QFont::Bold : QFont::Normal);
    std::printf("%d\n", QFontMetrics(font).horizontalAdvance(QString::fromLocal8Bit(argv[4])));
    return 0;
}
