#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QMimeData;

// Image bytes on a pasteboard (QMimeData of the clipboard or of a drag). A
// type travels under its MIME types, or under its own identifier as our own
// drags and macOS-style pasteboards name it.
namespace ImagePasteboard {

// Every format that may carry bytes of `type`: its MIME types, preferred
// first, then the identifier.
QStringList formatsForType(const QString& type);
// The format to write bytes of `type` under: its preferred MIME type, else
// the identifier.
QString formatForType(const QString& type);
// The image type a format carries: the type of a MIME type, else the format
// itself when it names a known type; empty otherwise.
QString typeForFormat(const QString& format);

// The pasteboard's own choice among `types`: the first of its formats, in
// its order (QMimeData::formats()), that carries one of `types` with data.
// Empty when none does.
QString availableImageType(const QMimeData* mimeData, const QStringList& types);
// The same among the types that can be read here (ImageCodecs).
QString availableImageType(const QMimeData* mimeData);

// The pasteboard's bytes of `type`; empty when it has none.
QByteArray imageData(const QMimeData* mimeData, const QString& type);

} // namespace ImagePasteboard
