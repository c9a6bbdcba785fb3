#include "FakeCompanion.h"
#include "model/LibraryStack.h"

#include "devicesync/OGDeviceSyncChunkedSend.h"
#include "devicesync/OGDeviceSyncEvent.h"
#include "devicesync/OGDeviceSyncManager.h"
#include "devicesync/OGFixedAddressDeviceLocator.h"

#include "foundation/OGDebugRuntime.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGTag.h"
#include "platform/core/ManualClock.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/AttributedString.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"
#include "support/ExternalProcess.h"
#include "support/ProcessResources.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/blip/UnfinishedMessages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace objectstore;

namespace {

const QString Insert = QStringLiteral("OGDeviceSyncInsertItemCommand");
const QString Update = QStringLiteral("OGDeviceSyncUpdateItemCommand");
const QString Delete = QStringLiteral("OGDeviceSyncDeleteItemCommand");
const QString Chunk = QStringLiteral("OGDeviceSyncChunkedBlobCommand");
const QString Metadata = QStringLiteral("OGDeviceSyncMetadataCommand");
const QString Complete = QStringLiteral("OGDeviceSyncCompleteCommand");
const QString OK = QStringLiteral("OGDeviceSyncCommandOK");
const QString Failure = QStringLiteral("OGDeviceSyncCommandFailure");

// The queue file as Python's plistlib reads it: the class and fields of each event.
QJsonArray readQueueWithPlistlib(const QString& path)
{
    static const char* script = R"PY(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    archive = plistlib.load(f)
assert archive['$archiver'] == 'NSKeyedArchiver', archive['$archiver']
objects = archive['$objects']
assert objects[0] == '$null'
def resolve(v):
    return objects[v.data] if isinstance(v, plistlib.UID) else v
root = resolve(archive['$top']['root'])
out = []
for uid in root['NS.objects']:
    event = resolve(uid)
    fields = {}
    for key, value in event.items():
        if key == '$class':
            fields['class'] = resolve(value)['$classname']
            continue
        value = resolve(value)
        if isinstance(value, dict) and 'NS.relative' in value:
            value = resolve(value['NS.relative'])
        fields[key] = value
    out.append(fields)
print(json.dumps(out))
)PY";
    const ProcessResult python = runPython(QString::fromUtf8(script), {path});
    if (!python.ok()) {
        qWarning("%s", python.report().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.out).array();
}

} // namespace

class tst_OGDeviceSyncManager : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // A manager and a state manager of the test's own, as a launch has them.
    std::optional<StartsAfresh<&OGStateManager::resetSharedStateManager>> m_freshState;
    std::optional<StartsAfresh<&OGDeviceSyncManager::resetSharedManagerForTesting>> m_freshManager;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<FakeCompanion> m_companion;
    OGDeviceSyncManager* m_manager = nullptr;
    // The manager's time-outs and delays and the locator's retries.
    std::shared_ptr<ManualClock> m_clock;

    std::shared_ptr<OGItem> newItem(const QString& name, const QString& entity = QStringLiteral("SerialNumber"))
    {
        auto item = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(entity));
        item->setName(name);
        return item;
    }
    // An archive whose blob holds `bytes` bytes, sent as they are.
    std::shared_ptr<OGBlobBasedItem> newArchive(const QString& name, qsizetype bytes)
    {
        auto item =
            std::dynamic_pointer_cast<OGBlobBasedItem>(m_context->insertNewObject(QStringLiteral("PDFArchive")));
        item->setName(name);
        auto blob = std::dynamic_pointer_cast<OGBlob>(m_context->insertNewObject(QStringLiteral("PDFArchiveBlob")));
        QByteArray content(bytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes; ++i)
            content[i] = char((i * 7919) >> 3);
        blob->setBytes(content);
        item->setBlob(blob);
        return item;
    }
    void save() { QVERIFY(m_context->save().has_value()); }
    QString uuidOf(const ObjectRef& object) const { return object->value(u"uuid").toString(); }

    OGDeviceSyncManager* makeManager(bool paired = true)
    {
        m_manager = OGDeviceSyncManager::sharedManager();
        m_manager->setClock(m_clock);
        if (paired)
            m_manager->pairedWithDeviceID(QStringLiteral("device-1"), QStringLiteral("Test iPad"));
        m_manager->setDeviceLocator(std::make_unique<OGFixedAddressDeviceLocator>(
            OGResolvedDeviceService{QStringLiteral("companion"), QStringLiteral("127.0.0.1"), m_companion->port()},
            nullptr, m_clock));
        return m_manager;
    }
    // A paired, launched manager connected to the companion.
    void launchConnected()
    {
        if (!m_manager)
            makeManager();
        m_manager->performPerLaunchActions();
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->connected() && m_companion->connection(), 10000);
    }
    // A new manager, as at the next launch; `between` runs once the old one is gone.
    void relaunch(const std::function<void()>& between = {})
    {
        m_freshManager->restart();
        m_manager = nullptr;
        if (between)
            between();
        m_companion = std::make_unique<FakeCompanion>();
        launchConnected();
    }
    // Every uuid of the library's items.
    QSet<QString> itemUUIDs()
    {
        QSet<QString> uuids;
        auto items = m_context->fetchObjects(FetchRequest(m_stack.coordinator->model()->entity(u"Item")));
        for (const ObjectRef& item : *items)
            uuids.insert(uuidOf(item));
        return uuids;
    }
    void updateSyncToCompletion(const QSet<QString>& known, int completes = 1, int timeoutMs = 20000)
    {
        QCOMPARE(m_companion->askUpdateSync(known), std::optional<QString>(OK));
        QVERIFY(m_companion->waitForComplete(completes, timeoutMs));
        QTRY_COMPARE(m_manager->lastSyncDate().isValid(), true);
    }

