#include "editors/OGEncryptedItemPlaceholderContentView.h"

#include <QChildEvent>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <cmath>

OGEncryptedItemPlaceholderContentView::OGEncryptedItemPlaceholderContentView(QWidget* parent) : QWidget(parent)
{
    resize(MinimumDimension, MinimumDimension);
}

void OGEncryptedItemPlaceholderContentView::setEnclosingScrollView(QScrollArea* scrollView)
{
    if (m_scrollView == scrollView)
        return;
    if (m_scrollView)
        m_scrollView->removeEventFilter(this);
    m_scrollView = scrollView;
    m_scrollViewObject = scrollView;
    if (!scrollView)
        return;
    // The view sizes itself: the scroll area must not stretch it to the
    // viewport (that would let it shrink below the minimum).
    scrollView->setWidgetResizable(false);
    scrollView->setWidget(this);
    scrollView->installEventFilter(this);
    tile();
}

QSize OGEncryptedItemPlaceholderContentView::contentSizeForScrollView(const QScrollArea& scrollView)
{
    // The viewport without scroll bars, then without each scroll bar that
    // the minimum size will bring up (one may bring up the other).
    const QSize full = scrollView.maximumViewportSize();
    const int scrollBarExtent = scrollView.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &scrollView);
    const bool canScrollAcross = scrollView.horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    const bool canScrollDown = scrollView.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    bool across = scrollView.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    bool down = scrollView.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    int width = full.width();
    int height = full.height();
    for (int pass = 0; pass < 2; ++pass) {
        width = full.width() - (down ? scrollBarExtent : 0);
        height = full.height() - (across ? scrollBarExtent : 0);
        across = across || (canScrollAcross && width < MinimumDimension);
        down = down || (canScrollDown && height < MinimumDimension);
    }
    width = full.width() - (down ? scrollBarExtent : 0);
    height = full.height() - (across ? scrollBarExtent : 0);
    return {std::max(width, int(MinimumDimension)), std::max(height, int(MinimumDimension))};
}

QPoint OGEncryptedItemPlaceholderContentView::messageOriginForSize(const QSize& viewSize, const QSize& groupSize)
{
    return {int(std::ceil(viewSize.width() / 2.0 - groupSize.width() / 2.0)),
            int(std::ceil(viewSize.height() / 3.0 - groupSize.height() / 3.0))};
}

void OGEncryptedItemPlaceholderContentView::tile()
{
    if (m_scrollView)
        resize(contentSizeForScrollView(*m_scrollView));
    placeMessageGroup();
}

QWidget* OGEncryptedItemPlaceholderContentView::messageGroup() const
{
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.last();
}

void OGEncryptedItemPlaceholderContentView::placeMessageGroup()
{
    QWidget* group = messageGroup();
    if (!group)
        return;
    if (group->size() != group->sizeHint() && group->sizeHint().isValid())
        group->resize(group->sizeHint());
    group->move(messageOriginForSize(size(), group->size()));
}

bool OGEncryptedItemPlaceholderContentView::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as objects: a scroll area being destroyed is no scroll area
    // any more when its last events arrive.
    const bool fromScrollView = !m_scrollView.isNull() && watched == static_cast<QObject*>(m_scrollViewObject);
    if (fromScrollView && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        tile();
    return QWidget::eventFilter(watched, event);
}

void OGEncryptedItemPlaceholderContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeMessageGroup();
}

void OGEncryptedItemPlaceholderContentView::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // Polished, not added: an added child is still being constructed.
    if (event->type() == QEvent::ChildPolished)
        placeMessageGroup();
}
