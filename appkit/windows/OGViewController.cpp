/*
 * Makes a controller's view when it is first asked for and keeps the controller attached to it as
 * its responder. view() hands what loadView() returns to setView(), the one place that attaches
 * the responder, and the size limits are answered from whatever view is then held.
 */
#include "appkit/windows/OGViewController.h"

#include "platform/ui/ValidatedItem.h"

#include <QWidget>
#include <limits>

OGViewController::OGViewController(QObject* parent)
    : QObject(parent), m_viewMaxSize(std::numeric_limits<double>::max(), std::numeric_limits<double>::max())
{
}

OGViewController::~OGViewController()
{
    // Detached first, because a view that has a parent lives on after its controller.
    if (m_view) {
        ui::setResponder(m_view, nullptr);
        // A view nobody placed in a window is still ours.
        if (!m_view->parent())
            delete m_view.data();
    }
}

QWidget* OGViewController::view()
{
    if (!m_view) {
        setView(loadView());
        // The flag outlives the view: if a window deletes the view, m_view turns null and the next
        // call builds another, but viewDidLoad() is not sent again.
        if (m_view && !m_hasSentDidLoad) {
            m_hasSentDidLoad = true;
            viewDidLoad();
        }
    }
    return m_view;
}

void OGViewController::setView(QWidget* view)
{
    if (m_view == view)
        return;
    if (m_view)
        ui::setResponder(m_view, nullptr);
    m_view = view;
    if (m_view)
        ui::setResponder(m_view, this);
}

QWidget* OGViewController::loadView()
{
    return new QWidget;
}

bool OGViewController::isViewResizable() const
{
    if (!m_view)
        return false;
    const QSizePolicy policy = m_view->sizePolicy();
    return policy.horizontalPolicy() != QSizePolicy::Fixed || policy.verticalPolicy() != QSizePolicy::Fixed;
}

QSizeF OGViewController::viewMinSize() const
{
    if (!m_view)
        return {0, 0};
    return isViewResizable() ? m_viewMinSize : QSizeF(m_view->size());
}

QSizeF OGViewController::viewMaxSize() const
{
    if (!m_view)
        return {0, 0};
    return isViewResizable() ? m_viewMaxSize : QSizeF(m_view->size());
}

bool OGViewController::validateUserInterfaceItem(const ui::ValidatedItem&)
{
    return true;
}

bool OGViewController::validateItem(ui::ValidatedItem& item)
{
    if (!ui::Responder::validateItem(item))
        return false;
    // This can only switch an item off: one the base left disabled stays so, and
    // validateUserInterfaceItem() is not asked.
    item.enabled = item.enabled && validateUserInterfaceItem(item);
    return true;
}
