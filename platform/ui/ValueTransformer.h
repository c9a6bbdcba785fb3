#pragma once

#include <QString>
#include <QVariant>
#include <memory>

namespace ui {

// Turns a model value into what a binding shows, and, when it allows, back.
// Programming errors in a transformer throw OGException; the binding that
// called it catches them and shows its nil placeholder.
class ValueTransformer
{
public:
    virtual ~ValueTransformer() = default;
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    virtual QVariant reverseTransformedValue(const QVariant& value) const;
    virtual bool allowsReverseTransformation() const { return false; }

    // The registry of named transformers; "NSNegateBoolean", "NSIsNil" and
    // "NSIsNotNil" are always there. Registering a name again replaces it.
    static void setValueTransformer(const QString& name, std::shared_ptr<ValueTransformer> transformer);
    static std::shared_ptr<ValueTransformer> valueTransformerForName(const QString& name);
    static QStringList valueTransformerNames();
};

} // namespace ui
