/*
 * Judges URLs without any network access: a web URL by its scheme and host, a local file by its
 * existence and MIME type. canInitWithURL() sends files on to canShowMIMETypeAsHTML(), while
 * prefersBookmarkForURL() matches the URL's text against fixed patterns. The two URL tests are
 * independent and can both be true for one URL, so a caller that cares about bookmarks has to ask
 * both.
 */
#include "platform/webarchive/WebArchiveURLPolicy.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace WebArchiveURLPolicy {

namespace {

bool isWebScheme(const QString& scheme)
{
    const QString lower = scheme.toLower();
    return lower == QLatin1String("http") || lower == QLatin1String("https");
}

} // namespace

bool canShowMIMETypeAsHTML(const QString& mimeType)
{
    // Only case and outer spaces are evened out; parameters such as a charset are not split off,
    // so callers pass the bare type.
    const QString type = mimeType.trimmed().toLower();
    if (type.isEmpty())
        return false;
    static const QStringList documentTypes{QStringLiteral("text/html"),     QStringLiteral("application/xhtml+xml"),
                                           QStringLiteral("text/xml"),      QStringLiteral("application/xml"),
                                           QStringLiteral("image/svg+xml"), QStringLiteral("application/x-webarchive"),
                                           QStringLiteral("text/plain")};
    if (documentTypes.contains(type) || type.startsWith(QLatin1String("text/")))
        return true;
    // Types the MIME database knows as kinds of these (application/rss+xml,
    // a source file shown as text) are shown the same way.
    const QMimeType known = QMimeDatabase().mimeTypeForName(type);
    // A name the database does not know has no recorded parent types to compare, so it is turned
    // down.
    if (!known.isValid())
        return false;
    for (const QString& documentType : documentTypes)
        if (known.inherits(documentType))
            return true;
    return false;
}

bool canInitWithURL(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    if (url.isLocalFile()) {
        const QFileInfo file(url.toLocalFile());
        // A directory exists as well; isFile() is what keeps folders out.
        if (!file.exists() || !file.isFile())
            return false;
        // The default match mode can use both the file's name and its content, so this may read
        // from the file.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
        // The database's answer for bytes it cannot place is no type at all.
        if (!type.isValid() || type.isDefault())
            return false;
        return canShowMIMETypeAsHTML(type.name());
    }
    return isWebScheme(url.scheme()) && !url.host().isEmpty();
}

bool prefersBookmarkForURL(const QUrl& url)
{
    if (!url.isValid() || !isWebScheme(url.scheme()))
        return false;
    // The optional group in the first pattern must end in a dot, so sub-domains match but a longer
    // name with the same ending does not. Leaving out "@" there keeps a user name from passing as
    // a sub-domain. Letter case is ignored in the path too.
    static const QRegularExpression storePages[] = {
        QRegularExpression(QStringLiteral("^(http|https)://([^/?#@]*\\.)?apple\\.com(:[0-9]+)?/WebObjects(/.*)?$"),
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral("^(http|https)://itunes\\.apple\\.com(:[0-9]+)?([/?#].*)?$"),
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral("^(http|https)://geo\\.itunes\\.apple\\.com(:[0-9]+)?([/?#].*)?$"),
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption),
    };
    const QString text = url.toString(QUrl::FullyEncoded);
    for (const QRegularExpression& pattern : storePages)
        if (pattern.match(text).hasMatch())
            return true;
    return false;
}

} // namespace WebArchiveURLPolicy
