/*
 * Builds the operands of predicates, evaluates them against an object and writes them back as
 * text. The factory functions fill a Data block that the accessors read. Constants are put into
 * comparison form when built and other kinds when evaluated, so comparisons receive one form of
 * value. Variables are either looked up during evaluation or replaced beforehand by
 * substituting(), which gives a new expression and leaves the old one as it was.
 */
#include "platform/objectstore/Expression.h"

#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/ComputedValues.h"
#include "platform/objectstore/EntityName.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QSet>

namespace objectstore {

// Which field counts depends on the kind: constant, keys, variable or elements; Self uses none.
// The other fields stay empty, and hasVariables() relies on that when it loops over elements for
// any kind.
struct Expression::Data
{
    Kind kind = Kind::Constant;
    Value constant;
    QStringList keys;
    QString variable;
    QList<Expression> elements;
};

namespace {

// Words that a key must escape with "#" in the text form.
const QSet<QString>& reservedWords()
{
    // Held in upper case, so a key must be upper-cased before the lookup.
    static const QSet<QString> words{QStringLiteral("AND"),
                                     QStringLiteral("OR"),
                                     QStringLiteral("NOT"),
                                     QStringLiteral("IN"),
                                     QStringLiteral("ANY"),
                                     QStringLiteral("ALL"),
                                     QStringLiteral("NONE"),
                                     QStringLiteral("SOME"),
                                     QStringLiteral("LIKE"),
                                     QStringLiteral("MATCHES"),
                                     QStringLiteral("CONTAINS"),
                                     QStringLiteral("BEGINSWITH"),
                                     QStringLiteral("ENDSWITH"),
                                     QStringLiteral("BETWEEN"),
                                     QStringLiteral("NULL"),
                                     QStringLiteral("NIL"),
                                     QStringLiteral("SELF"),
                                     QStringLiteral("TRUE"),
                                     QStringLiteral("FALSE"),
                                     QStringLiteral("YES"),
                                     QStringLiteral("NO"),
                                     QStringLiteral("FIRST"),
                                     QStringLiteral("LAST"),
                                     QStringLiteral("SIZE"),
                                     QStringLiteral("TRUEPREDICATE"),
                                     QStringLiteral("FALSEPREDICATE"),
                                     QStringLiteral("CAST"),
                                     QStringLiteral("SUBQUERY"),
                                     QStringLiteral("FUNCTION"),
                                     QStringLiteral("UTI-CONFORMS-TO"),
                                     QStringLiteral("UTI-EQUALS")};
    return words;
}

QString quoted(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + u'"';
}

// Writes a constant in predicate syntax. Types without a literal of their own are written as a
// CAST of quoted text. Booleans need no case, because comparison form has already made them
// integers.
QString formatConstant(const Value& value)
{
    // Tested before the type, since a null variant can still carry one: a null QString is written
    // nil, not "".
    if (!value.isValid() || value.isNull())
        return QStringLiteral("nil");
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double: {
        // 17 significant digits are enough for a double to survive the trip through text
        // unchanged.
        QString text = QString::number(value.toDouble(), 'g', 17);
        // 2.0 prints as "2", which would read as an integer, so it becomes "2.0". Text with an
        // exponent, such as "1e+20", is left alone, and the tests for n and i do the same for
        // "nan" and "inf".
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
            text += QStringLiteral(".0");
        return text;
    }
    case QMetaType::QString:
        return quoted(value.toString());
    case QMetaType::QByteArray:
        // Base64 is plain ASCII, so the bytes pass through the quoted text unharmed.
        return QStringLiteral("CAST(%1, \"NSData\")").arg(quoted(QString::fromLatin1(value.toByteArray().toBase64())));
    case QMetaType::QUrl:
        return QStringLiteral("CAST(%1, \"NSManagedObjectID\")").arg(quoted(value.toUrl().toString()));
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& element : value.toList())
            parts << formatConstant(element);
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default:
        break;
    }
    if (value.typeId() == qMetaTypeId<ManagedObjectID>())
        return QStringLiteral("CAST(%1, \"NSManagedObjectID\")")
            .arg(quoted(value.value<ManagedObjectID>().uri().toString()));
    if (value.typeId() == qMetaTypeId<EntityName>())
        return QStringLiteral("CAST(%1, \"NSEntityDescription\")").arg(quoted(value.value<EntityName>().name));
    // Any type not handled above is written as its quoted string form.
    return quoted(value.toString());
}

