#pragma once

#include "platform/richtext/AttributedString.h"

#include <QBuffer>
#include <QImage>
#include <QMetaType>
#include <QStringList>

Q_DECLARE_METATYPE(AttributedString)

namespace RichTextTestSupport {

inline QString describe(const ParagraphStyle& p)
{
    QStringList parts;
    parts << QStringLiteral("align=%1").arg(int(p.alignment));
    const auto add = [&](const char* name, qreal value) {
        if (value != 0)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(value);
    };
    add("multiple", p.lineHeightMultiple);
    add("leading", p.lineSpacing);
    add("min", p.minimumLineHeight);
    add("max", p.maximumLineHeight);
    add("before", p.paragraphSpacingBefore);
    add("after", p.paragraphSpacing);
    add("head", p.headIndent);
    add("first", p.firstLineHeadIndent);
    add("tail", p.tailIndent);
    add("deftab", p.defaultTabInterval);
    for (const TextTab& tab : p.tabStops)
        parts << QStringLiteral("tab%1@%2").arg(int(tab.alignment)).arg(tab.location);
    for (const TextList& list : p.textLists)
        parts << QStringLiteral("list%1from%2").arg(int(list.markerStyle())).arg(list.startingItemNumber());
    return parts.join(u' ');
}

// One line per run, readable in a failed comparison.
inline QString describe(const AttributedString& text)
{
    QStringList lines;
    for (const auto& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        QString line = QStringLiteral("[%1] ").arg(text.string().mid(run.location, run.length).replace(u'\n', QStringLiteral("\\n")));
        if (!a.fontFamily.isEmpty())
            line += QStringLiteral("font=%1 ").arg(a.fontFamily);
        if (a.fontSize > 0)
            line += QStringLiteral("size=%1 ").arg(a.fontSize);
        if (a.bold) line += QStringLiteral("bold ");
        if (a.italic) line += QStringLiteral("italic ");
        if (a.underline) line += QStringLiteral("underline ");
        if (a.strikeThrough) line += QStringLiteral("strike ");
        if (a.foregroundColor.isValid()) line += QStringLiteral("fg=%1 ").arg(a.foregroundColor.name());
        if (a.backgroundColor.isValid()) line += QStringLiteral("bg=%1 ").arg(a.backgroundColor.name());
        if (!a.link.isEmpty()) line += QStringLiteral("link=%1 ").arg(a.link);
        if (a.attachment)
            line += QStringLiteral("attachment=%1(%2 bytes, %3x%4) ").arg(a.attachment->fileName()).arg(a.attachment->contents().size())
                        .arg(a.attachment->displaySize().width()).arg(a.attachment->displaySize().height());
        if (a.paragraphStyle)
            line += QStringLiteral("para{%1}").arg(describe(*a.paragraphStyle));
        lines << line.trimmed();
    }
    return lines.join(u'\n');
}

inline QByteArray pngImage(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

} // namespace RichTextTestSupport
