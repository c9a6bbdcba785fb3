/*
 * Puts a secret on the application's clipboard and takes it off again after a delay. copySecret()
 * places the data, remembers the object and starts a single-shot timer, whose callback
 * clearIfUnchanged() empties the clipboard only while it still holds that same object. The timer
 * is made on first need by the clock in use and kept for later copies.
 */
#include "editors/OGPasswordClipboard.h"

#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

namespace {

// Longer than anyone waits to paste, short enough to be a setting and not a bug.
constexpr int LongestClearDelaySeconds = 24 * 60 * 60;

constinit SharedInstance<OGPasswordClipboard> sharedClipboard;

} // namespace

OGPasswordClipboard& OGPasswordClipboard::shared()
{
    return *sharedClipboard.get([] { return std::unique_ptr<OGPasswordClipboard>(new OGPasswordClipboard); });
}

OGPasswordClipboard::OGPasswordClipboard() : m_clock(Clock::system())
{
    registerDefaults();
}

void OGPasswordClipboard::setClock(std::shared_ptr<Clock> clock)
{
    OGPasswordClipboard& clipboard = shared();
    // The timer came from the old clock, so it goes with it; the next copySecret() makes one from
    // the new clock.
    clipboard.m_timer.reset();
    clipboard.m_clock = clock ? std::move(clock) : Clock::system();
}

void OGPasswordClipboard::registerDefaults()
{
    UserDefaults::standardUserDefaults().registerDefaults({{ClearDelayKey, DefaultClearDelaySeconds}});
}

int OGPasswordClipboard::clearDelaySeconds()
{
    registerDefaults();
    const qint64 seconds = UserDefaults::standardUserDefaults().integerForKey(ClearDelayKey);
    // A damaged setting must not keep secrets on the clipboard for good.
    if (seconds < 0)
        return DefaultClearDelaySeconds;
    // Capped while still 64 bits wide, so narrowing to int cannot overflow: 100000 seconds become
    // 86400.
    return int(std::min<qint64>(seconds, LongestClearDelaySeconds));
}

void OGPasswordClipboard::copySecret(const QString& secret)
{
    auto* data = new QMimeData;
    data->setText(secret);
    data->setData(PasswordManagerHintType, QByteArrayLiteral("secret"));
    QApplication::clipboard()->setMimeData(data);
    m_copied = data;

    const int delay = clearDelaySeconds();
    // A timer left from an earlier copy must stop here, or it would clear a secret that is meant
    // to stay.
    if (delay == 0) {
        if (m_timer)
            m_timer->stop();
        return;
    }
    if (!m_timer)
        m_timer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { clearIfUnchanged(); });
    m_timer->start(qint64(delay) * 1000);
}

bool OGPasswordClipboard::isClearingPending() const
{
    return m_timer && m_timer->isActive();
}

void OGPasswordClipboard::clearIfUnchanged()
{
    QClipboard* clipboard = QApplication::clipboard();
    // Compares the object, not the text.
    if (m_copied && clipboard->mimeData() == m_copied.data())
        clipboard->clear();
    m_copied = nullptr;
}
