/*
 * Shows groups of tags as one flat column of rows, and handles its own layout, painting and mouse
 * tracking. reloadData() copies the groups and layoutRows() gives each heading and tag a top and a
 * height in content coordinates; painting and hit testing both work from these, with the scroll
 * bar's value as the offset to the viewport. The mouse state is three row indexes, hovered,
 * tracked and under the press, where -1 means none. A press on a token starts tracking and
 * suspends hovering, and a release on the same token tells the delegate.
 */
#include "mainwindow/OGTagExplorerOutlineView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/FontExtensions.h"
#include "appkit/tables/OGCellBadge.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

namespace {

// Where a cell sits in its row: group headings 3 points further right; every
// cell 5 right and 7 narrower, less a right margin of 3.
constexpr qreal GroupIndent = 3.0;
constexpr qreal CellIndent = 5.0;
constexpr qreal CellNarrowing = 7.0;
constexpr qreal RightMargin = 3.0;
// The tag cell's text stands clear of the token's point.
constexpr qreal TextIndent = 7.0;
constexpr qreal TextNarrowing = 10.0;
constexpr qreal CornerRadius = 4.0;

QFont groupFont()
{
    QFont font = systemFontForControlSize(ControlSize::Small);
    font.setBold(true);
    return font;
}

} // namespace

OGTagExplorerOutlineView::OGTagExplorerOutlineView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("tagExplorerOutlineView"));
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hovering needs move events while no button is down, which Qt sends only with tracking on.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Starting a running timer begins its wait again, so during continuous scrolling it fires only
    // once, 100 ms after the last step.
    m_hoverRecompute.setSingleShot(true);
    m_hoverRecompute.setInterval(100);
    connect(&m_hoverRecompute, &QTimer::timeout, this, &OGTagExplorerOutlineView::recomputeHoverRowFromCursor);
}

// Rounded up to a whole number, then 2 more: a cell height of 15.3 gives 18.
qreal OGTagExplorerOutlineView::rowHeight() const
{
    return std::ceil(cellHeight(font())) + 2.0;
}

// The row indexes belong to the old rows and are dropped before the new layout. A press in
// progress is forgotten with them, so its release reports no click. The hover row is reset
// directly, since the whole viewport is repainted anyway.
void OGTagExplorerOutlineView::reloadData(const QList<OGTagExplorerGroupNode>& groups)
{
    m_groups = groups;
    ++m_reloadCount;
    m_trackedRow = -1;
    m_rowUnderPress = -1;
    m_hoverRow = -1;
    layoutRows();
    viewport()->update();
    if (window() && window()->isActiveWindow())
        recomputeHoverRowFromCursor();
}

void OGTagExplorerOutlineView::layoutRows()
{
    m_rows.clear();
    qreal y = 0;
    const qreal height = rowHeight();
    for (int group = 0; group < m_groups.size(); ++group) {
        // Headings are taller: 5 points for the first, 10 for the others,
        // which keeps the groups apart.
        const qreal groupHeight = height + (m_rows.isEmpty() ? 5.0 : 10.0);
        // A node of -1 marks a heading, which is how isGroupRow() and tagNodeAtRow() tell the two
        // kinds apart. With a row height of 18 the first heading is 23 tall and later ones 28.
        m_rows.append({group, -1, y, groupHeight});
        y += groupHeight + IntercellSpacing;
        for (int node = 0; node < m_groups.at(group).children.size(); ++node) {
            m_rows.append({group, node, y, height});
            y += height + IntercellSpacing;
        }
    }
    m_contentHeight = y;
    updateScrollBars();
}

void OGTagExplorerOutlineView::updateScrollBars()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(int(rowHeight()));
    // Content shorter than the viewport gives a range of 0 and no scrolling. A content height of
    // 500.4 in a viewport of 300 gives a maximum of 201. Setting the range also pulls the current
    // value back inside it when the content shrinks.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentHeight)) - viewport()->height()));
}

void OGTagExplorerOutlineView::scrollToTop()
{
    verticalScrollBar()->setValue(0);
}

bool OGTagExplorerOutlineView::isGroupRow(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows.at(row).node < 0;
}

// Null for headings and for rows out of range, so callers can pass -1. The pointer leads into
// m_groups and holds only until the next reloadData().
const OGTagExplorerTagNode* OGTagExplorerOutlineView::tagNodeAtRow(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).node < 0)
        return nullptr;
    const Row& r = m_rows.at(row);
    return &m_groups.at(r.group).children.at(r.node);
}

QString OGTagExplorerOutlineView::groupNameAtRow(int row) const
{
    return isGroupRow(row) ? m_groups.at(m_rows.at(row).group).name : QString();
}

QRectF OGTagExplorerOutlineView::rectOfRow(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const Row& r = m_rows.at(row);
    return QRectF(0, r.top, viewport()->width(), r.height);
}

