#include "model/OGNote.h"

#include "model/OGNoteBlob.h"

#include "platform/core/UserDefaults.h"

#include <QCoreApplication>

TextAttributes OGNoteGetDefaultFont()
{
    TextAttributes font;
    font.fontFamily = QStringLiteral("Helvetica");
    font.fontSize = 12;
    const QVariant stored = UserDefaults::standardUserDefaults().objectForKey(OGNote::NoteFontKey);
    const QString description = stored.metaType() == QMetaType::fromType<QByteArray>() ? QString::fromUtf8(stored.toByteArray())
                                                                                       : stored.toString();
    const QStringList parts = description.split(QLatin1Char(','));
    if (parts.size() >= 2 && !parts.at(0).trimmed().isEmpty()) {
        bool ok = false;
        const qreal size = parts.at(1).toDouble(&ok);
        if (ok && size > 0 && size < 1000) {
            font.fontFamily = parts.at(0).trimmed();
            font.fontSize = size;
        }
    }
    return font;
}

QString OGNote::kindString() const
{
    return QCoreApplication::translate("OGItem", "Note");
}

std::shared_ptr<OGNoteBlob> OGNote::noteBlob() const
{
    return std::dynamic_pointer_cast<OGNoteBlob>(blob());
}

std::optional<AttributedString> OGNote::attributedStringValue() const
{
    const auto content = noteBlob();
    return content ? content->attributedString() : std::nullopt;
}

QString OGNote::stringValue() const
{
    const auto text = attributedStringValue();
    return text ? text->string() : QString();
}

void OGNote::setAttributedStringValue(const AttributedString& text)
{
    if (const auto content = noteBlob())
        content->setAttributedString(text);
}

QString OGNote::exportFileType() const
{
    return QStringLiteral("public.rtf");
}
