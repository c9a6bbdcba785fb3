/*
 * Holds an attachment's bytes and asks Qt's image reader for their format and pixel size anew on
 * each call.
 */
#include "platform/richtext/TextAttachment.h"

#include <QBuffer>
#include <QImageReader>

TextAttachment::TextAttachment(QString fileName, QByteArray contents, QSizeF displaySize)
    : m_fileName(std::move(fileName)), m_contents(std::move(contents)), m_displaySize(displaySize)
{
}

QByteArray TextAttachment::imageFormat() const
{
    if (m_contents.isEmpty())
        return {};
    // QBuffer wants a non-const array; the copy shares its bytes with the member, since reading
    // does not detach it.
    QByteArray copy = m_contents;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer);
}

QSize TextAttachment::imageSize() const
{
    if (m_contents.isEmpty())
        return {};
    QByteArray copy = m_contents;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.canRead() ? reader.size() : QSize();
}