// In content coordinates, like rectOfRow(). A heading 28 tall with a row height of 18 loses the
// upper 10, which stay blank as the gap above the group.
QRectF OGTagExplorerOutlineView::frameOfCellAtRow(int row) const
{
    QRectF frame = rectOfRow(row);
    if (frame.isNull())
        return frame;
    // A taller heading keeps the row height at the bottom of its row.
    if (frame.height() > rowHeight())
        frame.setTop(frame.bottom() - rowHeight());
    if (isGroupRow(row))
        frame.adjust(GroupIndent, 0, 0, 0);
    // In a viewport 200 wide a tag's cell runs from 5 to 195, and a heading's from 8 to 195.
    frame.adjust(CellIndent, 0, -(CellNarrowing - CellIndent) - RightMargin, 0);
    return frame;
}

// Empty for headings and rows out of range. The path serves both to draw the token and to hit test
// it, so a click counts just where the shape is.
QPainterPath OGTagExplorerOutlineView::tokenPathForRow(int row) const
{
    QPainterPath path;
    if (!tagNodeAtRow(row))
        return path;
    // The cell frame less a point above and below, 5 points in from the
    // left: a label pointing left with rounded right corners.
    const QRectF cell = rectOfRow(row).adjusted(CellIndent, 1.0, -RightMargin, -1.0);
    const qreal left = cell.left();
    const qreal right = cell.right();
    const qreal top = cell.top();
    const qreal bottom = cell.bottom();
    // Going in by half the height makes both slanted edges run at 45 degrees and meet at the
    // middle of the left side.
    const qreal half = cell.height() / 2.0;
    path.moveTo(left + half, top);
    path.lineTo(right - CornerRadius, top);
    // Qt measures angles anticlockwise from three o'clock, so starting at 90 and sweeping -90 goes
    // clockwise from the top edge to the right one. The second arc goes on from 0 down to the
    // bottom edge.
    path.arcTo(QRectF(right - 2 * CornerRadius, top, 2 * CornerRadius, 2 * CornerRadius), 90, -90);
    path.lineTo(right, bottom - CornerRadius);
    path.arcTo(QRectF(right - 2 * CornerRadius, bottom - 2 * CornerRadius, 2 * CornerRadius, 2 * CornerRadius), 0, -90);
    path.lineTo(left + half, bottom);
    path.lineTo(left, top + half);
    path.closeSubpath();
    return path;
}

QPointF OGTagExplorerOutlineView::contentPoint(const QPointF& viewportPoint) const
{
    return viewportPoint + QPointF(0, verticalScrollBar()->value());
}

// The bottom of a row is exclusive, so touching rows never both match; a y in the spacing between
// rows, or past the last one, gives -1.
int OGTagExplorerOutlineView::rowAtY(qreal y) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        const Row& r = m_rows.at(row);
        if (y >= r.top && y < r.top + r.height)
            return row;
    }
    return -1;
}

// Takes a viewport point. Points outside are refused first, because Qt keeps sending moves from
// beyond the viewport while a button is held, and they could otherwise match a row scrolled out of
// sight. The corners beside the token's point are inside the row but miss the token.
int OGTagExplorerOutlineView::tagRowAtPoint(const QPointF& point) const
{
    if (!viewport()->rect().contains(point.toPoint()))
        return -1;
    const QPointF content = contentPoint(point);
    const int row = rowAtY(content.y());
    if (!tagNodeAtRow(row) || !tokenPathForRow(row).contains(content))
        return -1;
    return row;
}

// A row of -1 is ignored, so callers need not check for one. The 2 extra points above and below
// leave room for the token's border, whose pen is 2 wide, and its smoothed edge.
void OGTagExplorerOutlineView::updateRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    viewport()->update(
        rectOfRow(row).translated(0, -verticalScrollBar()->value()).toAlignedRect().adjusted(0, -2, 0, 2));
}

// Both the row left and the row entered are repainted, one to lose its token and one to gain it.
void OGTagExplorerOutlineView::setHoverRow(int row)
{
    if (row == m_hoverRow)
        return;
    updateRow(m_hoverRow);
    m_hoverRow = row;
    updateRow(m_hoverRow);
}

// For when the rows or the window changed under a pointer that may not have moved, so that no move
// event would tell. Does nothing during a press, and clears the hover in an inactive window.
void OGTagExplorerOutlineView::recomputeHoverRowFromCursor()
{
    if (m_trackedRow >= 0)
        return;
    const bool key = window() && window()->isActiveWindow();
    setHoverRow(key && viewport()->underMouse() ? tagRowAtPoint(viewport()->mapFromGlobal(QCursor::pos())) : -1);
}

