#include "platform/core/NotificationCenter.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "support/ExternalProcess.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

// The policies in the metadata of a real library in a scratch home folder.
class tst_OGSecurityPolicyManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    QString storeFile() const
    {
        return m_root->filePath(
            QStringLiteral("home/Varnoth/Database.varnothstorage/Contents/Database/Database.sqlite"));
    }

    static OGPersistentStoreManager& store() { return OGPersistentStoreManager::sharedManager(); }

    std::optional<LibraryServices> m_library;

    // Closes the library and the policy manager, as a quit does, without saving.
    void closeLibrary() { m_library->closeLibrary(); }

    // The "OGSecurityPolicies" metadata as Python's sqlite3 and plistlib read it from the closed file.
    QVariantMap pythonPolicies() const
    {
        const ProcessResult python =
            runPython(QStringLiteral("import json,sqlite3,plistlib,sys\n"
                                     "c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro', uri=True)\n"
                                     "p=plistlib.loads(c.execute('select Z_PLIST from Z_METADATA').fetchone()[0])\n"
                                     "v=p.get('OGSecurityPolicies')\n"
                                     "assert v is None or all(type(x) is bool for x in v.values()), v\n"
                                     "print(json.dumps(v))"),
                      {storeFile()});
        if (!python.ok()) {
            qWarning("%s", python.report().constData());
            return {{QStringLiteral("python failed"), true}};
        }
        return QJsonDocument::fromJson(python.out).toVariant().toMap();
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("home"))));
        qputenv("HOME", QFile::encodeName(m_root->filePath(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root->filePath(QStringLiteral("data"))));
        m_library.emplace();
        // The policy manager's first use comes after the store is open.
        QVERIFY(store().persistentStoreCoordinator());
    }

    void cleanup() { m_library.reset(); }

    void defaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("creating") << OGSecPolicyAllowKeychainForCreatingEncryptedItems
                                  << "OGSecPolicyAllowKeychainForCreatingEncryptedItems";
        QTest::newRow("passwords") << OGSecPolicyAllowKeychainForAccessingPasswords
                                   << "OGSecPolicyAllowKeychainForAccessingPasswords";
        QTest::newRow("viewing") << OGSecPolicyAllowKeychainForViewingEncryptedItems
                                 << "OGSecPolicyAllowKeychainForViewingEncryptedItems";
        QTest::newRow("device") << OGSecPolicyAllowKeychainForSyncingToDevice
                                << "OGSecPolicyAllowKeychainForSyncingToDevice";
        QTest::newRow("auto decrypt") << OGSecPolicyAutoDecryptForViewing << "OGSecPolicyAutoDecryptForViewing";
        QTest::newRow("scripting passwords")
            << OGSecPolicyAllowScriptingAccessToPasswords << "OGSecPolicyAllowScriptingAccessToPasswords";
        QTest::newRow("scripting encrypted")
            << OGSecPolicyAllowScriptingAccessToEncryptedItems << "OGSecPolicyAllowScriptingAccessToEncryptedItems";
    }

    // A library without stored policies has exactly the defaults, one for every key.
    void defaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QCOMPARE(key, name);
        auto& manager = OGSecurityPolicyManager::sharedManager();
        QVERIFY(!store().primaryStoreMetadataAttributeForKey(OGSecurityPoliciesKey).isValid());
        QCOMPARE(manager.policies(), OGSecurityPolicyManager::defaultPolicies());
        QCOMPARE(manager.policies().size(), 7);
        QVERIFY(OGSecurityPolicyManager::defaultPolicies().contains(key));
        QCOMPARE(OGSecurityPolicyManager::defaultPolicies().value(key).typeId(), QMetaType::Bool);
        QCOMPARE(manager.policyForKey(key), OGSecurityPolicyManager::defaultPolicies().value(key).toBool());
    }

    void unknownKeyIsNo()
    {
        auto& manager = OGSecurityPolicyManager::sharedManager();
        QCOMPARE(manager.policyForKey(QStringLiteral("OGSecPolicyNoSuchThing")), false);
        QCOMPARE(manager.policyForKey(QString()), false);
    }

    // A set is in the file at once, and the next launch reads it back.
    void setPolicyRoundTrip()
    {
        auto& manager = OGSecurityPolicyManager::sharedManager();
        const bool flipped = !manager.policyForKey(OGSecPolicyAllowScriptingAccessToPasswords);
        manager.setPolicy(flipped, OGSecPolicyAllowScriptingAccessToPasswords);
        QCOMPARE(manager.policyForKey(OGSecPolicyAllowScriptingAccessToPasswords), flipped);
        closeLibrary();

        QVariantMap expected = OGSecurityPolicyManager::defaultPolicies();
        expected.insert(OGSecPolicyAllowScriptingAccessToPasswords, flipped);
        QCOMPARE(pythonPolicies(), expected);

        QVERIFY(store().persistentStoreCoordinator());
        QCOMPARE(OGSecurityPolicyManager::sharedManager().policyForKey(OGSecPolicyAllowScriptingAccessToPasswords),
                 flipped);
        QCOMPARE(OGSecurityPolicyManager::sharedManager().policies(), expected);
    }

    // Stored values win over the defaults; keys the library never stored
    // (added by a later version) keep their defaults; stored keys this
    // version does not know are kept.
    void storedOverDefaults()
    {
        const bool autoDecrypt =
            !OGSecurityPolicyManager::defaultPolicies().value(OGSecPolicyAutoDecryptForViewing).toBool();
        store().setPrimaryStoreMetadataAttribute(QVariantMap{{OGSecPolicyAutoDecryptForViewing, autoDecrypt},
                                                             {QStringLiteral("OGSecPolicyFromTheFuture"), true}},
                                                 OGSecurityPoliciesKey);
        auto& manager = OGSecurityPolicyManager::sharedManager();
        QCOMPARE(manager.policyForKey(OGSecPolicyAutoDecryptForViewing), autoDecrypt);
        QCOMPARE(manager.policyForKey(QStringLiteral("OGSecPolicyFromTheFuture")), true);
        const QVariantMap defaults = OGSecurityPolicyManager::defaultPolicies();
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            if (it.key() != OGSecPolicyAutoDecryptForViewing)
                QCOMPARE(manager.policyForKey(it.key()), it.value().toBool());
    }

    // Changes made to the live dictionary (the preference pane) are saved at quit.
    void liveChangesSavedAtQuit()
    {
        auto& manager = OGSecurityPolicyManager::sharedManager();
        const bool flipped = !manager.policyForKey(OGSecPolicyAllowKeychainForViewingEncryptedItems);
        manager.policies().insert(OGSecPolicyAllowKeychainForViewingEncryptedItems, flipped);
        QVERIFY(!store().primaryStoreMetadataAttributeForKey(OGSecurityPoliciesKey).isValid());
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        closeLibrary();
        QCOMPARE(pythonPolicies().value(OGSecPolicyAllowKeychainForViewingEncryptedItems), QVariant(flipped));
    }

    // Metadata no version of the program wrote gives the defaults where it
    // cannot be read, rather than reading a policy into something else.
    void damagedMetadata_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariantMap>("expected");
        const QVariantMap defaults = OGSecurityPolicyManager::defaultPolicies();
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("yes")) << defaults;
        QVariantMap mixed = defaults;
        mixed.insert(OGSecPolicyAllowScriptingAccessToEncryptedItems, true);
        QTest::newRow("strings and numbers")
            << QVariant(QVariantMap{{OGSecPolicyAllowKeychainForSyncingToDevice, QStringLiteral("false")},
                                    {OGSecPolicyAllowScriptingAccessToEncryptedItems, 1}})
            << mixed;
    }

    void damagedMetadata()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariantMap, expected);
        // Through an access of its own, the way a program without a store manager would use it.
        QVariant metadata = stored;
        OGSecurityPolicyManager manager({[&] { return metadata; }, [&](const QVariant& value) { metadata = value; }});
        QCOMPARE(manager.policies(), expected);
        manager.save();
        QCOMPARE(metadata.toMap(), expected);
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_OGSecurityPolicyManager)
#include "tst_OGSecurityPolicyManager.moc"
