/*
 * Replaces an installed program folder with a new copy and can then start it. In a normal run, run
 * checks the arguments, settles what an earlier run left half done, checks both copies, has the
 * running program quit, and only then calls install. As it goes, install records its step and the
 * identities of the folders in a SwapProgress, from which finishInterruptedRun decides whether to
 * complete the swap or undo it. finishSwapped serves both the normal path and that recovery. The
 * helpers read the arguments, name and icon that run stores, so they depend on its order.
 */
#include "bundleswap/BundleSwap.h"

#include "bundleswap/FolderCopy.h"
#include "bundleswap/ProgramCopy.h"
#include "bundleswap/SwapLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace bundleswap {

namespace bundleswaprun {

// Freezes the process at one named step when the environment variable holds that name, so the
// state on disk between two steps can be looked at or the run killed there. SIGCONT lets it go on.
void stopAt(const char* step)
{
    if (qEnvironmentVariable("BUNDLESWAP_STOP_AT") != QLatin1String(step))
        return;
    std::printf("STOPPED %s\n", step);
    // SIGSTOP halts the process at once, so a line still in the buffer would not reach the reader.
    std::fflush(stdout);
    ::raise(SIGSTOP);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// lstat does not follow links, so a dangling link counts as existing: its name is taken all the
// same. A failed lstat for whatever reason gives false.
bool exists(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// stat follows links, unlike exists, so a linked folder gives the device its contents are on.
dev_t deviceOf(const QString& path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : dev_t(-1);
}

} // namespace bundleswaprun

using namespace bundleswaprun;

BundleSwap::BundleSwap(SwapAlerts& alerts, QuitWaits waits) : m_alerts(alerts), m_waits(waits) {}

QString BundleSwap::errorHeader(const QString& applicationName)
{
    return QStringLiteral("An error occurred while installing the ${APPNAME} update.")
        .replace(QLatin1String("${APPNAME}"), applicationName);
}

// With message "A" and error "b" the result is "A", a blank line and "(b)". An empty message
// leaves "(b)" alone, an empty error leaves "A" alone.
QString BundleSwap::errorMessage(const QString& message, const QString& error)
{
    if (error.isEmpty())
        return message;
    return (message.isEmpty() ? QString() : message + QStringLiteral("\n\n")) + QStringLiteral("(%1)").arg(error);
}

// Takes the text by value because replace changes the string in place.
QString BundleSwap::named(QString text) const
{
    return text.replace(QLatin1String("${APPNAME}"), m_applicationName);
}

void BundleSwap::report(const QString& message, const QString& error)
{
    const QString text = named(errorMessage(message, error));
    // One arg call with three strings fills the places in a single pass, so a "%2" inside an error
    // text or path is not taken for a place to fill.
    qCWarning(lcBundleSwap).noquote() << QStringLiteral("%1: %2 - %3")
                                             .arg(text, error.isEmpty() ? QStringLiteral("(null)") : error,
                                                  QStringLiteral("(null)"));
    m_alerts.reportError(errorHeader(m_applicationName), text, m_iconPath);
}

// The result is the outcome code: BadArguments, Failed or Installed. Each failing path has shown
// its alert by the time it returns, either here or in the helper that failed.
int BundleSwap::run(const QStringList& words)
{
    auto parsed = parseArguments(words);
    if (!parsed) {
        qCWarning(lcBundleSwap).noquote() << "Validate arguments error:" << parsed.error();
        report(QStringLiteral("Invalid arguments were passed to the installer."), parsed.error());
        return BadArguments;
    }
    m_arguments = *parsed;
    qCInfo(lcBundleSwap).noquote() << "quit event class" << m_arguments.quitEventClass << "read as code"
                                   << fourCharCode(m_arguments.quitEventClass) << "; quit event ID"
                                   << m_arguments.quitEventID << "read as code"
                                   << fourCharCode(m_arguments.quitEventID);

    // The harness only exercises quitting: it returns before any path is checked or any folder
    // touched. Without a process ID it warns and passes 0 on.
    if (m_arguments.testHarness) {
        if (!m_arguments.pid)
            qCWarning(lcBundleSwap) << "There are no Fenlows running, or there is more than one.";
        TargetQuit target(m_alerts, m_applicationName, m_iconPath, m_waits);
        if (auto quit = target.quit(m_arguments.pid.value_or(0)); !quit) {
            qCWarning(lcBundleSwap).noquote() << "Test harness error:" << quit.error();
            report(QStringLiteral("The test harness reported an error:"), quit.error());
            return Failed;
        }
        return Installed;
    }

    // Missing arguments stop the run before anything is touched: with no
    // copy to install, quitting the running one would only lose the user's place.
    if (const QStringList missing = missingArguments(m_arguments); !missing.isEmpty()) {
        qCWarning(lcBundleSwap).noquote()
            << "Validate arguments error:"
            << QStringLiteral("Some arguments were missing: (%1)").arg(missing.join(QStringLiteral(", ")));
        report(QStringLiteral("Invalid arguments were passed to the installer."));
        return BadArguments;
    }
    if (auto paths = checkPaths(m_arguments, QDir::homePath()); !paths) {
        qCWarning(lcBundleSwap).noquote() << "Validate arguments error:" << paths.error();
        report(QStringLiteral("Invalid arguments were passed to the installer."), paths.error());
        return BadArguments;
    }
    // Read from the installed copy before it is moved, and stored because the alerts from here on
    // name the program and show its icon.
    m_applicationName = ProgramCopy::applicationName(m_arguments.dstPath);
    m_iconPath = ProgramCopy::iconPath(m_arguments.dstPath);

    // Has to come before checkCopies, which refuses when a staging folder exists. One left by an
    // interrupted run is cleared or used up here first.
    const auto recovery = finishInterruptedRun();
    if (!recovery) {
        report(QStringLiteral("There was a problem installing the updated version of ${APPNAME}."), recovery.error());
        return Failed;
    }
    // Completed means the new copy is already in place, so quitting and installing are skipped.
    // After Nothing or Restored the whole update runs from the start.
    if (*recovery != Recovery::Completed) {
        // The copies are checked before the quit, so a refused update leaves the running program
        // alone. Installed stands for "no objection" here.
        if (const int refused = checkCopies(); refused != Installed)
            return refused;
        TargetQuit target(m_alerts, m_applicationName, m_iconPath, m_waits);
        // The process ID is dereferenced without a test, so the check for missing arguments above
        // must have turned away a run without one.
        if (auto quit = target.quit(*m_arguments.pid); !quit) {
            report(QStringLiteral("There was a problem quitting ${APPNAME}."), quit.error());
            return Failed;
        }
        stopAt("quit");
        // install has already reported its own failure, so nothing is added here.
        if (!install()) {
            removeInstaller();
            return Failed;
        }
    }
    stopAt("installed");
    // A relaunch that fails shows its own alert but does not change the result, since the update
    // itself is done.
    if (m_arguments.relaunches())
        relaunch();
    removeInstaller();
    return Installed;
}

// Looks without changing anything and reports each refusal itself. The caller compares the result
// with Installed, which means that all checks passed.
int BundleSwap::checkCopies()
{
    const QString& destination = m_arguments.dstPath;
    if (!exists(destination)) {
        report(QStringLiteral("There was a problem moving ${APPNAME} to the Trash."),
               QStringLiteral("The file “%1” doesn't exist.").arg(QFileInfo(destination).fileName()));
        return Failed;
    }
    // Not a copy of the program: a wrong argument, refused like the others.
    if (auto copy = ProgramCopy::check(destination); !copy) {
        qCWarning(lcBundleSwap).noquote() << "Validate arguments error:" << copy.error();
        report(QStringLiteral("Invalid arguments were passed to the installer."),
               QStringLiteral("-dstPath is refused: %1 Nothing was changed.").arg(copy.error()));
        return BadArguments;
    }
    if (auto copy = ProgramCopy::check(m_arguments.srcPath); !copy) {
        report(QStringLiteral("There was a problem installing the updated version of ${APPNAME}."), copy.error());
        return Failed;
    }
    const auto version = ProgramCopy::version(m_arguments.srcPath);
    if (!version) {
        report(QStringLiteral("There was a problem installing the updated version of ${APPNAME}."), version.error());
        return Failed;
    }
    qCInfo(lcBundleSwap).noquote() << "installing" << *version << "from" << m_arguments.srcPath;
    const QString parent = QFileInfo(destination).path();
    // Renaming a folder changes the entries of its parent, so it is the parent that must be
    // writable and searchable.
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0) {
        report(QStringLiteral("There was a problem installing the updated version of ${APPNAME}."),
               QStringLiteral("The folder “%1” cannot be written (%2).").arg(parent, systemError(errno)));
        return Failed;
    }
    // The staging name must be free: a rename onto an empty folder would silently replace it, and
    // a copy would mix with what is there.
    if (exists(SwapProgress::stagingPathBeside(destination))) {
        report(QStringLiteral("There was a problem installing the updated version of ${APPNAME}."),
               QStringLiteral("“%1” is in the way. Remove it and try again.")
                   .arg(SwapProgress::stagingPathBeside(destination)));
        return Failed;
    }
    return Installed;
}

// Goes through stage, swap and trash. Up to the exchange a failure is undone and the installed
// copy has not been touched; after it the new copy is in place, and what remains is clearing up
// the old one.
bool BundleSwap::install()
{
    const QString& source = m_arguments.srcPath;
    const QString& destination = m_arguments.dstPath;
    const QString staging = SwapProgress::stagingPathBeside(destination);
    const QString parent = QFileInfo(destination).path();
    const auto fail = [this](const QString& error) {
        report(QStringLiteral("There was a problem installing the updated version of ${APPNAME}."), error);
        return false;
    };

    SwapProgress progress;
    progress.step = QStringLiteral("stage");
    progress.srcPath = source;
    progress.srcCopy = SwapProgress::identity(source);
    // A rename works only within one file system. If the source is on the same device as the
    // destination's parent it is moved, otherwise it is copied and the source removed at the end.
    progress.mode = deviceOf(source) == deviceOf(parent) ? SwapProgress::Mode::Rename : SwapProgress::Mode::Copy;
    // A moved folder keeps its identity, so it is known in advance. For a copy it stays empty
    // until the copy is complete, and an empty value is never taken as proof that the swap
    // happened.
    progress.newCopy = progress.mode == SwapProgress::Mode::Rename ? SwapProgress::identity(source) : QString();
    // Written before the first change on disk, so that a run cut off while staging leaves a record
    // of what the staging folder is.
    if (auto written = progress.write(destination); !written)
        return fail(written.error());
    stopAt("stage");
    if (progress.mode == SwapProgress::Mode::Rename) {
        if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(staging).constData()) != 0) {
            // Saved first, because removing the record may overwrite errno.
            const QString error = systemError(errno);
            (void)SwapProgress::remove(destination);
            return fail(QStringLiteral("“%1” cannot be moved beside the installed copy (%2).").arg(source, error));
        }
        // The move changed two folders: this one lost an entry, and the parent of the destination,
        // synced below, gained one.
        syncFolder(QFileInfo(source).path());
    } else {
        const auto copied = FolderCopy::copy(source, staging, [](qint64 count) {
            if (count == 100)
                stopAt("copying");
        });
        if (!copied) {
            (void)FolderCopy::removeTree(staging);
            (void)SwapProgress::remove(destination);
            return fail(copied.error());
        }
    }
    syncFolder(parent);

    // This record covers the moments just before and just after the exchange. Recovery tells them
    // apart by comparing the identity at the destination with newCopy, so both identities must be
    // on record before the exchange.
    progress.step = QStringLiteral("swap");
    progress.newCopy = SwapProgress::identity(staging);
    progress.oldCopy = SwapProgress::identity(destination);
    if (auto written = progress.write(destination); !written) {
        (void)unstage(progress);
        (void)SwapProgress::remove(destination);
        return fail(written.error());
    }
    stopAt("staged");
    // RENAME_EXCHANGE swaps the two names in one step, so at no moment is the destination missing.
    // Afterwards the staging path holds the old copy.
    if (::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                    QFile::encodeName(destination).constData(), RENAME_EXCHANGE)
        != 0) {
        // Kept for the messages below, as undoing the staging makes system calls of its own.
        const int error = errno;
        (void)unstage(progress);
        (void)SwapProgress::remove(destination);
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return fail(QStringLiteral("The file system of “%1” cannot swap two folders in one step, so nothing was "
                                       "changed (%2).")
                            .arg(parent, systemError(error)));
        return fail(
            QStringLiteral("The new copy cannot take the place of “%1” (%2).").arg(destination, systemError(error)));
    }
    syncFolder(parent);
    qCInfo(lcBundleSwap).noquote() << "the new copy is in place at" << destination;

    progress.step = QStringLiteral("trash");
    if (auto written = progress.write(destination); !written)
        return fail(written.error());
    stopAt("swapped");
    // The new copy is already installed at this point, so a failure is reported as a problem with
    // the Trash and the swap is not undone.
    if (auto finished = finishSwapped(progress); !finished) {
        report(QStringLiteral("There was a problem moving ${APPNAME} to the Trash."), finished.error());
        return false;
    }
    return true;
}

