/*
 * Builds the preference pane for the master password, the clipboard delay and the security
 * policies, and keeps its lock in step with the encryption key. Whether the policies may be edited
 * is stored in the parameters controller's content; the check boxes bind their enabled state to
 * it, and the lock button's look is redrawn from it. The password button first saves the library's
 * context, then sets, changes or resets the key, and ends by reading the key's state again.
 * Leaving the pane, closing its window or losing the key closes the lock. Widgets exist only after
 * loadView, so the code that redraws them must cope with there being none yet.
 */
#include "shell/OGSecurityPreferenceModule.h"

#include "shell/OGApplicationController.h"

#include "editors/OGPasswordClipboard.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptionKey.h"
#include "model/OGInterfaceServices.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Images.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Strings.h"
#include "store/OGSecurityPolicyManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString StringsTable = QStringLiteral("OGPreferences");

// The English words are themselves the key looked up in the table, so changing a title in this
// code also changes the key its translation is found by.
QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), StringsTable);
}

// Made on first use and returned by reference, so that setMainContextProvider can assign to the
// same object mainContext reads.
OGSecurityPreferenceModule::MainContextProvider& mainContextProvider()
{
    static OGSecurityPreferenceModule::MainContextProvider provider;
    return provider;
}

// A provider that is set decides alone, even when it returns null. Without one the application
// controller is asked, and the result is null when there is no controller, so callers have to
// check.
objectstore::ManagedObjectContext* mainContext()
{
    if (const auto& provider = mainContextProvider())
        return provider();
    auto* application = OGApplicationController::sharedController();
    return application ? application->managedObjectContext() : nullptr;
}

// The policies in the order the pane lists them, with our words for them.
struct PolicyRow
{
    // A reference, not a copy: it must be bound to a policy key constant that outlives the table,
    // not to a temporary string.
    const QString& key;
    const char* title;
};

const QList<PolicyRow>& policyRows()
{
    static const QList<PolicyRow> rows = {
        {OGSecPolicyAutoDecryptForViewing, "Show encrypted items without asking for the password"},
        {OGSecPolicyAllowKeychainForViewingEncryptedItems, "Use the password in the keychain to show encrypted items"},
        {OGSecPolicyAllowKeychainForCreatingEncryptedItems, "Use the password in the keychain to encrypt items"},
        {OGSecPolicyAllowKeychainForAccessingPasswords, "Use the password in the keychain to reveal passwords"},
        {OGSecPolicyAllowKeychainForSyncingToDevice, "Use the password in the keychain to sync with devices"},
        {OGSecPolicyAllowScriptingAccessToEncryptedItems, "Allow scripts to read encrypted items"},
        {OGSecPolicyAllowScriptingAccessToPasswords, "Allow scripts to read passwords"},
    };
    return rows;
}

// Our own padlock, for desktops whose theme has none: a shackle over a body,
// open (swung up and aside) when unlocked.
QIcon drawnLock(bool locked)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The padlock is laid out on a 16 by 16 grid and scaled. At 32 pixels a unit is 2, so the
        // body, 3 to 13 across and 7.5 to 15 down on the grid, starts at pixel (6, 15) and is 20
        // by 15.
        const qreal unit = size / 16.0;
        const QRectF body(3 * unit, 7.5 * unit, 10 * unit, 7.5 * unit);
        QPen shackle(QColor(90, 90, 90), 1.6 * unit);
        painter.setPen(shackle);
        painter.setBrush(Qt::NoBrush);
        // Locked, the shackle spans 5 to 11 across, centred over the body. Unlocked, it spans 9 to
        // 15 and so reaches past the body's right edge at 13.
        const QRectF arc =
            locked ? QRectF(5 * unit, 2 * unit, 6 * unit, 8 * unit) : QRectF(9 * unit, 0.5 * unit, 6 * unit, 8 * unit);
        QPainterPath path;
        // The path goes up the left leg, over a half circle as wide as the shackle, and down the
        // right leg. A start of 180 degrees with a sweep of -180 runs clockwise from the left end
        // over the top. Unlocked, the right leg stops at 0.5 + 6 = 6.5 units, one unit above the
        // body.
        path.moveTo(arc.left(), body.top());
        path.lineTo(arc.left(), arc.top() + arc.width() / 2);
        path.arcTo(QRectF(arc.left(), arc.top(), arc.width(), arc.width()), 180, -180);
        path.lineTo(arc.right(), locked ? body.top() : arc.top() + arc.width());
        painter.drawPath(path);
        // The body is painted after the shackle so that it covers the ends of the legs.
        painter.setPen(Qt::NoPen);
        painter.setBrush(locked ? QColor(200, 150, 40) : QColor(120, 170, 90));
        painter.drawRoundedRect(body, 1.5 * unit, 1.5 * unit);
        // Painting has to be over before the icon takes the pixmap; the painter would otherwise
        // stay active on it until the end of the loop body.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The choices of how long a copied password stays on the clipboard, in seconds.
