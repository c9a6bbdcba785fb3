#include "foundation/CryptographyExtensions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// One row of the cipher table: the stored format depends on these values.
struct CipherDescription
{
    const EVP_CIPHER* (*cipher)();
    bool pkcs7Padding;
    std::size_t ivLength;
    std::size_t keyLength;
};

const CipherDescription* cryptorInfoForCipherName(const QString& name)
{
    static const CipherDescription aes256cbc{&EVP_aes_256_cbc, true, 16, 32};
    // Exact, case-sensitive: stored data names its cipher this way.
    if (name == OGCryptography::AES256CBC)
        return &aes256cbc;
    return nullptr;
}

// The input goes through one context in pieces, written straight into the
// result. The piece size changes nothing in the output; pieces much smaller
// than this cost decryption its parallel blocks at every piece boundary.
constexpr int PieceLength = 64 * 1024;
constexpr int BlockLength = 16;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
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

    std::array<std::uint8_t, 64> key{};
    std::array<std::uint8_t, 64> iv{};
    CC_BytesToKey(nullptr, reinterpret_cast<const std::uint8_t*>(keyMaterial.constData()),
                  static_cast<std::uint32_t>(keyMaterial.size()), 1, key.data(), cryptor->keyLength, iv.data(),
                  cryptor->ivLength);

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::unexpected(cryptorError(OGCryptography::MemoryFailureError));
    if (EVP_CipherInit_ex(context.get(), cryptor->cipher(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        return std::unexpected(cryptorError(OGCryptography::ParamError));
    EVP_CIPHER_CTX_set_padding(context.get(), cryptor->pkcs7Padding ? 1 : 0);
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());

    // Ciphertext can never be a partial block; say so before doing the work.
    if (!encrypt && input.size() % BlockLength != 0)
        return std::unexpected(cryptorError(OGCryptography::AlignmentError));

    // The result is written in place: no intermediate buffer to copy from.
    QByteArray result;
    result.resize(input.size() + BlockLength);
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.constData());
    qsizetype produced = 0;
    for (qsizetype offset = 0; offset < input.size(); offset += PieceLength) {
        const int length = static_cast<int>(std::min<qsizetype>(PieceLength, input.size() - offset));
        int written = 0;
        if (EVP_CipherUpdate(context.get(), out + produced, &written, in + offset, length) != 1)
            return std::unexpected(cryptorError(OGCryptography::ParamError));
        produced += written;
    }
    int written = 0;
    if (EVP_CipherFinal_ex(context.get(), out + produced, &written) != 1)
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
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()));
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

    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    bool first = true;
    while (keyLength > 0 || ivLength > 0) {
        EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
        if (!first)
            EVP_DigestUpdate(context, digest, digestLength);
        first = false;
        EVP_DigestUpdate(context, data, dataLength);
        if (salt)
            EVP_DigestUpdate(context, salt, 8);
        EVP_DigestFinal_ex(context, digest, &digestLength);
        for (unsigned round = 1; round < count; ++round) {
            EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
            EVP_DigestUpdate(context, digest, digestLength);
            EVP_DigestFinal_ex(context, digest, &digestLength);
        }
        std::size_t used = 0;
        const std::size_t toKey = std::min<std::size_t>(keyLength, digestLength);
        // Neither buffer may be null when there is something to copy; a null one
        // has length 0 and is skipped (memcpy with a null pointer is undefined
        // even for no bytes).
        if (toKey > 0)
            std::memcpy(key, digest, toKey);
        key += toKey;
        keyLength -= toKey;
        used += toKey;
        const std::size_t toIV = std::min<std::size_t>(ivLength, digestLength - used);
        if (toIV > 0)
            std::memcpy(iv, digest + used, toIV);
        iv += toIV;
        ivLength -= toIV;
    }
    OPENSSL_cleanse(digest, sizeof digest);
    EVP_MD_CTX_free(context);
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
    QByteArray digest(20, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_Digest(data.constData(), static_cast<std::size_t>(data.size()), reinterpret_cast<unsigned char*>(digest.data()),
               &length, EVP_sha1(), nullptr);
    return digest;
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
