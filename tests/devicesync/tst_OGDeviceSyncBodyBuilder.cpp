/*
 * Drives the device sync body builder over a library on disk and checks what it produces with
 * independent readers. Around each test, init opens the store, a context and a builder over that
 * context, and cleanup closes them in reverse. A test typically inserts objects, saves, asks the
 * builder for a change, then gives the change's body to plistlib, unzip, pandoc, zipfile or
 * openssl. The encryption tests share the scripted password panels, the stored device sync
 * password and the test clock, which together decide whether a key opens silently, after a prompt
 * or not at all. The later tests also cover bodies built ahead of the send and a generated library
 * of many items.
 */
#include "model/LibraryStack.h"
#include "model/OGEncryptionTestStore.h"

#include "bench/support/BenchLibrary.h"
#include "devicesync/OGDeviceSyncBodyBuilder.h"
#include "devicesync/OGDeviceSyncNoteBodyWorker.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGBlobStringRep.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGFolderCollection.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "model/OGPassword.h"
#include "model/OGScriptedPasswordPanels.h"
#include "model/OGSerialNumber.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGWebBookmark.h"
#include "store/OGStateManager.h"

#include "foundation/SystemInformation.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextAttachment.h"
#include "support/CoreServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ImageFixtures.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;
using Panel = OGScriptedPasswordPanels::Panel;
using Builder = OGDeviceSyncBodyBuilder;

