#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <array>

// A scanner over bytes: a "character" is one byte, positions are byte offsets,
// and text between delimiters is decoded as UTF-8. Past the end the current
// character is 0 and matches nothing.
class CDataScanner
{
public:
    // A set of bytes, for the scan-while / scan-until primitives.
    class ByteSet
    {
    public:
        constexpr ByteSet() = default;
        constexpr explicit ByteSet(const char* members)
        {
            for (; *members; ++members)
                m_bits[quint8(*members)] = true;
        }
        constexpr bool contains(quint8 byte) const { return m_bits[byte]; }

    private:
        std::array<bool, 256> m_bits{};
    };
    // The bytes that may form a number: "0123456789eE-.".
    static const ByteSet& doubleCharacters();
    static const ByteSet& whitespace();

    CDataScanner() = default;
    explicit CDataScanner(const QByteArray& data) { setData(data); }
    virtual ~CDataScanner() = default;

    const QByteArray& data() const { return m_data; }
    void setData(const QByteArray& data);

    qsizetype length() const { return m_end - m_start; }
    qsizetype scanLocation() const { return m_current - m_start; }
    // Clamped to the data.
    void setScanLocation(qsizetype location);
    bool isAtEnd() const { return m_current >= m_end; }
    quint8 currentCharacter() const { return isAtEnd() ? 0 : quint8(*m_current); }

    // Consumes and returns the current byte (0 at the end).
    quint8 scanCharacter();
    // Consumes the current byte only when it is `character`.
    bool scanCharacter(quint8 character);
    // Consume exactly `text` when it stands here.
    bool scanUTF8String(const char* text, QString* into = nullptr);
    bool scanString(const QString& text, QString* into = nullptr);
    // The longest run of bytes inside / outside a set; false when the run is empty.
    bool scanCharactersFromSet(const ByteSet& set, QString* into = nullptr);
    bool scanUpToCharactersFromSet(const ByteSet& set, QString* into = nullptr);
    // Up to (not including) `text`, or to the end; false when nothing was consumed.
    bool scanUpToString(const QString& text, QString* into = nullptr);
    // A run of number bytes converted to a double; false when there is none or
    // the run is not a number.
    bool scanNumber(double* number);
    void skipWhitespace();
    QString remainingString() const;

    bool scanCStyleComment(QString* into = nullptr);
    bool scanCPlusPlusStyleComment(QString* into = nullptr);

    // Number of CR and LF bytes before the position.
    qsizetype lineOfScanLocation() const;
    // "line", "character", "location" and "snippet" of the current position.
    QVariantMap userInfoForScanLocation() const;

protected:
    bool scanRun(const ByteSet& set, bool inside, QString* into);

    QByteArray m_data;
    const char* m_start = nullptr;
    const char* m_current = nullptr;
    const char* m_end = nullptr;
};
