#include "shell/OGStartupWarmUp.h"

#include "model/OGScriptingDictionary.h"
#include "store/OGPersistentStoreManager.h"

#include "platform/objectstore/SQLiteStore.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>

OGStartupWarmUp::OGStartupWarmUp()
    : m_thread([] {
          // The scripting dictionary, which the library's script container
          // reads as the library opens. Should it be unreadable, the UI
          // thread meets the same failure when it asks.
          try {
              (void)OGScriptingDictionary::sharedDictionary();
          } catch (...) {
          }
          // A format that no plug-in claims by name: the reader asks every
          // plug-in, which loads them all.
          QBuffer nothing;
          nothing.open(QIODevice::ReadOnly);
          QImageReader probe(&nothing);
          (void)probe.canRead();
          (void)QFontDatabase::families();
      }),
      m_storeThread([] { OGPersistentStoreManager::readAheadForLaunch(); }), m_themeReading(firstWindowImages())
{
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
    for (std::thread* thread : {&m_thread, &m_storeThread}) {
        if (thread->joinable())
            thread->join();
    }
    // What the library's opening did not take, where no window came.
    objectstore::SQLiteStore::closeConnectionsOpenedAhead();
}
