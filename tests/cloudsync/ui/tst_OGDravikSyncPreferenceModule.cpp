// The sync account pane and its four sheets offscreen, driven with QTest
// input against the fake DravikSync server on 127.0.0.1: the pane's states
// (no account, filled and off, connecting, on), switching on and off, the
// server's refusals shown as alerts on the window that asked, the sheets
// staying open after a refusal, the client list, and the account fields
// held while syncing runs.
#include "cloudsync/ui/OGDravikSyncAccountController.h"
#include "cloudsync/ui/OGDravikSyncChangePasswordController.h"
#include "cloudsync/ui/OGDravikSyncClientController.h"
#include "cloudsync/ui/OGDravikSyncPreferenceModule.h"
#include "cloudsync/ui/OGDravikSyncSignupController.h"

#include "DravikSync/DravikTestServer.h"
#include "appkit/windows/OGPreferenceModule.h"
#include "cloudsync/OGDravikSyncAccountMaintenance.h"
#include "cloudsync/OGDravikSyncAccountModel.h"
#include "cloudsync/OGDravikSyncPasswordChange.h"
#include "cloudsync/OGDravikSyncSignup.h"
#include "model/OGDravikSyncSettings.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/DialogHook.h"
#include "platform/ui/Images.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValueTransformer.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/ModelServices.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Seven characters, one more than the least the sign-up and change-password sheets accept. The
// case table in refusedPasswordChangeKeepsTheSheet spells the same text out as the current
// password, so the two have to change together.
const QString Password = QStringLiteral("secret1");

// Looks the server's error code up in the SyncErrors strings table, so the tests can name an alert
// by its code and not by its wording.
QString syncErrorTitle(const QString& code)
{
    return ui::localizedString(code, QStringLiteral("SyncErrors"));
}

// The stored preferences as plistlib reads the file, once written out.
QJsonObject preferencesFile()
{
    UserDefaults::standardUserDefaults().synchronize();
    return storedPreferences();
}

// Types into a field as a person does, and ends the edit with Return.
void typeAndCommit(QLineEdit* field, const QString& text)
{
    // The keys go in at the cursor and replace nothing, so a field that already holds text needs
    // clearField first.
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Selects everything and deletes it, but does not end the edit: what Return hands over is handed
// over only when typeAndCommit or a key click follows. On a read-only field the Backspace changes
// nothing.
void clearField(QLineEdit* field)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

} // namespace

// One server serves all the tests, while each test gets its own library, switches and, through
// openLibrary, its own home. The usual order in a test is: store the server address, openLibrary,
// configureAccount if the account should already exist, then showPane. Sheets and alerts are
// handled by a DialogScript, whose answers are queued before the click that opens the first
// dialog.
class tst_OGDravikSyncPreferenceModule : public QObject
{
    Q_OBJECT

private slots:
    // QTest finds these by name: initTestCase and cleanupTestCase run once around the whole run,
    // init and cleanup around each test. Every other private slot is run as a test, so the helpers
    // stand below in a plain private section.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listedInTheConfiguration();
    void paneStatesSwitchClientsAndReset();
    void wrongPasswordShowsTheServersAlert();
    void typedNameWithAKeychainPasswordFillsThePassword();
    void signupWithATakenAddressKeepsTheSheet();
    void refusedPasswordChangeKeepsTheSheet();
    void emptyClientListBeeps();
    void serverFaultWithATextBodyShowsTheDescription();
    void deletedAccountEmptiesThePane();
    void paneGoesAwayWithASheetAndASignupUnderway();

private:
    // The returned pointer is borrowed from m_pane and dangles once m_pane is reset.
    OGDravikSyncPreferenceModule* showPane();
    void openLibrary();
    void configureAccount(const QString& email, const QString& password);
    int requestCount(const QString& method, const QString& pathPattern);

    // Holds the homes of all the tests and is removed with the test object.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<DravikTestServer> m_server;
    std::optional<DebugSwitchServices> m_debugSwitches;
    std::optional<LibraryServices> m_library;
    // Replaced by init for each test; cleanup leaves it in place, unlike the two optionals above.
    std::optional<StartsAfresh<&OGDravikSyncPreferenceModule::resetClassSetUpForTesting>> m_classSetUp;
    // Keeps a share in the open library for the length of a test. cleanup lets it go after the
    // pane and the window, and before m_library.
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<OGDravikSyncPreferenceModule> m_pane;
    std::unique_ptr<QWidget> m_window;
    // Counts up over the whole run and is not set back, so no two calls of openLibrary get the
    // same directory.
    int m_homes = 0;
};

void tst_OGDravikSyncPreferenceModule::initTestCase()
{
    // A fixed style keeps the drawing, and with it the screenshots, from following the desktop's
    // theme.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // What the program sets at launch: the client list shows them.
    QCoreApplication::setApplicationVersion(QStringLiteral("4.0.2"));
    // Together with the version above this comes back from the server in the client list as "4.0.2
    // (402)", which paneStatesSwitchClientsAndReset compares.
    qApp->setProperty("CFBundleVersion", QStringLiteral("402"));
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_server = std::make_unique<DravikTestServer>();
    QVERIFY(m_server->start());
}

void tst_OGDravikSyncPreferenceModule::cleanupTestCase()
{
    // The server ends here and not with the test object. The temporary directory stays until the
    // object itself is destroyed.
    m_server.reset();
}

void tst_OGDravikSyncPreferenceModule::init()
{
    // The server outlives the tests, so it is told to start over first. Checks such as exactly one
    // sign-out request, or an empty list of password resets, hold only if nothing is left from an
    // earlier test.
    m_server->control("POST", QStringLiteral("/_control/reset"));
    m_library.emplace();
    m_debugSwitches.emplace();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The stored sync settings must be absent when a pane is built, as the first state tested is
    // that of no account. A test that wants a server address or an account sets it after this.
    for (const QString& key : {OGDravikSyncSettings::SyncEnabledKey, OGDravikSyncSettings::SyncAccountUserNameKey,
                               OGDravikSyncSettings::SyncServerURLKey, QStringLiteral("UseDebugSyncServer"),
                               QStringLiteral("UseDebugDatabase")})
        defaults.removeObject(key);
    // Comes after the removal above, so the two debug switches are already gone from the defaults
    // when it runs.
    m_debugSwitches->relaunch();
    m_classSetUp.emplace();
}

