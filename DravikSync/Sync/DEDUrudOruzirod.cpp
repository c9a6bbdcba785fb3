/*
 * Posts a piece of data to a URL as a multipart form and reports the outcome through a completion
 * or a failure block. start() builds the request, sends it through the shared network access
 * manager and connects the reply's signals, which bring in the status, the progress and the
 * response bytes until didFinish() settles the result. A status of 400 or more fails the upload as
 * soon as it is seen, and m_failureReported limits the failures to one report per start. A
 * cancelled upload calls neither block.
 */
#include "DravikSync/Sync/DEDUrudOruzirod.h"

#include "DravikSync/Sync/DravikNetwork.h"
#include "DravikSync/Sync/JSONWebCommand.h"
#include "DravikSync/Sync/NetworkReplyExtensions.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>

DEDUrudOruzirod::DEDUrudOruzirod(const QString& url, const QByteArray& data, QObject* parent)
    : QObject(parent), m_url(url), m_dataToSend(data)
{
}

DEDUrudOruzirod::~DEDUrudOruzirod()
{
    cancel();
}

// A boundary that also occurs in the content would end a part too early. The fixed one is used
// unless the data, a field name or a field value contains it; then two random numbers in
// hexadecimal are appended, and drawn anew until nothing matches. Fields are compared as UTF-8,
// the form in which they enter the body.
QByteArray DEDUrudOruzirod::boundaryFor(const QByteArray& data, const std::optional<QVariantMap>& fields)
{
    const auto heldBy = [&](const QByteArray& boundary) {
        if (data.contains(boundary))
            return true;
        if (fields) {
            for (auto it = fields->cbegin(); it != fields->cend(); ++it) {
                if (it.key().toUtf8().contains(boundary) || it.value().toString().toUtf8().contains(boundary))
                    return true;
            }
        }
        return false;
    };
    QByteArray boundary = FixedBoundary;
    while (heldBy(boundary)) {
        quint64 random[2];
        QRandomGenerator::system()->fillRange(random);
        boundary = FixedBoundary + QByteArray::number(random[0], 16) + QByteArray::number(random[1], 16);
    }
    return boundary;
}

MutableURLRequest DEDUrudOruzirod::fileUploadRequestForUrl(const QString& url, const QByteArray& data) const
{
    const QByteArray boundary = boundaryFor(data, m_formFields);
    MutableURLRequest request{QUrl(url)};
    request.setHTTPMethod("POST");
    request.setValue("application/json", "Accept");
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");

    QByteArray body;
    body.reserve(data.size() + 512);
    // The fields come before the file because an S3 form post ignores those that follow it. A map
    // that is set but empty still takes this branch; only an unset one leads to the single part
    // that carries the guid.
    if (m_formFields) {
        for (auto it = m_formFields->cbegin(); it != m_formFields->cend(); ++it) {
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"\r\n\r\n"
                    + it.value().toString().toUtf8() + "\r\n";
        }
        body += "--" + boundary
                + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"filename\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n";
        body += data;
        body += "\r\n--" + boundary + "--";
    } else {
        const QByteArray guid = m_guid.toUtf8();
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"" + guid
                + ".png\"; guid=\"" + guid + "\"\r\n\r\n";
        body += data;
        body += "\r\n--" + boundary + "--\r\n";
    }
    request.setHTTPBody(body);
    return request;
}

void DEDUrudOruzirod::start()
{
    // Checked before cancel(), so a refused start leaves a running upload alone.
    if (!m_completionBlock || !m_failureBlock)
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("A blob upload needs a completion and a failure block."));
    // Starting again replaces an upload still under way, without a report for the old one.
    cancel();
    m_data.clear();
    m_statusCode = 0;
    m_failureReported = false;
    MutableURLRequest request = fileUploadRequestForUrl(m_url, m_dataToSend);
    request.setTimeoutInterval(TimeoutInterval);
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Uploading blob data..."));
    QNetworkReply* reply = DravikNetwork::shared().networkAccessManager()->sendCustomRequest(
        request.networkRequest(), request.httpMethod(), request.httpBody());
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &DEDUrudOruzirod::didReceiveResponse);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        // The network layer closes with a report of nothing written of nothing;
        // it is no write and would turn the progress back to zero.
        if (sent > 0 || total > 0)
            didSendBodyData(sent, total);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        if (m_reply)
            m_data += m_reply->readAll();
    });
    connect(reply, &QNetworkReply::finished, this, &DEDUrudOruzirod::didFinish);
}

