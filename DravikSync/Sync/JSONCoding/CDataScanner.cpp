/*
 * Reads a byte buffer from a movable position, matching fixed text, byte runs, numbers and
 * comments. setData points m_start, m_current and m_end into the held array, and the scan methods
 * move m_current between those bounds. The methods that return bool share one contract: a match is
 * consumed and handed out if asked for, while a mismatch returns false and leaves position and
 * output untouched, so a caller can try one form after another. The location methods at the end
 * read the buffer and move nothing.
 */
#include "DravikSync/Sync/JSONCoding/CDataScanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace {
// '+' is missing here because it may stand only after an exponent letter; scanNumber adds that
// case itself.
constexpr CDataScanner::ByteSet numberBytes("0123456789eE-.");
constexpr CDataScanner::ByteSet whitespaceBytes(" \t\n\v\f\r");
} // namespace

const CDataScanner::ByteSet& CDataScanner::doubleCharacters()
{
    return numberBytes;
}
const CDataScanner::ByteSet& CDataScanner::whitespace()
{
    return whitespaceBytes;
}

// The pointers are taken from the member, not from the argument, so they stay valid after the
// caller's array is gone. The position restarts at 0.
void CDataScanner::setData(const QByteArray& data)
{
    m_data = data;
    m_start = m_data.constData();
    m_current = m_start;
    m_end = m_start + m_data.size();
}

// With 10 bytes, -3 becomes 0 and 50 becomes 10, the end position. The other methods subtract
// m_current from m_end and rely on it never being negative.
void CDataScanner::setScanLocation(qsizetype location)
{
    m_current = m_start + std::clamp<qsizetype>(location, 0, length());
}

// A 0 can also be a zero byte in the data; isAtEnd tells the two apart.
quint8 CDataScanner::scanCharacter()
{
    if (isAtEnd())
        return 0;
    return quint8(*m_current++);
}

bool CDataScanner::scanCharacter(quint8 character)
{
    if (isAtEnd() || quint8(*m_current) != character)
        return false;
    ++m_current;
    return true;
}

// The remaining length is compared first, so memcmp does not read past the end.
bool CDataScanner::scanUTF8String(const char* text, QString* into)
{
    const size_t size = std::strlen(text);
    if (size_t(m_end - m_current) < size || std::memcmp(m_current, text, size) != 0)
        return false;
    if (into)
        *into = QString::fromUtf8(m_current, qsizetype(size));
    m_current += size;
    return true;
}

bool CDataScanner::scanString(const QString& text, QString* into)
{
    return scanUTF8String(text.toUtf8().constData(), into);
}

// Shared by both set scans: `inside` true runs while bytes are in the set, false while they are
// not. An empty run counts as a mismatch.
bool CDataScanner::scanRun(const ByteSet& set, bool inside, QString* into)
{
    const char* p = m_current;
    while (p < m_end && set.contains(quint8(*p)) == inside)
        ++p;
    if (p == m_current)
        return false;
    if (into)
        *into = QString::fromUtf8(m_current, p - m_current);
    m_current = p;
    return true;
}

bool CDataScanner::scanCharactersFromSet(const ByteSet& set, QString* into)
{
    return scanRun(set, true, into);
}

bool CDataScanner::scanUpToCharactersFromSet(const ByteSet& set, QString* into)
{
    return scanRun(set, false, into);
}

// The text itself is left for the next scan. If it already stands at the position, nothing is
// consumed and the result is false, the same as at the end of the data.
bool CDataScanner::scanUpToString(const QString& text, QString* into)
{
    const QByteArray needle = text.toUtf8();
    const qsizetype found = m_data.indexOf(needle, scanLocation());
    const char* stop = found < 0 ? m_end : m_start + found;
    if (stop == m_current)
        return false;
    if (into)
        *into = QString::fromUtf8(m_current, stop - m_current);
    m_current = stop;
    return true;
}

