// A library with its content index, as the application runs them, killed by
// the test right after a save. Usage: indexholder <folder> save|encrypt
//
// Both modes first save a note "Kontonummer 4711 Tresor" and wait until the
// index holds it. Then, with the worker held back so that the save's events
// are still pending when the kill comes, "save" saves a new note
// "Zitronenfalter im Garten" and "encrypt" encrypts the first note. Prints
// "saved" and waits to be killed.
#include "store/search/OGBlobStringRepIndexingPolicy.h"
#include "store/search/OGManagedSearchIndex.h"

#include "model/ModelEntityClasses.h"
#include "model/OGBlob.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <unistd.h>

using namespace objectstore;

namespace {

int fail(const char* what, const Error& error = {})
{
    std::printf("failed %s %s\n", what, qPrintable(error.debugDescription()));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 3)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QByteArray mode = argv[2];

    OGBlob::KeyAccess keys;
    keys.cachedKey = [](const ObjectRef&) { return QByteArray(48, 'k'); };
    keys.requestKey = [](const ObjectRef&, int, bool, bool) { return QByteArray(48, 'k'); };
    OGBlob::setKeyAccess(keys);

    registerModelEntityClasses();
    auto model = ManagedObjectModel::load(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/VarnothData.json"));
    if (!model)
        return fail("model", model.error());
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(*model);
    if (auto added = coordinator->addSQLiteStore(folder.filePath(QStringLiteral("Database.sqlite"))); !added)
        return fail("store", added.error());
    (void)coordinator->addInMemoryStore();
    OGManagedObjectContext context(coordinator);

    auto index = std::make_shared<OGManagedSearchIndex>();
    index->setPersistentStoreCoordinator(coordinator);
    index->setFileURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("ContentIndex.skindex"))));
    index->setIndexingPolicy(std::make_shared<OGBlobStringRepIndexingPolicy>((*model)->entity(u"BlobStringRep")));
    if (auto opened = index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}); !opened)
        return fail("open", opened.error());

    auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
    note->setAttributedStringValue(AttributedString(QStringLiteral("Kontonummer 4711 Tresor")));
    if (auto saved = context.save(); !saved)
        return fail("save", saved.error());
    if (!index->waitUntilIdle(30000))
        return fail("idle");

    index->suspendProcessing();
    if (mode == "save") {
        auto added = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
        added->setAttributedStringValue(AttributedString(QStringLiteral("Zitronenfalter im Garten")));
    } else {
        auto blob = note->blob();
        const AttributedString text = *note->attributedStringValue();
        blob->setCipher(OGBlob::PreferredCipher);
        blob->setEncryptionKey(context.insertNewObject(QStringLiteral("EncryptionKey")));
        blob->setData(OGNoteBlob::encodeContent(text));
    }
    if (auto saved = context.save(); !saved)
        return fail("save", saved.error());
    std::puts("saved");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
