// The password form over a real encrypted library: the secret masked or in
// clear text, the master password asked for through the scripted panels,
// and what reaches the store and the clipboard.
#include "editors/OGPasswordEditViewController.h"
#include "interchange/ui/OGExportPanelController.h"

#include "model/OGEncryptionTestStore.h"

#include "model/OGManagedObjectContext.h"
#include "model/OGPassword.h"
#include "platform/ui/Actions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Panel = OGScriptedPasswordPanels::Panel;

namespace {
const QString Master = QStringLiteral("master password");
// Ten characters, but twelve bytes in UTF-8, since each é takes two. The trips through the store,
// the clipboard and the exported file thus also prove that the encoding survives.
const QString Secret = QStringLiteral("s3cret-\u00e9t\u00e9");
// Eight bullets against a ten-character secret, so the placeholder does not give away the length.
const QString Bullets = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
} // namespace

// Qt Test runs init() before and cleanup() after each test function and each data row, so every
// run has its own library folder, context and editor. A test first makes a locked item with
// lockedPassword(), then shows it with showEditorWith(), queues the panels' answers, and only then
// acts on the form.
class OGPasswordEditViewControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lockedSecretShowsBullets_data();
    void lockedSecretShowsBullets();
    void showAsksForTheMasterPassword();
    void showCancelledKeepsTheBullets();
    void showingMovesFocusAndCommitsTheTypedSecret();
    void typedSecretIsStoredEncrypted();
    void clearTextNeverOutlivesItsItemOrWindow();
    void copyPasswordMarksTheClipboardSecret();
    void changePasswordFocusesTheShownField();
    void exportFromTheFileMenu();

private:
    // A saved password item, its clear text dropped as after a relaunch.
    std::shared_ptr<OGPassword> lockedPassword(const QString& secret);
    void showEditorWith(const std::shared_ptr<OGPassword>& password);

    std::unique_ptr<QTemporaryDir> m_dir;
    // Unlike the pointers around it, the stack and the store are plain members: the same objects
    // serve all runs, opened by init() and closed by cleanup().
    LibraryStack m_stack;
    OGEncryptionTestStore m_store;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGPasswordEditViewController> m_editor;
    double m_now = 1000000.0;
};

// Leaves a library with a default key, an empty prompt record and an editor without content.
void OGPasswordEditViewControllerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    openEncryptionTestLibrary(m_stack, m_dir->filePath(QStringLiteral("Library.sqlite")), m_store, m_panels, m_now);
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    // Set before the key is created, so that the panels already have the password when key
    // creation turns to them.
    m_panels->setPassword(Master);
    QVERIFY(OGEncryptionKey::createDefaultEncryptionKey());
    // Lets pending events run before the record is cleared, so that nothing left over from the
    // setup counts in a test. The tests compare exact counts, such as 0 prompts after showing the
    // form and 1 after a click on Show.
    QCoreApplication::processEvents();
    m_panels->clearPrompts();
    m_editor = std::make_unique<OGPasswordEditViewController>(
        QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("PasswordEditor")}});
}

void OGPasswordEditViewControllerTest::cleanup()
{
    // Torn down from the user inwards: the editor holds an item of the context, and the context
    // works over the stack's coordinator, so each goes before what it relies on.
    m_editor.reset();
    m_context.reset();
    closeEncryptionTestLibrary(m_stack, m_panels);
    // The clipboard belongs to the application and not to the fixture, so a copied secret would
    // otherwise reach the next test.
    QApplication::clipboard()->clear();
}

// Returns null when the secret is not accepted or the save fails; callers check the result before
// they show the form. An empty secret is a valid argument and gives an item with nothing to
// decrypt.
std::shared_ptr<OGPassword> OGPasswordEditViewControllerTest::lockedPassword(const QString& secret)
{
    auto item = std::dynamic_pointer_cast<OGPassword>(m_context->insertNewObject(OGPassword::EntityName));
    item->setName(QStringLiteral("Bank"));
    item->setAccount(QStringLiteral("me"));
    if (!item->setPassword(secret) || !m_context->save())
        return nullptr;
    // The master password is asked for again, and the item forgets its clear text.
    OGEncryptionKeyCache::shared().resetTimeout();
    // Comes after the save, so the stored ciphertext is what remains. From here password() is null
    // for an item with a secret until the master password has been given.
    m_context->refresh(item, false);
    return item;
}

