/*
 * Checks that sample data documents can be written from one library and read into another, and
 * that the importer refuses or ignores content it must not take over. A document is a property
 * list with a version and a list of items, each built here by record() and written to disk by
 * writeDocument(). Tests call openLibrary() first, which gives them an empty store in a folder of
 * its own and leaves its coordinator in m_coordinator. The import then works on the shared store,
 * and the result is read through a context created afterwards, with items() returning it sorted by
 * name.
 */
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGItem.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTagManager.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSampleDataExporter.h"
#include "store/OGSampleDataImporter.h"
#include "support/LibraryServices.h"
#include "support/TestServices.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/SortDescriptor.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// Shared by several tests, among them craftedDocument(), which gives it to an item already in the
// library so that a record with the same uuid collides with it.
const QString noteUUID = QStringLiteral("11111111-2222-4333-8444-555555555555");

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    // QBuffer writes straight into the byte array it points to, so the bytes are complete once
    // save() returns and nothing has to be flushed.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds one entry of a document's items list. Blob content travels among the attributes under
// dotted keys such as "blob.bytes", not as a nested record.
QVariantMap record(const QString& entity, const QVariantMap& attributes)
{
    return {{"entityName", entity}, {"attributes", attributes}};
}

// Lets Python's own property list reader judge a file, with the path passed as sys.argv[1]. Error
// output is appended to the normal output, so a Python traceback shows up in the failed
// comparison. Without an interpreter the returned marker matches no expected text, and the test
// fails instead of passing unnoticed.
QString pythonRead(const QString& script, const QString& path)
{
    const ProcessResult python = runPython(script, {path});
    if (!python.started)
        return QStringLiteral("(no python)");
    return QString::fromUtf8(python.out + python.err).trimmed();
}

} // namespace

class OGSampleDataTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newLibraryGetsDefaultDataOnce();
    void exportSkipsSecretsAndTrash();
    void exportThenImportIntoAnotherLibrary();
    void importingTwiceAddsOnce();
    void craftedDocument_data();
    void craftedDocument();
    void derivedValuesComeFromTheProgram();
    void refusedDocuments_data();
    void refusedDocuments();
    void declinedConfirmationImportsNothing();

private:
    // A fresh library in its own data folder, through the shared store manager.
    void openLibrary(bool withDefaults = false);
    QList<std::shared_ptr<OGItem>> items(ManagedObjectContext& context);
    QString writeDocument(const QVariant& document);

    // Every home folder and document of a test lies below this folder, so replacing it in init()
    // removes them together.
    std::unique_ptr<QTemporaryDir> m_root;
    std::optional<LibraryServices> m_library;
    TestServices m_services;
    // Belongs to the library opened last. It has to be released before closeLibrary() and fetched
    // again from the shared manager afterwards.
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    // Numbers both home folders and documents, and is not reset between tests. If openLibrary()
    // takes 1 for "home1", the next writeDocument() creates "doc2".
    int m_libraries = 0;
};

void OGSampleDataTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_library.emplace();
}

void OGSampleDataTest::cleanup()
{
    // The coordinator is let go first, then the installed replacements are taken back, and the
    // library services end last.
    m_coordinator.reset();
    m_services.end();
    m_library.reset();
}

// May be called more than once in a test: each call closes the current library and opens a new,
// empty one, while the old one stays on disk. The order matters: the old library is closed under
// its old environment, and the new HOME and the importer are both in place before the shared
// manager is asked for a coordinator, because that is when a new store is created and filled.
void OGSampleDataTest::openLibrary(bool withDefaults)
{
    m_coordinator.reset();
    m_library->closeLibrary();
    const QString home = m_root->filePath(QStringLiteral("home%1").arg(++m_libraries));
    QDir().mkpath(home + "/data");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    if (withDefaults) {
        m_services.install(&OGPersistentStoreManager::setDefaultDataImporter, [](const QString& path) {
            return OGSampleDataImporter::sharedImporter().importDefaultDataFile(path);
        });
    } else {
        // Reports success without adding anything. With the real importer, a new library would
        // start with the two default items, and a test that imports three would count five.
        m_services.install(&OGPersistentStoreManager::setDefaultDataImporter,
                           [](const QString&) -> std::expected<void, Error> { return {}; });
    }
    m_coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    QVERIFY(m_coordinator);
}

