/*
 * Turns the library's saves into stub files on disk. eventsForSave() makes events out of a save,
 * the pipeline passes them to handleEvent() on the worker, and the stub is written or deleted
 * there. startup() first looks for work left over: either the saved queue, read back a batch at a
 * time, or, for an old cache, an update-all that queues one update per item. stop() takes back
 * whatever was not handled, and saveQueue() writes it in order for the next start. Writes and
 * deletes both get their path from metadataStubPathForItem(), so they must agree on it. The
 * worker's m_context exists only between workerWillStart() and workerDidFinish().
 */
#include "store/metadata/OGMetadataCoordinator.h"

#include "store/OGItemSaveChanges.h"
#include "store/OGPersistentStoreManager.h"
#include "store/metadata/MetadataLogging.h"
#include "store/metadata/OGMetadataEventQueueFile.h"

#include "foundation/FileManagerExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "foundation/OGUUID.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SharedInstance.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>

using namespace objectstore;

namespace {

// The file name extensions the application declares for its stub types.
// The kinds of the model answer the short identifiers as well as the long
// ones, so both are declared; each kind keeps one extension.
QString declaredExtensionForType(const QString& type)
{
    static const QHash<QString, QString> extensions{
        {QStringLiteral("com.orlenwick.varnoth4.varnothitem"), QStringLiteral("varnothitem")},
        {QStringLiteral("com.orlenwick.varnoth4.varnothnote"), QStringLiteral("varnothnote")},
        {QStringLiteral("com.orlenwick.varnoth4.note"), QStringLiteral("varnothnote")},
        {QStringLiteral("com.orlenwick.varnoth4.varnothpdfarchive"), QStringLiteral("varnothpdfarchive")},
        {QStringLiteral("com.orlenwick.varnoth4.pdfarchive"), QStringLiteral("varnothpdfarchive")},
        {QStringLiteral("com.orlenwick.varnoth4.varnothwebarchive"), QStringLiteral("varnothwebarchive")},
        {QStringLiteral("com.orlenwick.varnoth4.webarchive"), QStringLiteral("varnothwebarchive")},
        {QStringLiteral("com.orlenwick.varnoth4.varnothimage"), QStringLiteral("varnothimage")},
        {QStringLiteral("com.orlenwick.varnoth4.imagearchive"), QStringLiteral("varnothimage")},
        {QStringLiteral("com.orlenwick.varnoth4.varnothpassword"), QStringLiteral("varnothpassword")},
        {QStringLiteral("com.orlenwick.varnoth4.password"), QStringLiteral("varnothpassword")},
        {QStringLiteral("com.orlenwick.varnoth4.varnothserialnumber"), QStringLiteral("varnothserialnumber")},
        {QStringLiteral("com.orlenwick.varnoth4.serialnumber"), QStringLiteral("varnothserialnumber")},
        {QStringLiteral("com.orlenwick.varnoth4.varnothbookmark"), QStringLiteral("varnothbookmark")},
        {QStringLiteral("com.orlenwick.varnoth4.webbookmark"), QStringLiteral("varnothbookmark")},
    };
    // A type that is not listed gives an empty string, which buildExtensionTable() logs and leaves
    // out, so items of that type get no stub.
    return extensions.value(type);
}

const QString BundleIdentifier = QStringLiteral("com.orlenwick.varnoth4");

// constinit makes the holder ready before any code runs, so a call during the start of the program
// cannot find it half built.
constinit SharedInstance<OGMetadataCoordinator> sharedInstance;

// Stubs are a cache that update-all rebuilds: a reader must never see half a
// stub, but a stub need not survive a power cut, so the new file replaces the
// old by rename without waiting for the disk (one sync per stub would make a
// rebuild of a large library crawl).
std::expected<void, QString> writeStubAtomically(const QString& path, const QByteArray& data)
{
    // The temporary file sits beside its target, because a rename can replace a file in one step
    // only within one file system.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(true);
    // The flush must come before the rename: until then bytes may still sit in Qt's buffer, and a
    // full disk may show only here. On each early return the temporary file removes itself.
    if (!file.open() || file.write(data) != data.size() || !file.flush())
        return std::unexpected(file.errorString());
    // std::rename replaces an existing stub in one step, where QFile::rename refuses when the
    // target exists. errno is read at once, before another call can change it.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary name is gone after the rename, so there is nothing left for the destructor to
    // remove.
    file.setAutoRemove(false);
    return {};
}

} // namespace

