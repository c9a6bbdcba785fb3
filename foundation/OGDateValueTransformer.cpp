/*
 * Converts between a date and its text by way of a shared OGDateFormatter, with an optional
 * placeholder for a missing date. Both directions deal with missing values and the placeholder
 * first and call the formatter last; what it cannot handle comes back as an invalid variant.
 */
#include "foundation/OGDateValueTransformer.h"

OGDateValueTransformer::OGDateValueTransformer() : m_dateFormatter(std::make_shared<OGDateFormatter>()) {}

std::unique_ptr<OGDateValueTransformer> OGDateValueTransformer::dateValueTransformer()
{
    return std::make_unique<OGDateValueTransformer>();
}

std::unique_ptr<OGDateValueTransformer>
OGDateValueTransformer::dateValueTransformerWithNullPlaceholderString(const QString& placeholder)
{
    auto transformer = std::make_unique<OGDateValueTransformer>();
    transformer->setNullPlaceholderString(placeholder);
    return transformer;
}

QVariant OGDateValueTransformer::transformedValue(const QVariant& value) const
{
    // The last test is needed because in Qt 6 a variant holding an invalid QDateTime is itself
    // neither invalid nor null.
    const bool missing =
        !value.isValid() || value.isNull() || (value.typeId() == QMetaType::QDateTime && !value.toDateTime().isValid());
    if (missing && !m_nullPlaceholderString.isNull())
        return m_nullPlaceholderString;
    if (missing || !m_dateFormatter)
        return QVariant();
    const QString text = m_dateFormatter->stringForObjectValue(value);
    return text.isNull() ? QVariant() : QVariant(text);
}

QVariant OGDateValueTransformer::reverseTransformedValue(const QVariant& value) const
{
    QString text;
    if (value.typeId() == QMetaType::QString) {
        text = value.toString();
    } else {
        // Only values with a plain string form (numbers) stand in for text.
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QByteArray:
            text = value.toString();
            break;
        // A QDateTime ends here too: a value that is already a date is not passed through.
        default:
            return QVariant();
        }
    }
    // The placeholder is compared before parsing, so text produced for a missing date turns back
    // into a missing value.
    if (text.isEmpty() || (!m_nullPlaceholderString.isNull() && text == m_nullPlaceholderString) || !m_dateFormatter)
        return QVariant();
    const auto date = m_dateFormatter->dateFromString(text);
    return date ? QVariant(*date) : QVariant();
}
