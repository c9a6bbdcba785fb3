#include "bench/support/BenchLibrary.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

using namespace objectstore;

namespace BenchLibrary {

namespace {

constexpr qint32 Kinds[] = {OGItem::NoteKind,         OGItem::PDFArchiveKind, OGItem::WebArchiveKind,
                            OGItem::ImageArchiveKind, OGItem::PasswordKind,   OGItem::SerialNumberKind,
                            OGItem::WebBookmarkKind};

const char* const Words[] = {"Invoice", "recipe",  "Meeting", "éclair", "Travel", "notes",   "Übersicht",
                             "garden",  "Tax",     "letter",  "Zebra",  "alpha",  "Project", "manual",
                             "Receipt", "journal", "Straße",  "idea",   "Budget", "photo",   "Contract"};
constexpr int WordCount = int(sizeof(Words) / sizeof(Words[0]));

} // namespace

void fail(const QString& what)
{
    std::printf("failed: %s\n", qPrintable(what));
    std::fflush(stdout);
    std::exit(1);
}

std::shared_ptr<PersistentStoreCoordinator> open(const QTemporaryDir& home)
{
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    auto& manager = OGPersistentStoreManager::sharedManager();
    std::shared_ptr<PersistentStoreCoordinator> coordinator = manager.persistentStoreCoordinator();
    if (!coordinator)
        fail(QStringLiteral("the store manager made no stack"));
    QElapsedTimer waiting;
    waiting.start();
    while (!OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections()) {
        if (waiting.elapsed() > 60000)
            fail(QStringLiteral("the built-in collections were never made"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (coordinator->stores().size() != 2)
        fail(QStringLiteral("expected the SQLite and the in-memory store"));
    return coordinator;
}

void makeItems(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, int count)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    for (int first = 0; first < count; first += 10000) {
        OGManagedObjectContext context(coordinator);
        for (int i = first; i < std::min(count, first + 10000); ++i) {
            // Plain rows of the item table: the figures are about listing them.
            ObjectRef item = context.insertNewObject(QStringLiteral("Note"));
            item->setPrimitiveValue(u"name", QStringLiteral("%1 %2 %3")
                                                 .arg(QString::fromUtf8(Words[(i * 7) % WordCount]),
                                                      QString::fromUtf8(Words[(i / WordCount) % WordCount]))
                                                 .arg(i));
            item->setPrimitiveValue(u"kind", Kinds[i % 7]);
            item->setPrimitiveValue(u"flagged", i % 10 == 0);
            item->setPrimitiveValue(u"inTrash", i % 20 == 0);
            item->setPrimitiveValue(u"hasTags", i % 3 == 0);
            item->setPrimitiveValue(u"hasFolderCollections", i % 4 == 0);
            item->setPrimitiveValue(u"dateModified", start.addSecs(qint64(i) * 7919 % (365 * 86400)));
        }
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
    }
}

QString storePath()
{
    return OGPersistentStoreManager::sharedManager().primaryStorePath();
}

} // namespace BenchLibrary
