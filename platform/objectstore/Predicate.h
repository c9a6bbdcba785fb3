#pragma once

#include "platform/objectstore/Expression.h"

#include "platform/core/Error.h"

#include <QByteArray>
#include <expected>

namespace objectstore {

// A predicate: an immutable tree, parsed from a format string or built in code.
// It is evaluated in memory against objects and translated to SQL by the
// SQLite store; both give the same, two-valued answer (a comparison with nil
// is false, so its NOT is true). Its text form (format()) parses back to an
// equal predicate and is the stored form of smart collections.
class Predicate
{
public:
    enum class Type { True, False, Comparison, And, Or, Not };
    enum class Operator {
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        BeginsWith,
        EndsWith,
        Contains,
        Like,
        Matches,
        In,
        Between,
        Custom
    };
    enum class Modifier { Direct, Any, All, None };
    enum Option { CaseInsensitive = 1, DiacriticInsensitive = 2 };

    // Arguments: %@ (any value: string, number, object, ID, list or set), %K (a
    // key path), %d %i %ld %lld %u (integers), %f %g (reals).
    static std::expected<Predicate, Error> parse(const QString& format, const QVariantList& arguments = {});
    // As parse(), for formats written in the code: a malformed one is a programming error.
    static Predicate fromFormat(const QString& format, const QVariantList& arguments = {});

    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate comparison(const Expression& lhs, Operator op, const Expression& rhs, int options = 0,
                                Modifier modifier = Modifier::Direct);
    // A comparison named by a selector registered with CustomComparison, such as
    // "hasCaseInsensitivePrefix:".
    static Predicate custom(const Expression& lhs, const QString& selector, const Expression& rhs);
    static Predicate andPredicate(const QList<Predicate>& subpredicates);
    static Predicate orPredicate(const QList<Predicate>& subpredicates);
    static Predicate notPredicate(const Predicate& subpredicate);

    Type type() const;
    Operator op() const;
    Modifier modifier() const;
    int options() const;
    const QString& selector() const;
    const Expression& lhs() const;
    const Expression& rhs() const;
    const QList<Predicate>& subpredicates() const;

    // Variables ($name) replaced by constants; unknown variables stay.
    Predicate substituting(const QVariantMap& variables) const;
    bool hasVariables() const;
    bool evaluate(const Value& object, const QVariantMap& variables = {}) const;

    QString format() const;
    bool operator==(const Predicate& other) const;
    bool operator!=(const Predicate& other) const { return !(*this == other); }

    // The stored form (predicateData): the UTF-8 text form.
    QByteArray storedForm() const { return format().toUtf8(); }
    static std::expected<Predicate, Error> fromStoredForm(const QByteArray& data);
    // For stored predicates: one that cannot be decoded matches nothing (and is
    // logged), never everything.
    static Predicate fromStoredFormOrNothing(const QByteArray& data);

private:
    struct Data;
    std::shared_ptr<const Data> m_data;
};

} // namespace objectstore
