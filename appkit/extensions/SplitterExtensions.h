#pragma once

class QSplitter;

// Where the divider after the pane at `index` lies: the right edge of that
// pane for panes side by side, its bottom edge for stacked panes. -1 for an
// index with no pane.
int positionOfDividerAtIndex(const QSplitter* splitter, int index);
