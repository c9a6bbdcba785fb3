/*
 * Gives stored objects their shared behaviour, mostly by asking the entity description at run time
 * which attributes and relationships exist. Insertion assigns the identifier, and copying runs
 * between two hooks and leaves that identifier out. Self observers and the script container are
 * made on demand and dropped when the object turns into a fault. Whether the object sits in an
 * OGManagedObjectContext decides if it gets an identifier here and if its values are validated.
 */
#include "model/OGManagedObject.h"

#include "model/EntityDescriptionExtensions.h"
#include "model/ModelLogging.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGScriptingDictionary.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/OGUUID.h"

#include "platform/core/OGException.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/RelationshipDescription.h"
#include "platform/scripting/OGManagedScriptContainer.h"
#include "platform/scripting/Specifier.h"

#include <QDebug>
#include <QMutex>

using namespace objectstore;

namespace {

// The provider and its lock travel together, because the provider may be replaced on one thread
// while another asks for the user ID.
struct SyncUserID
{
    QMutex mutex;
    std::function<QString()> provider;
};

SyncUserID& syncUserIDSource()
{
    // Built on first use, which C++ makes thread-safe, so the order of static initialisation does
    // not matter.
    static SyncUserID source;
    return source;
}

} // namespace

OGManagedObject::OGManagedObject() = default;

OGManagedObject::~OGManagedObject()
{
    // Each observer was made with a pointer to this object, so they are invalidated while its
    // members still exist.
    removeAllSelfObservers();
}

QString OGManagedObject::entityName() const
{
    // Throwing makes a subclass that lacks the override show up at the first call instead of
    // passing on an empty name.
    throw OGException(SubclassResponsibilityException, QStringLiteral("Error: %1 must be overriden by subclasses.")
                                                           .arg(QStringLiteral("+[OGManagedObject entityName]")));
}

const EntityDescription* OGManagedObject::entityInManagedObjectContext(const QString& entityName,
                                                                       const ManagedObjectContext* context)
{
    if (!context || !context->coordinator())
        return nullptr;
    return context->coordinator()->model()->entity(entityName);
}

void OGManagedObject::setSyncUserIDProvider(std::function<QString()> provider)
{
    SyncUserID& source = syncUserIDSource();
    QMutexLocker locker(&source.mutex);
    source.provider = std::move(provider);
}

QString OGManagedObject::syncUserID()
{
    std::function<QString()> provider;
    {
        SyncUserID& source = syncUserIDSource();
        QMutexLocker locker(&source.mutex);
        // The provider is copied under the lock and called after its release. It may therefore
        // take its time, or even install another provider, without blocking on this non-recursive
        // mutex.
        provider = source.provider;
    }
    return provider ? provider() : QString();
}

bool OGManagedObject::isIncomingCloudObject() const
{
    // An object without a context also counts as incoming, since the cast of a null pointer yields
    // null. Such an object gets no uuid on insertion and passes validation unchecked.
    return !dynamic_cast<OGManagedObjectContext*>(context());
}

bool OGManagedObject::hasUUIDAttribute() const
{
    // An attribute named uuid of another type does not count, because the callers here treat the
    // value as a string.
    const AttributeDescription* attribute = entity()->attribute(u"uuid");
    return attribute && attribute->type == AttributeType::String;
}

void OGManagedObject::setUuid(const QString& uuid)
{
    setValue(u"uuid", uuid);
}

void OGManagedObject::setGuidFromUUID()
{
    const QString uuid = value(u"uuid").toString();
    const QString user = syncUserID();
    // With either part missing, a guid already stored stays as it is. For user "u1" and uuid "A7"
    // the result is "u1:A7".
    if (uuid.isEmpty() || user.isEmpty())
        return;
    setValue(u"guid", QStringLiteral("%1:%2").arg(user, uuid));
}

