#pragma once

#include "platform/ui/Images.h"

#include <atomic>
#include <future>
#include <thread>

// Readies, on threads of its own, what the start would otherwise wait for on
// the UI thread: the scripting dictionary (parsed once, for the script
// container the library opens with) and the image format plug-ins (the first
// image read loads them all to ask which one reads it) on one; the font
// database (fontconfig's list of the system's fonts) on another. Each is made
// once and shared between threads; the UI thread that asks while a thread is
// at it waits for the same work rather than doing it twice. The library's
// lock and the content index's are written ahead on a third thread
// (OGLockFile::prepareAhead()), so that taking them does not wait for the
// disk, and the content index is then opened there for the copy that serves
// the library (TextIndex::openAhead()); the icon theme's indexes on a fourth (ui::Images::ThemeReading). A
// fifth reads the data model and, once this copy knows it serves the library
// (readLibraryAhead()), the store's version and the first connections, which
// the library's opening asks for first (OGPersistentStoreManager::
// readAheadForLaunch()). The destructor waits for them all; what has not
// begun by then is left out, and what was read ahead for nobody is let go.
class OGStartupWarmUp
{
public:
    // The pictures of the library window's first paint, which the icon
    // theme's thread reads ahead: the toolbar's and the search field's, the
    // kinds of items in the list, the built-in collections, the program's
    // own icon, the items list's headers'; at the sizes of the lists' rows
    // and of the collections' large icons.
    static ui::Images::ThemeReading::FirstImages firstWindowImages();

    // Begins with the application object, before this copy knows whether it
    // serves the library or hands its arguments to the copy that does.
    OGStartupWarmUp();
    ~OGStartupWarmUp();
    OGStartupWarmUp(const OGStartupWarmUp&) = delete;
    OGStartupWarmUp& operator=(const OGStartupWarmUp&) = delete;

    // The library's opening, read ahead by the copy that is to open it.
    void readLibraryAhead();

private:
    std::atomic<bool> m_ending = false;
    std::promise<bool> m_libraryAhead;
    std::shared_future<bool> m_servesLibrary = m_libraryAhead.get_future().share();
    bool m_libraryAheadSettled = false;
    std::thread m_thread;
    std::thread m_settingsThread;
    std::thread m_lockThread;
    std::thread m_storeThread;
    ui::Images::ThemeReading m_themeReading;
};
