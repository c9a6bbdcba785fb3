/*
 * Takes an encryption key through creation, use, password change and reset, with scripted panels,
 * a test store for policies and stored passwords, and a clock the tests move by hand. init() opens
 * a library on a new temporary file for each test, and createKey() makes a key through the
 * set-password panel. Most tests then call OGShouldAllowUserInteraction, which may answer from the
 * cache, a stored password or a prompt, and count the prompts. Running processEvents() ends a pass
 * of the event loop, and adding to m_now lets the time-out go by.
 */
#include "LibraryStack.h"
#include "OGEncryptionTestStore.h"

#include "model/OGAuthenticationController.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGEncryptionKeyServices.h"
#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGScriptedPasswordPanels.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/ErrorExtensions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/FetchRequest.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;
using Panel = OGScriptedPasswordPanels::Panel;

namespace {

const QString Password = QStringLiteral("correct horse");

// Gives an empty string for a reason without a policy, and callers test for that. Reasons 2 and 4
// share one policy. Reason 8 has none, yet the keychain still answers it, as requestReasons_data()
// spells out.
QString policyForReason(unsigned reason)
{
    switch (reason) {
    case 2:
    case 4:
        return QStringLiteral("OGSecPolicyAllowKeychainForCreatingEncryptedItems");
    case 6:
        return QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems");
    case 7:
        return QStringLiteral("OGSecPolicyAllowKeychainForAccessingPasswords");
    case 9:
        return QStringLiteral("OGSecPolicyAllowScriptingAccessToPasswords");
    case 10:
        return QStringLiteral("OGSecPolicyAllowScriptingAccessToEncryptedItems");
    default:
        return {};
    }
}

} // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so no key,
// policy or prompt count carries over unless a member is left out of init().
class OGEncryptionKeyTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void creationWrapsRandomKeyUnderPassword();
    void creationCancelledLeavesNothing();
    void failedCreationLeavesNoRecord();
    void panelTexts_data();
    void panelTexts();
    void requestReasons_data();
    void requestReasons();
    void onePromptPerPassOfEventLoop();
    void timeoutWindow();
    void grantCoversOneOperation();
    void keychainViewingDoesNotMoveWindow();
    void wrongKeychainPasswordLeadsToPrompt();
    void cancelledKeychainReadEndsRequest();
    void deviceSyncUsesItsOwnPassword();
    void wrongPasswordThatDecodesIsRefusedEverywhere_data();
    void wrongPasswordThatDecodesIsRefusedEverywhere();
    void changePasswordReconcilesKeysFromOtherMachines();
    void rewrapWithDecodingWrongPasswordChangesNothing();
    void failedRewrapSaveKeepsOldWrapping();
    void resetRefusedWhileKeysInUse_data();
    void resetRefusedWhileKeysInUse();
    void resetReplacesKeys();
    void securityPoliciesNeedPassword();
    void keyCacheBounds();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // Scripts the panel's answer first, because creation asks for it at once. A failure is only
    // logged, and the lookup then returns whatever default key exists, or null, so a test that
    // depends on the key checks it.
    std::shared_ptr<OGEncryptionKey> createKey(const QString& password = Password, bool useKeychain = false)
    {
        m_panels->setPassword(password, QStringLiteral("a hint"), useKeychain);
        auto created = OGEncryptionKey::createDefaultEncryptionKey();
        if (!created)
            qWarning() << created.error().debugDescription();
        return OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext());
    }
    // A second record as another machine would have made it, a little newer.
    std::shared_ptr<OGEncryptionKey> insertForeignKey(const QString& password, const QByteArray& masterKey)
    {
        // Writes the record straight into the class context, so no panel is shown and the master
        // key does not enter the cache. The date ten seconds ahead makes this record the default
        // in place of one made just before.
        OGManagedObjectContext& context = OGEncryptionKey::managedObjectContext();
        auto key = std::dynamic_pointer_cast<OGEncryptionKey>(context.insertNewObject(OGEncryptionKey::EntityName));
        key->setValue(u"dateCreated", QDateTime::currentDateTimeUtc().addSecs(10));
        // The digest is salted with the record's own uuid, so it can only be computed once the
        // object exists.
        key->setValue(u"digest", key->saltedDigestForPassword(password));
        key->setValue(u"encryptedKey", *dataEncryptedUsingCipher(masterKey, OGCryptography::AES256CBC, password));
        if (!context.save())
            return nullptr;
        return key;
    }
    // Reads the database file itself, past every context, to show what was really stored. Anything
    // that is not a number gives -1, so a failed query cannot pass for a count of 0.
    qint64 sql(const QString& query)
    {
        bool ok = false;
        const qint64 value = querySqliteFile(path(), query).value(0).toLongLong(&ok);
        return ok ? value : -1;
    }
    // Runs in a separate sqlite3 process, which lets a test add a trigger that makes the next save
    // from the library fail.
    void runSql(const QString& statement)
    {
        const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path(), statement});
        QVERIFY2(sqlite.ok(), sqlite.report().constData());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    OGEncryptionTestStore m_store;
    // Held by pointer so that a test can take the panels away and show that no prompt is needed.
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    // The time the key cache sees, in seconds. Tests move it forward instead of waiting.
    double m_now = 1000000.0;
};

void OGEncryptionKeyTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Set back before the library opens, since the clock is handed over in the next call and an
    // earlier test may have moved it.
    m_now = 1000000.0;
    openEncryptionTestLibrary(m_stack, path(), m_store, m_panels, m_now);
}

void OGEncryptionKeyTest::cleanup()
{
    // The library closes while its directory still exists; the directory is replaced only by the
    // next init().
    closeEncryptionTestLibrary(m_stack, m_panels);
}

void OGEncryptionKeyTest::creationWrapsRandomKeyUnderPassword()
{
    // Collects every announcement, so that the comparison below also fails if the notification is
    // posted twice.
    QList<ManagedObjectID> announced;
    auto observation = NotificationCenter::defaultCenter().addObserver(
        OGEncryptionKey::DidSaveNewEncryptionKeyNotification, nullptr, [&](const Notification& note) {
            announced.append(note.userInfo.value(OGEncryptionKey::ObjectIDKey).value<ManagedObjectID>());
        });

    const auto key = createKey(Password, true);
    QVERIFY(key);
    observation.reset();
    QCOMPARE(announced, QList<ManagedObjectID>{key->objectID()});

    QCOMPARE(key->cipher(), QStringLiteral("AES-256-CBC"));
    QCOMPARE(key->passwordHint(), QStringLiteral("a hint"));
    QVERIFY(key->comments().startsWith(QStringLiteral("Created by ")));
    QVERIFY(key->comments().contains(QStringLiteral(" on machine \"")));
    // The digest is the upper-case hexadecimal SHA-1 of the password, a separator and the uuid, 40
    // characters long. Because of the uuid, two keys under one password have different digests.
    const QByteArray expectedDigest =
        QCryptographicHash::hash((Password + QStringLiteral("/=") + key->uuid()).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .toUpper();
    QCOMPARE(key->digest(), QString::fromLatin1(expectedDigest));
    QVERIFY(key->validatePassword(Password));
    // One trailing space is enough for a refusal, so passwords are compared as typed and not
    // trimmed.
    QVERIFY(!key->validatePassword(QStringLiteral("correct horse ")));

    // The stored wrapping opens with openssl under the password, to 48 bytes.
    const ProcessResult openssl =
        runProcess(QStringLiteral("openssl"),
                   {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-md"),
                    QStringLiteral("sha1"), QStringLiteral("-nosalt"), QStringLiteral("-pass"),
                    QStringLiteral("pass:") + Password},
                   {.input = key->encryptedKey()});
    QVERIFY2(openssl.ok(), openssl.report().constData());
    // The tool's output serves as an independent copy of the master key, and the cache must hold
    // the same bytes. CBC padding adds a full block to 48 bytes, so the wrapped form is 64 bytes.
    const QByteArray masterKey = openssl.out;
    QCOMPARE(masterKey.size(), 48);

    // The new key is in the cache, the window is open and the keychain has the password.
    QCOMPARE(OGEncryptionKeyCache::shared().keyForID(key->objectID()), std::optional<QByteArray>(masterKey));
    QVERIFY(OGEncryptionKey::isEncryptionKeyCacheActive());
    // Stored only because createKey() was called with its keychain argument set.
    QCOMPARE(m_store.applicationPassword, std::optional<QString>(Password));
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM ZENCRYPTIONKEY")), 1);

    // A second library's key is another random key.
    const auto second = insertForeignKey(QStringLiteral("other"), OGEncryptionKeyCache::randomBytes(48));
    QVERIFY(second);
    QVERIFY(OGEncryptionKey::hasMultipleEncryptionKeys());
    // The default is the newest record, and insertForeignKey() dates its record ahead of the
    // first.
    QCOMPARE(OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext()),
             second);
    // Creating again does nothing while a key exists.
    QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
    // The one prompt is from the first creation: neither the inserted record nor the repeated call
    // asked for a password.
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 1);
}

void OGEncryptionKeyTest::creationCancelledLeavesNothing()
{
    m_panels->cancel(Panel::SetPassword);
    OGManagedObjectContext context(m_stack.coordinator);
    // The second argument lets the lookup create a missing key, which is what brings up the panel
    // that gets cancelled here.
    QVERIFY(!OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(context, true));
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 1);
    QVERIFY(!OGEncryptionKey::hasDefaultEncryptionKey());
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM ZENCRYPTIONKEY")), 0);
    // A cancel is the user's own choice, so it must not be shown to them as an error.
    QVERIFY(m_store.presented.isEmpty());
}

