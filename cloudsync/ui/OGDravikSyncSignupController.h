#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

class OGDravikSyncSignup;
class QLabel;
class QWidget;

// The sign-up sheet: an e-mail address and a password for a new account on
// the sync server. Sign Up waits for a valid address and a password of six
// characters or more; a refusal shows on the sheet, which stays open for a
// correction. It ends with -1002 once the account exists (its name and
// password stored), -1001 when cancelled.
class OGDravikSyncSignupController : public QObject
{
    Q_OBJECT

public:
    using DidEnd = std::function<void(int code)>;

    explicit OGDravikSyncSignupController(const QString& userName, QObject* parent = nullptr);
    ~OGDravikSyncSignupController() override;

    OGDravikSyncSignup* signup() const { return m_signup; }
    QDialog* window();
    void beginSheet(QWidget* parentWindow, DidEnd didEnd);

    void completeSignup();
    void cancelSignup();
    bool passwordVisible() const { return m_passwordVisible; }
    void setPasswordVisible(bool visible);

    QLineEdit* userNameField() const { return m_userNameField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QCheckBox* showPasswordBox() const { return m_showPasswordBox; }
    QPushButton* signUpButton() const { return m_signUpButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* busyIndicator() const { return m_busyIndicator; }

private:
    OGDravikSyncSignup* m_signup = nullptr;
    bool m_passwordVisible = false;
    QPointer<QDialog> m_window;
    QPointer<QLineEdit> m_userNameField;
    QPointer<QLineEdit> m_passwordField;
    QPointer<QCheckBox> m_showPasswordBox;
    QPointer<QPushButton> m_signUpButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QProgressBar> m_busyIndicator;
};
