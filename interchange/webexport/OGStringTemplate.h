#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QVariantMap>
#include <expected>
#include <optional>

// A text with variable references: "$name" (the longest run of name
// characters), "${name}" and "$$" for one dollar sign. Name characters are
// Unicode letters, marks and digits and "_". Values are written as their
// description (see description()).
//
// Errors, in "OGErrorDomain": 6200 for bad syntax, with "offset" (the index
// of the "$"); 6201 for an unknown variable, with "variableName" and
// "offset" (the index of the name's first character). Indexes count UTF-16
// units from 0.
class OGStringTemplate
{
public:
    enum Option : int {
        // A "$" that starts nothing is copied as it is.
        AllowBareDollar = 1,
        // A reference to an unknown variable is copied as it is.
        KeepUnknownVariables = 2,
    };

    static constexpr qint64 SyntaxError = 6200;
    static constexpr qint64 UnknownVariableError = 6201;
    static inline const QString OffsetKey = QStringLiteral("offset");
    static inline const QString VariableNameKey = QStringLiteral("variableName");

    OGStringTemplate() = default;
    explicit OGStringTemplate(QString templateString) : m_templateString(std::move(templateString)) {}

    // A null string (no template) evaluates to nothing without an error.
    const QString& templateString() const { return m_templateString; }

    std::expected<std::optional<QString>, Error> evaluateWithSubstitutionVariables(const QVariantMap& variables,
                                                                                   int options = 0) const;

    // How a value is written: strings as they are, dates in ISO 8601 local
    // time, numbers in decimal, booleans as 1 and 0, lists joined by ", ";
    // anything else (data among it) as nothing.
    static QString description(const QVariant& value);

private:
    QString m_templateString;
};