// A save that fails must not leave the inserted record behind in the class
// context, where a later save would store it as the default key.
void OGEncryptionKeyTest::failedCreationLeavesNoRecord()
{
    // Make sure the table exists, then refuse every insert into it.
    OGEncryptionKey::managedObjectContext();
    runSql(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON ZENCRYPTIONKEY BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    m_panels->setPassword(Password);
    auto created = OGEncryptionKey::createDefaultEncryptionKey();
    QVERIFY(!created);
    // The failed save is reported once, besides being returned to the caller.
    QCOMPARE(m_store.presented.size(), 1);
    OGManagedObjectContext& context = OGEncryptionKey::managedObjectContext();
    QVERIFY(context.insertedObjects().isEmpty());
    QVERIFY(!context.hasChanges());
    QVERIFY(!OGEncryptionKey::hasDefaultEncryptionKey());

    // Another save of the class context writes nothing of it.
    runSql(QStringLiteral("DROP TRIGGER refuse;"));
    // With the trigger gone an insert would succeed, so a record left pending would be written by
    // this save and the count below would be 1.
    QVERIFY_OK(context.save());
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM ZENCRYPTIONKEY")), 0);

    // A second attempt makes a key that works.
    const auto key = createKey(QStringLiteral("second try"));
    QVERIFY(key);
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM ZENCRYPTIONKEY")), 1);
    QVERIFY(key->unwrapMasterKey(QStringLiteral("second try")));
}

// Reasons 12 and 13 are the two rows that never offer to store the password in the keychain.
void OGEncryptionKeyTest::panelTexts_data()
{
    QTest::addColumn<unsigned>("reason");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("offersKeychain");
    const QString encryption = QStringLiteral("Your password is needed for encryption.");
    const QString decryption = QStringLiteral("Your password is needed for decryption.");
    const QString password = QStringLiteral("Your password is needed for accessing a password.");
    QTest::newRow("0") << 0u << encryption << true;
    QTest::newRow("2") << 2u << encryption << true;
    QTest::newRow("3") << 3u << decryption << true;
    QTest::newRow("4") << 4u << encryption << true;
    QTest::newRow("5") << 5u << decryption << true;
    QTest::newRow("6") << 6u << QStringLiteral("Your password is needed for viewing an encrypted item.") << true;
    QTest::newRow("7") << 7u << password << true;
    QTest::newRow("8") << 8u << password << true;
    QTest::newRow("9") << 9u << password << true;
    QTest::newRow("10") << 10u << decryption << true;
    QTest::newRow("11") << 11u << QStringLiteral("Your password is needed for exporting.") << true;
    QTest::newRow("12") << 12u << QStringLiteral("Your password is needed for iPad syncing.") << false;
    QTest::newRow("13") << 13u << QStringLiteral("Your password is needed to edit the security policies.") << false;
}

void OGEncryptionKeyTest::panelTexts()
{
    QFETCH(unsigned, reason);
    QFETCH(QString, message);
    QFETCH(bool, offersKeychain);
    QCOMPARE(OGAuthenticationController::messageForRequestReason(reason), message);
    QCOMPARE(OGAuthenticationController::offersKeychainChoice(reason, false), offersKeychain);
    // With the second argument true, no reason offers the choice, not even those that do
    // otherwise.
    QVERIFY(!OGAuthenticationController::offersKeychainChoice(reason, true));
}

// Every reason: whether the keychain stands in for the password, by policy.
void OGEncryptionKeyTest::requestReasons_data()
{
    QTest::addColumn<unsigned>("reason");
    QTest::addColumn<bool>("policyOn");
    QTest::addColumn<bool>("keychainUsed");
    // Reason 13 is left out because securityPoliciesNeedPassword() covers it.
    for (unsigned reason : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
        for (bool on : {false, true}) {
            const bool hasPolicy = !policyForReason(reason).isEmpty();
            // Without a policy there is nothing to switch on, so one row is enough. Reason 6 gets
            // two rows and reason 3 gets one, which makes 17 rows in all.
            if (!hasPolicy && on)
                continue;
            // Reason 8 may always use the keychain; the others need a policy that is switched on.
            const bool used = reason == 8 || (hasPolicy && on);
            QTest::addRow("reason %u policy %s", reason, on ? "on" : "off") << reason << on << used;
        }
    }
}

void OGEncryptionKeyTest::requestReasons()
{
    QFETCH(unsigned, reason);
    QFETCH(bool, policyOn);
    QFETCH(bool, keychainUsed);
    // The password goes into the keychain here, so whether a row gets an answer from it depends on
    // the reason and policy alone.
    const auto key = createKey(Password, true);
    QVERIFY(key);
    // Copied now, while the key is certain to be cached, to compare with what the later requests
    // return.
    const QByteArray masterKey = *OGEncryptionKeyCache::shared().keyForID(key->objectID());
    if (!policyForReason(reason).isEmpty())
        m_store.policies.insert(policyForReason(reason), policyOn);
    // Past the pass in which the key was made, the cache no longer answers.
    QCoreApplication::processEvents();
    // Creation showed a panel of its own; clearing it lets the counts below start at zero.
    m_panels->clearPrompts();

    // Without interaction only the keychain can answer.
    const auto silent = OGShouldAllowUserInteraction(key, reason, false, true);
    QCOMPARE(silent.has_value(), keychainUsed);
    QCOMPARE(m_panels->prompts().size(), 0);

    // Queued even for rows the keychain answers. The count of zero prompts then shows that the
    // panel was not used, although it could have been.
    m_panels->enterPassword(Password);
    const auto asked = OGShouldAllowUserInteraction(key, reason, true, true);
    QCOMPARE(asked, std::optional<QByteArray>(masterKey));
    QCOMPARE(m_panels->prompts().size(), keychainUsed ? 0 : 1);
    if (!keychainUsed) {
        QCOMPARE(m_panels->prompts().first().requestReason, reason);
        QCOMPARE(m_panels->prompts().first().message, OGAuthenticationController::messageForRequestReason(reason));
    }
}

void OGEncryptionKeyTest::onePromptPerPassOfEventLoop()
{
    const auto key = createKey();
    QCoreApplication::processEvents();
    m_panels->clearPrompts();
    // Two answers are queued so that an unwanted second prompt would succeed and show up in the
    // count. Altogether three passwords are queued for the three prompts counted before the
    // cancel.
    m_panels->enterPassword(Password);
    m_panels->enterPassword(Password);

    // Two items opened for viewing in one pass: one prompt.
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    // Reason 6 is viewing. The cache remembers it for the rest of the pass, which is how the
    // second request goes through without a prompt.
    QCOMPARE(OGEncryptionKey::lastEncryptionKeyRequestReason(), 6u);
    // Another reason in the same pass asks again.
    m_panels->enterPassword(Password);
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonExporting, true, true));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 2);

    // A third item in a later event prompts again.
    QCoreApplication::processEvents();
    // The end of the pass cleared the remembered reason, so the open time window alone does not
    // spare the next prompt.
    QCOMPARE(OGEncryptionKey::lastEncryptionKeyRequestReason(), 0u);
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 3);

    // A cancelled prompt gives nothing.
    QCoreApplication::processEvents();
    m_panels->cancel(Panel::Authentication);
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    // Wrong passwords keep the panel open until a right one.
    QCoreApplication::processEvents();
    m_panels->enterPassword(QStringLiteral("nope"));
    m_panels->enterPassword(Password);
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    // The wrong password shows as one alert on the same panel, not as a prompt of its own.
    QCOMPARE(m_panels->prompts().last().alerts.size(), 1);
}