// Asking for the general Item entity also returns its subentities, such as notes and bookmarks.
// The sort by name is what lets tests address results by position. A failed fetch looks like an
// empty library.
QList<std::shared_ptr<OGItem>> OGSampleDataTest::items(ManagedObjectContext& context)
{
    FetchRequest request(m_coordinator->model()->entity(u"Item"));
    request.sortDescriptors = {SortDescriptor(QStringLiteral("name"))};
    QList<std::shared_ptr<OGItem>> found;
    for (const ObjectRef& object : context.fetchObjects(request).value_or(QList<ObjectRef>{}))
        found.append(std::dynamic_pointer_cast<OGItem>(object));
    return found;
}

// Returns an empty string when the file cannot be written. The number in the name is new on each
// call, so a test can write several documents without overwriting one.
QString OGSampleDataTest::writeDocument(const QVariant& document)
{
    const QString path = m_root->filePath(QStringLiteral("doc%1.varnothsampledata").arg(++m_libraries));
    auto written = PropertyList::writeFile(path, document, PropertyList::Format::Binary);
    return written ? path : QString();
}

void OGSampleDataTest::newLibraryGetsDefaultDataOnce()
{
    // The store manager's own importer, as the application starts with it.
    m_library->closeLibrary();
    const QString home = m_root->filePath(QStringLiteral("defaults"));
    QDir().mkpath(home + "/data");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    openLibrary(true);
    OGManagedObjectContext context(m_coordinator);
    auto found = items(context);
    QCOMPARE(found.size(), 2);
    QStringList names;
    for (const auto& item : found) {
        names << item->name();
        QCOMPARE(item->kind(), 1000);
        QVERIFY(item->tagNames().isEmpty()); // default data carries no tag
        QVERIFY(!item->uuid().isEmpty());
        QVERIFY(item->guid().isEmpty()); // no sync account: no guid
    }
    QCOMPARE(names, (QStringList{"Keeping Secrets", "Welcome to Varnoth"}));
    // The list is sorted by name, so the last of the two is "Welcome to Varnoth".
    auto welcome = std::dynamic_pointer_cast<OGBlobBasedItem>(found.last());
    QVERIFY(welcome->textRecordString().contains(QStringLiteral("Drop a file, a link or some text")));

    // The next start of the same library imports nothing.
    m_coordinator.reset();
    m_library->closeLibrary();
    m_coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    OGManagedObjectContext again(m_coordinator);
    QCOMPARE(items(again).size(), 2);
}

// Puts three items in the library, each left out for its own reason: its entity is Password, it is
// marked encrypted, or it is in the trash. With all of them skipped, the exporter still has to
// write a valid document with an empty items list.
void OGSampleDataTest::exportSkipsSecretsAndTrash()
{
    openLibrary();
    OGManagedObjectContext context(m_coordinator);
    auto password = context.insertNewObject(QStringLiteral("Password"));
    password->setValue(u"name", QStringLiteral("Bank"));
    auto secretNote = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("Note")));
    secretNote->setEncrypted(true);
    auto trashed = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("WebBookmark")));
    trashed->setInTrash(true);
    QVERIFY_OK(context.save());

    const QString path = m_root->filePath("empty.varnothsampledata");
    QVERIFY_OK(OGSampleDataExporter::sharedExporter().exportSampleDataFromManagedObjectContext(context, path));
    // The script reads the first 8 bytes to prove the binary format, then goes back to the start
    // so that the parser sees the whole file. The expected text also fixes the document version at
    // 7.
    QCOMPARE(pythonRead(QStringLiteral("import plistlib,sys\n"
                                       "f=open(sys.argv[1],'rb'); h=f.read(8); f.seek(0)\n"
                                       "print(h, plistlib.load(f))"),
                        path),
             QStringLiteral("b'bplist00' {'items': [], 'version': 7}"));
}