// Can be entered again after an interruption: it finds out by identity what is still to do and
// passes over what is done. The record is removed last, so a run that fails earlier can be taken
// up again.
std::expected<void, QString> BundleSwap::finishSwapped(const SwapProgress& recorded)
{
    const QString& destination = m_arguments.dstPath;
    const QString staging = SwapProgress::stagingPathBeside(destination);
    SwapProgress progress = recorded;
    if (progress.step != QLatin1String("remove-source")) {
        // In the Trash the old copy goes by its own name with "-old", not the
        // staging folder's hidden one, where a file manager would hide it.
        const QString parent = QFileInfo(destination).path();
        // For a destination /opt/Fenlow this is /opt/Fenlow-old.
        const QString retired = QDir(parent).filePath(QFileInfo(destination).fileName() + QStringLiteral("-old"));
        // The old copy may be under either name, depending on where an earlier run stopped. If
        // neither folder has the recorded identity, old stays empty and the step is passed over,
        // so a stranger's folder is not thrown away.
        QString old;
        if (exists(staging) && SwapProgress::identity(staging) == progress.oldCopy)
            old = staging;
        else if (exists(retired) && SwapProgress::identity(retired) == progress.oldCopy)
            old = retired;
        // RENAME_NOREPLACE fails when the "-old" name is taken. That is no error: the old copy
        // then goes to the Trash under its staging name.
        if (old == staging
            && ::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                           QFile::encodeName(retired).constData(), RENAME_NOREPLACE)
                   == 0) {
            syncFolder(parent);
            old = retired;
        }
        if (!old.isEmpty()) {
            if (!QFile::moveToTrash(old))
                return std::unexpected(
                    QStringLiteral("The old copy “%1” could not be moved to the Trash; it stays there.").arg(old));
            syncFolder(parent);
            qCInfo(lcBundleSwap).noquote() << "the old copy is in the Trash";
        }
        stopAt("trashed");
        // Only a copied update has a source left to remove. Recording this step lets a resumed run
        // go straight to it without looking for the old copy again.
        if (progress.mode == SwapProgress::Mode::Copy) {
            progress.step = QStringLiteral("remove-source");
            if (auto written = progress.write(destination); !written)
                return std::unexpected(written.error());
        }
    }
    // A copy across file systems leaves its source; a move does not. Only the
    // folder the run began with is removed, never one put in its place.
    if (progress.mode == SwapProgress::Mode::Copy && exists(progress.srcPath)
        && SwapProgress::identity(progress.srcPath) == progress.srcCopy
        && progress.srcCopy != SwapProgress::identity(destination)) {
        // The last condition above also spares the source when it is the very folder now
        // installed.
        if (auto removed = FolderCopy::removeTree(progress.srcPath); !removed)
            return std::unexpected(removed.error());
    }
    return SwapProgress::remove(destination);
}