void tst_OGDravikSyncPreferenceModule::cleanup()
{
    // Events already queued get their turn while the pane still lives. The second call below
    // serves whatever dropping the pane and the window has queued, before the library closes under
    // it.
    runEventLoopTurns();
    // The pane goes before the window: a window deletes its child widgets when it is destroyed,
    // and the pane's view is one of them. In paneGoesAwayWithASheetAndASignupUnderway the pane is
    // already gone, and resetting an empty pointer does nothing.
    m_pane.reset();
    m_window.reset();
    runEventLoopTurns();
    m_coordinator.reset();
    m_library.reset();
    m_debugSwitches.reset();
    // Last, so that whatever the teardown above still writes to the file is removed with it.
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
}

// A fresh home with its own keychain file, and the library opened through
// the shared store manager, as a launch does.
void tst_OGDravikSyncPreferenceModule::openLibrary()
{
    // The counter goes up before it is used, so the first home is "home1". Making the data
    // directory in the next line makes the home as well.
    const QString home = m_root->filePath(QStringLiteral("home%1").arg(++m_homes));
    QDir().mkpath(home + "/data");
    // The environment has to point at the new home before the keychain and the store manager are
    // touched, since both are to keep their files there.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    qputenv(Keychain::BackendVariable, "file");
    // The keychain is shared by the whole program, so it is reset after the variables are set.
    // Without this a test could still meet the passwords an earlier one stored.
    Keychain::resetShared(Keychain::BackendChoice::File);
    // Reports success without importing anything, so the library opens without default data. It
    // has to be set before the coordinator is asked for in the next line.
    OGPersistentStoreManager::setDefaultDataImporter([](const QString&) -> std::expected<void, Error> { return {}; });
    m_coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    // A failure here returns from openLibrary only: it is recorded, but the calling test goes on
    // with its next line.
    QVERIFY(m_coordinator);
}

// Stores the account directly, as if it had been entered on an earlier occasion. Call it after
// openLibrary, which resets the keychain, and before showPane, so that the pane finds the account
// when it is built.
void tst_OGDravikSyncPreferenceModule::configureAccount(const QString& email, const QString& password)
{
    OGDravikSyncSettings::setSyncUserID(email);
    QVERIFY(OGKeychainManager::sharedManager().setCloudSyncPassword(password, email).has_value());
}

OGDravikSyncPreferenceModule* tst_OGDravikSyncPreferenceModule::showPane()
{
    // Builds the pane with no more than its identifier and not from the program's configuration;
    // listedInTheConfiguration covers that way.
    m_pane = std::make_unique<OGDravikSyncPreferenceModule>(
        QVariantMap{{OGPreferenceModule::IdentifierKey, QStringLiteral("Sync")}});
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("Sync"));
    // The view becomes a child of a plain window, which takes the view's size and stands in for
    // the preferences window. The sheets and alerts are later checked to be attached to this
    // window.
    m_pane->view()->setParent(m_window.get());
    m_window->resize(m_pane->view()->size());
    m_window->show();
    // QVERIFY contains a bare return, which does not compile in a function that returns a pointer,
    // hence the lambda. If the window never shows, the failure is recorded and showPane still goes
    // on.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(m_window.get())); }();
    // The two calls come in the order of installing a view, and only once the window is on screen.
    m_pane->moduleWillInstallView();
    m_pane->moduleDidInstallView();
    return m_pane.get();
}

int tst_OGDravikSyncPreferenceModule::requestCount(const QString& method, const QString& pathPattern)
{
    // Anchored at both ends, so "/users.json" does not count "/users/sign_out.json". The text is a
    // regular expression: a dot in it stands for any character.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(pathPattern));
    int count = 0;
    for (const QString& line : m_server->requestLines())
        if (line.section(u' ', 0, 0) == method && pattern.match(line.section(u' ', 1)).hasMatch())
            ++count;
    return count;
}

void tst_OGDravikSyncPreferenceModule::listedInTheConfiguration()
{
    // The table of module classes is shared by the program. Starting it afresh means the pane is
    // found below through its own registration.
    StartsAfresh<&OGPreferenceModule::resetClassTableForTesting> moduleClasses;
    OGDravikSyncPreferenceModule::registerModuleClass();
    // Stays empty if no entry names the pane's class, and then the comparisons below fail. If
    // several did, the last would be taken.
    QVariantMap entry;
    for (const QVariant& value : OGPreferenceModule::readModulesConfiguration())
        if (OGPreferenceModule::principalClassName(value.toMap()) == OGDravikSyncPreferenceModule::ClassName)
            entry = value.toMap();
    QCOMPARE(entry.value(OGPreferenceModule::IdentifierKey).toString(), QStringLiteral("Sync"));
    QCOMPARE(entry.value(OGPreferenceModule::NameKey).toString(), QStringLiteral("Sync"));
    QVERIFY(!ui::Images::named(entry.value(OGPreferenceModule::IconKey).toString()).isNull());
    // Resetting the preferences leaves the switch's setting alone.
    OGDravikSyncSettings::setSyncEnabled(true);
    // The switch was turned on first because off is also what a reset would leave; with true, a
    // reset that reached the setting would show.
    OGPreferenceModule::registerDefaultsForAllModules();
    OGPreferenceModule::resetToDefaultsForAllModules();
    QVERIFY(OGDravikSyncSettings::syncIsEnabled());
    // Back to off, so that the module made below does not start with syncing on.
    OGDravikSyncSettings::setSyncEnabled(false);

    openLibrary();
    // The dictionary alone has to select the class, so the result is cast to the pane's type. An
    // empty pointer or a module of another class fails the check.
    auto module = OGPreferenceModule::preferenceModuleWithConfigurationDictionary(entry);
    QVERIFY(qobject_cast<OGDravikSyncPreferenceModule*>(module.get()));

    // The class's transformers, under their names.
    const auto status =
        ui::ValueTransformer::valueTransformerForName(OGDravikSyncPreferenceModule::StatusStringTransformerName);
    QVERIFY(status);
    QCOMPARE(status->transformedValue(true).toString(), QStringLiteral("On"));
    QCOMPARE(status->transformedValue(false).toString(), QStringLiteral("Off"));
    const auto startStop =
        ui::ValueTransformer::valueTransformerForName(OGDravikSyncPreferenceModule::StartStopStringTransformerName);
    QVERIFY(startStop);
    // The two values are not a pair of states: true names what is going on, false names what can
    // be done.
    QCOMPARE(startStop->transformedValue(true).toString(), QStringLiteral("Running"));
    QCOMPARE(startStop->transformedValue(false).toString(), QStringLiteral("Start"));
    const auto image =
        ui::ValueTransformer::valueTransformerForName(OGDravikSyncPreferenceModule::StatusImageTransformerName);
    QVERIFY(image);
    // A value that holds no icon converts to a null one, so this fails for a wrong type as well as
    // for a missing image.
    QVERIFY(!image->transformedValue(true).value<QIcon>().isNull());
}

