#pragma once

#include "appkit/tables/OGTableHeaderCell.h"

// The header of the source list's column: an ordinary header one point wider
// than its section, so that no divider shows at the list's right edge.
class OGSourceListTableHeaderCell : public OGTableHeaderCell
{
public:
    void draw(QPainter* painter, QStyleOptionHeader option, const QHeaderView* header) const override;
};
