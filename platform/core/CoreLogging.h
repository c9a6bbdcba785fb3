#pragma once

#include <QLoggingCategory>
#include <QString>

// Every component logs under a category of its own, "varnoth.<component>",
// so that QT_LOGGING_RULES switches its lines as in any Qt program and a
// line's category tells where it came from. Information, warnings and errors
// are written unless a rule says otherwise; debug lines stay off until a rule
// (or the component's own switch, see logLineEnabled()) turns them on.
//
// Defined in the header so that a component needs no source file (and no
// build list entry) for its category.
#define VARNOTH_LOGGING_CATEGORY(function, name)                                                                       \
    inline const QLoggingCategory& function()                                                                          \
    {                                                                                                                  \
        static const QLoggingCategory category(name, QtInfoMsg);                                                       \
        return category;                                                                                               \
    }

VARNOTH_LOGGING_CATEGORY(lcCore, "varnoth.core")

// The log functions that keep switches of their own (the debug runtime's,
// the sync framework's level, the networking library's domains) ask here
// whether a line is written. The switch decides, and a rule can still
// silence information or warnings of the category; a debug line is off by
// default, so the switch alone turns it on. A rule that turns the category's
// debug lines on writes every line of it, whatever the switch says.
inline bool logLineEnabled(const QLoggingCategory& category, QtMsgType type, bool switchedOn)
{
    if (!switchedOn && !category.isDebugEnabled())
        return false;
    return type == QtDebugMsg || category.isEnabled(type);
}

// Writes one line under the category, as the given type, past the category's
// own filter: the caller has decided with logLineEnabled(). The text is
// written as it is, never read as a format.
void writeLogLine(const QLoggingCategory& category, QtMsgType type, const QString& message);
