#pragma once

#include "platform/richtext/ParagraphStyle.h"
#include "platform/richtext/SharedOptional.h"
#include "platform/richtext/TextAttachment.h"

#include <QColor>
#include <QString>
#include <optional>

// The attributes of one run of an attributed string. A run without a font
// family and size has "no font" (readers of stored notes repair that); a run
// without a paragraph style takes the default one.
struct TextAttributes
{
    QString fontFamily;
    qreal fontSize = 0; // points; 0 when not set
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeThrough = false;
    QColor foregroundColor;                    // invalid: the default text colour
    QColor backgroundColor;                    // invalid: no background
    QString link;                              // the URL of a hyperlink, empty for none
    SharedOptional<TextAttachment> attachment; // only on U+FFFC
    SharedOptional<ParagraphStyle> paragraphStyle;

    bool hasFont() const { return !fontFamily.isEmpty() || fontSize > 0; }
    // Only the character attributes, without attachment and paragraph style.
    TextAttributes characterAttributes() const;

    bool operator==(const TextAttributes&) const = default;
};
