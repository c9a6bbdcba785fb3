/*
 * Converts between the values D-Bus messages carry and the values scripts work with, and answers a
 * ScriptError for what has no counterpart. Incoming, fromBus() hands the argument to a Reader,
 * which descends through variants, arrays, maps and structures while it counts the depth and draws
 * on a budget owned by the caller. Outgoing, toReply() chooses the conversion by the signature
 * asked for and leaves the building of values to toBus(), which converts the members of a
 * container before it writes the container. Both directions limit the nesting, each with its own
 * maximum.
 */
#include "platform/scripting/bus/ScriptBusValue.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <limits>
#include <optional>

namespace scripting {

namespace {

// D-Bus has no null, so the missing value travels as the root path, which is valid wherever an
// object path is expected. read() turns it back into the missing value.
const QString MissingPath = QStringLiteral("/");
// In characters; keeps a long value from being quoted whole in an error.
constexpr int DescriptionLength = 200;

// The offending object is the type followed by the value's text when there is one: a signature
// value "as" is shown as g "as", an unreadable map by its type alone.
ScriptError refused(const QString& busType, const QString& value = {})
{
    const QString shown =
        value.isEmpty() ? busType : QStringLiteral("%1 %2").arg(busType, value.left(DescriptionLength));
    return ScriptError(ScriptError::WrongClass,
                       QStringLiteral("Can't use a value of the D-Bus type “%1”.").arg(busType.left(DescriptionLength)),
                       ScriptValue(shown));
}

ScriptError tooMany()
{
    return ScriptError(ScriptError::WrongClass, QStringLiteral("The arguments hold too many values."));
}

ScriptError tooDeep(const QString& busType)
{
    return ScriptError(ScriptError::WrongClass, QStringLiteral("The value is nested too deeply."),
                       ScriptValue(busType));
}

// A short text of a value the bus carries, for the offending object of a refusal.
QString busValueText(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusSignature>())
        return QLatin1Char('"') + value.value<QDBusSignature>().signature() + QLatin1Char('"');
    if (value.metaType() == QMetaType::fromType<QDBusUnixFileDescriptor>())
        return QStringLiteral("(a file descriptor)");
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::StructureType) {
            // At most eight members are shown, so a structure of the text a and the number 5 reads
            // ("a", 5). Members left over are not read, and the structure is ended all the same.
            QStringList members;
            argument.beginStructure();
            while (!argument.atEnd() && members.size() < 8)
                members.append(busValueText(argument.asVariant()));
            argument.endStructure();
            return QLatin1Char('(') + members.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        // Arrays and maps get no text; refused() then falls back to the type.
        return {};
    }
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return busValueText(value.value<QDBusVariant>().variant());
    if (value.metaType() == QMetaType::fromType<QString>())
        return QLatin1Char('"') + value.toString().left(DescriptionLength) + QLatin1Char('"');
    if (value.canConvert<QString>())
        return value.toString().left(DescriptionLength);
    return {};
}

// Reads one argument depth first. The budget is a reference to the caller's counter, so arguments
// read one after the other with the same counter share a single limit.
class Reader
{
public:
    explicit Reader(qsizetype& budget) : m_budget(budget) {}