// The clock starts at 1000000 and the window opens there. A use at 1000200 moves the window, a use
// at 1000400 without extension does not, and 1000500.5 is then 300.5 seconds after the last move,
// so the window is closed.
void OGEncryptionKeyTest::timeoutWindow()
{
    const auto key = createKey();
    QCoreApplication::processEvents();
    OGEncryptionKeyCache& cache = OGEncryptionKeyCache::shared();
    m_panels->clearPrompts();
    m_panels->enterPassword(Password);
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    // Entering the password opens the window at the current time.
    QCOMPARE(cache.timestamp(), m_now);

    // Within the window and the pass, a use with extension moves the window.
    m_now += 200;
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QCOMPARE(cache.timestamp(), m_now);
    // Without extension it stays.
    m_now += 200;
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, false));
    // The stamp is still that of the previous use, 200 seconds back. Had it moved, the next step
    // would be only 100.5 seconds old and would not prompt.
    QCOMPARE(cache.timestamp(), m_now - 200);
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);

    // Past 300 seconds even the same pass prompts.
    m_now += 100.5;
    QVERIFY(!OGEncryptionKey::isEncryptionKeyCacheActive());
    m_panels->enterPassword(Password);
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 2);

    // Closing the window by hand also prompts; the entry stays for writers.
    OGEncryptionKey::resetEncryptionKeyCache();
    QVERIFY(!OGEncryptionKey::isEncryptionKeyCacheActive());
    // Interaction is off, so this request fails instead of prompting, although the key is still in
    // the cache.
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonViewing, false, true));
    // Saving only needs the cached entry, not an open window, so content can still be encrypted
    // after the window closes.
    QVERIFY(OGEncryptionKeyGetKeyForSaving(key));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 2);
}

// One operation the user authorised once (an export) asks once, however
// long it runs; what the cache held before it and what comes after it are
// asked for as always, and a grant covers its own reason only.
void OGEncryptionKeyTest::grantCoversOneOperation()
{
    const auto key = createKey();
    QCoreApplication::processEvents();
    m_panels->clearPrompts();
    // The key is in the cache from its creation, but its window is closed.
    OGEncryptionKey::resetEncryptionKeyCache();
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonExporting, false, true));
    {
        // The grant lasts as long as this object, so the braces mark the extent of the authorised
        // operation.
        const OGEncryptionKeyCache::Grant grant(OGRequestReasonExporting);
        // Held before the grant is not had under it.
        QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonExporting, false, true));
        m_panels->enterPassword(Password);
        // The password entered here is what fills the grant; from now on it answers requests for
        // this reason.
        QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonExporting, true, true));
        // Passes of the event loop and the time-out go by.
        QCoreApplication::processEvents();
        // Far beyond the time-out, and the pass has ended as well. Either would normally bring a
        // prompt, so only the grant can answer the next request.
        m_now += 10 * OGEncryptionKeyCache::Timeout;
        QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonExporting, true, true));
        // Viewing is another reason, so the export grant does not help it, and without interaction
        // it is refused.
        QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonViewing, false, true));
        {
            // A nested grant of the same reason ends without ending the outer one.
            const OGEncryptionKeyCache::Grant nested(OGRequestReasonExporting);
        }
        // Still answered after the nested grant has gone, without interaction, so the outer grant
        // kept its key.
        QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonExporting, false, true));
        QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    }
    QCoreApplication::processEvents();
    m_now += 10 * OGEncryptionKeyCache::Timeout;
    // The grant ended with its scope and took its key along, so the same request is refused again.
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonExporting, false, true));
    // The next operation's grant starts empty.
    const OGEncryptionKeyCache::Grant next(OGRequestReasonExporting);
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonExporting, false, true));
    // Later requests ran without interaction, so the single prompt within the grant remains the
    // only one.
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
}

