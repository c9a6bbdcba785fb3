#pragma once

#include "model/OGManagedValueTransformer.h"

#include <QVariantMap>
#include <memory>
#include <optional>

// A search that can be run again and again, in any context and with new
// values for its variables, and always answers with a set of object IDs.
// A descriptor may name a managed value transformer that carries its raw
// answer over to related objects (tags to the items that carry them). The
// transformer is looked up by name at each evaluation, never held.
class OGFetchDescriptor
{
public:
    virtual ~OGFetchDescriptor() = default;

    // The answer, or nullopt when the search failed (the failure is logged).
    // Runs on the thread of the context. Abstract here: raises OGSubclassReponsibilityException.
    virtual std::optional<OGManagedObjectIDSet>
    evaluateInManagedObjectContext(objectstore::ManagedObjectContext& context,
                                   const QVariantMap& substitutionVariables = {}) const;

    const QString& managedValueTransformerName() const { return m_managedValueTransformerName; }
    void setManagedValueTransformerName(const QString& name) { m_managedValueTransformerName = name; }
    // The transformer registered under the name now, or nullptr.
    std::shared_ptr<OGManagedValueTransformer> managedValueTransformer() const;

private:
    QString m_managedValueTransformerName;
};