    std::expected<ScriptValue, ScriptError> read(const QVariant& value, int depth)
    {
        // Every value read costs one, containers and variant wrappers included: an array of three
        // plain integers costs four, and the same integers each wrapped in a variant cost seven. A
        // budget of four lets exactly four values through.
        if (--m_budget < 0)
            return std::unexpected(tooMany());
        const QMetaType type = value.metaType();
        switch (type.id()) {
        case QMetaType::QString:
            return ScriptValue(value.toString());
        case QMetaType::Bool:
            return ScriptValue(value.toBool());
        // Each of these types fits a signed 64-bit integer, so no range check is needed; only the
        // unsigned 64-bit type below can exceed it.
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            return ScriptValue(value.toLongLong());
        case QMetaType::ULongLong: {
            const qulonglong number = value.toULongLong();
            // 9223372036854775807 still passes. One more would turn negative in the cast below, so
            // it is refused, with the number given as text because a script integer can't hold it.
            if (number > qulonglong(std::numeric_limits<qint64>::max()))
                return std::unexpected(ScriptError(ScriptError::CannotConvert,
                                                   QStringLiteral("The integer is too large."),
                                                   ScriptValue(QString::number(number)), QStringLiteral("integer")));
            return ScriptValue(qint64(number));
        }
        case QMetaType::Double:
            return ScriptValue(value.toDouble());
        case QMetaType::QByteArray:
            return ScriptValue(value.toByteArray());
        // QtDBus delivers an array of strings as a ready list, so its texts don't pass through
        // read() one by one. They are charged together here, before the script list is built: ten
        // texts cost eleven with the list itself.
        case QMetaType::QStringList: {
            const QStringList texts = value.toStringList();
            m_budget -= texts.size();
            if (m_budget < 0)
                return std::unexpected(tooMany());
            ScriptList list;
            list.reserve(texts.size());
            for (const QString& text : texts)
                list.append(ScriptValue(text));
            return ScriptValue(list);
        }
        default:
            break;
        }
        if (type == QMetaType::fromType<QDBusObjectPath>()) {
            const QString path = value.value<QDBusObjectPath>().path();
            if (path == MissingPath)
                return ScriptValue();
            return ScriptValue(ScriptObjectReference{{}, path});
        }
        // A variant adds no level to the result but counts as one, which bounds variants wrapped
        // in variants. For an array of variants at depth 0, the wrappers are read at depth 1 and
        // their contents at depth 2.
        if (type == QMetaType::fromType<QDBusVariant>()) {
            if (depth >= ScriptValue::MaximumDepth)
                return std::unexpected(tooDeep(QStringLiteral("v")));
            return read(value.value<QDBusVariant>().variant(), depth + 1);
        }
        if (type == QMetaType::fromType<QDBusArgument>())
            return readArgument(value.value<QDBusArgument>(), depth);
        if (type == QMetaType::fromType<QDBusSignature>())
            return std::unexpected(refused(QStringLiteral("g"), busValueText(value)));
        if (type == QMetaType::fromType<QDBusUnixFileDescriptor>())
            return std::unexpected(refused(QStringLiteral("h"), busValueText(value)));
        // Here the name is that of the Qt type, since no D-Bus signature is at hand.
        return std::unexpected(refused(QString::fromLatin1(type.name()), busValueText(value)));
    }

private:
    std::expected<ScriptValue, ScriptError> readArgument(const QDBusArgument& argument, int depth)
    {
        // Taken before anything is begun, because it describes the value at the current position
        // and reading moves that position.
        const QString signature = argument.currentSignature();
        // Checked before any begin call, so returning here leaves no container open.
        if (depth >= ScriptValue::MaximumDepth)
            return std::unexpected(tooDeep(signature));
        switch (argument.currentType()) {
        case QDBusArgument::ArrayType: {
            // Every begin has its end, refused or not: QtDBus frees its
            // reader of the inner values only there.
            ScriptList list;
            std::optional<ScriptError> error;
            argument.beginArray();
            while (!argument.atEnd() && !error) {
                auto element = read(argument.asVariant(), depth + 1);
                if (element)
                    list.append(std::move(*element));
                else
                    error = element.error();
            }
            argument.endArray();
            if (error)
                return std::unexpected(*error);
            return ScriptValue(list);
        }
        case QDBusArgument::MapType: {
            // Records are named by text; a dictionary keyed otherwise is no record.
            if (!signature.startsWith(QStringLiteral("a{s")))
                return std::unexpected(refused(signature));
            ScriptRecord record;
            std::optional<ScriptError> error;
            argument.beginMap();
            while (!argument.atEnd() && !error) {
                argument.beginMapEntry();
                // Only the entry's value goes through read(), so the key costs nothing of the
                // budget and adds no depth.
                const QString key = argument.asVariant().toString();
                auto element = read(argument.asVariant(), depth + 1);
                // The entry is ended before the outcome is looked at, so a refused value doesn't
                // leave it open when the map is ended.
                argument.endMapEntry();
                if (element)
                    record.insert(key, std::move(*element));
                else
                    error = element.error();
            }
            argument.endMap();
            if (error)
                return std::unexpected(*error);
            return ScriptValue(record);
        }
        case QDBusArgument::StructureType: {
            // A structure is the list of its members, counted and nested as
            // a list's are.
            ScriptList list;
            std::optional<ScriptError> error;
            argument.beginStructure();
            while (!argument.atEnd() && !error) {
                auto member = read(argument.asVariant(), depth + 1);
                if (member)
                    list.append(std::move(*member));
                else
                    error = member.error();
            }
            argument.endStructure();
            if (error)
                return std::unexpected(*error);
            return ScriptValue(list);
        }
        default:
            return std::unexpected(refused(signature, busValueText(QVariant::fromValue(argument))));
        }
    }

