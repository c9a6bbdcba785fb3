/*
 * Reads and writes the scriptable properties of model objects by key, and connects that access to
 * a specifier evaluator. A key is looked up in the dictionary under the object's script class; the
 * effective key path of the property found then decides which getter or setter runs. Reading goes
 * through value() to read(). Writing goes through writableProperty(), converted() and write() in
 * that order, and write() relies on the first two for the read-only and type checks.
 * PropertiesKeyPath stands for the whole record and leads to a loop over the single properties in
 * both directions.
 */
#include "model/OGScriptingAccess.h"

#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"

#include "platform/core/OGException.h"
#include "platform/scripting/SpecifierEvaluator.h"

using objectstore::ObjectRef;
using scripting::ScriptError;
using scripting::ScriptList;
using scripting::ScriptRecord;
using scripting::ScriptValue;
using Property = OGScriptingDictionary::Property;

namespace {

ScriptError failed(int number, const QString& text, const ScriptValue& offending = {},
                   const QString& expectedClass = {})
{
    return ScriptError(number, text, offending, expectedClass);
}

// The collections' guarded setters answer bare numbers.
std::expected<void, ScriptError> collectionResult(int number, const QString& key)
{
    if (number == OGCollection::NoScriptError)
        return {};
    // Both failures keep the setter's number; only the text differs. Every number other than these
    // two counts as a refusal to change the value.
    if (number == OGCollection::WrongTypeScriptError)
        return std::unexpected(failed(number, QStringLiteral("The value of %1 could not be read.").arg(key)));
    return std::unexpected(failed(number, QStringLiteral("The %1 of this collection can't be changed.").arg(key)));
}

std::expected<void, ScriptError> errorResult(const std::expected<void, Error>& result)
{
    if (result)
        return {};
    return std::unexpected(ScriptError::fromError(result.error()));
}

std::expected<void, ScriptError> statusResult(bool done, const ScriptError& status)
{
    // Success needs both signals: a true result with an error number set is still a failure.
    if (done && status.number() == ScriptError::NoError)
        return {};
    ScriptError error = status;
    // A failure that came without a number or text gets both filled in, as an error numbered
    // NoError could be taken for success. For example, done false with number NoError and no text
    // gives OperationFailed and the text below.
    if (error.number() == ScriptError::NoError)
        error.setNumber(ScriptError::OperationFailed);
    if (error.text().isEmpty())
        error.setText(QStringLiteral("The value could not be set."));
    return std::unexpected(error);
}

const QString AllTags = QStringLiteral("all");
const QString AnyTag = QStringLiteral("any");

} // namespace

QString OGScriptingAccess::className(const ObjectRef& object) const
{
    if (!object)
        return {};
    const scripting::ScriptClassDescription* description = m_dictionary.registry().classForEntity(object->entity());
    return description ? description->name : QString();
}

std::expected<ScriptValue, ScriptError> OGScriptingAccess::value(const ObjectRef& object, const QString& key) const
{
    const Property* property = m_dictionary.property(className(object), key);
    if (!property)
        return std::unexpected(failed(ScriptError::NoSuchObject, QStringLiteral("Can't get %1.").arg(key)));
    return read(object, *property, false);
}

