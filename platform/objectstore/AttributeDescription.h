#pragma once

#include "platform/objectstore/AttributeType.h"
#include "platform/objectstore/PropertyDescription.h"
#include "platform/objectstore/Value.h"

namespace objectstore {

class AttributeDescription : public PropertyDescription
{
public:
    AttributeType type = AttributeType::Undefined;
    Value defaultValue;

    bool isAttribute() const override { return true; }
    // Binary and transformable values stay on disk until they are read.
    bool loadsLazily() const { return type == AttributeType::Binary || type == AttributeType::Transformable; }
};

} // namespace objectstore
