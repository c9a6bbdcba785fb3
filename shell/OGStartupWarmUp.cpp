#include "shell/OGStartupWarmUp.h"

#include "shell/OGApplicationController.h"

#include "foundation/OGDebugRuntime.h"
#include "model/OGScriptingDictionary.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGManagedSearchIndex.h"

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
      // The first list made asks for the font database, a few milliseconds
      // after the start, and its dates for the system's locale and time zone:
      // this thread reads them and does nothing else.
      m_fontThread([] {
          (void)QFontDatabase::families();
          (void)QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
      }),
      m_lockThread([this] {
          // The library's lock and the content index's, written and flushed
          // under temporary names while the UI thread is at other work: taking
          // them then only links them (a copy that does not serve the library
          // removes them as it ends). Where the data folder is still to be
          // made, nothing is written.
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
    return {{QStringLiteral("ApplicationIcon"), QStringLiteral("NoteIcon"), QStringLiteral("WebBookmarkIcon"),
             QStringLiteral("WebArchiveIcon"), QStringLiteral("PDFArchiveIcon"), QStringLiteral("ImageArchiveIcon"),
             QStringLiteral("PasswordIcon"), QStringLiteral("SerialNumberIcon"), QStringLiteral("LibraryIcon"),
             QStringLiteral("FlaggedItems"), QStringLiteral("RecentItems"),
             QStringLiteral("UnsortedItemsSmartCollectionIcon"), QStringLiteral("UntaggedItemsSmartCollectionIcon"),
             QStringLiteral("ArchivesSmartCollectionIcon"), QStringLiteral("SmartCollectionIcon"),
             QStringLiteral("GenericFolderIcon"), QStringLiteral("TagCollectionIcon"), QStringLiteral("TrashIcon"),
             QStringLiteral("FullTrashIcon")},
            {16, 32}};
}

OGStartupWarmUp::~OGStartupWarmUp()
{
    m_ending = true;
    if (!std::exchange(m_libraryAheadSettled, true))
        m_libraryAhead.set_value(false);
    for (std::thread* thread : {&m_thread, &m_fontThread, &m_lockThread, &m_storeThread}) {
        if (thread->joinable())
            thread->join();
    }
    OGLockFile::discardPreparedAhead();
    // What the library's opening did not take, where no window came.
    objectstore::SQLiteStore::closeConnectionsOpenedAhead();
    TextIndex::closeOpenedAhead();
}
