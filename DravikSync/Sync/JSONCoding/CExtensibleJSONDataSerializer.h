#pragma once

#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"

#include <QHash>
#include <QList>
#include <functional>

// A writer that first asks its tests for a converter of each value (nested
// ones included); the converter's replacement is written instead when there is
// one and it serialises, otherwise the value is written as usual.
class CExtensibleJSONDataSerializer : public CJSONDataSerializer
{
public:
    // Object to converter name, or an empty name for none.
    using Test = std::function<QString(const QVariant& object)>;
    // Object to replacement; an invalid QVariant for none.
    using Converter = std::function<QVariant(const QVariant& object)>;

    void addTest(Test test) { m_tests.append(std::move(test)); }
    void addConverter(const QString& name, Converter converter)
    {
        m_convertersByName.insert(name, std::move(converter));
    }

    bool appendObject(QByteArray& out, const QVariant& object, Error* error) const override;

private:
    QList<Test> m_tests;
    QHash<QString, Converter> m_convertersByName;
};
