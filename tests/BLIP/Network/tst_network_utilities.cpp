// The small pieces under the networking library: logging switched by user
// defaults, gzip and zlib data, targets, IPv4 and host addresses, and the
// canonical form of TXT records.

#include "BLIP/Network/Bonjour/MYBonjourRegistration.h"
#include "BLIP/Network/IP/HostAddress.h"
#include "BLIP/Network/IP/IPAddress.h"
#include "BLIP/Network/IP/RecentAddress.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"
#include "BLIP/Network/MYUtilities/ZLibExtensions.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "support/ExternalProcess.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"

#include <QtTest>
#include <netinet/in.h>

namespace {

// Slots of the shapes that targets() needs: two that take a single QObject* and can be called, and
// two with other parameters that MYTarget must refuse. They are found by name at run time, so they
// must stay slots of a Q_OBJECT class.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Filled in call order by both usable slots, and a sender seen twice is listed twice.
    QList<QObject*> senders;
public slots:
    void one(QObject* sender) { senders << sender; }
    // The result counts the calls to one() as well, so it depends on what ran before it.
    int counted(QObject* sender)
    {
        senders << sender;
        return int(senders.size());
    }
    void two(QObject*, QObject*) {}
    void number(int) {}
};

} // namespace

class TestNetworkUtilities : public QObject
{
    Q_OBJECT
private slots:
    void loggingFollowsUserDefaults();
    void loggingCategories();
    void compression();
    void inflateRefusesBadInput();
    void targets();
    void dottedQuads_data();
    void dottedQuads();
    void addresses();
    void recentAddressCountStops();
    void canonicalTXT();
};

// The logging switches belong to the whole process. The defaults are set before ResetLogging so
// that nothing left by another test counts, and are removed again at the end, followed by a second
// reset.
void TestNetworkUtilities::loggingFollowsUserDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(QStringLiteral("Log"), false);
    defaults.setBool(QStringLiteral("LogTCP"), true);
    defaults.setBool(QStringLiteral("LogBLIP"), false);
    ResetLogging();
    // The domain's own switch is on, but with the main switch off nothing is logged.
    QVERIFY(!WillLogTo(QStringLiteral("TCP")));
    // The return value is the setting before the call, here the false from the "Log" default.
    // EnableLogTo below follows the same rule.
    QCOMPARE(EnableLog(true), false);
    QVERIFY(WillLogTo(QStringLiteral("TCP")));
    QVERIFY(!WillLogTo(QStringLiteral("BLIP")));
    // A domain with no default of its own counts as off.
    QVERIFY(!WillLogTo(QStringLiteral("DNS")));
    // A null domain asks about the main switch alone.
    QVERIFY(WillLogTo(QString()));
    QCOMPARE(EnabledLogDomains(), QStringList{QStringLiteral("TCP")});
    QCOMPARE(EnableLogTo(QStringLiteral("DNS")), false);
    QVERIFY(WillLogTo(QStringLiteral("DNS")));
    QCOMPARE(EnableLogTo(QStringLiteral("DNS"), false), true);
    EnableLog(false);
    QVERIFY(!WillLogTo(QStringLiteral("TCP")));
    defaults.removeObject(QStringLiteral("Log"));
    defaults.removeObject(QStringLiteral("LogTCP"));
    defaults.removeObject(QStringLiteral("LogBLIP"));
    ResetLogging();
}

