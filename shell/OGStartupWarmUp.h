#pragma once

#include <thread>

// Readies, on a thread of its own, what the first window's paint would
// otherwise wait for on the UI thread: the image format plug-ins (the first
// image read loads them all to ask which one reads it) and the font database
// (fontconfig's list of the system's fonts). Both are Qt's to share between
// threads; the UI thread that asks while the thread is at it waits for the
// same work rather than doing it twice. The destructor waits for the thread.
class OGStartupWarmUp
{
public:
    OGStartupWarmUp();
    ~OGStartupWarmUp();
    OGStartupWarmUp(const OGStartupWarmUp&) = delete;
    OGStartupWarmUp& operator=(const OGStartupWarmUp&) = delete;

private:
    std::thread m_thread;
};
