#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

// A file carried by the text at one U+FFFC character: an image shown in
// line, or any other file shown as an icon. Copies share the bytes.
class TextAttachment
{
public:
    TextAttachment() = default;
    TextAttachment(QString fileName, QByteArray contents, QSizeF displaySize = {});

    const QString& fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    const QByteArray& contents() const { return m_contents; }
    void setContents(const QByteArray& contents) { m_contents = contents; }
    // Size at which the attachment is drawn, in points; empty when the image's own size holds.
    QSizeF displaySize() const { return m_displaySize; }
    void setDisplaySize(QSizeF size) { m_displaySize = size; }

    // The image format of the contents ("png", "jpeg", ...) when they are an
    // image Qt can read; empty otherwise.
    QByteArray imageFormat() const;
    bool isImage() const { return !imageFormat().isEmpty(); }
    // The pixel size of an image attachment; empty for other files.
    QSize imageSize() const;

    bool operator==(const TextAttachment&) const = default;

private:
    QString m_fileName;
    QByteArray m_contents;
    QSizeF m_displaySize;
};
