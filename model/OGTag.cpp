/*
 * Applies the naming rules of tags: validation and renaming go through OGTagManager, and
 * isValidTagName() tests a name character by character.
 */
#include "model/OGTag.h"

#include "model/OGModelStoreServices.h"
#include "model/OGTagManager.h"

#include "foundation/StringExtensions.h"

#include <QCoreApplication>

void OGTag::setUuid(const QString& uuid)
{
    OGManagedObject::setUuid(uuid);
    // Comes second, so the guid is set from the new uuid.
    setGuidFromUUID();
}

std::expected<void, Error> OGTag::isValidTagName(const QString& name)
{
    bool valid = !name.isEmpty();
    for (QChar character : name)
        valid = valid && isValidTagNameCharacter(character);
    if (valid)
        return {};
    return std::unexpected(
        Error::withDescription(OGTagManager::ErrorDomain, OGTagManager::InvalidTagNameError,
                               QCoreApplication::translate("OGTag", "\"%1\" is not a valid tag name.").arg(name)));
}

std::expected<void, Error> OGTag::setScriptingName(const QString& name)
{
    // renameTag() is given a shared pointer, looked up in the context; it is null without a
    // context or when the tag is not registered there.
    auto self = std::dynamic_pointer_cast<OGTag>(context() ? context()->objectRegisteredForID(objectID()) : nullptr);
    return OGTagManager::sharedManager().renameTag(self, name);
}

bool OGTag::validateValue(QStringView key, objectstore::Value& value, Error* error)
{
    if (!OGManagedObject::validateValue(key, value, error))
        return false;
    // During a migration names are accepted without the tag manager's check.
    if (key != u"name" || OGModelStoreServices::migrating())
        return true;
    auto checked = OGTagManager::validatedTagName(value.isNull() ? QString() : value.toString());
    if (!checked) {
        if (error)
            *error = checked.error();
        return false;
    }
    // Validation may change the name, and the caller then receives the checked form. An equal name
    // leaves the value untouched.
    if (*checked != value.toString())
        value = *checked;
    return true;
}

QStringList OGTag::sortedNames(const objectstore::ObjectSet& tags)
{
    QStringList names;
    names.reserve(tags.size());
    for (const auto& tag : tags)
        names.append(tag->value(u"name").toString());
    std::sort(names.begin(), names.end(), localizedCaseInsensitiveNumericLessThan);
    return names;
}
