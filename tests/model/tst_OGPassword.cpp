/*
 * Checks when the cleartext of a password item is available, when it must be gone, and who may ask
 * for the key that opens it. The item keeps ciphertext in the store and a cleartext cache in
 * memory; the tests fill that cache, then drop it by a discard, a refresh, an undo or a merge, and
 * look at what password() still returns. Panel answers are scripted before the call that needs
 * them, and the list of prompts shows afterwards whether the user was asked and for what reason. A
 * null password means locked, while an empty one means known to be empty.
 */
#include "LibraryStack.h"
#include "OGEncryptionTestStore.h"

#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPassword.h"
#include "model/OGScriptedPasswordPanels.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/OGMainThreadInvoker.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace objectstore;
using Panel = OGScriptedPasswordPanels::Panel;

namespace {
const QString Master = QStringLiteral("master password");
// Holds characters outside ASCII, so that a wrong text encoding shows up: the 12 characters take
// 16 bytes in UTF-8, two for each accented letter and three for the last sign.
const QString Secret = QStringLiteral("s3cret-\u00e9t\u00e9-\u2603");
} // namespace

class OGPasswordTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void metadataLeavesOutTheSecret();
    void secretIsStoredEncryptedOnly();
    void firstSecretSetsUpMasterPassword();
    void emptySecret();
    void newItemEditableWhenKeyAtHandSilently();
    void faultedItemIsLocked();
    void undoNeverRestoresCleartext();
    void mergedChangeLocksStaleCleartext();
    void cachingByReason_data();
    void cachingByReason();
    void wrongPasswordNeverOpens();
    void exportFormat();
    void exportCancelled();
    void scripting();
    void workerThreadAsksOnMainThread();
    void duplicateKeepsKey();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // Makes the default key with Master as its password. The prompts this causes are cleared at
    // the end, so a test that calls it first can count its own prompts from zero. The tests that
    // later switch on a keychain or scripting policy pass true for useKeychain.
    void createKey(bool useKeychain = false)
    {
        m_panels->setPassword(Master, {}, useKeychain);
        QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
        QCoreApplication::processEvents();
        m_panels->clearPrompts();
    }
    // Unwraps the default key directly with Master, so a test can decrypt an item's ciphertext
    // without going through the item. Gives an empty array when no default key exists.
    QByteArray masterKey()
    {
        auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext());
        return key ? *key->unwrapMasterKey(Master) : QByteArray();
    }
    std::shared_ptr<OGPassword> newPassword()
    {
        return std::dynamic_pointer_cast<OGPassword>(m_context->insertNewObject(OGPassword::EntityName));
    }
    // Every byte of the library's files, to look for cleartext in them.
    QByteArray storeFiles() const
    {
        QByteArray all;
        // Lists the top level of the directory, subdirectories left out. That takes in side files
        // which SQLite may keep next to the database, where cleartext could also turn up.
        QDirIterator files(m_dir->path(), QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    OGEncryptionTestStore m_store;
    // Filled by openEncryptionTestLibrary() and handed back to closeEncryptionTestLibrary(), so a
    // test can use it from init() to cleanup().
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_context;
    double m_now = 1000000.0;
};

void OGPasswordTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    openEncryptionTestLibrary(m_stack, path(), m_store, m_panels, m_now);
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGPasswordTest::cleanup()
{
    // The context is built on the stack's coordinator and must be gone before the library closes.
    m_context.reset();
    closeEncryptionTestLibrary(m_stack, m_panels);
}

// The kind's common answers are in tst_OGItem's kind table.
void OGPasswordTest::metadataLeavesOutTheSecret()
{
    auto item = newPassword();
    QCOMPARE(item->kind(), qint32(OGItem::PasswordKind));
    // The cleartext is never part of the metadata record.
    QVERIFY(!item->metadataDictionary().contains(QStringLiteral("password")));
}

void OGPasswordTest::secretIsStoredEncryptedOnly()
{
    createKey();
    auto item = newPassword();
    // A new item takes up the default key when there is one; firstSecretSetsUpMasterPassword()
    // shows the case without.
    QVERIFY(item->encryptionKey());
    QCOMPARE(item->cipher(), QStringLiteral("AES-256-CBC"));
    item->setName(QStringLiteral("Bank"));
    item->setAccount(QStringLiteral("me"));
    QVERIFY_OK(item->setPassword(Secret));
    QCOMPARE(item->password(), Secret);
    QVERIFY(item->hasNonEmptyPassword());
    QVERIFY_OK(m_context->save());
    QCOMPARE(m_panels->prompts().size(), 0);

    // The stored bytes open with openssl under the master key, and only there.
    QCOMPARE(opensslDecrypt(item->encryptedPassword(), masterKey()), std::optional<QByteArray>(Secret.toUtf8()));
    // The library is closed before its files are read, so the search sees them at rest with the
    // saved item in them.
    m_context.reset();
    m_stack.close();
    const QByteArray files = storeFiles();
    QVERIFY(!files.isEmpty());
    QVERIFY(!files.contains(Secret.toUtf8()));
    // The control for the search above: the name is stored readable and must be found. Without it,
    // a search that read the wrong files would also report no cleartext.
    QVERIFY(files.contains("Bank"));
}

void OGPasswordTest::firstSecretSetsUpMasterPassword()
{
    auto item = newPassword();
    QVERIFY(!item->encryptionKey());
    QVERIFY(!item->isCachingCleartextPassword());
    // Cancelled set-up: nothing is stored.
    m_panels->cancel(Panel::SetPassword);
    // With no key yet, storing the first secret has to ask for a new master password. Cancelling
    // that must leave the item without a password, not with an unencrypted one.
    const auto refused = item->setPassword(Secret);
    QVERIFY(!refused);
    QVERIFY(isUserCancelledError(refused.error()));
    QVERIFY(!item->hasNonEmptyPassword());

    m_panels->setPassword(Master);
    QVERIFY_OK(item->setPassword(Secret));
    QVERIFY(item->encryptionKey());
    // One prompt was cancelled and one answered, which makes 2. createKey() was not used here, so
    // nothing cleared the list in between.
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 2);
    // The key just made served the encryption without another prompt.
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 0);
    QCOMPARE(*dataDecryptedUsingCipher(item->encryptedPassword(), item->cipher(), masterKey()), Secret.toUtf8());
}