OGMetadataCoordinator* OGMetadataCoordinator::sharedCoordinator()
{
    return sharedInstance.get([]() -> std::unique_ptr<OGMetadataCoordinator> {
        auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
        if (!coordinator)
            return nullptr;
        return create(defaultCacheFolderPath(), std::move(coordinator));
    });
}

void OGMetadataCoordinator::resetSharedCoordinator()
{
    sharedInstance.reset();
}

// The debug database gets a folder of its own, so its stubs, version file and queue do not mix
// with those of the real library.
QString OGMetadataCoordinator::defaultCacheFolderPath()
{
    QString identifier = BundleIdentifier;
    if (OGDebugRuntime::sharedRuntime().useDebugDatabase())
        identifier += QStringLiteral(".DEBUG");
    return QDir(cachesDirectory()).filePath(QStringLiteral("Metadata/") + identifier);
}

std::unique_ptr<OGMetadataCoordinator>
OGMetadataCoordinator::create(const QString& cacheFolderPath, std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    // Made once: every later start finds it (asking to make it again costs a
    // trip to the disk for each folder of the path).
    if (!coordinator || cacheFolderPath.isEmpty()
        || (!QFileInfo(cacheFolderPath).isDir() && !QDir().mkpath(cacheFolderPath))) {
        OGLog(lcMetadata(), "Could not create the metadata cache folder \"%1\".", cacheFolderPath);
        return nullptr;
    }
    // The path is stored absolute, cleaned and without a slash at its end, since deleteStub()
    // compares paths as text. With "/srv" as the working directory, "tmp/./cache/" becomes
    // "/srv/tmp/cache".
    return std::unique_ptr<OGMetadataCoordinator>(new OGMetadataCoordinator(
        QDir::cleanPath(QFileInfo(cacheFolderPath).absoluteFilePath()), std::move(coordinator)));
}

OGMetadataCoordinator::OGMetadataCoordinator(QString cacheFolderPath,
                                             std::shared_ptr<PersistentStoreCoordinator> coordinator)
    : m_cacheFolderPath(std::move(cacheFolderPath)), m_coordinator(std::move(coordinator)),
      m_pipeline(*this, QStringLiteral("OGMetadataCoordinator"), lcMetadata())
{
    // The table is filled before startup() can start the worker and is not changed afterwards, so
    // the saving thread and the worker can both read it without a lock.
    buildExtensionTable();
}

OGMetadataCoordinator::~OGMetadataCoordinator()
{
    // The worker calls back into this object, so it has to end while the members and the
    // overridden handler methods still exist.
    stop();
}

// Makes a throwaway object of each concrete kind of Item just to ask its virtual
// metadataStubType(), then stores the extension for that type. Without an "Item" entity the table
// stays empty, and no item gets a stub path.
void OGMetadataCoordinator::buildExtensionTable()
{
    const ManagedObjectModel& model = *m_coordinator->model();
    const EntityDescription* itemEntity = model.entity(u"Item");
    if (!itemEntity)
        return;
    for (const EntityDescription* entity : model.entities()) {
        if (entity->isAbstract() || !entity->isKindOf(itemEntity))
            continue;
        const auto item = std::dynamic_pointer_cast<OGItem>(EntityClassRegistry::instance().make(*entity, false));
        if (!item)
            continue;
        const QString type = item->metadataStubType();
        // Only a warning: the kind is still entered, under the general item type, and inserting
        // the same pair twice changes nothing.
        if (entity != itemEntity && type == OGUTTypeVarnothItem)
            OGLog(lcMetadata(), "WARNING: %1 should override +metadataStubType", entity->className());
        const QString extension = declaredExtensionForType(type);
        if (extension.isEmpty()) {
            OGLog(lcMetadata(), "OGMetadataDataCoordinator couldn't get filename extension for type: %1", type);
            continue;
        }
        m_extensions.insert(type, extension);
    }
}

