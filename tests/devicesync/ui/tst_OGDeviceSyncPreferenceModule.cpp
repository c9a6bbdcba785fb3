// The device sync pane and the pairing sheet offscreen, with QTest clicks:
// the password stored through the scripted password panel, pairing with the
// companion's side played by a Python client over loopback, a real BLIP
// connection of the manager to a Python peer opening and closing, Forget…
// through the alert sheet, the last sync date. Advertising goes nowhere: the
// test's system bus address leads to no daemon.
#include "devicesync/ui/OGDevicePairingWindowController.h"
#include "devicesync/ui/OGDeviceSyncPreferenceModule.h"

#include "devicesync/OGDevicePairing.h"
#include "devicesync/OGDeviceSyncManager.h"
#include "devicesync/OGSyncableDeviceLocator.h"

#include "appkit/windows/OGPreferenceModule.h"
#include "foundation/OGDateFormatter.h"
#include "model/OGEncryptionKey.h"
#include "model/OGScriptedPasswordPanels.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/keychain/KeychainFileBackend.h"
#include "platform/ui/Images.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/DeviceSyncServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Panel = OGScriptedPasswordPanels::Panel;

namespace {

// The tests spell out the preference names themselves, so they check what is really in the file.
// forgetCancelThenOK expects all three to be gone once the user confirms.
const QString PairedIDKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceID");
const QString PairedNameKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceName");
const QString LastSyncDateKey = QStringLiteral("OGDeviceSyncLastSyncDateKey");
// Both texts belong to a paired device: this one while no connection is open, the next while one
// is. explanationFollowsTheConnection goes from the first to the second and back.
const QString NotConnected = QStringLiteral("To forget this device, click “Forget…”.");
const QString Syncing = QStringLiteral("Varnoth is currently syncing to your iPad.");
// The tests keep their passwords in the file keychain, and the text names it
// rather than a keychain this desktop does not have.
QString needsPassword()
{
    // A function and not a constant like its neighbours, so that defaultPath() is asked while a
    // test runs, after init() has moved to a fresh home, and not when the program loads.
    return QStringLiteral("Before you can pair with an iPad, your Varnoth password must be stored in Varnoth’s "
                          "password file, %1.")
        .arg(KeychainFileBackend::defaultPath());
}
const QString ReadyToPair =
    QStringLiteral("To associate an iPad with Varnoth, start Varnoth on your iPad, then click the “Pair…” button.");

QString python()
{
    // The fallback applies only when the variable is not set at all; one that is set but empty
    // gives an empty program name, and no companion starts.
    return qEnvironmentVariable("VARNOTH_TEST_PYTHON", QStringLiteral("python3"));
}

// The stored preferences as plistlib reads the file, once written out.
QJsonObject preferencesFile()
{
    UserDefaults::standardUserDefaults().synchronize();
    return storedPreferences();
}

// A locator the test tells where the device is.
class TellingLocator : public OGSyncableDeviceLocator
{
public:
    // Starting and stopping do nothing, so the manager hears of a device only when a test calls
    // tell().
    void startLocating(const QString&) override {}
    void stopLocating() override {}
    void tell(quint16 port)
    {
        // Without a delegate the news is dropped, so the locator must already be in the manager's
        // hands when a test calls tell().
        if (delegate())
            delegate()->didLocateDevice({QStringLiteral("Anna’s iPad"), QStringLiteral("127.0.0.1"), port});
    }
};

// The status light is green when paired, grey when not.
bool isGreen(const QIcon& icon)
{
    // The pixmap can come out larger than 32 by 32 on a scaled display, so the centre is worked
    // out from the image's real size. Only that one pixel is looked at, which keeps the light's
    // rim out of the result.
    const QImage image = icon.pixmap(32, 32).toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // Green has to lead both other channels by more than 60: (40, 180, 60) passes, since 180 is
    // above 100 and 120, while an even grey such as (128, 128, 128) fails.
    return centre.green() > centre.red() + 60 && centre.green() > centre.blue() + 60;
}

bool isGrey(const QIcon& icon)
{
    const QImage image = icon.pixmap(32, 32).toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // The alpha test matters because a transparent centre has three equal channels and would
    // otherwise pass for grey. Neighbouring channels may differ by up to 15, so (120, 125, 130) at
    // full opacity passes.
    return centre.alpha() > 200 && std::abs(centre.red() - centre.green()) < 16
           && std::abs(centre.green() - centre.blue()) < 16;
}

} // namespace

