/*
 * Remembers editors for a short time by pairing each with a single-shot timer. The timer's
 * callback does nothing: a lookup asks whether it is still running, so expired entries stay until
 * replaced, unregistered or cleared.
 */
#include "appkit/text/OGIgnoreTabKeyRegistery.h"

#include "platform/core/Clock.h"

#include <QObject>

namespace {
constexpr qint64 RegistrationMSecs = 200;
}

OGIgnoreTabKeyRegistery& OGIgnoreTabKeyRegistery::sharedRegistry()
{
    static OGIgnoreTabKeyRegistery registry;
    return registry;
}

OGIgnoreTabKeyRegistery::OGIgnoreTabKeyRegistery() : m_clock(Clock::system()) {}

OGIgnoreTabKeyRegistery::~OGIgnoreTabKeyRegistery() = default;

void OGIgnoreTabKeyRegistery::setClock(std::shared_ptr<Clock> clock)
{
    // Timers made by the previous clock are dropped with their registrations.
    m_registeredTokenTextViews.clear();
    m_clock = std::move(clock);
}

void OGIgnoreTabKeyRegistery::registerTokenTextView(QObject* editor)
{
    if (!editor)
        return;
    // An expired registration is one whose timer has fired; it is not
    // removed from within its own timer.
    std::shared_ptr<Timer> expiry = m_clock->createTimer(Clock::TimerKind::SingleShot, editor, [] {});
    expiry->start(RegistrationMSecs);
    if (!m_registeredTokenTextViews.contains(editor))
        QObject::connect(editor, &QObject::destroyed, editor, [this, editor] { unregisterTokenTextView(editor); });
    // Registering again replaces the timer and restarts the period: calls at 0 and 150 ms hold the
    // editor until 350 ms.
    m_registeredTokenTextViews.insert(editor, std::move(expiry));
}

void OGIgnoreTabKeyRegistery::unregisterTokenTextView(const QObject* editor)
{
    m_registeredTokenTextViews.remove(editor);
}

bool OGIgnoreTabKeyRegistery::isTokenTextViewRegistered(const QObject* editor) const
{
    const auto found = m_registeredTokenTextViews.constFind(editor);
    return found != m_registeredTokenTextViews.constEnd() && found.value()->isActive();
}
