/*
 * Takes a blob's index text from the object's stored "string" value.
 */
#include "store/search/OGBlobStringRepIndexingPolicy.h"

QString OGBlobStringRepIndexingPolicy::stringRepresentationForObject(const objectstore::ManagedObject& object) const
{
    return object.value(u"string").toString();
}
