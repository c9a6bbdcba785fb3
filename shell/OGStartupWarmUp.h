#pragma once

#include "platform/ui/Images.h"

#include <thread>

// Readies, on a thread of its own, what the start would otherwise wait for on
// the UI thread: the scripting dictionary (parsed once, for the script
// container the library opens with), the image format plug-ins (the first
// image read loads them all to ask which one reads it) and the font database
// (fontconfig's list of the system's fonts). Each is made once and shared
// between threads; the UI thread that asks while the thread is at it waits for the
// same work rather than doing it twice. The icon theme's indexes are read on
// a thread too (ui::Images::ThemeReading), and so, on a third, are the
// library store's version and the data model, which the library's opening
// asks for first (OGPersistentStoreManager::readAheadForLaunch()). The
// destructor waits for them all.
class OGStartupWarmUp
{
public:
    // The pictures of the library window's first paint, which the icon
    // theme's thread reads ahead: the kinds of items in the list, the
    // built-in collections, the program's own icon; at the sizes of the
    // lists' rows and of the collections' large icons.
    static ui::Images::ThemeReading::FirstImages firstWindowImages();

    OGStartupWarmUp();
    ~OGStartupWarmUp();
    OGStartupWarmUp(const OGStartupWarmUp&) = delete;
    OGStartupWarmUp& operator=(const OGStartupWarmUp&) = delete;

private:
    std::thread m_thread;
    std::thread m_storeThread;
    ui::Images::ThemeReading m_themeReading;
};
