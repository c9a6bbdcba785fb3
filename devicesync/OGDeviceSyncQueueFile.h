#pragma once

#include "devicesync/OGDeviceSyncEvent.h"
#include "platform/core/Clock.h"
#include "platform/core/Error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <expected>
#include <functional>
#include <memory>

// The queue file in the application data folder: the events not yet
// acknowledged, kept across launches (and crashes). It follows the queue
// within a delay on the clock it is given; the keyed archive is made and
// written off the main thread, one write at a time, in order.
class OGDeviceSyncQueueFile : public QObject
{
    Q_OBJECT
public:
    // The file follows changes within this delay.
    static constexpr int WriteDelayMs = 500;

    // `fileName` in the application data folder.
    explicit OGDeviceSyncQueueFile(QString fileName, QObject* parent = nullptr);
    // Waits for a write under way.
    ~OGDeviceSyncQueueFile() override;

    // None while the application data folder is not known.
    QString path() const;

    // The events a write puts in the file, asked when it starts.
    void setContents(std::function<QList<OGDeviceSyncEvent>()> contents);
    // Asked before each write, with whether it must be now: false puts a
    // delayed write off (a later one brings what changed).
    void setReadiness(std::function<bool(bool now)> ready);
    // A write waiting for its delay waits again on the new clock.
    void setClock(std::shared_ptr<Clock> clock);

    // The events of the file; none when there is no file. A file that cannot
    // be read is moved aside (kept for a look, never read again) and is an error.
    std::expected<QList<OGDeviceSyncEvent>, Error> read();
    void remove();

    // Writes within the delay (a write already waiting is not put off).
    void scheduleWrite();
    void cancelScheduledWrite();
    // Writes at once and waits for the file.
    void writeNow();
    void waitForWrites();

private:
    void makeTimer();
    void write(bool wait);

    QString m_fileName;
    std::function<QList<OGDeviceSyncEvent>()> m_contents;
    std::function<bool(bool now)> m_ready;
    std::shared_ptr<Clock> m_clock = Clock::system();
    std::unique_ptr<Timer> m_timer;
    int m_writesInFlight = 0; // started, their end not yet heard on this thread
    bool m_writeAgain = false;
    QThreadPool m_writer;
};
