/*
 * Drives the sync binding against a local test server, with a clock the tests move by hand and a
 * private D-Bus daemon that plays logind. Before each test the server, the defaults and the clock
 * start anew, and openLibrary() builds a stack in a folder of its own. A typical test then logs
 * in, starts the engine, changes objects, runs a forced sync and reads the server's request log
 * and account state to see what really went out. Tests with two computers add a second store and
 * engine on the same account and let the two sync in turn, waiting for the account's lock between
 * them.
 */
#include "store/OGDravikSyncBinding.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestServices.h"

#include "DravikSync/DravikTestServer.h"
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "foundation/OGDebugRuntime.h"
#include "model/EntityDescriptionExtensions.h"
#include "model/OGBlob.h"
#include "model/OGDravikSyncSettings.h"
#include "model/OGFolderCollection.h"
#include "model/OGInterfaceServices.h"
#include "model/OGItem.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGTag.h"
#include "model/OGTagManager.h"
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/ui/Strings.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace objectstore;

// logind's manager as far as the inhibitor lock goes: each Inhibit call is
// recorded and answered with the write end of a pipe whose read end the
// test keeps, so that it can see when the last copy of the lock is closed.
class FakeLogin1 : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // The test calls this from its own thread while Inhibit() runs on the thread the object was
    // moved to, so both take the mutex around the two lists.
    QStringList calls()
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    // Whether every lock handed out has been closed by its holder.
    bool allReleased()
    {
        // Nothing is ever written to the pipes, so a read end becomes ready only when its last
        // write end has closed, which poll reports as POLLHUP. The timeout of 0 makes this a look,
        // not a wait; callers repeat it. With no lock handed out the loop is empty and the answer
        // is true, so a test has to check separately that a call came at all.
        QMutexLocker locker(&m_mutex);
        for (int fd : std::as_const(m_readEnds)) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) != 1 || !(entry.revents & POLLHUP))
                return false;
        }
        return true;
    }
    // Closes the read ends, which this object owns. The write ends were closed in Inhibit() or
    // belong to whoever received them.
    ~FakeLogin1() override
    {
        for (int fd : std::as_const(m_readEnds))
            ::close(fd);
    }

public slots:
    // Answers on the object's own thread. When no pipe can be made, the call is neither recorded
    // nor given a valid descriptor.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        // O_CLOEXEC keeps both ends out of the programs the tests start later. A child that
        // inherited a write end would hold the lock open, and allReleased() would stay false until
        // it exited.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        {
            QMutexLocker locker(&m_mutex);
            m_calls << QStringList{what, who, why, mode}.join(u'|');
            m_readEnds << ends[0];
        }
        // Closing our own number right after the copy is made leaves the reply's descriptor as the
        // only write end here. Once the reply is sent and this object is gone, the receiver holds
        // the last one, and the hangup on the read end marks the receiver's release.
        QDBusUnixFileDescriptor lock(ends[1]); // keeps a copy of its own
        ::close(ends[1]);
        return lock;
    }

private:
    // Guards m_calls and m_readEnds, which the login thread fills and the test's thread reads.
    QMutex m_mutex;
    QStringList m_calls;
    QList<int> m_readEnds;
};

// Qt Test runs the private slots as tests, calls init() and cleanup() around each data row, and
// feeds a slot from the one with the same name and _data. Helpers therefore stand in the plain
// private section; moved among the slots, one without parameters would run as a test of its own.
class OGDravikSyncBindingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void settingsFollowTheDebugSwitch();
    void everyServerCodeHasItsTexts();
    void launches_data();
    void launches();
    void emptyCredentialsAnswer_data();
    void emptyCredentialsAnswer();
    void signUpLoginAndStop();
    void guidRewrite();
    void modelObjectsTravelWithTheirGuids();
    void clientInformationSpacing();
    void resetSyncState_data();
    void resetSyncState();
    void inhibitorFollowsSyncInProgress();
    void configuredAndEnabledSignal();
    void changesWhileOffReachTheOtherComputer_data();
    void changesWhileOffReachTheOtherComputer();
    void anotherAccountGetsNoneOfTheFirstOnesChanges();

private:
    // Another computer on the same account: a second store file of the
    // library's model with an engine of its own.
    struct OtherComputer
    {
        // Declared before the engine so that it is destroyed after it. The engine's context
        // factory holds the coordinator only weakly, which makes this member the owner that keeps
        // the store open.
        std::shared_ptr<PersistentStoreCoordinator> coordinator;
        std::unique_ptr<VIDAzavUzirerivuv> engine;
    };
    std::optional<OtherComputer> otherComputer(const QString& email, const QString& password);
    // One cycle of that computer, waited for until the account is free again.
    bool otherComputerSyncs(OtherComputer& other, const QString& email);
    // The account's lock released (the engine does not wait for the unlock).
    bool accountUnlocked(const QString& email);
    QVariantMap serverUser(const QString& email);
    // The stack closed and opened again on the same folders and defaults, as
    // quitting and starting again does.
    void reopenLibrary();
    // Gives three outcomes: true or false as the binding reported it, or no value when the answer
    // did not come within 30 s. Callers compare with std::optional<bool>(true) to tell them apart.
    std::optional<bool> stopSyncing(OGDravikSyncBinding::StopOptions options);
    // guid -> name of every note of a store.
    static QMap<QString, QString> noteNames(const std::shared_ptr<PersistentStoreCoordinator>& coordinator);
    static void renameNote(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, const QString& guid,
                           const QString& name);

    void setServer(const QString& url);
    void openLibrary();
    OGDravikSyncBinding& binding() { return OGDravikSyncBinding::sharedBinding(); }
    void configureAccount(const QString& email, const QString& password, bool enabled);
    // Logs in and starts without a forced sync; false when either failed.
    bool loginAndStart(const QString& email, const QString& password);
    // One forced sync, waited for to its end.
    bool forcedSync();
    int requestCount(const QString& method, const QString& pathPattern);
    QStringList syncableGuids();
    void insertSerialNumbers(int count);

    std::unique_ptr<QTemporaryDir> m_root;
    TestServices m_services;
    // Reads the debug switches anew at relaunch(), so a test that changes UseDebugDatabase or
    // UseDebugSyncServer calls it before looking at the effect.
    DebugSwitchServices m_debugSwitches;
    // Optional so that openLibrary() can replace it within the run and cleanup() can end it before
    // the next test sets its defaults.
    std::optional<LibraryServices> m_library;
    std::unique_ptr<DravikTestServer> m_server;
    // Shared with the binding: openLibrary() hands it over, and the tests move it on to make
    // delayed work fall due without real waiting.
    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    // What the binding wanted to show the user, collected by the presenter installed in
    // initTestCase(). Tests that expect no alert check that it stayed empty.
    QList<Error> m_presented;
    // Counts up with every store folder made, for openLibrary() as well as otherComputer(), so no
    // two share a folder. Several tests also build their account addresses from it, which gives
    // each data row an account of its own.
    int m_libraries = 0;
    // The private system bus with the fake logind.
    QProcess m_bus;
    QString m_busAddress;
    QThread m_loginThread;
    // Stays null when dbus-daemon is not installed; inhibitorFollowsSyncInProgress() skips itself
    // then. It has no QObject parent, so cleanupTestCase() deletes it.
    FakeLogin1* m_login1 = nullptr;
};

void OGDravikSyncBindingTest::initTestCase()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_server = std::make_unique<DravikTestServer>();
    QVERIFY(m_server->start());

    // A bus of our own stands in for the system bus, before anything asks for it.
    if (toolInstalled(QStringLiteral("dbus-daemon"))) {
        const QString config = m_root->filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The daemon picks the socket's name inside the temporary folder, so the address cannot be
        // known beforehand and is read back from its output. The policy lets any client own any
        // name, which the fake needs to claim logind's name without root.
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                                  "<allow receive_sender=\"*\"/></policy></busconfig>\n")
                       .arg(m_root->path())
                       .toUtf8());
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(m_bus.waitForStarted(10000));
        // The address line appears only once the daemon is listening. The loop waits for a whole
        // line in steps of 100 ms, at most 100 times, so about 10 s; an empty result fails the
        // check below.
        for (int i = 0; i < 100 && !m_bus.canReadLine(); ++i)
            m_bus.waitForReadyRead(100);
        m_busAddress = QString::fromUtf8(m_bus.readLine().trimmed());
        QVERIFY(!m_busAddress.isEmpty());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.toUtf8());

        // A named connection separate from the process's system bus connection, so the binding's
        // calls travel over the daemon as they would to the real logind.
        QDBusConnection service = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("fake-login1"));
        QVERIFY(service.isConnected());
        m_login1 = new FakeLogin1;
        m_loginThread.start();
        // The fake answers from a thread of its own. If it lived in the test's thread, code there
        // that blocks on the reply to Inhibit would be waiting for a slot which that same thread
        // has to run.
        m_login1->moveToThread(&m_loginThread);
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/login1"), m_login1,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.login1")));
    } else {
        // No system bus at all: the inhibitor must take nothing and fail nothing.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }
    // Presented errors land in a list instead of a dialog, which would need a user to close it.
    m_services.install(&OGInterfaceServices::setErrorPresenter, [this](const Error& error) { m_presented << error; });
}