    qsizetype& m_budget;
};

// Returns the value without a variant around it; whoever needs the type "v" wraps the result, as
// the container branches and toReply() do. The depth counts lists and records.
std::expected<QVariant, ScriptError> toBusValue(const ScriptValue& value, int depth)
{
    switch (value.type()) {
    case ScriptValue::Type::Missing:
        return QVariant::fromValue(QDBusObjectPath(MissingPath));
    case ScriptValue::Type::Text:
        return QVariant(value.text());
    case ScriptValue::Type::Integer:
        // Answers carry integers as 32 bits while read() accepts 64, so a number that came in may
        // not go out again: 2147483647 is sent, 2147483648 is refused rather than cut.
        if (value.integer() < std::numeric_limits<int>::min() || value.integer() > std::numeric_limits<int>::max())
            return std::unexpected(ScriptError(ScriptError::CannotConvert,
                                               QStringLiteral("The integer does not fit the 32 bits of an answer."),
                                               value, QStringLiteral("integer")));
        return QVariant(int(value.integer()));
    case ScriptValue::Type::Real:
        return QVariant(value.real());
    case ScriptValue::Type::Boolean:
        return QVariant(value.boolean());
    // Dates are sent as text. Read back through fromBus(), such an answer is a text and no longer
    // a date.
    case ScriptValue::Type::Date: {
        if (!value.date().isValid())
            return std::unexpected(ScriptError(ScriptError::CannotConvert, QStringLiteral("The date is not valid."),
                                               value, QStringLiteral("date")));
        return QVariant(ScriptValue::dateText(value.date()));
    }
    case ScriptValue::Type::Data:
        return QVariant(value.data());
    case ScriptValue::Type::List:
    case ScriptValue::Type::Record: {
        // The outermost container has depth 0, so as many containers may nest as the maximum says.
        // Plain values in the innermost one still pass, as the check is made for lists and records
        // only.
        if (depth >= ScriptBusValue::MaximumReplyDepth)
            return std::unexpected(ScriptError(ScriptError::CannotConvert,
                                               QStringLiteral("The value is nested too deeply to send."), value));
        // Converted first and written after: a refused member leaves no
        // half-written argument behind.
        QList<QVariant> members;
        const qsizetype count = value.type() == ScriptValue::Type::List ? value.list().size() : value.record().size();
        members.reserve(count);
        if (value.type() == ScriptValue::Type::List) {
            for (const ScriptValue& element : value.list()) {
                auto converted = toBusValue(element, depth + 1);
                if (!converted)
                    return converted;
                members.append(std::move(*converted));
            }
        } else {
            for (const ScriptValue& element : value.record()) {
                auto converted = toBusValue(element, depth + 1);
                if (!converted)
                    return converted;
                members.append(std::move(*converted));
            }
        }
        QDBusArgument argument;
        if (value.type() == ScriptValue::Type::List) {
            // The element type is stated up front, so an empty list is still a well-typed "av",
            // and members of different types can share the array because each is wrapped in a
            // variant. The map below does the same as "a{sv}".
            argument.beginArray(QMetaType::fromType<QDBusVariant>());
            for (const QVariant& member : members)
                argument << QDBusVariant(member);
            argument.endArray();
        } else {
            argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
            // The members were gathered by walking the same unchanged record, so position i holds
            // the converted value of the entry the iterator stands at.
            qsizetype i = 0;
            for (auto it = value.record().cbegin(); it != value.record().cend(); ++it, ++i) {
                argument.beginMapEntry();
                argument << it.key() << QDBusVariant(members.at(i));
                argument.endMapEntry();
            }
            argument.endMap();
        }
        return QVariant::fromValue(argument);
    }
    case ScriptValue::Type::Object: {
        // The path is checked before QDBusObjectPath gets it, so that an empty or malformed one
        // becomes an error the script can read instead of an unusable answer.
        const QString path = value.reference().referencePath();
        if (!ScriptBusValue::isValidObjectPath(path))
            return std::unexpected(ScriptError(ScriptError::CannotConvert,
                                               QStringLiteral("The object has no path a script can use."), value,
                                               QStringLiteral("object")));
        return QVariant::fromValue(QDBusObjectPath(path));
    }
    }
    return std::unexpected(ScriptError(ScriptError::CannotConvert, QStringLiteral("Can't send the value."), value));
}

} // namespace

