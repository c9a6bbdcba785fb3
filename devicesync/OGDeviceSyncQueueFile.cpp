#include "devicesync/OGDeviceSyncQueueFile.h"

#include "devicesync/DeviceSyncLogging.h"

#include "foundation/OGLog.h"
#include "store/OGPersistentStoreManager.h"

#include <QDir>
#include <QFile>

OGDeviceSyncQueueFile::OGDeviceSyncQueueFile(QString fileName, QObject* parent)
    : QObject(parent), m_fileName(std::move(fileName))
{
    makeTimer();
    // One writer, so the files land in the order they were made.
    m_writer.setMaxThreadCount(1);
}

OGDeviceSyncQueueFile::~OGDeviceSyncQueueFile()
{
    m_writer.waitForDone();
}

QString OGDeviceSyncQueueFile::path() const
{
    const QString folder = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(m_fileName);
}

void OGDeviceSyncQueueFile::setContents(std::function<QList<OGDeviceSyncEvent>()> contents)
{
    m_contents = std::move(contents);
}

void OGDeviceSyncQueueFile::setReadiness(std::function<bool(bool now)> ready)
{
    m_ready = std::move(ready);
}

void OGDeviceSyncQueueFile::makeTimer()
{
    m_timer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { write(false); });
}

void OGDeviceSyncQueueFile::setClock(std::shared_ptr<Clock> clock)
{
    const bool writeScheduled = m_timer->isActive();
    m_clock = clock ? std::move(clock) : Clock::system();
    makeTimer();
    if (writeScheduled)
        m_timer->start(WriteDelayMs);
}

std::expected<QList<OGDeviceSyncEvent>, Error> OGDeviceSyncQueueFile::read()
{
    const QString path = this->path();
    if (path.isEmpty() || !QFile::exists(path))
        return QList<OGDeviceSyncEvent>();
    auto events = OGDeviceSyncEvent::readQueueFile(path);
    if (!events) {
        QString aside = path + QStringLiteral(".damaged");
        for (int n = 2; QFile::exists(aside); ++n)
            aside = path + QStringLiteral(".damaged-%1").arg(n);
        QFile::rename(path, aside);
        OGLog(lcDeviceSync(),
              "The device sync queue could not be read (%1); it was moved to %2 and the whole "
              "library will be sent again",
              events.error().localizedDescription(), aside);
    }
    return events;
}

void OGDeviceSyncQueueFile::remove()
{
    const QString path = this->path();
    if (!path.isEmpty())
        QFile::remove(path);
}

void OGDeviceSyncQueueFile::scheduleWrite()
{
    if (!m_timer->isActive())
        m_timer->start(WriteDelayMs);
}

void OGDeviceSyncQueueFile::cancelScheduledWrite()
{
    m_timer->stop();
}

void OGDeviceSyncQueueFile::writeNow()
{
    m_timer->stop();
    write(true);
}

void OGDeviceSyncQueueFile::waitForWrites()
{
    m_writer.waitForDone();
}

void OGDeviceSyncQueueFile::write(bool wait)
{
    if (m_ready && !m_ready(wait))
        return;
    const QString path = this->path();
    if (path.isEmpty())
        return;
    // One write at a time: while one is under way, later changes wait for
    // it and then go in a single write of the queue as it is by then. Writes
    // queued one behind another would each hold a copy of the queue, and a
    // full resend changes it at every acknowledgement.
    if (m_writesInFlight > 0 && !wait) {
        m_writeAgain = true;
        return;
    }
    m_writeAgain = false;
    QList<OGDeviceSyncEvent> events;
    if (m_contents)
        events = m_contents();
    ++m_writesInFlight;
    // Archived and written off the main thread: a large queue takes a while.
    m_writer.start([this, path, events = std::move(events)] {
        if (events.isEmpty())
            QFile::remove(path);
        else if (auto written = OGDeviceSyncEvent::writeQueueFile(path, events); !written)
            OGLog(lcDeviceSync(), "Error writing the device sync queue: %1", written.error().localizedDescription());
        // This object outlives its writer: the pool is waited for before it goes.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (--m_writesInFlight == 0 && m_writeAgain)
                    write(false);
            },
            Qt::QueuedConnection);
    });
    if (wait)
        m_writer.waitForDone();
}
