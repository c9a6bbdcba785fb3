#include "foundation/CryptographyExtensions.h"

#include "platform/core/Digests.h"
#include "platform/core/OpenSslLibrary.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string.h>

namespace {

// One row of the cipher table: the stored format depends on these values.
struct CipherDescription
{
    decltype(&EVP_aes_256_cbc) OpenSslLibrary::Functions::*cipher;
    bool pkcs7Padding;
    std::size_t ivLength;
    std::size_t keyLength;
};

const CipherDescription* cryptorInfoForCipherName(const QString& name)
{
    static const CipherDescription aes256cbc{&OpenSslLibrary::Functions::aes256cbc, true, 16, 32};
    // Exact, case-sensitive: stored data names its cipher this way.
    if (name == OGCryptography::AES256CBC)
        return &aes256cbc;
    return nullptr;
}

// Overwrites secret bytes with a call the compiler may not drop as a dead store.
void wipe(void* bytes, std::size_t length)
{
    ::explicit_bzero(bytes, length);
}

// The input goes through one context in pieces, written straight into the
// result. The piece size changes nothing in the output; pieces much smaller
// than this cost decryption its parallel blocks at every piece boundary.
constexpr int PieceLength = 64 * 1024;
constexpr int BlockLength = 16;

struct CipherContextDeleter
{
    decltype(&EVP_CIPHER_CTX_free) freeContext;
    void operator()(EVP_CIPHER_CTX* context) const { freeContext(context); }
};

Error cryptorError(qint64 status)
{
    return Error(OGCryptography::CommonCryptorErrorDomain, status);
}

std::expected<QByteArray, Error> dataEncryptedOrDecrypted(bool encrypt, const QByteArray& input,
                                                          const CipherDescription* cryptor,
                                                          const QByteArray& keyMaterial)
{
    if (input.isEmpty())
        return QByteArray();
    if (!cryptor)
        return std::unexpected(Error(OGCryptography::ErrorDomain, OGCryptography::UnknownCipherError));
    if (keyMaterial.isNull())
        return std::unexpected(Error(OGCryptography::ErrorDomain, OGCryptography::MissingKeyError));

    // Ciphertext can never be a partial block; say so before doing the work.
    if (!encrypt && input.size() % BlockLength != 0)
        return std::unexpected(cryptorError(OGCryptography::AlignmentError));

    // The cipher itself is libcrypto's, loaded when first needed.
    const OpenSslLibrary::Loaded& library = OpenSslLibrary::cryptoLibrary();
    if (!library.functions)
        return std::unexpected(Error::withDescription(OGCryptography::ErrorDomain,
                                                      OGCryptography::CipherLibraryUnavailableError,
                                                      QStringLiteral("The cipher library %1 could not be loaded.")
                                                          .arg(QLatin1String(OpenSslLibrary::libraryName())),
                                                      library.failure));
    const OpenSslLibrary::Functions& openssl = *library.functions;

    std::array<std::uint8_t, 64> key{};
    std::array<std::uint8_t, 64> iv{};
    CC_BytesToKey(nullptr, reinterpret_cast<const std::uint8_t*>(keyMaterial.constData()),
                  static_cast<std::uint32_t>(keyMaterial.size()), 1, key.data(), cryptor->keyLength, iv.data(),
                  cryptor->ivLength);

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(openssl.cipherContextNew(),
                                                                  CipherContextDeleter{openssl.cipherContextFree});
    if (!context) {
        wipe(key.data(), key.size());
        wipe(iv.data(), iv.size());
        return std::unexpected(cryptorError(OGCryptography::MemoryFailureError));
    }
    const int initialised = openssl.cipherInit(context.get(), (openssl.*(cryptor->cipher))(), nullptr, key.data(),
                                               iv.data(), encrypt ? 1 : 0);
    wipe(key.data(), key.size());
    wipe(iv.data(), iv.size());
    if (initialised != 1)
        return std::unexpected(cryptorError(OGCryptography::ParamError));
    openssl.cipherContextSetPadding(context.get(), cryptor->pkcs7Padding ? 1 : 0);

    // The result is written in place: no intermediate buffer to copy from.
    QByteArray result;
    result.resize(input.size() + BlockLength);
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.constData());
    qsizetype produced = 0;
    for (qsizetype offset = 0; offset < input.size(); offset += PieceLength) {
        const int length = static_cast<int>(std::min<qsizetype>(PieceLength, input.size() - offset));
        int written = 0;
        if (openssl.cipherUpdate(context.get(), out + produced, &written, in + offset, length) != 1)
            return std::unexpected(cryptorError(OGCryptography::ParamError));
        produced += written;
    }
    int written = 0;
    if (openssl.cipherFinal(context.get(), out + produced, &written) != 1)
        return std::unexpected(cryptorError(encrypt ? OGCryptography::ParamError : OGCryptography::DecodeError));
    produced += written;
    result.truncate(produced);
    return result;
}

