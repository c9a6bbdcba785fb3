/*
 * Keeps a process-wide table of transformers by name, filled with three built-in ones on first
 * use. Lookups hand out shared pointers, so a transformer that is replaced or removed lives on for
 * those still holding it.
 */
#include "platform/ui/ValueTransformer.h"

#include <QHash>

namespace ui {

namespace {

bool isNil(const QVariant& value)
{
    return !value.isValid() || value.isNull();
}

class NegateBoolean final : public ValueTransformer
{
public:
    QVariant transformedValue(const QVariant& value) const override { return !value.toBool(); }
    QVariant reverseTransformedValue(const QVariant& value) const override { return !value.toBool(); }
    bool allowsReverseTransformation() const override { return true; }
};

class IsNil final : public ValueTransformer
{
public:
    explicit IsNil(bool answer) : m_answer(answer) {}
    // One class serves both nil tests: with m_answer false a nil value gives true == false, so
    // false, and any other value gives true.
    QVariant transformedValue(const QVariant& value) const override { return isNil(value) == m_answer; }

private:
    bool m_answer;
};

QHash<QString, std::shared_ptr<ValueTransformer>>& registry()
{
    static QHash<QString, std::shared_ptr<ValueTransformer>> transformers{
        {QStringLiteral("NSNegateBoolean"), std::make_shared<NegateBoolean>()},
        {QStringLiteral("NSIsNil"), std::make_shared<IsNil>(true)},
        {QStringLiteral("NSIsNotNil"), std::make_shared<IsNil>(false)},
    };
    return transformers;
}

} // namespace

QVariant ValueTransformer::reverseTransformedValue(const QVariant& value) const
{
    // One-way transformers need not override this, and the value comes back unchanged.
    return value;
}

void ValueTransformer::setValueTransformer(const QString& name, std::shared_ptr<ValueTransformer> transformer)
{
    // Passing a null transformer takes the name out of the table.
    if (transformer)
        registry().insert(name, std::move(transformer));
    else
        registry().remove(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(const QString& name)
{
    // An unknown name gives a null pointer.
    return registry().value(name);
}

QStringList ValueTransformer::valueTransformerNames()
{
    return registry().keys();
}

} // namespace ui
