/*
 * Decides what a failed assertion does. The static failure functions look up the calling thread's
 * handler: without one they throw an internal inconsistency exception, with one they pass the
 * failure on and return, so the code after the assertion runs on. The handler logs, and may ask
 * through the alert presenter whether to quit, according to its action. Handlers belong to one
 * thread's slot, while the presenter is shared by all threads under a mutex.
 */
#include "foundation/OGAssertionHandler.h"

#include "platform/core/OGException.h"

#include <cstdlib>
#include <cxxabi.h>
#include <mutex>

namespace {

// Starts null on every thread, so a handler set on one thread has no effect on failures in
// another.
thread_local std::shared_ptr<OGAssertionHandler> t_currentHandler;

std::mutex s_presenterMutex;
OGAssertionHandler::AlertPresenter s_presenter;

} // namespace

std::shared_ptr<OGAssertionHandler> OGAssertionHandler::assertionHandler()
{
    return std::make_shared<OGAssertionHandler>();
}

void OGAssertionHandler::setCurrentHandler(std::shared_ptr<OGAssertionHandler> handler)
{
    t_currentHandler = std::move(handler);
}

OGAssertionHandler* OGAssertionHandler::currentHandler()
{
    // The thread's slot keeps its share of the ownership; the bare pointer must not be relied on
    // after setCurrentHandler replaces the handler.
    return t_currentHandler.get();
}

void OGAssertionHandler::setAlertPresenter(AlertPresenter presenter)
{
    std::lock_guard lock(s_presenterMutex);
    s_presenter = std::move(presenter);
}

void OGAssertionHandler::handleFailureInMethod(const QString& className, bool receiverIsClass, const QString& method,
                                               const QString& file, qint64 line, const QString& description)
{
    // Gives "-[Name method]" for an instance and "+[Name method]" for a class. Both names go in
    // with one arg call, so a percent sign in the first is not taken for a place marker.
    const QString name =
        QStringLiteral("%1[%2 %3]").arg(receiverIsClass ? QLatin1Char('+') : QLatin1Char('-')).arg(className, method);
    handleFailure(name, file, line, description);
}

void OGAssertionHandler::handleFailureInFunction(const QString& function, const QString& file, qint64 line,
                                                 const QString& description)
{
    handleFailure(function, file, line, description);
}

QString OGAssertionHandler::report(const QString& function, const QString& file, qint64 line,
                                   const QString& description)
{
    return QStringLiteral("%1:%2\n\n%3: %4").arg(file, QString::number(line), function, description);
}

void OGAssertionHandler::handleFailure(const QString& function, const QString& file, qint64 line,
                                       const QString& description)
{
    // With any other action the failure is dropped here: no log line, no alert and no exception.
    if (m_handlerAction != Log && m_handlerAction != LogAndAlert)
        return;
    const QString text = report(function, file, line, description);
    OGLog(QStringLiteral("Assertion Failed: %1"), text);
    if (m_handlerAction != LogAndAlert)
        return;
    AlertPresenter presenter;
    {
        // Copied under the lock but called after its release, since the presenter may wait long
        // for an answer, and one that called setAlertPresenter would otherwise deadlock.
        std::lock_guard lock(s_presenterMutex);
        presenter = s_presenter;
    }
    // Without a way to ask (no widgets), the log line is all; carry on.
    if (presenter && presenter(QStringLiteral("Assertion Failure"), text) == AlertChoice::Quit)
        std::abort();
}

void OGAssertionHandler::failureInMethod(const QString& className, bool receiverIsClass, const char* method,
                                         const char* file, int line, const QString& description)
{
    if (OGAssertionHandler* handler = currentHandler()) {
        handler->handleFailureInMethod(className, receiverIsClass, QString::fromUtf8(method), QString::fromUtf8(file),
                                       line, description);
        return;
    }
    throw OGException(OGException::InternalInconsistencyException, description);
}

void OGAssertionHandler::failureInFunction(const char* function, const char* file, int line, const QString& description)
{
    if (OGAssertionHandler* handler = currentHandler()) {
        handler->handleFailureInFunction(QString::fromUtf8(function), QString::fromUtf8(file), line, description);
        return;
    }
    throw OGException(OGException::InternalInconsistencyException, description);
}

QString OGAssertionHandler::className(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = status == 0 && demangled ? QString::fromUtf8(demangled) : QString::fromUtf8(type.name());
    // The demangler allocates its result with malloc, so it needs free, which accepts the null of
    // a failed call.
    std::free(demangled);
    return name;
}
