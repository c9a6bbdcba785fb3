#pragma once

#include "platform/core/Error.h"

#include <QDate>
#include <QString>
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>

// A zip backup of the whole data folder, "Varnoth yyyy-MM-dd.zip" in the
// backups folder, holding the data folder itself as its top entry. It is
// written on a worker thread so that the caller's thread stays free to keep a
// progress panel running; files are streamed in pieces, large ones with zip64
// records, and keep their Unix modes.
//
// The data folder may hold the keychain's file store, so the archive is
// readable by its owner only. It is written under a hidden temporary name
// and takes its own name only once complete: a cancel, failure or kill leaves
// no archive that looks finished, and the next backup removes what a killed
// one left behind.
class OGPersistentStoreBackupTask
{
public:
    // Exit statuses besides 0 (success).
    static constexpr int FailedStatus = 1;
    static constexpr int CancelledStatus = 2;
    // What taskStatus() answers before the backup has ended.
    static constexpr int NotEndedStatus = -1;

    // A task for the store manager's data and backups folders; null when
    // either is missing and cannot be made.
    static std::unique_ptr<OGPersistentStoreBackupTask> backupTask();
    OGPersistentStoreBackupTask(QString dataFolder, QString backupsFolder);
    // Cancels a backup still running.
    ~OGPersistentStoreBackupTask();
    OGPersistentStoreBackupTask(const OGPersistentStoreBackupTask&) = delete;
    OGPersistentStoreBackupTask& operator=(const OGPersistentStoreBackupTask&) = delete;

    // Starts the backup; a task runs once.
    void execute();
    // Stops a running backup and waits for it: no archive is left.
    void cancel();
    void waitUntilExit();
    bool isRunning() const { return m_running.load(); }
    // 0 once the archive is complete under its name, FailedStatus or
    // CancelledStatus once it ended otherwise, NotEndedStatus before.
    int taskStatus() const { return m_status.load(); }
    // Why the backup failed (null on success and before the end).
    Error error() const;

    // Where the archive goes: set when the task starts, and final once it
    // ends (a name taken meanwhile by another backup moves it on).
    QString backupDestinationPath() const;
    // Bytes of the data folder's files read so far.
    qint64 bytesRead() const { return m_bytesRead.load(); }

    // "Varnoth yyyy-MM-dd.zip".
    static QString archiveName(const QDate& date);
    // Removes the temporary archives of backups that were killed, leaving
    // those of backups still under way in other processes.
    static void removeLeftoverArchives(const QString& backupsFolder);

private:
    void run();
    std::expected<void, Error> writeArchive(const QString& temporaryPath);
    std::expected<QString, Error> moveIntoPlace(const QString& temporaryPath);

    const QString m_dataFolder;
    const QString m_backupsFolder;
    std::thread m_thread;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_cancel = false;
    std::atomic<int> m_status = NotEndedStatus;
    std::atomic<qint64> m_bytesRead = 0;
    bool m_executed = false;
    mutable std::mutex m_lock;
    QString m_archiveName;
    QString m_backupDestinationPath;
    Error m_error;
};
