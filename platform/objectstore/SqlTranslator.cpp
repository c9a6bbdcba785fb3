/*
 * Turns a fetch's predicate and sort order into the parts of an SQLite SELECT, or gives nullopt
 * for the whole fetch as soon as one part has no SQL form here. translate() walks the predicate
 * tree with predicate(); comparison() resolves both sides through operand() and keyPath(), and
 * direct() writes the test between two resolved sides. To-one steps become LEFT JOINs collected in
 * a Scope, to-many steps become subqueries with their own Scope. The ? marks are positional, so
 * values must be bound in the order their marks stand in the finished text. Bindings, alias
 * counter and nesting counter are members, so one object serves one translation at a time.
 */
#include "platform/objectstore/SqlTranslator.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/EntityName.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <cmath>

namespace objectstore {

using Op = Predicate::Operator;

namespace {

// Constants SQLite can hold as a bound parameter.
bool bindable(const Value& v)
{
    // Null counts as bindable: it goes in as SQL NULL, and the comparison forms that receive it
    // have to cope with it.
    if (v.isNull() || !v.isValid())
        return true;
    // A bool, a plain int or a date falls to the default and is refused, so integers must arrive
    // as LongLong. A refusal here mostly ends in nullopt for the whole fetch.
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    default:
        return false;
    }
}

// Decides whether a constant may use SQLite's own operators: Number and String may, while Null and
// Other need IS NULL or vn_cmp.
enum class Kind { Null, Number, String, Other };

Kind kindOfValue(const Value& v)
{
    // Tested before the type, because a typed null variant still reports its type and would
    // otherwise pass as a number or text.
    if (v.isNull() || !v.isValid())
        return Kind::Null;
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double)
        return Kind::Number;
    if (v.typeId() == QMetaType::QString)
        return Kind::String;
    // Byte arrays land here although they can be bound, so they are compared through vn_cmp and
    // not by a native operator.
    return Kind::Other;
}

// An object can be named by its ID or by the URI form of that ID; both are told apart from
// ordinary constants here.
bool isID(const Value& v)
{
    return v.typeId() == qMetaTypeId<ManagedObjectID>() || v.typeId() == QMetaType::QUrl;
}

} // namespace

// Both names of the store are needed: ManagedObjectIDs are matched by UUID, URIs by the identifier
// string.
SqlTranslator::SqlTranslator(const SqliteSchema& schema, QString storeIdentifier, QUuid storeUUID)
    : m_schema(schema), m_store(std::move(storeIdentifier)), m_storeUUID(storeUUID)
{
}

// Appends the value and returns its mark in one step, so the text and the bindings stay aligned
// only if the callers place the marks in call order. Two calls to it among the arguments of one
// function would leave that order open.
QString SqlTranslator::bind(const QVariant& value)
{
    m_bindings.append(value);
    return QStringLiteral("?");
}

QString SqlTranslator::boundList(const QVariantList& values)
{
    // 64 values give 64 marks; 65 give one mark whose value is a JSON array of them all. Either
    // result fits between the parentheses of an IN, which is where the callers put it.
    if (values.size() <= 64) {
        QStringList marks;
        for (const QVariant& value : values)
            marks << bind(value);
        return marks.join(u',');
    }
    // Past a few dozen values, one JSON parameter: SQLite limits their number.
    return QStringLiteral("SELECT value FROM json_each(%1)")
        .arg(
            bind(QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(values)).toJson(QJsonDocument::Compact))));
}

// The typeof test undoes column affinity: a text column holding '5' would match the number 5 in a
// plain IN, and is rejected here because its type is text. It also turns the NULL that IN yields
// for a NULL column into 0, so that an enclosing NOT gives 1.
QString SqlTranslator::nativeIn(const QString& column, const QVariantList& values, const QString& types)
{
    return QStringLiteral("(%1 IN (%2) AND typeof(%1) IN (%3))").arg(column, boundList(values), types);
}

std::optional<SqlTranslator::Query> SqlTranslator::translate(const FetchRequest& request, bool withSort)
{
    return translate(request.entity, request.predicate, request.includesSubentities,
                     withSort ? request.sortDescriptors : QList<SortDescriptor>{});
}