struct ClearDelayChoice
{
    // Zero stands for never removing the password, as the last row of the table shows.
    int seconds;
    const char* title;
};

const QList<ClearDelayChoice>& clearDelayChoices()
{
    static const QList<ClearDelayChoice> choices = {
        {10, "10 seconds"}, {30, "30 seconds"}, {60, "1 minute"}, {90, "90 seconds"},
        {120, "2 minutes"}, {300, "5 minutes"}, {0, "Never"},
    };
    return choices;
}

// The desktop theme's image comes first; the drawn padlock steps in only when the theme gives a
// null icon.
QIcon lockIcon(bool locked)
{
    const QIcon themed = ui::Images::named(locked ? OGSecurityPreferenceModule::LockedImageName
                                                  : OGSecurityPreferenceModule::UnlockedImageName);
    return themed.isNull() ? drawnLock(locked) : themed;
}

} // namespace

void OGSecurityPreferenceModule::registerModuleClass()
{
    OGPreferenceModule::registerModuleClass(
        ClassName,
        {[](const QVariantMap& configuration) { return std::make_unique<OGSecurityPreferenceModule>(configuration); },
         {}});
}

// The provider is shared by all instances of the pane. Passing an empty function brings back the
// application controller's context.
void OGSecurityPreferenceModule::setMainContextProvider(MainContextProvider provider)
{
    mainContextProvider() = std::move(provider);
}

// The lock starts closed, and no widget is made here. The key's state is read at once because
// passwordButtonTitle answers from the stored flag; the observer then renews that flag whenever a
// new key is saved.
OGSecurityPreferenceModule::OGSecurityPreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGPreferenceModule(configuration, parent), m_parametersController(new ui::ObjectController(this))
{
    m_parametersController->setContent(QVariantMap{
        {CanEditSecurityPoliciesKey, false},
        {SecPolicyManagerKey, QVariant::fromValue<QObject*>(&OGSecurityPolicyManager::sharedManager())},
    });
    m_hasDefaultEncryptionKey = OGEncryptionKey::hasDefaultEncryptionKey();
    m_keyObservation = NotificationCenter::defaultCenter().addObserver(
        OGEncryptionKey::DidSaveNewEncryptionKeyNotification, nullptr,
        [this](const Notification&) { refreshHasDefaultEncryptionKey(); });
}

// The observer's lambda holds a bare pointer to this object, so the observation is dropped before
// the members it uses are destroyed.
OGSecurityPreferenceModule::~OGSecurityPreferenceModule()
{
    stopObservingWindow();
    m_keyObservation.reset();
}

