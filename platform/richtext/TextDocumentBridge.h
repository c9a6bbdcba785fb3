#pragma once

#include "platform/richtext/AttributedString.h"

class QTextBlock;
class QTextBlockFormat;
class QTextCharFormat;
class QTextDocument;

// Moves rich text between the attributed-string model and a QTextDocument,
// which text views edit. Lengths stay in points, one point to one document
// unit. What QTextDocument has no place for (line spacing beside a line
// height, the default tab interval, nested list markers, attachment bytes)
// travels in user properties of its formats, so a text survives a trip
// through an editor unchanged where the user did not change it.
//
// Attachments become image objects: the picture for images, a plain icon
// for other files, with the file's name and bytes in the format.
class TextDocumentBridge
{
public:
    // Replaces the document's contents with `text`.
    static void toDocument(const AttributedString& text, QTextDocument* document);
    static AttributedString fromDocument(const QTextDocument& document);

    // The formats the document gives one run's attributes and a paragraph's
    // style, and back; for editors that change a document in place.
    static QTextCharFormat charFormat(const TextAttributes& attributes);
    static TextAttributes textAttributes(const QTextCharFormat& format);
    static QTextBlockFormat blockFormat(const std::optional<ParagraphStyle>& style);
    static std::optional<ParagraphStyle> paragraphStyle(const QTextBlock& block);

    // The URL scheme of attachment resources in documents this class fills.
    static inline const QString AttachmentScheme = QStringLiteral("varnoth-attachment");
};
