#pragma once

#include "platform/core/Error.h"
#include "platform/webarchive/WebArchive.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Loads a page and what it names into a WebArchive, without a browser
// engine: the main resource, then the images (src and srcset), style sheets
// (with their url() and @import), icons, scripts, posters and the URLs in
// style elements and attributes, and each frame as a subframe archive. The
// page is kept as the server sent it; its scripts are never run.
//
// Limits keep any page from taking the program down: a subresource that
// fails or breaks a limit is left out, and only the main resource decides
// the outcome. The page limit counts what is still loading as well as what
// came in, so a page that holds many large loads open at once costs no more
// than the limit. At most four captures load at a time; the others wait.
// Main thread only.
class PageCapture : public QObject
{
    Q_OBJECT

public:
    static inline const QString ErrorDomain = QStringLiteral("OGPageCaptureErrorDomain");
    enum ErrorCode {
        NetworkError = 1,  // the main resource could not be loaded (the network's text)
        TooLargeError = 2, // the main resource is above the size limit
        TimedOutError = 3, // nothing arrived for too long
        UnsupportedURLError = 4,
        CanceledError = 5,
    };

    struct Limits
    {
        int maxRedirects = 10;
        qint64 maxResourceBytes = 32 * 1024 * 1024;
        qint64 maxPageBytes = 128 * 1024 * 1024;
        int maxSubresources = 500;
        int stallTimeoutMs = 30000;
        int maxFrameDepth = 3;
        int maxConcurrentCaptures = 4;
    };
    static Limits limits();
    // For tests: smaller limits, so that a test need not wait 30 s.
    static void setLimits(const Limits& limits);

    explicit PageCapture(const QUrl& url, QObject* parent = nullptr);
    ~PageCapture() override;

    const QUrl& url() const { return m_url; }

    // Starts loading, or queues the capture while four others load.
    void start();
    // Stops every load. When the main resource is in, the capture finishes
    // with what it has; otherwise it fails with CanceledError.
    void cancel();

    bool isWaiting() const { return m_waiting; }
    bool isFinished() const { return m_finished; }
    // From 0 to 1.
    double estimatedProgress() const;
    // The main frame's title, once its page has been read.
    const QString& title() const { return m_title; }

    // After finished(): the archive (when the main resource came in), the
    // main resource's final HTTP status (0 for a URL that is not HTTP) and
    // its standard reason phrase, or the error that ended the load.
    const std::optional<WebArchive>& archive() const { return m_archive; }
    int httpStatus() const { return m_httpStatus; }
    const std::optional<Error>& error() const { return m_error; }

    // "Not Found" for 404: the standard reason phrase of an HTTP status, or
    // "Unknown" for one without.
    static QString reasonPhrase(int status);

signals:
    // The main resource's response arrived (the load is committed).
    void committed();
    void titleReceived(const QString& title);
    void progressChanged(double estimate);
    // Once, at the end: success or failure.
    void finished();

private:
    struct Frame;
    struct Load;

    void begin();
    void request(const QUrl& url, int frame, bool isFrameMain, bool isStyleSheet);
    void replyMetaData(QNetworkReply* reply);
    void replyProgress(QNetworkReply* reply);
    // Moves what the reply holds into the load's body, within the limits;
    // false when a limit stopped the load.
    bool takeIn(QNetworkReply* reply, Load& load);
    void replyFinished(QNetworkReply* reply);
    void stalled(QNetworkReply* reply);
    void frameMainLoaded(int frame, const WebResource& resource);
    void scanHTML(int frame, const WebResource& resource);
    void scanCSS(int frame, const QByteArray& css, const QUrl& base);
    bool mayLoad(int frame, const QUrl& url) const;
    void fail(Error error);
    void complete();
    void finish();
    // Lets the next waiting capture load.
    void releaseTurn();
    void abortAll();
    WebArchive archiveOfFrame(int frame) const;
    void loadStateChanged();

    QUrl m_url;
    QNetworkAccessManager* m_network = nullptr;
    std::vector<Frame> m_frames;
    QHash<QNetworkReply*, std::shared_ptr<Load>> m_loads;
    int m_requested = 0; // subresources and frames, for the limit
    int m_done = 0;
    qint64 m_pageBytes = 0;     // resources taken
    qint64 m_inFlightBytes = 0; // what the loads still running hold
    qint64 m_reservedBytes = 0; // room their bodies set aside from announced lengths
    bool m_started = false;
    bool m_waiting = false;
    bool m_finished = false;
    bool m_committed = false;
    bool m_canceled = false;
    bool m_counted = false;
    QString m_title;
    std::optional<WebArchive> m_archive;
    std::optional<Error> m_error;
    int m_httpStatus = 0;
};
