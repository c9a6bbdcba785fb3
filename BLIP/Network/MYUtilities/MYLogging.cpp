/*
 * Decides which diagnostic lines of the networking library are written and how they look. A master
 * switch and a set of enabled domains are filled from the user defaults on first use. The entry
 * points that write or change settings run InitLogging() first, then test the switch, the domain
 * or its category, and end in printLine(). Separate mutexes guard the domain set and the category
 * table.
 */
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include "platform/core/UserDefaults.h"

#include <QDateTime>
#include <QMutex>
#include <QSet>
#include <algorithm>
#include <map>
#include <memory>
#include <unistd.h>

int gShouldLog = -1;

namespace {

QMutex gLogMutex;
QSet<QString> gDomains;
// 0: standard error is neither a terminal nor a path, 1: it has a path, 2: plain terminal, 3:
// terminal with colours. Only 0 leaves the time out of the line.
int gOutputMode = 0;

const QString kWarningDomain = QStringLiteral("WARNING*** ");

// A category keeps the pointer to its name: both stay for the process's life.
struct DomainCategory
{
    QByteArray name;
    std::unique_ptr<QLoggingCategory> category;
};
QMutex gCategoryMutex;
std::map<QString, DomainCategory> gCategories;

bool stderrHasFilePath()
{
    char path[512];
    const ssize_t length = ::readlink("/proc/self/fd/2", path, sizeof path - 1);
    // readlink adds no terminating zero, but only the first character is looked at. Pipes and
    // sockets read as "pipe:[...]" or "socket:[...]" and so do not count as paths.
    return length > 0 && path[0] == '/';
}

// The line as the output mode shapes it: the domain in front when a system
// log stamps the rest; the time of day, and colours on a terminal that shows
// them, when the line reaches standard error. Qt's message handler ends it.
void printLine(const QLoggingCategory& category, QtMsgType type, const QString& domain, const QString& message)
{
    if (gOutputMode == 0) {
        writeLogLine(category, type, domain.isEmpty() ? message : QStringLiteral("%1: %2").arg(domain, message));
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
    // The colour ends after the domain for ordinary lines; the text of a warning stays in the
    // warning's colour.
    if (colour && !warning)
        line += QStringLiteral("\033[0m");
    line += message;
    writeLogLine(category, type, line);
}

} // namespace

const QLoggingCategory& MYLogCategory(const QString& domain)
{
    if (domain.isEmpty())
        return lcBLIP();
    QMutexLocker lock(&gCategoryMutex);
    // std::map does not move its nodes, so the returned reference stays valid when further domains
    // are added.
    DomainCategory& entry = gCategories[domain];
    if (!entry.category) {
        entry.name = "varnoth.blip." + domain.toLower().toUtf8();
        // QtInfoMsg leaves debug lines off by default, so a domain's lines need either our own
        // switch or a logging rule.
        entry.category = std::make_unique<QLoggingCategory>(entry.name.constData(), QtInfoMsg);
    }
    return *entry.category;
}

void InitLogging()
{
    if (gShouldLog != -1)
        return;
    // Set before the defaults are read, so that a nested call returns at once instead of starting
    // over.
    gShouldLog = 0;
    {
        QMutexLocker lock(&gLogMutex);
        gDomains.clear();
    }
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : defaults.allKeys()) {
        // "Log" sets the master switch, while a true "LogTCP" adds the domain "TCP". Without "Log"
        // the domains are still collected but stay silent until EnableLog(true).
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
    if (gShouldLog && lcBLIP().isInfoEnabled())
        printLine(lcBLIP(), QtInfoMsg, QString(),
                  QStringLiteral("Logging mode %1 enabled in domains: {%2}")
                      .arg(gOutputMode)
                      .arg(EnabledLogDomains().join(QStringLiteral(", "))));
}

bool EnableLog(bool enable)
{
    // Must come before the assignment: once gShouldLog is no longer -1, InitLogging() does nothing
    // and the domains in the user defaults would not be read.
    InitLogging();
    const bool old = gShouldLog != 0;
    gShouldLog = enable ? 1 : 0;
    return old;
}

bool WillLogTo(const QString& domain)
{
    InitLogging();
    bool switchedOn = gShouldLog != 0;
    // Lines without a domain depend on the master switch alone.
    if (switchedOn && !domain.isEmpty()) {
        QMutexLocker lock(&gLogMutex);
        switchedOn = gDomains.contains(domain);
    }
    return logLineEnabled(MYLogCategory(domain), QtDebugMsg, switchedOn);
}

bool EnableLogTo(const QString& domain, bool enable)
{
    // InitLogging() takes gLogMutex itself and the mutex is not recursive, so it has to run before
    // the lock below.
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
    // Tested again although MYLOG_TO has done so, because LogTo() is also called directly.
    if (WillLogTo(domain))
        printLine(MYLogCategory(domain), QtDebugMsg, domain, message);
}

void Log(const QString& message)
{
    LogTo(QString(), message);
}

void AlwaysLog(const QString& message)
{
    InitLogging();
    if (lcBLIP().isInfoEnabled())
        printLine(lcBLIP(), QtInfoMsg, QString(), message);
}

void Warn(const QString& message)
{
    InitLogging();
    if (lcBLIP().isWarningEnabled())
        printLine(lcBLIP(), QtWarningMsg, kWarningDomain, message);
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
