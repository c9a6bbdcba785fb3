#include "platform/core/OpenSslLibrary.h"

#include <openssl/opensslv.h>

#include <dlfcn.h>

#define OG_OPENSSL_STRINGIFY2(x) #x
#define OG_OPENSSL_STRINGIFY(x) OG_OPENSSL_STRINGIFY2(x)

namespace OpenSslLibrary {

namespace {

// OpenSSL 3 names its shared library's version as a number; the libraries
// before it, as a string.
#if defined(OPENSSL_SHLIB_VERSION)
constexpr char LibraryName[] = "libcrypto.so." OG_OPENSSL_STRINGIFY(OPENSSL_SHLIB_VERSION);
#else
constexpr char LibraryName[] = "libcrypto.so." SHLIB_VERSION_NUMBER;
#endif

// Reads the loader's last message, which also clears it.
QString loaderMessage()
{
    const char* message = ::dlerror();
    return message ? QString::fromLocal8Bit(message) : QString();
}

template <typename Function>
bool resolve(void* library, const char* file, const char* name, Function& function, QString* failure)
{
    ::dlerror();
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function)
        return true;
    const QString message = loaderMessage();
    *failure = message.isEmpty() ? QStringLiteral("%1 has no function %2").arg(QLatin1String(file), QLatin1String(name))
                                 : message;
    return false;
}

} // namespace

const char* libraryName()
{
    return LibraryName;
}

Loaded loadLibrary(const char* name)
{
    Loaded loaded;
    // Lazy: libcrypto's own calls are bound as they are first made, not all
    // at once. Local: its symbols serve only this table, and nothing loaded
    // later binds to them by accident.
    void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        loaded.failure = loaderMessage();
        if (loaded.failure.isEmpty())
            loaded.failure = QStringLiteral("%1 could not be loaded").arg(QLatin1String(name));
        return loaded;
    }
    Functions functions{};
    QString failure;
    const bool ok = resolve(library, name, "EVP_CIPHER_CTX_new", functions.cipherContextNew, &failure)
                    && resolve(library, name, "EVP_CIPHER_CTX_free", functions.cipherContextFree, &failure)
                    && resolve(library, name, "EVP_CIPHER_CTX_set_padding", functions.cipherContextSetPadding, &failure)
                    && resolve(library, name, "EVP_CipherInit_ex", functions.cipherInit, &failure)
                    && resolve(library, name, "EVP_CipherUpdate", functions.cipherUpdate, &failure)
                    && resolve(library, name, "EVP_CipherFinal_ex", functions.cipherFinal, &failure)
                    && resolve(library, name, "EVP_aes_256_cbc", functions.aes256cbc, &failure)
                    && resolve(library, name, "EVP_Digest", functions.digest, &failure)
                    && resolve(library, name, "EVP_md5", functions.md5, &failure)
                    && resolve(library, name, "EVP_sha1", functions.sha1, &failure)
                    && resolve(library, name, "EVP_sha256", functions.sha256, &failure)
                    && resolve(library, name, "EVP_sha512", functions.sha512, &failure);
    if (!ok) {
        ::dlclose(library);
        loaded.failure = failure;
        return loaded;
    }
    // Never closed: the functions stay valid for the life of the process.
    loaded.functions = functions;
    return loaded;
}

const Loaded& cryptoLibrary()
{
    // Initialised once, by the first thread to get here; the others wait.
    static const Loaded loaded = loadLibrary(LibraryName);
    return loaded;
}

} // namespace OpenSslLibrary