void OGPasswordTest::emptySecret()
{
    createKey();
    auto item = newPassword();
    QVERIFY_OK(item->setPassword(QString()));
    QVERIFY(!item->hasNonEmptyPassword());
    // An empty secret is kept as no ciphertext at all, which is why it can be read later without a
    // key.
    QVERIFY(item->encryptedPassword().isNull());
    QCOMPARE(item->password(), QStringLiteral(""));
    // Needed beside the comparison above, because QString treats a null and an empty string as
    // equal. Null would mean that the item is locked.
    QVERIFY(!item->password().isNull());
    // An empty cleartext stays through a discard.
    item->discardCleartextPasswordCache();
    QVERIFY(item->isCachingCleartextPassword());
    QVERIFY_OK(m_context->save());

    // Faulted and cached again, without any key request.
    OGEncryptionKey::resetEncryptionKeyCache();
    // Drops the item's state in memory, the cached cleartext included. The save comes first so
    // that there are stored values to load again.
    m_context->refresh(item, false);
    QVERIFY(!item->isCachingCleartextPassword());
    QVERIFY(item->cacheCleartextPasswordForReason(OGRequestReasonAccessingPassword, false));
    QCOMPARE(item->password(), QStringLiteral(""));
    QCOMPARE(m_panels->prompts().size(), 0);
    // With nothing to decrypt, neither the user nor the stored application password may be
    // consulted.
    QCOMPARE(m_store.applicationPasswordReads, 0);
}

void OGPasswordTest::newItemEditableWhenKeyAtHandSilently()
{
    createKey(true);
    // Without the policy the new item is locked until asked.
    QVERIFY(!newPassword()->isCachingCleartextPassword());
    // Must be set before the insert below, since the check is whether the new item is editable
    // from the start.
    m_store.policies.insert(QStringLiteral("OGSecPolicyAllowKeychainForCreatingEncryptedItems"), true);
    auto item = newPassword();
    QVERIFY(item->isCachingCleartextPassword());
    QCOMPARE(item->password(), QStringLiteral(""));
    QCOMPARE(m_panels->prompts().size(), 0);
}

