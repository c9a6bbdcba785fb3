/*
 * Runs the content index against a real SQLite library in a scratch folder and checks what it
 * finds, what it leaves on disk and how it recovers. Notes enter through Library; an index
 * attached to the same coordinator turns each save into events for its worker, so a test typically
 * saves, calls waitUntilIdle and then searches. The version, queue and lock files beside the index
 * carry its state from one session to the next, and many tests close an index, tamper with one of
 * them or with the library, and open another. init gives every test a new folder and library;
 * cleanup resets what the process shares: the registry entry, the rebuild default and the open
 * library.
 */
#include "store/search/OGBlobStringRepIndexingPolicy.h"
#include "store/search/OGManagedSearchIndex.h"
#include "store/search/OGSearchIndexEvent.h"
#include "store/search/OGSearchIndexFetchDescriptor.h"
#include "store/search/OGSearchIndexQuery.h"
#include "store/search/OGSearchIndexQueryOperation.h"
#include "support/CoreServices.h"
#include "support/TestServices.h"

#include "foundation/OGDebugRuntime.h"
#include "model/ModelEntityClasses.h"
#include "model/OGBlob.h"
#include "model/OGBlobStringRep.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedValueTransformer.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "platform/core/EventLoop.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SerialWorkQueue.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/textindex/TextIndex.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FileSizeLimit.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace objectstore;

namespace {

// The model is loaded once, on the first call, and shared from then on, so that the coordinators
// and the indexing policies of all tests refer to the same entities.
std::shared_ptr<const ManagedObjectModel> libraryModel()
{
    static auto model =
        *ManagedObjectModel::load(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/VarnothData.json"));
    return model;
}

// Rows as the sqlite3 tool prints them.
QString sqlite3Output(const QString& path, const QString& command)
{
    // A failed run comes back as text that begins with "sqlite3 failed". A caller that checks for
    // the absence of a word has to test for that prefix first, since the error text would not
    // contain the word either.
    const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path, command});
    if (!sqlite.ok())
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(sqlite.report());
    return QString::fromUtf8(sqlite.out);
}

// What Python reads from a property list or keyed archive file, as JSON
// (data as hex, UIDs as {"UID": n}).
QVariant readWithPlistlib(const QString& path)
{
    // JSON has no type for bytes or archive references, so plain() rewrites them on the way down
    // through dictionaries and lists: the two bytes 01 ff become "data:01ff" and a reference to
    // object 5 becomes {"UID": 5}.
    const ProcessResult python = runPython(QStringLiteral(R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    value = plistlib.load(f)
def plain(v):
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    if isinstance(v, bytes): return 'data:' + v.hex()
    if isinstance(v, plistlib.UID): return {'UID': v.data}
    return v
print(json.dumps(plain(value)))
)"),
                                           {path});
    // A failure is logged and answered with an invalid QVariant. Its toMap() is empty, so the
    // comparison that follows in the test fails there instead of reading stale values.
    if (!python.ok()) {
        qWarning("%s", python.report().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.out).toVariant();
}

// The digest comes from Python so that the expected hash does not rest on the code under test.
// print ends its line with a newline, which trimmed() takes off before the hex digits are
// compared.
QString pythonSha1(const QString& text)
{
    return QString::fromUtf8(
               pythonOutput(QStringLiteral("import hashlib,sys; print(hashlib.sha1(sys.argv[1].encode()).hexdigest())"),
                            {}, {text}))
        .trimmed();
}

// A library on a real SQLite file with text records; the index beside it.
struct Library
{
    // Whoever wants an index to follow this library has to give it this very coordinator;
    // followsSaves shows that saves through a second one go unnoticed.
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    // A plain pointer as addSQLiteStore returned it, not deleted here. The tests use it for the
    // store's identifier, which appears in the version file and in object URIs.
    PersistentStore* store = nullptr;
    std::unique_ptr<OGManagedObjectContext> context;

    // Entity classes are registered before any object is inserted, because addNote and noteOf cast
    // the objects they get to OGNote and OGBlob. On false the context stays unset, so nothing else
    // here may be called.
    bool open(const QString& path)
    {
        registerModelEntityClasses();
        coordinator = std::make_shared<PersistentStoreCoordinator>(libraryModel());
        auto added = coordinator->addSQLiteStore(path);
        if (!added)
            return false;
        store = *added;
        // The second store gives the version file check in newIndexFilesAndVersion its meaning:
        // two stores are attached there, and just the SQLite one may be listed.
        coordinator->addInMemoryStore();
        context = std::make_unique<OGManagedObjectContext>(coordinator);
        return true;
    }

    // A new note; the answer is its text record, what the index keeps.
    ObjectRef addText(const QString& text)
    {
        // The record is not written here. It hangs on the note's blob and follows from the text
        // set on the note, so the tests cover the same path as an edit in a note. Nothing reaches
        // the index until save().
        auto note = addNote(text);
        return note ? ObjectRef(note->blob()->stringRepStorage()) : ObjectRef();
    }

    // Goes back from a text record to its note: the record's "blob" value, then that blob's owner.
    // The answer is null if either is of another class. The record itself must not be null.
    static std::shared_ptr<OGNote> noteOf(const ObjectRef& record)
    {
        auto blob = std::dynamic_pointer_cast<OGBlob>(record->value(u"blob").value<ObjectRef>());
        return blob ? std::dynamic_pointer_cast<OGNote>(blob->owner()) : nullptr;
    }
    // Changes the note and lets the record follow, in contrast to recomputesTextAtLaunch, which
    // writes the record directly to make the two disagree. The record must belong to a note, as
    // the result of noteOf is used unchecked.
    static void setText(const ObjectRef& record, const QString& text)
    {
        noteOf(record)->setAttributedStringValue(AttributedString(text));
    }
    // Deletes the note, not the record. That the record goes with it is part of what is tested:
    // pendingEventsSurviveQuit expects a Delete event that carries the record's URI.
    void deleteText(const ObjectRef& record) { context->deleteObject(noteOf(record)); }

    std::shared_ptr<OGNote> addNote(const QString& text)
    {
        auto note = std::dynamic_pointer_cast<OGNote>(context->insertNewObject(QStringLiteral("Note")));
        if (note)
            note->setAttributedStringValue(AttributedString(text));
        return note;
    }

    // On failure the error is logged and the unsaved changes remain the caller's concern: saveNote
    // in the full disk test rolls them back, so that the next save does not carry them along.
    bool save()
    {
        auto saved = context->save();
        if (!saved)
            qWarning() << saved.error().debugDescription();
        return bool(saved);
    }
};

// A policy whose version hash a test can alter. With modifier unset it hashes like its base class;
// with "v2" the hash differs from the one in the version file, which makes an existing index count
// as outdated.
class Policy : public OGBlobStringRepIndexingPolicy
{
public:
    using OGBlobStringRepIndexingPolicy::OGBlobStringRepIndexingPolicy;
    std::optional<QString> modifier;
    std::optional<QString> policyVersionHashModifier() const override { return modifier; }
};

// Turns an expected exception into text to compare, in the form "name: reason", as in
// "NSGenericException: Cannot close search index which is not open." An empty string means that
// nothing was thrown. Exceptions of other types pass through and fail the test by themselves.
template <typename F> QString exceptionReason(F&& call)
{
    try {
        call();
    } catch (const OGException& exception) {
        return exception.name() + QStringLiteral(": ") + exception.reason();
    }
    return {};
}

// A small file system of the test's own: a tmpfs mounted in a mount
// namespace private to this process, so that it never shows on the host and
// goes with the process whatever becomes of the test. Threads started
// afterwards (the index's worker) share the namespace.
class SmallDisk
{
public:
    SmallDisk() = default;
    // Not copyable, because the destructor unmounts the folder and a copy would do so a second
    // time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // The body runs before m_folder is destroyed, so the folder is an ordinary empty one again
    // when QTemporaryDir removes it. MNT_DETACH lets the unmount succeed while files are still
    // open, as they are when a failed check leaves the test early with m_library on this disk.
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.path().toLocal8Bit().constData(), MNT_DETACH);
    }

    // Empty when mounted, else why not.
    QString mount(qint64 bytes)
    {
        // To be called directly after the system call that failed: errno keeps its reason just
        // until another call changes it.
        const auto failure = [](const char* what) {
            return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        };
        if (!m_folder.isValid())
            return QStringLiteral("no scratch folder");
        // A new mount namespace needs the privilege to administer the system, so for an ordinary
        // user this is the step that fails. The calling test then skips, while for root the same
        // failure counts as an error.
        if (::unshare(CLONE_NEWNS) != 0)
            return failure("unshare(CLONE_NEWNS)");
        // The new namespace starts with a copy of the host's mounts, and these may be shared, in
        // which case a mount made here would spread back. Marking the whole tree private has to
        // come before the tmpfs is mounted.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failure("making the mounts private");
        // For the 8 << 20 the test asks for, this gives "size=8388608,mode=0700". The size limit
        // is what makes writes fail with a full disk later.
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", m_folder.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0)
            return failure("mount -t tmpfs");
        // Set once the mount is in place, so that after any of the early returns the destructor
        // does not try to unmount a folder with nothing on it.
        m_mounted = true;
        return {};
    }

    QString filePath(const QString& name) const { return m_folder.filePath(name); }

    // Takes every byte still free with a file of its own; answers how many.
    qint64 fill()
    {
        // The file is opened for appending, so a further call adds to it rather than overwriting
        // what it already holds. If it cannot be opened the answer is -1, which the test's check
        // for more than 0 catches.
        const QByteArray path = fillerPath().toLocal8Bit();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        qint64 written = 0;
        // Ever smaller pieces, down to the last page the file system has.
        for (qint64 piece = 1 << 16; piece >= 512; piece /= 2) {
            // The pieces go from 65536 bytes down by halves to 512. Each size is written until a
            // write fails or comes up short, then the next smaller one takes over, so that the
            // rest too small for a large piece is used up as well.
            const QByteArray chunk(piece, 'x');
            while (::write(fd, chunk.constData(), size_t(piece)) == piece)
                written += piece;
        }
        ::close(fd);
        return written;
    }
    // Gives the space back by deleting the filler; the disk stays mounted with the library and the
    // index on it. False if there was no filler to delete.
    bool release() { return QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_folder.filePath(QStringLiteral("filler")); }

    QTemporaryDir m_folder;
    bool m_mounted = false;
};