void OGPasswordEditViewControllerTest::showEditorWith(const std::shared_ptr<OGPassword>& password)
{
    QWidget* pane = m_editor->view();
    m_editor->setControllerContent(password);
    pane->resize(480, 360);
    pane->show();
    // A failed check here returns from this helper alone. The test is marked as failed, but its
    // remaining lines still run.
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    // A widget reports hasFocus() only while its window is the active one, so the focus checks in
    // the tests rest on this.
    QApplication::setActiveWindow(pane);
}

void OGPasswordEditViewControllerTest::lockedSecretShowsBullets_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("stored secret") << Secret << Bullets;
    // Nothing is stored, so there is nothing to stand for.
    QTest::newRow("empty secret") << QString() << QString();
}

void OGPasswordEditViewControllerTest::lockedSecretShowsBullets()
{
    QFETCH(QString, secret);
    QFETCH(QString, placeholder);
    const auto item = lockedPassword(secret);
    QVERIFY(item);
    showEditorWith(item);
    QLineEdit* secure = m_editor->passwordField();
    QVERIFY(secure->isVisible());
    QVERIFY(!m_editor->clearTextPasswordField()->isVisible());
    // The bullets are a placeholder and never the field's text, so they cannot be committed as a
    // secret.
    QCOMPARE(secure->text(), QString());
    QCOMPARE(secure->placeholderText(), placeholder);
    QCOMPARE(m_editor->showHidePasswordButton()->text(), QStringLiteral("Show"));
    // Showing the form asked for nothing.
    QCOMPARE(m_panels->prompts().size(), 0);
    // Both rows share the one screenshot name, so just the row with bullets writes it.
    if (!secret.isEmpty())
        Screenshot::write(m_editor->view(), QStringLiteral("password-form"));
}

void OGPasswordEditViewControllerTest::showAsksForTheMasterPassword()
{
    const auto item = lockedPassword(Secret);
    QVERIFY(item);
    showEditorWith(item);
    // Answers are queued ahead of the click, because the prompt is raised and answered inside it:
    // the lines after the click check the outcome without waiting.
    m_panels->enterPassword(Master);
    QTest::mouseClick(m_editor->showHidePasswordButton(), Qt::LeftButton);

    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    // The count of 1 checked above makes the last prompt the only one, and ensures that the list
    // is not empty here.
    QCOMPARE(m_panels->prompts().constLast().requestReason, 7u);
    QVERIFY(m_editor->isPasswordVisible());
    QVERIFY(m_editor->clearTextPasswordField()->isVisible());
    QVERIFY(!m_editor->passwordField()->isVisible());
    QCOMPARE(m_editor->clearTextPasswordField()->text(), Secret);
    QCOMPARE(m_editor->showHidePasswordButton()->text(), QStringLiteral("Hide"));
    Screenshot::write(m_editor->view(), QStringLiteral("password-form-shown"));

    // Hiding needs nothing; the masked field now holds the decrypted secret.
    QTest::mouseClick(m_editor->showHidePasswordButton(), Qt::LeftButton);
    QVERIFY(!m_editor->isPasswordVisible());
    QVERIFY(m_editor->passwordField()->isVisible());
    QCOMPARE(m_editor->passwordField()->text(), Secret);
    QCOMPARE(m_editor->showHidePasswordButton()->text(), QStringLiteral("Show"));
    // Still the one prompt from showing, so hiding added none.
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
}

void OGPasswordEditViewControllerTest::showCancelledKeepsTheBullets()
{
    const auto item = lockedPassword(Secret);
    QVERIFY(item);
    showEditorWith(item);
    m_panels->cancel(Panel::Authentication);
    m_editor->showHidePassword();

    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    QVERIFY(!m_editor->isPasswordVisible());
    QVERIFY(m_editor->passwordField()->isVisible());
    QCOMPARE(m_editor->passwordField()->placeholderText(), Bullets);
    QCOMPARE(m_editor->showHidePasswordButton()->text(), QStringLiteral("Show"));
    // Tests for null and not just for empty: a refusal must leave the item without any clear text,
    // which differs from a secret that is the empty string.
    QVERIFY(item->password().isNull());
}

