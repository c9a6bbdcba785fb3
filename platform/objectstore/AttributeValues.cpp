/*
 * Turns attribute values between three forms: what a caller passes, what an object holds and what
 * a table column holds. coerce does the type checking and settles on one C++ type per attribute
 * type. toStored converts without checking, so it counts on a value that coerce would accept, and
 * fromStored turns the column back into the held form. Nil passes through all three as a null
 * value. The functions keep no state.
 */
#include "platform/objectstore/AttributeValues.h"

#include "platform/objectstore/ManagedObjectID.h"

#include <QTimeZone>

#include <cmath>

namespace objectstore::AttributeValues {

double dateToStored(const QDateTime& date)
{
    // The subtraction is done on whole milliseconds, so the fraction survives: 2001-01-01
    // 00:00:01.500 UTC gives 1500 and is stored as 1.5.
    return double(date.toMSecsSinceEpoch() - ReferenceDateOffset * 1000) / 1000.0;
}

QDateTime dateFromStored(double seconds)
{
    // Rounds to the nearest millisecond, because seconds * 1000.0 may fall just below the whole
    // number that was stored and a plain cast would then lose a millisecond.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)) + ReferenceDateOffset * 1000, Qt::UTC);
}

namespace {

// Goes by the variant's own type and not by whether it converts, so the string "12" is no number
// here although QVariant could turn it into one.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<Value> coerce(AttributeType type, const Value& value)
{
    // An engaged optional holding nil: accepted, unlike nullopt, which means a wrong type.
    if (!value.isValid() || value.isNull())
        return Value();
    switch (type) {
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
        if (!isNumber(value))
            return std::nullopt;
        // The cast cuts towards zero, so 2.9 becomes 2; toLongLong() on a double would round it to
        // 3.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return Value(qint64(value.toDouble()));
        return Value(value.toLongLong());
    case AttributeType::Boolean:
        if (!isNumber(value))
            return std::nullopt;
        return Value(value.toBool());
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        if (!isNumber(value))
            return std::nullopt;
        return Value(value.toDouble());
    case AttributeType::String:
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value;
    case AttributeType::Date:
        if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
            return std::nullopt;
        // Keeps the instant and changes just the time zone, so held dates match those from
        // dateFromStored.
        return Value(value.toDateTime().toUTC());
    case AttributeType::Binary:
        if (value.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        return value;
    case AttributeType::ObjectID:
        if (value.typeId() != qMetaTypeId<ManagedObjectID>())
            return std::nullopt;
        return value;
    case AttributeType::Transformable:
    case AttributeType::Undefined:
        // The class above turns these into and from bytes; anything goes in memory.
        return value;
    }
    // The switch has no default, so control gets here just for a type outside the enumerators.
    return std::nullopt;
}

QVariant toStored(AttributeType type, const Value& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
    case AttributeType::Boolean:
        return value.toLongLong();
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        return value.toDouble();
    case AttributeType::String:
        return value.toString();
    case AttributeType::Date:
        return dateToStored(value.toDateTime());
    case AttributeType::ObjectID:
        return value.value<ManagedObjectID>().uri().toString();
    case AttributeType::Binary:
    case AttributeType::Transformable:
    case AttributeType::Undefined:
        // The bytes must be ready by now; a transformable value is not encoded here.
        return value.toByteArray();
    }
    return {};
}

Value fromStored(AttributeType type, const QVariant& stored)
{
    if (!stored.isValid() || stored.isNull())
        return {};
    switch (type) {
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
        return stored.toLongLong();
    case AttributeType::Boolean:
        // toStored writes 0 or 1, but any other non-zero number also reads as true.
        return stored.toLongLong() != 0;
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        return stored.toDouble();
    case AttributeType::String:
        return stored.toString();
    case AttributeType::Date:
        return dateFromStored(stored.toDouble());
    case AttributeType::ObjectID:
        return stored; // resolved by the coordinator, which knows the stores
    case AttributeType::Binary:
    case AttributeType::Transformable:
    case AttributeType::Undefined:
        return stored.toByteArray();
    }
    return {};
}

} // namespace objectstore::AttributeValues
