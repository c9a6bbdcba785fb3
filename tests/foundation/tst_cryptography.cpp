// The encrypted format and the digests are checked against the openssl
// command-line tool, against libcrypto called directly and against a key
// derivation done independently in Python, never against output of our own
// code alone.
#include "foundation/CryptographyExtensions.h"
#include "platform/core/Digests.h"
#include "platform/core/OpenSslLibrary.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/LibcryptoDigests.h"
#include "support/TestPrograms.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Feeds input to the program's standard input and returns its standard output. On failure the
// report is logged and *ok is false, but whatever was printed is still returned, so callers must
// look at ok as well as the bytes.
QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok)
{
    const ProcessResult result = runProcess(program, arguments, {.input = input});
    *ok = result.ok();
    if (!*ok)
        qWarning("%s", result.report().constData());
    return result.out;
}

// Puts "enc" in front of the arguments, which leaves callers free to append options such as -d for
// decryption.
QByteArray openssl(const QStringList& arguments, const QByteArray& input, bool* ok)
{
    return runTool(QStringLiteral("openssl"), QStringList{QStringLiteral("enc")} + arguments, input, ok);
}

// Has openssl derive key and IV from the passphrase. The digest must be named because SHA-1 is not
// the tool's default, and without -nosalt the output would begin with a 16-byte salt header and
// differ on each run, so it could not be compared byte for byte.
QStringList passArguments(const QString& passphrase)
{
    return {QStringLiteral("-aes-256-cbc"), QStringLiteral("-md"),   QStringLiteral("sha1"),
            QStringLiteral("-nosalt"),      QStringLiteral("-pass"), QStringLiteral("pass:") + passphrase};
}

// Gives openssl the finished key and IV as hex, so that it derives nothing itself. This also
// serves key material that cannot be passed as a text argument, such as bytes containing zero.
QStringList rawKeyArguments(const QByteArray& keyHex, const QByteArray& ivHex)
{
    return {QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"), QString::fromLatin1(keyHex), QStringLiteral("-iv"),
            QString::fromLatin1(ivHex)};
}

// Key and IV of EVP_BytesToKey (SHA-1, no salt, one round), derived by
// Python's hashlib from the key material given in hex.
bool pythonDerivedKey(const QByteArray& material, QByteArray* keyHex, QByteArray* ivHex)
{
    // Starting the interpreter is the slow part: once per key material.
    static QHash<QByteArray, QPair<QByteArray, QByteArray>> derived;
    if (const auto found = derived.constFind(material); found != derived.cend()) {
        *keyHex = found->first;
        *ivHex = found->second;
        return true;
    }
    // Each SHA-1 digest covers the digest before it plus the material, and yields 20 bytes. Three
    // rounds give 60 bytes: the first 32 are the key, the next 16 the IV, and the last 12 are
    // dropped.
    const QString script = QStringLiteral("import hashlib,sys\n"
                                          "p=bytes.fromhex(sys.stdin.read().strip())\n"
                                          "out=b''; d=b''\n"
                                          "while len(out)<48:\n"
                                          "    d=hashlib.sha1(d+p).digest(); out+=d\n"
                                          "print(out[:32].hex()); print(out[32:48].hex())\n");
    bool ok = false;
    // The material travels as hex, so zero bytes and bytes that are not text survive the script's
    // text-mode standard input.
    const QByteArray output = runTool(pythonExecutable(), {QStringLiteral("-c"), script}, material.toHex(), &ok);
    const QList<QByteArray> lines = output.trimmed().split('\n');
    if (!ok || lines.size() != 2)
        return false;
    *keyHex = lines[0].trimmed();
    *ivHex = lines[1].trimmed();
    // Only a successful derivation gets this far, so a failed run is tried again by the next row
    // instead of being remembered.
    derived.insert(material, {*keyHex, *ivHex});
    return true;
}

