// Sleep and wake as logind announces them, heard on a private bus that
// stands in for the system bus, with a fake logind owning its name there.
#include "platform/desktop/SystemSleepMonitor.h"

#include "support/PrivateBus.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using desktop::SystemSleepMonitor;

class SystemSleepMonitorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void withoutBusNothingHappens();
    void followsLogind();
    void ignoresOtherSenders();

private:
    // Sends PrepareForSleep(sleeping) from `connection` as logind does.
    static bool announce(QDBusConnection connection, bool sleeping);

    QTemporaryDir m_root;
    PrivateBus m_bus;
    QString m_busAddress;
};

void SystemSleepMonitorTest::initTestCase()
{
    // Nothing in this test may reach the machine's own system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/varnoth-test-bus");
    QVERIFY(m_root.isValid());
    if (!PrivateBus::isAvailable())
        return;

    m_busAddress = m_bus.start(m_root.path());
    QVERIFY(!m_busAddress.isEmpty());
}

bool SystemSleepMonitorTest::announce(QDBusConnection connection, bool sleeping)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    return connection.send(signal);
}

void SystemSleepMonitorTest::withoutBusNothingHappens()
{
    // The shared monitor finds no system bus here: it is made, listens to
    // nothing, and a direct announcement still reaches its signals.
    SystemSleepMonitor* shared = SystemSleepMonitor::shared();
    QVERIFY(shared);
    QCOMPARE(SystemSleepMonitor::shared(), shared);
    QVERIFY(!shared->isListening());

    SystemSleepMonitor unconnected{QDBusConnection(QStringLiteral("never-connected"))};
    QVERIFY(!unconnected.isListening());
    QSignalSpy sleeps(&unconnected, &SystemSleepMonitor::willSleep);
    QSignalSpy wakes(&unconnected, &SystemSleepMonitor::didWake);
    unconnected.prepareForSleep(true);
    unconnected.prepareForSleep(false);
    QCOMPARE(sleeps.count(), 1);
    QCOMPARE(wakes.count(), 1);
}

void SystemSleepMonitorTest::followsLogind()
{
    if (m_busAddress.isEmpty())
        QSKIP_MISSING_TOOL("dbus-daemon is not installed");
    QDBusConnection login1 = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("fake-login1"));
    QVERIFY(login1.isConnected());
    QVERIFY(login1.registerService(QStringLiteral("org.freedesktop.login1")));

    SystemSleepMonitor monitor(QDBusConnection::connectToBus(m_busAddress, QStringLiteral("application")));
    QVERIFY(monitor.isListening());
    QStringList heard;
    connect(&monitor, &SystemSleepMonitor::willSleep, this, [&] { heard << QStringLiteral("sleep"); });
    connect(&monitor, &SystemSleepMonitor::didWake, this, [&] { heard << QStringLiteral("wake"); });

    QVERIFY(announce(login1, true));
    QVERIFY(waitFor([&] { return heard.size() == 1; }, 10000));
    QVERIFY(announce(login1, false));
    QVERIFY(waitFor([&] { return heard.size() == 2; }, 10000));
    QCOMPARE(heard, (QStringList{QStringLiteral("sleep"), QStringLiteral("wake")}));

    QDBusConnection::disconnectFromBus(QStringLiteral("application"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
}

void SystemSleepMonitorTest::ignoresOtherSenders()
{
    if (m_busAddress.isEmpty())
        QSKIP_MISSING_TOOL("dbus-daemon is not installed");
    // Any client may send a signal of that name; only logind's counts.
    QDBusConnection login1 = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("fake-login1-2"));
    QVERIFY(login1.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection impostor = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("impostor"));
    QVERIFY(impostor.isConnected());

    SystemSleepMonitor monitor(QDBusConnection::connectToBus(m_busAddress, QStringLiteral("application-2")));
    QSignalSpy sleeps(&monitor, &SystemSleepMonitor::willSleep);
    QSignalSpy wakes(&monitor, &SystemSleepMonitor::didWake);

    // The impostor speaks first; once logind's own announcement has arrived,
    // the impostor's (delivered by the same bus before it) would have too.
    QVERIFY(announce(impostor, true));
    // A round trip to the bus: the signal before it has been routed.
    impostor.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                 QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    QVERIFY(announce(login1, false));
    QVERIFY(waitFor([&] { return wakes.count() == 1; }, 10000));
    QCOMPARE(sleeps.count(), 0);

    QDBusConnection::disconnectFromBus(QStringLiteral("application-2"));
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1-2"));
}

VARNOTH_TEST_GUILESS_MAIN(SystemSleepMonitorTest)
#include "tst_SystemSleepMonitor.moc"
