#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// The policy keys; each value equals its name.
inline const QString OGSecPolicyAllowKeychainForCreatingEncryptedItems =
    QStringLiteral("OGSecPolicyAllowKeychainForCreatingEncryptedItems");
inline const QString OGSecPolicyAllowKeychainForAccessingPasswords =
    QStringLiteral("OGSecPolicyAllowKeychainForAccessingPasswords");
inline const QString OGSecPolicyAllowKeychainForViewingEncryptedItems =
    QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems");
inline const QString OGSecPolicyAllowKeychainForSyncingToDevice =
    QStringLiteral("OGSecPolicyAllowKeychainForSyncingToDevice");
inline const QString OGSecPolicyAutoDecryptForViewing = QStringLiteral("OGSecPolicyAutoDecryptForViewing");
inline const QString OGSecPolicyAllowScriptingAccessToPasswords =
    QStringLiteral("OGSecPolicyAllowScriptingAccessToPasswords");
inline const QString OGSecPolicyAllowScriptingAccessToEncryptedItems =
    QStringLiteral("OGSecPolicyAllowScriptingAccessToEncryptedItems");

// The library's boolean security policies: when the keychain may stand in for
// the master password, whether encrypted items open without a prompt, whether
// scripts may read protected content. They live in the store metadata under
// "OGSecurityPolicies", so they belong to the library and move with it, not
// to the machine; keys a library has not stored take their defaults.
//
// Used on the main thread.
class OGSecurityPolicyManager : public QObject
{
    Q_OBJECT

public:
    // The store metadata value "OGSecurityPolicies", read and written. The
    // shared manager's goes through the shared store manager.
    struct MetadataAccess
    {
        std::function<QVariant()> get;
        std::function<void(const QVariant&)> set;
    };

    static inline const QString MetadataKey = QStringLiteral("OGSecurityPolicies");

    // Created on first call, which must come after the store is open: loading
    // reads the store metadata. Saves at quit.
    static OGSecurityPolicyManager& sharedManager();
    // For tests: forgets the shared manager (without saving).
    static void resetSharedManager();
    // The shared manager's access to the metadata, for a program (or a test)
    // that keeps its metadata elsewhere; takes effect from the next
    // sharedManager() after a reset.
    static void setSharedMetadataAccess(MetadataAccess access);

    // Loads at once: the defaults, then what the metadata holds over them.
    explicit OGSecurityPolicyManager(MetadataAccess access, QObject* parent = nullptr);

    // The value of every key, as a library that stores none has them.
    static QVariantMap defaultPolicies();

    // False for a key that is not present.
    bool policyForKey(const QString& key) const;
    // Stores the value and saves at once.
    void setPolicy(bool value, const QString& key);
    // The live dictionary: the security preference pane changes it directly,
    // and those changes are saved at quit (or by save()).
    QVariantMap& policies() { return m_policies; }
    const QVariantMap& policies() const { return m_policies; }

    // Writes the whole dictionary into the metadata.
    void save();
    void applicationWillTerminate();

private:
    void load();

    MetadataAccess m_access;
    QVariantMap m_policies;
};