// A null passphrase is missing key material; an empty one is empty material,
// which must stay distinguishable from null after the conversion.
QByteArray keyMaterialOfPassphrase(const QString& passphrase)
{
    if (passphrase.isNull())
        return QByteArray();
    QByteArray utf8 = passphrase.toUtf8();
    return utf8.isNull() ? QByteArray("") : utf8;
}

} // namespace

void secureErase(QByteArray& secret)
{
    if (!secret.isEmpty())
        wipe(secret.data(), static_cast<std::size_t>(secret.size()));
    secret.clear();
}

void CC_BytesToKey(const std::uint8_t* salt, const std::uint8_t* data, std::uint32_t dataLength, unsigned count,
                   std::uint8_t* key, std::size_t keyLength, std::uint8_t* iv, std::size_t ivLength)
{
    if (!data || dataLength == 0)
        return;
    if (!key)
        keyLength = 0;
    if (!iv)
        ivLength = 0;
    count = std::max(count, 1u);

    QCryptographicHash hash(QCryptographicHash::Sha1);
    std::array<char, 20> digest{};
    bool first = true;
    while (keyLength > 0 || ivLength > 0) {
        hash.reset();
        if (!first)
            hash.addData(QByteArrayView(digest.data(), digest.size()));
        first = false;
        hash.addData(QByteArrayView(data, dataLength));
        if (salt)
            hash.addData(QByteArrayView(salt, 8));
        std::memcpy(digest.data(), hash.resultView().data(), digest.size());
        for (unsigned round = 1; round < count; ++round) {
            hash.reset();
            hash.addData(QByteArrayView(digest.data(), digest.size()));
            std::memcpy(digest.data(), hash.resultView().data(), digest.size());
        }
        std::size_t used = 0;
        const std::size_t toKey = std::min<std::size_t>(keyLength, digest.size());
        // Neither buffer may be null when there is something to copy; a null one
        // has length 0 and is skipped (memcpy with a null pointer is undefined
        // even for no bytes).
        if (toKey > 0)
            std::memcpy(key, digest.data(), toKey);
        key += toKey;
        keyLength -= toKey;
        used += toKey;
        const std::size_t toIV = std::min<std::size_t>(ivLength, digest.size() - used);
        if (toIV > 0)
            std::memcpy(iv, digest.data() + used, toIV);
        iv += toIV;
        ivLength -= toIV;
    }
    wipe(digest.data(), digest.size());
    // The hash's state holds the last digest: start it afresh.
    hash.reset();
}

std::expected<QByteArray, Error> dataEncryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QString& passphrase)
{
    return dataEncryptedOrDecrypted(true, data, cryptorInfoForCipherName(cipherName),
                                    keyMaterialOfPassphrase(passphrase));
}

std::expected<QByteArray, Error> dataDecryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QString& passphrase)
{
    return dataEncryptedOrDecrypted(false, data, cryptorInfoForCipherName(cipherName),
                                    keyMaterialOfPassphrase(passphrase));
}

std::expected<QByteArray, Error> dataEncryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QByteArray& key)
{
    return dataEncryptedOrDecrypted(true, data, cryptorInfoForCipherName(cipherName), key);
}

std::expected<QByteArray, Error> dataDecryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QByteArray& key)
{
    return dataEncryptedOrDecrypted(false, data, cryptorInfoForCipherName(cipherName), key);
}

QByteArray sha1Digest(const QByteArray& data)
{
    return Digests::hash(data, QCryptographicHash::Sha1);
}

QString sha1DigestString(const QByteArray& data)
{
    return QString::fromLatin1(sha1Digest(data).toHex().toUpper());
}

QByteArray sha1Digest(const QString& string)
{
    return sha1Digest(string.toUtf8());
}

QString sha1DigestString(const QString& string)
{
    return sha1DigestString(string.toUtf8());
}
