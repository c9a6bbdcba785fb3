// The four master-password panels as the model's key operations run them,
// on a real library with the keychain in a file: a person types into the
// open panel inside its modal loop, presses its buttons and answers the
// refusal sheets, and what the keys, the keychain and the store hold is read
// back afterwards.
#include "editors/panels/OGAuthenticationPanel.h"
#include "editors/panels/OGChangePasswordPanel.h"
#include "editors/panels/OGPasswordPanel.h"
#include "editors/panels/OGReconcilePasswordPanel.h"
#include "editors/panels/OGSetPasswordPanel.h"

#include "foundation/CryptographyExtensions.h"
#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/DialogHook.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Invalid = QStringLiteral("Sorry, you entered an invalid password.");
const QString TryAgain = QStringLiteral("Please try again.");
const QString NoPassword = QStringLiteral("You did not enter a password.");
const QString NoPasswordInfo =
    QStringLiteral("To enter a password, type it in the Password and Verify Password text fields.");
const QString NoMatch = QStringLiteral("Passwords do not match.");
const QString NoMatchInfo =
    QStringLiteral("Make sure you enter the same password in both the Password and Verify Password text fields.");

OGPersistentStoreManager& store()
{
    return OGPersistentStoreManager::sharedManager();
}

// A key record as another computer would have made it, a little newer than
// the ones before it.
std::shared_ptr<OGEncryptionKey> insertKey(const QString& password, const QString& hint, int secondsLater = 10)
{
    OGManagedObjectContext& context = OGEncryptionKey::managedObjectContext();
    auto key = std::dynamic_pointer_cast<OGEncryptionKey>(context.insertNewObject(OGEncryptionKey::EntityName));
    key->setValue(u"dateCreated", QDateTime::currentDateTimeUtc().addSecs(secondsLater));
    key->setValue(u"digest", key->saltedDigestForPassword(password));
    key->setValue(u"passwordHint", hint);
    key->setValue(u"encryptedKey",
                  *dataEncryptedUsingCipher(QByteArray(48, 'k'), OGEncryptionKey::preferredCipher(), password));
    if (!context.save())
        return nullptr;
    return key;
}

// Typed as a person types: focus, then the keys.
void type(QLineEdit* field, const QString& text)
{
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Whether typing goes to `field`: the panel is active again once its sheet
// is gone, which the window system reports a turn or two later.
bool hasFocus(QWidget* field)
{
    return waitFor([field] { return QApplication::focusWidget() == field; }, 5000);
}

} // namespace

class OGPasswordPanelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reasonLineAndKeychainChoice_data();
    void reasonLineAndKeychainChoice();
    void keychainBoxGoesWithItsRow_data();
    void keychainBoxGoesWithItsRow();
    void keychainChoiceStoresThePassword();
    void hintAfterThreeRefusals_data();
    void hintAfterThreeRefusals();
    void setPanelRefusesEmptyAndMismatchedPasswords();
    void cancelledPanelKeepsNothing();
    void changePanelAcceptsAnyKeysOldPassword();
    void setPanelCreatesKeyThatEncryptsANote();
    void changingAllKeysReconcilesTheSecond();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<LibraryServices> m_library;

private:
    TestServices m_services;
};

void OGPasswordPanelsTest::initTestCase()
{
    m_services.install(&OGAuthenticationController::setFactory, &OGPasswordPanel::authenticationPanel)
        .install(&OGSetPasswordController::setFactory, &OGPasswordPanel::setPasswordPanel)
        .install(&OGChangePasswordController::setFactory, &OGPasswordPanel::changePasswordPanel)
        .install(&OGReconcilePasswordController::setFactory, &OGPasswordPanel::reconcilePasswordPanel);
}

void OGPasswordPanelsTest::init()
{
    m_library.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(moveToFreshHome(*m_home));
    QVERIFY(store().persistentStoreCoordinator());
}

void OGPasswordPanelsTest::cleanup()
{
    m_library.reset();
    m_home.reset();
}

