/*
 * Holds a dictionary of uuid to record, read from a property list file on first use and written
 * back from a delayed timer. A change sets a modified flag; when the flag flips, a call queued to
 * the manager's thread arms or stops the timer, and a successful write clears the flag. Context
 * saves only collect uuids to drop, which are purged at quit just before the last write. The flag
 * and that set have their own mutexes because saves arrive on any thread; the dictionary has none,
 * so its users must keep to one thread.
 */
#include "store/OGStateManager.h"

#include "foundation/FileManagerExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "platform/core/EventLoop.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SharedInstance.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/OGPersistentStoreManager.h"
#include "store/StoreLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <memory>
#include <mutex>

namespace {

constinit SharedInstance<OGStateManager> sharedManager;

// Whether the entity is an item or a collection, whose records the state
// manager keeps: the roots of those trees in the data model.
bool hasStateRecords(const objectstore::EntityDescription* entity)
{
    // The walk starts at the entity itself, so Item matches as well as its subentities; a null
    // entity gives false.
    for (; entity; entity = entity->superentity())
        if (entity->name() == QLatin1String("Item") || entity->name() == QLatin1String("Collection"))
            return true;
    return false;
}

// Narrower than hasStateRecords(): only this branch of the model has a sort order to announce.
bool isCollection(const objectstore::EntityDescription* entity)
{
    for (; entity; entity = entity->superentity())
        if (entity->name() == QLatin1String("Collection"))
            return true;
    return false;
}

QString uuidOf(const objectstore::ManagedObject& object)
{
    return object.value(u"uuid").toString();
}

} // namespace

OGStateManager& OGStateManager::sharedStateManager()
{
    return *sharedManager.get([] {
        const QString folder = OGPersistentStoreManager::sharedManager().applicationDataFolder();
        // Without a data folder the state lives for this session only: a
        // relative path would land in whatever the working directory is.
        auto manager =
            std::make_unique<OGStateManager>(folder.isEmpty() ? QString() : QDir(folder).filePath(StoreFileName));
        // The first call may come from a worker thread, but the queued flush and its timer need
        // the thread the manager lives in to run an event loop. The move is possible here because
        // the manager was just made on this thread and has no parent.
        if (QCoreApplication* application = QCoreApplication::instance())
            if (manager->thread() != application->thread())
                manager->moveToThread(application->thread());
        return manager;
    });
}

void OGStateManager::resetSharedStateManager()
{
    sharedManager.reset();
}

OGStateManager::OGStateManager(QString storePath, int flushDelayMs, QObject* parent)
    : QObject(parent), m_storePath(std::move(storePath)), m_flushDelayMs(flushDelayMs)
{
    // The handler captures this, so the subscription must not outlive the manager; the token kept
    // in the member ties the two together.
    m_didSaveObserver = objectstore::ManagedObjectContext::addDidSaveObserver(
        [this](const objectstore::SaveNotificationRef& notification) {
            if (notification)
                managedObjectContextDidSave(*notification);
        });
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &OGStateManager::applicationWillTerminate,
                Qt::DirectConnection);
}

OGStateManager::~OGStateManager()
{
    // Ends the subscription before the members its handler uses, the marked set and its lock, are
    // destroyed. Nothing is written here, so unsaved changes are lost unless a flush came first.
    m_didSaveObserver.reset();
}

void OGStateManager::setClock(std::shared_ptr<Clock> clock)
{
    // Noted before the timer is destroyed: a timer belongs to the clock that made it, and
    // scheduleStateManagerFlush() then makes a new one from the new clock. A null clock selects
    // the system's.
    const bool pending = m_flushTimer && m_flushTimer->isActive();
    m_flushTimer.reset();
    m_clock = clock ? std::move(clock) : Clock::system();
    if (pending)
        scheduleStateManagerFlush();
}

QVariantMap& OGStateManager::storeDictionary()
{
    // An empty optional means not read yet, which differs from read and found empty.
    if (m_storeDictionary)
        return *m_storeDictionary;
    // Filled before the file is looked at, so a missing or damaged file leaves an empty dictionary
    // and is not read again on the next call.
    m_storeDictionary.emplace();
    if (m_storePath.isEmpty() || !QFileInfo::exists(m_storePath))
        return *m_storeDictionary;
    auto contents = PropertyList::readFile(m_storePath);
    if (!contents) {
        setDamagedFileAside(contents.error().debugDescription());
    } else if (contents->typeId() != QMetaType::QVariantMap) {
        setDamagedFileAside(QStringLiteral("it holds a %1, not a dictionary").arg(contents->typeName()));
    } else {
        // Records that are not dictionaries cannot have come from us; they
        // are dropped rather than handed to callers that expect records.
        const QVariantMap read = contents->toMap();
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            if (it.value().typeId() == QMetaType::QVariantMap)
                m_storeDictionary->insert(it.key(), it.value());
    }
    return *m_storeDictionary;
}

