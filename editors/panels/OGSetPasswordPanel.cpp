/*
 * Collects a new password typed twice, a hint and the keychain choice, all kept in the base
 * class's parameters. The fields write to those parameters, and the getters read them back, so the
 * answers outlive the emptied fields.
 */
#include "editors/panels/OGSetPasswordPanel.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

OGSetPasswordPanel::OGSetPasswordPanel()
    : OGPasswordPanel(QStringLiteral("OGSetPasswordPanel"), localized(QStringLiteral("Set Password")),
                      {{PasswordKey, QString()},
                       {VerifiedPasswordKey, QString()},
                       {PasswordHintKey, QString()},
                       {UseKeychainKey, true}})
{
}

OGSetPasswordPanel::~OGSetPasswordPanel() = default;

QString OGSetPasswordPanel::password() const
{
    return parameter(PasswordKey).toString();
}

QString OGSetPasswordPanel::passwordHint() const
{
    return parameter(PasswordHintKey).toString();
}

// The parameter starts as true, so an untouched box answers yes.
bool OGSetPasswordPanel::useKeychain() const
{
    return parameter(UseKeychainKey).toBool();
}

void OGSetPasswordPanel::loadFields(QVBoxLayout* column)
{
    addMessage(column, localized(QStringLiteral("Choose a password to protect your encrypted items.")), true);
    addMessage(column,
               localized(QStringLiteral("The password cannot be recovered if you forget it. A hint you will "
                                        "understand, and nobody else, helps you remember it.")),
               false);
    QFormLayout* form = addForm(column);
    m_passwordField = addPasswordField(form, localized(QStringLiteral("Password:")), PasswordKey);
    m_verifiedPasswordField =
        addPasswordField(form, localized(QStringLiteral("Verify Password:")), VerifiedPasswordKey);
    m_passwordHintField = addTextField(form, localized(QStringLiteral("Password Hint:")), PasswordHintKey);
    m_keychainBox = addKeychainBox(column);
}

void OGSetPasswordPanel::windowDidLoad()
{
    // The field exists only after loadFields() has run, which is why the focus is set in this
    // later hook.
    m_passwordField->setFocus(Qt::OtherFocusReason);
}

// Nothing is done on failure because checkNewPassword() has already shown the refusal; the first
// field is passed for the focus to return to. The hint is not checked, so an empty one is
// accepted.
void OGSetPasswordPanel::checkInput()
{
    if (checkNewPassword(m_passwordField))
        endRun(1);
}
