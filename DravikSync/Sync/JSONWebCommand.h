#pragma once

#include "DravikSync/Sync/JSONWebCommandDelegate.h"
#include "DravikSync/Sync/MutableURLRequest.h"
#include "platform/core/Clock.h"
#include "platform/core/Error.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>

class QNetworkReply;
class QThreadPool;

// One JSON-over-HTTP exchange with the sync server. The reply is parsed on the
// command's own queue and the outcome reported on the main thread: a 200 reply
// whose body is a JSON object completes; anything else fails with an error
// (HTTP replies in "com.tarnquist.volmek.network" with the status as code and
// the server's JSON object as user information). The finally block runs once
// for every started exchange, after the others; a cancel runs only it.
class JSONWebCommand : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString commandStatus READ commandStatus NOTIFY commandStatusChanged)
public:
    static inline const QString NetworkErrorDomain = QStringLiteral("com.tarnquist.volmek.network");
    // Failures below HTTP (refused, dropped, timed out, TLS), with the URL
    // loading system's codes.
    static inline const QString TransportErrorDomain = QStringLiteral("NSURLErrorDomain");
    enum TransportCode {
        UnknownError = -1,
        Cancelled = -999,
        TimedOut = -1001,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        SecureConnectionFailed = -1200,
        ServerCertificateUntrusted = -1202,
    };

    static inline const QString Pending = QStringLiteral("COMMAND_PENDING");
    static inline const QString Running = QStringLiteral("COMMAND_RUNNING");
    static inline const QString Finished = QStringLiteral("COMMAND_FINISHED");
    static inline const QString Failed = QStringLiteral("FAILED_COMMAND");

    using ResultBlock = std::function<void(const QVariantMap& result)>;
    using FailureBlock = std::function<void(const Error& error)>;
    using FinallyBlock = std::function<void()>;

    explicit JSONWebCommand(const MutableURLRequest& request, QObject* parent = nullptr);
    // POST of `params` written as JSON. A value the writer refuses makes start()
    // fail with the writer's error.
    JSONWebCommand(const QString& url, const QVariantMap& params, QObject* parent = nullptr);
    ~JSONWebCommand() override;

    const MutableURLRequest& request() const { return m_request; }
    MutableURLRequest& request() { return m_request; }
    qint64 statusCode() const { return m_statusCode; }
    const QVariantMap& resultDict() const { return m_resultDict; }
    const QByteArray& data() const { return m_data; }
    const QString& commandStatus() const { return m_status; }

    void setCompletionBlock(ResultBlock block) { m_completionBlock = std::move(block); }
    // Runs on the parse queue instead of the main thread; not with a completion block.
    void setThreadedCompletionBlock(ResultBlock block) { m_threadedCompletionBlock = std::move(block); }
    void setFailureBlock(FailureBlock block) { m_failureBlock = std::move(block); }
    void setFinallyBlock(FinallyBlock block) { m_finallyBlock = std::move(block); }
    void setDelegate(JSONWebCommandDelegate* delegate) { m_delegate = delegate; }
    // The clock of the request's time-out (the system's by default): an
    // exchange that moves no bytes for the request's timeoutInterval() is
    // aborted and fails with TimedOut. Set before start().
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    void setClock(std::shared_ptr<Clock> clock);

    // Sends the request (again, cancelling an earlier exchange without a word).
    // Call on the main thread; both completion blocks set is a programming error.
    void start();
    void cancel();

    // The lower-case standard text for an HTTP status ("not found").
    static QString localizedStringForStatusCode(int status);

signals:
    void commandStatusChanged();

private:
    void setStatus(const QString& status);
    void releaseConnection();
    void replyFinished(QNetworkReply* reply);
    void parsedReply(quint64 generation, const QVariant& parsed, const Error& error);
    void failWith(const Error& error);
    void succeedWith(const QVariantMap& result);
    void finishLoadingResult();
    Error transportError(QNetworkReply* reply) const;
    void armTransferTimeout(QNetworkReply* reply);

    MutableURLRequest m_request;
    std::optional<Error> m_requestError;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_data;
    qint64 m_statusCode = 0;
    QVariantMap m_resultDict;
    QString m_status = Pending;
    ResultBlock m_completionBlock;
    ResultBlock m_threadedCompletionBlock;
    FailureBlock m_failureBlock;
    FinallyBlock m_finallyBlock;
    JSONWebCommandDelegate* m_delegate = nullptr;
    std::unique_ptr<QThreadPool> m_parseOpQueue;
    // Each start makes a new exchange; results of an older one are dropped.
    quint64 m_generation = 0;
    bool m_inFlight = false;
    std::shared_ptr<Clock> m_clock = Clock::system();
    std::unique_ptr<Timer> m_transferTimer;
};
