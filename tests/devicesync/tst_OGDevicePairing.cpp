// Pairing over loopback: the pairing listener against the companion's side
// played by a Python client (its own BLIP and keyed archives from plistlib),
// the device recorded with the real device sync manager on a real library,
// its defaults read back with plistlib. Advertising goes nowhere here: the
// test's system bus address leads to no daemon.
#include "devicesync/OGDevicePairing.h"
#include "devicesync/OGDeviceSyncManager.h"

#include "BLIP/Network/BLIP/BLIPListener.h"
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "store/OGPersistentStoreManager.h"
#include "support/DescriptorLimit.h"
#include "support/DeviceSyncServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/ProcessResources.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/blip/UnfinishedMessages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>

namespace {

const QString OK = QStringLiteral("OGDeviceSyncCommandOK");
const QString Failure = QStringLiteral("OGDeviceSyncCommandFailure");
const QString PairedIDKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceID");
const QString PairedNameKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceName");

// Digits in turn 1, 2, ..., 9, 0, 1, ...: the first passkey is "1 2 3 4 ",
// the next ones "5 6 7 8 ", "9 0 1 2 ", "3 4 5 6 ".
OGDevicePairing::RandomSource countingSource()
{
    auto next = std::make_shared<quint32>(0);
    return [next] { return ++*next; };
}

// What the companion heard: one reply per step, and how the connection ended.
struct ClientRun
{
    QStringList replies; // a reply's body, "ERROR" for a BLIP error, "GONE" when the connection had gone
    bool closedWithHandshake = false;
    QByteArray output;
};

// Starts the Python companion against `port`; the event loop must run (the
// listener is ours, in this process) until it ends.
class Client
{
public:
    Client(quint16 port, const QStringList& steps)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(qEnvironmentVariable("VARNOTH_TEST_PYTHON", QStringLiteral("python3")),
                        QStringList{QStringLiteral(VARNOTH_COMPANION), QStringLiteral("pair"), QString::number(port)}
                            + steps);
    }
    ~Client()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Runs the event loop until the client has ended.
    ClientRun finish()
    {
        ClientRun run;
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 90000))
            return run;
        run.output = m_process.readAllStandardOutput() + m_process.readAllStandardError();
        for (const QByteArray& line : run.output.split('\n')) {
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.contains(QStringLiteral("gone")))
                run.replies << QStringLiteral("GONE");
            else if (event.contains(QStringLiteral("step")))
                run.replies << (event.value(QStringLiteral("error")).isNull()
                                    ? event.value(QStringLiteral("reply")).toString()
                                    : QStringLiteral("ERROR"));
            if (event.value(QStringLiteral("event")).toString() == QStringLiteral("closed"))
                run.closedWithHandshake = event.value(QStringLiteral("handshake")).toBool();
        }
        return run;
    }

private:
    QProcess m_process;
};

// Many connections that each send one byte and then idle, from a Python
// process of its own (its descriptors are not ours); they are opened when
// told to go, and the closings are counted as they come.
class IdlePeers
{
public:
    IdlePeers(quint16 port, int count)
    {
        m_process.start(qEnvironmentVariable("VARNOTH_TEST_PYTHON", QStringLiteral("python3")),
                        {QStringLiteral(VARNOTH_IDLE_PEERS), QString::number(port), QString::number(count)});
        m_process.waitForStarted(10000);
    }
    ~IdlePeers()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void go() { m_process.write("go\n"); }
    // The connections made, once all were tried; -1 before.
    int connected() { return read(), m_connected; }
    // How many the listener's side has closed.
    int closed() { return read(), m_closed; }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("READY "))
                m_connected = line.mid(6).toInt();
            else if (line.startsWith("CLOSED "))
                m_closed = line.mid(7).toInt();
        }
    }
    QProcess m_process;
    int m_connected = -1;
    int m_closed = 0;
};

// The stored preferences as plistlib reads the file, once written out.
QJsonObject preferencesFile()
{
    UserDefaults::standardUserDefaults().synchronize();
    return storedPreferences();
}

} // namespace

