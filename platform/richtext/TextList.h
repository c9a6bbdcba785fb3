#pragma once

#include <QString>

// One level of a list that a paragraph belongs to. The marker is not part of
// the text: views and writers draw it from the style, so that plain text,
// searching and appending see only what the user typed.
class TextList
{
public:
    enum class MarkerStyle { Disc, Circle, Square, Hyphen, Decimal, LowerAlpha, UpperAlpha, LowerRoman, UpperRoman };

    TextList() = default;
    explicit TextList(MarkerStyle style, int startingItemNumber = 1)
        : m_style(style), m_startingItemNumber(startingItemNumber)
    {
    }

    MarkerStyle markerStyle() const { return m_style; }
    void setMarkerStyle(MarkerStyle style) { m_style = style; }
    int startingItemNumber() const { return m_startingItemNumber; }
    void setStartingItemNumber(int number) { m_startingItemNumber = number; }

    bool isOrdered() const;
    // The marker of the item numbered `itemNumber` ("•", "3.", "iv.").
    QString marker(int itemNumber) const;

    bool operator==(const TextList&) const = default;

private:
    MarkerStyle m_style = MarkerStyle::Disc;
    int m_startingItemNumber = 1;
};
