// The shared-folder sync pane offscreen, driven with QTest input, with a
// sync manager the test installs in the store manager and a real shared
// folder: its texts in each state (with screenshots), the switch asking the
// store manager to start and stop and storing the setting (read back with
// plistlib), the identity file going and coming back while it is shown,
// and its entry in the real preferences configuration staying disabled.
#include "cloudsync/ui/OGCloudPreferenceModule.h"

#include "appkit/windows/OGPreferenceModule.h"
#include "cloudsync/ui/OGDravikSyncPreferenceModule.h"
#include "platform/core/ManualClock.h"
#include "platform/core/UserDefaults.h"
#include "platform/ubiquity/UbiquityContainer.h"
#include "store/OGCloudUpdates.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExternalProcess.h"
#include "support/LibraryServices.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace cloudpanetest {

// The store's face of the sync manager: what the store manager forwards
// the switch to.
using CloudUpdates = OGCloudUpdates;

// Installed in the store manager in place of a real sync manager. It starts and stops nothing and
// notes each request in order, so a test can check both that the switch was forwarded and how
// often.
class RecordingManager : public CloudUpdates
{
public:
    void startCloudUpdates() override { calls << QStringLiteral("start"); }
    void stopCloudUpdates() override { calls << QStringLiteral("stop"); }
    QStringList calls;
};

// Synchronizes first, so that a setting the pane has just changed is in the file when it is read.
QJsonObject storedCloudPreferences()
{
    UserDefaults::standardUserDefaults().synchronize();
    return storedPreferences();
}

QString sourceFile(const QString& relative)
{
    return QStringLiteral(VARNOTH_SOURCE_DIR) + QLatin1Char('/') + relative;
}

bool isRed(QLabel* label)
{
    // Compares with pure red in the label's current colour group; a slightly different red in the
    // pane would count as not red.
    return label->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

} // namespace cloudpanetest

using namespace cloudpanetest;

class tst_OGCloudPreferenceModule : public QObject
{
    Q_OBJECT

private slots:
    // A fixed style keeps the look of the widgets, and so the screenshots, independent of the
    // desktop the tests run on.
    void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }
    void init();
    void cleanup();

    void freshInstallationShowsTheSwitchOn();
    void switchStopsAndStartsThroughTheStoreManager();
    void identityFileGoneWhileShown();
    void switchingOffWhileSignedOut();
    void withoutManagerTheSwitchStillStores();
    void entryIsDisabledInTheConfiguration();

private:
    // The pane stays owned by m_pane, so the returned pointer is valid until the next showPane()
    // or until m_pane is reset.
    OGCloudPreferenceModule* showPane();
    void writeIdentity() { QVERIFY(writeFile(identityPath(), "account-a\n")); }
    QString identityPath() const { return m_folder + QLatin1Char('/') + UbiquityContainer::IdentityFileName; }
    static bool writeFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

    std::optional<LibraryServices> m_library;
    std::optional<StartsAfresh<&OGCloudPreferenceModule::resetClassSetUpForTesting>> m_classSetUp;
    // The transformers carry this pane's words while it lives; the account
    // pane puts its own back at its next use.
    std::optional<StartsAfresh<&OGDravikSyncPreferenceModule::resetClassSetUpForTesting>> m_accountPaneSetUp;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_folder;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<UbiquityContainer> m_container;
    std::shared_ptr<RecordingManager> m_manager;
    std::unique_ptr<OGCloudPreferenceModule> m_pane;
    std::unique_ptr<QWidget> m_window;
};

void tst_OGCloudPreferenceModule::init()
{
    // The library services come first here and go last in cleanup(), so they are there for as long
    // as the pane, the container and the preferences are used.
    m_library.emplace();
    m_accountPaneSetUp.emplace();
    m_classSetUp.emplace();
    UserDefaults::standardUserDefaults().removeObject(OGCloudSyncEnabledKey);
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_folder = m_root->filePath(QStringLiteral("Shared"));
    QVERIFY(QDir().mkpath(m_folder));
    writeIdentity();
    // The path is stored before the container is made from these defaults, with the folder and its
    // identity file already in place.
    UserDefaults::standardUserDefaults().setString(UbiquityContainer::ContainerFolderKey, m_folder);
    m_clock = std::make_shared<ManualClock>();
    m_container = std::make_unique<UbiquityContainer>(UserDefaults::standardUserDefaults(), m_clock);
    m_manager = std::make_shared<RecordingManager>();
    // The store manager is shared by the whole process, so what is installed here has to be taken
    // out again in cleanup().
    OGPersistentStoreManager::sharedManager().setCloudSyncManager(m_manager);
}

