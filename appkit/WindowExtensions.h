#pragma once

#include <QSize>

class QWidget;

// Sizes of a top-level window with and without the frame the window manager
// draws around it (nothing before the window is shown and framed).
QSize frameSizeForContentSize(const QWidget* window, const QSize& contentSize);
QSize contentSizeForFrameSize(const QWidget* window, const QSize& frameSize);
