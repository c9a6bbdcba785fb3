/*
 * Deletes a blob with the same two hops as a download: a presigned URL from the sync server, then
 * a transfer to it. It overrides the upload's start(), so the write form and confirmation steps do
 * not run.
 */
#include "DravikSync/Sync/VURU3Vuvadar.h"

#include "DravikSync/Sync/RURUvevUrizeza.h"
#include "DravikSync/TarnquistLib/DAZOva.h"

VURU3Vuvadar::VURU3Vuvadar(const QString& wsServerURL, const QString& appId, const QString& guid,
                           const QString& columnName, QObject* parent)
    : VIDE3Vovedevu(wsServerURL, QString(), appId, guid, columnName, parent)
{
}

VURU3Vuvadar::VURU3Vuvadar(const QString& wsServerURL, const QString& amazonURL, const QString& appId,
                           const QString& guid, const QString& columnName, QObject* parent)
    : VIDE3Vovedevu(wsServerURL, amazonURL, appId, guid, columnName, parent)
{
}

void VURU3Vuvadar::start()
{
    const QString leaf = QStringLiteral("delete.json");
    DAZOVA_LOG(DAZOva::Details,
               QStringLiteral("Attempting to get presigned url from: %1").arg(blobURL(leaf).toString()));
    requestPresignedURL(
        leaf,
        [this, leaf](const QVariantMap& reply) {
            // This m_completionBlock is the class's own and takes bytes. A block set through a
            // VIDE3Vovedevu reference lands in the upload's separate member, which a deletion does
            // not call.
            if (const auto url = presignedURL(reply, leaf))
                startTransfer(RURUvevUrizeza::downloadUrl(*url), m_completionBlock);
        },
        [this](const Error& error) {
            DAZOVA_LOG(DAZOva::Errors,
                       QStringLiteral("Amazon S3 Error in deleting: %1").arg(error.localizedDescription()));
            reportFailure(error);
        });
}
