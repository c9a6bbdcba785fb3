#pragma once

#include "platform/ui/ValueTransformer.h"

// Shows the value a keyed archive holds, and archives edited values back.
class OGUnarchiveFromKeyedDataValueTransformer : public ui::ValueTransformer
{
public:
    // "OGUnarchiveFromKeyedDataValueTransformer".
    static QString transformerName();
    // Registers one shared instance under transformerName(); later calls do nothing.
    static void registerTransformerName();

    // Data gives the archive's root value; an unreadable archive or any other
    // value gives nothing.
    QVariant transformedValue(const QVariant& value) const override;
    // A value keyed archives can hold gives its archive; anything else nothing.
    QVariant reverseTransformedValue(const QVariant& value) const override;
    bool allowsReverseTransformation() const override { return true; }
};