QString OGMetadataCoordinator::versionFilePath() const
{
    return QDir(m_cacheFolderPath).filePath(VersionFileName);
}

QString OGMetadataCoordinator::queueFilePath() const
{
    return QDir(m_cacheFolderPath).filePath(QueueFileName);
}

quint64 OGMetadataCoordinator::cacheVersion() const
{
    auto plist = PropertyList::readFile(versionFilePath());
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariant version = plist->toMap().value(VersionKey);
    // A negative number counts as 0. Cast directly, -1 would become 18446744073709551615 and pass
    // for a cache newer than any, so it would never be rewritten.
    if (version.typeId() == QMetaType::LongLong)
        return quint64(std::max<qint64>(0, version.toLongLong()));
    if (version.typeId() == QMetaType::ULongLong)
        return version.toULongLong();
    return 0;
}

void OGMetadataCoordinator::writeVersionFile() const
{
    // Other keys already in the file are kept; only the version is replaced.
    QVariantMap contents;
    if (auto existing = PropertyList::readFile(versionFilePath());
        existing && existing->typeId() == QMetaType::QVariantMap)
        contents = existing->toMap();
    contents.insert(VersionKey, qint64(CurrentCacheVersion));
    if (auto written = PropertyList::writeFile(versionFilePath(), contents, PropertyList::Format::XML); !written)
        OGLog(lcMetadata(), "Error writing metadata cache version: %1", written.error().localizedDescription());
}

std::optional<QString> OGMetadataCoordinator::stubFolderForUUID(const QString& uuid)
{
    const auto parsed = OGUUID::UUIDWithString(uuid);
    if (!parsed)
        return std::nullopt;
    // Four bits from each byte give 16 folders of 16, 256 in all. With bytes[1] = 0x1B and
    // bytes[2] = 0x2C the low halves are 11 and 12, so the result is "11/12".
    const auto& bytes = parsed->bytes();
    return QStringLiteral("%1/%2")
        .arg(bytes[1] & 0x0F, 2, 10, QLatin1Char('0'))
        .arg(bytes[2] & 0x0F, 2, 10, QLatin1Char('0'));
}

// The path follows from the uuid and the type alone, so the path worked out for a delete is the
// one the stub was written to. If this scheme changes, stubs under old paths are no longer reached
// by deletes; raising CurrentCacheVersion rewrites stubs but does not remove the old ones.
std::optional<QString> OGMetadataCoordinator::metadataStubPathForItem(const OGItem& item, bool createFolders) const
{
    // Asked before any value is read, since an item that can no longer be read has no uuid to
    // give.
    if (item.isInaccessible())
        return std::nullopt;
    const QString uuid = item.value(u"uuid").toString();
    if (uuid.isEmpty())
        return std::nullopt;
    const auto folder = stubFolderForUUID(uuid);
    const QString extension = filenameExtensionForType(item.metadataStubType());
    if (!folder || extension.isEmpty())
        return std::nullopt;
    const QString directory = QDir(m_cacheFolderPath).filePath(*folder);
    if (createFolders && !QDir().mkpath(directory)) {
        OGLog(lcMetadata(), "Could not create parent directory \"%1\" for metadata stub.", directory);
        return std::nullopt;
    }
    return QDir(directory).filePath(QStringLiteral("%1.%2").arg(uuid, extension));
}

