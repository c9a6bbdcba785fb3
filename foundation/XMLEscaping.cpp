/*
 * Filters UTF-16 text down to what XML allows, then replaces markup characters with entities.
 * Escaping runs the filter itself, so no separate call is needed first. It must be applied once
 * only: a second pass turns "&amp;" into "&amp;amp;".
 */
#include "foundation/XMLEscaping.h"

QString stringByRemovingXMLIllegalCharacters(const QString& string)
{
    QString result;
    result.reserve(string.size());
    for (qsizetype i = 0; i < string.size(); ++i) {
        const QChar c = string.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate()) {
            // A complete pair is copied whole and its second half skipped by the increment. A lone
            // high surrogate is dropped, and the unit after it is judged on its own.
            if (i + 1 < string.size() && string.at(i + 1).isLowSurrogate()) {
                result.append(c);
                result.append(string.at(++i));
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        // Tab, line feed and carriage return are the only control characters below 0x20 that pass;
        // U+FFFE and U+FFFF fall outside the last range.
        if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD))
            result.append(c);
    }
    return result;
}

QString stringByEscapingXMLCharacters(const QString& string)
{
    const QString clean = stringByRemovingXMLIllegalCharacters(string);
    QString result;
    result.reserve(clean.size() + clean.size() / 8);
    for (const QChar c : clean) {
        switch (c.unicode()) {
        case u'&':
            result.append(QLatin1String("&amp;"));
            break;
        case u'<':
            result.append(QLatin1String("&lt;"));
            break;
        case u'>':
            result.append(QLatin1String("&gt;"));
            break;
        case u'"':
            result.append(QLatin1String("&quot;"));
            break;
        case u'\'':
            result.append(QLatin1String("&#39;"));
            break;
        default:
            result.append(c);
        }
    }
    return result;
}
