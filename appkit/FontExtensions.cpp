/*
 * Takes the height in fractional units from the measured box of sample text.
 */
#include "appkit/FontExtensions.h"

#include <QFontMetricsF>

qreal cellHeight(const QFont& font)
{
    return QFontMetricsF(font).boundingRect(QStringLiteral("Ay")).height();
}