// Lines go out under "varnoth.blip" and one category per domain; a rule that
// turns on a domain's debug lines writes that domain while logging is off.
// The texts keep their domain (and, on a terminal or file, the time of day).
void TestNetworkUtilities::loggingCategories()
{
    // Starts from known switches, since the expected list below depends on exactly which lines get
    // through.
    ResetLogging();
    EnableLog(false);
    LogCapture capture;
    MYLOG_TO("TCP", QStringLiteral("not written"));
    Log(QStringLiteral("not written"));
    // Warnings and AlwaysLog lines are written although logging is off; the two lines before them
    // are not.
    Warn(QStringLiteral("careful"));
    AlwaysLog(QStringLiteral("always"));
    capture.setRules(QStringLiteral("varnoth.blip.tcp.debug=true"));
    QVERIFY(WillLogTo(QStringLiteral("TCP")));
    // The rule names the tcp category only, so a domain whose name merely begins with TCP stays
    // off.
    QVERIFY(!WillLogTo(QStringLiteral("TCPVerbose")));
    QVERIFY(!WillLogTo(QStringLiteral("DNS")));
    MYLOG_TO("TCP", QStringLiteral("opened %1").arg(7));
    // Dropping the rule turns the domain off again at once, as EnableLog is still false.
    capture.setRules(QString());
    QVERIFY(!WillLogTo(QStringLiteral("TCP")));
    EnableLog(true);
    EnableLogTo(QStringLiteral("DNS"));
    LogTo(QStringLiteral("DNS"), QStringLiteral("resolved"));
    Log(QStringLiteral("plain"));
    EnableLog(false);
    ResetLogging();

    const QList<LoggedLine> lines = capture.lines(QStringLiteral("varnoth."));
    // Five lines in the order they were written. The two "not written" texts are absent, so if
    // either slipped through the size comparison would fail.
    const QList<std::tuple<const char*, QtMsgType, QString>> expected{
        {"varnoth.blip", QtWarningMsg, QStringLiteral("WARNING*** : careful")},
        {"varnoth.blip", QtInfoMsg, QStringLiteral("always")},
        {"varnoth.blip.tcp", QtDebugMsg, QStringLiteral("TCP: opened 7")},
        {"varnoth.blip.dns", QtDebugMsg, QStringLiteral("DNS: resolved")},
        {"varnoth.blip", QtDebugMsg, QStringLiteral("plain")},
    };
    // Must come before the loop, which uses an index into lines to read expected.
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto& [category, type, text] = expected[i];
        QCOMPARE(lines[i].category, QLatin1String(category));
        QCOMPARE(lines[i].type, type);
        // Only the end is compared, because a time of day may stand in front of the text.
        QVERIFY2(lines[i].message.endsWith(text), qPrintable(lines[i].message));
    }
}

void TestNetworkUtilities::compression()
{
    // Empty input yields no value in both directions, not an empty result.
    QVERIFY(!gtm_dataByGzippingData(QByteArray()).has_value());
    QVERIFY(!gtm_dataByInflatingData(QByteArray()).has_value());
    QByteArray text;
    // The 2000 lines take only 17 different forms, so the text compresses well.
    for (int i = 0; i < 2000; ++i)
        text += "a line of text, number " + QByteArray::number(i % 17) + "\n";
    const auto gzipped = gtm_dataByGzippingData(text, 5);
    const auto deflated = gtm_dataByDeflatingData(text);
    QVERIFY(gzipped && deflated);
    // 1f 8b are the two bytes that begin every gzip stream.
    QVERIFY(gzipped->startsWith("\x1f\x8b"));
    // One function inflates both formats without being told which it has been given.
    QCOMPARE(*gtm_dataByInflatingData(*gzipped), text);
    QCOMPARE(*gtm_dataByInflatingData(*deflated), text);
    // Python's own gzip and zlib read them.
    QCOMPARE(pythonOutput(
                 QStringLiteral("import gzip,sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))"),
                 *gzipped),
             text);
    QCOMPARE(pythonOutput(
                 QStringLiteral("import zlib,sys; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"),
                 *deflated),
             text);
    // Levels out of range are brought into 1..9.
    QCOMPARE(*gtm_dataByGzippingData(text, 0), *gtm_dataByGzippingData(text, 1));
    QCOMPARE(*gtm_dataByGzippingData(text, 12), *gtm_dataByGzippingData(text, 9));
}

void TestNetworkUtilities::inflateRefusesBadInput()
{
    // The length matters: the size limits tried below are this number and one less.
    const QByteArray text(100000, 'z');
    const QByteArray gzipped = *gtm_dataByGzippingData(text);
    // Bytes after the end of the stream are refused, not ignored, and a stream cut in half yields
    // no partial result.
    QVERIFY(!gtm_dataByInflatingData(gzipped + "extra").has_value());
    QVERIFY(!gtm_dataByInflatingData(gzipped.left(gzipped.size() / 2)).has_value());
    QVERIFY(!gtm_dataByInflatingData("not compressed at all").has_value());
    bool tooLarge = false;
    // The limit is on the inflated size: 100000 bytes do not fit in 99999. The flag tells this
    // refusal from damaged data.
    QVERIFY(!gtm_dataByInflatingData(gzipped, 99999, &tooLarge).has_value());
    QVERIFY(tooLarge);
    // A result exactly as large as the limit is allowed. The flag is still true from the call
    // before, so the next check also shows that success clears it.
    QCOMPARE(gtm_dataByInflatingData(gzipped, 100000, &tooLarge)->size(), 100000);
    QVERIFY(!tooLarge);
}

