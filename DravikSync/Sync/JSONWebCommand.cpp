/*
 * Sends one HTTP request and reports its JSON object through blocks, a delegate and status
 * changes. start() opens the connection, replyFinished() sorts out transport failures and statuses
 * other than 200, and a 200 body is parsed on a pool thread whose result is posted back to this
 * object's thread. Every start() and cancel() of a running command raises m_generation, so a
 * result posted for an older run is dropped. Callbacks may delete the command, so code that goes
 * on after one first checks a QPointer to it.
 */
#include "DravikSync/Sync/JSONWebCommand.h"
#include "DravikSync/Sync/NetworkReplyExtensions.h"

#include "DravikSync/Sync/DravikNetwork.h"
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "platform/core/OGException.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QThreadPool>

namespace {

// No exception of a caller's block may unwind into the event loop or a pool thread.
template <typename Call> void guarded(const char* what, Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        DAZOva::sharedInstance().logMessageAtLevel(DAZOva::Errors,
                                                   QStringLiteral("ZOV Error: the %1 block of a web command threw: %2")
                                                       .arg(QString::fromLatin1(what), QString::fromUtf8(e.what())));
    } catch (...) {
        DAZOva::sharedInstance().logMessageAtLevel(
            DAZOva::Errors,
            QStringLiteral("ZOV Error: the %1 block of a web command threw").arg(QString::fromLatin1(what)));
    }
}

// Throws when called off the application's thread. Without a QCoreApplication there is no thread
// to compare with, and the check passes.
void requireMainThread()
{
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("Web commands are started on the main thread"));
}

} // namespace

JSONWebCommand::JSONWebCommand(const MutableURLRequest& request, QObject* parent)
    : QObject(parent), m_request(request), m_parseOpQueue(std::make_unique<QThreadPool>())
{
    // With one thread, parses of successive runs go one after another, so two threaded completion
    // blocks of the same command never overlap.
    m_parseOpQueue->setMaxThreadCount(1);
}

JSONWebCommand::JSONWebCommand(const QString& url, const QVariantMap& params, QObject* parent)
    : JSONWebCommand(MutableURLRequest(QUrl(url)), parent)
{
    // A constructor cannot return the failure, so it is kept in m_requestError, and start()
    // reports it through the usual failure path instead of sending anything.
    const auto json = CJSONDataSerializer::serializer().serializeObject(params);
    if (json) {
        m_request = MutableURLRequest::postRequestForURL(QUrl(url), QString::fromUtf8(*json));
    } else {
        m_request = MutableURLRequest::postRequestForURL(QUrl(url), QString());
        m_requestError = json.error();
    }
}

JSONWebCommand::~JSONWebCommand()
{
    // Destruction calls neither the failure nor the finally block. A threaded completion block
    // that is still running does finish, because waitForDone() below waits for it.
    ++m_generation;
    releaseConnection();
    // A parse still running posts to this object; wait for it before the members go.
    m_parseOpQueue->waitForDone();
}

void JSONWebCommand::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so slots that read the status see the new one. Setting the same
    // status again emits nothing.
    m_status = status;
    emit commandStatusChanged();
}

void JSONWebCommand::setClock(std::shared_ptr<Clock> clock)
{
    // The old timer belongs to the old clock; the next armTransferTimeout() creates one from the
    // new clock. Set the clock before start(), since a time-out already counting goes with its
    // timer. A null clock selects the system clock.
    m_transferTimer.reset();
    m_clock = clock ? std::move(clock) : Clock::system();
}

