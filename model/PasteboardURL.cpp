#include "model/PasteboardURL.h"

#include "foundation/URLExtensions.h"

#include <QMimeData>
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
    if (text.isEmpty() || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return std::nullopt;
    auto url = URLWithString(text, true);
    if (!url || !url->isValid() || !isKnownScheme(url->scheme()))
        return std::nullopt;
    return url;
}

QString decodeUTF16(const QByteArray& bytes)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

} // namespace

bool isKnownScheme(const QString& scheme)
{
    static const QSet<QString> schemes = {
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
    return schemes.contains(scheme.toLower());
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
        foundTitle = lines.value(1).trimmed();
    }
    if (!url && mimeData->hasFormat(URLType)) {
        if (auto parsed = URLWithString(QString::fromUtf8(mimeData->data(URLType)).trimmed(), true);
            parsed && parsed->isValid())
            url = parsed;
    }
    if (!url && mimeData->hasUrls() && !mimeData->urls().isEmpty())
        url = mimeData->urls().first();
    if (mimeData->hasFormat(URLNameType))
        foundTitle = QString::fromUtf8(mimeData->data(URLNameType)).trimmed();

    if (options & AllowStringURLs) {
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