void tst_OGCloudPreferenceModule::cleanup()
{
    // Lets calls already queued run while the pane and window still exist. The second round after
    // the resets handles what their destruction queued.
    runEventLoopTurns();
    m_pane.reset();
    m_window.reset();
    runEventLoopTurns();
    // The shared manager outlives the case, so the recorder is taken out of it before being
    // released; otherwise the next user of the store manager could still reach this one.
    OGPersistentStoreManager::sharedManager().setCloudSyncManager(nullptr);
    m_manager.reset();
    // The pane was made with a reference to this container, so the container may go only after the
    // pane has been reset above.
    m_container.reset();
    m_root.reset();
    m_classSetUp.reset();
    m_accountPaneSetUp.reset();
    // Deletes the preferences file, with the switch setting and the path of the removed folder in
    // it, so that the next case starts from the defaults.
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_library.reset();
}

OGCloudPreferenceModule* tst_OGCloudPreferenceModule::showPane()
{
    m_pane = std::make_unique<OGCloudPreferenceModule>(
        QVariantMap{{OGPreferenceModule::IdentifierKey, QStringLiteral("CloudSync")}}, *m_container);
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("Shared Folder"));
    m_pane->view()->setParent(m_window.get());
    m_window->resize(m_pane->view()->size());
    m_window->show();
    // QVERIFY returns without a value when it fails, which does not compile in a function
    // returning a pointer. The lambda gives it a void function to leave; a failure is recorded,
    // but showPane() itself goes on.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(m_window.get())); }();
    m_pane->moduleWillInstallView();
    m_pane->moduleDidInstallView();
    return m_pane.get();
}

// Nothing was started, but the switch shows on: the setting's default.
void tst_OGCloudPreferenceModule::freshInstallationShowsTheSwitchOn()
{
    OGCloudPreferenceModule* pane = showPane();
    QVERIFY(pane->syncEnabled());
    QVERIFY(pane->iCloudConfigured());
    QVERIFY(pane->syncConfiguredAndActive());
    QCOMPARE(pane->explanatoryTextField()->text(),
             QStringLiteral("Varnoth will use the shared folder to exchange your stored items between this computer "
                            "and others using it."));
    QVERIFY(!isRed(pane->explanatoryTextField()));
    QCOMPARE(pane->startStopButton()->text(), QStringLiteral("Stop"));
    QCOMPARE(pane->statusTextField()->text(), QStringLiteral("On"));
    QVERIFY(!pane->statusImageView()->pixmap().isNull());
    // Showing the pane must not itself ask for a start, nor store the default it displays: the key
    // stays absent until the user clicks.
    QCOMPARE(m_manager->calls, QStringList());
    QVERIFY(!storedCloudPreferences().contains(OGCloudSyncEnabledKey));
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloud-pane-on"));
}

void tst_OGCloudPreferenceModule::switchStopsAndStartsThroughTheStoreManager()
{
    OGCloudPreferenceModule* pane = showPane();
    // One click has to do three things: forward the stop, store false and redraw the texts. All
    // are checked without an event loop turn between, so they happen within the click.
    QTest::mouseClick(pane->startStopButton(), Qt::LeftButton);
    QCOMPARE(m_manager->calls, QStringList({QStringLiteral("stop")}));
    QVERIFY(!pane->syncEnabled());
    QVERIFY(!pane->syncConfiguredAndActive());
    QCOMPARE(storedCloudPreferences().value(OGCloudSyncEnabledKey), QJsonValue(false));
    QCOMPARE(pane->explanatoryTextField()->text(),
             QStringLiteral("Varnoth on this computer will not exchange your stored items with other computers."));
    QVERIFY(!isRed(pane->explanatoryTextField()));
    QCOMPARE(pane->startStopButton()->text(), QStringLiteral("Start"));
    QCOMPARE(pane->statusTextField()->text(), QStringLiteral("Off"));
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloud-pane-off"));

    // A pane opened later reads the stored setting.
    m_pane.reset();
    m_window.reset();
    // The recorder is the same one, so its list goes on: after this pane's click it holds "stop"
    // from the first pane and "start" from the second.
    pane = showPane();
    QVERIFY(!pane->syncEnabled());
    QTest::mouseClick(pane->startStopButton(), Qt::LeftButton);
    QCOMPARE(m_manager->calls, QStringList({QStringLiteral("stop"), QStringLiteral("start")}));
    QVERIFY(pane->syncConfiguredAndActive());
    QCOMPARE(storedCloudPreferences().value(OGCloudSyncEnabledKey), QJsonValue(true));
    QCOMPARE(pane->startStopButton()->text(), QStringLiteral("Stop"));
}

// The identity file goes while the pane is shown: red text, not active, the
// switch untouched; it comes back and so does the text.
void tst_OGCloudPreferenceModule::identityFileGoneWhileShown()
{
    OGCloudPreferenceModule* pane = showPane();
    QVERIFY(QFile::remove(identityPath()));
    // The checks follow directly, so the pane must update while the container rescans and not at a
    // later turn.
    m_container->rescan();
    QVERIFY(!pane->iCloudConfigured());
    QVERIFY(!pane->syncConfiguredAndActive());
    QVERIFY(pane->syncEnabled());
    QCOMPARE(pane->explanatoryTextField()->text(),
             QStringLiteral("No shared folder is set up for this computer, or its identity file is missing."));
    QVERIFY(isRed(pane->explanatoryTextField()));
    // The status and the button follow different values. The status shows whether sync is on and
    // the folder is there, hence "Off"; the button follows the setting alone, which is still on,
    // hence "Stop".
    QCOMPARE(pane->statusTextField()->text(), QStringLiteral("Off"));
    QCOMPARE(pane->startStopButton()->text(), QStringLiteral("Stop"));
    QCOMPARE(m_manager->calls, QStringList());
    Screenshot::writeWindow(m_window.get(), QStringLiteral("cloud-pane-no-folder"));

    writeIdentity();
    m_container->rescan();
    QVERIFY(pane->syncConfiguredAndActive());
    QVERIFY(!isRed(pane->explanatoryTextField()));
    QCOMPARE(pane->statusTextField()->text(), QStringLiteral("On"));
}

