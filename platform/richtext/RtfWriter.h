#pragma once

#include "platform/richtext/AttributedString.h"
#include "platform/richtext/DocumentAttributes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

// Writes an attributed string as RTF 1.x in plain ASCII: a font and a colour
// table, "\u" escapes with windows-1252 fallbacks ("?" where there is
// none), HYPERLINK fields, paragraph
// formatting and a list table. Besides the standard control words it writes
// the few the platform's own writer uses for what RTF cannot say otherwise
// (\slleading, \slminimum, \slmaximum, \pardeftab), which other readers skip.
class RtfWriter
{
public:
    enum class AttachmentMode {
        Omit,           // attachments are dropped
        EmbedPictures,  // PNG and JPEG images (others converted to PNG) as \pict; other files dropped
        FileReferences, // {{\NeXTGraphic name ...}\'ac} groups naming the files of an RTFD
    };

    struct Output
    {
        QByteArray rtf;
        // With FileReferences: the files the RTF names, by their unique file name.
        QList<std::pair<QString, TextAttachment>> files;
    };

    explicit RtfWriter(AttachmentMode mode = AttachmentMode::EmbedPictures) : m_mode(mode) {}

    Output write(const AttributedString& text, const DocumentAttributes& document = {}) const;

    // Shorthand: the RTF bytes alone.
    static QByteArray rtf(const AttributedString& text, const DocumentAttributes& document = {},
                          AttachmentMode mode = AttachmentMode::EmbedPictures)
    {
        return RtfWriter(mode).write(text, document).rtf;
    }

    // A file name for an attachment that is safe inside a folder and differs
    // from every name in `taken` (compared without case), which it joins.
    static QString uniqueFileName(const QString& wanted, QSet<QString>& taken);

private:
    AttachmentMode m_mode;
};