void OGPasswordEditViewControllerTest::showingMovesFocusAndCommitsTheTypedSecret()
{
    // With no stored secret there is nothing to decrypt, so no answer is queued for the panels.
    const auto item = lockedPassword(QString());
    QVERIFY(item);
    showEditorWith(item);
    QLineEdit* secure = m_editor->passwordField();
    secure->setFocus(Qt::TabFocusReason);
    // Focus may arrive with a later event, hence the retrying check; keys sent before it would
    // prove little about editing.
    QTRY_VERIFY(secure->hasFocus());
    QTest::keyClicks(secure, QStringLiteral("typed"));
    QCOMPARE(m_editor->passwordFieldBeingEdited(), secure);

    // The typed text has not been committed by Tab or Return. Showing has to commit it before the
    // fields are swapped, or the clear text field would come up without "typed".
    m_editor->showHidePassword();
    QVERIFY(m_editor->isPasswordVisible());
    QCOMPARE(item->password(), QStringLiteral("typed"));
    QVERIFY(m_editor->clearTextPasswordField()->hasFocus());
    QCOMPARE(m_editor->clearTextPasswordField()->text(), QStringLiteral("typed"));
}

void OGPasswordEditViewControllerTest::typedSecretIsStoredEncrypted()
{
    const auto item = lockedPassword(Secret);
    QVERIFY(item);
    showEditorWith(item);
    m_panels->enterPassword(Master);
    m_editor->changePassword();
    QLineEdit* secure = m_editor->passwordField();
    QVERIFY(secure->hasFocus());
    // Decrypting changed the item's secret, and the field is bound anew
    // over it: it keeps the focus, with the secret selected for replacing,
    // also after the passes that decrypting put off to later turns.
    runEventLoopTurns();
    QVERIFY(secure->hasFocus());
    QCOMPARE(secure->selectedText(), Secret);
    // The whole secret is selected, so the first key replaces it and the result is "n3w"; without
    // the selection the new text would be added to the old.
    QTest::keyClicks(secure, QStringLiteral("n3w"));
    // Leaving the field ends the editing, which commits the text to the item.
    QTest::keyClick(secure, Qt::Key_Tab);

    // Stored as the item's ciphertext, which another context opens.
    QCOMPARE(item->password(), QStringLiteral("n3w"));
    QVERIFY(m_context->save());
    // A second context has its own copy of the item, so the check reads what was saved and not the
    // clear text the first context holds in memory.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGPassword>(*other.existingObjectWithID(item->objectID()));
    QVERIFY(again);
    m_panels->enterPassword(Master);
    QVERIFY(again->cacheCleartextPassword());
    QCOMPARE(again->password(), QStringLiteral("n3w"));
    // After the change the masked field is bound anew, and shows the text.
    QTRY_COMPARE(secure->text(), QStringLiteral("n3w"));
}

void OGPasswordEditViewControllerTest::clearTextNeverOutlivesItsItemOrWindow()
{
    const auto first = lockedPassword(Secret);
    const auto second = lockedPassword(QStringLiteral("other"));
    QVERIFY(first && second);
    showEditorWith(first);
    m_panels->enterPassword(Master);

    // Another item.
    m_editor->setPasswordVisible(true);
    QVERIFY(m_editor->isPasswordVisible());
    // The first item is still shown in clear text at this point. The checks follow with no event
    // loop turn between, so the form must hide within the call itself.
    m_editor->setControllerContent(second);
    QVERIFY(!m_editor->isPasswordVisible());
    QCOMPARE(m_editor->observedPassword(), second);
    QVERIFY(m_editor->passwordField()->isVisible());

    // The clear text dropped from the item.
    m_panels->enterPassword(Master);
    m_editor->setPasswordVisible(true);
    QVERIFY(m_editor->isPasswordVisible());
    // The item stays the form's content; only its cached text goes. The form has to notice the
    // change in the item by itself.
    second->discardCleartextPasswordCache();
    QVERIFY(!m_editor->isPasswordVisible());

    // The window closed.
    QVERIFY(second->cacheCleartextPassword());
    m_editor->setPasswordVisible(true);
    QVERIFY(m_editor->isPasswordVisible());
    m_editor->view()->window()->close();
    QVERIFY(!m_editor->isPasswordVisible());
}