class tst_OGDevicePairing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void passkeyDigitsComeWithoutBias();
    void passkeyComparison_data();
    void passkeyComparison();
    void pairingOverLoopback_data();
    void pairingOverLoopback();
    void wrongGuessesBringANewPasskey();
    void guessesRunOutAfterTheThirdNewPasskey();
    void oversizedMessagesAreRefused();
    void idlePeersNeitherSpinNorCrowdOutAPairing();
    void unfinishedMessagesCloseTheConnection();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<DeviceSyncServices> m_deviceSync;
    TestServices m_services;
    int m_notifications = 0;
    NotificationCenter::Token m_pairingObservation;
};

void tst_OGDevicePairing::init()
{
    m_deviceSync.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(moveToFreshHome(*m_home));
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    m_services.install(&OGDevicePairing::setRandomSourceForTesting, countingSource());
    m_notifications = 0;
    m_pairingObservation = NotificationCenter::defaultCenter().addObserver(
        OGDevicePairing::PairingCompletedNotification, nullptr, [this](const Notification&) { ++m_notifications; });
}

void tst_OGDevicePairing::cleanup()
{
    m_services.end();
    m_pairingObservation.reset();
    m_deviceSync->closeLibrary();
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_deviceSync.reset();
}

void tst_OGDevicePairing::passkeyDigitsComeWithoutBias()
{
    // Values from the top of the 32-bit range would favour low digits
    // (rand() % 10 maps 4294967295 to 5): they are drawn again.
    std::deque<quint32> values{0xFFFFFFFFu, 4294967290u, 7, 4294967289u, 0xFFFFFFFEu, 10, 1, 23};
    const QString passkey = OGDevicePairing::makePasskey([&] {
        const quint32 value = values.front();
        values.pop_front();
        return value;
    });
    QCOMPARE(passkey, QStringLiteral("7 9 0 1 "));
    QVERIFY(values.size() == 1);

    // The system's source gives four digits, each with its blank.
    const QString drawn = OGDevicePairing::makePasskey([] { return QRandomGenerator::system()->generate(); });
    QVERIFY2(QRegularExpression(QStringLiteral("^(\\d ){4}$")).match(drawn).hasMatch(), qPrintable(drawn));
}

void tst_OGDevicePairing::passkeyComparison_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the digits") << QStringLiteral("1234") << true;
    QTest::newRow("with blanks between") << QStringLiteral("1 2 3 4") << false;
    QTest::newRow("as shown") << QStringLiteral("1 2 3 4 ") << false;
    QTest::newRow("last digit wrong") << QStringLiteral("1235") << false;
    QTest::newRow("first digit wrong") << QStringLiteral("0234") << false;
    QTest::newRow("one digit more") << QStringLiteral("12345") << false;
    QTest::newRow("prefix") << QStringLiteral("123") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("full-width digits") << QStringLiteral("１２３４") << false;
}

void tst_OGDevicePairing::passkeyComparison()
{
    QFETCH(QString, typed);
    QFETCH(bool, matches);
    QCOMPARE(OGDevicePairing::passkeyMatches(QStringLiteral("1 2 3 4 "), typed), matches);
}

