#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <optional>

// The image drawn into `size`, keeping its proportions and centred, with
// transparent margins; a copy when it has that size already. A null image
// for an empty source or target.
QImage imageByScalingToSize(const QImage& image, const QSize& size);
// The icon at `size`: its own image of that size when it has one, else its
// largest scaled as above.
QImage imageByScalingToSize(const QIcon& icon, const QSize& size);

// Lightens (bit 1) and/or darkens (bit 2) the opaque pixels of the image by
// half; mask 0 gives a copy. Transparent pixels stay transparent.
enum ImageTransformMask : unsigned { LightenImage = 1, DarkenImage = 2 };
QImage imageByApplyingTransform(const QImage& image, unsigned mask);

// The smallest size the icon has an image of (the first of equal areas);
// none for an icon without images.
std::optional<QSize> smallestRepresentation(const QIcon& icon);

// The image as PNG; empty for a null image.
QByteArray pngData(const QImage& image);