// Takes one account through its whole life with one pane: no account, filled in, connecting, on,
// off. Each part starts from the state the part before it left, so they cannot be reordered or run
// alone.
void tst_OGDravikSyncPreferenceModule::paneStatesSwitchClientsAndReset()
{
    const QString email = QStringLiteral("anna@example.org");
    m_server->signUp(email, Password);
    openLibrary();
    OGDravikSyncPreferenceModule* pane = showPane();
    OGDravikSyncAccountModel* model = pane->model();

    // No account: the red prompt, the switch and the account buttons wait.
    QCOMPARE(pane->explanatoryTextField()->text(), OGDravikSyncAccountModel::PromptText);
    QCOMPARE(pane->explanatoryTextField()->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(!pane->syncSwitch()->isEnabled());
    QVERIFY(!pane->syncSwitch()->isChecked());
    QVERIFY(!pane->manageAccountButton()->isEnabled());
    QVERIFY(!pane->showClientsButton()->isEnabled());
    QVERIFY(pane->signUpButton()->isEnabled());
    // A widget counts as visible only while its window is shown, so the checks for a visible
    // indicator further down depend on showPane having shown the window.
    QVERIFY(!pane->busyIndicator()->isVisible());
    QCOMPARE(pane->statusTextField()->text(), QStringLiteral("Off"));
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloudsync-pane-no-account"));

    // The server goes to the setting; the switch waits for both fields.
    typeAndCommit(pane->serverField(), m_server->base());
    // Return has ended the edit, so the address must already be in the setting, with no wait.
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey),
             m_server->base());
    typeAndCommit(pane->userNameField(), email);
    QCOMPARE(model->userName(), email);
    // Server and name are there and the password is still missing, so the prompt stays.
    QVERIFY(!pane->syncSwitch()->isEnabled());
    QCOMPARE(pane->explanatoryTextField()->text(), OGDravikSyncAccountModel::PromptText);
    // Nothing is handed over before the edit ends.
    QTest::keyClicks(pane->passwordField(), Password);
    QVERIFY(model->password().isEmpty());
    QVERIFY(!pane->syncSwitch()->isEnabled());
    QTest::keyClick(pane->passwordField(), Qt::Key_Return);
    QCOMPARE(model->password(), Password);
    QVERIFY(pane->syncSwitch()->isEnabled());
    QVERIFY(pane->manageAccountButton()->isEnabled());
    QCOMPARE(pane->explanatoryTextField()->text(), OGDravikSyncAccountModel::DisabledText);
    QVERIFY(pane->explanatoryTextField()->palette().color(QPalette::WindowText) != QColor(Qt::red));
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloudsync-pane-filled-off"));

    // Connecting: the server holds the log-in's lock request.
    m_server->control("POST", QStringLiteral("/_control/hold"),
                      {{"method", "GET"}, {"path", "/client/*/lock.json"}, {"count", 1}});
    // The hold is set up before this click. Set up afterwards it could miss the lock request, and
    // the connecting state might be over before it has been looked at.
    QTest::mouseClick(pane->syncSwitch(), Qt::LeftButton);
    QVERIFY(model->startingSync());
    // The model says it is starting at once, but only the held request proves that the log-in has
    // got as far as the server. From here until the release the state cannot move on, and the
    // checks below need no waiting.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), 1, 30000);
    QCOMPARE(pane->explanatoryTextField()->text(), OGDravikSyncAccountModel::ConnectingText);
    QVERIFY(pane->busyIndicator()->isVisible());
    QVERIFY(!pane->syncSwitch()->isEnabled());
    // The click asks for syncing, but the switch shows on only once the log-in has succeeded.
    QVERIFY(!pane->syncSwitch()->isChecked());
    QVERIFY(pane->userNameField()->isReadOnly());
    QVERIFY(!pane->manageAccountButton()->isEnabled());
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloudsync-pane-connecting"));
    m_server->control("POST", QStringLiteral("/_control/release"));

    // On: the setting, the switch, the status and the line follow.
    QTRY_VERIFY_WITH_TIMEOUT(model->syncEnabled(), 30000);
    // Only the model's change is waited for. The setting, the keychain and the widgets are checked
    // straight after it, so they have to be up to date by the time the model reports syncing as
    // on.
    QVERIFY(!model->startingSync());
    QVERIFY(OGDravikSyncSettings::syncIsEnabled());
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
    QCOMPARE_OK(OGKeychainManager::sharedManager().getCloudSyncPassword(email, false), Password);
    QVERIFY(pane->syncSwitch()->isChecked());
    QVERIFY(pane->syncSwitch()->isEnabled());
    QVERIFY(!pane->busyIndicator()->isVisible());
    QCOMPARE(pane->statusTextField()->text(), QStringLiteral("On"));
    QCOMPARE(pane->explanatoryTextField()->text(), OGDravikSyncAccountModel::EnabledText);
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloudsync-pane-on"));

    // While syncing runs the account stays: the fields are read-only and
    // Sign Up waits, also for a name the keychain knows a password of.
    QVERIFY(OGKeychainManager::sharedManager().setCloudSyncPassword(QStringLiteral("other-pass"),
                                                                    QStringLiteral("bert@example.org")));
    // The field's name goes into the message, as a failing line number would not tell which of the
    // three it was.
    for (QLineEdit* field : {pane->serverField(), pane->userNameField(), pane->passwordField()})
        QVERIFY2(field->isReadOnly(), qPrintable(field->objectName()));
    QVERIFY(!pane->signUpButton()->isEnabled());
    // The keys are sent to a read-only field and must have no effect. Otherwise the name would
    // pick up "other-pass" from the keychain, as typedNameWithAKeychainPasswordFillsThePassword
    // shows for a pane that is off, and the account would change under the running sync.
    clearField(pane->userNameField());
    typeAndCommit(pane->userNameField(), QStringLiteral("bert@example.org"));
    QCOMPARE(pane->userNameField()->text(), email);
    QCOMPARE(model->userName(), email);
    QCOMPARE(model->password(), Password);
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);

    // The client list, once the engine has registered this computer.
    QTRY_VERIFY_WITH_TIMEOUT(requestCount(QStringLiteral("GET"), QStringLiteral("/client/.*/lock.json")) > 0, 60000);
    {
        // The script lives for this block only, so the reset below starts with a new one whose
        // records count from 0 again.
        DialogScript dialogs;
        dialogs.answer([&](QDialog* dialog) {
            // Asked for inside the answer, because the pane has this controller only while the
            // sheet is up; after the sheet has closed it is expected to be gone.
            OGDravikSyncClientController* clients = pane->clientController();
            QVERIFY(clients);
            QCOMPARE(clients->window(), dialog);
            QAbstractItemModel* rows = clients->arrayController()->model();
            // The account is new in this test and only this program has logged in to it, so there
            // is exactly one row.
            QCOMPARE(rows->rowCount(), 1);
            QVERIFY2(rows->index(0, 0).data().toString().endsWith(QStringLiteral("(This computer)")),
                     qPrintable(rows->index(0, 0).data().toString()));
            // "<version> (<build>)" as this program registered itself.
            QCOMPARE(rows->index(0, 1).data().toString(), QStringLiteral("4.0.2 (402)"));
            QVERIFY(!rows->index(0, 2).data().toString().isEmpty());
            Screenshot::write(dialog, QStringLiteral("cloudsync-clients-sheet"));
            QTest::mouseClick(clients->doneButtonWidget(), Qt::LeftButton);
        });
        QTest::mouseClick(pane->showClientsButton(), Qt::LeftButton);
        QVERIFY(dialogs.waitForDialogs(1, 30000));
        // The sheet leaving the window and the pane letting go of the controller are waited for
        // separately, as neither has to have happened when the click on Done returns.
        QTRY_VERIFY(!ui::Sheet::attachedSheet(m_window.get()));
        QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::Sheet);
        QCOMPARE(dialogs.records().at(0).window.data(), m_window.get());
        QTRY_VERIFY(!pane->clientController());
    }

    // Forgot Password…: asked, then the server mails the address.
    {
        DialogScript dialogs;
        // Answers are used in the order the dialogs come: "Reset" for the question, "OK" for the
        // notice that the mail was sent.
        dialogs.answer("Reset").answer("OK");
        QTest::mouseClick(pane->forgotPasswordButton(), Qt::LeftButton);
        QVERIFY(dialogs.waitForDialogs(2, 30000));
        QTRY_VERIFY(!ui::Sheet::attachedSheet(m_window.get()));
        QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Reset your password?"));
        QVERIFY(dialogs.records().at(0).informativeText.contains(QStringLiteral("“anna@example.org”")));
        QCOMPARE(dialogs.records().at(1).message, QStringLiteral("Your password reset instructions have been sent."));
        const QVariantList resets =
            m_server->control("GET", QStringLiteral("/_control/state")).value("password_resets").toList();
        // Searches the list's JSON text for the address, so the check does not depend on how the
        // server lays out an entry.
        QVERIFY2(QJsonDocument::fromVariant(resets).toJson().contains(email.toUtf8()),
                 QJsonDocument::fromVariant(resets).toJson().constData());
    }

    // Off: the server sees the sign-out, the setting and the switch go off,
    // and the account may change again.
    QTest::mouseClick(pane->syncSwitch(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!model->syncEnabled(), 30000);
    QVERIFY(!pane->syncSwitch()->isChecked());
    QCOMPARE(pane->statusTextField()->text(), QStringLiteral("Off"));
    // Counted since init, so switching off has signed out once and nothing before it has.
    QCOMPARE(requestCount(QStringLiteral("DELETE"), QStringLiteral("/users/sign_out.json")), 1);
    const QJsonObject stored = preferencesFile();
    QVERIFY(stored.contains(OGDravikSyncSettings::SyncEnabledKey));
    // The fallback is true, so a value that is no boolean fails here instead of passing as off.
    QCOMPARE(stored.value(OGDravikSyncSettings::SyncEnabledKey).toBool(true), false);
    QVERIFY(!pane->userNameField()->isReadOnly());
    QVERIFY(pane->signUpButton()->isEnabled());

    // Another server applies from the next start, and the pane says so.
    QVERIFY(!pane->serverNoteField()->isVisible());
    clearField(pane->serverField());
    // The address differs from the one syncing was started with, which brings up the note. The
    // first address, typed before syncing had ever been on, brought none.
    typeAndCommit(pane->serverField(), QStringLiteral("https://sync.example.org"));
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey),
             QStringLiteral("https://sync.example.org"));
    QVERIFY(pane->serverNoteField()->isVisible());
    QCOMPARE(pane->serverNoteField()->text(), OGDravikSyncAccountModel::ServerChangeNote);
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloudsync-pane-server-note"));
    clearField(pane->serverField());
    // Typing the former address again takes the note away: it depends on the address now entered,
    // not on the field having been edited.
    typeAndCommit(pane->serverField(), m_server->base());
    QVERIFY(!pane->serverNoteField()->isVisible());
}

