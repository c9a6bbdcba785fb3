#pragma once

#include "foundation/OGLog.h"

#include <QString>
#include <functional>
#include <memory>
#include <typeinfo>

// The assertion handler of a thread. A failed OGAssert on a thread without
// one raises OGException "NSInternalInconsistencyException"; with one, the
// failure is ignored, logged, or logged and shown to the user, and control
// returns after the assertion, so that it never unwinds the event loop. The
// entry points of both applications install one for the main thread.
class OGAssertionHandler
{
public:
    enum Action : qint32 {
        Ignore = 0, // the action after creation; anything else unknown acts the same
        Log = 1,
        LogAndAlert = 2,
    };
    enum class AlertChoice { Continue, Quit };
    // Shows the alert with a message, informative text and the buttons
    // "Continue" and "Quit"; supplied by the application, which has widgets.
    using AlertPresenter = std::function<AlertChoice(const QString& message, const QString& informativeText)>;

    // A new handler with action Ignore.
    static std::shared_ptr<OGAssertionHandler> assertionHandler();
    // Makes `handler` the calling thread's handler (none with nullptr).
    static void setCurrentHandler(std::shared_ptr<OGAssertionHandler> handler);
    static OGAssertionHandler* currentHandler();
    static void setAlertPresenter(AlertPresenter presenter);

    qint32 handlerAction() const { return m_handlerAction; }
    void setHandlerAction(qint32 action) { m_handlerAction = action; }

    // The method is named "+[Class method]" for a class operation and
    // "-[Class method]" for an instance operation.
    void handleFailureInMethod(const QString& className, bool receiverIsClass, const QString& method,
                               const QString& file, qint64 line, const QString& description);
    void handleFailureInFunction(const QString& function, const QString& file, qint64 line, const QString& description);

    // "<file>:<line>\n\n<function>: <description>"
    static QString report(const QString& function, const QString& file, qint64 line, const QString& description);

    // Used by the assertion macros: hand the failure to the current thread's
    // handler, or raise when it has none.
    static void failureInMethod(const QString& className, bool receiverIsClass, const char* method, const char* file,
                                int line, const QString& description);
    static void failureInFunction(const char* function, const char* file, int line, const QString& description);
    static QString className(const std::type_info& type);

private:
    void handleFailure(const QString& function, const QString& file, qint64 line, const QString& description);

    qint32 m_handlerAction = Ignore;
};

// In a member function: the assertion of the object's method.
#define OGAssert(condition, ...)                                                                                       \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            OGAssertionHandler::failureInMethod(OGAssertionHandler::className(typeid(*this)), false, __func__,         \
                                                __FILE__, __LINE__, OGFormat(__VA_ARGS__));                            \
    } while (false)

// In a static member function of `Class`.
#define OGClassAssert(Class, condition, ...)                                                                           \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            OGAssertionHandler::failureInMethod(QStringLiteral(#Class), true, __func__, __FILE__, __LINE__,            \
                                                OGFormat(__VA_ARGS__));                                                \
    } while (false)

// In a free function.
#define OGCAssert(condition, ...)                                                                                      \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            OGAssertionHandler::failureInFunction(__PRETTY_FUNCTION__, __FILE__, __LINE__, OGFormat(__VA_ARGS__));     \
    } while (false)
