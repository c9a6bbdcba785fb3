#pragma once

#include <QFont>

// The height of a line of cells in this font: the bounding box of "Ay"
// (an ascender and a descender).
qreal cellHeight(const QFont& font);