namespace {

// One password serves three ends: createKey makes the key with it, masterKey unwraps the key for
// openssl with it, and tests hand it to the panels or to the store. They have to agree, or the
// decryption checks fail.
const QString Master = QStringLiteral("master password");

// A keyed archive as Python's plistlib reads it, resolved into JSON:
// dictionaries as {"$dict": [[key, value], ...]} in archive order, arrays
// and sets as lists, other objects as {"$class": name, field: value...},
// data as {"$bytes": length}. Checks the archive's frame on the way.
QJsonValue plistlibView(const QByteArray& archive)
{
    // Objects in such an archive refer to each other by UID, an index into $objects, which r()
    // follows recursively; index 0 is the null object and becomes None. Dictionaries turn into
    // lists of pairs because QJsonObject sorts its keys, which would lose the order the tests
    // compare. Bytes have no JSON form, so just their length survives.
    static const QString script = QStringLiteral(R"(
import json, plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000, 'frame'
objs = a['$objects']
assert objs[0] == '$null', 'null'
def r(v):
    if isinstance(v, plistlib.UID):
        v = objs[v.data]
        if v == '$null':
            return None
    if isinstance(v, dict) and '$class' in v:
        cls = objs[v['$class'].data]['$classname']
        if cls in ('NSDictionary', 'NSMutableDictionary'):
            return {'$dict': [[r(k), r(o)] for k, o in zip(v['NS.keys'], v['NS.objects'])]}
        if cls in ('NSArray', 'NSMutableArray', 'NSSet', 'NSMutableSet'):
            return [r(o) for o in v['NS.objects']]
        out = {'$class': cls}
        out.update({k: r(x) for k, x in v.items() if k != '$class'})
        return out
    if isinstance(v, bytes):
        return {'$bytes': len(v)}
    return v
print(json.dumps(r(a['$top']['root'])))
)");
    // The script prints whatever the root is, possibly a bare string or null, while QJsonDocument
    // takes an object or array at the top.
    const QByteArray out = pythonOutput(script, archive);
    // Wrapping the output as {"root": ...} lets any root value through. If the output is empty or
    // no JSON, the document is null and the result is Undefined, which no expected value matches.
    return QJsonDocument::fromJson("{\"root\": " + out + "}").object().value(QStringLiteral("root"));
}

// Reads the keys off the "$dict" pairs in archive order. A value that is no dictionary has no
// "$dict", so it gives an empty list instead of failing here.
QStringList dictionaryKeys(const QJsonValue& dictionary)
{
    QStringList keys;
    for (const QJsonValue& pair : dictionary[QStringLiteral("$dict")].toArray())
        keys << pair.toArray().at(0).toString();
    return keys;
}

// Scans the pairs for the first one with the key. A missing key gives Undefined, while a null
// stored in the archive gives a JSON null, so callers can tell absent from empty with
// isUndefined().
QJsonValue dictionaryValue(const QJsonValue& dictionary, const QString& key)
{
    for (const QJsonValue& pair : dictionary[QStringLiteral("$dict")].toArray())
        if (pair.toArray().at(0).toString() == key)
            return pair.toArray().at(1);
    return QJsonValue(QJsonValue::Undefined);
}

// What tools nobody here wrote make of a note package.
struct PackageCheck
{
    // Starts false so that a check that returns early, before unzip ran, counts as a refusal.
    bool unzipAccepts = false;
    QByteArray unzipReport;
    QStringList names;
    QString plainText; // pandoc's reading of TXT.rtf
};

// Writes the package to a temporary folder and runs unzip over it up to three times: -t tests the
// contents, -Z1 lists the names, -p prints TXT.rtf, which then goes to pandoc. withText = false
// leaves out the last two programs for tests with many packages. The folder and its contents go
// when the function returns.
PackageCheck checkPackage(const QByteArray& zip, bool withText = true)
{
    PackageCheck check;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.zip"));
    QFile file(path);
    // A failed or short write returns the defaults: unzipAccepts is false and the names are empty,
    // so the caller's first check fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size())
        return check;
    // Closing flushes the buffered bytes; unzip opens the path in another process and would
    // otherwise see a truncated archive.
    file.close();
    const ProcessResult unzip = runProcess(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    check.unzipAccepts = unzip.ok();
    check.unzipReport = unzip.report();
    // One name per line in the order of the archive, folders with their trailing slash, so tests
    // can compare the order of entries as well as the names.
    const ProcessResult listing = runProcess(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    check.names = QString::fromUtf8(listing.out).split(u'\n', Qt::SkipEmptyParts);
    // Without this return, first() below would be called on an empty list when unzip could list
    // nothing.
    if (!withText || check.names.isEmpty())
        return check;
    // The first entry is the package's top folder with its slash, so appending the text's name
    // gives the full entry: "Blank.rtfd/" becomes "Blank.rtfd/TXT.rtf".
    const ProcessResult rtf = runProcess(QStringLiteral("unzip"),
                                         {QStringLiteral("-p"), path, check.names.first() + RtfdPackage::TextFileName});
    const ProcessResult pandoc =
        runProcess(QStringLiteral("pandoc"),
                   {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"), QStringLiteral("plain")},
                   {.input = rtf.out});
    // simplified() folds pandoc's line wrapping and final newline into single spaces, so the text
    // compares with a one-line string. When pandoc fails, its report takes the text's place and
    // shows up in the failed comparison.
    check.plainText = pandoc.ok() ? QString::fromUtf8(pandoc.out).simplified() : QString::fromUtf8(pandoc.report());
    return check;
}

// A package as Python's zipfile reads it: each entry's name, mode and
// contents (dates left out: they say when the package was made).
QJsonArray zipfileEntries(const QByteArray& zip)
{
    // testzip() reads each entry and checks its checksum, giving None when all are intact. The
    // upper 16 bits of external_attr hold the Unix mode, and contents are written in hex because
    // JSON carries no raw bytes.
    static const QString script = QStringLiteral(R"(
import io, json, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
assert z.testzip() is None, 'damaged'
print(json.dumps([[i.filename, i.external_attr >> 16, z.read(i).hex()] for i in z.infolist()]))
)");
    return QJsonDocument::fromJson(pythonOutput(script, zip)).array();
}

} // namespace

// Turning library objects into what device sync sends, on a real library
// file with real keys, checked with plistlib, unzip, pandoc and openssl.
class OGDeviceSyncBodyBuilderTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls initTestCase once, and init and cleanup around each test function. For a test
    // with a _data function they run around each row, so rows share no folder, context or builder.
    void initTestCase();
    void init();
    void cleanup();

    void itemDictionaryPerEntity_data();
    void itemDictionaryPerEntity();
    void labelColourString_data();
    void labelColourString();
    void collectionSortDescriptors();
    void bodiesPerEntity();
    void displayNames();
    void metadataKeysInOrder();
    void notePackagesOfEveryKind();
    void emptyNoteSaysSo();
    void encryptedNoteTravelsUnderItsKey();
    void noteBodyBuiltOncePerChange();
    void keptEncryptedBodyHoldsNoCleartext();
    void noteBuiltAheadIsTakenWhileCurrent_data();
    void noteBuiltAheadIsTakenWhileCurrent();
    void workerBuildsPlainNotesAhead();
    void unbuildableBodiesAreErrors();
    void cancelledPromptIsNotRepeatedInASession();
    void hostileNoteNames_data();
    void hostileNoteNames();
    void packageStaysInsideAPrivateFolder();
    void generatedLibraryOfEveryKind();

private:
    // Depends on m_dir, so init has to create the folder before it asks for the path.
    QString path() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // T has to match the class behind the entity name: the cast gives null on a mismatch, and the
    // callers use the result without checking. The new object is unsaved until the test saves the
    // context.
    template <typename T> std::shared_ptr<T> insert(const QString& entity)
    {
        return std::dynamic_pointer_cast<T>(m_context->insertNewObject(entity));
    }
    // Gives a note that is in the context but not yet saved, so that callers can encrypt it or set
    // more on it before one save.
    std::shared_ptr<OGNote> newNote(const QString& name, const AttributedString& text)
    {
        auto note = insert<OGNote>(QStringLiteral("Note"));
        note->setName(name);
        // The check macro returns from its enclosing function without a value, which newNote,
        // returning a pointer, could not compile. Inside a void lambda it marks the test failed
        // and the note is still returned.
        [&] { QVERIFY_OK(note->setAttributedStringValue(text)); }();
        return note;
    }
    // The panels get their answer first, since making the key asks for a password. Clearing the
    // prompts afterwards lets tests count from zero: encryptedNoteTravelsUnderItsKey expects none
    // at all.
    void createKey()
    {
        m_panels->setPassword(Master);
        QVERIFY_OK(OGEncryptionKey::resetDefaultEncryptionKey());
        m_panels->clearPrompts();
    }
    // Looked up afresh on each call, so it follows the current context and is null until a key was
    // made.
    std::shared_ptr<OGEncryptionKey> key()
    {
        return OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*m_context);
    }
    // The raw key for openssl. Without a key, or if Master does not unwrap it, the result is empty
    // and the decryption that follows fails the test.
    QByteArray masterKey() { return key() ? key()->unwrapMasterKey(Master).value_or(QByteArray()) : QByteArray(); }
    // Closes every encrypted blob and lets the key's time-out pass, so that
    // only a prompt (or the keychain) opens them again.
    void lockEverything()
    {
        // Goes through the objects registered in m_context; the cast picks out the blobs and skips
        // the rest. A blob held by another context keeps its cleartext.
        for (const ObjectRef& object : m_context->registeredObjects())
            if (auto blob = std::dynamic_pointer_cast<OGBlob>(object))
                blob->discardCleartextDataCache();
        // Three time-outs lie clearly past the moment the key expires, with no need to hit the
        // limit exactly.
        m_now += 3 * OGEncryptionKeyCache::Timeout;
        OGEncryptionKeyCache::shared().resetShared();
        // Set after the reset, so the cache in use from here on reads the test's clock. The lambda
        // reads m_now through this on each call, so moving m_now later needs no second setClock.
        OGEncryptionKeyCache::shared().setClock([this] { return m_now; });
    }

    // A small library of every kind, for the dictionary table.
    struct Library
    {
        // Two tags, because with just one the order in which tags are sent could not show. Both go
        // on the note and on the tag collection.
        std::shared_ptr<OGTag> tagA, tagB;
        std::shared_ptr<OGLabel> label;
        std::shared_ptr<OGFolderCollection> folder;
        std::shared_ptr<OGTagCollection> tagCollection;
        std::shared_ptr<OGNote> note;
        std::shared_ptr<OGBlobBasedItem> pdf;
        std::shared_ptr<OGPassword> password;
        std::shared_ptr<OGSerialNumber> serial;
        std::shared_ptr<OGWebBookmark> bookmark;
    };
    Library makeLibrary();

    // Held by pointer so that init can replace it: the old temporary folder is deleted with its
    // library when the next test takes a new one.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Optional, so that the services start with each init and end with each cleanup instead of
    // living as long as the test object.
    std::optional<LibraryServices> m_library;
    LibraryStack m_stack;
    OGEncryptionTestStore m_store;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    // The objects tests hold and the builder both work through this context, so it outlives the
    // builder in cleanup.
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<Builder> m_builder;
    // The time the key cache sees. It moves just when a test moves it, so a key does not expire
    // because a test ran slowly.
    double m_now = 1000000.0;
};

void OGDeviceSyncBodyBuilderTest::initTestCase()
{
    // Checked once, before any test runs, so a missing program is reported by name and not as a
    // row of failed package checks.
    for (const QString& tool : {QStringLiteral("unzip"), QStringLiteral("pandoc"), QStringLiteral("openssl")})
        if (!toolInstalled(tool))
            QSKIP_MISSING_TOOL(qPrintable(tool + QStringLiteral(" is not installed (scripts/setup installs it)")));
}

void OGDeviceSyncBodyBuilderTest::init()
{
    // The order matters: the services are up before the library opens, and the folder exists
    // before path() is used. The clock goes back to its start before the library gets it, since
    // lockEverything in an earlier test moved it. The context needs the opened coordinator, and
    // the builder needs the context.
    m_library.emplace();
    m_dir = std::make_unique<QTemporaryDir>();
    m_now = 1000000.0;
    openEncryptionTestLibrary(m_stack, path(), m_store, m_panels, m_now);
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_builder = std::make_unique<Builder>(*m_context);
}

void OGDeviceSyncBodyBuilderTest::cleanup()
{
    // Undone in the reverse order of init: the builder refers to the context, and the context to
    // the stack's coordinator.
    m_builder.reset();
    m_context.reset();
    // The defaults are shared by the whole process, so the list metadataKeysInOrder sets would
    // carry over into the tests after it.
    UserDefaults::standardUserDefaults().removeObject(
        OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey);
    closeEncryptionTestLibrary(m_stack, m_panels);
    m_library.reset();
}

OGDeviceSyncBodyBuilderTest::Library OGDeviceSyncBodyBuilderTest::makeLibrary()
{
    // First, because the password set further down is encrypted under this key; the table expects
    // its dictionary to name the key's uuid.
    createKey();
    Library library;
    library.tagA = insert<OGTag>(QStringLiteral("Tag"));
    library.tagA->setValue(u"name", QStringLiteral("errands"));
    library.tagB = insert<OGTag>(QStringLiteral("Tag"));
    library.tagB->setValue(u"name", QStringLiteral("home"));
    library.label = insert<OGLabel>(QStringLiteral("Label"));
    library.label->setName(QStringLiteral("Urgent"));
    // Red at full opacity, which the label row expects back as
    // "rgba(1.000000,0.000000,0.000000,1.000000)".
    library.label->setColor({1, 0, 0, 1});
    library.folder = insert<OGFolderCollection>(QStringLiteral("FolderCollection"));
    library.folder->setName(QStringLiteral("Kitchen"));
    library.tagCollection = insert<OGTagCollection>(QStringLiteral("TagCollection"));
    library.tagCollection->setName(QStringLiteral("Chores"));
    library.tagCollection->setTags({library.tagA, library.tagB});

    library.note = newNote(QStringLiteral("Groceries"), AttributedString(QStringLiteral("eggs, flour")));
    library.note->setTags({library.tagA, library.tagB});
    library.note->setLabel(library.label);
    library.note->setFolderCollections({library.folder});
    library.pdf = insert<OGBlobBasedItem>(QStringLiteral("PDFArchive"));
    library.pdf->setName(QStringLiteral("Manual"));
    // The builder sends an archive's bytes as they are and does not parse them, so any
    // recognisable text does.
    library.pdf->blob()->setData(QByteArray("%PDF-1.4 not much of a manual"));
    library.password = insert<OGPassword>(QStringLiteral("Password"));
    library.password->setName(QStringLiteral("Bank"));
    library.password->setAccount(QStringLiteral("me"));
    // In a void lambda for the same reason as in newNote: makeLibrary returns a value, the macro
    // does not.
    [&] { QVERIFY_OK(library.password->setPassword(QStringLiteral("hunter2"))); }();
    library.serial = insert<OGSerialNumber>(QStringLiteral("SerialNumber"));
    library.serial->setName(QStringLiteral("Editor"));
    library.serial->setSerialNumber(QStringLiteral("ABCD-1234"));
    library.bookmark = insert<OGWebBookmark>(QStringLiteral("WebBookmark"));
    library.bookmark->setName(QStringLiteral("News"));
    library.bookmark->setURLString(QStringLiteral("https://example.org/"));
    // Saved once everything is linked up, so the tests start from stored objects with no changes
    // pending.
    [&] { QVERIFY_OK(m_context->save()); }();
    return library;
}

// Each entity's dictionary: the stored attributes with values in model
// order, then the device sync keys in their order, with their values
// ("@name" stands for the uuid of that fixture object).
void OGDeviceSyncBodyBuilderTest::itemDictionaryPerEntity_data()
{
    // The object column names an entry of the hash in itemDictionaryPerEntity. The keys are
    // compared whole and in order, so an extra key fails like a missing one; the values are a
    // selection, checked one by one.
    QTest::addColumn<QString>("object");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QVariantMap>("values");

    // The attributes the item entities share. An entity's own attributes, such as serialNumber,
    // follow them, and the device sync keys come last.
    const QStringList itemAttributes = {"uuid",    "name",      "kind",    "dateCreated", "dateModified",
                                        "inTrash", "encrypted", "flagged", "hasTags",     "hasFolderCollections"};
    // The note is the one item makeLibrary gives a label and a folder, so it is the one row of
    // items that ends with label and collectionUUIDs.
    QTest::newRow("note") << "note"
                          << itemAttributes
                                 + QStringList{"OGDeviceSyncItemEntityName", "OGDeviceSyncBlobUUID", "OGDeviceSyncTags",
                                               "label", "collectionUUIDs"}
                          << QVariantMap{{"OGDeviceSyncItemEntityName", "Note"},
                                         {"OGDeviceSyncBlobUUID", "@noteBlob"},
                                         {"OGDeviceSyncTags", QStringList{"@tagA", "@tagB"}},
                                         {"label", "@label"},
                                         {"collectionUUIDs", QStringList{"@folder"}},
                                         {"kind", 1000},
                                         {"hasTags", true}};
    // Without a label or a folder those two keys are left out altogether, while the tags key
    // stays, with an empty list.
    QTest::newRow("PDF archive") << "pdf"
                                 << itemAttributes
                                        + QStringList{"OGDeviceSyncItemEntityName", "OGDeviceSyncBlobUUID",
                                                      "OGDeviceSyncTags"}
                                 << QVariantMap{{"OGDeviceSyncItemEntityName", "PDFArchive"},
                                                {"OGDeviceSyncBlobUUID", "@pdfBlob"},
                                                {"OGDeviceSyncTags", QStringList{}}};
    // A password has no blob: its ciphertext and cipher are attributes in the dictionary itself,
    // so the uuid of the key that opens it has to travel in the dictionary too.
    QTest::newRow("password") << "password"
                              << QStringList{"uuid",
                                             "name",
                                             "kind",
                                             "dateCreated",
                                             "dateModified",
                                             "inTrash",
                                             "encrypted",
                                             "flagged",
                                             "hasTags",
                                             "hasFolderCollections",
                                             "account",
                                             "encryptedPassword",
                                             "cipher",
                                             "OGDeviceSyncItemEntityName",
                                             "OGDeviceSyncBlobEncryptionKeyUUID",
                                             "OGDeviceSyncTags"}
                              << QVariantMap{{"OGDeviceSyncBlobEncryptionKeyUUID", "@key"},
                                             {"cipher", "AES-256-CBC"},
                                             {"account", "me"}};
    QTest::newRow("serial number") << "serial"
                                   << itemAttributes
                                          + QStringList{"serialNumber", "OGDeviceSyncItemEntityName",
                                                        "OGDeviceSyncTags"}
                                   << QVariantMap{{"serialNumber", "ABCD-1234"}};
    // openedCount and trashAfterOpening are expected although makeLibrary does not set them.
    QTest::newRow("web bookmark") << "bookmark"
                                  << itemAttributes
                                         + QStringList{"URLString", "openedCount", "trashAfterOpening",
                                                       "OGDeviceSyncItemEntityName", "OGDeviceSyncTags"}
                                  << QVariantMap{{"URLString", "https://example.org/"}};
    // A folder collection sends its sort order but no tags key, unlike the tag collection below,
    // whose tags define it.
    QTest::newRow("folder collection") << "folder"
                                       << QStringList{"uuid", "name", "OGDeviceSyncItemEntityName",
                                                      "OGDeviceSyncCollectionSortDescriptors"}
                                       << QVariantMap{{"name", "Kitchen"}};
    QTest::newRow("tag collection") << "tagCollection"
                                    << QStringList{"uuid",
                                                   "name",
                                                   "tagCollectionBehavior",
                                                   "OGDeviceSyncItemEntityName",
                                                   "OGDeviceSyncCollectionSortDescriptors",
                                                   "OGDeviceSyncTags"}
                                    << QVariantMap{{"OGDeviceSyncTags", QStringList{"@tagA", "@tagB"}}};
    QTest::newRow("tag") << "tagA" << QStringList{"uuid", "name", "OGDeviceSyncItemEntityName"}
                         << QVariantMap{{"name", "errands"}, {"OGDeviceSyncItemEntityName", "Tag"}};
    QTest::newRow("label") << "label"
                           << QStringList{"uuid", "name", "displayIndex", "OGDeviceSyncItemEntityName",
                                          "OGDeviceSyncItemLabelColorString"}
                           << QVariantMap{
                                  {"OGDeviceSyncItemLabelColorString", "rgba(1.000000,0.000000,0.000000,1.000000)"}};
    // No name of its own: an empty one.
    QTest::newRow("encryption key") << "key" << QStringList{"uuid",         "encryptedKey",
                                                            "digest",       "cipher",
                                                            "passwordHint", "dateCreated",
                                                            "comments",     "OGDeviceSyncItemEntityName",
                                                            "name"}
                                    << QVariantMap{{"name", ""}, {"OGDeviceSyncItemEntityName", "EncryptionKey"}};
}

void OGDeviceSyncBodyBuilderTest::itemDictionaryPerEntity()
{
    QFETCH(QString, object);
    QFETCH(QStringList, keys);
    QFETCH(QVariantMap, values);

    const Library library = makeLibrary();
    // Maps the table's names to this run's objects. The two blobs are there so that "@noteBlob"
    // and "@pdfBlob" can be resolved; no row has one as its target.
    const QHash<QString, ObjectRef> objects = {
        {"note", library.note},
        {"noteBlob", library.note->blob()},
        {"pdf", library.pdf},
        {"pdfBlob", library.pdf->blob()},
        {"password", library.password},
        {"serial", library.serial},
        {"bookmark", library.bookmark},
        {"folder", library.folder},
        {"tagCollection", library.tagCollection},
        {"tagA", library.tagA},
        {"tagB", library.tagB},
        {"label", library.label},
        {"key", key()},
    };
    // Tags are sent sorted by uuid.
    const bool tagsInOrder = library.tagA->uuid() < library.tagB->uuid();
    // Uuids differ from run to run, so the table writes "@tagA" and this looks up the uuid.
    // Numbers, booleans and plain strings come back unchanged.
    auto resolve = [&](const QVariant& value) -> QVariant {
        if (value.metaType().id() == QMetaType::QStringList) {
            QStringList list;
            for (const QString& entry : value.toStringList())
                list << (entry.startsWith(u'@')
                             ? std::static_pointer_cast<OGManagedObject>(objects.value(entry.mid(1)))->uuid()
                             : entry);
            // The table lists tagA before tagB, while the order sent depends on the uuids. If
            // tagA's uuid began with 9 and tagB's with 3, the expected pair has to be swapped. The
            // one-entry folder list is left alone.
            if (list.size() == 2 && !tagsInOrder && value.toStringList().first() == QStringLiteral("@tagA"))
                std::swap(list[0], list[1]);
            return list;
        }
        const QString text = value.toString();
        if (value.metaType().id() == QMetaType::QString && text.startsWith(u'@'))
            return std::static_pointer_cast<OGManagedObject>(objects.value(text.mid(1)))->uuid();
        return value;
    };

    // An unknown name in the table gives a null reference, which the next line reports before
    // anything dereferences it.
    const ObjectRef target = objects.value(object);
    QVERIFY(target);
    const auto ordered = m_builder->orderedBundledItem(*target);
    QVERIFY(ordered);
    QCOMPARE(ordered->keys(), keys);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QVariant actual = ordered->value(it.key());
        // Lists come back as variant lists while the table holds string lists, and two QVariants
        // of different list types do not compare equal.
        if (actual.metaType().id() == QMetaType::QVariantList)
            actual = actual.toStringList();
        QCOMPARE(actual, resolve(it.value()));
    }

