/*
 * Finds the URL and title in drag or clipboard data by trying its formats in a fixed order, and
 * decides which schemes let a plain string count as a URL. URLFromPasteboard turns to stringURL
 * when the options allow it, and stringURL asks isKnownScheme. The known schemes form one lazily
 * filled set shared by the process; isKnownScheme and resetKnownSchemes take the mutex before
 * touching it.
 */
#include "model/PasteboardURL.h"

#include "foundation/URLExtensions.h"
#include "model/DesktopSchemeHandlers.h"
#include "platform/core/UserDefaults.h"

#include <QMimeData>
#include <QMutex>
#include <QSet>

namespace PasteboardURL {

namespace {

// Browsers put "URL\nTitle" in UTF-16 under this type when a link is dragged.
const QString mozillaURLType = QStringLiteral("text/x-moz-url");

std::optional<QUrl> stringURL(const QMimeData* mimeData)
{
    if (!mimeData->hasText())
        return std::nullopt;
    const QString text = mimeData->text().trimmed();
    // The text was trimmed first, so a line break at its end does no harm, while one in the middle
    // refuses it.
    if (text.isEmpty() || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return std::nullopt;
    auto url = URLWithString(text, true);
    if (!url || !url->isValid() || !isKnownScheme(url->scheme()))
        return std::nullopt;
    return url;
}

QString decodeUTF16(const QByteArray& bytes)
{
    // Without a byte order mark the units are read in the host's byte order. An odd last byte is
    // dropped: 7 bytes give 3 units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

const QString additionalURLSchemesKey = QStringLiteral("OGAdditionalURLSchemes");

// Schemes this application opens itself, whatever the desktop has registered:
// the web (pages become archives and bookmarks), files, mail and the other
// standard services of the classic URL types, and our own schemes.
const QStringList builtInSchemes = {
    QStringLiteral("http"),
    QStringLiteral("https"),
    QStringLiteral("ftp"),
    QStringLiteral("sftp"),
    QStringLiteral("mailto"),
    QStringLiteral("news"),
    QStringLiteral("nntp"),
    QStringLiteral("afp"),
    QStringLiteral("smb"),
    QStringLiteral("vnc"),
    QStringLiteral("ssh"),
    QStringLiteral("telnet"),
    QStringLiteral("file"),
    QStringLiteral("x-varnoth"),
    QStringLiteral("x-varnoth-item"),
    QStringLiteral("x-varnoth-collection"),
};

QMutex& knownSchemesMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QSet<QString>>& knownSchemesStorage()
{
    static std::optional<QSet<QString>> schemes;
    return schemes;
}

// With knownSchemesMutex held. Filled on first use from the built-in schemes
// and the "OGAdditionalURLSchemes" preference (registered as ["rdar"]).
QSet<QString>& knownSchemes()
{
    std::optional<QSet<QString>>& schemes = knownSchemesStorage();
    if (!schemes) {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        if (!defaults.registeredDefaults().contains(additionalURLSchemesKey))
            defaults.registerDefaults({{additionalURLSchemesKey, QStringList{QStringLiteral("rdar")}}});
        schemes.emplace();
        for (const QString& scheme : builtInSchemes)
            schemes->insert(scheme);
        for (const QString& scheme : defaults.stringArrayForKey(additionalURLSchemesKey))
            if (!scheme.isEmpty())
                schemes->insert(scheme.toLower());
    }
    // The reference holds only while the mutex is held, as resetKnownSchemes destroys the set.
    // Entries must be lower case, because isKnownScheme looks up lowered names.
    return *schemes;
}
} // namespace

bool isKnownScheme(const QString& scheme)
{
    const QString lowered = scheme.toLower();
    if (lowered.isEmpty())
        return false;
    // The lock is kept during the desktop query too, so that query must not call back into this
    // function: a QMutex made this way is not recursive.
    QMutexLocker locker(&knownSchemesMutex());
    QSet<QString>& known = knownSchemes();
    if (known.contains(lowered))
        return true;
    if (!desktopHasHandlerForScheme(lowered))
        return false;
    // Only hits are remembered; a scheme without a handler is asked about again next time.
    known.insert(lowered);
    return true;
}

void resetKnownSchemes()
{
    QMutexLocker locker(&knownSchemesMutex());
    knownSchemesStorage().reset();
}

std::optional<QUrl> URLFromPasteboard(const QMimeData* mimeData, unsigned options, QString* title)
{
    if (title)
        title->clear();
    if (!mimeData)
        return std::nullopt;

    std::optional<QUrl> url;
    QString foundTitle;
    if (mimeData->hasFormat(mozillaURLType)) {
        const QStringList lines = decodeUTF16(mimeData->data(mozillaURLType)).split(QLatin1Char('\n'));
        if (auto parsed = URLWithString(lines.value(0).trimmed(), true); parsed && parsed->isValid())
            url = parsed;
        // A missing second line gives an empty title. The title is kept even when the first line
        // was no valid URL and a later format supplies one.
        foundTitle = lines.value(1).trimmed();
    }
    if (!url && mimeData->hasFormat(URLType)) {
        if (auto parsed = URLWithString(QString::fromUtf8(mimeData->data(URLType)).trimmed(), true);
            parsed && parsed->isValid())
            url = parsed;
    }
    if (!url && mimeData->hasUrls() && !mimeData->urls().isEmpty())
        url = mimeData->urls().first();
    // This flavour replaces the title found above, even with an empty one.
    if (mimeData->hasFormat(URLNameType))
        foundTitle = QString::fromUtf8(mimeData->data(URLNameType)).trimmed();

    if (options & AllowStringURLs) {
        // PreferStringURLOverFileURL has an effect only together with AllowStringURLs, and a URL
        // that is not a local file is kept.
        if (!url)
            url = stringURL(mimeData);
        else if ((options & PreferStringURLOverFileURL) && url->isLocalFile())
            if (auto string = stringURL(mimeData))
                url = string;
    }
    if (!url)
        return std::nullopt;
    if (title)
        *title = foundTitle;
    return url;
}

} // namespace PasteboardURL
