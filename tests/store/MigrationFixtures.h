#pragma once

// Libraries of every format, written through the object store with the
// model of their version, for the upgrade and repair tests and their helper
// program.
#include "foundation/OGUUID.h"
#include "model/OGLabel.h"
#include "platform/core/KeyedArchive.h"
#include "platform/objectstore/ManagedObject.h"
#include "store/OGMigrationManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/TestServices.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>

namespace migrationfixtures {

using namespace objectstore;

// The backup the migration waits for: "runs" for a few polls, then ends
// with the given status.
class FakeBackupTask final : public OGMigrationManager::BackupTask
{
public:
    // With the default of two polls, isRunning() answers true, true and then false after
    // execute(). With zero polls the first answer is already false.
    explicit FakeBackupTask(int status, int polls = 2) : m_status(status), m_polls(polls) {}
    void execute() override { m_running = true; }
    void cancel() override { m_running = false; }
    // The count goes down only while the task runs, so questions asked before execute() use up no
    // polls. Asking is what ends the task, which is why the two fields are mutable.
    bool isRunning() const override
    {
        if (m_running && m_polls-- <= 0)
            m_running = false;
        return m_running;
    }
    // The same status is given before, during and after the run, and cancel() does not change it.
    int taskStatus() const override { return m_status; }

private:
    int m_status;
    mutable int m_polls;
    mutable bool m_running = false;
};

// Each backup gets a new task with its full number of polls. The status is captured by value, so
// the factory does not depend on the caller's variables.
inline void installFakeBackup(TestServices& services, int status = 0)
{
    services.install(&OGMigrationManager::setBackupTaskFactory,
                     [status] { return std::make_unique<FakeBackupTask>(status); });
}

inline QByteArray archivedRed()
{
    // The class list runs from the class to its superclass, as keyed archives store it. The colour
    // is written as three components in text, red full and the others zero.
    return *KeyedArchive::archive(QVariant::fromValue(
        ArchivedObject{{QStringLiteral("NSColor"), QStringLiteral("NSObject")},
                       {{QStringLiteral("NSColorSpace"), qint64(1)}, {QStringLiteral("NSRGB"), QByteArray("1 0 0")}}}));
}

// The buffer writes straight into the returned array, which stays empty if the image cannot be
// encoded, as with a null image.
inline QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

inline QByteArray archivedIcon()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP"); // any format but PNG: the step must re-encode it
    return *KeyedArchive::archive(QVariant::fromValue(ArchivedObject{
        {QStringLiteral("NSImage"), QStringLiteral("NSObject")}, {{QStringLiteral("NSTIFFRepresentation"), tiff}}}));
}

// Counts what writeLibrary() stored. The encrypted notes are included in notes, so a scale of 1
// gives two notes, one of them encrypted.
struct Library
{
    int notes = 0;
    int encrypted = 0;
    int bookmarks = 0;
    int archives = 0;
    // One entry for every object made with a uuid attribute, in order of creation. The separate
    // text objects of notes are not recorded here.
    QStringList uuids;
};

