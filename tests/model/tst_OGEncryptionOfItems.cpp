/*
 * Qt Test cases that take notes through encrypting, locking, opening and decrypting, then compare
 * the objects in memory with what the sqlite3 tool and openssl read from the library file. Each
 * case works in a fresh temporary library and shares three controls: scripted panel answers queued
 * before the call that will ask, security policies, and a clock the test moves by hand. A password
 * given once serves later encrypting and viewing within the same pass of the event loop, so
 * QCoreApplication::processEvents() marks the point after which a prompt is expected again.
 * Discarding the cached cleartext is what locks a note that was just encrypted.
 */
#include "LibraryStack.h"
#include "OGEncryptionTestStore.h"

#include "model/OGBlob.h"
#include "model/OGBlobStringRep.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGScriptedPasswordPanels.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/OGMainThreadInvoker.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace objectstore;
using Panel = OGScriptedPasswordPanels::Panel;

namespace {

const QString Master = QStringLiteral("master password");
// The SQL pattern in encryptedNoteInTheFile() looks for the "31-41-59" part, so the two must
// change together.
const QString Text = QStringLiteral("The combination is 31-41-59, keep it safe");

} // namespace

// Encrypting and decrypting notes end to end: real blobs, a real SQLite
// file, the key request with scripted panels.
class OGEncryptionOfItemsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every test slot, so no case depends on the
    // library of another.
    void init();
    void cleanup();

    void encryptedNoteInTheFile();
    void decryptBringsBackPlainBlob();
    void cancelledEncryptionChangesNothing();
    void firstEncryptionSetsUpPassword();
    void viewingPromptsOncePerPass();
    void autodecryptByPolicy();
    void exportingNeedsPassword();
    void scriptCommands();
    void deviceSyncAfterTimeout();
    void duplicateOfEncryptedNote();
    void resetRefusedWhileNotesEncrypted();
    void wrongPasswordLeavesNoteLocked();
    void workerOpensThroughMainThread();
    void undoHoldsNoCleartext();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // The note is inserted but not saved. A case that reads the file or opens the note from
    // another context has to save m_context first.
    std::shared_ptr<OGNote> newNote(const QString& text = Text)
    {
        auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
        note->setAttributedStringValue(AttributedString(text));
        return note;
    }
    // Replaces the default key, which is refused while encrypted notes exist, so call it before
    // encrypting anything. If the 48 bytes of a key are evenly random, each has a 254/256 chance
    // of being neither character, which gives about 69 percent per try.
    void createKey(bool useKeychain = false)
    {
        // openssl reads a passphrase file up to its first line end or NUL:
        // a library whose master key has neither lets the check below use
        // `-pass file:` as it is. Almost every key qualifies within a few tries.
        for (int attempt = 0; attempt < 40; ++attempt) {
            // Every round queues its own answer, because each reset asks for a new password.
            m_panels->setPassword(Master, {}, useKeychain);
            QVERIFY_OK(OGEncryptionKey::resetDefaultEncryptionKey());
            if (!masterKey().contains('\n') && !masterKey().contains('\0'))
                break;
        }
        // Still in the pass that set the password: encrypting needs no prompt.
        m_panels->clearPrompts();
    }
    // Hands the password straight to the key record instead of asking through the panels. Gives an
    // empty array when there is no default key or the password does not unwrap it.
    QByteArray masterKey()
    {
        auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext());
        return key ? key->unwrapMasterKey(Master).value_or(QByteArray()) : QByteArray();
    }
    // Writes the WAL into the main file, so that the sqlite3 tool sees everything.
    void checkpoint()
    {
        // The context goes first because it works on the coordinator of the stack being closed.
        // Objects fetched before this call belong to the old context, so tests fetch the note
        // again by its identifier or leave it alone afterwards.
        m_context.reset();
        m_stack.close();
        QVERIFY(m_stack.open(path()));
        m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        // The lambda reads m_now at each call, so a test moves the cache's time just by changing
        // the member.
        OGEncryptionKeyCache::shared().setClock([this] { return m_now; });
    }

    // Deleting the object removes the directory. That happens when the next init() replaces it,
    // after cleanup() has closed the library inside.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    OGEncryptionTestStore m_store;
    // Answers are queued here in advance, and the prompts shown are recorded with their request
    // reason, so tests can check both how often and why a password was asked for.
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_context;
    double m_now = 1000000.0;
};

void OGEncryptionOfItemsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Set back before the library is opened, since the opening call receives it and an earlier
    // case may have moved it.
    m_now = 1000000.0;
    openEncryptionTestLibrary(m_stack, path(), m_store, m_panels, m_now);
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGEncryptionOfItemsTest::cleanup()
{
    // The context must be gone before the library under it is closed.
    m_context.reset();
    closeEncryptionTestLibrary(m_stack, m_panels);
}

// The stored blob is ciphertext that openssl opens with the master key as
// key material, and nothing of the text stays in a text record.
void OGEncryptionOfItemsTest::encryptedNoteInTheFile()
{
    auto note = newNote();
    // Saved while still plain, so that the text record really reaches the file and its absence
    // later shows that encrypting removed it.
    QVERIFY_OK(m_context->save());
    const QByteArray plainBytes = note->blob()->bytes();
    QCOMPARE(
        querySqliteFile(path(), QStringLiteral("SELECT count(*) FROM ZBLOBSTRINGREP WHERE ZSTRING LIKE '%31-41-59%'")),
        QStringList{QStringLiteral("1")});

    createKey();
    // Ends the pass in which createKey() set the password. Without this the encryption would go
    // through with no prompt and the count of one below would fail.
    QCoreApplication::processEvents();
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QCOMPARE(m_panels->prompts().size(), 1);
    // The recorded reason is compared as a number, so renumbering the request reasons makes this
    // fail.
    QCOMPARE(m_panels->prompts().first().requestReason, 2u);
    QVERIFY(note->isEncrypted());
    QVERIFY(note->blob()->isEncrypted());
    QVERIFY(!note->blob()->stringRepStorage());
    // Still open for the user who just encrypted it.
    QCOMPARE(note->stringValue(), Text);
    QVERIFY_OK(m_context->save());
    const ManagedObjectID noteID = note->objectID();
    const QByteArray key = masterKey();
    QCOMPARE(key.size(), 48);
    // Identifier and key are taken by now. The note is released before checkpoint() drops the
    // context it belongs to.
    note.reset();
    checkpoint();

    // The tool prints text, so the binary column is fetched as hex and decoded afterwards.
    const QStringList hex = querySqliteFile(path(), QStringLiteral("SELECT hex(ZBYTES) FROM ZBLOB"));
    QCOMPARE(hex.size(), 1);
    const QByteArray stored = QByteArray::fromHex(hex.first().toLatin1());
    QVERIFY(stored != plainBytes);
    QVERIFY(!stored.contains(Text.toUtf8()));
    // openssl does not share the application's decryption code, so a match shows that the stored
    // format itself is right and not just that the two directions agree with each other.
    QCOMPARE(opensslDecrypt(stored, key), std::optional<QByteArray>(plainBytes));
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT count(*) FROM ZBLOBSTRINGREP")),
             QStringList{QStringLiteral("0")});
    // The sqlite3 tool separates columns with "|", and IS NOT NULL yields 1, hence "AES-256-CBC|1"
    // for a blob that has a key.
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT ZCIPHER, ZENCRYPTIONKEY IS NOT NULL FROM ZBLOB")),
             QStringList{QStringLiteral("AES-256-CBC|1")});
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT ZENCRYPTED FROM ZITEM")), QStringList{QStringLiteral("1")});

    // Reopened, it is locked until the password is given.
    auto reopened = std::dynamic_pointer_cast<OGNote>(*m_context->existingObjectWithID(noteID));
    QVERIFY(!reopened->attributedStringValue());
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItemForViewing(*reopened));
    QCOMPARE(reopened->stringValue(), Text);
    QCOMPARE(m_panels->prompts().last().requestReason, 6u);
}

void OGEncryptionOfItemsTest::decryptBringsBackPlainBlob()
{
    createKey();
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    // Locks the note, so that removing the encryption has to start from the ciphertext.
    note->blob()->discardCleartextDataCache();

    // An answer is needed although no processEvents() came before: removing encryption prompts
    // even in the pass that set the password.
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItem(*note, OGRequestReasonRemovingEncryption));
    QCOMPARE(m_panels->prompts().last().requestReason, 3u);
    QVERIFY(!note->isEncrypted());
    QVERIFY(!note->blob()->isEncrypted());
    QVERIFY(note->blob()->stringRepStorage());
    QCOMPARE(note->textRecordString(), Text);
    QVERIFY_OK(m_context->save());
    checkpoint();
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT count(*) FROM ZBLOB WHERE ZENCRYPTIONKEY IS NOT NULL")),
             QStringList{QStringLiteral("0")});
    // Exactly one blob remains, so decrypting leaves no second blob record behind.
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT count(*) FROM ZBLOB")), QStringList{QStringLiteral("1")});
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT ZENCRYPTED FROM ZITEM")), QStringList{QStringLiteral("0")});
    // Reasons other than the two of decryption do nothing.
    auto again = newNote();
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::encryptItem(*again, OGRequestReasonEncrypting));
    QVERIFY(!OGEncryptableItem::decryptItem(*again, OGRequestReasonViewing));
    QVERIFY(!OGEncryptableItem::encryptItem(*newNote(), OGRequestReasonViewing));
}