private slots:
    void initTestCase()
    {
        OGDebugRuntime::sharedRuntime();
        // The store manager makes itself the model's store when it is first
        // asked for (the queue file's folder asks it): made now, before any
        // test's library, so that each test's library installed after it
        // stays the one the manager syncs, whichever test runs first.
        OGPersistentStoreManager::sharedManager();
    }

    void init()
    {
        m_freshState.emplace();
        m_freshManager.emplace();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
        m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        m_companion = std::make_unique<FakeCompanion>();
        m_clock = std::make_shared<ManualClock>();
        OGDeviceSyncManager::setReplyTimeout(120000);
    }

    void cleanup()
    {
        // Forget removes the defaults and the queue file.
        OGDeviceSyncManager::sharedManager()->deviceWasUnpaired();
        m_freshManager.reset();
        m_manager = nullptr;
        m_companion.reset();
        m_context.reset();
        m_freshState.reset();
        m_stack.close();
        // Closed connections let go of themselves from the event loop.
        (void)QTest::qWaitFor([] { return TCPConnection::liveConnectionCount() == 0; }, 5000);
    }

    // The whole library once, in the order the device needs it, then Complete.
    void initialSyncSendsEverythingOnceInOrder()
    {
        auto folder = std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject("FolderCollection"));
        folder->setName(QStringLiteral("Folder"));
        auto tag = m_context->insertNewObject(QStringLiteral("Tag"));
        tag->setValue(u"name", QStringLiteral("tag"));
        auto older = newItem(QStringLiteral("older"));
        older->setValue(u"dateModified", QDateTime::currentDateTimeUtc().addDays(-3));
        auto newer = newArchive(QStringLiteral("newer"), 100);
        newer->setValue(u"dateModified", QDateTime::currentDateTimeUtc());
        folder->addItemsObject(older);
        save();

        launchConnected();
        QSignalSpy dates(m_manager, &OGDeviceSyncManager::lastSyncDateChanged);
        QCOMPARE(m_companion->askInitialSync(), std::optional<QString>(OK));
        QVERIFY(m_companion->waitForComplete());
        QTRY_COMPARE(dates.size(), 1);

        const QList<ReceivedRequest>& requests = m_companion->requests;
        QCOMPARE(requests.first().command, Metadata);
        QCOMPARE(requests.last().command, Complete);
        QStringList order;
        for (const ReceivedRequest& request : requests)
            if (FakeCompanion::isChange(request))
                order << request.properties.value(QStringLiteral("OGDeviceSyncItemEntityName"));
        // Default labels, when the library made them, come between tags and items.
        order.removeAll(QStringLiteral("Label"));
        // The archive made its own blob before it was given this one: both are sent.
        while (order.count(QStringLiteral("PDFArchiveBlob")) > 1)
            order.removeLast();
        // Folders, tags, then items newest first, then blobs (no labels, keys
        // or tag collections in this library).
        const QStringList expected{QStringLiteral("FolderCollection"), QStringLiteral("Tag"),
                                   QStringLiteral("PDFArchive"), QStringLiteral("SerialNumber"),
                                   QStringLiteral("PDFArchiveBlob")};
        QVERIFY2(order == expected, qPrintable(order.join(QLatin1Char(','))));
        const QStringList uuids = m_companion->changedUUIDs();
        QCOMPARE(QSet<QString>(uuids.begin(), uuids.end()).size(), uuids.size());
        for (const ReceivedRequest& request : requests)
            if (request.command == Update)
                QVERIFY(!request.properties.value(QStringLiteral("OGDeviceSyncDisplayName")).isEmpty());
        QVERIFY(m_manager->lastSyncDate().isValid());
        QVERIFY(m_manager->debugPrint().contains(QStringLiteral("Deferred ACKs: 0")));
    }

    // Bodies up to 1,048,575 bytes go whole; larger ones in chunks of 1 MiB
    // with decimal offsets and lengths, and arrive whole.
    void chunkSizes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QStringList>("chunks"); // "offset/length" of each, empty: one request
        QTest::newRow("largest single") << qsizetype(1048575) << QStringList();
        QTest::newRow("one chunk") << qsizetype(1048576) << QStringList{"0/1048576"};
        QTest::newRow("three chunks") << qsizetype(2500000)
                                      << QStringList{"0/1048576", "1048576/1048576", "2097152/402848"};
    }
    void chunkSizes()
    {
        QFETCH(qsizetype, size);
        QFETCH(QStringList, chunks);
        auto archive = newArchive(QStringLiteral("big"), size);
        save();
        const QString blobUUID = uuidOf(archive->blob());
        const QByteArray content = archive->blob()->bytes();
        launchConnected();
        QCOMPARE(m_companion->askInitialSync(), std::optional<QString>(OK));
        QVERIFY(m_companion->waitForComplete());

        QStringList seen;
        int whole = 0;
        for (const ReceivedRequest& request : m_companion->requests) {
            if (request.uuid() != blobUUID)
                continue;
            if (request.command == Chunk) {
                seen << request.properties.value("offset") + "/" + request.properties.value("length");
                QCOMPARE(request.properties.value(QStringLiteral("OGDeviceSyncItemEntityName")),
                         QStringLiteral("PDFArchiveBlob"));
            } else {
                ++whole;
            }
        }
        QCOMPARE(seen, chunks);
        QCOMPARE(whole, chunks.isEmpty() ? 1 : 0);
        QCOMPARE(m_companion->bodies.value(blobUUID), content);
    }

    // Complete goes exactly once, also when the session's last events are
    // skipped; a reply of an earlier session changes nothing.
    void completeOnceAfterSkippedEvents()
    {
        auto kept = newItem(QStringLiteral("kept"));
        auto gone = newItem(QStringLiteral("gone"));
        save();
        const QUrl goneURI = gone->objectID().uri();
        m_context->deleteObject(gone);
        save();
        // Left by the last run: a change, then one whose object is gone since.
        makeManager();
        QVERIFY(OGDeviceSyncEvent::writeQueueFile(
            m_manager->eventQueueFilePath(), {OGDeviceSyncEvent::updateItemEventWithObjectURI(kept->objectID().uri()),
                                              OGDeviceSyncEvent::updateItemEventWithObjectURI(goneURI)}));
        launchConnected();
        updateSyncToCompletion(itemUUIDs());
        QVERIFY(m_companion->roundTrip());
        QCOMPARE(m_companion->count(Complete), 1);
        QCOMPARE(m_companion->changedUUIDs(), QStringList{uuidOf(kept)});
    }

    void repliesOfAnEarlierSessionChangeNothing()
    {
        auto first = newItem(QStringLiteral("first"));
        save();
        launchConnected();
        // The first session's change is never answered; the device asks again.
        m_companion->script = [](const ReceivedRequest&, int change) -> std::optional<FakeCompanion::Answer> {
            if (change == 1)
                return FakeCompanion::Answer::silence();
            return std::nullopt;
        };
        QCOMPARE(m_companion->askUpdateSync({}), std::optional<QString>(OK));
        QTRY_COMPARE(m_companion->held.size(), size_t(1));
        m_companion->script = nullptr;
        auto second = newItem(QStringLiteral("second"));
        save();
        QCOMPARE(m_companion->askUpdateSync({uuidOf(first), uuidOf(second)}), std::optional<QString>(OK));
        QVERIFY(m_companion->waitForComplete());
        // The old reply now: it names a change of the abandoned session.
        m_companion->held.front()->respondWithString(QStringLiteral("ACK:") + uuidOf(first));
        QVERIFY(m_companion->roundTrip());
        QCOMPARE(m_companion->count(Complete), 1);
        QCOMPARE(m_manager->pendingACKCount(), 0);
        QVERIFY(m_companion->changedUUIDs().contains(uuidOf(second)));
        QCOMPARE(m_companion->changedUUIDs().count(uuidOf(first)), 2);
    }

    // Any reply but an acknowledgement ends the session, silence too (and
    // closes the connection); its events wait for the next one.
    void failedReplies_data()
    {
        QTest::addColumn<QString>("reply"); // "", "silence", "error" or a text
        QTest::newRow("failure") << Failure;
        QTest::newRow("other text") << QStringLiteral("OGDeviceSyncCommandOK");
        QTest::newRow("empty") << QString();
        QTest::newRow("error reply") << QStringLiteral("error");
        QTest::newRow("silence") << QStringLiteral("silence");
    }
    void failedReplies()
    {
        QFETCH(QString, reply);
        for (int n = 0; n < 4; ++n)
            newItem(QStringLiteral("item %1").arg(n));
        save();
        OGDeviceSyncManager::setReplyTimeout(300);
        launchConnected();
        m_companion->script = [reply](const ReceivedRequest&, int change) -> std::optional<FakeCompanion::Answer> {
            if (change != 2)
                return std::nullopt;
            if (reply == "silence")
                return FakeCompanion::Answer::silence();
            if (reply == "error")
                return FakeCompanion::Answer::fail(Error(QStringLiteral("Test"), 7));
            return FakeCompanion::Answer::say(reply);
        };
        QCOMPARE(m_companion->askUpdateSync({}), std::optional<QString>(OK));
        if (reply == "silence") {
            // The change goes unanswered for as long as the manager waits.
            QTRY_COMPARE(m_companion->held.size(), size_t(1));
            m_clock->advance(OGDeviceSyncManager::replyTimeout());
        }
        QTRY_VERIFY(m_manager->preQueueCount() == 3 && m_manager->pendingACKCount() == 0);
        QCOMPARE(m_companion->count(Complete), 0);
        QCOMPARE(m_manager->snapshotCount(), 4);
        if (reply == "silence")
            QTRY_VERIFY(!m_manager->connected());

        // The next session delivers the rest.
        m_companion->script = nullptr;
        if (!m_manager->connected()) {
            // The locator reports the device again after its wait.
            m_clock->advance(OGFixedAddressDeviceLocator::RetryIntervalMs);
            QTRY_VERIFY_WITH_TIMEOUT(m_manager->connected() && m_companion->connectionsAccepted() == 2, 5000);
        }
        const int before = int(m_companion->changedUUIDs().size());
        updateSyncToCompletion(itemUUIDs());
        QCOMPARE(m_companion->changedUUIDs().size() - before, 3);
        QCOMPARE(m_manager->preQueueCount(), 0);
    }

    // Items the device lacks are sent with their blobs, even when the counts match.
    void reconciliationComparesUUIDs()
    {
        auto serial = newItem(QStringLiteral("serial"));
        auto archive = newArchive(QStringLiteral("archive"), 10);
        save();
        launchConnected();
        // As many uuids as the library has items, one of them unknown here.
        updateSyncToCompletion({uuidOf(serial), QStringLiteral("not-ours")});
        QCOMPARE(m_companion->changedUUIDs(), (QStringList{uuidOf(archive), uuidOf(archive->blob())}));
        for (const ReceivedRequest& request : m_companion->requests)
            if (FakeCompanion::isChange(request))
                QCOMPARE(request.command, Insert);
    }

    // Bodies the device sends that are not a set of uuids reconcile nothing
    // and stop nothing.
    void hostileUpdateBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("garbage") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("truncated archive") << KeyedArchive::archive(QStringLiteral("x"))->left(20);
        QTest::newRow("array") << *KeyedArchive::archive(QVariantList{QStringLiteral("a")});
        QTest::newRow("set of numbers") << *KeyedArchive::archive(QVariant::fromValue(ArchivedSet{{qint64(1)}}));
        QTest::newRow("dictionary") << *KeyedArchive::archive(QVariantMap{{QStringLiteral("a"), 1}});
        QTest::newRow("plain list") << QByteArray("bplist00");
    }
    void hostileUpdateBodies()
    {
        QFETCH(QByteArray, body);
        newItem(QStringLiteral("serial"));
        save();
        launchConnected();
        QCOMPARE(m_companion->ask(QStringLiteral("OGDeviceSyncDeviceRequestingUpdateSyncCommand"), body),
                 std::optional<QString>(OK));
        QVERIFY(m_companion->waitForComplete());
        QCOMPARE(m_companion->changedUUIDs(), QStringList());
        QVERIFY(m_manager->connected());
    }

    // Sync connections refuse messages over 32 MiB, and go on.
    void oversizedRequestIsRefused()
    {
        launchConnected();
        auto request = m_companion->connection()->requestWithBody(
            QByteArray(OGDeviceSyncManager::MaxIncomingMessageSize + 1024, 'x'),
            {{QStringLiteral("OGDeviceSyncCommandKey"),
              QStringLiteral("OGDeviceSyncDeviceRequestingUpdateSyncCommand")}});
        bool replied = false;
        Error error;
        request->sendWithCallback(MYTarget::targetWithFunction(this, QStringLiteral("big"), [&](QObject* sender) {
            replied = true;
            if (auto* response = qobject_cast<BLIPResponse*>(sender))
                error = response->error();
            return QVariant();
        }));
        QTRY_VERIFY_WITH_TIMEOUT(replied || !m_manager->connected(), 30000);
        QVERIFY(!error.isNull() || !m_manager->connected());
        QCOMPARE(m_companion->count(Metadata), 0);
    }

    // A device that begins 3,000 messages and ends none (a raw socket in its
    // place) is cut off; what it sent is not kept.
    void unfinishedMessagesFromTheDeviceCloseTheConnection()
    {
        const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listening, 4) == 0);
        QVERIFY(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        m_manager = OGDeviceSyncManager::sharedManager();
        m_manager->pairedWithDeviceID(QStringLiteral("device-1"), QStringLiteral("Test iPad"));
        m_manager->setDeviceLocator(std::make_unique<OGFixedAddressDeviceLocator>(OGResolvedDeviceService{
            QStringLiteral("companion"), QStringLiteral("127.0.0.1"), ntohs(address.sin_port)}));
        m_manager->performPerLaunchActions();
        int device = -1;
        QVERIFY(QTest::qWaitFor([&] { return (device = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; },
                                10000));
        QTRY_VERIFY(m_manager->connected());

        QVERIFY(ProcessResources::resetPeakResident());
        const qint64 before = ProcessResources::residentKB();
        {
            UnfinishedMessages flood(device, 3000, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!m_manager->connected(), 60000);
            ::shutdown(device, SHUT_RDWR);
            flood.wait();
            QVERIFY(flood.written() < 3000);
        }
        ::close(device);
        ::close(listening);
        const qint64 grownKB = ProcessResources::peakResidentKB() - before;
        QVERIFY2(grownKB < 4 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(grownKB)));
    }

    // Saves on another thread during a session all reach the device.
    void workerSavesDuringSession()
    {
        for (int n = 0; n < 5; ++n)
            newItem(QStringLiteral("item %1").arg(n));
        save();
        launchConnected();
        QCOMPARE(m_companion->askInitialSync(), std::optional<QString>(OK));
        constexpr int Saves = 1000;
        QStringList made;
        QMutex madeLock;
        QThread* worker = QThread::create([&] {
            OGManagedObjectContext context(m_stack.coordinator);
            for (int n = 0; n < Saves; ++n) {
                ObjectRef item = context.insertNewObject(QStringLiteral("WebBookmark"));
                item->setValue(u"name", QStringLiteral("worker %1").arg(n));
                if (!context.save())
                    return;
                QMutexLocker locker(&madeLock);
                made << item->value(u"uuid").toString();
            }
        });
        worker->start();
        QVERIFY(QTest::qWaitFor([&] { return worker->isFinished(); }, 120000));
        delete worker;
        QCOMPARE(made.size(), Saves);
        QVERIFY(m_companion->waitForComplete(1, 120000));
        // What came after the session started waits for the next one.
        updateSyncToCompletion(itemUUIDs(), 2, 120000);
        const QStringList sent = m_companion->changedUUIDs();
        const QSet<QString> sentSet(sent.begin(), sent.end());
        for (const QString& uuid : made)
            QVERIFY2(sentSet.contains(uuid), qPrintable(uuid));
    }

    // A waiting event already sends an object's latest state: saving it
    // again adds nothing.
    void oneEventPerObject()
    {
        auto item = newItem(QStringLiteral("autosaved"));
        save();
        launchConnected();
        for (int n = 0; n < 20; ++n) {
            item->setName(QStringLiteral("autosaved %1").arg(n));
            save();
        }
        QTRY_COMPARE(m_manager->preQueueCount(), 1);
        updateSyncToCompletion(itemUUIDs());
        QCOMPARE(m_companion->changedUUIDs(), QStringList{uuidOf(item)});
        QCOMPARE(m_companion->bodies.size(), 1);
    }

    // A blob travels under its owner's name (a note's package folder too):
    // renaming the owner sends the blob again, under the new name, whether
    // the rename saves the owner alone or the blob along with it.
    void renamingAnOwnerResendsItsBlob()
    {
        auto archive = newArchive(QStringLiteral("before"), 64);
        auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
        note->setName(QStringLiteral("note before"));
        QVERIFY(note->setAttributedStringValue(AttributedString(QStringLiteral("text"))).has_value());
        save();
        launchConnected();
        archive->setName(QStringLiteral("after"));
        save();
        // Faults, as after a while in the window: the rename loads the owner only.
        m_context->refresh(note, false);
        m_context->refresh(note->blob(), false);
        note->setName(QStringLiteral("note after"));
        save();
        updateSyncToCompletion(itemUUIDs());
        const QStringList sent = m_companion->changedUUIDs();
        QCOMPARE(QSet<QString>(sent.begin(), sent.end()),
                 (QSet<QString>{uuidOf(archive), uuidOf(archive->blob()), uuidOf(note), uuidOf(note->blob())}));
        QCOMPARE(sent.size(), 4);
        for (const ReceivedRequest& request : m_companion->requests) {
            if (request.uuid() == uuidOf(archive->blob()))
                QCOMPARE(request.properties.value(QStringLiteral("OGDeviceSyncDisplayName")), QStringLiteral("after"));
            if (request.uuid() == uuidOf(note->blob()))
                QCOMPARE(request.properties.value(QStringLiteral("OGDeviceSyncDisplayName")),
                         QStringLiteral("note after"));
        }
    }

    // A dropped session returns only what the device has not acknowledged,
    // ahead of what changed since.
    void interruptedSessionReturnsTheRest()
    {
        QList<std::shared_ptr<OGItem>> items;
        for (int n = 0; n < 6; ++n)
            items << newItem(QStringLiteral("item %1").arg(n));
        save();
        launchConnected();
        m_companion->script = [](const ReceivedRequest&, int change) -> std::optional<FakeCompanion::Answer> {
            return change == 3 ? std::optional(FakeCompanion::Answer::silence()) : std::nullopt;
        };
        QCOMPARE(m_companion->askUpdateSync({}), std::optional<QString>(OK));
        QTRY_COMPARE(m_companion->held.size(), size_t(1));
        auto later = newItem(QStringLiteral("later"));
        save();
        m_companion->connection()->disconnect();
        QTRY_VERIFY(!m_manager->connected());
        QTRY_COMPARE(m_manager->preQueueCount(), 5);
        m_manager->shutdown();
        const QJsonArray queued = readQueueWithPlistlib(m_manager->eventQueueFilePath());
        QCOMPARE(queued.size(), 5);
        QCOMPARE(queued.last().toObject().value("objectURI").toString(), later->objectID().uri().toString());
        for (const QJsonValue& event : queued)
            QCOMPARE(event.toObject().value("class").toString(), QStringLiteral("OGDeviceSyncEvent"));
    }

    // The queue file follows the changes within a second and outlives a
    // crash; a damaged one goes aside and everything is sent again.
    void queueFileFollowsChanges()
    {
        launchConnected();
        auto item = newItem(QStringLiteral("new"));
        save();
        const QString path = m_manager->eventQueueFilePath();
        m_clock->advance(OGDeviceSyncManager::QueueFileWriteDelayMs);
        // Written on the manager's writer thread.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
        QJsonArray queued = readQueueWithPlistlib(path);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().toObject().value("type").toInt(), 100);

        // As after a crash: nothing ran at quit, the file is read at launch and kept.
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray atCrash = written.readAll();
        written.close();
        relaunch([&] {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(atCrash);
        });
        QCOMPARE(m_manager->preQueueCount(), 1);
        QVERIFY(QFile::exists(path));
        updateSyncToCompletion(itemUUIDs());
        QCOMPARE(m_companion->changedUUIDs(), QStringList{uuidOf(item)});
        QTRY_VERIFY(!QFile::exists(path));

        relaunch([&] {
            QFile damaged(path);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write("not a queue");
        });
        QVERIFY(QFile::exists(path + QStringLiteral(".damaged")));
        // The full resend is queued a slice per turn of the event loop.
        QTRY_VERIFY(m_manager->preQueueCount() >= 1);
    }

    // A change the device refuses three sessions running no longer blocks
    // the sessions after it; changing it again gives it another chance.
    void refusedChangesAreSetAside()
    {
        auto refused = newItem(QStringLiteral("refused"));
        auto fine = newItem(QStringLiteral("fine"));
        save();
        const QString refusedUUID = uuidOf(refused);
        launchConnected();
        int refusals = 0;
        m_companion->script = [&](const ReceivedRequest& request, int) -> std::optional<FakeCompanion::Answer> {
            if (request.uuid() != refusedUUID)
                return std::nullopt;
            ++refusals;
            return FakeCompanion::Answer::say(Failure);
        };
        QSignalSpy setAside(m_manager, &OGDeviceSyncManager::setAsideCountChanged);
        for (int session = 1; session <= 3; ++session) {
            QCOMPARE(m_companion->askUpdateSync({}), std::optional<QString>(OK));
            QTRY_VERIFY(refusals == session && m_manager->pendingACKCount() == 0);
        }
        QCOMPARE(m_manager->setAsideCount(), 1);
        QCOMPARE(setAside.size(), 1);
        updateSyncToCompletion({});
        QVERIFY(m_companion->changedUUIDs().contains(uuidOf(fine)));

        refused->setName(QStringLiteral("refused, edited"));
        save();
        QCOMPARE(m_manager->setAsideCount(), 0);
        QCOMPARE(m_manager->preQueueCount(), 1);
    }

    // Nothing is collected while unpaired; Forget throws all sync state away.
    void unpairedSavesAndForget()
    {
        makeManager(false);
        m_manager->performPerLaunchActions();
        newItem(QStringLiteral("unpaired"));
        save();
        runEventLoopTurns();
        QCOMPARE(m_manager->preQueueCount(), 0);

        m_manager->pairedWithDeviceID(QStringLiteral("device-1"), QStringLiteral("Test iPad"));
        QVERIFY(m_manager->isPairedWithDevice());
        newItem(QStringLiteral("paired"));
        save();
        QTRY_COMPARE(m_manager->preQueueCount(), 1);
        m_clock->advance(OGDeviceSyncManager::QueueFileWriteDelayMs);
        QTRY_VERIFY(QFile::exists(m_manager->eventQueueFilePath()));

        m_manager->deviceWasUnpaired();
        QVERIFY(!m_manager->isPairedWithDevice());
        QCOMPARE(m_manager->preQueueCount(), 0);
        QVERIFY(!QFile::exists(m_manager->eventQueueFilePath()));
        QVERIFY(m_manager->pairedDeviceName().isEmpty());
        QVERIFY(m_manager->pairedDeviceID().isEmpty());
        QVERIFY(!m_manager->lastSyncDate().isValid());
    }

    // The fixed locator reports again while nothing is connected; a located
    // device opens no second connection.
    void locatorReportsUntilConnected()
    {
        // Nobody listens at first.
        auto companion = std::move(m_companion);
        const quint16 port = companion->port();
        companion.reset();
        m_companion = nullptr;
        m_manager = OGDeviceSyncManager::sharedManager();
        m_manager->setClock(m_clock);
        m_manager->pairedWithDeviceID(QStringLiteral("device-1"), QStringLiteral("Test iPad"));
        auto* locator = new OGFixedAddressDeviceLocator(
            OGResolvedDeviceService{QStringLiteral("companion"), QStringLiteral("127.0.0.1"), port}, nullptr, m_clock);
        m_manager->setDeviceLocator(std::unique_ptr<OGSyncableDeviceLocator>(locator));
        m_manager->performPerLaunchActions();
        QCOMPARE(locator->desiredDeviceID(), QStringLiteral("device-1"));
        // Reported at once and again after the wait; each attempt fails, as
        // nobody listens, and lets go of its connection.
        runEventLoopTurns();
        QTRY_COMPARE(TCPConnection::liveConnectionCount(), 0);
        m_clock->advance(OGFixedAddressDeviceLocator::RetryIntervalMs);
        QTRY_COMPARE(TCPConnection::liveConnectionCount(), 0);
        QVERIFY(!m_manager->connected());

        m_companion = std::make_unique<FakeCompanion>();
        m_manager->didLocateDevice({QStringLiteral("companion"), QStringLiteral("127.0.0.1"), m_companion->port()});
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->connected(), 5000);
        m_manager->didLocateDevice({QStringLiteral("companion"), QStringLiteral("127.0.0.1"), m_companion->port()});
        // The locator's waits pass too; a second connection would have been
        // accepted before the companion's exchanges come back.
        m_clock->advance(2 * OGFixedAddressDeviceLocator::RetryIntervalMs);
        QVERIFY(m_companion->roundTrip());
        QCOMPARE(m_companion->connectionsAccepted(), 1);
    }

    void debugPrintLines()
    {
        makeManager();
        const QStringList lines = m_manager->debugPrint().split(QLatin1Char('\n'));
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("      Enabled: YES"), QStringLiteral("    Connected: NO"),
                              QStringLiteral("=================="), QStringLiteral("Messages in this session: 0"),
                              QStringLiteral("Messages in active queue: 0"),
                              QStringLiteral("Messages in suspended queue: 0"), QStringLiteral("Deferred ACKs: 0")}));
    }

    // Events and queue files: what is written reads back the same; anything
    // else is an error, never a partial list.
    void eventArchives()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue"));
        OGDeviceSyncEvent refused = OGDeviceSyncEvent::updateItemEventWithObjectURI(QUrl("x-coredata://a/Tag/p2"));
        refused.setRefusals(2);
        const QList<OGDeviceSyncEvent> events{
            OGDeviceSyncEvent::insertItemEventWithObjectURI(QUrl("x-coredata://a/Item/p1")), refused,
            OGDeviceSyncEvent::deleteItemEventWithExportedObjectUUID(QStringLiteral("DEAD-BEEF"))};
        QVERIFY(OGDeviceSyncEvent::writeQueueFile(path, events));
        QCOMPARE(*OGDeviceSyncEvent::readQueueFile(path), events);
        QCOMPARE(events.at(0).description(), QStringLiteral("Insert: x-coredata://a/Item/p1"));
        QCOMPARE(events.at(2).description(), QStringLiteral("Remove: DEAD-BEEF"));
        const QJsonArray read = readQueueWithPlistlib(path);
        QCOMPARE(read.size(), 3);
        QCOMPARE(read.at(2).toObject().value("objectUUID").toString(), QStringLiteral("DEAD-BEEF"));

        for (const QVariant& root : {QVariant(QStringLiteral("text")), QVariant(QVariantList{qint64(1)}),
                                     QVariant(QVariantList{QVariant::fromValue(ArchivedObject{{"Other"}, {}})})}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(*KeyedArchive::archive(root));
            file.close();
            QVERIFY(!OGDeviceSyncEvent::readQueueFile(path));
        }
    }
};

VARNOTH_TEST_MAIN(tst_OGDeviceSyncManager)
#include "tst_OGDeviceSyncManager.moc"
