#pragma once

// OpenSSL's libcrypto, loaded with dlopen when first needed: for the cipher
// of encrypted data and for digests of large inputs. No start encrypts
// anything or digests anything large, and mapping and relocating libcrypto
// (and setting up its providers) costs every start of a program that links
// it. The program's libraries therefore link none of it and take its
// functions from this one table, loaded once per process. The OpenSSL headers
// give the functions' types only.

#include <openssl/evp.h>

#include <QString>

#include <optional>

namespace OpenSslLibrary {

// The functions taken from libcrypto, typed from OpenSSL's own prototypes.
struct Functions
{
    // AES-256-CBC (foundation/CryptographyExtensions.cpp).
    decltype(&EVP_CIPHER_CTX_new) cipherContextNew;
    decltype(&EVP_CIPHER_CTX_free) cipherContextFree;
    decltype(&EVP_CIPHER_CTX_set_padding) cipherContextSetPadding;
    decltype(&EVP_CipherInit_ex) cipherInit;
    decltype(&EVP_CipherUpdate) cipherUpdate;
    decltype(&EVP_CipherFinal_ex) cipherFinal;
    decltype(&EVP_aes_256_cbc) aes256cbc;
    // One-shot digests (platform/core/Digests.h).
    decltype(&EVP_Digest) digest;
    decltype(&EVP_md5) md5;
    decltype(&EVP_sha1) sha1;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_sha512) sha512;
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
// calls first; the others wait for it) and kept for the life of the process.
const Loaded& cryptoLibrary();

// Loads `name` anew, without keeping it: for tests of a failed load. The
// functions of a library that loads stay valid for the life of the process.
Loaded loadLibrary(const char* name);

} // namespace OpenSslLibrary
