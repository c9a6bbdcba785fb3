#pragma once

#include <QString>
#include <exception>
#include <functional>

// Exceptions raised by delegates and callbacks are caught where the library
// calls them and reported here, so that none unwinds into the event loop or a
// C library.
using MYExceptionReporter = std::function<void(const std::exception&)>;

void MYSetExceptionReporter(MYExceptionReporter reporter);
// Warns "Exception caught in <context>:\n\t<exception>\n<call stack>" and hands
// the exception to the installed reporter.
void MYReportException(const std::exception& exception, const QString& context);
// The same for an exception that is not a std::exception.
void MYReportUnknownException(const QString& context);

// The caller's call stack: one tab-indented frame per line, stopping after
// "main"; frames of the reporting machinery itself are left out.
QString MYCallStack(int skip = 1, int limit = 15);

// Runs `body`; an exception it raises is reported with `context` and goes no
// further. Answers whether `body` finished normally.
template <class Body> bool MYCatchAndReport(const QString& context, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (const std::exception& exception) {
        MYReportException(exception, context);
    } catch (...) {
        MYReportUnknownException(context);
    }
    return false;
}
