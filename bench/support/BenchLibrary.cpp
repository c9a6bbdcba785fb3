#include "bench/support/BenchLibrary.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGTagCollection.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/richtext/AttributedString.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGBlobStringRepIndexingPolicy.h"
#include "store/search/OGManagedSearchIndex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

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

std::vector<std::pair<QByteArray, QByteArray>> homeEnvironment(const QString& home)
{
    const QDir folder(home);
    std::vector<std::pair<QByteArray, QByteArray>> environment = {{"HOME", QFile::encodeName(folder.path())}};
    for (const auto& [name, sub] : {std::pair{"XDG_DATA_HOME", "data"},
                                    {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_STATE_HOME", "state"}})
        environment.emplace_back(name, QFile::encodeName(folder.filePath(QString::fromLatin1(sub))));
    return environment;
}

std::shared_ptr<PersistentStoreCoordinator> open(const QTemporaryDir& home)
{
    return open(home.path());
}

std::shared_ptr<PersistentStoreCoordinator> open(const QString& home)
{
    if (!QDir().mkpath(home))
        fail(QStringLiteral("cannot make %1").arg(home));
    for (const auto& [name, value] : homeEnvironment(home))
        qputenv(name.constData(), value);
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

namespace {

// The entity of item `i`: half are notes, the rest of the other kinds in turn.
QString entityOfItem(int i)
{
    static const char* const others[] = {"WebBookmark", "PDFArchive",   "Password",
                                         "WebArchive",  "SerialNumber", "ImageArchive"};
    return i % 2 == 0 ? QStringLiteral("Note") : QString::fromLatin1(others[(i / 2) % 6]);
}

// About `bytes` of words, different for each note.
QString noteText(int i, int bytes)
{
    QString text;
    text.reserve(bytes + 32);
    quint32 state = quint32(i) * 2654435761u + 1;
    while (text.size() < bytes) {
        state = state * 1664525u + 1013904223u;
        text += QString::fromUtf8(Words[(state >> 16) % WordCount]);
        text += (state & 0xF) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text;
}

ObjectRef insertNamed(OGManagedObjectContext& context, const QString& entity, const QString& name)
{
    ObjectRef object = context.insertNewObject(entity);
    object->setValue(u"name", name);
    return object;
}

} // namespace

GeneratedLibrary makeLibrary(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, const LibraryShape& shape)
{
    GeneratedLibrary made;
    QList<ManagedObjectID> tagIDs, labelIDs, folderIDs;
    {
        // Tags, labels, folders and tag collections first, so that the items'
        // batches can refer to them by ID.
        OGManagedObjectContext context(coordinator);
        QList<ObjectRef> tags, labels, folders;
        for (int t = 0; t < shape.tags; ++t)
            tags.append(insertNamed(context, QStringLiteral("Tag"),
                                    QStringLiteral("%1-%2").arg(QString::fromUtf8(Words[t % WordCount])).arg(t)));
        static const char* const labelNames[] = {"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Grey"};
        for (int l = 0; l < shape.labels; ++l) {
            ObjectRef label = insertNamed(context, QStringLiteral("Label"), QString::fromLatin1(labelNames[l % 7]));
            label->setValue(u"displayIndex", l);
            labels.append(label);
        }
        for (int f = 0; f < shape.folders; ++f)
            folders.append(insertNamed(context, QStringLiteral("FolderCollection"),
                                       f == 0 ? QStringLiteral("Large Folder") : QStringLiteral("Folder %1").arg(f)));
        made.largeFolderName = QStringLiteral("Large Folder");
        for (int c = 0; c < shape.tagCollections; ++c) {
            ObjectRef collection =
                insertNamed(context, QStringLiteral("TagCollection"), QStringLiteral("Tag Collection %1").arg(c + 1));
            collection->setValue(u"tagCollectionBehavior", qint32(OGTagCollection::AnyTagBehavior));
            ObjectSet chosen;
            for (int k = 0; k < shape.tagsPerTagCollection; ++k)
                chosen.insert(tags.value((c * 37 + k * 11) % shape.tags));
            collection->setValue(u"tags", QVariant::fromValue(chosen));
        }
        made.tagCollectionName = QStringLiteral("Tag Collection 1");
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
        for (const ObjectRef& tag : tags)
            tagIDs.append(tag->objectID());
        for (const ObjectRef& label : labels)
            labelIDs.append(label->objectID());
        for (const ObjectRef& folder : folders)
            folderIDs.append(folder->objectID());
    }

    const QDateTime start = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
    constexpr int Batch = 5000;
    OGManagedObjectContext context(coordinator);
    for (int first = 0; first < shape.items; first += Batch) {
        for (int i = first; i < std::min(shape.items, first + Batch); ++i) {
            const QString entity = entityOfItem(i);
            ObjectRef item = context.insertNewObject(entity);
            item->setValue(u"name", QStringLiteral("%1 %2 %3")
                                        .arg(QString::fromUtf8(Words[(i * 7) % WordCount]),
                                             QString::fromUtf8(Words[(i / WordCount) % WordCount]))
                                        .arg(i));
            if (entity == u"Note") {
                auto note = std::dynamic_pointer_cast<OGNote>(item);
                if (!note || !note->setAttributedStringValue(AttributedString(noteText(i, shape.noteBytes))))
                    fail(QStringLiteral("a note's text could not be set"));
                ++made.notes;
            }
            ObjectSet tags;
            for (int k = 0; k < shape.tagsPerItem && shape.tags > 0; ++k)
                tags.insert(context.objectWithID(tagIDs[(i + k * (shape.tags / shape.tagsPerItem)) % shape.tags]));
            item->setValue(u"tags", QVariant::fromValue(tags));
            item->setValue(u"hasTags", !tags.isEmpty());
            if (i % 3 == 0 && !labelIDs.isEmpty()) {
                item->setValue(u"label",
                               QVariant::fromValue(context.objectWithID(labelIDs[(i / 3) % labelIDs.size()])));
                ++made.labelled;
            }
            // The large folder takes every item below its size among the
            // even ones; the small folders share the odd ones.
            int folder = -1;
            if (i % 2 == 0 && i / 2 < shape.largeFolderItems)
                folder = 0;
            else if (i % 2 == 1 && shape.folders > 1 && i / 2 < shape.smallFolderItems * (shape.folders - 1))
                folder = 1 + (i / 2) % (shape.folders - 1);
            if (folder >= 0) {
                item->setValue(u"folderCollections",
                               QVariant::fromValue(ObjectSet{context.objectWithID(folderIDs[folder])}));
                made.inLargeFolder += folder == 0;
            }
            item->setValue(u"hasFolderCollections", folder >= 0);
            const bool flagged = i % 20 == 0;
            const bool trashed = i % 100 == 7;
            item->setValue(u"flagged", flagged);
            made.flagged += flagged;
            const QDateTime modified = start.addSecs(qint64(i) * 7919 % (4 * 365 * 86400));
            item->setValue(u"dateCreated", modified);
            if (trashed) {
                item->setValue(u"inTrash", true);
                item->setValue(u"dateTrashed", modified);
                ++made.inTrash;
            }
            // Last: the setters above stamp the modification date.
            item->setPrimitiveValue(u"dateModified", modified);
            ++made.items;
        }
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
        // The saved items, their blobs and texts go back to faults and out of
        // the context. The tags, labels and folders stay: emptying the
        // context would read each tag's growing item set back at the next
        // batch, which made the run twice as long.
        for (const ObjectRef& object : context.registeredObjects()) {
            const QString entity = object->entity()->name();
            if (entity != u"Tag" && entity != u"Label" && entity != u"FolderCollection")
                context.refresh(object, false);
        }
        context.forgetUnusedFaults();
    }
    return made;
}

std::shared_ptr<OGManagedSearchIndex> openContentIndex(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                                                       const QVariantMap& options)
{
    auto index = std::make_shared<OGManagedSearchIndex>();
    index->setPersistentStoreCoordinator(coordinator);
    index->setFileURL(QUrl::fromLocalFile(QDir(OGPersistentStoreManager::sharedManager().applicationDataFolder())
                                              .filePath(QStringLiteral("ContentIndex.skindex"))));
    index->setIndexingPolicy(
        std::make_shared<OGBlobStringRepIndexingPolicy>(coordinator->model()->entity(u"BlobStringRep")));
    if (auto opened = index->openWithOptions(options); !opened)
        fail(opened.error().debugDescription());
    if (!index->waitUntilIdle(600000))
        fail(QStringLiteral("the content index never finished"));
    return index;
}

void buildContentIndex(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    // Rebuilt here, in the foreground: the application finds it complete and
    // only opens it.
    auto index = openContentIndex(coordinator, {{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true},
                                                {OGManagedSearchIndex::OverrideSearchIndexLockfileOption, true}});
    if (auto closed = index->close(); !closed)
        fail(closed.error().debugDescription());
}

} // namespace BenchLibrary
