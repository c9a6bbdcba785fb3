#include "platform/core/Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace {

// A QTimer living on its owner's thread. It may be armed, stopped and
// destroyed from other threads too: those requests travel through the
// timer's event loop, as a QTimer may only be touched on its own thread.
class SystemTimer final : public Timer
{
public:
    SystemTimer(Clock::TimerKind kind, QObject* owner, std::function<void()> timeout) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(kind == Clock::TimerKind::SingleShot);
        QObject* context = owner ? owner : m_timer;
        QObject::connect(m_timer, &QTimer::timeout, context, std::move(timeout));
        if (owner && owner->thread() != m_timer->thread())
            m_timer->moveToThread(owner->thread());
    }

    ~SystemTimer() override
    {
        QTimer* timer = m_timer.data();
        if (!timer)
            return;
        if (timer->thread() == QThread::currentThread()) {
            delete timer;
        } else {
            // deleteLater itself is safe from any thread, and a deferred
            // delete still runs when the timer's thread finishes before its
            // loop reaches it; a queued call to it would then be dropped.
            timer->disconnect();
            timer->deleteLater();
        }
    }

    void start(qint64 intervalMs) override
    {
        QTimer* timer = m_timer.data();
        if (!timer)
            return;
        m_interval = std::max<qint64>(0, intervalMs);
        const int interval = int(std::min<qint64>(m_interval, std::numeric_limits<int>::max()));
        if (timer->thread() == QThread::currentThread())
            timer->start(interval);
        else
            QMetaObject::invokeMethod(
                timer, [timer, interval] { timer->start(interval); }, Qt::QueuedConnection);
    }

    void stop() override
    {
        QTimer* timer = m_timer.data();
        if (!timer)
            return;
        if (timer->thread() == QThread::currentThread())
            timer->stop();
        else
            QMetaObject::invokeMethod(timer, qOverload<>(&QTimer::stop), Qt::QueuedConnection);
    }

    bool isActive() const override { return m_timer && m_timer->isActive(); }
    qint64 interval() const override { return m_interval; }
    bool isSingleShot() const override { return m_timer && m_timer->isSingleShot(); }

private:
    QPointer<QTimer> m_timer;
    qint64 m_interval = 0;
};

class SystemClock final : public Clock
{
public:
    SystemClock() { m_monotonic.start(); }

    qint64 currentMSecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMSecs() const override { return m_monotonic.elapsed(); }
    std::unique_ptr<Timer> createTimer(TimerKind kind, QObject* owner, std::function<void()> timeout) override
    {
        return std::make_unique<SystemTimer>(kind, owner, std::move(timeout));
    }

private:
    QElapsedTimer m_monotonic;
};

} // namespace

const std::shared_ptr<Clock>& Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
