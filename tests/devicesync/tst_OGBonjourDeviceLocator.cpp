// Finding devices with a real avahi-daemon, inside a network namespace the
// test makes for itself: the pairing service as avahi-browse sees it, the
// companion's announcements made with avahi-publish-service, the locator
// reporting only the paired device, a restarted companion, and the manager's
// connection reopened after a drop while the announcement stays.
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "devicesync/OGBonjourDeviceLocator.h"
#include "devicesync/OGDevicePairing.h"
#include "devicesync/OGDeviceSyncManager.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "store/OGPersistentStoreManager.h"
#include "support/AvahiDaemons.h"
#include "support/DeviceSyncServices.h"
#include "support/ExpectedAssertions.h"
#include "support/FreshHome.h"
#include "support/NetworkNamespace.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <list>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// publish() announces under this type, so the locator has to browse for the same one, or each wait
// for a located device runs out.
const QString DeviceType = QStringLiteral("_varnoth-device._tcp");

QString python()
{
    // The default stands in only when the variable is unset; a variable set to an empty string
    // gives an empty program name.
    return qEnvironmentVariable("VARNOTH_TEST_PYTHON", QStringLiteral("python3"));
}

// Keeps each report in order of arrival, repeats included, so a test can count reports and look at
// a particular one. The tests declare it before the locator, so it outlives the object that calls
// it.
struct Recorder : OGSyncableDeviceLocatorDelegate
{
    QList<OGResolvedDeviceService> located;
    void didLocateDevice(const OGResolvedDeviceService& service) override { located << service; }
};

// A free port on loopback (bound and let go).
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind() lets the kernel choose the port; getsockname() then
    // overwrites the structure with the port chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

// Each case announces devices through child processes, then waits in the event loop for the
// locator or manager to react. The daemons last for the whole run, while the services, home,
// library and publishers belong to one case.
class tst_OGBonjourDeviceLocator : public QObject
{
    Q_OBJECT
    AvahiDaemons m_daemons;
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<DeviceSyncServices> m_deviceSync;
    // A list, because publish() hands out references that must survive later additions, and a
    // QProcess can be neither copied nor moved.
    std::list<QProcess> m_publishers;

    // Announces a device as the companion does; stops with the test case.
    QProcess& publish(const QString& name, quint16 port, const QString& identifier)
    {
        QProcess& publisher = m_publishers.emplace_back();
        // With both channels merged, the wait below finds "Established" on whichever one it is
        // printed, and a failure message shows the tool's errors too.
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start(
            QStringLiteral("avahi-publish-service"),
            {name, DeviceType, QString::number(port), QStringLiteral("OGDeviceSyncDeviceIdentifierKey=") + identifier});
        QByteArray said;
        // QVERIFY2 returns without a value on failure, which a function returning a reference
        // cannot do, so the checks sit in a lambda. A failure leaves only the lambda: it is
        // recorded, but the calling test goes on with the publisher it gets.
        [&] {
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             // Output may come in pieces, so it is gathered across polls. A
                             // process that ends early also ends the wait, which is why
                             // "Established" is checked once more afterwards.
                             said += publisher.readAll();
                             return said.contains("Established") || publisher.state() == QProcess::NotRunning;
                         },
                         15000),
                     said.constData());
            QVERIFY2(said.contains("Established"), said.constData());
        }();
        return publisher;
    }
    // The announcement lasts as long as its process, so ending the process withdraws it. Calling
    // this on a publisher already stopped does no harm, and cleanup() does so after the cases that
    // stop one themselves.
    static void stopPublisher(QProcess& publisher)
    {
        publisher.terminate();
        publisher.waitForFinished(5000);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void companionFindsThePairingServiceAndPairs();
    void locatorReportsOnlyThePairedDevice();
    void restartedCompanionIsFoundAgain();
    void retriesBackOffWhileListedAndNotConnected();
    void managerReopensADroppedConnection();
    void managerFindsTheCompanionAndASessionCompletes();
};

void tst_OGBonjourDeviceLocator::initTestCase()
{
    const QString skipReason = m_daemons.start();
    if (!skipReason.isEmpty()) {
        // A non-empty reason means the daemons are not usable, so whatever did start is stopped
        // before the macro can leave this function.
        m_daemons.stop();
        QSKIP_MISSING_TOOL_IF(m_daemons.toolMissing(), qPrintable(skipReason));
    }
}

