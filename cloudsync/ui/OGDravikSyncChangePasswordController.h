#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

class OGDravikSyncPasswordChange;
class QWidget;

// The change-password sheet of the stored sync account: the current
// password (filled from the keychain) and the new one. Change waits for
// two valid passwords that differ; the sheet ends with -1002 only once the
// server accepted the change, and a refusal shows on the sheet, which stays
// open. Cancel ends it with -1001.
class OGDravikSyncChangePasswordController : public QObject
{
    Q_OBJECT

public:
    using DidEnd = std::function<void(int code)>;

    explicit OGDravikSyncChangePasswordController(QObject* parent = nullptr);
    ~OGDravikSyncChangePasswordController() override;

    OGDravikSyncPasswordChange* passwordChange() const { return m_change; }
    QDialog* window();
    void beginSheet(QWidget* parentWindow, DidEnd didEnd);

    void completeChange();
    void cancelChange();
    bool passwordVisible() const { return m_passwordVisible; }
    // Shows or hides the new password.
    void setPasswordVisible(bool visible);

    QLabel* userNameField() const { return m_userNameField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QLineEdit* changedPasswordField() const { return m_changedPasswordField; }
    QCheckBox* showPasswordBox() const { return m_showPasswordBox; }
    QPushButton* changeButton() const { return m_changeButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* busyIndicator() const { return m_busyIndicator; }

private:
    OGDravikSyncPasswordChange* m_change = nullptr;
    bool m_passwordVisible = false;
    QPointer<QDialog> m_window;
    QPointer<QLabel> m_userNameField;
    QPointer<QLineEdit> m_passwordField;
    QPointer<QLineEdit> m_changedPasswordField;
    QPointer<QCheckBox> m_showPasswordBox;
    QPointer<QPushButton> m_changeButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QProgressBar> m_busyIndicator;
};