// Undoes the staging before a swap has happened. No staging folder means nothing to undo and
// counts as success. The record is left for the caller to remove.
std::expected<void, QString> BundleSwap::unstage(const SwapProgress& progress)
{
    const QString staging = SwapProgress::stagingPathBeside(m_arguments.dstPath);
    if (!exists(staging))
        return {};
    // The source of a copy is still where it was, so the staged duplicate can be deleted rather
    // than moved back.
    if (progress.mode == SwapProgress::Mode::Copy)
        return FolderCopy::removeTree(staging);
    // The staged copy goes back where it came from, unless something else is there now.
    if (!progress.newCopy.isEmpty() && SwapProgress::identity(staging) != progress.newCopy)
        return std::unexpected(QStringLiteral("“%1” is not the copy being installed; it was left alone.").arg(staging));
    // Tested because rename would replace an empty folder of that name without a word.
    if (exists(progress.srcPath))
        return std::unexpected(QStringLiteral("The staged copy “%1” cannot go back to “%2”: something is there.")
                                   .arg(staging, progress.srcPath));
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(progress.srcPath).constData()) != 0)
        return std::unexpected(QStringLiteral("The staged copy “%1” cannot go back to “%2” (%3).")
                                   .arg(staging, progress.srcPath, systemError(errno)));
    syncFolder(QFileInfo(progress.srcPath).path());
    syncFolder(QFileInfo(staging).path());
    return {};
}