void OGTagExplorerOutlineView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on drawing uses content coordinates, the same as the row rectangles and token
    // paths.
    painter.translate(0, -verticalScrollBar()->value());
    const qreal scrollTop = verticalScrollBar()->value();
    const qreal scrollBottom = scrollTop + viewport()->height();
    const QFontMetricsF metrics(font());
    for (int row = 0; row < m_rows.size(); ++row) {
        const QRectF rowRect = rectOfRow(row);
        if (rowRect.bottom() < scrollTop || rowRect.top() > scrollBottom)
            continue;
        const QRectF cell = frameOfCellAtRow(row);
        if (isGroupRow(row)) {
            const QFont font = groupFont();
            painter.setFont(font);
            painter.setPen(whiteColour(0.5));
            painter.drawText(
                cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetricsF(font).elidedText(groupNameAtRow(row).toUpper(), Qt::ElideRight, cell.width()));
            continue;
        }
        const OGTagExplorerTagNode* node = tagNodeAtRow(row);
        bool pressed = false;
        QColor fill;
        QColor border;
        // Three looks: pressed with the pointer on the token, highlighted when the pointer has
        // been dragged off it, and hovered, which applies only while no row is tracked. Other rows
        // leave the fill invalid and get no token.
        if (m_trackedRow == row && m_rowUnderPress == row) {
            pressed = true;
            fill = pressedTokenFillColor();
            border = pressedTokenBorderColor();
        } else if (m_trackedRow == row) {
            fill = highLightedTokenFillColor();
            border = highLightedTokenBorderColor();
        } else if (m_trackedRow < 0 && m_hoverRow == row) {
            fill = tokenFillColor();
            border = tokenBorderColor();
        }
        if (fill.isValid()) {
            const QPainterPath token = tokenPathForRow(row);
            painter.setPen(QPen(border, 2.0));
            painter.drawPath(token);
            painter.fillPath(token, fill);
        }
        // The count at the right, the name in what is left.
        OGCellBadge badge;
        badge.setBadgeStyle(OGCellBadge::PlainStyle);
        badge.setBadgeCount(node->relatedItemsCount);
        OGCellBadge::CellState state;
        state.darkBackground = pressed;
        state.controlView = this;
        // A cell from 5 to 195 gives text from 12 to 192. The badge takes its part from the right
        // end; if it has no rectangle, the name gets the full width.
        QRectF text = cell.adjusted(TextIndent, 0, -(TextNarrowing - TextIndent), 0);
        const QRectF badgeRect = badge.badgeRectForBounds(text);
        if (!badgeRect.isEmpty()) {
            badge.drawWithFrame(&painter, text, state);
            text.setRight(badgeRect.left() - OGCellBadge::marginWidth());
        }
        painter.setFont(font());
        painter.setPen(pressed ? QColor(Qt::white) : palette().color(QPalette::Text));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(node->name, Qt::ElideRight, text.width()));
    }
}

void OGTagExplorerOutlineView::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and presses beside a token, count as no row and go to the base class.
    const int row = event->button() == Qt::LeftButton ? tagRowAtPoint(event->position()) : -1;
    if (row < 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    event->accept();
    m_trackedRow = row;
    m_rowUnderPress = row;
    updateRow(row);
}

void OGTagExplorerOutlineView::mouseMoveEvent(QMouseEvent* event)
{
    const int row = tagRowAtPoint(event->position());
    if (m_trackedRow >= 0) {
        // During a press only the tracked row can change its look, so it alone is repainted, even
        // when the pointer passes over other tokens.
        if (row != m_rowUnderPress) {
            m_rowUnderPress = row;
            updateRow(m_trackedRow);
        }
        return;
    }
    if (window() && window()->isActiveWindow())
        setHoverRow(row);
}

void OGTagExplorerOutlineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_trackedRow < 0 || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    const int tracked = m_trackedRow;
    const bool onToken = tagRowAtPoint(event->position()) == tracked;
    // Tracking ends before the delegate is called, so a reload or repaint it causes finds no press
    // under way. The local copy of the row keeps the index for the repaint and the call.
    m_trackedRow = -1;
    m_rowUnderPress = -1;
    updateRow(tracked);
    if (onToken && m_delegate) {
        // The delegate may reload the rows: it gets a copy of the node.
        const OGTagExplorerTagNode node = *tagNodeAtRow(tracked);
        m_delegate->tagExplorerOutlineViewDidClickOnRow(this, tracked, node);
    }
    // The rows may have changed in the delegate, so the hover is found from where the cursor is
    // now and not from the event's position.
    if (window() && window()->isActiveWindow())
        setHoverRow(tagRowAtPoint(viewport()->mapFromGlobal(QCursor::pos())));
}

void OGTagExplorerOutlineView::leaveEvent(QEvent* event)
{
    QAbstractScrollArea::leaveEvent(event);
    // During a press the look depends on the tracked row, so the hover row can wait for the
    // release.
    if (m_trackedRow < 0)
        setHoverRow(-1);
}

void OGTagExplorerOutlineView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Row tops and heights do not depend on the width, so a resize needs no new layout, only a new
    // scroll range.
    updateScrollBars();
}

void OGTagExplorerOutlineView::scrollContentsBy(int, int)
{
    // The row under the pointer moved: it is found again a little later,
    // once the scrolling has settled.
    if (m_trackedRow < 0)
        setHoverRow(-1);
    // Everything is repainted at the new offset; the base class is not asked to move the pixels.
    viewport()->update();
    if (window() && window()->isActiveWindow())
        m_hoverRecompute.start();
}

// Tokens light up under the pointer only in the active window, so gaining activation looks for a
// hover row and losing it clears the one there is, unless a press is being tracked.
void OGTagExplorerOutlineView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (window() && window()->isActiveWindow())
        recomputeHoverRowFromCursor();
    else if (m_trackedRow < 0)
        setHoverRow(-1);
}
