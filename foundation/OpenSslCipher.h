#pragma once

// OpenSSL's libcrypto for the one cipher of the library (AES-256-CBC), loaded
// with dlopen when data is first encrypted or decrypted: no start encrypts
// anything, and mapping and relocating libcrypto costs every start that links
// it. Only foundation/CryptographyExtensions.cpp uses it; digests come from
// QCryptographicHash. The OpenSSL headers give the functions' types only.

#include <openssl/evp.h>

#include <QString>

#include <optional>

namespace OpenSslCipher {

// The functions the cipher takes from libcrypto, typed from OpenSSL's own
// prototypes.
struct Functions
{
    decltype(&EVP_CIPHER_CTX_new) cipherContextNew;
    decltype(&EVP_CIPHER_CTX_free) cipherContextFree;
    decltype(&EVP_CIPHER_CTX_set_padding) cipherContextSetPadding;
    decltype(&EVP_CipherInit_ex) cipherInit;
    decltype(&EVP_CipherUpdate) cipherUpdate;
    decltype(&EVP_CipherFinal_ex) cipherFinal;
    decltype(&EVP_aes_256_cbc) aes256cbc;
};

// The versioned name of the libcrypto the headers describe ("libcrypto.so.3"),
// which the dynamic loader finds where it finds any library: never a path.
const char* libraryName();

// The result of loading a library: its functions, or why it could not be
// loaded (the loader's message or the name of a missing function).
struct Loaded
{
    std::optional<Functions> functions;
    QString failure;
};

// libcrypto's functions, loaded on the first call (once, whichever thread
// calls first) and kept for the life of the process.
const Loaded& cryptoLibrary();

// Loads `name` anew, without keeping it: for tests of a failed load. The
// functions of a library that loads stay valid for the life of the process.
Loaded loadLibrary(const char* name);

} // namespace OpenSslCipher
