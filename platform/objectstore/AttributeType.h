#pragma once

namespace objectstore {

// The numeric codes are those the sync engine sends in its schema: keep them.
enum class AttributeType {
    Undefined = 0,
    Int16 = 100,
    Int32 = 200,
    Int64 = 300,
    Decimal = 400,
    Double = 500,
    Float = 600,
    String = 700,
    Boolean = 800,
    Date = 900,
    Binary = 1000,
    Transformable = 1800,
    ObjectID = 2000,
};

inline bool isIntegerType(AttributeType type)
{
    return type == AttributeType::Int16 || type == AttributeType::Int32 || type == AttributeType::Int64
           || type == AttributeType::Boolean;
}

inline bool isNumericType(AttributeType type)
{
    return isIntegerType(type) || type == AttributeType::Decimal || type == AttributeType::Double
           || type == AttributeType::Float || type == AttributeType::Date;
}

} // namespace objectstore
