#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGScriptedPasswordPanels.h"

#include "platform/core/NotificationCenter.h"
#include "platform/keychain/Keychain.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "support/ExpectedAssertions.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using Panel = OGScriptedPasswordPanels::Panel;

// The master key on the store manager's own library, with the real keychain
// (its file back-end) and the policies stored in the library's metadata.
class tst_OGEncryptionKeyStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;

    std::optional<LibraryServices> m_library;

    static OGPersistentStoreManager& store() { return OGPersistentStoreManager::sharedManager(); }

private slots:
    // A new home, data folder and keychain file for every case.
    void init()
    {
        m_library.emplace();
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(moveToFreshHome(*m_home));
        QVERIFY(store().persistentStoreCoordinator());
        m_panels = std::make_unique<OGScriptedPasswordPanels>();
    }

    void cleanup()
    {
        m_panels.reset();
        m_library.reset();
    }

    // The password kept in the keychain at creation opens encrypted notes for
    // viewing without a prompt once the library's policy allows it.
    void keychainStandsInWhenPolicyAllows()
    {
        m_panels->setPassword(QStringLiteral("master"), {}, true);
        QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
        QVERIFY(OGKeychainManager::sharedManager().isApplicationPasswordStoredInKeychain());
        QCOMPARE(OGKeychainManager::sharedManager().getApplicationPassword(false).value_or(QString()),
                 QStringLiteral("master"));

        OGManagedObjectContext context(store().persistentStoreCoordinator());
        auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
        note->setAttributedStringValue(AttributedString(QStringLiteral("kept under the master key")));
        QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
        QVERIFY_OK(context.save());
        note->blob()->discardCleartextDataCache();
        QCoreApplication::processEvents();
        m_panels->clearPrompts();

        // Policy off: only the prompt can open it.
        QVERIFY(!note->blob()->cacheCleartextDataForViewing(false));
        OGSecurityPolicyManager::sharedManager().setPolicy(true, OGSecPolicyAllowKeychainForViewingEncryptedItems);
        QVERIFY(note->blob()->cacheCleartextDataForViewing(false));
        QCOMPARE(note->stringValue(), QStringLiteral("kept under the master key"));
        QCOMPARE(m_panels->prompts().size(), 0);
    }

    // A password change rewrites the keychain entries that exist, and only those.
    void passwordChangeUpdatesKeychain()
    {
        m_panels->setPassword(QStringLiteral("old"), {}, true);
        QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
        QVERIFY(!OGKeychainManager::sharedManager().isDeviceSyncPasswordStoredInKeychain());
        m_panels->changePassword(QStringLiteral("old"), QStringLiteral("new"));
        QVERIFY_OK(OGEncryptionKey::changePasswordForAllEncryptionKeys());
        QCOMPARE(OGKeychainManager::sharedManager().getApplicationPassword(false).value_or(QString()),
                 QStringLiteral("new"));
        QVERIFY(!OGKeychainManager::sharedManager().isDeviceSyncPasswordStoredInKeychain());

        // The device-sync entry, once stored, serves device sync without a panel.
        QVERIFY(OGKeychainManager::sharedManager().setDeviceSyncPassword(QStringLiteral("new")));
        m_library->closeLibrary(); // the next launch: no key unwrapped yet
        m_panels->clearPrompts();
        auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext());
        QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonDeviceSync, false, false));
        QCOMPARE(m_panels->prompts().size(), 0);
    }

    // Password items on the real stack: the scripting policy lives in the library.
    void passwordScriptingPolicy()
    {
        m_panels->setPassword(QStringLiteral("master"), {}, true);
        QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
        OGManagedObjectContext context(store().persistentStoreCoordinator());
        auto item = std::dynamic_pointer_cast<OGPassword>(context.insertNewObject(OGPassword::EntityName));
        QVERIFY(item->setPassword(QStringLiteral("hunter2")));
        item->discardCleartextPasswordCache();
        const auto refused = item->scriptingPassword();
        QVERIFY(!refused);
        QCOMPARE(refused.error().number(), -1708);
        OGSecurityPolicyManager::sharedManager().setPolicy(true, OGSecPolicyAllowScriptingAccessToPasswords);
        QCOMPARE(item->scriptingPassword().value_or(QString()), QStringLiteral("hunter2"));
    }
};

VARNOTH_TEST_MAIN(tst_OGEncryptionKeyStore)
#include "tst_OGEncryptionKeyStore.moc"
