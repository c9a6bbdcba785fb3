#pragma once

#include "bundleswap/SwapAlerts.h"

#include <QString>
#include <expected>

namespace bundleswap {

// How long the wait for the running copy lasts before the alert asks the
// user to quit it, and again after each dismissal. BUNDLESWAP_TEST_WAITS_MS
// ("<first>,<again>", in milliseconds) shortens both; it is meant for tests.
struct QuitWaits
{
    int firstMs = 60000;
    int againMs = 15000;

    static QuitWaits fromEnvironment();
};

// Quits the running copy politely, as its Quit command does (unsaved edit
// windows ask, and the user may cancel), and waits until its process has
// ended. The process is held by a pidfd from the start, so a number the
// system gives to a new process meanwhile is never taken for it.
class TargetQuit
{
public:
    TargetQuit(SwapAlerts& alerts, QString applicationName, QString iconPath, QuitWaits waits);

    // Success when the process has ended, or was not there at all. A process
    // that serves no copy of ours is never asked or signalled: an error. The
    // error's text is empty when there is nothing to say (no process number).
    std::expected<void, QString> quit(qint64 pid);

private:
    void waitForEnd(int pidDescriptor);

    SwapAlerts& m_alerts;
    QString m_applicationName;
    QString m_iconPath;
    QuitWaits m_waits;
};

} // namespace bundleswap
