#pragma once

#include "platform/core/Error.h"

#include <QDateTime>
#include <QString>
#include <expected>
#include <memory>
#include <optional>
#include <sys/types.h>

// What the lock file asks of the system to tell a stale lock from a live one:
// the machine, a process's existence, program and start time, and the volume
// that holds a path. The Linux answers come from /etc/machine-id, /proc and
// the mount information; tests put in answers of their own to reach the rules
// that a single machine cannot show.
//
// Every question may go unanswered. The lock treats an unanswered question as
// "not stale": breaking a live lock lets two processes write one library.
class OGLockFileFacts
{
public:
    enum class ProcessState { Exists, NoSuchProcess, Unknown };

    struct Volume
    {
        bool networkVolume = false;
        std::optional<QString> identifier; // the file system's UUID, upper case
    };

    virtual ~OGLockFileFacts() = default;

    virtual std::optional<QString> machineIdentifier() const;
    virtual pid_t currentProcessIdentifier() const;
    // A signal-0 probe: EPERM still means the process exists.
    virtual ProcessState probeProcess(pid_t pid) const;
    // The program that runs as `pid` (/proc/PID/exe), the "bundle identifier"
    // of the lock; nothing when it cannot be read.
    virtual std::optional<QString> programOfProcess(pid_t pid) const;
    // From the start tick in /proc/PID/stat and the boot time in /proc/stat.
    virtual std::optional<QDateTime> startTimeOfProcess(pid_t pid) const;
    // The network flag from the file-system type (statfs), the identifier from
    // /dev/disk/by-uuid matched against the device of the path.
    virtual std::expected<Volume, Error> describeVolume(const QString& path) const;
    virtual std::optional<QString> dropboxPath() const;

    // The facts in use: the system's unless a test set others.
    static std::shared_ptr<const OGLockFileFacts> current();
    // For tests; null restores the system's facts.
    static void setCurrent(std::shared_ptr<const OGLockFileFacts> facts);
};
