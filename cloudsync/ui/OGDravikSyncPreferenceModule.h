#pragma once

#include "appkit/windows/OGPreferenceModule.h"
#include "platform/core/Error.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

class OGDravikSyncAccountController;
class OGDravikSyncAccountModel;
class OGDravikSyncClientController;
class OGDravikSyncSignupController;

// The sync account pane: the server, the account's e-mail address and
// password, the switch that turns syncing on and off, the status, and the
// buttons that open the account's sheets (sign-up, maintenance, the list
// of computers) or ask for a password-reset mail. What it shows and does
// lives in OGDravikSyncAccountModel; the pane binds its controls to it and
// shows an operation's error on its own window.
class OGDravikSyncPreferenceModule : public OGPreferenceModule
{
    Q_OBJECT
    // For the switch's binding, "userDefaultsController.values.<key>".
    Q_PROPERTY(QObject* userDefaultsController READ userDefaultsController CONSTANT)

public:
    static inline const QString ClassName = QStringLiteral("OGDravikSyncPreferenceModule");
    static inline const QString StatusImageTransformerName = QStringLiteral("OGCloudSyncEnabledStatusImageTransformer");
    static inline const QString StatusStringTransformerName =
        QStringLiteral("OGCloudSyncEnabledStatusStringTransformer");
    static inline const QString StartStopStringTransformerName =
        QStringLiteral("OGCloudSyncEnabledStartStopStringTransformer");
    static inline const QString RunningImageName = QStringLiteral("ServiceStatusRunning");
    static inline const QString StoppedImageName = QStringLiteral("ServiceStatusStopped");

    static void registerModuleClass();
    // Registers the three value transformers; once per process (tests may
    // repeat it).
    static void initializeClass();
    static void resetClassSetUpForTesting();
    // The error alert of the sync service, as a sheet on `window`
    // (application-modal without one).
    static void reportSyncError(const Error& error, QWidget* window);

    explicit OGDravikSyncPreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGDravikSyncPreferenceModule() override;

    OGDravikSyncAccountModel* model() const { return m_model; }
    QObject* userDefaultsController() const;

    // The buttons' actions.
    void toggleSyncEnabled();
    void setupNewAccount();
    void manageAccount();
    void showClients();
    void lostPassword();

    // The sheet that runs now, or null.
    OGDravikSyncSignupController* signupController() const { return m_signupController.get(); }
    OGDravikSyncAccountController* accountController() const { return m_accountController.get(); }
    OGDravikSyncClientController* clientController() const { return m_clientController.get(); }

    QLineEdit* serverField() const { return m_serverField; }
    QLabel* serverNoteField() const { return m_serverNoteField; }
    QLineEdit* userNameField() const { return m_userNameField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QCheckBox* syncSwitch() const { return m_syncSwitch; }
    QProgressBar* busyIndicator() const { return m_busyIndicator; }
    QLabel* statusImageView() const { return m_statusImageView; }
    QLabel* statusTextField() const { return m_statusTextField; }
    QLabel* explanatoryTextField() const { return m_explanatoryTextField; }
    QPushButton* signUpButton() const { return m_signUpButton; }
    QPushButton* forgotPasswordButton() const { return m_forgotPasswordButton; }
    QPushButton* manageAccountButton() const { return m_manageAccountButton; }
    QPushButton* showClientsButton() const { return m_showClientsButton; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QWidget* window() const;
    // Ends the edit of a field the user is still typing in, so that an
    // action sees what was typed.
    void commitFields();
    void synchronizeExplanatoryText();
    void showClientRows(const QVariantList& rows);

    OGDravikSyncAccountModel* m_model = nullptr;
    std::unique_ptr<OGDravikSyncSignupController> m_signupController;
    std::unique_ptr<OGDravikSyncAccountController> m_accountController;
    std::unique_ptr<OGDravikSyncClientController> m_clientController;
    QPointer<QLineEdit> m_serverField;
    QPointer<QLabel> m_serverNoteField;
    QPointer<QLineEdit> m_userNameField;
    QPointer<QLineEdit> m_passwordField;
    QPointer<QCheckBox> m_syncSwitch;
    QPointer<QProgressBar> m_busyIndicator;
    QPointer<QLabel> m_statusImageView;
    QPointer<QLabel> m_statusTextField;
    QPointer<QLabel> m_explanatoryTextField;
    QPointer<QPushButton> m_signUpButton;
    QPointer<QPushButton> m_forgotPasswordButton;
    QPointer<QPushButton> m_manageAccountButton;
    QPointer<QPushButton> m_showClientsButton;
};