void OGPasswordTest::faultedItemIsLocked()
{
    createKey();
    auto item = newPassword();
    QVERIFY_OK(item->setPassword(Secret));
    QVERIFY_OK(m_context->save());
    m_context->refresh(item, false);
    QVERIFY(!item->isCachingCleartextPassword());
    // The ciphertext is still there, but the item answers null until it is opened again.
    QVERIFY(item->password().isNull());
    // Re-fetched in another context: locked too, until cached.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGPassword>(*other.existingObjectWithID(item->objectID()));
    QVERIFY(!again->isCachingCleartextPassword());
    QCoreApplication::processEvents();
    m_panels->enterPassword(Master);
    QVERIFY(again->cacheCleartextPassword());
    QCOMPARE(again->password(), Secret);
    // Showing a password asks with reason 7. The website exporter asks with 8 and an export with
    // 11, so the number tells which path made the request.
    QCOMPARE(m_panels->prompts().last().requestReason, 7u);
    again->discardCleartextPasswordCache();
    QVERIFY(again->password().isNull());
}

void OGPasswordTest::undoNeverRestoresCleartext()
{
    createKey();
    auto item = newPassword();
    QVERIFY(item->setPassword(QStringLiteral("first")));
    QVERIFY_OK(m_context->save());
    UndoManager undo;
    // Attached after the first save, so setting "first" is not an undo step and a single undo
    // leads back to it.
    m_context->setUndoManager(&undo);
    QVERIFY(item->setPassword(QStringLiteral("second")));
    // Pending changes are processed before and after the discard, so that the new password and the
    // discard reach the undo manager separately. The undo below must still take back the password,
    // so the discard may not count as a step of its own.
    m_context->processPendingChanges();
    item->discardCleartextPasswordCache();
    m_context->processPendingChanges();
    QVERIFY(undo.canUndo());
    undo.undo();
    // The ciphertext is back; the cleartext is not, neither old nor new.
    QVERIFY(!item->isCachingCleartextPassword());
    QVERIFY(item->password().isNull());
    m_panels->enterPassword(Master);
    QVERIFY(item->cacheCleartextPassword());
    // Opening the item again yields "first", which proves that the undo brought back the older
    // ciphertext.
    QCOMPARE(item->password(), QStringLiteral("first"));
    undo.redo();
    // Redo puts the ciphertext of "second" in place while "first" is cached. The cache has to go,
    // or the item would show a password that no longer matches its stored bytes.
    QVERIFY(item->password().isNull());
    // The undo manager is local and the context outlives it, so it is detached before it is
    // destroyed.
    m_context->setUndoManager(nullptr);
}

void OGPasswordTest::mergedChangeLocksStaleCleartext()
{
    createKey();
    auto item = newPassword();
    QVERIFY(item->setPassword(QStringLiteral("old")));
    QVERIFY_OK(m_context->save());
    OGManagedObjectContext other(m_stack.coordinator);
    auto there = std::dynamic_pointer_cast<OGPassword>(*other.existingObjectWithID(item->objectID()));
    QVERIFY(there->setPassword(QStringLiteral("new")));
    // Both contexts live on this thread, so the merge runs inside other.save() and is complete
    // when that call returns.
    connect(&other, &ManagedObjectContext::didSave, m_context.get(),
            [this](const SaveNotificationRef& note) { m_context->mergeChanges(*note); });
    QVERIFY_OK(other.save());
    // Before the merge the item had "old" cached. Keeping it would hide the "new" that the other
    // context saved.
    QVERIFY(item->password().isNull());
    m_panels->enterPassword(Master);
    QVERIFY(item->cacheCleartextPassword());
    QCOMPARE(item->password(), QStringLiteral("new"));
}

void OGPasswordTest::cachingByReason_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("policyOn");
    // Whether the call may ask the user: true stands for exactly one prompt, false for none.
    QTest::addColumn<bool>("prompts");
    QTest::addColumn<bool>("opens");
    QTest::newRow("show") << "cache" << QString() << false << true << true;
    QTest::newRow("auto, policy off") << "auto"
                                      << "OGSecPolicyAllowKeychainForAccessingPasswords" << false << false << false;
    QTest::newRow("auto, policy on") << "auto"
                                     << "OGSecPolicyAllowKeychainForAccessingPasswords" << true << false << true;
    // Opens without a prompt because the key was made with useKeychain.
    // workerThreadAsksOnMainThread() makes its key without it and expects one prompt from the same
    // call.
    QTest::newRow("website exporter") << "website" << QString() << false << false << true;
    QTest::newRow("script, policy off") << "script"
                                        << "OGSecPolicyAllowScriptingAccessToPasswords" << false << false << false;
    QTest::newRow("script, policy on") << "script"
                                       << "OGSecPolicyAllowScriptingAccessToPasswords" << true << false << true;
    // Matches none of the names that cachingByReason() compares, so it falls to the last branch
    // and asks with the viewing reason, which must not open a password.
    QTest::newRow("other reason") << "reason 6" << QString() << false << false << false;
}