void JSONWebCommand::armTransferTimeout(QNetworkReply* reply)
{
    // The interval is in seconds: 2.5 becomes 2500 ms. Zero, a negative interval or a fraction
    // below one millisecond means no time-out.
    const qint64 timeoutMs = qint64(m_request.timeoutInterval() * 1000);
    if (timeoutMs <= 0)
        return;
    // The timer is created once and reused by later runs, so its callback looks up the current
    // m_reply instead of capturing the reply of this run. m_reply stays set during the abort,
    // which lets replyFinished() handle the result as a failure.
    if (!m_transferTimer)
        m_transferTimer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] {
            // Reported as a time-out by the reply's failure (an aborted transfer).
            if (QNetworkReply* timedOut = m_reply.data())
                timedOut->abort();
        });
    m_transferTimer->start(timeoutMs);
    // As Qt's transfer time-out does: the wait starts again with every byte moved.
    auto moved = [this, reply, timeoutMs] {
        // Progress from a reply that has been replaced must not extend the time-out of the current
        // one.
        if (reply == m_reply && m_transferTimer)
            m_transferTimer->start(timeoutMs);
    };
    connect(reply, &QNetworkReply::uploadProgress, this, moved);
    connect(reply, &QNetworkReply::downloadProgress, this, moved);
}

void JSONWebCommand::releaseConnection()
{
    if (m_transferTimer)
        m_transferTimer->stop();
    if (QNetworkReply* reply = m_reply.data()) {
        // Cleared and disconnected before abort(), because abort() emits finished() and would
        // otherwise lead back into replyFinished() and report a failure for a connection dropped
        // on purpose.
        m_reply.clear();
        reply->disconnect(this);
        reply->abort();
        // Deleted later because this can run inside a signal of the reply itself.
        reply->deleteLater();
    }
}

