#pragma once

#include <QString>
#include <QStyleOptionViewItem>

// A cell whose width follows from the text it shows (plus room of its own
// such as an icon) answers this, so that a table can size a column over a
// whole list from the rows' display texts alone, without asking the model
// for each row. The table passes the widest text of the column.
class OGCellMeasuring
{
public:
    virtual ~OGCellMeasuring() = default;
    virtual int widthForDisplayText(const QStyleOptionViewItem& option, const QString& text) const = 0;
};
