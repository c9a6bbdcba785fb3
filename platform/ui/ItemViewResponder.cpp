/*
 * Answers Select All for item views. Validation and the action both ask canSelectAll(), so the
 * item is enabled under the same condition that lets the action run.
 */
#include "platform/ui/ItemViewResponder.h"

#include "platform/ui/ValidatedItem.h"

namespace ui {

namespace {
const QString selectAllAction = QStringLiteral("selectAll");
}

std::unique_ptr<Responder> ItemViewResponder::forWidget(QWidget* widget)
{
    if (auto* view = qobject_cast<QAbstractItemView*>(widget))
        return std::unique_ptr<Responder>(new ItemViewResponder(view));
    return nullptr;
}

bool ItemViewResponder::canSelectAll() const
{
    // The QPointer turns null when the view is destroyed, and a view may have no model yet.
    if (!m_view || !m_view->model())
        return false;
    switch (m_view->selectionMode()) {
    case QAbstractItemView::MultiSelection:
    case QAbstractItemView::ExtendedSelection:
    case QAbstractItemView::ContiguousSelection:
        return m_view->model()->rowCount(m_view->rootIndex()) > 0;
    default:
        return false;
    }
}

bool ItemViewResponder::validateItem(ValidatedItem& item)
{
    if (item.action != selectAllAction || !m_view)
        return false;
    // The item is answered even when it ends up disabled.
    item.enabled = canSelectAll();
    return true;
}

bool ItemViewResponder::performAction(const QString& action, QObject*)
{
    if (action != selectAllAction || !canSelectAll())
        return false;
    m_view->selectAll();
    return true;
}

} // namespace ui