    // The body is the same dictionary, in the same order, as plistlib reads it.
    const auto change = m_builder->changeForObject(*target);
    // The dictionary was checked directly above; from here on the same expectations are put to the
    // finished change, which is what gets sent.
    QVERIFY_OK(change);
    QCOMPARE(change->uuid, std::static_pointer_cast<OGManagedObject>(target)->uuid());
    QCOMPARE(change->entityName, target->entity()->name());
    // This uuid says that the body itself is encrypted. A password's dictionary is not, though it
    // holds ciphertext, so it stays empty in that row as well.
    QVERIFY(change->encryptionKeyUUID.isEmpty());
    const QJsonValue view = plistlibView(change->body);
    QCOMPARE(dictionaryKeys(view), keys);
    // The keys of the body were just found equal to this list, so checking the list checks the
    // body: neither the stored colour nor a cleartext password is among them.
    QVERIFY(!keys.contains(QStringLiteral("color")) && !keys.contains(QStringLiteral("colorData")));
    QVERIFY(!keys.contains(QStringLiteral("password")));
    // The map without order has to hold the same entries as the ordered form, with the same
    // values.
    QCOMPARE(m_builder->bundledItem(*target), std::optional<QVariantMap>(ordered->toMap()));
}

// The colour travels as "rgba(r,g,b,a)" with six decimals, and the stored
// colour data stays at home.
void OGDeviceSyncBodyBuilderTest::labelColourString_data()
{
    QTest::addColumn<OGLabelColor>("colour");
    QTest::addColumn<QString>("text");
    QTest::newRow("red") << OGLabelColor{1, 0, 0, 1} << "rgba(1.000000,0.000000,0.000000,1.000000)";
    // Binary fractions, exact in a double, so the six decimals involve no rounding.
    QTest::newRow("fractions") << OGLabelColor{0.5, 0.25, 0.125, 0.75} << "rgba(0.500000,0.250000,0.125000,0.750000)";
    // Shows rounding to the nearest sixth decimal: one third ends in 3, two thirds goes up to
    // 0.666667 where cutting off would give 0.666666.
    QTest::newRow("thirds") << OGLabelColor{1.0 / 3, 2.0 / 3, 0, 1} << "rgba(0.333333,0.666667,0.000000,1.000000)";
    // Zero components are written out like any other, so a fully transparent label still sends a
    // colour.
    QTest::newRow("transparent") << OGLabelColor{0, 0, 0, 0} << "rgba(0.000000,0.000000,0.000000,0.000000)";
}

