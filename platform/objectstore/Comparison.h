#pragma once

#include "platform/objectstore/Predicate.h"

#include <optional>

// The one implementation of every comparison of a predicate. In-memory
// evaluation calls it directly and the SQLite store registers it as SQL
// functions, so a fetch and an in-memory filter cannot disagree.
namespace objectstore::Comparison {

// Comparison form of a value: nil is a null QVariant; booleans and integers
// are qint64, reals double, dates seconds since 2001 (as stored); objects are
// their IDs; sets and lists are QVariantList of comparison forms; entity
// descriptions are EntityName; strings and bytes stay.
Value normalised(const Value& value);
// The elements of a list or set value (in any of the forms callers pass), else nullopt.
std::optional<QVariantList> asCollection(const Value& value);
bool isCollection(const Value& value);

// Compares two values in comparison form with one operator, without modifiers.
// `selector` names the custom comparison for Operator::Custom.
bool compare(Predicate::Operator op, int options, const Value& lhs, const Value& rhs, const QString& selector = {});
// Equality as the predicates see it (numbers by value, an ID equals its URI).
bool equal(const Value& lhs, const Value& rhs, int options = 0);
// Ordering for sorting: nil first, then numbers, strings (by code point), bytes.
int order(const Value& lhs, const Value& rhs, int options = 0);

// Case folding ([c]: full Unicode case folding) and diacritic removal ([d]:
// canonical decomposition without combining marks).
QString fold(const QString& text, int options);
// Pattern of LIKE: "?" one character, "*" any run; "\\" escapes.
bool likeMatch(const QString& subject, const QString& pattern);

} // namespace objectstore::Comparison
