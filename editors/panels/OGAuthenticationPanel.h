#pragma once

#include "editors/panels/OGPasswordPanel.h"
#include "model/OGAuthenticationController.h"

class QFrame;
class QVariantAnimation;

// Asks for the master password of one key and says why it is needed (the
// request reason). It offers to keep the password in the keychain unless it
// is stored there already or the reason is device sync or the security
// policies. A refused password is a sheet on the panel; from the third
// refusal on, the key's hint is shown below the password.
class OGAuthenticationPanel : public OGPasswordPanel, public OGAuthenticationController
{
    Q_OBJECT

public:
    // How far the hint box moves the panel's bottom edge, before the extra
    // height of a hint that needs more than one line.
    static constexpr int HintBoxOffset = 54;
    static constexpr int RefusalsBeforeHint = 3;

    OGAuthenticationPanel(const std::shared_ptr<OGEncryptionKey>& key, unsigned requestReason);
    ~OGAuthenticationPanel() override;

    const std::shared_ptr<OGEncryptionKey>& encryptionKey() const { return m_key; }
    unsigned requestReason() const { return m_requestReason; }
    int failedAttempts() const { return m_failedAttempts; }

    int runModal() override { return runPanel(); }
    QString password() const override;
    bool useKeychain() const override;

    QLabel* reasonField() const { return m_reasonField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QCheckBox* keychainBox() const { return m_keychainBox; }
    QFrame* hintBox() const { return m_hintBox; }
    QLabel* hintField() const { return m_hintField; }
    // Shows the key's hint (once, and only when it has one).
    void showHint();

protected:
    void loadFields(QVBoxLayout* column) override;
    void windowDidLoad() override;
    void checkInput() override;

private:
    void refusalDidEnd();

    std::shared_ptr<OGEncryptionKey> m_key;
    unsigned m_requestReason = 0;
    int m_failedAttempts = 0;
    QLabel* m_reasonField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QCheckBox* m_keychainBox = nullptr;
    QFrame* m_hintBox = nullptr;
    QLabel* m_hintField = nullptr;
    QVariantAnimation* m_hintAnimation = nullptr;
};