void OGDeviceSyncBodyBuilderTest::labelColourString()
{
    QFETCH(OGLabelColor, colour);
    QFETCH(QString, text);
    auto label = insert<OGLabel>(QStringLiteral("Label"));
    label->setName(QStringLiteral("Tone"));
    label->setColor(colour);
    QVERIFY_OK(m_context->save());
    const auto change = m_builder->changeForObject(*label);
    QVERIFY_OK(change);
    const QJsonValue view = plistlibView(change->body);
    QCOMPARE(dictionaryValue(view, Builder::ItemLabelColorStringKey).toString(), text);
    // Undefined, not just empty: the key itself has to be missing from the archive.
    QVERIFY(dictionaryValue(view, QStringLiteral("colorData")).isUndefined());
}

// A collection's sort order as the state manager keeps it, else newest
// modification first; each an "NSSortDescriptor" object as plistlib reads it.
void OGDeviceSyncBodyBuilderTest::collectionSortDescriptors()
{
    // Three cases: a stored order, none stored, and stored bytes that cannot be read.
    auto sorted = insert<OGFolderCollection>(QStringLiteral("FolderCollection"));
    sorted->setName(QStringLiteral("Sorted"));
    auto unsorted = insert<OGFolderCollection>(QStringLiteral("FolderCollection"));
    unsorted->setName(QStringLiteral("Unsorted"));
    auto damaged = insert<OGTagCollection>(QStringLiteral("TagCollection"));
    damaged->setName(QStringLiteral("Damaged"));
    QVERIFY_OK(m_context->save());

    OGStateManager& state = OGStateManager::sharedStateManager();
    state.setAttribute(OGStateManager::archivedSortDescriptors(
                           {SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::CaseInsensitive),
                            SortDescriptor(QStringLiteral("dateCreated"), false)}),
                       OGStateCollectionSortDescriptorsAttribute, *sorted);
    // Unreadable state has to count as no state, so the collection still gets a body with the
    // default order instead of an error.
    state.setAttribute(QByteArray("not an archive"), OGStateCollectionSortDescriptorsAttribute, *damaged);

    // On failure the error's description is returned as the value, so the comparison that fails
    // prints the reason.
    auto descriptors = [&](const ObjectRef& collection) {
        const auto change = m_builder->changeForObject(*collection);
        return change ? dictionaryValue(plistlibView(change->body), Builder::CollectionSortDescriptorsKey)
                      : QJsonValue(change.error().debugDescription());
    };
    const QJsonArray byDateModified = {QJsonObject{
        {"$class", "NSSortDescriptor"}, {"NSKey", "dateModified"}, {"NSAscending", false}, {"NSSelector", "compare:"}}};
    QCOMPARE(descriptors(unsorted), QJsonValue(byDateModified));
    QCOMPARE(descriptors(damaged), QJsonValue(byDateModified));
    // The array's order is the priority of the sort: name first, then dateCreated among equal
    // names. A descriptor made without a comparator archives with the selector "compare:", one
    // that ignores case with "caseInsensitiveCompare:".
    QCOMPARE(descriptors(sorted), QJsonValue(QJsonArray{QJsonObject{{"$class", "NSSortDescriptor"},
                                                                    {"NSKey", "name"},
                                                                    {"NSAscending", true},
                                                                    {"NSSelector", "caseInsensitiveCompare:"}},
                                                        QJsonObject{{"$class", "NSSortDescriptor"},
                                                                    {"NSKey", "dateCreated"},
                                                                    {"NSAscending", false},
                                                                    {"NSSelector", "compare:"}}}));
}