// A library of `version` at `path`: notes with text (one encrypted), a web
// archive, a bookmark, a red label, a blank and a plain tag, a folder, a tag
// collection and a smart collection with an archived icon, as that version
// stored them. `scale` multiplies the notes.
inline Library writeLibrary(quint64 version, const QString& path, int scale = 1, const QVariantMap& extraMetadata = {})
{
    Library library;
    auto& migrations = OGMigrationManager::sharedManager();
    QDir().mkpath(QFileInfo(path).path());
    auto stack = OGMigrationManager::persistenceStackForStore(
        path, migrations.modelForVersion(version, ManagedObjectModel::PlainObjects), false);
    if (!stack)
        qFatal("cannot write a library: %s", qPrintable(stack.error().debugDescription()));
    ManagedObjectContext& context = *stack->context;
    // These four flags carry most differences between the formats. Version 5, for example, has
    // groups and tags, keeps a note's text in an object of its own and has no guid. An entity or
    // attribute name that the version's model lacks would not fit the store, so new objects should
    // follow the same flags.
    const bool groups = version < 6;
    const bool tags = version >= 2;
    const bool textOnBlob = version < 4;
    const bool guids = version >= 7;
    auto make = [&](const QString& entity) {
        ObjectRef object = context.insertNewObject(entity);
        if (!object)
            qFatal("no entity %s in version %llu", qPrintable(entity), version);
        // Not every entity in every version has this attribute, so the entity is asked first. From
        // version 7 on the guid is given the same value as the uuid.
        if (object->entity()->attribute(u"uuid")) {
            const QString uuid = OGUUID::UUIDString();
            object->setValue(u"uuid", uuid);
            if (guids)
                object->setValue(u"guid", uuid);
            library.uuids.append(uuid);
        }
        return object;
    };
    ObjectRef red = make(QStringLiteral("Label"));
    red->setValue(u"name", QStringLiteral("Red"));
    // Before version 7 a colour is an archived colour object, from then on an archived string of
    // its components.
    red->setValue(u"colorData",
                  version < 7 ? archivedRed()
                              : *KeyedArchive::archive(QStringLiteral("rgba(1.000000,0.000000,0.000000,1.000000)")));
    ObjectRef blank, plain;
    if (tags) {
        blank = make(QStringLiteral("Tag"));
        // The blank tag is three spaces in the older formats and the text "<empty>" from version 7
        // on.
        blank->setValue(u"name", version < 7 ? QStringLiteral("   ") : QStringLiteral("<empty>"));
        plain = make(QStringLiteral("Tag"));
        plain->setValue(u"name", QStringLiteral("a"));
    }
    ObjectRef folder = make(groups ? QStringLiteral("FolderGroup") : QStringLiteral("FolderCollection"));
    folder->setValue(u"name", QStringLiteral("Folder"));
    if (version < 7)
        folder->setValue(u"customIconData", archivedIcon());
    ObjectRef smart = make(groups ? QStringLiteral("SmartGroup") : QStringLiteral("SmartCollection"));
    smart->setValue(u"name", QStringLiteral("Smart"));
    smart->setValue(u"fetchLimit", qint64(5));
    if (tags) {
        ObjectRef tagCollection = make(groups ? QStringLiteral("TagGroup") : QStringLiteral("TagCollection"));
        tagCollection->setValue(u"name", QStringLiteral("Tagged"));
        tagCollection->setValue(u"tags", QVariant::fromValue(ObjectSet{plain}));
    }
    ObjectRef key = make(QStringLiteral("EncryptionKey"));
    // Filler bytes: nothing here encrypts with them. The object exists so that encrypted notes
    // have a key to refer to.
    key->setValue(u"encryptedKey", QByteArray(32, 'k'));

    auto note = [&](const QString& name, bool encrypted) {
        ObjectRef item = make(QStringLiteral("Note"));
        item->setValue(u"name", name);
        item->setValue(u"dateModified", QDateTime::currentDateTimeUtc());
        ObjectRef blob = make(QStringLiteral("NoteBlob"));
        // Gives "{\rtf1 Note 0}" for the first note. Encrypted notes get readable bytes of the
        // same form, and are marked only by their flag and their key.
        blob->setValue(u"bytes", QByteArray("{\\rtf1 ") + name.toUtf8() + "}");
        item->setValue(u"blob", QVariant::fromValue(blob));
        // An encrypted note gets no searchable string in either layout. For the others the text
        // sits on the blob before version 4 and in a BlobStringRep linked to the blob afterwards.
        if (encrypted) {
            item->setValue(u"encrypted", true);
            blob->setValue(u"encryptionKey", QVariant::fromValue(key));
            ++library.encrypted;
        } else if (textOnBlob) {
            blob->setValue(u"string", name);
        } else {
            ObjectRef text = context.insertNewObject(QStringLiteral("BlobStringRep"));
            text->setValue(u"string", name);
            text->setValue(u"blob", QVariant::fromValue(blob));
        }
        ++library.notes;
        return item;
    };
    // Each round adds a plain and an encrypted note, so a scale of 100 writes 200 notes. Only the
    // plain one gets the label, tag and folder.
    for (int i = 0; i < scale; ++i) {
        ObjectRef first = note(QStringLiteral("Note %1").arg(i), false);
        first->setValue(u"label", QVariant::fromValue(red));
        if (tags)
            first->setValue(u"tags", QVariant::fromValue(ObjectSet{plain}));
        first->setValue(groups ? u"groups" : u"folderCollections", QVariant::fromValue(ObjectSet{folder}));
        // These flags repeat what the relations already say, so they have to be set together with
        // them.
        if (version >= 6) {
            first->setValue(u"hasTags", true);
            first->setValue(u"hasFolderCollections", true);
        }
        note(QStringLiteral("Secret %1").arg(i), true);
        // Saves after rounds 50, 100 and so on, which keeps the number of unsaved objects small in
        // large libraries.
        if (i % 50 == 49)
            (void)context.save();
    }
    ObjectRef bookmark = make(QStringLiteral("WebBookmark"));
    bookmark->setValue(u"name", QStringLiteral("Example"));
    bookmark->setValue(groups ? u"urlString" : u"URLString", QStringLiteral("https://example.org/"));
    ++library.bookmarks;
    ObjectRef archive = make(QStringLiteral("WebArchive"));
    archive->setValue(u"name", QStringLiteral("Page"));
    archive->setValue(groups ? u"sourceUrlString" : u"sourceURLString", QStringLiteral("https://example.org/page"));
    ++library.archives;

    PersistentStore* store = stack->coordinator->stores().first();
    QVariantMap metadata = stack->coordinator->metadata(store);
    metadata.remove(OGDatabaseVersionKey);
    metadata.insert(OGDatabaseUUIDKey, OGUUID::UUIDString());
    // Versions 1 to 3 did not write their version: the tables tell.
    if (version >= 4)
        metadata.insert(OGDatabaseVersionKey, QVariant::fromValue(version));
    metadata.insert(OGSyncAccountUserNameKey, QStringLiteral("a@b.com"));
    metadata.insert(QStringLiteral("OGKeptKey"), QStringLiteral("kept"));
    // Inserted last, so a test's own values replace those set above, the version and the library
    // UUID included.
    metadata.insert(extraMetadata);
    stack->coordinator->setMetadata(metadata, store);
    if (auto saved = context.save(); !saved)
        qFatal("cannot save a library: %s", qPrintable(saved.error().debugDescription()));
    return library;
}

} // namespace migrationfixtures
