/*
 * Supplies the base class's two defaults: evaluation raises, since a search is defined by its
 * subclass, and an empty transformer name gives nullptr without asking the transformer registry.
 */
#include "model/OGFetchDescriptor.h"

std::optional<OGManagedObjectIDSet>
OGFetchDescriptor::evaluateInManagedObjectContext(objectstore::ManagedObjectContext&, const QVariantMap&) const
{
    OGManagedValueTransformer::raiseSubclassResponsibility(
        "-[OGFetchDescriptor evaluateInManagedObjectContext:withSubstitutionVariables:]");
}

std::shared_ptr<OGManagedValueTransformer> OGFetchDescriptor::managedValueTransformer() const
{
    if (m_managedValueTransformerName.isEmpty())
        return nullptr;
    return OGManagedValueTransformer::managedValueTransformerForName(m_managedValueTransformerName);
}
