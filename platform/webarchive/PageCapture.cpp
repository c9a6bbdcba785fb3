/*
 * Loads a page, from the web or a local file, with its frames and subresources and packs them into
 * one WebArchive. start() takes a turn or queues for one; request() then opens a reply whose bytes
 * pass through takeIn() to replyFinished(). Finished frame documents and style sheets are scanned
 * for more URLs, and those allowed go back to request(), until m_loads is empty and complete()
 * builds the archive. Both complete() and fail() end in finish(), which passes the turn on. The
 * limits, the running count and the queue are globals without a lock, so captures have to share
 * one thread.
 */
#include "platform/webarchive/PageCapture.h"

#include "platform/webarchive/HTMLText.h"
#include "platform/webarchive/WebArchiveLogging.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <deque>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

// One document of the page. Frames and loads refer to a frame by its index in m_frames, where 0 is
// the page itself, so a frame must keep its place once appended.
struct PageCapture::Frame
{
    // At first the URL asked for, then the final one after redirects; mayLoad() and relative links
    // go by it.
    QUrl url;
    int depth = 0;
    int parent = -1;
    QString name;
    // Empty until the document has loaded, and for good if that fails; archiveOfFrame() leaves
    // such a child out.
    std::optional<WebResource> main;
    // In the order the page names them; empty slots (failed loads) are left out.
    std::vector<std::optional<WebResource>> subresources;
    // Indexes into m_frames, in page order.
    QList<int> children;
    // Full URLs without fragment. The set belongs to one frame: an image named twice there loads
    // once, but two frames that name it each load their own.
    QSet<QString> requested;
    // Folder a file page may take subresources from.
    QString fileRoot;
};

// The state of one running reply. Handlers take a shared pointer to it first, so it stays alive
// when it is removed from m_loads while a handler still works on it.
struct PageCapture::Load
{
    int frame = 0;
    bool isFrameMain = false;
    bool isStyleSheet = false;
    // Stays -1 for the document of a frame, which goes to Frame::main instead.
    int slot = -1; // index in the frame's subresources
    // What came in so far, taken out of the reply as it arrives: into room
    // set aside once for the announced length, and past that room (or
    // without it) into pieces of a bounded size. Growing one buffer would
    // copy it each time, and for the moment of the copy hold it twice.
    QByteArray body;
    // Used once the room in body is full or was never set aside; from then on bytes go to the last
    // piece, so body followed by the pieces in order is the resource.
    std::vector<QByteArray> pieces;
    qint64 held = 0;     // body and pieces, counted in m_inFlightBytes
    qint64 reserved = 0; // the room set aside, counted in m_reservedBytes

    // The whole body, the pieces let go of one by one as they are copied, so
    // that it is never held twice.
    QByteArray take()
    {
        // A body that fitted its announced length has no pieces and is moved out without a copy.
        if (pieces.empty())
            return std::exchange(body, {});
        QByteArray whole;
        whole.reserve(held);
        whole.append(std::exchange(body, {}));
        for (QByteArray& piece : pieces)
            whole.append(std::exchange(piece, {}));
        pieces.clear();
        return whole;
    }
    // This flag and the next are set before the reply is aborted. replyFinished() tests them ahead
    // of the network error, which would otherwise name the abort as the cause.
    bool tooLarge = false;
    bool timedOut = false;
    QTimer* stallTimer = nullptr;
};

namespace {

PageCapture::Limits currentLimits;

// Pieces are all of one size: freed and made again as loads come and go,
// they fit each other's room rather than leaving the allocator odd sizes.
constexpr qint64 PieceBytes = 1024 * 1024;
// What the network may read for one load before the capture has taken it.
// Unbounded, the network reads as fast as the server sends, whether or not
// the event loop keeps up, and what it read waits in the reply and in events
// not yet delivered, where no limit sees it.
constexpr qint64 ReadAheadBytes = 256 * 1024;

// Captures that load now and those waiting for a turn.
int runningCaptures = 0;
// A capture destroyed while waiting leaves a null entry here, and a cancelled one an entry with
// m_waiting false; releaseTurn() drops both when their turn comes.
std::deque<QPointer<PageCapture>> waitingCaptures;

QString encodingFromContentType(const QString& contentType)
{
    // The value ends at a quote, a semicolon or white space: text/html; charset="UTF-8" gives
    // utf-8. Without a charset the result is empty.
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = charset.match(contentType);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QString attribute(xmlNode* node, const char* name)
{
    // xmlGetProp() returns a copy that has to be freed here. A missing attribute and an empty one
    // both end as an empty string, so callers need only isEmpty().
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(value)).trimmed();
    xmlFree(value);
    return text;
}

QString elementName(xmlNode* node)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(node->name)).toLower();
}