void JSONWebCommand::start()
{
    if (m_completionBlock && m_threadedCompletionBlock)
        throw OGException(
            OGException::InternalInconsistencyException,
            QStringLiteral("A web command takes a completion block or a threaded completion block, not both"));
    requireMainThread();
    // Starting again drops the running connection without calling any of its blocks.
    releaseConnection();
    const quint64 generation = ++m_generation;
    setStatus(Running);
    // Results of the last run are cleared before new bytes arrive, since readyRead appends to
    // m_data.
    m_data.clear();
    m_statusCode = 0;
    m_resultDict.clear();
    m_inFlight = true;

    if (m_requestError) {
        // Queued, so that the blocks run after start() has returned, as they do for an error from
        // the network.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // A cancel() or another start() before this runs makes it stale.
                if (generation != m_generation || !m_inFlight)
                    return;
                QPointer<JSONWebCommand> self(this);
                failWith(*m_requestError);
                if (self)
                    finishLoadingResult();
            },
            Qt::QueuedConnection);
        return;
    }

    DAZOVA_LOG(DAZOva::Details, m_request.description());
    QNetworkRequest request = m_request.networkRequest();
    // The time-out runs on this command's clock, not on Qt's own timer.
    request.setTransferTimeout(0);
    if (const auto& ssl = DravikNetwork::shared().sslConfiguration())
        request.setSslConfiguration(*ssl);
    QNetworkAccessManager* manager = DravikNetwork::shared().networkAccessManager();
    QNetworkReply* reply = manager->sendCustomRequest(request, m_request.httpMethod(), m_request.httpBody());
    m_reply = reply;
    // Gathers the body as it arrives; replyFinished() adds whatever is still unread.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            m_data += reply->readAll();
    });
    // Only the number of errors is noted on the reply. This slot does not call ignoreSslErrors(),
    // so it does not let the connection go on.
    connect(reply, &QNetworkReply::sslErrors, this,
            [reply](const QList<QSslError>& errors) { reply->setProperty("draviksync.sslErrors", errors.size()); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
    armTransferTimeout(reply);
}

void JSONWebCommand::cancel()
{
    // Calling this when nothing is running has no effect, so the finally block is not run a second
    // time.
    if (!m_inFlight)
        return;
    ++m_generation; // a parse in flight is dropped
    releaseConnection();
    m_inFlight = false;
    setStatus(Failed);
    // The block is copied first because it may delete the command, and with it the member. A
    // cancel calls no failure block and no delegate.
    if (auto finallyBlock = m_finallyBlock)
        guarded("finally", finallyBlock);
}

Error JSONWebCommand::transportError(QNetworkReply* reply) const
{
    return DravikSyncReplies::transportError(reply);
}

void JSONWebCommand::replyFinished(QNetworkReply* reply)
{
    // Ignores a reply that releaseConnection() has let go of or a newer run has replaced.
    if (reply != m_reply)
        return;
    if (m_transferTimer)
        m_transferTimer->stop();
    m_data += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_statusCode = status.isValid() ? status.toLongLong() : 0;
    // In Qt, codes below 200 are connection and proxy errors, and HTTP errors start above. A 404
    // comes with ContentNotFoundError (203) and goes on to the status check below, while
    // RemoteHostClosedError (2) after a 200 header means the body may be cut short and counts as a
    // transport failure.
    const QNetworkReply::NetworkError networkError = reply->error();
    // Below HTTP: no status at all, or the connection failed after the headers.
    const bool transportFailure =
        !status.isValid() || (networkError != QNetworkReply::NoError && int(networkError) < 200);
    // Read from the reply before it is detached and handed over for deletion.
    const Error transport = transportFailure ? transportError(reply) : Error();
    m_reply.clear();
    reply->disconnect(this);
    reply->deleteLater();

    if (transportFailure) {
        DAZOVA_LOG(DAZOva::Errors,
                   QStringLiteral("ZOV Error: %1 for %2")
                       .arg(transport.debugDescription(), m_request.url().toString(QUrl::RemovePassword)));
        QPointer<JSONWebCommand> self(this);
        failWith(transport);
        if (self)
            finishLoadingResult();
        return;
    }

    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Response status: %1 for %2")
                                    .arg(m_statusCode)
                                    .arg(m_request.url().toString(QUrl::RemovePassword)));
    DAZOVA_LOG(DAZOva::Payloads, QStringLiteral("DATA RECEIVED: %1").arg(QString::fromUtf8(m_data)));
    setStatus(Failed);

    if (m_statusCode != 200) {
        // Every status but 200 fails, 2xx included; the server's JSON object,
        // when there is one, travels with the error for the caller to read.
        const auto parsed = dictionaryWithJSONData(m_data);
        // For a 404 with the body {"a":1} the error has code 404 and that map as its user info;
        // with an empty body it carries the text "not found" instead.
        QVariantMap userInfo;
        if (parsed && parsed->typeId() == QMetaType::QVariantMap) {
            m_resultDict = parsed->toMap();
            userInfo = m_resultDict;
        } else {
            userInfo.insert(Error::LocalizedDescriptionKey, localizedStringForStatusCode(int(m_statusCode)));
        }
        QPointer<JSONWebCommand> self(this);
        failWith(Error(NetworkErrorDomain, m_statusCode, userInfo));
        if (self)
            finishLoadingResult();
        return;
    }

    // The worker gets copies of the generation, body and block, because a new start() may change
    // the members while it parses.
    const quint64 generation = m_generation;
    const QByteArray body = m_data;
    const ResultBlock threaded = m_threadedCompletionBlock;
    m_parseOpQueue->start([this, generation, body, threaded] {
        QVariant parsed;
        Error error;
        if (auto result = dictionaryWithJSONData(body))
            parsed = std::move(*result);
        else
            error = result.error();
        bool threadedRan = false;
        // Runs on the pool thread, ahead of the generation check below, so a cancel() during the
        // parse does not hold this block back.
        if (threaded && parsed.typeId() == QMetaType::QVariantMap) {
            const QVariantMap result = parsed.toMap();
            guarded("threaded completion", [&] { threaded(result); });
            threadedRan = true;
        }
        // Members, status and delegate are touched only after the return to this object's thread.
        QMetaObject::invokeMethod(
            this,
            [this, generation, parsed, error, threadedRan] {
                if (generation != m_generation || !m_inFlight)
                    return;
                QPointer<JSONWebCommand> self(this);
                // The parser accepts any JSON value, so the type is checked here: a body of [1]
                // parses without error but arrives as a list and takes the failure path below.
                if (parsed.typeId() == QMetaType::QVariantMap) {
                    m_resultDict = parsed.toMap();
                    if (threadedRan) {
                        // Result and delegate are copied because finishLoadingResult() runs the
                        // finally block, which may delete the command. Here the delegate hears of
                        // the result after the finally block; in succeedWith() it hears before it.
                        const QVariantMap result = m_resultDict;
                        JSONWebCommandDelegate* delegate = m_delegate;
                        finishLoadingResult();
                        if (self && delegate)
                            guarded("delegate", [&] { delegate->webCommandCompletedWithResult(this, result); });
                    } else {
                        succeedWith(m_resultDict);
                    }
                    return;
                }
                // A reply that is JSON but no object fails as well, and always with an error.
                failWith(!error.isNull()
                             ? error
                             : Error::withDescription(CJSONDeserializer::ErrorDomain, -2,
                                                      QStringLiteral("The server's reply is not a JSON object.")));
                if (self)
                    finishLoadingResult();
            },
            Qt::QueuedConnection);
    });
}