void tst_OGDravikSyncPreferenceModule::wrongPasswordShowsTheServersAlert()
{
    const QString email = QStringLiteral("carla@example.org");
    m_server->signUp(email, Password);
    // Stored before the pane is built, so this test types only the name and the password.
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    OGDravikSyncPreferenceModule* pane = showPane();
    typeAndCommit(pane->userNameField(), email);
    typeAndCommit(pane->passwordField(), QStringLiteral("wrong-password"));

    DialogScript dialogs;
    dialogs.answer([&](QDialog* dialog) {
        Screenshot::writeWindow(m_window.get(), QStringLiteral("cloudsync-error-alert"));
        // The answer takes its picture first and presses OK itself; a plain queued "OK" would
        // leave no moment for the screenshot.
        QVERIFY(ui::answerDialogWithButton(dialog, QStringLiteral("OK")));
    });
    QTest::mouseClick(pane->syncSwitch(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(1, 30000));
    QTRY_VERIFY(!ui::Sheet::attachedSheet(m_window.get()));
    const DialogScript::Record alert = dialogs.records().at(0);
    QCOMPARE(alert.kind, ui::DialogKind::AlertSheet);
    QCOMPARE(alert.window.data(), m_window.get());
    QCOMPARE(alert.message, syncErrorTitle(QStringLiteral("invalid_credentials")));
    // The comparison above ties the alert to the error code; this one fixes the wording too, so an
    // entry missing from the strings table cannot pass by matching itself.
    QCOMPARE(alert.message, QStringLiteral("Incorrect e-mail address or password"));
    // Split into lines, so that the status has to stand on a line of its own and not somewhere
    // within a sentence.
    const QStringList lines = alert.informativeText.split(u'\n');
    QVERIFY2(lines.contains(QStringLiteral("(server error 401)")), qPrintable(alert.informativeText));

    // The switch stays off; the typed text stays and nothing is stored.
    OGDravikSyncAccountModel* model = pane->model();
    QVERIFY(!model->startingSync());
    QVERIFY(!model->syncEnabled());
    QVERIFY(!pane->syncSwitch()->isChecked());
    QVERIFY(pane->syncSwitch()->isEnabled());
    QVERIFY(!OGDravikSyncSettings::syncIsEnabled());
    // Here the fallback is false: a file without the key is as good as one that says off.
    QCOMPARE(preferencesFile().value(OGDravikSyncSettings::SyncEnabledKey).toBool(false), false);
    QCOMPARE(pane->passwordField()->text(), QStringLiteral("wrong-password"));
    // Return gave the wrong password to the model, as the kept text shows, but a log-in that was
    // refused must leave nothing in the keychain. After an accepted one the password is found
    // there, as paneStatesSwitchClientsAndReset checks.
    QVERIFY(!OGKeychainManager::sharedManager().getCloudSyncPassword(email, false).has_value());
    QCOMPARE(pane->explanatoryTextField()->text(), OGDravikSyncAccountModel::DisabledText);
}

void tst_OGDravikSyncPreferenceModule::typedNameWithAKeychainPasswordFillsThePassword()
{
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    const QString email = QStringLiteral("dora@example.org");
    // The password is stored under a name the pane is not set up with, so the pane still opens
    // with an empty password field.
    QVERIFY(OGKeychainManager::sharedManager().setCloudSyncPassword(Password, email));
    OGDravikSyncPreferenceModule* pane = showPane();
    QVERIFY(pane->passwordField()->text().isEmpty());
    typeAndCommit(pane->userNameField(), email);
    // No key was typed into this field. Ending the edit of the name looked the password up, and
    // with all three fields filled the switch can be used at once.
    QCOMPARE(pane->passwordField()->text(), Password);
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
    QVERIFY(pane->syncSwitch()->isEnabled());
}

void tst_OGDravikSyncPreferenceModule::signupWithATakenAddressKeepsTheSheet()
{
    m_server->signUp(QStringLiteral("taken@example.org"), Password);
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    OGDravikSyncPreferenceModule* pane = showPane();

    DialogScript dialogs;
    // This answer works the sheet from opening to closing and itself waits for the alert, which is
    // the second dialog. The "OK" for that alert therefore has to be queued before the click that
    // opens the sheet.
    dialogs.answer([&](QDialog* dialog) {
        OGDravikSyncSignupController* sheet = pane->signupController();
        QVERIFY(sheet);
        QCOMPARE(sheet->window(), dialog);
        QVERIFY(!sheet->signUpButton()->isEnabled());
        // An address and six characters or more.
        QTest::keyClicks(sheet->userNameField(), QStringLiteral("taken"));
        // Six characters are enough, but "taken" is no address, so the button waits. Completing
        // the address enables it, one Backspace leaves "abcde" with five characters and disables
        // it, and the "f" brings it back to six.
        QTest::keyClicks(sheet->passwordField(), QStringLiteral("abcdef"));
        QVERIFY(!sheet->signUpButton()->isEnabled());
        QTest::keyClicks(sheet->userNameField(), QStringLiteral("@example.org"));
        QVERIFY(sheet->signUpButton()->isEnabled());
        QTest::keyClick(sheet->passwordField(), Qt::Key_Backspace);
        QVERIFY(!sheet->signUpButton()->isEnabled());
        QTest::keyClicks(sheet->passwordField(), QStringLiteral("f"));
        QVERIFY(sheet->signUpButton()->isEnabled());
        // Show password here too: the text, the cursor and the focus stay.
        dialog->activateWindow();
        // A widget has the keyboard focus only in the active window, so the focus checks below
        // would fail without this wait.
        QTRY_VERIFY(dialog->isActiveWindow());
        sheet->passwordField()->setFocus();
        QTRY_VERIFY(sheet->passwordField()->hasFocus());
        // Moves the cursor to the start because setting a field's text puts it at the end. A field
        // that was filled anew when the password is shown would then report 6 and not 0.
        QTest::keyClick(sheet->passwordField(), Qt::Key_Home);
        QTest::mouseClick(sheet->showPasswordBox(), Qt::LeftButton);
        QCOMPARE(sheet->passwordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(sheet->passwordField()->text(), QStringLiteral("abcdef"));
        QCOMPARE(sheet->passwordField()->cursorPosition(), 0);
        QVERIFY(sheet->passwordField()->hasFocus());
        QTest::mouseClick(sheet->showPasswordBox(), Qt::LeftButton);
        QCOMPARE(sheet->passwordField()->echoMode(), QLineEdit::Password);
        QVERIFY(sheet->passwordField()->hasFocus());
        Screenshot::write(dialog, QStringLiteral("cloudsync-signup-sheet"));

        // The server refuses the address: the alert shows on the sheet,
        // which stays for a correction.
        QTest::mouseClick(sheet->signUpButton(), Qt::LeftButton);
        QVERIFY(dialogs.waitForDialogs(2, 30000));
        // The second record is the alert. Once it has been answered with OK, the sheet below it
        // must still be open, with its text kept and its button ready.
        QTRY_VERIFY(!ui::isDialogOpen(dialogs.records().at(1).dialog));
        QVERIFY(ui::isDialogOpen(dialog));
        QVERIFY(!sheet->signup()->signupInProgress());
        QVERIFY(sheet->signUpButton()->isEnabled());
        QCOMPARE(sheet->userNameField()->text(), QStringLiteral("taken@example.org"));

        // Only the address is replaced. The password typed before the refusal is used again, which
        // the checks of the pane's password at the end rely on.
        clearField(sheet->userNameField());
        QTest::keyClicks(sheet->userNameField(), QStringLiteral("fresh@example.org"));
        QTest::mouseClick(sheet->signUpButton(), Qt::LeftButton);
        // After a successful sign-up the sheet closes by itself, without another click.
        QTRY_VERIFY_WITH_TIMEOUT(!ui::isDialogOpen(dialog), 30000);
    });
    dialogs.answer("OK");
    QTest::mouseClick(pane->signUpButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(2, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!pane->signupController(), 30000);

    QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::Sheet);
    QCOMPARE(dialogs.records().at(0).window.data(), m_window.get());
    const DialogScript::Record alert = dialogs.records().at(1);
    QCOMPARE(alert.kind, ui::DialogKind::AlertSheet);
    // The alert belongs to the sheet that sent the request, not to the window under it.
    QVERIFY(alert.window.data() != m_window.get());
    QCOMPARE(alert.message, syncErrorTitle(QStringLiteral("email_taken")));
    QVERIFY2(alert.informativeText.split(u'\n').contains(QStringLiteral("(server error 422)")),
             qPrintable(alert.informativeText));

    // The new account is the pane's.
    const QString fresh = QStringLiteral("fresh@example.org");
    QCOMPARE(pane->model()->userName(), fresh);
    QCOMPARE(pane->userNameField()->text(), fresh);
    QCOMPARE(pane->passwordField()->text(), QStringLiteral("abcdef"));
    QCOMPARE(OGDravikSyncSettings::syncUserID(), fresh);
    // Signing up stores the password too, although the switch has not been touched.
    QCOMPARE_OK(OGKeychainManager::sharedManager().getCloudSyncPassword(fresh, false), QStringLiteral("abcdef"));
    QVERIFY(pane->syncSwitch()->isEnabled());
}

void tst_OGDravikSyncPreferenceModule::refusedPasswordChangeKeepsTheSheet()
{
    const QString email = QStringLiteral("emil@example.org");
    m_server->signUp(email, Password);
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    configureAccount(email, Password);
    OGDravikSyncPreferenceModule* pane = showPane();
    // The refusal has to be ordered from the server: the sheet is filled with the account's real
    // password, which would be accepted. The error code in the body is what the alert's title is
    // looked up by.
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "POST"},
                       {"path", "/users/change_password.json"},
                       {"status", 422},
                       {"body", QVariantMap{{"error", "invalid_old_password"}, {"message", "refused"}}}});

    DialogScript dialogs;
    // The maintenance sheet opens the change-password sheet over itself.
    dialogs.answer([&](QDialog* dialog) {
        OGDravikSyncAccountController* maintenance = pane->accountController();
        QVERIFY(maintenance);
        QCOMPARE(maintenance->window(), dialog);
        QVERIFY(maintenance->currentOperationField()->text().isEmpty());
        QVERIFY(!maintenance->busyIndicator()->isVisible());
        Screenshot::write(dialog, QStringLiteral("cloudsync-maintenance-sheet"));
        QTest::mouseClick(maintenance->changePasswordButton(), Qt::LeftButton);
        // Done is clicked only when the upper sheet's controller has gone, so this answer outlasts
        // the two that follow it: the change-password sheet and the alert on top of that.
        QTRY_VERIFY_WITH_TIMEOUT(!maintenance->changePasswordController(), 60000);
        QTest::mouseClick(maintenance->doneButtonWidget(), Qt::LeftButton);
    });
    dialogs.answer([&](QDialog* dialog) {
        OGDravikSyncChangePasswordController* sheet = pane->accountController()->changePasswordController();
        QVERIFY(sheet);
        QCOMPARE(sheet->window(), dialog);
        QCOMPARE(sheet->userNameField()->text(), email);
        QCOMPARE(sheet->passwordField()->text(), Password);
        QLineEdit* changed = sheet->changedPasswordField();

        // Five characters, six, and the current password again.
        const struct
        {
            // Typed into the field and also used as the failure message, so a failing case names
            // itself.
            const char* typed;
            bool enabled;
        } cases[] = {{"abcde", false}, {"abcdef", true}, {"secret1", false}, {"newpass1", true}};
        // The cases share one field, hence the clearing. "secret1" is long enough and is refused
        // only for being the current password. The last case leaves "newpass1" in the field, and
        // the cursor checks and the request below work with that text.
        for (const auto& entry : cases) {
            clearField(changed);
            QTest::keyClicks(changed, QString::fromUtf8(entry.typed));
            QVERIFY2(sheet->changeButton()->isEnabled() == entry.enabled, entry.typed);
        }

        // Show password: the same text, cursor and focus.
        dialog->activateWindow();
        QTRY_VERIFY(dialog->isActiveWindow());
        changed->setFocus();
        QTRY_VERIFY(changed->hasFocus());
        QTest::keyClick(changed, Qt::Key_Left);
        QTest::keyClick(changed, Qt::Key_Left);
        // "newpass1" has eight characters; two steps left from the end give 6. A place inside the
        // text shows whether toggling the box moves the cursor to either end.
        QCOMPARE(changed->cursorPosition(), 6);
        QCOMPARE(changed->echoMode(), QLineEdit::Password);
        QTest::mouseClick(sheet->showPasswordBox(), Qt::LeftButton);
        QVERIFY(sheet->passwordVisible());
        QCOMPARE(changed->echoMode(), QLineEdit::Normal);
        QCOMPARE(changed->text(), QStringLiteral("newpass1"));
        QCOMPARE(changed->cursorPosition(), 6);
        QVERIFY(changed->hasFocus());
        Screenshot::write(dialog, QStringLiteral("cloudsync-change-password-sheet"));
        QTest::mouseClick(sheet->showPasswordBox(), Qt::LeftButton);
        QCOMPARE(changed->echoMode(), QLineEdit::Password);
        QCOMPARE(changed->cursorPosition(), 6);
        QVERIFY(changed->hasFocus());

        // Refused: the alert on this sheet, which stays; the keychain keeps
        // the old password.
        QTest::mouseClick(sheet->changeButton(), Qt::LeftButton);
        // The alert is the third dialog, after the maintenance sheet and this one.
        QVERIFY(dialogs.waitForDialogs(3, 30000));
        QTRY_VERIFY(!ui::isDialogOpen(dialogs.records().at(2).dialog));
        QVERIFY(ui::isDialogOpen(dialog));
        QVERIFY(!sheet->passwordChange()->changeInProgress());
        QCOMPARE_OK(OGKeychainManager::sharedManager().getCloudSyncPassword(email, false), Password);
        // Closing this sheet is what lets the answer above go on to Done.
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!ui::isDialogOpen(dialog));
    });
    dialogs.answer("OK");
    QTest::mouseClick(pane->manageAccountButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(3, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!pane->accountController(), 60000);

    const QList<DialogScript::Record> records = dialogs.records();
    QCOMPARE(records.at(0).window.data(), m_window.get());
    QCOMPARE(records.at(1).kind, ui::DialogKind::Sheet);
    QCOMPARE(records.at(2).kind, ui::DialogKind::AlertSheet);
    QCOMPARE(records.at(2).message, syncErrorTitle(QStringLiteral("invalid_old_password")));
    // One request in all: trying out the four passwords sent nothing, and the refusal was not
    // followed by another attempt.
    QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users/change_password.json")), 1);
    QCOMPARE(pane->model()->password(), Password);
    QCOMPARE(pane->model()->userName(), email);
}

