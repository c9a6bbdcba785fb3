#pragma once

#include "bundleswap/SwapAlerts.h"
#include "bundleswap/SwapArguments.h"
#include "bundleswap/SwapProgress.h"
#include "bundleswap/TargetQuit.h"

#include <QString>
#include <QStringList>
#include <expected>

namespace bundleswap {

// One run of the installer, from its command line to its exit status.
//
// Everything that can refuse the update is checked before the running copy
// is asked to quit, so a refused update leaves it running and untouched. The
// new copy is then staged beside the installed one (a rename on the same
// file system, a flushed copy otherwise) and trades places with it in one
// step (renameat2 with RENAME_EXCHANGE): at every moment the installed path
// holds one whole copy. Only then does the old copy go to the Trash.
//
// BUNDLESWAP_STOP_AT=<step> is for tests: at that step the installer prints
// "STOPPED <step>" on standard output and stops itself (SIGSTOP). The steps:
// "quit" (the running copy has ended), "stage" (before staging), "copying"
// (after the hundredth file copied across file systems), "staged" (before
// the swap), "swapped", "trashed" (the old copy in the Trash), "installed".
class BundleSwap
{
public:
    enum ExitStatus { Installed = 0, Failed = 1, BadArguments = 2 };

    explicit BundleSwap(SwapAlerts& alerts, QuitWaits waits = QuitWaits::fromEnvironment());

    int run(const QStringList& arguments);

    // The header of every error alert, and how a message is put together.
    static QString errorHeader(const QString& applicationName);
    static QString errorMessage(const QString& message, const QString& error);

private:
    // Shows and logs an error alert; placeholders replaced.
    void report(const QString& message, const QString& error = {});
    QString named(QString text) const;

    enum class Recovery { Nothing, Restored, Completed };
    // Finishes a run that was interrupted: puts a staged copy back, removes
    // a partial one, trashes an old copy already swapped out.
    std::expected<Recovery, QString> finishInterruptedRun();
    std::expected<void, QString> finishSwapped(const SwapProgress& progress);
    std::expected<void, QString> unstage(const SwapProgress& progress);

    // Checks the new copy, the installed copy and their folder: Installed
    // when they will do, else the exit status (reported already).
    int checkCopies();
    // Stages, swaps, trashes. Reported already when it fails.
    bool install();
    void relaunch();
    void removeInstaller();

    SwapAlerts& m_alerts;
    QuitWaits m_waits;
    SwapArguments m_arguments;
    QString m_applicationName = QStringLiteral("<UNKNOWN>");
    QString m_iconPath;
};

} // namespace bundleswap
