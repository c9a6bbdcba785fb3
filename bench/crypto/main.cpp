// Encrypts, decrypts and digests 100 MB with the library's own operations and
// does the same work with OpenSSL's EVP interface directly, in one call over
// the whole buffer, as the baseline.
#include "foundation/CryptographyExtensions.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <utility>

namespace {

constexpr qsizetype BufferSize = 100 * 1024 * 1024;
constexpr int Repeats = 5;
const QString Passphrase = QStringLiteral("benchmark passphrase");

// Ours and the baseline alternate, so that a change in the machine's load
// falls on both; each keeps its best (least disturbed) run, in seconds.
std::pair<double, double> bestTimes(const std::function<void()>& ours, const std::function<void()>& baseline)
{
    auto seconds = [](const std::function<void()>& work) {
        QElapsedTimer timer;
        timer.start();
        work();
        return double(timer.nsecsElapsed()) / 1e9;
    };
    double bestOurs = 1e300;
    double bestBaseline = 1e300;
    for (int i = 0; i < Repeats; ++i) {
        bestOurs = std::min(bestOurs, seconds(ours));
        bestBaseline = std::min(bestBaseline, seconds(baseline));
    }
    return {bestOurs, bestBaseline};
}

QByteArray evpCipher(bool encrypt, const QByteArray& input, const unsigned char* key, const unsigned char* iv)
{
    QByteArray output;
    output.resize(input.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    EVP_CipherUpdate(context, out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                     int(input.size()));
    EVP_CipherFinal_ex(context, out + written, &finalWritten);
    EVP_CIPHER_CTX_free(context);
    output.truncate(written + finalWritten);
    return output;
}

void report(const char* figure, double ourSeconds, double baselineSeconds)
{
    const double megabytes = double(BufferSize) / (1024.0 * 1024.0);
    std::printf("%s %.1f MB/s\n", figure, megabytes / ourSeconds);
    std::printf("%s.openssl %.1f MB/s\n", figure, megabytes / baselineSeconds);
    std::printf("%s.slowdown %.3f\n", figure, ourSeconds / baselineSeconds);
}

} // namespace

int main()
{
    // Keep freed 100 MB buffers in the heap instead of returning them to the
    // system: otherwise every run pays fresh page faults for its output,
    // which on a loaded or virtual machine drowns the cipher's own time.
    // Both sides allocate their output alike, so both profit alike.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);

    QByteArray plaintext(BufferSize, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (char& c : plaintext) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = char(state);
    }

    unsigned char key[32];
    unsigned char iv[16];
    const QByteArray material = Passphrase.toUtf8();
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), nullptr, reinterpret_cast<const unsigned char*>(material.constData()),
                   int(material.size()), 1, key, iv);

    QByteArray ours;
    QByteArray theirs;
    const auto [encrypt, encryptBaseline] =
        bestTimes([&] { ours = *dataEncryptedUsingCipher(plaintext, OGCryptography::AES256CBC, Passphrase); },
                  [&] { theirs = evpCipher(true, plaintext, key, iv); });
    if (ours != theirs) {
        std::fprintf(stderr, "crypto: ciphertexts differ\n");
        return 1;
    }

    QByteArray decrypted;
    QByteArray baselineDecrypted;
    const auto [decrypt, decryptBaseline] =
        bestTimes([&] { decrypted = *dataDecryptedUsingCipher(ours, OGCryptography::AES256CBC, Passphrase); },
                  [&] { baselineDecrypted = evpCipher(false, theirs, key, iv); });
    if (decrypted != plaintext || baselineDecrypted != plaintext) {
        std::fprintf(stderr, "crypto: decryption differs\n");
        return 1;
    }

    QByteArray digest;
    unsigned char baselineDigest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const auto [sha1, sha1Baseline] = bestTimes([&] { digest = sha1Digest(plaintext); },
                                                [&] {
                                                    EVP_Digest(plaintext.constData(), size_t(plaintext.size()),
                                                               baselineDigest, &digestLength, EVP_sha1(), nullptr);
                                                });
    if (digest != QByteArray(reinterpret_cast<const char*>(baselineDigest), int(digestLength))) {
        std::fprintf(stderr, "crypto: digests differ\n");
        return 1;
    }

    report("aes256cbc.encrypt", encrypt, encryptBaseline);
    report("aes256cbc.decrypt", decrypt, decryptBaseline);
    report("sha1", sha1, sha1Baseline);
    return 0;
}