void OGDravikSyncBindingTest::cleanupTestCase()
{
    m_services.end();
    // The order matters: first the bus connection goes so that no new call arrives, then the
    // thread ends, and only then is the object deleted. A QObject may not be deleted from another
    // thread while its own thread is still handling events for it.
    if (m_login1) {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
        m_loginThread.quit();
        m_loginThread.wait();
        delete m_login1;
    }
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }
    m_server.reset();
}

void OGDravikSyncBindingTest::init()
{
    m_server->control("POST", QStringLiteral("/_control/reset"));
    m_presented.clear();
    // The defaults outlive a test, and a leftover SyncEnabled or account name would make the next
    // launch start syncing by itself. UseDebugDatabase has to be gone before setServer(), whose
    // relaunch() takes up the switches as they are then.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : {OGDravikSyncSettings::SyncEnabledKey, OGDravikSyncSettings::SyncAccountUserNameKey,
                               OGDravikSyncBinding::ResetSyncStateAtNextLaunchKey, QStringLiteral("UseDebugDatabase")})
        defaults.removeObject(key);
    setServer(m_server->base());
    // A new clock for each test, so time moved on and timers set in one do not carry over. The
    // binding gets it in openLibrary(), not here.
    m_clock = std::make_shared<ManualClock>();
}

void OGDravikSyncBindingTest::cleanup()
{
    // The test's own reference goes first; a shared pointer still held here would keep the
    // coordinator alive while the library is being closed.
    m_coordinator.reset();
    m_library.reset();
}

// The debug-server switch, as a tester sets it.
void OGDravikSyncBindingTest::setServer(const QString& url)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(QStringLiteral("UseDebugSyncServer"), true);
    defaults.setString(QStringLiteral("DebugSyncServerURL"), url);
    // Comes after both defaults are written, so the switch and its address are taken up together.
    m_debugSwitches.relaunch();
}

// A fresh data folder, opened through the shared store manager, with the
// binding on the test's clock: the launch runs as the stack is built.
void OGDravikSyncBindingTest::openLibrary()
{
    // The old coordinator is released before emplace() destroys the previous LibraryServices and
    // makes a new one, the same order as in cleanup().
    m_coordinator.reset();
    m_library.emplace();
    const QString home = m_root->filePath(QStringLiteral("home%1").arg(++m_libraries));
    QDir().mkpath(home + "/data");
    // The environment has to point at the new folder before the coordinator is asked for, since
    // that call decides where the store is opened.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    // An importer that reports success and writes nothing, so the tests do not find imported items
    // among their own.
    OGPersistentStoreManager::setDefaultDataImporter([](const QString&) -> std::expected<void, Error> { return {}; });
    // Set before the stack is built: the launch that runs during the build may already log in and
    // put its delayed forced sync on this clock.
    binding().setClock(m_clock);
    m_coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    QVERIFY(m_coordinator);
}

void OGDravikSyncBindingTest::configureAccount(const QString& email, const QString& password, bool enabled)
{
    // Tests about launching call this before openLibrary(), because the launch reads the account
    // and the switch while the stack is built. An empty password stores none, which gives the
    // state of an account switched on without a keychain entry.
    OGDravikSyncSettings::setSyncUserID(email);
    OGDravikSyncSettings::setSyncEnabled(enabled);
    if (!password.isEmpty())
        QVERIFY(OGKeychainManager::sharedManager().setCloudSyncPassword(password, email).has_value());
}

// The binding keeps login and start apart, and this joins them. The login is answered over the
// network and waited for, up to 30 s; starting is expected to answer before it returns, because
// the flag is read straight afterwards. A late answer would count as a failure.
bool OGDravikSyncBindingTest::loginAndStart(const QString& email, const QString& password)
{
    std::optional<bool> loggedIn;
    binding().loginWithSyncUsername(email, password,
                                    [&](bool success, const std::optional<Error>&) { loggedIn = success; });
    if (!waitFor([&] { return loggedIn.has_value(); }, 30000) || !*loggedIn)
        return false;
    bool started = false;
    // With -1 no forced sync follows the start, which leaves each test to run its own through
    // forcedSync() and count exactly those requests.
    binding().startSyncingWithCompletion([&](bool success, const std::optional<Error>&) { started = success; }, -1);
    return started;
}

// Needs an engine, so a login must have come first. Both conditions are waited for because the
// continuation may be called while the cycle is still winding up. True means that the sync ended,
// not that it succeeded; lastError() is not looked at here.
bool OGDravikSyncBindingTest::forcedSync()
{
    VIDAzavUzirerivuv* controller = binding().dravikSyncController();
    bool ended = false;
    controller->forceSyncWithContinuation([&] { ended = true; });
    return waitFor([&] { return ended && !controller->syncInProgress(); }, 60000);
}

int OGDravikSyncBindingTest::requestCount(const QString& method, const QString& pathPattern)
{
    // The pattern must match the whole path once the query is cut off: a request for
    // /users/7/transactions.json?x=1 is compared as /users/7/transactions.json and matches
    // /users/[0-9]+/transactions.json. Requests without a status, those the server has not
    // answered yet, are not counted, so a count taken too early can be low and is often polled.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(pathPattern));
    int count = 0;
    for (const QVariant& request :
         m_server->control("GET", QStringLiteral("/_control/requests")).value(QStringLiteral("requests")).toList()) {
        const QVariantMap r = request.toMap();
        if (r.value("method") == method && pattern.match(r.value("path").toString().section(u'?', 0, 0)).hasMatch()
            && !r.value("status").isNull())
            ++count;
    }
    return count;
}

// "<guid>" of every object of every syncable entity.
QStringList OGDravikSyncBindingTest::syncableGuids()
{
    // Each entry has the form <uuid>=<guid>, so guidRewrite() can check the guid against the uuid
    // it must end with.
    OGManagedObjectContext context(m_coordinator);
    QStringList guids;
    for (const EntityDescription* entity : m_coordinator->model()->entities()) {
        if (entity->isAbstract() || !EntityDescriptionExtensions::isSyncable(entity))
            continue;
        // Without subentities an object is listed just once, under its own entity. Otherwise it
        // would turn up again under each concrete parent entity, and the totals guidRewrite()
        // relies on would be too high. A failed fetch adds nothing.
        FetchRequest request(entity);
        request.includesSubentities = false;
        for (const ObjectRef& object : context.fetchObjects(request).value_or(QList<ObjectRef>{}))
            guids << object->value(u"uuid").toString() + u'=' + object->value(u"guid").toString();
    }
    return guids;
}

void OGDravikSyncBindingTest::reopenLibrary()
{
    // The environment and the defaults stay untouched, so the next request for the coordinator
    // opens the same store file again. The clock is set before that request for the same reason as
    // in openLibrary().
    m_coordinator.reset();
    m_library->closeLibrary();
    binding().setClock(m_clock);
    m_coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    QVERIFY(m_coordinator);
}

std::optional<bool> OGDravikSyncBindingTest::stopSyncing(OGDravikSyncBinding::StopOptions options)
{
    std::optional<bool> stopped;
    binding().stopSyncing([&](bool success, const std::optional<Error>&) { stopped = success; }, options);
    // The result of the wait is not used: after a timeout the optional is still empty, which
    // already tells the caller.
    waitFor([&] { return stopped.has_value(); }, 30000);
    return stopped;
}

// Asks the server for its state at each call, so it can be polled. An address the server does not
// know gives an empty map.
QVariantMap OGDravikSyncBindingTest::serverUser(const QString& email)
{
    for (const QVariant& user : m_server->control("GET", QStringLiteral("/_control/state")).value("users").toList())
        if (user.toMap().value("email") == email)
            return user.toMap();
    return {};
}

// The lock entry is null when nobody holds the account. An unknown address also reads as unlocked,
// because a missing entry in the empty map is null too, so the address has to be one that was
// signed up.
bool OGDravikSyncBindingTest::accountUnlocked(const QString& email)
{
    return waitFor([&] { return serverUser(email).value("lock").isNull(); }, 10000);
}