void tst_OGDevicePairing::pairingOverLoopback_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QString>("pairedID");
    QTest::addColumn<QString>("pairedName");

    const QString longID = QString(256, QLatin1Char('d'));
    const QString longestID = QString(255, QLatin1Char('d'));
    QTest::newRow("the right digits") << QStringList{"passkey:1234", "record:DEV-1:Anna’s iPad"} << QStringList{OK, OK}
                                      << "DEV-1"
                                      << "Anna’s iPad";
    QTest::newRow("digits with blanks between")
        << QStringList{"passkey:1 2 3 4", "record:DEV-1:X"} << QStringList{Failure, Failure} << ""
        << "";
    QTest::newRow("record before a passkey success") << QStringList{"record:DEV-1:X", "passkey:9999", "record:DEV-1:X"}
                                                     << QStringList{Failure, Failure, Failure} << ""
                                                     << "";
    QTest::newRow("an empty identifier") << QStringList{"passkey:1234", "record::Somebody"} << QStringList{OK, ""} << ""
                                         << "";
    QTest::newRow("an empty name goes by the identifier")
        << QStringList{"passkey:1234", "record:DEV-2:"} << QStringList{OK, OK} << "DEV-2"
        << "DEV-2";
    QTest::newRow("no name goes by the identifier")
        << QStringList{"passkey:1234", "record-no-name:DEV-3"} << QStringList{OK, OK} << "DEV-3"
        << "DEV-3";
    QTest::newRow("an identifier of 255 bytes")
        << QStringList{"passkey:1234", "record:" + longestID + ":Long"} << QStringList{OK, OK} << longestID << "Long";
    QTest::newRow("an identifier of 256 bytes")
        << QStringList{"passkey:1234", "record:" + longID + ":Long"} << QStringList{OK, Failure} << ""
        << "";
    QTest::newRow("an identifier of 128 two-byte letters")
        << QStringList{"passkey:1234", "record:" + QString(128, QChar(0xE9)) + ":Long"} << QStringList{OK, Failure}
        << ""
        << "";
    QTest::newRow("a name of 256 letters")
        << QStringList{"passkey:1234", "record:DEV-4:" + QString(256, QLatin1Char('n'))} << QStringList{OK, Failure}
        << ""
        << "";
    QTest::newRow("an identifier that is a number")
        << QStringList{"passkey:1234", "record-number:42"} << QStringList{OK, Failure} << ""
        << "";
    QTest::newRow("a passkey that is no archive")
        << QStringList{"raw-passkey:31323334", "record:DEV-5:X"} << QStringList{Failure, Failure} << ""
        << "";
    QTest::newRow("an unknown command") << QStringList{"other", "passkey:1234"} << QStringList{"", OK} << ""
                                        << "";
}

void tst_OGDevicePairing::pairingOverLoopback()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, replies);
    QFETCH(QString, pairedID);
    QFETCH(QString, pairedName);

    auto pairing = std::make_unique<OGDevicePairing>();
    QCOMPARE(pairing->passkey(), QStringLiteral("1 2 3 4 "));
    QVERIFY_OK(pairing->start());
    QVERIFY(pairing->port() != 0);
    QCOMPARE(pairing->listener()->bonjourServiceType(), QStringLiteral("_varnoth-mac._tcp."));
    QString pairedSignal;
    // As the sheet does: once paired, it goes, closing the connection.
    connect(pairing.get(), &OGDevicePairing::paired, this, [&](const QString& id, const QString& name) {
        pairedSignal = id + QLatin1Char('/') + name;
        QTimer::singleShot(0, this, [&] { pairing.reset(); });
    });

    // Nothing ends an attempt that did not pair: the companion hangs up.
    Client client(pairing->port(), pairedID.isEmpty() ? steps + QStringList{"hangup"} : steps);
    const ClientRun run = client.finish();
    QCOMPARE(run.replies, replies);

    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    const QJsonObject stored = preferencesFile();
    if (pairedID.isEmpty()) {
        QVERIFY(!manager->isPairedWithDevice());
        QVERIFY(!stored.contains(PairedIDKey));
        QCOMPARE(m_notifications, 0);
        QVERIFY(pairedSignal.isEmpty());
        return;
    }
    QCOMPARE(pairedSignal, pairedID + QLatin1Char('/') + pairedName);
    QVERIFY(manager->isPairedWithDevice());
    QCOMPARE(manager->pairedDeviceID(), pairedID);
    QCOMPARE(manager->pairedDeviceName(), pairedName);
    QCOMPARE(stored.value(PairedIDKey).toString(), pairedID);
    QCOMPARE(stored.value(PairedNameKey).toString(), pairedName);
    QCOMPARE(m_notifications, 1);
    // The reply came first, then BLIP's close handshake.
    QVERIFY2(run.closedWithHandshake, run.output.constData());
}