// Each request reason words the panel's request its own way, and the
// keychain is offered except for device sync and the security policies.
void OGPasswordPanelsTest::reasonLineAndKeychainChoice_data()
{
    QTest::addColumn<unsigned>("reason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("offersKeychain");
    const QString encryption = QStringLiteral("Your password is needed for encryption.");
    const QString decryption = QStringLiteral("Your password is needed for decryption.");
    const QString password = QStringLiteral("Your password is needed for accessing a password.");
    const struct
    {
        unsigned reason;
        QString text;
        bool offersKeychain;
    } rows[] = {
        {0, encryption, true},
        {1, encryption, true},
        {2, encryption, true},
        {3, decryption, true},
        {4, encryption, true},
        {5, decryption, true},
        {6, QStringLiteral("Your password is needed for viewing an encrypted item."), true},
        {7, password, true},
        {8, password, true},
        {9, password, true},
        {10, decryption, true},
        {11, QStringLiteral("Your password is needed for exporting."), true},
        {12, QStringLiteral("Your password is needed for iPad syncing."), false},
        {13, QStringLiteral("Your password is needed to edit the security policies."), false},
        {14, QString(), true},
    };
    for (const auto& row : rows)
        QTest::addRow("%u", row.reason) << row.reason << row.text << row.offersKeychain;
}

void OGPasswordPanelsTest::reasonLineAndKeychainChoice()
{
    QFETCH(unsigned, reason);
    QFETCH(QString, text);
    QFETCH(bool, offersKeychain);
    const auto key = insertKey(QStringLiteral("open sesame"), {});
    QVERIFY(key);

    QString shownReason;
    bool shownBox = false;
    DialogScript dialogs;
    dialogs.answer([&](QDialog* dialog) {
        shownReason = dialog->findChild<QLabel*>(QStringLiteral("reason"))->text();
        shownBox = dialog->findChild<QCheckBox*>(OGPasswordPanel::UseKeychainKey)->isVisible();
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey), QStringLiteral("open sesame"));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    });
    // The model's request, as an encrypted item or a sync would make it.
    const auto unwrapped = OGShouldAllowUserInteraction(key, reason, true, false);
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::ModalDialog);
    QCOMPARE(shownReason, text);
    QCOMPARE(shownBox, offersKeychain);
    QVERIFY(unwrapped);
    QCOMPARE(*unwrapped, QByteArray(48, 'k'));
}

// Without its keychain box the panel is shorter by the box and its row's
// spacing; the box is gone for a stored password and for reasons 12 and 13.
void OGPasswordPanelsTest::keychainBoxGoesWithItsRow_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<unsigned>("reason");
    QTest::addColumn<bool>("hasBox");
    QTest::newRow("not stored, viewing") << false << 6u << true;
    QTest::newRow("stored, viewing") << true << 6u << false;
    QTest::newRow("stored, exporting") << true << 11u << false;
    QTest::newRow("not stored, device sync") << false << 12u << false;
    QTest::newRow("not stored, security policies") << false << 13u << false;
}

void OGPasswordPanelsTest::keychainBoxGoesWithItsRow()
{
    QFETCH(bool, stored);
    QFETCH(unsigned, reason);
    QFETCH(bool, hasBox);
    const auto key = insertKey(QStringLiteral("pw"), {});
    // The full panel, before anything is stored.
    // Measured from the password field down, as the reasons' texts differ in length.
    const auto belowPassword = [](OGAuthenticationPanel& panel) {
        return panel.window()->height() - panel.passwordField()->mapTo(panel.window(), QPoint()).y();
    };
    OGAuthenticationPanel full(key, 6);
    const int fullHeight = belowPassword(full);
    const int boxHeight = full.keychainBox()->height();
    QVERIFY(!full.keychainBox()->isHidden());
    QVERIFY(boxHeight > 0);

    if (stored)
        QVERIFY_OK(OGKeychainManager::sharedManager().setApplicationPassword(QStringLiteral("pw")));
    OGAuthenticationPanel panel(key, reason);
    panel.window();
    QCOMPARE(!panel.keychainBox()->isHidden(), hasBox);
    QCOMPARE(belowPassword(panel), hasBox ? fullHeight : fullHeight - boxHeight - OGPasswordPanel::RowSpacing);
    if (!hasBox) {
        // A box nobody saw never stores the password, whatever its value.
        panel.setParameter(OGPasswordPanel::UseKeychainKey, true);
        QVERIFY(!panel.useKeychain());
    }
}

