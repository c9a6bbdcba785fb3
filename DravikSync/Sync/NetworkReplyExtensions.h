#pragma once

#include "platform/core/Error.h"

#include <QNetworkReply>

// Replies of the blob transfers, which talk to storage directly rather than
// through a web command.
namespace DravikSyncReplies {

// The HTTP status, or 0 before the headers (and when there were none).
int httpStatus(const QNetworkReply* reply);
// True when the exchange failed below HTTP: no status, or the connection
// broke after the headers.
bool failedBelowHTTP(const QNetworkReply* reply);
// That failure in the web commands' transport domain, with the URL loading
// system's codes.
Error transportError(const QNetworkReply* reply);

} // namespace DravikSyncReplies