// Special getters are tried before the general key path lookup at the end, and a block that does
// not match the key falls through to the next. inPropertiesRecord is true while a whole record is
// being built; it turns note contents that cannot be read into a missing value and is passed on to
// the password getter.
std::expected<ScriptValue, ScriptError> OGScriptingAccess::read(const ObjectRef& object, const Property& property,
                                                                bool inPropertiesRecord) const
{
    const QString keyPath = property.effectiveKeyPath();
    auto* item = dynamic_cast<OGItem*>(object.get());
    if (keyPath == PropertiesKeyPath) {
        // Stops a record from nesting in itself, which would recurse without end. The loop below
        // skips this member as well, so its key is absent from the record rather than present with
        // a missing value.
        if (inPropertiesRecord)
            return ScriptValue();
        ScriptRecord record;
        for (const Property& member : m_dictionary.allProperties(className(object))) {
            if (member.effectiveKeyPath() == PropertiesKeyPath)
                continue;
            // A property the policies keep closed is missing here, not a failure of the whole record.
            auto value = read(object, member, true);
            record.insert(member.key, value ? *value : ScriptValue());
        }
        return ScriptValue(record);
    }
    // No label is answered as a missing value, not as an object reference to null.
    if (item && keyPath == u"scriptingLabel")
        return item->label() ? ScriptValue(ObjectRef(item->label())) : ScriptValue();
    if (item && keyPath == u"scriptingLabelName")
        return ScriptValue(item->scriptingLabelName());
    if (auto* note = dynamic_cast<OGNote*>(object.get()); note && keyPath == u"scriptingContents") {
        ScriptError status;
        const auto contents = note->contents(&status);
        if (contents)
            return ScriptValue(contents->string());
        // No contents and no error number reads as a missing value; with a number it is a failure,
        // unless a record is being built.
        if (inPropertiesRecord || status.number() == ScriptError::NoError)
            return ScriptValue();
        return std::unexpected(status);
    }
    if (auto* password = dynamic_cast<OGPassword*>(object.get()); password && keyPath == u"scriptingPassword") {
        auto secret = password->scriptingPassword(inPropertiesRecord);
        if (!secret)
            return std::unexpected(secret.error());
        // A null string becomes a missing value, while an empty one that is not null stays a text.
        return secret->isNull() ? ScriptValue() : ScriptValue(*secret);
    }
    if (auto* tagCollection = dynamic_cast<OGTagCollection*>(object.get())) {
        if (keyPath == u"scriptingTagCollectionBehaviorName") {
            switch (tagCollection->scriptingTagCollectionBehavior()) {
            case OGTagCollection::AllTagsScriptCode:
                return ScriptValue(AllTags);
            case OGTagCollection::AnyTagScriptCode:
                return ScriptValue(AnyTag);
            default:
                return ScriptValue();
            }
        }
        if (keyPath == u"tagNames")
            return ScriptValue::fromVariant(tagCollection->tagNames());
    }
    if (auto* collection = dynamic_cast<OGCollection*>(object.get())) {
        if (keyPath == u"scriptingName")
            return ScriptValue(collection->scriptingName());
        if (keyPath == u"scriptingComments")
            return ScriptValue(collection->scriptingComments());
        if (keyPath == u"scriptingIconTIFFRepresentation") {
            const QByteArray data = collection->scriptingIconTIFFRepresentation();
            return data.isEmpty() ? ScriptValue() : ScriptValue(data);
        }
        if (keyPath == u"scriptingAppearsInDropDock")
            return ScriptValue(collection->scriptingAppearsInDropDock());
        if (keyPath == u"URIString")
            return ScriptValue(collection->URIString());
    }
    if (item) {
        if (keyPath == u"tagNames")
            return ScriptValue::fromVariant(item->tagNames());
        if (keyPath == u"kindString")
            return ScriptValue(item->kindString());
        if (keyPath == u"URIString")
            return ScriptValue(item->URIString());
    }
    if (auto* tag = dynamic_cast<OGTag*>(object.get()); tag && keyPath == u"scriptingName")
        return ScriptValue(tag->scriptingName());
    // Key paths without a special getter are read generically. An OGException becomes a script
    // error here; other types of exception pass through to the caller.
    try {
        return ScriptValue::fromVariant(object->valueForKeyPath(keyPath));
    } catch (const OGException&) {
        return std::unexpected(
            failed(ScriptError::NotHandled, QStringLiteral("The property %1 can't be read.").arg(property.key)));
    }
}

// An unknown key and a read-only one give different numbers, NoSuchObject and OperationFailed, so
// the caller can tell them apart.
std::expected<const Property*, ScriptError> OGScriptingAccess::writableProperty(const ObjectRef& object,
                                                                                const QString& key) const
{
    const Property* property = m_dictionary.property(className(object), key);
    if (!property)
        return std::unexpected(failed(ScriptError::NoSuchObject, QStringLiteral("Can't set %1.").arg(key)));
    if (property->readOnly)
        return std::unexpected(
            failed(ScriptError::OperationFailed, QStringLiteral("Can't set %1: it is read only.").arg(key)));
    return property;
}