// Returns pseudo-random bytes that depend on the length alone: the seed is computed from it,
// wrapping at 32 bits. Calls with equal lengths agree, so a failing row can be repeated with the
// same data.
QByteArray plaintextOfLength(int length)
{
    // Leaving the bytes uninitialized is fine because the loop below writes every one of them.
    QByteArray bytes(length, Qt::Uninitialized);
    QRandomGenerator generator(quint32(length) * 2654435761u + 7);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// 15, 16 and 17 lie around the AES block size of 16, where the amount of padding changes; 0 is the
// case that our functions treat differently from openssl.
const QList<int> lengths{0, 1, 15, 16, 17, 1024, 1025, 1024 * 1024};

// AES-256-CBC of libcrypto, linked into this test and called directly, with
// key and IV from OpenSSL's own EVP_BytesToKey (SHA-1, no salt, one round).
QByteArray libcryptoCipher(bool encrypt, const QByteArray& input, const QByteArray& material, bool* ok)
{
    *ok = false;
    unsigned char key[32], iv[16];
    // The return value is the key length in bytes, 32 for AES-256, and 0 on an error.
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), nullptr,
                       reinterpret_cast<const unsigned char*>(material.constData()), int(material.size()), 1, key, iv)
        != 32)
        return {};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Padding adds between 1 and 16 bytes, so one block more than the input is enough room in both
    // directions.
    QByteArray out(input.size() + 16, '\0');
    int written = 0, finalWritten = 0;
    // The chain stops at the first call that fails. The final call writes behind what the update
    // wrote: encrypting 17 bytes gives 16 from the update and 16 from the final call, 32 in a
    // buffer of 33.
    const bool done =
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1
        && EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                            reinterpret_cast<const unsigned char*>(input.constData()), int(input.size()))
               == 1
        && EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &finalWritten) == 1;
    // Freed before the result is looked at, so that the failing path releases the context too.
    EVP_CIPHER_CTX_free(context);
    if (!done)
        return {};
    *ok = true;
    out.truncate(written + finalWritten);
    return out;
}

// Libraries for Digests::hash that count how often they are asked for and
// how often their digest runs: libcrypto as loaded, libcrypto whose digest
// fails, and a library that could not be loaded.
struct LibraryCalls
{
    int asked = 0;
    int digests = 0;
};
// Shared by the functions below because a digest of EVP_Digest's signature has no parameter
// through which a counter could be passed. A test has to reset it before it counts.
LibraryCalls libraryCalls;

// Counts the call and passes it on to the real digest. It must go through cryptoLibrary() and not
// countedLibcrypto(), whose digest is this very function and would recurse without end. No check
// of functions is needed, since libcryptoWithDigest installs this only where they are present.
int countedDigest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                  ENGINE* engine)
{
    ++libraryCalls.digests;
    return OpenSslLibrary::cryptoLibrary().functions->digest(data, count, md, size, type, engine);
}

// Reports failure the way EVP_Digest does, with 0, and leaves md and size untouched. Correct bytes
// can therefore only come from a fallback in Digests::hash.
int failingDigest(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*)
{
    ++libraryCalls.digests;
    return 0;
}

// Gives libcrypto's function table with the digest entry replaced. If the library did not load,
// there is no table to change and the failure is passed on as it is. Taking the type from
// EVP_Digest makes the compiler reject a replacement whose signature differs.
OpenSslLibrary::Loaded libcryptoWithDigest(decltype(&EVP_Digest) digest)
{
    OpenSslLibrary::Loaded loaded = OpenSslLibrary::cryptoLibrary();
    if (loaded.functions)
        loaded.functions->digest = digest;
    return loaded;
}

const OpenSslLibrary::Loaded& countedLibcrypto()
{
    // The count stands outside the static initializer: the table is built once, but each request
    // is counted. The static also keeps the returned reference valid after the function ends.
    ++libraryCalls.asked;
    static const OpenSslLibrary::Loaded loaded = libcryptoWithDigest(&countedDigest);
    return loaded;
}

const OpenSslLibrary::Loaded& libcryptoWhoseDigestFails()
{
    ++libraryCalls.asked;
    static const OpenSslLibrary::Loaded loaded = libcryptoWithDigest(&failingDigest);
    return loaded;
}

const OpenSslLibrary::Loaded& missingLibcrypto()
{
    ++libraryCalls.asked;
    // The static remembers the failed load too, so the loader is tried once however many rows ask.
    static const OpenSslLibrary::Loaded loaded = OpenSslLibrary::loadLibrary("libvarnoth-no-such-crypto.so.0");
    return loaded;
}

