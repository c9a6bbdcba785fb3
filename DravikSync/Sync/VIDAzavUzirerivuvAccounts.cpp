// Account administration of the sync engine: log-in, sign-up, log-out,
// passwords, registered clients, deleting the data or the account.
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"

#include "DravikSync/Sync/DravikNetwork.h"
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/TarnquistLib/DAZOva.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>

// Builds the server requests for account administration and reports each outcome through the
// caller's callback, an empty result for success or the error. Where only success or failure
// matters, a method hands its request to sendAccountRequest. Sign-up, log-out and the client list
// build their own commands, because they act on the outcome or need the reply, and log-in goes
// through the engine's lock instead. The methods share the server address and the engine's
// credentials, which log-in and sign-up set and log-out clears.
void VIDAzavUzirerivuv::sendAccountRequest(const MutableURLRequest& request, bool authorised, AccountCallback callback,
                                           const QString& failureLog)
{
    auto* cmd = command(request, authorised);
    // The reply's content is dropped here; a caller that needs it must build its own command, as
    // getRegisteredClients does.
    cmd->setCompletionBlock([callback](const QVariantMap&) {
        if (callback)
            callback({});
    });
    cmd->setFailureBlock([callback, failureLog](const Error& error) {
        // failureLog is a template whose %1 takes the error's description; an empty one means the
        // failure goes to the callback without a log entry.
        if (!failureLog.isEmpty())
            DAZOVA_LOG(DAZOva::Errors, failureLog.arg(error.debugDescription()));
        if (callback)
            callback(std::unexpected(error));
    });
    // Started last, so that both blocks are in place before an outcome can arrive.
    cmd->start();
}

// Log-in has no request of its own: obtaining the lock with the new credentials is the test of
// them, and the lock is given back as soon as it succeeds.
void VIDAzavUzirerivuv::loginWithEmailAddress(const QString& email, const QString& password, AccountCallback callback)
{
    setCredentials(email, password);
    m_loginCallback = callback;
    lockWithContinuation(
        [this, callback] {
            // The lock served only to check the credentials and no sync follows, so the lock and
            // the progress flag are released before the caller hears of success.
            unlock();
            setSyncInProgress(false);
            if (callback)
                callback({});
        },
        [callback](const Error& error) {
            if (callback)
                callback(std::unexpected(error));
        });
}

void VIDAzavUzirerivuv::signupWithEmailAddress(const QString& email, const QString& password, AccountCallback callback)
{
    // The method takes a single password, so the confirmation field simply repeats it.
    const QVariantMap body{{QStringLiteral("user"), QVariantMap{{QStringLiteral("email"), email},
                                                                {QStringLiteral("password"), password},
                                                                {QStringLiteral("password_confirmation"), password}}}};
    const auto json = CJSONDataSerializer::serializer().serializeDictionary(body);
    // Sent unauthorised: the account does not exist yet, so there is nothing to log in with.
    auto* cmd = command(MutableURLRequest::postRequestForURL(QUrl(m_serverUrl + QStringLiteral("/users.json")),
                                                             QString::fromUtf8(json.value_or(QByteArray()))),
                        false);
    // The reply may come after the engine is destroyed. The credentials are then not stored, but
    // the callback still runs.
    QPointer<VIDAzavUzirerivuv> self(this);
    cmd->setCompletionBlock([self, email, password, callback](const QVariantMap&) {
        // The new credentials are adopted only once the server accepts the sign-up; a refused one
        // leaves the current ones in place.
        if (self)
            self->setCredentials(email, password);
        if (callback)
            callback({});
    });
    cmd->setFailureBlock([callback](const Error& error) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("ZOV Error: %1 while signing up.").arg(error.debugDescription()));
        if (callback)
            callback(std::unexpected(error));
    });
    cmd->start();
}

