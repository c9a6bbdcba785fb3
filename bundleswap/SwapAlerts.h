#pragma once

#include <QString>
#include <functional>

namespace bundleswap {

// How the installer tells the user: a message box where there is a display,
// standard error otherwise. Every alert is also logged by the caller.
class SwapAlerts
{
public:
    virtual ~SwapAlerts() = default;

    // A stop alert; returns once the user has dismissed it.
    virtual void reportError(const QString& header, const QString& message, const QString& iconPath) = 0;

    // An alert that stays while the installer goes on waiting; `dismissed`
    // runs (from the event loop) when the user dismisses it.
    virtual void showWaitAlert(const QString& header, const QString& message, const QString& button,
                               const QString& iconPath, std::function<void()> dismissed) = 0;
    // Takes the waiting alert away, if it is still there.
    virtual void closeWaitAlert() = 0;
};

} // namespace bundleswap
