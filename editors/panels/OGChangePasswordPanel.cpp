/*
 * Collects the current password, a new one typed twice and a hint, and ends with OK only when some
 * key accepts the current password and the new entries agree. It changes no key itself: the fields
 * write to the base class's parameters, and the accessors read the results from there after the
 * run.
 */
#include "editors/panels/OGChangePasswordPanel.h"

#include "model/OGEncryptionKey.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// An empty list or a null last key gives no hint; the hints of earlier keys are not tried.
QString lastHint(const QList<std::shared_ptr<OGEncryptionKey>>& keys)
{
    return !keys.isEmpty() && keys.last() ? keys.last()->passwordHint() : QString();
}

} // namespace

// The keychain entry, if there is one, follows the change by itself: this
// panel offers no keychain choice, as there is nothing for it to decide.
OGChangePasswordPanel::OGChangePasswordPanel(const QList<std::shared_ptr<OGEncryptionKey>>& keys)
    : OGPasswordPanel(QStringLiteral("OGChangePasswordPanel"), localized(QStringLiteral("Change Password")),
                      {{OldPasswordKey, QString()},
                       {PasswordKey, QString()},
                       {VerifiedPasswordKey, QString()},
                       {PasswordHintKey, lastHint(keys)}}),
      m_keys(keys)
{
}

OGChangePasswordPanel::~OGChangePasswordPanel() = default;

QString OGChangePasswordPanel::oldPassword() const
{
    return parameter(OldPasswordKey).toString();
}

QString OGChangePasswordPanel::password() const
{
    return parameter(PasswordKey).toString();
}

QString OGChangePasswordPanel::passwordHint() const
{
    return parameter(PasswordHintKey).toString();
}

void OGChangePasswordPanel::loadFields(QVBoxLayout* column)
{
    addMessage(column, localized(QStringLiteral("Enter your current password, then the new one.")), true);
    QFormLayout* form = addForm(column);
    m_oldPasswordField = addPasswordField(form, localized(QStringLiteral("Old Password:")), OldPasswordKey);
    m_passwordField = addPasswordField(form, localized(QStringLiteral("Password:")), PasswordKey);
    m_verifiedPasswordField =
        addPasswordField(form, localized(QStringLiteral("Verify Password:")), VerifiedPasswordKey);
    m_passwordHintField = addTextField(form, localized(QStringLiteral("Password Hint:")), PasswordHintKey);
}

void OGChangePasswordPanel::windowDidLoad()
{
    m_oldPasswordField->setFocus(Qt::OtherFocusReason);
}

void OGChangePasswordPanel::checkInput()
{
    const QString old = oldPassword();
    // One accepting key is enough. Null keys are skipped, and with an empty list any_of is false,
    // so each old password is refused.
    const bool accepted =
        std::any_of(m_keys.cbegin(), m_keys.cend(), [&](const auto& key) { return key && key->validatePassword(old); });
    if (!accepted) {
        refuseInvalidPassword({OldPasswordKey}, m_oldPasswordField);
        return;
    }
    // Reached only with a valid old password, so a wrong one is reported first and the new entries
    // stay as typed. checkNewPassword shows its own refusal and leaves the old password in place.
    if (checkNewPassword(m_passwordField))
        endRun(1);
}