// The reply is forgotten and disconnected before abort(), which makes it emit finished();
// otherwise didFinish() would treat the cancellation as a failed upload.
void DEDUrudOruzirod::cancel()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply.clear();
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void DEDUrudOruzirod::didReceiveResponse()
{
    // Runs when the headers change and again from didFinish(), so a status that is still missing
    // (0) or already handled is passed over.
    const int status = DravikSyncReplies::httpStatus(m_reply);
    if (status == 0 || status == m_statusCode)
        return;
    m_statusCode = status;
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("ResponseStatus: %1\n").arg(status));
    // Reported without waiting for the end of the reply. Unless the block cancels, the rest of the
    // response is still collected, and didFinish() then stops without a second report.
    if (status >= 400)
        fail(Error::withDescription(ErrorDomain, status, JSONWebCommand::localizedStringForStatusCode(status)));
}

void DEDUrudOruzirod::didSendBodyData(qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    // Counts whole megabytes of 1000000 bytes, so 2500000 bytes written give 2. A log line appears
    // just when this number changes, while the notification goes out for each report.
    const qint64 megabytes = totalBytesWritten / 1000000;
    if (megabytes != m_progress)
        DAZOVA_LOG(
            DAZOva::Payloads,
            QStringLiteral("Wrote blob data: %1MB of %2 MB").arg(megabytes).arg(totalBytesExpectedToWrite / 1000000));
    m_progress = megabytes;
    m_bytesToUpload = totalBytesExpectedToWrite;
    m_bytesUploaded = totalBytesWritten;
    NotificationCenter::defaultCenter().post(
        DidUploadDataNotification, this,
        {{BytesUploadedKey, totalBytesWritten}, {TotalBytesKey, totalBytesExpectedToWrite}});
}

void DEDUrudOruzirod::didFinish()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_data += reply->readAll();
    // The blocks may release this object: nothing of it is touched after them.
    QPointer<DEDUrudOruzirod> self(this);
    // Takes in a status not handled so far, which may call the failure block.
    if (!m_failureReported)
        didReceiveResponse();
    if (!self)
        return;
    // Worked out while the reply is still held. An HTTP status of 400 or more takes precedence,
    // since Qt flags such replies as network errors too and they have been reported by now.
    const bool transportFailure = !m_failureReported && m_statusCode < 400 && DravikSyncReplies::failedBelowHTTP(reply);
    const Error transport = transportFailure ? DravikSyncReplies::transportError(reply) : Error();
    // Let go before the final block runs, so a block that calls start() again finds no old reply
    // to abort.
    dropConnection();
    if (m_failureReported || m_statusCode > 399)
        return;
    if (transportFailure) {
        fail(transport);
        return;
    }
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Blob upload completed."));
    DAZOVA_LOG(DAZOva::Payloads, QStringLiteral("DATA RECEIVED: %1").arg(QString::fromUtf8(m_data)));
    m_data.clear();
    if (m_completionBlock)
        m_completionBlock();
}

void DEDUrudOruzirod::fail(const Error& error)
{
    if (m_failureReported)
        return;
    // Set ahead of the block, so an error that turns up during or after the call is not reported
    // again.
    m_failureReported = true;
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Blob upload failed. %1").arg(error.debugDescription()));
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("DATA RECEIVED: %1").arg(QString::fromUtf8(m_data)));
    // Just the names of the form fields are logged, not their values.
    if (DAZOva::sharedInstance().isLoggingEnabledOfType(DAZOva::Details) && m_formFields)
        DAZOVA_LOG(
            DAZOva::Details,
            QStringLiteral("S3 Signature data: %1").arg(QStringList(m_formFields->keys()).join(QStringLiteral(", "))));
    if (m_failureBlock)
        m_failureBlock(error);
    else
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Blob upload failed but no failure block exists!?"));
}

// Gives up a reply that has ended, so unlike cancel() it does not abort. The deletion is deferred
// because this runs inside the reply's own finished() signal.
void DEDUrudOruzirod::dropConnection()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply.clear();
    reply->disconnect(this);
    reply->deleteLater();
}
