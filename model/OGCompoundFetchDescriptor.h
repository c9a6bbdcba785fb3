#pragma once

#include "model/OGFetchDescriptor.h"

#include <QList>

// The answers of several descriptors joined with "and" (intersection) or
// "or" (union). A compound always has at least one sub-descriptor.
class OGCompoundFetchDescriptor : public OGFetchDescriptor
{
public:
    enum CompoundFetchDescriptorType : int { AndFetchDescriptorType = 0, OrFetchDescriptorType = 1 };

    // nullptr for an empty list.
    static std::shared_ptr<OGCompoundFetchDescriptor>
    create(int type, const QList<std::shared_ptr<OGFetchDescriptor>>& subdescriptors);
    static std::shared_ptr<OGCompoundFetchDescriptor>
    andFetchDescriptorWithSubdescriptors(const QList<std::shared_ptr<OGFetchDescriptor>>& subdescriptors);
    static std::shared_ptr<OGCompoundFetchDescriptor>
    orFetchDescriptorWithSubdescriptors(const QList<std::shared_ptr<OGFetchDescriptor>>& subdescriptors);

    int compoundFetchDescriptorType() const { return m_type; }
    const QList<std::shared_ptr<OGFetchDescriptor>>& subdescriptors() const { return m_subdescriptors; }

    // Sub-descriptors run in order with the same context and variables; one
    // that fails counts as an empty answer; "and" stops at the first empty
    // intermediate answer. The compound's own transformer name is not applied.
    std::optional<OGManagedObjectIDSet>
    evaluateInManagedObjectContext(objectstore::ManagedObjectContext& context,
                                   const QVariantMap& substitutionVariables = {}) const override;

    OGCompoundFetchDescriptor(int type, QList<std::shared_ptr<OGFetchDescriptor>> subdescriptors);

private:
    int m_type;
    QList<std::shared_ptr<OGFetchDescriptor>> m_subdescriptors;
};