// Blobs other than notes go as their stored bytes (ciphertext when
// encrypted, with the key's uuid), text records with no data, and the
// rest as keyed archives.
void OGDeviceSyncBodyBuilderTest::bodiesPerEntity()
{
    // Starts with an unencrypted archive blob, then encrypts the same item, so the two halves
    // differ just in the encryption.
    const Library library = makeLibrary();
    const auto pdfBlob = library.pdf->blob();
    auto change = m_builder->changeForObject(*pdfBlob);
    QVERIFY_OK(change);
    QCOMPARE(change->body, QByteArray("%PDF-1.4 not much of a manual"));
    QCOMPARE(change->entityName, QStringLiteral("PDFArchiveBlob"));
    QVERIFY(change->encryptionKeyUUID.isEmpty());

    QVERIFY(OGEncryptableItem::encryptItem(*library.pdf, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    // Asked for again after encrypting and saving, so the checks use the item's present blob
    // whether or not it is still the object held in pdfBlob.
    const auto encryptedBlob = library.pdf->blob();
    change = m_builder->changeForObject(*encryptedBlob);
    QVERIFY_OK(change);
    QCOMPARE(change->encryptionKeyUUID, key()->uuid());
    // The stored ciphertext goes out byte for byte. A note differs here: its content is repacked
    // first, so its body is encrypted anew.
    QCOMPARE(change->body, encryptedBlob->bytes());
    QCOMPARE(opensslDecrypt(change->body, masterKey()), std::optional<QByteArray>("%PDF-1.4 not much of a manual"));

    // The record holding the note's text for searching. It is still a change of its own, but its
    // body is empty.
    const auto textRecord = OGBlobBasedItem::stringRepForBlob(library.note->blob());
    QVERIFY(textRecord);
    change = m_builder->changeForObject(*textRecord);
    QVERIFY_OK(change);
    QVERIFY(change->body.isEmpty());

    change = m_builder->changeForObject(*library.tagB);
    QVERIFY_OK(change);
    // Read back with the program's own unarchiver this time, where the dictionary tests use
    // plistlib.
    const auto unarchived = KeyedArchive::unarchive(change->body);
    QVERIFY_OK(unarchived);
    QCOMPARE(unarchived->toMap().value(QStringLiteral("name")).toString(), QStringLiteral("home"));
}

void OGDeviceSyncBodyBuilderTest::displayNames()
{
    const Library library = makeLibrary();
    auto unnamed = newNote(QString(), AttributedString(QStringLiteral("text")));
    QVERIFY_OK(m_context->save());
    // A blob is shown under the name of the item it belongs to. A note without a name shows as
    // "Untitled", and so does the key, although its dictionary sends an empty name.
    const QList<std::pair<ObjectRef, QString>> cases = {
        {library.note, QStringLiteral("Groceries")}, {library.note->blob(), QStringLiteral("Groceries")},
        {unnamed, QStringLiteral("Untitled")},       {unnamed->blob(), QStringLiteral("Untitled")},
        {library.tagA, QStringLiteral("errands")},   {library.folder, QStringLiteral("Kitchen")},
        {key(), QStringLiteral("Untitled")},
    };
    // Checks the static function and the finished change against the same name, so the two cannot
    // drift apart.
    for (const auto& [object, name] : cases) {
        QCOMPARE(Builder::syncName(*object), name);
        const auto change = m_builder->changeForObject(*object);
        QVERIFY_OK(change);
        QCOMPARE(change->displayName, name);
    }
}

// The metadata keys in their order, as plistlib reads them, with the
// session's figures; the hidden smart collections are an empty array when
// the default is absent.
void OGDeviceSyncBodyBuilderTest::metadataKeysInOrder()
{
    QVERIFY(m_stack.coordinator->addInMemoryStore());
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    QVERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    newNote(QStringLiteral("one"), AttributedString(QStringLiteral("1")));
    newNote(QStringLiteral("two"), AttributedString(QStringLiteral("2")));
    // In the trash, and therefore not counted: of the three notes, the metadata reports two.
    newNote(QStringLiteral("gone"), AttributedString(QStringLiteral("3")))->setInTrash(true);
    QVERIFY_OK(m_context->save());

    // The default the manager registers travels as it is.
    const QVariant registered = UserDefaults::standardUserDefaults().objectForKey(
        OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey);
    // Keeps the comparison below from passing on two empty lists.
    QVERIFY(!registered.toList().isEmpty());
    // The size is larger than 32 bits can hold (4294967295), so a narrowing on the way would show.
    // It lies far below 2^53, so reading it back as a double is exact.
    auto body = m_builder->metadataBody(42, 123456789012ull);
    QVERIFY_OK(body);
    QJsonValue view = plistlibView(*body);
    QCOMPARE(dictionaryKeys(view), (QStringList{"OGDeviceSyncMachineNameKey", "OGDeviceSyncConsoleUserNameKey",
                                                "OGDeviceSyncHiddenSmartCollections",
                                                "OGDeviceSyncItemsInThisSessionKey", "OGDeviceSyncDatabaseSizeOnDisk",
                                                "OGDeviceSyncConversationVersion", "OGDeviceSyncItemsInLibrary"}));
    QCOMPARE(dictionaryValue(view, Builder::MachineNameKey).toString(), OGComputerName());
    QCOMPARE(dictionaryValue(view, Builder::ConsoleUserNameKey).toString(), OGUserFullName());
    // The line above would also hold if both names were empty; this rules that out.
    QVERIFY(!OGUserFullName().isEmpty());
    QCOMPARE(dictionaryValue(view, Builder::HiddenSmartCollectionsKey),
             QJsonValue(QJsonArray::fromStringList(registered.toStringList())));
    QCOMPARE(dictionaryValue(view, Builder::ItemsInThisSessionKey).toDouble(), 42.0);
    QCOMPARE(dictionaryValue(view, Builder::DatabaseSizeOnDiskKey).toDouble(), 123456789012.0);
    QCOMPARE(dictionaryValue(view, Builder::ConversationVersionKey).toInt(), 3);
    QCOMPARE(dictionaryValue(view, Builder::ItemsInLibraryKey).toInt(), 2);

    // Absent altogether: an empty array, and the keys after it still follow.
    DefaultsServices nextLaunch; // registered defaults are gone
    QVERIFY(!UserDefaults::standardUserDefaults().contains(
        OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey));
    // Zero items and zero size are sent as figures too; the size check below still counts all
    // seven keys.
    body = m_builder->metadataBody(0, 0);
    QVERIFY_OK(body);
    view = plistlibView(*body);
    QCOMPARE(dictionaryValue(view, Builder::HiddenSmartCollectionsKey), QJsonValue(QJsonArray()));
    QCOMPARE(dictionaryKeys(view).size(), 7);
    // Comes from the library and not from the arguments, so it is still two although the session's
    // count is now 0.
    QCOMPARE(dictionaryValue(view, Builder::ItemsInLibraryKey).toInt(), 2);

    // A list the user chose goes out as set, in its order.
    UserDefaults::standardUserDefaults().setObject(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey,
                                                   QStringList{QStringLiteral("uuid-1"), QStringLiteral("uuid-2")});
    body = m_builder->metadataBody(0, 0);
    QVERIFY_OK(body);
    QCOMPARE(dictionaryValue(plistlibView(*body), Builder::HiddenSmartCollectionsKey),
             QJsonValue(QJsonArray{"uuid-1", "uuid-2"}));
}

// Every note package unzip accepts: one top folder "<name>.rtfd/" holding
// "TXT.rtf" (and the attachment), whose text pandoc reads.
void OGDeviceSyncBodyBuilderTest::notePackagesOfEveryKind()
{
    // Needed by the "Secret" case alone, but made once before any note is encrypted.
    createKey();
    AttributedString rich(QStringLiteral("Plain and "));
    TextAttributes bold;
    bold.bold = true;
    rich.append(QStringLiteral("bold"), bold);
    AttributedString withPicture(QStringLiteral("Before the picture "));
    withPicture.append(AttributedString::fromAttachment(
        TextAttachment(QStringLiteral("tile.png"), writtenByQt(twoColourImage(), "PNG"))));
    withPicture.append(AttributedString(QStringLiteral(" after it")));

    // plain is compared as the beginning of what pandoc reads, not the whole. attachment is the
    // entry name expected after TXT.rtf, empty for none.
    struct Case
    {
        QString name;
        AttributedString text;
        QString plain;
        bool encrypt = false;
        QString attachment;
    };
    // "Pictured" expects just the words before the image, so the test does not depend on how
    // pandoc renders a picture in plain text. The last case has no name and has to land in
    // "Untitled.rtfd/".
    const QList<Case> cases = {
        {QStringLiteral("Plain"), AttributedString(QStringLiteral("Just words.")), QStringLiteral("Just words.")},
        {QStringLiteral("Rich"), rich, QStringLiteral("Plain and bold")},
        {QStringLiteral("Pictured"), withPicture, QStringLiteral("Before the picture"), false,
         QStringLiteral("tile.png")},
        {QStringLiteral("Café ünïcödé"), AttributedString(QStringLiteral("naïve text")), QStringLiteral("naïve text")},
        {QStringLiteral("Secret"), AttributedString(QStringLiteral("locked words")), QStringLiteral("locked words"),
         true},
        {QString(), AttributedString(QStringLiteral("nameless")), QStringLiteral("nameless")},
    };
    QList<std::shared_ptr<OGNote>> notes;
    for (const Case& c : cases) {
        notes << newNote(c.name, c.text);
        if (c.encrypt)
            QVERIFY(OGEncryptableItem::encryptItem(*notes.last(), OGRequestReasonEncrypting));
    }
    QVERIFY_OK(m_context->save());

    // The bodies are asked for after one common save, so one builder handles plain, pictured and
    // encrypted notes in a row.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases.at(i);
        const auto change = m_builder->changeForObject(*notes.at(i)->blob());
        QVERIFY_OK(change);
        QCOMPARE(change->entityName, QStringLiteral("NoteBlob"));
        QByteArray zip = change->body;
        // If openssl cannot decrypt the body, zip becomes empty and the unzip check below fails
        // with unzip's own report.
        if (c.encrypt) {
            QCOMPARE(change->encryptionKeyUUID, key()->uuid());
            zip = opensslDecrypt(zip, masterKey()).value_or(QByteArray());
        }
        const PackageCheck check = checkPackage(zip);
        QVERIFY2(check.unzipAccepts, check.unzipReport.constData());
        const QString top = (c.name.isEmpty() ? QStringLiteral("Untitled") : c.name) + QStringLiteral(".rtfd/");
        QStringList expected = {top, top + QStringLiteral("TXT.rtf")};
        // The attachment sits beside TXT.rtf in the top folder and after it in the archive; the
        // comparison covers the order.
        if (!c.attachment.isEmpty())
            expected << top + c.attachment;
        QCOMPARE(check.names, expected);
        QVERIFY2(check.plainText.startsWith(c.plain), qPrintable(check.plainText));
    }
}

void OGDeviceSyncBodyBuilderTest::emptyNoteSaysSo()
{
    // Even with nothing in it the note gets a complete package with both entries, and the sentence
    // stands in its text.
    auto note = newNote(QStringLiteral("Blank"), AttributedString());
    QVERIFY_OK(m_context->save());
    const auto change = m_builder->changeForObject(*note->blob());
    QVERIFY_OK(change);
    const PackageCheck check = checkPackage(change->body);
    QVERIFY2(check.unzipAccepts, check.unzipReport.constData());
    QCOMPARE(check.names, (QStringList{"Blank.rtfd/", "Blank.rtfd/TXT.rtf"}));
    QCOMPARE(check.plainText, QStringLiteral("(this note has no content)"));
}

// A locked note is opened for device sync without a prompt when the device
// sync password opens the key, packed, encrypted again under the note's own
// key (openssl reads it with the master key), and closed again.
void OGDeviceSyncBodyBuilderTest::encryptedNoteTravelsUnderItsKey()
{
    createKey();
    auto note = newNote(QStringLiteral("Diary"), AttributedString(QStringLiteral("dear diary")));
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    // Saved first, then locked, so the builder has to open the stored ciphertext. The device sync
    // password is set after that and is the one way in that needs no prompt.
    lockEverything();
    m_store.deviceSyncPassword = Master;

    const auto blob = std::dynamic_pointer_cast<OGNoteBlob>(note->blob());
    // Confirms the starting point: with the cleartext still in memory, the builder would not need
    // the key and the test would show nothing.
    QVERIFY(!blob->cleartextBytes());
    const auto change = m_builder->changeForObject(*blob);
    QVERIFY_OK(change);
    // Counts from createKey, which cleared the prompts, so encrypting the note did not ask either.
    QCOMPARE(m_panels->prompts().size(), 0);
    QCOMPARE(change->encryptionKeyUUID, key()->uuid());
    // A first look at the raw body; the decryption that follows shows that the package really is
    // inside.
    QVERIFY(!change->body.contains("dear diary"));
    const auto zip = opensslDecrypt(change->body, masterKey());
    QVERIFY(zip);
    const PackageCheck check = checkPackage(*zip);
    QVERIFY2(check.unzipAccepts, check.unzipReport.constData());
    QCOMPARE(check.names, (QStringList{"Diary.rtfd/", "Diary.rtfd/TXT.rtf"}));
    QCOMPARE(check.plainText, QStringLiteral("dear diary"));
    // Our own reader takes the decrypted package as a note's content too.
    const auto decoded = OGNoteBlob::decodeContent(*zip);
    QVERIFY_OK(decoded);
    QCOMPARE(decoded->string(), QStringLiteral("dear diary"));
    QVERIFY2(!blob->cleartextBytes(), "the cleartext stays in memory after the body was built");
}

// A note's body is built again only when what it is made from changed: its
// text, its name (the package's folder); an unchanged note, in this session
// or the next, gets what the last send built, the same package a builder
// that never saw the note makes.
void OGDeviceSyncBodyBuilderTest::noteBodyBuiltOncePerChange()
{
    auto note = newNote(QStringLiteral("Recipe"), AttributedString(QStringLiteral("first words")));
    auto other = newNote(QStringLiteral("Other"), AttributedString(QStringLiteral("other words")));
    QVERIFY_OK(m_context->save());
    // Asks the test's own builder, which may answer from what it kept. An error comes back as an
    // empty body.
    const auto bodyOf = [this](OGNote& n) {
        const auto change = m_builder->changeForObject(*n.blob());
        return change ? change->body : QByteArray();
    };
    // Uses a new builder that has kept nothing and so has to build. It has its own counter, so
    // m_builder's count is not affected.
    const auto freshBodyOf = [this](OGNote& n) {
        Builder fresh(*m_context);
        const auto change = fresh.changeForObject(*n.blob());
        return change ? change->body : QByteArray();
    };

    // Followed by the counter, this shows who did the work: 1 after this build, 2 once the other
    // note is built, 3 after new text, 4 after the rename, with no step for a repeated request.
    const QByteArray first = bodyOf(*note);
    QVERIFY(!first.isEmpty());
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(1));
    // Two separate builds are compared by their entries, since the dates in them may differ. The
    // next line can compare raw bytes because it expects the very same body back.
    QCOMPARE(zipfileEntries(first), zipfileEntries(freshBodyOf(*note)));
    QCOMPARE(bodyOf(*note), first);
    // Ending a session clears its state but not the kept bodies; the count stays at 1.
    m_builder->resetSessionState();
    QCOMPARE(bodyOf(*note), first);
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(1));
    QVERIFY(!bodyOf(*other).isEmpty());
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(2));
    // Turned back into a fault, as the session does after each send: still unchanged.
    m_context->refresh(note->blob(), false);
    QCOMPARE(bodyOf(*note), first);
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(2));

    QVERIFY_OK(note->setAttributedStringValue(AttributedString(QStringLiteral("second words"))));
    QVERIFY_OK(m_context->save());
    const QByteArray changedText = bodyOf(*note);
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(3));
    QCOMPARE(checkPackage(changedText).plainText, QStringLiteral("second words"));
    QCOMPARE(zipfileEntries(changedText), zipfileEntries(freshBodyOf(*note)));

    // The name is stored on the note and not on its blob, yet it decides the package's folder, so
    // the kept body must not be used again.
    note->setName(QStringLiteral("Renamed"));
    QVERIFY_OK(m_context->save());
    const PackageCheck renamed = checkPackage(bodyOf(*note));
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(4));
    QCOMPARE(renamed.names, (QStringList{"Renamed.rtfd/", "Renamed.rtfd/TXT.rtf"}));
    QCOMPARE(renamed.plainText, QStringLiteral("second words"));
    // Two requests for the note that was left alone: changes to its neighbour did not cost it its
    // kept body, so the count stays at 4.
    QCOMPARE(bodyOf(*other), bodyOf(*other));
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(4));
}

