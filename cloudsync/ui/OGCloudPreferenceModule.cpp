/*
 * Runs the preference pane for the shared-folder sync from two facts: the user's switch and
 * whether the container has an identity token. Clicks and identity notifications both end in
 * setState(), which updates the two facts, emits the property signals that changed and refreshes
 * the explanatory text. The status image, status text and button title follow the properties
 * through bindings whose value transformers are registered by name once per process, before a view
 * can ask for them. The explanatory label is not bound and is set by hand.
 */
#include "cloudsync/ui/OGCloudPreferenceModule.h"

#include "cloudsync/ui/CloudSyncSheetSupport.h"

#include "appkit/transformers/OGBooleanToImageValueTransformer.h"
#include "appkit/transformers/OGBooleanToStringValueTransformer.h"
#include "platform/core/UserDefaults.h"
#include "platform/ubiquity/UbiquityContainer.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ValueTransformer.h"
#include "store/OGPersistentStoreManager.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using cloudsyncui::text;

namespace {

// Hands out a reference to the one flag, so that set-up and the test reset work on the same
// variable.
bool& cloudPaneClassIsSetUp()
{
    static bool done = false;
    return done;
}

} // namespace

void OGCloudPreferenceModule::registerModuleClass()
{
    OGPreferenceModule::registerModuleClass(
        ClassName,
        {[](const QVariantMap& configuration) { return std::make_unique<OGCloudPreferenceModule>(configuration); },
         &OGCloudPreferenceModule::moduleDefaults});
}

QVariantMap OGCloudPreferenceModule::moduleDefaults()
{
    return {{OGCloudSyncEnabledKey, true}};
}

void OGCloudPreferenceModule::initializeClass()
{
    // exchange() gives back the former value: the first pane sees false and registers, later ones
    // see true and leave.
    if (std::exchange(cloudPaneClassIsSetUp(), true))
        return;
    ui::ValueTransformer::setValueTransformer(
        StatusImageTransformerName, OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImageName(
                                        StoppedImageName, RunningImageName));
    // The words are translated here, at the first set-up, and not anew for each pane.
    ui::ValueTransformer::setValueTransformer(
        StatusStringTransformerName,
        OGBooleanToStringValueTransformer::booleanToStringTransformerWithFalseString(text("Off"), text("On")));
    ui::ValueTransformer::setValueTransformer(
        StartStopStringTransformerName,
        OGBooleanToStringValueTransformer::booleanToStringTransformerWithFalseString(text("Start"), text("Stop")));
}

void OGCloudPreferenceModule::resetClassSetUpForTesting()
{
    // Clears the flag alone; the registered transformers stay in place until the next set-up
    // replaces them.
    cloudPaneClassIsSetUp() = false;
}

OGCloudPreferenceModule::OGCloudPreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGCloudPreferenceModule(configuration, UbiquityContainer::shared(), parent)
{
}

OGCloudPreferenceModule::OGCloudPreferenceModule(const QVariantMap& configuration, UbiquityContainer& container,
                                                 QObject* parent)
    : OGPreferenceModule(configuration, parent), m_container(container)
{
    // Must come before the view is loaded, since loadView() refers to the transformers by name.
    initializeClass();
    // Unset means the pane's default (on): the entry is disabled, so its
    // defaults may never have been registered.
    m_syncEnabled = UserDefaults::boolValue(UserDefaults::standardUserDefaults().objectForKey(OGCloudSyncEnabledKey))
                        .value_or(true);
    // Assigned directly and not through setState(): nothing can be connected to the new object's
    // signals yet, and there is no label to refresh.
    m_iCloudConfigured = container.identityToken().has_value();
    m_identityObserver =
        NotificationCenter::defaultCenter().addObserver(UbiquityContainer::IdentityDidChangeNotification, &container,
                                                        [this](const Notification&) { ubiquityTokenDidChange(); });
}

OGCloudPreferenceModule::~OGCloudPreferenceModule() = default;

void OGCloudPreferenceModule::setState(bool syncEnabled, bool configured)
{
    // Taken before the fields change, to compare with afterwards. Both fields are then updated
    // before the first signal, so a slot reading either property sees the new pair. Example:
    // turning the switch off without an identity emits syncEnabledChanged alone, because the
    // combined value was false and stays false.
    const bool wasActive = syncConfiguredAndActive();
    const bool enabledChanged = std::exchange(m_syncEnabled, syncEnabled) != syncEnabled;
    const bool configuredChanged = std::exchange(m_iCloudConfigured, configured) != configured;
    if (enabledChanged)
        emit syncEnabledChanged();
    if (configuredChanged)
        emit iCloudConfiguredChanged();
    if (wasActive != syncConfiguredAndActive())
        emit syncConfiguredAndActiveChanged();
    synchronizeExplanatoryText();
}