void OGSampleDataTest::exportThenImportIntoAnotherLibrary()
{
    openLibrary();
    // A whole second in UTC, so the value can be compared exactly after passing through the store
    // and the document.
    const QDateTime created(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const QByteArray png = pngBytes();
    {
        // The scope ends this context after the save, so the export below reads the items from the
        // store through a fresh context.
        OGManagedObjectContext context(m_coordinator);
        auto bookmark = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("WebBookmark")));
        bookmark->setName(QStringLiteral("Example"));
        bookmark->setValue(u"URLString", QStringLiteral("https://example.org/"));
        bookmark->setValue(u"openedCount", 4);
        bookmark->setValue(u"dateCreated", created);
        bookmark->setFlagged(true);
        bookmark->setTagNames({QStringLiteral("web")});
        auto image =
            std::dynamic_pointer_cast<OGBlobBasedItem>(context.insertNewObject(QStringLiteral("ImageArchive")));
        image->setName(QStringLiteral("Blue"));
        image->setValue(u"imageType", QStringLiteral("public.png"));
        image->blob()->setData(png);
        auto serial = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("SerialNumber")));
        serial->setName(QStringLiteral("Editor"));
        serial->setValue(u"serialNumber", QStringLiteral("SN-42"));
        QVERIFY_OK(context.save());
    }
    // From here on the program can form a guid. The exported document must still contain none,
    // while the items imported later must get "syncuser:" followed by their uuid.
    m_services.install(&OGManagedObject::setSyncUserIDProvider, [] { return QStringLiteral("syncuser"); });
    const QString path = m_root->filePath("out.varnothsampledata");
    {
        OGManagedObjectContext context(m_coordinator);
        QVERIFY_OK(OGSampleDataExporter::sharedExporter().exportSampleDataFromManagedObjectContext(context, path));
    }
    // Read by a tool nobody here wrote: no sync identifier leaves the library.
    QCOMPARE(pythonRead(
                 QStringLiteral("import plistlib,sys\n"
                                "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                "for r in sorted(d['items'], key=lambda r: r['entityName']):\n"
                                "  a=r['attributes']\n"
                                "  print(r['entityName'], a['name'], 'guid' in a, len(a.get('blob.bytes', b'')) > 0)"),
                 path),
             QStringLiteral(
                 "ImageArchive Blue False True\nSerialNumber Editor False False\nWebBookmark Example False False"));

    // The import needs a different library: in the first one the uuids already exist, and the
    // importer skips records whose uuid it finds.
    openLibrary();
    // One second of margin, so a modification time stored with less precision than the clock still
    // passes the comparison below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY_OK(OGSampleDataImporter::sharedImporter().importSampleDataFile(path));
    OGManagedObjectContext context(m_coordinator);
    auto found = items(context);
    QCOMPARE(found.size(), 3);
    for (const auto& item : found) {
        // importSampleDataFile() marks what it adds with this tag, unlike importFile() with flags
        // of 0, which the later tests use.
        QCOMPARE(item->tagNames(), QStringList{QStringLiteral("Sample Data")});
        QVERIFY(item->hasTags());
        // The modification date is the time of the import, whereas the creation date, checked
        // further down, is carried over from the document.
        QVERIFY(item->dateModified() >= before);
        QCOMPARE(item->guid(), QStringLiteral("syncuser:") + item->uuid());
    }
    // The positions follow from the names: Blue, Editor, Example.
    QCOMPARE(found[0]->name(), QStringLiteral("Blue"));
    // The picture has to come back byte for byte, not merely as an equal image that was encoded
    // anew.
    QCOMPARE(std::dynamic_pointer_cast<OGBlobBasedItem>(found[0])->blob()->data(), png);
    QCOMPARE(found[0]->value(u"imageType").toString(), QStringLiteral("public.png"));
    QCOMPARE(found[1]->value(u"serialNumber").toString(), QStringLiteral("SN-42"));
    QCOMPARE(found[2]->value(u"URLString").toString(), QStringLiteral("https://example.org/"));
    QCOMPARE(found[2]->value(u"openedCount").toLongLong(), 4);
    QCOMPARE(found[2]->dateCreated(), created);
    QVERIFY(found[2]->isFlagged());
    // The test never sets a kind, so this value comes from the program.
    QCOMPARE(found[2]->kind(), 3002);
}

