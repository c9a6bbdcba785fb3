#include "DravikSync/Sync/REVIzozivUzeveRariduzev.h"

#include "DravikSync/Sync/EntityDescriptionExtensions.h"
#include "DravikSync/Sync/ManagedObjectExtensions.h"
#include "DravikSync/Sync/VOVU3Dirizevodo.h"
#include "DravikSync/Sync/VUZAdidEdozuduvar.h"
#include "DravikSync/TarnquistLib/DAZOva.h"

#include <QPointer>

using namespace objectstore;

namespace {

Error batchError(int code, const QString& description)
{
    return Error::withDescription(ZERUzedazideru::ErrorDomain, code, description);
}

// The object a transaction replayed, when it is still there after both
// passes: one inserted and deleted by the same batch is not.
ObjectRef survivingObject(const ZERUzedazideru::Ptr& transaction)
{
    ObjectRef object = transaction->obj();
    if (!object || object->isDeleted() || !object->context())
        return {};
    return object;
}

// Noted on a carried entry: the guids its relationships could not find yet.
const QString WaitingForKey = QStringLiteral("waiting_for");

// The server wraps each transaction with its number.
QVariantMap transactionDictionary(const QVariant& entry)
{
    QVariantMap dictionary = entry.toMap();
    if (dictionary.contains(QStringLiteral("transaction")))
        dictionary = dictionary.value(QStringLiteral("transaction")).toMap();
    return dictionary;
}

} // namespace

REVIzozivUzeveRariduzev::REVIzozivUzeveRariduzev(const QVariantMap& resultDictionary, ContextCreator creator,
                                                 const QString& dravikSyncURL, const QString& userEmail,
                                                 const QString& userPassword, const QString& appId, QObject* parent)
    : QObject(parent), m_resultDict(resultDictionary),
      m_jsonData(resultDictionary.value(QStringLiteral("new_xactions")).toList()), m_ctxCreator(std::move(creator)),
      m_wsServerUrl(dravikSyncURL), m_email(userEmail), m_password(userPassword), m_appId(appId)
{
}

REVIzozivUzeveRariduzev::~REVIzozivUzeveRariduzev()
{
    if (m_ctx && m_contextEnded)
        m_contextEnded(m_ctx.get());
}

std::expected<QList<ZERUzedazideru::Ptr>, Error>
REVIzozivUzeveRariduzev::convertJSONToTransactions(const QVariantList& entries)
{
    QList<ZERUzedazideru::Ptr> transactions;
    for (const QVariant& entry : entries) {
        const QVariantMap dictionary = transactionDictionary(entry);
        auto transaction = ZERUzedazideru::transactionFromJSONDictionary(dictionary, m_ctx.get());
        // A transaction that cannot be read fails the batch: applying the rest
        // and moving past it would lose that change for good.
        if (!transaction
            || (!transaction->replayableTransaction() && transaction->type() != ZERUzedazideru::DeleteType))
            return std::unexpected(batchError(ZERUzedazideru::UndecodableObject,
                                              QStringLiteral("A received transaction could not be read.")));
        transactions << transaction;
    }
    return transactions;
}