// Collects the longest run of number bytes first and then requires the conversion to use all of
// it. For "1-2" the run is three bytes but the conversion stops after "1", so the scan fails
// instead of returning 1.
bool CDataScanner::scanNumber(double* number)
{
    const char* p = m_current;
    while (p < m_end
           && (numberBytes.contains(quint8(*p))
               // A signed exponent: 1e+5 is 100000, not 1 followed by junk.
               || (*p == '+' && p > m_current && (p[-1] == 'e' || p[-1] == 'E'))))
        ++p;
    if (p == m_current)
        return false;
    double value = 0;
    const auto [stop, ec] = std::from_chars(m_current, p, value);
    if (stop != p)
        return false;
    // from_chars leaves value unset for both overflow and underflow, so strtod has to tell them
    // apart: "1e-400" gives 0 and is accepted, "1e400" gives infinity and is refused. The copy
    // supplies the terminating zero that strtod needs.
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow has no JSON value.
        const std::string text(m_current, p);
        value = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(value))
            return false;
    } else if (ec != std::errc()) {
        return false;
    }
    if (number)
        *number = value;
    m_current = p;
    return true;
}

void CDataScanner::skipWhitespace()
{
    while (m_current < m_end && whitespaceBytes.contains(quint8(*m_current)))
        ++m_current;
}

QString CDataScanner::remainingString() const
{
    return QString::fromUtf8(m_current, m_end - m_current);
}

// The text handed out excludes the delimiters. An unclosed comment is a mismatch and consumes
// nothing.
bool CDataScanner::scanCStyleComment(QString* into)
{
    if (m_end - m_current < 2 || m_current[0] != '/' || m_current[1] != '*')
        return false;
    const char* close = nullptr;
    // The search starts behind the opening pair, so its star cannot also serve as the star of the
    // closing pair.
    for (const char* p = m_current + 2; p + 1 < m_end; ++p)
        if (p[0] == '*' && p[1] == '/') {
            close = p;
            break;
        }
    if (!close)
        return false;
    if (into)
        *into = QString::fromUtf8(m_current + 2, close - m_current - 2);
    m_current = close + 2;
    return true;
}

// Ends before the line break, which stays unread, or at the end of the data.
bool CDataScanner::scanCPlusPlusStyleComment(QString* into)
{
    if (m_end - m_current < 2 || m_current[0] != '/' || m_current[1] != '/')
        return false;
    const char* p = m_current + 2;
    while (p < m_end && *p != '\n' && *p != '\r')
        ++p;
    if (into)
        *into = QString::fromUtf8(m_current + 2, p - m_current - 2);
    m_current = p;
    return true;
}

// Counts from the start of the buffer on every call, so the first line is 0 and the cost grows
// with the position.
qsizetype CDataScanner::lineOfScanLocation() const
{
    qsizetype lines = 0;
    for (const char* p = m_start; p < m_current; ++p)
        if (*p == '\n' || *p == '\r')
            ++lines;
    return lines;
}

QVariantMap CDataScanner::userInfoForScanLocation() const
{
    const qsizetype location = scanLocation();
    qsizetype lastBreak = -1;
    for (qsizetype i = location - 1; i >= 0; --i)
        if (m_start[i] == '\n' || m_start[i] == '\r') {
            lastBreak = i;
            break;
        }
    const qsizetype character = lastBreak < 0 ? location : location - lastBreak + 1;
    // The snippet shows up to 20 bytes on either side of the marker, cut to what exists: at
    // location 5 of 100 bytes it takes 5 before and 20 after.
    const qsizetype before = std::min<qsizetype>(location, 20);
    const qsizetype after = std::min<qsizetype>(length() - location, 20);
    const QString snippet =
        QString::fromUtf8(m_current - before, before) + QStringLiteral("!HERE>!") + QString::fromUtf8(m_current, after);
    return {
        {QStringLiteral("line"), qlonglong(lineOfScanLocation())},
        {QStringLiteral("character"), qlonglong(character)},
        {QStringLiteral("location"), qlonglong(location)},
        {QStringLiteral("snippet"), snippet},
    };
}