// One step of a key path from `object`. Unknown keys give nil.
Value valueForKey(const Value& object, const QString& key)
{
    if (!object.isValid() || object.isNull())
        return {};
    if (object.typeId() == qMetaTypeId<ObjectRef>()) {
        const ObjectRef managed = object.value<ObjectRef>();
        if (!managed)
            return {};
        // The object's own answer wins, even when that value is nil; the resolver is asked just
        // for keys the object does not know.
        if (auto known = managed->valueIfKnown(key))
            return *known;
        return computedValue(*managed, key).value_or(Value());
    }
    if (object.typeId() == QMetaType::QVariantMap)
        return object.toMap().value(key);
    if (object.typeId() == QMetaType::QVariantHash)
        return object.toHash().value(key);
    if (object.typeId() == QMetaType::QString) {
        const QString text = object.toString();
        // Counts UTF-16 units, so a character outside the Basic Multilingual Plane, such as most
        // emoji, counts as 2.
        if (key == u"length")
            return qint64(text.size());
        if (key == u"lowercaseString")
            return text.toLower();
        if (key == u"uppercaseString")
            return text.toUpper();
    }
    return {};
}

// Follows the keys one after another, with each result the start of the next step. A collection is
// mapped element by element, and collections found that way are joined into one list: two items
// with tags {x, y} and {z} give {x, y, z} for "tags". Duplicates are kept, and a nil value takes a
// place in the list. With no keys the start value comes back unchanged.
Value valueForKeys(Value current, const QStringList& keys)
{
    for (const QString& key : keys) {
        // Must come before the mapping below, which would otherwise look up "@count" on the
        // elements. It counts the list as joined so far, so {x, y, z} gives 3; a value that is not
        // a collection gives nil.
        if (key == u"@count") {
            auto collection = Comparison::asCollection(current);
            current = collection ? Value(qint64(collection->size())) : Value();
            continue;
        }
        if (auto collection = Comparison::asCollection(current)) {
            QVariantList mapped;
            for (const QVariant& element : *collection) {
                const Value value = valueForKey(element, key);
                if (auto inner = Comparison::asCollection(value))
                    mapped += *inner;
                else
                    mapped.append(value);
            }
            current = mapped;
            continue;
        }
        current = valueForKey(current, key);
    }
    return current;
}

} // namespace

Expression Expression::constant(const Value& value)
{
    Expression e;
    auto data = std::make_shared<Data>();
    data->kind = Kind::Constant;
    // Normalising here lets evaluate(), format() and operator== use the stored value as it is.
    data->constant = Comparison::normalised(value);
    e.m_data = data;
    return e;
}

Expression Expression::keyPath(const QString& path)
{
    Expression e;
    auto data = std::make_shared<Data>();
    data->kind = Kind::KeyPath;
    // "note.title" becomes the keys "note" and "title". The path must come without the "#" escapes
    // that format() writes, because keys are looked up exactly as stored here.
    data->keys = path.split(u'.');
    e.m_data = data;
    return e;
}

Expression Expression::self()
{
    Expression e;
    auto data = std::make_shared<Data>();
    data->kind = Kind::Self;
    e.m_data = data;
    return e;
}

Expression Expression::variable(const QString& name)
{
    Expression e;
    auto data = std::make_shared<Data>();
    data->kind = Kind::Variable;
    data->variable = name;
    e.m_data = data;
    return e;
}

// Keeps an aggregate just when some element is not constant. {1, $x} stays one until
// substituting() binds x and calls this again, which then gives a constant list. An empty list
// counts as constant.
Expression Expression::aggregate(const QList<Expression>& elements)
{
    bool allConstant = true;
    QVariantList values;
    for (const Expression& element : elements) {
        if (element.kind() != Kind::Constant) {
            allConstant = false;
            break;
        }
        values.append(element.constantValue());
    }
    // A list of constants is a constant list: "{1, 2}" equals a %@ list of 1 and 2.
    if (allConstant)
        return constant(values);
    Expression e;
    auto data = std::make_shared<Data>();
    data->kind = Kind::Aggregate;
    data->elements = elements;
    e.m_data = data;
    return e;
}

Expression::Kind Expression::kind() const
{
    // An expression without data acts as a nil constant; the accessors below agree by returning
    // empty values.
    return m_data ? m_data->kind : Kind::Constant;
}

const Value& Expression::constantValue() const
{
    // Returned by reference, so the empty value has to outlive the call.
    static const Value none;
    return m_data ? m_data->constant : none;
}

const QStringList& Expression::keys() const
{
    static const QStringList none;
    return m_data ? m_data->keys : none;
}

const QString& Expression::variableName() const
{
    static const QString none;
    return m_data ? m_data->variable : none;
}

