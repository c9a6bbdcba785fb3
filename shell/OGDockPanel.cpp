#include "shell/OGDockPanel.h"

#include "platform/desktop/DockWindowPlacement.h"

#include <QWindow>

OGDockPanel::OGDockPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setWindowTitle(Title);
    setObjectName(QStringLiteral("OGDockWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    m_translucent = desktop::DockWindowPlacement::hasCompositingManager();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
}

void OGDockPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QWindow* window = windowHandle()) {
        desktop::DockWindowPlacement::applyFlags(window);
        desktop::DockWindowPlacement::showOnAllWorkspaces(window);
    }
}