struct DigestLibrary
{
    const char* name;
    const OpenSslLibrary::Loaded& (*library)();
    bool digests; // whether its digest runs at all
};
// Test rows carry an index into this table, as they do for digestAlgorithms, and look the entry up
// again when they run.
const DigestLibrary digestLibraries[] = {
    {"libcrypto", &countedLibcrypto, true},
    {"failing-digest", &libcryptoWhoseDigestFails, true},
    {"no-libcrypto", &missingLibcrypto, false},
};

struct DigestAlgorithm
{
    const char* name;
    QCryptographicHash::Algorithm algorithm;
    const EVP_MD* (*libcrypto)();
    bool fromLibcrypto; // whether a large input goes to libcrypto
};
const DigestAlgorithm digestAlgorithms[] = {
    {"md5", QCryptographicHash::Md5, &EVP_md5, true},
    {"sha1", QCryptographicHash::Sha1, &EVP_sha1, true},
    {"sha256", QCryptographicHash::Sha256, &EVP_sha256, true},
    {"sha512", QCryptographicHash::Sha512, &EVP_sha512, true},
    // Qt's whatever the length.
    {"sha3-256", QCryptographicHash::Sha3_256, &EVP_sha3_256, false},
};

} // namespace

// The cipher tests work in both directions: the reference decrypts our output, and we decrypt the
// reference's. As no salt is used, equal input and key material must also give equal ciphertext,
// which catches differences that a round trip through our own code would hide.
class tst_cryptography : public QObject
{
    Q_OBJECT

private slots:
    void passphraseAgainstOpenSSL_data();
    void passphraseAgainstOpenSSL();
    void binaryKeyAgainstOpenSSL_data();
    void binaryKeyAgainstOpenSSL();
    void emptyKeyMaterialUsesZeroKeyAndIV();
    void cipherAgainstLibcryptoDirectly_data();
    void cipherAgainstLibcryptoDirectly();
    void libcryptoIsTheVersionOfTheHeaders();
    void libcryptoThatFailsToLoadIsReported();
    void errors();
    void wrongKeyFailsToDecode();
    void derivationMatchesOpenSSLWithSaltAndRounds_data();
    void derivationMatchesOpenSSLWithSaltAndRounds();
    void sha1Vectors_data();
    void sha1Vectors();
    void sha1OfStringIsDigestOfUtf8();
    void sha1AroundTheLibcryptoThreshold_data();
    void sha1AroundTheLibcryptoThreshold();
    void largeDigestsAloneAskForLibcrypto_data();
    void largeDigestsAloneAskForLibcrypto();
};

void tst_cryptography::passphraseAgainstOpenSSL_data()
{
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<int>("length");
    const QList<QPair<const char*, QString>> passphrases{
        {"short", QStringLiteral("P")},
        {"words", QStringLiteral("correct horse battery staple")},
        {"utf8", QStringLiteral("p\u00e4ssw\u00f6rd \u65e5\u672c")},
        {"long", QString(100, QLatin1Char('x')) + QStringLiteral("!$%&'\"")},
    };
    // Four passphrases and eight lengths make 32 rows, named for example "short-0" or "utf8-1024".
    for (const auto& [name, passphrase] : passphrases)
        for (int length : lengths)
            QTest::addRow("%s-%d", name, length) << passphrase << length;
}