// Each test runs between init() and cleanup() with its own home directory, services, scripted
// panels and preferences. Most tests first put a password or a pairing in place, then call
// showPane(), because the pane's first texts are checked against that state, and then click its
// button or drive the manager or the sheet directly. Python child processes play the iPad against
// listeners and connections that live in this process, so the waits for them have to keep the
// event loop running.
class tst_OGDeviceSyncPreferenceModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void classSetUpCopiesTheApplicationPassword();
    void storeLeadsToPair();
    void pairOpensTheSheetAndTheCompanionPairs();
    void sheetCancelsAndBeeps();
    void sheetSaysWhenTheGuessesRanOut();
    void explanationFollowsTheConnection();
    void forgetCancelThenOK();
    void lastSyncDateReadsNeverThenADate();
    void listedInTheConfiguration();

private:
    // The pointer is borrowed: m_pane owns the pane, and the pointer dangles once m_pane is reset
    // or showPane() is called again.
    OGDeviceSyncPreferenceModule* showPane();
    void createKey(const QString& password);

    // cleanup() leaves the directory alone; the next init() replaces it, and the old one is
    // removed then.
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<DeviceSyncServices> m_deviceSync;
    // Tied to the pane's class set-up, which outlives a single pane. Held as a member so that a
    // test can call restart() and run the set-up a second time.
    std::optional<StartsAfresh<&OGDeviceSyncPreferenceModule::resetClassSetUpForTesting>> m_classSetUp;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGDeviceSyncPreferenceModule> m_pane;
    std::unique_ptr<QWidget> m_window;
};

void tst_OGDeviceSyncPreferenceModule::initTestCase()
{
    // One fixed style for the whole run, so that the screenshots do not vary with the desktop's
    // own style.
    QApplication::setStyle(QStringLiteral("Fusion"));
}

void tst_OGDeviceSyncPreferenceModule::init()
{
    m_deviceSync.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(moveToFreshHome(*m_home));
    // Asked for only after the move to the fresh home, and checked here so that a library that
    // fails to open stops the test before any pane is built.
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // New panels for each test, so that neither unused answers nor recorded prompts carry over
    // into the next one's counts.
    m_panels = std::make_unique<OGScriptedPasswordPanels>();
    m_classSetUp.emplace();
}

void tst_OGDeviceSyncPreferenceModule::cleanup()
{
    // A failed check returns from a test at once and can leave the sheet up, and
    // sheetSaysWhenTheGuessesRanOut ends with it still open. The sheet is cancelled while its
    // parent window still exists.
    if (auto* running = OGDevicePairingWindowController::runningController())
        running->cancel();
    // Lets work that the cancelling has queued run before the pane and window go.
    runEventLoopTurns();
    // The pane goes before the window. The window is the parent of the pane's view, and Qt deletes
    // children with their parent, so the other order would delete the view under a living pane.
    m_pane.reset();
    m_window.reset();
    m_panels.reset();
    // The library is closed through the services object, so that object has to be the last to go.
    m_deviceSync->closeLibrary();
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_deviceSync.reset();
}

OGDeviceSyncPreferenceModule* tst_OGDeviceSyncPreferenceModule::showPane()
{
    m_pane = std::make_unique<OGDeviceSyncPreferenceModule>(
        QVariantMap{{OGPreferenceModule::IdentifierKey, QStringLiteral("DeviceSync")}});
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("Device Sync"));
    // The view gets its parent before the window is shown: Qt shows existing children along with
    // their parent, but a child added to a visible window stays hidden until it is shown itself.
    m_pane->view()->setParent(m_window.get());
    m_window->resize(m_pane->view()->size());
    m_window->show();
    // QVERIFY leaves its function with a plain return, which does not compile in one that returns
    // a pointer, hence the lambda. A failure here is recorded, but showPane() carries on and still
    // returns the pane.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(m_window.get())); }();
    // No preferences window hosts the pane here, so the test calls the two installation hooks
    // itself, in order and with the view already in its window.
    m_pane->moduleWillInstallView();
    m_pane->moduleDidInstallView();
    return m_pane.get();
}

void tst_OGDeviceSyncPreferenceModule::createKey(const QString& password)
{
    m_panels->setPassword(password);
    QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
    // Creating the key may itself prompt. Those prompts are wiped so that a test counts only its
    // own; storeLeadsToPair relies on this when it expects exactly one after its first click.
    m_panels->clearPrompts();
}

