/*
 * Paints a light card with a triangular notch rising from its top edge near the right end, and
 * masks the widget to that shape. Painting and mask both start from contentBounds and topOutline,
 * so a change to the geometry there reaches what is seen and what can be clicked alike. Nothing is
 * cached; the outline follows the current size.
 */
#include "helper/OGQuickInputInspectorBackgroundView.h"

#include "appkit/extensions/ColorExtensions.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QtMath>

namespace quickinputinspectorbackground {

constexpr int Margin = 10;

// A soft edge: the line again, offset by one point, in faint black.
void strokeWithShadow(QPainter& painter, const QPainterPath& path, QPointF shadowOffset)
{
    painter.save();
    // The shadow is drawn first so that the border line lies over it.
    if (!shadowOffset.isNull()) {
        painter.setPen(QPen(QColor(0, 0, 0, 51), 1.0));
        painter.drawPath(path.translated(shadowOffset));
    }
    painter.setPen(QPen(darkGrayBorderColor(), 1.0));
    painter.drawPath(path);
    painter.restore();
}

} // namespace quickinputinspectorbackground

using namespace quickinputinspectorbackground;

OGQuickInputInspectorBackgroundView::OGQuickInputInspectorBackgroundView(QWidget* parent) : QWidget(parent) {}

QRect OGQuickInputInspectorBackgroundView::contentBounds() const
{
    // The upper margin leaves room for the notch. A widget 100 high has content rows 10 to 90,
    // with 9 rows free below.
    return rect().adjusted(0, Margin, 0, -Margin + 1);
}

QPolygonF OGQuickInputInspectorBackgroundView::topOutline() const
{
    // Half a point inward centres a one-point line on a pixel row. At width 200 the right edge is
    // 199.5, so the notch runs from 167.5 to 187.5 with its tip at 177.5.
    const QRectF edge = QRectF(contentBounds()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal top = edge.top();
    const qreal notch = edge.right() - 32;
    return QPolygonF{{edge.left(), top}, {notch, top}, {notch + 10, top - 9}, {notch + 20, top}, {edge.right(), top}};
}

void OGQuickInputInspectorBackgroundView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor background = QColor::fromRgbF(0.975, 0.975, 0.975);
    const QRect content = contentBounds();
    painter.fillRect(content, background);

    const QRectF edge = QRectF(content).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath bottom;
    bottom.moveTo(edge.bottomLeft());
    bottom.lineTo(edge.bottomRight());
    // Each shadow is offset towards the inside of the card; the right side gets no line.
    strokeWithShadow(painter, bottom, {0, -1});
    QPainterPath left;
    left.moveTo(edge.topLeft());
    left.lineTo(edge.bottomLeft());
    strokeWithShadow(painter, left, {1, 0});

    const QPolygonF outline = topOutline();
    QPainterPath notch;
    notch.addPolygon(outline);
    notch.closeSubpath();
    // Filled before the top line is stroked, or it would cover part of it. The stroke uses a
    // separate open path, since the closed one would draw a line across the notch's base.
    painter.fillPath(notch, background);
    QPainterPath top;
    top.addPolygon(outline);
    strokeWithShadow(painter, top, {0, 1});
}

void OGQuickInputInspectorBackgroundView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The card and its notch take clicks; the margins around them do not.
    const QPolygonF outline = topOutline();
    // A mask has no partial pixels, so the triangle is widened to keep the smoothed border from
    // being cut. At width 200 its corners are (166, 12), (178, 0) and (189, 12).
    const QPolygon notch{QPoint(qFloor(outline.at(1).x()) - 1, qCeil(outline.at(1).y()) + 1),
                         QPoint(qRound(outline.at(2).x()), qFloor(outline.at(2).y()) - 1),
                         QPoint(qCeil(outline.at(3).x()) + 1, qCeil(outline.at(3).y()) + 1)};
    setMask(QRegion(contentBounds()) + QRegion(notch, Qt::WindingFill));
}