// The counter stays reduced after the call, whether it succeeds or not. Once it has dropped below
// zero, a further call with the same counter fails at once.
std::expected<ScriptValue, ScriptError> ScriptBusValue::fromBus(const QVariant& argument, qsizetype& budget)
{
    return Reader(budget).read(argument, 0);
}

std::expected<QVariant, ScriptError> ScriptBusValue::toBus(const ScriptValue& value)
{
    return toBusValue(value, 0);
}

// The branches cover the result types used in the method table: v, i, b, s, o and ao. A new result
// type there needs a branch here. The empty type of a method that answers nothing has none and
// would end in the error at the bottom.
std::expected<QVariant, ScriptError> ScriptBusValue::toReply(const ScriptValue& value, const QString& signature)
{
    if (signature == u"v") {
        auto converted = toBus(value);
        if (!converted)
            return converted;
        // The wrapper makes the answer a "v"; without it a text would go out as a plain "s". The
        // missing value becomes a variant holding the path "/".
        return QVariant::fromValue(QDBusVariant(*converted));
    }
    if (signature == u"i") {
        auto number = value.toInteger();
        if (!number)
            return std::unexpected(number.error());
        // Goes through toBus() for its 32-bit range check, so a count that is too large is an
        // error and not a wrapped number.
        return toBus(ScriptValue(*number));
    }
    if (signature == u"b") {
        auto flag = value.toBoolean();
        if (!flag)
            return std::unexpected(flag.error());
        return QVariant(*flag);
    }
    if (signature == u"s") {
        auto text = value.toText();
        if (!text)
            return std::unexpected(text.error());
        return QVariant(*text);
    }
    if (signature == u"o") {
        // No conversion is tried: a text is refused even when it spells a valid path.
        if (value.isMissing() || value.type() == ScriptValue::Type::Object)
            return toBus(value);
        return std::unexpected(ScriptError(ScriptError::CannotConvert,
                                           QStringLiteral("Can't make the value into an object."), value,
                                           QStringLiteral("object")));
    }
    if (signature == u"ao") {
        // Objects only; the missing value stands as "/".
        const auto notObjects = [&value] {
            return ScriptError(ScriptError::CannotConvert,
                               QStringLiteral("Can't make the value into a list of objects."), value,
                               QStringLiteral("object"));
        };
        // A single object is refused as well; it is not turned into a list of one.
        if (value.type() != ScriptValue::Type::List)
            return std::unexpected(notObjects());
        // All paths are gathered before the array is begun, so the early returns in the loop can't
        // leave it half written.
        QList<QDBusObjectPath> paths;
        paths.reserve(value.list().size());
        for (const ScriptValue& element : value.list()) {
            // Has to come before toBus(), which would accept a text or a number; taking an object
            // path out of that result would then give an empty path without any error.
            if (!element.isMissing() && element.type() != ScriptValue::Type::Object)
                return std::unexpected(notObjects());
            auto converted = toBus(element);
            if (!converted)
                return converted;
            paths.append(converted->value<QDBusObjectPath>());
        }
        QDBusArgument argument;
        // With the element type stated, a list without elements still goes out as "ao".
        argument.beginArray(QMetaType::fromType<QDBusObjectPath>());
        for (const QDBusObjectPath& path : paths)
            argument << path;
        argument.endArray();
        return QVariant::fromValue(argument);
    }
    return std::unexpected(
        ScriptError(ScriptError::OperationFailed, QStringLiteral("The answer's type “%1” is unknown.").arg(signature)));
}

// Applies the D-Bus rules for object paths: "/" and "/a_1/b" are valid; the empty text, "a",
// "/a/", "/a//b" and "/a-b" are not.
bool ScriptBusValue::isValidObjectPath(QStringView path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    if (path.size() == 1)
        return true;
    if (path.endsWith(QLatin1Char('/')))
        return false;
    // True while the element being read has no character yet. In "/a//b" the letter a clears it,
    // the second slash sets it again, and the third slash finds it set and refuses the path.
    bool elementEmpty = true;
    for (qsizetype i = 1; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('/')) {
            if (elementEmpty)
                return false;
            elementEmpty = true;
            continue;
        }
        // Compared as plain code units, since only ASCII letters, digits and the underscore are
        // allowed; QChar's own letter test would let accented letters through.
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'))
            return false;
        elementEmpty = false;
    }
    // The last element can't be empty here, because a slash at the end was refused before the
    // loop.
    return true;
}

} // namespace scripting
