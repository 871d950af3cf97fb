#pragma once

#include <QFontMetricsF>

// The width of a typical character of the font, measured from its small
// letters. QFontMetrics::averageCharWidth() gives the font's own figure,
// which Qt's FreeType engine takes for pixels in a font of bitmaps only:
// 611 for wine's MS Sans Serif, whose letters are 5 pixels wide (611 is in
// 2048ths of its height).
qreal typicalCharacterWidth(const QFontMetricsF& metrics);
