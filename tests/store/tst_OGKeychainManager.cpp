/*
 * Checks the four passwords the keychain manager keeps (application, web exporter, device sync,
 * cloud sync) by running one test body per kind. The static helpers get, set, remove and isStored
 * turn a Kind into the matching manager call, while service() and account() give the key under
 * which the same entry is looked up directly in the keychain, so that what the manager writes is
 * checked behind its back. The environment is redirected once before the first test, and init()
 * then starts each test function and each data row with an empty file keychain. Tests may
 * therefore leave entries behind or the keychain locked without affecting the next one.
 */
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainError.h"
#include "platform/keychain/KeychainFileBackend.h"
#include "store/OGKeychainManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// The keychain manager on the file back-end, in a data folder of its own.
class tst_OGKeychainManager : public QObject
{
    Q_OBJECT

    enum Kind { Application, WebExporter, DeviceSync, CloudSync };

    // Holds the redirected HOME and data folder as well as the second keychain of ownKeychain().
    // As a member it lasts for the whole run, and the folder is deleted with the test object.
    QTemporaryDir m_home;

    // Looked up on each call instead of being kept in a member, as is keychain() below, so no test
    // holds a reference across the resetShared() in init().
    static OGKeychainManager& manager() { return OGKeychainManager::sharedManager(); }
    static Keychain& keychain() { return Keychain::shared(); }

    // The operations of one kind; the cloud sync entry of the account "a@example.com".
    static inline const QString Account = QStringLiteral("a@example.com");

    // Errors are passed on untouched, since the tests compare their domain and code.
    static std::expected<QString, Error> get(Kind kind, bool interaction)
    {
        // There is no default case, so the compiler can warn when a new Kind is missing here; the
        // same goes for the other helpers.
        switch (kind) {
        case Application:
            return manager().getApplicationPassword(interaction);
        case WebExporter:
            return manager().getWebExporterPassword(interaction);
        case DeviceSync:
            return manager().getDeviceSyncPassword(interaction);
        case CloudSync:
            return manager().getCloudSyncPassword(Account, interaction);
        }
        // Reached only if a data row carries a number that is not a Kind, which is undefined
        // behaviour. The rows cast from the enumerators, so keep them that way.
        Q_UNREACHABLE();
    }
    static std::expected<void, Error> set(Kind kind, const QString& password)
    {
        switch (kind) {
        case Application:
            return manager().setApplicationPassword(password);
        case WebExporter:
            return manager().setWebExporterPassword(password);
        case DeviceSync:
            return manager().setDeviceSyncPassword(password);
        case CloudSync:
            // The password comes first and the account second. Both are QString, so swapping them
            // would still compile.
            return manager().setCloudSyncPassword(password, Account);
        }
        Q_UNREACHABLE();
    }
    static std::expected<void, Error> remove(Kind kind)
    {
        switch (kind) {
        case Application:
            return manager().removeApplicationPassword();
        case WebExporter:
            return manager().removeWebExporterPassword();
        case DeviceSync:
            return manager().removeDeviceSyncPassword();
        case CloudSync:
            return manager().removeCloudSyncPasswordForUsername(Account);
        }
        Q_UNREACHABLE();
    }
    // Takes no interaction flag: lockedKeychain() relies on this question being answered while the
    // keychain stays locked.
    static bool isStored(Kind kind)
    {
        switch (kind) {
        case Application:
            return manager().isApplicationPasswordStoredInKeychain();
        case WebExporter:
            return manager().isWebExporterPasswordStoredInKeychain();
        case DeviceSync:
            return manager().isDeviceSyncPasswordStoredInKeychain();
        case CloudSync:
            return manager().isCloudSyncPasswordStoredInKeychainForUsername(Account);
        }
        Q_UNREACHABLE();
    }
    // The service names are spelled out here, not taken from the manager, because they are part of
    // the stored key. If the manager's name for a kind changed, find() would miss the item and the
    // tests would fail, just as passwords already stored would no longer be found.
    static QString service(Kind kind)
    {
        switch (kind) {
        case Application:
            return QStringLiteral("Varnoth");
        case WebExporter:
            return QStringLiteral("Varnoth Web Exporter");
        case DeviceSync:
            return QStringLiteral("Varnoth Device Sync");
        case CloudSync:
            return QStringLiteral("Varnoth Cloud Sync");
        }
        Q_UNREACHABLE();
    }
    // Looked up by the real user ID and not from an environment variable, so the result does not
    // depend on how the test was started.
    static QString loginName() { return QString::fromLocal8Bit(getpwuid(getuid())->pw_name); }
    // Cloud sync entries belong to the sync account, the other three kinds to the login name.
    static QString account(Kind kind) { return kind == CloudSync ? Account : loginName(); }
    static QString fullName()
    {
        // The field holds comma-separated parts, of which the first is the full name: "Test
        // User,Room 5" gives "Test User". An empty field, or one such as ",,,", gives an empty
        // string, and the login name takes its place.
        const QString name = QString::fromLocal8Bit(getpwuid(getuid())->pw_gecos).section(QLatin1Char(','), 0, 0);
        return name.isEmpty() ? loginName() : name;
    }