void OGMetadataCoordinator::startup()
{
    std::lock_guard lock(m_lock);
    if (m_pipeline.isRunning())
        return;

    // The old version file goes first, so that a quit before the update-all has run leaves the
    // cache at version 0 and the next start tries again. The old queue can go too, because the
    // update-all covers every item that still exists.
    const bool stale = cacheVersion() < CurrentCacheVersion;
    if (stale) {
        QFile::remove(versionFilePath());
        QFile::remove(queueFilePath());
    }

    // The queue a quit left is read on the worker, a batch at a time, from
    // the first turn of the event loop after this start on: the window comes
    // up first, and neither waits for the queue nor holds it whole.
    bool queueFileWaits = false;
    // exists() follows links and says no for one whose target is gone, so the link itself is asked
    // about as well.
    if (const QFileInfo queueFile(queueFilePath()); queueFile.exists() || queueFile.isSymLink()) {
        // Only a file of our own making: a link or a pipe could hold the worker forever.
        queueFileWaits = queueFile.isFile() && !queueFile.isSymLink();
        if (!queueFileWaits)
            QFile::remove(queueFilePath());
    }

    m_pipeline.start();
    m_queueFileScheduled = queueFileWaits;
    if (queueFileWaits)
        m_pipeline.scheduleEvent(OGMetadataCoordinatorEvent::readQueueFileEventAtOffset(0), 0, true);
    else if (stale)
        m_pipeline.scheduleEvent(OGMetadataCoordinatorEvent(OGMetadataCoordinatorEvent::UpdateAll), UpdateAllDelayMs);
    // The direct connection runs stop() inside the aboutToQuit signal, so the queue is saved
    // before the application goes on quitting. stop() removes the connection again, so a later
    // startup() does not connect twice.
    if (auto* application = QCoreApplication::instance())
        connect(
            application, &QCoreApplication::aboutToQuit, this, [this] { stop(); }, Qt::DirectConnection);
}

void OGMetadataCoordinator::stop()
{
    std::lock_guard lock(m_lock);
    if (!m_pipeline.isRunning())
        return;
    if (auto* application = QCoreApplication::instance())
        disconnect(application, &QCoreApplication::aboutToQuit, this, nullptr);

    // A queue file not yet begun stays whole, ahead of what came since.
    const bool queueFileUnread = m_queueFileScheduled && m_pipeline.cancelScheduledEvent();
    // Cleared only after the line above has used it. An update-all still waiting for its delay
    // needs no entry in the queue: the version on disk is still missing or old, so the next start
    // schedules it again.
    m_queueFileScheduled = false;
    QList<OGMetadataCoordinatorEvent> remaining = m_pipeline.stop();
    if (queueFileUnread)
        remaining.prepend(OGMetadataCoordinatorEvent::readQueueFileEventAtOffset(0));
    saveQueue(remaining);
}

// Writes the events oldest first. If a place-holder for the unread queue file is among them, the
// unread part of that file is copied in at its position. With remaining = [u1, read from 4096,
// u2], at is 1, and the new file holds u1, the old lines from byte 4096 on, then u2.
void OGMetadataCoordinator::saveQueue(const QList<OGMetadataCoordinatorEvent>& remaining) const
{
    const QString path = queueFilePath();
    const auto unread = std::find_if(remaining.cbegin(), remaining.cend(), [](const auto& event) {
        return event.type() == OGMetadataCoordinatorEvent::ReadQueueFile;
    });
    std::expected<void, Error> saved;
    if (unread == remaining.cend()) {
        // Nothing pending means no file, and the next start then has no queue to read.
        if (remaining.isEmpty())
            return;
        saved = OGMetadataEventQueueFile::write(path, remaining);
    } else {
        // What the last start left and this one did not reach stays in its
        // place among the events that came since.
        const qint64 offset = unread->queueFileOffset();
        // Only offset 0 can meet the older archive format; a later offset comes from a batch
        // already read from a file with the header. If the conversion fails, the write below is
        // skipped and the file on disk stays as it was.
        if (offset == 0 && !OGMetadataEventQueueFile::hasHeader(path))
            saved = OGMetadataEventQueueFile::convertArchive(path);
        const qsizetype at = unread - remaining.cbegin();
        if (saved)
            saved = OGMetadataEventQueueFile::write(path, remaining.first(at), path, offset, remaining.sliced(at + 1));
    }
    if (!saved)
        OGLog(lcMetadata(), "Error saving metadata event queue: %1", saved.error().localizedDescription());
}

