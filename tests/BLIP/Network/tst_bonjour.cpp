// DNS-SD through Avahi's compatibility library, against a real avahi-daemon
// that this test starts on a private system bus, allowed only on the loopback
// interface. Publishing by a TCP listener, browsing, resolving, TXT records,
// connecting to a found service; port mapping, which Avahi lacks.

#include "NetworkTestSupport.h"

#include "BLIP/Network/Bonjour/MYBonjourBrowser.h"
#include "BLIP/Network/Bonjour/MYBonjourRegistration.h"
#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/PortMapper/MYPortMapper.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kServiceType = QStringLiteral("_varnoth-test._tcp");

std::shared_ptr<MYBonjourService> findService(const MYBonjourBrowser& browser, const QString& name)
{
    for (const auto& service : browser.services())
        if (service->name() == name)
            return service;
    return nullptr;
}
} // namespace

class TestBonjour : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_dbus;
    QProcess m_avahi;
    bool m_turnedMulticastOn = false;
    QString m_skipReason;

    bool startDaemons();

private slots:
    void initTestCase();
    void cleanupTestCase();
    void portMappingIsUnsupported();
    void publishBrowseResolveConnect();
    void renameRepublishes();
};

bool TestBonjour::startDaemons()
{
    if (::geteuid() != 0) {
        m_skipReason = QStringLiteral("the DNS-SD daemons need root to start");
        return false;
    }
    for (const char* tool : {"avahi-daemon", "dbus-daemon", "ip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
                .isEmpty()) {
            m_skipReason = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return false;
        }
    }
    const bool multicastWasOn = runProcess(QStringLiteral("ip"), {"link", "show", "lo"}).out.contains("MULTICAST");
    if (!multicastWasOn) {
        if (!runProcess(QStringLiteral("ip"), {"link", "set", "lo", "multicast", "on"}).ok()) {
            m_skipReason = QStringLiteral("cannot turn on multicast on the loopback interface");
            return false;
        }
        m_turnedMulticastOn = true;
    }

    const QString dir = m_dir.path();
    const QString socket = dir + QStringLiteral("/system_bus_socket");
    QFile dbusConfig(dir + QStringLiteral("/dbus.conf"));
    dbusConfig.open(QIODevice::WriteOnly);
    dbusConfig.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)")
                         .arg(socket)
                         .toUtf8());
    dbusConfig.close();
    // Only the loopback interface, IPv4 only: no multicast leaves this machine.
    QFile avahiConfig(dir + QStringLiteral("/avahi.conf"));
    avahiConfig.open(QIODevice::WriteOnly);
    avahiConfig.write("[server]\nhost-name=varnoth-test\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                      "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\n"
                      "publish-workstation=no\npublish-addresses=yes\n");
    avahiConfig.close();

    m_dbus.setProcessChannelMode(QProcess::MergedChannels);
    m_dbus.start(QStringLiteral("dbus-daemon"), {"--config-file=" + dbusConfig.fileName(), "--nofork", "--nopidfile"});
    if (!m_dbus.waitForStarted(5000) || !QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000)) {
        m_skipReason = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_dbus.readAll());
        return false;
    }
    const QByteArray address = "unix:path=" + socket.toUtf8();
    // Our own DNS-SD calls reach the daemon through this bus too.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(address));
    m_avahi.setProcessEnvironment(environment);
    m_avahi.setProcessChannelMode(QProcess::MergedChannels);
    // In the foreground, as our child: the test stops exactly the daemon it started.
    m_avahi.start(QStringLiteral("avahi-daemon"),
                  {"--no-drop-root", "--no-chroot", "--no-rlimits", "-f", avahiConfig.fileName()});
    QByteArray log;
    const bool started = QTest::qWaitFor(
        [&] {
            log += m_avahi.readAll();
            return log.contains("Server startup complete") || m_avahi.state() == QProcess::NotRunning;
        },
        15000);
    if (!started || !log.contains("Server startup complete")) {
        m_skipReason = QStringLiteral("avahi-daemon did not start: ") + QString::fromUtf8(log.right(400));
        return false;
    }
    return true;
}

void TestBonjour::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    // Without the daemons nothing here is worth running: a skip of the whole
    // program, which ctest reports as skipped rather than passed.
    if (!startDaemons()) {
        cleanupTestCase();
        QSKIP(qPrintable(m_skipReason));
    }
}