    // Shared by the _data functions that need one row per kind and no further columns. The kind
    // travels as int, and each test casts it back after QFETCH.
    static void kinds()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("application") << int(Application);
        QTest::newRow("web exporter") << int(WebExporter);
        QTest::newRow("device sync") << int(DeviceSync);
        QTest::newRow("cloud sync") << int(CloudSync);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Never the developer's own keychain, whoever runs the test.
        qputenv("HOME", m_home.path().toUtf8());
        // When set, this variable takes precedence over HOME for data files under the XDG
        // convention, so a value inherited from the developer's session has to be replaced as
        // well.
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        qputenv(Keychain::BackendVariable, "file");
    }

    // QtTest calls this before each test function and again before each data row. The file goes
    // first and the shared keychain is reset after it, so that the new one does not start from the
    // entries of the previous test.
    void init()
    {
        // The result is ignored because there is no file yet before the first test.
        QFile::remove(KeychainFileBackend::defaultPath());
        Keychain::resetShared(Keychain::BackendChoice::File);
        // Stops the test here, before it writes anything, should a back-end other than the file
        // one have been picked.
        QCOMPARE(keychain().backendName(), QStringLiteral("file"));
    }

    void entryTexts_data()
    {
        // The %1 in the label is filled in by entryTexts(), since the full name depends on who
        // runs the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("comment");
        QTest::newRow("application") << int(Application) << QStringLiteral("Varnoth Password (%1)")
                                     << QStringLiteral("Varnoth password")
                                     << QStringLiteral("The master password used by Varnoth to protect passwords and "
                                                       "encrypted items stored in your Varnoth library.");
        QTest::newRow("web exporter") << int(WebExporter) << QStringLiteral("Varnoth Web Export Password (%1)")
                                      << QStringLiteral("Varnoth web exporter password")
                                      << QStringLiteral("The password used by Varnoth to protect passwords and "
                                                        "encrypted items stored in the exported web site.");
        QTest::newRow("device sync") << int(DeviceSync) << QStringLiteral("Varnoth Device Sync Password (%1)")
                                     << QStringLiteral("Varnoth device sync password")
                                     << QStringLiteral("The password used by Varnoth to synchronize encrypted items "
                                                       "with an iPad.");
        QTest::newRow("cloud sync") << int(CloudSync) << QStringLiteral("Varnoth Cloud Sync Credentials (%1)")
                                    << QStringLiteral("Varnoth cloud sync credentials")
                                    << QStringLiteral("The password used by Varnoth to synchronize data over the "
                                                      "internet.");
    }

    // What a keychain viewer shows: the item made by a set, found by service and account.
    void entryTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, label);
        QFETCH(QString, description);
        QFETCH(QString, comment);
        const Kind k = Kind(kind);
        // Proves that the set below creates the item. An existing one would keep its old label, as
        // roundTrip() shows, and the texts would not be tested.
        QVERIFY(!isStored(k));
        QVERIFY_OK(set(k, QStringLiteral("secret")));
        QVERIFY(isStored(k));

        // Reads past the manager, straight from the keychain. No interaction is needed, as nothing
        // has locked the keychain since init().
        auto item = keychain().find(service(k), account(k), Keychain::Interaction::NotAllowed);
        QVERIFY_OK(item);
        // For a user named "Test User" the application row expects "Varnoth Password (Test User)".
        QCOMPARE(item->label, label.arg(fullName()));
        QCOMPARE(item->description, description);
        QCOMPARE(item->comment, comment);
        QCOMPARE(item->secret, QByteArray("secret"));
    }

    void roundTrip_data() { kinds(); }

    // The password is its UTF-8 bytes without a terminator, read back with and
    // without interaction; a second set replaces only the password.
    void roundTrip()
    {
        QFETCH(int, kind);
        const Kind k = Kind(kind);
        // Mixes characters of one, two, three and four UTF-8 bytes. The string has 13 UTF-16
        // units, as the last character takes a surrogate pair, but 19 bytes when encoded, so
        // confusing the two lengths would cut it short.
        const QString password = QStringLiteral("pässwörd ✓ 𝄞");
        QVERIFY_OK(set(k, password));
        QCOMPARE(keychain().find(service(k), account(k), Keychain::Interaction::Allowed)->secret, password.toUtf8());
        // An error becomes an empty string here, which differs from the password, so a failed read
        // shows up as an ordinary mismatch.
        QCOMPARE(get(k, false).value_or(QString()), password);
        QCOMPARE(get(k, true).value_or(QString()), password);

        // An item someone relabelled keeps its label when the password changes.
        KeychainItem item = *keychain().attributes(service(k), account(k));
        // The label is changed by removing the item and adding it again under the same service and
        // account. The secret is filled in by hand before the add.
        QVERIFY_OK(keychain().remove(service(k), account(k)));
        item.label = QStringLiteral("relabelled");
        item.secret = "old";
        QVERIFY_OK(keychain().add(item));
        // The item exists this time, so the set has to change its secret in place. Removing and
        // recreating it would bring back the standard label and fail the next check.
        QVERIFY_OK(set(k, QStringLiteral("new")));
        QCOMPARE(keychain().attributes(service(k), account(k))->label, QStringLiteral("relabelled"));
        QCOMPARE(get(k, false).value_or(QString()), QStringLiteral("new"));

        QVERIFY_OK(remove(k));
        QVERIFY(!isStored(k));
        // Nothing else was made or left behind.
        for (Kind other : {Application, WebExporter, DeviceSync, CloudSync})
            QVERIFY(!isStored(other));
    }

    void missingEntry_data() { kinds(); }

    // Absence must look the same with and without interaction, and removing an absent entry is an
    // error too, unlike updating one, which update() expects to succeed.
    void missingEntry()
    {
        QFETCH(int, kind);
        const Kind k = Kind(kind);
        for (bool interaction : {false, true}) {
            auto read = get(k, interaction);
            QVERIFY(!read);
            QCOMPARE(read.error().domain(), QStringLiteral("NSOSStatusErrorDomain"));
            QCOMPARE(read.error().code(), qint64(KeychainError::ItemNotFound));
        }
        auto removed = remove(k);
        QVERIFY(!removed);
        QVERIFY(removed.error().is(QStringLiteral("NSOSStatusErrorDomain"), KeychainError::ItemNotFound));
        // Still reported as missing, not as cancelled, in a locked keychain.
        QVERIFY_OK(keychain().lock());
        // Compare lockedKeychain(), where an entry that does exist gives a different domain and
        // code for this same call. Callers can thus tell "nothing stored" from "not allowed to
        // read it".
        auto locked = get(k, false);
        QVERIFY(!locked);
        QVERIFY(locked.error().is(QStringLiteral("NSOSStatusErrorDomain"), KeychainError::ItemNotFound));
    }

    void lockedKeychain_data() { kinds(); }

    // Without interaction a locked keychain answers "user cancelled" and stays
    // locked; with it, the keychain is unlocked and the password read.
    void lockedKeychain()
    {
        QFETCH(int, kind);
        const Kind k = Kind(kind);
        QVERIFY_OK(set(k, QStringLiteral("hidden")));
        QVERIFY_OK(keychain().lock());

        auto refused = get(k, false);
        QVERIFY(!refused);
        QCOMPARE(refused.error().domain(), QStringLiteral("NSCocoaErrorDomain"));
        QCOMPARE(refused.error().code(), qint64(3072));
        QVERIFY(!refused.error().localizedDescription().isEmpty());
        // The fallback is the opposite of the expected value, so an error from isLocked() fails
        // the check. The last check of this test uses true for the same reason.
        QCOMPARE(keychain().isLocked().value_or(false), true);
        // Whether it is stored is answered without unlocking.
        QVERIFY(isStored(k));
        QCOMPARE(keychain().isLocked().value_or(false), true);

        // The interactive read also leaves the keychain unlocked afterwards, not just for the one
        // read.
        QCOMPARE(get(k, true).value_or(QString()), QStringLiteral("hidden"));
        QCOMPARE(keychain().isLocked().value_or(true), false);
    }

    // The web exporter's password has no update operation (the exporter sets
    // it anew each time), so it has no row here.
    void update_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("application") << int(Application);
        QTest::newRow("device sync") << int(DeviceSync);
        QTest::newRow("cloud sync") << int(CloudSync);
    }

    void update()
    {
        QFETCH(int, kind);
        const Kind k = Kind(kind);
        // Local to this test because one kind has no such operation. The web exporter case falls
        // through to an error, so a row added for it by mistake would fail at the first update.
        auto update = [&](const QString& password) -> std::expected<void, Error> {
            switch (k) {
            case Application:
                return manager().updateApplicationPassword(password);
            case DeviceSync:
                return manager().updateDeviceSyncPassword(password);
            case CloudSync:
                // Here the account comes first and the password second, the reverse of
                // setCloudSyncPassword().
                return manager().updateCloudSyncUsername(Account, password);
            case WebExporter:
                break;
            }
            return std::unexpected(Error());
        };
        // Never stored: success, and still nothing stored.
        QVERIFY_OK(update(QStringLiteral("x")));
        QVERIFY(!isStored(k));

        QVERIFY_OK(set(k, QStringLiteral("one")));
        QVERIFY_OK(update(QStringLiteral("two")));
        QCOMPARE(get(k, false).value_or(QString()), QStringLiteral("two"));
    }

    // Both entries share the service "Varnoth Cloud Sync" and differ only in the account, so
    // reading or removing one must match on the account too.
    void separateCloudAccounts()
    {
        QVERIFY_OK(manager().setCloudSyncPassword(QStringLiteral("pa"), QStringLiteral("a@example.com")));
        QVERIFY_OK(manager().setCloudSyncPassword(QStringLiteral("pb"), QStringLiteral("b@example.com")));
        QCOMPARE(manager().getCloudSyncPassword(QStringLiteral("a@example.com"), false).value_or(QString()),
                 QStringLiteral("pa"));
        QCOMPARE(manager().getCloudSyncPassword(QStringLiteral("b@example.com"), false).value_or(QString()),
                 QStringLiteral("pb"));
        QVERIFY(keychain().contains(QStringLiteral("Varnoth Cloud Sync"), QStringLiteral("b@example.com")).value());
        QVERIFY_OK(manager().removeCloudSyncPasswordForUsername(QStringLiteral("a@example.com")));
        QVERIFY(!manager().isCloudSyncPasswordStoredInKeychainForUsername(QStringLiteral("a@example.com")));
        QVERIFY(manager().isCloudSyncPasswordStoredInKeychainForUsername(QStringLiteral("b@example.com")));
    }

    // Bytes that are not UTF-8 (stored by something else) are an encoding
    // error, not a password with replacement characters in it.
    void notUtf8()
    {
        // Added directly to the keychain, since the manager takes a QString and could not be made
        // to store these bytes.
        KeychainItem item;
        item.service = QStringLiteral("Varnoth");
        item.account = loginName();
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The length is given explicitly:
        // two letters and two bad bytes.
        item.secret = QByteArray("ab\xff\xfe", 4);
        QVERIFY_OK(keychain().add(item));
        auto read = manager().getApplicationPassword(false);
        QVERIFY(!read);
        QVERIFY(read.error().is(QStringLiteral("NSCocoaErrorDomain"), 261));
    }

    // A manager on a keychain of its own touches only that one.
    void ownKeychain()
    {
        // Declared before the manager that works on it, and so destroyed after it. Its file lies
        // beside the data folder and is not touched by init(), which removes just the default one.
        Keychain own(std::make_unique<KeychainFileBackend>(m_home.filePath(QStringLiteral("own.json"))));
        OGKeychainManager ownManager(own);
        QVERIFY_OK(ownManager.setDeviceSyncPassword(QStringLiteral("mine")));
        QVERIFY(ownManager.isDeviceSyncPasswordStoredInKeychain());
        // The shared manager looks in the default file, where init() left nothing. Finding an
        // entry would mean that the new manager had ignored the keychain given to it.
        QVERIFY(!manager().isDeviceSyncPasswordStoredInKeychain());
        QCOMPARE(ownManager.getDeviceSyncPassword(false).value_or(QString()), QStringLiteral("mine"));
    }
};

// The .moc file is included after the class because Q_OBJECT is used in a source file and not in a
// header.
VARNOTH_TEST_GUILESS_MAIN(tst_OGKeychainManager)
#include "tst_OGKeychainManager.moc"