// Checks and converts without touching the object, which lets setValues() test a whole record
// before the first write. What a missing value does depends on the type: text, data and picture
// become empty, date and objects become an invalid variant, and the remaining types are left to
// the value's own conversion.
std::expected<QVariant, ScriptError> OGScriptingAccess::converted(const Property& property,
                                                                  const ScriptValue& value) const
{
    auto wrap = [](auto result) -> std::expected<QVariant, ScriptError> {
        if (!result)
            return std::unexpected(result.error());
        return QVariant::fromValue(*result);
    };
    const QString& type = property.type;
    if (type == u"text") {
        // Missing clears a text.
        if (value.isMissing())
            return QVariant(QString());
        return wrap(value.toText());
    }
    if (type == u"integer")
        return wrap(value.toInteger());
    if (type == u"real")
        return wrap(value.toReal());
    if (type == u"boolean")
        return wrap(value.toBoolean());
    if (type == u"date")
        return value.isMissing() ? QVariant() : wrap(value.toDate());
    if (type == u"data" || type == u"picture")
        return value.isMissing() ? QVariant(QByteArray()) : wrap(value.toData());
    if (type == u"enumeration") {
        auto text = value.toText();
        if (!text)
            return std::unexpected(text.error());
        // The match is exact, case included: with the values all and any, the text All is refused
        // and the error lists both words.
        if (!property.values.contains(*text))
            return std::unexpected(
                failed(ScriptError::CannotConvert,
                       QStringLiteral("%1 is one of: %2.").arg(property.key, property.values.join(u", ")), value));
        return QVariant(*text);
    }
    if (type == u"list") {
        QVariantList list;
        for (const ScriptValue& member : value.toList()) {
            // Tag names must be texts, so one member that cannot be converted fails the whole
            // list; members of other lists keep their own type.
            if (property.key == u"tagNames") {
                auto text = member.toText();
                if (!text)
                    return std::unexpected(text.error());
                list.append(*text);
            } else {
                list.append(member.toVariant());
            }
        }
        return list;
    }
    if (type == u"record") {
        auto record = value.toRecord();
        if (!record)
            return std::unexpected(record.error());
        return value.toVariant();
    }
    // Objects: the stored object, or none.
    if (value.isMissing())
        return QVariant();
    // Type names not handled above end here as object properties. A reference whose object is null
    // is refused like a value that is no object; clearing the property takes a missing value.
    // objectClass is only reported in the error, not compared.
    if (value.type() != ScriptValue::Type::Object || !value.reference().object)
        return std::unexpected(failed(ScriptError::WrongClass, QStringLiteral("%1 takes an object.").arg(property.key),
                                      value, property.objectClass));
    return value.toVariant();
}

// Expects a value that converted() has already checked, because toBool(), toString() and the like
// turn an unsuitable variant into a default value without an error. Setters that can refuse have
// their result passed on or translated; after the ones whose call gives no result, success is
// reported.
std::expected<void, ScriptError> OGScriptingAccess::write(const ObjectRef& object, const Property& property,
                                                          const QVariant& value) const
{
    const QString keyPath = property.effectiveKeyPath();
    auto* item = dynamic_cast<OGItem*>(object.get());
    if (item) {
        if (keyPath == u"scriptingLabel")
            return item->setScriptingLabel(value);
        if (keyPath == u"scriptingLabelName")
            return item->setScriptingLabelName(value.toString());
        if (keyPath == u"tagNames")
            return errorResult(item->setTagNames(value.toStringList()));
        if (keyPath == u"name") {
            item->setName(value.toString());
            return {};
        }
        if (keyPath == u"comments") {
            item->setComments(value.toString());
            return {};
        }
        if (keyPath == u"flagged") {
            item->setFlagged(value.toBool());
            return {};
        }
        if (keyPath == u"inTrash") {
            item->setInTrash(value.toBool());
            return {};
        }
    }
    if (auto* note = dynamic_cast<OGNote*>(object.get()); note && keyPath == u"scriptingContents") {
        ScriptError status;
        const bool done = note->setContents(value, &status);
        return statusResult(done, status);
    }
    if (auto* password = dynamic_cast<OGPassword*>(object.get()); password && keyPath == u"scriptingPassword")
        return password->setScriptingPassword(value.toString());
    if (auto* tagCollection = dynamic_cast<OGTagCollection*>(object.get());
        tagCollection && keyPath == u"scriptingTagCollectionBehaviorName") {
        // Any text other than all selects the any behaviour without an error, so a wrong word has
        // to be caught before, as converted() does for enumeration types.
        tagCollection->setScriptingTagCollectionBehavior(
            value.toString() == AllTags ? OGTagCollection::AllTagsScriptCode : OGTagCollection::AnyTagScriptCode);
        return {};
    }
    if (auto* collection = dynamic_cast<OGCollection*>(object.get())) {
        if (keyPath == u"scriptingName")
            return collectionResult(collection->setScriptingName(value.toString()), property.key);
        if (keyPath == u"scriptingComments")
            return collectionResult(collection->setScriptingComments(value.toString()), property.key);
        if (keyPath == u"scriptingIconTIFFRepresentation")
            return collectionResult(collection->setScriptingIconTIFFRepresentation(value.toByteArray()), property.key);
        if (keyPath == u"scriptingAppearsInDropDock")
            return collectionResult(collection->setScriptingAppearsInDropDock(value.toBool()), property.key);
    }
    if (auto* tag = dynamic_cast<OGTag*>(object.get()); tag && keyPath == u"scriptingName")
        return errorResult(tag->setScriptingName(value.toString()));
    try {
        object->setValueForKeyPath(keyPath, value);
    } catch (const OGException& exception) {
        return std::unexpected(failed(ScriptError::OperationFailed,
                                      QStringLiteral("Can't set %1: %2").arg(property.key, exception.reason())));
    }
    return {};
}

