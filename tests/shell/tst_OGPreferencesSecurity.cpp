// The security pane on a real library in the store manager's SQLite file:
// the password button through the model's key operations (the password
// panels answered by script), the lock and the policies behind it, and the
// pane inside the real preferences window.
#include "shell/OGPreferencesWindowController.h"
#include "shell/OGSecurityPreferenceModule.h"

#include "appkit/windows/OGPreferenceModule.h"
#include "editors/OGPasswordClipboard.h"
#include "foundation/CryptographyExtensions.h"
#include "model/OGBlob.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGScriptedPasswordPanels.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/UserDefaultsController.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "support/ExpectedAssertions.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/PreferencesServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <sqlite3.h>

using Panel = OGScriptedPasswordPanels::Panel;

namespace {

// The button's title while the library has a default key. It says "Change" even when a press will
// lead to a reset, as in cancelledResetLeavesNoKeyAndTheLockDisabled().
const QString ChangeTitle = QStringLiteral("Change Varnoth Password...");
const QString SetTitle = QStringLiteral("Set Varnoth Password...");

OGPersistentStoreManager& store()
{
    return OGPersistentStoreManager::sharedManager();
}

// Runs SQL on the library file through a connection of its own, as another
// program would.
bool runSQL(const char* sql)
{
    sqlite3* db = nullptr;
    const QString path = store().existingStorePath();
    // sqlite3_exec runs only if the file opened. The handle is closed either way, since SQLite can
    // hand one out even when opening fails, and closing a null one does nothing.
    const bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
                    && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

// init() builds a library, a main context and scripted panels for each test, and cleanup() takes
// them down again. Tests queue the panel answers first and then press the pane's buttons, because
// the panels open while the click is being handled. Prompt counts show which panels were opened;
// fresh contexts and a new policy manager show what reached the file.
class tst_OGPreferencesSecurity : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstPasswordEnablesTheLockAndRenamesTheButton();
    void lockOpensOnlyForTheMasterPassword();
    void lockIsDrawnWhereTheThemeHasNoIcon();
    void policiesBehindTheLock();
    void leavingThePaneOrClosingTheWindowLocks();
    void pendingEncryptionIsSavedBeforeChoosingChangeOrReset();
    void failedSaveStopsThePasswordAction();
    void cancelledResetLeavesNoKeyAndTheLockDisabled();
    void severalKeysChangeTogether();
    void clipboardDelayIsChosenInThePane();

private:
    // The pane alone in a window of its own, shown.
    OGSecurityPreferenceModule* showPane();
    // Leaves the library with a default key and the prompt list empty, so a test counts only its
    // own prompts.
    void createKey(const QString& password);
    std::shared_ptr<OGNote> makeNote(const QString& name);
    // The optional and pointer members let init() and cleanup() choose the order of building and
    // taking down, which the order of declaration would otherwise fix.
    std::optional<LibraryServices> m_library;
    std::optional<PreferencesServices> m_preferences;
    std::optional<StartsAfresh<&OGPreferencesWindowController::resetShared>> m_preferencesWindow;
    TestServices m_services;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Owned apart from m_window, although the pane's view is a child of that window while shown.
    std::unique_ptr<OGSecurityPreferenceModule> m_pane;
    std::unique_ptr<QWidget> m_window;
};

void tst_OGPreferencesSecurity::init()
{
    m_library.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    // The home has to be moved before the store is first asked for its coordinator, so that the
    // library is opened in the temporary folder.
    QVERIFY(moveToFreshHome(*m_home));
    QVERIFY(store().persistentStoreCoordinator());
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();
    m_panels = std::make_unique<OGScriptedPasswordPanels>();
    m_context = std::make_unique<OGManagedObjectContext>(store().persistentStoreCoordinator());
    // A precondition for the tests: the library object must be found through the new context,
    // after the built-in collections have been created.
    QVERIFY(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get()));
    // The lambda reads m_context each time it is called, so the pane works on the same context in
    // which the tests make their pending changes.
    m_services.install(&OGSecurityPreferenceModule::setMainContextProvider, [this] { return m_context.get(); });
    m_preferences.emplace();
    m_preferencesWindow.emplace();
    // The window controller finds its modules by these registrations;
    // leavingThePaneOrClosingTheWindowLocks() needs Appearance and Security among them.
    OGPreferencesWindowController::registerPreferenceModuleClasses();
}