void OGEncryptionKeyTest::keychainViewingDoesNotMoveWindow()
{
    const auto key = createKey(Password, true);
    m_store.policies.insert(QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems"), true);
    QCoreApplication::processEvents();
    m_panels->clearPrompts();
    // The time of creation, when the window was opened. The keychain reads below must leave it as
    // it is.
    const double opened = OGEncryptionKeyCache::shared().timestamp();
    // Well past the 300 seconds, so the cached key cannot answer and the keychain has to.
    m_now += 1000;
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, false, true));
    QCOMPARE(m_panels->prompts().size(), 0);
    // Two requests in one pass read the keychain twice: a viewing answered from there is not
    // remembered for the next one.
    QCOMPARE(m_store.applicationPasswordReads, 2);
    QCOMPARE(OGEncryptionKeyCache::shared().timestamp(), opened);
    QVERIFY(!OGEncryptionKey::isEncryptionKeyCacheActive());
}

void OGEncryptionKeyTest::wrongKeychainPasswordLeadsToPrompt()
{
    const auto key = createKey();
    QCoreApplication::processEvents();
    m_panels->clearPrompts();
    // Put in by hand, since the key was created without the keychain. It stands for an entry left
    // from an earlier password.
    m_store.applicationPassword = QStringLiteral("an old password");
    m_store.policies.insert(QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems"), true);
    // The stored password does not open the key, and with interaction off nothing else is left to
    // try.
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonViewing, false, true));
    m_panels->enterPassword(Password);
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    // The panel offers no keychain choice while a password is stored there.
    QVERIFY(!m_panels->prompts().first().offeredKeychain);
}

void OGEncryptionKeyTest::cancelledKeychainReadEndsRequest()
{
    const auto key = createKey(Password, true);
    QCoreApplication::processEvents();
    m_panels->clearPrompts();
    m_store.policies.insert(QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems"), true);
    m_store.keychainCancels = true;
    // This answer must stay unused. A cancelled keychain read ends the request, unlike a wrong
    // stored password, which leads on to the prompt.
    m_panels->enterPassword(Password);
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, true));
    QCOMPARE(m_panels->prompts().size(), 0);
    // The same holds for device sync: the cancel stops the request before any panel is shown.
    QVERIFY(!OGShouldAllowUserInteraction(key, OGRequestReasonDeviceSync, true, false));
    QCOMPARE(m_panels->prompts().size(), 0);
}

void OGEncryptionKeyTest::deviceSyncUsesItsOwnPassword()
{
    const auto key = createKey();
    const ManagedObjectID id = key->objectID();
    // Taken before the relaunch, which empties the cache.
    const QByteArray masterKey = *OGEncryptionKeyCache::shared().keyForID(id);
    // A fresh process: nothing cached, no window, no panel to show.
    m_stack.relaunch();
    // Set again after the relaunch so that m_now keeps driving the time-out.
    OGEncryptionKeyCache::shared().setClock([this] { return m_now; });
    m_panels.reset();
    // Looked up anew, because the earlier object belongs to the context from before the relaunch.
    const auto reloaded =
        OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext());
    QVERIFY(reloaded);

    m_store.deviceSyncPassword = Password;
    // With interaction off and no panels present, only the device-sync password can give this
    // answer.
    QCOMPARE(OGShouldAllowUserInteraction(reloaded, OGRequestReasonDeviceSync, false, false),
             std::optional<QByteArray>(masterKey));
    // The key is cached for later use even though the window stays closed, so the two are
    // separate: an entry does not by itself permit a request.
    QCOMPARE(OGEncryptionKeyCache::shared().keyForID(id), std::optional<QByteArray>(masterKey));
    // The window was not opened by it.
    QVERIFY(!OGEncryptionKey::isEncryptionKeyCacheActive());

    // A stale device-sync password goes to the prompt.
    m_panels = std::make_unique<OGScriptedPasswordPanels>();
    // The key is still cached from the step above, but with the window closed it cannot answer, so
    // the request tries this password and then the panel.
    m_store.deviceSyncPassword = QStringLiteral("stale");
    m_panels->enterPassword(Password);
    QCOMPARE(OGShouldAllowUserInteraction(reloaded, OGRequestReasonDeviceSync, true, false),
             std::optional<QByteArray>(masterKey));
    QCOMPARE(m_panels->prompts().size(), 1);
    QCOMPARE(m_panels->prompts().first().requestReason, 12u);
}

