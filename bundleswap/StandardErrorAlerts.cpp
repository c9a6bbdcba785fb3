/*
 * Writes the installer's alerts to standard error as plain lines. Nothing stays on show, so a
 * waiting alert reports its own dismissal through the event loop, and closing one has nothing to
 * do.
 */
#include "bundleswap/StandardErrorAlerts.h"

#include <QTimer>
#include <cstdio>

namespace bundleswap {

namespace standarderror {

void writeLines(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace standarderror

void StandardErrorAlerts::reportError(const QString& header, const QString& message, const QString&)
{
    standarderror::writeLines(message.isEmpty() ? header : header + QLatin1Char('\n') + message);
}

void StandardErrorAlerts::showWaitAlert(const QString& header, const QString& message, const QString&, const QString&,
                                        std::function<void()> dismissed)
{
    standarderror::writeLines(header + QStringLiteral(": ") + message);
    // Queued rather than called here, so that showWaitAlert has returned before the callback runs.
    QTimer::singleShot(0, [dismissed = std::move(dismissed)] {
        if (dismissed)
            dismissed();
    });
}

void StandardErrorAlerts::closeWaitAlert() {}

} // namespace bundleswap
