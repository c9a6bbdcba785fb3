/*
 * Escapes and unescapes text for URLs in two independent ways and hands out identifiers. The
 * simple pair works on UTF-8 bytes through Qt. The other pair walks UTF-16 units and consults one
 * shared table, so characters outside it, accented letters included, pass through unchanged.
 */
#include "DravikSync/TarnquistLib/StringExtensions.h"

#include <QByteArray>
#include <QUrl>
#include <QUuid>

#include <atomic>

namespace Tarnquist {

namespace {

// Encoder and decoder both read this table. The percent sign must be in it for the round trip:
// "%20" is encoded as "%2520" and comes back as "%20".
constexpr char urlSpecials[] = ";/?:@&=+$,[]#!'()* ^~`<>%";

bool isUrlSpecial(char16_t c)
{
    for (const char* p = urlSpecials; *p; ++p)
        if (c == char16_t(*p))
            return true;
    return false;
}

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::atomic<long> lastId{0};

} // namespace

QString simpleUrlEncode(const QString& text)
{
    // RFC 2396: unreserved marks and reserved characters may stand as they are.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("-_.!~*'();/?:@&=+$,", {}));
}

QString simpleUrlDecode(const QString& text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

QString urlEncode(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (isUrlSpecial(ch.unicode())) {
            out += QLatin1Char('%');
            out += QString::number(ch.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    return out;
}

QString urlDecode(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Both digits must be present; a cut-off "%2" at the end is copied as it stands.
        if (text[i] == QLatin1Char('%') && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1].unicode());
            const int low = hexValue(text[i + 2].unicode());
            if (high >= 0 && low >= 0) {
                const char16_t decoded = char16_t(high * 16 + low);
                // "%2F" becomes a slash, but "%41" stays, because the letter A is not in the
                // table.
                if (isUrlSpecial(decoded)) {
                    out += QChar(decoded);
                    i += 2;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

QString stringWithUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString stringWithGedcomId()
{
    // fetch_add returns the value before the increment, and being atomic it gives no two threads
    // the same number.
    return QString::number(lastId.fetch_add(1));
}

} // namespace Tarnquist
