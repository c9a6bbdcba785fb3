/*
 * Converts window sizes by adding or subtracting the frame's share.
 */
#include "appkit/WindowExtensions.h"

#include <QWidget>

namespace {

QSize frameMargins(const QWidget* window)
{
    if (!window)
        return {};
    // A frame of 820 x 640 around contents of 800 x 600 gives margins of 20 x 40.
    return window->frameGeometry().size() - window->geometry().size();
}

} // namespace

QSize frameSizeForContentSize(const QWidget* window, const QSize& contentSize)
{
    return contentSize + frameMargins(window);
}

QSize contentSizeForFrameSize(const QWidget* window, const QSize& frameSize)
{
    return frameSize - frameMargins(window);
}
