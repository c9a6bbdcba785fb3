#include "platform/textindex/TextFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool isAsciiSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Most notes are plain ASCII: lower-case and collapse white space in one
// pass, without the cost of the Unicode normalisers.
QByteArray foldAscii(QStringView text)
{
    QByteArray out;
    out.resize(text.size());
    char* write = out.data();
    bool lastWasSpace = false;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (isAsciiSpace(c)) {
            if (!lastWasSpace)
                *write++ = ' ';
            lastWasSpace = true;
            continue;
        }
        lastWasSpace = false;
        *write++ = char(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    out.truncate(write - out.constData());
    return out;
}

bool isRemovedMark(UChar32 c)
{
    // Combining Diacritical Marks only: the marks of other scripts (Japanese
    // voicing, Devanagari vowel signs, Hebrew points) change the letter.
    return c >= 0x0300 && c <= 0x036F;
}

icu::UnicodeString foldUnicode(QStringView text, bool foldDiacritics)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* caseFold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    // A read-only alias: the normaliser copies into its result.
    const icu::UnicodeString source(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    icu::UnicodeString folded = U_SUCCESS(status) ? caseFold->normalize(source, status) : source;
    if (U_FAILURE(status))
        folded = source;

    if (foldDiacritics) {
        status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(folded, status);
            if (U_SUCCESS(status)) {
                icu::UnicodeString stripped;
                bool removedAny = false;
                for (int32_t i = 0; i < decomposed.length();) {
                    const UChar32 c = decomposed.char32At(i);
                    i += U16_LENGTH(c);
                    if (isRemovedMark(c))
                        removedAny = true;
                    else
                        stripped.append(c);
                }
                if (removedAny) {
                    icu::UnicodeString recomposed = nfc->normalize(stripped, status);
                    if (U_SUCCESS(status))
                        folded = recomposed;
                }
            }
        }
    }

    icu::UnicodeString collapsed;
    bool lastWasSpace = false;
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            if (!lastWasSpace)
                collapsed.append(char16_t(u' '));
            lastWasSpace = true;
        } else {
            collapsed.append(c);
            lastWasSpace = false;
        }
    }
    return collapsed;
}

} // namespace

QString TextFolding::fold(QStringView text, bool foldDiacritics)
{
    if (isAscii(text))
        return QString::fromLatin1(foldAscii(text));
    const icu::UnicodeString folded = foldUnicode(text, foldDiacritics);
    return QString(reinterpret_cast<const QChar*>(folded.getBuffer()), folded.length());
}

QByteArray TextFolding::foldToUtf8(QStringView text, bool foldDiacritics)
{
    if (isAscii(text))
        return foldAscii(text);
    const icu::UnicodeString folded = foldUnicode(text, foldDiacritics);
    return QStringView(folded.getBuffer(), folded.length()).toUtf8();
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