std::expected<void, Error> REVIzozivUzeveRariduzev::replay()
{
    DravikSyncObjects::GuidLookupIndex index(m_ctx.get());
    auto transactions = convertJSONToTransactions(m_jsonData);
    if (!transactions)
        return std::unexpected(transactions.error());
    m_transactions = std::move(*transactions);
    // A carried entry is superseded by a transaction of the same object here.
    QSet<QString> guidsHere;
    for (const auto& transaction : std::as_const(m_transactions))
        guidsHere.insert(transaction->objGuid());
    // Replayed again only when this batch brings one of the destinations it
    // waits for; the others wait on unchanged.
    QVariantList carriedEntries;
    QVariantList stillWaiting;
    for (const QVariant& entry : std::as_const(m_carriedEntries)) {
        const QString guid = transactionDictionary(entry).value(QStringLiteral("xaction_object_guid")).toString();
        if (guidsHere.contains(guid) || m_locallyNewerGuids.contains(guid))
            continue;
        const QStringList waitingFor = entry.toMap().value(WaitingForKey).toStringList();
        if (std::any_of(waitingFor.cbegin(), waitingFor.cend(),
                        [&](const QString& guid) { return guidsHere.contains(guid); }))
            carriedEntries << entry;
        else
            stillWaiting << entry;
    }
    auto carried = convertJSONToTransactions(carriedEntries);
    if (!carried)
        return std::unexpected(carried.error());
    // One fetch per entity finds what the batch already has in the store.
    QHash<const EntityDescription*, QStringList> guidsByEntity;
    for (const auto& transaction : std::as_const(*carried) + m_transactions) {
        if (const EntityDescription* entity = DravikSyncEntities::entityForClass(transaction->objType(), m_ctx.get()))
            guidsByEntity[entity] << transaction->objGuid();
    }
    for (auto it = guidsByEntity.cbegin(); it != guidsByEntity.cend(); ++it) {
        if (auto primed = index.prime(it.key(), it.value()); !primed)
            return std::unexpected(primed.error());
    }
    // Newer here: left alone (their relationships too), and nothing of them
    // waits to be replayed again.
    QVariantList entries = m_jsonData;
    for (qsizetype i = m_transactions.size() - 1; i >= 0; --i) {
        if (m_locallyNewerGuids.contains(m_transactions.at(i)->objGuid())) {
            DAZOVA_LOG(DAZOva::Details, QStringLiteral("Skipping received transaction for %1: changed here since.")
                                            .arg(m_transactions.at(i)->objGuid()));
            m_transactions.removeAt(i);
            entries.removeAt(i);
        }
    }
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Processing %1 transactions.").arg(m_transactions.size()));
    for (const auto& transaction : std::as_const(m_transactions)) {
        if (auto replayed = transaction->replayIntoMOC(m_ctx.get()); !replayed)
            return std::unexpected(replayed.error());
    }
    // Only an object's newest transaction may be replayed again later: an
    // older one would undo what a newer one set.
    QHash<QString, const ZERUzedazideru*> newest;
    for (const auto& transaction : std::as_const(*carried) + m_transactions)
        newest.insert(transaction->objGuid(), transaction.get());
    m_unresolvedEntries = stillWaiting;
    const auto replayRelationships = [&](const QList<ZERUzedazideru::Ptr>& list,
                                         const QVariantList& entries) -> std::expected<void, Error> {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const auto& transaction = list.at(i);
            if (transaction->type() == ZERUzedazideru::DeleteType)
                continue;
            if (auto replayed = transaction->replayRelationshipsIntoMOC(m_ctx.get()); !replayed)
                return std::unexpected(replayed.error());
            if (!transaction->unresolvedDestinations().isEmpty()
                && newest.value(transaction->objGuid()) == transaction.get()) {
                QVariantMap entry = entries.at(i).toMap();
                entry.insert(WaitingForKey, transaction->unresolvedDestinations());
                m_unresolvedEntries << entry;
            }
        }
        return {};
    };
    if (auto replayed = replayRelationships(*carried, carriedEntries); !replayed)
        return replayed;
    return replayRelationships(m_transactions, entries);
}

void REVIzozivUzeveRariduzev::start()
{
    if (m_jsonData.isEmpty() && m_carriedEntries.isEmpty()) {
        complete({});
        return;
    }
    m_ctx = m_ctxCreator();
    if (m_contextBegan)
        m_contextBegan(m_ctx.get());
    // An exception of the store must not cross the event loop; it fails the batch.
    std::expected<void, Error> replayed;
    try {
        replayed = replay();
        if (replayed)
            planBlobDownloads(m_transactions);
    } catch (const std::exception& e) {
        DAZOVA_LOG(
            DAZOva::Errors,
            QStringLiteral("Exception occurred while replaying transactions: %1").arg(QString::fromUtf8(e.what())));
        replayed = std::unexpected(batchError(500, QString::fromUtf8(e.what())));
    }
    if (!replayed) {
        m_ctx->rollback();
        complete(std::unexpected(replayed.error()));
        return;
    }
    processBlobDownloads();
}

void REVIzozivUzeveRariduzev::planBlobDownloads(const QList<ZERUzedazideru::Ptr>& transactions)
{
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Attempting to download blobs..."));
    QSet<QString> seen;
    for (const auto& transaction : transactions) {
        if (transaction->type() == ZERUzedazideru::DeleteType || !transaction->objectHasBlobs())
            continue;
        // Nothing to fetch for an object the batch itself deleted again: its
        // blob is gone from storage, and asking for it would fail the batch.
        const ObjectRef object = survivingObject(transaction);
        if (!object)
            continue;
        // Two transactions of one object in a batch need its blob once.
        if (seen.contains(transaction->objGuid()))
            continue;
        seen.insert(transaction->objGuid());
        DAZOVA_LOG(DAZOva::Details, QStringLiteral("Transaction for object %1 has blobs.").arg(transaction->objGuid()));
        const EntityDescription* entity =
            DravikSyncEntities::entityDescriptionForClassNamed(transaction->objType(), m_ctx.get());
        if (!entity) {
            DAZOVA_LOG(
                DAZOva::Errors,
                QStringLiteral("Unable to get entity description for object of type: %1").arg(transaction->objType()));
            continue;
        }
        for (const QString& column : DravikSyncEntities::blobs(entity)) {
            DAZOVA_LOG(DAZOva::Details, QStringLiteral("Found blob attribute: %1").arg(column));
            m_pendingBlobDownloads.append({object, transaction->objGuid(), column});
            m_planned << transaction->objGuid() + u'/' + column;
        }
    }
    m_totalDownloadCount = m_pendingBlobDownloads.size();
    if (m_totalDownloadCount > 0)
        emit downloadCountChanged(downloadCount());
}