void tst_OGDeviceSyncPreferenceModule::classSetUpCopiesTheApplicationPassword()
{
    OGKeychainManager& keychain = OGKeychainManager::sharedManager();
    QVERIFY_OK(keychain.setApplicationPassword(QStringLiteral("master")));
    QVERIFY(!keychain.isDeviceSyncPasswordStoredInKeychain());
    OGDeviceSyncPreferenceModule::initializeClass();
    QCOMPARE_OK(keychain.getDeviceSyncPassword(false), QStringLiteral("master"));

    // A device sync password of its own stays.
    QVERIFY_OK(keychain.setDeviceSyncPassword(QStringLiteral("older")));
    // Without the restart the second call might do nothing, and “older” would then survive without
    // the set-up ever having met it.
    m_classSetUp->restart();
    OGDeviceSyncPreferenceModule::initializeClass();
    QCOMPARE_OK(keychain.getDeviceSyncPassword(false), QStringLiteral("older"));
}

// The key exists but no device sync password does, which is the state in which the pane offers
// “Store…” in place of “Pair…”.
void tst_OGDeviceSyncPreferenceModule::storeLeadsToPair()
{
    createKey(QStringLiteral("master"));
    OGDeviceSyncPreferenceModule* pane = showPane();
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Store…"));
    QCOMPARE(pane->pairingStatusTextField()->text(), QStringLiteral("Not paired with an iPad"));
    QCOMPARE(pane->statusExplanatoryTextField()->text(), needsPassword());
    QVERIFY(isGrey(pane->statusLED()));
    Screenshot::write(m_window.get(), QStringLiteral("devicesync-pane-store"));

    // A cancelled panel stores nothing.
    m_panels->cancel(Panel::Authentication);
    // The panel's answer is scripted before the click, and the checks follow without a wait, so
    // the whole exchange has to be over when the click returns.
    QTest::mouseClick(pane->pairActionButton(), Qt::LeftButton);
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Store…"));
    QVERIFY(!OGKeychainManager::sharedManager().isDeviceSyncPasswordStoredInKeychain());

    // A wrong password is refused inside the panel; the right one is stored.
    m_panels->enterPassword(QStringLiteral("wrong"));
    m_panels->enterPassword(QStringLiteral("master"));
    QTest::mouseClick(pane->pairActionButton(), Qt::LeftButton);
    const auto prompts = m_panels->prompts();
    // Two prompts in all: the cancelled one and this one. The wrong password opens no third panel;
    // it shows up as the single alert recorded on the last prompt.
    QCOMPARE(prompts.size(), 2);
    QCOMPARE(prompts.last().requestReason, 12u);
    QCOMPARE(prompts.last().alerts.size(), 1);
    QCOMPARE_OK(OGKeychainManager::sharedManager().getDeviceSyncPassword(false), QStringLiteral("master"));
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Pair…"));
    QCOMPARE(pane->statusExplanatoryTextField()->text(), ReadyToPair);
    Screenshot::write(m_window.get(), QStringLiteral("devicesync-pane-pair"));
}