// Words of seven letters, the same for the same number: none is part of another.
QString numberedWord(qint64 number)
{
    // The letter q, then the number in base 26 with a for 0 and the lowest digit last: 27 is 1 *
    // 26 + 1 and gives "qaaaabb", 100000 gives "qaafrye". Six digits tell about 308 million
    // numbers apart; beyond that the words repeat. As all have the same length, one can be part of
    // another just by being equal to it.
    QString word(7, QLatin1Char('a'));
    word[0] = QLatin1Char('q');
    for (int i = 6; i > 0; --i, number /= 26)
        word[i] = QLatin1Char(char('a' + number % 26));
    return word;
}

} // namespace

// Qt Test runs initTestCase once, and init and cleanup around every test function and every row of
// its data. Members are destroyed in reverse order, so the library lets go of its database before
// the folder that holds it is deleted.
class tst_OGManagedSearchIndex : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Optional so that it can be built in initTestCase, after HOME and XDG_CONFIG_HOME point to
    // the scratch folder; as a plain member it would be built before that.
    std::optional<DefaultsServices> m_defaults;
    std::unique_ptr<QTemporaryDir> m_dir;
    Library m_library;

    QString indexPath() const { return m_dir->filePath(QStringLiteral("ContentIndex.skindex")); }
    // The side files are hidden files next to the index, named after it: "version" gives
    // ".ContentIndex.version". The tests look at three of them, version, lock and queue.
    QString sidePath(const char* suffix) const
    {
        return m_dir->filePath(QStringLiteral(".ContentIndex.") + QLatin1String(suffix));
    }

    // Answers a configured index that is not open yet, so that a test can still set a clock, a
    // merge delay or options. Without a policy it makes one with no modifier; its hash is the same
    // each time, so that opening the same files again does not make them outdated.
    std::shared_ptr<OGManagedSearchIndex> makeIndex(std::shared_ptr<Policy> policy = {}, const QString& path = {})
    {
        auto index = std::make_shared<OGManagedSearchIndex>();
        index->setPersistentStoreCoordinator(m_library.coordinator);
        index->setFileURL(QUrl::fromLocalFile(path.isEmpty() ? indexPath() : path));
        index->setIndexingPolicy(policy ? policy : std::make_shared<Policy>(libraryModel()->entity(u"BlobStringRep")));
        return index;
    }

    // Opened and up to date: a new index is built at once rather than two
    // seconds later (newIndexFilesAndVersion covers the delayed rebuild).
    std::shared_ptr<OGManagedSearchIndex> openIndex()
    {
        auto index = makeIndex();
        auto opened = index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}});
        if (!opened) {
            qWarning() << opened.error().debugDescription();
            return {};
        }
        // The version file is written when a rebuild has finished. With this option it has to be
        // there as soon as openWithOptions returns, hence a plain check and no waiting. Null tells
        // the test that the index is not usable.
        if (!QFile::exists(sidePath("version")) || !index->waitUntilIdle(10000))
            return {};
        return index;
    }

    // A failed query is logged and counts as no match. The query string must not be null, for
    // queryWithQueryString then answers null, which is dereferenced here.
    static QSet<ManagedObjectID> search(OGManagedSearchIndex& index, const QString& queryString)
    {
        auto found = index.executeQuery(*OGSearchIndexQuery::queryWithQueryString(queryString));
        if (!found)
            qWarning() << found.error().debugDescription();
        return found.value_or(QSet<ManagedObjectID>());
    }