// What is kept of an encrypted note is the package encrypted under its key:
// no cleartext, and an unchanged note is sent again without opening it (no
// prompt, even when the key is locked).
void OGDeviceSyncBodyBuilderTest::keptEncryptedBodyHoldsNoCleartext()
{
    // The first half looks at what is kept, the second sends it again with the key locked.
    createKey();
    auto note = newNote(QStringLiteral("Diary"), AttributedString(QStringLiteral("dear diary")));
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    const auto blob = note->blob();

    const auto change = m_builder->changeForObject(*blob);
    QVERIFY_OK(change);
    // Kept bodies are found by the blob's object id, not the note's.
    const std::optional<QByteArray> kept = m_builder->keptNoteBody(blob->objectID());
    QVERIFY(kept);
    QCOMPARE(*kept, change->body);
    QVERIFY(!kept->contains("dear diary"));
    // A zip archive stores entry names uncompressed, so even a compressed package would contain
    // "TXT.rtf". Its absence shows that the whole package was encrypted and not just its text.
    QVERIFY(!kept->contains("TXT.rtf"));
    const auto zip = opensslDecrypt(*kept, masterKey());
    QVERIFY(zip);
    QCOMPARE(checkPackage(*zip).plainText, QStringLiteral("dear diary"));

    lockEverything();
    // Any prompt would now be cancelled and the build would fail, so success below means the
    // builder did not need the key.
    m_panels->cancel(Panel::Authentication);
    m_builder->resetSessionState();
    const auto again = m_builder->changeForObject(*blob);
    QVERIFY_OK(again);
    // The same bytes, with the count still at 1: the kept ciphertext went out as it was, neither
    // opened nor encrypted again.
    QCOMPARE(again->body, *kept);
    QCOMPARE(again->encryptionKeyUUID, key()->uuid());
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(1));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 0);
    // Sending from what was kept also leaves the blob closed.
    QVERIFY(!std::static_pointer_cast<OGBlob>(blob)->cleartextBytes());
}

// A plain note's body built away from the send (as the worker builds it)
// is the package the send builds. The builder sends one it is offered only
// while it was built from the note as it stands; offered after the note's
// text, name or the default font changed, it is passed over and the note
// built anew.
void OGDeviceSyncBodyBuilderTest::noteBuiltAheadIsTakenWhileCurrent_data()
{
    // The change column names what is altered after the body was built ahead; empty means nothing.
    // Folder and text describe the package that has to be sent in the end.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("folder"); // of the package sent
    QTest::addColumn<QString>("text");
    QTest::newRow("unchanged") << QString() << "Recipe.rtfd/"
                               << "Before the picture";
    QTest::newRow("text") << "text"
                          << "Recipe.rtfd/"
                          << "second words";
    QTest::newRow("name") << "name"
                          << "Renamed.rtfd/"
                          << "Before the picture";
    // A new font alters neither the folder nor the words, so these columns equal the unchanged
    // row's. That the note was built anew shows in the builder's count and in the differing bytes.
    QTest::newRow("font") << "font"
                          << "Recipe.rtfd/"
                          << "Before the picture";
}

void OGDeviceSyncBodyBuilderTest::noteBuiltAheadIsTakenWhileCurrent()
{
    QFETCH(QString, change);
    QFETCH(QString, folder);
    QFETCH(QString, text);
    // A picture in the note makes the package built ahead carry an attachment as well, so the
    // comparison of entries covers its file too.
    AttributedString pictured(QStringLiteral("Before the picture "));
    pictured.append(AttributedString::fromAttachment(
        TextAttachment(QStringLiteral("tile.png"), writtenByQt(twoColourImage(), "PNG"))));
    auto note = newNote(QStringLiteral("Recipe"), pictured);
    QVERIFY_OK(m_context->save());
    const ManagedObjectID blob = note->blob()->objectID();

    // The font is passed in, since the function is static and knows no session. The result records
    // what it was built from, which the builder later compares with the note as it stands.
    TextAttributes font = OGNoteGetDefaultFont();
    const std::optional<Builder::NoteBody> ahead = Builder::plainNoteBody(*note->blob(), font);
    QVERIFY(ahead);
    {
        // As a session's own context reads the note.
        OGManagedObjectContext sessions(m_stack.coordinator);
        auto stored = sessions.existingObjectWithID(blob);
        // Two checks: the fetch succeeded, and it found an object. The next line dereferences both
        // layers.
        QVERIFY(stored && *stored);
        QCOMPARE(zipfileEntries(ahead->body), zipfileEntries(Builder(sessions).changeForObject(**stored)->body));
    }

    // The font default belongs to the whole process. The guard removes it even when a check below
    // returns early, so the following rows start from the usual font.
    const auto restoreFont =
        qScopeGuard([] { UserDefaults::standardUserDefaults().removeObject(OGNote::NoteFontKey); });
    if (change == "text") {
        QVERIFY_OK(note->setAttributedStringValue(AttributedString(QStringLiteral("second words"))));
    } else if (change == "name") {
        note->setName(QStringLiteral("Renamed"));
    } else if (change == "font") {
        // Five points more, written as "family,size". Reading it back below confirms that the
        // default really changed; otherwise the row would repeat the unchanged one.
        font.fontSize += 5;
        UserDefaults::standardUserDefaults().setObject(OGNote::NoteFontKey,
                                                       QStringLiteral("%1,%2").arg(font.fontFamily).arg(font.fontSize));
        QCOMPARE(OGNoteGetDefaultFont(), font);
    }
    // In the rows that alter the note, the change is stored before the builder compares the
    // offered body with it.
    QVERIFY_OK(m_context->save());

    QList<ManagedObjectID> asked;
    // Offers the same body whatever happened to the note and records each request. Whether it is
    // out of date is for the builder to find out.
    m_builder->setNoteBodySource([&](const ManagedObjectID& id) -> std::optional<Builder::NoteBody> {
        asked << id;
        return ahead;
    });
    const auto sent = m_builder->changeForObject(*note->blob());
    QVERIFY_OK(sent);
    QCOMPARE(asked, QList<ManagedObjectID>{blob});
    // A body taken over does not count as built: 0 when the note is unchanged, 1 when the offer
    // was passed over.
    QCOMPARE(m_builder->noteBodiesBuilt(), quint64(change.isEmpty() ? 0 : 1));
    // Equal bytes are expected exactly when nothing changed; in the other rows the same bytes
    // would mean an outdated package was sent.
    QCOMPARE(sent->body == ahead->body, change.isEmpty());
    // The body sent is kept whether it was offered or built here.
    QCOMPARE(m_builder->keptNoteBody(blob), std::optional<QByteArray>(sent->body));
    const PackageCheck check = checkPackage(sent->body);
    QCOMPARE(check.names.value(0), folder);
    QVERIFY2(check.plainText.startsWith(text), qPrintable(check.plainText));
    // Kept now: the next send asks nobody.
    QVERIFY_OK(m_builder->changeForObject(*note->blob()));
    // Still the one request from the first send, in every row.
    QCOMPARE(asked.size(), 1);
}

