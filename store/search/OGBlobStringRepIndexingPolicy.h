#pragma once

#include "store/search/OGEntityIndexingPolicy.h"

// Indexes the plain text of unencrypted blobs: the "string" of each
// "BlobStringRep". Encrypted blobs have no text record, so their content
// never reaches the index.
class OGBlobStringRepIndexingPolicy : public OGEntityIndexingPolicy
{
public:
    static inline const QString MaximumTermsKey = QStringLiteral("kSKMaximumTerms");

    using OGEntityIndexingPolicy::OGEntityIndexingPolicy;

    // No limit on the number of terms of a document.
    QVariantMap analysisProperties() const override { return {{MaximumTermsKey, 0}}; }
    quint64 analysisPropertiesVersion() const override { return 1; }
    QString stringRepresentationForObject(const objectstore::ManagedObject& object) const override;
};
