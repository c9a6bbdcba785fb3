#pragma once

#include "model/OGBlobBasedItem.h"

#include "platform/richtext/AttributedString.h"

#include <optional>

class OGNoteBlob;

// The default font of notes, as text attributes that carry a font only: the
// "OGNoteFont" preference (text of the form "Family,points", as the
// appearance preferences write it), else Helvetica 12.
TextAttributes OGNoteGetDefaultFont();

// A note: rich text in a NoteBlob, encryptable like every blob.
class OGNote : public OGBlobBasedItem
{
public:
    static inline const QString NoteFontKey = QStringLiteral("OGNoteFont");

    QString entityName() const override { return QStringLiteral("Note"); }
    QString blobEntityName() const override { return QStringLiteral("NoteBlob"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.varnothnote"); }
    QString exportFileType() const override;

    static TextAttributes defaultFont() { return OGNoteGetDefaultFont(); }

    std::shared_ptr<OGNoteBlob> noteBlob() const;
    // The note's text; nullopt while the note is encrypted and locked.
    std::optional<AttributedString> attributedStringValue() const;
    // Its plain text.
    QString stringValue() const;
    void setAttributedStringValue(const AttributedString& text);
};
