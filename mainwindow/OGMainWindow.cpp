#include "mainwindow/OGMainWindow.h"

#include "appkit/extensions/WindowExtensions.h"
#include "platform/ui/Actions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QTimer>
#include <QWindow>

OGMainWindow::OGMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("OGMainWindow"));
    // Whichever window takes the keyboard next (also after an alert that
    // left none active), or another application, decides whether this one
    // stays main.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (m_isMain)
            QTimer::singleShot(0, this, &OGMainWindow::checkStillMain);
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            checkStillMain();
    });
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
    if (event->type() == QEvent::WindowActivate && !m_isMain) {
        m_isMain = true;
        emit didBecomeMain();
    } else if (event->type() == QEvent::WindowDeactivate && m_isMain) {
        // The window taking over is known once the activation has settled.
        QTimer::singleShot(0, this, &OGMainWindow::checkStillMain);
    }
    return handled;
}

bool OGMainWindow::focusNextPrevChild(bool next)
{
    if (m_focusStops && moveFocusAmongStops(this, m_focusStops(), next))
        return true;
    return QMainWindow::focusNextPrevChild(next);
}

void OGMainWindow::checkStillMain()
{
    QWidget* active = QApplication::activeWindow();
    if (!m_isMain || active == this)
        return;
    // A modal alert on its way in or just gone may leave no window active
    // for a moment; only another application taking over (the application
    // turning inactive) or a window of ours that is not lending the
    // keyboard ends being main.
    const bool lendsKeyboardOnly = QApplication::activeModalWidget()
                                   || (!active && QGuiApplication::applicationState() == Qt::ApplicationActive)
                                   || (active
                                       && (ui::isPanel(active) || active->windowType() == Qt::Sheet
                                           || (active->parentWidget() && active->parentWidget()->window() == this)));
    if (lendsKeyboardOnly)
        return;
    m_isMain = false;
    emit didResignMain();
}
