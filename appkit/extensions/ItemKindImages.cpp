/*
 * Maps item kinds to picture names through one constant table, built on the first call and shared
 * by later ones; it loads no pictures.
 */
#include "appkit/extensions/ItemKindImages.h"

#include "model/OGItem.h"

#include <QHash>

QString imageNameForItemKind(qint32 kind)
{
    // A kind added to OGItem shows the generic document until it has a row here.
    static const QHash<qint32, QString> names{
        {OGItem::NoteKind, QStringLiteral("NoteIcon")},
        {OGItem::PDFArchiveKind, QStringLiteral("PDFArchiveIcon")},
        {OGItem::WebArchiveKind, QStringLiteral("WebArchiveIcon")},
        {OGItem::ImageArchiveKind, QStringLiteral("ImageArchiveIcon")},
        {OGItem::PasswordKind, QStringLiteral("PasswordIcon")},
        {OGItem::SerialNumberKind, QStringLiteral("SerialNumberIcon")},
        {OGItem::WebBookmarkKind, QStringLiteral("WebBookmarkIcon")},
    };
    return names.value(kind, QStringLiteral("GenericDocumentIcon"));
}
