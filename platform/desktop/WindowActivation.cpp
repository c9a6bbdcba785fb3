#include "platform/desktop/WindowActivation.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>

namespace desktop {

namespace windowactivation {
ActivationTokenUser& user()
{
    static ActivationTokenUser installed;
    return installed;
}

bool isWellFormed(const QString& token)
{
    return !token.isEmpty() && token.size() <= MaximumActivationTokenLength
           && std::all_of(token.cbegin(), token.cend(),
                          [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

// Qt 6.4's Wayland plugin takes a token only from the environment: it reads
// XDG_ACTIVATION_TOKEN (and removes it) on the main thread when a window asks
// to be activated; the window function that takes a token as a value came
// with Qt 6.5. So the token goes through the environment, written here alone
// and only as far as that is safe:
//  - the main thread only, the thread the plugin reads it on;
//  - through qputenv, which holds the lock every Qt environment function
//    takes. The program reads the environment only through those (nothing in
//    it calls getenv, setenv or putenv), so none of our worker threads reads
//    it while it changes;
//  - a Wayland session only. An X11 session's startup notification is read
//    once, as the application starts: there the environment is never touched.
void handToToolkit(const QString& token)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
}
} // namespace windowactivation

void setActivationTokenUser(ActivationTokenUser user)
{
    windowactivation::user() = std::move(user);
}

void useActivationToken(const QString& token)
{
    // Another thread's write could meet a read of the environment the main
    // thread does in the toolkit.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    if (!windowactivation::isWellFormed(token))
        return;
    if (const ActivationTokenUser& user = windowactivation::user())
        user(token);
    else
        windowactivation::handToToolkit(token);
}

} // namespace desktop
