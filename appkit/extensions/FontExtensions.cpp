/*
 * Derives cell heights and control fonts from font metrics and the application's font.
 */
#include "appkit/extensions/FontExtensions.h"

#include <QApplication>
#include <QFontMetricsF>

qreal cellHeight(const QFont& font)
{
    return QFontMetricsF(font).boundingRect(QStringLiteral("Ay")).height();
}

QFont systemFontForControlSize(ControlSize size)
{
    QFont font = QApplication::font();
    // Small is 0.85 and mini 0.75 of the point size, so 10 points become 8.5 and 7.5.
    if (size != ControlSize::Regular)
        font.setPointSizeF(font.pointSizeF() * (size == ControlSize::Small ? 0.85 : 0.75));
    return font;
}
