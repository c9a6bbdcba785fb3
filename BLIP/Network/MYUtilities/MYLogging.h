#pragma once

#include "BLIP/Network/MYUtilities/BLIPLogging.h"

#include <QString>
#include <QStringList>

// Per-domain diagnostics of the networking library, one line per message with
// the time of day and the domain. A domain is turned on by the user default
// "Log<domain>"; the default "Log" turns logging as a whole on or off, and so
// does EnableLog(). Callers test WillLogTo() before building a message, so a
// disabled domain costs one test (see MYLOG_TO).
//
// Lines go out through the domain's logging category (see BLIPLogging.h) as
// debug lines, so that QT_LOGGING_RULES="varnoth.blip.tcp.debug=true" turns a
// domain on as well; warnings and AlwaysLog() lines go out under
// "varnoth.blip", and are written even when logging is off.

// -1 before initialisation, 0 off, anything else on.
extern int gShouldLog;

void InitLogging();
// Turns logging on or off; answers the previous setting.
bool EnableLog(bool enable);
// Whether lines of the domain (none: of Log()) are written: logging is on and
// the domain enabled, or a logging rule turned on the domain's debug lines.
bool WillLogTo(const QString& domain);
// Answers whether the domain was enabled before.
bool EnableLogTo(const QString& domain, bool enable = true);
void LogTo(const QString& domain, const QString& message);
void Log(const QString& message);
void AlwaysLog(const QString& message);
void Warn(const QString& message);

// The enabled domains, sorted ignoring case (for tests and the start-up line).
QStringList EnabledLogDomains();
// For tests: back to the uninitialised state, so the next call reads the
// user defaults again.
void ResetLogging();

// The message expression is evaluated only when the domain is enabled.
#define MYLOG_TO(domain, message)                                                                                      \
    do {                                                                                                               \
        if (WillLogTo(QStringLiteral(domain)))                                                                         \
            LogTo(QStringLiteral(domain), (message));                                                                  \
    } while (0)
