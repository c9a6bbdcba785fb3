#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"

#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "platform/core/OGException.h"

#include <QStringList>
#include <execinfo.h>

namespace {

// Empty until one is installed; an empty reporter leaves the warning as the only trace.
MYExceptionReporter gReporter;

QString describe(const std::exception& exception)
{
    if (const auto* og = dynamic_cast<const OGException*>(&exception))
        return QStringLiteral("%1: %2").arg(og->name(), og->reason());
    return QString::fromUtf8(exception.what());
}

// Matched anywhere in a symbol line, not just at its start, because glibc puts the module path
// before the function name.
const char* const kSkippedPrefixes[] = {"MYReportException", "MYCatchAndReport", "AssertFailed",
                                        "MYCallStack",       "__cxa_",           "_Unwind"};

} // namespace

void MYSetExceptionReporter(MYExceptionReporter reporter)
{
    gReporter = std::move(reporter);
}

QString MYCallStack(int skip, int limit)
{
    void* addresses[64];
    const int count = ::backtrace(addresses, 64);
    // Frame 0 is this function. With 20 frames, skip 2 and limit 15, frames 2 to 16 are taken;
    // with 10 frames, only the 8 left. The limit counts frames before filtering, so fewer lines
    // may come out.
    const int first = std::min(skip, count);
    const int n = std::min(limit, count - first);
    if (n <= 0)
        return {};
    // The array and its strings are one malloc block, so a single free releases both.
    char** symbols = ::backtrace_symbols(addresses + first, n);
    if (!symbols) {
        QStringList parts;
        for (int i = 0; i < n; ++i)
            parts << QStringLiteral("0x%1").arg(quintptr(addresses[first + i]), 0, 16);
        return parts.join(QStringLiteral(" <- "));
    }
    QStringList lines;
    for (int i = 0; i < n; ++i) {
        const QString line = QString::fromLocal8Bit(symbols[i]);
        bool skipped = false;
        for (const char* prefix : kSkippedPrefixes)
            skipped = skipped || line.contains(QLatin1String(prefix));
        if (skipped)
            continue;
        lines << QLatin1Char('\t') + line;
        if (line.contains(QLatin1String("(main+")))
            break;
    }
    ::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void MYReportException(const std::exception& exception, const QString& context)
{
    Warn(QStringLiteral("Exception caught in %1:\n\t%2\n%3").arg(context, describe(exception), MYCallStack(2)));
    if (gReporter) {
        // A reporter that fails must not take the caller down with it.
        try {
            gReporter(exception);
        } catch (...) {
        }
    }
}

void MYReportUnknownException(const QString& context)
{
    const std::runtime_error unknown("unknown exception");
    MYReportException(unknown, context);
}
