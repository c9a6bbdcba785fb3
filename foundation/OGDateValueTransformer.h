#pragma once

#include "foundation/OGDateFormatter.h"

#include <QString>
#include <QVariant>
#include <memory>

// Puts OGDateFormatter between a date value and a text field, with an
// optional text for a missing date.
class OGDateValueTransformer
{
public:
    OGDateValueTransformer();

    static std::unique_ptr<OGDateValueTransformer> dateValueTransformer();
    static std::unique_ptr<OGDateValueTransformer>
    dateValueTransformerWithNullPlaceholderString(const QString& placeholder);

    static QMetaType transformedValueClass() { return QMetaType::fromType<QDateTime>(); }
    static bool allowsReverseTransformation() { return true; }

    // A missing value (invalid variant or null date) gives the placeholder when
    // there is one; otherwise the formatter's text, or an invalid variant for
    // a missing value or one that is not a date.
    QVariant transformedValue(const QVariant& value) const;
    // Text back to a date: a value that is not text is read as its string form
    // when it has one; a missing text, the placeholder or text the formatter
    // cannot read gives an invalid variant.
    QVariant reverseTransformedValue(const QVariant& value) const;

    const std::shared_ptr<OGDateFormatter>& dateFormatter() const { return m_dateFormatter; }
    void setDateFormatter(std::shared_ptr<OGDateFormatter> formatter) { m_dateFormatter = std::move(formatter); }
    // A null string when there is none.
    QString nullPlaceholderString() const { return m_nullPlaceholderString; }
    void setNullPlaceholderString(const QString& placeholder) { m_nullPlaceholderString = placeholder; }

private:
    std::shared_ptr<OGDateFormatter> m_dateFormatter;
    QString m_nullPlaceholderString;
};
