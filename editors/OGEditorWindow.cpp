/*
 * Turns Qt's close, activation, move and resize events into calls on the window's controller, and
 * asks it for the item that scripts see. The controller is held weakly and can be detached, so
 * each use checks it first; without one the window closes freely and reports nothing.
 */
#include "editors/OGEditorWindow.h"

#include "editors/OGEditWindowController.h"

#include <QCloseEvent>
#include <QVBoxLayout>

OGEditorWindow::OGEditorWindow(OGEditWindowController* controller, QWidget* parent)
    : QMainWindow(parent), m_controller(controller)
{
    // Counted up before use, so the first window gets "1".
    static qint64 lastID = 0;
    m_uniqueID = QString::number(++lastID);
    setObjectName(QStringLiteral("OGEditorWindow"));
    // Closing hides the window without deleting it; whoever holds it must destroy it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_containerView = new QWidget(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    auto* layout = new QVBoxLayout(m_containerView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(m_containerView);
}

OGEditWindowController* OGEditorWindow::windowController() const
{
    return m_controller;
}

void OGEditorWindow::detachController()
{
    m_controller = nullptr;
}

OGEditorWindow::~OGEditorWindow() = default;

objectstore::ObjectRef OGEditorWindow::scriptingDatabaseItem() const
{
    return m_controller ? m_controller->scriptingDatabaseItem() : nullptr;
}

void OGEditorWindow::closeEvent(QCloseEvent* event)
{
    if (m_controller && !m_controller->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    QMainWindow::closeEvent(event);
    // Checked again because the controller may have gone during the close handling above.
    if (m_controller)
        m_controller->windowWillClose();
}

void OGEditorWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !m_controller)
        return;
    if (isActiveWindow())
        m_controller->windowDidBecomeMain();
    else
        m_controller->windowDidResignMain();
}

void OGEditorWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_controller)
        m_controller->windowDidMoveOrResize();
}

void OGEditorWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_controller)
        m_controller->windowDidMoveOrResize();
}
