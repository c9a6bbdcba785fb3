#pragma once

#include "foundation/OGDebugRuntime.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <cstdio>
#include <functional>
#include <unistd.h>

// What `work` writes to standard error, where the platform log goes. The
// runtime is set up first, because its first log call redirects standard
// error to the run log; NULs some log lines carry are dropped.
inline QString captureLog(const std::function<void()>& work)
{
    OGDebugRuntime::sharedRuntime();
    QTemporaryFile file;
    file.open();
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    work();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    QFile written(file.fileName());
    written.open(QIODevice::ReadOnly);
    QByteArray bytes = written.readAll();
    return QString::fromUtf8(bytes.replace('\0', QByteArray()));
}
