#pragma once

class QSplitter;
class QWidget;

// The nearest ancestor of the widget that is a splitter; none at the top.
QSplitter* enclosingSplitView(const QWidget* widget);
