/*
 * Drives a preferences pane through three states: paired, password stored but not paired, and no
 * password stored. The paired flag is read from the device sync manager at construction and then
 * held here, while the keychain is asked about the password each time. The button starts the sheet
 * or panel for the current state; on success the state changes first and the synchronize methods
 * then repaint the controls. The last sync date arrives by the manager's signal and reaches its
 * label through a binding with a named transformer, so the class setup must come before the view
 * is loaded.
 */
#include "devicesync/ui/OGDeviceSyncPreferenceModule.h"

#include "devicesync/OGDevicePairing.h"
#include "devicesync/OGDeviceSyncManager.h"
#include "devicesync/ui/OGDevicePairingWindowController.h"

#include "foundation/OGDateValueTransformer.h"
#include "model/OGAuthenticationController.h"
#include "model/OGEncryptionKey.h"
#include "model/OGManagedObjectContext.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainFileBackend.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValueTransformer.h"
#include "store/OGKeychainManager.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The literals are decoded as UTF-8 because several hold characters beyond ASCII, such as the
// ellipsis in "Pair…" and the curly quotes.
QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// Handing out a reference lets initializeClass test and set the flag in one step and lets the
// tests clear it.
bool& classIsSetUp()
{
    static bool done = false;
    return done;
}

OGDeviceSyncPreferenceModule::MainContextProvider& mainContextProvider()
{
    static OGDeviceSyncPreferenceModule::MainContextProvider provider;
    return provider;
}

objectstore::ManagedObjectContext& mainContext()
{
    // Both an unset provider and one that returns null fall through to the key class's context, so
    // callers get a usable reference either way.
    if (const auto& provider = mainContextProvider())
        if (objectstore::ManagedObjectContext* context = provider())
            return *context;
    return OGEncryptionKey::managedObjectContext();
}

// The date formatter's text for the last sync, "Never" before the first.
class LastSyncDateTransformer : public ui::ValueTransformer
{
public:
    // "Never" is localized once, when the shared transformer is built, and not at each conversion.
    LastSyncDateTransformer()
        : m_dates(OGDateValueTransformer::dateValueTransformerWithNullPlaceholderString(text("Never")))
    {
    }
    QVariant transformedValue(const QVariant& value) const override { return m_dates->transformedValue(value); }

private:
    std::unique_ptr<OGDateValueTransformer> m_dates;
};

} // namespace

void OGDeviceSyncPreferenceModule::registerModuleClass()
{
    OGPreferenceModule::registerModuleClass(
        ClassName,
        {[](const QVariantMap& configuration) { return std::make_unique<OGDeviceSyncPreferenceModule>(configuration); },
         {}});
}

void OGDeviceSyncPreferenceModule::initializeClass()
{
    // The flag is set before the work is done, so the password copy below is tried once even if it
    // fails; later panes go straight past it.
    if (std::exchange(classIsSetUp(), true))
        return;
    ui::ValueTransformer::setValueTransformer(LastSyncDateTransformerName, std::make_shared<LastSyncDateTransformer>());
    // Device sync re-encrypts notes with the library password; a password
    // the user already keeps in the keychain serves for it too.
    OGKeychainManager& keychain = OGKeychainManager::sharedManager();
    // A device sync password that is already stored is left as it is, even if the application
    // password differs.
    if (keychain.isDeviceSyncPasswordStoredInKeychain())
        return;
    // The result is dropped on purpose: if storing fails, devicePasswordStored stays false and the
    // pane offers "Store…" instead.
    if (auto password = keychain.getApplicationPassword(false))
        (void)keychain.setDeviceSyncPassword(*password);
}

void OGDeviceSyncPreferenceModule::resetClassSetUpForTesting()
{
    classIsSetUp() = false;
}

void OGDeviceSyncPreferenceModule::setMainContextProvider(MainContextProvider provider)
{
    mainContextProvider() = std::move(provider);
}

