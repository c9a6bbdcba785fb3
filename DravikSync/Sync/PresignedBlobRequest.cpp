/*
 * Carries out the two-step exchange behind a blob transfer: ask the sync server for a presigned
 * URL, then talk to storage with it. A subclass calls requestPresignedURL, checks the reply with
 * presignedURL and passes a transfer to startTransfer. Credentials are read when the first step
 * begins and the failure block is copied when the second does, so both must be set before start.
 */
#include "DravikSync/Sync/PresignedBlobRequest.h"

#include "DravikSync/Sync/JSONWebCommand.h"
#include "DravikSync/Sync/MutableURLRequest.h"
#include "DravikSync/Sync/VUZAdidEdozuduvar.h"
#include "DravikSync/TarnquistLib/DAZOva.h"

PresignedBlobRequest::PresignedBlobRequest(const QString& wsServerURL, const QString& amazonURL, const QString& appId,
                                           const QString& guid, const QString& columnName, QObject* parent)
    : QObject(parent), m_wsServerURL(wsServerURL), m_amazonURL(amazonURL), m_appId(appId), m_guid(guid),
      m_colname(columnName)
{
}

// The leaf is inserted as it stands, so it must already be fit for a path, as "read.json" is. The
// other parts are filled in by the same arg call: a guid "a/b" becomes "a%2Fb", and a chained call
// would take its "%2" for a placeholder.
QUrl PresignedBlobRequest::blobURL(const QString& leaf) const
{
    // Guids hold ":" and may hold "/" or "%": every segment is encoded, so the
    // server sees the names as they are.
    const QString path = QStringLiteral("/client_apps/%1/blobs/%2/%3/%4")
                             .arg(MutableURLRequest::percentEncodePathSegment(m_appId),
                                  MutableURLRequest::percentEncodePathSegment(m_guid),
                                  MutableURLRequest::percentEncodePathSegment(m_colname), leaf);
    return QUrl(m_wsServerURL + path, QUrl::StrictMode);
}

void PresignedBlobRequest::requestPresignedURL(const QString& leaf, std::function<void(const QVariantMap&)> onReply,
                                               std::function<void(const Error&)> onFailure)
{
    MutableURLRequest request = MutableURLRequest::requestWithURL(blobURL(leaf), {});
    // One non-empty credential is enough to send the header.
    if (!m_email.isEmpty() || !m_password.isEmpty())
        request.addAuthenticationForUsername(m_email, m_password);
    auto* command = new JSONWebCommand(request, this);
    command->setCompletionBlock(std::move(onReply));
    command->setFailureBlock(std::move(onFailure));
    // Deletion waits for the event loop, so the command still exists while its own block runs.
    command->setFinallyBlock([command] { command->deleteLater(); });
    command->start();
}

void PresignedBlobRequest::reportFailure(const Error& error) const
{
    if (m_failureBlock)
        m_failureBlock(error);
}

Error PresignedBlobRequest::malformedReply(const QString& leaf)
{
    // The 502 is assigned here and is not the status the server sent.
    return Error::withDescription(QStringLiteral("com.draviksync"), 502,
                                  QStringLiteral("The server's answer to %1 names no storage URL.").arg(leaf));
}

std::optional<QUrl> PresignedBlobRequest::presignedURL(const QVariantMap& reply, const QString& leaf) const
{
    const QString url = reply.value(QStringLiteral("url")).toString();
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Got presigned url... %1").arg(url));
    const QUrl parsed(url, QUrl::StrictMode);
    // A relative URL can be valid to QUrl yet names no host to contact, so it is rejected too. The
    // failure is reported here; a caller that gets nullopt should just stop.
    if (url.isEmpty() || !parsed.isValid() || parsed.isRelative()) {
        reportFailure(malformedReply(leaf));
        return std::nullopt;
    }
    return parsed;
}

void PresignedBlobRequest::startTransfer(std::unique_ptr<VUZAdidEdozuduvar> transfer,
                                         std::function<void(const QByteArray&)> completion)
{
    // Ownership moves from the unique_ptr to the QObject parent, so the transfer has a single
    // owner. The blocks are in place before start, so even an immediate outcome reaches them.
    VUZAdidEdozuduvar* running = transfer.release();
    running->setParent(this);
    running->setCompletionBlock(std::move(completion));
    running->setFailureBlock(m_failureBlock);
    running->start();
}
