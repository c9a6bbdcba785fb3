/*
 * Checks the Tarnquist helpers by comparing their results with fixed vectors and with independent
 * implementations: Qt, libcrypto, std::mt19937 and Python. Most slots call free functions and
 * compare values, and codecs are also run backwards so that encoder and decoder must agree. Some
 * state outlives a slot: the time zone and locale set at the start, the one DAZOva instance, and
 * the generator behind the free init_by_array and genrand functions. Slots that change the logger
 * put its level back to 100 before they end, because a later slot starts from that level. The
 * observation slots use their own Observed objects and follow a token from registration to removal
 * or to the death of the object.
 */
#include "DravikSync/TarnquistLib/ArrayExtensions.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"
#include "DravikSync/TarnquistLib/DateExtensions.h"
#include "DravikSync/TarnquistLib/FileManagerExtensions.h"
#include "DravikSync/TarnquistLib/KVBlockObservation.h"
#include "DravikSync/TarnquistLib/MersenneTwister.h"
#include "DravikSync/TarnquistLib/RandomNumbers.h"
#include "DravikSync/TarnquistLib/StringExtensions.h"
#include "platform/core/OGException.h"
#include "support/ExternalProcess.h"
#include "support/LibcryptoDigests.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

#include <random>
#include <time.h>

using namespace Tarnquist;

namespace {

// Each digest of the library, its bytes and its hexadecimal form, beside
// libcrypto's own.
struct DigestFunction
{
    const char* name;
    // The raw digest and its hexadecimal text are separate library functions, so both are held
    // here and each is compared with libcrypto on its own.
    QByteArray (*bytes)(const QByteArray&);
    QString (*hex)(const QByteArray&);
    // Returns libcrypto's algorithm descriptor, which LibcryptoDigests::digest needs to compute
    // the expected value.
    const EVP_MD* (*libcrypto)();
};
// The position in this table is what the threshold test stores in its "function" column, so a new
// digest needs only a new row here to be tested at every length.
const DigestFunction digestFunctions[] = {
    {"md5", &md5Hash, &md5HexHash, &EVP_md5},
    {"sha1", &sha1Hash, &sha1HexHash, &EVP_sha1},
    {"sha256", &sha256Hash, &sha256HexHash, &EVP_sha256},
    {"sha512", &sha512Hash, &sha512HexHash, &EVP_sha512},
};

} // namespace

// An object with one observable property, for block observation.
class Observed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
public:
    int value() const { return m_value; }
    void setValue(int value)
    {
        // The value is stored before the signal goes out, so an observer that reads the property
        // in its callback sees the new value. There is no check for an equal value: setting the
        // same number twice notifies twice.
        m_value = value;
        emit valueChanged();
    }
signals:
    void valueChanged();

