/*
 * Builds predicate trees, evaluates them against an object in memory, and converts them to text
 * and back. The factories fill a fresh node and then hold it through a pointer to const, so copies
 * of a predicate share one tree. Methods that walk the tree switch on type() and recurse into
 * subpredicates() until they reach a comparison or a constant. A default-constructed predicate has
 * no node, and the accessors then answer as for a true predicate.
 */
#include "platform/objectstore/Predicate.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/ObjectStoreLogging.h"
#include "platform/objectstore/PredicateParser.h"

#include "platform/core/OGException.h"

#include <QDebug>

namespace objectstore {

// One node of the tree. A comparison uses the fields from op to rhs; And, Or and Not use
// subpredicates, of which Not reads just the first.
struct Predicate::Data
{
    Type type = Type::True;
    Operator op = Operator::Equal;
    Modifier modifier = Modifier::Direct;
    int options = 0;
    QString selector;
    Expression lhs;
    Expression rhs;
    QList<Predicate> subpredicates;
};

namespace {

QString operatorText(Predicate::Operator op)
{
    using Op = Predicate::Operator;
    switch (op) {
    case Op::Equal:
        return QStringLiteral("==");
    case Op::NotEqual:
        return QStringLiteral("!=");
    case Op::Less:
        return QStringLiteral("<");
    case Op::LessOrEqual:
        return QStringLiteral("<=");
    case Op::Greater:
        return QStringLiteral(">");
    case Op::GreaterOrEqual:
        return QStringLiteral(">=");
    case Op::BeginsWith:
        return QStringLiteral("BEGINSWITH");
    case Op::EndsWith:
        return QStringLiteral("ENDSWITH");
    case Op::Contains:
        return QStringLiteral("CONTAINS");
    case Op::Like:
        return QStringLiteral("LIKE");
    case Op::Matches:
        return QStringLiteral("MATCHES");
    case Op::In:
        return QStringLiteral("IN");
    case Op::Between:
        return QStringLiteral("BETWEEN");
    case Op::Custom:
        return {};
    }
    return {};
}

// Comparisons whose left side is a collection but that compare single values
// apply to each element (as ANY), in memory as in SQL.
bool comparesElements(Predicate::Operator op)
{
    // CONTAINS and IN take the collection as one operand, so they stay out of the per-element
    // rule; a custom comparison falls under it.
    return op != Predicate::Operator::Contains && op != Predicate::Operator::In;
}

} // namespace

std::expected<Predicate, Error> Predicate::parse(const QString& format, const QVariantList& arguments)
{
    return PredicateParser(format, arguments).parse();
}

Predicate Predicate::fromFormat(const QString& format, const QVariantList& arguments)
{
    auto parsed = parse(format, arguments);
    if (!parsed)
        throw OGException(OGException::InvalidArgumentException, parsed.error().localizedDescription());
    return *parsed;
}

Predicate Predicate::truePredicate()
{
    Predicate p;
    auto data = std::make_shared<Data>();
    data->type = Type::True;
    p.m_data = data;
    return p;
}

Predicate Predicate::falsePredicate()
{
    Predicate p;
    auto data = std::make_shared<Data>();
    data->type = Type::False;
    p.m_data = data;
    return p;
}

Predicate Predicate::comparison(const Expression& lhs, Operator op, const Expression& rhs, int options,
                                Modifier modifier)
{
    Predicate p;
    auto data = std::make_shared<Data>();
    data->type = Type::Comparison;
    data->op = op;
    data->lhs = lhs;
    data->rhs = rhs;
    // Unknown bits are dropped, so 5 is kept as 1. A stray bit alone would otherwise be written as
    // "[]" by format(), which the parser refuses.
    data->options = options & (CaseInsensitive | DiacriticInsensitive);
    data->modifier = modifier;
    p.m_data = data;
    return p;
}

Predicate Predicate::custom(const Expression& lhs, const QString& selector, const Expression& rhs)
{
    Predicate p = comparison(lhs, Operator::Custom, rhs);
    // The node was just made and nothing else shares it yet, so writing through the const pointer
    // changes no other predicate. The same holds in orPredicate(), notPredicate() and
    // substituting().
    std::const_pointer_cast<Data>(p.m_data)->selector = selector;
    return p;
}

Predicate Predicate::andPredicate(const QList<Predicate>& subpredicates)
{
    Predicate p;
    auto data = std::make_shared<Data>();
    data->type = Type::And;
    data->subpredicates = subpredicates;
    p.m_data = data;
    return p;
}

Predicate Predicate::orPredicate(const QList<Predicate>& subpredicates)
{
    Predicate p = andPredicate(subpredicates);
    std::const_pointer_cast<Data>(p.m_data)->type = Type::Or;
    return p;
}

Predicate Predicate::notPredicate(const Predicate& subpredicate)
{
    Predicate p = andPredicate({subpredicate});
    std::const_pointer_cast<Data>(p.m_data)->type = Type::Not;
    return p;
}

Predicate::Type Predicate::type() const
{
    return m_data ? m_data->type : Type::True;
}
Predicate::Operator Predicate::op() const
{
    return m_data ? m_data->op : Operator::Equal;
}
Predicate::Modifier Predicate::modifier() const
{
    return m_data ? m_data->modifier : Modifier::Direct;
}
int Predicate::options() const
{
    return m_data ? m_data->options : 0;
}

const QString& Predicate::selector() const
{
    // The accessor returns a reference, so the empty fallback must outlive the call; the statics
    // in the accessors below serve the same purpose.
    static const QString none;
    return m_data ? m_data->selector : none;
}

const Expression& Predicate::lhs() const
{
    static const Expression none;
    return m_data ? m_data->lhs : none;
}

const Expression& Predicate::rhs() const
{
    static const Expression none;
    return m_data ? m_data->rhs : none;
}

const QList<Predicate>& Predicate::subpredicates() const
{
    static const QList<Predicate> none;
    return m_data ? m_data->subpredicates : none;
}

Predicate Predicate::substituting(const QVariantMap& variables) const
{
    switch (type()) {
    case Type::True:
    case Type::False:
        return *this;
    case Type::Comparison: {
        Predicate p =
            comparison(lhs().substituting(variables), op(), rhs().substituting(variables), options(), modifier());
        // comparison() takes no selector, so a custom comparison would lose its name without this
        // copy.
        std::const_pointer_cast<Data>(p.m_data)->selector = selector();
        return p;
    }
    case Type::And:
    case Type::Or:
    case Type::Not: {
        QList<Predicate> replaced;
        for (const Predicate& sub : subpredicates())
            replaced.append(sub.substituting(variables));
        Predicate p = andPredicate(replaced);
        std::const_pointer_cast<Data>(p.m_data)->type = type();
        return p;
    }
    }
    return *this;
}

bool Predicate::hasVariables() const
{
    if (type() == Type::Comparison)
        return lhs().hasVariables() || rhs().hasVariables();
    for (const Predicate& sub : subpredicates()) {
        if (sub.hasVariables())
            return true;
    }
    return false;
}

bool Predicate::evaluate(const Value& object, const QVariantMap& variables) const
{
    switch (type()) {
    case Type::True:
        return true;
    case Type::False:
        return false;
    case Type::And:
        for (const Predicate& sub : subpredicates()) {
            if (!sub.evaluate(object, variables))
                return false;
        }
        return true;
    case Type::Or:
        for (const Predicate& sub : subpredicates()) {
            if (sub.evaluate(object, variables))
                return true;
        }
        return false;
    case Type::Not:
        // For an empty list value(0) gives a default predicate, which is true, so such a Not
        // evaluates to false instead of reading out of range.
        return !subpredicates().value(0).evaluate(object, variables);
    case Type::Comparison:
        break;
    }
    const Value left = lhs().evaluate(object, variables);
    const Value right = rhs().evaluate(object, variables);
    Modifier mod = modifier();
    const auto elements = Comparison::asCollection(left);
    // With [1, 2] on the left and no modifier, "!= 1" becomes an ANY test and holds because 2
    // differs from 1, although 1 is in the list too.
    if (mod == Modifier::Direct && elements && comparesElements(op()))
        mod = Modifier::Any;
    if (mod == Modifier::Direct)
        return Comparison::compare(op(), options(), left, right, selector());
    // Under an explicit modifier a single value counts as a list of one. An empty collection
    // leaves any false and all true, so ANY fails while ALL and NONE hold.
    const QVariantList list = elements.value_or(QVariantList{left});
    bool any = false;
    bool all = true;
    for (const QVariant& element : list) {
        const bool match = Comparison::compare(op(), options(), element, right, selector());
        any = any || match;
        all = all && match;
    }
    if (mod == Modifier::Any)
        return any;
    if (mod == Modifier::All)
        return all;
    return !any;
}

QString Predicate::format() const
{
    switch (type()) {
    case Type::True:
        return QStringLiteral("TRUEPREDICATE");
    case Type::False:
        return QStringLiteral("FALSEPREDICATE");
    case Type::Not:
        return QStringLiteral("NOT (%1)").arg(subpredicates().value(0).format());
    case Type::And:
    case Type::Or: {
        // Joining no parts would give an empty text, which does not parse; the constants give the
        // answer that evaluate() gives for an empty And or Or.
        if (subpredicates().isEmpty())
            return type() == Type::And ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
        QStringList parts;
        for (const Predicate& sub : subpredicates()) {
            // A nested And or Or gets parentheses even where precedence does not ask for them, so
            // that the nesting survives: "a AND b AND c" would parse as one And of three, "(a AND
            // b) AND c" as an And within an And.
            const bool compound = sub.type() == Type::And || sub.type() == Type::Or;
            parts << (compound ? u'(' + sub.format() + u')' : sub.format());
        }
        return parts.join(type() == Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
    }
    case Type::Comparison:
        break;
    }
    QString prefix;
    if (modifier() == Modifier::Any)
        prefix = QStringLiteral("ANY ");
    else if (modifier() == Modifier::All)
        prefix = QStringLiteral("ALL ");
    else if (modifier() == Modifier::None)
        prefix = QStringLiteral("NONE ");
    if (op() == Operator::Custom)
        return prefix + QStringLiteral("%1 %2 %3").arg(lhs().format(), selector(), rhs().format());
    QString opText = operatorText(op());
    if (options()) {
        // The bracket follows the operator with no space, as in "CONTAINS[cd]"; the parser takes
        // it for options just when it touches the operator.
        opText += u'[';
        if (options() & CaseInsensitive)
            opText += u'c';
        if (options() & DiacriticInsensitive)
            opText += u'd';
        opText += u']';
    }
    // The three texts go in through one arg() call, so that a "%2" inside an operand's text is not
    // taken for a placeholder, as it would be with chained calls.
    return prefix + QStringLiteral("%1 %2 %3").arg(lhs().format(), opText, rhs().format());
}

// Compares structure, not meaning: "a AND b" differs from "b AND a" because the lists are compared
// in order. A predicate without a node equals truePredicate(), as both report the type True.
bool Predicate::operator==(const Predicate& other) const
{
    if (type() != other.type())
        return false;
    switch (type()) {
    case Type::True:
    case Type::False:
        return true;
    case Type::And:
    case Type::Or:
    case Type::Not:
        return subpredicates() == other.subpredicates();
    case Type::Comparison:
        return op() == other.op() && options() == other.options() && modifier() == other.modifier()
               && selector() == other.selector() && lhs() == other.lhs() && rhs() == other.rhs();
    }
    return false;
}

std::expected<Predicate, Error> Predicate::fromStoredForm(const QByteArray& data)
{
    if (data.isEmpty())
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidStoredForm,
                                                     QStringLiteral("The stored predicate is empty.")));
    const QString text = QString::fromUtf8(data);
    // fromUtf8() replaces malformed bytes with U+FFFD instead of failing, so damage shows when the
    // text is encoded again: a lone byte FF comes back as EF BF BD and the data is refused.
    if (text.toUtf8() != data)
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidStoredForm,
                                                     QStringLiteral("The stored predicate is not text.")));
    // No arguments are passed, so a stored text that asks for one, such as "a == %@", fails to
    // parse.
    return parse(text);
}

Predicate Predicate::fromStoredFormOrNothing(const QByteArray& data)
{
    auto predicate = fromStoredForm(data);
    if (!predicate) {
        qCWarning(lcObjectStore).noquote()
            << "Stored predicate could not be decoded; it matches nothing:" << predicate.error().localizedDescription();
        // A default-constructed Predicate would evaluate to true and match every object, so the
        // false one has to be named here.
        return falsePredicate();
    }
    return *predicate;
}

} // namespace objectstore