void OGEncryptionOfItemsTest::cancelledEncryptionChangesNothing()
{
    auto note = newNote();
    // Saving first leaves the context without changes, so hasChanges() below reports only what the
    // refused encryption did.
    QVERIFY_OK(m_context->save());
    // Kept to check that the note still refers to the same blob after each refusal.
    const auto blob = note->blob();
    // There is no key yet, so the first panel to appear is the one that sets a password, and that
    // is the one to cancel.
    m_panels->cancel(Panel::SetPassword);
    QVERIFY(!OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QCOMPARE(note->blob(), blob);
    QVERIFY(!note->isEncrypted());
    QVERIFY(!m_context->hasChanges());

    // With a key but the password prompt cancelled: the same.
    createKey();
    // Without a new pass the password from createKey() would still serve, and there would be no
    // authentication panel to cancel.
    QCoreApplication::processEvents();
    m_panels->cancel(Panel::Authentication);
    QVERIFY(!OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QCOMPARE(note->blob(), blob);
    QVERIFY(!m_context->hasChanges());
    QCOMPARE(note->textRecordString(), Text);
}

// The first encryption sets up the master password, and the password just
// set serves it without a second prompt.
void OGEncryptionOfItemsTest::firstEncryptionSetsUpPassword()
{
    auto note = newNote();
    m_panels->setPassword(Master);
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    // One prompt in total, and it is the one that set the password, so no authentication panel
    // followed it.
    QCOMPARE(m_panels->prompts().size(), 1);
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 1);
    QVERIFY(note->isEncrypted());
    QCOMPARE(note->stringValue(), Text);
}

// Notes 0 and 1 are opened in one pass and cost one prompt together. Note 2 is opened in the next
// pass and brings the count to two.
void OGEncryptionOfItemsTest::viewingPromptsOncePerPass()
{
    createKey();
    QList<std::shared_ptr<OGNote>> notes;
    for (int i = 0; i < 3; ++i) {
        notes.append(newNote(QStringLiteral("note %1").arg(i)));
        QVERIFY(OGEncryptableItem::encryptItem(*notes.last(), OGRequestReasonEncrypting));
    }
    QVERIFY_OK(m_context->save());
    for (const auto& note : notes)
        note->blob()->discardCleartextDataCache();
    QCoreApplication::processEvents();
    // The counts below then cover viewing alone.
    m_panels->clearPrompts();

    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItemForViewing(*notes.at(0)));
    QVERIFY(OGEncryptableItem::decryptItemForViewing(*notes.at(1)));
    QCOMPARE(m_panels->prompts().size(), 1);
    QCoreApplication::processEvents();
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItemForViewing(*notes.at(2)));
    QCOMPARE(m_panels->prompts().size(), 2);
    QCOMPARE(notes.at(2)->stringValue(), QStringLiteral("note 2"));
}