private slots:
    void initTestCase()
    {
        OGDebugRuntime::sharedRuntime();
        QVERIFY(m_home.isValid());
        // The paths have to be changed before the defaults are set up in the last line; otherwise
        // the tests could read and alter the settings of the person who runs them.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        m_defaults.emplace();
    }

    void init()
    {
        // Assigning the new folder deletes the one of the test before, which is possible because
        // cleanup has already closed the library in it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(m_library.open(m_dir->filePath(QStringLiteral("Database.sqlite"))));
    }

    void cleanup()
    {
        // These three steps run after a failed test too. A registered index or a rebuild default
        // left behind would otherwise change how the next test's index opens or what its fetch
        // descriptor finds.
        OGManagedSearchIndex::setSearchIndex({}, OGBlobStringRepSearchIndexIdentifier);
        UserDefaults::standardUserDefaults().removeObject(OGManagedSearchIndex::RebuildSearchIndexAtLaunchKey);
        m_library = Library();
    }

    // A new index: its file, its lock while open, and after the delayed
    // rebuild the version file that another plist reader understands.
    void newIndexFilesAndVersion()
    {
        // The note is saved before there is an index, so no event tells of it. It can get into the
        // index through the rebuild alone, which is why the search before the rebuild has to come
        // back empty.
        const ObjectRef note = m_library.addText(QStringLiteral("Eine Videokamera im Regal"));
        QVERIFY(m_library.save());
        auto index = makeIndex();
        QVERIFY_OK(index->open());
        QVERIFY(index->isOpen());
        QVERIFY(QFile::exists(indexPath()));
        QVERIFY(QFile::exists(sidePath("lock")));
        // The rebuild waits two seconds, so that start-up is not slowed down.
        QVERIFY(!QFile::exists(sidePath("version")));
        QVERIFY(search(*index, QStringLiteral("kamera")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sidePath("version")), 10000);
        QVERIFY(index->waitUntilIdle(10000));
        QCOMPARE(search(*index, QStringLiteral("kamera")), QSet<ManagedObjectID>{note->objectID()});

        const QVariantMap version = readWithPlistlib(sidePath("version")).toMap();
        QCOMPARE(version.keys(), (QStringList{"PolicyVersionHash", "StoreIdenfitiers"}));
        // The hash covers a short text of named properties, one to a line, each ended by a
        // semicolon and a newline. The "data:" in front comes from readWithPlistlib and says that
        // the file holds raw bytes, not a hex string.
        QCOMPARE(version.value("PolicyVersionHash").toString(),
                 "data:" + pythonSha1(QStringLiteral("indexType=1;\nanalysisPropertiesVersion=1;\n")));
        // Only the SQLite store: the in-memory one changes at every launch.
        QCOMPARE(version.value("StoreIdenfitiers").toList(), QVariantList{m_library.store->identifier()});

        QVERIFY_OK(index->close());
        QVERIFY(!index->isOpen());
        QVERIFY(!QFile::exists(sidePath("lock")));
        // With nothing pending at closing time there is nothing to hand to the next session, so no
        // queue file may appear.
        QVERIFY(!QFile::exists(sidePath("queue")));
    }

    void policyHashWithModifier()
    {
        Policy policy(libraryModel()->entity(u"BlobStringRep"));
        // The modifier adds a third line to the hashed text. Without one the line is left out
        // altogether, as the hash in newIndexFilesAndVersion shows.
        policy.modifier = QStringLiteral("tokens-v2");
        QCOMPARE(QString::fromLatin1(policy.policyVersionHash().toHex()),
                 pythonSha1(QStringLiteral(
                     "indexType=1;\nanalysisPropertiesVersion=1;\npolicyVersionHashModifier=tokens-v2;\n")));
        // The base policy differs in two ways: its properties version is 0 rather than 1, and it
        // cannot turn an object into text, which it reports by an exception. A subclass has to
        // supply that method.
        OGEntityIndexingPolicy base(libraryModel()->entity(u"BlobStringRep"));
        QCOMPARE(QString::fromLatin1(base.policyVersionHash().toHex()),
                 pythonSha1(QStringLiteral("indexType=1;\nanalysisPropertiesVersion=0;\n")));
        QVERIFY(exceptionReason([&] {
                    base.stringRepresentationForObject(*m_library.addText("x"));
                }).startsWith("OGSubclassReponsibilityException: Error: "));
        QCOMPARE(OGBlobStringRepIndexingPolicy(libraryModel()->entity(u"BlobStringRep"))
                     .stringRepresentationForObject(*m_library.addText("Text")),
                 QStringLiteral("Text"));
    }

    // Saves of the library become insert, update and delete events; saves of
    // another library (another coordinator) do not.
    void followsSaves()
    {
        const ObjectRef kept = m_library.addText(QStringLiteral("Apfelkuchen mit Sahne"));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        int updates = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(OGManagedSearchIndex::DidUpdateNotification,
                                                                     index.get(), [&](const Notification&) {
                                                                         // A QVERIFY that fails in here leaves just the
                                                                         // lambda, not the test function, but the test still
                                                                         // counts as failed.
                                                                         QVERIFY(EventLoop::isMainThread());
                                                                         ++updates;
                                                                     });

        const ObjectRef added = m_library.addText(QStringLiteral("Zwetschgenkuchen"));
        QVERIFY(m_library.save());
        QVERIFY(index->waitUntilIdle(10000));
        QCOMPARE(search(*index, QStringLiteral("kuchen")),
                 (QSet<ManagedObjectID>{kept->objectID(), added->objectID()}));

        // One save with both a change and a deletion, so that the worker has to apply two kinds of
        // event from the same save.
        Library::setText(kept, QStringLiteral("Birnen"));
        m_library.deleteText(added);
        QVERIFY(m_library.save());
        QVERIFY(index->waitUntilIdle(10000));
        QVERIFY(search(*index, QStringLiteral("kuchen")).isEmpty());
        QCOMPARE(search(*index, QStringLiteral("birne")), QSet<ManagedObjectID>{kept->objectID()});
        // The notification is delivered on the main thread, so it may arrive after the worker is
        // already idle. QTRY_VERIFY runs the event loop until it has come.
        QTRY_VERIFY(updates > 0);

        Library other;
        QVERIFY(other.open(m_dir->filePath(QStringLiteral("Other.sqlite"))));
        other.addText(QStringLiteral("Kuchen anderswo"));
        QVERIFY(other.save());
        // Two checks because the worker may be fast: pendingEvents shows an event that is still
        // waiting, and the search after waitUntilIdle would show the effect of one already taken
        // from the queue.
        QVERIFY(index->pendingEvents().isEmpty());
        QVERIFY(index->waitUntilIdle(10000));
        QVERIFY(search(*index, QStringLiteral("kuchen")).isEmpty());
        token.reset();
        QVERIFY_OK(index->close());
    }

    // Quit with three events pending: they are kept in the queue file in
    // order and applied after the next start.
    void pendingEventsSurviveQuit()
    {
        const ObjectRef changed = m_library.addText(QStringLiteral("Schreibtischlampe"));
        const ObjectRef removed = m_library.addText(QStringLiteral("Tischdecke"));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        QCOMPARE(search(*index, QStringLiteral("tisch")).size(), 2);

        // With the worker held back the events stay in the queue, where they can be compared and
        // then written out by close(). Left running, it might have applied some of them before
        // that.
        index->suspendProcessing();
        const ObjectRef added = m_library.addText(QStringLiteral("Tischtennisplatte"));
        QVERIFY(m_library.save());
        Library::setText(changed, QStringLiteral("Stehlampe"));
        QVERIFY(m_library.save());
        m_library.deleteText(removed);
        QVERIFY(m_library.save());
        // Each change had a save of its own, which fixes the order of the events; it does not
        // depend on how the changes within a single save are sorted.
        const QList<OGSearchIndexEvent> expected{
            OGSearchIndexEvent(OGSearchIndexEvent::Insert, added->objectID().uri()),
            OGSearchIndexEvent(OGSearchIndexEvent::Update, changed->objectID().uri()),
            OGSearchIndexEvent(OGSearchIndexEvent::Delete, removed->objectID().uri())};
        QCOMPARE(index->pendingEvents(), expected);
        QVERIFY_OK(index->close());
        index.reset();

        // The queue file is a keyed archive holding the three events.
        const QVariantMap archive = readWithPlistlib(sidePath("queue")).toMap();
        QCOMPARE(archive.value("$archiver").toString(), QStringLiteral("NSKeyedArchiver"));
        const QVariantList objects = archive.value("$objects").toList();
        QList<qint64> types;
        QStringList uris;
        // A keyed archive keeps its objects in one flat list and links them by index. From an
        // event the path goes through "objectURI" to a URL object and through that one's
        // "NS.relative" to the string. Only the entries with a "type" field are events; the others
        // are classes, URLs, strings and the array itself.
        for (const QVariant& object : objects) {
            const QVariantMap fields = object.toMap();
            if (fields.contains("type")) {
                types.append(fields.value("type").toLongLong());
                const QVariantMap url = objects.value(fields.value("objectURI").toMap().value("UID").toInt()).toMap();
                uris.append(objects.value(url.value("NS.relative").toMap().value("UID").toInt()).toString());
            }
        }
        // The numbers are the stored form of Insert, Update and Delete. They are spelled out here
        // because queue files outlast the program run: a renumbering would make files already
        // written mean something else.
        QCOMPARE(types, (QList<qint64>{100, 101, 102}));
        QCOMPARE(uris.first(), added->objectID().uri().toString());
        auto read = OGSearchIndexEvent::readQueueFile(sidePath("queue"));
        QVERIFY(read);
        QCOMPARE(*read, expected);

        // The next start applies them and removes the file.
        index = makeIndex();
        QVERIFY_OK(index->open());
        // The file is gone when open returns, before it is known whether the worker has applied
        // the events. From here on they are held in memory.
        QVERIFY(!QFile::exists(sidePath("queue")));
        QVERIFY(index->waitUntilIdle(10000));
        // Of the three words with "tisch" one is left: Schreibtischlampe was changed to Stehlampe,
        // Tischdecke was deleted, and Tischtennisplatte came in while the worker was suspended.
        QCOMPARE(search(*index, QStringLiteral("tisch")), QSet<ManagedObjectID>{added->objectID()});
        QCOMPARE(search(*index, QStringLiteral("stehlampe")), QSet<ManagedObjectID>{changed->objectID()});
        QVERIFY_OK(index->close());
    }

    void damagedQueueFileRebuilds()
    {
        const ObjectRef record = m_library.addText(QStringLiteral("Gartenzaun"));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        QVERIFY_OK(index->close());
        // A change the index never heard of, and a queue file that cannot be read.
        QFile::remove(indexPath());
        QVERIFY_OK(TextIndex::removeFiles(indexPath()));
        // The empty index is valid and the version file still vouches for it, so neither of them
        // asks for a rebuild. If the search below finds the note, the unreadable queue file alone
        // must have caused one.
        QVERIFY_OK(TextIndex::create(indexPath()).value()->close());
        QFile queue(sidePath("queue"));
        QVERIFY(queue.open(QIODevice::WriteOnly));
        // It begins like a binary property list and then goes wrong, so that reading it fails in
        // the parser and not at the first look at the header.
        queue.write("bplist00 this is not an archive");
        queue.close();
        index = makeIndex();
        QVERIFY_OK(index->open());
        QVERIFY(!QFile::exists(sidePath("queue")));
        QVERIFY(index->waitUntilIdle(10000));
        QCOMPARE(search(*index, QStringLiteral("zaun")), QSet<ManagedObjectID>{record->objectID()});
        QVERIFY_OK(index->close());
    }

    // When the index is rebuilt on open, and how.
    void rebuildOnOpen_data()
    {
        // The foreground column says when the rebuild is finished: true means before open returns,
        // false means later, on the worker, after open has given control back.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("foreground");
        QTest::newRow("missing version file") << "version" << false;
        QTest::newRow("missing index file") << "index" << false;
        QTest::newRow("changed policy") << "policy" << false;
        QTest::newRow("another library") << "store" << false;
        QTest::newRow("damaged index file") << "damaged" << false;
        QTest::newRow("RebuildSearchIndexAtLaunch") << "default" << true;
    }
    void rebuildOnOpen()
    {
        QFETCH(QString, change);
        QFETCH(bool, foreground);
        const ObjectRef first = m_library.addText(QStringLiteral("Wasserkocher"));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        QVERIFY_OK(index->close());
        index.reset();

        // A document only a rebuild removes.
        {
            // Written straight into the text index, without an event and without a record in the
            // library. Its word also begins with "wasser", so the last searches of the test tell a
            // full rebuild from an index that was merely brought up to date.
            auto stale = TextIndex::open(indexPath());
            QVERIFY_OK(stale);
            const QString url = QStringLiteral("x-coredata://%1/BlobStringRep/p99").arg(m_library.store->identifier());
            QVERIFY((*stale)->addDocumentWithText(url, QStringLiteral("Wasserhahn")));
            QVERIFY((*stale)->close());
        }
        auto policy = std::make_shared<Policy>(libraryModel()->entity(u"BlobStringRep"));
        ObjectRef expected = first;
        if (change == "version") {
            QVERIFY(QFile::remove(sidePath("version")));
        } else if (change == "index") {
            QVERIFY_OK(TextIndex::removeFiles(indexPath()));
        } else if (change == "policy") {
            policy->modifier = QStringLiteral("v2");
        } else if (change == "store") {
            // The new library has a store with another identifier than the one in the version
            // file. The record to be found is then the new one, as the index may hold nothing of
            // the old library.
            m_library = Library();
            QVERIFY(m_library.open(m_dir->filePath(QStringLiteral("New.sqlite"))));
            expected = m_library.addText(QStringLiteral("Wasserglas"));
            QVERIFY(m_library.save());
        } else if (change == "damaged") {
            // The files are removed first and replaced by 8192 bytes of "x", which is no SQLite
            // database. The stale document is lost with them, so here the search shows above all
            // that the index was made anew. The file is closed at the end of this branch, before
            // the index opens it.
            QVERIFY_OK(TextIndex::removeFiles(indexPath()));
            QFile file(indexPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        } else if (change == "default") {
            UserDefaults::standardUserDefaults().setBool(OGManagedSearchIndex::RebuildSearchIndexAtLaunchKey, true);
        }
        QList<qint64> progress;
        TestServices services;
        services.install(&OGManagedSearchIndex::setProgressHandler,
                         [&](const QString& message, qint64 value, qint64 maximum) {
                             // Packs two numbers into one for a short comparison: 0 of 1 is
                             // recorded as 0 * 10 + 1 = 1, and 1 of 1 as 11. The foreground case
                             // therefore expects the list 1, 11: begun, then done.
                             if (message == QStringLiteral("Rebuilding search index..."))
                                 progress.append(value * 10 + maximum);
                             return true;
                         });

        index = makeIndex(policy);
        QVERIFY_OK(index->open());
        if (foreground) {
            // Done before open returns; the default is spent.
            QCOMPARE(progress, (QList<qint64>{1, 11}));
            QVERIFY(
                !UserDefaults::standardUserDefaults().contains(OGManagedSearchIndex::RebuildSearchIndexAtLaunchKey));
            QVERIFY(QFile::exists(sidePath("version")));
        } else {
            QVERIFY(progress.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sidePath("version")), 10000);
        }
        QVERIFY(index->waitUntilIdle(10000));
        QCOMPARE(search(*index, QStringLiteral("wasser")), QSet<ManagedObjectID>{expected->objectID()});
        QVERIFY(search(*index, QStringLiteral("wasserhahn")).isEmpty());
        QVERIFY_OK(index->close());
    }

    // An index whose documents' pages were damaged since the last session
    // opens without reading them (a start does not wait for that); the worker
    // reads them first, finds the damage and has the index rebuilt at the
    // next start, which then finds what the library holds.
    void damagedDocumentsFoundAfterOpening()
    {
        const ObjectRef kept = m_library.addText(QStringLiteral("Wasserkocher"));
        QVERIFY(m_library.save());
        {
            auto index = openIndex();
            QVERIFY(index);
            QVERIFY_OK(index->close());
        }
        // The root pages of the documents' table and of its URI index,
        // scribbled over; the header and every other table are left alone.
        const QStringList roots = sqlite3Output(indexPath(), QStringLiteral("SELECT rootpage FROM sqlite_master WHERE "
                                                                            "tbl_name = 'documents' AND rootpage > 0"))
                                      .split(u'\n', Qt::SkipEmptyParts);
        const int pageSize = sqlite3Output(indexPath(), QStringLiteral("PRAGMA page_size")).trimmed().toInt();
        // At least two pages are expected, the table's own and that of its index. If sqlite3
        // fails, its error text is neither a list of pages nor a page size, so this check stops
        // the test before it writes anything.
        QVERIFY2(roots.size() >= 2 && pageSize >= 512, qPrintable(roots.join(u',')));
        {
            QFile file(indexPath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            for (const QString& root : roots) {
                // SQLite counts pages from 1, and page 1 holds the file header and the schema.
                // Overwriting it would make opening fail, which is another case than the one
                // tested here. Text that is no number gives 0 and is stopped too.
                QVERIFY(root.toInt() > 1);
                // Page n starts at (n - 1) * page size: with pages of 4096 bytes, page 3 starts at
                // byte 8192.
                QVERIFY(file.seek(qint64(root.toInt() - 1) * pageSize));
                QCOMPARE(file.write(QByteArray(pageSize, char(0x5a))), qint64(pageSize));
            }
        }

        auto index = makeIndex();
        QVERIFY_OK(index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}));
        // The worker takes the version file away when it meets the damage. With no version file
        // the next open treats the index as outdated, which is how the finding reaches the next
        // session.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sidePath("version")), 10000);
        (void)index->close();
        index.reset();

        index = openIndex();
        QVERIFY(index);
        QCOMPARE(search(*index, QStringLiteral("wasserkocher")), QSet<ManagedObjectID>{kept->objectID()});
        QVERIFY_OK(index->close());
    }

    // The delayed rebuild overtakes events already waiting.
    void delayedRebuildGoesFirst()
    {
        m_library.addText(QStringLiteral("Fahrrad"));
        QVERIFY(m_library.save());
        auto index = makeIndex();
        QVERIFY_OK(index->open());
        // Suspended before the two seconds are over, so that both the save's event and the rebuild
        // remain in the queue, where their order can be read.
        index->suspendProcessing();
        const ObjectRef added = m_library.addText(QStringLiteral("Fahrradhelm"));
        QVERIFY(m_library.save());
        // The Insert is queued at once by the save and the rebuild joins when its delay ends, so a
        // size of 2 means that both are there. The rebuild comes first in the list although it was
        // added last.
        QTRY_COMPARE_WITH_TIMEOUT(index->pendingEvents().size(), 2, 10000);
        QCOMPARE(index->pendingEvents().first().type(), qint32(OGSearchIndexEvent::RebuildAll));
        QCOMPARE(index->pendingEvents().last(),
                 OGSearchIndexEvent(OGSearchIndexEvent::Insert, added->objectID().uri()));
        index->resumeProcessing();
        QVERIFY(index->waitUntilIdle(10000));
        QCOMPARE(search(*index, QStringLiteral("fahrrad")).size(), 2);
        QVERIFY_OK(index->close());
    }

    void openFailures()
    {
        // Without automatic rebuilding a stale index is refused, and the lock left free.
        auto index = makeIndex();
        // The index is new and has no version file, so it counts as outdated, and with no options
        // given opening it has to fail with 4000 rather than build it.
        auto refused = index->openWithOptions({});
        QVERIFY(!refused);
        QCOMPARE(refused.error().domain(), QStringLiteral("OGErrorDomain"));
        QCOMPARE(refused.error().code(), 4000);
        QVERIFY(!index->isOpen());
        QVERIFY(!QFile::exists(sidePath("lock")));

        // A second opener of the same index meets the lock.
        QVERIFY_OK(index->open());
        auto second = makeIndex();
        // The lock also holds between two index objects of the same process. The error names the
        // lock file and, under "dissenter", the process that holds it, which here is the test
        // itself.
        auto locked = second->openWithOptions(OGManagedSearchIndex::standardOpenOptions());
        QVERIFY(!locked);
        QCOMPARE(locked.error().domain(), Error::CocoaDomain);
        QCOMPARE(locked.error().code(), 255);
        QCOMPARE(locked.error().userInfoValue(Error::FilePathKey).toString(), sidePath("lock"));
        QCOMPARE(locked.error().userInfoValue("dissenter").toMap().value("ProcessIdentifier").toLongLong(),
                 QCoreApplication::applicationPid());
        QVERIFY_OK(index->close());

        // An index file that cannot be opened: 4001, lock released.
        QVERIFY_OK(TextIndex::removeFiles(indexPath()));
        // A folder in the place of the index file cannot be opened as a database. Unlike a damaged
        // file, which rebuildOnOpen shows being replaced, this one is reported as an error.
        QVERIFY(QDir().mkpath(indexPath()));
        auto cannot = makeIndex()->open();
        QVERIFY(!cannot);
        QCOMPARE(cannot.error().domain(), QStringLiteral("OGErrorDomain"));
        QCOMPARE(cannot.error().code(), 4001);
        QVERIFY(!QFile::exists(sidePath("lock")));
    }

    void overrideLock()
    {
        auto first = makeIndex();
        QVERIFY_OK(first->open());
        auto second = makeIndex();
        QVariantMap options = OGManagedSearchIndex::standardOpenOptions();
        options.insert(OGManagedSearchIndex::OverrideSearchIndexLockfileOption, true);
        QVERIFY_OK(second->openWithOptions(options));
        // The second index removes the lock file when it closes. The first one then closes without
        // finding its lock, and that must not count as a failure.
        QVERIFY_OK(second->close());
        // The first one's lock was taken away; closing it is still clean.
        QVERIFY_OK(first->close());
    }

    void programmingErrors()
    {
        OGManagedSearchIndex index;
        // Open checks its settings in a fixed order: coordinator, file URL, policy. The test
        // supplies them one by one to reach each message in turn. The texts are compared letter by
        // letter, so a change of wording in the index has to be repeated here.
        QCOMPARE(exceptionReason([&] { (void)index.open(); }),
                 "NSGenericException: OGManagedSearchIndex needs a persistent store coordinator.");
        index.setPersistentStoreCoordinator(m_library.coordinator);
        QCOMPARE(exceptionReason([&] { (void)index.open(); }),
                 "NSGenericException: OGManagedSearchIndex needs a file URL.");
        QCOMPARE(exceptionReason([&] { index.setFileURL(QUrl("https://example.com/x.skindex")); }),
                 "NSInvalidArgumentException: -setFileURL requires a file url.");
        index.setFileURL(QUrl::fromLocalFile(indexPath()));
        QCOMPARE(exceptionReason([&] { (void)index.open(); }),
                 "NSGenericException: OGManagedSearchIndex needs an entity indexing policy.");
        QCOMPARE(exceptionReason([&] { (void)index.close(); }),
                 "NSGenericException: Cannot close search index which is not open.");
        QCOMPARE(exceptionReason([&] { (void)index.executeQuery(*OGSearchIndexQuery::queryWithQueryString("x")); }),
                 "NSGenericException: Cannot search a search index which is not open.");
        index.setIndexingPolicy(std::make_shared<Policy>(libraryModel()->entity(u"BlobStringRep")));
        QVERIFY_OK(index.open());
        QCOMPARE(exceptionReason([&] { (void)index.open(); }),
                 "NSGenericException: Search index cannot be opend if it is already open or being regenerated.");
        // The settings are frozen while the index is open, but only against a different value.
        // Setting the same URL again passes, as the next check shows.
        QCOMPARE(exceptionReason([&] { index.setFileURL(QUrl::fromLocalFile(m_dir->filePath("Other.skindex"))); }),
                 "NSGenericException: Search index cannot be reconfigured while it is open or being regenerated.");
        // The same value again is no change.
        QCOMPARE(exceptionReason([&] { index.setFileURL(QUrl::fromLocalFile(indexPath())); }), QString());
        QVERIFY_OK(index.close());
    }

    void registry()
    {
        auto index = makeIndex();
        QVERIFY(!OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier));
        OGManagedSearchIndex::setSearchIndex(index, OGBlobStringRepSearchIndexIdentifier);
        QCOMPARE(OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier), index);
        // Setting a null index under an identifier removes the entry; there is no separate call
        // for that, and cleanup relies on it as well.
        OGManagedSearchIndex::setSearchIndex({}, OGBlobStringRepSearchIndexIdentifier);
        QVERIFY(!OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier));
    }

    // The query syntax through the index's query path, on one small library.
    void queryCases_data()
    {
        // The expected numbers are positions in the list of texts in queryCases, so a new text
        // belongs at the end of that list. The last text there matches none of these queries and
        // shows that they do not simply find everything.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("part of a longer word") << "kamera" << QList<int>{0, 1};
        QTest::newRow("whole word") << "Videokamera" << QList<int>{0};
        QTest::newRow("case folded") << "KAMERA" << QList<int>{0, 1};
        // Queries of one or two letters have to work inside words too: "ab" finds "Ab und zu" and
        // the middle of "Tabelle".
        QTest::newRow("two letters") << "ab" << QList<int>{7, 8};
        QTest::newRow("one letter") << "z" << QList<int>{7};
        QTest::newRow("Japanese") << QString::fromUtf8("東京") << QList<int>{2};
        QTest::newRow("Japanese inside") << QString::fromUtf8("写真") << QList<int>{2};
        QTest::newRow("Chinese") << QString::fromUtf8("北京") << QList<int>{3};
        QTest::newRow("Chinese word") << QString::fromUtf8("烤鸭") << QList<int>{3};
        QTest::newRow("all words") << "apple banana" << QList<int>{4};
        QTest::newRow("OR") << "apple OR tabelle" << QList<int>{4, 5, 8};
        QTest::newRow("NOT") << "apple NOT pie" << QList<int>{4};
        QTest::newRow("phrase") << "\"apple pie\"" << QList<int>{5};
        QTest::newRow("phrase in another order") << "\"pie apple\"" << QList<int>{};
        QTest::newRow("accents folded") << "cafe" << QList<int>{6};
        QTest::newRow("grouping") << "(cherry | recipe) & apple" << QList<int>{4, 5};
        // Written the way queryWithPartialWordsFromArray builds it, with the words between
        // asterisks and a space at the end. Both parts have to match, which leaves "apple banana
        // cherry".
        QTest::newRow("partial words") << "*app* *ban* " << QList<int>{4};
        QTest::newRow("nothing") << "zzzz" << QList<int>{};
    }
    void queryCases()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, expected);
        static const char* const texts[] = {"Die Videokamera liegt im Schrank",
                                            "Eine Kamera für Fotos",
                                            "東京タワーの写真を撮った",
                                            "我们去北京吃烤鸭",
                                            "apple banana cherry",
                                            "apple pie recipe",
                                            "Café au lait",
                                            "Ab und zu",
                                            "Die Tabelle",
                                            "Smørrebrød"};
        QList<ManagedObjectID> ids;
        QList<ObjectRef> records;
        for (const char* text : texts)
            records.append(m_library.addText(QString::fromUtf8(text)));
        QVERIFY(m_library.save());
        // The object IDs are read after the save and in the order of the texts, so that ids.at(i)
        // belongs to the text with number i.
        for (const ObjectRef& record : records)
            ids.append(record->objectID());
        auto index = openIndex();
        QVERIFY(index);
        QSet<ManagedObjectID> wanted;
        for (int i : expected)
            wanted.insert(ids.at(i));
        QCOMPARE(search(*index, query), wanted);
        QVERIFY_OK(index->close());
    }

    void queryConstruction()
    {
        // Every word is followed by a space, the last one included, and the expected strings
        // depend on it. An empty list and a null string give no query object at all, so callers
        // have to check before they use the result.
        QCOMPARE(OGSearchIndexQuery::queryWithPartialWordsFromArray({"ab"})->queryString(), QStringLiteral("*ab* "));
        QCOMPARE(OGSearchIndexQuery::queryWithPartialWordsFromArray({"ab", "cd"})->queryString(),
                 QStringLiteral("*ab* *cd* "));
        QVERIFY(!OGSearchIndexQuery::queryWithPartialWordsFromArray({}));
        QVERIFY(!OGSearchIndexQuery::queryWithQueryString(QString()));
        QCOMPARE(OGSearchIndexQuery::queryWithQueryString("x", 2)->options(), 2u);
    }

    // More matches than one batch holds: all come back, in several batches,
    // and off the asking thread with the operation.
    void manyMatchesInBatches()
    {
        for (int i = 0; i < 2500; ++i)
            m_library.addText(QStringLiteral("Zebrastreifen %1").arg(i));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        QCOMPARE(search(*index, QStringLiteral("zebra")).size(), 2500);

        QList<int> batches;
        QSet<ManagedObjectID> found;
        // Two levels, because there are two questions: the outer optional says whether the
        // completion handler ran at all, the inner one holds the error if there was one.
        std::optional<std::optional<Error>> completion;
        OGSearchIndexQueryOperation operation(
            index, *OGSearchIndexQuery::queryWithQueryString("zebra"),
            [&](const QSet<ManagedObjectID>& batch) {
                QVERIFY(EventLoop::isMainThread());
                batches.append(batch.size());
                found.unite(batch);
            },
            [&](const std::optional<Error>& error) { completion = error; });
        operation.start();
        QTRY_VERIFY_WITH_TIMEOUT(completion.has_value(), 10000);
        QVERIFY(!completion->has_value());
        QVERIFY(operation.isFinished());
        // 2500 matches with at most 1024 to a batch: two full batches and a rest of 2500 - 2048 =
        // 452. The batches are handed over on the main thread.
        QCOMPARE(batches, (QList<int>{1024, 1024, 452}));
        QCOMPARE(found.size(), 2500);

        // Cancelled at once: neither handler runs.
        int calls = 0;
        OGSearchIndexQueryOperation cancelled(
            index, *OGSearchIndexQuery::queryWithQueryString("e"), [&](const QSet<ManagedObjectID>&) { ++calls; },
            [&](const std::optional<Error>&) { ++calls; });
        // Start and cancel follow each other without a turn of the event loop in between, so
        // nothing can have been delivered to the main thread yet.
        cancelled.start();
        cancelled.cancel();
        // Two steps before the count means anything: first the search's thread has to end, then
        // the event loop has to run, so that anything it had already posted would be delivered and
        // counted.
        QTRY_VERIFY(cancelled.hasEndedOnItsThread());
        runEventLoopTurns();
        QCOMPARE(calls, 0);
        QVERIFY(cancelled.isCancelled());

        // A closed index answers the operation with an error, not an exception.
        QVERIFY_OK(index->close());
        OGSearchIndexQueryOperation closed(index, *OGSearchIndexQuery::queryWithQueryString("zebra"), {},
                                           [&](const std::optional<Error>& error) { completion = error; });
        // Emptied before the start, as it still holds the result of the first operation, which
        // would satisfy the wait below at once.
        completion.reset();
        closed.start();
        QTRY_VERIFY(completion.has_value());
        QVERIFY(completion->has_value());
    }

    // The batch form for search as you type: batches through the signals
    // as they are found, each match once, together the whole answer, then
    // the end; cancelled after its first batch, nothing more arrives.
    void batchFormDeliversTheWholeAnswer()
    {
        // Every third text lacks the word "Kanji". Of the 3000 texts all contain "de", 2000 match
        // "kanji de" and 1000 match "de NOT kanji", so all three queries have enough matches to
        // deliver.
        for (int i = 0; i < 3000; ++i)
            m_library.addText(QStringLiteral("Linde %1 %2").arg(i).arg(i % 3 ? QStringLiteral("Kanji") : QString()));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        for (const QString& query :
             {QStringLiteral("de"), QStringLiteral("kanji de"), QStringLiteral("de NOT kanji")}) {
            const QSet<ManagedObjectID> expected = search(*index, query);
            QVERIFY(!expected.isEmpty());
            OGSearchIndexQueryOperation operation(index, *OGSearchIndexQuery::queryWithQueryString(query));
            QCOMPARE(operation.deliveryInterval(), std::chrono::milliseconds(50));
            // Counts the matches of all batches, while found holds each once. If both have the
            // size of the expected answer, no match was delivered twice.
            qsizetype delivered = 0;
            QSet<ManagedObjectID> found;
            int finished = 0;
            std::optional<Error> failure;
            connect(&operation, &OGSearchIndexQueryOperation::matchesFound, this,
                    [&](const QSet<ManagedObjectID>& batch) {
                        QVERIFY(!batch.isEmpty());
                        // The end has to be the last signal, so a batch that arrives after it
                        // fails here.
                        QCOMPARE(finished, 0);
                        delivered += batch.size();
                        found.unite(batch);
                    });
            connect(&operation, &OGSearchIndexQueryOperation::finished, this, [&](const std::optional<Error>& error) {
                ++finished;
                failure = error;
            });
            operation.start();
            QTRY_VERIFY_WITH_TIMEOUT(finished > 0, 20000);
            QVERIFY(!failure);
            QCOMPARE(found, expected);
            QCOMPARE(delivered, expected.size());
            QCOMPARE(operation.matchesSoFar(), expected);
            // Waits for the thread and lets the event loop run once more before the count is
            // checked again, so that a second end signal still under way would be seen.
            QTRY_VERIFY(operation.hasEndedOnItsThread());
            runEventLoopTurns();
            QCOMPARE(finished, 1);
        }

        // Cancelled at its first batch (the next keystroke): nothing else arrives.
        OGSearchIndexQueryOperation operation(index, *OGSearchIndexQuery::queryWithQueryString("de"));
        // With the shortest interval the first batch goes out while the search is still running.
        // At the usual 50 milliseconds the whole answer might already be in it and the cancel
        // would come too late to show anything.
        operation.setDeliveryInterval(std::chrono::milliseconds(1));
        int batches = 0;
        int finished = 0;
        connect(&operation, &OGSearchIndexQueryOperation::matchesFound, this, [&](const QSet<ManagedObjectID>& batch) {
            ++batches;
            QVERIFY(batch.size() < 3000);
            // Cancels from within the signal's own handler, as a user interface would on the next
            // keystroke. After that neither another batch nor the end signal may come.
            operation.cancel();
        });
        connect(&operation, &OGSearchIndexQueryOperation::finished, this, [&] { ++finished; });
        operation.start();
        QTRY_VERIFY_WITH_TIMEOUT(batches > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(operation.hasEndedOnItsThread(), 20000);
        runEventLoopTurns();
        QCOMPARE(batches, 1);
        QCOMPARE(finished, 0);
        QVERIFY(operation.matchesSoFar().size() < 3000);
    }

    // An operation on a thread other than the main one, destroyed at each
    // point of its search: before it began, while it hands over batches,
    // after its first one. Once the operation has gone its search's thread
    // is through (the index's share it held is back); ASan sees a batch
    // handed to the object after it went.
    void destroyedWhileSearching()
    {
        for (int i = 0; i < 3000; ++i)
            m_library.addText(QStringLiteral("Linde %1").arg(i));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        // The starting value for the comparison: the operation holds a share of the index while it
        // searches, so the count returns to this number once its thread has let go.
        const long shares = index.use_count();
        SerialWorkQueue receiver(QStringLiteral("test.search-receiver"));
        int stillShared = 0;
        for (int round = 0; round < 300; ++round) {
            // sync runs the block on the queue's thread and waits for it, so the operation is
            // created, served and destroyed on a thread that is not the main one, while the locals
            // of the test remain valid.
            QVERIFY(receiver.sync([&] {
                auto operation = std::make_unique<OGSearchIndexQueryOperation>(
                    index, *OGSearchIndexQuery::queryWithQueryString("de"));
                operation->setDeliveryInterval(std::chrono::milliseconds(1));
                int batches = 0;
                QObject::connect(operation.get(), &OGSearchIndexQueryOperation::matchesFound,
                                 [&batches](const QSet<ManagedObjectID>&) { ++batches; });
                operation->start();
                // Three moments, 100 rounds each: with remainder 0 the operation is destroyed
                // right after its start, with 1 after a single look at the events, with 2 once a
                // batch has arrived, the search has ended or 20 seconds have passed.
                if (round % 3 == 1) {
                    QCoreApplication::processEvents();
                } else if (round % 3 == 2) {
                    const QDeadlineTimer deadline(20000);
                    while (batches == 0 && !operation->hasEndedOnItsThread() && !deadline.hasExpired())
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                }
                operation.reset();
                // Read directly after the destructor, with no waiting: the destructor itself has
                // to see the search's thread out. Failures are counted, and the test checks the
                // sum on its own thread.
                if (index.use_count() != shares)
                    ++stillShared;
                // What was posted before the end meets a guard, not the object.
                QCoreApplication::processEvents();
            }));
        }
        QCOMPARE(stillShared, 0);
    }

    // Saves leave the index in many segments; once the worker's queue has
    // run dry it merges them (in bounded steps), and every answer stays.
    void mergesWhenIdle()
    {
        QList<ObjectRef> records;
        for (int i = 0; i < 40; ++i)
            records << m_library.addText(QStringLiteral("Gartenhaus %1").arg(i));
        QVERIFY(m_library.save());
        auto index = makeIndex();
        // No delay at first, so that the merging after the initial build is not held up. The delay
        // of an hour set below then keeps the worker from merging between the 30 saves.
        index->setIdleMergeDelay(std::chrono::milliseconds(0));
        QVERIFY_OK(index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}));
        QVERIFY(index->waitUntilIdle(10000));
        // One save at a time, each written on its own.
        index->setIdleMergeDelay(std::chrono::hours(1));
        for (int i = 0; i < 30; ++i) {
            Library::setText(records[i], QStringLiteral("Baumhaus %1").arg(i));
            QVERIFY(m_library.save());
            // Waiting after each save makes the worker write every change separately. Without it
            // several saves could be taken together and leave fewer segments to merge.
            QVERIFY(index->waitUntilIdle(10000));
        }
        QCOMPARE(search(*index, QStringLiteral("baumhaus")).size(), 30);
        QCOMPARE(search(*index, QStringLiteral("gartenhaus")).size(), 10);
        // Expected to time out: with the delay at an hour the segments are still unmerged. This
        // shows that the later wait succeeds because merging took place.
        QVERIFY(!index->waitUntilMerged(200));

        // Quiet: the worker merges.
        index->setIdleMergeDelay(std::chrono::milliseconds(0));
        // One more save is needed to set the worker going with the new delay. Record 39 was not
        // among the 30 changed ones, so the counts become 31 and 9, and 40 for "haus" as before.
        Library::setText(records[39], QStringLiteral("Baumhaus 39"));
        QVERIFY(m_library.save());
        QVERIFY(index->waitUntilMerged(20000));
        QCOMPARE(search(*index, QStringLiteral("baumhaus")).size(), 31);
        QCOMPARE(search(*index, QStringLiteral("gartenhaus")).size(), 9);
        QCOMPARE(search(*index, QStringLiteral("haus")).size(), 40);
        QVERIFY_OK(index->close());
        // Nothing left to merge.
        auto reopened = TextIndex::open(indexPath());
        QVERIFY_OK(reopened);
        // False means that there was nothing left to do. The index file is opened directly here,
        // past the managed index, to look at the state that was left on disk.
        QCOMPARE((*reopened)->mergeStep().value(), false);
        QVERIFY_OK((*reopened)->verify());
    }

    // The text records follow the notes' content again before a foreground
    // rebuild when RebuildSearchIndexAtLaunch is set.
    void recomputesTextAtLaunch()
    {
        auto note = m_library.addNote(QStringLiteral("Gewächshaus im Garten"));
        QVERIFY(note);
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        QVERIFY_OK(index->close());
        // A text record that no longer matches its note, written behind the index's back.
        const ObjectRef record = note->blob()->stringRepStorage();
        QVERIFY(record);
        const ManagedObjectID recordID = record->objectID();
        // The index is gone before the record is changed, so no event is made of the change. Only
        // the recalculation at the next open can put things right.
        index.reset();
        // Sets the record itself and not the note, so that the two now disagree. A rebuild alone
        // would index this wrong text.
        record->setValue(u"string", QStringLiteral("veraltet"));
        QVERIFY(m_library.save());

        UserDefaults::standardUserDefaults().setBool(OGManagedSearchIndex::RebuildSearchIndexAtLaunchKey, true);
        QStringList messages;
        TestServices services;
        services.install(&OGManagedSearchIndex::setProgressHandler, [&](const QString& message, qint64, qint64) {
            // The handler is called several times for a step as it advances; keeping each message
            // once leaves the order of the steps. The texts have to be recalculated before the
            // rebuild reads them.
            if (!messages.contains(message))
                messages.append(message);
            return true;
        });
        index = makeIndex();
        QVERIFY_OK(index->open());
        QCOMPARE(messages, (QStringList{"Recalculating text representations...", "Rebuilding search index..."}));
        QVERIFY(index->waitUntilIdle(10000));
        // Found under the ID from before: the existing record was corrected and not replaced by a
        // new one.
        QCOMPARE(search(*index, QStringLiteral("gewächs")), QSet<ManagedObjectID>{recordID});
        QVERIFY(search(*index, QStringLiteral("veraltet")).isEmpty());
        QVERIFY(!UserDefaults::standardUserDefaults().contains(OGManagedSearchIndex::RebuildSearchIndexAtLaunchKey));
        QVERIFY_OK(index->close());
    }

    // Encrypting a note takes its text out of the index; nothing of it is
    // left in the index file, as the sqlite3 tool reads it.
    void encryptedContentNeverInIndex()
    {
        OGBlob::KeyAccess keys;
        // Both ways to a key, the cached one and the requested one, answer the same fixed 48
        // bytes, so that the test can encrypt without asking for a password.
        keys.cachedKey = [](const ObjectRef&) { return QByteArray(48, 'k'); };
        keys.requestKey = [](const ObjectRef&, int, bool, bool) { return QByteArray(48, 'k'); };
        TestServices services;
        services.install(&OGBlob::setKeyAccess, keys);

        auto secret = m_library.addNote(QStringLiteral("Kontonummer 4711 Tresor"));
        auto plain = m_library.addNote(QStringLiteral("Einkaufsliste Tresor"));
        QVERIFY(m_library.save());
        auto index = openIndex();
        QVERIFY(index);
        QCOMPARE(search(*index, QStringLiteral("4711")).size(), 1);

        auto blob = secret->blob();
        // A copy of the text, taken while the note is still readable as it is. It is encoded and
        // stored again once cipher and key are set.
        const AttributedString text = *secret->attributedStringValue();
        // Cipher and key come before setData, so that the content is stored under them. Setting
        // the data first would store it once more as it was.
        blob->setCipher(OGBlob::PreferredCipher);
        blob->setEncryptionKey(m_library.context->insertNewObject(QStringLiteral("EncryptionKey")));
        blob->setData(OGNoteBlob::encodeContent(text));
        QVERIFY(secret->isEncrypted());
        QVERIFY(m_library.save());
        // A new note encrypted from the start never has a text record.
        auto born = std::dynamic_pointer_cast<OGNote>(m_library.context->insertNewObject(QStringLiteral("Note")));
        // Here the encryption is set up before the note gets any text, so at no time is there
        // plain text from which a record could be made.
        born->blob()->setCipher(OGBlob::PreferredCipher);
        born->blob()->setEncryptionKey(blob->encryptionKey());
        born->setAttributedStringValue(AttributedString(QStringLiteral("Geheimzahl 0815")));
        QVERIFY(m_library.save());
        QVERIFY(index->waitUntilIdle(10000));
        QVERIFY(search(*index, QStringLiteral("4711")).isEmpty());
        QVERIFY(search(*index, QStringLiteral("0815")).isEmpty());
        QCOMPARE(search(*index, QStringLiteral("tresor")).size(), 1);
        QVERIFY_OK(index->close());

        const QString dump = sqlite3Output(indexPath(), QStringLiteral(".dump"));
        QVERIFY2(!dump.startsWith("sqlite3 failed"), qPrintable(dump));
        // The counterpart to the checks that follow: the text of the plain note has to show up in
        // the dump, or the absence of the other words would prove nothing.
        QVERIFY(dump.contains(QStringLiteral("einkaufsliste"), Qt::CaseInsensitive));
        QVERIFY(!dump.contains(QStringLiteral("4711")));
        QVERIFY(!dump.contains(QStringLiteral("kontonummer"), Qt::CaseInsensitive));
        QVERIFY(!dump.contains(QStringLiteral("0815")));
        QFile raw(indexPath());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // The dump shows the rows that exist, but SQLite can leave the bytes of deleted ones in
        // unused parts of the file. Reading the raw file covers those too. The first letter is
        // left out of "ontonummer" so that it matches however that letter is written.
        QVERIFY(!bytes.contains("4711"));
        QVERIFY(!bytes.contains("ontonummer"));
    }

    // A process killed right after a save, its events still pending in
    // memory: the next start finds the lock the dead holder left and
    // rebuilds the index. A note saved just before is found; the text of a
    // note encrypted just before is gone from the index file at once, as the
    // sqlite3 tool and a byte search read it.
    void killedRightAfterASave_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("saved a note") << "save";
        QTest::newRow("encrypted a note") << "encrypt";
    }
    void killedRightAfterASave()
    {
        QFETCH(QString, mode);
        // The library opened by init is let go, because the holder process opens the same database
        // file.
        m_library = Library(); // the library is the holder's until it dies
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QStringLiteral(INDEXHOLDER_PATH), {m_dir->path(), mode});
        QVERIFY(holder.waitForStarted());
        // The holder prints its one line after the second save, with its worker suspended, and
        // then does nothing more. Once the line has been read, the save is known to be done and
        // its events are known to be pending.
        QVERIFY(holder.waitForReadyRead(60000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("saved"));
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(30000));
        QVERIFY(QFile::exists(sidePath("lock")));

        const auto indexBytes = [&] {
            QByteArray bytes;
            // SQLite can keep recent pages in the "-wal" file until they are copied into the main
            // one, so text may be left in either. A file that does not exist adds nothing.
            for (const QString& path : {indexPath(), indexPath() + QStringLiteral("-wal")}) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    bytes += file.readAll();
            }
            return bytes;
        };
        // Makes sure that the text is there before the new index opens. Without this, the check
        // after opening could pass on a file that did not contain it in the first place.
        if (mode == "encrypt")
            QVERIFY(indexBytes().contains("4711")); // what the dead holder left

        QVERIFY(m_library.open(m_dir->filePath(QStringLiteral("Database.sqlite"))));
        auto index = makeIndex();
        QVariantMap options = OGManagedSearchIndex::standardOpenOptions();
        options.insert(OGManagedSearchIndex::OverrideSearchIndexLockfileOption, true);
        QVERIFY_OK(index->openWithOptions(options));
        if (mode == "encrypt")
            QVERIFY(!indexBytes().contains("4711")); // gone at once, not after the rebuild
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sidePath("version")), 20000);
        QVERIFY(index->waitUntilIdle(20000));
        if (mode == "save") {
            QCOMPARE(search(*index, QStringLiteral("zitronenfalter")).size(), 1);
            QCOMPARE(search(*index, QStringLiteral("tresor")).size(), 1);
        } else {
            QVERIFY(search(*index, QStringLiteral("4711")).isEmpty());
            QVERIFY(search(*index, QStringLiteral("tresor")).isEmpty());
        }
        QVERIFY_OK(index->close());

        const QString dump = sqlite3Output(indexPath(), QStringLiteral(".dump"));
        QVERIFY2(!dump.startsWith("sqlite3 failed"), qPrintable(dump));
        // One comparison for both modes: after "save" the words have to be there, after "encrypt"
        // they must not be.
        QCOMPARE(dump.contains(QStringLiteral("zitronenfalter"), Qt::CaseInsensitive), mode == "save");
        QCOMPARE(dump.contains(QStringLiteral("kontonummer"), Qt::CaseInsensitive), mode == "save");
        QCOMPARE(indexBytes().contains("4711"), mode == "save");
    }

    // A change the index cannot write for now (here past a file-size limit,
    // which SQLite meets as an I/O error rather than a full disk) keeps its
    // event: closed while the write still fails, the index leaves it in the
    // queue file and stays vouched for, and the next open applies it.
    void refusedWriteKeptForNextOpen()
    {
        // Time on this clock moves only when the test moves it, so the index's next attempt does
        // not start by itself while the test looks at its state.
        const auto clock = std::make_shared<ManualClock>();
        auto index = makeIndex();
        index->setClock(clock);
        QVERIFY_OK(index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}));
        QVERIFY(index->waitUntilIdle(10000));
        QVERIFY(QFile::exists(sidePath("version")));
        index->suspendProcessing();
        // Eleven characters 200000 times make about 2.2 million bytes, well over the limit of 1 <<
        // 20 = 1048576. The library is saved before the limit is set, so it is the index's write
        // that meets it.
        const ObjectRef record = m_library.addText(QStringLiteral("Leuchtturm ").repeated(200000));
        QVERIFY(m_library.save());
        {
            FileSizeLimit limit(1 << 20);
            QVERIFY(limit.isValid());
            index->resumeProcessing();
            // A running timer is the sign that the worker has tried to write, was refused and is
            // now pausing. The index is closed within this block, while the limit still applies.
            QTRY_VERIFY_WITH_TIMEOUT(clock->activeTimerCount() == 1, 20000);
            QVERIFY_OK(index->close());
        }
        // The version file stays because the index is merely behind, not wrong: with the one event
        // from the queue file it is complete again, and no rebuild is needed.
        QVERIFY(QFile::exists(sidePath("version")));
        auto queued = OGSearchIndexEvent::readQueueFile(sidePath("queue"));
        QVERIFY_OK(queued);
        QCOMPARE(queued->size(), 1);
        QCOMPARE(queued->first().objectURI(), record->objectID().uri());

        index = makeIndex();
        QVERIFY_OK(index->open());
        QVERIFY(index->waitUntilIdle(20000));
        QVERIFY(!QFile::exists(sidePath("queue")));
        QCOMPARE(search(*index, QStringLiteral("leuchtturm")), QSet<ManagedObjectID>{record->objectID()});
        QVERIFY_OK(index->close());
    }

    // The library's disk fills up while notes are saved: every note whose
    // save the store acknowledged is found once space comes back, those the
    // index could not write while the disk was full among them. Meanwhile
    // the index keeps their events and waits (not busy) for another try:
    // when its pause ends, when a save comes, or at the next open.
    void fullDiskLosesNoAcknowledgedNote_data()
    {
        QTest::addColumn<QString>("comeback");
        QTest::newRow("pause ends") << "pause";
        QTest::newRow("next save") << "save";
        QTest::newRow("closed while full") << "close";
    }
    void fullDiskLosesNoAcknowledgedNote()
    {
        QFETCH(QString, comeback);
        SmallDisk disk;
        // Without root rights the test cannot have its disk and is skipped with the reason. For
        // root a failure to mount is a real failure, so that the test does not drop out unnoticed
        // where it should run.
        if (const QString failure = disk.mount(8 << 20); !failure.isEmpty()) {
            if (::geteuid() != 0)
                QSKIP(qPrintable(QStringLiteral("mounting a small file system needs root: ") + failure));
            QFAIL(qPrintable(QStringLiteral("root cannot mount a small file system here: ") + failure));
        }
        // Drops the library that init opened in the ordinary folder and opens another on the small
        // disk, where library and index compete for the same space.
        m_library = Library();
        QVERIFY(m_library.open(disk.filePath(QStringLiteral("Database.sqlite"))));
        const QString path = disk.filePath(QStringLiteral("ContentIndex.skindex"));
        const auto clock = std::make_shared<ManualClock>();
        auto index = makeIndex({}, path);
        index->setClock(clock);
        QVERIFY_OK(index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}));

        // Each note has a word of its own, and enough others that indexing
        // it takes new space.
        QList<std::pair<QString, ManagedObjectID>> acknowledged;
        int refused = 0;
        const auto saveNote = [&] {
            // Counts refused notes as well, so that a number is not used twice. The filler words
            // of note n begin at 100000 + n * 10000: note 0 uses 100000 to 101499, note 1 uses
            // 110000 to 111499, and none of them meets the small numbers of the notes' own words.
            const int number = int(acknowledged.size()) + refused;
            QStringList words{numberedWord(number)};
            for (int i = 0; i < 1500; ++i)
                words << numberedWord(100000 + number * 10000 + i);
            const ObjectRef record = m_library.addText(words.join(QLatin1Char(' ')));
            if (m_library.save()) {
                acknowledged.append({words.first(), record->objectID()});
                return true;
            }
            // Takes the refused note out of the context. Otherwise the next save would try to
            // store it again, and it might be stored without being listed as acknowledged.
            m_library.context->rollback();
            ++refused;
            return false;
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(saveNote());
        QVERIFY(index->waitUntilIdle(20000));

        // Saved while there is room, indexed once there is none. Saves go on
        // while the disk is full: any the store takes must be found too.
        index->suspendProcessing();
        for (int i = 0; i < 6; ++i)
            QVERIFY(saveNote());
        // The six notes before this are saved but not yet indexed, so the index has to find room
        // for them on a disk that has none.
        QVERIFY(disk.fill() > 0);
        for (int i = 0; i < 5; ++i)
            saveNote();
        // At least one of the five saves has to fail, as proof that the disk was really full.
        // Which of them fail is left open; those that succeed count as acknowledged.
        QVERIFY(refused > 0);
        index->resumeProcessing();
        // The index keeps the events it could not write and waits for another try.
        QTRY_VERIFY2_WITH_TIMEOUT(clock->activeTimerCount() == 1, "the index never found the disk full", 30000);
        // Events that wait for another try still count as work to do, so the index does not report
        // itself idle, even when asked without waiting.
        QVERIFY(!index->waitUntilIdle(0));
        // The first three notes were indexed before the disk filled up. Everything acknowledged
        // after them must still be pending: with two of the five late saves accepted, that is 3 +
        // 6 + 2 - 3 = 8.
        QCOMPARE(index->pendingEvents().size(), acknowledged.size() - 3);

        if (comeback == "close") {
            // The events go to the queue file, or where it does not fit, the
            // next open rebuilds the index.
            (void)index->close();
            QVERIFY(QFile::exists(index->queueFilePath()) || !QFile::exists(index->versionFilePath()));
            index = makeIndex({}, path);
        }
        QVERIFY(disk.release());
        if (comeback == "pause") {
            // Jumps to the moment the pause ends. In the "save" case the clock stands still, so
            // there the new save itself has to set off the next try.
            QVERIFY(clock->advanceToNextTimer());
        } else if (comeback == "save") {
            QVERIFY(saveNote());
        } else {
            index->setClock(clock);
            QVERIFY_OK(index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}));
        }
        QVERIFY(index->waitUntilIdle(30000));
        // With everything written, no timer for another try may be left behind.
        QCOMPARE(clock->activeTimerCount(), 0);
        QStringList missing;
        for (const auto& [word, id] : std::as_const(acknowledged)) {
            // The word has to lead to its own note and to no other. The words that fail are
            // collected so that the message lists them all at once.
            if (search(*index, word) != QSet<ManagedObjectID>{id})
                missing << word;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", ")));
        QVERIFY_OK(index->close());
        // Closes the database before disk is destroyed on return from the function; the library is
        // a member and would otherwise outlive the file system it lies on.
        m_library = Library();
    }

    // The search index as a fetch descriptor: which variable wins, what
    // answers nothing, and the transformer that turns text records into notes.
    void fetchDescriptor()
    {
        // The transformers are looked up by name further down, so they have to be registered
        // first.
        OGRegisterCommonManagedValueTransformers();
        const ObjectRef camera = m_library.addText(QStringLiteral("Videokamera"));
        const ObjectRef lamp = m_library.addText(QStringLiteral("Schreibtischlampe"));
        QVERIFY(m_library.save());
        using Variables = QVariantMap;
        const QString queryKey = OGSearchIndexFetchDescriptor::QueryStringVariableName;
        const QString wordsKey = OGSearchIndexFetchDescriptor::PartialWordsVariableName;
        auto descriptor = OGSearchIndexFetchDescriptor::fetchDescriptorWithSearchIndexIdentifier(
            OGBlobStringRepSearchIndexIdentifier);
        ManagedObjectContext& context = *m_library.context;
        // Not registered (not open): nothing, quietly.
        QVERIFY(!descriptor->evaluateInManagedObjectContext(context, Variables{{queryKey, "kamera"}}));

        auto index = openIndex();
        QVERIFY(index);
        OGManagedSearchIndex::setSearchIndex(index, OGBlobStringRepSearchIndexIdentifier);
        const OGManagedObjectIDSet cameraSet{camera->objectID()};
        QCOMPARE(descriptor->evaluateInManagedObjectContext(context, Variables{{queryKey, "kamera"}}), cameraSet);
        // Several partial words must all match: "tisch" and "lamp" together fit Schreibtischlampe
        // and not the camera.
        QCOMPARE(
            descriptor->evaluateInManagedObjectContext(context, Variables{{wordsKey, QStringList{"tisch", "lamp"}}}),
            OGManagedObjectIDSet{lamp->objectID()});
        // The query string wins over the words.
        QCOMPARE(descriptor->evaluateInManagedObjectContext(
                     context, Variables{{queryKey, "kamera"}, {wordsKey, QStringList{"lamp"}}}),
                 cameraSet);
        // No variables, an empty query string and an empty word list all answer nothing, although
        // an index is now registered. A descriptor without input does not mean "everything".
        QVERIFY(!descriptor->evaluateInManagedObjectContext(context, Variables{}));
        QVERIFY(!descriptor->evaluateInManagedObjectContext(context, Variables{{queryKey, QString()}}));
        QVERIFY(!descriptor->evaluateInManagedObjectContext(context, Variables{{wordsKey, QStringList()}}));

        // Through the transformer: the notes that own the matching text.
        descriptor->setManagedValueTransformerName(OGBlobStringRepToItemManagedValueTransformerName);
        // The matches are text records, but the IDs that come back are those of the notes owning
        // them. Without a transformer, as above, the record IDs are returned unchanged.
        QCOMPARE(descriptor->evaluateInManagedObjectContext(context, Variables{{queryKey, "kamera OR lampe"}}),
                 (OGManagedObjectIDSet{Library::noteOf(camera)->objectID(), Library::noteOf(lamp)->objectID()}));
        descriptor->setManagedValueTransformerName(OGTagToItemManagedValueTransformerName);
        // This transformer starts from another kind of object than the index holds. The mismatch
        // is a programming error and raises an exception, so that it is not mistaken for an empty
        // result.
        QCOMPARE(exceptionReason([&] {
                     descriptor->evaluateInManagedObjectContext(context, Variables{{queryKey, "kamera"}});
                 }),
                 "NSGenericException: Managed value transformer is of the wrong type.");
        QVERIFY_OK(index->close());
        OGManagedSearchIndex::setSearchIndex({}, OGBlobStringRepSearchIndexIdentifier);
    }

    void eventArchive()
    {
        const QList<OGSearchIndexEvent> events{
            OGSearchIndexEvent(OGSearchIndexEvent::RebuildAll),
            OGSearchIndexEvent(OGSearchIndexEvent::Update,
                               QUrl("x-coredata://6C1B2F0E-5D7A-4E55-9D3B-8E1A4C2B7F10/BlobStringRep/p7"))};
        // The list has one event with a URI and one without, since a rebuild concerns no single
        // object; both have to survive the round trip.
        auto data = OGSearchIndexEvent::archiveEvents(events);
        QVERIFY_OK(data);
        QCOMPARE(OGSearchIndexEvent::unarchiveEvents(*data).value(), events);
        // Archived one event at a time, the file is the archive of the whole list.
        QCOMPARE(*data,
                 KeyedArchive::archive(QVariantList{events[0].archivedObject(), events[1].archivedObject()}).value());
        // Anything but an array of events is refused whole.
        QVERIFY(!OGSearchIndexEvent::unarchiveEvents(KeyedArchive::archive(QVariantList{QStringLiteral("x")}).value()));
        // A well-formed archive of the wrong kind is refused, and so is one cut off in the middle,
        // in the next line. The caller gets no partial list, as a missing event would leave the
        // index wrong without a sign.
        QVERIFY(!OGSearchIndexEvent::unarchiveEvents(KeyedArchive::archive(QVariantMap{}).value()));
        QVERIFY(!OGSearchIndexEvent::unarchiveEvents(data->left(data->size() / 2)));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included below, after the class.
VARNOTH_TEST_MAIN(tst_OGManagedSearchIndex)
#include "tst_OGManagedSearchIndex.moc"