void OGPasswordTest::cachingByReason()
{
    QFETCH(QString, call);
    QFETCH(QString, policy);
    QFETCH(bool, policyOn);
    QFETCH(bool, prompts);
    QFETCH(bool, opens);
    createKey(true);
    auto item = newPassword();
    QVERIFY_OK(item->setPassword(Secret));
    QVERIFY_OK(m_context->save());
    m_context->refresh(item, false);
    QCoreApplication::processEvents();
    if (!policy.isEmpty())
        m_store.policies.insert(policy, policyOn);
    // A correct answer waits in every row, even where no prompt is expected. A row that stays
    // locked then does so because the call did not ask, not because an answer was lacking.
    m_panels->enterPassword(Master);

    bool result = false;
    if (call == u"cache")
        result = item->cacheCleartextPassword();
    else if (call == u"auto")
        result = item->autocacheCleartextPassword();
    else if (call == u"website")
        result = item->autocacheCleartextPasswordForWebsiteExporter();
    else if (call == u"script")
        result = item->autocacheCleartextPasswordForScripting();
    else
        result = item->cacheCleartextPasswordForReason(OGRequestReasonViewing, true);
    // In the row "auto, policy off" the policy is stored as false, the result is false and the
    // password null. In "auto, policy on" the same call returns true and gives Secret, again with
    // no prompt.
    QCOMPARE(result, opens);
    QCOMPARE(item->password(), opens ? Secret : QString());
    QCOMPARE(m_panels->prompts().size(), prompts ? 1 : 0);
}

void OGPasswordTest::wrongPasswordNeverOpens()
{
    createKey();
    auto item = newPassword();
    QVERIFY_OK(item->setPassword(Secret));
    QVERIFY_OK(m_context->save());
    m_context->refresh(item, false);
    // Puts the key out of reach, so that the password entered below really decides whether the
    // item opens.
    m_stack.relaunch();
    const QString wrong = decodingWrongPassword(item->encryptionKey());
    QVERIFY(!wrong.isEmpty());
    // The panel would otherwise be free to turn the wrong password down itself. With its check
    // off, the password goes on to the item, which must refuse it and stay locked.
    m_panels->setValidatesPasswords(false);
    m_panels->enterPassword(wrong);
    QVERIFY(!item->cacheCleartextPassword());
    QVERIFY(item->password().isNull());
}

void OGPasswordTest::exportFormat()
{
    createKey();
    auto item = newPassword();
    // The name contains "%1", the placeholder of QString::arg(). Text put together by chained
    // arg() calls would replace it with a later value, and the comparison below would fail.
    item->setName(QStringLiteral("Mail: 100%1"));
    item->setAccount(QStringLiteral("me@example.org"));
    item->setComments(QStringLiteral("line one\nline two"));
    QVERIFY_OK(item->setPassword(Secret));
    // Locks the item, so the export has to ask for the key itself.
    item->discardCleartextPasswordCache();
    QCoreApplication::processEvents();
    m_panels->enterPassword(Master);
    const QString file = m_dir->filePath(QStringLiteral("export.txt"));
    QVERIFY_OK(item->exportToFile(file));
    QCOMPARE(m_panels->prompts().last().requestReason, 11u);
    QFile exported(file);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    // The location was not set, yet its line is still written with nothing after the colon and
    // space. Line breaks inside the comments go out as they are.
    QCOMPARE(exported.readAll(), (QStringLiteral("Name: Mail: 100%1\nLocation: \nAccount: me@example.org\nPassword: ")
                                  + Secret + QStringLiteral("\nComments: line one\nline two\n"))
                                     .toUtf8());
    // What was opened for the export is locked again.
    QVERIFY(!item->isCachingCleartextPassword());
}

void OGPasswordTest::exportCancelled()
{
    createKey();
    auto item = newPassword();
    QVERIFY_OK(item->setPassword(Secret));
    item->discardCleartextPasswordCache();
    QCoreApplication::processEvents();
    m_panels->cancel(Panel::Authentication);
    const QString file = m_dir->filePath(QStringLiteral("export.txt"));
    const auto exported = item->exportToFile(file);
    QVERIFY(!exported);
    QVERIFY(exported.error().is(Error::CocoaDomain, 3072));
    // A cancelled export must not leave a file behind, not even one without the password.
    QVERIFY(!QFile::exists(file));
}