// Opening without a panel depends on policy as well as on a password kept in the keychain, which
// is why the key is created with that option. No answer is queued anywhere, and the final count of
// zero shows that none was asked for.
void OGEncryptionOfItemsTest::autodecryptByPolicy()
{
    createKey(true);
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    note->blob()->discardCleartextDataCache();
    QCoreApplication::processEvents();
    m_panels->clearPrompts();

    m_store.policies.insert(QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems"), true);
    // Permission to use the keychain is not enough by itself. The note opens once the auto-decrypt
    // policy is added.
    QVERIFY(!OGEncryptableItem::autodecryptItemForViewing(*note));
    m_store.policies.insert(QStringLiteral("OGSecPolicyAutoDecryptForViewing"), true);
    QVERIFY(OGEncryptableItem::autodecryptItemForViewing(*note));
    QCOMPARE(note->stringValue(), Text);
    // Locked again, so that the scripting calls cannot succeed on cleartext left over from
    // viewing.
    note->blob()->discardCleartextDataCache();

    // The two viewing policies do not extend to scripts, which need a policy of their own.
    QVERIFY(!OGEncryptableItem::autodecryptItemForScripting(*note));
    m_store.policies.insert(QStringLiteral("OGSecPolicyAllowScriptingAccessToEncryptedItems"), true);
    QVERIFY(OGEncryptableItem::autodecryptItemForScripting(*note));
    QCOMPARE(m_panels->prompts().size(), 0);
}

void OGEncryptionOfItemsTest::exportingNeedsPassword()
{
    createKey();
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    note->blob()->discardCleartextDataCache();
    m_panels->cancel(Panel::Authentication);
    // Exporting prompts even in the pass that set the password, so the cancelled panel takes
    // effect here.
    const auto refused = OGEncryptableItem::decryptItemForExporting(*note);
    QVERIFY(!refused);
    // 3072 in the Cocoa domain is the code for an operation cancelled by the user.
    QVERIFY(refused.error().is(Error::CocoaDomain, 3072));
    m_panels->enterPassword(Master);
    QVERIFY_OK(OGEncryptableItem::decryptItemForExporting(*note));
    QCOMPARE(m_panels->prompts().last().requestReason, 11u);
}

void OGEncryptionOfItemsTest::scriptCommands()
{
    auto note = newNote();
    // No master password: a script does not set one up.
    QVERIFY_OK(OGEncryptableItem::handleEncryptScriptCommandForItem(*note));
    QVERIFY(!note->isEncrypted());
    QCOMPARE(m_panels->prompts().size(), 0);

    createKey();
    m_panels->cancel(Panel::Authentication);
    const auto cancelled = OGEncryptableItem::handleEncryptScriptCommandForItem(*note);
    QVERIFY(!cancelled);
    // -128 is the AppleScript error number for "User canceled".
    QCOMPARE(cancelled.error().number(), -128);

    m_panels->enterPassword(Master);
    QVERIFY_OK(OGEncryptableItem::handleEncryptScriptCommandForItem(*note));
    QVERIFY(note->isEncrypted());
    QCOMPARE(m_panels->prompts().last().requestReason, 4u);
    // Locked again, since items do not open by themselves.
    QVERIFY(!note->blob()->isCachingCleartextData());

    QCoreApplication::processEvents();
    m_panels->enterPassword(Master);
    QVERIFY_OK(OGEncryptableItem::handleDecryptScriptCommandForItem(*note));
    QVERIFY(!note->isEncrypted());
    QCOMPARE(m_panels->prompts().last().requestReason, 5u);
}

void OGEncryptionOfItemsTest::deviceSyncAfterTimeout()
{
    createKey();
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    note->blob()->discardCleartextDataCache();
    // Moves the clock far enough for the key cache to expire, which the next check confirms. The
    // sync call must then open the note without the active cache and without a prompt.
    m_now += 3600;
    QVERIFY(!OGEncryptionKey::isEncryptionKeyCacheActive());
    QVERIFY(note->blob()->cacheCleartextDataForDeviceSync(false));
    QCOMPARE(note->stringValue(), Text);
    QCOMPARE(m_panels->prompts().size(), 0);
}

void OGEncryptionOfItemsTest::duplicateOfEncryptedNote()
{
    createKey();
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    auto copy = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
    // The destination comes first and the source second. The ciphertext is taken over byte for
    // byte and the copy refers to the same key record, so nothing has to be opened for it.
    OGEncryptableItem::copyBlobFromItem(*copy, *note);
    QVERIFY(copy->isEncrypted());
    QCOMPARE(copy->blob()->encryptionKey(), note->blob()->encryptionKey());
    QCOMPARE(copy->blob()->bytes(), note->blob()->bytes());
    QVERIFY(!copy->blob()->stringRepStorage());
    QVERIFY_OK(m_context->save());
    checkpoint();
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT count(*) FROM ZBLOBSTRINGREP")),
             QStringList{QStringLiteral("0")});
}

// Resetting the keys would strand the encrypted note: refused until it is decrypted.
void OGEncryptionOfItemsTest::resetRefusedWhileNotesEncrypted()
{
    createKey();
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    const auto refused = OGEncryptionKey::resetDefaultEncryptionKey();
    QVERIFY(!refused);
    QVERIFY(refused.error().is(OGEncryptionKey::ErrorDomain, OGEncryptionKey::EncryptionKeysInUseError));
    // The refusal comes before any panel is shown, so nobody is asked for a new password in vain.
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 0);
    QCOMPARE(querySqliteFile(path(), QStringLiteral("SELECT count(*) FROM ZENCRYPTIONKEY")),
             QStringList{QStringLiteral("1")});

    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItem(*note, OGRequestReasonRemovingEncryption));
    // The decrypted state is saved before the next reset, which is then expected to go through.
    QVERIFY_OK(m_context->save());
    m_panels->setPassword(QStringLiteral("another"));
    QVERIFY_OK(OGEncryptionKey::resetDefaultEncryptionKey());
    QCOMPARE(note->stringValue(), Text);
}

