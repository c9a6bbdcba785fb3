#include "model/OGBlobStringRep.h"

#include "model/OGBlob.h"

#include "platform/objectstore/ManagedObjectContext.h"

using namespace objectstore;

void OGBlobStringRep::setString(const QString& string)
{
    const Value current = value(u"string");
    if (current.isNull() == string.isNull() && current.toString() == string)
        return;
    setValue(u"string", string.isNull() ? QVariant() : QVariant(string));
}

std::shared_ptr<OGBlob> OGBlobStringRep::blob() const
{
    return std::dynamic_pointer_cast<OGBlob>(value(u"blob").value<ObjectRef>());
}

void OGBlobStringRep::willSave()
{
    OGManagedObject::willSave();
    if (isDeleted() || !context())
        return;
    // A record detached from its blob (the blob was encrypted, or something
    // cleared the relationship) would keep plain text that nothing shows.
    if (!value(u"blob").value<ObjectRef>())
        context()->deleteObject(std::const_pointer_cast<ManagedObject>(shared_from_this()));
}