void OGPasswordTest::scripting()
{
    createKey(true);
    auto item = newPassword();
    QVERIFY_OK(item->setPassword(Secret));
    item->discardCleartextPasswordCache();
    QCoreApplication::processEvents();

    const auto refused = item->scriptingPassword();
    QVERIFY(!refused);
    QCOMPARE(refused.error().number(), -1708);
    QCOMPARE(refused.error().text(),
             QStringLiteral("Access to the password property is not permitted by the current security policies."));
    // The argument true turns the refusal into a success with a null string, so a script can be
    // given no value instead of an error.
    const auto silent = item->scriptingPassword(true);
    QVERIFY(silent && silent->isNull());

    m_store.policies.insert(QStringLiteral("OGSecPolicyAllowScriptingAccessToPasswords"), true);
    // A refusal becomes an empty string here, so it fails the comparison instead of reading a
    // result that does not exist.
    QCOMPARE(item->scriptingPassword().value_or(QString()), Secret);
    // Opening the password for a script must leave the item as locked as it was before.
    QVERIFY(!item->isCachingCleartextPassword());
    QCOMPARE(m_panels->prompts().size(), 0);

    // Setting from a script without the key at hand and the prompt cancelled.
    m_stack.relaunch();
    m_panels->cancel(Panel::Authentication);
    const auto set = item->setScriptingPassword(QStringLiteral("other"));
    QVERIFY(!set);
    QCOMPARE(set.error().number(), -128);
    m_panels->enterPassword(Master);
    QVERIFY(item->setScriptingPassword(QStringLiteral("other")));
    // Setting a password leaves its cleartext cached, so it can be read back at once.
    QCOMPARE(item->password(), QStringLiteral("other"));
}

// The website exporter reads secrets on its own thread; the key request runs
// on the main thread, the decryption in the worker's context.
void OGPasswordTest::workerThreadAsksOnMainThread()
{
    createKey();
    auto item = newPassword();
    QVERIFY_OK(item->setPassword(Secret));
    QVERIFY_OK(m_context->save());
    // The ID is what crosses to the other thread. The item belongs to m_context, so the worker
    // fetches its own copy in its own context.
    const ManagedObjectID id = item->objectID();
    // Forgets the key used for setPassword(), so that the worker has to request it.
    OGEncryptionKey::resetEncryptionKeyCache();
    m_panels->enterPassword(Master);

    QString seen;
    bool opened = false;
    // The lambda captures by reference, so the locals must outlive the thread, and the results are
    // read after the wait below. The checks are also left to the main thread.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        OGManagedObjectContext context(m_stack.coordinator);
        auto there = std::dynamic_pointer_cast<OGPassword>(*context.existingObjectWithID(id));
        opened = there->autocacheCleartextPasswordForWebsiteExporter();
        seen = there->password();
    }));
    worker->start();
    // The main thread must keep serving requests while it waits. A plain blocking wait would stop
    // both threads, the worker waiting for the key and the main thread for the worker. The limit
    // is 30000 milliseconds.
    QVERIFY(OGMainThreadInvoker::waitForThread(worker.get(), 30000));
    QVERIFY(opened);
    QCOMPARE(seen, Secret);
    QCOMPARE(m_panels->prompts().size(), 1);
    QCOMPARE(m_panels->prompts().first().requestReason, 8u);
}

void OGPasswordTest::duplicateKeepsKey()
{
    createKey();
    auto item = newPassword();
    item->setLocation(QStringLiteral("https://example.org"));
    QVERIFY_OK(item->setPassword(Secret));
    auto copy = newPassword();
    copy->copyPropertiesFromObject(*item);
    QCOMPARE(copy->encryptionKey(), item->encryptionKey());
    // The ciphertext is copied as it is, together with the key that opens it, so nothing has to be
    // decrypted to duplicate an item.
    QCOMPARE(copy->encryptedPassword(), item->encryptedPassword());
    QCOMPARE(copy->location(), item->location());
    // The cleartext does not travel with the copy, although the original still has it cached; the
    // copy has to be opened on its own.
    QVERIFY(!copy->isCachingCleartextPassword());
    m_panels->enterPassword(Master);
    QVERIFY(copy->cacheCleartextPassword());
    QCOMPARE(copy->password(), Secret);
}

VARNOTH_TEST_MAIN(OGPasswordTest)
#include "tst_OGPassword.moc"