void OGEncryptionOfItemsTest::wrongPasswordLeavesNoteLocked()
{
    createKey();
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    const ManagedObjectID id = note->objectID();
    // Releasing the note and reopening the library leaves no cleartext in memory that could hide a
    // failed decryption.
    note.reset();
    checkpoint();
    auto reopened = std::dynamic_pointer_cast<OGNote>(*m_context->existingObjectWithID(id));
    const QString wrong =
        decodingWrongPassword(OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*m_context));
    QVERIFY(!wrong.isEmpty());
    // With the panel's own validation off, the wrong password gets past it, so the refusal has to
    // come from opening the blob.
    m_panels->setValidatesPasswords(false);
    for (unsigned reason : {0u, 1u, 2u, 4u}) {
        // Each attempt uses up one answer, so the wrong password is queued again for every reason.
        m_panels->enterPassword(wrong);
        QVERIFY(!reopened->blob()->cacheCleartextDataWithReason(int(reason), true));
    }
    QVERIFY(!reopened->attributedStringValue());
    m_panels->enterPassword(wrong);
    QVERIFY(!OGEncryptableItem::decryptItem(*reopened, OGRequestReasonRemovingEncryption));
    QVERIFY(reopened->isEncrypted());
}

// A worker thread's note asks for the key on the main thread, by the key
// record's identifier, and decrypts in its own context.
void OGEncryptionOfItemsTest::workerOpensThroughMainThread()
{
    createKey();
    auto note = newNote();
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    // The worker reads through a context of its own and finds only what has been saved to the
    // store.
    QVERIFY_OK(m_context->save());
    const ManagedObjectID id = note->objectID();
    // Starts a new pass, so that the worker's request really leads to a prompt, which the count of
    // one at the end checks.
    QCoreApplication::processEvents();
    m_panels->enterPassword(Master);

    QString seen;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Created inside the thread, so the context and its objects are used only there. Just the
        // identifier crosses over from the main thread.
        OGManagedObjectContext context(m_stack.coordinator);
        auto there = std::dynamic_pointer_cast<OGNote>(*context.existingObjectWithID(id));
        if (OGEncryptableItem::decryptItemForViewing(*there))
            seen = there->stringValue();
    }));
    worker->start();
    // The main thread has to keep serving requests while it waits, for up to 30000 ms. A plain
    // QThread::wait() would block it, and the worker would wait for a key that cannot be
    // delivered. Once the thread has ended, reading seen is free of races.
    QVERIFY(OGMainThreadInvoker::waitForThread(worker.get(), 30000));
    QCOMPARE(seen, Text);
    QCOMPARE(m_panels->prompts().size(), 1);
}

// Editing an encrypted note and undoing the edit brings back the earlier
// ciphertext, never earlier cleartext: the note is locked until opened again.
void OGEncryptionOfItemsTest::undoHoldsNoCleartext()
{
    createKey();
    auto note = newNote(QStringLiteral("first text"));
    UndoManager undo;
    m_context->setUndoManager(&undo);
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(m_context->save());
    // Brings the encryption into the undo manager before its actions are cleared. The edit is then
    // the only thing left to undo, and undoing it cannot reach back to the plain note.
    m_context->processPendingChanges();
    undo.removeAllActions();
    note->setAttributedStringValue(AttributedString(QStringLiteral("second text")));
    m_context->processPendingChanges();
    QCOMPARE(note->stringValue(), QStringLiteral("second text"));
    QVERIFY(undo.canUndo());
    undo.undo();
    // The undo restores the ciphertext of "first text" but no cached cleartext, so the text is
    // readable only after the password is given again below.
    QVERIFY(!note->blob()->isCachingCleartextData());
    QVERIFY(!note->attributedStringValue());
    QCoreApplication::processEvents();
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItemForViewing(*note));
    QCOMPARE(note->stringValue(), QStringLiteral("first text"));
    // The undo manager is a local variable and the context outlives it, so the pointer is taken
    // back before the function ends.
    m_context->setUndoManager(nullptr);
}

// Supplies main() for the test program. The class with Q_OBJECT is defined in a .cpp, so its moc
// output is included after it, where the full class definition is visible.
VARNOTH_TEST_MAIN(OGEncryptionOfItemsTest)
#include "tst_OGEncryptionOfItems.moc"