std::optional<OGDravikSyncBindingTest::OtherComputer> OGDravikSyncBindingTest::otherComputer(const QString& email,
                                                                                             const QString& password)
{
    OtherComputer other;
    // The same model object as the library's, but a store file of its own, so the two sides share
    // nothing except what passes through the server.
    other.coordinator =
        std::make_shared<PersistentStoreCoordinator>(OGPersistentStoreManager::sharedManager().managedObjectModel());
    const QString folder = m_root->filePath(QStringLiteral("other%1").arg(++m_libraries));
    if (!QDir().mkpath(folder) || !other.coordinator->addSQLiteStore(folder + QStringLiteral("/Library.sqlite")))
        return std::nullopt;
    // Captured weakly so that the engine's factory does not keep the store open by itself. The
    // returned struct owns the coordinator and has to live for as long as the engine is used.
    std::weak_ptr<PersistentStoreCoordinator> weak = other.coordinator;
    other.engine = std::make_unique<VIDAzavUzirerivuv>(
        m_server->base(), [weak] { return std::make_unique<ManagedObjectContext>(weak.lock()); });
    // The place of the state file is set before load(), which reads from it; the folder is new, so
    // the engine starts without any history. Observing begins last, after the state is loaded.
    other.engine->setStateSavePath(folder + QStringLiteral("/DravikSyncState.plist"));
    other.engine->setAppId(OGDravikSyncBinding::ApplicationIdentifier);
    other.engine->setApiKey(OGDravikSyncBinding::APIKey);
    other.engine->setCredentials(email, password);
    // A fixed number in place of a random one makes the engine's timing the same from run to run.
    other.engine->setRandomSeconds([] { return 3; });
    other.engine->load();
    other.engine->enableObserving();
    return other;
}

bool OGDravikSyncBindingTest::otherComputerSyncs(OtherComputer& other, const QString& email)
{
    // The wait relies on sendUpdates() having raised syncInProgress() before it returns. Beyond
    // the end of the cycle this asks for no error and a released lock, since the other side
    // usually syncs next and would meet a lock still held.
    other.engine->sendUpdates();
    return waitFor([&] { return !other.engine->syncInProgress(); }, 60000) && !other.engine->lastError()
           && accountUnlocked(email);
}

QMap<QString, QString>
OGDravikSyncBindingTest::noteNames(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    // A context made for this one call reads the store as it is now, not objects some earlier
    // context still holds. A failed fetch gives an empty map, which then fails the caller's
    // comparison.
    ManagedObjectContext context(coordinator);
    QMap<QString, QString> names;
    for (const ObjectRef& note :
         context.fetchObjects(FetchRequest(coordinator->model()->entity(u"Note"))).value_or(QList<ObjectRef>{}))
        names.insert(note->value(u"guid").toString(), note->value(u"name").toString());
    return names;
}

void OGDravikSyncBindingTest::renameNote(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                                         const QString& guid, const QString& name)
{
    // The edit goes through a context of its own and is saved there, so an engine that observes
    // the store learns of it from the save, as with an edit made in the application.
    ManagedObjectContext context(coordinator);
    const auto found = context.fetchObjects(FetchRequest(coordinator->model()->entity(u"Note"),
                                                         Predicate::fromFormat(QStringLiteral("guid == %@"), {guid})));
    // In a helper this macro returns from the helper only. The test is marked as failed but runs
    // on, so later failures in the same test may just be the consequence of this one.
    QVERIFY(found && found->size() == 1);
    found->first()->setValue(u"name", name);
    QVERIFY_OK(context.save());
}

void OGDravikSyncBindingTest::insertSerialNumbers(int count)
{
    OGManagedObjectContext context(m_coordinator);
    for (int i = 0; i < count; ++i) {
        auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("SerialNumber")));
        QVERIFY(item);
        item->setName(QStringLiteral("Serial %1").arg(i));
    }
    // One save for the whole batch.
    QVERIFY(context.save().has_value());
}

void OGDravikSyncBindingTest::settingsFollowTheDebugSwitch()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    OGDravikSyncSettings::setSyncUserID(QStringLiteral("real@example.org"));
    OGDravikSyncSettings::setSyncEnabled(true);
    // The account and the switch set above belong to the normal library. With the debug database
    // on, both must read as unset, and setting the switch must write SyncEnabled_Debug instead.
    defaults.setBool(QStringLiteral("UseDebugDatabase"), true);
    m_debugSwitches.relaunch();
    // A debug library has a switch and an account of its own.
    QCOMPARE(OGDravikSyncSettings::syncUserID(), QString());
    QCOMPARE(OGDravikSyncSettings::syncIsEnabled(), false);
    OGDravikSyncSettings::setSyncEnabled(true);
    QCOMPARE(defaults.boolForKey(QStringLiteral("SyncEnabled_Debug")), true);
    QCOMPARE(OGDravikSyncSettings::syncEnabledUserDefaultsKeyPath(),
             QStringLiteral("userDefaultsController.values.SyncEnabled_Debug"));
    // Asked while the debug database is still on: the key in the store's metadata has no debug
    // form, unlike the user defaults key.
    QCOMPARE(OGDravikSyncSettings::syncUserIDMetadataKey(), QStringLiteral("SyncAccountUserName"));
    // init() does not clear this key, so the test removes it itself. Afterwards the normal account
    // must be back, which shows that the debug values did not overwrite it.
    defaults.removeObject(QStringLiteral("SyncEnabled_Debug"));
    defaults.removeObject(QStringLiteral("UseDebugDatabase"));
    m_debugSwitches.relaunch();
    QCOMPARE(OGDravikSyncSettings::syncUserID(), QStringLiteral("real@example.org"));
    QCOMPARE(OGDravikSyncSettings::syncUserIDUserDefaultsKeyPath(),
             QStringLiteral("userDefaultsController.values.SyncAccountUserName"));

    // The environment wins over the user default.
    defaults.setInteger(QStringLiteral("SyncInterval"), 7);
    QCOMPARE(OGDravikSyncSettings::syncInterval(), qint64(7));
    qputenv("SyncInterval", "3");
    QCOMPARE(OGDravikSyncSettings::syncInterval(), qint64(3));
    // The variable has to go before the test ends, since the environment is shared by the whole
    // process and would override the setting in later tests.
    qunsetenv("SyncInterval");
    defaults.removeObject(QStringLiteral("SyncInterval"));
    QCOMPARE(OGDravikSyncSettings::requestTimeout(), qint64(0));

    // Without the debug switch the server is the setting, and only the setting.
    defaults.setBool(QStringLiteral("UseDebugSyncServer"), false);
    m_debugSwitches.relaunch();
    // The debug address that init() wrote is still in the defaults; with the switch off it must
    // not be used, so nothing is left.
    QCOMPARE(OGDravikSyncSettings::syncServerURL(), QString());
    defaults.setString(OGDravikSyncSettings::SyncServerURLKey, QStringLiteral("https://sync.example.org/"));
    // The slash at the end is dropped, so that request paths beginning with a slash can be
    // appended without doubling it.
    QCOMPARE(OGDravikSyncSettings::syncServerURL(), QStringLiteral("https://sync.example.org"));
    defaults.removeObject(OGDravikSyncSettings::SyncServerURLKey);

    // A server error's short code and number reach the alert: the code's
    // title and description from the tables, the number on its own line.
    const Error refused(QStringLiteral("com.tarnquist.volmek.network"), 401,
                        {{QStringLiteral("error"), QStringLiteral("invalid_credentials")}});
    // The error's own userInfo carries just the short code. The presentation looks it up as the
    // title, and the number 401 ends the suggestion after an empty line.
    const Error shown = OGDravikSyncSettings::syncErrorForPresentation(refused);
    QCOMPARE(shown.localizedDescription(),
             ui::localizedString(QStringLiteral("invalid_credentials"), QStringLiteral("SyncErrors")));
    QCOMPARE(shown.localizedDescription(), QStringLiteral("Incorrect e-mail address or password"));
    QVERIFY2(shown.localizedRecoverySuggestion().endsWith(QStringLiteral("\r\r(server error 401)")),
             qPrintable(shown.localizedRecoverySuggestion()));
    QVERIFY(!shown.localizedRecoverySuggestion().startsWith(QStringLiteral("No further information")));
    // A code nobody knows is shown as it is, without further information.
    const Error unknown(QStringLiteral("com.tarnquist.volmek.network"), 500,
                        {{QStringLiteral("error"), QStringLiteral("no_such_code_anywhere")}});
    const Error shownUnknown = OGDravikSyncSettings::syncErrorForPresentation(unknown);
    QCOMPARE(shownUnknown.localizedDescription(), QStringLiteral("no_such_code_anywhere"));
    QCOMPARE(shownUnknown.localizedRecoverySuggestion(),
             QStringLiteral("No further information is available.\r\r(server error 500)"));
}

