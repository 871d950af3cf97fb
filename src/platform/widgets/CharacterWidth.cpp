#include "platform/widgets/CharacterWidth.h"

qreal typicalCharacterWidth(const QFontMetricsF& metrics)
{
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    return metrics.horizontalAdvance(letters) / letters.size();
}
