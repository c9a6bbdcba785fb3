// The blob operations of a chunk: after the chunk's transactions request has
// been answered, each blob of its objects is uploaded (or, for a deleted
// object, removed from storage), a few at a time, before the reply is handled.
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"

#include "DravikSync/Sync/EntityDescriptionExtensions.h"
#include "DravikSync/Sync/REVIzozivUzeveRariduzev.h"
#include "DravikSync/Sync/VIDE3Vovedevu.h"
#include "DravikSync/Sync/VURU3Vuvadar.h"
#include "DravikSync/TarnquistLib/DAZOva.h"

using namespace objectstore;

struct VIDAzavUzirerivuv::PendingBlobOperation
{
    ZERUzedazideru::Ptr transaction;
    QString guid;
    QString column;
    bool remove = false;
    QPointer<PresignedBlobRequest> running;
};

namespace {

// Lets go of an operation's request, which may be calling this very moment.
void releaseRequest(QPointer<PresignedBlobRequest>& running)
{
    if (running)
        running->deleteLater();
    running = nullptr;
}

} // namespace

void VIDAzavUzirerivuv::addBlobUploadOperationForTransaction(const ZERUzedazideru::Ptr& transaction)
{
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("(VIDAzavUzirerivuv) Adding blob upload operation..."));
    const EntityDescription* entity =
        DravikSyncEntities::entityDescriptionForClassNamed(transaction->objType(), m_ctx.get());
    for (const QString& column : DravikSyncEntities::blobs(entity)) {
        auto operation = std::make_shared<PendingBlobOperation>();
        operation->transaction = transaction;
        operation->guid = transaction->objGuid();
        operation->column = column;
        operation->remove = transaction->type() == ZERUzedazideru::DeleteType;
        m_pendingBlobUploads.append(operation);
    }
}

QStringList VIDAzavUzirerivuv::pendingBlobUploads() const
{
    QStringList list;
    for (const auto& operation : m_runningBlobUploads + m_pendingBlobUploads)
        list << QStringLiteral("%1 %2/%3")
                    .arg(operation->remove ? QStringLiteral("DELETE") : QStringLiteral("UPLOAD"), operation->guid,
                         operation->column);
    return list;
}

REVIzozivUzeveRariduzev* VIDAzavUzirerivuv::currentWriteOperation() const
{
    return m_writeOperation.data();
}

void VIDAzavUzirerivuv::dropPendingBlobUploads()
{
    ++m_blobGeneration;
    for (const auto& operation : std::as_const(m_runningBlobUploads))
        releaseRequest(operation->running);
    m_runningBlobUploads.clear();
    m_pendingBlobUploads.clear();
}

void VIDAzavUzirerivuv::processPendingBlobUploads()
{
    if (m_pendingBlobUploads.isEmpty() && m_runningBlobUploads.isEmpty()) {
        // Every blob of the chunk is stored: now the held reply is handled,
        // paged download included.
        if (auto reply = std::exchange(m_latestSyncResult, std::nullopt))
            continueWithChangesReply(*reply);
        return;
    }
    m_currentUploadObjectNumber = m_totalObjectsToUpload - m_pendingBlobUploads.size() - m_runningBlobUploads.size();
    updateSyncStatusWithMessage(QStringLiteral("Uploading object %1/%2 (--/--)...")
                                    .arg(m_currentUploadObjectNumber + 1)
                                    .arg(m_totalObjectsToUpload),
                                -1);
    while (m_runningBlobUploads.size() < ConcurrentBlobOperations && !m_pendingBlobUploads.isEmpty()) {
        m_runningBlobUploads.append(m_pendingBlobUploads.takeFirst());
        startBlobOperation(m_runningBlobUploads.last());
    }
}

void VIDAzavUzirerivuv::startBlobOperation(const std::shared_ptr<PendingBlobOperation>& operation)
{
    const quint64 generation = m_blobGeneration;
    PresignedBlobRequest* request = nullptr;
    if (operation->remove) {
        auto* deleter =
            new VURU3Vuvadar(m_serverUrl, m_blobStorageURL, m_appId, operation->guid, operation->column, this);
        deleter->setCompletionBlock(
            [this, generation, operation](const QByteArray&) { blobOperationSucceeded(generation, operation); });
        request = deleter;
    } else {
        const ObjectRef object = operation->transaction->obj();
        if (!object || object->isDeleted() || !object->context()) {
            // Deleted since the chunk went out: its delete, still pending,
            // removes the blob; there is nothing to store for it now.
            QMetaObject::invokeMethod(
                this, [this, generation, operation] { blobOperationSucceeded(generation, operation); },
                Qt::QueuedConnection);
            return;
        }
        auto* uploader =
            new VIDE3Vovedevu(m_serverUrl, m_blobStorageURL, m_appId, operation->guid, operation->column, this);
        // The value now, not when the chunk was made: the storage gets the newest bytes.
        uploader->setData(object->value(operation->column).toByteArray());
        uploader->setCompletionBlock(
            [this, generation, operation](const QVariantMap&) { blobOperationSucceeded(generation, operation); });
        request = uploader;
    }
    // In the name the lock was taken in; the session cookie alone would do
    // while it lasts.
    request->setEmail(m_lockCredentials.first);
    request->setPassword(m_lockCredentials.second);
    request->setFailureBlock(
        [this, generation, operation](const Error& error) { blobOperationFailed(generation, operation, error); });
    operation->running = request;
    request->start();
}

void VIDAzavUzirerivuv::blobOperationSucceeded(quint64 generation,
                                               const std::shared_ptr<PendingBlobOperation>& operation)
{
    if (generation != m_blobGeneration || !m_runningBlobUploads.removeOne(operation))
        return;
    m_failedBlobUploadCount = 0;
    releaseRequest(operation->running);
    // The request, deleted later, still holds the operation: without its
    // transaction it no longer keeps the object registered in the engine's
    // context once the chunk is stored.
    operation->transaction.reset();
    processPendingBlobUploads();
}

void VIDAzavUzirerivuv::blobOperationFailed(quint64 generation, const std::shared_ptr<PendingBlobOperation>& operation,
                                            const Error& error)
{
    if (generation != m_blobGeneration || !m_runningBlobUploads.removeOne(operation))
        return;
    DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Blob upload failed for: %1").arg(operation->guid));
    releaseRequest(operation->running);
    if (++m_failedBlobUploadCount > MaximumBlobUploadFailures) {
        // Given up: no further attempt, and the held reply goes with the
        // chunk. The server rolls the chunk back, so replaying that reply
        // would store a HIGHEST_XACTION past changes it no longer has.
        dropPendingBlobUploads();
        m_latestSyncResult.reset();
        handleFailedChangesCommandWithError(error);
        return;
    }
    // Tried again, before those not started yet.
    m_pendingBlobUploads.prepend(operation);
    processPendingBlobUploads();
}
