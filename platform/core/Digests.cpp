/*
 * Tries libcrypto for long inputs and falls back to Qt. The algorithm is first mapped to a pointer
 * to a member of the function table, so finding out whether libcrypto could serve loads nothing.
 */
#include "platform/core/Digests.h"

namespace Digests {

namespace {

using DigestGetter = decltype(&EVP_sha1) OpenSslLibrary::Functions::*;

// Where libcrypto's table names `algorithm`; null for one it is not asked for.
DigestGetter libcryptoDigest(QCryptographicHash::Algorithm algorithm)
{
    switch (algorithm) {
    case QCryptographicHash::Md5:
        return &OpenSslLibrary::Functions::md5;
    case QCryptographicHash::Sha1:
        return &OpenSslLibrary::Functions::sha1;
    case QCryptographicHash::Sha256:
        return &OpenSslLibrary::Functions::sha256;
    case QCryptographicHash::Sha512:
        return &OpenSslLibrary::Functions::sha512;
    default:
        return nullptr;
    }
}

} // namespace

QByteArray hash(QByteArrayView data, QCryptographicHash::Algorithm algorithm,
                const OpenSslLibrary::Loaded& (*library)())
{
    const DigestGetter getter = libcryptoDigest(algorithm);
    // The cheap tests come first: 65535 bytes never call library(), 65536 bytes of SHA-256 do.
    if (getter && data.size() >= LibcryptoFromLength) {
        if (const auto& functions = library().functions) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            // The buffer fits the longest digest and digest() sets the real length, so only that
            // many bytes are returned. Any result but 1 falls through to Qt.
            if (functions->digest(data.data(), std::size_t(data.size()), digest, &length, ((*functions).*getter)(),
                                  nullptr)
                == 1)
                return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
        }
    }
    return QCryptographicHash::hash(data, algorithm);
}

} // namespace Digests