// Every short code the test server can answer with has a title and a
// description of its own, read from the server's source so that a new code
// there fails here until the tables name it.
void OGDravikSyncBindingTest::everyServerCodeHasItsTexts()
{
    // The environment names the server's source file. If the variable is unset, the name is empty,
    // the open fails and the test stops here.
    QFile server(qEnvironmentVariable("DRAVIKSYNC_SERVER"));
    QVERIFY2(server.open(QIODevice::ReadOnly), qPrintable(server.fileName()));
    const QString source = QString::fromUtf8(server.readAll());
    // Two spellings are caught: a raised ApiError(401, "invalid_credentials" fills the first
    // group, a literal "error": "invalid_credentials" the second. Just one group is filled per
    // match, so the loop takes whichever is not empty. The set drops codes that appear several
    // times.
    static const QRegularExpression codePattern(
        QStringLiteral(R"re(ApiError\(\d+, "([a-z_]+)"|"error": "([a-z_]+)")re"));
    QSet<QString> codes;
    for (auto it = codePattern.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        codes.insert(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    }
    // A lower bound on the codes found. If the server's source changed its style and the pattern
    // matched nothing, the loop below would be empty and the test would pass without checking a
    // single text.
    QVERIFY2(codes.size() >= 20, qPrintable(QStringList(codes.values()).join(u' ')));
    for (const QString& code : std::as_const(codes)) {
        const Error shown = OGDravikSyncSettings::syncErrorForPresentation(
            Error(QStringLiteral("com.tarnquist.volmek.network"), 400, {{QStringLiteral("error"), code}}));
        // A title equal to the code means that the table has no entry for it, because unknown
        // codes are shown as they are; the stock sentence in the suggestion marks a missing
        // description in the same way.
        QVERIFY2(shown.localizedDescription() != code, qPrintable(code));
        QVERIFY2(!shown.localizedRecoverySuggestion().startsWith(QStringLiteral("No further information")),
                 qPrintable(code));
    }
}

void OGDravikSyncBindingTest::launches_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("signedUp");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("staysEnabled");
    QTest::addColumn<bool>("timerArmed");
    QTest::addColumn<int>("locks"); // after the forced sync's delay has passed
    QTest::addColumn<bool>("errorShown");

    // The first two rows must not even reach the server: the switch is off, or there is no
    // password to log in with. No engine is looked for in these rows.
    QTest::newRow("off") << false << true << true << true << false << false << 0 << false;
    QTest::newRow("on, no password") << true << false << true << true << false << false << 0 << false;
    // Two locks: one taken by the login itself and one by the forced sync that follows 2 s later
    // on the binding's clock.
    QTest::newRow("login accepted") << true << true << true << true << true << true << 2 << false;
    // The account is missing on the server, so the login's one lock request is answered with 401.
    // That switches syncing off, shows one error, and no forced sync follows.
    QTest::newRow("refused by the service") << true << true << false << true << false << false << 1 << true;
    // A server that cannot be reached is no refusal: syncing stays on, the timer is armed and no
    // alert appears. The 0 in the locks column is not compared in this row, as the requests never
    // get to the test server.
    QTest::newRow("server unreachable") << true << true << true << false << true << true << 0 << false;
}

void OGDravikSyncBindingTest::launches()
{
    QFETCH(bool, enabled);
    QFETCH(bool, password);
    QFETCH(bool, signedUp);
    QFETCH(bool, reachable);
    QFETCH(bool, staysEnabled);
    QFETCH(bool, timerArmed);
    QFETCH(int, locks);
    QFETCH(bool, errorShown);

    // Taken before openLibrary() raises the counter, which still gives a different address per row
    // because each row opens a library.
    const QString email = QStringLiteral("launch%1@example.org").arg(m_libraries);
    if (signedUp)
        m_server->signUp(email, QStringLiteral("launch pass"));
    if (!reachable)
        setServer(QStringLiteral("http://127.0.0.1:1")); // nothing listens there
    // Has to come before openLibrary(), since the launch under test happens while the stack is
    // built.
    configureAccount(email, password ? QStringLiteral("launch pass") : QString(), enabled);
    openLibrary();

    VIDAzavUzirerivuv* controller = nullptr;
    if (enabled && password) {
        // The login's answer: the refused one shows an error, the others start the engine.
        QVERIFY(waitFor(
            [&] {
                // The engine is fetched again on each pass because it may not exist yet when the
                // waiting begins. The wait ends with an alert or with an engine that is awake,
                // whichever the row leads to.
                controller = binding().dravikSyncController();
                return !m_presented.isEmpty() || (controller && !controller->wantsToSleep());
            },
            30000));
        QVERIFY(controller);
        // The forced sync of a successful login comes 2 s later on the binding's clock.
        m_clock->advance(2000);
        // The clock is moved on in the refused row as well; there the lock count staying at 1
        // shows that no forced sync had been scheduled.
        QVERIFY(waitFor([&] { return !controller->syncInProgress(); }, 30000));
        // Changes are recorded from the launch on in these three rows, also when the login was
        // refused or could not reach the server.
        QVERIFY(controller->observing());
    }
    QCOMPARE(OGDravikSyncSettings::syncIsEnabled(), staysEnabled);
    // In the rows without an engine the pointer is null and the expression is false, which is what
    // their timerArmed column holds.
    QCOMPARE(controller && controller->timerArmed(), timerArmed);
    QCOMPARE(m_presented.size(), errorShown ? 1 : 0);
    // Without an entry first() must not be called; the size check above has already failed the
    // test if the alert is missing.
    if (errorShown)
        QCOMPARE(m_presented.first().code(), qint64(401));
    if (reachable)
        QCOMPARE(requestCount("GET", "/client/v1.5/.*/lock.json"), locks);
    // The forced sync of an accepted login sends its changes in a single transactions request.
    if (locks == 2)
        QCOMPARE(requestCount("POST", "/users/[0-9]+/transactions.json"), 1);
}

void OGDravikSyncBindingTest::emptyCredentialsAnswer_data()
{
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::newRow("sign-up, no name") << true << QString() << QStringLiteral("pass");
    QTest::newRow("sign-up, no password") << true << QStringLiteral("x@example.org") << QString();
    QTest::newRow("login, no name") << false << QString() << QStringLiteral("pass");
    QTest::newRow("login, no password") << false << QStringLiteral("x@example.org") << QString();
}

void OGDravikSyncBindingTest::emptyCredentialsAnswer()
{
    QFETCH(bool, signUp);
    QFETCH(QString, name);
    QFETCH(QString, password);
    openLibrary();
    // The three locals start so that silence cannot pass: no call counted, success assumed and no
    // error present. The completion has to change each of them, and it has to do so before the
    // binding's method returns, because nothing here waits.
    int calls = 0;
    std::optional<Error> reported;
    bool succeeded = true;
    const auto completion = [&](bool success, const std::optional<Error>& error) {
        ++calls;
        succeeded = success;
        reported = error;
    };
    if (signUp)
        binding().signupSyncAccountWithUsername(name, password, completion);
    else
        binding().loginWithSyncUsername(name, password, completion);
    // A pane that waits for the answer gets one, at once, and nothing reaches the server.
    QCOMPARE(calls, 1);
    QVERIFY(!succeeded);
    QVERIFY(reported.has_value());
    QCOMPARE(reported->domain(), OGDravikSyncBinding::ErrorDomain);
    // Adds the requests for a new account and the login's lock requests, so one check covers the
    // rows of both kinds.
    QCOMPARE(requestCount("POST", "/users.json") + requestCount("GET", "/client/v1.5/.*/lock.json"), 0);
}

