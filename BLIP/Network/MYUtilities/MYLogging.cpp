#include "BLIP/Network/MYUtilities/MYLogging.h"

#include "platform/core/UserDefaults.h"

#include <QDateTime>
#include <QMutex>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <syslog.h>
#include <unistd.h>

int gShouldLog = -1;

namespace {

QMutex gLogMutex;
QSet<QString> gDomains;
int gOutputMode = 0;

const QString kWarningDomain = QStringLiteral("WARNING*** ");

bool stderrHasFilePath()
{
    char path[512];
    const ssize_t length = ::readlink("/proc/self/fd/2", path, sizeof path - 1);
    return length > 0 && path[0] == '/';
}

void printLine(const QString& domain, const QString& message)
{
    if (gOutputMode == 0) {
        const QString line = domain.isEmpty() ? message : QStringLiteral("%1: %2").arg(domain, message);
        ::syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
        return;
    }
    const bool colour = gOutputMode == 3;
    const bool warning = domain == kWarningDomain;
    QString line;
    if (colour)
        line += QStringLiteral("\033[30m");
    line += QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    line += QStringLiteral("| ");
    if (colour)
        line += warning ? QStringLiteral("\033[91m") : QStringLiteral("\033[93m");
    line += domain;
    if (!domain.isEmpty())
        line += QStringLiteral(": ");
    if (colour && !warning)
        line += QStringLiteral("\033[0m");
    line += message;
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void InitLogging()
{
    if (gShouldLog != -1)
        return;
    gShouldLog = 0;
    {
        QMutexLocker lock(&gLogMutex);
        gDomains.clear();
    }
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : defaults.allKeys()) {
        if (key == QLatin1String("Log")) {
            gShouldLog = defaults.boolForKey(key) ? 1 : 0;
        } else if (key.startsWith(QLatin1String("Log")) && defaults.boolForKey(key)) {
            QMutexLocker lock(&gLogMutex);
            gDomains.insert(key.mid(3));
        }
    }
    if (::isatty(STDERR_FILENO)) {
        const QByteArray term = qgetenv("TERM");
        gOutputMode = (term.contains("ANSI") || term.contains("ansi") || term.contains("color")) ? 3 : 2;
    } else {
        gOutputMode = stderrHasFilePath() ? 1 : 0;
    }
    if (gShouldLog)
        printLine(QString(), QStringLiteral("Logging mode %1 enabled in domains: {%2}")
                                 .arg(gOutputMode)
                                 .arg(EnabledLogDomains().join(QStringLiteral(", "))));
}

bool EnableLog(bool enable)
{
    InitLogging();
    const bool old = gShouldLog != 0;
    gShouldLog = enable ? 1 : 0;
    return old;
}

bool WillLogTo(const QString& domain)
{
    InitLogging();
    if (gShouldLog == 0)
        return false;
    if (domain.isEmpty())
        return true;
    QMutexLocker lock(&gLogMutex);
    return gDomains.contains(domain);
}

bool EnableLogTo(const QString& domain, bool enable)
{
    InitLogging();
    QMutexLocker lock(&gLogMutex);
    const bool old = gDomains.contains(domain);
    if (enable)
        gDomains.insert(domain);
    else
        gDomains.remove(domain);
    return old;
}

void LogTo(const QString& domain, const QString& message)
{
    if (WillLogTo(domain))
        printLine(domain, message);
}

void Log(const QString& message)
{
    InitLogging();
    if (gShouldLog != 0)
        printLine(QString(), message);
}

void AlwaysLog(const QString& message)
{
    InitLogging();
    printLine(QString(), message);
}

void Warn(const QString& message)
{
    InitLogging();
    printLine(kWarningDomain, message);
}

QStringList EnabledLogDomains()
{
    QStringList domains;
    {
        QMutexLocker lock(&gLogMutex);
        domains = QStringList(gDomains.begin(), gDomains.end());
    }
    std::sort(domains.begin(), domains.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return domains;
}

void ResetLogging()
{
    gShouldLog = -1;
    QMutexLocker lock(&gLogMutex);
    gDomains.clear();
}