void OGSampleDataTest::importingTwiceAddsOnce()
{
    openLibrary();
    const QString path = writeDocument(QVariantMap{
        {"version", 7},
        {"items",
         QVariantList{
             record("Note", {{"uuid", noteUUID}, {"name", "Once"}, {"blob.bytes", QByteArray("{\\rtf1 Once\\par}")}}),
             // The same uuid again in the same document, and in lower case.
             record("WebBookmark", {{"uuid", noteUUID.toLower()}, {"name", "Twice"}}),
         }},
    });
    QVERIFY(!path.isEmpty());
    auto first = OGSampleDataImporter::sharedImporter().importFile(path, 0);
    // The result counts items added, not records read: the document has two records, but the
    // second repeats the first one's uuid, so the answer is 1 and the first record wins.
    QCOMPARE_OK(first, 1);
    // The second run asks for tagging but adds nothing. The empty tag list checked at the end
    // shows that a skipped record does not get its existing item tagged either.
    auto second = OGSampleDataImporter::sharedImporter().importFile(path, OGSampleDataImporter::TagImportedItems);
    QCOMPARE_OK(second, 0);
    OGManagedObjectContext context(m_coordinator);
    auto found = items(context);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first()->name(), QStringLiteral("Once"));
    QVERIFY(found.first()->tagNames().isEmpty());
}

// Apart from the last row, each row holds records the importer must pass over, by entity, by uuid
// or by shape. The last row uses the same valid uuid as many of the others with an ordinary
// bookmark, which shows that it is not the uuid that keeps those out.
void OGSampleDataTest::craftedDocument_data()
{
    QTest::addColumn<QVariantList>("records");
    QTest::addColumn<QStringList>("expected"); // "<entity> <name>" of the items after the import

    const QString u2 = QStringLiteral("22222222-2222-4333-8444-555555555555");
    QTest::newRow("password record") << QVariantList{record(
        "Password", {{"uuid", u2}, {"name", "P"}, {"encryptedPassword", QByteArray("x")}})}
                                     << QStringList{};
    QTest::newRow("key record") << QVariantList{record("EncryptionKey", {{"uuid", u2}, {"keyData", QByteArray("k")}})}
                                << QStringList{};
    QTest::newRow("built-in collections") << QVariantList{record("Library", {{"uuid", u2}, {"name", "L"}}),
                                                          record("Trash", {{"uuid", u2}, {"name", "T"}}),
                                                          record("BuiltInSmartCollection", {{"uuid", u2}})}
                                          << QStringList{};
    QTest::newRow("tag and blob records")
        << QVariantList{record("Tag", {{"uuid", u2}, {"name", "t"}}), record("NoteBlob", {{"uuid", u2}})}
        << QStringList{};
    QTest::newRow("abstract item") << QVariantList{record("Item", {{"uuid", u2}, {"name", "I"}})} << QStringList{};
    QTest::newRow("no uuid") << QVariantList{record("Note", {{"name", "N"}})} << QStringList{};
    QTest::newRow("malformed uuid") << QVariantList{record("Note", {{"uuid", "not-a-uuid"}, {"name", "N"}})}
                                    << QStringList{};
    // This uuid belongs to the note that craftedDocument() saves before the import, so the
    // bookmark is dropped and the note keeps its place.
    QTest::newRow("uuid of an existing item")
        << QVariantList{record("WebBookmark", {{"uuid", noteUUID}, {"name", "B"}})} << QStringList{};
    // Entries of the wrong type, a string and a number, must be skipped without making the import
    // fail.
    QTest::newRow("record that is no dictionary") << QVariantList{QString("Note"), 7} << QStringList{};
    QTest::newRow("plain bookmark") << QVariantList{record("WebBookmark", {{"uuid", u2}, {"name", "B"}})}
                                    << QStringList{"WebBookmark B"};
}

void OGSampleDataTest::craftedDocument()
{
    QFETCH(QVariantList, records);
    QFETCH(QStringList, expected);
    openLibrary();
    {
        OGManagedObjectContext context(m_coordinator);
        // Saved before the import runs, so that the importer can find its uuid in the store.
        auto existing = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("Note")));
        existing->setUuid(noteUUID);
        existing->setName(QStringLiteral("Existing"));
        QVERIFY_OK(context.save());
    }
    const QString path = writeDocument(QVariantMap{{"version", 7}, {"items", records}});
    // Success is required for every row: an unacceptable record is left out, but it does not turn
    // the whole document into an error.
    QVERIFY_OK(OGSampleDataImporter::sharedImporter().importFile(path, 0));

    OGManagedObjectContext context(m_coordinator);
    QStringList found;
    for (const auto& item : items(context))
        if (item->uuid() != noteUUID)
            found << item->entity()->name() + QLatin1Char(' ') + item->name();
    QCOMPARE(found, expected);
    // The list above covers items only, so these entities are counted directly. The expected zeros
    // hold for the bookmark row too, because flags of 0 create no tag.
    for (const char16_t* entity :
         {u"EncryptionKey", u"Library", u"Trash", u"BuiltInSmartCollection", u"Tag", u"Password"}) {
        FetchRequest request(m_coordinator->model()->entity(entity));
        QCOMPARE(*context.count(request), 0);
    }
}

