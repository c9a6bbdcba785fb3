/*
 * Converts a row height to an icon size and an icon size to its heights; a row of 34.0 gives size
 * 1, which gives 34.0 again.
 */
#include "appkit/tables/OGCollectionRowMetrics.h"

int OGCollectionIconSizeForHeight(qreal rowHeight)
{
    return rowHeight >= 32.0 ? 1 : 0;
}

qreal OGCollectionIconHeightForSize(int iconSize)
{
    switch (iconSize) {
    case 0:
        return 16.0;
    case 1:
        return 32.0;
    default:
        return 0.0;
    }
}

qreal OGCollectionRowHeightForSize(int iconSize)
{
    switch (iconSize) {
    case 0:
        return 20.0;
    case 1:
        return 34.0;
    default:
        return 0.0;
    }
}
