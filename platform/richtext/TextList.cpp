/*
 * Turns an item number into the marker text of a list level. marker() picks the form by style and
 * leaves letters and Roman numerals to two helpers, which work in lower case; the upper case
 * styles convert their result.
 */
#include "platform/richtext/TextList.h"

namespace {

QString roman(int number)
{
    static const struct
    {
        int value;
        const char* digits;
    } table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                 {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    // Numbers outside 1 to 3999 are shown as plain digits.
    if (number <= 0 || number >= 4000)
        return QString::number(number);
    QString result;
    // Goes from the largest value down, with pairs such as "cm" as entries of their own: 1994
    // gives m, cm, xc, iv.
    for (const auto& entry : table) {
        while (number >= entry.value) {
            result += QLatin1String(entry.digits);
            number -= entry.value;
        }
    }
    return result;
}

QString alphabetic(int number)
{
    if (number <= 0)
        return QString::number(number);
    QString result;
    while (number > 0) {
        // The letters have no zero, hence the step down before each digit: 28 becomes 27, giving
        // "b" and 1, then 0, giving "a", so "ab".
        --number;
        result.prepend(QChar(u'a' + number % 26));
        number /= 26;
    }
    return result;
}

} // namespace

bool TextList::isOrdered() const
{
    switch (m_style) {
    case MarkerStyle::Disc:
    case MarkerStyle::Circle:
    case MarkerStyle::Square:
    case MarkerStyle::Hyphen:
        return false;
    default:
        return true;
    }
}

QString TextList::marker(int itemNumber) const
{
    switch (m_style) {
    case MarkerStyle::Disc:
        return QStringLiteral("\u2022");
    case MarkerStyle::Circle:
        return QStringLiteral("\u25E6");
    case MarkerStyle::Square:
        return QStringLiteral("\u25AA");
    case MarkerStyle::Hyphen:
        return QStringLiteral("\u2013");
    case MarkerStyle::Decimal:
        return QString::number(itemNumber) + u'.';
    case MarkerStyle::LowerAlpha:
        return alphabetic(itemNumber) + u'.';
    case MarkerStyle::UpperAlpha:
        return alphabetic(itemNumber).toUpper() + u'.';
    case MarkerStyle::LowerRoman:
        return roman(itemNumber) + u'.';
    case MarkerStyle::UpperRoman:
        return roman(itemNumber).toUpper() + u'.';
    }
    return {};
}
