#include "shell/OGStartupWarmUp.h"

#include "shell/OGApplicationController.h"
#include "shell/OGConfigurableHotkeyController.h"

#include "appkit/windows/OGPreferenceModule.h"
#include "appkit/windows/OGToolbarWindowController.h"
#include "editors/OGEditViewController.h"
#include "foundation/OGDateFormatter.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/StringExtensions.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGScriptingDictionary.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGManagedSearchIndex.h"

#include "platform/core/PropertyList.h"
#include "platform/desktop/SystemSleepMonitor.h"
#include "platform/objectstore/SQLiteStore.h"
#include "platform/textindex/TextIndex.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QLocale>

namespace {

// The property lists compiled into the program that a start reads, in the
// order it asks for them: the preference panes and their defaults, the
// library window's toolbar, the default hot keys.
QStringList startResources()
{
    const QDir preferences(OGPreferenceModule::resourceFolder());
    QStringList paths{preferences.filePath(OGPreferenceModule::ConfigurationFilename + QStringLiteral(".plist"))};
    for (const QString& defaults : preferences.entryList({QStringLiteral("*.defaults")}, QDir::Files))
        paths.append(preferences.filePath(defaults));
    paths.append(QDir(OGToolbarWindowController::configurationFolder())
                     .filePath(OGMainWindowController::ToolbarConfigurationName + QStringLiteral(".toolbar")));
    paths.append(preferences.filePath(OGConfigurableHotkeyController::ResourceName + QStringLiteral(".plist")));
    return paths;
}

// ICU opens its collation and calendar data for a locale once per process:
// a collator and the date formats of every style, made and used here, leave
// that data loaded for the UI thread's own.
void warmLocaleData()
{
    (void)localizedCaseInsensitiveNumericCompare(QStringLiteral("Name 2"), QStringLiteral("name 10"));
    const QDateTime now = QDateTime::currentDateTime();
    OGDateFormatter formatter;
    for (const OGDateFormatter::Style style : {OGDateFormatter::ShortStyle, OGDateFormatter::MediumStyle,
                                               OGDateFormatter::LongStyle, OGDateFormatter::FullStyle}) {
        formatter.setDateStyle(style);
        (void)formatter.stringFromDate(now);
    }
}

} // namespace

OGStartupWarmUp::OGStartupWarmUp()
    : m_thread([this] {
          // The scripting dictionary, which the library's script container
          // reads as the library opens. Should it be unreadable, the UI
          // thread meets the same failure when it asks.
          try {
              (void)OGScriptingDictionary::sharedDictionary();
          } catch (...) {
          }
          if (m_ending.load())
              return;
          // A format that no plug-in claims by name: the reader asks every
          // plug-in, which loads them all.
          QBuffer nothing;
          nothing.open(QIODevice::ReadOnly);
          QImageReader probe(&nothing);
          (void)probe.canRead();
      }),
      // What the UI thread reads first that does not depend on the library:
      // the settings compiled into the program, which it asks for from the
      // first milliseconds on; the font database, which the first list made
      // asks for; the system's locale and time zone, and ICU's data for
      // them, which its dates and its columns' menu sort by.
      m_settingsThread([this] {
          PropertyList::readResourcesAhead(startResources());
          // The editors' registry, which the window's first editor reads.
          (void)OGEditViewController::registry();
          // A copy that hands its arguments on ends without the rest.
          if (m_ending.load())
              return;
          (void)QFontDatabase::families();
          (void)QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
          if (!m_ending.load())
              warmLocaleData();
      }),
      m_lockThread([this] {
          // The library's lock and the content index's, written under
          // temporary names while the UI thread is at other work: taking them
          // then only links them (a copy that does not serve the library
          // removes them as it ends). They are flushed last: a flush waits
          // for the disk, for as long as it has other writes to finish, and
          // neither the locks' taking nor the index's opening waits for it.
          // Where the data folder is still to be made, nothing is written.
          const QString folder =
              OGPersistentStoreManager::locateApplicationDataFolder(OGDebugRuntime::sharedRuntime().useDebugDatabase());
          if (!QFileInfo(folder).isDir())
              return;
          OGLockFile::prepareAhead(OGPersistentStoreManager::dataFolderLockFilePathIn(folder));
          const QString index = QDir(folder).filePath(OGApplicationController::ContentIndexFileName);
          if (!m_ending.load())
              OGLockFile::prepareAhead(OGManagedSearchIndex::lockFilePathOfIndex(index));
          // The content index's first reads (its header, its schema), which
          // the start would otherwise wait for right after the library's.
          if (!m_ending.load() && m_servesLibrary.get())
              TextIndex::openAhead(index);
          OGLockFile::flushPreparedAhead();
      }),
      // Made now, while no other thread loads libraries (a thread's start
      // waits for that): it reads the data model, then waits for
      // readLibraryAhead() to read the library's first parts.
      m_storeThread([servesLibrary = m_servesLibrary] {
          OGPersistentStoreManager::readModelAhead();
          if (servesLibrary.get()) {
              OGPersistentStoreManager::readAheadForLaunch();
              // The items list follows the computer's sleep, from the system bus.
              desktop::SystemSleepMonitor::connectBusAhead();
          }
      }),
      m_themeReading(firstWindowImages())
{
}

void OGStartupWarmUp::readLibraryAhead()
{
    if (!std::exchange(m_libraryAheadSettled, true))
        m_libraryAhead.set_value(true);
}

ui::Images::ThemeReading::FirstImages OGStartupWarmUp::firstWindowImages()
{
    // The toolbar's and the search field's first: the window's building
    // asks for them before its first paint asks for the others.
    return {{QStringLiteral("document-new"),
             QStringLiteral("emblem-important"),
             QStringLiteral("edit-find"),
             QStringLiteral("ApplicationIcon"),
             QStringLiteral("NoteIcon"),
             QStringLiteral("WebBookmarkIcon"),
             QStringLiteral("WebArchiveIcon"),
             QStringLiteral("PDFArchiveIcon"),
             QStringLiteral("ImageArchiveIcon"),
             QStringLiteral("PasswordIcon"),
             QStringLiteral("SerialNumberIcon"),
             QStringLiteral("LibraryIcon"),
             QStringLiteral("FlaggedItems"),
             QStringLiteral("RecentItems"),
             QStringLiteral("UnsortedItemsSmartCollectionIcon"),
             QStringLiteral("UntaggedItemsSmartCollectionIcon"),
             QStringLiteral("ArchivesSmartCollectionIcon"),
             QStringLiteral("SmartCollectionIcon"),
             QStringLiteral("GenericFolderIcon"),
             QStringLiteral("TagCollectionIcon"),
             QStringLiteral("TrashIcon"),
             QStringLiteral("FullTrashIcon"),
             QStringLiteral("changes-prevent")},
            {16, 32}};
}

OGStartupWarmUp::~OGStartupWarmUp()
{
    m_ending = true;
    if (!std::exchange(m_libraryAheadSettled, true))
        m_libraryAhead.set_value(false);
    for (std::thread* thread : {&m_thread, &m_settingsThread, &m_lockThread, &m_storeThread}) {
        if (thread->joinable())
            thread->join();
    }
    // A thread that ended early left its descriptions unflushed.
    OGLockFile::flushPreparedAhead();
    OGLockFile::discardPreparedAhead();
    // What the library's opening did not take, where no window came.
    objectstore::SQLiteStore::closeConnectionsOpenedAhead();
    TextIndex::closeOpenedAhead();
}
