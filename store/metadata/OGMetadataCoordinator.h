#pragma once

#include "store/metadata/OGMetadataCoordinatorEvent.h"

#include "store/OGSavePipeline.h"

#include "platform/core/Clock.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/SaveNotification.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class OGItem;

// Keeps one metadata stub per item in the cache folder, so that a desktop
// search can find library items by their name, comments, tags and text: a
// binary property list of the item's metadata dictionary, named
// "<uuid>.<extension>" inside two levels of folders "%02d/%02d" taken from
// the uuid. One worker thread writes and deletes the stubs, fed from the
// library's saves; nothing on the main thread waits for a file.
//
// Beside the stubs: ".version.plist" ({"version": 4} once the whole cache
// has been written) and ".MetadataEvents.queue" (the events still pending at
// quit, processed first at the next start; see OGMetadataEventQueueFile).
class OGMetadataCoordinator : public QObject, private OGSavePipeline<OGMetadataCoordinatorEvent>::Handler
{
public:
    static constexpr quint64 CurrentCacheVersion = 4;
    static constexpr int UpdateAllDelayMs = 2000;
    // How many events of the queue file are read at a time.
    static constexpr int QueueFileBatchSize = 500;
    static inline const QString VersionFileName = QStringLiteral(".version.plist");
    static inline const QString QueueFileName = QStringLiteral(".MetadataEvents.queue");
    static inline const QString VersionKey = QStringLiteral("version");

    // The shared coordinator on the store manager's stack, in
    // defaultCacheFolderPath(). Null when the cache folder cannot be made or
    // the stack cannot be built (asked again at the next call).
    static OGMetadataCoordinator* sharedCoordinator();
    // For tests: stops and forgets the shared coordinator.
    static void resetSharedCoordinator();
    // $XDG_CACHE_HOME/Varnoth/Metadata/com.orlenwick.varnoth4 (".DEBUG"
    // appended under the debug database switch).
    static QString defaultCacheFolderPath();

    // A coordinator of the given stack keeping its stubs in `cacheFolderPath`,
    // which is created; null when it cannot be.
    static std::unique_ptr<OGMetadataCoordinator>
    create(const QString& cacheFolderPath, std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator);
    ~OGMetadataCoordinator() override;

    const QString& cacheFolderPath() const { return m_cacheFolderPath; }

    // Starts the worker thread, which reads the saved queue, and begins listening to
    // saves; a cache older than CurrentCacheVersion is rewritten whole
    // (update-all UpdateAllDelayMs later on this thread's event loop).
    void startup();
    // The clock the update-all's delay runs on (the system's unless set);
    // set before startup().
    void setClock(std::shared_ptr<Clock> clock) { m_pipeline.setClock(std::move(clock)); }
    // Stops the worker after its current event and saves what is pending.
    // Runs by itself when the application is about to quit.
    void stop();
    bool isRunning() const { return m_pipeline.isRunning(); }
    // Nothing queued and the worker between events.
    bool isIdle() const;
    // Events queued or being handled: a batch of the queue file at the most,
    // with what saves brought.
    qint64 pendingCount() const { return m_pipeline.pendingCount(); }

    // The version the cache on disk claims; 0 for a missing or unreadable file.
    quint64 cacheVersion() const;

    // "AA/BB" for a uuid: the low four bits of its bytes 1 and 2, as two
    // decimal digits each; nothing for a string that is no uuid.
    static std::optional<QString> stubFolderForUUID(const QString& uuid);
    // The file name extension of the stubs of a type identifier, empty when
    // the type is not one of ours.
    QString filenameExtensionForType(const QString& type) const { return m_extensions.value(type); }
    // The path of the item's stub; nothing for an item without a valid uuid or
    // of a type without an extension. With `createFolders` the two folders
    // are made (failure logged, no path).
    std::optional<QString> metadataStubPathForItem(const OGItem& item, bool createFolders) const;

private:
    OGMetadataCoordinator(QString cacheFolderPath,
                          std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator);

    using Pipeline = OGSavePipeline<OGMetadataCoordinatorEvent>;

    void buildExtensionTable();
    // The pipeline's handler.
    QList<OGMetadataCoordinatorEvent> eventsForSave(const objectstore::SaveNotificationRef& notification) override;
    void workerWillStart() override;
    void workerDidFinish() override;
    Pipeline::Outcome handleEvent(const OGMetadataCoordinatorEvent& event) override;
    Pipeline::Outcome eventDidEnd(const OGMetadataCoordinatorEvent& event, bool drained) override;
    void writeStubForObjectURI(objectstore::ManagedObjectContext& context, const QUrl& uri);
    void deleteStub(const QString& path) const;
    void enqueueUpdateAll(objectstore::ManagedObjectContext& context);
    void writeVersionFile() const;
    void readQueueFile(qint64 offset);
    void saveQueue(const QList<OGMetadataCoordinatorEvent>& remaining) const;
    QString versionFilePath() const;
    QString queueFilePath() const;

    QString m_cacheFolderPath;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    QHash<QString, QString> m_extensions;

    std::mutex m_lock; // start and stop
    Pipeline m_pipeline;
    // The worker's.
    std::unique_ptr<objectstore::ManagedObjectContext> m_context;
    // The first read of the queue file waits for the next turn of the event loop.
    bool m_queueFileScheduled = false;
};
