#pragma once

#include <optional>

// What an image file says about its first image beyond the pixels.
struct ImageProperties
{
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Resolution in dots per inch; 72 when the file gives none (the
    // convention of image libraries on the Mac, which the image view scales by).
    double dpiWidth = 72.0;
    double dpiHeight = 72.0;
    // EXIF orientation, 1 to 8: 1 upright, 3 turned half round, 6 needs a
    // quarter turn clockwise to show upright, 8 a quarter turn counter-clockwise,
    // 2, 4, 5 and 7 their mirror images.
    int orientation = 1;
    bool hasAlpha = false;
    // When writing: compression quality from 0 (smallest) to 1 (best);
    // the writer's default when absent.
    std::optional<double> compressionQuality;
};
