/*
 * Parses text such as "{640, 480}" into a size, refusing the whole text if either number fails.
 */
#include "appkit/extensions/SizeStringExtensions.h"

#include <QStringList>

std::optional<QSizeF> OGSizeFromString(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'{') || !trimmed.endsWith(u'}'))
        return std::nullopt;
    const QStringList parts = trimmed.mid(1, trimmed.size() - 2).split(u',');
    // "{1,2,3}" splits into three parts and is refused.
    if (parts.size() != 2)
        return std::nullopt;
    bool widthOK = false;
    bool heightOK = false;
    const QSizeF size(parts.at(0).trimmed().toDouble(&widthOK), parts.at(1).trimmed().toDouble(&heightOK));
    // Zero passes: "{0, 0}" gives a size, not nullopt.
    if (!widthOK || !heightOK || size.width() < 0 || size.height() < 0)
        return std::nullopt;
    return size;
}
