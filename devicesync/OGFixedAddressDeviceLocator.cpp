/*
 * Reports one fixed service to the delegate, first through a queued call after a start and then on
 * the ticks of a repeating timer, which runs while locating is on and no connection is open.
 */
#include "devicesync/OGFixedAddressDeviceLocator.h"

OGFixedAddressDeviceLocator::OGFixedAddressDeviceLocator(OGResolvedDeviceService service, QObject* parent,
                                                         const std::shared_ptr<Clock>& clock)
    : QObject(parent), m_service(std::move(service)),
      m_retry(clock->createTimer(Clock::TimerKind::Repeating, this, [this] { report(); }))
{
}

void OGFixedAddressDeviceLocator::startLocating(const QString& deviceID)
{
    setDesiredDeviceID(deviceID);
    m_locating = true;
    // Reported from the event loop, never from inside the caller.
    QMetaObject::invokeMethod(this, &OGFixedAddressDeviceLocator::report, Qt::QueuedConnection);
    if (!m_connected)
        m_retry->start(RetryIntervalMs);
}

void OGFixedAddressDeviceLocator::stopLocating()
{
    m_locating = false;
    m_retry->stop();
}

void OGFixedAddressDeviceLocator::connectionStateChanged(bool connected)
{
    // Recorded even when not locating, so that a later startLocating() knows whether to start the
    // timer.
    m_connected = connected;
    if (connected)
        m_retry->stop();
    else if (m_locating)
        m_retry->start(RetryIntervalMs);
}

void OGFixedAddressDeviceLocator::report()
{
    // A queued call can still arrive after stopLocating() or a new connection, so both flags are
    // checked again here.
    if (!m_locating || m_connected)
        return;
    if (auto* receiver = delegate())
        receiver->didLocateDevice(m_service);
}