// The box checked by the person is what makes the model keep the password.
void OGPasswordPanelsTest::keychainChoiceStoresThePassword()
{
    const auto key = insertKey(QStringLiteral("kept"), {});
    DialogScript dialogs;
    dialogs.answer([](QDialog* dialog) {
        auto* box = dialog->findChild<QCheckBox*>(OGPasswordPanel::UseKeychainKey);
        QVERIFY(!box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(box->isChecked());
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey), QStringLiteral("kept"));
        ui::answerDialogWithButton(dialog, QStringLiteral("OK"));
    });
    QVERIFY(!OGKeychainManager::sharedManager().isApplicationPasswordStoredInKeychain());
    QVERIFY(OGShouldAllowUserInteraction(key, OGRequestReasonViewing, true, false));
    QCOMPARE(OGKeychainManager::sharedManager().getApplicationPassword(false).value_or(QString()),
             QStringLiteral("kept"));
}

// From the third refused password on, the key's hint shows below the
// password, once; the panel grows by the box's offset and whatever the hint
// needs beyond one line. A key without a hint never shows the box.
void OGPasswordPanelsTest::hintAfterThreeRefusals_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("shows");
    QTest::newRow("one line") << QStringLiteral("the usual one") << true;
    QTest::newRow("several lines") << QStringLiteral(
        "the name of the street we lived in before the move, then the year the blue car was "
        "bought, then the first pet's name backwards, all without spaces")
                                   << true;
    QTest::newRow("none") << QString() << false;
    QTest::newRow("blank") << QStringLiteral("   ") << false;
}

