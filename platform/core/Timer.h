#pragma once

#include <QtGlobal>

// A timer made by a Clock. It calls the function it was made with on its
// owner's thread, through that thread's event loop (or, on a manual clock,
// from within advance()). A single-shot timer stops once it has fired; a
// repeating one fires every interval until stopped. Starting an armed timer
// re-arms it from now.
class Timer
{
public:
    virtual ~Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms the timer to fire `intervalMs` from now (0: as soon as it can).
    virtual void start(qint64 intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // The interval of the last start().
    virtual qint64 interval() const = 0;
    virtual bool isSingleShot() const = 0;

protected:
    Timer() = default;
};