OGDeviceSyncPreferenceModule::OGDeviceSyncPreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGPreferenceModule(configuration, parent)
{
    // Must precede loadView, whose binding looks the date transformer up by name.
    initializeClass();
    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    // The members are filled directly, not through the setters, so construction emits no change
    // signals.
    m_pairedWithDevice = manager->isPairedWithDevice();
    m_lastSyncDate = manager->lastSyncDate();
    // Followed while the pane exists: the connections end with it.
    connect(manager, &OGDeviceSyncManager::connectedChanged, this, [this] {
        // A connection coming or going changes the explanation of a paired device, not whether it
        // is paired, so the button title and the pairing line are left alone.
        synchronizeStatusLED();
        synchronizeStatusStrings();
    });
    connect(manager, &OGDeviceSyncManager::lastSyncDateChanged, this,
            [this](const QDateTime& date) { setLastSyncDate(date); });
}

OGDeviceSyncPreferenceModule::~OGDeviceSyncPreferenceModule()
{
    // The observer captures a bare pointer to this pane, so it has to be gone before the pane is.
    stopObservingPairing();
}

bool OGDeviceSyncPreferenceModule::devicePasswordStored()
{
    // Not cached: the answer can change while the pane is open, for example after
    // storeDevicePassword.
    return OGKeychainManager::sharedManager().isDeviceSyncPasswordStoredInKeychain();
}

QWidget* OGDeviceSyncPreferenceModule::loadView()
{
    // The controls are children of this widget and go with it. The members pointing to them are
    // QPointers, which then turn null; the synchronize methods check for that.
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("deviceSyncPreferences"));
    auto* layout = new QGridLayout(view);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(12);

    m_statusLEDView = new QLabel(view);
    m_statusLEDView->setObjectName(QStringLiteral("statusLED"));
    m_statusLEDView->setFixedSize(16, 16);
    m_pairingStatusTextField = new QLabel(view);
    m_pairingStatusTextField->setObjectName(QStringLiteral("pairingStatusTextField"));
    QFont bold = m_pairingStatusTextField->font();
    bold.setBold(true);
    m_pairingStatusTextField->setFont(bold);
    m_pairActionButton = new QPushButton(view);
    m_pairActionButton->setObjectName(QStringLiteral("pairActionButton"));
    m_pairActionButton->setMinimumWidth(100);
    connect(m_pairActionButton, &QPushButton::clicked, this, &OGDeviceSyncPreferenceModule::buttonAction);
    layout->addWidget(m_statusLEDView, 0, 0, Qt::AlignVCenter);
    layout->addWidget(m_pairingStatusTextField, 0, 1);
    layout->addWidget(m_pairActionButton, 0, 2);

    m_statusExplanatoryTextField = new QLabel(view);
    m_statusExplanatoryTextField->setObjectName(QStringLiteral("statusExplanatoryTextField"));
    m_statusExplanatoryTextField->setWordWrap(true);
    // Two lines are reserved because the label is still empty when the view's height is fixed
    // below; the text comes later, in viewDidLoad.
    m_statusExplanatoryTextField->setMinimumHeight(m_statusExplanatoryTextField->fontMetrics().lineSpacing() * 2);
    m_statusExplanatoryTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_statusExplanatoryTextField, 1, 1, 1, 2);

    auto* dateRow = new QHBoxLayout;
    dateRow->setSpacing(6);
    auto* dateCaption = new QLabel(text("Last sync:"), view);
    m_lastSyncDateTextField = new QLabel(view);
    m_lastSyncDateTextField->setObjectName(QStringLiteral("lastSyncDateTextField"));
    ui::BindingOptions options;
    options.valueTransformerName = LastSyncDateTransformerName;
    // A label has no value to edit: its text is what the binding sets.
    ui::bind(m_lastSyncDateTextField, QStringLiteral("title"), this, QStringLiteral("lastSyncDate"), options);
    dateRow->addWidget(dateCaption);
    dateRow->addWidget(m_lastSyncDateTextField, 1);
    layout->addLayout(dateRow, 2, 1, 1, 2);
    layout->setColumnStretch(1, 1);

    // Has to come after all rows are in the layout, since the height is taken from its size hint.
    view->setFixedSize(QSize(560, view->sizeHint().height()));
    return view;
}