bool OGStateManager::setDamagedFileAside(const QString& reason)
{
    // State.plist becomes "State (damaged).plist" in the same folder, with the name passed through
    // uniqueFilenameFromName(). QFile::rename() does not replace an existing file, so an earlier
    // damaged copy survives.
    const QFileInfo info(m_storePath);
    const QString folder = info.absolutePath();
    const QString aside = QDir(folder).filePath(
        uniqueFilenameFromName(info.completeBaseName() + QStringLiteral(" (damaged).") + info.suffix(), folder));
    if (QFile::rename(m_storePath, aside)) {
        OGLog(lcStore(),
              QStringLiteral("The interface state file %1 could not be read (%2); it was moved to %3 and the state "
                             "starts empty."),
              m_storePath, reason, aside);
        return true;
    }
    OGLog(lcStore(),
          QStringLiteral("The interface state file %1 could not be read (%2) nor moved aside; the state starts empty "
                         "and is not saved over it."),
          m_storePath, reason);
    // Stays set for the life of this manager; writeStoreDictionary() checks it, so the unreadable
    // file is left as it is.
    m_writingRefused = true;
    return false;
}

QVariant OGStateManager::attributeForKey(const QString& key, const QString& uuid)
{
    // An unknown uuid gives an empty record and a missing key an invalid value; looking one up
    // creates no record.
    return storeDictionary().value(uuid).toMap().value(key);
}

void OGStateManager::setAttribute(const QVariant& value, const QString& key, const QString& uuid)
{
    if (!value.isValid()) {
        removeAttributeForKey(key, uuid);
        return;
    }
    // A trial encoding whose bytes are discarded. It runs before the dictionary is touched,
    // because the file is encoded as a whole and one unsuitable value would make every later write
    // fail.
    if (auto encoded = PropertyList::toData(value, PropertyList::Format::Binary); !encoded) {
        OGDebugLog(lcStore(),
                   QStringLiteral("Attempt to set non property list type for state manager attribute %1: %2"), key,
                   value);
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("Value is not a property list type: %1").arg(OGLogArgument(value)));
    }
    QVariantMap& dictionary = storeDictionary();
    // toMap() gives a copy, so the changed record has to be inserted again.
    QVariantMap record = dictionary.value(uuid).toMap();
    record.insert(key, value);
    dictionary.insert(uuid, record);
    setStoreDictionaryModified(true);
}

void OGStateManager::removeAttributeForKey(const QString& key, const QString& uuid)
{
    QVariantMap& dictionary = storeDictionary();
    // An unknown uuid returns without setting the flag. For a known one the record stays even when
    // its last attribute goes.
    auto found = dictionary.find(uuid);
    if (found == dictionary.end())
        return;
    QVariantMap record = found->toMap();
    record.remove(key);
    *found = record;
    setStoreDictionaryModified(true);
}

QVariant OGStateManager::attributeForKey(const QString& key, const objectstore::ManagedObject& object)
{
    return attributeForKey(key, uuidOf(object));
}

void OGStateManager::setAttribute(const QVariant& value, const QString& key, const objectstore::ManagedObject& object)
{
    // Stored before posting, so an observer that reads the attribute sees the new value, and a
    // rejected value throws before anything is announced. An invalid value removes the sort order
    // and is still posted.
    setAttribute(value, key, uuidOf(object));
    if (key == OGStateCollectionSortDescriptorsAttribute && isCollection(object.entity()))
        NotificationCenter::defaultCenter().post(OGCollectionSortOrderChangedNotification, &object,
                                                 {{OGStateCollectionSortDescriptorsAttribute, value}});
}

void OGStateManager::removeAttributeForKey(const QString& key, const objectstore::ManagedObject& object)
{
    removeAttributeForKey(key, uuidOf(object));
}

void OGStateManager::resetSelectedItemsState()
{
    sharedStateManager().resetSelectedItems();
}

void OGStateManager::resetSelectedItems()
{
    QVariantMap& dictionary = storeDictionary();
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        QVariantMap record = it->toMap();
        // remove() returns how many entries went, so only records that held a selection are put
        // back, and the file is not rewritten when there were none. Assigning through the iterator
        // adds no key, so the loop can go on.
        if (record.remove(OGStateCollectionSelectedItemsAttribute)) {
            *it = record;
            setStoreDictionaryModified(true);
        }
    }
}

bool OGStateManager::storeDictionaryModified() const
{
    QMutexLocker locker(&m_lock);
    return m_storeDictionaryModified;
}

void OGStateManager::setStoreDictionaryModified(bool modified)
{
    {
        // The lock ends with this block, before the flush is posted, since
        // scheduleStateManagerFlush() takes the same non-recursive mutex to read the flag.
        QMutexLocker locker(&m_lock);
        // Repeated changes stop here and do not restart the timer. With a delay of 5000 ms and a
        // clear flag, changes at 0, 1000 and 4000 ms lead to one write at about 5000 ms, not 9000.
        if (m_storeDictionaryModified == modified)
            return;
        m_storeDictionaryModified = modified;
    }
    // Queued with this object as receiver: dropped if the manager goes first.
    EventLoop::postToThreadOf(this, [this] { scheduleStateManagerFlush(); });
}

