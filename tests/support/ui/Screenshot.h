#pragma once

#include <QString>

class QWidget;

// Writes what a person would look at, for people: a grab of the widget as
// "<name>.png" in $VARNOTH_SCREENSHOT_DIR when the variable is set. Never
// compared by a test. Answers the path written, or an empty string.
namespace Screenshot {
QString write(QWidget* widget, const QString& name);
// The window with the sheets and other dialogs it shows, and the pop-ups and
// panels over it, drawn where they stand, as a person sees them.
QString writeWindow(QWidget* window, const QString& name);
} // namespace Screenshot
