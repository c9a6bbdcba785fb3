#include "platform/ui/PrintOperation.h"

#include <cmath>

// Placeholder: the dialog as a sheet and printing into a PDF follow.

namespace ui {

void PrintOperation::runSheet(QWidget* window, const Options& options, Render render, DidEnd didEnd)
{
    Q_UNUSED(window);
    Q_UNUSED(options);
    Q_UNUSED(render);
    if (didEnd)
        didEnd(false);
}

bool PrintOperation::printToPdf(const QString& path, const Options& options, const Render& render)
{
    Q_UNUSED(path);
    Q_UNUSED(options);
    Q_UNUSED(render);
    return false;
}

double PrintOperation::sanitizedScale(double scale)
{
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

} // namespace ui