// Nothing means there was no record, Completed that the swap had happened and is now cleaned up,
// Restored that the staging was undone. An error stops the run before the program is asked to
// quit.
std::expected<BundleSwap::Recovery, QString> BundleSwap::finishInterruptedRun()
{
    const QString& destination = m_arguments.dstPath;
    const auto read = SwapProgress::read(destination);
    // Two layers: a failed read is an error, while a read that succeeds with no value means there
    // is no record.
    if (!read)
        return std::unexpected(read.error());
    if (!*read)
        return Recovery::Nothing;
    const SwapProgress& progress = **read;
    // Refused before anything is touched: the record could be anyone's.
    if (auto fits = progress.fits(m_arguments, QDir::homePath()); !fits) {
        qCWarning(lcBundleSwap).noquote()
            << "the record of an interrupted update is not this update's:" << fits.error();
        return std::unexpected(SwapProgress::damagedMessage(destination));
    }
    qCInfo(lcBundleSwap).noquote() << "finishing an interrupted update at its step" << progress.step;
    // From "trash" on the exchange is certain. At "swap" it has happened only if the destination
    // now has the identity of the new copy; at "stage" it has not, so the staging is undone.
    const bool swapped = progress.step == QLatin1String("trash") || progress.step == QLatin1String("remove-source")
                         || (progress.step == QLatin1String("swap") && !progress.newCopy.isEmpty()
                             && SwapProgress::identity(destination) == progress.newCopy);
    if (swapped) {
        if (auto finished = finishSwapped(progress); !finished)
            return std::unexpected(finished.error());
        return Recovery::Completed;
    }
    if (auto undone = unstage(progress); !undone)
        return std::unexpected(undone.error());
    // Removed only after unstage succeeded; otherwise the record is still needed for another try.
    if (auto removed = SwapProgress::remove(destination); !removed)
        return std::unexpected(removed.error());
    return Recovery::Restored;
}

