/*
 * Passes the master key's questions about policies and stored passwords to a set of installed
 * callbacks, and supplies the answer itself where a callback is empty. Each wrapper takes its own
 * copy of the set through current() and calls into that copy. Failed reads go back to the caller
 * as errors, while failed writes are only logged.
 */
#include "model/OGEncryptionKeyServices.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex servicesLock;

// A function-local static is built on first use, so the set exists however early another file's
// static initialisation asks for it.
OGEncryptionKeyServices& servicesInstance()
{
    static OGEncryptionKeyServices services;
    return services;
}

Error nothingStored()
{
    // The keychain's "item not found": callers fall through to the prompt.
    return Error(QStringLiteral("NSOSStatusErrorDomain"), -25300);
}

} // namespace

OGEncryptionKeyServices OGEncryptionKeyServices::current()
{
    // A copy, so that a call never runs under the lock (a keychain read may
    // wait for the user).
    QMutexLocker locker(&servicesLock);
    // The returned copy is made before `locker` is destroyed, so it cannot mix with a concurrent
    // install.
    return servicesInstance();
}

void OGEncryptionKeyServices::install(OGEncryptionKeyServices services)
{
    QMutexLocker locker(&servicesLock);
    // The whole set is replaced: a callback left empty in the new one falls back to the built-in
    // answer, even if the old set had it. Calls already under way finish on their own copy.
    servicesInstance() = std::move(services);
}

bool OGEncryptionKeyServices::policy(const QString& policyKey)
{
    const auto services = current();
    // Calling an empty std::function throws std::bad_function_call, so the callback is tested
    // first and an absent one counts as false.
    return services.policyForKey && services.policyForKey(policyKey);
}

bool OGEncryptionKeyServices::applicationPasswordStoredInKeychain()
{
    const auto services = current();
    return services.isApplicationPasswordStoredInKeychain && services.isApplicationPasswordStoredInKeychain();
}

std::expected<QString, Error> OGEncryptionKeyServices::applicationPassword(bool allowUserInteraction)
{
    const auto services = current();
    if (!services.getApplicationPassword)
        return std::unexpected(nothingStored());
    return services.getApplicationPassword(allowUserInteraction);
}

std::expected<QString, Error> OGEncryptionKeyServices::deviceSyncPassword(bool allowUserInteraction)
{
    const auto services = current();
    if (!services.getDeviceSyncPassword)
        return std::unexpected(nothingStored());
    return services.getDeviceSyncPassword(allowUserInteraction);
}

void OGEncryptionKeyServices::storeApplicationPassword(const QString& password)
{
    const auto services = current();
    if (!services.setApplicationPassword)
        return;
    // Only a convenience: the key works without it, so a failure is logged, not shown.
    if (const auto stored = services.setApplicationPassword(password); !stored)
        OGLog(lcModel(), QStringLiteral("Could not store the master password in the keychain: %1")
                             .arg(stored.error().debugDescription()));
}

// The two entries are updated independently: a failure of the first is logged and the second is
// still tried. The caller is not told of either failure.
void OGEncryptionKeyServices::updateStoredPasswords(const QString& password)
{
    const auto services = current();
    if (services.updateApplicationPassword) {
        if (const auto updated = services.updateApplicationPassword(password); !updated)
            OGLog(lcModel(), QStringLiteral("Could not update the master password in the keychain: %1")
                                 .arg(updated.error().debugDescription()));
    }
    if (services.updateDeviceSyncPassword) {
        if (const auto updated = services.updateDeviceSyncPassword(password); !updated)
            OGLog(lcModel(), QStringLiteral("Could not update the device-sync password in the keychain: %1")
                                 .arg(updated.error().debugDescription()));
    }
}
