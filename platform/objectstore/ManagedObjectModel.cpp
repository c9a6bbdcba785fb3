/*
 * Turns a JSON or property list resource into a linked graph of entity descriptions. load() picks
 * the parser and hands the map to fromDescription(), which works in passes because an entity may
 * name others that come later in the resource: first the entities with their own properties, then
 * parents, destinations, flattened property lists, inverses, and last the version hashes. The
 * later passes read the resource maps again, matched to the built properties by position. A
 * failure drops the half-built model and returns an InvalidModel error. copyWithOptions() runs the
 * same build again from the kept description and then loosens the result.
 */
#include "platform/objectstore/ManagedObjectModel.h"

#include "platform/objectstore/ObjectStoreError.h"

#include "platform/core/PropertyList.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimeZone>

namespace objectstore {

namespace {

// The switch admits the listed codes before the cast, so another number becomes an error and not
// an enum value without a name. An entry without a type arrives here as 0, which is accepted.
std::expected<AttributeType, QString> attributeTypeFromCode(qint64 code)
{
    switch (code) {
    case 0:
    case 100:
    case 200:
    case 300:
    case 400:
    case 500:
    case 600:
    case 700:
    case 800:
    case 900:
    case 1000:
    case 1800:
    case 2000:
        return static_cast<AttributeType>(code);
    default:
        return std::unexpected(QStringLiteral("unknown attribute type %1").arg(code));
    }
}

// An absent rule arrives as an empty string and means nullify. Names are matched with their case,
// so "Cascade" is an error.
std::expected<DeleteRule, QString> deleteRuleFromName(const QString& name)
{
    if (name.isEmpty() || name == u"nullify")
        return DeleteRule::Nullify;
    if (name == u"cascade")
        return DeleteRule::Cascade;
    if (name == u"deny")
        return DeleteRule::Deny;
    if (name == u"noAction")
        return DeleteRule::NoAction;
    return std::unexpected(QStringLiteral("unknown delete rule \"%1\"").arg(name));
}

// Defaults arrive as JSON or plist values; give them the in-memory type of the attribute.
Value normalisedDefault(AttributeType type, const QVariant& value)
{
    // A missing default stays an empty value. Without this return the conversions below would make
    // 0, false or an empty string of it, and it could no longer be told from a default that was
    // given.
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
        return value.toLongLong();
    case AttributeType::Boolean:
        return value.toBool();
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        return value.toDouble();
    case AttributeType::String:
        return value.toString();
    case AttributeType::Date:
        // A property list can carry a real date, which passes unchanged. JSON has no date type, so
        // there the default is a number.
        if (value.typeId() == QMetaType::QDateTime)
            return value;
        // The number counts seconds from 1 January 2001 UTC, which is 978307200 seconds after the
        // Unix epoch. The product is cut to whole milliseconds: 1.5 gives 00:00:01.500 on that
        // day.
        return QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC).addMSecs(qint64(value.toDouble() * 1000));
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return value.toByteArray();
    default:
        return value;
    }
}

// Digest of the entity's name, abstractness, parent and non-transient properties. Optionality,
// defaults, indexes, counts and delete rules stay out, so changing them keeps the hash. The
// destination of a relationship must be set before the call, since its name is read without a
// check.
QByteArray computeVersionHash(const EntityDescription& entity)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto add = [&hash](const QString& text) {
        hash.addData(text.toUtf8());
        // The zero byte ends each text, so that "ab" and "c" do not hash like "a" and "bc". The
        // length is given because a view made from the literal alone would stop at the zero.
        hash.addData(QByteArrayView("\0", 1));
    };
    add(entity.name());
    add(entity.isAbstract() ? QStringLiteral("abstract") : QStringLiteral("concrete"));
    add(entity.superentity() ? entity.superentity()->name() : QString());
    QStringList stored;
    for (const PropertyDescription* property : entity.properties()) {
        // Adding, changing or removing a transient property leaves the hash as it was.
        if (property->isTransient)
            continue;
        if (auto attribute = property->asAttribute()) {
            // An attribute "uuid" of type 700 becomes "a:uuid:700".
            stored << QStringLiteral("a:%1:%2").arg(attribute->name).arg(int(attribute->type));
        } else {
            auto relationship = property->asRelationship();
            // A to-many "tags" to Tag with the inverse "items" becomes "r:tags:Tag:items:1".
            // Without an inverse that place stays empty.
            stored << QStringLiteral("r:%1:%2:%3:%4")
                          .arg(relationship->name, relationship->destination->name(),
                               relationship->inverse ? relationship->inverse->name : QString())
                          .arg(relationship->isToMany ? 1 : 0);
        }
    }
    // Sorting takes the order of the resource out of the hash: moving a property changes its index
    // but not the version.
    stored.sort();
    for (const QString& item : stored)
        add(item);
    return hash.result();
}

} // namespace

