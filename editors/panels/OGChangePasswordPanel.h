#pragma once

#include "editors/panels/OGPasswordPanel.h"
#include "model/OGChangePasswordController.h"

#include <QList>
#include <memory>

// Changes the master password of one or more keys: the old password, which
// one of the keys must accept, then the new password typed twice and its
// hint (starting as the last key's hint). Keys that the old password does
// not open are left to the reconcile panel.
class OGChangePasswordPanel : public OGPasswordPanel, public OGChangePasswordController
{
    Q_OBJECT

public:
    explicit OGChangePasswordPanel(const QList<std::shared_ptr<OGEncryptionKey>>& keys);
    ~OGChangePasswordPanel() override;

    const QList<std::shared_ptr<OGEncryptionKey>>& encryptionKeys() const { return m_keys; }

    int runModal() override { return runPanel(); }
    QString oldPassword() const override;
    QString password() const override;
    QString passwordHint() const override;

    QLineEdit* oldPasswordField() const { return m_oldPasswordField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QLineEdit* verifiedPasswordField() const { return m_verifiedPasswordField; }
    QLineEdit* passwordHintField() const { return m_passwordHintField; }

protected:
    void loadFields(QVBoxLayout* column) override;
    void windowDidLoad() override;
    void checkInput() override;

private:
    QList<std::shared_ptr<OGEncryptionKey>> m_keys;
    QLineEdit* m_oldPasswordField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QLineEdit* m_verifiedPasswordField = nullptr;
    QLineEdit* m_passwordHintField = nullptr;
};
