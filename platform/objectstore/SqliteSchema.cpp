/*
 * Derives the SQLite layout of an object model: one table per root entity, shared by its
 * subentities, and join tables for relationships that own one. The constructor works out the
 * columns of each root, then the SELECT texts and the position of each property in a loaded row.
 * Lookups go through the root entity, so any member of a tree leads to the same table.
 * createStatements() writes the same columns out as the SQL of a new store.
 */
#include "platform/objectstore/SqliteSchema.h"

#include <algorithm>

namespace objectstore {

namespace {

// The type also sets the column's affinity: a REAL column turns a bound integer 3 into 3.0, while
// a BLOB column keeps values as they are given.
QString sqlType(AttributeType type)
{
    switch (type) {
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
    case AttributeType::Boolean:
        return QStringLiteral("INTEGER");
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Date:
        return QStringLiteral("REAL");
    case AttributeType::String:
    case AttributeType::ObjectID:
        return QStringLiteral("TEXT");
    default:
        return QStringLiteral("BLOB");
    }
}

} // namespace

// Numbers the entities from 1 in the order the model lists them, so three get 1, 2 and 3. One
// added in front shifts the rest, so rows already stored need the codes they were written with.
QHash<QString, int> SqliteSchema::defaultCodes(const ManagedObjectModel& model)
{
    QHash<QString, int> codes;
    int next = 1;
    for (const EntityDescription* entity : model.entities())
        codes.insert(entity->name(), next++);
    return codes;
}

// The model is held by pointer, as are its entities and properties, so it has to outlive the
// schema.
SqliteSchema::SqliteSchema(const ManagedObjectModel& model, QHash<QString, int> entityCodes)
    : m_codes(std::move(entityCodes)), m_model(&model)
{
    for (const EntityDescription* entity : model.entities()) {
        if (m_codes.contains(entity->name()))
            m_entitiesByCode.insert(m_codes.value(entity->name()), entity);
        // A subentity has no table of its own; its properties are gathered below with those of its
        // root.
        if (entity->superentity())
            continue;
        QList<Column> columns;
        QSet<QString> seen;
        for (const EntityDescription* member : entity->selfAndDescendants()) {
            for (const PropertyDescription* property : member->properties()) {
                // A name gets one column per table. If two subentities each have a property of the
                // same name, they share the column, described by the first one met.
                if (property->isTransient || seen.contains(property->name))
                    continue;
                const RelationshipDescription* relationship = property->asRelationship();
                // A to-many relationship has no column here.
                if (relationship && relationship->isToMany)
                    continue;
                seen.insert(property->name);
                columns.append({property->columnName(), property, false});
                // A to-one relationship takes two neighbouring columns, the key and then an entity
                // code.
                if (relationship)
                    columns.append({property->columnName() + QStringLiteral("_ENT"), property, true});
            }
        }
        // Large values (lazily loaded data) last: SQLite reaches a column
        // stored after one that spills onto overflow pages only by reading
        // those pages, so a row load, which skips the data, would read it
        // all the same. Only the order of a new table follows this; every
        // statement names its columns.
        std::stable_partition(columns.begin(), columns.end(), [](const Column& column) {
            const AttributeDescription* attribute = column.property->asAttribute();
            // Those answering true go first. The partition is stable and relationships are never
            // lazy attributes, so a key and its code stay side by side.
            return !(attribute && attribute->loadsLazily());
        });
        QStringList select;
        for (const Column& column : columns) {
            const AttributeDescription* attribute = column.property->asAttribute();
            // %ALIAS% stands for the table alias, which selectList() fills in; "t0" is filled in
            // once below.
            if (!(attribute && attribute->loadsLazily()))
                select << QStringLiteral("%ALIAS%.") + column.name;
        }
        m_columns.insert(entity->name(), columns);
        m_selectLists.insert(entity->name(), select.join(QStringLiteral(", ")));
        const QString listT0 =
            QString(select.join(QStringLiteral(", "))).replace(QStringLiteral("%ALIAS%"), QStringLiteral("t0"));
        m_selectListsT0.insert(entity->name(), listT0);
        // If no column is left to select, the comma goes too, or the SQL would end its list with
        // one.
        const QString rowSelect = QStringLiteral("t0.Z_PK, t0.Z_ENT, t0.Z_OPT")
                                  + (listT0.isEmpty() ? QString() : QStringLiteral(", ") + listT0);
        m_rowSelectsT0.insert(entity->name(), rowSelect);
        // The only parameter is the row's key. Passing both texts to a single arg() keeps a
        // percent sign in the first from being taken for a marker.
        m_rowLoadQueries.insert(
            entity->name(),
            QStringLiteral("SELECT %1 FROM %2 t0 WHERE t0.Z_PK = ?").arg(rowSelect, entity->tableName()));
    }
    // A second pass, because columns() reads the root's entry and a subentity may be listed before
    // its root.
    for (const EntityDescription* entity : model.entities()) {
        QList<RowField> fields;
        // Counts places in the select list, not in the table. Lazy columns are not selected and
        // take no number. An attribute, a to-one key with its code and another attribute have
        // places 0, 1, 2 and 3. In rowSelectT0() each lies 3 further on, after Z_PK, Z_ENT and
        // Z_OPT.
        int index = 0;
        for (const Column& column : columns(entity)) {
            const AttributeDescription* attribute = column.property->asAttribute();
            if (attribute && attribute->loadsLazily())
                continue;
            // The code takes a place but gets no field of its own; it is found one after the field
            // of its relationship.
            if (column.isEntityCode) {
                ++index;
                continue;
            }
            // The shared column may be described by another entity's property, so this entity's
            // own is looked up: its index decides the sorting below. A column this entity lacks is
            // still counted.
            if (const PropertyDescription* property = entity->property(column.property->name))
                fields.append({index, property, attribute, column.property->asRelationship()});
            ++index;
        }
        // In property order, so that a row's values are built by appending.
        std::sort(fields.begin(), fields.end(),
                  [](const RowField& a, const RowField& b) { return a.property->index < b.property->index; });
        m_rowFields.insert(entity, fields);
    }
}

// Looks up by pointer, not by name, so the entity has to come from this schema's model; an unknown
// one gives an empty list.
const QList<SqliteSchema::RowField>& SqliteSchema::rowFields(const EntityDescription* entity) const
{
    static const QList<RowField> none;
    auto it = m_rowFields.constFind(entity);
    return it == m_rowFields.constEnd() ? none : *it;
}

const QList<SqliteSchema::Column>& SqliteSchema::columns(const EntityDescription* root) const
{
    static const QList<Column> none;
    auto it = m_columns.constFind(root->rootEntity()->name());
    return it == m_columns.constEnd() ? none : *it;
}

// The alias has to match the one in the caller's FROM clause. "t0" takes the prebuilt text and
// avoids the replacement.
QString SqliteSchema::selectList(const EntityDescription* root, const QString& alias) const
{
    if (alias == u"t0")
        return m_selectListsT0.value(root->rootEntity()->name());
    QString list = m_selectLists.value(root->rootEntity()->name());
    list.replace(QStringLiteral("%ALIAS%"), alias);
    return list;
}

QString SqliteSchema::rowSelectT0(const EntityDescription* root) const
{
    return m_rowSelectsT0.value(root->rootEntity()->name());
}

QString SqliteSchema::rowLoadQuery(const EntityDescription* root) const
{
    return m_rowLoadQueries.value(root->rootEntity()->name());
}

// Gives the inside of an IN list for Z_ENT: codes 3 and 4 become "3,4", without brackets.
QString SqliteSchema::entityCodeList(const EntityDescription* entity, bool withSubentities) const
{
    QStringList codes;
    const QList<const EntityDescription*> entities =
        withSubentities ? entity->selfAndDescendants() : QList<const EntityDescription*>{entity};
    for (const EntityDescription* e : entities)
        codes << QString::number(code(e));
    return codes.join(u',');
}

// Looks at the entity itself, then down through its subentities, each branch to its end, and
// returns the first match. A name known only to a subentity can thus be found from its parent.
const PropertyDescription* SqliteSchema::findProperty(const EntityDescription* entity, QStringView name)
{
    if (const PropertyDescription* own = entity->property(name))
        return own;
    for (const EntityDescription* sub : entity->subentities()) {
        if (const PropertyDescription* found = findProperty(sub, name))
            return found;
    }
    return nullptr;
}

// Each table comes before its indexes, which SQLite requires. A REFERENCES clause may name a table
// created later, because SQLite does not look for it when creating the table.
QStringList SqliteSchema::createStatements() const
{
    QStringList statements;
    statements << QStringLiteral(
        "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID TEXT NOT NULL, Z_PLIST BLOB)");
    statements << QStringLiteral("CREATE TABLE Z_ENTITIES (Z_ENT INTEGER PRIMARY KEY, Z_NAME TEXT NOT NULL UNIQUE, "
                                 "Z_SUPER TEXT, Z_HASH BLOB NOT NULL)");
    statements << QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_NAME TEXT PRIMARY KEY, Z_MAX INTEGER NOT NULL)");
    for (const EntityDescription* entity : m_model->entities()) {
        if (entity->superentity())
            continue;
        const QString table = entity->tableName();
        QStringList definitions{QStringLiteral("Z_PK INTEGER PRIMARY KEY"), QStringLiteral("Z_ENT INTEGER NOT NULL"),
                                QStringLiteral("Z_OPT INTEGER NOT NULL DEFAULT 1")};
        QStringList indexes{QStringLiteral("CREATE INDEX %1_Z_ENT ON %1 (Z_ENT)").arg(table)};
        for (const Column& column : columns(entity)) {
            if (column.isEntityCode) {
                definitions << column.name + QStringLiteral(" INTEGER");
                continue;
            }
            if (const AttributeDescription* attribute = column.property->asAttribute()) {
                definitions << column.name + u' ' + sqlType(attribute->type);
                if (attribute->isIndexed)
                    indexes << QStringLiteral("CREATE INDEX %1_%2 ON %1 (%2)").arg(table, column.name);
            } else {
                // Being deferred, the check waits until commit, so rows that refer to each other
                // can be written in any order within a transaction. SQLite enforces it only on
                // connections with foreign keys switched on.
                const RelationshipDescription* relationship = column.property->asRelationship();
                // A deleted destination leaves no dangling key, whatever the context did.
                definitions << QStringLiteral(
                                   "%1 INTEGER REFERENCES %2 (Z_PK) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED")
                                   .arg(column.name, relationship->destination->tableName());
                // Without this index, each deletion of a destination row would scan the whole
                // table for keys to set to NULL.
                indexes << QStringLiteral("CREATE INDEX %1_%2 ON %1 (%2)").arg(table, column.name);
            }
        }
        statements << QStringLiteral("CREATE TABLE %1 (%2)").arg(table, definitions.join(QStringLiteral(", ")));
        statements << indexes;
    }
    for (const EntityDescription* entity : m_model->entities()) {
        for (const PropertyDescription* property : entity->properties()) {
            const RelationshipDescription* relationship = property->asRelationship();
            // Subentities may list an inherited relationship too, and a second CREATE TABLE of the
            // same name would fail, so only the declaring entity makes the join table.
            if (!relationship || relationship->entity != entity || relationship->isTransient
                || !relationship->ownsJoinTable())
                continue;
            const QString table = relationship->joinTableName();
            statements
                << QStringLiteral(
                       "CREATE TABLE %1 (Z_SRC INTEGER NOT NULL REFERENCES %2 (Z_PK) ON DELETE CASCADE "
                       "DEFERRABLE INITIALLY DEFERRED, Z_DST INTEGER NOT NULL REFERENCES %3 (Z_PK) "
                       "ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, PRIMARY KEY (Z_SRC, Z_DST)) WITHOUT ROWID")
                       .arg(table, entity->tableName(), relationship->destination->tableName());
            // The primary key starts with Z_SRC and serves lookups from the source; those from the
            // destination need this index. The key also refuses a second row for the same pair.
            statements << QStringLiteral("CREATE INDEX %1_Z_DST ON %1 (Z_DST)").arg(table);
        }
    }
    return statements;
}

} // namespace objectstore
