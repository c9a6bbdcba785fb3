#pragma once

#include <QVariant>
#include <QVariantList>

// List helpers of the sync framework.
namespace Tarnquist {

// The elements in first-seen order, each equal element once.
QVariantList arrayWithUniqueObjectsFromArray(const QVariantList& array);
// `value` `count` times; empty for a count of zero or less.
QVariantList arrayWithCount(int count, const QVariant& value);
// Rows of `depth` consecutive elements (depth at least 1); a short last row is
// padded with null values.
QList<QVariantList> twoDimensionalArrayWithDepth(const QVariantList& array, int depth);
// The first element, an invalid QVariant for an empty list.
QVariant firstObject(const QVariantList& array);

} // namespace Tarnquist