void BundleSwap::relaunch()
{
    const QByteArray program = QFile::encodeName(QDir(m_arguments.dstPath).filePath(ProgramCopy::ExecutablePath));
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // In a session of its own, with the signals as a fresh program has them,
    // and nothing of ours on its standard streams.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The signal mask and ignored signals pass through exec, so the new program would otherwise
    // inherit ours.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and default set above take effect only with their flags set here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                         descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    // argv points into program, which therefore has to live until the spawn returns.
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, so the result itself is what
    // gets reported.
    const int error = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        report(QStringLiteral("There was a problem installing the updated version of ${APPNAME}."),
               QStringLiteral("The new copy could not be started (%1).").arg(systemError(error)));
        return;
    }
    qCInfo(lcBundleSwap).noquote() << "relaunched" << QFile::decodeName(program) << "as process" << pid;
}

// An empty path or a folder already gone is nothing to do. A failed removal is only logged,
// because the outcome of the update is settled by then.
void BundleSwap::removeInstaller()
{
    const QString& installer = m_arguments.installerPath;
    if (installer.isEmpty() || !exists(installer))
        return;
    if (auto removed = FolderCopy::removeTree(installer); !removed)
        qCWarning(lcBundleSwap).noquote() << "the installer's files stay:" << removed.error();
}

} // namespace bundleswap
