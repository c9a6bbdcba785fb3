/*
 * Keeps an item tied to one blob object and reads the item's text through that blob's text record.
 * Insertion, validation and copying guard the relationship, each going by the entity name a
 * subclass supplies or by the "blob" key. Readers of the text go from blob() through
 * stringRepForBlob(), which picks the cheaper path by the blob's fault state.
 */
#include "model/OGBlobBasedItem.h"

#include "model/ModelLogging.h"
#include "model/OGBlob.h"
#include "model/OGBlobStringRep.h"

#include "foundation/OGLog.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

using namespace objectstore;

QString OGBlobBasedItem::blobEntityName() const
{
    OGException::raiseAbstract("+[OGBlobBasedItem blobEntityName]");
}

// Calls the virtual blobEntityName(), so inserting an item whose class does not override it
// raises, unless the object comes from the cloud. An incoming object is left without a blob here.
void OGBlobBasedItem::awakeFromInsert()
{
    OGItem::awakeFromInsert();
    if (isIncomingCloudObject())
        return;
    setBlob(OGBlob::insertNewBlobForEntityName(blobEntityName(), context()));
}

std::shared_ptr<OGBlob> OGBlobBasedItem::blob() const
{
    return std::dynamic_pointer_cast<OGBlob>(value(u"blob").value<ObjectRef>());
}

// Change the blob through here, not by the raw value, or the encrypted flag no longer follows it.
// A null blob stores nil and clears the flag.
void OGBlobBasedItem::setBlob(const std::shared_ptr<OGBlob>& newBlob)
{
    setValue(u"blob", newBlob ? QVariant::fromValue<ObjectRef>(newBlob) : QVariant());
    setEncrypted(newBlob && newBlob->isEncrypted());
}

std::shared_ptr<OGBlobStringRep> OGBlobBasedItem::stringRepForBlob(const std::shared_ptr<OGBlob>& blob)
{
    if (!blob)
        return nullptr;
    // A loaded blob can follow its relationship directly; reading it on a fault would load the
    // blob first.
    if (!blob->isFault())
        return blob->stringRepStorage();
    ManagedObjectContext* context = blob->context();
    if (!context || !context->coordinator())
        return nullptr;
    FetchRequest request(context->coordinator()->model()->entity(u"BlobStringRep"),
                         Predicate::fromFormat(QStringLiteral("blob == %@"), {QVariant::fromValue<ObjectRef>(blob)}));
    request.fetchLimit = 1;
    auto found = context->fetchObjects(request);
    if (!found || found->isEmpty())
        return nullptr;
    // Null when the record is of another class, the same answer as for no record.
    return std::dynamic_pointer_cast<OGBlobStringRep>(found->last());
}

QString OGBlobBasedItem::textRecordString() const
{
    if (const auto rep = stringRepForBlob(blob()))
        return rep->string();
    return {};
}

// The base class judges first, and its refusal stands. A nil blob passes, as does a blob whose
// entity is the expected one or a descendant of it.
bool OGBlobBasedItem::validateValue(QStringView key, Value& proposed, Error* error)
{
    if (!OGItem::validateValue(key, proposed, error))
        return false;
    if (key != u"blob" || isIncomingCloudObject())
        return true;
    const ObjectRef candidate = proposed.value<ObjectRef>();
    if (!candidate)
        return true;
    const EntityDescription* expected = entityInManagedObjectContext(blobEntityName(), context());
    // An expected entity that cannot be found counts as a mismatch, which is why the log below
    // allows for a null one.
    if (expected && candidate->entity()->isKindOf(expected))
        return true;
    OGLog(lcModel(),
          QStringLiteral("*** Mismatch between the expected and actual entity type for a blob item (blob = %1):")
              .arg(candidate->objectID().uri().toString()));
    OGLog(lcModel(), QStringLiteral("    Our blob entity name: %1").arg(blobEntityName()));
    OGLog(lcModel(), QStringLiteral("    Expected entity: %1").arg(expected ? expected->name() : QString()));
    OGLog(lcModel(), QStringLiteral("    Actual entity: %1").arg(candidate->entity()->name()));
    if (error) {
        QVariantMap info;
        info.insert(Error::LocalizedDescriptionKey, QStringLiteral("Internal Storage is not valid."));
        info.insert(QStringLiteral("NSValidationKeyErrorKey"), QStringLiteral("blob"));
        info.insert(QStringLiteral("NSValidationValueErrorKey"), QVariant::fromValue(candidate));
        *error = Error(Error::CocoaDomain, 1550, info);
    }
    return false;
}

// An empty but non-null string is still written; the key is left out only when there is no record
// or its string is null.
void OGBlobBasedItem::writeMetadataAttributesToDictionary(QVariantMap& dictionary) const
{
    OGItem::writeMetadataAttributesToDictionary(dictionary);
    const auto rep = stringRepForBlob(blob());
    if (rep && !rep->string().isNull())
        dictionary.insert(QStringLiteral("content"), rep->string());
}

bool OGBlobBasedItem::shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const
{
    // A copy gets a blob of its own at insertion; the kinds copy the content into it.
    if (name == u"blob")
        return false;
    return OGItem::shouldCopyRelationshipWithName(name, source);
}