// Takes things down from the user to the used: window controller and pane first, then the context
// provider, the context itself and the panels, and last the library they all worked on.
void tst_OGPreferencesSecurity::cleanup()
{
    m_preferencesWindow.reset();
    m_pane.reset();
    m_window.reset();
    // Ended before the context goes, because the provider installed in init() hands out a plain
    // pointer to it.
    m_services.end();
    m_context.reset();
    m_panels.reset();
    m_library->closeLibrary();
    // The file holds what a test stored, such as the selected module or the clipboard delay, which
    // the next test must not start with.
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_preferences.reset();
    m_library.reset();
}

// The returned pointer does not own the pane. It is valid until the next showPane() or cleanup().
OGSecurityPreferenceModule* tst_OGPreferencesSecurity::showPane()
{
    m_pane = std::make_unique<OGSecurityPreferenceModule>(
        QVariantMap{{OGPreferenceModule::IdentifierKey, QStringLiteral("Security")}});
    m_window = std::make_unique<QWidget>();
    m_pane->view()->setParent(m_window.get());
    m_window->resize(m_pane->view()->size());
    m_window->show();
    // QVERIFY returns without a value when it fails, which does not compile in a function
    // returning a pointer. Inside the lambda it only leaves the lambda: the failure is recorded
    // and the pane is still set up and returned.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(m_window.get())); }();
    // No preferences window hosts the pane here, so its two installation steps are called by hand,
    // in this order.
    m_pane->moduleWillInstallView();
    m_pane->moduleDidInstallView();
    return m_pane.get();
}

void tst_OGPreferencesSecurity::createKey(const QString& password)
{
    // Queued before the key is made, since making it asks for the password through the panel.
    m_panels->setPassword(password);
    QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
    m_panels->clearPrompts();
}

std::shared_ptr<OGNote> tst_OGPreferencesSecurity::makeNote(const QString& name)
{
    auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
    note->setName(name);
    [&] { QVERIFY_OK(note->setAttributedStringValue(AttributedString(QStringLiteral("Secret text")))); }();
    // Once saved, the note has a row in the file, so a later change to it is a pending update and
    // not an insert. failedSaveStopsThePasswordAction() relies on this. The lambdas serve the same
    // purpose as in showPane().
    [&] { QVERIFY_OK(m_context->save()); }();
    return note;
}

void tst_OGPreferencesSecurity::firstPasswordEnablesTheLockAndRenamesTheButton()
{
    OGSecurityPreferenceModule* pane = showPane();
    QCOMPARE(pane->passwordButton()->text(), SetTitle);
    // Without a key there is no password that could open the lock, so the button and its caption
    // are both off.
    QVERIFY(!pane->lockButton()->isEnabled());
    QVERIFY(!pane->lockCaption()->isEnabled());
    QCOMPARE(pane->lockCaption()->text(), QStringLiteral("Click the lock to make changes."));

    m_panels->setPassword(QStringLiteral("first"));
    QTest::mouseClick(pane->passwordButton(), Qt::LeftButton);
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 1);
    QVERIFY(OGEncryptionKey::hasDefaultEncryptionKey());
    QCOMPARE(pane->passwordButton()->text(), ChangeTitle);
    QVERIFY(pane->lockButton()->isEnabled());
    QVERIFY(pane->lockCaption()->isEnabled());
    // Setting the password only makes the lock usable; it does not open it.
    QVERIFY(!pane->canEditSecurityPolicies());
}

