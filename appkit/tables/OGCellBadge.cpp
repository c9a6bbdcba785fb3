/*
 * Measures, places, colours and paints a count badge, either a pill with a number in it or the
 * number alone. badgeSize builds on the text font and the pill size, badgeRectForBounds places
 * that size in the row, and drawWithFrame paints inside the result, so a change to the margins or
 * the font affects all three. The colours depend on the row's state and, in a source list, on the
 * state of its window.
 */
#include "appkit/tables/OGCellBadge.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/tables/OGSourceListTableView.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Sheet.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>

namespace {

bool drawsPill(int style)
{
    return style == OGCellBadge::PillStyle || style == OGCellBadge::SourceListPillStyle;
}

QFont smallSystemFont()
{
    // Scales in proportion to the application font: 13 points become 11.
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    return font;
}

bool isMainWindow(const QWidget* window)
{
    const QWidget* main = ui::mainWindow();
    // While no main window is known, the active window stands in for it.
    return main ? main == window : window->isActiveWindow();
}

// Active and not behind a sheet of its own.
bool hasKeyAppearance(QWidget* window)
{
    return window->isActiveWindow() && !ui::Sheet::attachedSheet(window);
}

// The table edits a row, or has the keyboard in a window that looks key.
bool isFocused(const QWidget* view)
{
    const QWidget* focus = QApplication::focusWidget();
    if (focus && focus != view && view->isAncestorOf(focus))
        return true;
    return view->hasFocus() && hasKeyAppearance(view->window());
}

QString countText(quint64 count)
{
    return QString::number(count);
}

} // namespace

QSizeF OGCellBadge::badgeSize() const
{
    if (m_badgeCount == 0)
        return QSizeF(0, 0);
    const QFontMetricsF metrics(textFont());
    QSizeF size =
        backgroundSizeForStringSize(QSizeF(metrics.horizontalAdvance(countText(m_badgeCount)), metrics.height()));
    // The margin is added at both sides, so a pill 28 wide makes a badge 32 wide.
    size.rwidth() += 2 * marginWidth();
    return size;
}

QSizeF OGCellBadge::backgroundSizeForStringSize(const QSizeF& size) const
{
    // The bare count has no background and keeps the size of its text. For a pill 14 high, a text
    // 20 wide gives 20 - 6 + 14 = 28, and a text 8 wide gives 8 + 14 = 22.
    if (!drawsPill(m_badgeStyle))
        return size;
    // Round ends of the text's height; wide counts tuck 6 points into them.
    const qreal width = size.width() - (size.width() >= 10 ? 6 : 0) + size.height();
    return QSizeF(width, size.height());
}

QRectF OGCellBadge::badgeRectForBounds(const QRectF& bounds) const
{
    const QSizeF size = badgeSize();
    if (size.isEmpty() || size.width() > bounds.width() || size.height() > bounds.height())
        return QRectF();
    // In bounds from 0 to 200 and 20 high, a badge of 32 by 14 lands at x 168 and y 3.
    return QRectF(QPointF(bounds.right() - size.width(), bounds.top() + (bounds.height() - size.height()) / 2), size);
}

QFont OGCellBadge::textFont() const
{
    if (drawsPill(m_badgeStyle)) {
        // The font database is asked once per process, as fonts are requested for every
        // measurement and every drawing.
        static const bool hasHelvetica = QFontDatabase::hasFamily(QStringLiteral("Helvetica"));
        if (hasHelvetica) {
            QFont font(QStringLiteral("Helvetica"));
            font.setPointSizeF(11);
            font.setBold(true);
            return font;
        }
    }
    return smallSystemFont();
}

bool OGCellBadge::useSourceListBadgeAppearance(const CellState& cell)
{
    return qobject_cast<const OGSourceListTableView*>(cell.controlView) != nullptr;
}

QColor OGCellBadge::backgroundColor(const CellState& cell) const
{
    if (m_badgeStyle == PlainStyle)
        return QColor();
    if (!useSourceListBadgeAppearance(cell))
        return QColor::fromRgbF(0, 0, 0, cell.highlighted ? 0.4 : 0.3);
    if (cell.highlighted)
        return Qt::white;
    // The view is not null here: the cast in useSourceListBadgeAppearance has succeeded on it.
    if (!isMainWindow(cell.controlView->window()))
        return whiteColour(0.6);
    return QColor::fromRgbF(0.5, 0.58, 0.75);
}

QColor OGCellBadge::textColor(const CellState& cell) const
{
    if (!drawsPill(m_badgeStyle)) {
        if (cell.darkBackground)
            return Qt::white;
        return whiteColour(0.5);
    }
    // Plain tables and unselected source-list rows stop here, so the lines below may use the view,
    // which the source-list test has shown to be there.
    if (!useSourceListBadgeAppearance(cell) || !cell.highlighted)
        return Qt::white;
    if (!isMainWindow(cell.controlView->window()))
        return whiteColour(0.6);
    return isFocused(cell.controlView) ? QColor::fromRgbF(0.12, 0.44, 0.8) : QColor::fromRgbF(0.52, 0.6, 0.75);
}

void OGCellBadge::drawWithFrame(QPainter* painter, const QRectF& frame, const CellState& cell) const
{
    if (m_badgeStyle != PillStyle && m_badgeStyle != PlainStyle && m_badgeStyle != SourceListPillStyle)
        return;
    const QRectF rect = badgeRectForBounds(frame);
    if (rect.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (drawsPill(m_badgeStyle)) {
        const qreal height = rect.height();
        // The round caps reach half the pen's width beyond each end of the line, so the line is
        // shortened by that much. A badge of 32 by 14 loses 2 + 7 at each side, which leaves a
        // line of 14, and with its caps a pill of 28.
        const QRectF inset = rect.adjusted(marginWidth() + height / 2, 0, -(marginWidth() + height / 2), 0);
        QPen pen(backgroundColor(cell), height, Qt::SolidLine, Qt::RoundCap);
        painter->setPen(pen);
        const QPointF start(std::floor(inset.left()), std::floor(inset.center().y()));
        painter->drawLine(start, start + QPointF(inset.width(), 0));
    }
    painter->setFont(textFont());
    painter->setPen(textColor(cell));
    painter->drawText(rect, Qt::AlignCenter, countText(m_badgeCount));
    painter->restore();
}