// Puts one batch at the front of the queue, followed by a place-holder for the rest, so the next
// batch is read only once this one is handled. A file of 1200 good events is read as 500, 500 and
// 200, and the third read removes it.
void OGMetadataCoordinator::readQueueFile(qint64 offset)
{
    const QString path = queueFilePath();
    std::expected<OGMetadataEventQueueFile::Batch, Error> batch;
    if (offset == 0 && !OGMetadataEventQueueFile::hasHeader(path)) {
        if (auto converted = OGMetadataEventQueueFile::convertArchive(path); !converted)
            batch = std::unexpected(converted.error());
    }
    if (batch)
        batch = OGMetadataEventQueueFile::readBatch(path, offset, QueueFileBatchSize);
    if (!batch) {
        // An unreadable queue is given up and removed; otherwise each later start would fail on it
        // again.
        OGLog(lcMetadata(), "Error reading metadata event queue: %1", batch.error().localizedDescription());
        QFile::remove(path);
        return;
    }
    // Once the last batch is taken the file can go, as its events now live in the pipeline and
    // stop() saves any that are not handled.
    QList<OGMetadataCoordinatorEvent> next = std::move(batch->events);
    if (batch->atEnd)
        QFile::remove(path);
    else
        next.append(OGMetadataCoordinatorEvent::readQueueFileEventAtOffset(batch->nextOffset));
    // Before anything a save brought since: the file's events are older.
    m_pipeline.enqueue(next, true);
}

bool OGMetadataCoordinator::isIdle() const
{
    // m_queueFileScheduled stays true after the read has fired, so the pipeline is asked too
    // whether it is still waiting. A delayed update-all leaves the flag false and so does not
    // count as work here.
    return m_pipeline.isIdle() && !(m_queueFileScheduled && m_pipeline.hasScheduledEvent());
}

void OGMetadataCoordinator::workerWillStart()
{
    m_context = std::make_unique<OGManagedObjectContext>(m_coordinator);
}

void OGMetadataCoordinator::workerDidFinish()
{
    m_context.reset();
}

OGMetadataCoordinator::Pipeline::Outcome OGMetadataCoordinator::eventDidEnd(const OGMetadataCoordinatorEvent&, bool)
{
    // Done after each event, drained or not, so that the objects of one item do not pile up in the
    // context during an update-all.
    m_context->reset();
    return Pipeline::Outcome::Done;
}

// Inserts and updates take the same way, since the stub is always written whole; handling one
// twice gives the same file. Done is returned even after a failure, which is logged and not tried
// again.
OGMetadataCoordinator::Pipeline::Outcome OGMetadataCoordinator::handleEvent(const OGMetadataCoordinatorEvent& event)
{
    ManagedObjectContext& context = *m_context;
    switch (event.type()) {
    case OGMetadataCoordinatorEvent::InsertItem:
    case OGMetadataCoordinatorEvent::UpdateItem:
        writeStubForObjectURI(context, event.objectURI());
        break;
    case OGMetadataCoordinatorEvent::DeleteItem:
        deleteStub(event.metadataStubPath());
        break;
    case OGMetadataCoordinatorEvent::UpdateAll:
        enqueueUpdateAll(context);
        break;
    case OGMetadataCoordinatorEvent::ReadQueueFile:
        readQueueFile(event.queueFileOffset());
        break;
    default:
        break;
    }
    return Pipeline::Outcome::Done;
}

