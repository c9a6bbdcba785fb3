/*
 * Keeps a dictionary of boolean policies in memory, filled at construction from the defaults and
 * then from a stored dictionary laid over them. Lookups go to memory; setPolicy() writes the whole
 * dictionary back at once, while edits made through policies() wait for save() or the quit signal.
 * Storage is reached through a pair of functions, so the shared manager can be pointed elsewhere
 * before it is made.
 */
#include "store/OGSecurityPolicyManager.h"

#include "foundation/OGLog.h"
#include "platform/core/SharedInstance.h"
#include "store/OGPersistentStoreManager.h"
#include "store/StoreLogging.h"

#include <QCoreApplication>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constinit SharedInstance<OGSecurityPolicyManager> sharedPolicyManager;
std::mutex sharedMutex; // of sharedAccess
std::optional<OGSecurityPolicyManager::MetadataAccess> sharedAccess;

// Both functions look the store manager up on each call instead of holding a reference, so
// building the pair does not touch the store.
OGSecurityPolicyManager::MetadataAccess storeManagerAccess()
{
    return {
        [] {
            return OGPersistentStoreManager::sharedManager().primaryStoreMetadataAttributeForKey(OGSecurityPoliciesKey);
        },
        [](const QVariant& value) {
            OGPersistentStoreManager::sharedManager().setPrimaryStoreMetadataAttribute(value, OGSecurityPoliciesKey);
        },
    };
}

} // namespace

OGSecurityPolicyManager& OGSecurityPolicyManager::sharedManager()
{
    return *sharedPolicyManager.get([] {
        std::optional<MetadataAccess> access;
        {
            // Copied out under the lock, which is released before the constructor runs: load()
            // calls the getter, and a getter that came back to setSharedMetadataAccess() would
            // otherwise deadlock.
            std::lock_guard guard(sharedMutex);
            access = sharedAccess;
        }
        auto manager = std::make_unique<OGSecurityPolicyManager>(access.value_or(storeManagerAccess()));
        // The direct connection saves while the quit signal is being emitted; a queued call could
        // wait for an event loop that has ended.
        if (QCoreApplication* application = QCoreApplication::instance())
            connect(application, &QCoreApplication::aboutToQuit, manager.get(),
                    &OGSecurityPolicyManager::applicationWillTerminate, Qt::DirectConnection);
        return manager;
    });
}

void OGSecurityPolicyManager::resetSharedManager()
{
    sharedPolicyManager.reset();
}

void OGSecurityPolicyManager::setSharedMetadataAccess(MetadataAccess access)
{
    std::lock_guard guard(sharedMutex);
    sharedAccess = std::move(access);
}

OGSecurityPolicyManager::OGSecurityPolicyManager(MetadataAccess access, QObject* parent)
    : QObject(parent), m_access(std::move(access))
{
    load();
}

QVariantMap OGSecurityPolicyManager::defaultPolicies()
{
    // Cautious defaults: the keychain may stand in for the master password
    // only where a new secret is made and where the device link needs it;
    // reading protected content, by the user or by a script, asks first.
    return {
        {OGSecPolicyAllowKeychainForCreatingEncryptedItems, true},
        {OGSecPolicyAllowKeychainForAccessingPasswords, false},
        {OGSecPolicyAllowKeychainForViewingEncryptedItems, false},
        {OGSecPolicyAllowKeychainForSyncingToDevice, true},
        {OGSecPolicyAutoDecryptForViewing, false},
        {OGSecPolicyAllowScriptingAccessToPasswords, false},
        {OGSecPolicyAllowScriptingAccessToEncryptedItems, false},
    };
}

void OGSecurityPolicyManager::load()
{
    // The defaults go in first, so each early return below still leaves a full set.
    m_policies = defaultPolicies();
    const QVariant stored = m_access.get ? m_access.get() : QVariant();
    if (!stored.isValid())
        return;
    if (stored.typeId() != QMetaType::QVariantMap) {
        OGLog(lcStore(),
              QStringLiteral("The security policies stored in the library are not a dictionary (%1); the defaults "
                             "apply."),
              stored.typeName());
        return;
    }
    const QVariantMap map = stored.toMap();
    // For example, a stored 1 becomes true and a stored 0 false, while a stored "no" is skipped
    // and the default stays. Keys outside the defaults are kept too.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Anything but a boolean or a number cannot be a policy; keeping the
        // default for it is safer than reading "true" into a string.
        const int type = it.value().typeId();
        if (type == QMetaType::Bool || type == QMetaType::Int || type == QMetaType::LongLong
            || type == QMetaType::ULongLong || type == QMetaType::UInt || type == QMetaType::Double)
            m_policies.insert(it.key(), it.value().toBool());
    }
}

bool OGSecurityPolicyManager::policyForKey(const QString& key) const
{
    return m_policies.value(key).toBool();
}

void OGSecurityPolicyManager::setPolicy(bool value, const QString& key)
{
    m_policies.insert(key, value);
    save();
}

void OGSecurityPolicyManager::save()
{
    // The merged dictionary is written, so the first save also stores the defaults as explicit
    // values and replaces entries that load() skipped.
    if (m_access.set)
        m_access.set(m_policies);
}

void OGSecurityPolicyManager::applicationWillTerminate()
{
    save();
}