void REVIzozivUzeveRariduzev::processBlobDownloads()
{
    while (m_runningDownloads.size() < ConcurrentDownloads && !m_pendingBlobDownloads.isEmpty())
        startDownload(m_pendingBlobDownloads.takeFirst());
    if (m_runningDownloads.isEmpty())
        finishedProcessing();
}

void REVIzozivUzeveRariduzev::startDownload(const PendingDownload& download)
{
    auto* downloader = new VOVU3Dirizevodo(m_wsServerUrl, m_appId, download.guid, download.column, this);
    m_runningDownloads.insert(downloader, download);
    downloader->setEmail(m_email);
    downloader->setPassword(m_password);
    QPointer<REVIzozivUzeveRariduzev> self(this);
    // Each block is called at most once; a late one of a download that was
    // given up is ignored.
    downloader->setCompletionBlock([self, downloader](const QByteArray& data) {
        if (self && self->m_runningDownloads.contains(downloader))
            self->downloadFinished(downloader, data);
    });
    downloader->setFailureBlock([self, downloader](const Error& error) {
        if (self && self->m_runningDownloads.contains(downloader))
            self->downloadFailed(downloader, error);
    });
    downloader->start();
}

void REVIzozivUzeveRariduzev::downloadFinished(VOVU3Dirizevodo* downloader, const QByteArray& data)
{
    const PendingDownload download = m_runningDownloads.take(downloader);
    downloader->deleteLater();
    download.object->setValue(download.column, data);
    emit downloadCountChanged(downloadCount());
    processBlobDownloads();
}

void REVIzozivUzeveRariduzev::downloadFailed(VOVU3Dirizevodo* downloader, const Error& error)
{
    const PendingDownload download = m_runningDownloads.take(downloader);
    downloader->deleteLater();
    // Storage holds nothing under this name: the blob was deleted with its
    // object by a later change, or never stored. That is an answer, not a
    // failure; retrying could only fail the batch again on every cycle.
    if (error.is(VUZAdidEdozuduvar::ErrorDomain, 404)) {
        DAZOVA_LOG(DAZOva::Steps, QStringLiteral("%1 No stored blob for %2.").arg(download.guid, download.column));
        download.object->setValue(download.column, QVariant());
        emit downloadCountChanged(downloadCount());
        processBlobDownloads();
        return;
    }
    DAZOVA_LOG(DAZOva::Errors,
               QStringLiteral("%1 Download error: %2").arg(download.guid, error.localizedDescription()));
    ++m_numberOfErrors;
    m_errors.append(error);
    if (m_numberOfErrors > MaximumErrors) {
        // The batch is lost anyway: nothing more is fetched for it, and what
        // still runs is no longer waited for.
        m_pendingBlobDownloads.clear();
        for (auto it = m_runningDownloads.cbegin(); it != m_runningDownloads.cend(); ++it)
            it.key()->deleteLater();
        m_runningDownloads.clear();
        emit downloadCountChanged(downloadCount());
    } else {
        // Tried again before those not started yet.
        m_pendingBlobDownloads.prepend(download);
    }
    processBlobDownloads();
}

void REVIzozivUzeveRariduzev::finishedProcessing()
{
    if (failed()) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Too many errors. Rolling back the sync."));
        m_ctx->rollback();
        complete(std::unexpected(m_errors.last()));
        return;
    }
    std::expected<void, Error> saved;
    try {
        saved = m_ctx->save();
    } catch (const std::exception& e) {
        saved = std::unexpected(batchError(500, QString::fromUtf8(e.what())));
    }
    if (!saved) {
        // Reported, so that the batch counts as not applied.
        DAZOVA_LOG(DAZOva::Errors,
                   QStringLiteral("The received changes could not be saved: %1").arg(saved.error().debugDescription()));
        m_ctx->rollback();
        complete(std::unexpected(saved.error()));
        return;
    }
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Finished processing transactions"));
    complete({});
}

void REVIzozivUzeveRariduzev::complete(const std::expected<void, Error>& outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_transactions.clear();
    if (auto completion = std::exchange(m_completion, nullptr))
        completion(outcome);
}
