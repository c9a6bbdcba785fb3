/*
 * Turns clipboard or drop data into attributed text by trying formats from richest to plainest and
 * stopping at the first that yields a result. A reader that fails lets control fall through to the
 * next branch. The readability check looks only at the formats offered, so it can say yes to data
 * that reading then gives up on.
 */
#include "appkit/extensions/MimeDataExtensions.h"

#include "model/OGNote.h"
#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"

#include <QMimeData>
#include <QTextDocument>

namespace {

const QStringList& rtfTypes()
{
    static const QStringList types = {OGNote::RTFPasteboardType, QStringLiteral("application/rtf"),
                                      QStringLiteral("text/richtext")};
    return types;
}

const QString HtmlType = QStringLiteral("text/html");

} // namespace

QStringList readableRichTextTypes()
{
    return QStringList{OGNote::RTFDPasteboardType} + rtfTypes() + QStringList{HtmlType, OGNote::StringPasteboardType};
}

bool canReadAttributedString(const QMimeData* data)
{
    if (!data)
        return false;
    for (const QString& type : readableRichTextTypes()) {
        if (data->hasFormat(type))
            return true;
    }
    // QMimeData also reports text when it holds only URLs, so a dropped link counts though no
    // listed type matches.
    return data->hasText();
}

std::optional<AttributedString> attributedStringFromMimeData(const QMimeData* data,
                                                             const TextAttributes& plainTextAttributes)
{
    if (!data)
        return std::nullopt;
    // The branches below follow the order of readableRichTextTypes; a change to one needs the same
    // change in the other.
    if (data->hasFormat(OGNote::RTFDPasteboardType)) {
        if (auto document = RtfdPackage::readFlatData(data->data(OGNote::RTFDPasteboardType)))
            return document->text;
    }
    for (const QString& type : rtfTypes()) {
        if (!data->hasFormat(type))
            continue;
        if (auto document = RtfReader::read(data->data(type)))
            return document->text;
    }
    if (data->hasHtml()) {
        QTextDocument document;
        document.setHtml(data->html());
        AttributedString text = TextDocumentBridge::fromDocument(document);
        // HTML that comes out without text falls through to the plain text.
        if (!text.isEmpty())
            return text;
    }
    if (data->hasText())
        return AttributedString(data->text(), plainTextAttributes);
    return std::nullopt;
}
