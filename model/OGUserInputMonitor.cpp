/*
 * Times the user's last input by watching the application's events. The event filter hands input
 * events to noteInput, which stamps them with the clock's monotonic milliseconds, and
 * secondsSinceLastInput measures from that stamp. One mutex guards both clock and stamp.
 */
#include "model/OGUserInputMonitor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>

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
    QMutexLocker locker(&m_mutex);
    // A stamp 2500 ms old gives 2.5. Without a stamp the answer is 1.0e9 seconds, some 31 years.
    return m_lastInput ? (m_clock->monotonicMSecs() - *m_lastInput) / 1000.0 : 1.0e9;
}

void OGUserInputMonitor::noteInput()
{
    QMutexLocker locker(&m_mutex);
    m_lastInput = m_clock->monotonicMSecs();
}

std::shared_ptr<Clock> OGUserInputMonitor::clock() const
{
    QMutexLocker locker(&m_mutex);
    return m_clock;
}

void OGUserInputMonitor::setClock(std::shared_ptr<Clock> clock)
{
    QMutexLocker locker(&m_mutex);
    // A null clock brings back the system's. Clock and stamp change under one lock, so no reader
    // subtracts an old clock's stamp from a new clock's time.
    m_clock = clock ? std::move(clock) : Clock::system();
    m_lastInput.reset();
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
    // A key taken by a shortcut may arrive as this event without a KeyPress after it.
    case QEvent::ShortcutOverride:
        noteInput();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
