#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <expected>
#include <variant>

namespace scripting {

class ScriptError;
class ScriptValue;

// An object a script names: a stored object, or an object of the
// application that is no stored object (a window), known by its path.
struct ScriptObjectReference
{
    objectstore::ObjectRef object;
    QString path;

    // The path of the reference: the given one, else the item path of the
    // object's uuid; empty when neither is known.
    QString referencePath() const;
    bool operator==(const ScriptObjectReference& other) const { return object == other.object && path == other.path; }

    // Every reference path begins with this.
    static inline const QString RootPath = QStringLiteral("/com/orlenwick/varnoth4");
    // "/com/orlenwick/varnoth4/items/<uuid with _ for ->"; empty for an empty uuid.
    static QString itemPath(const QString& uuid);
    // The uuid an item path names; empty when the text is no item path.
    static QString uuidFromItemPath(QStringView path);
    // "/com/orlenwick/varnoth4/<key>/<uuid with _ for ->": a stored object
    // under the application's element key; empty for an empty uuid.
    static QString objectPath(const QString& key, const QString& uuid);
    // The element key and uuid such a path names; false for any other text.
    static bool parseObjectPath(QStringView path, QString* key, QString* uuid);
};

using ScriptList = QList<ScriptValue>;
using ScriptRecord = QMap<QString, ScriptValue>;

// A value as a script sees it: text, an integer of any width, a real, a
// boolean, a date, data, a list, a record of named values, an object
// reference, or the missing value. Enumerations travel as text.
//
// Values from outside come through fromVariant(), which refuses what a
// script cannot hold; commands then ask for the type they need with the
// to…() coercions, which refuse with -1700 what does not convert.
class ScriptValue
{
public:
    enum class Type { Missing, Text, Integer, Real, Boolean, Date, Data, List, Record, Object };

    // The deepest nesting of lists and records fromVariant() takes.
    static constexpr int MaximumDepth = 32;

    ScriptValue() = default;
    ScriptValue(const QString& text) : m_value(text) {}
    ScriptValue(const char* text) : m_value(QString::fromUtf8(text)) {}
    ScriptValue(qint64 number) : m_value(number) {}
    ScriptValue(int number) : m_value(qint64(number)) {}
    ScriptValue(double number) : m_value(number) {}
    ScriptValue(bool flag) : m_value(flag) {}
    ScriptValue(const QDateTime& date) : m_value(date) {}
    ScriptValue(const QByteArray& data) : m_value(data) {}
    ScriptValue(const ScriptList& list) : m_value(list) {}
    ScriptValue(const ScriptRecord& record) : m_value(record) {}
    ScriptValue(const ScriptObjectReference& reference) : m_value(reference) {}
    ScriptValue(const objectstore::ObjectRef& object);

    Type type() const { return Type(m_value.index()); }
    bool isMissing() const { return type() == Type::Missing; }
    // The stored alternative; call only for the matching type().
    const QString& text() const { return std::get<QString>(m_value); }
    qint64 integer() const { return std::get<qint64>(m_value); }
    double real() const { return std::get<double>(m_value); }
    bool boolean() const { return std::get<bool>(m_value); }
    const QDateTime& date() const { return std::get<QDateTime>(m_value); }
    const QByteArray& data() const { return std::get<QByteArray>(m_value); }
    const ScriptList& list() const { return std::get<ScriptList>(m_value); }
    const ScriptRecord& record() const { return std::get<ScriptRecord>(m_value); }
    const ScriptObjectReference& reference() const { return std::get<ScriptObjectReference>(m_value); }

    // Coercions a command asks for; each refuses with -1700 (CannotConvert)
    // and this value as the offending object.
    std::expected<QString, ScriptError> toText() const;
    std::expected<qint64, ScriptError> toInteger() const;
    std::expected<double, ScriptError> toReal() const;
    std::expected<bool, ScriptError> toBoolean() const;
    // A date, or text in ISO 8601 that names its offset from UTC.
    std::expected<QDateTime, ScriptError> toDate() const;
    std::expected<QByteArray, ScriptError> toData() const;
    // A list as it is; a single value as a list of one; missing as empty.
    ScriptList toList() const;
    std::expected<ScriptRecord, ScriptError> toRecord() const;
    // An absolute path, or a file: URL, as an absolute local path.
    std::expected<QString, ScriptError> toFilePath() const;

    // From the value of a stored property or a command's argument: invalid
    // is missing; strings, integers of any width that fit 64 bits, reals,
    // booleans, valid dates, byte arrays, lists, maps, stored objects (and
    // sets of them), and references convert; anything else is -1703
    // (WrongClass) with the value's description as the offending object.
    static std::expected<ScriptValue, ScriptError> fromVariant(const QVariant& value);
    // The value for key-value coding: missing is an invalid QVariant, lists
    // QVariantList, records QVariantMap, a stored object its ObjectRef and
    // another reference a ScriptObjectReference.
    QVariant toVariant() const;

    // A short text of the value for error messages, at most a few hundred characters.
    QString description() const;
    // Dates as scripts see them: ISO 8601 with the offset from UTC.
    static QString dateText(const QDateTime& date);

    bool operator==(const ScriptValue& other) const { return m_value == other.m_value; }

private:
    static std::expected<ScriptValue, ScriptError> fromVariant(const QVariant& value, int depth);
    QString description(int budget) const;

    std::variant<std::monostate, QString, qint64, double, bool, QDateTime, QByteArray, ScriptList, ScriptRecord,
                 ScriptObjectReference>
        m_value;
};

} // namespace scripting

Q_DECLARE_METATYPE(scripting::ScriptObjectReference)
