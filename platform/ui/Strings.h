#pragma once

#include <QString>
#include <QVariant>

namespace ui {

// The text shown for `key` (the English text itself, or a symbolic key such
// as "ACTUAL_SIZE"): a Qt translation of the table when one is loaded, else
// the English table resources/strings/<table>.json, else the key.
QString localizedString(const QString& key, const QString& table = QStringLiteral("Localizable"));

// Fills the placeholders of a format as the program's texts write them:
// %@ and %s (any value), %d %i %u %x %X %o with any length (%ld %lu %lld
// %hu), %f %e %g with a precision (%.f, %.2f), %C and %c (one character, a
// number or a string), %p, %% and positional %1$@; flags and widths as printf
// reads them (%02d, %-8@, %08X). A missing argument reads as empty or zero.
QString formatString(const QString& format, const QVariantList& arguments);

template <typename... Arguments> QString localizedFormat(const QString& key, const Arguments&... arguments)
{
    return formatString(localizedString(key), QVariantList{QVariant::fromValue(arguments)...});
}

// Where the English tables are read from; tests point it at their own folder.
QString stringTablesFolder();
void setStringTablesFolder(const QString& folder);

} // namespace ui