void TestNetworkUtilities::targets()
{
    Receiver receiver;
    auto target = MYTarget::targetWithReceiver(&receiver, "one");
    QObject sender;
    // A slot that returns void gives an invalid QVariant.
    QVERIFY(!target->invokeWithSender(&sender).isValid());
    QCOMPARE(receiver.senders, QList<QObject*>{&sender});
    MYTarget both(&receiver, "one");
    both.addTarget(MYTarget(&receiver, "counted"));
    // The first call above left one sender. This one runs both slots: "one" adds the second, then
    // "counted" adds the third and returns 3, which becomes the result of the whole.
    QCOMPARE(both.invokeWithSender(&sender).toInt(), 3);
    QCOMPARE(both.count(), 2);
    QVERIFY(*target == MYTarget(&receiver, "one"));
    QVERIFY(!(*target == both));
    QCOMPARE(both.description(), QStringLiteral("MYTarget{-[Receiver one], -[Receiver counted]}"));
    // A slot with the wrong parameters, or a missing one, is reported when the target is made and
    // not when it is first invoked.
    QVERIFY_THROWS_EXCEPTION(OGException, MYTarget(&receiver, "two"));
    QVERIFY_THROWS_EXCEPTION(OGException, MYTarget(&receiver, "number"));
    QVERIFY_THROWS_EXCEPTION(OGException, MYTarget(&receiver, "missing"));
    // A receiver that has gone is skipped.
    auto* gone = new Receiver;
    MYTarget dangling(gone, "one");
    delete gone;
    QVERIFY(!dangling.invokeWithSender(&sender).isValid());
}

void TestNetworkUtilities::dottedQuads_data()
{
    QTest::addColumn<QString>("text");
    // A null string marks text that must be refused.
    QTest::addColumn<QString>("parsed");
    QTest::newRow("valid") << "192.168.1.20"
                           << "192.168.1.20";
    QTest::newRow("three parts") << "192.168.1" << QString();
    QTest::newRow("five parts") << "192.168.1.20.5" << QString();
    QTest::newRow("octet too big") << "192.168.1.256" << QString();
    QTest::newRow("negative") << "1.2.3.-4" << QString();
    QTest::newRow("trailing text") << "192.168.1.20x" << QString();
    QTest::newRow("empty part") << "1..2.3" << QString();
}

// Text that does not parse gives address 0, and the name of address 0 is empty, which compares
// equal to the null string in the rows.
void TestNetworkUtilities::dottedQuads()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    const quint32 address = IPAddress::IPv4FromDottedQuadString(text);
    QCOMPARE(IPAddress(address).ipv4name(), parsed);
}

