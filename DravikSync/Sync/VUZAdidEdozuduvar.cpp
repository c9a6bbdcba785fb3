/*
 * Runs one HTTP request on the shared network manager and gathers the body in m_data. start()
 * resets the state and connects the reply's signals, didReceiveData() appends and announces
 * chunks, and didFinish() takes the last bytes, releases the reply and calls one of the two blocks
 * if it is set. A non-null m_reply is what marks the transfer as running.
 */
#include "DravikSync/Sync/VUZAdidEdozuduvar.h"

#include "DravikSync/Sync/DravikNetwork.h"
#include "DravikSync/Sync/MutableURLRequest.h"
#include "DravikSync/Sync/NetworkReplyExtensions.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "platform/core/NotificationCenter.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

VUZAdidEdozuduvar::VUZAdidEdozuduvar(const QUrl& url, QObject* parent) : QObject(parent), m_url(url) {}

VUZAdidEdozuduvar::~VUZAdidEdozuduvar()
{
    // Signals are disconnected before abort(), because abort() emits finished and would otherwise
    // bring didFinish() and a block into an object being destroyed.
    if (QNetworkReply* reply = m_reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void VUZAdidEdozuduvar::start()
{
    MutableURLRequest request(m_url);
    request.setHTTPMethod(httpMethod());
    request.setTimeoutInterval(TimeoutInterval);
    m_statusCode = 0;
    m_expectedBytes = -1;
    m_data.clear();
    QNetworkReply* reply = DravikNetwork::shared().networkAccessManager()->sendCustomRequest(request.networkRequest(),
                                                                                             request.httpMethod());
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &VUZAdidEdozuduvar::didReceiveResponse);
    connect(reply, &QNetworkReply::readyRead, this, &VUZAdidEdozuduvar::didReceiveData);
    connect(reply, &QNetworkReply::finished, this, &VUZAdidEdozuduvar::didFinish);
}

void VUZAdidEdozuduvar::didReceiveResponse()
{
    m_statusCode = DravikSyncReplies::httpStatus(m_reply);
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_expectedBytes = length.isValid() ? length.toLongLong() : -1;
}

void VUZAdidEdozuduvar::didReceiveData()
{
    const QByteArray chunk = m_reply->readAll();
    // didFinish() calls this too, often with nothing left to read; no notification goes out then.
    if (chunk.isEmpty())
        return;
    // Observers get the running total, not the chunk's size: chunks of 100 and 50 bytes are
    // announced as 100 and then 150.
    m_data += chunk;
    NotificationCenter::defaultCenter().post(
        DidDownloadDataNotification, this,
        {{BytesDownloadedKey, quint64(m_data.size())}, {TotalBytesKey, m_expectedBytes}});
}

void VUZAdidEdozuduvar::didFinish()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // Bytes that arrived with the end of the reply are taken now, before dropConnection() gives it
    // up.
    didReceiveData();
    if (DravikSyncReplies::failedBelowHTTP(reply)) {
        const Error error = DravikSyncReplies::transportError(reply);
        DAZOVA_LOG(DAZOva::Errors,
                   QStringLiteral("Amazon S3 operation failed with error: %1").arg(error.localizedDescription()));
        dropConnection();
        m_data.clear();
        if (m_failureBlock)
            m_failureBlock(error);
        return;
    }
    m_statusCode = DravikSyncReplies::httpStatus(reply);
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Amazon S3 operation completed."));
    // The state is emptied before a block runs, so a block that calls start() again finds the
    // transfer idle. The bytes go out from this local copy, since start() clears m_data.
    const QByteArray data = m_data;
    dropConnection();
    m_data.clear();
    // A 204 completes with whatever bytes came, even none; a 304 or 404 goes on to the failure
    // block with that number as its code.
    if (m_statusCode >= 200 && m_statusCode <= 299) {
        if (m_completionBlock)
            m_completionBlock(data);
        return;
    }
    // The query holds the signature: it stays out of the message.
    const Error error = Error::withDescription(ErrorDomain, m_statusCode,
                                               QStringLiteral("Server side error: %1 accessing: %2")
                                                   .arg(m_statusCode)
                                                   .arg(m_url.toString(QUrl::RemoveQuery | QUrl::RemovePassword)));
    if (m_failureBlock)
        m_failureBlock(error);
}

void VUZAdidEdozuduvar::dropConnection()
{
    if (QNetworkReply* reply = m_reply) {
        // m_reply is cleared first, so isRunning() is false at once. The reply itself is deleted
        // later because this runs inside its finished signal.
        m_reply.clear();
        reply->disconnect(this);
        reply->deleteLater();
    }
}
