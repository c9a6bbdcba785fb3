#pragma once

#include "appkit/windows/OGPreferenceModule.h"
#include "platform/core/NotificationCenter.h"

#include <QDateTime>
#include <QIcon>
#include <QPointer>
#include <functional>

class QLabel;
class QPushButton;

namespace objectstore {
class ManagedObjectContext;
}

// The device sync pane: stores the library password for device sync, pairs
// with the companion on an iPad, shows whether it is paired, syncing, and
// when it last synced, and forgets the paired device.
class OGDeviceSyncPreferenceModule : public OGPreferenceModule
{
    Q_OBJECT
    Q_PROPERTY(bool pairedWithDevice READ pairedWithDevice NOTIFY pairedWithDeviceChanged)
    Q_PROPERTY(QDateTime lastSyncDate READ lastSyncDate NOTIFY lastSyncDateChanged)
    Q_PROPERTY(QIcon statusLED READ statusLED NOTIFY statusLEDChanged)

public:
    static inline const QString ClassName = QStringLiteral("OGDeviceSyncPreferenceModule");
    static inline const QString LastSyncDateTransformerName = QStringLiteral("OGDeviceSyncLastSyncDate");
    static inline const QString RunningImageName = QStringLiteral("ServiceStatusRunning");
    static inline const QString StoppedImageName = QStringLiteral("ServiceStatusStopped");

    static void registerModuleClass();
    // What the class sets up at its first use: the date transformer, and the
    // application password copied as the device sync password when only the
    // former is in the keychain. Runs once per process (tests may repeat it).
    static void initializeClass();
    static void resetClassSetUpForTesting();

    // The library window's context, in which the password of the default key
    // is asked for; the key class's own context unless set.
    using MainContextProvider = std::function<objectstore::ManagedObjectContext*()>;
    static void setMainContextProvider(MainContextProvider provider);

    explicit OGDeviceSyncPreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGDeviceSyncPreferenceModule() override;

    bool pairedWithDevice() const { return m_pairedWithDevice; }
    QDateTime lastSyncDate() const { return m_lastSyncDate; }
    QIcon statusLED() const { return m_statusLED; }

    // Forget…, Pair… or Store…, as the pane stands.
    void buttonAction();
    void pairingComplete();

    void synchronizeButtonTitle();
    void synchronizeStatusLED();
    void synchronizePairingStatusString();
    void synchronizeStatusStrings();
    void synchronizeDateString();

    QPushButton* pairActionButton() const { return m_pairActionButton; }
    QLabel* statusLEDView() const { return m_statusLEDView; }
    QLabel* pairingStatusTextField() const { return m_pairingStatusTextField; }
    QLabel* statusExplanatoryTextField() const { return m_statusExplanatoryTextField; }
    QLabel* lastSyncDateTextField() const { return m_lastSyncDateTextField; }

signals:
    void pairedWithDeviceChanged(bool paired);
    void lastSyncDateChanged(const QDateTime& date);
    void statusLEDChanged();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    static bool devicePasswordStored();
    void setPairedWithDevice(bool paired);
    void setLastSyncDate(const QDateTime& date);
    void confirmUnpairAlertDidEnd(int returnCode);
    void storeDevicePassword();
    void stopObservingPairing();

    bool m_pairedWithDevice = false;
    QDateTime m_lastSyncDate;
    QIcon m_statusLED;
    NotificationCenter::Token m_pairingObservation;
    QPointer<QPushButton> m_pairActionButton;
    QPointer<QLabel> m_statusLEDView;
    QPointer<QLabel> m_pairingStatusTextField;
    QPointer<QLabel> m_statusExplanatoryTextField;
    QPointer<QLabel> m_lastSyncDateTextField;
};
