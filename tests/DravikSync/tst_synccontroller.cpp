// The sync controller: its persisted state (state file and user default), the
// legacy keys, the pending queue across a restart, the poll timer and status.
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "DravikSync/Sync/ZERUzedazideru.h"
#include "SyncTestModel.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/ManualClock.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "support/CoreServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace objectstore;

// Runs VIDAzavUzirerivuv engines against one shared store and checks what they record, persist and
// send. Changes reach an engine's pending map either by direct insertion, often with transactions
// from noteTransaction, or by saving a context that the engine observes. A restart is played by
// saving one engine and loading another from the same path or from the user defaults. The store
// outlives the single test, so guids carry a prefix of their own in most tests, while defaults and
// global instance are renewed around each one. Timers run on a manual clock, and request bodies
// are checked by a Python reader.
class TestSyncController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Built once in initTestCase and shared by all tests, so objects saved by one test are still
    // in the store for the next. A live engine also hears saves made through other contexts of
    // this coordinator.
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    // An optional, so that init can construct the guard and cleanup can destroy it around each
    // single test instead of once for the whole class.
    std::optional<StartsAfresh<&VIDAzavUzirerivuv::resetGlobalInstanceForTesting>> m_globalInstance;

    // The engine is returned without load() or start(): a test that wants stored state or a
    // running timer has to ask for it. The context factory captures this, so an engine must not
    // outlive the test object.
    std::unique_ptr<VIDAzavUzirerivuv> makeEngine(const QString& statePath = {})
    {
        auto engine = std::make_unique<VIDAzavUzirerivuv>(QStringLiteral("http://127.0.0.1:1/"), [this] {
            return std::make_unique<ManagedObjectContext>(m_coordinator);
        });
        // With the default empty path the state goes to the user defaults under DRAVIK_SYNC_STATE;
        // with a path it goes to that file and its queue to a second file beside it.
        engine->setStateSavePath(statePath);
        return engine;
    }

    // Removes all persistent keys, not only those of the engine, because legacy top-level keys
    // left by one test would be migrated by the next engine built.
    static void clearDefaults()
    {
        auto& defaults = UserDefaults::standardUserDefaults();
        for (const QString& key : defaults.persistentKeys())
            defaults.removeObject(key);
    }

    // Saves a new Note through a short-lived context and wraps it. The type is only what the
    // caller asks for: UpdateType can be given although the note was just inserted. If an engine
    // is alive, the save itself is observed and may record an insert under the same guid, which is
    // why callers put the result into changes() afterwards or drop the pending changes first.
    ZERUzedazideru::Ptr noteTransaction(const QString& guid, const QString& title,
                                        const QString& type = ZERUzedazideru::InsertType)
    {
        ManagedObjectContext ctx(m_coordinator);
        ObjectRef note = ctx.insertNewObject(QStringLiteral("Note"));
        note->setValues({{"guid", guid}, {"title", title}});
        // QVERIFY leaves a function by a plain return, which does not fit one with a result, so a
        // failed save ends the process here.
        if (!ctx.save())
            qFatal("save failed");
        return ZERUzedazideru::transactionOfType(type, note);
    }