void OGManagedObject::awakeFromInsert()
{
    ManagedObject::awakeFromInsert();
    // Objects a sync service inserts keep the identifiers it gives them.
    if (isIncomingCloudObject())
        return;
    // The virtual setUuid() is used rather than setValue(), so a subclass that derives its guid
    // from the uuid does so on insertion too.
    if (hasUUIDAttribute())
        setUuid(OGUUID::UUIDString());
}

Value OGManagedObject::defaultValueForAttributeNamed(const QString& name) const
{
    const AttributeDescription* attribute = entity()->attribute(name);
    return attribute ? attribute->defaultValue : Value();
}

// Compares the current value with the model's default, counting an invalid and a null value alike
// as missing. Both missing gives true and just one missing gives false: with a default of 0, a
// value of 0 matches but a null value does not.
bool OGManagedObject::hasDefaultValueForAttributeNamed(const QString& name) const
{
    const Value defaultValue = defaultValueForAttributeNamed(name);
    const Value current = value(name);
    const bool noDefault = !defaultValue.isValid() || defaultValue.isNull();
    const bool noValue = !current.isValid() || current.isNull();
    if (noDefault || noValue)
        return noDefault && noValue;
    return current == defaultValue;
}

void OGManagedObject::copyPropertiesFromObject(const OGManagedObject& source)
{
    // The entity descriptions are compared by address, so a parent entity or a sub-entity of this
    // one is refused as well.
    if (source.entity() != entity())
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("sourceObject entity doesn't match self's entity."));
    willCopyPropertiesFromSourceObject(source);
    // The flag covers just the assignments, so setters can tell a copy from an ordinary edit. It
    // is set after the first hook and cleared before the second.
    m_copying = true;
    try {
        // Attributes go before relationships, so whatever reacts to a relationship being set finds
        // the copied attributes in place.
        for (const AttributeDescription* attribute : entity()->attributes()) {
            if (shouldCopyAttributeWithName(attribute->name, source))
                setValue(attribute->name, source.value(attribute->name));
        }
        for (const RelationshipDescription* relationship : entity()->relationships()) {
            if (shouldCopyRelationshipWithName(relationship->name, source))
                setValue(relationship->name, source.value(relationship->name));
        }
    } catch (...) {
        // Without this reset a failed copy would leave the object looking as if it were still
        // being copied. Values assigned before the exception stay, and the closing hook does not
        // run.
        m_copying = false;
        throw;
    }
    m_copying = false;
    didCopyPropertiesFromSourceObject(source);
}

bool OGManagedObject::shouldCopyAttributeWithName(const QString& name, const OGManagedObject&) const
{
    // These two identify one object; copying them would give two objects the same identity.
    if (name == u"uuid" || name == u"guid")
        return false;
    const AttributeDescription* attribute = entity()->attribute(name);
    return attribute && !attribute->isTransient;
}

bool OGManagedObject::shouldCopyRelationshipWithName(const QString&, const OGManagedObject&) const
{
    // Relationships are opt-in: a subclass names those a copy should share with its source.
    return false;
}

