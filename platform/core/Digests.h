#pragma once

#include "platform/core/OpenSslLibrary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

// Digests of bytes (MD5, SHA-1, SHA-256, SHA-512), the same bytes whoever
// computes them: Qt's QCryptographicHash for small inputs, OpenSSL's libcrypto
// (loaded on first use, platform/core/OpenSslLibrary.h) for large ones, where
// it is about three times as fast.
namespace Digests {

// Inputs from this length up are digested by libcrypto when it loads.
//
// Loading libcrypto and setting up its providers costs about 3.5 ms, once;
// from then on it saves about two thirds of a digest's time, some 0.1 ms at
// this length (below 1 KiB Qt is the faster). Small digests, which are all
// a start computes (the search index's policy hash, an object's hash), would
// never win that back and would map libcrypto at every start; a synced blob
// or a file's contents repays it within a few dozen digests.
inline constexpr qsizetype LibcryptoFromLength = 64 * 1024;

// The digest of `data` by `algorithm`. An input of at least
// LibcryptoFromLength by one of the four algorithms above asks `library` for
// libcrypto's functions (any other input never does); when it has none or
// its digest fails, the digest is Qt's. Tests pass a library of their own.
QByteArray hash(QByteArrayView data, QCryptographicHash::Algorithm algorithm,
                const OpenSslLibrary::Loaded& (*library)() = &OpenSslLibrary::cryptoLibrary);

} // namespace Digests
