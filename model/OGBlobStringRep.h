#pragma once

#include "model/OGManagedObject.h"

#include <memory>

class OGBlob;

// The plain text of a plain blob: what the content index indexes and the
// metadata file of an item shows as its content. Never synced.
//
// The content index reads string(); an encrypted blob has no record at all.
// A record left without a blob deletes itself when its context saves, so no
// orphaned plain text stays in the store.
class OGBlobStringRep : public OGManagedObject
{
public:
    QString entityName() const override { return QStringLiteral("BlobStringRep"); }

    // A null QString is nil.
    QString string() const { return value(u"string").toString(); }
    void setString(const QString& string);
    std::shared_ptr<OGBlob> blob() const;

protected:
    void willSave() override;
};