// Reason 13 is not in the range, as it checks a password without handing out a key.
void OGEncryptionKeyTest::wrongPasswordThatDecodesIsRefusedEverywhere_data()
{
    QTest::addColumn<unsigned>("reason");
    for (unsigned reason = 2; reason <= 12; ++reason)
        QTest::addRow("reason %u", reason) << reason;
}

// A wrong password whose padding happens to decode yields garbage of the
// right length. It must never be taken for the key: not from a careless
// panel, not from the keychain, not from the device-sync entry.
void OGEncryptionKeyTest::wrongPasswordThatDecodesIsRefusedEverywhere()
{
    QFETCH(unsigned, reason);
    const auto key = createKey();
    const ManagedObjectID id = key->objectID();
    const QByteArray masterKey = *OGEncryptionKeyCache::shared().keyForID(id);
    // About one wrong password in 256 leaves a last byte that passes as padding, so such a
    // password can be found by trying. The helper gives an empty string if it finds none.
    const QString wrong = decodingWrongPassword(key);
    QVERIFY2(!wrong.isEmpty(), "no wrong password with valid padding found");
    const auto garbage = dataDecryptedUsingCipher(key->encryptedKey(), key->cipher(), wrong);
    // Confirms the premise: decryption reports success, but the bytes are not the master key.
    // Without this the test could pass for the wrong reason.
    QVERIFY(garbage && *garbage != masterKey);

    // A fresh process, so that only the paths under test can answer.
    m_stack.relaunch();
    OGEncryptionKeyCache::shared().setClock([this] { return m_now; });
    const auto reloaded =
        OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext());
    // Switched on so that the reasons with a policy do try the keychain and meet the wrong
    // password there.
    if (!policyForReason(reason).isEmpty())
        m_store.policies.insert(policyForReason(reason), true);
    m_store.applicationPassword = wrong;
    m_store.deviceSyncPassword = wrong;
    // The panel now accepts whatever is typed, so the refusal has to come from the code behind it.
    m_panels->setValidatesPasswords(false);
    m_panels->enterPassword(wrong);

    QVERIFY(!OGShouldAllowUserInteraction(reloaded, reason, true, true));
    // The garbage must not be cached either, or later saves would encrypt with it.
    QVERIFY(!OGEncryptionKeyCache::shared().containsKey(id));
    QVERIFY(!OGEncryptionKey::isEncryptionKeyCacheActive());
    // The panel is shown once and not again after the refusal. The user sees a single error,
    // although several sources held the wrong password.
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    QCOMPARE(m_store.presented.size(), 1);
    QVERIFY(m_store.presented.first().is(OGEncryptionKey::ErrorDomain, OGEncryptionKey::InvalidPasswordError));

    // The right password still works afterwards.
    m_panels->enterPassword(Password);
    // The stored passwords are still wrong here, so this also shows that they do not block a
    // correct entry.
    QCOMPARE(OGShouldAllowUserInteraction(reloaded, reason, true, true), std::optional<QByteArray>(masterKey));
}

void OGEncryptionKeyTest::changePasswordReconcilesKeysFromOtherMachines()
{
    const auto first = createKey(Password, true);
    const QByteArray firstKey = *OGEncryptionKeyCache::shared().keyForID(first->objectID());
    const QByteArray secondKey = OGEncryptionKeyCache::randomBytes(48);
    // Opens under a different password from the first key, so the change panel's old password
    // cannot unlock it and the reconcile panel has to ask.
    const auto second = insertForeignKey(QStringLiteral("laptop password"), secondKey);
    m_store.deviceSyncPassword = Password;

    m_panels->changePassword(Password, QStringLiteral("new password"), QStringLiteral("new hint"));
    // The first answer is wrong and causes one alert; the second is right. Both go to the same
    // panel, hence one prompt.
    m_panels->reconcile(QStringLiteral("not it"));
    m_panels->reconcile(QStringLiteral("laptop password"));
    QVERIFY_OK(OGEncryptionKey::changePasswordForAllEncryptionKeys());
    QCOMPARE(m_panels->promptCount(Panel::Reconcile), 1);
    QCOMPARE(m_panels->prompts().last().alerts.size(), 1);

    // Both are now under the new password, in the store too, with the same master keys.
    OGManagedObjectContext fresh(m_stack.coordinator);
    // A new context reads the records from the store, so values that had changed only in memory
    // would not pass.
    const auto keys = *OGEncryptionKey::allEncryptionKeysInManagedObjectContext(fresh);
    QCOMPARE(keys.size(), 2);
    for (const auto& key : keys) {
        QVERIFY(key->validatePassword(QStringLiteral("new password")));
        QCOMPARE(key->passwordHint(), QStringLiteral("new hint"));
    }
    // The list is newest first, so index 0 is the inserted key, dated ten seconds ahead. Only the
    // wrapping changed: each master key is the same, and content encrypted earlier stays readable.
    QCOMPARE(*keys.at(0)->unwrapMasterKey(QStringLiteral("new password")), secondKey);
    QCOMPARE(*keys.at(1)->unwrapMasterKey(QStringLiteral("new password")), firstKey);
    // Both stored passwords follow the change, or the next keychain or device-sync request would
    // meet an outdated one.
    QCOMPARE(m_store.applicationPassword, std::optional<QString>(QStringLiteral("new password")));
    QCOMPARE(m_store.deviceSyncPassword, std::optional<QString>(QStringLiteral("new password")));

    // Cancelling the reconcile panel leaves that key as it was.
    m_panels->changePassword(QStringLiteral("new password"), QStringLiteral("third"));
    // Moves the first key to a password the change panel does not know, so that the next change
    // has to reconcile it.
    QVERIFY(first->changePassword(QStringLiteral("new password"), QStringLiteral("elsewhere"), {}));
    QVERIFY_OK(OGEncryptionKey::managedObjectContext().save());
    m_panels->cancel(Panel::Reconcile);
    const auto cancelled = OGEncryptionKey::changePasswordForAllEncryptionKeys();
    QVERIFY(!cancelled && isUserCancelledError(cancelled.error()));
    // The second key had already been changed when the panel was cancelled, and it keeps the new
    // password. A cancel does not undo the keys already done.
    QVERIFY(second->validatePassword(QStringLiteral("third")));
    QVERIFY(first->validatePassword(QStringLiteral("elsewhere")));
}