std::optional<SqlTranslator::Query> SqlTranslator::translate(const EntityDescription* entity,
                                                             const std::optional<Predicate>& predicateIn,
                                                             bool includesSubentities,
                                                             const QList<SortDescriptor>& sort)
{
    // A translation that gave up halfway leaves its bindings behind, so they are dropped before
    // the new walk starts. The alias counter restarts at 1 because t0 is the fetched table itself.
    m_bindings.clear();
    m_aliasCounter = 1;
    Scope scope;
    scope.alias = QStringLiteral("t0");
    scope.entity = entity;
    QStringList conditions;
    // A root entity fetched with its subentities takes in the whole table, so no entity filter is
    // needed. Otherwise Z_ENT narrows the rows to the wanted codes.
    const bool everyRow = includesSubentities && !entity->superentity();
    if (!everyRow)
        conditions << QStringLiteral("t0.Z_ENT IN (%1)").arg(m_schema.entityCodeList(entity, includesSubentities));
    if (predicateIn && predicateIn->type() != Predicate::Type::True) {
        auto where = predicate(*predicateIn, scope);
        // One untranslatable condition fails the entire fetch; dropping just that condition would
        // return too many rows.
        if (!where)
            return std::nullopt;
        conditions << *where;
    }
    QStringList order;
    for (const SortDescriptor& descriptor : sort) {
        // Sort paths use the same scope as the predicate, so a path such as author.name used in
        // both shares one join.
        QStringList keys = descriptor.keyPath().split(u'.');
        auto sortOperand = keyPath(keys, scope);
        // Only columns and to-many counts can be sorted on. A relationship, the entity or an
        // unknown key as sort key gives up.
        if (!sortOperand || sortOperand->kind != Operand::Kind::Value)
            return std::nullopt;
        QString term = sortOperand->sql;
        // SQLite has neither vn_natural nor vn_ci built in, so the connection that runs the query
        // must have both collations registered. Plain Compare keeps the column's own collation.
        if (descriptor.comparator() == SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)
            term += QStringLiteral(" COLLATE vn_natural");
        else if (descriptor.comparator() != SortDescriptor::Comparator::Compare)
            term += QStringLiteral(" COLLATE vn_ci");
        order << term + (descriptor.ascending() ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    // The primary key breaks ties, which gives rows with equal sort keys a fixed order from one
    // run to the next. Without a requested sort no order is imposed.
    if (!order.isEmpty())
        order << QStringLiteral("t0.Z_PK");
    // Assembled last, since predicate and sort paths may both have added joins. Joins and sort
    // terms bind nothing, so the bindings belong to WHERE alone, in reading order.
    Query query;
    query.from = entity->tableName() + QStringLiteral(" t0")
                 + (scope.joins.isEmpty() ? QString() : u' ' + scope.joins.join(u' '));
    query.where = conditions.isEmpty() ? QStringLiteral("1") : conditions.join(QStringLiteral(" AND "));
    query.orderBy = order.join(QStringLiteral(", "));
    query.bindings = m_bindings;
    return query;
}

// Gives the SQL of a single path relative to alias t0, for use beside a FROM that names the table
// so. A path that needs a join is refused, because the returned text has no place to carry it; a
// to-many count is accepted, being a complete subquery.
std::optional<QString> SqlTranslator::column(const EntityDescription* entity, const QString& path)
{
    Scope scope;
    scope.alias = QStringLiteral("t0");
    scope.entity = entity;
    auto result = keyPath(path.split(u'.'), scope);
    if (!result || result->kind != Operand::Kind::Value || !scope.joins.isEmpty())
        return std::nullopt;
    return result->sql;
}

QString SqlTranslator::join(Scope& scope, const QString& alias, const RelationshipDescription* relationship)
{
    // The key is the alias plus the relationship, so author.name and author.age share one join,
    // while the same relationship reached from another alias gets its own.
    const QString key = alias + u'.' + relationship->name;
    if (auto it = scope.joinAliases.constFind(key); it != scope.joinAliases.constEnd())
        return *it;
    const QString next = nextAlias();
    // A LEFT JOIN keeps rows whose relationship is nil and reads their destination columns as
    // NULL. An inner join would drop such rows even where another branch of an OR accepts them.
    // The joins must keep their order, since a later one may refer to an earlier alias.
    scope.joins << QStringLiteral("LEFT JOIN %1 %2 ON %2.Z_PK = %3.%4")
                       .arg(relationship->destination->tableName(), next, alias, relationship->columnName());
    scope.joinAliases.insert(key, next);
    return next;
}

// Yields the text after FROM for the destinations of one owner row. It ends inside a WHERE clause,
// so callers add further conditions with AND and must put further joins before that WHERE.
QString SqlTranslator::toManySource(const RelationshipDescription* relationship, const QString& ownerAlias,
                                    const QString& alias)
{
    const QString destination = relationship->destination->tableName();
    // Without a join table the foreign key sits in the destination's table, in the column of the
    // inverse relationship, so the inverse must exist.
    if (!relationship->usesJoinTable())
        return QStringLiteral("%1 %2 WHERE %2.%3 = %4.Z_PK")
            .arg(destination, alias, relationship->inverse->columnName(), ownerAlias);
    // Which side owns the join table decides the direction: seen from the owner its own key is in
    // Z_SRC and the destination's in Z_DST, seen from the other side they swap. The join table's
    // alias is derived from the destination's, for example t2j for t2.
    const bool owner = relationship->ownsJoinTable();
    const QString j = alias + QStringLiteral("j");
    return QStringLiteral("%1 %2 JOIN %3 %4 ON %4.Z_PK = %2.%5 WHERE %2.%6 = %7.Z_PK")
        .arg(relationship->joinTableName(), j, destination, alias,
             owner ? QStringLiteral("Z_DST") : QStringLiteral("Z_SRC"),
             owner ? QStringLiteral("Z_SRC") : QStringLiteral("Z_DST"), ownerAlias);
}

// Walks the keys from the scope's entity, moving alias and entity along with each to-one step, and
// stops at the first key that settles the kind of operand. It may add joins to the scope but binds
// no values.
std::optional<SqlTranslator::Operand> SqlTranslator::keyPath(QStringList keys, Scope& scope)
{
    if (!keys.isEmpty() && keys.first().compare(u"SELF", Qt::CaseInsensitive) == 0)
        keys.removeFirst();
    QString alias = scope.alias;
    const EntityDescription* entity = scope.entity;
    Operand result;
    // SELF alone, or an empty path, means the row itself, identified by its primary key. The root
    // entity goes along so that keyFor() can reject IDs from another entity tree.
    if (keys.isEmpty()) {
        result.kind = Operand::Kind::Key;
        result.sql = alias + QStringLiteral(".Z_PK");
        result.keyRoot = entity->rootEntity();
        return result;
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        const bool last = i == keys.size() - 1;
        const PropertyDescription* property = SqliteSchema::findProperty(entity, key);
        if (!property) {
            // Looked at only after the property lookup failed, so a model property called entity
            // takes precedence.
            if (key == u"entity" && last) {
                result.kind = Operand::Kind::EntityCode;
                result.sql = alias + QStringLiteral(".Z_ENT");
                return result;
            }
            if (key.startsWith(u'@'))
                return std::nullopt;
            // Unknown keys read as nil in memory; so they do here.
            result.kind = Operand::Kind::Null;
            return result;
        }
        // A transient property has no stored column to read.
        if (property->isTransient)
            return std::nullopt;
        if (const AttributeDescription* attribute = property->asAttribute()) {
            if (!last)
                return std::nullopt;
            // Values of these two types are not compared in SQL, so a path ending in one gives up.
            if (attribute->type == AttributeType::ObjectID || attribute->type == AttributeType::Transformable)
                return std::nullopt;
            result.kind = Operand::Kind::Value;
            result.sql = alias + u'.' + attribute->columnName();
            return result;
        }
        const RelationshipDescription* relationship = property->asRelationship();
        if (!relationship->isToMany) {
            if (last) {
                // A path that ends at a to-one relationship needs no join: the foreign key in the
                // current row already identifies the destination.
                result.kind = Operand::Kind::Key;
                result.sql = alias + u'.' + relationship->columnName();
                result.keyRoot = relationship->destination->rootEntity();
                return result;
            }
            alias = join(scope, alias, relationship);
            entity = relationship->destination;
            continue;
        }
        // The count has to end the path. It becomes a correlated subquery that yields 0 for an
        // owner without destinations, and can then be compared or sorted like a column.
        if (!last && keys.at(i + 1) == u"@count") {
            if (i + 2 != keys.size())
                return std::nullopt;
            result.kind = Operand::Kind::Value;
            result.sql =
                QStringLiteral("(SELECT COUNT(*) FROM %1)").arg(toManySource(relationship, alias, nextAlias()));
            return result;
        }
        // The remaining keys are handed back unresolved, because they belong to the destination
        // and comparison() resolves them in the scope of its subquery. For tags.name the rest is
        // name.
        result.kind = Operand::Kind::ToMany;
        result.relationship = relationship;
        result.ownerAlias = alias;
        result.rest = keys.mid(i + 1);
        return result;
    }
    return std::nullopt;
}

std::optional<SqlTranslator::Operand> SqlTranslator::operand(const Expression& e, Scope& scope)
{
    Operand result;
    switch (e.kind()) {
    case Expression::Kind::Constant:
        result.kind = Operand::Kind::Constant;
        result.constant = e.constantValue();
        return result;
    case Expression::Kind::Variable:
        // Not substituted: nil, as in memory.
        result.kind = Operand::Kind::Constant;
        return result;
    case Expression::Kind::Self:
        return keyPath({}, scope);
    case Expression::Kind::KeyPath:
        return keyPath(e.keys(), scope);
    case Expression::Kind::Aggregate:
        return std::nullopt;
    }
    return std::nullopt;
}

// Finds the primary key an ID stands for in this store's tree under root. Nullopt means that no
// row here can be that object, which callers treat as a plain mismatch and not as a failed
// translation.
std::optional<qint64> SqlTranslator::keyFor(const Value& id, const EntityDescription* root) const
{
    if (id.typeId() == qMetaTypeId<ManagedObjectID>()) {
        const ManagedObjectID objectID = id.value<ManagedObjectID>();
        // A temporary ID has no saved row, and a key from another store or entity tree could by
        // chance equal that of an unrelated row here. Roots are compared by name, so separate
        // description objects for one entity still match.
        if (objectID.isTemporary() || objectID.storeUUID() != m_storeUUID || !objectID.entity()
            || objectID.entity()->rootEntity()->name() != root->name())
            return std::nullopt;
        return objectID.key();
    }
    if (id.typeId() == QMetaType::QUrl) {
        auto parts = ManagedObjectID::parseURI(id.toUrl());
        if (!parts || parts->temporary || parts->storeIdentifier != m_store)
            return std::nullopt;
        // The URI carries an entity name only, so it is looked up through its code to find the
        // root of its tree.
        const EntityDescription* entity = m_schema.entityForCode(m_schema.code(parts->entityName));
        if (!entity || entity->rootEntity()->name() != root->name())
            return std::nullopt;
        return parts->key;
    }
    return std::nullopt;
}

// Translates one node and its children into a self-contained condition. Parentheses around
// compound nodes keep the meaning whatever the parent joins them with.
std::optional<QString> SqlTranslator::predicate(const Predicate& p, Scope& scope)
{
    switch (p.type()) {
    case Predicate::Type::True:
        return QStringLiteral("1");
    case Predicate::Type::False:
        return QStringLiteral("0");
    case Predicate::Type::Not: {
        // m_alternatives counts the enclosing NOT and OR nodes, and comparison() picks the form of
        // a to-many test by it. translate() does not reset it, so each raise must be undone on
        // every way out, failure included.
        ++m_alternatives;
        auto inner = predicate(p.subpredicates().value(0), scope);
        --m_alternatives;
        if (!inner)
            return std::nullopt;
        return QStringLiteral("(NOT %1)").arg(*inner);
    }
    case Predicate::Type::And:
    case Predicate::Type::Or: {
        // An empty AND holds and an empty OR does not; joining no parts would give an empty pair
        // of parentheses, which is not valid SQL.
        if (p.subpredicates().isEmpty())
            return p.type() == Predicate::Type::And ? QStringLiteral("1") : QStringLiteral("0");
        QStringList parts;
        const int alternatives = p.type() == Predicate::Type::Or ? 1 : 0;
        m_alternatives += alternatives;
        for (const Predicate& sub : p.subpredicates()) {
            auto part = predicate(sub, scope);
            if (!part) {
                m_alternatives -= alternatives;
                return std::nullopt;
            }
            parts << *part;
        }
        m_alternatives -= alternatives;
        return u'(' + parts.join(p.type() == Predicate::Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "))
               + u')';
    }
    case Predicate::Type::Comparison:
        return comparison(p, scope);
    }
    return std::nullopt;
}

// Handles the to-many sides and the ANY, ALL and NONE modifiers, then leaves the comparison of
// single values to direct().
std::optional<QString> SqlTranslator::comparison(const Predicate& p, Scope& scope)
{
    auto lhs = operand(p.lhs(), scope);
    if (!lhs)
        return std::nullopt;
    auto rhs = operand(p.rhs(), scope);
    if (!rhs || (rhs->kind == Operand::Kind::ToMany && lhs->kind == Operand::Kind::ToMany))
        return std::nullopt;
    Predicate::Modifier modifier = p.modifier();

    if (rhs->kind == Operand::Kind::ToMany) {
        // "%@ IN tags": the set contains the object.
        if (p.op() != Op::In || modifier != Predicate::Modifier::Direct || lhs->kind != Operand::Kind::Constant
            || !rhs->rest.isEmpty())
            return std::nullopt;
        // Turned round so that the to-many side is on the left, where the branch below handles it
        // as "tags CONTAINS object".
        Predicate swapped = Predicate::comparison(p.rhs(), Op::Contains, p.lhs(), p.options());
        return comparison(swapped, scope);
    }

    if (lhs->kind == Operand::Kind::ToMany) {
        Op op = p.op();
        if (modifier == Predicate::Modifier::Direct) {
            // "tags CONTAINS %@", "tags.name CONTAINS[c] %@": some element equals the value.
            if (op == Op::Contains)
                op = Op::Equal;
            else if (op == Op::In)
                return std::nullopt;
            modifier = Predicate::Modifier::Any;
        }
        // Paths through a second to-many relationship flatten in memory; leave them there.
        const EntityDescription* destination = lhs->relationship->destination;
        // To-one steps in the rest are followed to look behind them. The walk ends at an attribute
        // or an unknown key, which the inner translation then judges.
        for (const QString& key : lhs->rest) {
            const PropertyDescription* property = SqliteSchema::findProperty(destination, key);
            if (!property)
                break;
            const RelationshipDescription* relationship = property->asRelationship();
            if (!relationship)
                break;
            if (relationship->isToMany)
                return std::nullopt;
            destination = relationship->destination;
        }
        // The subquery's path starts from its own alias, and to-one joins found there go to
        // innerScope, not to the outer query.
        const QString alias = nextAlias();
        Scope innerScope;
        innerScope.alias = alias;
        innerScope.entity = lhs->relationship->destination;
        const Expression innerLhs =
            lhs->rest.isEmpty() ? Expression::self() : Expression::keyPath(lhs->rest.join(u'.'));
        Predicate inner = Predicate::comparison(innerLhs, op, p.rhs(), p.options());
        // Rebuilt because a custom comparison also needs its selector, which the ordinary form
        // does not carry.
        if (p.op() == Op::Custom)
            inner = Predicate::custom(innerLhs, p.selector(), p.rhs());
        auto condition = predicate(inner, innerScope);
        if (!condition)
            return std::nullopt;
        if (modifier == Predicate::Modifier::Any && lhs->relationship->usesJoinTable() && m_alternatives == 0) {
            // A condition every row must meet: the sources with a matching
            // destination, as one set read from the join table. The store
            // reads the join rows of the matching destinations (by their
            // index) once, where a correlated EXISTS would look into the join
            // table once per row of the owner. Below an OR or a NOT, where
            // the condition is asked of few rows, EXISTS stays.
            const bool owner = lhs->relationship->ownsJoinTable();
            const QString sourceColumn = owner ? QStringLiteral("Z_SRC") : QStringLiteral("Z_DST");
            const QString j = alias + QStringLiteral("j");
            QString joins = QStringLiteral("%1 %2 JOIN %3 %4 ON %4.Z_PK = %2.%5")
                                .arg(lhs->relationship->joinTableName(), j, lhs->relationship->destination->tableName(),
                                     alias, owner ? QStringLiteral("Z_DST") : QStringLiteral("Z_SRC"));
            // Joins of the inner path follow the destination's join, since their ON clauses refer
            // to its alias.
            if (!innerScope.joins.isEmpty())
                joins += u' ' + innerScope.joins.join(u' ');
            // NULL sources are filtered out because IN over a set holding NULL yields NULL, not 0,
            // for a key that is not found.
            return QStringLiteral("%1.Z_PK IN (SELECT %2.%3 FROM %4 WHERE %2.%3 IS NOT NULL AND %5)")
                .arg(lhs->ownerAlias, j, sourceColumn, joins, *condition);
        }
        QString source = toManySource(lhs->relationship, lhs->ownerAlias, alias);
        // The inner joins have to come before the WHERE that toManySource() already wrote.
        if (!innerScope.joins.isEmpty())
            source.replace(QStringLiteral(" WHERE "), u' ' + innerScope.joins.join(u' ') + QStringLiteral(" WHERE "));
        switch (modifier) {
        // ALL is put as "no element fails" and NONE as "no element matches", so both hold for an
        // empty relationship, while ANY does not. The AND continues the WHERE inside the source
        // text.
        case Predicate::Modifier::All:
            return QStringLiteral("(NOT EXISTS (SELECT 1 FROM %1 AND NOT %2))").arg(source, *condition);
        case Predicate::Modifier::None:
            return QStringLiteral("(NOT EXISTS (SELECT 1 FROM %1 AND %2))").arg(source, *condition);
        default:
            return QStringLiteral("EXISTS (SELECT 1 FROM %1 AND %2)").arg(source, *condition);
        }
    }

    // A single value on the left: ANY and ALL of one value are the value itself.
    auto result = direct(p.op(), p.options(), p.selector(), *lhs, *rhs);
    // NONE of a single value is its negation; an untranslatable comparison stays nullopt.
    if (result && modifier == Predicate::Modifier::None)
        return QStringLiteral("(NOT %1)").arg(*result);
    return result;
}

// Compares two operands that are not to-many, those having been dealt with in comparison(). The
// order of the branches matters: fixed pairs first, then entity and identity, so that the later
// code can rely on a column or count on at least one side.
std::optional<QString> SqlTranslator::direct(Op op, int options, const QString& selector, const Operand& lhs,
                                             const Operand& rhs)
{
    using K = Operand::Kind;
    auto truth = [](bool b) { return std::optional<QString>(b ? QStringLiteral("1") : QStringLiteral("0")); };
    auto valueOf = [](const Operand& o) -> Value { return o.kind == K::Constant ? o.constant : Value(); };

    // Nothing of the row involved: decide now, with the in-memory comparison.
    const bool lhsFixed = lhs.kind == K::Constant || lhs.kind == K::Null;
    const bool rhsFixed = rhs.kind == K::Constant || rhs.kind == K::Null;
    // Folding writes 1 or 0 into the SQL and binds nothing. An unknown key counts as nil here.
    if (lhsFixed && rhsFixed)
        return truth(Comparison::compare(op, options, valueOf(lhs), valueOf(rhs), selector));

    if (lhs.kind == K::EntityCode || rhs.kind == K::EntityCode) {
        if (lhs.kind != K::EntityCode || !rhsFixed)
            return std::nullopt;
        const Value c = valueOf(rhs);
        auto codeOf = [this](const Value& v) -> std::optional<int> {
            if (v.typeId() != qMetaTypeId<EntityName>())
                return std::nullopt;
            return m_schema.code(v.value<EntityName>().name);
        };
        if (op == Op::Equal || op == Op::NotEqual) {
            const auto code = codeOf(c);
            // A constant that is not an entity name equals no entity, so equality is 0 and
            // inequality 1 for each row.
            if (!code)
                return truth(op == Op::NotEqual);
            return QStringLiteral("(%1 %2 %3)")
                .arg(lhs.sql, op == Op::Equal ? QStringLiteral("=") : QStringLiteral("<>"))
                .arg(*code);
        }
        if (op == Op::In) {
            auto list = Comparison::asCollection(c);
            if (!list)
                return std::nullopt;
            QStringList codes;
            for (const QVariant& element : *list) {
                if (auto code = codeOf(element))
                    codes << QString::number(*code);
            }
            // Elements that are not entity names are skipped, and a list with none left matches no
            // row. Codes are integers from the schema and stand in the text without being bound.
            return codes.isEmpty() ? QStringLiteral("0")
                                   : QStringLiteral("(%1 IN (%2))").arg(lhs.sql, codes.join(u','));
        }
        return std::nullopt;
    }

    if (lhs.kind == K::Key || rhs.kind == K::Key) {
        // Object identity: keys of one tree against IDs, objects or nil.
        if (lhs.kind != K::Key || !rhsFixed)
            return std::nullopt;
        const Value c = valueOf(rhs);
        if (op == Op::Equal || op == Op::NotEqual) {
            const bool equal = op == Op::Equal;
            // IS and IS NOT give 0 or 1 even for a NULL key, where = and <> would give NULL and
            // make an enclosing NOT fail as well.
            if (c.isNull() || !c.isValid())
                return QStringLiteral("(%1 IS %2NULL)").arg(lhs.sql, equal ? QString() : QStringLiteral("NOT "));
            const auto key = keyFor(c, lhs.keyRoot);
            if (!key)
                return truth(!equal);
            return QStringLiteral("(%1 IS %2%3)").arg(lhs.sql, equal ? QString() : QStringLiteral("NOT "), bind(*key));
        }
        if (op == Op::In) {
            auto list = Comparison::asCollection(c);
            if (!list)
                return std::nullopt;
            QVariantList keys;
            bool withNil = false;
            // IDs without a key in this store are left out, since they can match nothing here. For
            // nil, a local ID with key 7 and a foreign ID, the result is ((x IS NOT NULL AND x IN
            // (?)) OR (x IS NULL)) with 7 bound.
            for (const QVariant& element : *list) {
                if (element.isNull() || !element.isValid())
                    withNil = true;
                else if (auto key = keyFor(element, lhs.keyRoot))
                    keys.append(*key);
            }
            QStringList parts;
            if (!keys.isEmpty())
                parts << QStringLiteral("(%1 IS NOT NULL AND %1 IN (%2))").arg(lhs.sql, boundList(keys));
            if (withNil)
                parts << QStringLiteral("(%1 IS NULL)").arg(lhs.sql);
            return parts.isEmpty() ? QStringLiteral("0") : u'(' + parts.join(QStringLiteral(" OR ")) + u')';
        }
        return std::nullopt;
    }

    // Values: columns (or counts) against constants or other columns.
    if (lhs.kind == K::Value && rhs.kind == K::Value) {
        // Two columns may hold different types in each row, so vn_cmp decides at run time, with
        // the operator and options passed as integers. It is no SQLite built-in and must be
        // registered on the connection.
        if (op == Op::In || op == Op::Between || op == Op::Custom)
            return std::nullopt;
        return QStringLiteral("vn_cmp(%1, %2, %3, %4)").arg(int(op)).arg(options).arg(lhs.sql, rhs.sql);
    }
    if (lhsFixed) {
        // A constant on the left of a column.
        const Value c = valueOf(lhs);
        if (!bindable(c) || op == Op::Between || op == Op::Custom)
            return std::nullopt;
        return QStringLiteral("vn_cmp(%1, %2, %3, %4)").arg(int(op)).arg(options).arg(bind(c), rhs.sql);
    }
    const Value c = valueOf(rhs);
    auto sameKind = [&](const Value& v) {
        // Equality and order are native only where SQLite compares as we do:
        // numbers with numbers, text with text.
        const Kind k = kindOfValue(v);
        return k == Kind::Number || k == Kind::String;
    };
    // From here the left side is a column or count and the right side is fixed. Any option rules
    // out the native operators, because only vn_cmp is told about the options.
    if (options == 0 && op != Op::Custom) {
        if ((op == Op::Equal || op == Op::NotEqual) && (c.isNull() || !c.isValid()))
            return QStringLiteral("(%1 IS %2NULL)").arg(lhs.sql, op == Op::Equal ? QString() : QStringLiteral("NOT "));
        // With a text constant, equality becomes (x IS ? AND typeof(x) IN ('text')). Inequality
        // must be its exact opposite, so the replace turns it into (x IS NOT ? OR NOT typeof(x) IN
        // ('text')): a number or NULL in the column then counts as different.
        if ((op == Op::Equal || op == Op::NotEqual) && sameKind(c))
            return QStringLiteral("(%1 IS %2%3 AND typeof(%1) IN (%4))")
                .arg(lhs.sql, op == Op::Equal ? QString() : QStringLiteral("NOT "), bind(c),
                     kindOfValue(c) == Kind::Number ? QStringLiteral("'integer','real'") : QStringLiteral("'text'"))
                .replace(QStringLiteral(" AND typeof"),
                         op == Op::Equal ? QStringLiteral(" AND typeof") : QStringLiteral(" OR NOT typeof"));
        if ((op == Op::Less || op == Op::LessOrEqual || op == Op::Greater || op == Op::GreaterOrEqual) && sameKind(c)) {
            // Indexed by the operator's numeric value, so Less, LessOrEqual, Greater and
            // GreaterOrEqual must keep the values 2 to 5 in that order.
            static const char* symbols[] = {"", "", "<", "<=", ">", ">="};
            // SQLite sorts numbers before texts, so without the typeof test each text would be
            // greater than any number. The test also makes a NULL column give 0 instead of NULL.
            return QStringLiteral("(typeof(%1) IN (%4) AND %1 %2 %3)")
                .arg(lhs.sql, QLatin1StringView(symbols[int(op)]), bind(c),
                     kindOfValue(c) == Kind::Number ? QStringLiteral("'integer','real'") : QStringLiteral("'text'"));
        }
    }
    if (op == Op::In) {
        auto list = Comparison::asCollection(c);
        if (!list) {
            if (!bindable(c))
                return std::nullopt;
            return QStringLiteral("vn_cmp(%1, %2, %3, %4)").arg(int(op)).arg(options).arg(lhs.sql, bind(c));
        }
        // Checked for the whole list first; one element that cannot be bound sends the entire
        // fetch back untranslated.
        for (const QVariant& element : *list) {
            if (!bindable(element))
                return std::nullopt;
        }
        // Texts and numbers go to SQLite as one native IN each, on the same
        // terms as a single native equality above, so that an indexed column
        // is looked up instead of calling vn_cmp once per row and element (a
        // list of a few hundred guids against a large table was quadratic).
        QVariantList texts;
        QVariantList numbers;
        QVariantList others;
        for (const QVariant& element : *list) {
            // With options set each element goes through vn_cmp. Infinities and NaN do too, since
            // JSON, which long lists are sent as, cannot express them.
            const Kind kind = options == 0 ? kindOfValue(element) : Kind::Other;
            if (kind == Kind::String)
                texts << element;
            else if (kind == Kind::Number
                     && (element.typeId() != QMetaType::Double || std::isfinite(element.toDouble())))
                numbers << element;
            else
                others << element;
        }
        // Values are bound by group, not in list order: 3, "a", nil binds "a", then 3, then nil,
        // just as the three parts stand in the text. An empty list gives 0.
        QStringList parts;
        if (!texts.isEmpty())
            parts << nativeIn(lhs.sql, texts, QStringLiteral("'text'"));
        if (!numbers.isEmpty())
            parts << nativeIn(lhs.sql, numbers, QStringLiteral("'integer','real'"));
        for (const QVariant& element : std::as_const(others))
            parts << QStringLiteral("vn_cmp(%1, %2, %3, %4)")
                         .arg(int(Op::Equal))
                         .arg(options)
                         .arg(lhs.sql, bind(element));
        return parts.isEmpty() ? QStringLiteral("0") : u'(' + parts.join(QStringLiteral(" OR ")) + u')';
    }
    if (op == Op::Between) {
        auto bounds = Comparison::asCollection(c);
        // A list without exactly two elements matches nothing, whereas a constant that is no list,
        // or a bound that cannot be bound, leaves the fetch untranslated.
        if (!bounds || bounds->size() != 2 || !bindable(bounds->at(0)) || !bindable(bounds->at(1)))
            return bounds && bounds->size() != 2 ? truth(false) : std::nullopt;
        // Both ends are inclusive. The column is named twice but each bound is bound once, the
        // lower first.
        return QStringLiteral("(vn_cmp(%1, %2, %3, %4) AND vn_cmp(%5, %2, %3, %6))")
            .arg(int(Op::GreaterOrEqual))
            .arg(options)
            .arg(lhs.sql, bind(bounds->at(0)))
            .arg(int(Op::LessOrEqual))
            .arg(bind(bounds->at(1)));
    }
    // An ID or entity name is compared once in memory, with 0 in the column's place, and that
    // answer serves for each row. Other types that cannot be bound give up.
    if (!bindable(c))
        return isID(c) || c.typeId() == qMetaTypeId<EntityName>()
                   ? truth(Comparison::compare(op, options, Value(qint64(0)), c))
                   : std::nullopt;
    if (op == Op::Custom) {
        // Bind in the order of the placeholders (argument evaluation order is unspecified).
        const QString selectorMark = bind(selector);
        return QStringLiteral("vn_custom(%1, %2, %3)").arg(selectorMark, lhs.sql, bind(c));
    }
    // What remains goes to vn_cmp: byte arrays, comparisons with options, ordering against nil and
    // the operators without a native form above.
    return QStringLiteral("vn_cmp(%1, %2, %3, %4)").arg(int(op)).arg(options).arg(lhs.sql, bind(c));
}

} // namespace objectstore