void TestBonjour::cleanupTestCase()
{
    for (QProcess* daemon : {&m_avahi, &m_dbus}) {
        if (daemon->state() != QProcess::NotRunning) {
            daemon->terminate();
            if (!daemon->waitForFinished(5000)) {
                daemon->kill();
                daemon->waitForFinished(2000);
            }
        }
    }
    if (m_turnedMulticastOn)
        runProcess(QStringLiteral("ip"), {"link", "set", "lo", "multicast", "off"});
    m_turnedMulticastOn = false;
}

void TestBonjour::portMappingIsUnsupported()
{
    // Needs no daemon: Avahi has no port mapping at all.
    MYPortMapper mapper(4321);
    QVERIFY(!mapper.start());
    QCOMPARE(mapper.error(), MYPortMapper::kUnsupportedError);
    QVERIFY(!mapper.publicAddress());
    QVERIFY(!mapper.isMapped());
    QVERIFY(!MYPortMapper::findPublicAddress());
}

void TestBonjour::publishBrowseResolveConnect()
{
    RecordingDelegate delegate;
    TCPListener listener(0);
    listener.setDelegate(&delegate);
    listener.setBonjourServiceType(kServiceType);
    listener.setBonjourServiceName(QStringLiteral("Varnoth Test"));
    listener.setBonjourTXTRecord(
        {{QStringLiteral("kind"), QByteArray("desktop")}, {QStringLiteral("v"), QByteArray("4")}});
    QVERIFY(!listener.bonjourPublished()); // nothing before open
    QVERIFY_OK(listener.open());
    QVERIFY(listener.bonjourPublished());
    QTRY_VERIFY_WITH_TIMEOUT(listener.bonjourService() && listener.bonjourService()->registered(), 10000);
    QCOMPARE(listener.bonjourError(), qint64(0));
    QVERIFY(MYBonjourRegistration::registrationWithFullName(listener.bonjourService()->fullName()));

    MYBonjourBrowser browser(kServiceType);
    QVERIFY(browser.start());
    QTRY_VERIFY_WITH_TIMEOUT(findService(browser, QStringLiteral("Varnoth Test")) != nullptr, 15000);
    auto service = findService(browser, QStringLiteral("Varnoth Test"));
    QCOMPARE(service->domain(), QStringLiteral("local."));
    QVERIFY(listener.bonjourService()->isSameAsService(*service));
    QCOMPARE(service->port(), listener.port());
    QCOMPARE(service->hostname(), QStringLiteral("varnoth-test.local."));
    QTRY_COMPARE_WITH_TIMEOUT(service->txtRecord().value(QStringLiteral("kind")).toByteArray(), QByteArray("desktop"),
                              10000);
    QCOMPARE(service->txtStringForKey(QStringLiteral("v")), QStringLiteral("4"));

    // A changed TXT record reaches the browser.
    listener.setBonjourTXTRecord({{QStringLiteral("kind"), QByteArray("laptop")}});
    QTRY_COMPARE_WITH_TIMEOUT(service->txtStringForKey(QStringLiteral("kind")), QStringLiteral("laptop"), 10000);

    // Connecting to what was found reaches the listener.
    auto connection = TCPConnection::createToBonjourService(*service);
    QVERIFY(connection);
    QCOMPARE(connection->address()->port(), listener.port());
    connection->open();
    QTRY_COMPARE(connection->status(), TCPConnection::kTCP_Open);
    QTRY_COMPARE(delegate.accepted.size(), size_t(1));
    connection->close();

    listener.close();
    QVERIFY(!listener.bonjourPublished());
    QTRY_VERIFY_WITH_TIMEOUT(findService(browser, QStringLiteral("Varnoth Test")) == nullptr, 15000);
}

void TestBonjour::renameRepublishes()
{
    TCPListener listener(0);
    listener.setBonjourServiceType(kServiceType);
    listener.setBonjourServiceName(QStringLiteral("First Name"));
    QVERIFY_OK(listener.open());
    MYBonjourBrowser browser(kServiceType);
    QVERIFY(browser.start());
    QTRY_VERIFY_WITH_TIMEOUT(findService(browser, QStringLiteral("First Name")) != nullptr, 15000);
    const MYBonjourRegistration* before = listener.bonjourService();
    listener.setBonjourServiceName(QStringLiteral("First Name")); // the same: nothing happens
    QCOMPARE(listener.bonjourService(), before);
    listener.setBonjourServiceName(QStringLiteral("Second Name"));
    QTRY_VERIFY_WITH_TIMEOUT(findService(browser, QStringLiteral("Second Name")) != nullptr, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(findService(browser, QStringLiteral("First Name")) == nullptr, 15000);
}

QTEST_GUILESS_MAIN(TestBonjour)
#include "tst_bonjour.moc"
