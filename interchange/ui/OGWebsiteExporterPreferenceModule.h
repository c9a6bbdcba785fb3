#pragma once

#include "appkit/windows/OGPreferenceModule.h"
#include "platform/core/Error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

class OGWebsiteExporter;

// The website export pane: whether the export runs (status image and text,
// Start/Stop), its folder (with Choose…), the export password with a line
// that says what it is for, and which items go on the site (all items or
// tagged ones, which tags, all or any of them, and whether the site index
// carries tags, labels, collections and dates).
//
// Starting always rebuilds the whole site. A start that fails turns the
// feature off again and shows the error as a sheet with its recovery
// choices, one button each.
class OGWebsiteExporterPreferenceModule : public OGPreferenceModule
{
    Q_OBJECT
    Q_PROPERTY(bool serviceRunning READ serviceRunning NOTIFY serviceRunningChanged)

public:
    static inline const QString ClassName = QStringLiteral("OGWebsiteExporterPreferenceModule");
    // Value transformers of `serviceRunning`, registered when the class is.
    static inline const QString StatusImageTransformerName =
        QStringLiteral("OGWebsiteExporterRunningStatusImageTransformer");
    static inline const QString StatusStringTransformerName =
        QStringLiteral("OGWebsiteExporterRunningStatusStringTransformer");
    static inline const QString StartStopStringTransformerName =
        QStringLiteral("OGWebsiteExporterRunningStartStopStringTransformer");
    static inline const QString StoppedImageName = QStringLiteral("ServiceStatusStopped");
    static inline const QString RunningImageName = QStringLiteral("ServiceStatusRunning");

    static void registerModuleClass();
    // "OGWebsiteExporterDirectoryURL": the default folder, when there is one.
    static QVariantMap moduleDefaults();

    // The pane of `exporter` (the shared exporter when null).
    explicit OGWebsiteExporterPreferenceModule(const QVariantMap& configuration, OGWebsiteExporter* exporter = nullptr,
                                               QObject* parent = nullptr);
    ~OGWebsiteExporterPreferenceModule() override;

    bool serviceRunning() const { return m_serviceRunning; }

    // Stop (and turn the feature off), or start with a rebuild (and turn it on).
    void toggleServiceRunning();
    // The folder panel as a sheet on the pane's window.
    void chooseExporterDirectory();

    // The stored export password; nothing when there is none or it cannot be read.
    std::optional<QString> exportPassword() const;
    // Stores a non-empty password, removes the stored one for an empty value.
    void setExportPassword(const QString& password);

    // The explanation under the password field follows the field's text
    // while it is being edited, else the stored password.
    void updatePasswordText();
    void updatePathControl();
    bool passwordExplanationIsWarning() const { return m_passwordWarning; }

    bool commitEditing() override;

    QLabel* statusImageView() const { return m_statusImage; }
    QLabel* statusTextField() const { return m_statusText; }
    QPushButton* startStopButton() const { return m_startStopButton; }
    QLineEdit* exportDirectoryPathControl() const { return m_pathControl; }
    QLabel* pathControlErrorTextField() const { return m_pathError; }
    QPushButton* chooseButton() const { return m_chooseButton; }
    QLineEdit* passwordEditField() const { return m_passwordField; }
    QLabel* passwordExplanatoryTextField() const { return m_passwordExplanation; }
    QRadioButton* allItemsButton() const { return m_allItems; }
    QRadioButton* taggedItemsButton() const { return m_taggedItems; }
    QLineEdit* tagNamesField() const { return m_tagNames; }
    QComboBox* tagMatchingPopUp() const { return m_tagMatching; }
    QCheckBox* additionalMetadataCheckBox() const { return m_additionalMetadata; }

signals:
    void serviceRunningChanged(bool running);

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setServiceRunning(bool running);
    void presentStartupError(const Error& error);
    void presentApplicationModal(const Error& error);
    void changeFolder(const QString& path);
    void commitPassword();
    void commitTagNames();
    void updateFilterControls();

    OGWebsiteExporter* m_exporter;
    bool m_serviceRunning = false;
    bool m_passwordWarning = true;
    bool m_editingPassword = false;
    QMetaObject::Connection m_runningConnection;

    QPointer<QLabel> m_statusImage;
    QPointer<QLabel> m_statusText;
    QPointer<QPushButton> m_startStopButton;
    QPointer<QLineEdit> m_pathControl;
    QPointer<QLabel> m_pathError;
    QPointer<QPushButton> m_chooseButton;
    QPointer<QLineEdit> m_passwordField;
    QPointer<QLabel> m_passwordExplanation;
    QPointer<QRadioButton> m_allItems;
    QPointer<QRadioButton> m_taggedItems;
    QPointer<QLineEdit> m_tagNames;
    QPointer<QComboBox> m_tagMatching;
    QPointer<QCheckBox> m_additionalMetadata;
};
