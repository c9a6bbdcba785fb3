/*
 * Picks the model's syncable entities and writes them as the compact JSON schema for the server.
 * The same list serves both methods, so what is announced and what counts as syncable cannot
 * differ.
 */
#include "DravikSync/Sync/RIZOvudazIvoderezaz.h"

#include "DravikSync/Sync/EntityDescriptionExtensions.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace objectstore;

QList<const EntityDescription*> RIZOvudazIvoderezaz::syncableEntityTypesInCtx(ManagedObjectContext* context)
{
    QList<const EntityDescription*> entities;
    // Without a context or coordinator there is no model to read, so the list stays empty and
    // asJSON gives []. A context destroyed since is null here too, because m_ctx is a QPointer.
    if (!context || !context->coordinator())
        return entities;
    for (const EntityDescription* entity : context->coordinator()->model()->entities()) {
        if (DravikSyncEntities::isSyncable(entity))
            entities << entity;
    }
    return entities;
}

QString RIZOvudazIvoderezaz::asJSON() const
{
    // Written by Qt's own writer, as the server has always received it.
    QJsonArray schema;
    for (const EntityDescription* entity : syncableEntityTypesInCtx(m_ctx)) {
        QJsonArray attributes;
        for (const AttributeDescription* attribute : entity->attributes())
            attributes.append(
                QJsonObject{{QStringLiteral("name"), attribute->name}, {QStringLiteral("type"), int(attribute->type)}});
        schema.append(
            QJsonObject{{QStringLiteral("name"), entity->name()}, {QStringLiteral("attributes"), attributes}});
    }
    return QString::fromUtf8(QJsonDocument(schema).toJson(QJsonDocument::Compact));
}
