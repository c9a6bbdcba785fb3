/*
 * Matches the types of the ImageType table against the formats Qt's installed reader and writer
 * plugins report. The readable and writable lists are built on first request, under the instance's
 * mutex, and then kept. isReadableType and isWritableType work on those lists, while hasReader and
 * hasWriter ask Qt afresh and use neither the lists nor the lock.
 */
#include "platform/imaging/ImageCodecs.h"

#include "platform/imaging/ImageType.h"

#include <QImageReader>
#include <QImageWriter>
#include <QMutexLocker>

namespace {

// The result follows the table's order, not Qt's; types with an empty qtFormat, such as the camera
// raw ones, drop out.
QStringList typesWithFormats(const QList<QByteArray>& formats)
{
    QStringList types;
    for (const ImageType::Description& type : ImageType::all())
        if (!type.qtFormat.isEmpty() && formats.contains(type.qtFormat))
            types.append(type.identifier);
    return types;
}

// Conformance runs from the specific to the general: HEIC passes against a list holding HEIF, but
// HEIF does not pass against one holding only HEIC.
bool conformsToAny(const QString& type, const QStringList& list)
{
    for (const QString& candidate : list)
        if (ImageType::conformsTo(type, candidate))
            return true;
    return false;
}

} // namespace

ImageCodecs& ImageCodecs::shared()
{
    static ImageCodecs instance;
    return instance;
}

void ImageCodecs::resetShared()
{
    ImageCodecs& codecs = shared();
    QMutexLocker lock(&codecs.m_mutex);
    codecs.m_excluded.clear();
    codecs.m_readable.reset();
    codecs.m_writable.reset();
}

QStringList ImageCodecs::excludedReadableTypes() const
{
    QMutexLocker lock(&m_mutex);
    return m_excluded;
}

void ImageCodecs::setExcludedReadableTypes(const QStringList& types)
{
    QMutexLocker lock(&m_mutex);
    if (types == m_excluded)
        return;
    m_excluded = types;
    // Only the readable list depends on the exclusions, so the writable one stays cached.
    m_readable.reset();
}

QStringList ImageCodecs::readableTypes() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_readable) {
        QStringList readable;
        const QStringList never{ImageType::PDF, ImageType::Illustrator};
        for (const QString& type : typesWithFormats(QImageReader::supportedImageFormats()))
            if (!conformsToAny(type, m_excluded) && !conformsToAny(type, never))
                readable.append(type);
        m_readable = readable;
    }
    return *m_readable;
}

QStringList ImageCodecs::writableTypes() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_writable)
        m_writable = typesWithFormats(QImageWriter::supportedImageFormats());
    return *m_writable;
}

bool ImageCodecs::isReadableType(const QString& type) const
{
    // Takes no lock itself: readableTypes() locks the mutex, which is not recursive.
    return conformsToAny(type, readableTypes());
}

bool ImageCodecs::isWritableType(const QString& type) const
{
    return conformsToAny(type, writableTypes());
}

bool ImageCodecs::hasReader(const QString& type)
{
    const ImageType::Description* description = ImageType::describe(type);
    return description && !description->qtFormat.isEmpty()
           && QImageReader::supportedImageFormats().contains(description->qtFormat);
}

bool ImageCodecs::hasWriter(const QString& type)
{
    const ImageType::Description* description = ImageType::describe(type);
    return description && !description->qtFormat.isEmpty()
           && QImageWriter::supportedImageFormats().contains(description->qtFormat);
}