void OGPasswordPanelsTest::hintAfterThreeRefusals()
{
    QFETCH(QString, hint);
    QFETCH(bool, shows);
    const auto key = insertKey(QStringLiteral("right"), hint);
    OGAuthenticationPanel panel(key, OGRequestReasonViewing);
    QDialog* window = panel.window();
    const int restingHeight = window->height();
    const int lineHeight = panel.hintField()->height();

    QList<int> heights;
    QList<bool> hintShown;
    QList<bool> fieldEmptyAndFocused;
    DialogScript dialogs;
    const auto refuseOnce = [&](QDialog* dialog) {
        type(panel.passwordField(), QStringLiteral("wrong"));
        QTest::keyClick(panel.passwordField(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
    };
    const auto look = [&](QDialog*) {
        // The hint comes after the panel has grown.
        if (shows && panel.failedAttempts() >= 3)
            QVERIFY(waitFor([&] { return panel.hintField()->isVisible(); }, 5000));
        heights.append(window->height());
        hintShown.append(panel.hintBox()->isVisible());
        fieldEmptyAndFocused.append(panel.passwordField()->text().isEmpty() && hasFocus(panel.passwordField()));
    };
    dialogs.answer(refuseOnce);
    for (int refusal = 1; refusal <= 4; ++refusal) {
        dialogs.answer(QStringLiteral("OK"));
        dialogs.answer([&, refusal](QDialog* dialog) {
            look(dialog);
            if (refusal == 3 && shows)
                Screenshot::write(dialog, QStringLiteral("authentication-panel-with-hint"));
            if (refusal < 4) {
                refuseOnce(dialog);
            } else {
                type(panel.passwordField(), QStringLiteral("right"));
                QTest::keyClick(panel.passwordField(), Qt::Key_Return);
            }
        });
    }
    QCOMPARE(panel.runModal(), 1);
    QCOMPARE(panel.password(), QStringLiteral("right"));
    QCOMPARE(panel.failedAttempts(), 4);

    // Every refusal is a sheet on the panel.
    QCOMPARE(dialogs.records().size(), 5);
    for (int i = 1; i <= 4; ++i) {
        const DialogScript::Record& sheet = dialogs.records().at(i);
        QCOMPARE(sheet.kind, ui::DialogKind::AlertSheet);
        QCOMPARE(sheet.window, window);
        QCOMPARE(sheet.message, Invalid);
        QCOMPARE(sheet.informativeText, TryAgain);
        QCOMPARE(sheet.buttons, QStringList{QStringLiteral("OK")});
    }
    QCOMPARE(fieldEmptyAndFocused, (QList<bool>{true, true, true, true}));
    QCOMPARE(hintShown, (QList<bool>{false, false, shows, shows}));
    QCOMPARE(heights.at(0), restingHeight);
    QCOMPARE(heights.at(1), restingHeight);
    if (!shows) {
        QCOMPARE(heights.at(2), restingHeight);
        QCOMPARE(heights.at(3), restingHeight);
        return;
    }
    const int extra = panel.hintField()->height() - lineHeight;
    QVERIFY(hint.size() < 20 ? extra == 0 : extra > 0);
    QCOMPARE(heights.at(2), restingHeight + OGAuthenticationPanel::HintBoxOffset + extra);
    // Shown once: the fourth refusal changes nothing.
    QCOMPARE(heights.at(3), heights.at(2));
    QVERIFY(panel.hintField()->text().contains(hint.toHtmlEscaped()));
}

// The set panel refuses an empty password and one that its verification
// does not repeat, an empty verification included; each time both fields
// are emptied and the password field takes the focus.
void OGPasswordPanelsTest::setPanelRefusesEmptyAndMismatchedPasswords()
{
    OGSetPasswordPanel panel;
    QList<bool> clearedAndFocused;
    const auto look = [&](QDialog*) {
        clearedAndFocused.append(panel.passwordField()->text().isEmpty()
                                 && panel.verifiedPasswordField()->text().isEmpty() && hasFocus(panel.passwordField()));
    };
    DialogScript dialogs;
    dialogs.answer([&](QDialog*) {
        // Nothing typed at all.
        QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    });
    dialogs.answer(QStringLiteral("OK"));
    dialogs.answer([&](QDialog* dialog) {
        look(dialog);
        // No verification.
        type(panel.passwordField(), QStringLiteral("first"));
        QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    });
    dialogs.answer(QStringLiteral("OK"));
    dialogs.answer([&](QDialog* dialog) {
        look(dialog);
        // A verification typed differently.
        type(panel.passwordField(), QStringLiteral("first"));
        type(panel.verifiedPasswordField(), QStringLiteral("frist"));
        QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    });
    dialogs.answer(QStringLiteral("OK"));
    dialogs.answer([&](QDialog* dialog) {
        look(dialog);
        type(panel.passwordField(), QStringLiteral("first"));
        type(panel.verifiedPasswordField(), QStringLiteral("first"));
        type(panel.passwordHintField(), QStringLiteral("ordinal"));
        Screenshot::write(dialog, QStringLiteral("set-password-panel"));
        QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    });
    QCOMPARE(panel.runModal(), 1);

    QCOMPARE(dialogs.records().size(), 4);
    const QList<std::pair<QString, QString>> expected{
        {NoPassword, NoPasswordInfo}, {NoMatch, NoMatchInfo}, {NoMatch, NoMatchInfo}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(dialogs.records().at(i + 1).kind, ui::DialogKind::AlertSheet);
        QCOMPARE(dialogs.records().at(i + 1).window, panel.window());
        QCOMPARE(dialogs.records().at(i + 1).message, expected.at(i).first);
        QCOMPARE(dialogs.records().at(i + 1).informativeText, expected.at(i).second);
    }
    QCOMPARE(clearedAndFocused, (QList<bool>{true, true, true}));
    QCOMPARE(panel.password(), QStringLiteral("first"));
    QCOMPARE(panel.passwordHint(), QStringLiteral("ordinal"));
    QVERIFY(panel.useKeychain());
    // Read, then gone from the fields.
    QVERIFY(panel.passwordField()->text().isEmpty());
    QVERIFY(panel.verifiedPasswordField()->text().isEmpty());
    QCOMPARE(panel.passwordField()->echoMode(), QLineEdit::Password);
    QCOMPARE(panel.verifiedPasswordField()->echoMode(), QLineEdit::Password);
}

// Cancel, by button or Escape, answers 0 and keeps no password.
void OGPasswordPanelsTest::cancelledPanelKeepsNothing()
{
    const auto key = insertKey(QStringLiteral("pw"), {});
    OGAuthenticationPanel typedThenCancelled(key, OGRequestReasonExporting);
    OGChangePasswordPanel escaped({key});
    DialogScript dialogs;
    dialogs.answer([&](QDialog*) {
        type(typedThenCancelled.passwordField(), QStringLiteral("pw"));
        QTest::mouseClick(typedThenCancelled.cancelButton(), Qt::LeftButton);
    });
    dialogs.answer([&](QDialog* dialog) {
        type(escaped.oldPasswordField(), QStringLiteral("pw"));
        type(escaped.passwordField(), QStringLiteral("new"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QCOMPARE(typedThenCancelled.runModal(), 0);
    QCOMPARE(typedThenCancelled.password(), QString());
    QVERIFY(typedThenCancelled.passwordField()->text().isEmpty());
    QCOMPARE(escaped.runModal(), 0);
    QCOMPARE(escaped.oldPassword(), QString());
    QCOMPARE(escaped.password(), QString());
}

// Of two keys, only the second takes the old password: the change panel
// accepts it. A wrong old password is refused before the new password is
// looked at, and a mismatch of the new one keeps the old password.
void OGPasswordPanelsTest::changePanelAcceptsAnyKeysOldPassword()
{
    const auto first = insertKey(QStringLiteral("alpha"), QStringLiteral("first hint"), 10);
    const auto second = insertKey(QStringLiteral("beta"), QStringLiteral("second hint"), 20);
    OGChangePasswordPanel panel({first, second});
    QCOMPARE(panel.passwordHint(), QStringLiteral("second hint"));

    QStringList afterSheets;
    DialogScript dialogs;
    dialogs.answer([&](QDialog*) {
        QCOMPARE(panel.passwordHintField()->text(), QStringLiteral("second hint"));
        type(panel.oldPasswordField(), QStringLiteral("gamma"));
        QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    });
    dialogs.answer(QStringLiteral("OK"));
    dialogs.answer([&](QDialog*) {
        afterSheets.append(QStringLiteral("old '%1' focused %2")
                               .arg(panel.oldPasswordField()->text())
                               .arg(hasFocus(panel.oldPasswordField())));
        type(panel.oldPasswordField(), QStringLiteral("beta"));
        type(panel.passwordField(), QStringLiteral("omega"));
        type(panel.verifiedPasswordField(), QStringLiteral("omegaa"));
        QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    });
    dialogs.answer(QStringLiteral("OK"));
    dialogs.answer([&](QDialog* dialog) {
        afterSheets.append(QStringLiteral("old kept %1 new '%2' focused %3")
                               .arg(!panel.oldPasswordField()->text().isEmpty())
                               .arg(panel.passwordField()->text())
                               .arg(hasFocus(panel.passwordField())));
        type(panel.passwordField(), QStringLiteral("omega"));
        type(panel.verifiedPasswordField(), QStringLiteral("omega"));
        type(panel.passwordHintField(), QStringLiteral("last letter"));
        Screenshot::write(dialog, QStringLiteral("change-password-panel"));
        QTest::keyClick(panel.passwordHintField(), Qt::Key_Return);
    });
    QCOMPARE(panel.runModal(), 1);
    QCOMPARE(dialogs.records().size(), 3);
    QCOMPARE(dialogs.records().at(1).message, Invalid);
    QCOMPARE(dialogs.records().at(1).informativeText, TryAgain);
    QCOMPARE(dialogs.records().at(2).message, NoMatch);
    QCOMPARE(afterSheets,
             (QStringList{QStringLiteral("old '' focused 1"), QStringLiteral("old kept 1 new '' focused 1")}));
    QCOMPARE(panel.oldPassword(), QStringLiteral("beta"));
    QCOMPARE(panel.password(), QStringLiteral("omega"));
    QCOMPARE(panel.passwordHint(), QStringLiteral("last letter"));
    // The panel only checks: the keys are as they were.
    QVERIFY(first->validatePassword(QStringLiteral("alpha")));
    QVERIFY(second->validatePassword(QStringLiteral("beta")));
}

// A new library's first password, typed into the real set panel, makes the
// master key; a note encrypted under it reaches the file as cipher text and
// opens again through the authentication panel.
void OGPasswordPanelsTest::setPanelCreatesKeyThatEncryptsANote()
{
    const QString text = QStringLiteral("Meet at the lighthouse at seven, bring the brass key");
    DialogScript dialogs;
    dialogs.answer([](QDialog* dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("OGSetPasswordPanel"));
        QVERIFY(dialog->isModal());
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey), QStringLiteral("lantern"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::VerifiedPasswordKey), QStringLiteral("lantern"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordHintKey), QStringLiteral("by the sea"));
        // Not in the keychain this time.
        dialog->findChild<QCheckBox*>(OGPasswordPanel::UseKeychainKey)->click();
        ui::answerDialogWithButton(dialog, QStringLiteral("OK"));
    });
    QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
    QCOMPARE(dialogs.records().size(), 1);
    const auto key =
        OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(OGEncryptionKey::managedObjectContext());
    QVERIFY(key);
    QVERIFY(key->validatePassword(QStringLiteral("lantern")));
    QCOMPARE(key->passwordHint(), QStringLiteral("by the sea"));
    QVERIFY(!OGKeychainManager::sharedManager().isApplicationPasswordStoredInKeychain());

    OGManagedObjectContext context(store().persistentStoreCoordinator());
    auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
    note->setAttributedStringValue(AttributedString(text));
    // The password just typed serves the encryption that asked for it.
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    QVERIFY_OK(context.save());
    QCOMPARE(dialogs.records().size(), 1);

    const QString path = store().existingStorePath();
    const ProcessResult blobs =
        runProcess(QStringLiteral("sqlite3"),
                   {path, QStringLiteral("SELECT count(*) FROM ZBLOB WHERE ZENCRYPTIONKEY IS NOT NULL")});
    QVERIFY2(blobs.ok(), blobs.report().constData());
    QCOMPARE(QString::fromUtf8(blobs.out).trimmed(), QStringLiteral("1"));
    for (const QString& file : {path, path + QStringLiteral("-wal")}) {
        QFile stored(file);
        if (stored.open(QIODevice::ReadOnly))
            QVERIFY2(!stored.readAll().contains(QByteArrayLiteral("lighthouse")), qPrintable(file));
    }

    // Later, with the clear text gone, viewing asks for the password again.
    note->blob()->discardCleartextDataCache();
    OGEncryptionKey::resetEncryptionKeyCache();
    OGEncryptionKey::setLastEncryptionKeyRequestReason(0);
    dialogs.answer([](QDialog* dialog) {
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("reason"))->text(),
                 QStringLiteral("Your password is needed for viewing an encrypted item."));
        Screenshot::write(dialog, QStringLiteral("authentication-panel"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey), QStringLiteral("lantern"));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    });
    QVERIFY(note->decryptForViewing());
    QCOMPARE(note->stringValue(), text);
}

// Two keys under different passwords: the change panel re-wraps the one its
// old password opens, the reconcile panel asks for the other's.
void OGPasswordPanelsTest::changingAllKeysReconcilesTheSecond()
{
    const auto first = insertKey(QStringLiteral("alpha"), QStringLiteral("greek"), 10);
    const auto second = insertKey(QStringLiteral("beta"), QStringLiteral("laptop"), 20);
    DialogScript dialogs;
    dialogs.answer([](QDialog* dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("OGChangePasswordPanel"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::OldPasswordKey), QStringLiteral("alpha"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey), QStringLiteral("omega"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::VerifiedPasswordKey), QStringLiteral("omega"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordHintKey), QStringLiteral("the end"));
        ui::answerDialogWithButton(dialog, QStringLiteral("OK"));
    });
    dialogs.answer([](QDialog* dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("OGReconcilePasswordPanel"));
        type(dialog->findChild<QLineEdit*>(OGPasswordPanel::OldPasswordKey), QStringLiteral("alpha"));
        ui::answerDialogWithButton(dialog, QStringLiteral("OK"));
    });
    dialogs.answer(QStringLiteral("OK"));
    dialogs.answer([](QDialog* dialog) {
        auto* old = dialog->findChild<QLineEdit*>(OGPasswordPanel::OldPasswordKey);
        QVERIFY(old->text().isEmpty());
        QVERIFY(hasFocus(old));
        type(old, QStringLiteral("beta"));
        Screenshot::write(dialog, QStringLiteral("reconcile-password-panel"));
        QTest::keyClick(old, Qt::Key_Return);
    });
    QVERIFY_OK(OGEncryptionKey::changePasswordForAllEncryptionKeys());
    // The change panel, the reconcile panel and the refusal on it.
    QCOMPARE(dialogs.records().size(), 3);
    QCOMPARE(dialogs.records().at(2).message, Invalid);
    QCOMPARE(dialogs.records().at(2).window, dialogs.records().at(1).dialog.data());

    // Both keys, as the file has them now, open with the new password.
    OGManagedObjectContext fresh(store().persistentStoreCoordinator());
    const auto keys = OGEncryptionKey::allEncryptionKeysInManagedObjectContext(fresh);
    QVERIFY(keys);
    QCOMPARE(keys->size(), 2);
    for (const auto& key : *keys) {
        QVERIFY(key->validatePassword(QStringLiteral("omega")));
        QCOMPARE(key->passwordHint(), QStringLiteral("the end"));
        QCOMPARE(*key->unwrapMasterKey(QStringLiteral("omega")), QByteArray(48, 'k'));
    }
}

VARNOTH_TEST_MAIN(OGPasswordPanelsTest)
#include "tst_OGPasswordPanels.moc"