void tst_OGBonjourDeviceLocator::cleanupTestCase()
{
    m_daemons.stop();
}

void tst_OGBonjourDeviceLocator::init()
{
    m_deviceSync.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    // The home is moved before the shared store is asked for its coordinator, so that the library
    // opened belongs to this case.
    QVERIFY(moveToFreshHome(*m_home));
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
}

void tst_OGBonjourDeviceLocator::cleanup()
{
    // Publishers go first, then the library is closed, then the defaults file is removed so that a
    // pairing recorded here does not reach the next case. m_home is left alone: its directory
    // stays until init() replaces it.
    for (QProcess& publisher : m_publishers)
        stopPublisher(publisher);
    m_publishers.clear();
    m_deviceSync->closeLibrary();
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_deviceSync.reset();
    // Let the daemon forget what went away before the next case browses:
    // avahi-daemon is a process of its own and tells nobody when it has.
    QTest::qWait(200);
}

void tst_OGBonjourDeviceLocator::companionFindsThePairingServiceAndPairs()
{
    OGDevicePairing pairing;
    QVERIFY_OK(pairing.start());
    QTRY_VERIFY_WITH_TIMEOUT(pairing.listener()->bonjourPublished(), 10000);

    // As the companion would find it: avahi-browse, resolved, then parsable.
    quint16 advertisedPort = 0;
    // Declared outside the loop so that the last attempt's listing can serve as the failure
    // message.
    QByteArray listing;
    // Port 0 stands for "not found yet"; up to five browses are made, since one may finish before
    // the service can be resolved.
    for (int attempt = 0; attempt < 5 && !advertisedPort; ++attempt) {
        QProcess browse;
        browse.start(QStringLiteral("avahi-browse"), {"-rtp", "_varnoth-mac._tcp"});
        // qWaitFor keeps the event loop turning, which the listener in this same process needs;
        // waitForFinished would block it.
        QVERIFY(QTest::qWaitFor([&] { return browse.state() == QProcess::NotRunning; }, 30000));
        listing = browse.readAllStandardOutput();
        for (const QByteArray& line : listing.split('\n')) {
            const QList<QByteArray> fields = line.split(';');
            // =;interface;protocol;name;type;domain;host;address;port;txt
            if (fields.size() >= 9 && fields[0] == "=" && fields[4] == "_varnoth-mac._tcp")
                advertisedPort = quint16(fields[8].toUInt());
        }
    }
    QVERIFY2(advertisedPort == pairing.port(), listing.constData());

    // The passkey is shown with a blank after each digit, but only bare digits match: "1 2 3 4 "
    // has to be sent as "1234".
    QString digits = pairing.passkey();
    digits.remove(QLatin1Char(' '));
    QProcess companion;
    companion.start(python(),
                    {QStringLiteral(VARNOTH_COMPANION), QStringLiteral("pair"), QString::number(advertisedPort),
                     QStringLiteral("passkey:") + digits, QStringLiteral("record:DEV-1:Anna’s iPad")});
    // Nothing of the pairing can happen until the event loop runs again, so a spy made after the
    // companion's start still catches the signal.
    QSignalSpy paired(&pairing, &OGDevicePairing::paired);
    QTRY_COMPARE_WITH_TIMEOUT(paired.count(), 1, 60000);
    // The companion was given no step to hang up, so this side closes the connection before
    // waiting for it to end.
    pairing.stop();
    QTRY_VERIFY_WITH_TIMEOUT(companion.state() == QProcess::NotRunning, 60000);
    QCOMPARE(OGDeviceSyncManager::sharedManager()->pairedDeviceID(), QStringLiteral("DEV-1"));
}

