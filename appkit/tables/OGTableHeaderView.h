#pragma once

#include <QHash>
#include <QHeaderView>

#include <memory>

class OGTableHeaderCell;

// A table header whose columns may each have a header cell that paints them;
// columns without one are painted as the style paints headers.
class OGTableHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    explicit OGTableHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~OGTableHeaderView() override;

    // The cell of a column (logical index); none removes it.
    void setHeaderCell(int logicalIndex, std::shared_ptr<OGTableHeaderCell> cell);
    OGTableHeaderCell* headerCell(int logicalIndex) const;

    // The title the column's header shows at its current width.
    QString displayedTitle(int logicalIndex) const;
    // The style's options for painting a section.
    QStyleOptionHeader styleOption(int logicalIndex, const QRect& rect) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // A section's size for its title, icon and sort indicator in the font it
    // is drawn in. (Qt measures every section in the bold face, which the
    // library window would then load only to measure its header.)
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QHash<int, std::shared_ptr<OGTableHeaderCell>> m_cells;
};
