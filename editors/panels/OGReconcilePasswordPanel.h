#pragma once

#include "editors/panels/OGPasswordPanel.h"
#include "model/OGReconcilePasswordController.h"

#include <memory>

// After a password change, asks for the old password of one key that the
// first old password did not open (a key made on another computer), so
// that the new password, already chosen, is applied to it too.
class OGReconcilePasswordPanel : public OGPasswordPanel, public OGReconcilePasswordController
{
    Q_OBJECT

public:
    explicit OGReconcilePasswordPanel(const std::shared_ptr<OGEncryptionKey>& key);
    ~OGReconcilePasswordPanel() override;

    const std::shared_ptr<OGEncryptionKey>& encryptionKey() const { return m_key; }

    int runModal() override { return runPanel(); }
    QString oldPassword() const override;

    QLineEdit* oldPasswordField() const { return m_oldPasswordField; }

protected:
    void loadFields(QVBoxLayout* column) override;
    void windowDidLoad() override;
    void checkInput() override;

private:
    std::shared_ptr<OGEncryptionKey> m_key;
    QLineEdit* m_oldPasswordField = nullptr;
};
