#pragma once

#include "model/OGItem.h"

#include <memory>

class OGBlob;
class OGBlobStringRep;

// An item whose content lives in a blob: notes and the three archive kinds.
// Each kind names its blob entity; a new item (outside sync) gets a plain
// blob of it at once. The item's `encrypted` flag mirrors its blob.
//
// What the content index and the metadata files read: textRecordString()
// (the plain text of a plain blob, null otherwise), or stringRepForBlob()
// when they hold a blob, which does not load the blob's bytes.
class OGBlobBasedItem : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("BlobBasedItem"); }
    // The entity of this kind's blob; every kind overrides it.
    virtual QString blobEntityName() const;

    std::shared_ptr<OGBlob> blob() const;
    // Stores the blob and takes its encrypted state.
    void setBlob(const std::shared_ptr<OGBlob>& blob);

    // The text record of `blob`. For a blob that is still a fault the record
    // is fetched by its relationship, so the blob's content stays unloaded.
    static std::shared_ptr<OGBlobStringRep> stringRepForBlob(const std::shared_ptr<OGBlob>& blob);
    QString textRecordString() const;

    bool validateValue(QStringView key, objectstore::Value& value, Error* error) override;
    void writeMetadataAttributesToDictionary(QVariantMap& dictionary) const override;
    bool shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const override;

protected:
    void awakeFromInsert() override;
};