void OGSampleDataTest::derivedValuesComeFromTheProgram()
{
    openLibrary();
    m_services.install(&OGManagedObject::setSyncUserIDProvider, [] { return QStringLiteral("me"); });
    // Far enough in the past that a modification date taken from the document would fail the
    // comparison with the time of the import.
    const QDateTime old(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const QString imageUUID = QStringLiteral("33333333-2222-4333-8444-555555555555");
    // The note mixes attributes the importer keeps, such as name and flagged, with ones the
    // program must decide itself. The kind, for example, is given as 3000 but has to end up as
    // 1000, and the foreign guid has to be replaced by one starting with "me:".
    const QString path = writeDocument(QVariantMap{
        {"version", 7},
        {"items",
         QVariantList{
             record("Note", {{"uuid", noteUUID},
                             {"name", "Crafted"},
                             {"guid", "someoneelse:" + noteUUID},
                             {"hasTags", true},
                             {"hasFolderCollections", true},
                             {"encrypted", true},
                             {"inTrash", true},
                             {"dateTrashed", old},
                             {"kind", 3000},
                             {"dateModified", old},
                             {"comments", 42}, // wrong type: left out
                             {"flagged", true},
                             {"label", "Red"}, // a relationship: left out
                             {"tags", QVariantList{"x"}},
                             {"blob.encryptionKey", "k"},
                             {"blob.bytes", QByteArray("{\\rtf1 Body text\\par}")}}),
             record("ImageArchive", {{"uuid", imageUUID},
                                     {"name", "Pic"},
                                     {"imageType", "dyn.ah62d4rv4ge80"},
                                     {"blob.bytes", pngBytes()}}),
         }},
    });
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    auto imported = OGSampleDataImporter::sharedImporter().importFile(path, 0);
    // Spelled out so that the failure message contains the full error, which tells which value was
    // rejected.
    if (!imported)
        QFAIL(qPrintable(imported.error().debugDescription()));
    QCOMPARE(*imported, 2);

    OGManagedObjectContext context(m_coordinator);
    auto found = items(context);
    QCOMPARE(found.size(), 2);
    auto note = std::dynamic_pointer_cast<OGBlobBasedItem>(found[0]);
    QCOMPARE(note->name(), QStringLiteral("Crafted"));
    QCOMPARE(note->guid(), QStringLiteral("me:") + noteUUID);
    // The document claims tags and folders, but none are created by this import, so both flags
    // must reflect the real state and not the claim.
    QVERIFY(!note->hasTags());
    QVERIFY(!note->hasFolderCollections());
    // Neither the encrypted attribute nor the key given for the blob may take effect. Otherwise
    // the note would be locked although its bytes are plain text.
    QVERIFY(!note->isEncrypted());
    QVERIFY(!note->blob()->isEncrypted());
    QVERIFY(!note->isInTrash());
    QVERIFY(!note->dateTrashed().isValid());
    QCOMPARE(note->kind(), 1000);
    QVERIFY(note->dateModified() >= before);
    // The document gives a number where text belongs. The attribute is dropped and the rest of the
    // record is still imported.
    QVERIFY(note->comments().isEmpty());
    QVERIFY(note->isFlagged());
    QVERIFY(!note->label());
    // The searchable text is worked out from the imported RTF bytes, since the record carries no
    // separate plain text.
    QVERIFY(note->textRecordString().contains(QStringLiteral("Body text")));
    // A dynamic type would fail validation and lose the whole import: it is
    // recognised from the bytes instead.
    QCOMPARE(found[1]->value(u"imageType").toString(), QStringLiteral("public.png"));
    FetchRequest keys(m_coordinator->model()->entity(u"EncryptionKey"));
    QCOMPARE(*context.count(keys), 0);
}

// Each row names the error domain and code expected. Version 7 is the one the other tests import
// successfully; a higher, zero, negative, missing or textual version gives code 6000, while a file
// without a dictionary at its top gives 256.
void OGSampleDataTest::refusedDocuments_data()
{
    QTest::addColumn<QVariant>("document");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<qint64>("code");

    const QVariantList one{record("Note", {{"uuid", noteUUID}, {"name", "N"}})};
    QTest::newRow("version 8") << QVariant(QVariantMap{{"version", 8}, {"items", one}}) << "OGErrorDomain"
                               << qint64(6000);
    QTest::newRow("version 0") << QVariant(QVariantMap{{"version", 0}, {"items", one}}) << "OGErrorDomain"
                               << qint64(6000);
    QTest::newRow("negative version") << QVariant(QVariantMap{{"version", -1}, {"items", one}}) << "OGErrorDomain"
                                      << qint64(6000);
    QTest::newRow("no version") << QVariant(QVariantMap{{"items", one}}) << "OGErrorDomain" << qint64(6000);
    QTest::newRow("version as text") << QVariant(QVariantMap{{"version", "7"}, {"items", one}}) << "OGErrorDomain"
                                     << qint64(6000);
    QTest::newRow("not a dictionary") << QVariant(QVariantList{one}) << "NSCocoaErrorDomain" << qint64(256);
    // The invalid QVariant is a signal to refusedDocuments(), which then writes a broken file
    // itself instead of calling writeDocument().
    QTest::newRow("not a property list") << QVariant() << "NSCocoaErrorDomain" << qint64(256);
}

void OGSampleDataTest::refusedDocuments()
{
    QFETCH(QVariant, document);
    QFETCH(QString, domain);
    QFETCH(qint64, code);
    openLibrary();
    QString path;
    if (document.isValid()) {
        path = writeDocument(document);
    } else {
        path = m_root->filePath("garbage.varnothsampledata");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Starts with the signature of a binary property list, so recognising the first bytes is
        // not enough to reject it; the parser has to notice that the rest is missing.
        file.write("bplist00 truncated");
    }
    const auto imported = OGSampleDataImporter::sharedImporter().importSampleDataFile(path);
    QVERIFY(!imported);
    QCOMPARE(imported.error().domain(), domain);
    QCOMPARE(imported.error().code(), code);
    // An unreadable file is reported together with its path, so the user can be told which one it
    // was.
    if (code == 256)
        QCOMPARE(imported.error().userInfoValue(Error::FilePathKey).toString(), path);
    if (code == 6000)
        QCOMPARE(imported.error().localizedDescription(),
                 QStringLiteral("This sample data document is too new to be used with this version of Varnoth."));
    OGManagedObjectContext context(m_coordinator);
    // Several of the refused documents contain a valid note, so an empty library shows that the
    // refusal comes before any record is imported.
    QVERIFY(items(context).isEmpty());
}

void OGSampleDataTest::declinedConfirmationImportsNothing()
{
    openLibrary();
    QString asked;
    // Stands in for the question to the user: it keeps the message for the check below and
    // declines.
    m_services.install(&OGSampleDataImporter::setConfirmation, [&](const QString& message, const QString&) {
        asked = message;
        return false;
    });
    const QString path =
        writeDocument(QVariantMap{{"version", 7}, {"items", QVariantList{record("Note", {{"uuid", noteUUID}})}}});
    const auto imported = OGSampleDataImporter::sharedImporter().importSampleDataFile(path);
    QVERIFY(!imported);
    // Declining is reported as an error with its own code, so callers can tell it from an import
    // that succeeded but added nothing.
    QCOMPARE(imported.error().code(), 3072);
    QCOMPARE(asked, QStringLiteral("Import sample data?"));
    // The default data never asks.
    QVERIFY_OK(OGSampleDataImporter::sharedImporter().importDefaultDataFile(path));
    QVERIFY(OGSampleDataImporter::sharedImporter().canImportFile(path));
    QVERIFY(!OGSampleDataImporter::sharedImporter().canImportFile(m_root->filePath("x.plist")));
}

VARNOTH_TEST_GUILESS_MAIN(OGSampleDataTest)
#include "tst_OGSampleData.moc"
