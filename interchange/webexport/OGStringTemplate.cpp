/*
 * Expands variable references in one pass from left to right, copying the text between dollar
 * signs and writing each value through description(). Names are scanned by code point while
 * indexes count UTF-16 units. The first error ends the evaluation and discards the text built so
 * far. The template is never changed, so one object can be evaluated repeatedly with different
 * variables.
 */
#include "interchange/webexport/OGStringTemplate.h"

#include <QDateTime>

namespace {

const QString ErrorDomain = QStringLiteral("OGErrorDomain");

// The code point at `index` and the UTF-16 units it takes.
std::pair<char32_t, qsizetype> codePointAt(const QString& text, qsizetype index)
{
    // The index must lie inside the text. A surrogate without its partner is returned alone with
    // length 1; it is no letter, number or mark, so it ends a name.
    const QChar unit = text.at(index);
    if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text.at(index + 1)), 2};
    return {unit.unicode(), 1};
}

bool isNameCharacter(char32_t c)
{
    // Marks count so that an "e" followed by a combining accent stays in one name. The number test
    // is wider than the decimal digits and also takes characters such as "²".
    return c == U'_' || QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Every name character may also start a name.
bool isFirstNameCharacter(char32_t c)
{
    // This makes "$5" a reference to a variable named "5", not a bare dollar, so AllowBareDollar
    // does not cover it.
    return isNameCharacter(c);
}

// The end of the run of name characters from `index`.
qsizetype nameEnd(const QString& text, qsizetype index)
{
    // Returns the starting index when no name character stands there, and the text's size when the
    // name runs to the end.
    while (index < text.size()) {
        const auto [c, length] = codePointAt(text, index);
        if (!isNameCharacter(c))
            break;
        index += length;
    }
    return index;
}

Error syntaxError(qsizetype offset)
{
    return Error::withDescription(ErrorDomain, OGStringTemplate::SyntaxError,
                                  QStringLiteral("The template has a syntax error at offset %1.").arg(offset))
        .withUserInfoValue(OGStringTemplate::OffsetKey, qint64(offset));
}

Error unknownVariableError(const QString& name, qsizetype offset)
{
    return Error::withDescription(ErrorDomain, OGStringTemplate::UnknownVariableError,
                                  QStringLiteral("The template uses the unknown variable \"%1\".").arg(name))
        .withUserInfoValue(OGStringTemplate::VariableNameKey, name)
        .withUserInfoValue(OGStringTemplate::OffsetKey, qint64(offset));
}

} // namespace

QString OGStringTemplate::description(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QDateTime:
        // The text carries no zone offset, so the same instant reads differently on machines in
        // different time zones.
        return value.toDateTime().toLocalTime().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits let a double be read back exactly, at the price of longer text:
        // 0.1 is written as 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QStringList:
        return value.toStringList().join(QStringLiteral(", "));
    case QMetaType::QVariantList: {
        QStringList parts;
        // Nested lists are flattened in the text: 1 and the list (2, 3) give "1, 2, 3". An element
        // without a description still takes its place, as an empty part between two separators.
        for (const QVariant& element : value.toList())
            parts.append(description(element));
        return parts.join(QStringLiteral(", "));
    }
    // An invalid variant ends here too, so a variable that is present but has no value writes
    // nothing and is not an unknown variable.
    default:
        return QString();
    }
}

std::expected<std::optional<QString>, Error>
OGStringTemplate::evaluateWithSubstitutionVariables(const QVariantMap& variables, int options) const
{
    // Only a null template gives no value; an empty but non-null one gives an empty string.
    if (m_templateString.isNull())
        return std::optional<QString>();
    const QString& text = m_templateString;
    QString result;
    result.reserve(text.size());
    qsizetype index = 0;
    while (index < text.size()) {
        const qsizetype dollar = text.indexOf(QLatin1Char('$'), index);
        if (dollar < 0) {
            result.append(QStringView(text).mid(index));
            break;
        }
        result.append(QStringView(text).mid(index, dollar - index));
        const qsizetype next = dollar + 1;
        // Tested before names, so "$$name" gives the text "$name" without a lookup, and "$$$name"
        // gives a dollar sign followed by the value.
        if (next < text.size() && text.at(next) == QLatin1Char('$')) {
            result.append(QLatin1Char('$'));
            index = next + 1;
            continue;
        }

        QString name;
        qsizetype nameStart = 0;
        qsizetype after = 0;
        // Braces separate a name from letters that follow: "${n}s" looks up "n", but "$ns" looks
        // up "ns". In "Hi ${n}!" the dollar is at 3, the name at 5 and the closing brace at 6, so
        // the scan goes on at 7.
        if (next < text.size() && text.at(next) == QLatin1Char('{')) {
            nameStart = next + 1;
            // A malformed brace form such as "${}" or "${a b}" is an error whatever the options
            // are.
            if (nameStart >= text.size() || !isFirstNameCharacter(codePointAt(text, nameStart).first))
                return std::unexpected(syntaxError(dollar));
            const qsizetype end = nameEnd(text, nameStart);
            if (end >= text.size() || text.at(end) != QLatin1Char('}'))
                return std::unexpected(syntaxError(dollar));
            name = text.mid(nameStart, end - nameStart);
            after = end + 1;
        } else if (next < text.size() && isFirstNameCharacter(codePointAt(text, next).first)) {
            nameStart = next;
            const qsizetype end = nameEnd(text, nameStart);
            name = text.mid(nameStart, end - nameStart);
            after = end;
        } else {
            if (!(options & AllowBareDollar))
                return std::unexpected(syntaxError(dollar));
            result.append(QLatin1Char('$'));
            index = next;
            continue;
        }

        // Names must match exactly, including case; an accented letter and its decomposed form are
        // different names.
        const auto found = variables.constFind(name);
        if (found == variables.cend()) {
            if (!(options & KeepUnknownVariables))
                return std::unexpected(unknownVariableError(name, nameStart));
            // The reference stays as written: the rest of it is copied by the scan.
            result.append(QLatin1Char('$'));
            index = next;
            continue;
        }
        // The scan resumes after the reference and never looks at the inserted text, so a value
        // containing "$x" is not expanded in turn.
        result.append(description(found.value()));
        index = after;
    }
    return std::optional<QString>(std::move(result));
}