void tst_OGDevicePairing::wrongGuessesBringANewPasskey()
{
    OGDevicePairing pairing;
    QVERIFY_OK(pairing.start());
    QSignalSpy renewed(&pairing, &OGDevicePairing::passkeyChanged);
    const QStringList fiveWrong(5, QStringLiteral("passkey:0000"));

    // Five wrong guesses: the guessing connection closes (the last reply
    // still reaches it) and a new passkey shows.
    const ClientRun guesser = Client(pairing.port(), fiveWrong + QStringList{"passkey:1234"}).finish();
    // A guess after the fifth meets a closing connection: refused either way.
    QCOMPARE(guesser.replies.mid(0, 5), QStringList(5, Failure));
    QVERIFY2(guesser.replies.size() == 6 && (guesser.replies[5] == "GONE" || guesser.replies[5] == "ERROR"),
             guesser.output.constData());
    QVERIFY2(guesser.closedWithHandshake, guesser.output.constData());
    QCOMPARE(renewed.count(), 1);
    QCOMPARE(pairing.passkey(), QStringLiteral("5 6 7 8 "));
    QCOMPARE(pairing.renewals(), 1);

    // The old passkey no longer works, on a new connection; the new one does.
    QCOMPARE(Client(pairing.port(), {"passkey:1234", "record:DEV-1:X", "hangup"}).finish().replies,
             (QStringList{Failure, Failure}));
    QVERIFY(!OGDeviceSyncManager::sharedManager()->isPairedWithDevice());

    Client fresh(pairing.port(), {"passkey:5678", "record:DEV-1:Anna"});
    QSignalSpy paired(&pairing, &OGDevicePairing::paired);
    QTRY_COMPARE_WITH_TIMEOUT(paired.count(), 1, 30000);
    pairing.stop();
    QCOMPARE(fresh.finish().replies, (QStringList{OK, OK}));
    QCOMPARE(OGDeviceSyncManager::sharedManager()->pairedDeviceName(), QStringLiteral("Anna"));
}

void tst_OGDevicePairing::guessesRunOutAfterTheThirdNewPasskey()
{
    OGDevicePairing pairing;
    QVERIFY_OK(pairing.start());
    const quint16 port = pairing.port();
    QSignalSpy gaveUp(&pairing, &OGDevicePairing::gaveUpListening);
    const QStringList passkeys{"1 2 3 4 ", "5 6 7 8 ", "9 0 1 2 ", "3 4 5 6 "};
    for (int round = 0; round < 4; ++round) {
        QCOMPARE(pairing.passkey(), passkeys[round]);
        QVERIFY(pairing.isListening());
        const ClientRun run = Client(port, QStringList(5, QStringLiteral("passkey:0000")) << "hangup").finish();
        QCOMPARE(run.replies, QStringList(5, Failure));
    }
    // Twenty wrong guesses in all: no fourth new passkey, nobody listens.
    QCOMPARE(gaveUp.count(), 1);
    QVERIFY(pairing.gaveUp());
    QCOMPARE(pairing.renewals(), 3);
    QVERIFY(!pairing.isListening());
    const ClientRun late = Client(port, {"passkey:3456"}).finish();
    QVERIFY2(late.replies.isEmpty(), late.output.constData());
    QVERIFY(late.output.contains("Connection refused"));
}

void tst_OGDevicePairing::oversizedMessagesAreRefused()
{
    OGDevicePairing pairing;
    QVERIFY_OK(pairing.start());
    QCOMPARE(pairing.listener()->maxIncomingMessageSize(), qint64(64 * 1024));
    Client client(pairing.port(), {"big-passkey:70000", "passkey:1234", "hangup"});
    const ClientRun run = client.finish();
    QVERIFY2(!run.replies.isEmpty() && run.replies.first() != OK, run.output.constData());
    QCOMPARE(pairing.failedChecks(), 0);
}

