#pragma once

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/SqliteSchema.h"

#include <QUuid>

#include <optional>

namespace objectstore {

// Turns a fetch request into SQL over the SqliteSchema layout, with the same
// two-valued answer as in-memory evaluation: every comparison yields 0 or 1,
// never NULL, so NOT works as it does in memory. String comparisons with
// options, LIKE, MATCHES, BEGINSWITH... go through vn_cmp, the in-memory
// comparison registered as an SQL function; only comparisons SQLite answers
// identically (equality, order of numbers and of code points, IN lists of the
// column's kind) are written natively, so that indexes serve them.
//
// translate() gives nullopt for what SQL cannot answer (transient keys,
// key paths through two to-many relationships...): the context then filters
// in memory.
class SqlTranslator
{
public:
    SqlTranslator(const SqliteSchema& schema, QString storeIdentifier, QUuid storeUUID);

    struct Query
    {
        QString from;    // "ZITEM t0 LEFT JOIN ..."
        QString where;   // never empty
        QString orderBy; // empty when unsorted
        QVariantList bindings;
    };
    std::optional<Query> translate(const FetchRequest& request, bool withSort);
    std::optional<Query> translate(const EntityDescription* entity, const std::optional<Predicate>& predicate,
                                   bool includesSubentities, const QList<SortDescriptor>& sort);
    // A key path of attributes through to-one relationships, for dictionary results.
    std::optional<QString> column(const EntityDescription* entity, const QString& keyPath);

private:
    struct Scope
    {
        QString alias;
        const EntityDescription* entity = nullptr;
        QStringList joins;
        QHash<QString, QString> joinAliases; // "alias.relationship" -> alias
    };
    struct Operand
    {
        enum class Kind { Value, Key, EntityCode, Null, ToMany, Constant } kind = Kind::Null;
        QString sql;
        const EntityDescription* keyRoot = nullptr;            // Key: the tree whose keys it holds
        const RelationshipDescription* relationship = nullptr; // ToMany
        QString ownerAlias;                                    // ToMany
        QStringList rest;                                      // ToMany: keys after it
        Value constant;                                        // Constant
    };

    std::optional<QString> predicate(const Predicate& p, Scope& scope);
    std::optional<QString> comparison(const Predicate& p, Scope& scope);
    std::optional<QString> direct(Predicate::Operator op, int options, const QString& selector, const Operand& lhs,
                                  const Operand& rhs);
    std::optional<Operand> operand(const Expression& e, Scope& scope);
    std::optional<Operand> keyPath(QStringList keys, Scope& scope);
    QString toManySource(const RelationshipDescription* relationship, const QString& ownerAlias, const QString& alias);
    QString join(Scope& scope, const QString& alias, const RelationshipDescription* relationship);
    QString bind(const QVariant& value);
    // The inside of "IN (...)": bound markers, or one JSON array for a long list.
    QString boundList(const QVariantList& values);
    // "column IN (values) AND typeof(column) IN (types)", the values bound.
    QString nativeIn(const QString& column, const QVariantList& values, const QString& types);
    std::optional<qint64> keyFor(const Value& id, const EntityDescription* root) const;
    QString nextAlias() { return QStringLiteral("t%1").arg(m_aliasCounter++); }

    const SqliteSchema& m_schema;
    QString m_store;
    QUuid m_storeUUID;
    int m_aliasCounter = 0;
    // Above 0 while translating below an OR or a NOT, where a condition
    // decides only some rows.
    int m_alternatives = 0;
    QVariantList m_bindings;
};

} // namespace objectstore
