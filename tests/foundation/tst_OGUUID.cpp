/*
 * Checks OGUUID in its three forms, as object, as text and as 16 bytes, and the conversions
 * between them. Fresh identifiers are tested for their version 4 layout and against QUuid as an
 * independent reader, while fixed values pin down the byte order and the upper-case text. Parsing
 * returns either an identifier or an error, and the malformed rows feed one test that inspects
 * that error.
 */
#include "foundation/OGUUID.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <QtTest>
#include <algorithm>

class tst_OGUUID : public QObject
{
    Q_OBJECT

private slots:
    void freshIdentifiersAreRandomVersion4();
    void stringAndBytesAgreeWithQUuid();
    void parsingIgnoresCaseAndWritesUpperCase();
    void malformedStringsAreRefused_data();
    void malformedStringsAreRefused();
    void bytesRoundTrip();
    void orderIsByteOrder();
};

void tst_OGUUID::freshIdentifiersAreRandomVersion4()
{
    // The 4 that opens the third group is the version, and 8, 9, A or B at the start of the fourth
    // is the variant, whose two top bits are 10. Lower-case digits do not match.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 10000; ++i) {
        const QString string = OGUUID::UUIDString();
        QVERIFY2(form.match(string).hasMatch(), qPrintable(string));
        seen.insert(string);
    }
    // The set drops duplicates, so one repeated identifier would make it smaller than the number
    // of rounds.
    QCOMPARE(seen.size(), 10000);
}

void tst_OGUUID::stringAndBytesAgreeWithQUuid()
{
    for (int i = 0; i < 100; ++i) {
        const OGUUID uuid;
        const QUuid reference(uuid.string());
        // QUuid turns null when it cannot read the text, so this comes before the comparisons that
        // depend on it.
        QVERIFY(!reference.isNull());
        QCOMPARE(reference.version(), QUuid::Random);
        QCOMPARE(reference.variant(), QUuid::DCE);
        // toRfc4122 gives the bytes in the order in which the text shows them, so a swapped field
        // in data() would be caught here.
        QCOMPARE(reference.toRfc4122(), uuid.data());
        QCOMPARE(reference.toString(QUuid::WithoutBraces).toUpper(), uuid.string());
    }
}

void tst_OGUUID::parsingIgnoresCaseAndWritesUpperCase()
{
    const OGUUID uuid;
    const auto parsed = OGUUID::UUIDWithString(uuid.string().toLower());
    QVERIFY_OK(parsed);
    QVERIFY(parsed->isEqualToUUID(uuid));
    QCOMPARE(*parsed, uuid);
    // Equal identifiers must hash alike, or a lookup in a QHash or QSet would miss them.
    QCOMPARE(qHash(*parsed), qHash(uuid));
    QCOMPARE(parsed->string(), uuid.string());
    QVERIFY(parsed->string() == parsed->string().toUpper());

    // The third group starts with 6, not 4, so parsing must accept identifiers of other versions
    // too.
    const auto known = OGUUID::UUIDWithString(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    QVERIFY_OK(known);
    QCOMPARE(known->string(), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    QCOMPARE(known->data(), QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
}

void tst_OGUUID::malformedStringsAreRefused_data()
{
    QTest::addColumn<QString>("string");
    QTest::newRow("null") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("braces") << QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    QTest::newRow("short") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F");
    QTest::newRow("long") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00");
    QTest::newRow("no-hyphens") << QStringLiteral("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    // Still 36 characters long with four hyphens, so checking the length or counting the hyphens
    // is not enough.
    QTest::newRow("hyphen-moved") << QStringLiteral("0F1E2D3-C4B5A-6978-8796-A5B4C3D2E1F0");
    QTest::newRow("not-hex") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0");
    // This row and the next have the right length and hyphens; a number conversion that skips
    // blanks or takes a sign would let them through.
    QTest::newRow("space") << QStringLiteral(" F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    QTest::newRow("sign") << QStringLiteral("+F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    QTest::newRow("full-width-digit") << QStringLiteral("\uFF10F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F").left(36);
    QTest::newRow("arabic-digit") << QStringLiteral("\u0663F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F").left(36);
}

void tst_OGUUID::malformedStringsAreRefused()
{
    QFETCH(QString, string);
    const auto parsed = OGUUID::UUIDWithString(string);
    QVERIFY(!parsed.has_value());
    // The same domain and code are expected for every row, whatever is wrong with the string.
    QCOMPARE(parsed.error().domain(), Error::CocoaDomain);
    QCOMPARE(parsed.error().code(), 2048);
    QVERIFY(!parsed.error().localizedDescription().isEmpty());
}

void tst_OGUUID::bytesRoundTrip()
{
    // All 16 bytes differ, so any exchange of two shows. They must also be kept as they are,
    // without version or variant bits being forced into them.
    const OGUUID::Bytes bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const OGUUID uuid = OGUUID::UUIDWithBytes(bytes);
    QCOMPARE(uuid.bytes(), bytes);
    QCOMPARE(uuid.data(), QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    QCOMPARE(uuid.string(), QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    const auto fromData = OGUUID::UUIDWithData(uuid.data());
    QVERIFY_OK(fromData);
    QCOMPARE(*fromData, uuid);
    // One byte too few and one too many: only exactly 16 bytes make an identifier.
    QVERIFY(!OGUUID::UUIDWithData(QByteArray(15, 'x')).has_value());
    QVERIFY(!OGUUID::UUIDWithData(QByteArray(17, 'x')).has_value());
}

void tst_OGUUID::orderIsByteOrder()
{
    // Both start as all zeros, so the last byte alone decides the order.
    OGUUID::Bytes low{};
    OGUUID::Bytes high{};
    low[15] = 0x7F;
    high[15] = 0x80; // unsigned: 0x80 sorts after 0x7F
    QVERIFY(OGUUID(low).compare(OGUUID(high)) < 0);
    QVERIFY(OGUUID(high).compare(OGUUID(low)) > 0);
    QVERIFY(OGUUID(low).compare(OGUUID(low)) == 0);
    QVERIFY(OGUUID(low) < OGUUID(high));

    // Sorting by identifier equals sorting by string form.
    QList<OGUUID> uuids;
    for (int i = 0; i < 500; ++i)
        uuids.append(OGUUID());
    QList<OGUUID> byUUID = uuids;
    std::sort(byUUID.begin(), byUUID.end());
    // The two orders agree because the hyphens sit at fixed places and the digits 0 to 9 come
    // before the capitals A to F in character order.
    std::sort(uuids.begin(), uuids.end(), [](const OGUUID& a, const OGUUID& b) { return a.string() < b.string(); });
    QCOMPARE(byUUID, uuids);
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGUUID)
#include "tst_OGUUID.moc"