void OGPasswordEditViewControllerTest::copyPasswordMarksTheClipboardSecret()
{
    const auto item = lockedPassword(Secret);
    QVERIFY(item);
    showEditorWith(item);
    m_panels->enterPassword(Master);
    QPushButton* copy = m_editor->copyPasswordButton();
    QVERIFY(copy && copy->isVisible() && copy->isEnabled());
    QCOMPARE(copy->text(), QStringLiteral("Copy Password"));
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);

    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QCOMPARE(copied->text(), Secret);
    // KDE's clipboard manager and others that know this format keep such an entry out of their
    // history.
    QCOMPARE(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    QStringList formats = copied->formats();
    formats.sort();
    // Sorted first, since the order of the formats is of no interest. The exact list also shows
    // that the secret is offered in no further format.
    QCOMPARE(formats, (QStringList{QStringLiteral("text/plain"), QStringLiteral("x-kde-passwordManagerHint")}));

    // Refused master password: the clipboard is left alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Locks the item again as lockedPassword() does. With the key or the clear text still cached,
    // the copy could succeed without a prompt and the cancel would go untested.
    OGEncryptionKeyCache::shared().resetTimeout();
    m_context->refresh(item, false);
    m_panels->cancel(Panel::Authentication);
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
}

void OGPasswordEditViewControllerTest::changePasswordFocusesTheShownField()
{
    const auto item = lockedPassword(QString());
    QVERIFY(item);
    showEditorWith(item);
    QPushButton* change = m_editor->changePasswordButton();
    QVERIFY(change && change->isVisible() && change->isEnabled());
    QCOMPARE(change->text(), QStringLiteral("Change Password…"));
    QTest::mouseClick(change, Qt::LeftButton);
    QVERIFY(m_editor->passwordField()->hasFocus());
    // Swaps the shown field, so that the same command must now pick the other one. The secret is
    // empty, so no master password is needed.
    m_editor->setPasswordVisible(true);
    m_editor->changePassword();
    QVERIFY(m_editor->clearTextPasswordField()->hasFocus());
}

// File > Export, sent by name down the chain as the menu item sends it, with
// the password's form in front: the warning on its window, one prompt for
// the master password, and a file that only its owner may read, whatever
// the umask lets.
void OGPasswordEditViewControllerTest::exportFromTheFileMenu()
{
    // The program installs the export panels at its start; so does this test.
    TestServices services;
    services.install(&OGExportPanel::setFactory, &OGExportPanelController::create);
    services.install(&OGExportPanel::setSecretsQuestion, &OGExportPanelController::askWithSheet);
    const auto item = lockedPassword(Secret);
    QVERIFY(item);
    showEditorWith(item);
    QAction menuItem(QStringLiteral("Export\u2026"));
    ui::setActionName(&menuItem, QStringLiteral("export"));
    QVERIFY(ui::validateAction(&menuItem));

    // A umask of 022 would give a file created with 0666 the mode 0644, readable by all, so 0600
    // can only come from the export itself. The umask holds for the whole process; the destructor
    // puts it back even when a failed check returns early.
    struct Umask
    {
        mode_t previous = ::umask(022);
        ~Umask() { ::umask(previous); }
    } umask;
    const QString file = m_dir->filePath(QStringLiteral("Bank.txt"));
    m_panels->enterPassword(Master);
    m_panels->enterPassword(Master); // for a second prompt, which must not come
    DialogScript dialogs;
    // Answered in this order: first the warning, then the sheet that asks for the path.
    dialogs.answer("Export Passwords").answerWithPath(file);
    QVERIFY(ui::sendAction(QStringLiteral("export"), &menuItem));
    QVERIFY(dialogs.waitForDialogs(2));
    // The file may be written after the second dialog has closed, so its presence is waited for.
    QTRY_VERIFY(QFileInfo::exists(file));

    QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::AlertSheet);
    QCOMPARE(dialogs.records().at(0).window.data(), m_editor->view()->window());
    QCOMPARE(dialogs.records().at(1).kind, ui::DialogKind::Sheet);
    QVERIFY(dialogs.failures().isEmpty());
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
    // 0600. The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(int(info.st_mode & 07777), 0600);
    QFile exported(file);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    // The secret stands in the file in clear text, which is why the mode above matters.
    QVERIFY(exported.readAll().contains(Secret.toUtf8()));
    // Exporting decrypts the secret, yet must leave the item as locked as it was before.
    QVERIFY(!item->isCachingCleartextPassword());
}

VARNOTH_TEST_MAIN(OGPasswordEditViewControllerTest)
#include "tst_OGPasswordEditViewController.moc"