void tst_OGDeviceSyncPreferenceModule::pairOpensTheSheetAndTheCompanionPairs()
{
    QVERIFY_OK(OGKeychainManager::sharedManager().setDeviceSyncPassword(QStringLiteral("master")));
    OGDeviceSyncPreferenceModule* pane = showPane();
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Pair…"));
    int notifications = 0;
    // Registered before the click, so that a notification sent at any point of the pairing is
    // counted; exactly one is expected at the end.
    const auto observation = NotificationCenter::defaultCenter().addObserver(
        OGDevicePairing::PairingCompletedNotification, nullptr, [&](const Notification&) { ++notifications; });

    QTest::mouseClick(pane->pairActionButton(), Qt::LeftButton);
    OGDevicePairingWindowController* sheet = OGDevicePairingWindowController::runningController();
    QVERIFY(sheet);
    QTRY_COMPARE(ui::Sheet::attachedSheet(m_window.get()), sheet->window());
    const QString shown = sheet->passkeyField()->text();
    // Each of the four digits is followed by a space, the last one too, as in “4 7 1 9 ”. The
    // companion is sent the bare digits, “4719”, so the spaces are taken out of a copy further
    // down.
    QVERIFY2(QRegularExpression(QStringLiteral("^(\\d ){4}$")).match(shown).hasMatch(), qPrintable(shown));
    QCOMPARE(shown, sheet->pairing().passkey());
    QVERIFY(sheet->pairing().isListening());
    Screenshot::write(sheet->window(), QStringLiteral("devicesync-pairing-sheet"));

    // In place before the companion starts, so the signal cannot be missed. The spy keeps what it
    // recorded, so it can be read after the sheet has closed.
    QSignalSpy finished(sheet->window(), &QDialog::finished);
    QString digits = shown;
    digits.remove(QLatin1Char(' '));
    QProcess companion;
    companion.start(python(), {QStringLiteral(VARNOTH_COMPANION), QStringLiteral("pair"),
                               QString::number(sheet->pairing().port()), QStringLiteral("passkey:") + digits,
                               QStringLiteral("record:DEV-1:Anna’s iPad")});
    // The companion talks to a listener in this process, so the wait must keep the event loop
    // turning; a blocking wait for the child would leave it unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(OGDevicePairingWindowController::runningController() == nullptr, 60000);
    QTRY_VERIFY(ui::Sheet::attachedSheet(m_window.get()) == nullptr);
    QCOMPARE(finished.count(), 1);
    // The sheet ends with 1 after a pairing; sheetCancelsAndBeeps shows that cancelling ends it
    // with 0.
    QCOMPARE(finished.first().first().toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(companion.state() == QProcess::NotRunning, 60000);
    const QByteArray said = companion.readAllStandardOutput();
    // The companion was given two steps, the passkey and the device record, and each is answered
    // with an OK.
    QCOMPARE(said.count("OGDeviceSyncCommandOK"), 2);
    QVERIFY2(said.contains("\"handshake\": true"), said.constData());

    QCOMPARE(notifications, 1);
    QVERIFY(pane->pairedWithDevice());
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Forget…"));
    QCOMPARE(pane->pairingStatusTextField()->text(), QStringLiteral("Paired with Anna’s iPad"));
    QCOMPARE(pane->statusExplanatoryTextField()->text(), NotConnected);
    QVERIFY(isGreen(pane->statusLED()));
    // Pairing set the locator looking for the device.
    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    QCOMPARE(manager->deviceLocator()->desiredDeviceID(), QStringLiteral("DEV-1"));
    const QJsonObject stored = preferencesFile();
    QCOMPARE(stored.value(PairedIDKey).toString(), QStringLiteral("DEV-1"));
    QCOMPARE(stored.value(PairedNameKey).toString(), QStringLiteral("Anna’s iPad"));
    Screenshot::write(m_window.get(), QStringLiteral("devicesync-pane-paired"));
}

void tst_OGDeviceSyncPreferenceModule::sheetCancelsAndBeeps()
{
    QVERIFY_OK(OGKeychainManager::sharedManager().setDeviceSyncPassword(QStringLiteral("master")));
    OGDeviceSyncPreferenceModule* pane = showPane();
    // Starts at a value that neither cancelling (0) nor pairing (1) gives, so a callback that
    // never ran cannot pass for one that did.
    int code = -5;
    OGDevicePairingWindowController::beginDevicePairingSheet(m_window.get(), [&](int ended) { code = ended; });
    OGDevicePairingWindowController* sheet = OGDevicePairingWindowController::runningController();
    QTRY_COMPARE(ui::Sheet::attachedSheet(m_window.get()), sheet->window());
    // Copied now because the controller is gone by the time the port is tried again at the end.
    const quint16 port = sheet->pairing().port();

    const int beeps = ui::beepCount();
    QTest::mouseClick(sheet->helpButton(), Qt::LeftButton);
    QCOMPARE(ui::beepCount(), beeps + 1);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // Checked straight after the click, so the callback has to run within it; the controller
    // itself may take a few more turns of the event loop to go.
    QCOMPARE(code, 0);
    QTRY_VERIFY(OGDevicePairingWindowController::runningController() == nullptr);
    QVERIFY(!pane->pairedWithDevice());
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Pair…"));
    // Nobody listens any more.
    const ProcessResult late = runProcess(python(), {QStringLiteral(VARNOTH_COMPANION), QStringLiteral("pair"),
                                                     QString::number(port), QStringLiteral("passkey:1234")});
    // A refused connection shows that the listening socket is closed. The passkey given is never
    // looked at, since the companion gets no further than connecting.
    QVERIFY2(late.err.contains("Connection refused"), late.report().constData());
}

void tst_OGDeviceSyncPreferenceModule::sheetSaysWhenTheGuessesRanOut()
{
    QVERIFY_OK(OGKeychainManager::sharedManager().setDeviceSyncPassword(QStringLiteral("master")));
    showPane();
    OGDevicePairingWindowController::beginDevicePairingSheet(m_window.get());
    OGDevicePairingWindowController* sheet = OGDevicePairingWindowController::runningController();
    QTRY_COMPARE(ui::Sheet::attachedSheet(m_window.get()), sheet->window());
    QString previous = sheet->passkeyField()->text();
    // Four rounds of five wrong guesses, twenty in all. Each of the first three rounds ends with a
    // new passkey on the sheet, and the fourth with the sheet giving up.
    for (int round = 0; round < 4; ++round) {
        // Wrong digits that cannot be the passkey shown.
        QString wrong = previous;
        wrong.remove(QLatin1Char(' '));
        // Changing the first digit is enough: “4719” becomes “0719”, and “0382” becomes “1382”. It
        // is worked out anew each round from the passkey then showing.
        wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        // Read again each round, so the test does not depend on the listener keeping its port when
        // the passkey changes.
        QStringList steps{QString::number(sheet->pairing().port())};
        for (int i = 0; i < 5; ++i)
            steps << QStringLiteral("passkey:") + wrong;
        // The listener is ours: the event loop runs while the companion guesses.
        QProcess companion;
        companion.start(python(), QStringList{QStringLiteral(VARNOTH_COMPANION), QStringLiteral("pair")} + steps);
        QTRY_VERIFY_WITH_TIMEOUT(companion.state() == QProcess::NotRunning, 60000);
        QCOMPARE(companion.readAllStandardOutput().count("OGDeviceSyncCommandFailure"), 5);
        // After the last round no new passkey comes, and waiting for one would only time out.
        if (round < 3) {
            QTRY_VERIFY(sheet->passkeyField()->text() != previous);
            previous = sheet->passkeyField()->text();
        }
    }
    QTRY_VERIFY(sheet->statusField()->isVisible());
    QVERIFY(sheet->statusField()->text().contains(QStringLiteral("Too many wrong passkeys")));
    QVERIFY(!sheet->pairing().isListening());
    Screenshot::write(sheet->window(), QStringLiteral("devicesync-pairing-sheet-gave-up"));
}

void tst_OGDeviceSyncPreferenceModule::explanationFollowsTheConnection()
{
    QVERIFY_OK(OGKeychainManager::sharedManager().setDeviceSyncPassword(QStringLiteral("master")));
    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    auto owned = std::make_unique<TellingLocator>();
    // The manager takes ownership in the next step, so a plain pointer is kept to reach the
    // locator afterwards. It holds only as long as the manager keeps this locator.
    TellingLocator* locator = owned.get();
    // Replaced before the pairing is set, because pairing puts the manager's locator to work, and
    // it must be this silent one.
    manager->setDeviceLocator(std::move(owned));
    manager->pairedWithDeviceID(QStringLiteral("DEV-1"), QStringLiteral("Anna’s iPad"));
    OGDeviceSyncPreferenceModule* pane = showPane();
    QCOMPARE(pane->statusExplanatoryTextField()->text(), NotConnected);

    // The device: a BLIP peer on loopback that waits for the connection.
    QProcess device;
    device.start(python(), {QStringLiteral(VARNOTH_BLIP_PEER), QStringLiteral("serve")});
    QVERIFY(device.waitForReadyRead(30000));
    const QByteArray ready = device.readLine().trimmed();
    QVERIFY2(ready.startsWith("READY "), ready.constData());
    // “READY ” is six characters long, so a line such as “READY 54321” leaves “54321”, the port
    // the peer listens on. Telling the locator is what makes the manager connect.
    locator->tell(quint16(ready.mid(6).toUInt()));
    QTRY_VERIFY_WITH_TIMEOUT(manager->connected(), 30000);
    QTRY_COMPARE(pane->statusExplanatoryTextField()->text(), Syncing);
    Screenshot::write(m_window.get(), QStringLiteral("devicesync-pane-syncing"));

    // The device goes away: the pane follows without being reopened.
    device.kill();
    device.waitForFinished(5000);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->connected(), 30000);
    // Compared without a further wait, so the pane has to change its text by the time the manager
    // reports the connection gone. The button still reads “Forget…”, since losing the connection
    // does not end the pairing.
    QCOMPARE(pane->statusExplanatoryTextField()->text(), NotConnected);
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Forget…"));
}