void tst_OGDravikSyncPreferenceModule::emptyClientListBeeps()
{
    const QString email = QStringLiteral("fritz@example.org");
    m_server->signUp(email, Password);
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    configureAccount(email, Password);
    OGDravikSyncPreferenceModule* pane = showPane();
    // A successful answer with an empty list, so what follows is not the handling of an error: the
    // pane beeps and opens no sheet.
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "GET"},
                       {"path", "/clientinfo.json"},
                       {"status", 200},
                       {"body", QVariantMap{{"registered_clients", QVariantList{}}}}});

    // Has no answers queued and serves only to record a dialog that should not come.
    DialogScript dialogs;
    // The count belongs to the whole program and may already be above 0, so the test compares the
    // difference.
    const int beeps = ui::beepCount();
    QTest::mouseClick(pane->showClientsButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ui::beepCount(), beeps + 1, 30000);
    QCOMPARE(requestCount(QStringLiteral("GET"), QStringLiteral("/clientinfo.json")), 1);
    // Gives a late sheet or a second beep the chance to appear before the checks that there is
    // none.
    runEventLoopTurns();
    QVERIFY(dialogs.records().isEmpty());
    QVERIFY(!pane->clientController());
    QVERIFY(!ui::Sheet::attachedSheet(m_window.get()));
    QCOMPARE(ui::beepCount(), beeps + 1);
}