void tst_OGPreferencesSecurity::lockOpensOnlyForTheMasterPassword()
{
    // Made before the pane is shown, so the pane comes up with its lock enabled.
    createKey(QStringLiteral("master"));
    OGSecurityPreferenceModule* pane = showPane();
    // Kept to compare with the icon after unlocking.
    const QIcon lockedIcon = pane->lockButton()->icon();
    QVERIFY(!lockedIcon.isNull());
    Screenshot::write(m_window.get(), QStringLiteral("preferences-security-locked"));

    m_panels->cancel(Panel::Authentication);
    QTest::mouseClick(pane->lockButton(), Qt::LeftButton);
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    QCOMPARE(m_panels->prompts().first().requestReason, 13u);
    // A cancelled panel leaves everything as it was, the caption included.
    QVERIFY(!pane->canEditSecurityPolicies());
    QCOMPARE(pane->lockCaption()->text(), QStringLiteral("Click the lock to make changes."));

    // A wrong password is refused inside the panel; the right one opens.
    m_panels->enterPassword(QStringLiteral("wrong"));
    m_panels->enterPassword(QStringLiteral("master"));
    QTest::mouseClick(pane->lockButton(), Qt::LeftButton);
    QVERIFY(pane->canEditSecurityPolicies());
    // The same state is also published in the controller's content under this key, so the two must
    // agree.
    QCOMPARE(pane->parametersController()->content().toMap().value(QStringLiteral("canEditSecurityPolicies")), true);
    QCOMPARE(pane->lockCaption()->text(), QStringLiteral("Click the lock to prevent further changes."));
    // Different cache keys show that the icon was replaced. lockIsDrawnWhereTheThemeHasNoIcon()
    // compares the pictures themselves.
    QVERIFY(pane->lockButton()->icon().cacheKey() != lockedIcon.cacheKey());
    Screenshot::write(m_window.get(), QStringLiteral("preferences-security-unlocked"));

    // Locking asks nothing.
    m_panels->clearPrompts();
    QTest::mouseClick(pane->lockButton(), Qt::LeftButton);
    QVERIFY(!pane->canEditSecurityPolicies());
    // The list was emptied after the two earlier attempts, so zero speaks for this click alone.
    QCOMPARE(m_panels->prompts().size(), 0);
}

// How long a copied password stays on the clipboard: 90 seconds unless
// chosen otherwise, "Never" keeps it there, and a delay set elsewhere is
// shown as it is. Open to change without the lock.
void tst_OGPreferencesSecurity::clipboardDelayIsChosenInThePane()
{
    OGSecurityPreferenceModule* pane = showPane();
    QComboBox* popUp = pane->clearDelayPopUp();
    QVERIFY(popUp && popUp->isEnabled());
    QVERIFY(!pane->canEditSecurityPolicies());
    QCOMPARE(popUp->currentData().toInt(), 90);
    QCOMPARE(popUp->currentText(), QStringLiteral("90 seconds"));
    QCOMPARE(OGPasswordClipboard::clearDelaySeconds(), 90);

    // One step up from the 90 seconds entry is 1 minute, and the choice is stored at once as 60,
    // without any confirmation.
    QTest::keyClick(popUp, Qt::Key_Up);
    QCOMPARE(popUp->currentText(), QStringLiteral("1 minute"));
    QCOMPARE(OGPasswordClipboard::clearDelaySeconds(), 60);
    QTest::keyClick(popUp, Qt::Key_End);
    QCOMPARE(popUp->currentText(), QStringLiteral("Never"));
    // Zero is a valid stored value meaning "Never", unlike the negative one at the end of this
    // test.
    QCOMPARE(OGPasswordClipboard::clearDelaySeconds(), 0);

    // 45 is stored behind the pane's back, so the pane is built again to show it. The window goes
    // first and takes its child view with it, the other way round than in cleanup().
    UserDefaults::standardUserDefaults().setInteger(OGPasswordClipboard::ClearDelayKey, 45);
    m_window.reset();
    m_pane.reset();
    QCOMPARE(showPane()->clearDelayPopUp()->currentText(), QStringLiteral("45 seconds"));
    // A damaged setting falls back on the default, not on keeping it for good.
    UserDefaults::standardUserDefaults().setInteger(OGPasswordClipboard::ClearDelayKey, -5);
    QCOMPARE(OGPasswordClipboard::clearDelaySeconds(), 90);
}

