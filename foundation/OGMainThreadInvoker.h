#pragma once

#include "platform/core/EventLoop.h"

#include <QThread>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// Runs a call on the main thread and waits for it: how a worker asks for
// something only the main thread may do (the cleartext master key, device
// sync's events). The result comes back to the caller; an exception thrown
// on the main thread is caught there and thrown again in the caller, so it
// never unwinds the main thread's event loop.
//
// The main thread serves calls from its event loop. It must never wait for a
// worker in a way that stops serving them: it waits with waitUntil() or
// waitForThread(), which serve pending calls while they wait. Once the
// application has begun to quit, nothing is served any more: pending and new
// calls return no result (std::nullopt, or false for a call without one)
// instead of waiting for ever. The same holds when there is no application
// object to serve them.
//
// Run-time method aliasing and replacing have no counterpart here; classes
// reach the same behaviour by overriding.
class OGMainThreadInvoker
{
public:
    template <typename R> using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

    // Runs `function` on the main thread (at once when called there) and
    // returns its result, or no result when the call could not be served.
    template <typename F> static auto invoke(F&& function) -> Result<std::invoke_result_t<F&>>
    {
        using R = std::invoke_result_t<F&>;
        if (EventLoop::isMainThread()) {
            if constexpr (std::is_void_v<R>) {
                function();
                return true;
            } else {
                return std::optional<R>(function());
            }
        }
        std::exception_ptr exception;
        if constexpr (std::is_void_v<R>) {
            if (!submit([&] { function(); }, exception))
                return false;
            if (exception)
                std::rethrow_exception(exception);
            return true;
        } else {
            std::optional<R> result;
            if (!submit([&] { result.emplace(function()); }, exception))
                return std::nullopt;
            if (exception)
                std::rethrow_exception(exception);
            return result;
        }
    }

    // Main thread: runs the calls that are waiting, in the order they came.
    static void servePendingCalls();
    // Main thread: waits until `condition` holds, serving calls meanwhile.
    // A negative timeout waits for ever; false when the time ran out.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = -1);
    // Main thread: waits for `thread` to finish, serving calls meanwhile.
    static bool waitForThread(QThread* thread, int timeoutMs = -1);

    // From now on calls are not served: the waiting ones and new ones return
    // no result. Called when the application begins to quit; the end of the
    // application's event loop and its destruction do the same by themselves.
    static void applicationWillQuit();
    static bool isQuitting();

    // For tests.
    static qsizetype pendingCallCount();
    static void resetForTesting();

private:
    // Hands `work` to the main thread and waits; false when it will not run.
    static bool submit(std::function<void()> work, std::exception_ptr& exception);
};

// The message-to-proxy form: `method` of `target` with `arguments`, on the main thread.
template <typename Target, typename Method, typename... Args>
auto OGInvokeOnMainThread(Target* target, Method method, Args&&... arguments)
{
    return OGMainThreadInvoker::invoke([&]() { return std::invoke(method, target, std::forward<Args>(arguments)...); });
}
