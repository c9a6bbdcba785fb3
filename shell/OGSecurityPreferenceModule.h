#pragma once

#include "appkit/windows/OGPreferenceModule.h"
#include "platform/core/NotificationCenter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <functional>

namespace objectstore {
class ManagedObjectContext;
}
namespace ui {
class ObjectController;
}

// The master password and the security policies. The policies stay behind a
// lock that only the master password opens; the lock closes again when the
// pane is left or its window closes. Without a master password there is
// nothing to open it with, so the lock stays disabled until one is set.
class OGSecurityPreferenceModule : public OGPreferenceModule
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGSecurityPreferenceModule");
    static inline const QString CanEditSecurityPoliciesKey = QStringLiteral("canEditSecurityPolicies");
    static inline const QString SecPolicyManagerKey = QStringLiteral("secPolicyManager");
    // Names of the lock's images, as the desktop theme has them.
    static inline const QString LockedImageName = QStringLiteral("changes-prevent");
    static inline const QString UnlockedImageName = QStringLiteral("changes-allow");

    static void registerModuleClass();

    // The library window's context, whose pending changes must be saved
    // before the password is changed or reset. The application
    // controller's unless set (tests give their own).
    using MainContextProvider = std::function<objectstore::ManagedObjectContext*()>;
    static void setMainContextProvider(MainContextProvider provider);

    explicit OGSecurityPreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGSecurityPreferenceModule() override;

    // The pane's controls bind through this controller, whose content is
    // the parameters: "canEditSecurityPolicies" and "secPolicyManager".
    ui::ObjectController* parametersController() const { return m_parametersController; }
    bool canEditSecurityPolicies() const;
    void setCanEditSecurityPolicies(bool canEdit);

    bool hasDefaultEncryptionKey() const { return m_hasDefaultEncryptionKey; }
    QString passwordButtonTitle() const;

    // Sets, changes or resets the master password, as the library stands.
    void passwordButtonAction();
    // Locks an open lock; opens a closed one only for the master password.
    void toggleSecurityPoliciesLocked();

    void moduleDidInstallView() override;
    void moduleWillRemoveView() override;

    QPushButton* passwordButton() const { return m_passwordButton; }
    QToolButton* lockButton() const { return m_lockButton; }
    QLabel* lockCaption() const { return m_lockCaption; }
    // How long a copied password stays on the clipboard.
    QComboBox* clearDelayPopUp() const { return m_clearDelayPopUp; }
    // The check box of a policy key, or null.
    QCheckBox* policyCheckBox(const QString& key) const { return m_policyBoxes.value(key); }

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Pending edits committed and the main context saved; false (after
    // presenting the error) when either fails.
    bool saveMainContext();
    void refreshHasDefaultEncryptionKey();
    void updateLockButtonImageAndCaption();
    void stopObservingWindow();

    ui::ObjectController* m_parametersController = nullptr;
    bool m_hasDefaultEncryptionKey = false;
    NotificationCenter::Token m_keyObservation;
    QPointer<QWidget> m_observedWindow;
    QPointer<QPushButton> m_passwordButton;
    QPointer<QToolButton> m_lockButton;
    QPointer<QLabel> m_lockCaption;
    QPointer<QComboBox> m_clearDelayPopUp;
    QHash<QString, QCheckBox*> m_policyBoxes;
};