void tst_OGDevicePairing::idlePeersNeitherSpinNorCrowdOutAPairing()
{
    auto clock = std::make_shared<ManualClock>();
    OGDevicePairing pairing(nullptr, clock);
    QVERIFY_OK(pairing.start());
    BLIPListener* listener = pairing.listener();
    constexpr int Peers = 1100;
    IdlePeers peers(pairing.port(), Peers);
    const int descriptorsBefore = ProcessResources::openDescriptorCount();

    {
        // No descriptor left: the listener stops accepting instead of
        // spinning on the connections that wait in its backlog. (None at
        // all, not a few: the sanitizers' checks want descriptors of their
        // own while a connection is taken.)
        DescriptorLimit limit(0);
        QVERIFY(limit.isValid());
        peers.go();
        QVERIFY(QTest::qWaitFor([&] { return peers.connected() >= 0 && listener->isAcceptingPaused(); }, 60000));
        QCOMPARE(peers.connected(), Peers);
        QCOMPARE(pairing.openConnectionCount(), 0);
        const quint64 calls = listener->acceptCalls();
        for (int turn = 0; turn < 200; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCOMPARE(listener->acceptCalls(), calls);
        QVERIFY(listener->isAcceptingPaused());
    }

    // Descriptors again, and the time of the pause gone: every waiting
    // connection is taken, and all but a handful closed again.
    clock->advance(TCPListener::AcceptRetryDelayMs);
    const int keptPeers = OGDevicePairing::MaximumUnprovenPeers;
    QVERIFY2(QTest::qWaitFor([&] { return peers.closed() >= Peers - keptPeers; }, 120000),
             qPrintable(QStringLiteral("%1 closed").arg(peers.closed())));
    QCOMPARE(pairing.openConnectionCount(), keptPeers);
    QVERIFY2(ProcessResources::openDescriptorCount() <= descriptorsBefore + keptPeers + 2,
             qPrintable(QStringLiteral("%1 descriptors, %2 before")
                            .arg(ProcessResources::openDescriptorCount())
                            .arg(descriptorsBefore)));
    // One accept call for each connection, and one more per burst.
    QVERIFY2(listener->acceptCalls() <= quint64(3 * Peers),
             qPrintable(QStringLiteral("%1 calls").arg(listener->acceptCalls())));

    // A device that pairs meanwhile gets in and stays.
    QSignalSpy paired(&pairing, &OGDevicePairing::paired);
    Client device(pairing.port(), {"passkey:1234", "record:DEV-1:Anna"});
    QTRY_COMPARE_WITH_TIMEOUT(paired.count(), 1, 30000);
    QCOMPARE(peers.closed(), Peers - keptPeers + 1);

    // The idle ones that are left had their seconds to prove the passkey.
    clock->advance(OGDevicePairing::PasskeyDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(peers.closed(), Peers, 30000);
    QCOMPARE(pairing.openConnectionCount(), 1);
    pairing.stop();
    QCOMPARE(device.finish().replies, (QStringList{OK, OK}));
    QCOMPARE(OGDeviceSyncManager::sharedManager()->pairedDeviceName(), QStringLiteral("Anna"));
}

void tst_OGDevicePairing::unfinishedMessagesCloseTheConnection()
{
    OGDevicePairing pairing;
    QVERIFY_OK(pairing.start());
    QVERIFY(ProcessResources::resetPeakResident());
    const qint64 before = ProcessResources::residentKB();
    const int peer = UnfinishedMessages::connectTo(pairing.port());
    QVERIFY(peer >= 0);
    QTRY_COMPARE(pairing.openConnectionCount(), 1);
    {
        // 3,000 messages begun in frames of 60 kB: 180 MB if they were kept.
        UnfinishedMessages flood(peer, 3000, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(pairing.openConnectionCount(), 0, 60000);
        ::shutdown(peer, SHUT_RDWR);
        flood.wait();
        QVERIFY(flood.written() < 3000);
    }
    ::close(peer);
    const qint64 grownKB = ProcessResources::peakResidentKB() - before;
    QVERIFY2(grownKB < 4 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(grownKB)));
    QVERIFY(pairing.isListening());
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGDevicePairing)
#include "tst_OGDevicePairing.moc"
