#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace objectstore {
class EntityDescription;
}

// What a managed search index indexes and how: the objects of one entity
// (its sub-entities included) and the text of each. The policy's version
// hash is kept beside the index; an index built under another policy is
// rebuilt.
class OGEntityIndexingPolicy
{
public:
    // The only index type there is: words to documents.
    static constexpr int InvertedIndexType = 1;

    explicit OGEntityIndexingPolicy(const objectstore::EntityDescription* entity);
    virtual ~OGEntityIndexingPolicy();
    OGEntityIndexingPolicy(const OGEntityIndexingPolicy&) = delete;
    OGEntityIndexingPolicy& operator=(const OGEntityIndexingPolicy&) = delete;

    const objectstore::EntityDescription* entity() const { return m_entity; }

    virtual int indexType() const { return InvertedIndexType; }
    // Text analysis settings; none in the base.
    virtual QVariantMap analysisProperties() const { return {}; }
    // Raised by a subclass whenever its analysis properties change.
    virtual quint64 analysisPropertiesVersion() const { return 0; }
    virtual std::optional<QString> policyVersionHashModifier() const { return std::nullopt; }

    // The text to index for `object`; every subclass supplies its own.
    virtual QString stringRepresentationForObject(const objectstore::ManagedObject& object) const;
    // Properties kept with the object's document; none in the base.
    virtual std::optional<QVariantMap> userInfoForObject(const objectstore::ManagedObject& object) const;

    // SHA-1 of the policy's description: 20 bytes.
    QByteArray policyVersionHash() const;

private:
    const objectstore::EntityDescription* m_entity;
};
