// The sync controller: its persisted state (state file and user default), the
// legacy keys, the pending queue across a restart, the poll timer and status.
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "DravikSync/Sync/ZERUzedazideru.h"
#include "PythonScript.h"
#include "SyncTestModel.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

using namespace objectstore;

class TestSyncController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;

    std::unique_ptr<VIDAzavUzirerivuv> makeEngine(const QString& statePath = {})
    {
        auto engine = std::make_unique<VIDAzavUzirerivuv>(QStringLiteral("http://127.0.0.1:1/"), [this] {
            return std::make_unique<ManagedObjectContext>(m_coordinator);
        });
        engine->setStateSavePath(statePath);
        return engine;
    }

    static void clearDefaults()
    {
        auto& defaults = UserDefaults::standardUserDefaults();
        for (const QString& key : defaults.persistentKeys())
            defaults.removeObject(key);
    }

    ZERUzedazideru::Ptr noteTransaction(const QString& guid, const QString& title, const QString& type = ZERUzedazideru::InsertType)
    {
        ManagedObjectContext ctx(m_coordinator);
        ObjectRef note = ctx.insertNewObject(QStringLiteral("Note"));
        note->setValues({ { "guid", guid }, { "title", title } });
        if (!ctx.save())
            qFatal("save failed");
        return ZERUzedazideru::transactionOfType(type, note);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_coordinator = syncTestCoordinator(m_dir.filePath("Sync.sqlite"));
    }

    void init()
    {
        clearDefaults();
        VIDAzavUzirerivuv::resetGlobalInstanceForTesting();
    }

    void cleanup()
    {
        clearDefaults();
        VIDAzavUzirerivuv::resetGlobalInstanceForTesting();
    }

    void globalInstanceIsCreatedOnce()
    {
        QVERIFY_THROWS_EXCEPTION(OGException, VIDAzavUzirerivuv::globalInstance());
        auto creator = [this] { return std::make_unique<ManagedObjectContext>(m_coordinator); };
        VIDAzavUzirerivuv& engine = VIDAzavUzirerivuv::globalInstanceWithServerURL("http://127.0.0.1:1", creator);
        QCOMPARE(&VIDAzavUzirerivuv::globalInstance(), &engine);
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
        QCOMPARE(engine->syncState(), (QVariantMap { { "HIGHEST_XACTION", qint64(-1) } }));
        QCOMPARE(engine->serverUrl(), QStringLiteral("http://127.0.0.1:1"));
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(engine->instanceId()).hasMatch());
        QCOMPARE(engine->refreshInterval(), 60.0);
        QCOMPARE(engine->requestTimeout(), 60.0);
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
        defaults.setObject("DRAVIK_SYNC_STATE", QVariantMap { { "HIGHEST_XACTION", 7 } });
        auto engine = makeEngine();
        QCOMPARE(engine->highestXaction(), 42);
        QCOMPARE(engine->instanceId(), QStringLiteral("LEGACY-ID"));
        QVERIFY(!defaults.persistentContains("HIGHEST_XACTION"));
        QVERIFY(!defaults.persistentContains("INSTANCE_IDENTIFIER"));
        QVERIFY(defaults.persistentContains("DRAVIK_SYNC_STATE"));
    }

    void stateInUserDefaultsRoundTrip()
    {
        QString id;
        {
            auto engine = makeEngine();
            id = engine->instanceId();
            engine->syncState().insert("HIGHEST_XACTION", qint64(9));
            engine->changes().insert("N-ud", noteTransaction("N-ud", "in the defaults"));
            engine->save();
        }
        UserDefaults::resetStandardUserDefaults();
        // The defaults file is a property list any reader understands.
        QFile file(UserDefaults::standardUserDefaults().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(runPython("import plistlib,sys\n"
                           "s=plistlib.loads(sys.stdin.buffer.read())['DRAVIK_SYNC_STATE']\n"
                           "print(sorted(s), s['HIGHEST_XACTION'], type(s['TRANSACTION_QUEUE']).__name__)\n",
                           file.readAll()).trimmed(),
                 QByteArray("['HIGHEST_XACTION', 'INSTANCE_IDENTIFIER', 'TRANSACTION_QUEUE'] 9 bytes"));
        auto engine = makeEngine();
        engine->load();
        QCOMPARE(engine->instanceId(), id);
        QCOMPARE(engine->highestXaction(), 9);
        QCOMPARE(engine->changes().keys(), QStringList { "N-ud" });
        QCOMPARE(engine->changes().value("N-ud")->type(), ZERUzedazideru::InsertType);
    }

    // A stored queue of A and B loaded while a newer B is pending: A from the
    // file, B as pending now. Checked on the file with plistlib too.
    void stateFileLoadMergesPending()
    {
        const QString path = m_dir.filePath("state-merge.plist");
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
        QVERIFY(!UserDefaults::standardUserDefaults().persistentContains("DRAVIK_SYNC_STATE"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(runPython("import plistlib,sys\n"
                           "s=plistlib.loads(sys.stdin.buffer.read())\n"
                           "q=plistlib.loads(s['TRANSACTION_QUEUE'])\n"
                           "print(s['INSTANCE_IDENTIFIER'], s['HIGHEST_XACTION'], int(s['LAST_SYNC'].timestamp()), q['$archiver'])\n",
                           file.readAll()).trimmed(),
                 (id + " -1 1700000000 NSKeyedArchiver").toUtf8());

        auto engine = makeEngine(path);
        auto newerB = noteTransaction("B", "newer B", ZERUzedazideru::UpdateType);
        engine->changes().insert("B", newerB);
        engine->load();
        QCOMPARE(engine->instanceId(), id);
        QCOMPARE(engine->lastSync(), synced);
        QCOMPARE(engine->changes().keys(), (QStringList { "A", "B" }));
        QCOMPARE(engine->changes().value("B"), newerB);
        QCOMPARE(engine->changes().value("A")->obj()->value(u"title").toString(), QStringLiteral("stored A"));
    }

    void unreadableStateStaysUsable_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("garbage") << QByteArray("not a property list");
        QTest::newRow("array") << PropertyList::toData(QVariantList { 1, 2 }, PropertyList::Format::XML).value();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("bad queue") << PropertyList::toData(QVariantMap { { "HIGHEST_XACTION", 5 }, { "TRANSACTION_QUEUE", QByteArray("junk") } },
                                                          PropertyList::Format::XML).value();
    }

    void unreadableStateStaysUsable()
    {
        QFETCH(QByteArray, contents);
        const QString path = m_dir.filePath("damaged.plist");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        auto engine = makeEngine(path);
        auto pending = noteTransaction("P", "pending");
        engine->changes().insert("P", pending);
        engine->load();
        QVERIFY(engine->syncState().contains("HIGHEST_XACTION"));
        // The pending change is never lost to a damaged queue.
        QCOMPARE(engine->changes().value("P"), pending);
        engine->save();
        auto again = makeEngine(path);
        again->load();
        QCOMPARE(again->changes().keys(), QStringList { "P" });
    }

    void serverRefreshInterval_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<double>("interval");
        QTest::newRow("positive") << QVariant(30) << true << 30.0;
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
        engine->start();
        QCOMPARE(engine->takeServerRefreshInterval(value), taken);
        engine->resetTimer();
        QCOMPARE(engine->refreshInterval(), interval);
        QCOMPARE(engine->timerInterval(), interval);
    }

    void timerScheduling()
    {
        auto engine = makeEngine();
        QSignalSpy cycles(engine.get(), &VIDAzavUzirerivuv::cycleRequested);
        engine->resetTimer();
        QVERIFY(!engine->timerArmed()); // asleep until started
        engine->setRefreshInterval(0.05);
        engine->start();
        QVERIFY(engine->timerArmed());
        QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 2, 5000);
        // A new interval alone leaves the running timer as it is.
        engine->setRefreshInterval(120);
        QCOMPARE(engine->timerInterval(), 0.05);
        engine->start();
        QCOMPARE(engine->timerInterval(), 120.0);
        engine->cancel();
        QVERIFY(!engine->timerArmed());
        QVERIFY(engine->wantsToSleep());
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
        engine->updateSyncStatusWithMessage("Waiting", -1);
        QCOMPARE(engine->currentOperation(), QStringLiteral("Waiting"));
        QCOMPARE(engine->percentSyncComplete(), 0.25f);
        QCOMPARE(operations.size(), 2);
        QCOMPARE(fractions.size(), 1);
        // Observable as a property too.
        QCOMPARE(engine->property("currentOperation").toString(), QStringLiteral("Waiting"));
    }

    void byteCounts_data()
    {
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

QTEST_GUILESS_MAIN(TestSyncController)
#include "tst_synccontroller.moc"
