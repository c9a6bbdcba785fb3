// DNS-SD through Avahi's compatibility library, against a real avahi-daemon
// that this test starts on a private system bus inside a network namespace
// of its own. Publishing by a TCP listener, browsing, resolving, TXT records,
// connecting to a found service; port mapping, which Avahi lacks.

#include "NetworkTestSupport.h"

#include "BLIP/Network/Bonjour/MYBonjourBrowser.h"
#include "BLIP/Network/Bonjour/MYBonjourRegistration.h"
#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/PortMapper/MYPortMapper.h"
#include "support/AvahiDaemons.h"
#include "support/ExpectedAssertions.h"
#include "support/NetworkNamespace.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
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
    AvahiDaemons m_daemons;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void portMappingIsUnsupported();
    void publishBrowseResolveConnect();
    void renameRepublishes();
};

void TestBonjour::initTestCase()
{
    // Without the daemons nothing here is worth running: a skip of the whole
    // program, which ctest reports as skipped rather than passed.
    const QString skipReason = m_daemons.start();
    if (!skipReason.isEmpty()) {
        m_daemons.stop();
        QSKIP_MISSING_TOOL_IF(m_daemons.toolMissing(), qPrintable(skipReason));
    }
}

void TestBonjour::cleanupTestCase()
{
    m_daemons.stop();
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
    // Resolving without waiting: the answer, TXT record included, comes on
    // the event loop, and the accessors then answer at once.
    QSignalSpy responded(service.get(), &MYDNSService::responded);
    QVERIFY(service->startResolve());
    QTRY_VERIFY_WITH_TIMEOUT(responded.count() >= 1, 10000);
    QCOMPARE(service->error(), 0);
    QCOMPARE(service->knownTxtRecord().value(QStringLiteral("kind")).toByteArray(), QByteArray("desktop"));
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

static int tst_bonjourMain(int argc, char** argv)
{
    if (auto status = NetworkNamespace::runInside(argc, argv))
        return *status;
    QCoreApplication application(argc, argv);
    TestBonjour test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
VARNOTH_TEST_PROGRAM(tst_bonjourMain)
#include "tst_bonjour.moc"
