// The tools the tests check our work against (sqlite3, pandoc, qpdf, xdotool,
// dbus-daemon, ...). A developer's machine may lack one, and the test that
// needs it skips; scripts/test installs every one and sets
// VARNOTH_REQUIRE_TOOLS=1, where a missing tool fails the test instead, so
// that a fault the tool would have found cannot pass as a skip.
#pragma once
#ifndef VARNOTH_REQUIRED_TOOLS_H
#define VARNOTH_REQUIRED_TOOLS_H

#include <QtCore/QByteArray>
#include <QtTest/QTest>

namespace RequiredTools {

inline constexpr const char* Variable = "VARNOTH_REQUIRE_TOOLS";

// Whether a missing tool is a failure here.
inline bool required()
{
    return qEnvironmentVariableIntValue(Variable) == 1;
}

inline QByteArray failureOf(const char* reason)
{
    return QByteArray(reason) + " (" + Variable + "=1: scripts/setup installs every tool the tests use)";
}

} // namespace RequiredTools

// QSKIP for a test that cannot run without a tool: a skip, or a failure with
// the same reason where the tools are required. `reason` is read once on
// either path, so a qPrintable() of a temporary is fine.
#define QSKIP_MISSING_TOOL(reason)                                                                                     \
    do {                                                                                                               \
        if (RequiredTools::required())                                                                                 \
            QTest::qFail(RequiredTools::failureOf(reason).constData(), __FILE__, __LINE__);                            \
        else                                                                                                           \
            QTest::qSkip(reason, __FILE__, __LINE__);                                                                  \
        return;                                                                                                        \
    } while (false)

// For a check that fails for more than one reason (a daemon that is missing
// or would not start): QSKIP_MISSING_TOOL when `toolMissing`, else QSKIP.
#define QSKIP_MISSING_TOOL_IF(toolMissing, reason)                                                                     \
    do {                                                                                                               \
        if (toolMissing)                                                                                               \
            QSKIP_MISSING_TOOL(reason);                                                                                \
        QSKIP(reason);                                                                                                 \
    } while (false)

#endif // VARNOTH_REQUIRED_TOOLS_H