// Builds the pane from top to bottom. The password button, lock button and caption are made
// without text or icon; updateLockButtonImageAndCaption fills them in at the end, once all three
// exist.
QWidget* OGSecurityPreferenceModule::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("securityPreferences"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto* passwordRow = new QHBoxLayout;
    auto* passwordLabel = new QLabel(text("Master password:"), view);
    m_passwordButton = new QPushButton(view);
    m_passwordButton->setObjectName(QStringLiteral("passwordButton"));
    connect(m_passwordButton, &QPushButton::clicked, this, &OGSecurityPreferenceModule::passwordButtonAction);
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(m_passwordButton);
    passwordRow->addStretch();
    layout->addLayout(passwordRow);
    auto* passwordNote = new QLabel(
        text("The master password protects encrypted items and the secrets of passwords. It cannot be recovered."),
        view);
    passwordNote->setWordWrap(true);
    QFont small = passwordNote->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    passwordNote->setFont(small);
    layout->addWidget(passwordNote);

    // Not behind the lock: it protects nothing stored, only what was copied.
    auto* clearRow = new QHBoxLayout;
    auto* clearLabel = new QLabel(text("Remove copied passwords from the clipboard after:"), view);
    m_clearDelayPopUp = new QComboBox(view);
    m_clearDelayPopUp->setObjectName(OGPasswordClipboard::ClearDelayKey);
    clearLabel->setBuddy(m_clearDelayPopUp);
    const int delay = OGPasswordClipboard::clearDelaySeconds();
    for (const ClearDelayChoice& choice : clearDelayChoices())
        m_clearDelayPopUp->addItem(text(choice.title), choice.seconds);
    // A delay set some other way is offered as it is.
    if (m_clearDelayPopUp->findData(delay) < 0)
        m_clearDelayPopUp->addItem(ui::localizedFormat(QStringLiteral("%d seconds"), delay), delay);
    // The delay is sure to be found here. With 45 seconds stored, for example, the search above
    // fails, a "45 seconds" entry is added last, and this selects it.
    m_clearDelayPopUp->setCurrentIndex(m_clearDelayPopUp->findData(delay));
    // The activated signal comes from the user's choice and not from setCurrentIndex, so building
    // the pane writes nothing to the defaults.
    connect(m_clearDelayPopUp, &QComboBox::activated, this, [this](int index) {
        UserDefaults::standardUserDefaults().setInteger(OGPasswordClipboard::ClearDelayKey,
                                                        m_clearDelayPopUp->itemData(index).toInt());
    });
    clearRow->addWidget(clearLabel);
    clearRow->addWidget(m_clearDelayPopUp);
    clearRow->addStretch();
    layout->addLayout(clearRow);

    auto* policies = new QGroupBox(text("Security policies"), view);
    auto* policyLayout = new QVBoxLayout(policies);
    OGSecurityPolicyManager& manager = OGSecurityPolicyManager::sharedManager();
    for (const PolicyRow& row : policyRows()) {
        auto* box = new QCheckBox(text(row.title), policies);
        box->setObjectName(row.key);
        // Set before the signal is connected, so that showing the stored policy does not write it
        // back.
        box->setChecked(manager.policyForKey(row.key));
        // The lambda keeps its own copy of the key, as the loop's row reference is gone by the
        // time a box is toggled.
        const QString key = row.key;
        connect(box, &QCheckBox::toggled, this,
                [key](bool on) { OGSecurityPolicyManager::sharedManager().setPolicy(on, key); });
        // Behind the lock: only the master password opens it.
        ui::bind(box, QStringLiteral("enabled"), m_parametersController,
                 QStringLiteral("selection.") + CanEditSecurityPoliciesKey);
        policyLayout->addWidget(box);
        // The group box owns the check boxes; the hash merely finds them by key for
        // policyCheckBox.
        m_policyBoxes.insert(key, box);
    }
    layout->addWidget(policies);

    auto* lockRow = new QHBoxLayout;
    m_lockButton = new QToolButton(view);
    m_lockButton->setObjectName(QStringLiteral("lockButton"));
    m_lockButton->setAutoRaise(true);
    m_lockButton->setIconSize(QSize(32, 32));
    connect(m_lockButton, &QToolButton::clicked, this, &OGSecurityPreferenceModule::toggleSecurityPoliciesLocked);
    m_lockCaption = new QLabel(view);
    m_lockCaption->setObjectName(QStringLiteral("lockCaption"));
    lockRow->addWidget(m_lockButton);
    lockRow->addWidget(m_lockCaption, 1);
    layout->addLayout(lockRow);

    updateLockButtonImageAndCaption();
    // Fixed at the size the layout asks for, but no narrower than 480: a hint of 430 by 500 gives
    // 480 by 500.
    view->setFixedSize(QSize(std::max(view->sizeHint().width(), 480), view->sizeHint().height()));
    return view;
}

// The controller's content is the one place this state is kept. A missing key reads as false,
// which means locked.
bool OGSecurityPreferenceModule::canEditSecurityPolicies() const
{
    return m_parametersController->content().toMap().value(CanEditSecurityPoliciesKey).toBool();
}

// Writing through the "selection." key path, the same one the check boxes are bound to, is what
// enables or disables them. Setting the content some other way could leave them behind.
void OGSecurityPreferenceModule::setCanEditSecurityPolicies(bool canEdit)
{
    if (canEdit == canEditSecurityPolicies())
        return;
    m_parametersController->setValueForKeyPath(QStringLiteral("selection.") + CanEditSecurityPoliciesKey, canEdit);
    updateLockButtonImageAndCaption();
}

QString OGSecurityPreferenceModule::passwordButtonTitle() const
{
    return m_hasDefaultEncryptionKey ? text("Change Varnoth Password...") : text("Set Varnoth Password...");
}

// True means the password action may go on, which includes having no context or nothing to save.
// Edits still in progress are committed before hasChanges is asked, since committing them may be
// what creates the changes.
bool OGSecurityPreferenceModule::saveMainContext()
{
    objectstore::ManagedObjectContext* context = mainContext();
    if (!context)
        return true;
    // Which way the password goes depends on what the library holds on
    // disk: an item encrypted a moment ago must be there before we look.
    if (!OGInterfaceServices::commitEditing(*context))
        return false;
    if (!context->hasChanges())
        return true;
    if (auto saved = context->save(); !saved) {
        ui::presentError(saved.error(), isViewLoaded() ? view()->window() : nullptr);
        return false;
    }
    return true;
}

