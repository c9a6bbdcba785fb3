/*
 * Turns text into a URL through increasingly lenient attempts, and converts URLs to and from the
 * values kept in the user defaults. Every attempt ends in the same strict check, so escaped or
 * re-encoded text must meet the same rules as text taken as it stands. The two defaults functions
 * mirror each other and tell the stored forms apart by variant type alone: a string is a file
 * path, a byte array is an archive.
 */
#include "foundation/URLExtensions.h"

#include "foundation/CharacterSetExtensions.h"
#include "foundation/FoundationLogging.h"
#include "foundation/StringExtensions.h"
#include "platform/core/KeyedArchive.h"

#include <QDebug>

namespace {

bool isHexDigit(QChar c)
{
    return hexLetterAndDigitsCharacterSet().contains(c);
}

// "%" is left out on purpose: whether it may stand depends on what follows it, so both callers
// deal with it themselves.
bool isUnreservedOrReserved(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return c != 0 && QStringView(u"-._~:/?#[]@!$&'()*+,;=").contains(QChar(c));
}

bool isStrictlyWellFormed(const QString& string)
{
    if (string.isEmpty())
        return false;
    int fragments = 0;
    for (qsizetype i = 0; i < string.size(); ++i) {
        const char16_t c = string.at(i).unicode();
        if (c == u'%') {
            // "a%4" fails here, since at i = 1 the second digit would lie past the end; "%4G"
            // fails on its second digit.
            if (i + 2 >= string.size() || !isHexDigit(string.at(i + 1)) || !isHexDigit(string.at(i + 2)))
                return false;
            i += 2;
            continue;
        }
        if (c == u'#' && ++fragments > 1)
            return false;
        if (!isUnreservedOrReserved(c))
            return false;
    }
    // The scan above judges single characters only; the structure, such as a malformed port, is
    // left to QUrl.
    return QUrl(string, QUrl::StrictMode).isValid();
}

std::optional<QUrl> strictParse(const QString& string)
{
    if (!isStrictlyWellFormed(string))
        return std::nullopt;
    return QUrl(string, QUrl::StrictMode);
}

} // namespace

std::optional<QUrl> URLWithString(const QString& string, bool allowUnescapedCharacters)
{
    // Tried unchanged first, so text that is already a URL comes back without passing through the
    // escaping.
    if (auto url = strictParse(string))
        return url;
    if (string.isNull() || !allowUnescapedCharacters)
        return std::nullopt;
    if (auto url = strictParse(stringByPercentEscapingURLString(string)))
        return url;
    // A host name in another script cannot be percent-escaped; it is
    // written in its ASCII (IDNA) form instead, as a browser would.
    const QUrl tolerant(string, QUrl::TolerantMode);
    // Only a host with non-ASCII characters gets this last attempt; anything else the tolerant
    // parser would have accepted is still refused.
    if (tolerant.isValid() && !tolerant.host().isEmpty()
        && !isComposedEntirelyOfCharactersInSet(tolerant.host(), ASCIICharacterSet()))
        return strictParse(tolerant.toString(QUrl::FullyEncoded));
    return std::nullopt;
}

std::optional<QUrl> URLWithString(const QString& string, const QUrl& baseURL, bool allowUnescapedCharacters)
{
    auto url = URLWithString(string, allowUnescapedCharacters);
    if (!url)
        return std::nullopt;
    return baseURL.resolved(*url);
}

QString stringByPercentEscapingURLString(const QString& string)
{
    QString text = string;
    if (text.contains(u'%') && text.size() != 2) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A "%" needs two characters after it to be an escape at all.
            if (text.at(i) != u'%' || i + 2 >= text.size())
                continue;
            // "%zz" becomes "%25zz", but "%4z" is kept and later fails the strict parse.
            if (!isHexDigit(text.at(i + 1)) && !isHexDigit(text.at(i + 2))) {
                text.insert(i + 1, QStringLiteral("25"));
                // Steps over the inserted "25"; the loop's own increment then moves to the first
                // character after it.
                i += 2;
            }
        }
    }

    const QByteArray utf8 = text.toUtf8();
    QString escaped;
    escaped.reserve(utf8.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char byte : utf8) {
        // Where char is signed, a byte of 0x80 or more would be negative and b >> 4 would index
        // before the table. As unsigned, 0xC3 gives "%C3".
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80 && (b == '%' || isUnreservedOrReserved(b))) {
            escaped.append(QLatin1Char(char(b)));
        } else {
            escaped.append(u'%');
            escaped.append(QLatin1Char(hex[b >> 4]));
            escaped.append(QLatin1Char(hex[b & 0xF]));
        }
    }
    return escaped;
}

QString absoluteStringWithoutFragment(const QUrl& url)
{
    if (url.hasFragment() && !url.fragment().isEmpty())
        return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    return url.toString(QUrl::FullyEncoded);
}

QVariant userDefaultsRepresentation(const QUrl& url)
{
    if (url.isLocalFile())
        return stringByAbbreviatingWithTildeInPath(url.toLocalFile());
    auto archived = KeyedArchive::archive(QVariant(url));
    // The invalid variant is neither a string nor a byte array, so reading it back gives nothing.
    if (!archived)
        return QVariant();
    return *archived;
}

std::optional<QUrl> URLFromUserDefaultsRepresentation(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return QUrl::fromLocalFile(stringByExpandingTildeInPath(value.toString()));
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    auto unarchived = KeyedArchive::unarchive(value.toByteArray());
    if (!unarchived) {
        // The archive format reports damage as an error, where the platform raised.
        qCWarning(lcFoundation).noquote() << QStringLiteral("Caught %1 decoding URL from user defaults archived data.")
                                                 .arg(unarchived.error().debugDescription());
        return std::nullopt;
    }
    // An archive may hold another type, and toUrl() would convert a string without complaint; only
    // a real URL is accepted.
    if (unarchived->typeId() != QMetaType::QUrl)
        return std::nullopt;
    return unarchived->toUrl();
}
