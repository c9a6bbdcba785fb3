#pragma once

#include "appkit/tables/OGBadgedTextCell.h"

// A row of the collections list: the collection's icon, its name and, while
// the list shows counts, the number of its items as a badge at the right.
// The collections controller sets the icon and the count of each row before
// it is drawn; the icon stands a little off the list's left edge.
class OGCollectionCell : public OGBadgedTextCell
{
    Q_OBJECT

public:
    explicit OGCollectionCell(QObject* parent = nullptr);
    ~OGCollectionCell() override;

    qreal imagePadding() const override { return 3.0; }
    qreal imageLeftMargin() const override { return 3.0; }
};