void TestNetworkUtilities::addresses()
{
    QVERIFY(dynamic_cast<HostAddress*>(IPAddress::addressWithHostname(QStringLiteral("some-computer"), 80).get()));
    QVERIFY(dynamic_cast<HostAddress*>(IPAddress::addressWithHostname(QStringLiteral("0.0.0.0"), 80).get()));
    QVERIFY(!IPAddress::addressWithHostname(QString(), 80));
    // The description still spells out address 0, although ipv4name() gives an empty string for
    // it.
    QCOMPARE(IPAddress(0, 80).description(), QStringLiteral("0.0.0.0:80"));
    const auto local = IPAddress::addressWithHostname(QStringLiteral("127.0.0.1"), 0);
    // Port 0 is left out of the description.
    QCOMPARE(local->description(), QStringLiteral("127.0.0.1"));
    QVERIFY(local->isPrivate());
    QVERIFY(!IPAddress::addressWithHostname(QStringLiteral("8.8.8.8"), 0)->isPrivate());
    QVERIFY(IPAddress::addressWithHostname(QStringLiteral("172.31.0.1"), 0)->isPrivate());
    QVERIFY(!IPAddress::addressWithHostname(QStringLiteral("172.32.0.1"), 0)->isPrivate());

    const auto withPort = IPAddress::addressWithHostname(QStringLiteral("10.1.2.3"), 8080);
    const QByteArray data = withPort->asData();
    QCOMPARE(data.size(), 16);
    // The first byte holds the length of the structure, as in the BSD form of sockaddr_in, and not
    // the low byte of the address family as on Linux.
    QCOMPARE(quint8(data[0]), quint8(16));
    QCOMPARE(data.mid(2, 6).toHex(), QByteArray("1f900a010203"));
    QVERIFY(*IPAddress::addressWithData(data) == *withPort);
    // Data shorter than the whole structure gives null, and so does an IPv6 address below.
    QVERIFY(!IPAddress::addressWithData(data.left(12)));
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    QVERIFY(!IPAddress::addressWithSockAddr(reinterpret_cast<sockaddr*>(&six)));

    // Host names compare ignoring case; the keyed-archive fields round-trip.
    const auto host = HostAddress::create(QStringLiteral("Example.LOCAL"), 9);
    // The ports differ, 9 and 1, so this also shows that the same host is recognised whatever the
    // port.
    QVERIFY(host->isSameHost(*HostAddress::create(QStringLiteral("example.local"), 1)));
    // Zero address and zero port are left out, so nothing remains to store.
    QCOMPARE(IPAddress(0, 0).encodedFields(), QVariantMap());
    QVERIFY(*IPAddress::decode(withPort->encodedFields()) == *withPort);
    // The spelling is kept as given, even though comparison ignores case.
    QCOMPARE(IPAddress::decode(host->encodedFields())->hostname(), QStringLiteral("Example.LOCAL"));
}

void TestNetworkUtilities::recentAddressCountStops()
{
    RecentAddress recent(IPAddress(0x0100007f, 80));
    for (int i = 0; i < 70000; ++i)
        recent.noteSuccess();
    // The count stays at the largest 16-bit value. Had it wrapped, 70000 calls would have left
    // 4464.
    QCOMPARE(recent.successes(), quint32(65535));
    QVERIFY(!recent.noteSeen());
    const auto decoded = RecentAddress::decode(recent.encodedFields());
    QCOMPARE(decoded->successes(), quint32(65535));
    QCOMPARE(decoded->port(), quint16(80));
}

void TestNetworkUtilities::canonicalTXT()
{
    // The values mix strings and byte arrays, one of them empty, and one key begins with a
    // parenthesis; that entry must not appear in the canonical form.
    const QVariantMap record{{"zeta", QByteArray("1")}, {"a", "x"}, {"ab", QByteArray("")}, {"(hidden", "h"}};
    const auto canonical = MYBonjourRegistration::canonicalFormOfTXTRecordDictionary(record);
    QVERIFY(canonical);
    // Sorted by key, each key and value preceded by its length: 01 "a" 01 "x", then 02 "ab" 00 for
    // the empty value, then 04 "zeta" 01 "1".
    QCOMPARE(canonical->toHex(' '), QByteArray("01 61 01 78 02 61 62 00 04 7a 65 74 61 01 31"));
    // A length must fit in one byte, so a key or value of 256 bytes makes the whole record fail.
    QVERIFY(!MYBonjourRegistration::canonicalFormOfTXTRecordDictionary({{QString(256, 'k'), "v"}}));
    QVERIFY(!MYBonjourRegistration::canonicalFormOfTXTRecordDictionary({{"k", QByteArray(256, 'v')}}));
    const auto data = MYBonjourRegistration::dataFromTXTRecordDictionary({{"kind", QByteArray("desktop")}});
    // This form has one length for the whole entry: four letters, the equals sign and seven
    // letters make 12, or 0c.
    QCOMPARE(*data, QByteArray("\x0c"
                               "kind=desktop"));
    QCOMPARE(MYBonjourRegistration::TXTRecordDictionaryFromData(*data).value("kind").toByteArray(),
             QByteArray("desktop"));
}

VARNOTH_TEST_GUILESS_MAIN(TestNetworkUtilities)
#include "tst_network_utilities.moc"