void OGDravikSyncBindingTest::signUpLoginAndStop()
{
    openLibrary();
    const QString email = QStringLiteral("newcomer@example.org");
    std::optional<bool> signedUp;
    binding().signupSyncAccountWithUsername(email, QStringLiteral("fresh pass"),
                                            [&](bool success, const std::optional<Error>&) { signedUp = success; });
    QVERIFY(waitFor([&] { return signedUp.has_value(); }, 30000));
    QVERIFY(*signedUp);
    // The address is written into the store's metadata by the sign-up itself, with no login in
    // between.
    QCOMPARE(OGPersistentStoreManager::sharedManager().primaryStoreMetadataAttributeForKey(
                 QStringLiteral("SyncAccountUserName")),
             QVariant(email));

    // A second sign-up of the same address is the service's refusal, passed on.
    std::optional<Error> taken;
    binding().signupSyncAccountWithUsername(email, QStringLiteral("fresh pass"),
                                            [&](bool, const std::optional<Error>& error) { taken = error; });
    QVERIFY(waitFor([&] { return taken.has_value(); }, 30000));
    QCOMPARE(taken->code(), qint64(422));

    // A wrong password is refused.
    std::optional<std::pair<bool, std::optional<Error>>> wrong;
    // Keeps the whole answer, because the test needs to know that it came, that it was a failure
    // and with which code. The error is read only after the first part has shown a failure.
    binding().loginWithSyncUsername(email, QStringLiteral("not it"),
                                    [&](bool success, const std::optional<Error>& error) {
                                        wrong = {success, error};
                                    });
    QVERIFY(waitFor([&] { return wrong.has_value(); }, 30000));
    QVERIFY(!wrong->first);
    QCOMPARE(wrong->second->code(), qint64(401));

    // Stop keeps what is still to be sent unless told to drop it, and only
    // then stops tracking changes.
    for (const bool dropPending : {false, true}) {
        QVERIFY(loginAndStart(email, QStringLiteral("fresh pass")));
        VIDAzavUzirerivuv* controller = binding().dravikSyncController();
        // Changes not sent yet (the engine records deletions without the objects).
        controller->addDeletesForObjectsWithGuids(
            {{QStringLiteral("OGSerialNumber"), email + QStringLiteral(":one")},
             {QStringLiteral("OGSerialNumber"), email + QStringLiteral(":two")},
             {QStringLiteral("OGSerialNumber"), email + QStringLiteral(":three")}});
        // Makes sure there really is something to keep or drop; with an empty queue the second
        // round would prove nothing.
        QVERIFY(controller->dataToBeSent());
        std::optional<bool> stopped;
        binding().stopSyncingWithCompletion([&](bool success, const std::optional<Error>&) { stopped = success; },
                                            dropPending);
        QVERIFY(waitFor([&] { return stopped.has_value(); }, 30000));
        QVERIFY(*stopped);
        QVERIFY(!controller->timerArmed());
        QCOMPARE(controller->observing(), !dropPending);
        // The next login reads the state the stop saved.
        std::optional<bool> again;
        binding().loginWithSyncUsername(email, QStringLiteral("fresh pass"),
                                        [&](bool success, const std::optional<Error>&) { again = success; });
        QVERIFY(waitFor([&] { return again.has_value(); }, 30000));
        QCOMPARE(controller->changes().size(), dropPending ? 0 : 3);
        // Clears the three deletions that the first round kept. The save is needed because a login
        // reads the stored state, which would bring them back.
        controller->dropPendingTransactions();
        controller->save();
    }
    // Refusals in this test went to the completions of the callers. None may also appear as an
    // alert.
    QVERIFY(m_presented.isEmpty());
}

void OGDravikSyncBindingTest::guidRewrite()
{
    openLibrary();
    // A new library may already hold syncable objects, so just enough serial numbers are added to
    // reach exactly 120. The number of saves checked below depends on that total.
    const qsizetype existing = syncableGuids().size();
    QVERIFY(existing < 120);
    insertSerialNumbers(int(120 - existing));
    QCOMPARE(syncableGuids().size(), 120);

    // Counts only saves that carry updated objects. With 120 objects saved in groups of 50 that
    // makes 50, 100 and the last 20, so 3 saves.
    int saves = 0;
    ObserverToken token = ManagedObjectContext::addDidSaveObserver([&](const SaveNotificationRef& note) {
        if (!note->updated.isEmpty() || !note->updatedIDs.isEmpty())
            ++saves;
    });
    const auto guidsAre = [&](const QString& prefix) {
        for (const QString& pair : syncableGuids()) {
            const QString uuid = pair.section(u'=', 0, 0);
            if (pair.section(u'=', 1) != prefix + uuid) {
                qWarning() << "not rewritten:" << pair << "for" << prefix;
                return false;
            }
        }
        return true;
    };

    binding().updateDravikGUIDsWithUserEmail(QStringLiteral("a@b.com"));
    QCOMPARE(saves, 3); // after 50, after 100, and the rest
    QVERIFY(guidsAre(QStringLiteral("a@b.com:")));

    saves = 0;
    binding().updateDravikGUIDsWithUserEmail(QStringLiteral("a@b.com"));
    QCOMPARE(saves, 0); // the account the metadata records

    // An address that the old one begins with is another account.
    binding().updateDravikGUIDsWithUserEmail(QStringLiteral("a@b.co"));
    QVERIFY(guidsAre(QStringLiteral("a@b.co:")));

    // An empty address means no account: the prefix goes, colon included, and the bare uuid is
    // left as the guid.
    binding().updateDravikGUIDsWithUserEmail(QString());
    QVERIFY(guidsAre(QString()));
    token.reset();
}