void tst_cryptography::passphraseAgainstOpenSSL()
{
    QFETCH(QString, passphrase);
    QFETCH(int, length);
    const QByteArray plaintext = plaintextOfLength(length);

    const auto ours = dataEncryptedUsingCipher(plaintext, OGCryptography::AES256CBC, passphrase);
    QVERIFY_OK(ours);
    bool ok = false;
    if (length == 0) {
        // Empty stays empty here; openssl writes one padding block, which we read back as empty.
        QVERIFY(ours->isEmpty());
    } else {
        // Padding is always added, so whole blocks grow by another one: 15 bytes become 16, while
        // 16 and 17 both become 32.
        QCOMPARE(ours->size(), 16 * (length / 16 + 1));
        const QByteArray theirPlaintext = openssl(passArguments(passphrase) << QStringLiteral("-d"), *ours, &ok);
        QVERIFY(ok);
        QVERIFY(theirPlaintext == plaintext);
    }

    const QByteArray theirs = openssl(passArguments(passphrase), plaintext, &ok);
    QVERIFY(ok);
    // For empty input the two differ by design, 16 bytes of padding from openssl against none from
    // us, so the bytes are compared only for other lengths. The decryption below runs for both.
    if (length > 0)
        QVERIFY(theirs == *ours);
    const auto decrypted = dataDecryptedUsingCipher(theirs, OGCryptography::AES256CBC, passphrase);
    QVERIFY_OK(decrypted);
    QVERIFY(*decrypted == plaintext);
}

void tst_cryptography::binaryKeyAgainstOpenSSL_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("length");
    QByteArray random32 = plaintextOfLength(32);
    random32[5] = '\0'; // a zero byte inside the material must not cut it short
    const QList<QPair<const char*, QByteArray>> keys{
        {"zero-byte", QByteArray(1, '\0')},
        {"random32", random32},
        {"high-bytes", QByteArray(200, char(0xFF))},
    };
    // Length 0 is left out because empty input never reaches the key. The largest two inputs take
    // the cipher past 64 KiB; 65553 is 65536 + 17, so it does not end on a block boundary.
    for (const auto& [name, key] : keys)
        for (int length : {1, 16, 1025, 65553, 1024 * 1024})
            QTest::addRow("%s-%d", name, length) << key << length;
}

void tst_cryptography::binaryKeyAgainstOpenSSL()
{
    QFETCH(QByteArray, key);
    QFETCH(int, length);
    QByteArray keyHex, ivHex;
    // A command-line argument cannot hold a zero byte, so openssl could not be given this material
    // as a password. Python derives the key and IV instead, and openssl receives them ready-made.
    QVERIFY(pythonDerivedKey(key, &keyHex, &ivHex));
    const QByteArray plaintext = plaintextOfLength(length);

    const auto ours = dataEncryptedUsingCipher(plaintext, OGCryptography::AES256CBC, key);
    QVERIFY_OK(ours);
    bool ok = false;
    QVERIFY(openssl(rawKeyArguments(keyHex, ivHex) << QStringLiteral("-d"), *ours, &ok) == plaintext);
    QVERIFY(ok);

    const QByteArray theirs = openssl(rawKeyArguments(keyHex, ivHex), plaintext, &ok);
    QVERIFY(ok);
    QVERIFY(theirs == *ours);
    const auto decrypted = dataDecryptedUsingCipher(theirs, OGCryptography::AES256CBC, key);
    QVERIFY_OK(decrypted);
    QVERIFY(*decrypted == plaintext);
}

void tst_cryptography::emptyKeyMaterialUsesZeroKeyAndIV()
{
    // Empty material derives nothing: key and IV stay zero, unlike openssl's
    // own derivation of an empty password. Stored data depends on this.
    const QByteArray zeroKey(64, '0');
    // Both values are hex text and not raw bytes: 64 digits stand for the 32 bytes of the key, 32
    // digits for the 16 bytes of the IV.
    const QByteArray zeroIV(32, '0');
    const QByteArray plaintext = plaintextOfLength(1025);
    bool ok = false;
    const QByteArray theirs = openssl(rawKeyArguments(zeroKey, zeroIV), plaintext, &ok);
    QVERIFY(ok);

    // The strings here are empty but not null. The difference matters, because null key material
    // is refused with error 3001, as errors() checks.
    const auto fromPassphrase = dataEncryptedUsingCipher(plaintext, OGCryptography::AES256CBC, QStringLiteral(""));
    const auto fromKey = dataEncryptedUsingCipher(plaintext, OGCryptography::AES256CBC, QByteArray(""));
    QVERIFY_OK(fromPassphrase);
    QVERIFY_OK(fromKey);
    QVERIFY(*fromPassphrase == theirs);
    QVERIFY(*fromKey == theirs);
    const auto decrypted = dataDecryptedUsingCipher(theirs, OGCryptography::AES256CBC, QString(""));
    QVERIFY_OK(decrypted);
    QVERIFY(*decrypted == plaintext);
}