private slots:
    // Runs once before all tests. The directory is checked first because the store's path is made
    // from it.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_coordinator = syncTestCoordinator(m_dir.filePath("Sync.sqlite"));
    }

    // Runs before each test. The defaults are emptied before any engine exists, since building one
    // already reads and moves legacy keys.
    void init()
    {
        clearDefaults();
        m_globalInstance.emplace();
    }

    // Runs after each test, also after a failed one, so nothing stored by a failure reaches the
    // next test.
    void cleanup()
    {
        clearDefaults();
        m_globalInstance.reset();
    }

    void globalInstanceIsCreatedOnce()
    {
        // Asking for the instance before it has been created throws; the plain accessor does not
        // create one by itself.
        QVERIFY_THROWS_EXCEPTION(OGException, VIDAzavUzirerivuv::globalInstance());
        auto creator = [this] { return std::make_unique<ManagedObjectContext>(m_coordinator); };
        VIDAzavUzirerivuv& engine = VIDAzavUzirerivuv::globalInstanceWithServerURL("http://127.0.0.1:1", creator);
        QCOMPARE(&VIDAzavUzirerivuv::globalInstance(), &engine);
        // Written out as try and catch because the exception's name is compared, not only its
        // type. The second call differs in port, so the address check at the end can tell which
        // instance survived.
        try {
            VIDAzavUzirerivuv::globalInstanceWithServerURL("http://127.0.0.1:2", creator);
            QFAIL("a second creation was accepted");
        } catch (const OGException& e) {
            QCOMPARE(e.name(), VIDAzavUzirerivuv::AlreadyInitializedException);
        }
        // The first instance stays.
        QCOMPARE(VIDAzavUzirerivuv::globalInstance().serverUrl(), QStringLiteral("http://127.0.0.1:1"));
    }

    void freshEngineDefaults()
    {
        auto engine = makeEngine();
        // The whole map is compared: -1 stands there before any transaction number is known, and
        // the instance identifier is not in the map at this point although a saved state carries
        // it.
        QCOMPARE(engine->syncState(), (QVariantMap{{"HIGHEST_XACTION", qint64(-1)}}));
        QCOMPARE(engine->serverUrl(), QStringLiteral("http://127.0.0.1:1"));
        // Upper-case hexadecimal digits in groups of 8-4-4-4-12; a lower-case identifier would
        // fail the match.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(engine->instanceId())
                    .hasMatch());
        // In seconds: timerScheduling has to advance its clock by 60000 ms before the timer fires.
        QCOMPARE(engine->refreshInterval(), 60.0);
        QCOMPARE(engine->requestTimeout(), 60.0);
        // A new engine sleeps but already observes. Saves made before start() are therefore
        // recorded, while no timer is armed to send them.
        QVERIFY(engine->wantsToSleep());
        QVERIFY(!engine->timerArmed());
        QVERIFY(engine->observing());
        QVERIFY(!engine->syncInProgress());
        QCOMPARE(engine->latestModelVersion(), QStringLiteral("1.0"));
    }

    // Top-level keys of an older version move into the state; the state
    // default is not consulted then.
    void legacyDefaultsMigrate()
    {
        auto& defaults = UserDefaults::standardUserDefaults();
        defaults.setObject("HIGHEST_XACTION", 42);
        defaults.setObject("INSTANCE_IDENTIFIER", "LEGACY-ID");
        // A rival value: 7 here against 42 in the top-level key. Reading 42 below shows that the
        // legacy key won and the two were not merged.
        defaults.setObject("DRAVIK_SYNC_STATE", QVariantMap{{"HIGHEST_XACTION", 7}});
        // No load() follows, so the migration has to be complete once the engine has been built
        // and given its path.
        auto engine = makeEngine();
        QCOMPARE(engine->highestXaction(), 42);
        QCOMPARE(engine->instanceId(), QStringLiteral("LEGACY-ID"));
        // Both moved keys must be gone, otherwise the next engine would take the old number 42
        // again over whatever had been synced since.
        QVERIFY(!defaults.persistentContains("HIGHEST_XACTION"));
        QVERIFY(!defaults.persistentContains("INSTANCE_IDENTIFIER"));
        QVERIFY(defaults.persistentContains("DRAVIK_SYNC_STATE"));
    }

    void stateInUserDefaultsRoundTrip()
    {
        DefaultsServices defaults;
        QString id;
        {
            // The inner block ends this engine before the next is built, so the identifier, the
            // number and the change can only arrive through the defaults.
            auto engine = makeEngine();
            id = engine->instanceId();
            engine->syncState().insert("HIGHEST_XACTION", qint64(9));
            engine->changes().insert("N-ud", noteTransaction("N-ud", "in the defaults"));
            engine->save();
        }
        // The relaunch comes before the file is read and before the second engine is built, so
        // both checks work on what was persisted.
        defaults.relaunch();
        // The defaults file is a property list any reader understands.
        QFile file(UserDefaults::standardUserDefaults().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Without a state path the queue is stored inside the state itself, as bytes under
        // TRANSACTION_QUEUE. No separate queue file takes part here, unlike in the tests with a
        // path.
        QCOMPARE(pythonOutput("import plistlib,sys\n"
                              "s=plistlib.loads(sys.stdin.buffer.read())['DRAVIK_SYNC_STATE']\n"
                              "print(sorted(s), s['HIGHEST_XACTION'], type(s['TRANSACTION_QUEUE']).__name__)\n",
                              file.readAll())
                     .trimmed(),
                 QByteArray("['HIGHEST_XACTION', 'INSTANCE_IDENTIFIER', 'TRANSACTION_QUEUE'] 9 bytes"));
        auto engine = makeEngine();
        // Loading is a separate step; it brings back the stored queue as well as the number and
        // the identifier.
        engine->load();
        QCOMPARE(engine->instanceId(), id);
        QCOMPARE(engine->highestXaction(), 9);
        QCOMPARE(engine->changes().keys(), QStringList{"N-ud"});
        QCOMPARE(engine->changes().value("N-ud")->type(), ZERUzedazideru::InsertType);
    }

    // A stored queue of A and B loaded while a newer B is pending: A from the
    // file, B as pending now. Checked on the file with plistlib too.
    void stateFileLoadMergesPending()
    {
        const QString path = m_dir.filePath("state-merge.plist");
        // Whole seconds, so the time can be compared as the integer 1700000000 in the file and
        // again as an equal QDateTime after loading.
        const QDateTime synced = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        QString id;
        {
            auto engine = makeEngine(path);
            id = engine->instanceId();
            engine->changes().insert("A", noteTransaction("A", "stored A"));
            engine->changes().insert("B", noteTransaction("B", "stored B"));
            engine->setLastSync(synced);
            engine->save();
        }
        // Once a state path is set, saving leaves the defaults alone; two stored copies could
        // disagree at the next start.
        QVERIFY(!UserDefaults::standardUserDefaults().persistentContains("DRAVIK_SYNC_STATE"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The queue is kept beside the state; the state's own queue is an
        // empty one (a keyed archive of an empty dictionary), which says so.
        QCOMPARE(
            pythonOutput(
                "import plistlib,sys\n"
                "s=plistlib.loads(sys.stdin.buffer.read())\n"
                "q=plistlib.loads(s['TRANSACTION_QUEUE'])\n"
                "root=q['$objects'][q['$top']['root'].data]\n"
                "print(sorted(s), s['INSTANCE_IDENTIFIER'], s['HIGHEST_XACTION'], int(s['LAST_SYNC'].timestamp()),"
                " len(root['NS.keys']))\n",
                file.readAll())
                .trimmed(),
            ("['HIGHEST_XACTION', 'INSTANCE_IDENTIFIER', 'LAST_SYNC', 'TRANSACTION_QUEUE'] " + id + " -1 1700000000 0")
                .toUtf8());
        // The queue file's name is the full state path with .queue added, extension included:
        // state-merge.plist.queue.
        QVERIFY(QFile::exists(path + ".queue"));

        // The newer B goes in before load(), which has to merge into the pending map and not
        // replace it. Stored A and B plus pending B give two keys, with B being the update and not
        // the stored insert.
        auto engine = makeEngine(path);
        auto newerB = noteTransaction("B", "newer B", ZERUzedazideru::UpdateType);
        engine->changes().insert("B", newerB);
        engine->load();
        QCOMPARE(engine->instanceId(), id);
        QCOMPARE(engine->lastSync(), synced);
        QCOMPARE(engine->changes().keys(), (QStringList{"A", "B"}));
        QCOMPARE(engine->changes().value("B"), newerB);
        QCOMPARE(engine->changes().value("A")->obj()->value(u"title").toString(), QStringLiteral("stored A"));
    }

    // A state file of an earlier version, its queue under TRANSACTION_QUEUE:
    // the queue is read, and moved to the queue file at once.
    void earlierQueueInStateFileIsMoved()
    {
        const QString path = m_dir.filePath("state-earlier.plist");
        // The queue format is a keyed archive of a dictionary from guid to the transaction's
        // archived object, here with the single entry E.
        const auto archive = KeyedArchive::archive(
            QVariantMap{{"E", QVariant::fromValue(noteTransaction("E", "earlier")->archivedObject())}});
        QVERIFY_OK(archive);
        QVERIFY(PropertyList::writeFile(path,
                                        QVariantMap{{"HIGHEST_XACTION", 12},
                                                    {"INSTANCE_IDENTIFIER", "EARLIER-ID"},
                                                    {"TRANSACTION_QUEUE", *archive}},
                                        PropertyList::Format::XML));
        auto engine = makeEngine(path);
        engine->load();
        // as_const picks the const overload of changes(), so the check reads the queue without
        // asking for the modifiable map.
        QCOMPARE(std::as_const(*engine).changes().keys(), QStringList{"E"});
        QCOMPARE(engine->instanceId(), QStringLiteral("EARLIER-ID"));
        // Nobody has called save() here: load() alone must have rewritten the state file,
        // replacing the archive that held E.
        QVERIFY(PropertyList::readFile(path)->toMap().value("TRANSACTION_QUEUE").toByteArray() != *archive);
        // A second engine still finds E although the first never saved explicitly, so the move
        // itself reached the disk. Dropping the archive from the state file before E was in the
        // queue file would lose the change.
        auto again = makeEngine(path);
        again->load();
        QCOMPARE(std::as_const(*again).changes().keys(), QStringList{"E"});
        QCOMPARE(again->highestXaction(), 12);
        QCOMPARE(std::as_const(*again).changes().value("E")->obj()->value(u"title").toString(),
                 QStringLiteral("earlier"));
    }

    // Resetting the sync state removes TRANSACTION_QUEUE (with HIGHEST_XACTION,
    // LAST_SYNC and WS_LAST_SCHEMA_SENT) from the state file: the pending
    // queue goes with it, though it lives in the queue file.
    void resetStateDropsQueue()
    {
        const QString path = m_dir.filePath("state-reset.plist");
        {
            // This engine leaves a number of 40 and one pending change on disk, so that the reset
            // has both to undo.
            auto engine = makeEngine(path);
            engine->changes().insert("R", noteTransaction("R", "pending before the reset"));
            engine->syncState().insert("HIGHEST_XACTION", qint64(40));
            engine->save();
        }
        QVERIFY(QFile::exists(path + ".queue"));
        // The reset is done on the file while no engine of this test is alive, so no later save
        // can put the removed keys back.
        QVariantMap state = PropertyList::readFile(path)->toMap();
        for (const char* key : {"LAST_SYNC", "HIGHEST_XACTION", "WS_LAST_SCHEMA_SENT", "TRANSACTION_QUEUE"})
            state.remove(key);
        QVERIFY(PropertyList::writeFile(path, state, PropertyList::Format::XML));

        // The absent TRANSACTION_QUEUE key is the signal. A normal save keeps an archive of an
        // empty dictionary there, so a queue file without that key beside it counts as discarded.
        auto engine = makeEngine(path);
        engine->load();
        QVERIFY(std::as_const(*engine).changes().isEmpty());
        // With its key removed the number falls back from 40 to the starting value -1.
        QCOMPARE(engine->highestXaction(), -1);
        QVERIFY(!QFile::exists(path + ".queue"));
        // A change recorded afterwards is kept as usual.
        engine->changes().insert("S", noteTransaction("S", "after the reset"));
        engine->save();
        // S alone must come back. An R here would mean that the discarded queue had been picked up
        // again by the save after the reset.
        auto again = makeEngine(path);
        again->load();
        QCOMPARE(std::as_const(*again).changes().keys(), QStringList{"S"});
    }

    // Whatever follows the last whole record of the queue file (a record cut
    // short by the end of the process, or damaged) is left out; the records
    // before it are all read.
    void queueFileTail_data()
    {
        // How the two columns work together: a cut above 0 takes a real second record and drops
        // that many bytes from its end, 0 takes the record whole, adds the tail and alters its
        // checksum, and a negative cut uses no record and writes the tail alone.
        QTest::addColumn<int>("cut");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("record cut short") << 7 << QByteArray();
        QTest::newRow("header cut short") << -1 << QByteArray("\0\0");
        // The size 10 is given because the bytes contain zeros, at which the constructor would
        // otherwise stop. The first four bytes take the place of a record's length and claim far
        // more than the six bytes that follow.
        QTest::newRow("length past the end") << -1 << QByteArray("\x7f\xff\xff\xff\0\0junk", 10);
        QTest::newRow("checksum wrong") << 0 << QByteArray("x");
    }

    void queueFileTail()
    {
        QFETCH(int, cut);
        QFETCH(QByteArray, tail);
        // The row's name becomes part of the path, with spaces turned into dashes, so each row
        // works on a state file and queue file of its own.
        const QString path =
            m_dir.filePath(QStringLiteral("state-tail-%1.plist").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        {
            auto engine = makeEngine(path);
            engine->changes().insert("A", noteTransaction("A", "A"));
            engine->save();
        }
        QFile file(path + ".queue");
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The good part, holding the record of A, is kept to know where it ends; the damaged bytes
        // are written from there on.
        const QByteArray whole = file.readAll();
        QByteArray extra;
        if (cut >= 0) {
            // A second record, a change of B, written again at the end and
            // then cut or altered.
            auto other = makeEngine(m_dir.filePath("state-tail-source.plist"));
            other->changes().insert("B", noteTransaction("B", "B"));
            other->save();
            QFile source(m_dir.filePath("state-tail-source.plist.queue"));
            QVERIFY(source.open(QIODevice::ReadOnly));
            // The file's first eight bytes come before the record and are left out, since the file
            // being extended already begins with its own. What remains starts with a four-byte
            // length, followed by the checksum at offset 4.
            extra = source.readAll().mid(8);
            // With a cut of 7 the length still promises the full record while the last seven bytes
            // are absent.
            if (cut > 0)
                extra.chop(cut);
            else
                extra += tail;
            // The record's checksum (after its length) no longer matches its
            // archive, which on its own would read as a change of B.
            if (cut == 0)
                extra[4] = char(extra.at(4) ^ 1);
        } else {
            extra = tail;
        }
        // Appends after the intact content, so the bytes of A's record stay as they were saved.
        file.seek(whole.size());
        file.write(extra);
        file.close();
        auto engine = makeEngine(path);
        engine->load();
        // B in the result would mean a damaged record was accepted; an empty result would mean
        // that a bad tail costs the good records before it.
        QCOMPARE(std::as_const(*engine).changes().keys(), QStringList{"A"});
    }

    void unreadableStateStaysUsable_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("garbage") << QByteArray("not a property list");
        // A well-formed property list whose root is an array, so parsing succeeds and only the
        // check for a dictionary can turn it down.
        QTest::newRow("array") << PropertyList::toData(QVariantList{1, 2}, PropertyList::Format::XML).value();
        QTest::newRow("empty") << QByteArray();
        // Here the state itself is readable and only the queue's bytes are not an archive, so the
        // failure comes one step later than in the other rows.
        QTest::newRow("bad queue") << PropertyList::toData(QVariantMap{{"HIGHEST_XACTION", 5},
                                                                       {"TRANSACTION_QUEUE", QByteArray("junk")}},
                                                           PropertyList::Format::XML)
                                          .value();
    }

    void unreadableStateStaysUsable()
    {
        QFETCH(QByteArray, contents);
        const QString path = m_dir.filePath("damaged.plist");
        QFile file(path);
        // All rows write to the same path; truncating keeps the end of a longer earlier content
        // from following a shorter one.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        auto engine = makeEngine(path);
        auto pending = noteTransaction("P", "pending");
        // Put in before load(), so that a load which fails halfway has something it could destroy.
        engine->changes().insert("P", pending);
        engine->load();
        // Only the key's presence is checked, because the rows differ in whether a stored number
        // can be read.
        QVERIFY(engine->syncState().contains("HIGHEST_XACTION"));
        // The pending change is never lost to a damaged queue.
        QCOMPARE(engine->changes().value("P"), pending);
        // Saving over the damaged file must leave a state that loads again; a second engine
        // confirms it from disk.
        engine->save();
        auto again = makeEngine(path);
        again->load();
        QCOMPARE(again->changes().keys(), QStringList{"P"});
    }

    void serverRefreshInterval_data()
    {
        // value is what the server sent, taken is the expected return value, and interval is what
        // must hold afterwards: the new number if accepted, else the default of 60.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<double>("interval");
        QTest::newRow("positive") << QVariant(30) << true << 30.0;
        // Numeric text is accepted like a number, giving 12.5 seconds, while text that is no
        // number is refused further down.
        QTest::newRow("string") << QVariant("12.5") << true << 12.5;
        QTest::newRow("zero") << QVariant(0) << false << 60.0;
        QTest::newRow("negative") << QVariant(-5.0) << false << 60.0;
        QTest::newRow("text") << QVariant("soon") << false << 60.0;
        QTest::newRow("missing") << QVariant() << false << 60.0;
    }

    // A zero interval from the server would make a timer that syncs without pause.
    void serverRefreshInterval()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, taken);
        QFETCH(double, interval);
        auto engine = makeEngine();
        // Starting arms the timer with 60 seconds first, so a refused value can be told from one
        // that was taken.
        engine->start();
        QCOMPARE(engine->takeServerRefreshInterval(value), taken);
        // Taking a value does not touch a timer already running. After this call both readings
        // must agree: 30 and 30 for the first row, 60 and 60 for a refused one.
        engine->resetTimer();
        QCOMPARE(engine->refreshInterval(), interval);
        QCOMPARE(engine->timerInterval(), interval);
    }

    void timerScheduling()
    {
        auto engine = makeEngine();
        auto clock = std::make_shared<ManualClock>();
        // The clock is set before anything is armed, so the timer counts manual milliseconds from
        // its first start.
        engine->setClock(clock);
        QSignalSpy cycles(engine.get(), &VIDAzavUzirerivuv::cycleRequested);
        // No server listens: each refused lock (a real exchange on loopback)
        // re-arms the timer for the interval and the random pause.
        engine->setRandomSeconds([] { return 7; });
        engine->resetTimer();
        QVERIFY(!engine->timerArmed()); // asleep until started
        // Ten full intervals pass while the engine sleeps, and none of them may ask for a cycle.
        clock->advance(600000);
        QCOMPARE(cycles.size(), 0);
        engine->start();
        QVERIFY(engine->timerArmed());
        QCOMPARE(engine->timerInterval(), 60.0);
        // 59999 ms is one short of the 60 second interval; the single millisecond added next must
        // fire the timer exactly once.
        clock->advance(59999);
        QCOMPARE(cycles.size(), 0);
        clock->advance(1);
        QCOMPARE(cycles.size(), 1);
        // The refused connection takes real time and needs the event loop, while the manual clock
        // stands still. Reading the interval before the cycle has ended could still show the old
        // one.
        QTRY_VERIFY(!engine->syncInProgress());
        // 60 seconds of interval plus the fixed pause of 7, hence 66999 ms without a cycle and one
        // more millisecond for the second.
        QCOMPARE(engine->timerInterval(), 67.0);
        clock->advance(66999);
        QCOMPARE(cycles.size(), 1);
        clock->advance(1);
        QCOMPARE(cycles.size(), 2);
        QTRY_VERIFY(!engine->syncInProgress());
        // A new interval alone leaves the running timer as it is.
        engine->setRefreshInterval(120);
        QCOMPARE(engine->timerInterval(), 67.0);
        // Calling start() on a running engine arms the timer anew, which is when the 120 seconds
        // take effect.
        engine->start();
        QCOMPARE(engine->timerInterval(), 120.0);
        // Cancelling puts the engine back to sleep: no timer, an interval reading of 0, and no
        // cycle during the ten minutes advanced below.
        engine->cancel();
        QVERIFY(!engine->timerArmed());
        QCOMPARE(engine->timerInterval(), 0.0);
        QVERIFY(engine->wantsToSleep());
        clock->advance(600000);
        QCOMPARE(cycles.size(), 2);
        const qsizetype before = cycles.size();
        // The timer only schedules cycles: one asked for directly still runs.
        engine->sendUpdates();
        QCOMPARE(cycles.size(), before + 1);
    }

    void statusMessages()
    {
        auto engine = makeEngine();
        QSignalSpy operations(engine.get(), &VIDAzavUzirerivuv::currentOperationChanged);
        QSignalSpy fractions(engine.get(), &VIDAzavUzirerivuv::percentSyncCompleteChanged);
        engine->updateSyncStatusWithMessage("Sending", 0.25f);
        QCOMPARE(engine->currentOperation(), QStringLiteral("Sending"));
        QCOMPARE(engine->percentSyncComplete(), 0.25f);
        // A negative fraction means that only the message changes: 0.25 stays as it was.
        engine->updateSyncStatusWithMessage("Waiting", -1);
        QCOMPARE(engine->currentOperation(), QStringLiteral("Waiting"));
        QCOMPARE(engine->percentSyncComplete(), 0.25f);
        // Two messages but one fraction: the call with -1 must not announce a change of the
        // percentage.
        QCOMPARE(operations.size(), 2);
        QCOMPARE(fractions.size(), 1);
        // Observable as a property too.
        QCOMPARE(engine->property("currentOperation").toString(), QStringLiteral("Waiting"));
    }

    // ---- change tracking

    void savesBecomePendingTransactions()
    {
        auto engine = makeEngine();
        ManagedObjectContext ctx(m_coordinator);
        // One save holds five kinds of object at once, and the pending map must end up with just
        // this note. The object of entity Local, inserted last, leaves no entry either.
        ObjectRef note = ctx.insertNewObject("Note");
        note->setValues({{"guid", "T-note"}, {"title", "first"}});
        ObjectRef noGuid = ctx.insertNewObject("Folder");
        ObjectRef expired = ctx.insertNewObject("Note");
        expired->setValues({{"guid", "T-expired"}, {"expired", true}});
        ObjectRef hidden = ctx.insertNewObject("Tag");
        hidden->setValues({{"guid", "T-hidden"}, {"doNotSync", true}});
        ObjectRef local = ctx.insertNewObject("Local");
        QVERIFY_OK(ctx.save());
        // The folder without guid, the expired note and the excluded tag are left out.
        QCOMPARE(engine->changes().keys(), QStringList{"T-note"});
        QCOMPARE(engine->changes().value("T-note")->type(), ZERUzedazideru::InsertType);
        // The engine's own context holds the merged object.
        QCOMPARE(engine->objectForGuid("T-note", engine->ctx())->value(u"title").toString(), QStringLiteral("first"));

        // Updates of an object the server has not heard of keep it an insert.
        note->setValue(u"title", "second");
        // The pending insert for this guid is still there, so the update folds into it: the type
        // stays insert and the content becomes the newer one. An update sent first would name an
        // object unknown to the server.
        QVERIFY_OK(ctx.save());
        QCOMPARE(engine->changes().value("T-note")->type(), ZERUzedazideru::InsertType);
        QCOMPARE(engine->changes().value("T-note")->obj()->value(u"title").toString(), QStringLiteral("second"));

        // Once sent, an update is an update.
        engine->dropPendingTransactions();
        note->setValue(u"title", "third");
        QVERIFY_OK(ctx.save());
        // With the pending map emptied there is no insert left to fold into, so the same kind of
        // save now gives an update.
        QCOMPARE(engine->changes().value("T-note")->type(), ZERUzedazideru::UpdateType);
        ctx.deleteObject(note);
        QVERIFY_OK(ctx.save());
        // The delete takes the place of the pending update under the same guid; both together
        // would give the server two changes for one object.
        QCOMPARE(engine->changes().size(), 1);
        QCOMPARE(engine->changes().value("T-note")->type(), ZERUzedazideru::DeleteType);
        // The transaction names its type TSNote although the entity is called Note; the delete
        // transactions built by hand in the later tests use the same spelling.
        QCOMPARE(engine->changes().value("T-note")->objType(), QStringLiteral("TSNote"));
    }

    void savesThatRecordNothing()
    {
        auto engine = makeEngine();
        // The engine's own context.
        ObjectRef own = engine->ctx()->insertNewObject("Note");
        own->setValues({{"guid", "S-own"}});
        QVERIFY_OK(engine->ctx()->save());
        // A replay context.
        ManagedObjectContext replay(m_coordinator);
        // The engine is handed the context's address, so the context is taken out again after its
        // save and before it goes out of scope.
        engine->addReplayContext(&replay);
        replay.insertNewObject("Note")->setValues({{"guid", "S-replay"}});
        QVERIFY_OK(replay.save());
        engine->removeReplayContext(&replay);
        // Tracking off: merged, not recorded.
        engine->disableObserving();
        ManagedObjectContext other(m_coordinator);
        other.insertNewObject("Note")->setValues({{"guid", "S-off"}, {"title", "while off"}});
        QVERIFY_OK(other.save());
        // One check covers all three saves above: own context, replay context and tracking
        // switched off.
        QVERIFY(engine->changes().isEmpty());
        // Switching tracking off stops only the recording; the saved object still reaches the
        // engine's context.
        QCOMPARE(engine->objectForGuid("S-off", engine->ctx())->value(u"title").toString(),
                 QStringLiteral("while off"));
        // The reconciliation's way in for such objects.
        engine->enableObserving();
        // S-missing is in no store; it has to be passed over without an entry and without stopping
        // the work on S-off.
        engine->createTransactionsForObjectsFromJSON({"S-off", "S-missing"});
        QCOMPARE(engine->changes().keys(), QStringList{"S-off"});
        QCOMPARE(engine->changes().value("S-off")->type(), ZERUzedazideru::InsertType);
    }

    // A save on a worker thread is recorded on the engine's thread, never on the saver's.
    void workerSavesRecordedOnMainThread()
    {
        auto engine = makeEngine();
        // The context is created, filled and saved inside the thread's function, so it belongs to
        // the worker for its whole life.
        QThread* worker = QThread::create([this] {
            ManagedObjectContext ctx(m_coordinator);
            for (int i = 0; i < 20; ++i)
                ctx.insertNewObject("Note")->setValues({{"guid", QStringLiteral("W-%1").arg(i)}});
            if (!ctx.save())
                qFatal("worker save failed");
        });
        worker->start();
        // wait() blocks this thread without running its event loop, so whatever the save queued
        // for the engine is still undelivered afterwards.
        QVERIFY(worker->wait(20000));
        delete worker;
        // Still empty although the save has finished: a change here would have been recorded
        // directly from the worker thread.
        QVERIFY(engine->changes().isEmpty());
        // This check runs the event loop while it retries, which delivers the queued notification
        // and with it all 20 changes.
        QTRY_COMPARE(engine->changes().size(), 20);
        QVERIFY(engine->objectForGuid("W-7", engine->ctx()));
    }

    // The registry of save observers calls them after letting go of its
    // lock, so a save on a worker thread may be under way while an engine is
    // destroyed: no call of that save may reach the engine. A gate observer, registered before every engine of the test
    // and so called first, holds each save there until the engine is gone.
    void engineDestroyedWhileWorkerSaves()
    {
        constexpr int Rounds = 25;
        // Each round passes through the semaphores in the order save, inObservers, engineGone,
        // saved. The test releases save and engineGone, the worker side releases the other two.
        struct Gate
        {
            QSemaphore save, inObservers, engineGone, saved;
            std::atomic<bool> armed{false};
            std::atomic<bool> stop{false};
            std::atomic<int> saves{0};
        };
        // Shared ownership, because the observer, the worker and the test each hold the gate and
        // need not end in that order.
        auto gate = std::make_shared<Gate>();
        ObserverToken gateToken = ManagedObjectContext::addDidSaveObserver([gate](const SaveNotificationRef&) {
            // armed is cleared in one atomic step, so one arming holds one save. Saves that were
            // not announced pass through without waiting.
            if (!gate->armed.exchange(false))
                return;
            gate->inObservers.release();
            // A time limit, so a test that has failed before releasing the gate does not leave the
            // worker blocked for good.
            gate->engineGone.tryAcquire(1, 20000);
        });
        std::unique_ptr<QThread> worker(QThread::create([this, gate] {
            ManagedObjectContext ctx(m_coordinator);
            for (int i = 0; i < Rounds && gate->save.tryAcquire(1, 20000) && !gate->stop; ++i) {
                ctx.insertNewObject("Note")->setValues({{"guid", QStringLiteral("gone-%1").arg(i)}});
                // Set just before the save, after the insert, so the observer stops exactly this
                // save.
                gate->armed = true;
                if (ctx.save())
                    ++gate->saves;
                gate->saved.release();
            }
        }));
        // A failed QVERIFY returns early with the worker possibly blocked on a semaphore. The
        // guard is declared after worker and therefore runs before the thread object is destroyed,
        // which must not happen while the thread runs.
        const auto finish = qScopeGuard([&] {
            // stop is set before the permits are handed out; the other way round the woken worker
            // could begin another round.
            gate->stop = true;
            gate->save.release(Rounds);
            gate->engineGone.release(Rounds);
            worker->wait();
            gateToken.reset();
        });
        worker->start();
        for (int i = 0; i < Rounds; ++i) {
            auto engine = makeEngine();
            gate->save.release();
            // From here on the save is inside the observers' calls, held at the gate, with this
            // round's engine registered but not yet reached.
            QVERIFY(gate->inObservers.tryAcquire(1, 20000));
            // The engine is destroyed while the save stands still; only then may the save go on to
            // the remaining observers.
            engine.reset();
            gate->engineGone.release();
            // Waits for the save to end before the next engine is built, so each round has one
            // save and one engine.
            QVERIFY(gate->saved.tryAcquire(1, 20000));
        }
        QVERIFY(worker->wait(20000));
        // All 25 saves must have succeeded, so no round passed merely because its save had failed.
        QCOMPARE(gate->saves.load(), Rounds);
        // Nothing a save queued for a destroyed engine runs later either.
        QCoreApplication::processEvents();
    }

    // ---- outgoing batches

    void chunks_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<bool>("chunking");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("partsRemaining"); // -1: absent
        // With chunking off, all 250 changes go out in one body and no count of remaining parts is
        // given.
        QTest::newRow("off 250") << 250 << false << QList<int>{250} << QList<int>{-1};
        QTest::newRow("on 100") << 100 << true << QList<int>{100} << QList<int>{-1};
        QTest::newRow("on 101") << 101 << true << QList<int>{100, 1} << QList<int>{0, -1};
        // A part holds up to 100 changes, so 250 make parts of 100, 100 and 50. The count is one
        // less than the parts still to come: 1 with two to come, 0 with one, absent in the last.
        QTest::newRow("on 250") << 250 << true << QList<int>{100, 100, 50} << QList<int>{1, 0, -1};
        // Nothing pending still gives one body, with an empty set of transactions.
        QTest::newRow("empty") << 0 << true << QList<int>{0} << QList<int>{-1};
    }

    void chunks()
    {
        QFETCH(int, pending);
        QFETCH(bool, chunking);
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, partsRemaining);
        auto engine = makeEngine();
        engine->setEnableChunking(chunking);
        engine->setApiKey("key");
        for (int i = 0; i < pending; ++i) {
            // Padded to three digits, as C-007, and free of spaces, which matters because the
            // guids are later split at spaces.
            const QString guid = QStringLiteral("C-%1").arg(i, 3, 10, QChar('0'));
            // Delete transactions need only a type and a guid, so 250 changes can be queued
            // without saving 250 objects.
            engine->changes().insert(guid,
                                     ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", guid, engine->ctx()));
        }
        QSet<QString> sent;
        for (int part = 0; part < sizes.size(); ++part) {
            // Each call moves the next part from the pending changes into the batch and returns
            // its body. The batch holds that part alone, so its size follows sizes and does not
            // add up.
            const QByteArray body = engine->batchCurrentChanges();
            const QByteArray parsed = pythonOutput(
                "import json,sys\n"
                "b=json.load(sys.stdin)\n"
                "print(len(b['xactions']), b['multi_part'], b.get('parts_remaining', -1), b['protocol_version'],"
                " b['HIGHEST_XACTION'], b['api_key'], b['model_version'], 'schema' in b, ' "
                "'.join(sorted(b['xactions'])))\n",
                body);
            const QList<QByteArray> fields = parsed.trimmed().split(' ');
            // Eight fixed fields come first and the guids after them; with no transactions the
            // trimmed line has exactly eight.
            QVERIFY2(fields.size() >= 8, parsed.constData());
            QCOMPARE(fields[0].toInt(), sizes[part]);
            QCOMPARE(fields[1], QByteArray(partsRemaining[part] >= 0 ? "True" : "False"));
            QCOMPARE(fields[2].toInt(), partsRemaining[part]);
            QCOMPARE(fields[3], QByteArray("1.5"));
            QCOMPARE(fields[4], QByteArray("-1"));
            QCOMPARE(fields[5], QByteArray("key"));
            QCOMPARE(fields[6], QByteArray("1.0"));
            QCOMPARE(fields[7], QByteArray("True"));
            QCOMPARE(engine->batch().size(), sizes[part]);
            for (const QByteArray& guid : fields.mid(8))
                sent.insert(QString::fromUtf8(guid));
        }
        // The set drops repeats, so reaching the full number shows that no change was sent twice
        // in place of another: 100 + 100 + 50 sent and 250 different guids.
        QCOMPARE(sent.size(), pending);
        QVERIFY(!engine->dataToBeSent());
    }

    // An update of an object gone from the store is dropped from the chunk
    // (and plans nothing); a delete of it still goes. The schema is sent until
    // the server has answered for this model version.
    void chunkContents()
    {
        auto engine = makeEngine();
        ManagedObjectContext ctx(m_coordinator);
        ObjectRef gone = ctx.insertNewObject("Note");
        gone->setValues({{"guid", "B-gone"}});
        ObjectRef kept = ctx.insertNewObject("Note");
        kept->setValues({{"guid", "B-kept"}, {"title", "kept"}});
        QVERIFY_OK(ctx.save());
        // Built while the note still exists, since the transaction is made from the object; the
        // deletion after it is what makes the update stale.
        auto staleUpdate = ZERUzedazideru::transactionOfType(ZERUzedazideru::UpdateType, gone);
        staleUpdate->setCtx(engine->ctx());
        ctx.deleteObject(gone);
        QVERIFY_OK(ctx.save());
        // The note was never sent, yet its deletion is kept as a delete instead of cancelling out
        // the pending insert.
        QCOMPARE(engine->changes().value("B-gone")->type(), ZERUzedazideru::DeleteType);
        // Overwrites the recorded delete with the stale update, to reach a state that saves alone
        // would not leave here.
        engine->changes().insert("B-gone", staleUpdate);
        // Equal to the engine's model version 1.0, so the schema is left out of this body; in the
        // chunks test, without this entry, it is included.
        engine->syncState().insert("WS_LAST_SCHEMA_SENT", "1.0");
        QByteArray body = engine->batchCurrentChanges();
        QCOMPARE(
            pythonOutput("import json,sys\nb=json.load(sys.stdin)\nprint(sorted(b['xactions']), 'schema' in b)\n", body)
                .trimmed(),
            QByteArray("['B-kept'] False"));
        QVERIFY(!engine->batch().contains("B-gone"));
    }

    void resetBatchPutsChunkBack()
    {
        auto engine = makeEngine();
        auto a = noteTransaction("R-a", "a");
        auto b = noteTransaction("R-b", "b");
        // Saving the two notes was itself observed by the engine. Dropping those entries leaves
        // the transactions inserted next as the only ones.
        engine->dropPendingTransactions();
        engine->changes().insert("R-a", a);
        engine->changes().insert("R-b", b);
        // Moves both changes into the batch, leaving nothing pending, as if a request were under
        // way.
        engine->readyCurrentChunk();
        QCOMPARE(engine->batch().size(), 2);
        QVERIFY(!engine->dataToBeSent());
        // A delete of R-b arrives while the older change of R-b is in flight.
        auto newerB = ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", "R-b", engine->ctx());
        engine->changes().insert("R-b", newerB);
        engine->dropPendingTransactions(); // leaves the chunk in flight
        engine->changes().insert("R-b", newerB);
        // Putting the chunk back must not overwrite what came in meanwhile: R-a returns from the
        // batch, while R-b keeps the newer delete.
        engine->resetBatch();
        QVERIFY(engine->batch().isEmpty());
        QCOMPARE(engine->changes().value("R-a"), a);
        QCOMPARE(engine->changes().value("R-b"), newerB);
    }

    void byteCounts_data()
    {
        // Units step by 1024: 1023 is still written in bytes and 1024 is the first value in KB.
        // 1536 * 1024 bytes are 1.5 MB, and 100 KB appears without the decimal that 1.0 KB has.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 bytes";
        QTest::newRow("1023") << qint64(1023) << "1023 bytes";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1.5 MB") << qint64(1536 * 1024) << "1.5 MB";
        QTest::newRow("100 KB") << qint64(100 * 1024) << "100 KB";
    }

    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(VIDAzavUzirerivuv::formatByteCount(bytes), text);
    }
};

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
VARNOTH_TEST_GUILESS_MAIN(TestSyncController)
#include "tst_synccontroller.moc"
