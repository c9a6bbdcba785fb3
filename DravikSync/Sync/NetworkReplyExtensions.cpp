/*
 * Tells failures of the connection apart from answers of the server, and translates the former
 * into the web commands' transport errors. failedBelowHTTP builds on httpStatus and should be
 * asked first: for an HTTP error such as 404, transportError finds no matching case and yields
 * UnknownError.
 */
#include "DravikSync/Sync/NetworkReplyExtensions.h"

#include "DravikSync/Sync/JSONWebCommand.h"

namespace DravikSyncReplies {

int httpStatus(const QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

bool failedBelowHTTP(const QNetworkReply* reply)
{
    // Qt numbers connection and proxy errors below 200 and those drawn from the server's answer
    // above. A 404 arrives as error 203 and is not a failure here, while a 200 whose connection
    // then closes (error 2) is.
    return httpStatus(reply) == 0 || (reply->error() != QNetworkReply::NoError && int(reply->error()) < 200);
}

Error transportError(const QNetworkReply* reply)
{
    JSONWebCommand::TransportCode code = JSONWebCommand::UnknownError;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        code = JSONWebCommand::CannotConnectToHost;
        break;
    case QNetworkReply::RemoteHostClosedError:
        code = JSONWebCommand::NetworkConnectionLost;
        break;
    case QNetworkReply::HostNotFoundError:
        code = JSONWebCommand::CannotFindHost;
        break;
    // Transfers are aborted by their time-out only; a cancel lets go of the reply first.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        code = JSONWebCommand::TimedOut;
        break;
    // The property has to be set on the reply before this runs; when it is absent it reads as 0,
    // which means SecureConnectionFailed.
    case QNetworkReply::SslHandshakeFailedError:
        // A certificate we refused is told apart from a handshake that failed otherwise.
        code = reply->property("draviksync.sslErrors").toInt() > 0 ? JSONWebCommand::ServerCertificateUntrusted
                                                                   : JSONWebCommand::SecureConnectionFailed;
        break;
    default:
        break;
    }
    // The query is dropped because a presigned URL carries its signature there. Qt's own error
    // number goes along, since several errors share UnknownError.
    return Error(JSONWebCommand::TransportErrorDomain, code,
                 {
                     {Error::LocalizedDescriptionKey, reply->errorString()},
                     {Error::URLKey, reply->url().toString(QUrl::RemovePassword | QUrl::RemoveQuery)},
                     {QStringLiteral("QNetworkReplyError"), int(reply->error())},
                 });
}

} // namespace DravikSyncReplies
