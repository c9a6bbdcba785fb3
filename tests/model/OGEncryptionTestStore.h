#pragma once

#include "LibraryStack.h"

#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGEncryptionKeyServices.h"
#include "model/OGInterfaceServices.h"
#include "model/OGScriptedPasswordPanels.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/ErrorExtensions.h"
#include "support/ExternalProcess.h"
#include "support/TestServices.h"

#include <QHash>
#include <QList>
#include <QTemporaryFile>
#include <QTest>
#include <memory>
#include <optional>

// The keychain and the policies as the store layer would answer them, kept
// in memory so that each case sets exactly what it needs.
struct OGEncryptionTestStore
{
    QHash<QString, bool> policies;
    std::optional<QString> applicationPassword;
    std::optional<QString> deviceSyncPassword;
    bool keychainCancels = false;
    int applicationPasswordReads = 0;
    QList<Error> presented;

    // The error presenter stays until the store is replaced or goes.
    void install()
    {
        OGEncryptionKeyServices services;
        services.policyForKey = [this](const QString& key) { return policies.value(key); };
        services.isApplicationPasswordStoredInKeychain = [this] { return applicationPassword.has_value(); };
        services.getApplicationPassword = [this](bool) -> std::expected<QString, Error> {
            ++applicationPasswordReads;
            if (keychainCancels)
                return std::unexpected(Error(Error::CocoaDomain, UserCancelledError));
            if (!applicationPassword)
                return std::unexpected(Error(OSStatusErrorDomain, -25300));
            return *applicationPassword;
        };
        services.setApplicationPassword = [this](const QString& password) -> std::expected<void, Error> {
            applicationPassword = password;
            return {};
        };
        services.updateApplicationPassword = [this](const QString& password) -> std::expected<void, Error> {
            if (applicationPassword)
                applicationPassword = password;
            return {};
        };
        services.getDeviceSyncPassword = [this](bool) -> std::expected<QString, Error> {
            if (keychainCancels)
                return std::unexpected(Error(Error::CocoaDomain, UserCancelledError));
            if (!deviceSyncPassword)
                return std::unexpected(Error(OSStatusErrorDomain, -25300));
            return *deviceSyncPassword;
        };
        services.updateDeviceSyncPassword = [this](const QString& password) -> std::expected<void, Error> {
            if (deviceSyncPassword)
                deviceSyncPassword = password;
            return {};
        };
        OGEncryptionKeyServices::install(std::move(services));
        installed = std::make_unique<TestServices>();
        installed->install(&OGInterfaceServices::setErrorPresenter,
                           [this](const Error& error) { presented.append(error); });
    }

    std::unique_ptr<TestServices> installed;
};

// Decrypts with the openssl command, under raw key material (the master key)
// as the passphrase, as `openssl enc -d -aes-256-cbc -md sha1 -nosalt` reads
// it from a file. openssl reads a passphrase file only up to its first line
// end or NUL byte; key material holding one of those goes in as the key and
// IV that Python's hashlib derives from it (EVP_BytesToKey, SHA-1, no salt).
inline std::optional<QByteArray> opensslDecrypt(const QByteArray& ciphertext, const QByteArray& keyMaterial)
{
    QStringList arguments = {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc")};
    QTemporaryFile passFile;
    if (!keyMaterial.contains('\n') && !keyMaterial.contains('\0')) {
        if (!passFile.open() || passFile.write(keyMaterial) != keyMaterial.size())
            return std::nullopt;
        passFile.flush();
        arguments << QStringLiteral("-md") << QStringLiteral("sha1") << QStringLiteral("-nosalt")
                  << QStringLiteral("-pass") << QStringLiteral("file:") + passFile.fileName();
    } else {
        const ProcessResult python = runPython(QStringLiteral("import hashlib,sys\n"
                                                              "p=bytes.fromhex(sys.argv[1]);d=b'';o=b''\n"
                                                              "while len(o)<48:\n d=hashlib.sha1(d+p).digest();o+=d\n"
                                                              "print(o[:32].hex(),o[32:48].hex())"),
                                               {QString::fromLatin1(keyMaterial.toHex())});
        if (!python.ok())
            return std::nullopt;
        const QStringList keyAndIV = QString::fromLatin1(python.out).split(QLatin1Char(' '));
        if (keyAndIV.size() != 2)
            return std::nullopt;
        arguments << QStringLiteral("-K") << keyAndIV.at(0) << QStringLiteral("-iv") << keyAndIV.at(1).trimmed();
    }
    const ProcessResult openssl = runProcess(QStringLiteral("openssl"), arguments, {.input = ciphertext});
    if (!openssl.ok())
        return std::nullopt;
    return openssl.out;
}

// Opens a library for an encryption test: a fresh key cache (the stack's
// opening starts the model's shared objects afresh) on the test's clock, the
// in-memory keychain and policies, and scripted panels.
inline void openEncryptionTestLibrary(LibraryStack& stack, const QString& path, OGEncryptionTestStore& store,
                                      std::unique_ptr<OGScriptedPasswordPanels>& panels, const double& now)
{
    QVERIFY(stack.open(path));
    store = OGEncryptionTestStore();
    store.install();
    panels = std::make_unique<OGScriptedPasswordPanels>();
    OGEncryptionKeyCache::shared().setClock([&now] { return now; });
}

inline void closeEncryptionTestLibrary(LibraryStack& stack, std::unique_ptr<OGScriptedPasswordPanels>& panels)
{
    panels.reset();
    OGEncryptionKeyServices::install({});
    stack.close();
}

// A wrong password under which the wrapped master key still decrypts
// without a padding error (into garbage); empty when none was found.
inline QString decodingWrongPassword(const std::shared_ptr<OGEncryptionKey>& key)
{
    for (int i = 0; key && i < 100000; ++i) {
        const QString candidate = QStringLiteral("wrong-%1").arg(i);
        if (dataDecryptedUsingCipher(key->encryptedKey(), key->cipher(), candidate))
            return candidate;
    }
    return {};
}

// Rows of the SQLite file as the sqlite3 tool prints them, one line per row.
inline QStringList querySqliteFile(const QString& path, const QString& sql)
{
    const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path, sql});
    if (!sqlite.ok())
        return {QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(sqlite.report())};
    return QString::fromUtf8(sqlite.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
