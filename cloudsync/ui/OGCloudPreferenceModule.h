#pragma once

#include "appkit/windows/OGPreferenceModule.h"
#include "platform/core/NotificationCenter.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

class UbiquityContainer;

// The setting of the shared-folder sync: on unless the user turned it off.
inline const QString OGCloudSyncEnabledKey = QStringLiteral("OGCloudSyncEnabled");

// The pane that switches syncing through the shared folder on and off and
// shows whether this computer has a shared folder with its identity file.
// It talks only to the store manager, which hands the switch to the sync
// manager it holds (none unless some component installed one). Its entry in
// the preferences configuration is disabled: the component stays dormant.
class OGCloudPreferenceModule : public OGPreferenceModule
{
    Q_OBJECT
    Q_PROPERTY(bool syncEnabled READ syncEnabled NOTIFY syncEnabledChanged)
    Q_PROPERTY(bool iCloudConfigured READ iCloudConfigured NOTIFY iCloudConfiguredChanged)
    Q_PROPERTY(bool syncConfiguredAndActive READ syncConfiguredAndActive NOTIFY syncConfiguredAndActiveChanged)

public:
    static inline const QString ClassName = QStringLiteral("OGCloudPreferenceModule");
    static inline const QString StatusImageTransformerName = QStringLiteral("OGCloudSyncEnabledStatusImageTransformer");
    static inline const QString StatusStringTransformerName =
        QStringLiteral("OGCloudSyncEnabledStatusStringTransformer");
    static inline const QString StartStopStringTransformerName =
        QStringLiteral("OGCloudSyncEnabledStartStopStringTransformer");
    static inline const QString RunningImageName = QStringLiteral("ServiceStatusRunning");
    static inline const QString StoppedImageName = QStringLiteral("ServiceStatusStopped");

    static inline const char* const EnabledText =
        "Varnoth will use the shared folder to exchange your stored items between this computer and others using it.";
    static inline const char* const NotEnabledText =
        "Varnoth on this computer will not exchange your stored items with other computers.";
    static inline const char* const NotConfiguredText =
        "No shared folder is set up for this computer, or its identity file is missing.";

    static void registerModuleClass();
    // { "OGCloudSyncEnabled": YES }
    static QVariantMap moduleDefaults();
    // Registers the three value transformers (replacing those another pane
    // registered under the same names); once per process.
    static void initializeClass();
    static void resetClassSetUpForTesting();

    // On the process's shared folder.
    explicit OGCloudPreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    // On `container` (tests); it must outlive the pane.
    OGCloudPreferenceModule(const QVariantMap& configuration, UbiquityContainer& container, QObject* parent = nullptr);
    ~OGCloudPreferenceModule() override;

    bool syncEnabled() const { return m_syncEnabled; }
    bool iCloudConfigured() const { return m_iCloudConfigured; }
    bool syncConfiguredAndActive() const { return m_syncEnabled && m_iCloudConfigured; }

    // The switch: asks the store manager to stop (when on) or start (when
    // off), then stores the other value.
    void toggleSyncEnabled();
    // Looks at the folder's identity again.
    void ubiquityTokenDidChange();

    QPushButton* startStopButton() const { return m_startStopButton; }
    QLabel* statusImageView() const { return m_statusImageView; }
    QLabel* statusTextField() const { return m_statusTextField; }
    QLabel* explanatoryTextField() const { return m_explanatoryTextField; }
    // Whether the explanatory text is the red prompt.
    bool explanatoryTextIsWarning() const { return !m_iCloudConfigured; }
    QString explanatoryText() const;

signals:
    void syncEnabledChanged();
    void iCloudConfiguredChanged();
    void syncConfiguredAndActiveChanged();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void setState(bool syncEnabled, bool configured);
    void synchronizeExplanatoryText();

    UbiquityContainer& m_container;
    NotificationCenter::Token m_identityObserver;
    bool m_syncEnabled = true;
    bool m_iCloudConfigured = false;
    QPointer<QPushButton> m_startStopButton;
    QPointer<QLabel> m_statusImageView;
    QPointer<QLabel> m_statusTextField;
    QPointer<QLabel> m_explanatoryTextField;
};
