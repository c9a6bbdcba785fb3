#pragma once

#include <QtGlobal>

// The two icon sizes of the collections list, shared with the lists that show
// collections the same way (the Drop Dock, the item inspector). Size 0 is the
// small size (16-point icons in 20-point rows), 1 the large one (32-point
// icons in 34-point rows).

// 1 for rows of 32.0 points or more, else 0.
int OGCollectionIconSizeForHeight(qreal rowHeight);
// 16.0 for size 0, 32.0 for size 1, 0.0 for any other size.
qreal OGCollectionIconHeightForSize(int iconSize);
// 20.0 for size 0, 34.0 for size 1, 0.0 for any other size.
qreal OGCollectionRowHeightForSize(int iconSize);