std::expected<std::shared_ptr<ManagedObjectModel>, Error> ManagedObjectModel::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileReadNoSuchFile,
                                                       QStringLiteral("The model \"%1\" could not be read.").arg(path),
                                                       path));
    const QByteArray data = file.readAll();
    QVariant description;
    // The first byte that is not white space decides the format, whatever the file is called.
    // Anything that does not start with a brace goes to the property list parser, a JSON array
    // included.
    if (data.trimmed().startsWith('{')) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return std::unexpected(ObjectStoreError::own(
                ObjectStoreError::InvalidModel,
                QStringLiteral("The model \"%1\" is not valid JSON: %2").arg(path, parseError.errorString())));
        description = document.toVariant();
    } else {
        auto parsed = PropertyList::fromData(data);
        if (!parsed)
            return std::unexpected(ObjectStoreError::own(
                ObjectStoreError::InvalidModel,
                QStringLiteral("The model \"%1\" is neither JSON nor a property list.").arg(path)));
        description = *parsed;
    }
    // A property list whose top level is not a dictionary turns into an empty map here, and is
    // refused there for having no entities.
    return fromDescription(description.toMap());
}

std::expected<std::shared_ptr<ManagedObjectModel>, Error>
ManagedObjectModel::fromDescription(const QVariantMap& description)
{
    auto fail = [](const QString& why) {
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidModel,
                                                     QStringLiteral("The model is not valid: %1.").arg(why)));
    };
    // The constructor is private, which rules out make_shared. Entities keep a plain pointer to
    // the model, so whoever uses an entity has to keep the model alive.
    std::shared_ptr<ManagedObjectModel> model(new ManagedObjectModel);
    // Kept as it came, before any option is applied: copyWithOptions() builds from it.
    model->m_description = description;
    model->m_localization = description.value(QStringLiteral("localizationDictionary")).toMap();
    const QVariantList entityList = description.value(QStringLiteral("entities")).toList();
    if (entityList.isEmpty())
        return fail(QStringLiteral("it has no entities"));

    // First pass: entities and their own properties.
    QHash<QString, QVariantMap> entityMaps;
    // The map of each entity is kept by name for the later passes. Parents, destinations and
    // inverses can't be looked up yet, since the entity they name may still be ahead in the list.
    for (const QVariant& item : entityList) {
        const QVariantMap map = item.toMap();
        auto entity = std::make_unique<EntityDescription>();
        entity->m_name = map.value(QStringLiteral("name")).toString();
        if (entity->m_name.isEmpty())
            return fail(QStringLiteral("an entity has no name"));
        // Names are the keys of both lookups, so a second entity of the same name would replace
        // the first one there.
        if (model->m_entitiesByName.contains(entity->m_name))
            return fail(QStringLiteral("the entity %1 appears twice").arg(entity->m_name));
        entity->m_className = map.value(QStringLiteral("className"), QStringLiteral("ManagedObject")).toString();
        entity->m_abstract = map.value(QStringLiteral("abstract")).toBool();
        entity->m_userInfo = map.value(QStringLiteral("userInfo")).toMap();
        entity->m_model = model.get();
        // Covers this entity's own properties alone. A name that an ancestor also uses passes, and
        // collect below settles which of the two is found.
        QSet<QString> names;
        for (const QVariant& propertyItem : map.value(QStringLiteral("properties")).toList()) {
            const QVariantMap p = propertyItem.toMap();
            std::unique_ptr<PropertyDescription> property;
            // The presence of "destination" alone makes a property a relationship; a "type" beside
            // it is not read.
            if (p.contains(QStringLiteral("destination"))) {
                auto relationship = std::make_unique<RelationshipDescription>();
                relationship->isToMany = p.value(QStringLiteral("toMany")).toBool();
                relationship->minCount = p.value(QStringLiteral("minCount")).toInt();
                // The fallback depends on the kind: without "maxCount" a to-many relationship gets
                // 0 and a to-one gets 1.
                relationship->maxCount = p.value(QStringLiteral("maxCount"), relationship->isToMany ? 0 : 1).toInt();
                auto rule = deleteRuleFromName(p.value(QStringLiteral("deleteRule")).toString());
                if (!rule)
                    return fail(rule.error());
                relationship->deleteRule = *rule;
                property = std::move(relationship);
            } else {
                auto attribute = std::make_unique<AttributeDescription>();
                auto type = attributeTypeFromCode(p.value(QStringLiteral("type")).toLongLong());
                if (!type)
                    return fail(type.error());
                attribute->type = *type;
                attribute->defaultValue = normalisedDefault(*type, p.value(QStringLiteral("default")));
                property = std::move(attribute);
            }
            property->name = p.value(QStringLiteral("name")).toString();
            if (property->name.isEmpty() || names.contains(property->name))
                return fail(QStringLiteral("a property of %1 has no name or appears twice").arg(entity->m_name));
            names.insert(property->name);
            property->isTransient = p.value(QStringLiteral("transient")).toBool();
            // Optional is the one flag that is true when absent; transient and indexed are false.
            property->isOptional = p.value(QStringLiteral("optional"), true).toBool();
            property->isIndexed = p.value(QStringLiteral("indexed")).toBool();
            property->userInfo = p.value(QStringLiteral("userInfo")).toMap();
            property->entity = entity.get();
            // Each resource entry adds exactly one property or fails the whole load, so position i
            // here is position i in the "properties" list. The later passes rely on that.
            entity->m_ownProperties.push_back(std::move(property));
        }
        entityMaps.insert(entity->m_name, map);
        // The plain pointers are taken before the entity is moved into the owning vector. They
        // stay valid as the vector grows, because only the unique_ptr moves and not the entity.
        model->m_entitiesByName.insert(entity->m_name, entity.get());
        model->m_entityList.append(entity.get());
        model->m_entities.push_back(std::move(entity));
    }

    // Second pass: inheritance, destinations and inverses.
    for (auto& entity : model->m_entities) {
        const QString parent = entityMaps.value(entity->m_name).value(QStringLiteral("parent")).toString();
        if (!parent.isEmpty()) {
            // The lookup hands out const pointers, but the entities belong to this model and were
            // made non-const, so the cast is sound while it is being built.
            auto* super = const_cast<EntityDescription*>(model->m_entitiesByName.value(parent));
            if (!super)
                return fail(QStringLiteral("the parent %1 of %2 is unknown").arg(parent, entity->m_name));
            entity->m_superentity = super;
            super->m_subentities.append(entity.get());
        }
    }
    for (auto& entity : model->m_entities) {
        for (const EntityDescription* e = entity->m_superentity; e; e = e->m_superentity) {
            if (e == entity.get())
                return fail(QStringLiteral("the inheritance of %1 is circular").arg(entity->m_name));
        }
    }
    for (auto& entity : model->m_entities) {
        const QVariantList properties = entityMaps.value(entity->m_name).value(QStringLiteral("properties")).toList();
        // The built property does not hold its destination's name, so the entry at the same
        // position is read again.
        for (size_t i = 0; i < entity->m_ownProperties.size(); ++i) {
            auto* relationship = dynamic_cast<RelationshipDescription*>(entity->m_ownProperties[i].get());
            if (!relationship)
                continue;
            const QVariantMap p = properties.at(int(i)).toMap();
            relationship->destination =
                model->m_entitiesByName.value(p.value(QStringLiteral("destination")).toString());
            if (!relationship->destination)
                return fail(
                    QStringLiteral("the destination of %1.%2 is unknown").arg(entity->m_name, relationship->name));
        }
    }
    // Properties of an entity: inherited ones first. Parents are resolved before children.
    std::function<void(EntityDescription*)> collect = [&](EntityDescription* entity) {
        // A filled list means the entity was already collected through one of its subentities. An
        // entity without properties may run again, which adds nothing.
        if (!entity->m_properties.isEmpty() || entity->m_propertiesByName.contains(QString()))
            return;
        if (entity->m_superentity) {
            auto* super = const_cast<EntityDescription*>(entity->m_superentity);
            collect(super);
            // The parent's list comes first and its property objects are shared, so an inherited
            // property has the same index in the whole tree. With two inherited properties at 0
            // and 1, the first own one gets 2.
            entity->m_properties = super->m_properties;
        }
        for (auto& property : entity->m_ownProperties) {
            property->index = int(entity->m_properties.size());
            entity->m_properties.append(property.get());
        }
        // Own properties come after inherited ones, so when a name is used twice the entity's own
        // property replaces the inherited one in the lookup. The list keeps both.
        for (const PropertyDescription* property : entity->m_properties)
            entity->m_propertiesByName.insert_or_assign(property->name, property);
    };
    for (auto& entity : model->m_entities)
        collect(entity.get());
    // Runs after collect has filled the lookups by name, since the inverse is searched for by name
    // on the destination.
    for (auto& entity : model->m_entities) {
        const QVariantList properties = entityMaps.value(entity->m_name).value(QStringLiteral("properties")).toList();
        for (size_t i = 0; i < entity->m_ownProperties.size(); ++i) {
            auto* relationship = dynamic_cast<RelationshipDescription*>(entity->m_ownProperties[i].get());
            if (!relationship)
                continue;
            const QString inverseName = properties.at(int(i)).toMap().value(QStringLiteral("inverse")).toString();
            if (inverseName.isEmpty())
                continue;
            relationship->inverse = relationship->destination->relationship(inverseName);
            // The roots of the two trees are compared and not the entities themselves, so an
            // inverse declared on or leading to a parent of this entity is accepted.
            if (!relationship->inverse || relationship->inverse->destination->rootEntity() != entity->rootEntity())
                return fail(QStringLiteral("the inverse %1 of %2.%3 does not lead back")
                                .arg(inverseName, entity->m_name, relationship->name));
        }
    }
    // Has to be the last step: the hash reads the flattened properties, the destinations and the
    // inverses.
    for (auto& entity : model->m_entities)
        entity->m_versionHash = computeVersionHash(*entity);
    return model;
}