void OGDeviceSyncPreferenceModule::viewDidLoad()
{
    // loadView leaves the button and the status controls without content, so each is filled here
    // from the current state.
    synchronizeButtonTitle();
    synchronizeStatusLED();
    synchronizePairingStatusString();
    synchronizeStatusStrings();
    synchronizeDateString();
}

void OGDeviceSyncPreferenceModule::setPairedWithDevice(bool paired)
{
    // Announces real changes only and repaints nothing; callers run the synchronize methods
    // afterwards.
    if (paired == m_pairedWithDevice)
        return;
    m_pairedWithDevice = paired;
    emit pairedWithDeviceChanged(paired);
}

void OGDeviceSyncPreferenceModule::setLastSyncDate(const QDateTime& date)
{
    // Validity is compared as well, so that going from no sync to a first date, or back, counts as
    // a change.
    if (date == m_lastSyncDate && date.isValid() == m_lastSyncDate.isValid())
        return;
    m_lastSyncDate = date;
    emit lastSyncDateChanged(date);
}

void OGDeviceSyncPreferenceModule::synchronizeButtonTitle()
{
    if (!m_pairActionButton)
        return;
    // The order of the tests must match buttonAction, or the title would promise another action
    // than the click performs. A paired device gives "Forget…" whether or not a password is
    // stored.
    if (m_pairedWithDevice)
        m_pairActionButton->setText(text("Forget…"));
    else if (devicePasswordStored())
        m_pairActionButton->setText(text("Pair…"));
    else
        m_pairActionButton->setText(text("Store…"));
}

void OGDeviceSyncPreferenceModule::synchronizeStatusLED()
{
    m_statusLED = ui::Images::named(m_pairedWithDevice ? RunningImageName : StoppedImageName);
    // The icon is kept and announced even without a view, since it is also readable as a property.
    if (m_statusLEDView)
        m_statusLEDView->setPixmap(m_statusLED.pixmap(m_statusLEDView->size()));
    emit statusLEDChanged();
}

void OGDeviceSyncPreferenceModule::synchronizePairingStatusString()
{
    if (!m_pairingStatusTextField)
        return;
    // With a device named "Study", for example, the English text is "Paired with Study".
    if (m_pairedWithDevice)
        m_pairingStatusTextField->setText(ui::formatString(
            QStringLiteral("%@ %@"), {text("Paired with"), OGDeviceSyncManager::sharedManager()->pairedDeviceName()}));
    else
        m_pairingStatusTextField->setText(text("Not paired with an iPad"));
}

void OGDeviceSyncPreferenceModule::synchronizeStatusStrings()
{
    if (!m_statusExplanatoryTextField)
        return;
    // The cases go from paired, through ready to pair, to no password; only the last depends on
    // where the keychain keeps its entries.
    QString explanation;
    if (m_pairedWithDevice) {
        explanation = OGDeviceSyncManager::sharedManager()->connected()
                          ? text("Varnoth is currently syncing to your iPad.")
                          : text("To forget this device, click “Forget…”.");
    } else if (devicePasswordStored()) {
        explanation =
            text("To associate an iPad with Varnoth, start Varnoth on your iPad, then click the “Pair…” button.");
    } else if (Keychain::shared().backendName() == Keychain::FileValue) {
        // Where no Secret Service runs, the passwords live in a file of ours.
        explanation = ui::localizedFormat(QStringLiteral("Before you can pair with an iPad, your Varnoth password "
                                                         "must be stored in Varnoth’s password file, %@."),
                                          KeychainFileBackend::defaultPath());
    } else {
        explanation =
            text("Before you can pair with an iPad, your Varnoth password must be stored in your desktop’s keyring.");
    }
    m_statusExplanatoryTextField->setText(explanation);
}