// The worker builds the plain notes among a session's events past the one
// the session builds itself, in a context of its own: no archive, no
// encrypted note (its key is the main thread's to ask for). It hands each
// body over once, drops those of events the session passed, and holds no
// more than its limit until the session takes some.
void OGDeviceSyncBodyBuilderTest::workerBuildsPlainNotesAhead()
{
    // Of the seven events below, two are the worker's to build. The first belongs to the session,
    // the second is a note and not its blob, the fourth a delete, the fifth an archive and the
    // sixth an encrypted note; that leaves "Plain" and "Last".
    createKey();
    auto first = newNote(QStringLiteral("First"), AttributedString(QStringLiteral("first words")));
    auto plain = newNote(QStringLiteral("Plain"), AttributedString(QStringLiteral("plain words")));
    auto pdf = insert<OGBlobBasedItem>(QStringLiteral("PDFArchive"));
    pdf->setName(QStringLiteral("Manual"));
    pdf->blob()->setData(QByteArray("%PDF-1.4 not much of a manual"));
    auto secret = newNote(QStringLiteral("Secret"), AttributedString(QStringLiteral("locked words")));
    QVERIFY(OGEncryptableItem::encryptItem(*secret, OGRequestReasonEncrypting));
    auto last = newNote(QStringLiteral("Last"), AttributedString(QStringLiteral("last words")));
    // The worker reads the notes in its own context through the coordinator, so they have to be
    // stored before it starts.
    QVERIFY_OK(m_context->save());
    // A session's objects in order; the empty URI is a delete's.
    const QList<QUrl> events{
        first->blob()->objectID().uri(), plain->objectID().uri(),          plain->blob()->objectID().uri(), QUrl(),
        pdf->blob()->objectID().uri(),   secret->blob()->objectID().uri(), last->blob()->objectID().uri()};
    const TextAttributes font = OGNoteGetDefaultFont();
    const auto idOf = [](const std::shared_ptr<OGNote>& note) { return note->blob()->objectID(); };

    OGDeviceSyncNoteBodyWorker worker(m_stack.coordinator);
    worker.start(events, font);
    // Waits for the count instead of a fixed time. Two is the final figure, so the takes below do
    // not race the worker.
    QVERIFY(waitFor([&] { return worker.bodiesBuilt() == 2; }, 20000));
    std::optional<Builder::NoteBody> taken = worker.take(idOf(plain));
    QVERIFY(taken);
    const std::optional<Builder::NoteBody> expected = Builder::plainNoteBody(*plain->blob(), font);
    // Compares what the bodies were made from, and the next line compares the packages, so the
    // worker's result is one the builder would accept.
    QVERIFY(taken->hasSourcesOf(*expected));
    QCOMPARE(zipfileEntries(taken->body), zipfileEntries(expected->body));
    // Taking moves the body out, so a second request finds nothing.
    QVERIFY(!worker.take(idOf(plain)));
    QVERIFY(!worker.take(idOf(first)));
    QVERIFY(!worker.take(idOf(secret)));
    // The session went past the last note without taking its body.
    for (qsizetype i = 0; i < events.size(); ++i)
        worker.advance();
    // The count of two shows that this body had been built; moving seven events on dropped it.
    QVERIFY(!worker.take(idOf(last)));
    worker.stop();
    QCOMPARE(worker.bodiesBuilt(), quint64(2));

    // Room for one body: the worker waits with it until it is taken.
    OGDeviceSyncNoteBodyWorker narrow(m_stack.coordinator, 1);
    // Over the same events this worker builds "Plain" and then has no room for "Last".
    narrow.start(events, font);
    QVERIFY(waitFor([&] { return narrow.bodiesBuilt() == 1; }, 20000));
    // Stopping has to work while the worker waits for room; the count stays at 1.
    narrow.stop();
    QCOMPARE(narrow.bodiesBuilt(), quint64(1));
    // The count runs on across restarts: this run builds "Plain" again and makes it 2. Taking that
    // body frees the one place, "Last" is built and makes it 3.
    narrow.start(events, font);
    QVERIFY(waitFor([&] { return narrow.bodiesBuilt() == 2; }, 20000));
    QVERIFY(narrow.take(idOf(plain)));
    QVERIFY(waitFor([&] { return narrow.bodiesBuilt() == 3; }, 20000));
    taken = narrow.take(idOf(last));
    QVERIFY(taken);
    QCOMPARE(checkPackage(taken->body).plainText, QStringLiteral("last words"));
}

// A body that cannot be built is an error, never an empty or placeholder
// body that would overwrite the device's copy.
void OGDeviceSyncBodyBuilderTest::unbuildableBodiesAreErrors()
{
    // Three notes and archives, each failing for its own reason: no key, content that cannot be
    // read, and an item without its blob.
    createKey();
    auto locked = newNote(QStringLiteral("Locked"), AttributedString(QStringLiteral("secret")));
    QVERIFY(OGEncryptableItem::encryptItem(*locked, OGRequestReasonEncrypting));
    auto damaged = newNote(QStringLiteral("Damaged"), AttributedString(QStringLiteral("fine so far")));
    auto orphan = insert<OGBlobBasedItem>(QStringLiteral("PDFArchive"));
    orphan->setName(QStringLiteral("Orphan"));
    QVERIFY_OK(m_context->save());
    // Begins with the signature of a zip entry, so it looks like a package, but what follows
    // cannot be unpacked.
    damaged->blob()->setBytes(QByteArray("PK\x03\x04", 4) + " this is no zip archive at all");
    // Deleted after the first save, so the store is left with an archive item that has lost its
    // blob.
    m_context->deleteObject(orphan->blob());
    QVERIFY_OK(m_context->save());
    lockEverything();

    // With the key locked and the panel cancelled there is no way to open the note, which has to
    // surface as its own error and not as a failed conversion.
    m_panels->cancel(Panel::Authentication);
    auto change = m_builder->changeForObject(*locked->blob());
    QVERIFY(!change);
    QVERIFY(change.error().is(Builder::ErrorDomain, Builder::NoKeyError));

    change = m_builder->changeForObject(*damaged->blob());
    QVERIFY(!change);
    QVERIFY2(change.error().is(Builder::ErrorDomain, Builder::ConversionFailedError),
             qPrintable(change.error().debugDescription()));

    // Without its blob the item gets no dictionary at all, instead of one with the blob's uuid
    // missing.
    QVERIFY(!m_builder->bundledItem(*orphan));
    change = m_builder->changeForObject(*orphan);
    QVERIFY(!change);
    QVERIFY(change.error().is(Builder::ErrorDomain, Builder::NoItemDictionaryError));
}

// After the user cancels the password panel once, the other encrypted notes
// of the session fail without asking again; the next session asks anew.
void OGDeviceSyncBodyBuilderTest::cancelledPromptIsNotRepeatedInASession()
{
    // Three locked notes under one key, so that asking once for the session can be told from
    // asking once for each note.
    createKey();
    QList<std::shared_ptr<OGNote>> notes;
    for (int i = 0; i < 3; ++i) {
        notes << newNote(QStringLiteral("Locked %1").arg(i), AttributedString(QStringLiteral("secret %1").arg(i)));
        QVERIFY(OGEncryptableItem::encryptItem(*notes.last(), OGRequestReasonEncrypting));
    }
    QVERIFY_OK(m_context->save());
    lockEverything();

    // Built ahead of its turn, a note never asks, and that it could not
    // be built then keeps no one from asking when its turn comes.
    const auto unasked = m_builder->changeForObject(*notes.first()->blob(), false);
    // The second argument, false, forbids prompting. The error is the same as after a refusal, but
    // no panel was shown and nothing is remembered as refused.
    QVERIFY(!unasked);
    QVERIFY(unasked.error().is(Builder::ErrorDomain, Builder::NoKeyError));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 0);
    QVERIFY(!m_builder->passwordPromptRefused());

    // The first of the three notes brings up the panel and is refused; the other two fail without
    // one, so the count ends at 1 and not 3.
    m_panels->cancel(Panel::Authentication);
    for (const auto& note : notes)
        QVERIFY(!m_builder->changeForObject(*note->blob()));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    QVERIFY(m_builder->passwordPromptRefused());

    // Forgets the refusal, so the next note may ask again. The failures were not kept either: the
    // same three notes build now.
    m_builder->resetSessionState();
    m_panels->enterPassword(Master);
    for (const auto& note : notes)
        QVERIFY_OK(m_builder->changeForObject(*note->blob()));
    // One more than before: after the password was entered for the first note, the key is open for
    // the other two.
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 2);
    QCOMPARE(m_panels->prompts().last().requestReason, unsigned(OGRequestReasonDeviceSync));
}

