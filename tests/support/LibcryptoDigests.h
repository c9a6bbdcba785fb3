#pragma once

// Digests by libcrypto, linked into the test and called directly, to check
// ours against whichever side (Qt or libcrypto) computed them; and inputs
// around the length from which ours are libcrypto's. A test that includes
// this links OpenSSL::Crypto.

#include "platform/core/Digests.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

namespace LibcryptoDigests {

inline QByteArray digest(const EVP_MD* md, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), std::size_t(data.size()), out, &length, md, nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), qsizetype(length));
}

// Just below, at and just above the threshold, and well above it with a
// length that is no multiple of any digest's block.
inline const QList<qsizetype> LengthsAroundTheThreshold{Digests::LibcryptoFromLength - 1, Digests::LibcryptoFromLength,
                                                        Digests::LibcryptoFromLength + 1,
                                                        3 * Digests::LibcryptoFromLength + 77};

// Bytes of every value, different for each length: an error in any block or
// in the padding of the last one changes the digest.
inline QByteArray inputOfLength(qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    QRandomGenerator generator(quint32(length) * 2246822519u + 3);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

} // namespace LibcryptoDigests
