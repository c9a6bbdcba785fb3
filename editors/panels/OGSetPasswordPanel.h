#pragma once

#include "editors/panels/OGPasswordPanel.h"
#include "model/OGSetPasswordController.h"

// Sets the master password when encryption is first used: the password,
// typed twice, a hint, and whether to keep it in the keychain (on unless
// the user turns it off).
class OGSetPasswordPanel : public OGPasswordPanel, public OGSetPasswordController
{
    Q_OBJECT

public:
    OGSetPasswordPanel();
    ~OGSetPasswordPanel() override;

    int runModal() override { return runPanel(); }
    QString password() const override;
    QString passwordHint() const override;
    bool useKeychain() const override;

    QLineEdit* passwordField() const { return m_passwordField; }
    QLineEdit* verifiedPasswordField() const { return m_verifiedPasswordField; }
    QLineEdit* passwordHintField() const { return m_passwordHintField; }
    QCheckBox* keychainBox() const { return m_keychainBox; }

protected:
    void loadFields(QVBoxLayout* column) override;
    void windowDidLoad() override;
    void checkInput() override;

private:
    QLineEdit* m_passwordField = nullptr;
    QLineEdit* m_verifiedPasswordField = nullptr;
    QLineEdit* m_passwordHintField = nullptr;
    QCheckBox* m_keychainBox = nullptr;
};
