#pragma once

#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>

class OGDravikSyncAccountMaintenance;
class OGDravikSyncChangePasswordController;
class QWidget;

// The account maintenance sheet: Change Password…, Reset Sync Data… and
// Delete Account…, each after its confirmation, and Done. While an
// operation runs the sheet names it beside a busy indicator and its buttons
// wait. It ends with -1001.
class OGDravikSyncAccountController : public QObject
{
    Q_OBJECT

public:
    using DidEnd = std::function<void(int code)>;
    // The confirmations' contexts.
    static constexpr int ResetContext = 1;
    static constexpr int DeleteContext = 2;

    explicit OGDravikSyncAccountController(QObject* parent = nullptr);
    ~OGDravikSyncAccountController() override;

    OGDravikSyncAccountMaintenance* maintenance() const { return m_maintenance; }
    bool completedAccountDeletion() const;
    QDialog* window();
    void beginSheet(QWidget* parentWindow, DidEnd didEnd);

    void changePassword();
    void resetSyncData();
    void deleteAccount();
    void doneButton();

    // The change-password sheet over this one while it runs, or null.
    OGDravikSyncChangePasswordController* changePasswordController() const { return m_changePasswordController.get(); }

    QLabel* currentOperationField() const { return m_currentOperationField; }
    QProgressBar* busyIndicator() const { return m_busyIndicator; }
    QPushButton* changePasswordButton() const { return m_changePasswordButton; }
    QPushButton* resetSyncDataButton() const { return m_resetSyncDataButton; }
    QPushButton* deleteAccountButton() const { return m_deleteAccountButton; }
    QPushButton* doneButtonWidget() const { return m_doneButton; }

private:
    void alertDidEnd(int returnCode, int context);

    OGDravikSyncAccountMaintenance* m_maintenance = nullptr;
    std::unique_ptr<OGDravikSyncChangePasswordController> m_changePasswordController;
    QPointer<QDialog> m_window;
    QPointer<QLabel> m_currentOperationField;
    QPointer<QProgressBar> m_busyIndicator;
    QPointer<QPushButton> m_changePasswordButton;
    QPointer<QPushButton> m_resetSyncDataButton;
    QPointer<QPushButton> m_deleteAccountButton;
    QPointer<QPushButton> m_doneButton;
};