void tst_OGCloudPreferenceModule::switchingOffWhileSignedOut()
{
    // The identity file is removed before the pane is made, so this covers a pane that opens
    // without a folder, while identityFileGoneWhileShown covers the change in an open one.
    QVERIFY(QFile::remove(identityPath()));
    m_container->rescan();
    OGCloudPreferenceModule* pane = showPane();
    QVERIFY(!pane->iCloudConfigured());
    QVERIFY(isRed(pane->explanatoryTextField()));
    QTest::mouseClick(pane->startStopButton(), Qt::LeftButton);
    QCOMPARE(m_manager->calls, QStringList({QStringLiteral("stop")}));
    QCOMPARE(storedCloudPreferences().value(OGCloudSyncEnabledKey), QJsonValue(false));
    // The missing folder takes precedence: with the setting now off as well, the text stays red
    // and does not change to the plain one for sync switched off.
    QVERIFY(isRed(pane->explanatoryTextField()));
}

// Start-up installs no manager: the forwarding does nothing, and the pane
// still keeps the setting.
void tst_OGCloudPreferenceModule::withoutManagerTheSwitchStillStores()
{
    // Takes out the recorder that init() installed. m_manager still holds it, so the last line can
    // check that no call reached it.
    OGPersistentStoreManager::sharedManager().setCloudSyncManager(nullptr);
    OGCloudPreferenceModule* pane = showPane();
    QTest::mouseClick(pane->startStopButton(), Qt::LeftButton);
    QCOMPARE(storedCloudPreferences().value(OGCloudSyncEnabledKey), QJsonValue(false));
    QCOMPARE(m_manager->calls, QStringList());
}

// The real configuration, as plistlib reads the file: the pane's entry is
// there and disabled, so the window leaves it out and its default is not
// registered; the class is known by its name.
void tst_OGCloudPreferenceModule::entryIsDisabledInTheConfiguration()
{
    const QString path = sourceFile(QStringLiteral("resources/preferences/OGPreferencesConfiguration.plist"));
    // Prints the property list as JSON for Qt to parse. JSON has no form for the dates and binary
    // data a property list may hold, so such a value in the configuration would make the script
    // fail.
    const QByteArray json = pythonOutput(QStringLiteral("import json,plistlib,sys\n"
                                                        "print(json.dumps(plistlib.load(open(sys.argv[1],'rb'))))"),
                                         {}, {path});
    QJsonObject entry;
    // The configuration is an array of dictionaries, one for each pane; the entry is picked by its
    // class name, so its place in the array does not matter.
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array())
        if (value.toObject().value(QStringLiteral("PrincipalClass")) == QStringLiteral("OGCloudPreferenceModule"))
            entry = value.toObject();
    QVERIFY(!entry.isEmpty());
    QCOMPARE(entry.value(QStringLiteral("Disabled")), QJsonValue(true));

    OGCloudPreferenceModule::registerModuleClass();
    // The resource folder is a static setting shared by the modules. The guard puts the earlier
    // one back even when a check below leaves the function.
    const QString previousFolder = OGPreferenceModule::resourceFolder();
    OGPreferenceModule::setResourceFolder(QFileInfo(path).absolutePath());
    const auto restore = qScopeGuard([&] { OGPreferenceModule::setResourceFolder(previousFolder); });
    OGPreferenceModule::registerDefaultsForAllModules();
    QVERIFY(!UserDefaults::standardUserDefaults().registeredDefaults().contains(OGCloudSyncEnabledKey));
    // Asked for by class name, the default is still known and is true, the value the pane shows on
    // a fresh installation. Being disabled keeps it out of the registration above and does not
    // remove it.
    QCOMPARE(OGPreferenceModule::moduleDefaults(OGCloudPreferenceModule::ClassName, QString()),
             (QVariantMap{{OGCloudSyncEnabledKey, true}}));
    // Making a module from the entry works although it is disabled, so the flag is not enforced at
    // this step. The cast confirms that the class name led to the right type.
    auto made = OGPreferenceModule::preferenceModuleWithConfigurationDictionary(entry.toVariantMap());
    QVERIFY(qobject_cast<OGCloudPreferenceModule*>(made.get()));
}

VARNOTH_TEST_MAIN(tst_OGCloudPreferenceModule)
#include "tst_OGCloudPreferenceModule.moc"