// The object JSON of a sent transaction: Base64, then zlib.
static QVariantMap sentObject(const QVariantMap& transaction)
{
    const QByteArray packed = QByteArray::fromBase64(transaction.value("xaction_object").toString().toLatin1());
    // qUncompress wants the size first; it grows its buffer past a low guess.
    const QByteArray json = qUncompress(QByteArray("\0\0\4\0", 4) + packed);
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// A note with its blob, a tag and a folder goes out under "<e-mail>:<uuid>"
// with the links between them, the schema names exactly the entities whose
// classes adopt the engine's interface, and objects another client sent
// arrive as the model's classes, found again by their guids.
void OGDravikSyncBindingTest::modelObjectsTravelWithTheirGuids()
{
    openLibrary();
    const QString email = QStringLiteral("travel@example.org");
    m_server->signUp(email, QStringLiteral("travel pass"));
    // Started before the objects are made, so the engine is observing when they are saved and
    // records them as changes.
    QVERIFY(loginAndStart(email, QStringLiteral("travel pass")));
    // The account the pane records once the login succeeded: new objects take it into their guids.
    OGDravikSyncSettings::setSyncUserID(email);
    VIDAzavUzirerivuv* controller = binding().dravikSyncController();

    OGManagedObjectContext context(m_coordinator);
    auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
    QVERIFY(note);
    note->setName(QStringLiteral("Travelling"));
    // The text gives the note its blob, whose guid and bytes are followed below.
    QVERIFY_OK(note->setAttributedStringValue(AttributedString(QStringLiteral("Carried by its guid"))));
    const ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
    tag->setValue(u"name", QStringLiteral("journey"));
    note->addTagsObject(tag);
    auto folder =
        std::dynamic_pointer_cast<OGFolderCollection>(context.insertNewObject(QStringLiteral("FolderCollection")));
    folder->setName(QStringLiteral("Luggage"));
    folder->addItemsObject(note);
    QVERIFY_OK(context.save());

    // Builds the expected guid from the address and the object's uuid instead of reading it from
    // the object, so the comparison with the stored guid means something.
    const auto guidOf = [&](const ObjectRef& object) { return email + u':' + object->value(u"uuid").toString(); };
    const QString noteGuid = guidOf(note), blobGuid = guidOf(ObjectRef(note->blob())), tagGuid = guidOf(tag),
                  folderGuid = guidOf(folder);
    QCOMPARE(note->value(u"guid").toString(), noteGuid);
    QVERIFY(waitFor([&] { return controller->changes().contains(noteGuid); }, 10000));
    for (const QString& guid : {blobGuid, tagGuid, folderGuid})
        QVERIFY2(controller->changes().contains(guid), qPrintable(guid));
    // Text records never travel.
    for (const auto& transaction : controller->changes())
        QVERIFY(transaction->objType() != QStringLiteral("OGBlobStringRep"));
    QVERIFY(forcedSync());

    // What the server keeps, and the blob's bytes beside it.
    QVariantMap user;
    // The blob's bytes travel to storage apart from the transactions and may be confirmed after
    // the sync has ended, so the server is polled. Each pass also refreshes user, which afterwards
    // holds the very state that met the condition.
    QVERIFY(waitFor(
        [&] {
            for (const QVariant& entry :
                 m_server->control("GET", QStringLiteral("/_control/state")).value("users").toList())
                if (entry.toMap().value("email") == email)
                    user = entry.toMap();
            for (const QVariant& blob : user.value("blobs").toList())
                if (blob.toMap().value("guid") == blobGuid && blob.toMap().value("column") == "bytes"
                    && blob.toMap().value("confirmed").toBool())
                    return true;
            return false;
        },
        30000));
    const QStringList live = user.value("live_guids").toStringList();
    for (const QString& guid : {noteGuid, blobGuid, tagGuid, folderGuid})
        QVERIFY2(live.contains(guid), qPrintable(guid));
    for (const QString& guid : live)
        QVERIFY2(guid.startsWith(email + u':'), qPrintable(guid)); // no built-in collection among them

    // What was sent: the request as the server logged it, read with Qt's JSON.
    QVariantMap sent;
    QString schemaText; // sent once, with the first transactions
    // Goes through the log once for two things: the schema from the first transactions request
    // that carries one, and the request whose transactions include the note. Should the note have
    // been sent more than once, the last request wins.
    for (const QVariant& request :
         m_server->control("GET", QStringLiteral("/_control/requests")).value(QStringLiteral("requests")).toList()) {
        const QVariantMap r = request.toMap();
        if (r.value("method") != "POST" || !r.value("path").toString().endsWith("/transactions.json"))
            continue;
        const QVariantMap body = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object().toVariantMap();
        if (schemaText.isEmpty())
            schemaText = body.value("schema").toString();
        if (body.value("xactions").toMap().contains(noteGuid))
            sent = body;
    }
    const QVariantMap xactions = sent.value("xactions").toMap();
    QVERIFY(xactions.contains(noteGuid));
    QCOMPARE(xactions.value(noteGuid).toMap().value("xaction_object_type").toString(), QStringLiteral("OGNote"));
    const QVariantMap noteJSON = sentObject(xactions.value(noteGuid).toMap());
    QCOMPARE(noteJSON.value("attributes").toMap().value("guid").toString(), noteGuid);
    QCOMPARE(noteJSON.value("attributes").toMap().value("name").toString(), QStringLiteral("Travelling"));
    const QVariantMap noteLinks = noteJSON.value("relationships").toMap();
    QCOMPARE(noteLinks.value("blob").toMap().value("destination_object").toString(), blobGuid);
    QCOMPARE(noteLinks.value("tags").toMap().value("destination_objects").toStringList(), QStringList{tagGuid});
    QCOMPARE(noteLinks.value("folderCollections").toMap().value("destination_objects").toStringList(),
             QStringList{folderGuid});
    // Links run both ways, so the blob names the note as its owner. Its relationship to the text
    // record has to be left out, because that record is not sent and its guid would lead nowhere
    // on another computer.
    const QVariantMap blobJSON = sentObject(xactions.value(blobGuid).toMap());
    QCOMPARE(blobJSON.value("relationships").toMap().value("owner").toMap().value("destination_object").toString(),
             noteGuid);
    QVERIFY(!blobJSON.value("relationships").toMap().contains("stringRepStorage"));
    QVERIFY(!blobJSON.value("attributes").toMap().contains("bytes")); // it went to storage
    QStringList schema;
    for (const QVariant& entity : QJsonDocument::fromJson(schemaText.toUtf8()).array().toVariantList())
        schema << entity.toMap().value("name").toString();
    // Lists are compared with their order, so this pins the sequence of the entities as well as
    // their names. A new entity whose class adopts the engine's interface needs its place here.
    QCOMPARE(schema, (QStringList{"Item",
                                  "Password",
                                  "SerialNumber",
                                  "WebBookmark",
                                  "BlobBasedItem",
                                  "Note",
                                  "PDFArchive",
                                  "WebArchive",
                                  "ImageArchive",
                                  "Collection",
                                  "FolderCollection",
                                  "TagCollection",
                                  "SmartCollection",
                                  "BuiltInSmartCollection",
                                  "Library",
                                  "Trash",
                                  "Blob",
                                  "NoteBlob",
                                  "PDFArchiveBlob",
                                  "WebArchiveBlob",
                                  "ImageArchiveBlob",
                                  "Tag",
                                  "Label",
                                  "EncryptionKey"}));

    // Another client's tag on our note. (A tag has no binary attribute: an
    // incoming object with one would wait for its bytes in storage.)
    const QString uuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    const QString otherTag = email + QStringLiteral(":") + uuid;
    const QVariantMap object{
        {"attributes", QVariantMap{{"uuid", uuid}, {"guid", otherTag}, {"name", "abroad"}}},
        {"relationships", QVariantMap{{"items", QVariantMap{{"name", "items"},
                                                            {"destination_type", "OGItem"},
                                                            {"to_many", true},
                                                            {"destination_objects", QStringList{noteGuid}}}}}}};
    // This becomes the same packing that sentObject() undoes: qCompress puts a length of four
    // bytes in front, mid(4) removes it to leave plain zlib data, and Base64 makes it fit for
    // JSON.
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact);
    // Placed on the server as the work of another instance, so the engine has to fetch it like a
    // change from elsewhere. The tag names the note by guid alone, and the link is expected to be
    // made from that.
    const QVariantMap injected = m_server->control(
        "POST", QStringLiteral("/_control/xactions"),
        {{"email", email},
         {"instance_id", "elsewhere"},
         {"xactions", QVariantMap{{otherTag, QVariantMap{{"xaction_type", "INSERT_XACTION"},
                                                         {"xaction_object_type", "OGTag"},
                                                         {"xaction_time", "2026-01-02T03:04:05+0000"},
                                                         {"xaction_object",
                                                          QString::fromLatin1(qCompress(json).mid(4).toBase64())}}}}}});
    QVERIFY2(injected.contains("seqs"), qPrintable(QJsonDocument(QJsonObject::fromVariantMap(injected)).toJson()));
    QVERIFY(forcedSync());

    // A new context, since the engine wrote the tag through a context of its own and the one above
    // was not part of that save.
    OGManagedObjectContext reader(m_coordinator);
    FetchRequest request(m_coordinator->model()->entity(u"Tag"),
                         Predicate::fromFormat(QStringLiteral("guid == %@"), {otherTag}));
    const auto found = reader.fetchObjects(request);
    QVERIFY(found && found->size() == 1);
    const auto arrived = std::dynamic_pointer_cast<OGTag>(found->first());
    QVERIFY(arrived);
    QCOMPARE(arrived->name(), QStringLiteral("abroad"));
    QCOMPARE(arrived->uuid(), uuid); // not stamped anew on insertion
    // The relationship was sent from the tag's side only. Finding exactly our note here shows that
    // the guid was resolved to the existing object and not to a new one.
    const ObjectSet items = arrived->value(u"items").value<ObjectSet>();
    QCOMPARE(items.size(), 1);
    QCOMPARE((*items.begin())->value(u"guid").toString(), noteGuid);
}

void OGDravikSyncBindingTest::clientInformationSpacing()
{
    openLibrary();
    const QString email = QStringLiteral("client@example.org");
    m_server->signUp(email, QStringLiteral("client pass"));
    // Only the forced syncs run: the poll timer would otherwise fire while
    // the clock is moved on by hundreds of seconds.
    m_server->control("POST", QStringLiteral("/_control/config"), {{"refresh_interval", QVariant()}});
    QVERIFY(loginAndStart(email, QStringLiteral("client pass")));
    // The timer is reset so that it runs with the new interval; the one armed by the start would
    // still fire after the old one.
    binding().dravikSyncController()->setRefreshInterval(100000);
    binding().dravikSyncController()->resetTimer();
    const QString clientInfo = QStringLiteral("/clientinfo.json");
    // Counts answered pushes, the refused one included, because an error status is a status too.
    const auto pushes = [&] { return requestCount("POST", clientInfo); };

    // The login's lock counts as a sync; starting forgets that push, so the
    // first sync of the started engine sends the information again.
    QVERIFY(waitFor([&] { return pushes() == 1; }, 10000));
    QVERIFY(forcedSync());
    QVERIFY(waitFor([&] { return pushes() == 2; }, 10000));
    // What the server got: the form's client_info, read with Qt's JSON.
    QString form;
    // The loop runs through the whole log and keeps the last match, so the form read below is the
    // second push, sent by the started engine.
    for (const QVariant& request :
         m_server->control("GET", QStringLiteral("/_control/requests")).value(QStringLiteral("requests")).toList())
        if (request.toMap().value("path") == clientInfo)
            form = request.toMap().value("body").toString();
    // In form data a plus sign stands for a space, but QUrlQuery leaves it alone, so it is
    // replaced before parsing. A real plus travels as %2B and is decoded only afterwards, which
    // keeps the two apart.
    const QVariantMap sent =
        QJsonDocument::fromJson(
            QUrlQuery(QString(form).replace(u'+', u' ')).queryItemValue("client_info", QUrl::FullyDecoded).toUtf8())
            .object()
            .toVariantMap();
    for (const char* key : {"HostName", "BundleIdentifier", "BuildNumber", "MarketingVersion", "UserName", "LockDate"})
        QVERIFY2(sent.contains(QLatin1String(key)), key);
    QCOMPARE(sent.value("BundleIdentifier").toString(), QStringLiteral("com.orlenwick.varnoth4"));

    // The clock now stands 100 s after the second push, well below the spacing of 900 s.
    m_clock->advance(100 * 1000);
    QVERIFY(forcedSync());
    QCOMPARE(pushes(), 2); // the second sync within 900 s sends none

    // Past 900 s it goes again; refused, the very next sync tries again.
    m_clock->advance(900 * 1000);
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "POST"}, {"path", clientInfo}, {"status", 500}});
    QVERIFY(forcedSync());
    // Waits for both signs: the server has logged its answer, and the binding has handled it. A
    // last push of 0 means that none is on record, so the next sync does not wait another 900 s.
    // That is why the count reaches 4 without moving the clock.
    const bool refused = waitFor([&] { return pushes() == 3 && binding().lastClientInfoPush() == 0; }, 10000);
    QVERIFY2(refused,
             qPrintable(QStringLiteral("%1 pushes, last %2").arg(pushes()).arg(binding().lastClientInfoPush())));
    QVERIFY(forcedSync());
    QVERIFY(waitFor([&] { return pushes() == 4 && binding().lastClientInfoPush() != 0; }, 10000));
}

