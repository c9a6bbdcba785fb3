#include "foundation/OGLog.h"

#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

void OGLog(const QString& message)
{
    // Built whole and written with one call, so that lines of several threads
    // (and of the helper, when it shares the run log) never interleave.
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8();
    line += program_invocation_short_name;
    line += '[' + QByteArray::number(qint64(getpid())) + ':' + QByteArray::number(qint64(gettid())) + "] ";
    line += message.toUtf8();
    if (!line.endsWith('\n'))
        line += '\n';
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= written;
    }
}
