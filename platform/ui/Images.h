#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

namespace ui {

// The application's images by name.
namespace Images {

// The desktop theme's icon for the names the theme has ("TrashIcon" is
// user-trash, "GenericFolderIcon" folder, "AlertCautionIcon" dialog-warning,
// ...), else ours: "<name>.png" in the "images:" search path (":/images",
// where resources/images/ is compiled), with "<name>_small.png" as the small
// size of the same icon, read once. A null icon when neither has it.
QIcon named(const QString& name);

// The desktop theme's icon of a freedesktop or application name
// ("document-new", the desktop file's name), null when the theme has none.
// Looked up in the theme named() uses: the first look-up reads the theme's
// index, which a look-up before the theme is settled reads in vain.
QIcon themed(const QString& name);

// Reads the icon theme's indexes (the desktop's theme and hicolor: some
// thousands of lines, milliseconds of work) on a thread of its own while the
// program starts, instead of on the UI thread at the first icon. Qt's icon
// loader is not made to be shared: while the thread runs, nothing else may
// ask Qt for a theme icon, so every look-up here, the alerts and the file
// panels wait for it first (waitForTheme()), as must any code that asks Qt
// itself before the first window. Made on the UI thread once the application
// object exists; the destructor waits for the thread.
class ThemeReading
{
public:
    // What the first window shows at once, which the thread reads as well
    // once the indexes are in, where the platform lets pixmaps be made off
    // the UI thread: the images named() gives for `names`, at each of
    // `sizes` (in pixels), until someone waits. Qt keeps the image it read of
    // a theme's icon with the icon; ours are kept here.
    struct FirstImages
    {
        QStringList names;
        QList<int> sizes;
    };

    explicit ThemeReading(FirstImages firstImages = {});
    ~ThemeReading();
    ThemeReading(const ThemeReading&) = delete;
    ThemeReading& operator=(const ThemeReading&) = delete;

    // Waits until the thread, if one reads, is done.
    void wait();

private:
    std::mutex m_mutex;
    std::atomic<bool> m_waited = false;
    std::thread m_thread;
};

// Waits for the theme being read (ThemeReading), if it is.
void waitForTheme();

// The freedesktop icon name standing for one of our names, or an empty string.
QString themeName(const QString& name);

} // namespace Images

} // namespace ui
