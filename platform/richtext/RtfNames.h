#pragma once

#include <QString>

// What RTF keeps of a font name and of a link target. The reader and the
// writer apply the same rules, so that a document read, written and read
// again names the same fonts and links.
namespace RtfNames {

inline bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// Control characters have no place in a font table; a ";" ends the entry.
inline QString fontName(const QString& name)
{
    QString cleaned = name.left(name.indexOf(u';') >= 0 ? name.indexOf(u';') : name.size());
    cleaned.removeIf(isControl);
    return cleaned.trimmed();
}

// A field's argument ends at a quote, and a backslash starts a switch: both
// go percent-escaped, as URLs allow. Control characters go.
inline QString linkTarget(const QString& url)
{
    QString cleaned = url;
    cleaned.removeIf(isControl);
    cleaned.replace(u'"', QStringLiteral("%22")).replace(u'\\', QStringLiteral("%5C"));
    return cleaned.trimmed();
}

} // namespace RtfNames
