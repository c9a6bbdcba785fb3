/*
 * Fetches a blob in two hops: start() asks the sync server for a presigned URL, and the reply's
 * callback hands a GET of it to startTransfer(). The base gets an empty storage URL, since the
 * address comes from the reply.
 */
#include "DravikSync/Sync/VOVU3Dirizevodo.h"

#include "DravikSync/Sync/VUZAdidEdozuduvar.h"
#include "DravikSync/TarnquistLib/DAZOva.h"

VOVU3Dirizevodo::VOVU3Dirizevodo(const QString& wsServerURL, const QString& appId, const QString& guid,
                                 const QString& columnName, QObject* parent)
    : PresignedBlobRequest(wsServerURL, QString(), appId, guid, columnName, parent)
{
}

void VOVU3Dirizevodo::start()
{
    const QString leaf = QStringLiteral("read.json");
    DAZOVA_LOG(DAZOva::Details,
               QStringLiteral("Attempting to get presigned url from: %1").arg(blobURL(leaf).toString()));
    requestPresignedURL(
        leaf,
        [this, leaf](const QVariantMap& reply) {
            // No transfer starts unless the reply yields a URL. The leaf is captured by value
            // because the callback can outlive start().
            if (const auto url = presignedURL(reply, leaf))
                startTransfer(VUZAdidEdozuduvar::downloadUrl(*url), m_completionBlock);
        },
        [this](const Error& error) {
            DAZOVA_LOG(DAZOva::Errors,
                       QStringLiteral("Amazon S3 Error in downloading: %1").arg(error.localizedDescription()));
            reportFailure(error);
        });
}