void tst_OGDravikSyncPreferenceModule::serverFaultWithATextBodyShowsTheDescription()
{
    const QString email = QStringLiteral("hanna@example.org");
    m_server->signUp(email, Password);
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    configureAccount(email, Password);
    OGDravikSyncPreferenceModule* pane = showPane();
    // The body is HTML and not JSON, so the answer carries no error code that could be looked up
    // in the strings table.
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "GET"},
                       {"path", "/users/send_password_reset.json"},
                       {"status", 500},
                       {"text", "<html><body>Internal Server Error</body></html>"}});

    DialogScript dialogs;
    dialogs.answer("Reset").answer("OK");
    QTest::mouseClick(pane->forgotPasswordButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(2, 30000));
    QTRY_VERIFY(!ui::Sheet::attachedSheet(m_window.get()));
    // No code of the service: the error's own description is the title.
    const DialogScript::Record alert = dialogs.records().at(1);
    QCOMPARE(alert.kind, ui::DialogKind::AlertSheet);
    QCOMPARE(alert.window.data(), m_window.get());
    QVERIFY(!alert.message.isEmpty());
    // The page the server sent must not end up in front of the user.
    QVERIFY(!alert.message.contains(QStringLiteral("html")));
    const QStringList lines = alert.informativeText.split(u'\n');
    QVERIFY2(lines.contains(QStringLiteral("No further information is available.")), qPrintable(alert.informativeText));
    QVERIFY2(lines.contains(QStringLiteral("(server error 500)")), qPrintable(alert.informativeText));
    const QVariantList resets =
        m_server->control("GET", QStringLiteral("/_control/state")).value("password_resets").toList();
    // The ordered failure was given in place of handling the request, so no mail was noted. In
    // paneStatesSwitchClientsAndReset the same steps do leave an entry.
    QVERIFY(resets.isEmpty());
}

