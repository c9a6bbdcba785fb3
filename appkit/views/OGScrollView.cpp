/*
 * Lets the base area move its content first, then posts the notification, passing this view along.
 */
#include "appkit/views/OGScrollView.h"

#include "platform/core/NotificationCenter.h"

OGScrollView::OGScrollView(QWidget* parent) : QScrollArea(parent) {}

void OGScrollView::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    NotificationCenter::defaultCenter().post(DidScrollDocumentViewNotification, this);
}
