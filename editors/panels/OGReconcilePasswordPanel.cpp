/*
 * Asks for a single old password and accepts it only when the given key validates it. The base
 * class builds the dialog, calls loadFields() and windowDidLoad(), and calls checkInput() on OK;
 * the caller reads oldPassword() after the run.
 */
#include "editors/panels/OGReconcilePasswordPanel.h"

#include "model/OGEncryptionKey.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

// The panel shares ownership of the key, so the key stays alive for as long as checkInput() may
// need it.
OGReconcilePasswordPanel::OGReconcilePasswordPanel(const std::shared_ptr<OGEncryptionKey>& key)
    : OGPasswordPanel(QStringLiteral("OGReconcilePasswordPanel"), localized(QStringLiteral("Change Password")),
                      {{OldPasswordKey, QString()}}),
      m_key(key)
{
}

OGReconcilePasswordPanel::~OGReconcilePasswordPanel() = default;

QString OGReconcilePasswordPanel::oldPassword() const
{
    return parameter(OldPasswordKey).toString();
}

void OGReconcilePasswordPanel::loadFields(QVBoxLayout* column)
{
    addMessage(column, localized(QStringLiteral("Part of your library has a different password.")), true);
    addMessage(column,
               localized(QStringLiteral("Items encrypted on another computer still use the password they had "
                                        "there. Enter that password so that the new password applies to them "
                                        "too.")),
               false);
    QFormLayout* form = addForm(column);
    m_oldPasswordField = addPasswordField(form, localized(QStringLiteral("Old Password:")), OldPasswordKey);
}

void OGReconcilePasswordPanel::windowDidLoad()
{
    m_oldPasswordField->setFocus(Qt::OtherFocusReason);
}

// Without a key every password is refused, so the run can then end only by cancelling.
void OGReconcilePasswordPanel::checkInput()
{
    if (m_key && m_key->validatePassword(oldPassword())) {
        endRun(1);
        return;
    }
    refuseInvalidPassword({OldPasswordKey}, m_oldPasswordField);
}
