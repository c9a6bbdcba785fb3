#pragma once

#include <QObject>
#include <functional>

// The perform-after-delay pattern and cross-thread posting.
namespace EventLoop {

// Runs `call` after `delayMs` milliseconds on the event loop of the current
// thread, on behalf of `target` (any address; used only to cancel). A zero
// delay runs it at the next turn of the loop. Returns an id for cancel().
quint64 performAfterDelay(const void* target, int delayMs, std::function<void()> call);
// Same, but dropped when `context` (a QObject) is destroyed first.
quint64 performAfterDelay(QObject* context, int delayMs, std::function<void()> call);

// Cancels the pending calls of `target` made on this thread.
void cancelPreviousPerformRequests(const void* target);
// Cancels the one call `id`, from any thread; once this returns, it does not run
// (unless it is running already).
void cancelPerformRequest(quint64 id);

// Posts `call` to the main thread's event loop and returns at once.
void postToMainThread(std::function<void()> call);
// Posts `call` to the event loop of the thread of `context`.
void postToThreadOf(QObject* context, std::function<void()> call);

bool isMainThread();

} // namespace EventLoop
