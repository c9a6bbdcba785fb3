/*
 * Finds the entity behind a class name in the model that a context reaches through its
 * coordinator, and answers two questions about an entity: which attributes are binary, and whether
 * its objects can be synced. Both lookups start at modelOf, so a missing context or coordinator
 * ends as a plain nullptr. Nothing is kept between calls.
 */
#include "DravikSync/Sync/EntityDescriptionExtensions.h"

#include "DravikSync/Sync/REZEvedavovOvozev.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/ManagedObjectContext.h"

using namespace objectstore;

namespace DravikSyncEntities {

namespace {

// The raw pointer holds no reference to the model, so the coordinator must stay alive while a
// result is in use.
const ManagedObjectModel* modelOf(ManagedObjectContext* context)
{
    if (!context || !context->coordinator())
        return nullptr;
    return context->coordinator()->model().get();
}

} // namespace

// Takes the first exact, case-sensitive match in the model's own order. The log lines after the
// loop are reached when there was no match or no model.
const EntityDescription* entityDescriptionForClassNamed(const QString& className, ManagedObjectContext* context)
{
    const ManagedObjectModel* model = modelOf(context);
    if (model) {
        for (const EntityDescription* entity : model->entities()) {
            if (entity->className() == className)
                return entity;
        }
    }
    DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Unable to find entity description for: %1").arg(className));
    if (model) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Found the following entity descriptions:"));
        for (const EntityDescription* entity : model->entities())
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("\t%1").arg(entity->className()));
    }
    // The context is tested first because the second test dereferences it.
    if (!context)
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Context is nil."));
    else if (!context->coordinator())
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Store is nil"));
    return nullptr;
}

const EntityDescription* entityForClass(const QString& className, ManagedObjectContext* context)
{
    const ManagedObjectModel* model = modelOf(context);
    if (!model)
        return nullptr;
    if (const EntityDescription* entity = model->entityForClassName(className))
        return entity;
    return model->entity(className);
}

// A null entity has no blobs, as blobs() returns an empty list for it.
bool hasBlobs(const EntityDescription* entity)
{
    return !blobs(entity).isEmpty();
}

QStringList blobs(const EntityDescription* entity)
{
    QStringList names;
    if (!entity)
        return names;
    for (const AttributeDescription* attribute : entity->attributes()) {
        if (attribute->type == AttributeType::Binary)
            names << attribute->name;
    }
    return names;
}

// The description carries a class name and no type to test, so an object has to be made for the
// cast. The model is required because it decides which kind of object the registry makes. Casting
// a null pointer gives null, so no object means not syncable.
bool isSyncable(const EntityDescription* entity)
{
    if (!entity || !entity->model())
        return false;
    const ObjectRef scratch = EntityClassRegistry::instance().make(*entity, entity->model()->usesPlainObjects());
    return dynamic_cast<const REZEvedavovOvozev*>(scratch.get()) != nullptr;
}

} // namespace DravikSyncEntities
