#pragma once

#include "platform/richtext/TextList.h"
#include "platform/richtext/TextTab.h"

#include <QList>

// The paragraph attributes of a run of text. Lengths are in points; zero
// means "not set" for the line-height fields, as it does in RTF.
struct ParagraphStyle
{
    enum class Alignment { Natural, Left, Right, Center, Justified };

    Alignment alignment = Alignment::Natural;
    qreal lineHeightMultiple = 0; // 2.0 is double spacing
    qreal lineSpacing = 0;        // extra leading between lines
    qreal minimumLineHeight = 0;
    qreal maximumLineHeight = 0;
    qreal paragraphSpacingBefore = 0;
    qreal paragraphSpacing = 0;    // after the paragraph
    qreal headIndent = 0;          // leading margin of every line but the first
    qreal firstLineHeadIndent = 0; // leading margin of the first line
    qreal tailIndent = 0;          // trailing margin, as a positive distance
    QList<TextTab> tabStops;       // in increasing order of location
    qreal defaultTabInterval = 0;
    QList<TextList> textLists; // the lists the paragraph belongs to, outermost first

    bool operator==(const ParagraphStyle&) const = default;
};