void OGDeviceSyncPreferenceModule::synchronizeDateString()
{
    setLastSyncDate(OGDeviceSyncManager::sharedManager()->lastSyncDate());
}

void OGDeviceSyncPreferenceModule::buttonAction()
{
    // Without a loaded view there is no parent window, and the sheets are given null.
    QWidget* window = isViewLoaded() ? view()->window() : nullptr;
    if (m_pairedWithDevice) {
        ui::Alert alert = ui::Alert::defaultAlternateOther(
            text("Really forget this device?"), text("OK"), text("Cancel"), QString(),
            ui::formatString(QStringLiteral("%@ %@."), {text("If you continue, Varnoth will no longer sync data with"),
                                                        OGDeviceSyncManager::sharedManager()->pairedDeviceName()}));
        // The reply may come after the pane is gone; the guarded pointer then turns it into
        // nothing.
        QPointer<OGDeviceSyncPreferenceModule> self(this);
        ui::beginAlertSheet(alert, window, [self](const ui::AlertReply& reply) {
            if (self)
                self->confirmUnpairAlertDidEnd(reply.code);
        });
    } else if (devicePasswordStored()) {
        // An observation may be left from a sheet that ended without pairing. Dropping it first
        // keeps one completion from being handled twice.
        stopObservingPairing();
        // Observing begins before the sheet does, so a completion cannot slip by. No end handler
        // is passed to the sheet: success is learned from this notification, and a cancelled sheet
        // changes nothing here.
        m_pairingObservation = NotificationCenter::defaultCenter().addObserver(
            OGDevicePairing::PairingCompletedNotification, nullptr, [this](const Notification&) { pairingComplete(); });
        OGDevicePairingWindowController::beginDevicePairingSheet(window);
    } else {
        storeDevicePassword();
    }
}

void OGDeviceSyncPreferenceModule::confirmUnpairAlertDidEnd(int returnCode)
{
    // Any answer but the default button leaves the device paired.
    if (returnCode != ui::Alert::DefaultReturn)
        return;
    // The manager forgets the device before the pane's flag and controls follow.
    OGDeviceSyncManager::sharedManager()->deviceWasUnpaired();
    setPairedWithDevice(false);
    synchronizeButtonTitle();
    synchronizeStatusLED();
    synchronizePairingStatusString();
    synchronizeStatusStrings();
}

void OGDeviceSyncPreferenceModule::pairingComplete()
{
    // The flag goes first because the synchronize methods below read it.
    setPairedWithDevice(true);
    synchronizeButtonTitle();
    synchronizeStatusLED();
    synchronizePairingStatusString();
    synchronizeStatusStrings();
    stopObservingPairing();
    OGDeviceSyncManager::sharedManager()->startLocating();
}

void OGDeviceSyncPreferenceModule::stopObservingPairing()
{
    m_pairingObservation.reset();
}

void OGDeviceSyncPreferenceModule::storeDevicePassword()
{
    const std::shared_ptr<OGEncryptionKey> key =
        OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(mainContext(), true);
    if (!key)
        return;
    auto panel = OGAuthenticationController::authenticationControllerWithEncryptionKey(key, OGRequestReasonDeviceSync);
    // Any result other than 1 ends here with nothing stored, and the button keeps its title.
    if (!panel || panel->runModal() != 1)
        return;
    if (!OGKeychainManager::sharedManager().setDeviceSyncPassword(panel->password()))
        return;
    // Only these two controls depend on the stored password. For an unpaired device the button now
    // goes from "Store…" to "Pair…", so pairing takes a second click.
    synchronizeButtonTitle();
    synchronizeStatusStrings();
}
