#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <expected>

// The one symmetric cipher format of the library, and SHA-1 digests.
//
// The cipher is OpenSSL's libcrypto, loaded when data is first encrypted or
// decrypted (platform/core/OpenSslLibrary.h), so that a start maps no
// libcrypto. The key derivation is Qt's SHA-1; the digests are Qt's for small
// inputs and libcrypto's for large ones (platform/core/Digests.h).
//
// Encrypted data is the bare AES-256-CBC ciphertext with PKCS #7 padding:
// no header, salt, IV or length. Key and IV both come from the key material
// through CC_BytesToKey (SHA-1, no salt, one round), so the same plaintext
// under the same key material always encrypts to the same bytes, and the
// result is what `openssl enc -aes-256-cbc -md sha1 -nosalt -pass pass:P`
// writes for a non-empty P.
//
// Key material: a null QString passphrase or a null QByteArray key counts as
// missing (code 3001); an empty but non-null one is accepted, and since empty
// material derives nothing, key and IV are then all zero bytes.
// An empty input always gives an empty output, whatever the cipher and key.

namespace OGCryptography {

inline const QString ErrorDomain = QStringLiteral("OGCryptographyErrorDomain");
inline const QString CommonCryptorErrorDomain = QStringLiteral("OGCommonCryptorErrorDomain");

inline const QString AES256CBC = QStringLiteral("AES-256-CBC");

enum : qint64 {
    UnknownCipherError = 3000,
    MissingKeyError = 3001,
    // libcrypto, which the cipher loads when first used, could not be loaded;
    // the failure reason says why.
    CipherLibraryUnavailableError = 3002,
};

// Status codes of the cryptor domain, kept as stored errors and logs know them.
enum : qint64 {
    ParamError = -4300,
    BufferTooSmallError = -4301,
    MemoryFailureError = -4302,
    AlignmentError = -4303,
    DecodeError = -4304,
    UnimplementedError = -4305,
};

} // namespace OGCryptography

std::expected<QByteArray, Error> dataEncryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QString& passphrase);
std::expected<QByteArray, Error> dataDecryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QString& passphrase);
std::expected<QByteArray, Error> dataEncryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QByteArray& key);
std::expected<QByteArray, Error> dataDecryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                          const QByteArray& key);
// A literal is a passphrase, never raw key bytes.
inline std::expected<QByteArray, Error> dataEncryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                                 const char* passphrase)
{
    return dataEncryptedUsingCipher(data, cipherName, passphrase ? QString::fromUtf8(passphrase) : QString());
}
inline std::expected<QByteArray, Error> dataDecryptedUsingCipher(const QByteArray& data, const QString& cipherName,
                                                                 const char* passphrase)
{
    return dataDecryptedUsingCipher(data, cipherName, passphrase ? QString::fromUtf8(passphrase) : QString());
}

// The 20-byte SHA-1 digest, and the same as 40 upper-case hexadecimal digits.
QByteArray sha1Digest(const QByteArray& data);
QString sha1DigestString(const QByteArray& data);
// Strings are digested as their UTF-8 bytes.
QByteArray sha1Digest(const QString& string);
QString sha1DigestString(const QString& string);
inline QByteArray sha1Digest(const char* utf8)
{
    return sha1Digest(QByteArray(utf8));
}
inline QString sha1DigestString(const char* utf8)
{
    return sha1DigestString(QByteArray(utf8));
}

// Overwrites the bytes of a secret (key, digest, password) in place, in a way
// the compiler may not drop as a dead store, then empties the array. A copy
// that shares the bytes detaches first, so erase the last holder.
void secureErase(QByteArray& secret);

// EVP_BytesToKey with SHA-1: fills `key` and `iv` (either may be null) from
// `data` and an optional 8-byte `salt`, with `count` digest rounds per block.
// Empty or absent data leaves both buffers as they were.
void CC_BytesToKey(const std::uint8_t* salt, const std::uint8_t* data, std::uint32_t dataLength, unsigned count,
                   std::uint8_t* key, std::size_t keyLength, std::uint8_t* iv, std::size_t ivLength);
