/*
 * Drives a blob upload as a chain of callbacks: start() asks for the write form, upload() posts
 * m_data with the form's fields, and confirm() reports the hash. Each step begins only in the
 * success callback of the one before. m_data is read for the POST and again for the hash, so it
 * must stay unchanged from start() until the confirmation is sent.
 */
#include "DravikSync/Sync/VIDE3Vovedevu.h"

#include "DravikSync/Sync/DEDUrudOruzirod.h"
#include "DravikSync/Sync/JSONWebCommand.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"

VIDE3Vovedevu::VIDE3Vovedevu(const QString& wsServerURL, const QString& amazonURL, const QString& appId,
                             const QString& guid, const QString& columnName, QObject* parent)
    : PresignedBlobRequest(wsServerURL, amazonURL, appId, guid, columnName, parent)
{
}

void VIDE3Vovedevu::start()
{
    requestPresignedURL(
        QStringLiteral("write.json"), [this](const QVariantMap& reply) { upload(reply); },
        [this](const Error& error) {
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Error occurred uploading blob for %1 - %2: %3")
                                           .arg(guid(), colname(), error.localizedDescription()));
            reportFailure(error);
        });
}

void VIDE3Vovedevu::upload(const QVariantMap& writeForm)
{
    const QString url = writeForm.value(QStringLiteral("url")).toString();
    // A reply with no "url", or an empty one, ends the upload here, before any earlier transfer is
    // touched.
    if (url.isEmpty()) {
        reportFailure(malformedReply(QStringLiteral("write.json")));
        return;
    }
    const QVariantMap signature = writeForm.value(QStringLiteral("signature")).toMap();
    // A repeated start() replaces the earlier transfer. The QPointer is null if that one is
    // already gone, and deleting null does nothing.
    delete m_upload;
    m_upload = new DEDUrudOruzirod(url, m_data, this);
    m_upload->setFormFields(signature);
    m_upload->setGuid(guid());
    m_upload->setCompletionBlock([this] { confirm(); });
    m_upload->setFailureBlock([this](const Error& error) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Error verifying blob upload for %1 - %2: %3")
                                       .arg(guid(), colname(), error.localizedDescription()));
        reportFailure(error);
    });
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Uploading blob for: %1 - %2").arg(guid(), colname()));
    m_signatureData = signature;
    m_upload->start();
}

void VIDE3Vovedevu::confirm()
{
    // The hash is computed from m_data at this moment, not from a copy kept by upload().
    const QString hash = Tarnquist::sha1HexHash(m_data);
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Hash size: %1").arg(hash.size()));
    // The confirmation carries no credentials: the session cookie of the
    // write form stands for them.
    auto* command =
        new JSONWebCommand(MutableURLRequest::postRequestForURL(blobURL(QStringLiteral("wrote.json")),
                                                                QVariantMap{{QStringLiteral("hash"), hash}}),
                           this);
    command->setCompletionBlock([this](const QVariantMap& reply) {
        if (m_completionBlock)
            m_completionBlock(reply);
    });
    command->setFailureBlock([this](const Error& error) { reportFailure(error); });
    // The block belongs to the command, so deletion is deferred to the event loop instead of
    // destroying the command while its own block runs.
    command->setFinallyBlock([command] { command->deleteLater(); });
    command->start();
}