void VIDAzavUzirerivuv::logoutWithCallback(AccountCallback callback, LogoutOption pending)
{
    MutableURLRequest request(QUrl(m_serverUrl + QStringLiteral("/users/sign_out.json")));
    request.setHTTPMethod("DELETE");
    auto* cmd = command(request);
    // Without a callback no blocks are set, so a failed log-out is not logged here either.
    if (callback) {
        cmd->setCompletionBlock([callback](const QVariantMap&) { callback({}); });
        cmd->setFailureBlock([callback](const Error& error) {
            // 204 is HTTP's No Content, a success without a body. When it arrives through the
            // failure block it still counts as logged out.
            if (error.code() == 204) {
                callback({});
                return;
            }
            DAZOVA_LOG(DAZOva::Errors,
                       QStringLiteral("ZOV Error: %1 while logging out.").arg(error.debugDescription()));
            callback(std::unexpected(error));
        });
    }
    // Must come before the clean-up below, so that the request starts while the session's cookies
    // and credentials still exist.
    cmd->start();
    // The session ends here, whatever the server answers: its session cookies
    // go (persistent ones stay), and with them the credentials and, unless
    // asked to keep them, the pending changes.
    QNetworkCookieJar* jar = DravikNetwork::shared().cookieJar();
    // The jar is shared, so only cookies that apply to this server's address are taken. The list
    // is a copy, and deleting from the jar does not disturb the loop.
    const QList<QNetworkCookie> cookies = jar->cookiesForUrl(QUrl(m_serverUrl + u'/'));
    for (const QNetworkCookie& cookie : cookies) {
        if (cookie.isSessionCookie())
            jar->deleteCookie(cookie);
    }
    if (pending == DropPendingChanges)
        dropPendingTransactions();
    m_userId.reset();
    m_emailAddress.clear();
    m_userPassword.clear();
}

void VIDAzavUzirerivuv::changePasswordFrom(const QString& oldPassword, const QString& newPassword,
                                           AccountCallback callback)
{
    // The form builder escapes every value, so a "+" or "&" in a password stays itself.
    sendAccountRequest(
        MutableURLRequest::postRequestForURL(
            QUrl(m_serverUrl + QStringLiteral("/users/change_password.json")),
            QVariantMap{{QStringLiteral("old_password"), oldPassword}, {QStringLiteral("new_password"), newPassword}}),
        true, std::move(callback));
}

// Sent unauthorised, since it serves a user who cannot log in.
void VIDAzavUzirerivuv::sendPasswordResetForEmail(const QString& email, AccountCallback callback)
{
    // Escaped: an address with "+" or "&" must reach the server as it is.
    MutableURLRequest request(MutableURLRequest::urlWithQuery(
        m_serverUrl + QStringLiteral("/users/send_password_reset.json"), {{QStringLiteral("email"), email}}));
    request.setHTTPMethod("GET");
    DAZOVA_LOG(DAZOva::Details, request.description());
    sendAccountRequest(request, false, std::move(callback));
}

void VIDAzavUzirerivuv::getRegisteredClients(ClientsCallback callback)
{
    auto* cmd = command(getRequest(QStringLiteral("clientinfo.json")));
    cmd->setCompletionBlock([callback](const QVariantMap& reply) {
        // A reply without this key yields an empty list, reported as success and not as an error.
        if (callback)
            callback(reply.value(QStringLiteral("registered_clients")).toList());
    });
    cmd->setFailureBlock([callback](const Error& error) {
        if (callback)
            callback(std::unexpected(error));
    });
    cmd->start();
}

void VIDAzavUzirerivuv::sendClientInfo(const QVariantMap& info, AccountCallback callback)
{
    // The info travels as JSON text inside one form field. If it cannot be serialized, "{}" takes
    // its place, so the field still holds valid JSON.
    const auto json = CJSONDataSerializer::serializer().serializeDictionary(info);
    sendAccountRequest(
        MutableURLRequest::postRequestForURL(
            QUrl(m_serverUrl + QStringLiteral("/clientinfo.json")),
            QVariantMap{{QStringLiteral("instance_id"), m_instanceId},
                        {QStringLiteral("client_info"), QString::fromUtf8(json.value_or(QByteArray("{}")))}}),
        true, std::move(callback));
}

void VIDAzavUzirerivuv::deleteAllDataFromServerWithCallback(AccountCallback callback)
{
    // Both values go into a single arg call because encoded text can itself look like a
    // placeholder: an id "a/b" becomes "a%2Fb", and a second, chained arg would put the address in
    // place of its "%2". StrictMode makes QUrl take the text as already encoded. The address is
    // read from the current credentials, so this must be called before log-out clears them.
    MutableURLRequest request(QUrl(m_serverUrl
                                       + QStringLiteral("/client_apps/%1/users/%2/delete_all_data.json")
                                             .arg(MutableURLRequest::percentEncodePathSegment(m_appId),
                                                  MutableURLRequest::percentEncodePathSegment(m_emailAddress)),
                                   QUrl::StrictMode));
    request.setHTTPMethod("DELETE");
    sendAccountRequest(request, true, std::move(callback));
}

// The path names no user, so the authorisation alone tells the server which account is meant.
// Credentials, cookies and pending changes held locally are not touched here; logoutWithCallback
// clears those.
void VIDAzavUzirerivuv::deleteUserWithCallback(AccountCallback callback)
{
    MutableURLRequest request(QUrl(m_serverUrl + QStringLiteral("/users/account.json")));
    request.setHTTPMethod("DELETE");
    sendAccountRequest(request, true, std::move(callback));
}