QString textContent(xmlNode* node)
{
    // Also a copy to be freed. It joins the text of all descendants, so text split over several
    // nodes comes out whole.
    xmlChar* content = xmlNodeGetContent(node);
    if (!content)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// The URLs of a srcset: each candidate is a URL and an optional descriptor.
QStringList srcsetURLs(const QString& srcset)
{
    QStringList urls;
    for (const QString& candidate : srcset.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // In "a.png 1x, b.png 2x" the second candidate is "b.png 2x" once trimmed, and the part
        // before the space is its URL.
        const QString url = candidate.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!url.isEmpty())
            urls << url;
    }
    return urls;
}

// The charset a meta element names, before any header-less decoding.
QString metaCharset(xmlNode* node)
{
    const QString charset = attribute(node, "charset");
    if (!charset.isEmpty())
        return charset.toLower();
    // The older form holds the charset inside content, as in text/html; charset=koi8-r.
    if (attribute(node, "http-equiv").compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0)
        return encodingFromContentType(attribute(node, "content"));
    return {};
}

bool isStyleSheetLink(const QString& rel)
{
    // Compares whole words, so "alternate stylesheet" counts too.
    return rel.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String("stylesheet"), Qt::CaseInsensitive);
}

bool isIconLink(const QString& rel)
{
    // "shortcut icon" matches by its second word and "apple-touch-icon-precomposed" by its
    // beginning; "mask-icon" does not match.
    for (const QString& word : rel.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (word.compare(QLatin1String("icon"), Qt::CaseInsensitive) == 0
            || word.startsWith(QLatin1String("apple-touch-icon"), Qt::CaseInsensitive))
            return true;
    return false;
}

Error captureError(PageCapture::ErrorCode code, const QString& description, const QUrl& url)
{
    return Error::withDescription(PageCapture::ErrorDomain, code, description)
        .withUserInfoValue(Error::URLKey, url.toString());
}

} // namespace

PageCapture::Limits PageCapture::limits()
{
    return currentLimits;
}

void PageCapture::setLimits(const Limits& limits)
{
    // Running captures feel the change too, as the limits are read at each check; only the
    // redirect limit and the stall timeout are fixed when a load is requested. Raising the number
    // of concurrent captures starts none by itself: the queue moves when a running capture gives
    // up its turn.
    currentLimits = limits;
}

