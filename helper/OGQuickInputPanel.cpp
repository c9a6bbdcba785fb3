/*
 * A frameless tool window above the others that turns Escape and Return or Enter into signals and
 * tells sheets how far down to start. Keys arrive here only after the focused child has ignored
 * them, so a text view that takes Return keeps it.
 */
#include "helper/OGQuickInputPanel.h"

#include <QKeyEvent>

OGQuickInputPanel::OGQuickInputPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("quickInputPanel"));
    setWindowTitle(QStringLiteral("Varnoth Quick Input"));
    // A tool window would otherwise not take the keyboard on some window managers.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility, true);
}

int OGQuickInputPanel::sheetTopOffset() const
{
    // mapTo needs a real ancestor; without an anchor inside the window sheets start at 0.
    if (!m_sheetAnchor || !isAncestorOf(m_sheetAnchor))
        return 0;
    return m_sheetAnchor->mapTo(this, QPoint(0, m_sheetAnchor->height())).y();
}

void OGQuickInputPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        emit escapePressed();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit defaultButtonPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}
