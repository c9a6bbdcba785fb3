/*
 * Creates random identifiers and converts them between 16 raw bytes and hyphenated hexadecimal
 * text. Both parsing functions check the length before reading anything and report bad input as an
 * Error value. Neither checks the version or variant bits, which only the default constructor
 * sets.
 */
#include "foundation/OGUUID.h"

#include <QRandomGenerator>

namespace {

// NSFormattingError: what the platform reports for text it cannot read.
constexpr qint64 FormattingError = 2048;

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

Error malformed(const QString& string)
{
    return Error::withDescription(Error::CocoaDomain, FormattingError,
                                  QStringLiteral("\u201c%1\u201d is not a valid identifier.").arg(string));
}

} // namespace

OGUUID::OGUUID()
{
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_bytes.data()), m_bytes.size() / 4);
    // Keeps the low four random bits and fixes the high four: 0xAB becomes 0x4B.
    m_bytes[6] = std::uint8_t((m_bytes[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are fixed, as binary 10, so 0xFF becomes 0xBF.
    m_bytes[8] = std::uint8_t((m_bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
}

std::expected<OGUUID, Error> OGUUID::UUIDWithString(const QString& string)
{
    // This check also keeps string[i + 1] below in range.
    if (string.size() != 36)
        return std::unexpected(malformed(string));
    Bytes bytes{};
    int byte = 0;
    for (int i = 0; i < 36;) {
        // Every group has an even number of digits, so a pair never straddles a hyphen. The 32
        // digits left over fill exactly 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (string[i] != QLatin1Char('-'))
                return std::unexpected(malformed(string));
            ++i;
            continue;
        }
        const int high = hexValue(string[i]);
        const int low = hexValue(string[i + 1]);
        if (high < 0 || low < 0)
            return std::unexpected(malformed(string));
        // "7F" gives 7 << 4 | 15, which is 127.
        bytes[byte++] = std::uint8_t(high << 4 | low);
        i += 2;
    }
    return OGUUID(bytes);
}

std::expected<OGUUID, Error> OGUUID::UUIDWithData(const QByteArray& data)
{
    if (data.size() != 16)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, FormattingError,
                                   QStringLiteral("An identifier has 16 bytes, not %1.").arg(data.size())));
    Bytes bytes{};
    std::copy(data.cbegin(), data.cend(), bytes.begin());
    return OGUUID(bytes);
}

QString OGUUID::string() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString result;
    result.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Counted in bytes, not characters: the hyphen before byte 4 follows eight digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            result += QLatin1Char('-');
        result += QLatin1Char(digits[m_bytes[i] >> 4]);
        result += QLatin1Char(digits[m_bytes[i] & 0xF]);
    }
    return result;
}

QByteArray OGUUID::data() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), qsizetype(m_bytes.size()));
}

size_t qHash(const OGUUID& uuid, size_t seed) noexcept
{
    // Hashes the same 16 bytes that operator== compares, so equal identifiers get equal hashes for
    // one seed.
    return qHashBits(uuid.bytes().data(), uuid.bytes().size(), seed);
}