void tst_cryptography::cipherAgainstLibcryptoDirectly_data()
{
    QTest::addColumn<QByteArray>("material");
    QTest::addColumn<int>("length");
    QByteArray binary = plaintextOfLength(48);
    binary[0] = '\0';
    const QList<QPair<const char*, QByteArray>> materials{
        {"passphrase", QStringLiteral("p\u00e4ssw\u00f6rd").toUtf8()},
        {"binary", binary},
        {"one-byte", QByteArray("k")},
    };
    // No row has length 0: libcrypto would write a block of padding where our function returns
    // nothing, and the comparison would fail.
    for (const auto& [name, material] : materials)
        for (int length : {1, 15, 16, 17, 4096, 64 * 1024 + 3, 300000})
            QTest::addRow("%s-%d", name, length) << material << length;
}

void tst_cryptography::cipherAgainstLibcryptoDirectly()
{
    QFETCH(QByteArray, material);
    QFETCH(int, length);
    const QByteArray plaintext = plaintextOfLength(length);

    const auto ours = dataEncryptedUsingCipher(plaintext, OGCryptography::AES256CBC, material);
    QVERIFY_OK(ours);
    bool ok = false;
    const QByteArray theirs = libcryptoCipher(true, plaintext, material, &ok);
    QVERIFY(ok);
    QVERIFY(*ours == theirs);
    QVERIFY(libcryptoCipher(false, *ours, material, &ok) == plaintext);
    QVERIFY(ok);

    const auto decrypted = dataDecryptedUsingCipher(theirs, OGCryptography::AES256CBC, material);
    QVERIFY_OK(decrypted);
    QVERIFY(*decrypted == plaintext);
    // A passphrase is its UTF-8 bytes.
    const auto fromPassphrase =
        dataEncryptedUsingCipher(plaintext, OGCryptography::AES256CBC, QString::fromUtf8(material));
    QVERIFY_OK(fromPassphrase);
    // Bytes that are not valid UTF-8 become replacement characters in the QString, and the
    // passphrase then stands for other material. Only where the bytes survive the conversion must
    // both overloads agree.
    if (QString::fromUtf8(material).toUtf8() == material)
        QVERIFY(*fromPassphrase == theirs);
}

void tst_cryptography::libcryptoIsTheVersionOfTheHeaders()
{
    // The major version is part of the library's file name, so headers of major version 3 require
    // libcrypto.so.3. Loading another major version beside the linked one would bring in functions
    // that need not match these headers.
    QCOMPARE(QByteArray(OpenSslLibrary::libraryName()), "libcrypto.so." + QByteArray::number(OPENSSL_VERSION_MAJOR));
    const OpenSslLibrary::Loaded& loaded = OpenSslLibrary::cryptoLibrary();
    QVERIFY2(loaded.functions, qPrintable(loaded.failure));
    QVERIFY(loaded.failure.isEmpty());
    // The same library as the one this test links: the same cipher and digest
    // objects.
    QCOMPARE(loaded.functions->aes256cbc(), EVP_aes_256_cbc());
    QCOMPARE(loaded.functions->md5(), EVP_md5());
    QCOMPARE(loaded.functions->sha1(), EVP_sha1());
    QCOMPARE(loaded.functions->sha256(), EVP_sha256());
    QCOMPARE(loaded.functions->sha512(), EVP_sha512());
    // The same object comes back on each call, not an equal copy, so a caller may hold on to the
    // reference.
    QCOMPARE(&OpenSslLibrary::cryptoLibrary(), &loaded);
}