void tst_OGDeviceSyncPreferenceModule::forgetCancelThenOK()
{
    QVERIFY_OK(OGKeychainManager::sharedManager().setDeviceSyncPassword(QStringLiteral("master")));
    // Stored by hand, as no sync runs here, so that forgetting the device has a date to remove.
    UserDefaults::standardUserDefaults().setObject(LastSyncDateKey,
                                                   QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC));
    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    manager->pairedWithDeviceID(QStringLiteral("DEV-1"), QStringLiteral("Anna’s iPad"));
    OGDeviceSyncPreferenceModule* pane = showPane();

    DialogScript dialogs;
    dialogs.answer("Cancel");
    QTest::mouseClick(pane->pairActionButton(), Qt::LeftButton);
    // The count runs over the life of the DialogScript, which is why the second click further down
    // waits for 2.
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(!ui::Sheet::attachedSheet(m_window.get()));
    const DialogScript::Record alert = dialogs.records().at(0);
    QCOMPARE(alert.kind, ui::DialogKind::AlertSheet);
    QCOMPARE(alert.window.data(), m_window.get());
    QCOMPARE(alert.message, QStringLiteral("Really forget this device?"));
    QCOMPARE(alert.informativeText,
             QStringLiteral("If you continue, Varnoth will no longer sync data with Anna’s iPad."));
    QCOMPARE(alert.buttons, (QStringList{"OK", "Cancel"}));
    // Cancelling must change nothing: not the manager, not the button, and not the file on disk.
    QVERIFY(manager->isPairedWithDevice());
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Forget…"));
    QVERIFY(preferencesFile().contains(PairedIDKey));

    dialogs.answer("OK");
    QTest::mouseClick(pane->pairActionButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(2));
    QTRY_VERIFY(!manager->isPairedWithDevice());
    QVERIFY(!pane->pairedWithDevice());
    QCOMPARE(pane->pairActionButton()->text(), QStringLiteral("Pair…"));
    QCOMPARE(pane->pairingStatusTextField()->text(), QStringLiteral("Not paired with an iPad"));
    // The device sync password outlives the forgetting, so the pane goes back to “Pair…” and not
    // to “Store…”.
    QCOMPARE(pane->statusExplanatoryTextField()->text(), ReadyToPair);
    const QJsonObject stored = preferencesFile();
    for (const QString& key : {PairedIDKey, PairedNameKey, LastSyncDateKey})
        QVERIFY2(!stored.contains(key), qPrintable(key));
}

