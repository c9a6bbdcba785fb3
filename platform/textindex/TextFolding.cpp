#include "platform/textindex/TextFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace {

bool isAsciiSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Writes UTF-8 into `out`, making every run of white space one space. Writes
// go through a raw pointer: per-character appends would cost more than the
// folding of ASCII itself.
class Writer
{
public:
    explicit Writer(QByteArray& out, qsizetype expected) : m_out(out)
    {
        m_out.resize(expected);
        m_write = m_out.data();
    }

    // Room for `bytes` more bytes.
    void reserve(qsizetype bytes)
    {
        const qsizetype used = m_write - m_out.constData();
        if (used + bytes <= m_out.size())
            return;
        m_out.resize(std::max(used + bytes, m_out.size() * 2));
        m_write = m_out.data() + used;
    }

    // Needs one byte of room.
    void ascii(char16_t c)
    {
        if (isAsciiSpace(c)) {
            space();
            return;
        }
        m_lastWasSpace = false;
        *m_write++ = char(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }

    // Needs four bytes of room.
    void character(UChar32 c)
    {
        if (c < 0x80) {
            ascii(char16_t(c));
            return;
        }
        if (u_isUWhiteSpace(c)) {
            space();
            return;
        }
        m_lastWasSpace = false;
        int length = 0;
        U8_APPEND_UNSAFE(m_write, length, c);
        m_write += length;
    }

    void finish() { m_out.truncate(m_write - m_out.constData()); }

private:
    void space()
    {
        if (!m_lastWasSpace)
            *m_write++ = ' ';
        m_lastWasSpace = true;
    }

    QByteArray& m_out;
    char* m_write = nullptr;
    bool m_lastWasSpace = false;
};

bool isRemovedMark(UChar32 c)
{
    // Combining Diacritical Marks only: the marks of other scripts (Japanese
    // voicing, Devanagari vowel signs, Hebrew points) change the letter.
    return c >= 0x0300 && c <= 0x036F;
}

struct Normalizers
{
    const icu::Normalizer2* caseFold = nullptr;
    const icu::Normalizer2* nfd = nullptr;
    const icu::Normalizer2* nfc = nullptr;

    Normalizers()
    {
        UErrorCode status = U_ZERO_ERROR;
        caseFold = icu::Normalizer2::getNFKCCasefoldInstance(status);
        if (U_FAILURE(status))
            caseFold = nullptr;
        status = U_ZERO_ERROR;
        nfd = icu::Normalizer2::getNFDInstance(status);
        nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status))
            nfd = nfc = nullptr;
    }
};

const Normalizers& normalizers()
{
    static const Normalizers instance;
    return instance;
}

// Removes the accents of `text` in place: decomposed, without the marks,
// composed again. Text without any mark is left as it is.
void removeMarks(icu::UnicodeString& text)
{
    const Normalizers& n = normalizers();
    if (!n.nfd)
        return;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = n.nfd->normalize(text, status);
    bool hasMark = false;
    for (int32_t i = 0; U_SUCCESS(status) && i < decomposed.length() && !hasMark; ++i)
        hasMark = isRemovedMark(decomposed.charAt(i));
    if (!hasMark)
        return;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length(); ++i) {
        const char16_t c = decomposed.charAt(i);
        if (!isRemovedMark(c))
            stripped.append(c);
    }
    icu::UnicodeString recomposed = n.nfc->normalize(stripped, status);
    if (U_SUCCESS(status))
        text = recomposed;
}

// Folds one stretch of text that holds characters outside ASCII.
// `remaining` characters follow it: room is made for them too, so that the
// ASCII ones after it can be written without checks.
void foldSegment(QStringView segment, qsizetype remaining, bool foldDiacritics, Writer& writer)
{
    const Normalizers& n = normalizers();
    const icu::UnicodeString source(false, reinterpret_cast<const char16_t*>(segment.utf16()), int32_t(segment.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString folded = n.caseFold ? n.caseFold->normalize(source, status) : source;
    if (U_FAILURE(status))
        folded = source;

    if (foldDiacritics)
        removeMarks(folded);

    const char16_t* buffer = folded.getBuffer();
    const int32_t length = folded.length();
    writer.reserve(qsizetype(length) * 4 + remaining);
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(buffer, i, length, c);
        writer.character(c);
    }
}

// ASCII is lower-cased in place; only the stretches around other characters
// go through the Unicode normalisers, which cost a hundred times more per
// character. A stretch starts one character early: an accent written as a
// combining mark belongs to the letter before it, which may be ASCII. No
// ASCII character ever combines with the character before it, so a stretch
// can end at the next ASCII character.
QByteArray foldText(QStringView text, bool foldDiacritics)
{
    QByteArray out;
    const qsizetype n = text.size();
    // Every ASCII character writes at most one byte; stretches reserve their own room.
    Writer writer(out, n + 16);
    const char16_t* data = text.utf16();
    qsizetype i = 0;
    while (i < n) {
        const bool nextIsOther = i + 1 < n && data[i + 1] >= 0x80;
        if (data[i] < 0x80 && !nextIsOther) {
            writer.ascii(data[i]);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < n && data[end] >= 0x80)
            ++end;
        foldSegment(text.sliced(i, end - i), n - end, foldDiacritics, writer);
        i = end;
    }
    writer.finish();
    return out;
}

} // namespace

QString TextFolding::fold(QStringView text, bool foldDiacritics)
{
    return QString::fromUtf8(foldText(text, foldDiacritics));
}

QByteArray TextFolding::foldToUtf8(QStringView text, bool foldDiacritics)
{
    return foldText(text, foldDiacritics);
}

QString TextFolding::removingDiacritics(QStringView text)
{
    // ASCII holds no marks: most terms need no normaliser at all.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toString();
    icu::UnicodeString unicode(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    removeMarks(unicode);
    return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

qsizetype TextFolding::characterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++count;
    }
    return count;
}