void tst_cryptography::libcryptoThatFailsToLoadIsReported()
{
    // No such library: the loader's message, and no functions.
    OpenSslLibrary::Loaded missing = OpenSslLibrary::loadLibrary("libvarnoth-no-such-crypto.so.0");
    QVERIFY(!missing.functions);
    QVERIFY2(missing.failure.contains(QStringLiteral("libvarnoth-no-such-crypto.so.0")), qPrintable(missing.failure));
    // A library without libcrypto's functions.
    OpenSslLibrary::Loaded other = OpenSslLibrary::loadLibrary("libz.so.1");
    // This library opens but has none of the wanted symbols, so the failure comes from the symbol
    // lookup and names a function instead of the file. The test needs zlib to be installed under
    // this name.
    QVERIFY(!other.functions);
    QVERIFY2(other.failure.contains(QStringLiteral("EVP_CIPHER_CTX_new")), qPrintable(other.failure));
}

void tst_cryptography::errors()
{
    const QByteArray abc("abc");
    // Unknown cipher: the name is compared exactly.
    auto result = dataEncryptedUsingCipher(abc, QStringLiteral("aes-256-cbc"), "P");
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), QStringLiteral("OGCryptographyErrorDomain"));
    QCOMPARE(result.error().code(), 3000);
    QVERIFY(result.error().userInfo().isEmpty());
    // Sixteen bytes are one whole block, so the length is acceptable and only the cipher name can
    // be the reason for the error.
    result = dataDecryptedUsingCipher(QByteArray(16, 'x'), QStringLiteral("DES"), "P");
    QVERIFY(!result);
    QCOMPARE(result.error().code(), 3000);

    // Missing key material.
    result = dataEncryptedUsingCipher(abc, OGCryptography::AES256CBC, QString());
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), QStringLiteral("OGCryptographyErrorDomain"));
    QCOMPARE(result.error().code(), 3001);
    // The null QByteArray counts as missing in the same way as the null QString above; an empty
    // value that is not null would be accepted.
    result = dataDecryptedUsingCipher(QByteArray(16, 'x'), OGCryptography::AES256CBC, QByteArray());
    QVERIFY(!result);
    QCOMPARE(result.error().code(), 3001);

    // Empty input is empty output before any other test.
    for (const QString& cipher : {OGCryptography::AES256CBC, QStringLiteral("nonsense")}) {
        // Key material is null in both calls and one of the ciphers is unknown, so checking either
        // before the length would give error 3001 or 3000 instead of an empty result.
        auto empty = dataEncryptedUsingCipher(QByteArray(), cipher, QString());
        QVERIFY_OK(empty);
        QVERIFY(empty->isEmpty());
        empty = dataDecryptedUsingCipher(QByteArray(), cipher, QByteArray());
        QVERIFY_OK(empty);
        QVERIFY(empty->isEmpty());
    }

    // Ciphertext that is not whole blocks.
    result = dataDecryptedUsingCipher(QByteArray(17, 'x'), OGCryptography::AES256CBC, "P");
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), QStringLiteral("OGCommonCryptorErrorDomain"));
    // A length that is not a multiple of 16 has its own code, separate from the -4304 that
    // wrongKeyFailsToDecode expects for whole blocks that do not decode.
    QCOMPARE(result.error().code(), -4303);

    // Round trip of the smallest cases.
    const auto encrypted = dataEncryptedUsingCipher(abc, OGCryptography::AES256CBC, "P");
    QVERIFY_OK(encrypted);
    QCOMPARE(encrypted->size(), 16);
    QCOMPARE(*dataDecryptedUsingCipher(*encrypted, OGCryptography::AES256CBC, "P"), abc);
}

void tst_cryptography::wrongKeyFailsToDecode()
{
    const auto encrypted =
        dataEncryptedUsingCipher(QByteArray("the secret of a password item"), OGCryptography::AES256CBC, "right");
    QVERIFY_OK(encrypted);
    // A wrong key turns the last block into noise, which the padding check then rejects. By chance
    // noise can end in valid padding, for roughly one key in 256, but with no salt these fixed
    // inputs give the same outcome on each run. Changing the text or the keys could bring such a
    // case about.
    const auto result = dataDecryptedUsingCipher(*encrypted, OGCryptography::AES256CBC, "wrong");
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), QStringLiteral("OGCommonCryptorErrorDomain"));
    QCOMPARE(result.error().code(), -4304);
}

