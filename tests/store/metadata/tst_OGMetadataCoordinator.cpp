/*
 * Runs the metadata coordinator against a real SQLite library in a temporary folder and checks the
 * stub files it leaves in its cache folder. Objects are inserted through a context and saved; a
 * started coordinator picks up saves and queued events, and a worker writes or removes stubs while
 * the test waits on files, pending counts or isIdle(). A coordinator started on a cache without a
 * current version file rebuilds everything, so tests of single events first mark the cache as
 * current. The queue file is also tested by itself, as lines, batches and archives. A test that
 * starts its own coordinator stops it before the library is closed.
 */
#include "model/LibraryStack.h"

#include "store/OGPersistentStoreManager.h"
#include "store/metadata/OGMetadataCoordinator.h"
#include "store/metadata/OGMetadataEventQueueFile.h"

#include "foundation/OGDebugRuntime.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/ManualClock.h"
#include "platform/core/PropertyList.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace objectstore;

namespace {

// Reads property lists with Python's own reader, so that what we write is
// checked by code we did not write.
QJsonValue readWithPlistlib(const QString& path)
{
    // JSON has no bytes, dates or UIDs, so plain() turns them into hex text, ISO text and a small
    // object. The format is told from the first eight bytes, since plistlib.loads accepts both
    // formats and does not say which one it met.
    static const char* script = R"PY(
import datetime, json, plistlib, sys
def plain(v):
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    if isinstance(v, plistlib.UID): return {'UID': v.data}
    if isinstance(v, bytes): return v.hex()
    if isinstance(v, datetime.datetime): return v.isoformat()
    return v
with open(sys.argv[1], 'rb') as f:
    data = f.read()
fmt = 'binary' if data.startswith(b'bplist00') else 'xml'
print(json.dumps({'format': fmt, 'value': plain(plistlib.loads(data))}))
)PY";
    const ProcessResult python = runPython(QString::fromUtf8(script), {path});
    // A failed run returns a null value, whose toObject() is empty. The caller's comparisons then
    // fail, and the warning printed here says why.
    if (!python.ok()) {
        qWarning("%s", python.report().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.out).object();
}

// Gives paths relative to the folder, such as 04/06/name.ext. Dot files are left out, and folders
// are not listed, so an emptied subfolder does not count. A folder that does not exist gives an
// empty list.
QStringList stubsIn(const QString& folder)
{
    QStringList stubs;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            stubs.append(QDir(folder).relativeFilePath(path));
    }
    // The directory iterator promises no order, so the list is sorted to be comparable with an
    // expected one.
    stubs.sort();
    return stubs;
}

} // namespace

// Every test function gets a fresh folder, library and context from init(), and cleanup() takes
// them down again. The helpers work on these members, so they can be called only between the two.
class tst_OGMetadataCoordinator : public QObject
{
    Q_OBJECT

private:
    // Holds the library file and the cache folder; destroying it deletes both from disk.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Only a path: init() does not make the folder. A test that puts files there before a
    // coordinator exists has to call mkpath() first.
    QString m_cache;

    // The item lives in m_context unsaved, so nothing reaches the store before the caller saves.
    // The cast is not checked here: the entity must be one whose class is an OGItem, which is why
    // NoteBlob and BlobStringRep are inserted directly instead.
    std::shared_ptr<OGItem> newItem(const QString& entity, const QString& name)
    {
        auto item = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(entity));
        item->setName(name);
        return item;
    }

    // Several coordinators made in one test would share the same cache folder and library. The
    // result is null if the folder cannot be made. Nothing runs until startup() is called, so a
    // test can still set a clock first.
    std::unique_ptr<OGMetadataCoordinator> makeCoordinator()
    {
        return OGMetadataCoordinator::create(m_cache, m_stack.coordinator);
    }

    // With version 4 on disk, startup() has no rebuild to do, and the stubs a test sees come from
    // its own saves or queued events. The cache folder must exist already. QVERIFY leaves only
    // this helper on failure: the test is marked as failed but its caller runs on.
    void markCacheCurrent()
    {
        QVERIFY(PropertyList::writeFile(QDir(m_cache).filePath(OGMetadataCoordinator::VersionFileName),
                                        QVariantMap{{QStringLiteral("version"), 4}}, PropertyList::Format::XML));
    }

    // The path is relative to the cache folder. For the uuid 12345678-9ABC-4DEF-8123-456789ABCDEF
    // and the extension x it is 04/06/12345678-9ABC-4DEF-8123-456789ABCDEF.x. The folder is
    // dereferenced unchecked, so the item must have a well-formed uuid.
    QString expectedStubPath(const OGItem& item, const QString& extension) const
    {
        const QString uuid = item.value(u"uuid").toString();
        return QStringLiteral("%1/%2.%3").arg(*OGMetadataCoordinator::stubFolderForUUID(uuid), uuid, extension);
    }