void OGStateManager::scheduleStateManagerFlush()
{
    if (m_flushTimer)
        m_flushTimer->stop();
    // Reached with a clear flag after a successful write, whose own flag change queues this call;
    // the timer then just stays stopped.
    if (!storeDictionaryModified())
        return;
    if (!m_flushTimer)
        m_flushTimer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { writeStoreDictionary(); });
    m_flushTimer->start(m_flushDelayMs);
}

void OGStateManager::writeStoreDictionary()
{
    // A dictionary that was never read is not written, so an untouched file is not replaced by an
    // empty one.
    if (!m_storeDictionary || !storeDictionaryModified())
        return;
    if (m_storePath.isEmpty() || m_writingRefused)
        return;
    if (auto written = PropertyList::writeFile(m_storePath, *m_storeDictionary, PropertyList::Format::Binary);
        !written) {
        // Left modified and tried again after the delay (and at quit).
        OGLog(lcStore(), QStringLiteral("The interface state could not be saved to %1: %2"), m_storePath,
              written.error());
        // Called directly because the flag is still set: setting it to true again would return
        // early and arm nothing.
        scheduleStateManagerFlush();
        return;
    }
    setStoreDictionaryModified(false);
    emit storeDictionaryWritten();
}

void OGStateManager::processMarkedRecords()
{
    // The flag's lock is taken inside this one further down; nothing takes the two in the opposite
    // order, which keeps them from deadlocking.
    QMutexLocker locker(&m_recordsMarkedForRemovalLock);
    if (m_recordsMarkedForRemoval.isEmpty())
        return;
    // Reads the file if nothing has yet, so that a session that only deleted objects still has a
    // dictionary to purge and write.
    QVariantMap& dictionary = storeDictionary();
    for (const QString& uuid : std::as_const(m_recordsMarkedForRemoval))
        dictionary.remove(uuid);
    m_recordsMarkedForRemoval.clear();
    setStoreDictionaryModified(true);
}

void OGStateManager::managedObjectContextDidSave(const objectstore::SaveNotification& notification)
{
    bool seen = false;
    // Only IDs and stored values: the objects belong to the saving thread.
    auto uuidsWithRecords = [&](const QSet<objectstore::ManagedObjectID>& ids) {
        // Also sets seen as a side effect, even for an object without a uuid. The uuid comes from
        // the committed values in the notification, which spares touching a deleted object.
        QStringList uuids;
        for (const objectstore::ManagedObjectID& id : ids) {
            if (!hasStateRecords(id.entity()))
                continue;
            seen = true;
            const QString uuid = notification.committed.value(id).value(QStringLiteral("uuid")).toString();
            if (!uuid.isEmpty())
                uuids.append(uuid);
        }
        return uuids;
    };
    const QStringList deleted = uuidsWithRecords(notification.deletedIDs);
    const QStringList inserted = uuidsWithRecords(notification.insertedIDs);
    {
        // Deletions go in before insertions come out, so a uuid found in both sets of one save
        // ends up unmarked and keeps its record.
        QMutexLocker locker(&m_recordsMarkedForRemovalLock);
        for (const QString& uuid : deleted)
            m_recordsMarkedForRemoval.insert(uuid);
        // Back by undo or sync: the object keeps its state.
        for (const QString& uuid : inserted)
            m_recordsMarkedForRemoval.remove(uuid);
    }
    // Done after the set's lock is released. The dictionary itself is left alone, as this may be
    // running on a saving thread.
    if (seen)
        setStoreDictionaryModified(true);
}

void OGStateManager::applicationWillTerminate()
{
    if (m_flushTimer)
        m_flushTimer->stop();
    // The purge must come before the write, as it both changes the dictionary and sets the flag
    // the write checks. The write is called directly because the flush queued by that flag may
    // never run during quit.
    processMarkedRecords();
    writeStoreDictionary();
}

QVariantList OGStateManager::sortDescriptorObjects(const QList<objectstore::SortDescriptor>& descriptors)
{
    QVariantList array;
    for (const objectstore::SortDescriptor& descriptor : descriptors) {
        ArchivedObject object;
        // The class chain runs from the class up to its root, as Cocoa's keyed archives record it.
        // An ascending descriptor on "title" gives the fields NSKey "title" and NSAscending true,
        // plus its selector name; the order of the list is kept.
        object.classes = {SortDescriptorClass, QStringLiteral("NSObject")};
        object.fields = {
            {SortDescriptorKeyField, descriptor.keyPath()},
            {SortDescriptorAscendingField, descriptor.ascending()},
            {SortDescriptorSelectorField, descriptor.selectorName()},
        };
        array.append(QVariant::fromValue(object));
    }
    return array;
}

QByteArray OGStateManager::archivedSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors)
{
    // A failed archive comes back as an empty byte array, so callers have to check for that before
    // storing or sending it.
    auto archived = KeyedArchive::archive(sortDescriptorObjects(descriptors));
    return archived ? *archived : QByteArray();
}