// When several entities share a class, the first in the order of the resource is returned.
// Entities that name no class count as "ManagedObject". Returns null when none matches.
const EntityDescription* ManagedObjectModel::entityForClassName(QStringView className) const
{
    for (const EntityDescription* entity : m_entityList) {
        if (entity->className() == className)
            return entity;
    }
    return nullptr;
}

// Starts from the resource description, so the options of this model are not carried over: a copy
// of a copy has just the bits passed last. Descriptions of one model are not found in the other by
// pointer. Returns null if the build fails.
std::shared_ptr<ManagedObjectModel> ManagedObjectModel::copyWithOptions(int options) const
{
    auto copy = fromDescription(m_description);
    if (!copy)
        return nullptr;
    std::shared_ptr<ManagedObjectModel> model = *copy;
    model->m_options = options;
    // Visiting own properties is enough, as subentities point to the same objects. The version
    // hashes need no update, because neither optionality nor the minimum count goes into them.
    for (auto& entity : model->m_entities) {
        for (auto& property : entity->m_ownProperties) {
            const bool attribute = property->isAttribute();
            // The bits add up and can only loosen: 16 makes all attributes optional, 32 just the
            // transient ones, and without either a property keeps what the resource says.
            if (attribute && (options & AttributesOptional))
                property->isOptional = true;
            if (attribute && property->isTransient && (options & TransientAttributesOptional))
                property->isOptional = true;
            if (!attribute && (options & RelationshipsOptional))
                property->isOptional = true;
            if (!attribute && property->isTransient && (options & TransientRelationshipsOptional))
                property->isOptional = true;
            // An optional relationship with a minimum of 1 would still demand an object, so the
            // minimum goes too. The cast holds because fromDescription() makes just two kinds of
            // property, and this one is no attribute.
            if (!attribute && (options & RelationshipsOptional))
                static_cast<RelationshipDescription*>(property.get())->minCount = 0;
        }
    }
    return model;
}

} // namespace objectstore
