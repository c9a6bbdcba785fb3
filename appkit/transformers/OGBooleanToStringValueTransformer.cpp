/*
 * Picks one of two stored texts by the boolean that transformerBooleanValue reads from the value;
 * an exception thrown there passes on to the caller.
 */
#include "appkit/transformers/OGBooleanToStringValueTransformer.h"

#include "appkit/transformers/TransformerBoolean.h"

OGBooleanToStringValueTransformer::OGBooleanToStringValueTransformer(QString falseString, QString trueString)
    : m_falseString(std::move(falseString)), m_trueString(std::move(trueString))
{
}

std::shared_ptr<OGBooleanToStringValueTransformer>
OGBooleanToStringValueTransformer::booleanToStringTransformerWithFalseString(const QString& falseString,
                                                                             const QString& trueString)
{
    return std::make_shared<OGBooleanToStringValueTransformer>(falseString, trueString);
}

QVariant OGBooleanToStringValueTransformer::transformedValue(const QVariant& value) const
{
    // Both choices are QStrings, so even an empty text comes back as a valid string value.
    return transformerBooleanValue(value) ? m_trueString : m_falseString;
}