void tst_OGDravikSyncPreferenceModule::deletedAccountEmptiesThePane()
{
    const QString email = QStringLiteral("gina@example.org");
    m_server->signUp(email, Password);
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    configureAccount(email, Password);
    OGDravikSyncPreferenceModule* pane = showPane();

    DialogScript dialogs;
    // The server holds the deletion until the busy sheet has been looked at.
    m_server->control("POST", QStringLiteral("/_control/hold"),
                      {{"method", "DELETE"}, {"path", "/users/account.json"}, {"count", 1}});
    // Runs from opening the maintenance sheet to its Done button and waits in between for the
    // confirmation, the second dialog. "Delete Account" is queued below, before the click that
    // starts it all.
    dialogs.answer([&](QDialog* dialog) {
        OGDravikSyncAccountController* maintenance = pane->accountController();
        QVERIFY(maintenance);
        QTest::mouseClick(maintenance->deleteAccountButton(), Qt::LeftButton);
        QVERIFY(dialogs.waitForDialogs(2));
        // Busy from the confirmation to the last answer: the buttons wait.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), 1, 30000);
        // The held request shows that the confirmation has been accepted and the deletion sent. It
        // stays unanswered until the release, so the busy state can be looked at without hurry.
        QVERIFY(maintenance->maintenance()->busy());
        {
            QVERIFY(!maintenance->doneButtonWidget()->isEnabled());
            QVERIFY(!maintenance->deleteAccountButton()->isEnabled());
            QCOMPARE(maintenance->currentOperationField()->text(), QStringLiteral("Deleting…"));
            QVERIFY(maintenance->busyIndicator()->isVisible());
            // Escape waits too.
            QTest::keyClick(dialog, Qt::Key_Escape);
            // Escape would normally close a dialog. Here it must not, as the sheet would vanish
            // with the deletion still running.
            QVERIFY(ui::isDialogOpen(dialog));
            Screenshot::write(dialog, QStringLiteral("cloudsync-maintenance-sheet-busy"));
        }
        m_server->control("POST", QStringLiteral("/_control/release"));
        QTRY_VERIFY_WITH_TIMEOUT(!maintenance->maintenance()->busy(), 60000);
        QVERIFY(maintenance->completedAccountDeletion());
        QVERIFY(maintenance->doneButtonWidget()->isEnabled());
        // The deletion does not close the sheet; only its Done button, usable again by now, does.
        QTest::mouseClick(maintenance->doneButtonWidget(), Qt::LeftButton);
    });
    dialogs.answer("Delete Account");
    QTest::mouseClick(pane->manageAccountButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(2, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!pane->accountController(), 60000);
    // Lets an alert that is still on its way appear, so that the count of two dialogs below means
    // something.
    runEventLoopTurns();

    // No error; the account is gone everywhere.
    QCOMPARE(dialogs.records().size(), 2);
    QCOMPARE(dialogs.records().at(1).message,
             QStringLiteral("Are you sure that you want to delete your sync account?"));
    QVERIFY(pane->userNameField()->text().isEmpty());
    QVERIFY(pane->passwordField()->text().isEmpty());
    QVERIFY(!pane->syncSwitch()->isChecked());
    QCOMPARE(pane->explanatoryTextField()->text(), OGDravikSyncAccountModel::PromptText);
    QVERIFY(OGDravikSyncSettings::syncUserID().isEmpty());
    QVERIFY(!OGKeychainManager::sharedManager().getCloudSyncPassword(email, false).has_value());
    const QVariantList users = m_server->control("GET", QStringLiteral("/_control/state")).value("users").toList();
    // Passes for an empty list as well, which is what is left when the deleted account was the
    // only one.
    for (const QVariant& user : users)
        QVERIFY(user.toMap().value("email").toString() != email);
}

// The preferences window may drop the pane while a sheet is up and its
// server request is on its way: the answer arrives to nobody.
void tst_OGDravikSyncPreferenceModule::paneGoesAwayWithASheetAndASignupUnderway()
{
    UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, m_server->base());
    openLibrary();
    OGDravikSyncPreferenceModule* pane = showPane();
    m_server->control("POST", QStringLiteral("/_control/hold"),
                      {{"method", "POST"}, {"path", "/users.json"}, {"count", 1}});

    DialogScript dialogs;
    // Turns null when the sign-up is destroyed. The test does not own the object, and this is how
    // it sees that the sign-up outlives the pane and then goes.
    QPointer<OGDravikSyncSignup> signup;
    dialogs.answer([&](QDialog*) {
        OGDravikSyncSignupController* sheet = pane->signupController();
        QVERIFY(sheet);
        signup = sheet->signup();
        QTest::keyClicks(sheet->userNameField(), QStringLiteral("late@example.org"));
        QTest::keyClicks(sheet->passwordField(), QStringLiteral("abcdef"));
        QTest::mouseClick(sheet->signUpButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), 1, 30000);
        // The request is held at the server, so the sign-up is certain to be under way when the
        // pane is dropped in the next line.
        QVERIFY(signup->signupInProgress());
        // Destroys the pane while its own sheet is being answered. After this the local pointers
        // to the pane and the sheet dangle, so the rest of the test uses only m_pane, m_window and
        // the guarded pointer.
        m_pane.reset();
    });
    QTest::mouseClick(pane->signUpButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(1, 30000));
    QTRY_VERIFY(!m_pane);
    // The window is still there and must not keep the sheet of a pane that has gone.
    QVERIFY(!ui::Sheet::attachedSheet(m_window.get()));

    // The account is made after all; the sign-up goes once it has answered.
    m_server->control("POST", QStringLiteral("/_control/release"));
    QTRY_VERIFY_WITH_TIMEOUT(!signup, 30000);
    // Only the sheet itself was shown: the late answer brings up no alert on the window that
    // remains.
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users.json")), 1);
}

// Supplies the program's entry point. The include after it brings in the code moc makes for a
// Q_OBJECT class declared in a source file; without it the test does not link.
VARNOTH_TEST_MAIN(tst_OGDravikSyncPreferenceModule)
#include "tst_OGDravikSyncPreferenceModule.moc"
