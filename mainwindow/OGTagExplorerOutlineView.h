#pragma once

#include "mainwindow/OGTagExplorerTagTree.h"

#include <QAbstractScrollArea>
#include <QPainterPath>
#include <QTimer>

class OGTagExplorerOutlineView;

// Told of a click on a tag token (a press and a release on the same token).
class OGTagExplorerOutlineViewDelegate
{
public:
    virtual ~OGTagExplorerOutlineViewDelegate() = default;
    virtual void tagExplorerOutlineViewDidClickOnRow(OGTagExplorerOutlineView* outlineView, int row,
                                                     const OGTagExplorerTagNode& item) = 0;
};

// The tag explorer's list: group headings in small grey capitals, and each
// tag drawn as a token (a label shape pointing left, its count at the
// right). The token under the pointer is outlined; pressing one tracks the
// pointer until release, showing it pressed while the pointer stays on it,
// and a release on the pressed token is the click. Rows are never selected
// and the view never takes the keyboard focus.
class OGTagExplorerOutlineView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr qreal IntercellSpacing = 2.0;

    explicit OGTagExplorerOutlineView(QWidget* parent = nullptr);

    void setDelegate(OGTagExplorerOutlineViewDelegate* delegate) { m_delegate = delegate; }
    // The groups shown (every group expanded).
    void reloadData(const QList<OGTagExplorerGroupNode>& groups);
    const QList<OGTagExplorerGroupNode>& groups() const { return m_groups; }
    // How many times the rows were laid out from new data (tests).
    quint64 reloadCount() const { return m_reloadCount; }

    int numberOfRows() const { return int(m_rows.size()); }
    bool isGroupRow(int row) const;
    // The tag node of a tag row, else none.
    const OGTagExplorerTagNode* tagNodeAtRow(int row) const;
    QString groupNameAtRow(int row) const;
    qreal rowHeight() const;
    // In content coordinates (the viewport's, unscrolled).
    QRectF rectOfRow(int row) const;
    // The cell frame of a row, with the outline's insets.
    QRectF frameOfCellAtRow(int row) const;
    QPainterPath tokenPathForRow(int row) const;
    // The tag row whose token holds the point (viewport coordinates), else -1.
    int tagRowAtPoint(const QPointF& point) const;
    void scrollToTop();

    int hoverRow() const { return m_hoverRow; }
    int trackedRow() const { return m_trackedRow; }
    int rowUnderPress() const { return m_rowUnderPress; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Row
    {
        int group = -1;
        int node = -1; // -1: the group's heading
        qreal top = 0;
        qreal height = 0;
    };
    void layoutRows();
    void updateScrollBars();
    int rowAtY(qreal y) const;
    QPointF contentPoint(const QPointF& viewportPoint) const;
    void setHoverRow(int row);
    void updateRow(int row);
    void recomputeHoverRowFromCursor();

    OGTagExplorerOutlineViewDelegate* m_delegate = nullptr;
    QList<OGTagExplorerGroupNode> m_groups;
    QList<Row> m_rows;
    qreal m_contentHeight = 0;
    int m_hoverRow = -1;
    int m_trackedRow = -1;
    int m_rowUnderPress = -1;
    quint64 m_reloadCount = 0;
    QTimer m_hoverRecompute;
};