private slots:
    void initTestCase()
    {
        // The run log takes standard error on first use; let that happen now.
        OGDebugRuntime::sharedRuntime();
    }

    // The order matters: the stack opens its file inside the folder, and the context needs the
    // open stack's coordinator. If a QVERIFY fails, the members after it are not set up.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
        m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        m_cache = m_dir->filePath(QStringLiteral("cache/Metadata/com.orlenwick.varnoth4"));
    }

    // Undoes init() backwards: the context goes before the coordinator it works on, and the
    // database is closed before its folder is deleted.
    void cleanup()
    {
        m_context.reset();
        m_stack.close();
        m_dir.reset();
    }

    // The expected folders are the fourth and sixth hex digits of the uuid, each written as a
    // two-digit decimal number. In 12345678 these are 4 and 6, giving 04/06; F gives 15. That
    // allows 16 folders on each of two levels.
    void stubFolders_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("folder");
        QTest::newRow("12345678") << "12345678-9ABC-4DEF-8123-456789ABCDEF"
                                  << "04/06";
        // The digits a, b and c sit around the two that count: in 00a1b2c3 the fourth is 1 and the
        // sixth is 2.
        QTest::newRow("lower case") << "00a1b2c3-0000-4000-8000-000000000000"
                                    << "01/02";
        QTest::newRow("highest") << "FFFFFFFF-FFFF-4FFF-8FFF-FFFFFFFFFFFF"
                                 << "15/15";
        QTest::newRow("zero") << "00000000-0000-0000-0000-000000000000"
                              << "00/00";
        // An empty folder in this table stands for "no folder". Only the plain 36-character form
        // is accepted: eight digits alone are refused although they hold both digits needed, and
        // so is the form in braces.
        QTest::newRow("not a uuid") << "12345678"
                                    << "";
        QTest::newRow("braces") << "{12345678-9ABC-4DEF-8123-456789ABCDEF}"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void stubFolders()
    {
        QFETCH(QString, uuid);
        QFETCH(QString, folder);
        // A missing result becomes a null QString, which compares equal to the table's empty one.
        QCOMPARE(OGMetadataCoordinator::stubFolderForUUID(uuid).value_or(QString()), folder);
    }

    void extensionsForEveryKind()
    {
        auto coordinator = makeCoordinator();
        QVERIFY(coordinator);
        // Nothing in this test made the folder, so create() must have done it, parents included.
        QVERIFY(QFileInfo(m_cache).isDir());
        // A set drops duplicates, so a size of seven for seven entities shows that no two kinds
        // share an extension.
        QSet<QString> extensions;
        for (const char* entity :
             {"Note", "PDFArchive", "WebArchive", "ImageArchive", "Password", "SerialNumber", "WebBookmark"}) {
            auto item = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(QString::fromLatin1(entity)));
            QVERIFY2(item, entity);
            const QString extension = coordinator->filenameExtensionForType(item->metadataStubType());
            QVERIFY2(!extension.isEmpty(), entity);
            extensions.insert(extension);
        }
        QCOMPARE(extensions.size(), 7);
        QVERIFY(coordinator->filenameExtensionForType(QStringLiteral("public.plain-text")).isEmpty());
        // The inserts were needed only to ask each item for its type; they are dropped without
        // being saved.
        m_context->rollback();
    }

    // A plain file stands where a parent folder would have to be. Making a folder below it fails
    // whatever rights the user has, so the test also holds for root.
    void cacheFolderThatCannotBeMade()
    {
        const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!OGMetadataCoordinator::create(blocker + QStringLiteral("/Metadata"), m_stack.coordinator));
    }

    void defaultCacheFolderUnderCacheHome()
    {
        // The variable stays set after this test. The other tests pass m_cache to create()
        // explicitly, and the test of the shared coordinator sets the variable again for its own
        // folder.
        qputenv("XDG_CACHE_HOME", m_dir->filePath(QStringLiteral("xdg-cache")).toUtf8());
        QCOMPARE(OGMetadataCoordinator::defaultCacheFolderPath(),
                 m_dir->filePath(QStringLiteral("xdg-cache/Varnoth/Metadata/com.orlenwick.varnoth4")));
    }

    // A first start rebuilds the whole cache: version and queue files go,
    // every item gets its stub 2 s later, and the version file says 4.
    void firstStartWritesEveryStub()
    {
        // The items are saved before any coordinator exists, so no save can have announced them:
        // their stubs can come only from the rebuild.
        auto note = newItem(QStringLiteral("Note"), QStringLiteral("First note"));
        note->setComments(QStringLiteral("with comments"));
        auto bookmark = newItem(QStringLiteral("WebBookmark"), QStringLiteral("A bookmark"));
        auto serial = newItem(QStringLiteral("SerialNumber"), QStringLiteral("Serial"));
        QVERIFY_OK(m_context->save());

        QVERIFY(QDir().mkpath(m_cache));
        QFile stale(QDir(m_cache).filePath(OGMetadataCoordinator::QueueFileName));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale queue");
        stale.close();

        auto coordinator = makeCoordinator();
        const auto clock = std::make_shared<ManualClock>();
        // The clock is set before startup(), so that the rebuild's delay runs on the test's time
        // and not on the machine's.
        coordinator->setClock(clock);
        // No version file has been written yet, which reads as version 0 and makes the rebuild
        // due.
        QCOMPARE(coordinator->cacheVersion(), quint64(0));
        coordinator->startup();
        // Checked without waiting: startup() itself removes the old queue before it returns.
        QVERIFY(!QFile::exists(stale.fileName()));
        QVERIFY(!QFile::exists(QDir(m_cache).filePath(OGMetadataCoordinator::VersionFileName)));
        // Nothing happens before the delay: the worker is through with what
        // it has and wrote nothing.
        clock->advance(OGMetadataCoordinator::UpdateAllDelayMs - 1);
        QTRY_VERIFY(coordinator->isIdle());
        QVERIFY(stubsIn(m_cache).isEmpty());
        // The last millisecond completes the delay. Together with the advance to one short of it,
        // this pins the moment to exactly UpdateAllDelayMs.
        clock->advance(1);

        QTRY_COMPARE_WITH_TIMEOUT(stubsIn(m_cache).size(), 3, 10000);
        // The third stub may appear while the worker is still busy, so the contents and the
        // version are looked at only once it is idle.
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);
        QStringList expected{
            expectedStubPath(*note, coordinator->filenameExtensionForType(note->metadataStubType())),
            expectedStubPath(*bookmark, coordinator->filenameExtensionForType(bookmark->metadataStubType())),
            expectedStubPath(*serial, coordinator->filenameExtensionForType(serial->metadataStubType()))};
        // stubsIn() returns a sorted list, and the uuids differ from run to run, so the expected
        // paths have to be sorted too.
        expected.sort();
        QCOMPARE(stubsIn(m_cache), expected);
        QCOMPARE(coordinator->cacheVersion(), quint64(4));

        const QJsonObject version =
            readWithPlistlib(QDir(m_cache).filePath(OGMetadataCoordinator::VersionFileName)).toObject();
        QCOMPARE(version.value(QStringLiteral("value")).toObject().value(QStringLiteral("version")).toInt(), 4);

        const QString notePath = QDir(m_cache).filePath(
            expectedStubPath(*note, coordinator->filenameExtensionForType(note->metadataStubType())));
        const QJsonObject stub = readWithPlistlib(notePath).toObject();
        QCOMPARE(stub.value(QStringLiteral("format")).toString(), QStringLiteral("binary"));
        const QJsonObject record = stub.value(QStringLiteral("value")).toObject();
        QCOMPARE(record.value(QStringLiteral("name")).toString(), QStringLiteral("First note"));
        QCOMPARE(record.value(QStringLiteral("comments")).toString(), QStringLiteral("with comments"));
        QCOMPARE(record.value(QStringLiteral("uuid")).toString(), note->value(u"uuid").toString());
        QCOMPARE(record.value(QStringLiteral("itemKind")).toString(), note->metadataStubType());
        QCOMPARE(record.value(QStringLiteral("tags")).toArray(), QJsonArray());
        QVERIFY(!record.contains(QStringLiteral("guid")));
        coordinator->stop();
    }

    // Saves feed the worker: an insert writes, an update rewrites, a delete
    // removes the stub whose path was taken at save time.
    void savesKeepStubsInStep()
    {
        QVERIFY(QDir().mkpath(m_cache));
        markCacheCurrent();
        auto coordinator = makeCoordinator();
        coordinator->startup();

        auto item = newItem(QStringLiteral("WebBookmark"), QStringLiteral("Before"));
        QVERIFY_OK(m_context->save());
        // The path is worked out while the item is alive, because it is still needed after the
        // item has been deleted.
        const QString path = QDir(m_cache).filePath(
            expectedStubPath(*item, coordinator->filenameExtensionForType(item->metadataStubType())));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);

        item->setName(QStringLiteral("After"));
        item->setFlagged(true);
        QVERIFY_OK(m_context->save());
        // The stub exists already, so waiting for the file would prove nothing. The test waits for
        // the worker to finish before reading it.
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);
        const QJsonObject record = readWithPlistlib(path).toObject().value(QStringLiteral("value")).toObject();
        QCOMPARE(record.value(QStringLiteral("name")).toString(), QStringLiteral("After"));
        QCOMPARE(record.value(QStringLiteral("flagged")).toBool(), true);

        m_context->deleteObject(item);
        QVERIFY_OK(m_context->save());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);
        QVERIFY(stubsIn(m_cache).isEmpty());
        // The version stays as it was: no rebuild was due.
        QCOMPARE(coordinator->cacheVersion(), quint64(4));
        coordinator->stop();
    }

    // A note's text lies two objects away from it: the note refers to a blob, and the blob to a
    // string. Saving a change to either of those alone must still lead back to the note's stub.
    void changedTextRewritesItsItemsStub()
    {
        QVERIFY(QDir().mkpath(m_cache));
        markCacheCurrent();
        auto coordinator = makeCoordinator();
        coordinator->startup();

        auto note = newItem(QStringLiteral("Note"), QStringLiteral("Text note"));
        auto blob = m_context->insertNewObject(QStringLiteral("NoteBlob"));
        auto text = m_context->insertNewObject(QStringLiteral("BlobStringRep"));
        note->setValue(u"blob", QVariant::fromValue<ObjectRef>(blob));
        blob->setValue(u"stringRepStorage", QVariant::fromValue<ObjectRef>(text));
        text->setValue(u"string", QStringLiteral("first text"));
        QVERIFY_OK(m_context->save());
        const QString path = QDir(m_cache).filePath(
            expectedStubPath(*note, coordinator->filenameExtensionForType(note->metadataStubType())));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        // The first save must be fully worked through before the stub is removed. A late write for
        // it would otherwise bring the file back and pass for the effect of the second save.
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);

        // With the stub gone, its return shows that it was written again; no contents or times
        // need comparing.
        QVERIFY(QFile::remove(path));
        text->setValue(u"string", QStringLiteral("second text"));
        QVERIFY_OK(m_context->save());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);

        QVERIFY(QFile::remove(path));
        // This time the blob itself changes, one step from the note, and the string object is left
        // alone.
        blob->setValue(u"bytes", QByteArray("new bytes"));
        QVERIFY_OK(m_context->save());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        coordinator->stop();
    }

    // Quitting with work pending leaves the queue file; the next start does
    // that work first and deletes the file.
    void pendingEventsSurviveAQuit()
    {
        QVERIFY(QDir().mkpath(m_cache));
        markCacheCurrent();
        auto coordinator = makeCoordinator();
        coordinator->startup();
        // Enough items that stop(), called right after the save, comes before the worker is
        // through. The check that fewer than 400 stubs were written guards this assumption.
        constexpr int count = 400;
        for (int i = 0; i < count; ++i)
            newItem(QStringLiteral("SerialNumber"), QStringLiteral("Serial %1").arg(i));
        QVERIFY_OK(m_context->save());
        coordinator->stop();
        QVERIFY(!coordinator->isRunning());

        const QString queuePath = QDir(m_cache).filePath(OGMetadataCoordinator::QueueFileName);
        QVERIFY(QFile::exists(queuePath));
        // Counted after stop(), when the worker adds no more, so the number can be set against the
        // queue's events below.
        const qsizetype written = stubsIn(m_cache).size();
        QVERIFY(written < count);

        // One line an event after the header, each an insert of one of the items.
        QFile queue(queuePath);
        QVERIFY(queue.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = queue.readAll().split('\n');
        queue.close();
        QCOMPARE(lines.first() + '\n', OGMetadataEventQueueFile::Header);
        QCOMPARE(lines.last(), QByteArray());
        // The file ends in a newline, so split() gives an empty last piece. A header and 3 events
        // make 5 pieces; dropping the first and the last leaves 3.
        const QList<QByteArray> events = lines.sliced(1, lines.size() - 2);
        for (const QByteArray& line : events)
            QVERIFY2(line.startsWith("100 x-coredata%3A%2F%2F"), line.constData());
        // Every item is either written or still queued, never both and never neither: with 150
        // stubs on disk, the file must hold 250 events.
        QCOMPARE(events.size() + written, count);

        // The file is read from the first turn of the event loop after the
        // start: a quit before that keeps it as it was.
        coordinator->startup();
        // No event loop turn has passed since startup(), so the file is still unread. It must
        // count as pending work all the same.
        QVERIFY(!coordinator->isIdle());
        coordinator->stop();
        QVERIFY(queue.open(QIODevice::ReadOnly));
        // One newline for the header and one for each event: the same number of lines as before
        // the short run.
        QCOMPARE(queue.readAll().count('\n'), events.size() + 1);
        queue.close();

        coordinator->startup();
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 30000);
        QVERIFY(!QFile::exists(queuePath));
        QCOMPARE(stubsIn(m_cache).size(), count);
        coordinator->stop();
        // A stop with nothing pending must not leave a queue file behind.
        QVERIFY(!QFile::exists(queuePath));
    }

    // The queue an earlier version left, a keyed archive, is still worked
    // through; and a long queue is read a batch at a time, never whole.
    void queueFilesOfEveryLengthAndFormat_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<int>("misses");
        QTest::newRow("earlier version's archive") << true << 0;
        // Three full batches and 7 more events, so the reader has to come back to the file several
        // times.
        QTest::newRow("batches") << false << 3 * OGMetadataCoordinator::QueueFileBatchSize + 7;
    }
    void queueFilesOfEveryLengthAndFormat()
    {
        QFETCH(bool, archive);
        QFETCH(int, misses);
        QVERIFY(QDir().mkpath(m_cache));
        markCacheCurrent();
        // The misses are inserted at i % 41, so at positions 0 to 40, which is always within the
        // list. The first 41 push the real events back and the later ones land among those, so the
        // 40 real events end up last. Their stubs appear only if the reader gets to the end of the
        // file.
        constexpr int count = 40;
        QList<OGMetadataCoordinatorEvent> events;
        for (int i = 0; i < count; ++i) {
            auto item = newItem(QStringLiteral("Note"), QStringLiteral("Queued %1").arg(i));
            // Each item is saved before its URI is taken, so that the event names an object the
            // store holds. No coordinator exists yet, so these saves do not produce stubs
            // themselves.
            QVERIFY_OK(m_context->save());
            events.append(OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(item->objectID().uri()));
        }
        // Events whose items are gone cost a look each: they make the queue long.
        for (int i = 0; i < misses; ++i)
            events.insert(i % (count + 1), OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(
                                               QUrl(QStringLiteral("x-coredata://%1/Note/p%2")
                                                        .arg(m_stack.coordinator->stores().first()->identifier())
                                                        .arg(900000 + i))));
        const QString queuePath = QDir(m_cache).filePath(OGMetadataCoordinator::QueueFileName);
        if (archive) {
            auto archived = OGMetadataCoordinatorEvent::archivedEvents(events);
            QVERIFY_OK(archived);
            // This object goes out of scope at the end of the block, which flushes and closes the
            // file before the coordinator reads it.
            QFile queue(queuePath);
            QVERIFY(queue.open(QIODevice::WriteOnly));
            queue.write(*archived);
        } else {
            QVERIFY_OK(OGMetadataEventQueueFile::write(queuePath, events));
        }

        auto coordinator = makeCoordinator();
        coordinator->startup();
        qint64 mostPending = 0;
        QVERIFY(waitFor(
            [&] {
                // The wait's condition also keeps the highest pending count it has seen, so the
                // backlog is watched while the worker is running and not only at the end.
                mostPending = std::max(mostPending, coordinator->pendingCount());
                return coordinator->isIdle();
            },
            60000));
        // The events for missing items must neither leave a stub nor stop the real ones from being
        // handled.
        QCOMPARE(stubsIn(m_cache).size(), count);
        QVERIFY(!QFile::exists(queuePath));
        // A batch and the place-holder of the rest, at the most, with the
        // place-holder being read (counted until its handling ends).
        QVERIFY2(mostPending <= OGMetadataCoordinator::QueueFileBatchSize + 2, QByteArray::number(mostPending));
        coordinator->stop();
    }

    // Lines a queue file may hold; only whole events of the kinds a quit leaves are read.
    void queueFileLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        // The type expected from the line, with 0 for a line that must be refused.
        QTest::addColumn<int>("type");
        QTest::newRow("insert") << QByteArray("100 x-coredata%3A%2F%2Fs%2FNote%2Fp1") << 100;
        QTest::newRow("update") << QByteArray("101 x-coredata%3A%2F%2Fs%2FNote%2Fp1") << 101;
        // The path holds a newline, written as %0A. Encoded this way it cannot break the rule of
        // one event to a line.
        QTest::newRow("delete") << QByteArray("102 %2Fcache%2F01%2F02%2Fa%0Ab.varnothnote") << 102;
        // An update of everything has no argument, but the space after the number is still there.
        QTest::newRow("update all") << QByteArray("1000 ") << 1000;
        QTest::newRow("terminate") << QByteArray("5000 ") << 0;
        QTest::newRow("the reader's place-holder") << QByteArray("1001 ") << 0;
        QTest::newRow("unknown type") << QByteArray("7 x") << 0;
        QTest::newRow("no argument") << QByteArray("101") << 0;
        QTest::newRow("empty URI") << QByteArray("101 ") << 0;
        QTest::newRow("no number") << QByteArray("x1 %2F") << 0;
        QTest::newRow("delete of nothing") << QByteArray("102 ") << 0;
        // The line looks harmless until it is decoded: %00 becomes a NUL inside the path.
        QTest::newRow("NUL in a path") << QByteArray("102 %2Fa%00b") << 0;
        // The seven characters in front bring the line to MaxLineLength + 7, just over the limit.
        QTest::newRow("too long") << QByteArray("102 %2F") + QByteArray(OGMetadataEventQueueFile::MaxLineLength, 'a')
                                  << 0;
    }
    void queueFileLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, type);
        const auto event = OGMetadataEventQueueFile::eventFromLine(line);
        QCOMPARE(event ? event->type() : 0, type);
        // An accepted line must come out byte for byte when written again, with only the newline
        // added, so reading and writing use the same encoding.
        if (event)
            QCOMPARE(OGMetadataEventQueueFile::line(*event), line + '\n');
    }

    // A long line among good ones is passed over whole, a cut-off last line
    // dropped; a queue saved at quit keeps the unread rest of the file in its
    // place between the events before and after it.
    void queueFileReadingAndSplicing()
    {
        const QString path = m_dir->filePath(QStringLiteral("queue"));
        const auto update = [](int n) {
            return OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(
                QUrl(QStringLiteral("x-coredata://S/Note/p%1").arg(n)));
        };
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(OGMetadataEventQueueFile::Header);
        file.write(OGMetadataEventQueueFile::line(update(1)));
        // Three times the limit, so that a reader taking the file in pieces of that size meets the
        // line more than once. It must skip on to the newline and not take a later piece for a
        // line of its own.
        file.write("101 " + QByteArray(3 * OGMetadataEventQueueFile::MaxLineLength, 'x') + "\n");
        file.write(OGMetadataEventQueueFile::line(update(2)));
        file.write(OGMetadataEventQueueFile::line(update(3)));
        // There is no newline at the end. The text looks like a whole event, but it might as well
        // be the start of p42, so it cannot be trusted.
        file.write("101 x-coredata%3A%2F%2FS%2FNote%2Fp4");
        file.close();

        // Reads one event from the start of the file. nextOffset then points behind that event's
        // line, which is where the next read goes on.
        auto first = OGMetadataEventQueueFile::readBatch(path, 0, 1);
        QVERIFY_OK(first);
        QCOMPARE(first->events, QList{update(1)});
        QVERIFY(!first->atEnd);
        auto rest = OGMetadataEventQueueFile::readBatch(path, first->nextOffset, 100);
        QVERIFY_OK(rest);
        QCOMPARE(rest->events, (QList{update(2), update(3)}));
        QVERIFY(rest->atEnd);

        // The same file is both the source of the unread rest and the target, so the rest must not
        // be lost when the file is replaced. The offset lies behind event 1, which is therefore
        // gone afterwards. Event 9 must also survive following the cut-off last line, which has no
        // newline to keep them apart.
        QVERIFY_OK(OGMetadataEventQueueFile::write(path, {update(0)}, path, first->nextOffset, {update(9)}));
        auto spliced = OGMetadataEventQueueFile::readBatch(path, 0, 100);
        QVERIFY_OK(spliced);
        QCOMPARE(spliced->events, (QList{update(0), update(2), update(3), update(9)}));
        QVERIFY(spliced->atEnd);

        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("bplist00");
        file.close();
        // Without the header the file is not a queue of lines. That is reported as a failure, not
        // as an empty batch.
        QVERIFY(!OGMetadataEventQueueFile::readBatch(path, 0, 100));
    }

    // A queue file is input like any other: a delete outside the cache, a
    // terminate or garbage do nothing.
    void hostileQueueFiles()
    {
        QVERIFY(QDir().mkpath(m_cache));
        markCacheCurrent();
        const QString outside = m_dir->filePath(QStringLiteral("precious.txt"));
        QFile precious(outside);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep");
        precious.close();
        // A stub where one belongs. Its deletion is the one event here that must work, which shows
        // that the queue was really read.
        const QString insideStub = QDir(m_cache).filePath(QStringLiteral("01/02/old.varnothnote"));
        QVERIFY(QDir().mkpath(QFileInfo(insideStub).path()));
        QFile(insideStub).open(QIODevice::WriteOnly);

        // The terminate comes first, so the later events are reached only if it is ignored. The
        // third path begins with the cache folder, but its three ".." climb over the last folder,
        // Metadata and cache to precious.txt, so comparing the beginning of the path would not be
        // enough.
        auto archive = OGMetadataCoordinatorEvent::archivedEvents({
            OGMetadataCoordinatorEvent::eventWithType(OGMetadataCoordinatorEvent::Terminate),
            OGMetadataCoordinatorEvent::deleteItemEventWithMetadataStubPath(outside),
            OGMetadataCoordinatorEvent::deleteItemEventWithMetadataStubPath(m_cache
                                                                            + QStringLiteral("/../../../precious.txt")),
            OGMetadataCoordinatorEvent::deleteItemEventWithMetadataStubPath(insideStub),
        });
        QVERIFY(archive);
        const QString queuePath = QDir(m_cache).filePath(OGMetadataCoordinator::QueueFileName);
        QFile queue(queuePath);
        QVERIFY(queue.open(QIODevice::WriteOnly));
        queue.write(*archive);
        queue.close();

        auto coordinator = makeCoordinator();
        coordinator->startup();
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);
        QVERIFY(coordinator->isRunning());
        QVERIFY(QFile::exists(outside));
        QVERIFY(!QFile::exists(insideStub));
        coordinator->stop();

        // Garbage in place of the queue: dropped, and the worker runs on.
        QVERIFY(queue.open(QIODevice::WriteOnly));
        // Begins like a binary property list, so it passes for an archive until its contents are
        // read.
        queue.write("bplist00 not really");
        queue.close();
        coordinator->startup();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(queuePath), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);
        auto item = newItem(QStringLiteral("Note"), QStringLiteral("after garbage"));
        QVERIFY_OK(m_context->save());
        // The old stub was deleted above, so the single file found here is the new note's.
        QTRY_COMPARE_WITH_TIMEOUT(stubsIn(m_cache).size(), 1, 10000);
        coordinator->stop();

        // A pipe or a link in place of the queue would hold the worker: removed unread.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), queuePath));
        coordinator->startup();
        // Asks about the link itself, because exists() would follow it to /dev/zero. There is no
        // wait: the link has to be gone when startup() returns.
        QVERIFY(!QFileInfo(queuePath).isSymLink());
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);
        coordinator->stop();
        // Opening a pipe for reading blocks until something opens it for writing, which would
        // never happen here.
        QCOMPARE(::mkfifo(QFile::encodeName(queuePath).constData(), 0600), 0);
        coordinator->startup();
        QVERIFY(!QFileInfo::exists(queuePath));
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->isIdle(), 10000);
        coordinator->stop();
    }

    void savesOfAnotherLibraryAreIgnored()
    {
        QVERIFY(QDir().mkpath(m_cache));
        markCacheCurrent();
        auto coordinator = makeCoordinator();
        coordinator->startup();

        // Same model, different database: only the persistent store coordinator tells these saves
        // from the library's own.
        auto other = std::make_shared<PersistentStoreCoordinator>(LibraryStack::model());
        QVERIFY(other->addSQLiteStore(m_dir->filePath(QStringLiteral("Other.sqlite"))));
        OGManagedObjectContext otherContext(other);
        auto item = std::dynamic_pointer_cast<OGItem>(otherContext.insertNewObject(QStringLiteral("Note")));
        item->setName(QStringLiteral("elsewhere"));
        QVERIFY_OK(otherContext.save());
        // Checked directly after the save, to catch an event queued at once; the check after the
        // event loop turns catches one queued later.
        QVERIFY(coordinator->isIdle());
        // Anything the save had put off would be queued by now.
        runEventLoopTurns();
        QTRY_VERIFY(coordinator->isIdle());
        QVERIFY(stubsIn(m_cache).isEmpty());
        coordinator->stop();
        QVERIFY(!QFile::exists(QDir(m_cache).filePath(OGMetadataCoordinator::QueueFileName)));
    }

    // The shared coordinator works on the store manager's library and keeps
    // its stubs under the cache home.
    void sharedCoordinatorOnTheStoreManagersStack()
    {
        LibraryServices library(LibraryServices::KeepCore);
        // The folders are set before the shared coordinator is first asked for, since later calls
        // return the same object. Everything it and the store manager write then stays inside the
        // temporary folder.
        qputenv("HOME", m_dir->filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_HOME", m_dir->filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", m_dir->filePath(QStringLiteral("xdg-cache")).toUtf8());
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("home"))));
        auto* shared = OGMetadataCoordinator::sharedCoordinator();
        QVERIFY(shared);
        QCOMPARE(OGMetadataCoordinator::sharedCoordinator(), shared);
        QCOMPARE(shared->cacheFolderPath(), OGMetadataCoordinator::defaultCacheFolderPath());
        shared->startup();

        // This context works on the store manager's library, not on m_stack, which is the one the
        // other tests use.
        OGManagedObjectContext context(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
        auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("WebBookmark")));
        item->setName(QStringLiteral("shared"));
        QVERIFY_OK(context.save());
        const QString path =
            QDir(shared->cacheFolderPath())
                .filePath(expectedStubPath(*item, shared->filenameExtensionForType(item->metadataStubType())));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        // Saves of the test's own library are not the shared coordinator's business.
        newItem(QStringLiteral("Note"), QStringLiteral("other library"));
        QVERIFY_OK(m_context->save());
        QTRY_VERIFY_WITH_TIMEOUT(shared->isIdle(), 10000);
        // One stub, the bookmark's: the note saved in the test's own library has left none.
        QCOMPARE(stubsIn(shared->cacheFolderPath()).size(), 1);
    }

    // Covers an event with a URI, one with a path and one with no argument. The order is compared
    // too, since events are worked through in sequence.
    void eventsArchiveRoundTrip()
    {
        const QList<OGMetadataCoordinatorEvent> events{
            OGMetadataCoordinatorEvent::insertItemEventWithObjectURI(QUrl(QStringLiteral("x-coredata://ABC/Note/p1"))),
            OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(QUrl(QStringLiteral("x-coredata://ABC/Note/p2"))),
            OGMetadataCoordinatorEvent::deleteItemEventWithMetadataStubPath(
                QStringLiteral("/cache/01/02/x.varnothnote")),
            OGMetadataCoordinatorEvent::eventWithType(OGMetadataCoordinatorEvent::UpdateAll),
        };
        auto archive = OGMetadataCoordinatorEvent::archivedEvents(events);
        QVERIFY_OK(archive);
        auto back = OGMetadataCoordinatorEvent::eventsFromArchive(*archive);
        QCOMPARE_OK(back, events);
        // Unreadable data must give a failure, which a caller can tell from an archive holding no
        // events.
        QVERIFY(!OGMetadataCoordinatorEvent::eventsFromArchive("garbage"));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code has to be included
// here, after the class.
VARNOTH_TEST_MAIN(tst_OGMetadataCoordinator)
#include "tst_OGMetadataCoordinator.moc"