void tst_OGPreferencesSecurity::lockIsDrawnWhereTheThemeHasNoIcon()
{
    createKey(QStringLiteral("master"));
    // The theme names apply to the whole application, so both are remembered here and put back
    // below.
    const QString theme = QIcon::themeName();
    const QString fallbackTheme = QIcon::fallbackThemeName();
    QIcon::setThemeName(QStringLiteral("varnoth-no-such-theme"));
    // The fallback theme must be a missing one too, or QIcon::fromTheme() could still find the
    // icon there.
    QIcon::setFallbackThemeName(QStringLiteral("varnoth-no-such-theme"));
    // Makes sure the theme really has no lock icon; otherwise the test could pass without the
    // drawn one.
    QVERIFY(QIcon::fromTheme(OGSecurityPreferenceModule::LockedImageName).isNull());
    OGSecurityPreferenceModule* pane = showPane();
    const QIcon locked = pane->lockButton()->icon();
    m_panels->enterPassword(QStringLiteral("master"));
    pane->toggleSecurityPoliciesLocked();
    const QIcon unlocked = pane->lockButton()->icon();
    Screenshot::write(m_window.get(), QStringLiteral("preferences-security-drawn-lock-unlocked"));
    // Put back before the final checks, because a failing QVERIFY leaves the function at once and
    // later tests would run with the missing theme.
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallbackTheme);
    QVERIFY(!locked.isNull() && !unlocked.isNull());
    // Compares the rendered pictures, so two separate icons with the same drawing would fail.
    QVERIFY(locked.pixmap(32).toImage() != unlocked.pixmap(32).toImage());
}

void tst_OGPreferencesSecurity::policiesBehindTheLock()
{
    createKey(QStringLiteral("master"));
    OGSecurityPreferenceModule* pane = showPane();
    const QVariantMap policies = OGSecurityPolicyManager::defaultPolicies();
    // Goes through the default policies rather than a fixed list, so a policy added there without
    // a check box in the pane fails here. The box must exist, be disabled while locked and show
    // the default value.
    for (auto it = policies.cbegin(); it != policies.cend(); ++it) {
        QCheckBox* box = pane->policyCheckBox(it.key());
        QVERIFY2(box, qPrintable(it.key()));
        QVERIFY(!box->isEnabled());
        QCOMPARE(box->isChecked(), it.value().toBool());
    }
    QCheckBox* autoDecrypt = pane->policyCheckBox(OGSecPolicyAutoDecryptForViewing);
    // A click on a disabled box must change nothing, so the policy still has its default.
    QTest::mouseClick(autoDecrypt, Qt::LeftButton);
    QCOMPARE(OGSecurityPolicyManager::sharedManager().policyForKey(OGSecPolicyAutoDecryptForViewing),
             policies.value(OGSecPolicyAutoDecryptForViewing).toBool());

    m_panels->enterPassword(QStringLiteral("master"));
    QTest::mouseClick(pane->lockButton(), Qt::LeftButton);
    QVERIFY(autoDecrypt->isEnabled());
    QTest::mouseClick(autoDecrypt, Qt::LeftButton);
    // Compared with the opposite of the default instead of a fixed value, so the test holds
    // whichever way the default is set.
    QCOMPARE(OGSecurityPolicyManager::sharedManager().policyForKey(OGSecPolicyAutoDecryptForViewing),
             !policies.value(OGSecPolicyAutoDecryptForViewing).toBool());
    // Saved into the library's metadata at once: a new manager reads it.
    StartsAfresh<&OGSecurityPolicyManager::resetSharedManager> policiesReadAgain;
    // The shared manager has been reset, so the changed value can no longer come from the old
    // one's memory.
    QCOMPARE(OGSecurityPolicyManager::sharedManager().policyForKey(OGSecPolicyAutoDecryptForViewing),
             !policies.value(OGSecPolicyAutoDecryptForViewing).toBool());
}

void tst_OGPreferencesSecurity::leavingThePaneOrClosingTheWindowLocks()
{
    createKey(QStringLiteral("master"));
    // Stored before the controller is first asked for, so that its window opens on the security
    // pane.
    UserDefaults::standardUserDefaults().setString(OGPreferencesWindowController::SelectedModuleIdentifierKey,
                                                   QStringLiteral("Security"));
    OGPreferencesWindowController& controller = OGPreferencesWindowController::sharedPreferencesWindowController();
    controller.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    auto* pane = dynamic_cast<OGSecurityPreferenceModule*>(controller.currentModule());
    QVERIFY(pane);
    QCOMPARE(controller.toolbarIdentifiers().mid(0, 2),
             (QStringList{QStringLiteral("Appearance"), QStringLiteral("Security")}));
    Screenshot::write(controller.window(), QStringLiteral("preferences-security"));

    m_panels->enterPassword(QStringLiteral("master"));
    pane->toggleSecurityPoliciesLocked();
    QVERIFY(pane->canEditSecurityPolicies());
    controller.toolbarAction(QStringLiteral("Appearance"))->trigger();
    // Switching panes by the toolbar is animated, so the lock is checked only once the change is
    // complete.
    QTRY_VERIFY(!controller.isAnimating());
    QVERIFY(!pane->canEditSecurityPolicies());

    // The test goes on using the pointer taken above, so the controller has to keep the module
    // alive and show the same one again.
    controller.showPreferenceModuleWithIdentifier(QStringLiteral("Security"), false);
    m_panels->enterPassword(QStringLiteral("master"));
    pane->toggleSecurityPoliciesLocked();
    QVERIFY(pane->canEditSecurityPolicies());
    controller.window()->close();
    // Checked without waiting: the pane must be locked by the time close() returns.
    QVERIFY(!pane->canEditSecurityPolicies());
    // The boxes have to follow the lock as well, not just the flag.
    QVERIFY(!pane->policyCheckBox(OGSecPolicyAutoDecryptForViewing)->isEnabled());
}