void OGCloudPreferenceModule::ubiquityTokenDidChange()
{
    // An identity change leaves the user's switch alone, so syncing shows as active again once the
    // identity returns.
    setState(m_syncEnabled, m_container.identityToken().has_value());
}

void OGCloudPreferenceModule::toggleSyncEnabled()
{
    // The value at the click decides both the request to the store manager and what is stored, so
    // it is read once.
    const bool enabled = m_syncEnabled;
    if (enabled)
        OGPersistentStoreManager::sharedManager().stopCloudUpdates();
    else
        OGPersistentStoreManager::sharedManager().startCloudUpdates();
    UserDefaults::standardUserDefaults().setBool(OGCloudSyncEnabledKey, !enabled);
    setState(!enabled, m_iCloudConfigured);
}

QString OGCloudPreferenceModule::explanatoryText() const
{
    // The missing identity comes first: with the switch off and no identity, the pane speaks of
    // the folder and not of the switch.
    if (!m_iCloudConfigured)
        return text(NotConfiguredText);
    return text(m_syncEnabled ? EnabledText : NotEnabledText);
}

QWidget* OGCloudPreferenceModule::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("cloudPreferences"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* statusRow = new QHBoxLayout;
    m_statusImageView = new QLabel(view);
    m_statusImageView->setObjectName(QStringLiteral("statusImageView"));
    m_statusImageView->setFixedSize(16, 16);
    ui::BindingOptions statusImage;
    statusImage.valueTransformerName = StatusImageTransformerName;
    ui::bind(m_statusImageView, QStringLiteral("image"), this, QStringLiteral("syncConfiguredAndActive"), statusImage);
    m_statusTextField = new QLabel(view);
    m_statusTextField->setObjectName(QStringLiteral("statusTextField"));
    ui::BindingOptions statusString;
    statusString.valueTransformerName = StatusStringTransformerName;
    ui::bind(m_statusTextField, QStringLiteral("title"), this, QStringLiteral("syncConfiguredAndActive"), statusString);
    m_startStopButton = new QPushButton(view);
    m_startStopButton->setObjectName(QStringLiteral("startStopButton"));
    ui::BindingOptions startStop;
    startStop.valueTransformerName = StartStopStringTransformerName;
    // The title depends on the switch alone, while the status shows switch and identity together.
    // With the switch on but no identity, the status reads "Off" and the button still offers
    // "Stop".
    ui::bind(m_startStopButton, QStringLiteral("title"), this, QStringLiteral("syncEnabled"), startStop);
    connect(m_startStopButton, &QPushButton::clicked, this, &OGCloudPreferenceModule::toggleSyncEnabled);
    statusRow->addWidget(new QLabel(text("Shared folder sync:"), view));
    statusRow->addWidget(m_statusImageView);
    statusRow->addWidget(m_statusTextField);
    statusRow->addStretch(1);
    statusRow->addWidget(m_startStopButton);
    layout->addLayout(statusRow);

    m_explanatoryTextField = new QLabel(view);
    m_explanatoryTextField->setObjectName(QStringLiteral("explanatoryTextField"));
    m_explanatoryTextField->setWordWrap(true);
    m_explanatoryTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The texts differ in length and wrap, and the label is still empty here. Reserving two lines
    // keeps room for them in the height fixed below.
    m_explanatoryTextField->setMinimumHeight(m_explanatoryTextField->fontMetrics().lineSpacing() * 2);
    layout->addWidget(m_explanatoryTextField);
    layout->addStretch(1);

    // Read after the rows are in the layout, because the size hint is worked out from them.
    view->setFixedSize(QSize(520, view->sizeHint().height()));
    return view;
}

void OGCloudPreferenceModule::viewDidLoad()
{
    // The first text is set here, as a refresh before the view was loaded found no label.
    synchronizeExplanatoryText();
}

void OGCloudPreferenceModule::synchronizeExplanatoryText()
{
    // An identity change can arrive before the view is loaded, or after its label was destroyed;
    // the guarded pointer is null in both cases.
    if (!m_explanatoryTextField)
        return;
    m_explanatoryTextField->setText(explanatoryText());
    QPalette palette = m_explanatoryTextField->palette();
    // The normal colour comes from the view and not from the label, whose own palette may still
    // hold the red of an earlier warning.
    palette.setColor(QPalette::WindowText,
                     explanatoryTextIsWarning() ? QColor(Qt::red) : view()->palette().color(QPalette::WindowText));
    m_explanatoryTextField->setPalette(palette);
}
