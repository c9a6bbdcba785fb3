/*
 * Builds new lists from existing ones and leaves the input unchanged.
 */
#include "DravikSync/TarnquistLib/ArrayExtensions.h"

#include "platform/core/OGException.h"

namespace Tarnquist {

QVariantList arrayWithUniqueObjectsFromArray(const QVariantList& array)
{
    QVariantList unique;
    // Each value is compared with those already kept, so the cost grows quadratically when most
    // values differ.
    for (const QVariant& value : array)
        if (!unique.contains(value))
            unique += value;
    return unique;
}

QVariantList arrayWithCount(int count, const QVariant& value)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list += value;
    return list;
}

QList<QVariantList> twoDimensionalArrayWithDepth(const QVariantList& array, int depth)
{
    // A depth of zero would never advance the loop below.
    if (depth < 1)
        throw OGException(OGException::InvalidArgumentException, QStringLiteral("depth must be at least 1"));
    QList<QVariantList> rows;
    for (qsizetype i = 0; i < array.size(); i += depth) {
        QVariantList row = array.mid(i, depth);
        // With depth 2, five elements give two full rows and a third holding the fifth element and
        // a null.
        while (row.size() < depth)
            row += QVariant::fromValue(nullptr);
        rows += row;
    }
    return rows;
}

QVariant firstObject(const QVariantList& array)
{
    return array.isEmpty() ? QVariant() : array.first();
}

} // namespace Tarnquist