// An item encrypted a moment ago, not saved yet, uses the key: the pane must
// change the password, never reset it (which would delete the key).
void tst_OGPreferencesSecurity::pendingEncryptionIsSavedBeforeChoosingChangeOrReset()
{
    createKey(QStringLiteral("master"));
    auto note = makeNote(QStringLiteral("Diary"));
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGBlob::EncryptingRequest));
    // The precondition of the test: the encryption exists only in the context, and the file still
    // holds the plain note.
    QVERIFY(m_context->hasChanges());
    m_panels->clearPrompts();
    OGSecurityPreferenceModule* pane = showPane();

    m_panels->changePassword(QStringLiteral("master"), QStringLiteral("renewed"));
    // The wrong panel gets an answer too. If the pane chose a reset, it would run through and show
    // up in the prompt counts below.
    m_panels->setPassword(QStringLiteral("would lose the diary"));
    QTest::mouseClick(pane->passwordButton(), Qt::LeftButton);

    QCOMPARE(m_panels->promptCount(Panel::ChangePassword), 1);
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 0);
    // The press saved the main context, so the choice between change and reset was made with the
    // encrypted note counted.
    QVERIFY(!m_context->hasChanges());
    const auto key =
        OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext(), false);
    QVERIFY(key);
    QVERIFY(key->validatePassword(QStringLiteral("renewed")));
    // The note, read back from the file, is still encrypted under that key.
    OGManagedObjectContext fresh(store().persistentStoreCoordinator());
    // A context of its own has to load the note from the store, so the unsaved state of m_context
    // cannot hide a missing save.
    auto stored = std::dynamic_pointer_cast<OGNote>(fresh.objectWithID(note->objectID()));
    QVERIFY(stored && stored->isEncrypted());
    QCOMPARE(pane->passwordButton()->text(), ChangeTitle);
}

void tst_OGPreferencesSecurity::failedSaveStopsThePasswordAction()
{
    createKey(QStringLiteral("master"));
    auto note = makeNote(QStringLiteral("Stuck"));
    // Leaves a pending update on a saved note, which the pane will try to save when the button is
    // pressed.
    note->setName(QStringLiteral("Stuck, renamed"));
    // From here on SQLite aborts every update of ZITEM, so the save fails while reading still
    // works.
    QVERIFY(runSQL("CREATE TRIGGER refuse_item_updates BEFORE UPDATE ON ZITEM "
                   "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;"));
    OGSecurityPreferenceModule* pane = showPane();

    DialogScript dialogs;
    // The answer is queued before the click, because the error dialog may open while the click is
    // still being handled.
    dialogs.answer("OK");
    m_panels->changePassword(QStringLiteral("master"), QStringLiteral("renewed"));
    m_panels->setPassword(QStringLiteral("new"));
    QTest::mouseClick(pane->passwordButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(1));
    // The error must belong to the pane's own window.
    QCOMPARE(dialogs.records().first().window.data(), m_window.get());
    // Both password panels had an answer ready and neither was opened: the failed save ended the
    // action first.
    QCOMPARE(m_panels->prompts().size(), 0);
    // The rename is still pending, so the failed save has not thrown away the user's change.
    QVERIFY(m_context->hasChanges());
    const auto key =
        OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext(), false);
    // The key still takes the old password.
    QVERIFY(key && key->validatePassword(QStringLiteral("master")));
    // Lifts the refusal before cleanup() closes the library.
    QVERIFY(runSQL("DROP TRIGGER refuse_item_updates;"));
}

