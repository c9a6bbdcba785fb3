#pragma once

#include "platform/objectstore/Value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace objectstore {

// One side of a comparison: a constant, a key path ("blob.stringRepStorage",
// "tags.@count"), SELF, a $variable or an aggregate "{a, b}". Immutable.
class Expression
{
public:
    enum class Kind { Constant, KeyPath, Self, Variable, Aggregate };

    // Constants are kept in comparison form: objects become their IDs, sets and
    // lists become a QVariantList, booleans and integers qint64, dates seconds
    // since 2001 (see Comparison::normalised).
    static Expression constant(const Value& value);
    static Expression keyPath(const QString& path);
    static Expression self();
    static Expression variable(const QString& name);
    static Expression aggregate(const QList<Expression>& elements);

    Kind kind() const;
    const Value& constantValue() const;
    // The key path, split at its dots.
    const QStringList& keys() const;
    QString keyPathString() const { return keys().join(u'.'); }
    const QString& variableName() const;
    const QList<Expression>& elements() const;

    // The value for `object` (a ManagedObject, a map, a string or anything a key
    // path can be read from), in comparison form. Unknown keys give nil.
    Value evaluate(const Value& object, const QVariantMap& variables) const;
    Expression substituting(const QVariantMap& variables) const;
    bool hasVariables() const;

    QString format() const;
    bool operator==(const Expression& other) const;
    bool operator!=(const Expression& other) const { return !(*this == other); }

private:
    struct Data;
    std::shared_ptr<const Data> m_data;
};

} // namespace objectstore