void OGEncryptionKeyTest::rewrapWithDecodingWrongPasswordChangesNothing()
{
    const auto key = createKey();
    const QString wrong = decodingWrongPassword(key);
    QVERIFY(!wrong.isEmpty());
    const QByteArray wrapped = key->encryptedKey();
    const QString digest = key->digest();
    // This password decrypts the stored key without an error, so successful decoding is not proof
    // enough and the change must be refused on other grounds.
    const auto changed = key->changePassword(wrong, QStringLiteral("new"), {});
    QVERIFY(!changed);
    QVERIFY(changed.error().is(OGEncryptionKey::ErrorDomain, OGEncryptionKey::InvalidPasswordError));
    QCOMPARE(key->encryptedKey(), wrapped);
    QCOMPARE(key->digest(), digest);
    // The refusal comes before any attribute is set, so a later save has nothing to write for this
    // key.
    QVERIFY(!key->hasChanges());

    // The same through the panels: the careless change panel lets it through,
    // the reconcile step gets cancelled, and the key stays as it was.
    m_panels->setValidatesPasswords(false);
    m_panels->changePassword(wrong, QStringLiteral("new"));
    QVERIFY(!OGEncryptionKey::changePasswordForAllEncryptionKeys());
    // Wrapping the garbage under a new password would lose the real master key for good, so the
    // stored bytes must be exactly those from before.
    QCOMPARE(key->encryptedKey(), wrapped);
    QVERIFY(key->validatePassword(Password));
}

void OGEncryptionKeyTest::failedRewrapSaveKeepsOldWrapping()
{
    // The password is put in the keychain so that the test can see whether a failed change
    // overwrites it.
    const auto key = createKey(Password, true);
    const QByteArray wrapped = key->encryptedKey();
    // Refuses updates only; the record itself was inserted before the trigger existed.
    runSql(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON ZENCRYPTIONKEY BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    m_panels->changePassword(Password, QStringLiteral("new password"));
    QVERIFY(!OGEncryptionKey::changePasswordForDefaultEncryptionKey());
    QCOMPARE(m_store.presented.size(), 1);
    // Neither memory nor the keychain took the new password.
    QVERIFY(key->validatePassword(Password));
    QCOMPARE(key->encryptedKey(), wrapped);
    QCOMPARE(m_store.applicationPassword, std::optional<QString>(Password));
    runSql(QStringLiteral("DROP TRIGGER refuse;"));
    // Saves again now that updates are allowed. A new wrapping still pending in the context would
    // be stored here, and the check through the fresh context would fail.
    QVERIFY_OK(OGEncryptionKey::managedObjectContext().save());
    OGManagedObjectContext fresh(m_stack.coordinator);
    QVERIFY(OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(fresh)->validatePassword(Password));
}

// The two rows are the two kinds of record that can hold content under a key, each in its own
// attribute.
void OGEncryptionKeyTest::resetRefusedWhileKeysInUse_data()
{
    QTest::addColumn<QString>("user");
    QTest::newRow("encrypted blob") << QStringLiteral("NoteBlob");
    QTest::newRow("password secret") << QStringLiteral("Password");
}

void OGEncryptionKeyTest::resetRefusedWhileKeysInUse()
{
    QFETCH(QString, user);
    const auto key = createKey();
    OGManagedObjectContext context(m_stack.coordinator);
    // The raw stored form of content under the key, made without the item classes.
    ManagedObjectContext plain(m_stack.coordinator);
    auto object = plain.insertNewObject(user);
    QVERIFY(object);
    // A relationship needs an object of the same context, so the key is looked up again by its ID.
    object->setValue(u"encryptionKey", QVariant::fromValue(plain.objectWithID(key->objectID())));
    // The bytes are mere filler: the key counts as in use because some content is present, not
    // because it can be decrypted.
    if (user == QStringLiteral("Password"))
        object->setValue(u"encryptedPassword", QByteArray(16, 'x'));
    else
        object->setValue(u"bytes", QByteArray(16, 'x'));
    QVERIFY_OK(plain.save());

    const auto reset = OGEncryptionKey::resetDefaultEncryptionKey();
    QVERIFY(!reset);
    QVERIFY(reset.error().is(OGEncryptionKey::ErrorDomain, OGEncryptionKey::EncryptionKeysInUseError));
    QCOMPARE(m_store.presented.size(), 1);
    // The single prompt is from createKey(). The reset is refused before it asks for a new
    // password.
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 1);
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM ZENCRYPTIONKEY")), 1);
    // The refused reset leaves the cached key in place along with the record.
    QVERIFY(OGEncryptionKeyCache::shared().containsKey(key->objectID()));
}