std::optional<QStringList> OGManagedObject::nonSyncableRelationshipNames() const
{
    QStringList names;
    const bool syncable = EntityDescriptionExtensions::isSyncable(entity());
    for (const RelationshipDescription* relationship : entity()->relationships()) {
        // When the entity itself is not syncable, its relationships are all listed, whatever their
        // own setting.
        if (!syncable || !EntityDescriptionExtensions::isSyncable(relationship))
            names.append(relationship->name);
    }
    // An entity without relationships ends here too, so nullopt does not prove that the entity is
    // syncable.
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

QStringList OGManagedObject::attributesToNotSerialize() const
{
    QStringList names;
    const bool syncable = EntityDescriptionExtensions::isSyncable(entity());
    for (const AttributeDescription* attribute : entity()->attributes()) {
        // Same rule as for relationships, but having nothing to exclude gives an empty list
        // instead of nullopt.
        if (!syncable || !EntityDescriptionExtensions::isSyncable(attribute))
            names.append(attribute->name);
    }
    return names;
}

OGManagedSelfObserver* OGManagedObject::findSelfObserverForKeyPath(const QString& keyPath) const
{
    if (!m_selfObservers)
        return nullptr;
    for (const auto& observer : *m_selfObservers) {
        // The result remains owned by m_selfObservers and must not be kept past a removal.
        if (observer->observedKeyPath() == keyPath)
            return observer.get();
    }
    return nullptr;
}

void OGManagedObject::addSelfObserverForKeyPath(const QString& keyPath, const OGSelfObserverCallback& callback)
{
    OGManagedSelfObserver* observer = findSelfObserverForKeyPath(keyPath);
    if (!observer) {
        if (!m_selfObservers)
            m_selfObservers = std::make_unique<std::vector<std::unique_ptr<OGManagedSelfObserver>>>();
        m_selfObservers->push_back(std::make_unique<OGManagedSelfObserver>(this, keyPath));
        // The vector holds pointers, so this address stays valid when later additions make the
        // vector grow.
        observer = m_selfObservers->back().get();
    }
    // Registering a name a second time changes nothing: the first callback stays, even if the new
    // one would do something else.
    if (!observer->hasCallbackSelector(callback.name))
        observer->addCallbackSelector(callback);
}

void OGManagedObject::removeSelfObserverForKeyPath(const QString& keyPath, const QByteArray& callbackName)
{
    OGManagedSelfObserver* observer = findSelfObserverForKeyPath(keyPath);
    if (!observer)
        throw OGException(
            OGException::GenericException,
            QStringLiteral("Couldn't remove self observer for keyPath \"%1\" because it wasn't registered")
                .arg(keyPath));
    // Both checks come before any change, so a call that throws leaves the registrations as they
    // were.
    if (!observer->hasCallbackSelector(callbackName))
        throw OGException(OGException::GenericException,
                          QStringLiteral("Couldn't remove callback selector \"%1\" because it wasn't registered")
                              .arg(QString::fromLatin1(callbackName)));
    observer->removeCallbackSelector(callbackName);
    // The observer serves its key path until the last callback goes. With two callbacks
    // registered, the first removal ends here and the second one destroys the observer.
    if (observer->callbackSelectorCount() > 0)
        return;
    observer->invalidate();
    std::erase_if(*m_selfObservers, [observer](const auto& entry) { return entry.get() == observer; });
}

void OGManagedObject::removeAllSelfObservers()
{
    if (!m_selfObservers)
        return;
    // The list is taken out of the member first. Code that runs during invalidation and looks for
    // an observer finds none, and one it adds goes into a new list, not the one being walked.
    auto observers = std::move(m_selfObservers);
    for (const auto& observer : *observers)
        observer->invalidate();
}

void OGManagedObject::willTurnIntoFault()
{
    ManagedObject::willTurnIntoFault();
    // Nothing in this class registers them again when the object is loaded later; whoever needs
    // them has to add them anew.
    removeAllSelfObservers();
    // A fault's elements would be read from values it no longer holds.
    if (m_scriptContainer) {
        m_scriptContainer->invalidate();
        m_scriptContainer.reset();
    }
}

// --- scripting ---------------------------------------------------------------------------------

std::shared_ptr<OGManagedScriptContainerDescription> OGManagedObject::scriptContainerDescription() const
{
    return {};
}

OGManagedScriptContainer* OGManagedObject::scriptContainerProxy()
{
    if (!m_scriptContainer) {
        auto description = scriptContainerDescription();
        // A missing description or context is not remembered, so a later call, for instance after
        // the object has joined a context, tries again.
        if (!description || !context())
            return nullptr;
        m_scriptContainer = std::make_unique<OGManagedScriptContainer>(description, context());
        // shared_from_this() requires that a shared pointer already owns the object, so this must
        // not be reached from a constructor.
        m_scriptContainer->setDataSource(shared_from_this());
    }
    return m_scriptContainer.get();
}

std::optional<ObjectRef> OGManagedObject::valueAtIndex(qint64 index, const QString& key)
{
    OGManagedScriptContainer* container = scriptContainerProxy();
    // The outer nullopt says that the key is not a scripting element. For an exposed key the
    // container's answer is passed on as it comes.
    if (!container || !container->isExposedScriptingKey(key))
        return std::nullopt;
    return container->valueAtIndex(index, key);
}

std::optional<ObjectRef> OGManagedObject::valueWithName(const QString& name, const QString& key)
{
    OGManagedScriptContainer* container = scriptContainerProxy();
    if (!container || !container->isExposedScriptingKey(key))
        return std::nullopt;
    return container->valueWithName(name, key);
}

std::optional<ObjectRef> OGManagedObject::valueWithUniqueID(const QString& uniqueID, const QString& key)
{
    OGManagedScriptContainer* container = scriptContainerProxy();
    if (!container || !container->isExposedScriptingKey(key))
        return std::nullopt;
    return container->valueWithUniqueID(uniqueID, key);
}

Value OGManagedObject::valueForUndefinedKey(QStringView key) const
{
    // The container is made on demand; reading an element list is no change
    // of the object.
    auto* self = const_cast<OGManagedObject*>(this);
    if (OGManagedScriptContainer* container = self->scriptContainerProxy()) {
        const QString name = key.toString();
        if (container->isExposedScriptingKey(name)) {
            // An exposed key for which the container has no list falls through to the inherited
            // answer.
            if (auto elements = container->elements(name))
                return QVariant::fromValue(*elements);
        }
    }
    return ManagedObject::valueForUndefinedKey(key);
}

QString OGManagedObject::objectSpecifier() const
{
    if (!hasUUIDAttribute() || uuid().isEmpty())
        return {};
    const auto& registry = OGScriptingDictionary::sharedDictionary().registry();
    const scripting::ScriptClassDescription* description = registry.classForEntity(entity());
    const scripting::ScriptClassDescription* application = registry.applicationClass();
    if (!description || !application)
        return {};
    // The application's element key whose class is the object's own.
    for (const scripting::ScriptElementKeyDescription& element : application->elements) {
        if (element.className == description->name) {
            QString id = uuid();
            // Backslashes must be doubled before quotes are escaped. For the ID a"b this gives
            // a\"b; in the reverse order the backslash added for the quote would be doubled as
            // well and the quote would end the string early.
            id.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
            return QStringLiteral("%1[id=\"%2\"]").arg(element.key, id);
        }
    }
    // Objects the application holds one of (the library, the trash) are its property.
    for (const OGScriptingDictionary::Property& property :
         OGScriptingDictionary::sharedDictionary().allProperties(application->name)) {
        // Here the bare property key is enough, without an ID.
        if (property.type == u"object" && property.objectClass == description->name)
            return property.key;
    }
    return {};
}

bool OGManagedObject::validateValue(QStringView key, Value& value, Error* error)
{
    if (isIncomingCloudObject())
        return true;
    // The inherited check gets the value by reference and may change it, so the log lines below
    // show the value as that check left it.
    if (ManagedObject::validateValue(key, value, error))
        return true;
    if (value.isValid())
        OGDebugLog(lcModel(), QStringLiteral("Validation failed for key %1 of value %2, error %3, self = %4")
                                  .arg(key.toString(), value.toString(),
                                       error ? error->localizedDescription() : QString(), objectID().uri().toString()));
    else
        OGDebugLog(lcModel(), QStringLiteral("Validation failed for key %1, error %2, self = %3")
                                  .arg(key.toString(), error ? error->localizedDescription() : QString(),
                                       objectID().uri().toString()));
    return false;
}
