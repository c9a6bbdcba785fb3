#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

// Small images the imaging tests and the image view's tests decode: made
// here by Qt's own writers, so no fixture file is needed.
namespace {

// Left half red, right half blue: enough to tell every turn and mirror apart.
inline QImage twoColourImage(int width = 8, int height = 4)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

inline QByteArray writtenByQt(const QImage& image, const QByteArray& format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? data : QByteArray();
}

// A JPEG whose EXIF block records `orientation`, in little-endian byte order
// (the writer here uses big-endian; cameras use both), straight after the
// start marker.
inline QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    const QByteArray jpeg = writtenByQt(image, "jpeg");
    const char tiff[] = {'I',
                         'I',
                         0x2A,
                         0,
                         8,
                         0,
                         0,
                         0, // header, IFD at 8
                         1,
                         0, // one entry
                         0x12,
                         0x01,
                         3,
                         0,
                         1,
                         0,
                         0,
                         0, // Orientation, SHORT, 1
                         char(orientation),
                         0,
                         0,
                         0, // value
                         0,
                         0,
                         0,
                         0}; // no next IFD
    const QByteArray exif = QByteArray("Exif\0\0", 6) + QByteArray(tiff, sizeof tiff);
    QByteArray segment("\xFF\xE1");
    segment += char((exif.size() + 2) >> 8);
    segment += char((exif.size() + 2) & 0xFF);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

} // namespace
