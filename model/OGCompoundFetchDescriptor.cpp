/*
 * Evaluates a list of descriptors one after the other and folds their ID sets into one, by union
 * or by intersection. The two named factories go through create(), which cleans the list first, so
 * that evaluation can call each entry without a null check.
 */
#include "model/OGCompoundFetchDescriptor.h"

// Takes the list unchecked; create() is the way in that drops null entries.
OGCompoundFetchDescriptor::OGCompoundFetchDescriptor(int type, QList<std::shared_ptr<OGFetchDescriptor>> subdescriptors)
    : m_type(type), m_subdescriptors(std::move(subdescriptors))
{
}

std::shared_ptr<OGCompoundFetchDescriptor>
OGCompoundFetchDescriptor::create(int type, const QList<std::shared_ptr<OGFetchDescriptor>>& subdescriptors)
{
    QList<std::shared_ptr<OGFetchDescriptor>> present;
    for (const auto& descriptor : subdescriptors) {
        // Null entries are skipped, so a list of one descriptor and one null makes a compound of
        // one, and a list of nulls alone gives nullptr.
        if (descriptor)
            present.append(descriptor);
    }
    if (present.isEmpty())
        return nullptr;
    return std::make_shared<OGCompoundFetchDescriptor>(type, std::move(present));
}

std::shared_ptr<OGCompoundFetchDescriptor> OGCompoundFetchDescriptor::andFetchDescriptorWithSubdescriptors(
    const QList<std::shared_ptr<OGFetchDescriptor>>& subdescriptors)
{
    return create(AndFetchDescriptorType, subdescriptors);
}

std::shared_ptr<OGCompoundFetchDescriptor> OGCompoundFetchDescriptor::orFetchDescriptorWithSubdescriptors(
    const QList<std::shared_ptr<OGFetchDescriptor>>& subdescriptors)
{
    return create(OrFetchDescriptorType, subdescriptors);
}

std::optional<OGManagedObjectIDSet>
OGCompoundFetchDescriptor::evaluateInManagedObjectContext(objectstore::ManagedObjectContext& context,
                                                          const QVariantMap& substitutionVariables) const
{
    // An unknown type answers this empty set rather than nullopt, and runs no sub-descriptor.
    OGManagedObjectIDSet result;
    if (m_type != AndFetchDescriptorType && m_type != OrFetchDescriptorType)
        return result;
    bool first = true;
    for (const auto& descriptor : m_subdescriptors) {
        const OGManagedObjectIDSet answer =
            descriptor->evaluateInManagedObjectContext(context, substitutionVariables).value_or(OGManagedObjectIDSet());
        if (m_type == OrFetchDescriptorType) {
            result.unite(answer);
            continue;
        }
        // The first answer is taken whole, since intersecting with the empty starting set would
        // always give nothing. Answers {1,2,3} and then {2,3,4} leave {2,3}.
        if (first)
            result = answer;
        else
            result.intersect(answer);
        first = false;
        if (result.isEmpty())
            break;
    }
    return result;
}
