#pragma once

#include "editors/OGFormEditViewController.h"

#include "platform/objectstore/KeyValueChange.h"

#include <QLineEdit>
#include <QPushButton>
#include <memory>

class OGPassword;

// The editor of password items: name, location, account, the secret and the
// comments. The secret shows in one of two fields at the same place: masked
// (the start, and after every change of item), or in clear text after Show,
// which first asks for the master password when the clear text is not at
// hand. A stored secret that is not decrypted shows eight bullets; an empty
// one shows nothing.
//
// Commands: "showHidePassword", "changePassword" and "copyPassword", each
// also a button of the form. The copy marks the clipboard as a secret for
// clipboard managers, so they do not keep it, and takes it off the
// clipboard again after a while (OGPasswordClipboard).
class OGPasswordEditViewController : public OGFormEditViewController
{
    Q_OBJECT
    Q_PROPERTY(bool passwordVisible READ isPasswordVisible WRITE setPasswordVisible NOTIFY passwordVisibleChanged)

public:
    static inline const QString ClassName = QStringLiteral("OGPasswordEditViewController");
    // Eight U+2022 bullets.
    static inline const QString MaskedPasswordPlaceholder =
        QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");

    // Adds the class to the editor classes the registry can build.
    static void registerClass();

    explicit OGPasswordEditViewController(const QVariantMap& configuration = {}, QObject* parent = nullptr);
    ~OGPasswordEditViewController() override;

    QLineEdit* passwordField() const { return m_passwordField; }
    QLineEdit* clearTextPasswordField() const { return m_clearTextPasswordField; }
    QPushButton* showHidePasswordButton() const { return m_showHidePasswordButton; }
    QPushButton* copyPasswordButton() const { return m_copyPasswordButton; }
    QPushButton* changePasswordButton() const { return m_changePasswordButton; }
    // The password field being typed into now, or none.
    QLineEdit* passwordFieldBeingEdited() const { return m_passwordFieldBeingEdited; }
    std::shared_ptr<OGPassword> observedPassword() const { return m_observedPassword; }
    objectstore::ObjectRef passwordObject() const { return controllerContent(); }

    bool isPasswordVisible() const { return m_passwordVisible; }
    // Showing needs the clear text: without it (the master password refused)
    // nothing changes.
    void setPasswordVisible(bool visible);

    void showHidePassword();
    // Puts the focus in the field that shows the secret, to type a new one.
    void changePassword();
    void copyPassword();

    void setControllerContent(const objectstore::ObjectRef& object) override;

signals:
    void passwordVisibleChanged(bool visible);

protected:
    void addFormFields(QFormLayout* form) override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setObservedPassword(const std::shared_ptr<OGPassword>& password);
    void observedPasswordChanged(const objectstore::KeyValueChange& change);
    void rebindSecureField();
    // Whether the clear text is at hand now, asking for the master password if need be.
    bool cachesCleartext() const;
    bool hasFocusIn(QLineEdit* field) const;
    void watchWindow();

    QPointer<QLineEdit> m_passwordField;
    QPointer<QLineEdit> m_clearTextPasswordField;
    QPointer<QPushButton> m_showHidePasswordButton;
    QPointer<QPushButton> m_copyPasswordButton;
    QPointer<QPushButton> m_changePasswordButton;
    QPointer<QLineEdit> m_passwordFieldBeingEdited;
    QPointer<QWidget> m_watchedWindow;
    std::shared_ptr<OGPassword> m_observedPassword;
    QList<objectstore::ObservationToken> m_passwordObservations;
    ui::DeferredCall m_rebindLater;
    bool m_passwordVisible = false;
};