void OGMetadataCoordinator::writeStubForObjectURI(ManagedObjectContext& context, const QUrl& uri)
{
    const auto item = OGItemSaveChanges::itemForObjectURI(context, *m_coordinator, uri);
    // The item may have been deleted between the save and this event; there is then nothing to
    // write.
    if (!item)
        return;
    // Asks for the folders to be made, because the temporary file of writeStubAtomically() is
    // opened in the same one.
    const auto path = metadataStubPathForItem(*item, true);
    if (!path)
        return;
    auto data = PropertyList::toData(item->metadataDictionary(), PropertyList::Format::Binary);
    if (!data) {
        OGLog(lcMetadata(), "Error serializing metadata representation for %1 - %2", uri.toString(),
              data.error().localizedDescription());
        return;
    }
    if (auto written = writeStubAtomically(*path, *data); !written)
        OGLog(lcMetadata(), "Error writing metadata stub for %1: %2", uri.toString(), written.error());
}

void OGMetadataCoordinator::deleteStub(const QString& path) const
{
    // The path comes from a queue file too: only stubs of this cache are ours to delete.
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Cleaning resolves ".." before the comparison, and the added slash keeps out siblings: with
    // the cache at "/c/meta", both "/c/meta/../x" and "/c/meta2/x" are refused.
    if (!cleaned.startsWith(m_cacheFolderPath + QLatin1Char('/')) || isSymbolicLinkAtPath(cleaned))
        return;
    QFile::remove(cleaned);
}

// Fetches only object IDs, not whole items, and leaves the loading to the single update events.
void OGMetadataCoordinator::enqueueUpdateAll(ManagedObjectContext& context)
{
    FetchRequest request(m_coordinator->model()->entity(u"Item"));
    request.resultType = FetchRequest::ResultType::ObjectIDs;
    auto objectIDs = context.fetchObjectIDs(request);
    if (!objectIDs) {
        OGLog(lcMetadata(), "Error in %1 - %2", "OGMetadataCoordinator::enqueueUpdateAll",
              objectIDs.error().localizedDescription());
        // Returning here leaves the version file unwritten, so the next start counts the cache as
        // old and asks for the update-all again.
        return;
    }
    QList<OGMetadataCoordinatorEvent> events;
    events.reserve(objectIDs->size());
    for (const ManagedObjectID& objectID : *objectIDs)
        events.append(OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(objectID.uri()));
    m_pipeline.enqueue(events);
    writeVersionFile();
}

QList<OGMetadataCoordinatorEvent> OGMetadataCoordinator::eventsForSave(const SaveNotificationRef& notification)
{
    // An item's stub holds its text too, so a changed blob or text record
    // rewrites the stub of the item that owns it.
    const auto changes = OGItemSaveChanges::fromSave(notification, *m_coordinator, true);

    QList<OGMetadataCoordinatorEvent> inserts;
    for (const ObjectRef& object : changes.insertedItems)
        inserts.append(OGMetadataCoordinatorEvent::insertItemEventWithObjectURI(object->objectID().uri()));
    QList<OGMetadataCoordinatorEvent> updates;
    for (const ManagedObjectID& objectID : changes.updatedItems)
        updates.append(OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(objectID.uri()));
    // The path is worked out now, because the worker could not load a deleted item later. No
    // folders are made for a stub that is about to go, and an item without a path gets no event.
    QList<OGMetadataCoordinatorEvent> deletes;
    for (const ObjectRef& object : changes.deletedItems) {
        if (const auto item = std::dynamic_pointer_cast<OGItem>(object))
            if (const auto path = metadataStubPathForItem(*item, false))
                deletes.append(OGMetadataCoordinatorEvent::deleteItemEventWithMetadataStubPath(*path));
    }

    // Deletes come last, so that if a save lists an item twice its stub still ends up removed.
    return inserts + updates + deletes;
}