// Tells the block first, then the delegate, and leaves the run open: the caller must call
// finishLoadingResult() afterwards if the command still exists. succeedWith() makes that call
// itself.
void JSONWebCommand::failWith(const Error& error)
{
    QPointer<JSONWebCommand> self(this);
    if (auto failure = m_failureBlock)
        guarded("failure", [&] { failure(error); });
    if (self && m_delegate)
        guarded("delegate", [&] { m_delegate->webCommandFailedWithError(this, error); });
}

void JSONWebCommand::succeedWith(const QVariantMap& result)
{
    QPointer<JSONWebCommand> self(this);
    if (auto completion = m_completionBlock)
        guarded("completion", [&] { completion(result); });
    if (self && m_delegate)
        guarded("delegate", [&] { m_delegate->webCommandCompletedWithResult(this, result); });
    if (self)
        finishLoadingResult();
}

void JSONWebCommand::finishLoadingResult()
{
    // Cleared before the status signal, so a slot that calls cancel() finds nothing to cancel.
    m_inFlight = false;
    // Success and failure both end as Finished; the outcome itself is told by the blocks and the
    // delegate.
    setStatus(Finished);
    releaseConnection();
    // Comes last because the block may delete the command; no member is used after it.
    if (auto finallyBlock = m_finallyBlock)
        guarded("finally", finallyBlock);
}

QString JSONWebCommand::localizedStringForStatusCode(int status)
{
    switch (status) {
    case 200:
        return QStringLiteral("no error");
    case 201:
        return QStringLiteral("created");
    case 202:
        return QStringLiteral("accepted");
    case 204:
        return QStringLiteral("no content");
    case 301:
        return QStringLiteral("moved permanently");
    case 302:
        return QStringLiteral("found");
    case 304:
        return QStringLiteral("not modified");
    case 400:
        return QStringLiteral("bad request");
    case 401:
        return QStringLiteral("unauthorized");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("not found");
    case 405:
        return QStringLiteral("method not allowed");
    case 408:
        return QStringLiteral("request timed out");
    case 409:
        return QStringLiteral("conflict");
    case 410:
        return QStringLiteral("no longer exists");
    case 413:
        return QStringLiteral("request too large");
    case 422:
        return QStringLiteral("unprocessable entity");
    case 429:
        return QStringLiteral("too many requests");
    case 500:
        return QStringLiteral("internal server error");
    case 501:
        return QStringLiteral("unimplemented");
    case 502:
        return QStringLiteral("bad gateway");
    case 503:
        return QStringLiteral("service unavailable");
    case 504:
        return QStringLiteral("gateway timed out");
    default:
        break;
    }
    // Codes without a text of their own fall back to their class, tested from the top down because
    // each test has only a lower bound: 418 gives "client error" and 206 gives "success".
    if (status >= 500)
        return QStringLiteral("server error");
    if (status >= 400)
        return QStringLiteral("client error");
    if (status >= 300)
        return QStringLiteral("redirected");
    if (status >= 200)
        return QStringLiteral("success");
    return QStringLiteral("informational");
}