// A note's name becomes one folder name inside the package: never a path,
// never hidden, never longer than 200 bytes of UTF-8.
void OGDeviceSyncBodyBuilderTest::hostileNoteNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    // Slashes become dashes and leading dots go: "../../escape" ends as "-..-escape". The dots in
    // the middle may stay, since without a slash they lead nowhere.
    QTest::newRow("parent folders") << "../../escape"
                                    << "-..-escape";
    QTest::newRow("absolute path") << "/etc/passwd"
                                   << "-etc-passwd";
    QTest::newRow("hidden") << ".bashrc"
                            << "bashrc";
    // Nothing is left once the leading dots are gone, so the name falls back to the one an unnamed
    // note gets.
    QTest::newRow("only dots") << "..."
                               << "Untitled";
    // Each control character becomes one dash, so the two at the end give two. 0x7f, which lies
    // above the printable ASCII range, counts as one as well.
    QTest::newRow("control characters") << QStringLiteral("line\nbreak\ttab\x01\x7f") << "line-break-tab--";
    // Put together from pieces because a string literal handled as a C string would end at the
    // NUL.
    QTest::newRow("NUL") << QString(QStringLiteral("nul") + QChar(0) + QStringLiteral("byte")) << "nul-byte";
    QTest::newRow("long ASCII") << QString(300, u'x') << QString(200, u'x');
    // Each é takes two bytes, so 150 of them are 300 bytes and the limit of 200 leaves 100.
    QTest::newRow("two-byte characters cut whole") << QString(150, u'é') << QString(100, u'é');
    // The 199 letters leave one byte, too little for the next é, so the result is 199 bytes long
    // and not a name ending in half a character.
    QTest::newRow("odd cut of two-byte characters") << QString(199, u'x') + QStringLiteral("éé") << QString(199, u'x');
    // Four bytes each: 60 come to 240, and 50 fill the 200 exactly. In a QString each is a pair of
    // units, which must not be parted either.
    QTest::newRow("emoji cut whole") << QStringLiteral("😀").repeated(60) << QStringLiteral("😀").repeated(50);
}

void OGDeviceSyncBodyBuilderTest::hostileNoteNames()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    // First the function on its own, then the whole way through a saved note, to show that the
    // builder applies it to the package.
    QCOMPARE(Builder::safePackageName(name), folder);
    QVERIFY(Builder::safePackageName(name).toUtf8().size() <= Builder::MaximumPackageNameBytes);

    auto note = newNote(name, AttributedString(QStringLiteral("hostile")));
    QVERIFY_OK(m_context->save());
    const auto change = m_builder->changeForObject(*note->blob());
    QVERIFY_OK(change);
    const PackageCheck check = checkPackage(change->body);
    QVERIFY2(check.unzipAccepts, check.unzipReport.constData());
    // The ending is added after the cut, so the limit of 200 bytes covers the name before ".rtfd"
    // and not the whole folder name.
    QCOMPARE(check.names, (QStringList{folder + ".rtfd/", folder + ".rtfd/TXT.rtf"}));
    QCOMPARE(check.plainText, QStringLiteral("hostile"));
}

// The package is written in a folder of its own, not under the note's name
// in the shared temporary folder: what another user planted there (a link
// under the package's name) is neither followed nor replaced, and nothing
// is left behind.
void OGDeviceSyncBodyBuilderTest::packageStaysInsideAPrivateFolder()
{
    QTemporaryDir shared;
    QTemporaryDir elsewhere;
    // QDir::tempPath() follows TMPDIR on Unix. The guard below unsets it however the test ends,
    // since the environment belongs to the whole process.
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    auto restore = qScopeGuard([] { qunsetenv("TMPDIR"); });
    // If the variable had no effect, the planted links would lie where nothing looks and the test
    // would pass for no reason.
    QCOMPARE(QDir::tempPath(), shared.path());
    const QString planted = shared.filePath(QStringLiteral("Planted.rtfd"));
    // One link stands where the package's folder would go and points at a real folder. The other
    // stands where its archive would go and points at a name that does not exist, so writing
    // through it would create "stolen.zip" in elsewhere.
    QVERIFY(QFile::link(elsewhere.path(), planted));
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("stolen.zip")), planted + QStringLiteral(".zip")));

    const auto zip = Builder::rtfdZipData(AttributedString(QStringLiteral("private words")), QStringLiteral("Planted"));
    QVERIFY_OK(zip);
    QCOMPARE(checkPackage(*zip).plainText, QStringLiteral("private words"));
    // Empty means that nothing was written through either link.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // QDir::System is needed because Qt otherwise leaves out links whose target does not exist.
    // Exactly the two planted names remain, so the builder's own folder is gone again, as is the
    // one checkPackage used.
    QCOMPARE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
             (QStringList{"Planted.rtfd", "Planted.rtfd.zip"}));
}

// The benchmarks' library of every kind: the counts its header promises, and
// every note of it a package unzip accepts, pandoc reading the first twenty.
void OGDeviceSyncBodyBuilderTest::generatedLibraryOfEveryKind()
{
    // Small sizes keep the run short. The generator is told not to store the device sync password,
    // because the test sets it itself after the library is made.
    BenchLibrary::ContentShape shape;
    shape.items = 300;
    shape.tags = 20;
    shape.folders = 5;
    shape.tagCollections = 4;
    shape.noteBytes = 300;
    shape.archiveBytes = 1500;
    shape.largeArchives = 2;
    shape.largeArchiveBytes = 200000;
    shape.storeDeviceSyncPassword = false;
    const BenchLibrary::GeneratedContent made = BenchLibrary::makeContentLibrary(m_stack.coordinator, shape);
    // The generator answered the panels itself; these answer from here on.
    m_panels = std::make_unique<OGScriptedPasswordPanels>();
    m_store.deviceSyncPassword = shape.masterPassword;

    // The parts add up to the total: 120 notes, 90 archives and 30 each of passwords, serial
    // numbers and bookmarks make 300.
    QCOMPARE(made.items, 300);
    QCOMPARE(made.notes, 120);
    QCOMPARE(made.pdfArchives + made.webArchives + made.imageArchives, 90);
    QCOMPARE(made.passwords, 30);
    QCOMPARE(made.serialNumbers, 30);
    QCOMPARE(made.bookmarks, 30);
    QCOMPARE(made.largeArchives, 2);
    QCOMPARE(made.tags, 20);
    QCOMPARE(made.labels, 7);
    QCOMPARE(made.folders, 5);
    QCOMPARE(made.tagCollections, 4);
    // With none of either, the closing comparisons would hold as 0 = 0.
    QVERIFY(made.notesWithAttachments > 0);
    QVERIFY(made.encrypted > 0);

    // The generator wrote through the coordinator, so the blobs are fetched from the store into
    // the test's own context.
    const auto* noteBlobEntity = m_stack.coordinator->model()->entity(QStringLiteral("NoteBlob"));
    const auto blobs = m_context->fetchObjects(FetchRequest(noteBlobEntity));
    QVERIFY_OK(blobs);
    QCOMPARE(blobs->size(), 120);
    const QByteArray master = key()->unwrapMasterKey(shape.masterPassword).value_or(QByteArray());
    // A failed unwrap gives an empty key, which is caught here and not as a decryption failure
    // further down.
    QCOMPARE(master.size(), OGEncryptionKey::MasterKeyLength);
    // Counted from the bodies and compared with the generator's figures at the end. Notes are 120
    // of the 210 notes and archives, which is 4 of 7: with 14 encrypted objects, 8 notes are
    // expected here.
    qsizetype encrypted = 0;
    qsizetype withAttachments = 0;
    for (qsizetype i = 0; i < blobs->size(); ++i) {
        auto blob = std::dynamic_pointer_cast<OGNoteBlob>(blobs->at(i));
        const auto change = m_builder->changeForObject(*blob);
        QVERIFY_OK(change);
        QByteArray zip = change->body;
        // The change itself says whether its body is encrypted; the package is then checked the
        // same way in both cases.
        if (!change->encryptionKeyUUID.isEmpty()) {
            ++encrypted;
            zip = opensslDecrypt(zip, master).value_or(QByteArray());
        }
        // unzip tests all 120 packages, while reading the text, which costs two more programs for
        // each, is limited to the first twenty.
        const PackageCheck check = checkPackage(zip, i < 20);
        QVERIFY2(check.unzipAccepts, check.unzipReport.constData());
        // The expected folder is worked out from the change's display name, so the generated names
        // need not be known here.
        const QString top = Builder::safePackageName(change->displayName) + QStringLiteral(".rtfd/");
        QCOMPARE(check.names.value(0), top);
        QCOMPARE(check.names.value(1), top + QStringLiteral("TXT.rtf"));
        // The folder and TXT.rtf are two entries; anything beyond them is an attachment. The
        // comparison adds 1 or 0.
        withAttachments += check.names.size() > 2;
        if (i < 20) {
            // The expected text comes from the stored bytes, decrypted by openssl where needed,
            // and so does not pass through the builder.
            const auto stored = OGNoteBlob::decodeContent(
                blob->isEncrypted() ? opensslDecrypt(blob->bytes(), master).value_or(QByteArray()) : blob->bytes());
            QVERIFY_OK(stored);
            // Whitespace is folded as in checkPackage, because pandoc wraps long lines. Thirty
            // characters are enough to tell that the right text is in the package.
            const QString start = stored->string().simplified().left(30);
            QVERIFY2(check.plainText.startsWith(start), qPrintable(check.plainText.left(60) + " / " + start));
        }
    }
    // Four of the seven notes and archives of an encrypted round are notes.
    QCOMPARE(encrypted * 7, made.encrypted * 4);
    // Counted over all notes, including those whose text was not read, since the list of names is
    // enough for it.
    QCOMPARE(withAttachments, made.notesWithAttachments);
}

// The test class is declared in a source file and not in a header, so the code moc generates for
// it is included at the end, where the class is complete.
VARNOTH_TEST_MAIN(OGDeviceSyncBodyBuilderTest)
#include "tst_OGDeviceSyncBodyBuilder.moc"
