/*
 * Keeps the process-wide table of transformers by name and supplies the base behaviour that
 * concrete transformers build on. Lookups hand out shared ownership, so a transformer in use
 * outlives its removal or replacement in the table. The base versions of the virtual operations
 * throw, while the single-object form and the set helpers are written once here, over both forms
 * of value set. OGRegisterCommonManagedValueTransformers fills in the common entries and has to
 * run before they are looked up by name.
 */
#include "model/OGManagedValueTransformer.h"

#include "model/OGBlobStringRepToItemManagedValueTransformer.h"
#include "model/OGConcreteManagedValueTransformer.h"

#include "platform/core/OGException.h"

#include <QHash>
#include <QMutex>
#include <mutex>

using namespace objectstore;

namespace {

struct Registry
{
    // Guards transformers; each access below holds it for the one table operation only.
    QMutex mutex;
    QHash<QString, std::shared_ptr<OGManagedValueTransformer>> transformers;
};

Registry& registry()
{
    // Built on first use, so registration works even from another file's static initialisation.
    static Registry shared;
    return shared;
}

} // namespace

void OGManagedValueTransformer::raiseSubclassResponsibility(const char* function)
{
    throw OGException(QStringLiteral("OGSubclassReponsibilityException"),
                      QStringLiteral("Error: %1 must be overriden by subclasses.").arg(QString::fromUtf8(function)));
}

void OGManagedValueTransformer::setManagedValueTransformer(std::shared_ptr<OGManagedValueTransformer> transformer,
                                                           const QString& name)
{
    Registry& shared = registry();
    QMutexLocker locker(&shared.mutex);
    // An existing entry of the same name is replaced.
    if (transformer)
        shared.transformers.insert(name, std::move(transformer));
    else
        shared.transformers.remove(name);
}

std::shared_ptr<OGManagedValueTransformer>
OGManagedValueTransformer::managedValueTransformerForName(const QString& name)
{
    Registry& shared = registry();
    QMutexLocker locker(&shared.mutex);
    // An unknown name gives a null pointer, which callers have to check for.
    return shared.transformers.value(name);
}

QStringList OGManagedValueTransformer::managedValueTransformerNames()
{
    Registry& shared = registry();
    QMutexLocker locker(&shared.mutex);
    // The names come in hash order, which is unspecified; sort them where order matters.
    return shared.transformers.keys();
}

std::shared_ptr<OGManagedValueTransformer>
OGManagedValueTransformer::transformerWithTransformerType(int type,
                                                          const OGManagedValueTransformerEntityMapping& mapping)
{
    return std::make_shared<OGConcreteManagedValueTransformer>(type, mapping);
}

QString OGManagedValueTransformer::sourceEntityName() const
{
    // Does not return, which is why this function and the ones like it have no return statement.
    raiseSubclassResponsibility("-[OGManagedValueTransformer sourceEntityName]");
}

QString OGManagedValueTransformer::destinationEntityName() const
{
    raiseSubclassResponsibility("-[OGManagedValueTransformer destinationEntityName]");
}

int OGManagedValueTransformer::transformerType() const
{
    raiseSubclassResponsibility("-[OGManagedValueTransformer transformerType]");
}

std::optional<OGManagedValueSet> OGManagedValueTransformer::transformedValueForObjectsInSet(const OGManagedValueSet&,
                                                                                            ManagedObjectContext&) const
{
    raiseSubclassResponsibility("-[OGManagedValueTransformer transformedValueForObjectsInSet:inManagedObjectContext:]");
}

// Wraps the object in a set of one and goes through the virtual set version, so a subclass
// overrides only that. A null object becomes an empty set, and the subclass is still called with
// it.
std::optional<OGManagedValueSet>
OGManagedValueTransformer::transformedValueForObject(const ObjectRef& object, ManagedObjectContext& context) const
{
    ObjectSet one;
    if (object)
        one.insert(object);
    return transformedValueForObjectsInSet(one, context);
}

// A set of IDs is returned as it is; a set of objects is mapped one by one, leaving out nulls. The
// result can therefore be smaller than the input: an object and a null give one ID.
OGManagedObjectIDSet OGManagedValueTransformer::objectIDsOfValues(const OGManagedValueSet& values)
{
    if (const auto* ids = std::get_if<OGManagedObjectIDSet>(&values))
        return *ids;
    OGManagedObjectIDSet ids;
    for (const ObjectRef& object : std::get<ObjectSet>(values)) {
        if (object)
            ids.insert(object->objectID());
    }
    return ids;
}

// Counts entries as they stand, so a set holding only a null object is not empty here, although
// objectIDsOfValues gives no IDs for it.
bool OGManagedValueTransformer::isEmpty(const OGManagedValueSet& values)
{
    return std::visit([](const auto& set) { return set.isEmpty(); }, values);
}

void OGRegisterCommonManagedValueTransformers()
{
    static std::once_flag once;
    // A concurrent caller waits here until all the entries are in. Later calls do nothing, so an
    // entry replaced or removed afterwards is not restored.
    std::call_once(once, [] {
        using Mapping = OGManagedValueTransformerEntityMapping;
        // The one entry made here with the ID type: it answers with item IDs, whereas the label
        // and tag entries below answer with item objects. Callers that need IDs from either can
        // use objectIDsOfValues.
        OGManagedValueTransformer::setManagedValueTransformer(
            OGManagedValueTransformer::transformerWithTransformerType(
                OGManagedValueTransformer::OGManagedValueObjectIDTransformerType,
                Mapping(QStringLiteral("Blob"), QStringLiteral("BlobBasedItem"), QStringLiteral("owner"))),
            OGBlobToItemManagedValueTransformerName);
        OGManagedValueTransformer::setManagedValueTransformer(
            std::make_shared<OGBlobStringRepToItemManagedValueTransformer>(),
            OGBlobStringRepToItemManagedValueTransformerName);
        OGManagedValueTransformer::setManagedValueTransformer(
            OGManagedValueTransformer::transformerWithTransformerType(
                OGManagedValueTransformer::ObjectTransformerType,
                Mapping(QStringLiteral("Label"), QStringLiteral("Item"), QStringLiteral("items"))),
            OGLabelToItemManagedValueTransformerName);
        OGManagedValueTransformer::setManagedValueTransformer(
            OGManagedValueTransformer::transformerWithTransformerType(
                OGManagedValueTransformer::ObjectTransformerType,
                Mapping(QStringLiteral("Tag"), QStringLiteral("Item"), QStringLiteral("items"))),
            OGTagToItemManagedValueTransformerName);
    });
}
