#include "mainwindow/OGMainWindow.h"

#include <QCloseEvent>
#include <QEvent>

OGMainWindow::OGMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("OGMainWindow"));
}

OGMainWindow::~OGMainWindow() = default;

void OGMainWindow::closeEvent(QCloseEvent* event)
{
    // The application quits (or refuses to) after its own checks; a hidden
    // library window with the application still running would leave the
    // user nothing to come back to.
    event->ignore();
    emit closeRequested();
}

bool OGMainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate)
        emit didBecomeMain();
    else if (event->type() == QEvent::WindowDeactivate)
        emit didResignMain();
    return handled;
}