std::expected<void, ScriptError> OGScriptingAccess::setValue(const ObjectRef& object, const QString& key,
                                                             const ScriptValue& value) const
{
    auto property = writableProperty(object, key);
    if (!property)
        return std::unexpected(property.error());
    if ((*property)->effectiveKeyPath() == PropertiesKeyPath) {
        auto record = value.toRecord();
        if (!record)
            return std::unexpected(record.error());
        return setValues(object, *record);
    }
    auto variant = converted(**property, value);
    if (!variant)
        return std::unexpected(variant.error());
    return write(object, **property, *variant);
}

std::expected<void, ScriptError> OGScriptingAccess::setValues(const ObjectRef& object, const ScriptRecord& values) const
{
    // Works in two passes so that a bad entry stops the call before anything is written. For
    // example, a valid name beside a read-only key leaves the name as it was. The property
    // pointers kept here have to stay valid until the second pass has used them.
    QList<std::pair<const Property*, QVariant>> checked;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        auto property = writableProperty(object, it.key());
        if (!property)
            return std::unexpected(property.error());
        if ((*property)->effectiveKeyPath() == PropertiesKeyPath)
            return std::unexpected(failed(ScriptError::CannotConvert,
                                          QStringLiteral("A record of properties can't hold properties."), *it));
        auto variant = converted(**property, *it);
        if (!variant)
            return std::unexpected(variant.error());
        checked.append({*property, *variant});
    }
    for (const auto& [property, variant] : checked) {
        // A setter can still refuse a checked value. The loop then stops, and the properties
        // written before it keep their new values.
        if (auto written = write(object, *property, variant); !written)
            return written;
    }
    return {};
}

void OGScriptingAccess::installOn(scripting::SpecifierEvaluator& evaluator) const
{
    evaluator.setContainerProvider([](const ObjectRef& object) -> OGManagedScriptContainer* {
        auto* managed = dynamic_cast<OGManagedObject*>(object.get());
        return managed ? managed->scriptContainerProxy() : nullptr;
    });
    // The closures hold a copy, so they do not capture a pointer to this object.
    const OGScriptingAccess access = *this;
    evaluator.setPropertyReader(
        [access](const ObjectRef& object, const scripting::ScriptPropertyDescription& property) {
            // Only the key is taken from the evaluator's description; value() looks the property
            // up again by the object's own class.
            return access.value(object, property.key);
        });
    // Writes go through setValue(), so the read-only and type checks also hold for properties
    // reached through a specifier.
    evaluator.setPropertyWriter(
        [access](const ObjectRef& object, const scripting::ScriptPropertyDescription& property,
                 const ScriptValue& value) { return access.setValue(object, property.key, value); });
}
