#pragma once

#include "platform/objectstore/AttributeType.h"
#include "platform/objectstore/Value.h"

#include <QDateTime>
#include <optional>

// Conversions between the values callers hand us, the values objects hold and
// the values the SQL tables store.
namespace objectstore::AttributeValues {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of stored dates.
inline constexpr qint64 ReferenceDateOffset = 978307200;

double dateToStored(const QDateTime& date);
QDateTime dateFromStored(double seconds);

// The value an attribute of `type` holds for `value`; nullopt when the value
// has the wrong type (a number for a string, a string for a date...). A null
// or invalid value is nil and always accepted here.
std::optional<Value> coerce(AttributeType type, const Value& value);
// The SQL form: integers as qint64, reals as double, dates as seconds since
// 2001, strings, bytes; nil as a null QVariant.
QVariant toStored(AttributeType type, const Value& value);
Value fromStored(AttributeType type, const QVariant& stored);

} // namespace objectstore::AttributeValues
