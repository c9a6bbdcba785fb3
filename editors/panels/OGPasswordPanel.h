#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class OGAuthenticationController;
class OGChangePasswordController;
class OGEncryptionKey;
class OGReconcilePasswordController;
class OGSetPasswordController;
class QBoxLayout;
class QCheckBox;
class QDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ui {
class ObjectController;
}

// What the four master-password panels share: an application-modal dialog
// whose fields are bound to the "parameters" map through an object
// controller, OK and Cancel, and refusals shown as sheets on the panel. The
// panels only collect and check what is typed; the model's key operations,
// which asked for them, act on the answer.
//
// Each panel asks one question: it is run once and then read. Passwords are
// typed into password-echo fields. Once the run ends the fields are emptied
// and unbound, so the typed text stays only in the parameters that the
// caller reads (emptied as well after a cancel, and gone with the panel).
class OGPasswordPanel : public QObject
{
    Q_OBJECT

public:
    static inline const QString StringsTable = QStringLiteral("OGPasswordPanels");
    // Keys of the parameters.
    static inline const QString PasswordKey = QStringLiteral("password");
    static inline const QString VerifiedPasswordKey = QStringLiteral("verifiedPassword");
    static inline const QString PasswordHintKey = QStringLiteral("passwordHint");
    static inline const QString UseKeychainKey = QStringLiteral("useKeychain");
    static inline const QString OldPasswordKey = QStringLiteral("oldPassword");

    // The spacing between the rows of a panel: a row that is hidden takes
    // its height and this much with it.
    static constexpr int RowSpacing = 5;

    // The panels the model's key operations run, as the application's
    // services object installs them. Tests of other areas answer them with
    // scripted panels.
    static std::unique_ptr<OGAuthenticationController> authenticationPanel(const std::shared_ptr<OGEncryptionKey>& key,
                                                                           unsigned requestReason);
    static std::unique_ptr<OGSetPasswordController> setPasswordPanel();
    static std::unique_ptr<OGChangePasswordController>
    changePasswordPanel(const QList<std::shared_ptr<OGEncryptionKey>>& keys);
    static std::unique_ptr<OGReconcilePasswordController>
    reconcilePasswordPanel(const std::shared_ptr<OGEncryptionKey>& key);

    ~OGPasswordPanel() override;

    // The panel, built on first use.
    QDialog* window();
    ui::ObjectController* controller() const { return m_controller; }
    QVariant parameter(const QString& key) const;
    void setParameter(const QString& key, const QVariant& value);

    // Centres the panel, runs it application-modal and orders it out:
    // 1 for OK, 0 for Cancel.
    int runPanel();
    // The buttons. OK commits the fields' editing and checks the input; the
    // run ends only when it is accepted.
    void ok();
    void cancel();

    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    static QString localized(const QString& key);

protected:
    OGPasswordPanel(const QString& name, const QString& title, const QVariantMap& parameters);

    // Fills the column right of the panel's icon, above the buttons.
    virtual void loadFields(QVBoxLayout* column) = 0;
    // After the fields' editing is committed: ends the run with 1, or refuses.
    virtual void checkInput() = 0;
    // Called once the panel is built.
    virtual void windowDidLoad() {}

    void endRun(int code);

    // Rows of the column.
    QLabel* addMessage(QVBoxLayout* column, const QString& text, bool bold);
    QFormLayout* addForm(QVBoxLayout* column);
    QLineEdit* addPasswordField(QFormLayout* form, const QString& label, const QString& key);
    QLineEdit* addTextField(QFormLayout* form, const QString& label, const QString& key);
    QCheckBox* addKeychainBox(QVBoxLayout* column);

    // Shows a refusal as a sheet on the panel ("OK" button); when it ends,
    // the keys are cleared, `focus` takes the focus and `didEnd` runs. The
    // run goes on meanwhile.
    void refuse(const QString& message, const QString& informativeText, const QStringList& clearedKeys,
                QLineEdit* focus, std::function<void()> didEnd = {});
    void refuseInvalidPassword(const QStringList& clearedKeys, QLineEdit* focus, std::function<void()> didEnd = {});
    // The new password and its verification, as the set and change panels
    // check them: true when a password was typed and typed again alike;
    // otherwise refused, both cleared and the password field focused.
    bool checkNewPassword(QLineEdit* passwordField);

private:
    void emptyPasswordFields();

    QString m_name;
    QString m_title;
    QVariantMap m_initialParameters;
    QPointer<QDialog> m_window;
    ui::ObjectController* m_controller = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QList<QPointer<QLineEdit>> m_passwordFields;
};