QString PageCapture::reasonPhrase(int status)
{
    static const QHash<int, QString> phrases = {
        {100, QStringLiteral("Continue")},
        {101, QStringLiteral("Switching Protocols")},
        {200, QStringLiteral("OK")},
        {201, QStringLiteral("Created")},
        {202, QStringLiteral("Accepted")},
        {203, QStringLiteral("Non-Authoritative Information")},
        {204, QStringLiteral("No Content")},
        {205, QStringLiteral("Reset Content")},
        {206, QStringLiteral("Partial Content")},
        {300, QStringLiteral("Multiple Choices")},
        {301, QStringLiteral("Moved Permanently")},
        {302, QStringLiteral("Found")},
        {303, QStringLiteral("See Other")},
        {304, QStringLiteral("Not Modified")},
        {305, QStringLiteral("Use Proxy")},
        {307, QStringLiteral("Temporary Redirect")},
        {308, QStringLiteral("Permanent Redirect")},
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {402, QStringLiteral("Payment Required")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {406, QStringLiteral("Not Acceptable")},
        {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Timeout")},
        {409, QStringLiteral("Conflict")},
        {410, QStringLiteral("Gone")},
        {411, QStringLiteral("Length Required")},
        {412, QStringLiteral("Precondition Failed")},
        {413, QStringLiteral("Content Too Large")},
        {414, QStringLiteral("URI Too Long")},
        {415, QStringLiteral("Unsupported Media Type")},
        {416, QStringLiteral("Range Not Satisfiable")},
        {417, QStringLiteral("Expectation Failed")},
        {421, QStringLiteral("Misdirected Request")},
        {422, QStringLiteral("Unprocessable Content")},
        {426, QStringLiteral("Upgrade Required")},
        {428, QStringLiteral("Precondition Required")},
        {429, QStringLiteral("Too Many Requests")},
        {431, QStringLiteral("Request Header Fields Too Large")},
        {451, QStringLiteral("Unavailable For Legal Reasons")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Timeout")},
        {505, QStringLiteral("HTTP Version Not Supported")},
        {511, QStringLiteral("Network Authentication Required")},
    };
    // A code outside the table, such as 418, gives "Unknown".
    return phrases.value(status, QStringLiteral("Unknown"));
}

PageCapture::PageCapture(const QUrl& url, QObject* parent) : QObject(parent), m_url(url) {}

PageCapture::~PageCapture()
{
    // Set first, so that this capture emits no more signals while it is torn down.
    m_finished = true;
    abortAll();
    releaseTurn();
}

void PageCapture::releaseTurn()
{
    // Both finish() and the destructor come here, and a capture may end without ever having run.
    // The flag makes sure that a turn is given back once, and only if it was taken.
    if (!m_counted)
        return;
    m_counted = false;
    --runningCaptures;
    // Each begin() raises the count again: with a limit of 3 and 2 running, one waiting capture
    // starts. The entry is popped before begin() because a capture with an unsupported URL fails
    // in there and comes back to this loop through finish().
    while (runningCaptures < currentLimits.maxConcurrentCaptures && !waitingCaptures.empty()) {
        QPointer<PageCapture> next = waitingCaptures.front();
        waitingCaptures.pop_front();
        if (next && next->m_waiting)
            next->begin();
    }
}

// May finish before it returns: if a turn is free and the URL is unsupported, begin() fails at
// once and emits finished(). Signals have to be connected beforehand.
void PageCapture::start()
{
    if (m_started)
        return;
    m_started = true;
    if (runningCaptures >= currentLimits.maxConcurrentCaptures) {
        m_waiting = true;
        waitingCaptures.push_back(this);
        return;
    }
    begin();
}

void PageCapture::begin()
{
    m_waiting = false;
    // Counted before the scheme is checked, so that fail() below finds a turn to give back.
    m_counted = true;
    ++runningCaptures;
    // A manager of its own keeps the cookies of one capture apart from those of others.
    m_network = new QNetworkAccessManager(this);
    const QString scheme = m_url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file")) {
        fail(captureError(UnsupportedURLError, tr("unsupported URL"), m_url));
        return;
    }
    Frame main;
    main.url = m_url;
    m_frames.push_back(std::move(main));
    request(m_url, 0, true, false);
}

void PageCapture::cancel()
{
    if (m_finished)
        return;
    m_canceled = true;
    // No load exists yet. The entry stays in the queue, and the cleared flag makes releaseTurn()
    // pass over it.
    if (m_waiting) {
        m_waiting = false;
        fail(captureError(CanceledError, tr("cancelled"), m_url));
        return;
    }
    abortAll();
    // Once the page's own document is in, cancelling yields an archive of what has arrived; before
    // that it is an error.
    if (!m_frames.empty() && m_frames[0].main)
        complete();
    else
        fail(captureError(CanceledError, tr("cancelled"), m_url));
}

double PageCapture::estimatedProgress() const
{
    if (m_finished)
        return 1.0;
    if (!m_committed)
        return 0.0;
    // Neither m_requested nor m_done counts the page's own document. The extra one keeps the
    // divisor above zero and the value below 1 until finish(): 4 requested and 3 done give 0.1 +
    // 0.9 * 3 / 5 = 0.64. The value can fall when a style sheet adds requests.
    const int total = m_requested + 1;
    return 0.1 + 0.9 * double(m_done) / double(total);
}

bool PageCapture::mayLoad(int frame, const QUrl& url) const
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString pageScheme = m_frames[frame].url.scheme().toLower();
    if (pageScheme == QLatin1String("file")) {
        // A file page takes files of its own folder and below, nothing else:
        // a page must not carry other files of the disk into the archive.
        if (scheme != QLatin1String("file"))
            return false;
        // Canonical paths have links and ".." steps resolved, so neither leads out of the folder,
        // and the path of a missing file is empty and refused. The added slash keeps out siblings:
        // with root /home/page, /home/page2/a.png does not match.
        const QString root = m_frames[frame].fileRoot;
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        return !root.isEmpty() && !path.isEmpty() && path.startsWith(root + QLatin1Char('/'));
    }
    // A web page thus gets no file: URLs, and data: URLs are not requested either, as they carry
    // their content in the markup.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void PageCapture::request(const QUrl& url, int frame, bool isFrameMain, bool isStyleSheet)
{
    auto load = std::make_shared<Load>();
    load->frame = frame;
    load->isFrameMain = isFrameMain;
    load->isStyleSheet = isStyleSheet;
    // The slot is taken at request time and filled on arrival, so a second image that arrives
    // before the first still comes second in the archive.
    if (!isFrameMain) {
        load->slot = int(m_frames[frame].subresources.size());
        m_frames[frame].subresources.emplace_back();
    }
    // Child frames count here like subresources, toward both maxSubresources and the progress.
    if (frame != 0 || !isFrameMain)
        ++m_requested;

    QNetworkRequest request(url);
    // This policy refuses a redirect from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(currentLimits.maxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Varnoth/4 (page capture)"));
    QNetworkReply* reply = m_network->get(request);
    reply->setReadBufferSize(ReadAheadBytes);
    m_loads.insert(reply, load);

    // Measures silence, not total time: metadata, data and redirects restart it, so a slow but
    // steady load may outlast the interval. As a child of the reply it is deleted with it.
    load->stallTimer = new QTimer(reply);
    load->stallTimer->setSingleShot(true);
    load->stallTimer->setInterval(currentLimits.stallTimeoutMs);
    connect(load->stallTimer, &QTimer::timeout, this, [this, reply] { stalled(reply); });
    load->stallTimer->start();

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { replyMetaData(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { replyProgress(reply); });
    connect(reply, &QNetworkReply::redirected, this, [load] { load->stallTimer->start(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
}

void PageCapture::replyMetaData(QNetworkReply* reply)
{
    const auto load = m_loads.value(reply);
    if (!load)
        return;
    load->stallTimer->start();
    // Again for the response that follows a redirect: the bound holds for
    // whatever request the reply makes next.
    reply->setReadBufferSize(ReadAheadBytes);
    // Is 0 when no length is announced; then only the counting in takeIn() holds the body to the
    // limits.
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > currentLimits.maxResourceBytes || m_pageBytes + announced > currentLimits.maxPageBytes) {
        load->tooLarge = true;
        reply->abort();
        return;
    }
    const bool isRedirect = !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull();
    // The announced length is the server's word: room for it is set aside
    // only while all the room set aside stays within the page limit, so that
    // loads announcing much and sending little cost no more than a page;
    // past that a body comes in pieces.
    if (!isRedirect && announced > 0 && load->reserved == 0 && load->held == 0
        && m_pageBytes + m_reservedBytes + announced <= currentLimits.maxPageBytes) {
        // With a page limit of 100, 30 taken and 50 set aside, an announced 20 gets its room and
        // an announced 21 does not. A load gets room once, and only before its first byte.
        load->body.reserve(announced);
        load->reserved = announced;
        m_reservedBytes += announced;
    }
    // The headers of the final response commit the page, not those of a redirect. If they brought
    // no commit, frameMainLoaded() makes up for it.
    if (load->isFrameMain && load->frame == 0 && !m_committed && !isRedirect) {
        m_committed = true;
        emit committed();
        loadStateChanged();
    }
}

void PageCapture::replyProgress(QNetworkReply* reply)
{
    const auto load = m_loads.value(reply);
    if (!load)
        return;
    load->stallTimer->start();
    if (load->timedOut || load->tooLarge)
        return;
    takeIn(reply, *load);
}

// Moves what the reply has buffered into the load and counts it. replyProgress() calls it as data
// arrives, replyFinished() once more for the rest. It returns false when a limit was reached and
// the load is marked too large.
bool PageCapture::takeIn(QNetworkReply* reply, Load& load)
{
    // Each turn reads at least a byte or ends the loop; the limits end it
    // long before the counter does.
    for (int turn = 0; turn < 1'000'000; ++turn) {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return true;
        const qint64 chunk = std::min(available, ReadAheadBytes);
        // Tested before the bytes are taken, and against all running loads as well as the finished
        // ones, so that parallel loads cannot pass the page limit together.
        if (load.held + chunk > currentLimits.maxResourceBytes
            || m_pageBytes + m_inFlightBytes + chunk > currentLimits.maxPageBytes) {
            load.tooLarge = true;
            // When called from replyFinished() the reply has already ended, and the flag alone is
            // enough.
            if (reply->isRunning())
                reply->abort();
            return false;
        }
        // Into the room left in the body or the last piece, or a new piece.
        QByteArray* into = load.pieces.empty() ? &load.body : &load.pieces.back();
        // A body without room has size and capacity 0, so the first read opens a piece. No buffer
        // grows past its capacity: a piece of 1024 KiB holding 900, with 256 KiB at hand, takes
        // 124 KiB now and leaves 132 KiB for the next turn and a new piece.
        if (into->size() == into->capacity()) {
            load.pieces.emplace_back();
            load.pieces.back().reserve(PieceBytes);
            into = &load.pieces.back();
        }
        const qint64 size = into->size();
        const qint64 room = std::min(chunk, into->capacity() - size);
        into->resize(size + room);
        // An error gives -1, which counts as nothing read; the resize after it cuts off the room
        // that was not filled.
        const qint64 got = std::max<qint64>(reply->read(into->data() + size, room), 0);
        into->resize(size + got);
        load.held += got;
        m_inFlightBytes += got;
        if (got == 0)
            return true;
    }
    return true;
}

void PageCapture::stalled(QNetworkReply* reply)
{
    const auto load = m_loads.value(reply);
    if (!load)
        return;
    load->timedOut = true;
    reply->abort();
}

void PageCapture::replyFinished(QNetworkReply* reply)
{
    const auto load = m_loads.value(reply);
    if (!load || m_finished) {
        m_loads.remove(reply);
        reply->deleteLater();
        return;
    }
    const QUrl finalURL = reply->url();
    // A file reply gives itself a status of 200 once it has been read from;
    // only an HTTP answer has a status.
    const QString finalScheme = finalURL.scheme().toLower();
    const int status = finalScheme == QLatin1String("http") || finalScheme == QLatin1String("https")
                           ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                           : 0;
    // Qt reports an HTTP error status as an error of its own (codes from
    // 200 up); below that the network failed, whatever status came before.
    const QNetworkReply::NetworkError networkError = reply->error();
    // Even a 404 is an answer: the page itself keeps it, while for other loads it becomes an error
    // below. A broken connection or an abort is none, even if headers with status 200 had come.
    const bool answered =
        networkError == QNetworkReply::NoError
        || (status >= 400 && int(networkError) >= 200 && networkError != QNetworkReply::ProtocolUnknownError);
    // What the reply still holds comes in under the same limits.
    if (answered && !load->tooLarge && !load->timedOut)
        takeIn(reply, *load);
    // Taken out before the scans below, which may add new loads. Whether m_loads is empty after
    // them tells if the capture is done.
    m_loads.remove(reply);
    reply->deleteLater();
    // These bytes leave the in-flight count here and join m_pageBytes below if the load succeeds,
    // so they are not counted twice; a failed load simply gives its share back.
    m_inFlightBytes -= std::exchange(load->held, 0);
    m_reservedBytes -= std::exchange(load->reserved, 0);
    const QByteArray data = answered ? load->take() : QByteArray();
    load->body = {};
    load->pieces.clear();
    const bool tooLarge = load->tooLarge || data.size() > currentLimits.maxResourceBytes
                          || m_pageBytes + data.size() > currentLimits.maxPageBytes;
    const bool timedOut = load->timedOut;
    const bool isMainFrame = load->isFrameMain && load->frame == 0;

    std::optional<Error> error;
    if (timedOut)
        error = captureError(TimedOutError, tr("The request timed out."), finalURL);
    else if (tooLarge)
        error = captureError(TooLargeError, tr("The resource is too large."), finalURL);
    else if (!answered || (networkError != QNetworkReply::NoError && !isMainFrame))
        error = captureError(NetworkError, reply->errorString(), finalURL);

    // Catches answers that Qt does not report as errors, such as a 304. Status 0 means a file.
    if (!error && !isMainFrame && status != 0 && (status < 200 || status > 299))
        error = captureError(NetworkError, reasonPhrase(status), finalURL);

    if (error) {
        // Without its own document there is no page to archive. Any other failed load leaves its
        // slot or frame empty and counts as done, so the capture can still complete.
        if (isMainFrame) {
            fail(*error);
            return;
        }
        qCDebug(lcWebArchive) << "left out of the capture:" << finalURL << error->localizedDescription();
        ++m_done;
        loadStateChanged();
        if (m_loads.isEmpty())
            complete();
        return;
    }

    m_pageBytes += data.size();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    QString mimeType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    // With no type given, the name and the content decide. Frame documents depend on it, as only
    // HTML and CSS ones are scanned.
    if (mimeType.isEmpty()) {
        const QMimeDatabase database;
        mimeType = finalURL.isLocalFile() ? database.mimeTypeForFile(finalURL.toLocalFile()).name()
                                          : database.mimeTypeForFileNameAndData(finalURL.fileName(), data).name();
    }
    WebResource resource(data, finalURL.toString(QUrl::FullyEncoded), mimeType, encodingFromContentType(contentType));

    if (isMainFrame)
        m_httpStatus = status;
    if (load->isFrameMain) {
        // Only a page the server answered with success is worth its
        // subresources: an error page ends the capture here.
        if (isMainFrame && status != 0 && status != 200) {
            // A 404 page thus becomes an archive of a single resource, not an error.
            m_frames[0].main = resource;
            complete();
            return;
        }
        if (!isMainFrame)
            ++m_done;
        frameMainLoaded(load->frame, resource);
    } else {
        ++m_done;
        // The base is the URL the sheet finally came from, since links in a sheet are relative to
        // the sheet and not to the page.
        if (load->isStyleSheet)
            scanCSS(load->frame, data, finalURL);
        // Looked up only after the scan, which may have added slots and so moved the elements of
        // the vector.
        m_frames[load->frame].subresources[load->slot] = resource;
    }
    loadStateChanged();
    if (m_loads.isEmpty())
        complete();
}

void PageCapture::frameMainLoaded(int frame, const WebResource& resource)
{
    Frame& f = m_frames[frame];
    f.main = resource;
    f.url = resource.url();
    // The folder with links resolved, to match the canonical paths in mayLoad(). It has to be set
    // before the scan, which asks mayLoad() about each URL.
    if (f.url.isLocalFile())
        f.fileRoot = QFileInfo(f.url.toLocalFile()).canonicalPath();
    if (frame == 0 && !m_committed) {
        m_committed = true;
        emit committed();
    }
    if (HTMLText::isHTMLMIMEType(resource.mimeType()))
        scanHTML(frame, resource);
    else if (resource.mimeType() == QLatin1String("text/css"))
        scanCSS(frame, resource.data(), f.url);
}

void PageCapture::scanHTML(int frame, const WebResource& resource)
{
    const QByteArray encoding = resource.textEncodingName().toLatin1();
    const QByteArray base = resource.urlString().toUtf8();
    // With no charset from the server, null lets the parser go by the document. HTML_PARSE_NONET
    // keeps the parser from fetching anything itself.
    htmlDocPtr document = htmlReadMemory(resource.data().constData(), int(resource.data().size()), base.constData(),
                                         encoding.isEmpty() ? nullptr : encoding.constData(),
                                         HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
                                             | HTML_PARSE_NONET | HTML_PARSE_NOBLANKS);
    if (!document)
        return;
    QUrl baseURL = m_frames[frame].url;
    QString title;
    QString charset;
    struct Found
    {
        QString url;
        enum { Resource, StyleSheet, Frame } kind;
        QString frameName;
    };
    // The walk only collects. Requests follow once the base is settled, so a base element holds
    // for links that stand before it too.
    QList<Found> found;
    QList<QPair<QString, bool>> css; // style text, whether it came from an element

    // A std::function, because a lambda cannot call itself by name. The loop takes siblings and
    // recursion only children, so the stack grows with the nesting of elements, not with their
    // number.
    std::function<void(xmlNode*)> walk = [&](xmlNode* node) {
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            const QString name = elementName(node);
            if (name == QLatin1String("base") && !attribute(node, "href").isEmpty())
                baseURL = baseURL.resolved(QUrl(attribute(node, "href")));
            else if (name == QLatin1String("title") && title.isNull())
                title = textContent(node).simplified();
            else if (name == QLatin1String("meta") && charset.isEmpty())
                charset = metaCharset(node);
            else if (name == QLatin1String("img") || name == QLatin1String("source")) {
                if (!attribute(node, "src").isEmpty())
                    found.append({attribute(node, "src"), Found::Resource, {}});
                // Every candidate is taken, not just the one a given screen would choose; one that
                // repeats src is dropped by its key below.
                for (const QString& url : srcsetURLs(attribute(node, "srcset")))
                    found.append({url, Found::Resource, {}});
            } else if (name == QLatin1String("link")) {
                const QString rel = attribute(node, "rel");
                // A link that is both counts as a style sheet, the kind that is scanned for more
                // URLs.
                if (isStyleSheetLink(rel))
                    found.append({attribute(node, "href"), Found::StyleSheet, {}});
                else if (isIconLink(rel))
                    found.append({attribute(node, "href"), Found::Resource, {}});
            } else if (name == QLatin1String("script") && !attribute(node, "src").isEmpty())
                found.append({attribute(node, "src"), Found::Resource, {}});
            else if (name == QLatin1String("style"))
                css.append({textContent(node), true});
            else if (name == QLatin1String("iframe") || name == QLatin1String("frame"))
                found.append({attribute(node, "src"), Found::Frame, attribute(node, "name")});
            if (name == QLatin1String("video") && !attribute(node, "poster").isEmpty())
                found.append({attribute(node, "poster"), Found::Resource, {}});
            if ((name == QLatin1String("body") || name == QLatin1String("table") || name == QLatin1String("td"))
                && !attribute(node, "background").isEmpty())
                found.append({attribute(node, "background"), Found::Resource, {}});
            if (!attribute(node, "style").isEmpty())
                css.append({attribute(node, "style"), false});
            walk(node->children);
        }
    };
    walk(xmlDocGetRootElement(document));
    xmlFreeDoc(document);

    // Not used past this block: the loop below appends to m_frames and looks the frame up by index
    // each time.
    Frame& f = m_frames[frame];
    // A charset named by the server stands; a meta element only fills the gap.
    if (f.main && f.main->textEncodingName().isEmpty() && !charset.isEmpty())
        f.main->setTextEncodingName(charset);
    if (frame == 0 && !title.isNull()) {
        m_title = title;
        emit titleReceived(title);
    }

    for (const Found& item : found) {
        if (item.url.isEmpty())
            continue;
        QUrl url = baseURL.resolved(QUrl(item.url));
        // Without the fragment, a.svg#x and a.svg#y share one key and one load.
        url.setFragment(QString());
        if (!mayLoad(frame, url))
            continue;
        if (item.kind == Found::Frame) {
            // Frames are not checked for repeats, so a page that frames itself is stopped by the
            // depth. With a limit of 2, frames of depth 1 and 2 load and one of depth 3 is left
            // out.
            if (m_frames[frame].depth + 1 > currentLimits.maxFrameDepth || m_requested >= currentLimits.maxSubresources)
                continue;
            Frame child;
            child.url = url;
            child.depth = m_frames[frame].depth + 1;
            child.parent = frame;
            child.name = item.frameName;
            m_frames.push_back(std::move(child));
            const int index = int(m_frames.size()) - 1;
            m_frames[frame].children.append(index);
            request(url, index, true, false);
            continue;
        }
        const QString key = url.toString(QUrl::FullyEncoded);
        if (m_frames[frame].requested.contains(key) || m_requested >= currentLimits.maxSubresources)
            continue;
        m_frames[frame].requested.insert(key);
        request(url, frame, false, item.kind == Found::StyleSheet);
    }
    // Style text inside the page has no URL of its own, so its links are relative to the page's
    // base.
    for (const auto& [text, fromElement] : css)
        scanCSS(frame, text.toUtf8(), baseURL);
}

void PageCapture::scanCSS(int frame, const QByteArray& css, const QUrl& base)
{
    // Matches @import "a.css" and @import url(a.css) alike. The second group is the URL; the
    // backreference asks for the same quote at both ends.
    static const QRegularExpression imports(QStringLiteral("@import\\s+(?:url\\(\\s*)?(['\"]?)([^'\")\\s;]+)\\1"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression urls(QStringLiteral("url\\(\\s*(['\"]?)([^'\")]+?)\\1\\s*\\)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(css);
    // The flag marks imported sheets, which are scanned in turn when they arrive. From "@import
    // url(a.css); p { background: url(b.png) }" come a.css as a sheet and b.png as a plain
    // resource.
    QList<QPair<QUrl, bool>> targets;
    for (auto it = imports.globalMatch(text); it.hasNext();)
        targets.append({base.resolved(QUrl(it.next().captured(2))), true});
    for (auto it = urls.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        // The url() of an @import is the sheet itself, already taken.
        static const QRegularExpression importBefore(QStringLiteral("@import\\s*$"),
                                                     QRegularExpression::CaseInsensitiveOption);
        if (importBefore.match(text.left(match.capturedStart())).hasMatch())
            continue;
        targets.append({base.resolved(QUrl(match.captured(2).trimmed())), false});
    }
    for (auto [url, isSheet] : targets) {
        url.setFragment(QString());
        const QString key = url.toString(QUrl::FullyEncoded);
        // The key also ends cycles: when two sheets import each other, each is found among those
        // already requested.
        if (!mayLoad(frame, url) || m_frames[frame].requested.contains(key)
            || m_requested >= currentLimits.maxSubresources)
            continue;
        m_frames[frame].requested.insert(key);
        request(url, frame, false, isSheet);
    }
}

void PageCapture::loadStateChanged()
{
    if (!m_finished)
        emit progressChanged(estimatedProgress());
}

WebArchive PageCapture::archiveOfFrame(int frame) const
{
    const Frame& f = m_frames[frame];
    // Needs a loaded document. complete() is reached only once frame 0 has one, and the recursion
    // below tests each child.
    WebResource main = *f.main;
    if (frame != 0)
        main.setFrameName(f.name);
    QList<WebResource> subresources;
    for (const auto& resource : f.subresources)
        if (resource)
            subresources.append(*resource);
    QList<WebArchive> children;
    // A child is appended after its parent and so has a higher index, which means the recursion
    // ends.
    for (int child : f.children)
        if (m_frames[child].main)
            children.append(archiveOfFrame(child));
    return WebArchive(main, subresources, children);
}

void PageCapture::complete()
{
    if (m_finished)
        return;
    abortAll();
    m_archive = archiveOfFrame(0);
    finish();
}

void PageCapture::fail(Error error)
{
    if (m_finished)
        return;
    abortAll();
    m_error = std::move(error);
    finish();
}

void PageCapture::finish()
{
    // Set before any signal, so that a slot calling cancel() has no effect. The turn is passed on
    // first, so another capture may already be loading when finished() is emitted as the last
    // signal.
    m_finished = true;
    releaseTurn();
    emit progressChanged(1.0);
    emit finished();
}

void PageCapture::abortAll()
{
    // Works on a copy with m_loads already empty and disconnects each reply before abort(), whose
    // finished() signal would otherwise run replyFinished() in the middle of the loop.
    const auto loads = m_loads;
    m_loads.clear();
    // The dropped loads no longer reach replyFinished(), which would have taken off their share.
    m_inFlightBytes = 0;
    m_reservedBytes = 0;
    for (auto it = loads.cbegin(); it != loads.cend(); ++it) {
        QNetworkReply* reply = it.key();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}
