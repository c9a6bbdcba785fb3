#pragma once

#include <QFont>

// The height of a line of cells in this font: the bounding box of "Ay"
// (an ascender and a descender).
qreal cellHeight(const QFont& font);

// The sizes of controls, as pop-ups and toolbar buttons offer them.
enum class ControlSize { Regular, Small, Mini };
// The system font of controls of that size: the application's font, smaller
// for small and mini controls (and the menus they open).
QFont systemFontForControlSize(ControlSize size);
