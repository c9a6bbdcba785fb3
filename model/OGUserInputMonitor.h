#pragma once

#include "platform/core/Clock.h"

#include <QMutex>
#include <QObject>
#include <memory>
#include <optional>

// When the user last pressed a key, clicked, scrolled, moved the pointer or
// touched the screen, from the events the Qt application delivers. Installs
// itself as the application's event filter on first use (from the main thread).
class OGUserInputMonitor : public QObject
{
    Q_OBJECT

public:
    static OGUserInputMonitor& sharedMonitor();
    // Seconds since the last input event; a large number when there was none.
    double secondsSinceLastInput() const;
    // Counts as input now (the application's own injected input, tests).
    void noteInput();

    // The clock that times the input (the system's by default). Changing it
    // forgets the last input, which the new clock cannot place.
    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OGUserInputMonitor();

    mutable QMutex m_mutex;
    std::shared_ptr<Clock> m_clock = Clock::system();
    // On the clock's monotonic time.
    std::optional<qint64> m_lastInput;
};
