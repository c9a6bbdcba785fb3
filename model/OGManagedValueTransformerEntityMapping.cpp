/*
 * Formats a mapping's three names as one line of text; empty names leave blanks.
 */
#include "model/OGManagedValueTransformerEntityMapping.h"

QString OGManagedValueTransformerEntityMapping::description() const
{
    return QStringLiteral("<OGManagedValueTransformerEntityMapping source: %1, destination: %2, relationship: %3>")
        .arg(m_sourceEntityName, m_destinationEntityName, m_sourceRelationshipName);
}