void OGDravikSyncBindingTest::resetSyncState_data()
{
    QTest::addColumn<QString>("stateFile"); // python making the state, or empty for none
    QTest::addColumn<bool>("resetApplies");
    // The first four keys must go and the last two must stay. The entry Other stands for keys that
    // the reset knows nothing about, and its list shows that nested values survive the rewriting.
    QTest::newRow("state file") << QStringLiteral(
        "plistlib.dump({'LAST_SYNC': datetime.datetime(2024, 5, 1), 'HIGHEST_XACTION': 41, "
        "'WS_LAST_SCHEMA_SENT': '1.0', 'TRANSACTION_QUEUE': b'queue', "
        "'INSTANCE_IDENTIFIER': 'KEEP-ME', 'Other': [1, 2]}, f)")
                                << true;
    QTest::newRow("no state file") << QString() << false;
    // A valid property list whose root is an array. The reset must leave such a file byte for byte
    // as it was.
    QTest::newRow("state is no dictionary") << QStringLiteral("plistlib.dump(['LAST_SYNC', 41], f)") << false;
}

void OGDravikSyncBindingTest::resetSyncState()
{
    QFETCH(QString, stateFile);
    QFETCH(bool, resetApplies);
    openLibrary();
    const QString email = QStringLiteral("reset@example.org");
    const QString path = binding().syncStateLocationForAccountID(email);
    QVERIFY(path.endsWith(QStringLiteral("/Database.varnothstorage/Contents/SyncState/DravikSyncState-") + email
                          + QStringLiteral(".plist")));
    if (!stateFile.isEmpty()) {
        // The expression from the data row becomes the body of the with block, hence the four
        // spaces at the end of the text, and the path is handed over as argv[1]. A missing
        // interpreter skips the row, while a failing script fails it.
        const ProcessResult made = runPython(
            QStringLiteral("import datetime, plistlib, sys\nwith open(sys.argv[1], 'wb') as f:\n    ") + stateFile,
            {path});
        if (!made.started)
            QSKIP_MISSING_TOOL("no python");
        QVERIFY2(made.exitCode == 0, made.err.constData());
    }
    QFile::remove(path + QStringLiteral(".queue"));
    // The bytes before the reset, for the row in which the file must come out unchanged.
    const QByteArray before = QFile::exists(path) ? [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }()
                                                  : QByteArray();
    // The account and the flag are set only now, with the state file in place, because the first
    // request for the controller below makes it for this account and carries out the reset.
    OGDravikSyncSettings::setSyncUserID(email);
    UserDefaults::standardUserDefaults().setBool(OGDravikSyncBinding::ResetSyncStateAtNextLaunchKey, true);

    VIDAzavUzirerivuv* controller = binding().dravikSyncController();
    QVERIFY(controller);
    QCOMPARE(controller->stateSavePath(), path);
    // The flag is used up in all three rows, also when there was nothing to reset, so a later
    // launch does not reset again. That is why this check stands before the rows part ways.
    QVERIFY(!UserDefaults::standardUserDefaults().contains(OGDravikSyncBinding::ResetSyncStateAtNextLaunchKey));
    if (stateFile.isEmpty()) {
        // A reset without a state file must not create one.
        QVERIFY(!QFile::exists(path));
        return;
    }
    if (!resetApplies) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before); // left alone
        return;
    }
    // Read by a tool nobody here wrote.
    const ProcessResult read =
        runPython(QStringLiteral("import plistlib, sys\n"
                                 "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                 "print(sorted(d.keys()), d['INSTANCE_IDENTIFIER'], d['Other'])"),
                  {path});
    QCOMPARE(QString::fromUtf8(read.out).trimmed(), QStringLiteral("['INSTANCE_IDENTIFIER', 'Other'] KEEP-ME [1, 2]"));
    // The instance keeps its identity across the reset, while the highest transaction has gone
    // from the file's 41 to the value for none, -1.
    QCOMPARE(controller->instanceId(), QStringLiteral("KEEP-ME"));
    QCOMPARE(controller->highestXaction(), qint64(-1));
}

void OGDravikSyncBindingTest::inhibitorFollowsSyncInProgress()
{
    if (!m_login1)
        QSKIP_MISSING_TOOL("dbus-daemon is not installed");
    openLibrary();
    const QString email = QStringLiteral("awake@example.org");
    m_server->signUp(email, QStringLiteral("awake pass"));
    QVERIFY(loginAndStart(email, QStringLiteral("awake pass")));
    VIDAzavUzirerivuv* controller = binding().dravikSyncController();
    // The login may have taken a lock already, so only the calls after this point are counted.
    const qsizetype before = m_login1->calls().size();

    bool heldWhileRunning = false;
    bool releasedAtEnd = false;
    // Serves as the context of the connection below. It is declared after the two flags and so
    // destroyed before them, which ends the connection while the flags captured by reference still
    // exist.
    QObject guard;
    // The lock is looked at during the signal itself, so the binding must have taken it by the
    // time the start is announced and given it up by the time the end is.
    connect(controller, &VIDAzavUzirerivuv::syncInProgressChanged, &guard, [&](bool running) {
        if (running)
            heldWhileRunning = binding().sleepAssertionHeld();
        else
            releasedAtEnd = !binding().sleepAssertionHeld();
    });
    QVERIFY(forcedSync());
    QVERIFY(heldWhileRunning);
    QVERIFY(releasedAtEnd);
    const QStringList calls = m_login1->calls().mid(before);
    // One lock for the whole cycle, not one per request. The fake joins the four arguments with
    // bars, so the text below reads as what, who, why and mode.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first(), QStringLiteral("idle|Varnoth|Varnoth database sync in progress|block"));
    // logind sees the lock go when its last descriptor closes.
    QVERIFY(waitFor([&] { return m_login1->allReleased(); }, 10000));
}

void OGDravikSyncBindingTest::configuredAndEnabledSignal()
{
    openLibrary();
    QList<bool> heard;
    connect(&binding(), &OGDravikSyncBinding::syncIsConfiguredAndEnabledChanged, this, [&](bool now) { heard << now; });
    const QString email = QStringLiteral("signal@example.org");
    // The password is stored first, so that from here on the switch and the address alone decide
    // the result.
    QVERIFY(OGKeychainManager::sharedManager().setCloudSyncPassword(QStringLiteral("pw"), email).has_value());
    OGDravikSyncSettings::setSyncEnabled(true);
    OGDravikSyncSettings::setSyncUserID(email);
    OGDravikSyncSettings::setSyncEnabled(false);
    QVERIFY(waitFor([&] { return heard.size() >= 3; }, 5000));
    // Switched on without an address is still not ready, so the first value is false. The address
    // then makes it true, and switching off makes it false again. Cutting the list at the first
    // true, [false, true, false] gives [true, false], and a repeated false before it does no harm.
    QCOMPARE(heard.first(), false);
    QCOMPARE(heard.mid(heard.indexOf(true)), (QList<bool>{true, false}));
}

void OGDravikSyncBindingTest::changesWhileOffReachTheOtherComputer_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("same session") << false;
    QTest::newRow("restarted while off") << true;
}

