#pragma once

#include "platform/ui/ValueTransformer.h"

#include <QString>
#include <memory>

// Shows a boolean as one of two texts. Made per use and registered by its
// maker under a name of its own.
class OGBooleanToStringValueTransformer : public ui::ValueTransformer
{
public:
    OGBooleanToStringValueTransformer(QString falseString, QString trueString);
    static std::shared_ptr<OGBooleanToStringValueTransformer>
    booleanToStringTransformerWithFalseString(const QString& falseString, const QString& trueString);

    QString falseString() const { return m_falseString; }
    void setFalseString(const QString& string) { m_falseString = string; }
    QString trueString() const { return m_trueString; }
    void setTrueString(const QString& string) { m_trueString = string; }
    // Bindings that ask every value whether it is encrypted get a plain no.
    bool isEncrypted() const { return false; }

    // A QString; throws OGException for a value without a boolean reading.
    QVariant transformedValue(const QVariant& value) const override;

private:
    QString m_falseString;
    QString m_trueString;
};
