#include "shell/OGDockPanelContentView.h"

#include "appkit/extensions/PainterPathExtensions.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "platform/ui/Strings.h"
#include "shell/OGDockLayout.h"
#include "shell/OGDockWindowController.h"
#include "shell/ShellLogging.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

OGDockPanelContentView::OGDockPanelContentView(OGDockWindowController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_dropHandler(std::make_unique<OGItemDropHandler>(nullptr, false))
{
    setAcceptDrops(true);
    setFocusPolicy(Qt::NoFocus);
    m_labelText = ui::localizedString(QStringLiteral("Varnoth"));
    const QFontMetrics metrics(font());
    const int thickness = int(std::lround(metrics.height() - metrics.descent() + 6.0));
    const int length = int(std::lround(thickness / 3.0 * 4.0 + metrics.horizontalAdvance(m_labelText)));
    m_tabSize = QSize(thickness, length);
}

OGDockPanelContentView::~OGDockPanelContentView() = default;

bool OGDockPanelContentView::tabFacesEast() const
{
    return isLeftDockPosition(m_dockPosition);
}

void OGDockPanelContentView::setOpacity(double opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

void OGDockPanelContentView::setTabPressed(bool pressed)
{
    if (pressed == m_tabPressed)
        return;
    m_tabPressed = pressed;
    update(tabRect());
}

void OGDockPanelContentView::setListWidget(QWidget* list)
{
    m_list = list;
    list->setParent(this);
    retileForDockPosition(m_dockPosition);
}

QRect OGDockPanelContentView::tabColumn() const
{
    const int thickness = m_tabSize.width();
    if (tabFacesEast())
        return QRect(width() - thickness, 0, thickness, height());
    return QRect(0, 0, thickness, height());
}

QRect OGDockPanelContentView::backgroundRect() const
{
    const int thickness = m_tabSize.width();
    return QRect(tabFacesEast() ? 0 : thickness, 0, std::max(width() - thickness, 0), height());
}

void OGDockPanelContentView::retileForDockPosition(int position)
{
    m_dockPosition = dockLayoutPosition(position);
    if (m_list)
        m_list->setGeometry(backgroundRect().adjusted(0, MarginWidth, 0, -MarginWidth));
    updateMask();
    update();
}

QRect OGDockPanelContentView::tabRect() const
{
    const QRect column = tabColumn();
    const int length = m_tabSize.height();
    int y = 0;
    if (m_dockPosition & OGDockPositions::TopMask)
        y = column.top();
    else if (m_dockPosition & OGDockPositions::MiddleMask)
        y = column.top() + column.height() / 2 - length / 2;
    else
        y = column.top() + column.height() - length;
    return QRect(column.left(), y, column.width(), length);
}

QRegion OGDockPanelContentView::shape() const
{
    QRegion region(tabRect());
    if (width() > m_tabSize.width())
        region += backgroundRect();
    return region;
}

void OGDockPanelContentView::updateMask()
{
    // Without a compositing manager the transparent parts would show black:
    // the window keeps its tab shape with a mask instead.
    QWidget* window = this->window();
    if (window && window != this && !window->testAttribute(Qt::WA_TranslucentBackground))
        window->setMask(shape());
}

void OGDockPanelContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    retileForDockPosition(m_dockPosition);
}

void OGDockPanelContentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool east = tabFacesEast();
    const QColor fill = QColor::fromRgbF(1, 1, 1, float(m_opacity));

    // The tab: its outer side curves in at both ends.
    const QRectF tab = tabRect();
    const qreal w = tab.width();
    const qreal h = tab.height();
    const qreal a = w / 3;
    const qreal b = (w - a) / w * a;
    const qreal outer = east ? tab.right() + 1 : tab.left();
    const qreal inner = east ? tab.left() : tab.right() + 1;
    const qreal inset = east ? outer - a : outer + a;
    const qreal y = tab.top();
    QPainterPath path;
    path.moveTo(inner, y);
    path.lineTo(inset, y + b);
    path.quadTo(outer, y + a, outer, y + a + b);
    path.lineTo(outer, y + h - a - b);
    path.quadTo(outer, y + h - a, inset, y + h - b);
    path.lineTo(inner, y + h);
    path.closeSubpath();
    painter.fillPath(path, fill);

    // The label reads bottom to top on a left dock, top to bottom on a right one.
    painter.save();
    QFont font = this->font();
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(m_labelText);
    if (east) {
        painter.translate(tab.left() + 2 + metrics.ascent(), tab.center().y() + textWidth / 2);
        painter.rotate(-90);
    } else {
        painter.translate(tab.right() - 1 - metrics.ascent(), tab.center().y() - textWidth / 2);
        painter.rotate(90);
    }
    if (m_tabPressed) {
        painter.setPen(QColor(0, 0, 0, 90));
        painter.drawText(QPointF(1, 0), m_labelText);
    }
    painter.setPen(Qt::black);
    painter.drawText(QPointF(0, 0), m_labelText);
    painter.restore();

    // The background behind the list.
    const QRect background = backgroundRect();
    if (background.width() > 0)
        painter.fillPath(roundedRectPath(background, backgroundCornerMask(m_dockPosition), 5, 5), fill);
}

unsigned OGDockPanelContentView::backgroundCornerMask(int position)
{
    switch (position) {
    case OGDockPositions::LeftTop:
        return BottomRightCorner;
    case OGDockPositions::LeftMiddle:
        return TopRightCorner | BottomRightCorner;
    case OGDockPositions::LeftBottom:
        return TopRightCorner;
    case OGDockPositions::RightTop:
        return BottomLeftCorner;
    case OGDockPositions::RightMiddle:
        return BottomLeftCorner | TopLeftCorner;
    case OGDockPositions::RightBottom:
        return TopLeftCorner;
    default:
        return 0;
    }
}

void OGDockPanelContentView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !tabRect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_tracking = true;
    setTabPressed(true);
}

void OGDockPanelContentView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_tracking)
        setTabPressed(tabRect().contains(event->position().toPoint()));
}

void OGDockPanelContentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_tracking || event->button() != Qt::LeftButton)
        return;
    m_tracking = false;
    const bool inside = tabRect().contains(event->position().toPoint());
    setTabPressed(false);
    if (inside)
        m_controller->toggleDock();
}

void OGDockPanelContentView::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt tells of the drag leaving only a widget that accepted it entering:
    // the tab accepts the enter and then refuses every move, so it opens the
    // dock but takes nothing.
    m_dragWillOpen = false;
    if (OGDockWindowController::holdsOwnItems(event->mimeData())) {
        event->ignore();
        return;
    }
    m_dragWillOpen = m_dropHandler->canAcceptDrop(OGDockWindowController::draggingInfo(event));
    qCDebug(lcShell) << "A drag entered the Drop Dock's tab:" << (m_dragWillOpen ? "opening" : "nothing it takes");
    if (m_dragWillOpen)
        m_controller->autoOpenForDrag();
    event->accept();
}

void OGDockPanelContentView::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void OGDockPanelContentView::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (std::exchange(m_dragWillOpen, false))
        m_controller->autoCloseForDrag();
    event->accept();
}

void OGDockPanelContentView::dropEvent(QDropEvent* event)
{
    event->ignore();
    if (std::exchange(m_dragWillOpen, false))
        m_controller->autoCloseForDrag();
}
