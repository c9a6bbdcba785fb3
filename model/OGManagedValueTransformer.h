#pragma once

#include "model/OGManagedValueTransformerEntityMapping.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

inline const QString OGBlobToItemManagedValueTransformerName = QStringLiteral("OGBlobToItemManagedValueTransformer");
inline const QString OGBlobStringRepToItemManagedValueTransformerName =
    QStringLiteral("OGBlobStringRepToItemManagedValueTransformer");
inline const QString OGLabelToItemManagedValueTransformerName = QStringLiteral("OGLabelToItemManagedValueTransformer");
inline const QString OGTagToItemManagedValueTransformerName = QStringLiteral("OGTagToItemManagedValueTransformer");

using OGManagedObjectIDSet = QSet<objectstore::ManagedObjectID>;
// What a transformer takes and answers: stored objects, or their IDs.
using OGManagedValueSet = std::variant<objectstore::ObjectSet, OGManagedObjectIDSet>;

// Carries a set of stored objects of one entity over to the related objects
// of another, inside one context: a search over tags, labels, blobs or text
// records thereby answers with items. Transformers are registered by name
// in a process-wide registry; fetch descriptors name the one they apply.
class OGManagedValueTransformer
{
public:
    enum TransformerType : int {
        // The answer is a set of destination objects.
        ObjectTransformerType = 0,
        // The answer is a set of destination object IDs, found by one fetch
        // through the inverse of a to-one relationship.
        OGManagedValueObjectIDTransformerType = 1,
    };

    virtual ~OGManagedValueTransformer() = default;

    // Registration and lookup are safe from any thread. nullptr removes the name.
    static void setManagedValueTransformer(std::shared_ptr<OGManagedValueTransformer> transformer, const QString& name);
    static std::shared_ptr<OGManagedValueTransformer> managedValueTransformerForName(const QString& name);
    static QStringList managedValueTransformerNames();

    static std::shared_ptr<OGManagedValueTransformer>
    transformerWithTransformerType(int type, const OGManagedValueTransformerEntityMapping& mapping);

    // Abstract: each raises OGSubclassReponsibilityException here.
    virtual QString sourceEntityName() const;
    virtual QString destinationEntityName() const;
    virtual int transformerType() const;
    // Objects (or IDs) of the source entity → the related destination objects
    // (type 0) or their IDs (type 1); nullopt when the fetch behind it failed.
    // Runs on the thread of the context.
    virtual std::optional<OGManagedValueSet>
    transformedValueForObjectsInSet(const OGManagedValueSet& values, objectstore::ManagedObjectContext& context) const;
    std::optional<OGManagedValueSet> transformedValueForObject(const objectstore::ObjectRef& object,
                                                               objectstore::ManagedObjectContext& context) const;

    // The IDs of an answer of either form.
    static OGManagedObjectIDSet objectIDsOfValues(const OGManagedValueSet& values);
    static bool isEmpty(const OGManagedValueSet& values);

    // OGSubclassReponsibilityException naming the operation a subclass left out.
    [[noreturn]] static void raiseSubclassResponsibility(const char* function);
};

// Registers the transformers the item search uses; runs its body once per process.
void OGRegisterCommonManagedValueTransformers();
