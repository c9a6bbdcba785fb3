#include "model/OGUserInputMonitor.h"

#include <QCoreApplication>
#include <QEvent>

OGUserInputMonitor& OGUserInputMonitor::sharedMonitor()
{
    // Owned by the application so that it goes before the event loop does.
    static OGUserInputMonitor* monitor = new OGUserInputMonitor();
    return *monitor;
}

OGUserInputMonitor::OGUserInputMonitor() : QObject(QCoreApplication::instance())
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

double OGUserInputMonitor::secondsSinceLastInput() const
{
    return m_sinceInput.isValid() ? m_sinceInput.elapsed() / 1000.0 : 1.0e9;
}

void OGUserInputMonitor::noteInput()
{
    m_sinceInput.start();
}

bool OGUserInputMonitor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::InputMethod:
    case QEvent::ShortcutOverride:
        m_sinceInput.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
