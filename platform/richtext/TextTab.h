#pragma once

#include <QtGlobal>

// One tab stop of a paragraph: where it stands, in points from the
// paragraph's leading margin, and how text aligns on it.
struct TextTab
{
    enum class Alignment { Left, Center, Right, Decimal };

    qreal location = 0;
    Alignment alignment = Alignment::Left;

    bool operator==(const TextTab&) const = default;
};
