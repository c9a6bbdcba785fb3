#pragma once

#include "DravikSync/Sync/ZERUzedazideru.h"
#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <memory>

class VOVU3Dirizevodo;

// Applies one batch of received transactions to the store: in a context of its
// own, every transaction's object first, then every relationship (a
// destination may arrive later in the same batch), then the blobs of the
// replayed objects from storage, a few at a time so that their round trips
// overlap; then one save, or a rollback when the batch cannot be applied whole.
//
// Runs on the engine's thread: the downloads answer there, and so the
// context, its objects and the counters below are never shared between threads.
class REVIzozivUzeveRariduzev : public QObject
{
    Q_OBJECT
public:
    using ContextCreator = std::function<std::unique_ptr<objectstore::ManagedObjectContext>()>;
    using Completion = std::function<void(const std::expected<void, Error>& outcome)>;
    using ContextHook = std::function<void(objectstore::ManagedObjectContext* context)>;

    // More failed downloads than this in one batch roll the whole batch back.
    static constexpr qint64 MaximumErrors = 5;
    static constexpr int ConcurrentDownloads = 4;

    REVIzozivUzeveRariduzev(const QVariantMap& resultDictionary, ContextCreator creator, const QString& dravikSyncURL,
                            const QString& userEmail, const QString& userPassword, const QString& appId,
                            QObject* parent = nullptr);
    ~REVIzozivUzeveRariduzev() override;

    const QVariantMap& resultDict() const { return m_resultDict; }
    const QVariantList& jsonData() const { return m_jsonData; }
    objectstore::ManagedObjectContext* ctx() const { return m_ctx.get(); }

    // Called with the operation's context once it exists, and again when the
    // operation is done with it (the engine ignores and merges its saves).
    void setContextHooks(ContextHook began, ContextHook ended)
    {
        m_contextBegan = std::move(began);
        m_contextEnded = std::move(ended);
    }
    void setCompletion(Completion completion) { m_completion = std::move(completion); }

    // A download applied page by page: received entries of earlier pages
    // whose relationships named an object that had not arrived yet. Their
    // relationships are replayed again with this batch (before its own, so
    // that the batch's newer state of an object wins), unless the batch holds
    // a newer transaction of the same object.
    void setCarriedEntries(const QVariantList& entries) { m_carriedEntries = entries; }
    // Objects this client changed after the server's copy: sent with the
    // request this reply answers, or still waiting to go. The server orders
    // those changes after what it sends back, so received transactions of
    // these objects are not replayed: they would undo the newer change here
    // for good (a chunk the server stored but whose reply never came is
    // received back after the process starts again).
    void setLocallyNewerGuids(const QSet<QString>& guids) { m_locallyNewerGuids = guids; }
    // After a successful save: the entries, carried or of this batch, whose
    // relationships still wait for a destination.
    const QVariantList& unresolvedEntries() const { return m_unresolvedEntries; }

    // Runs the batch; the completion is called once, after the save or the
    // rollback. An empty batch completes without making a context.
    void start();

    bool isFinished() const { return m_finished; }
    bool failed() const { return m_numberOfErrors > MaximumErrors; }
    qint64 numberOfErrors() const { return m_numberOfErrors; }
    const QList<Error>& errors() const { return m_errors; }
    qint64 totalDownloadCount() const { return m_totalDownloadCount; }
    // Downloads not done yet, running ones included.
    qint64 downloadCount() const { return m_pendingBlobDownloads.size() + m_runningDownloads.size(); }
    // Guid and attribute of every planned download, in order.
    QStringList plannedDownloads() const { return m_planned; }

signals:
    void downloadCountChanged(qint64 downloadCount);

private:
    struct PendingDownload
    {
        objectstore::ObjectRef object;
        QString guid;
        QString column;
    };

    std::expected<QList<ZERUzedazideru::Ptr>, Error> convertJSONToTransactions(const QVariantList& entries);
    std::expected<void, Error> replay();
    void planBlobDownloads(const QList<ZERUzedazideru::Ptr>& transactions);
    void processBlobDownloads();
    void startDownload(const PendingDownload& download);
    void downloadFinished(VOVU3Dirizevodo* downloader, const QByteArray& data);
    void downloadFailed(VOVU3Dirizevodo* downloader, const Error& error);
    void finishedProcessing();
    void complete(const std::expected<void, Error>& outcome);

    QVariantMap m_resultDict;
    QVariantList m_jsonData;
    ContextCreator m_ctxCreator;
    std::unique_ptr<objectstore::ManagedObjectContext> m_ctx;
    QString m_wsServerUrl;
    QString m_email;
    QString m_password;
    QString m_appId;
    ContextHook m_contextBegan;
    ContextHook m_contextEnded;
    Completion m_completion;
    QList<ZERUzedazideru::Ptr> m_transactions;
    QVariantList m_carriedEntries;
    QSet<QString> m_locallyNewerGuids;
    QVariantList m_unresolvedEntries;
    // Not started yet, in order.
    QList<PendingDownload> m_pendingBlobDownloads;
    QHash<VOVU3Dirizevodo*, PendingDownload> m_runningDownloads;
    QStringList m_planned;
    qint64 m_numberOfErrors = 0;
    QList<Error> m_errors;
    qint64 m_totalDownloadCount = 0;
    bool m_finished = false;
};