void tst_cryptography::derivationMatchesOpenSSLWithSaltAndRounds_data()
{
    QTest::addColumn<bool>("salted");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<int>("ivLength");
    // Key and IV together need 48 bytes, so three digests of 20 bytes are made and 12 bytes are
    // left over.
    QTest::newRow("aes256") << false << 1 << 32 << 16;
    QTest::newRow("salted") << true << 1 << 32 << 16;
    QTest::newRow("rounds") << true << 3 << 32 << 16;
    // The 24 bytes end inside the second digest, and an IV length of 0 makes the test pass a null
    // pointer for the IV.
    QTest::newRow("key-only") << false << 2 << 24 << 0;
    // 64 + 16 = 80 bytes are exactly four digests, the case where nothing is left over.
    QTest::newRow("long") << true << 1 << 64 << 16;
}

void tst_cryptography::derivationMatchesOpenSSLWithSaltAndRounds()
{
    QFETCH(bool, salted);
    QFETCH(int, count);
    QFETCH(int, keyLength);
    QFETCH(int, ivLength);
    const QByteArray material("key material");
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // EVP_BytesToKey takes its lengths from a cipher; a null cipher-free call
    // is not possible, so compare through a manual expansion of theirs.
    QByteArray expected;
    QByteArray digest;
    while (expected.size() < keyLength + ivLength) {
        // The digest is still empty on the first pass, so the first block is only the material and
        // the salt; later blocks begin with the digest before them.
        QByteArray block =
            digest + material + (salted ? QByteArray(reinterpret_cast<const char*>(salt), 8) : QByteArray());
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLength = 0;
        EVP_Digest(block.constData(), size_t(block.size()), md, &mdLength, EVP_sha1(), nullptr);
        // Starts at 1 because the call above was the first round: a count of 3 hashes the digest
        // twice more, in place.
        for (int i = 1; i < count; ++i)
            EVP_Digest(md, mdLength, md, &mdLength, EVP_sha1(), nullptr);
        digest = QByteArray(reinterpret_cast<const char*>(md), int(mdLength));
        expected += digest;
    }
    // The arrays below have the fixed sizes that AES-256-CBC writes, so only rows with those
    // lengths may enter. This also confirms the manual expansion, which is the sole reference for
    // the other rows.
    if (keyLength == 32 && ivLength == 16) {
        // Where a cipher fits, OpenSSL's own routine is the reference.
        unsigned char key[32], iv[16];
        EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salted ? salt : nullptr,
                       reinterpret_cast<const unsigned char*>(material.constData()), int(material.size()), count, key,
                       iv);
        QCOMPARE(expected.left(32), QByteArray(reinterpret_cast<const char*>(key), 32));
        QCOMPARE(expected.mid(32, 16), QByteArray(reinterpret_cast<const char*>(iv), 16));
    }

    QByteArray key(keyLength, '\0');
    // At least one byte is allocated even when no IV is wanted; in that case null is passed below
    // and the buffer stays unused.
    QByteArray iv(qMax(ivLength, 1), '\0');
    CC_BytesToKey(salted ? salt : nullptr, reinterpret_cast<const std::uint8_t*>(material.constData()),
                  std::uint32_t(material.size()), unsigned(count), reinterpret_cast<std::uint8_t*>(key.data()),
                  std::size_t(keyLength), ivLength ? reinterpret_cast<std::uint8_t*>(iv.data()) : nullptr,
                  std::size_t(ivLength));
    QCOMPARE(key, expected.left(keyLength));
    if (ivLength)
        QCOMPARE(iv, expected.mid(keyLength, ivLength));
}

void tst_cryptography::sha1Vectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest");
    QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    // The 56 bytes leave no room in the 64-byte block for SHA-1's padding, a marker byte and an
    // 8-byte length, so a second block is needed.
    QTest::newRow("448-bit") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                             << QStringLiteral("84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
    // A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    QTest::newRow("million-a") << QByteArray(1000000, 'a')
                               << QStringLiteral("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

void tst_cryptography::sha1Vectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);
    QCOMPARE(sha1DigestString(input), digest);
    // The string form is upper-case hex and the other one raw bytes; fromHex accepts either case.
    QCOMPARE(sha1Digest(input), QByteArray::fromHex(digest.toLatin1()));
    QCOMPARE(sha1Digest(input).size(), 20);
}