void tst_OGDeviceSyncPreferenceModule::lastSyncDateReadsNeverThenADate()
{
    OGDeviceSyncPreferenceModule* pane = showPane();
    QCOMPARE(pane->lastSyncDateTextField()->text(), QStringLiteral("Never"));
    // The first pane and its window go before device sync is relaunched, so nothing on screen
    // still refers to the earlier services.
    m_pane.reset();
    m_window.reset();

    const QDateTime synced(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
    m_deviceSync->relaunchDeviceSync();
    // Stored before the new pane is shown, so the pane has to find the date when it is built or
    // installed, not through a later change.
    UserDefaults::standardUserDefaults().setObject(LastSyncDateKey, synced);
    pane = showPane();
    QCOMPARE(pane->lastSyncDate(), synced);
    const QString expected = OGDateFormatter().stringFromDate(synced);
    // Were the formatter to return nothing, an empty field would match it and the comparison below
    // would prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(pane->lastSyncDateTextField()->text(), expected);
}

void tst_OGDeviceSyncPreferenceModule::listedInTheConfiguration()
{
    StartsAfresh<&OGPreferenceModule::resetClassTableForTesting> moduleClasses;
    // The configuration names its modules by class name, so the class is registered before the
    // dictionary is turned into a module.
    OGDeviceSyncPreferenceModule::registerModuleClass();
    QVariantMap entry;
    for (const QVariant& value : OGPreferenceModule::readModulesConfiguration())
        if (OGPreferenceModule::principalClassName(value.toMap()) == OGDeviceSyncPreferenceModule::ClassName)
            entry = value.toMap();
    // The entry stays empty when no configured module names this class, so this check is what
    // shows that the pane is listed.
    QVERIFY(!entry.isEmpty());
    auto module = OGPreferenceModule::preferenceModuleWithConfigurationDictionary(entry);
    // The cast gives null both for a missing module and for one of another class, so one check
    // covers both.
    QVERIFY(qobject_cast<OGDeviceSyncPreferenceModule*>(module.get()));
    QVERIFY(!ui::Images::named(entry.value(OGPreferenceModule::IconKey).toString()).isNull());
}

VARNOTH_TEST_MAIN(tst_OGDeviceSyncPreferenceModule)
#include "tst_OGDeviceSyncPreferenceModule.moc"