const QList<Expression>& Expression::elements() const
{
    static const QList<Expression> none;
    return m_data ? m_data->elements : none;
}

// Gives the operand's value for one object, in comparison form. Aggregates evaluate their elements
// with the same object and variables.
Value Expression::evaluate(const Value& object, const QVariantMap& variables) const
{
    switch (kind()) {
    case Kind::Constant:
        return constantValue();
    case Kind::Self:
        return Comparison::normalised(object);
    case Kind::Variable:
        // A variable without a binding evaluates to nil, whereas substituting() leaves it in
        // place.
        return Comparison::normalised(variables.value(variableName()));
    case Kind::KeyPath: {
        QStringList path = keys();
        Value start = object;
        // "SELF.title" and "title" mean the same, so a leading SELF is dropped. If it was the only
        // key, the path is now empty and the object itself is the result.
        if (!path.isEmpty() && path.first().compare(u"SELF", Qt::CaseInsensitive) == 0)
            path.removeFirst();
        return Comparison::normalised(valueForKeys(start, path));
    }
    case Kind::Aggregate: {
        QVariantList values;
        for (const Expression& element : elements())
            values.append(element.evaluate(object, variables));
        // The elements are already in comparison form, so the list needs no further normalising.
        return values;
    }
    }
    return {};
}

// Returns a copy with the known variables replaced by constants. Names not in the map stay
// variables, so values can be supplied in several rounds.
Expression Expression::substituting(const QVariantMap& variables) const
{
    if (kind() == Kind::Variable) {
        const auto found = variables.constFind(variableName());
        // Tests for presence rather than value, so a variable bound to nil becomes a nil constant
        // instead of staying open.
        return found != variables.cend() ? constant(*found) : *this;
    }
    if (kind() == Kind::Aggregate) {
        QList<Expression> replaced;
        for (const Expression& element : elements())
            replaced.append(element.substituting(variables));
        // Goes through aggregate() so that a list whose elements are now all constant collapses
        // into a constant list.
        return aggregate(replaced);
    }
    return *this;
}

bool Expression::hasVariables() const
{
    if (kind() == Kind::Variable)
        return true;
    // Recurses, so a variable inside a nested aggregate is found; for the other kinds the list is
    // empty and the answer is false.
    for (const Expression& element : elements()) {
        if (element.hasVariables())
            return true;
    }
    return false;
}

// Writes the expression in predicate syntax, recursing into aggregates, so a list of 1 and the
// variable x gives {1, $x}.
QString Expression::format() const
{
    switch (kind()) {
    case Kind::Constant:
        return formatConstant(constantValue());
    case Kind::Self:
        return QStringLiteral("SELF");
    case Kind::Variable:
        return u'$' + variableName();
    case Kind::KeyPath: {
        QStringList parts;
        for (const QString& key : keys()) {
            // A key named "size" is written "#size", so that it is not taken for the keyword. SELF
            // stays bare, because evaluate() reads it at the head of a path as the object itself.
            const bool reserved = reservedWords().contains(key.toUpper()) && key != u"SELF";
            parts << (reserved ? u'#' + key : key);
        }
        return parts.join(u'.');
    }
    case Kind::Aggregate: {
        QStringList parts;
        for (const Expression& element : elements())
            parts << element.format();
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    }
    return {};
}

// Compares structure, not results: two expressions of different kinds are unequal even if they
// would evaluate to the same value.
bool Expression::operator==(const Expression& other) const
{
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::Constant: {
        const Value& a = constantValue();
        const Value& b = other.constantValue();
        // Constants of different types are unequal, so 1 and 1.0 differ here although a predicate
        // compares them by value. The exception is an object ID and a URL, which may name the same
        // object.
        if (a.typeId() != b.typeId()) {
            const bool ids = (a.typeId() == QMetaType::QUrl || a.typeId() == qMetaTypeId<ManagedObjectID>())
                             && (b.typeId() == QMetaType::QUrl || b.typeId() == qMetaTypeId<ManagedObjectID>());
            return ids && Comparison::equal(a, b);
        }
        if (a.typeId() == QMetaType::QVariantList)
            return Comparison::equal(a, b) && a.toList().size() == b.toList().size();
        return (a.isNull() && b.isNull()) || a == b;
    }
    case Kind::Self:
        return true;
    case Kind::Variable:
        return variableName() == other.variableName();
    case Kind::KeyPath:
        return keys() == other.keys();
    case Kind::Aggregate:
        // Order matters: {$a, $b} and {$b, $a} are different.
        return elements() == other.elements();
    }
    return false;
}

} // namespace objectstore