// With no key, one is created and nothing needs saving first. Otherwise a failed save stops the
// action. Several keys are changed together; a single key is changed when the library has
// encrypted items or cannot be found, and reset only when the library is there and has none.
void OGSecurityPreferenceModule::passwordButtonAction()
{
    if (!OGEncryptionKey::hasDefaultEncryptionKey()) {
        (void)OGEncryptionKey::createDefaultEncryptionKey();
    } else if (saveMainContext()) {
        if (OGEncryptionKey::hasMultipleEncryptionKeys()) {
            (void)OGEncryptionKey::changePasswordForAllEncryptionKeys();
        } else {
            // Without the library collection nothing tells us the key is
            // unused; changing the password loses nothing, resetting might.
            objectstore::ManagedObjectContext* context = mainContext();
            const auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(context);
            if (!library || library->hasEncryptedItems())
                (void)OGEncryptionKey::changePasswordForDefaultEncryptionKey();
            else
                (void)OGEncryptionKey::resetDefaultEncryptionKey();
        }
    }
    // A reset whose new password was cancelled leaves no key at all, and no
    // notice of a new one comes: ask again after every action.
    refreshHasDefaultEncryptionKey();
}

// Closing the lock asks for nothing. Opening it depends on the encryption key's answer, and a
// refusal leaves the lock as it was.
void OGSecurityPreferenceModule::toggleSecurityPoliciesLocked()
{
    if (canEditSecurityPolicies())
        setCanEditSecurityPolicies(false);
    else if (OGEncryptionKey::canEditSecurityPoliciesForDefaultEncryptionKey())
        setCanEditSecurityPolicies(true);
}

// The flag is renewed first because the redraw reads it. The last call is needed even after the
// lock is closed here: setCanEditSecurityPolicies returns early when nothing changes, and the
// password button's title may still be out of date.
void OGSecurityPreferenceModule::refreshHasDefaultEncryptionKey()
{
    m_hasDefaultEncryptionKey = OGEncryptionKey::hasDefaultEncryptionKey();
    if (!m_hasDefaultEncryptionKey)
        setCanEditSecurityPolicies(false);
    updateLockButtonImageAndCaption();
}

// Does nothing until loadView has made the lock button, so a key notice may arrive before the pane
// was ever shown.
void OGSecurityPreferenceModule::updateLockButtonImageAndCaption()
{
    if (!m_lockButton)
        return;
    const bool unlocked = canEditSecurityPolicies();
    // The icon shows the present state while the tool tip names what a click will do: a closed
    // padlock goes with "Unlock".
    m_lockButton->setIcon(lockIcon(!unlocked));
    m_lockButton->setToolTip(unlocked ? text("Lock") : text("Unlock"));
    m_lockCaption->setText(unlocked ? text("Click the lock to prevent further changes.")
                                    : text("Click the lock to make changes."));
    // Nothing opens the lock before there is a master password; the
    // caption is drawn disabled with it.
    m_lockButton->setEnabled(m_hasDefaultEncryptionKey);
    m_lockCaption->setEnabled(m_hasDefaultEncryptionKey);
    m_passwordButton->setText(passwordButtonTitle());
}

// The view has a window to watch only once it is installed. Any earlier window is let go first, so
// the filter sits on one window at a time.
void OGSecurityPreferenceModule::moduleDidInstallView()
{
    OGPreferenceModule::moduleDidInstallView();
    stopObservingWindow();
    m_observedWindow = view()->window();
    if (m_observedWindow)
        m_observedWindow->installEventFilter(this);
}

void OGSecurityPreferenceModule::moduleWillRemoveView()
{
    OGPreferenceModule::moduleWillRemoveView();
    stopObservingWindow();
    setCanEditSecurityPolicies(false);
}

// The pointer clears itself when the window is destroyed, so this may be called at any time and
// more than once.
void OGSecurityPreferenceModule::stopObservingWindow()
{
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
    m_observedWindow = nullptr;
}

// The filter sees the close before the window handles it and passes it on, so the policies are
// locked even if the window then declines to close.
bool OGSecurityPreferenceModule::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_observedWindow && event->type() == QEvent::Close)
        setCanEditSecurityPolicies(false);
    return OGPreferenceModule::eventFilter(watched, event);
}
