#pragma once

#include "platform/core/Clock.h"
#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/SQLiteStore.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <expected>
#include <functional>
#include <memory>

class QFileSystemWatcher;

namespace objectstore {
class PersistentStoreCoordinator;
}

// An SQLite store kept in step with the stores of other computers through
// transaction logs in the shared folder.
//
// Each save becomes one log, <content URL>/<content name>/<peer>/<sequence>,
// where the peer is the store's UUID (a rebuilt store is a new peer) and the
// sequence counts that peer's saves from 1. A log is a binary property list:
// its Lamport stamp, the sequences of other peers the store had imported,
// and per object its global ID (peer, root entity, row key at birth) with
// the attributes and to-ones the save wrote, or its deletion; to-many
// membership goes as per-member additions and removals. The log is recorded
// in the save's own transaction and written out after the commit; a log a
// kill kept back is written out at the next open.
//
// Logs of other peers are imported in dependency order (a log after the
// ones it had seen), each in one transaction with its applied-mark. A key of
// an object (attribute or to-one) takes the value of the latest writer by
// (stamp, peer); membership follows the same rule per member; a deletion is
// final. So every order of arrival ends in the same state. Imports run on the
// owner's queue (the thread of the object named at adding), never inside one
// of its saves: adding imports what is there before it returns, and later
// logs are imported as file events and the minute's rescan bring them. Each
// import posts DidImportNotification.
class UbiquitousStore : public QObject, private objectstore::SaveParticipant
{
    Q_OBJECT

public:
    static inline const QString ContentNameKey = QStringLiteral("NSPersistentStoreUbiquitousContentNameKey");
    static inline const QString ContentURLKey = QStringLiteral("NSPersistentStoreUbiquitousContentURLKey");
    // Sender: the coordinator. User info: InsertedKey, UpdatedKey, DeletedKey
    // (QVariantList of ManagedObjectID) and ImportNumberKey (qint64).
    static inline const QString DidImportNotification =
        QStringLiteral("NSPersistentStoreDidImportUbiquitousContentChangesNotification");
    static inline const QString InsertedKey = QStringLiteral("inserted");
    static inline const QString UpdatedKey = QStringLiteral("updated");
    static inline const QString DeletedKey = QStringLiteral("deleted");
    static inline const QString ImportNumberKey = QStringLiteral("importNumber");
    static constexpr qint64 RescanIntervalMs = 60 * 1000;

    // Adds the SQLite store at `path` to `coordinator`; `options.extras`
    // holds ContentNameKey (a plain folder name) and ContentURLKey (a local
    // file URL or path of an existing, writable folder). Call it on the
    // thread of `queue`, where imports will run. Fails, adding nothing, when
    // the options are missing or the content folder cannot be written.
    static std::expected<std::unique_ptr<UbiquitousStore>, Error>
    add(objectstore::PersistentStoreCoordinator& coordinator, const QString& path,
        const objectstore::StoreOptions& options, QObject* queue, std::shared_ptr<Clock> clock = Clock::system());
    // Stops recording and importing; the store stays in its coordinator.
    ~UbiquitousStore() override;
    // Stops recording and removes the store from its coordinator.
    void remove();

    objectstore::PersistentStore* store() const { return m_store; }
    objectstore::PersistentStoreCoordinator& coordinator() const { return m_coordinator; }
    QString peer() const { return m_peer; }
    // <content URL>/<content name>
    QString logFolder() const { return m_logFolder; }

    // Looks for new logs now and imports those that can be applied.
    void importNow();

    struct Import
    {
        qint64 number = 0;
        QList<objectstore::ManagedObjectID> inserted, updated, deleted;
    };
    // Imports not yet confirmed, oldest first.
    std::expected<QList<Import>, Error> unconfirmedImports() const;
    // Confirms the imports up to and including `number`.
    std::expected<void, Error> confirmImports(qint64 number);

    // Writes out the logs recorded but not yet written.
    std::expected<void, Error> publishPendingLogs();
    // For tests: records logs but keeps them back, as a kill right after a
    // commit would.
    void setPublishingSuspended(bool suspended);

    // Points of the work at which tests kill a process, to show that nothing
    // is lost or doubled whatever the moment.
    enum class Step {
        ReadingLog,      // a log of another peer was read, before it is parsed
        InsideImport,    // an import's rows are written, its transaction still open
        ImportCommitted, // an import is committed, its notification not yet posted
        ImportPosted,    // an import's notification was posted
        PublishingLog,   // a committed log is about to be written to the folder
        LogPublished,    // a log is in the folder, still in the outbox
    };
    // For tests: `observer` is called at each step, on the thread doing it,
    // by every store of the process (empty: none).
    static void setStepObserver(std::function<void(Step)> observer);

private:
    UbiquitousStore(objectstore::PersistentStoreCoordinator& coordinator, objectstore::SQLiteStore* store,
                    QString logFolder, std::shared_ptr<Clock> clock);

    std::expected<void, Error> willWrite(objectstore::StoreTransaction& transaction,
                                         const QList<objectstore::RowChange>& changes) override;
    void didCommit() override;

    struct PendingLog;
    struct LogFile;
    std::expected<void, Error> createTables();
    std::expected<bool, Error> apply(const PendingLog& log);
    void reportOnce(const QString& key, const QString& message);
    static void reachStep(Step step);
    void watchFolders();
    void detach();

    objectstore::PersistentStoreCoordinator& m_coordinator;
    objectstore::SQLiteStore* m_store = nullptr;
    QString m_peer;
    QString m_logFolder;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_rescanTimer;
    QFileSystemWatcher* m_watcher = nullptr;
    QMutex m_publishMutex;
    bool m_publishingSuspended = false;
    bool m_importing = false;
    bool m_importAgain = false;
    QSet<QString> m_reported;
    // Expires when the object dies, for loops that call out to observers.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