void OGEncryptionKeyTest::resetReplacesKeys()
{
    const auto key = createKey();
    const ManagedObjectID oldID = key->objectID();
    // Copied before the reset, which drops the old key from the cache.
    const QByteArray oldMasterKey = *OGEncryptionKeyCache::shared().keyForID(oldID);
    // A password item without a secret does not hold the key.
    ManagedObjectContext plain(m_stack.coordinator);
    // Refers to the key but has no encryptedPassword, so nothing would become unreadable and the
    // reset may go ahead.
    auto empty = plain.insertNewObject(QStringLiteral("Password"));
    empty->setValue(u"encryptionKey", QVariant::fromValue(plain.objectWithID(oldID)));
    QVERIFY_OK(plain.save());

    m_panels->setPassword(QStringLiteral("fresh start"));
    QVERIFY_OK(OGEncryptionKey::resetDefaultEncryptionKey());
    // One record before and one after; the ID compared below shows that it is a new one and not
    // the old one rewrapped.
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM ZENCRYPTIONKEY")), 1);
    OGManagedObjectContext fresh(m_stack.coordinator);
    const auto current = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(fresh);
    QVERIFY(current && current->objectID() != oldID);
    QVERIFY(current->validatePassword(QStringLiteral("fresh start")));
    QVERIFY(!OGEncryptionKeyCache::shared().containsKey(oldID));
    // The new key is random again and not the old master key under another password.
    QVERIFY(*current->unwrapMasterKey(QStringLiteral("fresh start")) != oldMasterKey);
}

void OGEncryptionKeyTest::securityPoliciesNeedPassword()
{
    // Without a key there is no password to check, so the answer is no and no panel appears.
    QVERIFY(!OGEncryptionKey::canEditSecurityPoliciesForDefaultEncryptionKey());
    QCOMPARE(m_panels->prompts().size(), 0);
    createKey();
    m_panels->clearPrompts();
    m_panels->enterPassword(Password, true);
    QVERIFY(OGEncryptionKey::canEditSecurityPoliciesForDefaultEncryptionKey());
    // Reason 13 is editing the security policies. It asks even though the key was created a moment
    // ago and its window is open.
    QCOMPARE(m_panels->prompts().first().requestReason, 13u);
    QVERIFY(!m_panels->prompts().first().offeredKeychain);
    m_panels->cancel(Panel::Authentication);
    QVERIFY(!OGEncryptionKey::canEditSecurityPoliciesForDefaultEncryptionKey());
    // The panel lets the wrong password through, so the final check of the password must refuse
    // it.
    m_panels->setValidatesPasswords(false);
    m_panels->enterPassword(QStringLiteral("wrong"));
    QVERIFY(!OGEncryptionKey::canEditSecurityPoliciesForDefaultEncryptionKey());
}

void OGEncryptionKeyTest::keyCacheBounds()
{
    // A cache of its own, so that the odd-sized keys do not reach the shared one.
    OGEncryptionKeyCache cache;
    // The object only supplies a valid ID and is never saved.
    const ManagedObjectID id =
        OGEncryptionKey::managedObjectContext().insertNewObject(OGEncryptionKey::EntityName)->objectID();
    // An empty key is ignored without an error, and so is one of 4097 bytes. The largest size
    // accepted is 4096, so the limit is tested on both sides.
    cache.storeKey(id, QByteArray());
    QVERIFY(!cache.containsKey(id));
    cache.storeKey(id, QByteArray(4097, 'k'));
    QVERIFY(!cache.containsKey(id));
    const QByteArray largest = OGEncryptionKeyCache::randomBytes(4096);
    cache.storeKey(id, largest);
    QCOMPARE(cache.keyForID(id), std::optional<QByteArray>(largest));
    QCOMPARE(OGEncryptionKeyCache::randomBytes(48).size(), 48);
    // Two equal results of 48 random bytes are practically impossible, so equality would mean a
    // broken generator.
    QVERIFY(OGEncryptionKeyCache::randomBytes(48) != OGEncryptionKeyCache::randomBytes(48));

    cache.setLastRequestReason(7);
    // The later reason replaces the earlier one and is kept until the pass of the event loop ends,
    // when it goes back to 0.
    cache.setLastRequestReason(9);
    QCOMPARE(cache.lastRequestReason(), 9u);
    QCoreApplication::processEvents();
    QCOMPARE(cache.lastRequestReason(), 0u);
}

VARNOTH_TEST_MAIN(OGEncryptionKeyTest)
#include "tst_OGEncryptionKey.moc"
