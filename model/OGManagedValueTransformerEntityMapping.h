#pragma once

#include <QString>

// Which relationship a concrete managed value transformer follows: from
// objects of the source entity, along the source entity's relationship, to
// objects of the destination entity. A plain value: copies are equal.
class OGManagedValueTransformerEntityMapping
{
public:
    OGManagedValueTransformerEntityMapping() = default;
    OGManagedValueTransformerEntityMapping(QString sourceEntityName, QString destinationEntityName,
                                           QString sourceRelationshipName)
        : m_sourceEntityName(std::move(sourceEntityName)), m_destinationEntityName(std::move(destinationEntityName)),
          m_sourceRelationshipName(std::move(sourceRelationshipName))
    {
    }

    const QString& sourceEntityName() const { return m_sourceEntityName; }
    const QString& destinationEntityName() const { return m_destinationEntityName; }
    const QString& sourceRelationshipName() const { return m_sourceRelationshipName; }

    // For log lines and exception reasons.
    QString description() const;

    bool operator==(const OGManagedValueTransformerEntityMapping&) const = default;

private:
    QString m_sourceEntityName;
    QString m_destinationEntityName;
    QString m_sourceRelationshipName;
};