// A reset whose new-password panel is cancelled leaves the library with no
// key at all: the pane must offer to set one and keep its lock shut.
void tst_OGPreferencesSecurity::cancelledResetLeavesNoKeyAndTheLockDisabled()
{
    // Nothing is encrypted with this key, so a press of the button resets the password instead of
    // asking for the old one.
    createKey(QStringLiteral("forgotten"));
    OGSecurityPreferenceModule* pane = showPane();
    QCOMPARE(pane->passwordButton()->text(), ChangeTitle);
    QVERIFY(pane->lockButton()->isEnabled());

    m_panels->cancel(Panel::SetPassword);
    QTest::mouseClick(pane->passwordButton(), Qt::LeftButton);
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 1);
    // The old key was already deleted when the panel was cancelled, and it is not brought back.
    QVERIFY(!OGEncryptionKey::hasDefaultEncryptionKey());
    // The pane's own answer has to follow, since its title and lock depend on it.
    QVERIFY(!pane->hasDefaultEncryptionKey());
    QCOMPARE(pane->passwordButton()->text(), SetTitle);
    QVERIFY(!pane->lockButton()->isEnabled());

    // The next press sets a password, as the title says.
    m_panels->setPassword(QStringLiteral("fresh"));
    QTest::mouseClick(pane->passwordButton(), Qt::LeftButton);
    QVERIFY(OGEncryptionKey::hasDefaultEncryptionKey());
    QCOMPARE(pane->passwordButton()->text(), ChangeTitle);
    QVERIFY(pane->lockButton()->isEnabled());
}

// Keys from other machines (after a sync) all take the new password.
void tst_OGPreferencesSecurity::severalKeysChangeTogether()
{
    createKey(QStringLiteral("one"));
    OGManagedObjectContext& context = OGEncryptionKey::managedObjectContext();
    auto second = std::dynamic_pointer_cast<OGEncryptionKey>(context.insertNewObject(OGEncryptionKey::EntityName));
    // Ten seconds later than now, so this key is clearly the newer of the two. The change panel
    // below is answered with its password, and the first key's password is left to the reconcile
    // panel.
    second->setValue(u"dateCreated", QDateTime::currentDateTimeUtc().addSecs(10));
    // The digest and the encrypted key must be made with the same password: one serves to check
    // it, the other to unlock the key data.
    second->setValue(u"digest", second->saltedDigestForPassword(QStringLiteral("two")));
    second->setValue(u"encryptedKey", *dataEncryptedUsingCipher(OGEncryptionKeyCache::randomBytes(48),
                                                                OGCryptography::AES256CBC, QStringLiteral("two")));
    QVERIFY_OK(context.save());
    // Makes sure that both keys are seen before the pane is shown; with one key there would be
    // nothing to reconcile.
    QVERIFY(OGEncryptionKey::hasMultipleEncryptionKeys());
    OGSecurityPreferenceModule* pane = showPane();

    m_panels->changePassword(QStringLiteral("two"), QStringLiteral("together"));
    // The first key has another password, "one", which the change panel's answer does not cover,
    // so it is asked for once on its own.
    m_panels->reconcile(QStringLiteral("one"));
    QTest::mouseClick(pane->passwordButton(), Qt::LeftButton);
    QCOMPARE(m_panels->promptCount(Panel::ChangePassword), 1);
    QCOMPARE(m_panels->promptCount(Panel::Reconcile), 1);
    // A reset would have asked for a new password here and deleted the keys.
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 0);
    // Read through a new context, so the result is what was saved and not what the key context
    // holds in memory.
    OGManagedObjectContext fresh(store().persistentStoreCoordinator());
    const auto keys = OGEncryptionKey::allEncryptionKeysInManagedObjectContext(fresh);
    // Both keys stay; neither is merged into the other or dropped, and each must now take the new
    // password.
    QVERIFY(keys && keys->size() == 2);
    for (const auto& key : *keys)
        QVERIFY(key->validatePassword(QStringLiteral("together")));
}

VARNOTH_TEST_MAIN(tst_OGPreferencesSecurity)
#include "tst_OGPreferencesSecurity.moc"