void tst_cryptography::sha1OfStringIsDigestOfUtf8()
{
    // The snowman has no Latin-1 code and the umlauts have different bytes there, so hashing
    // anything but the UTF-8 form gives another digest.
    const QString text = QStringLiteral("Gr\u00fc\u00dfe \u2603");
    QCOMPARE(sha1DigestString(text), sha1DigestString(text.toUtf8()));
    QCOMPARE(sha1Digest(text), sha1Digest(text.toUtf8()));
    // A null string is hashed as zero bytes and gives the digest of empty input; unlike null key
    // material it is no error.
    QCOMPARE(sha1DigestString(QString()), QStringLiteral("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
    QCOMPARE(sha1DigestString(QStringLiteral("abc")), QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"));
}

void tst_cryptography::sha1AroundTheLibcryptoThreshold_data()
{
    QTest::addColumn<qsizetype>("length");
    for (qsizetype length : LibcryptoDigests::LengthsAroundTheThreshold)
        QTest::addRow("%lld", qlonglong(length)) << length;
}

void tst_cryptography::sha1AroundTheLibcryptoThreshold()
{
    QFETCH(qsizetype, length);
    const QByteArray input = LibcryptoDigests::inputOfLength(length);
    const QByteArray expected = LibcryptoDigests::digest(EVP_sha1(), input);
    // Makes sure that the reference is a full SHA-1 digest before our result is held against it.
    QCOMPARE(expected.size(), 20);
    QCOMPARE(sha1Digest(input).toHex(), expected.toHex());
    QCOMPARE(sha1DigestString(input), QString::fromLatin1(expected.toHex().toUpper()));
}

void tst_cryptography::largeDigestsAloneAskForLibcrypto_data()
{
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<int>("library");
    QTest::addColumn<qsizetype>("length");
    // Five algorithms, three libraries and five lengths make 75 rows. The last three lengths sit
    // just below, at and just above the threshold, so an off-by-one in the comparison would show.
    for (int a = 0; a < int(std::size(digestAlgorithms)); ++a)
        for (int l = 0; l < int(std::size(digestLibraries)); ++l)
            for (qsizetype length : {qsizetype(0), qsizetype(64), Digests::LibcryptoFromLength - 1,
                                     Digests::LibcryptoFromLength, Digests::LibcryptoFromLength + 1})
                QTest::addRow("%s-%s-%lld", digestAlgorithms[a].name, digestLibraries[l].name, qlonglong(length))
                    << a << l << length;
}

void tst_cryptography::largeDigestsAloneAskForLibcrypto()
{
    QFETCH(int, algorithm);
    QFETCH(int, library);
    QFETCH(qsizetype, length);
    const DigestAlgorithm& digest = digestAlgorithms[algorithm];
    const DigestLibrary& source = digestLibraries[library];
    const QByteArray input = LibcryptoDigests::inputOfLength(length);

    // The counters still hold the counts of the previous row, so they are cleared directly before
    // the one call that is to be measured.
    libraryCalls = {};
    // The library is handed over as a function and not as a loaded object, so hash can decide not
    // to call it at all; that decision is what the counters record.
    const QByteArray ours = Digests::hash(input, digest.algorithm, source.library);
    // The same bytes whoever computed them, libcrypto failing included.
    const QByteArray expected = LibcryptoDigests::digest(digest.libcrypto(), input);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(ours.toHex(), expected.toHex());
    // Only a large input by an algorithm libcrypto is used for asks for the
    // library: small ones must not load it.
    const bool asks = digest.fromLibcrypto && length >= Digests::LibcryptoFromLength;
    QCOMPARE(libraryCalls.asked, asks ? 1 : 0);
    // For a large SHA-256 input the counts asked and digests are 1 and 1 with libcrypto, 1 and 1
    // when its digest fails, and 1 and 0 when the library is missing. For SHA3-256, or one byte
    // below the threshold, both stay 0.
    QCOMPARE(libraryCalls.digests, asks && source.digests ? 1 : 0);
}

VARNOTH_TEST_GUILESS_MAIN(tst_cryptography)
#include "tst_cryptography.moc"