void tst_OGBonjourDeviceLocator::locatorReportsOnlyThePairedDevice()
{
    const quint16 pairedPort = freePort();
    const quint16 otherPort = freePort();
    // The other device is announced first, and publish() returns only after "Established", so both
    // are on offer before browsing begins.
    publish(QStringLiteral("Other iPad"), otherPort, QStringLiteral("DEV-2"));
    publish(QStringLiteral("Anna’s iPad"), pairedPort, QStringLiteral("DEV-1"));

    Recorder recorder;
    OGBonjourDeviceLocator locator;
    locator.setDelegate(&recorder);
    locator.startLocating(QStringLiteral("DEV-1"));
    QCOMPARE(locator.desiredDeviceID(), QStringLiteral("DEV-1"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.located.size(), 1, 20000);
    // Both were resolved; the other one was let go unreported.
    QTRY_COMPARE_WITH_TIMEOUT(locator.pendingResolutionCount(), 0, 20000);
    // The first wait stops at the first report; counting again once no resolution is pending
    // catches a late report of the other device.
    QCOMPARE(recorder.located.size(), 1);
    QCOMPARE(recorder.located[0].name, QStringLiteral("Anna’s iPad"));
    QCOMPARE(recorder.located[0].port, pairedPort);
    QCOMPARE(recorder.located[0].host, QStringLiteral("127.0.0.1"));

    locator.stopLocating();
    QVERIFY(!locator.isBrowsing());
}

void tst_OGBonjourDeviceLocator::restartedCompanionIsFoundAgain()
{
    QProcess& first = publish(QStringLiteral("Anna’s iPad"), freePort(), QStringLiteral("DEV-1"));
    Recorder recorder;
    OGBonjourDeviceLocator locator;
    locator.setDelegate(&recorder);
    // A retry reports the same service again, so without this the second report could be the old
    // port instead of the restarted companion's.
    locator.connectionStateChanged(true); // no retries in the way
    locator.startLocating(QStringLiteral("DEV-1"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.located.size(), 1, 20000);

    stopPublisher(first);
    // The old announcement must be seen to go before the same name returns, so that the second
    // report comes from a new listing.
    QTRY_VERIFY_WITH_TIMEOUT(!locator.hasMatchingService(), 20000);
    const quint16 newPort = freePort();
    publish(QStringLiteral("Anna’s iPad"), newPort, QStringLiteral("DEV-1"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.located.size(), 2, 20000);
    QCOMPARE(recorder.located[1].port, newPort);
}

void tst_OGBonjourDeviceLocator::retriesBackOffWhileListedAndNotConnected()
{
    QProcess& publisher = publish(QStringLiteral("Anna’s iPad"), freePort(), QStringLiteral("DEV-1"));
    Recorder recorder;
    OGBonjourDeviceLocator locator;
    locator.setDelegate(&recorder);
    locator.startLocating(QStringLiteral("DEV-1"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.located.size(), 1, 20000);
    // Nobody connected: the service is tried again after 5 s, then 10 s.
    QCOMPARE(locator.nextRetryDelayMs(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.located.size(), 2, 20000);
    QCOMPARE(locator.nextRetryDelayMs(), 10000);

    // A connection stops the retries; losing it starts them over at 5 s.
    locator.connectionStateChanged(true);
    // 0 means that no retry is waiting.
    QCOMPARE(locator.nextRetryDelayMs(), 0);
    locator.connectionStateChanged(false);
    QCOMPARE(locator.nextRetryDelayMs(), 5000);

    // A service the browser no longer lists is not tried again.
    stopPublisher(publisher);
    QTRY_VERIFY_WITH_TIMEOUT(!locator.hasMatchingService(), 20000);
    QCOMPARE(locator.nextRetryDelayMs(), 0);
}

void tst_OGBonjourDeviceLocator::managerReopensADroppedConnection()
{
    // The device accepts, drops the first connection after a second, and
    // keeps the second one.
    QProcess device;
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script binds port 0 and prints the port it got, flushing each line because Python
    // buffers output to a pipe. Its timeouts let it end by itself if nobody connects.
    device.start(python(), {QStringLiteral("-c"), QStringLiteral(R"(
import socket, time
l = socket.socket(); l.bind(("127.0.0.1", 0)); l.listen(4); l.settimeout(120)
print("READY", l.getsockname()[1], flush=True)
a, _ = l.accept(); print("ACCEPTED", flush=True); time.sleep(1); a.close(); print("DROPPED", flush=True)
b, _ = l.accept(); print("ACCEPTED", flush=True); b.settimeout(60)
try:
    b.recv(1)
except OSError:
    pass
)")});
    // The line may come in pieces: it is read whole.
    QTRY_VERIFY_WITH_TIMEOUT(device.canReadLine(), 30000);
    const QByteArray ready = device.readLine().trimmed();
    QVERIFY2(ready.startsWith("READY "), ready.constData());
    // "READY 40123" without its first six characters leaves "40123", the port to announce.
    publish(QStringLiteral("Anna’s iPad"), quint16(ready.mid(6).toUInt()), QStringLiteral("DEV-1"));

    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    manager->setDeviceLocator(std::make_unique<OGBonjourDeviceLocator>());
    // The pairing is recorded before locating starts, since the manager needs to know which
    // identifier to look for.
    manager->pairedWithDeviceID(QStringLiteral("DEV-1"), QStringLiteral("Anna’s iPad"));
    QSignalSpy connections(manager, &OGDeviceSyncManager::connectedChanged);
    manager->startLocating();
    // The device holds the first connection for a second, long enough for this polling check to
    // see it before the drop.
    QTRY_VERIFY_WITH_TIMEOUT(manager->connected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->connected(), 30000);
    // The announcement stays, so the back-off brings the device back.
    QTRY_VERIFY_WITH_TIMEOUT(manager->connected(), 30000);
    // The device prints after its accept returns, which may be after the manager saw the connection open.
    QByteArray said;
    // The expression runs anew at each poll, so it appends what has arrived and counts over the
    // whole: "ACCEPTED", "DROPPED", "ACCEPTED" gives 2.
    QTRY_COMPARE_WITH_TIMEOUT((said += device.readAll()).count("ACCEPTED"), 2, 10000);
    // The script may still be waiting up to 60 seconds in recv(), so it is killed.
    device.kill();
    device.waitForFinished(5000);
}

void tst_OGBonjourDeviceLocator::managerFindsTheCompanionAndASessionCompletes()
{
    QProcess companion;
    companion.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    companion.start(python(), {QStringLiteral(VARNOTH_COMPANION), QStringLiteral("serve"), QStringLiteral("--store"),
                               m_home->filePath(QStringLiteral("companion.sqlite"))});
    QTRY_VERIFY_WITH_TIMEOUT(companion.canReadLine(), 30000);
    const QByteArray ready = companion.readLine().trimmed();
    QVERIFY2(ready.startsWith("READY "), ready.constData());
    publish(QStringLiteral("Anna’s iPad"), quint16(ready.mid(6).toUInt()), QStringLiteral("DEV-1"));
    // A second device with another identifier, on a port where nothing was left listening: a
    // manager that chose it would get no session.
    publish(QStringLiteral("Other iPad"), freePort(), QStringLiteral("DEV-2"));

    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    manager->setDeviceLocator(std::make_unique<OGBonjourDeviceLocator>());
    manager->pairedWithDeviceID(QStringLiteral("DEV-1"), QStringLiteral("Anna’s iPad"));
    // No date yet, so a valid one later can only come from this session.
    QVERIFY(!manager->lastSyncDate().isValid());
    manager->performPerLaunchActions();
    QTRY_VERIFY_WITH_TIMEOUT(manager->connected(), 30000);
    // The companion asks for the library; the session ends with the date.
    QTRY_VERIFY_WITH_TIMEOUT(manager->lastSyncDate().isValid(), 60000);
    // "quit" on its standard input ends the companion, whose remaining output is then searched for
    // "violation"; its error channel is forwarded and so is not part of that.
    companion.write("quit\n");
    QVERIFY(companion.waitForFinished(30000));
    const QByteArray said = companion.readAll();
    QVERIFY2(!said.contains("violation"), said.constData());
}

static int tst_OGBonjourDeviceLocatorMain(int argc, char** argv)
{
    // A status means the tests are not to run in this process, which returns it at once; otherwise
    // it carries on. This comes before the application object and the test, with its daemons, are
    // made.
    if (auto status = NetworkNamespace::runInside(argc, argv))
        return *status;
    QCoreApplication application(argc, argv);
    tst_OGBonjourDeviceLocator test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
VARNOTH_TEST_PROGRAM(tst_OGBonjourDeviceLocatorMain)

#include "tst_OGBonjourDeviceLocator.moc"