private:
    int m_value = 0;
};

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills a table, and the slot of the same name without the ending runs once for each row, reading
// it with QFETCH. The type streamed into a row must match the column's declared type exactly.
class TestTarnquistLib : public QObject
{
    Q_OBJECT
private slots:
    // QTest calls this once before the first test. Its settings hold for the whole process, and
    // the date tests compute their expected values from them.
    void initTestCase()
    {
        // Central European time, written as a POSIX rule so no zone database is needed.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // The C library keeps the zone it has already read, so it must be told to read TZ again.
        // The sign in a POSIX rule is reversed: CET-1 is one hour ahead of UTC, and CEST two
        // hours.
        tzset();
        // The expected texts contain English month and weekday names and AM or PM, which would
        // otherwise vary with the machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void base64_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // RFC 4648, section 10.
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("f") << QByteArray("f") << "Zg==";
        QTest::newRow("fo") << QByteArray("fo") << "Zm8=";
        QTest::newRow("foo") << QByteArray("foo") << "Zm9v";
        QTest::newRow("foob") << QByteArray("foob") << "Zm9vYg==";
        QTest::newRow("fooba") << QByteArray("fooba") << "Zm9vYmE=";
        QTest::newRow("foobar") << QByteArray("foobar") << "Zm9vYmFy";
        // The length is given because the third byte is zero and would end a plain C string. The
        // bytes ff fe 00 split into the six-bit values 63, 63, 56 and 0, written "//4A"; the last
        // byte 80 gives 32 and 0, written "gA" plus padding.
        QTest::newRow("high bytes") << QByteArray("\xff\xfe\x00\x80", 4) << "//4AgA==";
    }
    void base64()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(base64Encoding(bytes), text);
        // For the empty row the decoder must return a present but empty array; an absent value is
        // kept for refused text.
        QCOMPARE(dataWithBase64EncodedString(text), std::optional<QByteArray>(bytes));
        QCOMPARE(QString::fromLatin1(bytes.toBase64()), text); // Qt's own encoder agrees
    }

    void base64DecodingSkipsSpacesAndPadding()
    {
        QCOMPARE(*dataWithBase64EncodedString(QStringLiteral(" Zm9v\nYm\r\nFy=\t")), QByteArray("foobar"));
        // Padding is ignored wherever it stands and isn't required at the end: what remains here
        // is "Zm9vYg", six characters that give four bytes.
        QCOMPARE(*dataWithBase64EncodedString(QStringLiteral("Z=m9=vYg")), QByteArray("foob"));
        // Four characters make three bytes, and the fifth adds only six bits, too few for another
        // byte.
        QVERIFY(!dataWithBase64EncodedString(QStringLiteral("Zm9vY")).has_value()); // a lone last character
        QVERIFY(!dataWithBase64EncodedString(QStringLiteral("Zm9v!")).has_value());
        // A character outside ASCII is refused like any other foreign character, not skipped like
        // white space.
        QVERIFY(!dataWithBase64EncodedString(QStringLiteral("Zm9v\u00e9")).has_value());
    }

    void base32_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // RFC 4648, section 10, without the padding.
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("f") << QByteArray("f") << "MY";
        QTest::newRow("fo") << QByteArray("fo") << "MZXQ";
        QTest::newRow("foo") << QByteArray("foo") << "MZXW6";
        QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ";
        QTest::newRow("fooba") << QByteArray("fooba") << "MZXW6YTB";
        QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI";
    }
    void base32()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(base32String(bytes), text);
        QCOMPARE(dataWithBase32String(text), std::optional<QByteArray>(bytes));
        // Decoding accepts lower case, although the encoder writes capitals only.
        QCOMPARE(dataWithBase32String(text.toLower()), std::optional<QByteArray>(bytes));
    }

    void base32Refusals()
    {
        // M is 01100 and Z is 11001. The first eight bits make "f" (01100110) and the last two,
        // 01, are left over. They must be zero, as they are with Y (11000), so that each byte
        // string has one spelling.
        QVERIFY(!dataWithBase32String(QStringLiteral("MZ")).has_value());     // "f" is MY: Z leaves bits set
        QVERIFY(!dataWithBase32String(QStringLiteral("M")).has_value());      // length 1 modulo 8
        // Three characters carry 15 bits: one byte and seven bits over. Five or more spare bits
        // mean a whole character too many, so no encoder produces this length. Six characters,
        // with 30 bits, fail in the same way.
        QVERIFY(!dataWithBase32String(QStringLiteral("MZX")).has_value());    // 3
        QVERIFY(!dataWithBase32String(QStringLiteral("MZXW6Y")).has_value()); // 6
        QVERIFY(!dataWithBase32String(QStringLiteral("MZ1Q")).has_value());
    }

    void crc32Check()
    {
        // This is the usual check value of the common CRC-32. Empty input gives 0 because the
        // starting value and the final inversion cancel out.
        QCOMPARE(crc32(QByteArray("123456789")), 0xCBF43926u);
        QCOMPARE(crc32(QByteArray()), 0u);
        QCOMPARE(crc32(QByteArray("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    }

    void digests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("sha1");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("sha512");
        // FIPS 180 and RFC 1321 test vectors.
        QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72"
                             << "a9993e364706816aba3e25717850c26c9cd0d89d"
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                             << "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c"
                                "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
        QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e"
                               << "da39a3ee5e6b4b0d3255bfef95601890afd80709"
                               << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                               << "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff83"
                                  "18d2877eec2f63b931bd47417a81a538327af927da3e";
    }
    void digests()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, md5);
        QFETCH(QString, sha1);
        QFETCH(QString, sha256);
        QFETCH(QString, sha512);
        QCOMPARE(md5HexHash(input), md5);
        QCOMPARE(sha1HexHash(input), sha1);
        QCOMPARE(sha256HexHash(input), sha256);
        QCOMPARE(sha512HexHash(input), sha512);
        // The sizes are in bytes, half the length of the hexadecimal texts, which shows that these
        // functions return raw digests.
        QCOMPARE(sha1Hash(input).size(), 20);
        QCOMPARE(sha256Hash(input).toHex(), sha256.toLatin1());
        QCOMPARE(md5Hash(input).size(), 16);
        QCOMPARE(sha512Hash(input).size(), 64);
    }

    // Qt digests the smaller inputs and libcrypto the larger (blobs): either
    // way the digest is libcrypto's own.
    void digestsAroundTheLibcryptoThreshold_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<qsizetype>("length");
        // Crosses every digest with every length, so a failing row names both, as in "md5-"
        // followed by the length. The cast to qlonglong matches the %lld in the format.
        for (int f = 0; f < int(std::size(digestFunctions)); ++f)
            for (qsizetype length : LibcryptoDigests::LengthsAroundTheThreshold)
                QTest::addRow("%s-%lld", digestFunctions[f].name, qlonglong(length)) << f << length;
    }
    void digestsAroundTheLibcryptoThreshold()
    {
        QFETCH(int, function);
        QFETCH(qsizetype, length);
        const DigestFunction& digest = digestFunctions[function];
        const QByteArray input = LibcryptoDigests::inputOfLength(length);
        const QByteArray expected = LibcryptoDigests::digest(digest.libcrypto(), input);
        // Without this check, an empty expected value could match an empty result from the library
        // and the row would prove nothing.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(digest.bytes(input).toHex(), expected.toHex());
        QCOMPARE(digest.hex(input), QString::fromLatin1(expected.toHex()));
    }

    void cobs_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("stuffed");
        // The published examples of the scheme.
        QTest::newRow("zero") << QByteArray::fromHex("00") << QByteArray::fromHex("0101");
        QTest::newRow("two zeros") << QByteArray::fromHex("0000") << QByteArray::fromHex("010101");
        QTest::newRow("zero 11 zero") << QByteArray::fromHex("001100") << QByteArray::fromHex("01021101");
        // 03 covers 11 22 and the zero after them; 02 covers 33, and the zero it implies is
        // dropped because the data ends there.
        QTest::newRow("11 22 00 33") << QByteArray::fromHex("11220033") << QByteArray::fromHex("0311220233");
        QTest::newRow("no zero") << QByteArray::fromHex("11223344") << QByteArray::fromHex("0511223344");
        QTest::newRow("trailing zeros") << QByteArray::fromHex("11000000") << QByteArray::fromHex("0211010101");
        // Empty input stays empty in both directions; no lone 01 code byte is written for it.
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void cobs()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, stuffed);
        QCOMPARE(encodeCOBS(plain).toHex(), stuffed.toHex());
        QCOMPARE(decodeCOBS(stuffed)->toHex(), plain.toHex());
    }

    void cobsLongBlocksRoundTrip()
    {
        // A code byte can cover at most 254 data bytes. That full block is marked 0xFF and implies
        // no zero after it, so the lengths lie on both sides of 254 and at twice 254.
        for (const int length : {253, 254, 255, 508, 1000}) {
            QByteArray plain;
            for (int i = 0; i < length; ++i)
                plain += char(i % 255 + 1); // no zero at all
            const QByteArray stuffed = encodeCOBS(plain);
            QVERIFY(!stuffed.contains('\0'));
            // With 253 bytes the block isn't full and its code is 254. From 254 bytes on, the
            // first block is full and its code is 0xFF.
            QCOMPARE(quint8(stuffed[0]), quint8(length >= 254 ? 0xFF : length + 1));
            QCOMPARE(*decodeCOBS(stuffed), plain);
        }
        QByteArray random(4096, Qt::Uninitialized);
        // The fixed seed makes the data the same on each run. About a quarter of the bytes are
        // zero and the rest lie in 1 to 255, since the upper bound of bounded is exclusive, so
        // blocks of many short lengths occur.
        QRandomGenerator rng(7);
        for (char& c : random)
            c = char(rng.bounded(4) == 0 ? 0 : rng.bounded(1, 256));
        QCOMPARE(*decodeCOBS(encodeCOBS(random)), random);
        // Code 05 promises four more bytes but only one follows.
        QVERIFY(!decodeCOBS(QByteArray::fromHex("0511")).has_value());   // block past the end
        QVERIFY(!decodeCOBS(QByteArray::fromHex("020100")).has_value()); // a zero code byte
    }

    void nullTerminatedRange()
    {
        // The bytes are a, b, 0, c, d, 0, with the length given so that the embedded zeros are
        // kept. A ByteRange holds a start and a length, and the length leaves out the terminator:
        // from offset 3 the result is {3, 2}, the bytes "cd".
        const QByteArray data("ab\0cd\0", 6);
        QCOMPARE(rangeOfNullTerminatedBytesFrom(data, 0), std::optional<ByteRange>(ByteRange{0, 2}));
        QCOMPARE(rangeOfNullTerminatedBytesFrom(data, 3), std::optional<ByteRange>(ByteRange{3, 2}));
        // Starting on a terminator is valid and gives an empty range.
        QCOMPARE(rangeOfNullTerminatedBytesFrom(data, 2), std::optional<ByteRange>(ByteRange{2, 0}));
        QVERIFY(!rangeOfNullTerminatedBytesFrom(data, 6).has_value());
        // The zero that QByteArray keeps behind its data is not part of it, so text without a
        // terminator of its own has no range.
        QVERIFY(!rangeOfNullTerminatedBytesFrom(QByteArray("abc"), 0).has_value());
    }

    // Our deflaters' output read by Python's zlib and gzip, and theirs read by our inflaters.
    void compressionAgainstPython()
    {
        // About 59 KB of repetitive text, more than deflate's 32 KB window, with a two-byte UTF-8
        // character on each line to show that the bytes pass through unchanged.
        QByteArray text;
        for (int i = 0; i < 3000; ++i)
            text += "transaction " + QByteArray::number(i) + " \xc3\xa9\n";
        const QByteArray zlibbed = *zlibDeflate(text);
        const QByteArray gzipped = *gzipDeflate(text);
        // 0x78 is the first byte of a zlib stream with the full 32 KB window, and 1f 8b is the
        // gzip signature. They show that each function writes its own wrapper and not bare deflate
        // data.
        QCOMPARE(quint8(zlibbed[0]), quint8(0x78));
        QCOMPARE(gzipped.left(2), QByteArray("\x1f\x8b"));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The file closes when the lambda ends, so its bytes are on disk before Python opens it.
        // QVERIFY returns from the lambda only, so after a failure here the test is marked as
        // failed but carries on.
        auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write("plain", text);
        write("ours.z", zlibbed);
        write("ours.gz", gzipped);
        // A failed assert stops the script before it prints, so "ok" means that Python could read
        // both of our streams and has written both of its own.
        const QByteArray out = pythonOutput(
            QStringLiteral("import sys, zlib, gzip, os\n"
                           "d = sys.argv[1]\n"
                           "plain = open(os.path.join(d, 'plain'), 'rb').read()\n"
                           "assert zlib.decompress(open(os.path.join(d, 'ours.z'), 'rb').read()) == plain\n"
                           "assert gzip.decompress(open(os.path.join(d, 'ours.gz'), 'rb').read()) == plain\n"
                           "open(os.path.join(d, 'theirs.z'), 'wb').write(zlib.compress(plain, 9))\n"
                           "open(os.path.join(d, 'theirs.gz'), 'wb').write(gzip.compress(plain))\n"
                           "print('ok')\n"),
            {}, {dir.path()});
        QCOMPARE(out.trimmed(), QByteArray("ok"));
        // A file that can't be opened reads as empty, which inflates to empty and so fails the
        // comparison with the text.
        auto read = [&](const QString& name) {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCOMPARE(*zlibInflate(read("theirs.z")), text);
        QCOMPARE(*gzipInflate(read("theirs.gz")), text);
        QCOMPARE(*gzipInflate(read("theirs.z")), text); // gzip inflation reads zlib too
    }

    void compressionEdges()
    {
        // Empty input is passed through as empty, without a zlib header, and the inflater accepts
        // that in return.
        QCOMPARE(*zlibDeflate(QByteArray()), QByteArray());
        QCOMPARE(*zlibInflate(QByteArray()), QByteArray());
        const QByteArray big(200000, 'x'); // grows the output buffer many times when inflating
        QCOMPARE(*zlibInflate(*zlibDeflate(big)), big);
        QCOMPARE(*gzipInflate(*gzipDeflate(big)), big);
        const QByteArray compressed = *zlibDeflate(QByteArray("some text that is long enough to compress"));
        // A zlib stream ends in a four-byte checksum. Cutting three bytes leaves the compressed
        // data whole but the checksum incomplete, and that alone must be refused.
        QVERIFY(!zlibInflate(compressed.left(compressed.size() - 3)).has_value()); // truncated
        QVERIFY(!zlibInflate(QByteArray("not zlib at all")).has_value());
        QVERIFY(!zlibInflate(*gzipDeflate(QByteArray("abc"))).has_value()); // the zlib reader wants zlib
    }

    void urlEncodings()
    {
        // The percent sign is itself escaped, and it must not touch escapes already written: if it
        // were replaced after the semicolon, "%3B" would turn into "%253B".
        QCOMPARE(urlEncode(QStringLiteral("a;b%c d")), QStringLiteral("a%3Bb%25c%20d"));
        QCOMPARE(urlDecode(QStringLiteral("a%3Bb%25c%20d")), QStringLiteral("a;b%c d"));
        QCOMPARE(urlDecode(QStringLiteral("%253B")), QStringLiteral("%3B"));   // one pass only
        // An escape outside the fixed set, such as %41 for A, is left as it is, while the
        // hexadecimal digits of a known one may be lower case.
        QCOMPARE(urlDecode(QStringLiteral("%41%3b")), QStringLiteral("%41;")); // only the 25 escapes
        // Holds all 25 characters that urlEncode escapes, so the round trip covers the whole set.
        const QString all = QStringLiteral(";/?:@&=+$,[]#!'()* ^~`<>%");
        QCOMPARE(urlDecode(urlEncode(all)), all);
        QVERIFY(!urlEncode(all).contains(QLatin1Char(';')));
        // The simple form keeps the characters that give a URL its structure, such as / ? = & and
        // +, and escapes the space and the UTF-8 bytes of é.
        QCOMPARE(simpleUrlEncode(QStringLiteral("a b/é?x=1&y+")), QStringLiteral("a%20b/%C3%A9?x=1&y+"));
        QCOMPARE(simpleUrlDecode(QStringLiteral("a%20b/%C3%A9")), QStringLiteral("a b/é"));
        QCOMPARE(simpleUrlEncode(QStringLiteral("100%{x}")), QStringLiteral("100%25%7Bx%7D"));
    }

    void identifiers()
    {
        const QString uuid = stringWithUUID();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(uuid)
                    .hasMatch());
        QVERIFY(stringWithUUID() != uuid);
        // The identifiers are consecutive numbers. Only the step between two calls is checked,
        // because the starting value isn't fixed by this test.
        const int first = stringWithGedcomId().toInt();
        QCOMPARE(stringWithGedcomId().toInt(), first + 1);
    }

    void logLevels()
    {
        QList<QPair<int, QString>> lines;
        DAZOva& log = DAZOva::sharedInstance();
        QCOMPARE(log.logLevel(), 100); // the level after creation
        // The sink captures a local list by reference, so it has to be removed before this slot
        // returns; the shared logger would otherwise keep writing to a dead object.
        log.setSink([&](int level, const QString& line) { lines.append({level, line}); });
        // A message is written when its level is not above the current one. At level 100 this line
        // of level 200 is dropped and the next one is kept.
        log.logMessageAtLevel(200, QStringLiteral("Locked user..."));
        log.logMessageAtLevel(100, QStringLiteral("ZOV Error: boom"));
        QVERIFY(log.isLoggingEnabledOfType(100));
        QVERIFY(!log.isLoggingEnabledOfType(200));
        log.setLogLevel(400);
        DAZOVA_LOG(300, QStringLiteral("Response status: %1").arg(200));
        DAZOVA_LOG(400, QStringLiteral("DATA RECEIVED: %1").arg(QStringLiteral("{}")));
        log.setLogLevel(300);
        DAZOVA_LOG(400, QStringLiteral("not written"));
        // Percent sequences in a finished message are not treated as a format, so they arrive
        // unchanged.
        log.logMessageAtLevel(300, QStringLiteral("100%d %@ stays as written"));
        // Clearing the sink and restoring level 100 gives logCategory the state it expects: no
        // sink, and a level that blocks 200 and 400.
        log.setSink({});
        log.setLogLevel(100);
        const QList<QPair<int, QString>> expected{
            {100, QStringLiteral("ZOV Error: boom")},
            {300, QStringLiteral("Response status: 200")},
            {400, QStringLiteral("DATA RECEIVED: {}")},
            {300, QStringLiteral("100%d %@ stays as written")},
        };
        QCOMPARE(lines, expected);
    }

    // Without a sink, lines go out under "varnoth.sync": errors as warnings,
    // the other levels as debug lines; a rule that turns on the category's
    // debug lines writes every level, and the level still gates without one.
    void logCategory()
    {
        DAZOva& log = DAZOva::sharedInstance();
        LogCapture capture;
        log.logMessageAtLevel(100, QStringLiteral("ZOV Error: %1 stays"));
        log.logMessageAtLevel(200, QStringLiteral("Locked user..."));
        // At level 100 with no rule set, level 400 is off. The rule set next turns it on although
        // the level itself stays at 100.
        QVERIFY(!log.isLoggingEnabledOfType(400));
        capture.setRules(QStringLiteral("varnoth.sync.debug=true"));
        QVERIFY(log.isLoggingEnabledOfType(400));
        DAZOVA_LOG(400, QStringLiteral("DATA RECEIVED: %1").arg(QStringLiteral("{}")));
        capture.setRules(QStringLiteral("varnoth.sync.warning=false"));
        // The rule works in the other direction too: with the category's warnings off, even level
        // 100 counts as disabled, so a caller can skip building the text.
        QVERIFY(!log.isLoggingEnabledOfType(100));
        log.logMessageAtLevel(100, QStringLiteral("ZOV Error: silenced"));
        // With the rules gone the level decides again, so 300 must be set before the next line can
        // appear.
        capture.setRules(QString());
        log.setLogLevel(300);
        log.logMessageAtLevel(300, QStringLiteral("Response status: 200"));
        log.setLogLevel(100);
        const QList<LoggedLine> expected{
            {QStringLiteral("varnoth.sync"), QtWarningMsg, QStringLiteral("ZOV Error: %1 stays")},
            {QStringLiteral("varnoth.sync"), QtDebugMsg, QStringLiteral("DATA RECEIVED: {}")},
            {QStringLiteral("varnoth.sync"), QtDebugMsg, QStringLiteral("Response status: 200")},
        };
        QCOMPARE(capture.lines(QStringLiteral("varnoth.")), expected);
    }

    void mersenneTwisterMatchesTheStandardLibrary()
    {
        MersenneTwister ours;
        std::mt19937 standard; // default seed 5489
        // Never seeded by hand: its output must equal that of a generator seeded with 5489, as for
        // std::mt19937.
        MersenneTwister unseeded;
        ours.initGenrand(5489);
        // The generator renews its 624 words of state as a block, so 2000 draws cross that point
        // three times.
        for (int i = 0; i < 2000; ++i) {
            const quint32 expected = standard();
            QCOMPARE(ours.genrandInt32(), expected);
            QCOMPARE(unseeded.genrandInt32(), expected);
        }
        MersenneTwister tenThousand;
        // Counts from 1 to discard 9999 values, which makes the next draw the ten thousandth.
        for (int i = 1; i < 10000; ++i)
            tenThousand.genrandInt32();
        QCOMPARE(tenThousand.genrandInt32(), 4123659995u); // the C++ standard's check value

        MersenneTwister seeded;
        std::mt19937 standardSeeded(20260101u);
        seeded.initGenrand(20260101u);
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(seeded.genrandInt32(), quint32(standardSeeded()));
    }

    void mersenneTwisterInitByArray()
    {
        // The first outputs of the reference program mt19937ar with this key.
        const quint32 key[] = {0x123, 0x234, 0x345, 0x456};
        // The free functions share one generator, so the draws below continue a single sequence
        // and another draw in between would shift every later comparison.
        init_by_array(key, 4);
        const quint32 published[] = {1067595299u, 955945823u,  477289528u, 4107218783u, 4228976476u,
                                     3344332714u, 3355579695u, 227628506u, 810200273u,  2591290167u};
        QList<quint32> ours;
        for (const quint32 value : published) {
            const quint32 got = genrand_int32();
            QCOMPARE(got, value);
            ours += got;
        }
        // Starts at 10 because the first ten values are already in the list. The total must be
        // exactly 1000, both for the Python comparison and for the real values that follow.
        for (int i = 10; i < 1000; ++i)
            ours += genrand_int32();
        // The same key in Python's generator (it seeds through init_by_array).
        const QByteArray python =
            pythonOutput(QStringLiteral("import random\n"
                                        "random.seed(0x456_00000345_00000234_00000123)\n"
                                        "print(' '.join(str(random.getrandbits(32)) for _ in range(1000)))\n"));
        QList<quint32> theirs;
        for (const QByteArray& word : python.trimmed().split(' '))
            theirs += word.toUInt();
        QCOMPARE(theirs, ours);
        // After the 1000 integers the reference prints genrand_real2 values.
        QVERIFY(std::abs(genrand_real2() - 0.76275443) < 1e-8);
        // The expected values have eight decimals and can be off by 5e-9 from rounding, which the
        // tolerance of 1e-8 allows for.
        QVERIFY(std::abs(genrand_real2() - 0.99000644) < 1e-8);
    }

    void mersenneTwisterRealForms()
    {
        // Both generators get the same seed and advance in step, so the integer drawn from b is
        // the one that a turned into a real number. Dividing by 4294967295, the largest 32-bit
        // value, makes both 0 and 1 reachable.
        MersenneTwister a, b;
        a.initGenrand(1);
        b.initGenrand(1);
        for (int i = 0; i < 100; ++i) {
            const quint32 x = b.genrandInt32();
            QCOMPARE(a.genrandReal1(), x / 4294967295.0);
        }
        // From here only a is drawn from, and only ranges are checked: genrandReal3 excludes both
        // ends, genrandRes53 can return 0 but not 1, and genrandInt31 is never negative.
        for (int i = 0; i < 100; ++i) {
            const double r3 = a.genrandReal3();
            QVERIFY(r3 > 0 && r3 < 1);
            const double r53 = a.genrandRes53();
            QVERIFY(r53 >= 0 && r53 < 1);
            QVERIFY(a.genrandInt31() >= 0);
        }
    }

    void randomNumbersStayInRange()
    {
        seedRandomNumberGenerator();
        QSet<long> seen;
        for (int i = 0; i < 2000; ++i) {
            const long value = numberWithRandomValueBetweenStart(3, 20);
            QVERIFY(value >= 3 && value <= 19);
            seen.insert(value);
        }
        // The start is included and the end is not, so 3 to 20 has 17 possible values. With 2000
        // even draws the chance of missing one of them is negligible.
        QCOMPARE(seen.size(), 17);
        // The range from -5 to -4 holds a single value, so the result is certain even though it is
        // random. An empty range, as in the next check, throws.
        QCOMPARE(numberWithRandomValueBetweenStart(-5, -4), -5L);
        QVERIFY_THROWS_EXCEPTION(OGException, numberWithRandomValueBetweenStart(5, 5));
    }

    void iso8601_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // The same instant for all rows that carry a time and succeed: 14:07:09 at +0100 and
        // 05:07:09 at -0800 are both 13:07:09 UTC.
        const QDateTime t = QDateTime(QDate(2014, 3, 5), QTime(13, 7, 9), Qt::UTC);
        QTest::newRow("offset") << "2014-03-05T14:07:09+0100" << t;
        QTest::newRow("negative offset") << "2014-03-05T05:07:09-0800" << t;
        QTest::newRow("colon offset") << "2014-03-05T14:07:09+01:00" << t;
        QTest::newRow("Z is UTC") << "2014-03-05T13:07:09Z" << t;
        // A date without a time is read in the local zone, where midnight in winter is 23:00 UTC
        // of the day before.
        QTest::newRow("day only is local midnight")
            << "2014-03-05" << QDateTime(QDate(2014, 3, 4), QTime(23, 0), Qt::UTC);
        QTest::newRow("hour-only offset") << "2014-03-05T14:07:09GMT+1:00" << t;
        // An invalid QDateTime in the expected column marks text that must be refused. Impossible
        // days and hours are refused as well, not carried over into the next month or day.
        QTest::newRow("garbage") << "yesterday" << QDateTime();
        QTest::newRow("no such day") << "2014-02-30" << QDateTime();
        QTest::newRow("no such hour") << "2014-03-05T25:07:09+0100" << QDateTime();
    }
    void iso8601()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = dateWithISO8601Date(text);
        if (!expected.isValid()) {
            QVERIFY(!parsed.has_value());
            return;
        }
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->toUTC(), expected);
    }

    void dateTexts()
    {
        const QDateTime winter(QDate(2014, 3, 5), QTime(13, 7, 9, 123), Qt::UTC);
        const QDateTime summer(QDate(2014, 7, 5), QTime(12, 0, 0), Qt::UTC);
        // Texts are written in local time with the offset of that date: one hour in March before
        // the clocks change and two hours in July. Milliseconds are left out.
        QCOMPARE(toISO8601(winter), QStringLiteral("2014-03-05T14:07:09+0100"));
        QCOMPARE(toISO8601(summer), QStringLiteral("2014-07-05T14:00:00+0200"));
        QCOMPARE(dateWithISO8601Date(toISO8601(summer))->toUTC(), summer);
        QCOMPARE(toYYYYMMDD(winter), QStringLiteral("2014/03/05"));
        QCOMPARE(dateWithYYYYMMDD(QStringLiteral("2014/03/05"))->toUTC(),
                 QDateTime(QDate(2014, 3, 4), QTime(23, 0), Qt::UTC));
        QVERIFY(!dateWithYYYYMMDD(QStringLiteral("2014-03-05")).has_value());
        // After the seconds come four digits of fraction, so 123 milliseconds is written as 1230.
        // This form keeps the milliseconds, and the next check gets the exact instant back.
        QCOMPARE(toYYYYMMDDhhmmss(winter), QStringLiteral("201403051407091230"));
        QCOMPARE(dateWithYYYYMMDDhhmmss(QStringLiteral("201403051407091230"))->toUTC(), winter);
        // Midnight is that of the local day, and the result is a local time even though the input
        // is in UTC.
        QCOMPARE(dateAtMidnight(winter), QDateTime(QDate(2014, 3, 5), QTime(0, 0), Qt::LocalTime));
        // Across the spring change of clocks, still midnight.
        QCOMPARE(dateByAddingDays(winter, 30), QDateTime(QDate(2014, 4, 4), QTime(0, 0), Qt::LocalTime));
        QCOMPARE(dateByAddingDays(winter, -5).date(), QDate(2014, 2, 28));
        // Both times are turned into local days before they are compared, so 23:30 local falls on
        // the same day while 23:30 UTC does not.
        QVERIFY(sameDayAsDate(winter, QDateTime(QDate(2014, 3, 5), QTime(23, 30), Qt::LocalTime)));
        QVERIFY(!sameDayAsDate(winter, QDateTime(QDate(2014, 3, 5), QTime(23, 30), Qt::UTC))); // 00:30 local next day
        QCOMPARE(todayAtMidnight().date(), QDate::currentDate());
        QCOMPARE(tomorrowAtMidnight(), todayAtMidnight().addDays(1));
    }

    void niceDescriptions()
    {
        // The current time is passed in, so the expected words don't depend on the day the tests
        // run.
        const QDateTime now(QDate(2014, 3, 5), QTime(10, 0), Qt::LocalTime); // a Wednesday
        auto at = [](int day, int hour, int minute) {
            return QDateTime(QDate(2014, 3, day), QTime(hour, minute), Qt::LocalTime);
        };
        QCOMPARE(niceDescription(at(5, 8, 0), now), QStringLiteral("Today"));
        QCOMPARE(niceDescription(at(4, 8, 0), now), QStringLiteral("Yesterday"));
        // Four days back is still within the span that is named by weekday; the first of February,
        // more than a month back, gets its date.
        QCOMPARE(niceDescription(at(1, 8, 0), now), QStringLiteral("Saturday"));
        QCOMPARE(niceDescription(at(8, 8, 0), now), QStringLiteral("Mar 8, 2014")); // future days get the date
        QCOMPARE(niceDescription(QDateTime(QDate(2014, 2, 1), QTime(8, 0), Qt::LocalTime), now),
                 QStringLiteral("Feb 1, 2014"));
        QCOMPARE(niceDescriptionWithTime(at(5, 14, 7), now), QStringLiteral("Today @ 2:07 PM"));
        // Five minutes past midnight is 12:05 AM on the twelve-hour clock, not 0:05.
        QCOMPARE(niceDescriptionWithTime(at(4, 0, 5), now), QStringLiteral("Yesterday @ 12:05 AM"));
        QCOMPARE(niceDescriptionWithTime(at(8, 9, 30), now), QStringLiteral("Saturday @ 9:30 AM")); // ahead: weekday
        QCOMPARE(niceDescriptionWithTime(QDateTime(QDate(2014, 2, 1), QTime(15, 4), Qt::LocalTime), now),
                 QStringLiteral("Feb 1, 2014 @ 03:04"));
    }

    void arrays()
    {
        const QVariantList list{1, QStringLiteral("a"), 1, 2, QStringLiteral("a")};
        // The first occurrence of each value stays in place and later ones are dropped, so the
        // order is kept.
        QCOMPARE(arrayWithUniqueObjectsFromArray(list), (QVariantList{1, QStringLiteral("a"), 2}));
        QCOMPARE(arrayWithCount(3, QStringLiteral("x")),
                 (QVariantList{QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x")}));
        QVERIFY(arrayWithCount(-1, 1).isEmpty());
        // The second argument is the length of a row. Five values in rows of three make two rows,
        // and the last is filled up with one null.
        const auto rows = twoDimensionalArrayWithDepth({1, 2, 3, 4, 5}, 3);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0], (QVariantList{1, 2, 3}));
        QCOMPARE(rows[1].size(), 3);
        QCOMPARE(rows[1][1], QVariant(5));
        // The filler is a valid QVariant holding a null pointer, unlike the invalid QVariant that
        // firstObject returns for an empty list.
        QCOMPARE(rows[1][2].typeId(), int(QMetaType::Nullptr));
        QVERIFY(twoDimensionalArrayWithDepth({}, 2).isEmpty());
        QVERIFY(!firstObject({}).isValid());
        QCOMPARE(firstObject({7, 8}), QVariant(7));
    }

    void paths()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
        // Three of the five names match, one at each depth, so the search must descend into
        // subdirectories. "four.jsonx" shows that the whole extension is compared, and "five.JSON"
        // that case counts.
        for (const char* name : {"one.json", "a/two.json", "a/b/three.json", "a/b/four.jsonx", "five.JSON"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QStringList found = pathsToFilesInDirectoryAtPath(dir.path(), QStringLiteral("json"));
        QCOMPARE(found.size(), 3);
        QVERIFY(found.contains(dir.filePath(QStringLiteral("a/b/three.json"))));
        QVERIFY(appSupportDirectoryPathForApplication(QStringLiteral("Varnoth")).endsWith(QStringLiteral("/Varnoth")));
        QVERIFY(pathInCachesOrBundleForResourceNamed(QStringLiteral("nothing-by-this-name"), QStringLiteral("plist"))
                    .isEmpty());
    }

    void blockObservation()
    {
        Observed object;
        int first = 0, second = 0;
        // Two observers on the same property get different tokens, so each can be removed without
        // touching the other.
        const QString a =
            addObserverForKeyPath(&object, QStringLiteral("value"), [&](QObject* o, const QVariantMap& change) {
                QCOMPARE(o, &object);
                QCOMPARE(change.value(KVObserverTrampoline::KindKey).toInt(), 1);
                ++first;
            });
        const QString b =
            addObserverForKeyPath(&object, QStringLiteral("value"), [&](QObject*, const QVariantMap&) { ++second; });
        QVERIFY(a != b);
        object.setValue(1);
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
        removeObserverWithBlockToken(&object, a);
        object.setValue(2);
        // After the removal of a, only the second counter moves on the next change.
        QCOMPARE(first, 1);
        QCOMPARE(second, 2);
        // The object's map stays while any observation is left and goes away with the last one.
        QVERIFY(hasObserverMap(&object));
        removeObserverWithBlockToken(&object, b);
        QVERIFY(!hasObserverMap(&object));
        // The expected warning must be announced before the call that causes it. The test also
        // fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "Ignoring attempt to remove non-existent observer on Observed for token ")));
        removeObserverWithBlockToken(&object, b);
        // A key path that names no property of the object is refused with an exception at
        // registration.
        QVERIFY_THROWS_EXCEPTION(OGException, addObserverForKeyPath(&object, QStringLiteral("objectName2"),
                                                                    [](QObject*, const QVariantMap&) {}));
    }

    void blockObservationOnAQueue()
    {
        Observed object;
        QThreadPool pool;
        QSemaphore ran;
        QThread* taskThread = nullptr;
        addObserverForKeyPath(&object, QStringLiteral("value"), &pool, [&](QObject*, const QVariantMap&) {
            // The thread is stored before the semaphore is released, so the test can read it once
            // it has acquired. Waiting matters for another reason: a pointer that is still null
            // would also differ from the current thread, and only tryAcquire proves that the
            // callback ran.
            taskThread = QThread::currentThread();
            ran.release();
        });
        object.setValue(3);
        QVERIFY(ran.tryAcquire(1, 5000));
        QVERIFY(taskThread != QThread::currentThread());
    }

    void savedTokensAndDestruction()
    {
        int calls = 0;
        {
            // Held by a unique_ptr so that the object can be destroyed in the middle of the test
            // while the counter lives on.
            auto object = std::make_unique<Observed>();
            QVERIFY(kvBlockTokens(object.get()).isEmpty());
            QStringList tokens;
            tokens << addObserverForKeyPath(object.get(), QStringLiteral("value"),
                                            [&](QObject*, const QVariantMap&) { ++calls; });
            tokens << addObserverForKeyPath(object.get(), QStringLiteral("value"),
                                            [&](QObject*, const QVariantMap&) { ++calls; });
            setKVBlockTokens(object.get(), tokens);
            QCOMPARE(kvBlockTokens(object.get()), tokens);
            object->setValue(1);
            QCOMPARE(calls, 2);
            // Removes the observation behind each saved token and empties the saved list, so the
            // next change leaves the count at 2.
            removeAllObservationsWithSavedTokens(object.get());
            QVERIFY(kvBlockTokens(object.get()).isEmpty());
            QVERIFY(!hasObserverMap(object.get()));
            object->setValue(2);
            QCOMPARE(calls, 2);
            addObserverForKeyPath(object.get(), QStringLiteral("value"),
                                  [&](QObject*, const QVariantMap&) { ++calls; });
            // The object goes away with an observation still in place: it is forgotten with it.
            const QObject* address = object.get();
            object.reset();
            QVERIFY(!hasObserverMap(address));
        }
    }
};

// Both Q_OBJECT classes are defined in a .cpp file, so the code moc generates for them has to be
// included below, after their full definitions.
VARNOTH_TEST_GUILESS_MAIN(TestTarnquistLib)
#include "tst_tarnquistlib.moc"