// Switched off, A keeps what was still to go out and goes on recording
// (also after a restart with syncing off); switched on again, it all
// reaches B, and what B changed meanwhile reaches A without being
// overwritten.
void OGDravikSyncBindingTest::changesWhileOffReachTheOtherComputer()
{
    QFETCH(bool, restart);
    const QString email = QStringLiteral("offline%1@example.org").arg(m_libraries);
    const QString password = QStringLiteral("offline pass");
    m_server->signUp(email, password);
    // The address is recorded but the switch stays off, so the launch does not log in by itself
    // and the test does it afterwards. The notes made later need the address for their guids.
    configureAccount(email, password, false);
    openLibrary();
    // Switched on as the pane does.
    QVERIFY(loginAndStart(email, password));
    OGDravikSyncSettings::setSyncEnabled(true);
    QStringList guids; // pending at the switch-off, edited while off, edited after the restart, edited in B
    {
        OGManagedObjectContext context(m_coordinator);
        for (const char* name : {"pending", "while off", "after restart", "in B"}) {
            auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
            QVERIFY(note);
            note->setName(QString::fromLatin1(name));
            guids << note->value(u"guid").toString();
        }
        QVERIFY_OK(context.save());
    }
    // Guids without the account's prefix would make the later lookups in B's store fail for a
    // reason that is harder to see.
    for (const QString& guid : std::as_const(guids))
        QVERIFY2(guid.startsWith(email + u':'), qPrintable(guid));
    QVERIFY(forcedSync());
    // B takes the same account's lock in its own cycle, so A's has to be gone before B starts.
    QVERIFY(accountUnlocked(email));
    auto b = otherComputer(email, password);
    QVERIFY(b);
    QVERIFY(otherComputerSyncs(*b, email));
    // B starts from a full copy, so the differences found at the end come from the edits below
    // alone.
    for (const QString& guid : std::as_const(guids))
        QVERIFY2(noteNames(b->coordinator).contains(guid), qPrintable(guid));

    // An edit not sent yet when the switch goes off.
    renameNote(m_coordinator, guids[0], QStringLiteral("edited before the switch-off"));
    // Read without waiting: the edit has to be in the queue as soon as the save in renameNote()
    // has returned.
    QVERIFY(binding().dravikSyncController()->changes().contains(guids[0]));
    QCOMPARE(stopSyncing({.disableObservingToo = false}), std::optional<bool>(true));
    OGDravikSyncSettings::setSyncEnabled(false);
    // The stop ends the sending but not the recording. The next edit depends on that.
    QVERIFY(binding().dravikSyncController()->observing());
    QVERIFY(!binding().dravikSyncController()->timerArmed());
    renameNote(m_coordinator, guids[1], QStringLiteral("edited while off"));

    if (restart) {
        reopenLibrary();
        // At launch with syncing off the engine is made for the account and
        // records, without logging in.
        VIDAzavUzirerivuv* controller = binding().dravikSyncController();
        // The switch is off, yet the engine must exist, because without it nobody would record the
        // third edit.
        QVERIFY(controller);
        QVERIFY(controller->observing());
        QVERIFY(!controller->loggedIn());
        QVERIFY(!controller->timerArmed());
    }
    renameNote(m_coordinator, guids[2], QStringLiteral("edited after the restart"));

    // A different note from the three that A edited, so no conflict arises; the point is that A's
    // kept queue does not carry an old version of it to the server.
    renameNote(b->coordinator, guids[3], QStringLiteral("edited in B"));
    QVERIFY(otherComputerSyncs(*b, email));

    // On again: log-in, start, a forced sync; then B syncs.
    QVERIFY(loginAndStart(email, password));
    OGDravikSyncSettings::setSyncEnabled(true);
    // This one cycle sends A's three edits and fetches B's. B needs a cycle of its own afterwards
    // to receive them.
    QVERIFY(forcedSync());
    QVERIFY(accountUnlocked(email));
    QVERIFY(otherComputerSyncs(*b, email));

    const QMap<QString, QString> expected{{guids[0], QStringLiteral("edited before the switch-off")},
                                          {guids[1], QStringLiteral("edited while off")},
                                          {guids[2], QStringLiteral("edited after the restart")},
                                          {guids[3], QStringLiteral("edited in B")}};
    QMap<QString, QString> inB = noteNames(b->coordinator), inA = noteNames(m_coordinator);
    // Both stores must agree on all four notes. A lost edit would show the name the note was
    // created with, such as pending.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(inB.value(it.key()), it.value());
        QCOMPARE(inA.value(it.key()), it.value());
    }
    QVERIFY(m_presented.isEmpty());
}

// A log-in to another account than the one syncing was switched off on
// sends none of the first account's pending changes; they wait in that
// account's own queue and go out when it is signed in again.
void OGDravikSyncBindingTest::anotherAccountGetsNoneOfTheFirstOnesChanges()
{
    // Both addresses are taken from the counter before openLibrary() raises it.
    const QString first = QStringLiteral("first%1@example.org").arg(m_libraries);
    const QString second = QStringLiteral("second%1@example.org").arg(m_libraries);
    const QString password = QStringLiteral("either pass");
    m_server->signUp(first, password);
    m_server->signUp(second, password);
    configureAccount(first, password, false);
    openLibrary();
    QVERIFY(loginAndStart(first, password));
    OGDravikSyncSettings::setSyncEnabled(true);
    // Kept because the uuid stays with the note while its guid changes with the account: the same
    // note is first:<uuid> and later second:<uuid>.
    QString uuid;
    {
        OGManagedObjectContext context(m_coordinator);
        auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
        QVERIFY(note);
        note->setName(QStringLiteral("first's note"));
        QVERIFY_OK(context.save());
        uuid = note->value(u"uuid").toString();
    }
    QVERIFY(forcedSync());
    QVERIFY(accountUnlocked(first));
    const QString firstGuid = first + u':' + uuid, secondGuid = second + u':' + uuid;

    // This edit and the one made after the switch-off concern the same note. The queue has to end
    // up with the later name, which is checked at the very end.
    renameNote(m_coordinator, firstGuid, QStringLiteral("pending at the switch-off"));
    QCOMPARE(stopSyncing({.disableObservingToo = false}), std::optional<bool>(true));
    OGDravikSyncSettings::setSyncEnabled(false);
    renameNote(m_coordinator, firstGuid, QStringLiteral("edited while off"));

    // The pane signs in to the second account.
    QVERIFY(loginAndStart(second, password));
    OGDravikSyncSettings::setSyncUserID(second);
    OGDravikSyncSettings::setSyncEnabled(true);
    // Checked before the forced sync, since a change inherited from the first account would be
    // sent by it and be gone from the queue.
    QVERIFY(binding().dravikSyncController()->changes().isEmpty());
    QVERIFY(forcedSync());
    QVERIFY(accountUnlocked(second));
    const QVariantMap other = serverUser(second);
    const QStringList live = other.value("live_guids").toStringList(); // the note and its blob
    // The note now belongs to the second account's library too and arrives there under that
    // account's prefix.
    QVERIFY2(live.contains(secondGuid), qPrintable(live.join(u' ')));
    for (const QString& guid : live)
        QVERIFY2(guid.startsWith(second + u':'), qPrintable(guid));
    // Looks at the server's transactions as well as its live objects, because a deletion or an
    // edit sent under the first account's guid would leave no live object behind.
    for (const QVariant& xaction : other.value("xactions").toList())
        QVERIFY2(!xaction.toMap().value("guid").toString().startsWith(first + u':'),
                 qPrintable(xaction.toMap().value("guid").toString()));

    // Back to the first account: its kept change goes out there.
    QCOMPARE(stopSyncing({.disableObservingToo = false}), std::optional<bool>(true));
    // Empties the log, so the loop below sees only what goes out after the return to the first
    // account.
    m_server->control("DELETE", QStringLiteral("/_control/requests"));
    QVERIFY(loginAndStart(first, password));
    OGDravikSyncSettings::setSyncUserID(first);
    // The change comes from the first account's own saved queue, under the guid it had then.
    QVERIFY(binding().dravikSyncController()->changes().contains(firstGuid));
    QVERIFY(forcedSync());
    QString sentName;
    for (const QVariant& request :
         m_server->control("GET", QStringLiteral("/_control/requests")).value(QStringLiteral("requests")).toList()) {
        const QVariantMap r = request.toMap();
        if (r.value("method") != "POST" || !r.value("path").toString().endsWith("/transactions.json"))
            continue;
        const QVariantMap xactions = QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                                         .object()
                                         .toVariantMap()
                                         .value("xactions")
                                         .toMap();
        // No request may carry the note under the second account's guid, or the first account
        // would receive it as another object.
        QVERIFY2(!xactions.contains(secondGuid), qPrintable(r.value("body").toString()));
        if (xactions.contains(firstGuid))
            sentName =
                sentObject(xactions.value(firstGuid).toMap()).value("attributes").toMap().value("name").toString();
    }
    // The later of the two edits is what goes out, so the one that was pending at the switch-off
    // has been overtaken and not sent as the last word.
    QCOMPARE(sentName, QStringLiteral("edited while off"));
    QVERIFY(m_presented.isEmpty());
}

VARNOTH_TEST_GUILESS_MAIN(OGDravikSyncBindingTest)
#include "tst_OGDravikSyncBinding.moc"
