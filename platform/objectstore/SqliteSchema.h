#pragma once

#include "platform/objectstore/ManagedObjectModel.h"

#include <QHash>
#include <QStringList>

namespace objectstore {

// Our SQL layout of a model:
//   Z<ROOT>        one table per entity tree: Z_PK (row key), Z_ENT (entity
//                  code), Z_OPT (row version), then a column per stored
//                  attribute ("Z" + upper-cased name) and, per to-one
//                  relationship, the destination key and entity code.
//   Z_<ENT>_<REL>  join tables of many-to-many relationships (Z_SRC, Z_DST).
//   Z_ENTITIES     entity codes, names and version hashes.
//   Z_PRIMARYKEY   the last key handed out per tree; keys are never reused.
//   Z_METADATA     the store UUID and the metadata as a binary property list.
class SqliteSchema
{
public:
    static constexpr int ApplicationID = 0x564E5448; // "VNTH": marks our files
    static constexpr int SchemaVersion = 1;

    SqliteSchema() = default;
    // Codes as stored (from Z_ENTITIES) or, for a new store, in model order from 1.
    SqliteSchema(const ManagedObjectModel& model, QHash<QString, int> entityCodes);

    static QHash<QString, int> defaultCodes(const ManagedObjectModel& model);
    QStringList createStatements() const;

    int code(const EntityDescription* entity) const { return m_codes.value(entity->name(), 0); }
    int code(const QString& entityName) const { return m_codes.value(entityName, 0); }
    const EntityDescription* entityForCode(int code) const { return m_entitiesByCode.value(code); }
    const QHash<QString, int>& codes() const { return m_codes; }

    // Every property stored in the table of `root` (all entities of the tree), columns unique.
    struct Column
    {
        QString name;
        const PropertyDescription* property = nullptr;
        bool isEntityCode = false; // the "_ENT" companion of a to-one key
    };
    const QList<Column>& columns(const EntityDescription* root) const;
    // How the values of a row load become the properties of `entity`: the
    // position of each value after Z_PK, Z_ENT and Z_OPT, and the entity's own
    // description of the column's property (a sibling entity's property of the
    // same name may have made the column). For a to-one relationship the
    // destination's entity code follows its key.
    struct RowField
    {
        int index = 0;
        const PropertyDescription* property = nullptr;
        const AttributeDescription* attribute = nullptr; // the column's, when it holds an attribute
        const RelationshipDescription* relationship = nullptr;
    };
    const QList<RowField>& rowFields(const EntityDescription* entity) const;
    // The columns a row load reads: all but lazily loaded attributes.
    QString selectList(const EntityDescription* root, const QString& alias) const;
    // The columns of a row load aliased "t0", Z_PK, Z_ENT and Z_OPT first;
    // and the query that loads one row of the tree by its key. Made once:
    // faults fire them one row at a time.
    QString rowSelectT0(const EntityDescription* root) const;
    QString rowLoadQuery(const EntityDescription* root) const;
    // An SQL list of the codes of the entity and, if asked, its descendants.
    QString entityCodeList(const EntityDescription* entity, bool withSubentities) const;
    // A property of `entity` or of any entity below it (their columns share the table).
    static const PropertyDescription* findProperty(const EntityDescription* entity, QStringView name);

private:
    QHash<QString, int> m_codes;
    QHash<int, const EntityDescription*> m_entitiesByCode;
    QHash<QString, QList<Column>> m_columns;
    QHash<const EntityDescription*, QList<RowField>> m_rowFields;
    QHash<QString, QString> m_selectLists;
    QHash<QString, QString> m_selectListsT0; // the common case, ready made
    QHash<QString, QString> m_rowSelectsT0;
    QHash<QString, QString> m_rowLoadQueries;
    const ManagedObjectModel* m_model = nullptr;
};

} // namespace objectstore
