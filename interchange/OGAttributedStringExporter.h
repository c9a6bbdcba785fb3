#pragma once

#include "platform/core/Error.h"
#include "platform/richtext/AttributedString.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <expected>
#include <optional>

// Turns a rich text into HTML: as data, or as a package folder holding the
// main HTML file and a "resources" folder with the text's attachments, the
// HTML's links to them rewritten to point into "resources". Note pages of
// the website export are made this way.
//
// Document attributes are the keys of HTMLDocumentAttributes.h and the two
// below. Safe on any thread; instances hold only their text.
class OGAttributedStringExporter
{
public:
    // QString: file name of the main HTML file in the package; "index.html" when absent.
    static inline const QString OGMainResourceFilenameAttribute = QStringLiteral("OGMainResourceFilename");
    // Present with any value: HTML data comes without its attachment links rewritten.
    static inline const QString OGSuppressResourceRewritesAttribute =
        QStringLiteral("OGSuppressResourceRewritesAttribute");

    static inline const QString DefaultMainResourceFilename = QStringLiteral("index.html");
    static inline const QString ResourcesFolderName = QStringLiteral("resources");

    explicit OGAttributedStringExporter(AttributedString attributedString);

    const AttributedString& attributedString() const { return m_attributedString; }

    // Writes the package into the folder `url` (a file URL), creating the
    // folder (not its parents) when it does not exist. A file in its place
    // is POSIX error 17; so is an existing "resources" folder when the text
    // has attachments. Files written before a failure stay.
    std::expected<void, Error> writeHTMLToURL(const QUrl& url, const QVariantMap& attributes) const;

    // HTML of the whole text, UTF-8.
    std::expected<QByteArray, Error> htmlDataWithAttributes(const QVariantMap& attributes) const;
    static std::expected<QByteArray, Error> htmlDataFromAttributedString(const AttributedString& attributedString,
                                                                         const QVariantMap& documentAttributes);

    // Points every link to an attachment (a file URL directly under "/", the
    // form the HTML writer gives them) into "resources", and gives the page
    // back as well-formed, pretty-printed XHTML with a content-type
    // declaration; `outputData`, when given, receives it as UTF-8.
    static std::expected<QString, Error> stringByRewritingURLsInHTMLString(const QString& html,
                                                                           QByteArray* outputData = nullptr);
    // The same on UTF-8 data; nothing when the page cannot be parsed.
    static std::optional<QByteArray> dataByRewritingURLsInHTML(const QByteArray& html);

    // The name an attachment takes in "resources": diacritics removed; in the
    // name before the extension a space becomes "-", "." becomes "_", ASCII
    // letters are lower-cased, ASCII digits kept and all else dropped; the
    // name is cut so that it stays within 128 characters with its extension,
    // which is kept as it is but for "/" and control characters. An extension
    // that is not passive (isPassiveFilenameExtension), or none, joins the
    // name and the file becomes ".txt"; a name that sanitises to nothing is
    // "attachment". So every name but the null string's is a file name that
    // is neither hidden nor active. A null string gives a null string.
    static QString sanitizedFilename(const QString& fileName);
    // Whether a web server serves files of the extension (any case) as
    // something a browser only shows or downloads, never runs.
    static bool isPassiveFilenameExtension(const QString& extension);

private:
    AttributedString m_attributedString;
};
