#pragma once

#include <QtGlobal>

// What the platform called process serial numbers are process identifiers
// here; 0 stands for "unknown".

// This process.
qint64 processSerialNumber();
// The process that launched this one, as found the first time it is asked
// (ask early: once the launcher ends, this process gets a new parent).
// 0 when unknown or when the launcher is init itself.
qint64 launcherProcessSerialNumber();
qint64 launcherProcessIdentifier();
// The same process; false when either is unknown.
bool isSameProcessSerialNumber(qint64 first, qint64 second);
