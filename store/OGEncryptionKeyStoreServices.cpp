/*
 * Fills a table of callbacks with lambdas that forward to the shared policy manager and the shared
 * keychain manager, then hands the whole table over in one install call. The lambdas capture
 * nothing, so the table holds no pointer to either manager and looks the singleton up on each
 * call.
 */
#include "store/OGEncryptionKeyStoreServices.h"

#include "model/OGEncryptionKeyServices.h"
#include "store/OGKeychainManager.h"
#include "store/OGSecurityPolicyManager.h"

void installEncryptionKeyStoreServices()
{
    OGEncryptionKeyServices services;
    // Looked up at each call: the policy manager is made only once the store is open.
    services.policyForKey = [](const QString& key) {
        return OGSecurityPolicyManager::sharedManager().policyForKey(key);
    };
    services.isApplicationPasswordStoredInKeychain = [] {
        return OGKeychainManager::sharedManager().isApplicationPasswordStoredInKeychain();
    };
    services.getApplicationPassword = [](bool allowUserInteraction) {
        return OGKeychainManager::sharedManager().getApplicationPassword(allowUserInteraction);
    };
    services.setApplicationPassword = [](const QString& password) {
        return OGKeychainManager::sharedManager().setApplicationPassword(password);
    };
    services.updateApplicationPassword = [](const QString& password) {
        return OGKeychainManager::sharedManager().updateApplicationPassword(password);
    };
    // Device sync gets a reader and an updater but no setter: updatePassword() leaves a missing
    // entry missing, so this table can change that password but not create it.
    services.getDeviceSyncPassword = [](bool allowUserInteraction) {
        return OGKeychainManager::sharedManager().getDeviceSyncPassword(allowUserInteraction);
    };
    services.updateDeviceSyncPassword = [](const QString& password) {
        return OGKeychainManager::sharedManager().updateDeviceSyncPassword(password);
    };
    OGEncryptionKeyServices::install(std::move(services));
}
