/*
 * Builds the shared character sets and hands out const references to them, so that callers copy
 * nothing. ASCII is a range, its complement an inversion and the hexadecimal set a list of
 * characters; the rest are defined by a predicate on the code point, which mostly asks Qt for its
 * Unicode category.
 */
#include "foundation/CharacterSetExtensions.h"

#include <QChar>

// Function-local statics: C++ makes their first construction thread-safe.

const CharacterSet& ASCIICharacterSet()
{
    static const CharacterSet set = CharacterSet::fromRange(0x00, 0x7F);
    return set;
}

const CharacterSet& nonASCIICharacterSet()
{
    static const CharacterSet set = ASCIICharacterSet().inverted();
    return set;
}

const CharacterSet& hexLetterAndDigitsCharacterSet()
{
    static const CharacterSet set = CharacterSet::fromCharacters(QStringLiteral("ABCDEFabcdef0123456789"));
    return set;
}

const CharacterSet& whitespaceAndNewlineCharacterSet()
{
    static const CharacterSet set = CharacterSet::fromPredicate([](char32_t c) {
        // Unicode files these under Cc, not as separators, so the switch below would miss them:
        // tab (0x09) and NEL (0x85) match here.
        if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
            return true;
        switch (QChar::category(c)) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
        }
    });
    return set;
}

const CharacterSet& controlCharacterSet()
{
    static const CharacterSet set = CharacterSet::fromPredicate([](char32_t c) {
        const auto category = QChar::category(c);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
    return set;
}

const CharacterSet& decimalDigitCharacterSet()
{
    static const CharacterSet set =
        CharacterSet::fromPredicate([](char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; });
    return set;
}
