// The sync account from end to end, as a person uses it: library A in this
// process, with the real preferences window and its real configuration,
// driven with QTest input only; library B the real Varnoth program, given
// nothing but A's preferences file and keychain file. Both sync through the
// test server on 127.0.0.1, whose state and request log the test reads.
#include "shell/OGPreferencesWindowController.h"

#include "DravikSync/DravikTestServer.h"
#include "appkit/windows/OGPreferenceModule.h"
#include "model/OGDravikSyncSettings.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "platform/core/UserDefaults.h"
#include "platform/keychain/KeychainFileBackend.h"
#include "platform/ui/Sheet.h"
#include "store/OGDravikSyncBinding.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/PreferencesServices.h"
#include "support/StoredPreferences.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <csignal>
#include <sqlite3.h>

namespace syncendtoend {

// The address serves as the sign-up name, as the key for finding the user in the server's state,
// and as the start of the guids of synced notes, so the later checks all depend on this one value.
const QString Email = QStringLiteral("someone@example.org");
const QString FirstPassword = QStringLiteral("first secret");
// It must differ from the first password, or the check after Change Password… would pass without
// any change.
const QString SecondPassword = QStringLiteral("second secret");

// The folders of library B: a home, configuration and the XDG folders of its own.
struct ProgramFolders
{
    // Deleted with everything in it when the struct goes out of scope, so a program using these
    // folders has to be stopped before that.
    QTemporaryDir root;
    QString path(const QString& name) const { return root.filePath(name); }
    QString home() const { return path(QStringLiteral("home")); }
    // The library lives in the data folder, which the keychain file already made.
    QString storePath() const
    {
        // make() creates this path only as far as the Varnoth folder. The rest appears once the
        // program has made its library, and until then itemsNamed() answers -1.
        return path(QStringLiteral("xdg_data_home/Varnoth/Database.varnothstorage/Contents/Database/Database.sqlite"));
    }
    QString defaultsPath() const { return path(QStringLiteral("config/Varnoth/com.orlenwick.varnoth4.plist")); }
    QString keychainPath() const
    {
        return path(QStringLiteral("xdg_data_home/Varnoth/") + KeychainFileBackend::FileName);
    }

    // Has to run before any file is copied to defaultsPath() or keychainPath(), because
    // QFile::copy does not create missing folders. A folder that already exists counts as success
    // for mkpath.
    bool make() const
    {
        for (const char* name : {"home", "config/Varnoth", "xdg_data_home/Varnoth", "xdg_cache_home", "xdg_state_home",
                                 "xdg_runtime_dir"}) {
            if (!QDir().mkpath(path(QString::fromLatin1(name))))
                return false;
        }
        // The XDG rules want the runtime folder open to its owner alone, mode 0700, and mkpath by
        // itself would leave the permissions to the umask.
        return QFile::setPermissions(path(QStringLiteral("xdg_runtime_dir")),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment environment() const
    {
        // Starts from the test's own environment, so that things such as PATH and library paths
        // carry over, then replaces what would lead the program to the user's own folders.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        // The folder is the variable's name in lower case: XDG_DATA_HOME becomes
        // root/xdg_data_home. The names must match the list in make(). XDG_CONFIG_HOME stands
        // outside the loop because its folder is called config.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(name), path(QString::fromLatin1(name).toLower()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND"), QStringLiteral("file"));
        // Without the address the program does not inherit the session bus of the desktop or the
        // test runner.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return environment;
    }
};

// Items of that name in a library file, read while its program runs; -1
// when the file cannot be read yet.
qint64 itemsNamed(const QString& storePath, const QString& name)
{
    // Returns before SQLite is involved at all while the program has not yet made its library.
    if (!QFileInfo::exists(storePath))
        return -1;
    // Both the handle and the count start at "nothing known". If the open or the prepare fails,
    // for instance because the ZITEM table is not there yet, count stays -1, which a caller can
    // tell from a true 0.
    sqlite3* db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The running program may hold a lock while it writes, so SQLite retries for up to a
        // second before it reports busy. A read that still fails gives -1, and the caller's next
        // poll tries again.
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ZITEM WHERE ZNAME = ?", -1, &statement, nullptr)
            == SQLITE_OK) {
            const QByteArray utf8 = name.toUtf8();
            // Parameters count from 1. The length is given in bytes of UTF-8, not in characters,
            // and SQLITE_TRANSIENT makes SQLite take its own copy.
            sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int64(statement, 0);
        }
        // Finalizing a null statement does nothing, so this also serves the path where the prepare
        // failed.
        sqlite3_finalize(statement);
    }
    // Runs after a failed open too, since SQLite usually hands out a handle even then and it has
    // to be released.
    sqlite3_close(db);
    return count;
}

// Searches the whole tree below root by object name. A null root gives null, so a missing pane or
// sheet travels on to typeInto() or click(), which report it as a missing field or button.
template <typename T> T* named(QObject* root, const QString& name)
{
    return root ? root->findChild<T*>(name) : nullptr;
}

// The title has to match exactly, including the "…" character where the button has one. Hidden
// buttons are passed over, because findChildren also returns widgets that are not on the screen.
// The result is null when nothing fits.
QAbstractButton* buttonTitled(QWidget* root, const QString& title)
{
    if (!root)
        return nullptr;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->text() == title && button->isVisible())
            return button;
    }
    return nullptr;
}

// Types into a field as a person does, then leaves it with Tab, which ends
// the editing and commits the text.
void typeInto(QLineEdit* field, const QString& text)
{
    // A failed check in a helper like this one records the failure and returns from the helper
    // alone; the caller's next statement still runs.
    QVERIFY2(field, "no such field");
    field->setFocus(Qt::TabFocusReason);
    // Selecting everything and pressing Backspace empties the field first; otherwise the keys
    // would be added to text already there, such as the address the sign-up sheet comes with.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
}

void click(QAbstractButton* button)
{
    QVERIFY2(button, "no such button");
    // A mouse click on a disabled button would simply do nothing, and the test would then fail
    // much later in some wait. This check names the button at once.
    QVERIFY2(button->isEnabled(), qPrintable(button->text() + QStringLiteral(" is disabled")));
    QTest::mouseClick(button, Qt::LeftButton);
}

// The user of the account in the server's state; empty when it has none.
QVariantMap serverUser(DravikTestServer& server, const QString& email)
{
    // Each call asks the server again and returns a copy of what it said, so waitFor() loops see
    // changes while a map kept from an earlier call does not.
    for (const QVariant& user : server.control("GET", QStringLiteral("/_control/state")).value("users").toList()) {
        if (user.toMap().value("email").toString() == email)
            return user.toMap();
    }
    return {};
}

} // namespace syncendtoend

using namespace syncendtoend;

// There is one long test function because each step starts from the account, switch and dialogs
// that the step before left behind. The steps cannot be reordered or run alone.
class tst_SyncAccountEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoLibrariesShareOneAccount();

private:
    QWidget* pane() const;
    QWidget* paneWindow() const;
    void clickPaneButton(const QString& title);
    void clickSwitch();
    bool requested(const QString& method, const QString& pathPart);
    // Waits for the maintenance sheet's operation to end, then clicks Done.
    void closeMaintenance(QDialog* maintenance);

    DravikTestServer m_server;
    // Held as optionals so that they come to life in initTestCase(), after the server is up, and
    // end in the order cleanupTestCase() chooses instead of the order of the members.
    std::optional<LibraryServices> m_library;
    std::optional<PreferencesServices> m_preferences;
    std::optional<StartsAfresh<&OGPreferencesWindowController::resetShared>> m_preferencesWindow;
    QTemporaryDir m_home;
};

void tst_SyncAccountEndToEnd::initTestCase()
{
    QVERIFY(m_server.start());
    // The engines poll every second, so that a change travels in a moment.
    m_server.control("POST", QStringLiteral("/_control/config"), {{"refresh_interval", 1}});
    m_library.emplace();
    // The move comes before the store coordinator is first asked for here, so that the library
    // opens in the fresh home.
    QVERIFY(moveToFreshHome(m_home));
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    m_preferences.emplace();
    m_preferencesWindow.emplace();
    OGPreferencesWindowController::registerPreferenceModuleClasses();
}

void tst_SyncAccountEndToEnd::cleanupTestCase()
{
    // Takes things down in the reverse order of initTestCase(): the window first, then the
    // preferences, then the library.
    m_preferencesWindow.reset();
    m_preferences.reset();
    // Empty when initTestCase() stopped at the server's start, since QTest calls this function
    // even then.
    if (m_library)
        m_library->closeLibrary();
    m_library.reset();
}

QWidget* tst_SyncAccountEndToEnd::paneWindow() const
{
    return OGPreferencesWindowController::sharedPreferencesWindowController().window();
}

QWidget* tst_SyncAccountEndToEnd::pane() const
{
    // Asked for anew at every use, as the current module changes with the toolbar. Null while
    // there is no module, which named() and buttonTitled() accept.
    OGPreferenceModule* module = OGPreferencesWindowController::sharedPreferencesWindowController().currentModule();
    return module ? module->view() : nullptr;
}

void tst_SyncAccountEndToEnd::clickPaneButton(const QString& title)
{
    click(buttonTitled(pane(), title));
}

void tst_SyncAccountEndToEnd::clickSwitch()
{
    // The same click turns syncing on or off, depending on the present state, so callers wait for
    // syncIsEnabled() to reach the value they expect before they go on.
    click(named<QAbstractButton>(pane(), QStringLiteral("syncSwitch")));
}

// Looks through all that the server has logged since the log was last cleared. The method must be
// equal, while the path need only contain the given part.
bool tst_SyncAccountEndToEnd::requested(const QString& method, const QString& pathPart)
{
    for (const QVariant& request :
         m_server.control("GET", QStringLiteral("/_control/requests")).value("requests").toList()) {
        const QVariantMap r = request.toMap();
        if (r.value("method").toString() == method && r.value("path").toString().contains(pathPart))
            return true;
    }
    return false;
}

void tst_SyncAccountEndToEnd::closeMaintenance(QDialog* maintenance)
{
    QVERIFY(maintenance);
    auto* done = named<QAbstractButton>(maintenance, QStringLiteral("maintenanceDoneButton"));
    QVERIFY(done);
    // Done becomes enabled when the operation ends, which may take several requests to the server;
    // hence the long limit of 90 seconds.
    QVERIFY(waitFor([&] { return done->isEnabled(); }, 90000));
    click(done);
    // The sheet must be gone from the window before the caller uses the pane again or opens the
    // next sheet.
    QVERIFY(waitFor([&] { return !ui::Sheet::attachedSheet(paneWindow()); }, 10000));
}

void tst_SyncAccountEndToEnd::twoLibrariesShareOneAccount()
{
    DialogScript dialogs;
    OGPreferencesWindowController& preferences = OGPreferencesWindowController::sharedPreferencesWindowController();
    preferences.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(preferences.window()));
    QAction* syncItem = preferences.toolbarAction(QStringLiteral("Sync"));
    QVERIFY(syncItem);
    // Clicks the button the toolbar shows for the action instead of triggering the action, to keep
    // to the input a person has.
    QTest::mouseClick(preferences.toolbar()->widgetForAction(syncItem), Qt::LeftButton);
    // The fields of the pane are looked up next, so the switch of modules has to be complete:
    // animation over, and the Sync module current.
    QVERIFY(waitFor(
        [&] {
            return !preferences.isAnimating() && preferences.currentModule()
                   && preferences.currentModule()->identifier() == QStringLiteral("Sync");
        },
        10000));

    // 1. The server, the account's address and a password.
    typeInto(named<QLineEdit>(pane(), QStringLiteral("serverField")), m_server.base());
    typeInto(named<QLineEdit>(pane(), QStringLiteral("userNameField")), Email);
    typeInto(named<QLineEdit>(pane(), QStringLiteral("passwordField")), FirstPassword);
    // Shows that leaving the field with Tab was enough to store the address, with no separate
    // save.
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey),
             m_server.base());

    // 2. Sign Up… → Sign Up: the sheet comes with the address, takes the
    // password again, and closes once the server made the account.
    // A driver whose dialog closes later waits for it: a dialog still open
    // after its answer would take the next one.
    dialogs.answer([&](QDialog* sheet) {
        Screenshot::write(sheet, QStringLiteral("sync-e2e-signup"));
        typeInto(named<QLineEdit>(sheet, QStringLiteral("signupPasswordField")), FirstPassword);
        click(named<QAbstractButton>(sheet, QStringLiteral("signupButton")));
        QVERIFY(waitFor([&] { return !ui::isDialogOpen(sheet); }, 40000));
    });
    clickPaneButton(QStringLiteral("Sign Up…"));
    QVERIFY(dialogs.waitForDialogs(1));
    QVERIFY(waitFor([&] { return !ui::Sheet::attachedSheet(paneWindow()); }, 40000));
    QVERIFY(!serverUser(m_server, Email).isEmpty());
    // The account's address reaches the settings through the sign-up alone; the test never sets it
    // directly.
    QCOMPARE(OGDravikSyncSettings::syncUserID(), Email);

    // 3. Syncing on.
    clickSwitch();
    QVERIFY(waitFor([] { return OGDravikSyncSettings::syncIsEnabled(); }, 30000));
    Screenshot::write(paneWindow(), QStringLiteral("sync-e2e-on"));

    // 4. Show Clients…: this computer alone.
    int clientRows = -1;
    QString clientText;
    // Used twice, once with one client and once with two. clientRows is -1 until the sheet has
    // been read, and the waits look for a value of 0 or more, so it must be set back to -1 before
    // the second use.
    const auto readClients = [&](QDialog* sheet) {
        auto* list = sheet->findChild<QAbstractItemView*>();
        // A sheet without a list leaves -1, and the wait after it then runs out. In clientText a
        // bar follows each cell, so a row with cells x and y reads "x|y|".
        clientRows = list && list->model() ? list->model()->rowCount() : -1;
        clientText.clear();
        for (int row = 0; list && row < clientRows; ++row) {
            for (int column = 0; column < list->model()->columnCount(); ++column)
                clientText += list->model()->index(row, column).data().toString() + u'|';
        }
        Screenshot::write(sheet, QStringLiteral("sync-e2e-clients-%1").arg(clientRows));
        click(named<QAbstractButton>(sheet, QStringLiteral("clientsDoneButton")));
    };
    // The answer is queued before the click, because the sheet may open, and ask for its driver,
    // while the click is still being handled.
    dialogs.answer(readClients);
    clickPaneButton(QStringLiteral("Show Clients…"));
    QVERIFY(waitFor([&] { return clientRows >= 0; }, 30000));
    QCOMPARE(clientRows, 1);
    QVERIFY2(clientText.contains(QStringLiteral("This computer")), qPrintable(clientText));

    // 5. Forgot Password… → Reset: the server records the mail.
    dialogs.answer(QStringLiteral("Reset")).answer(QStringLiteral("OK"));
    clickPaneButton(QStringLiteral("Forgot Password…"));
    // The records add up over the whole test: sign-up is 1, the clients sheet 2, the Reset
    // question 3 and the message closed with OK 4. A dialog added to an earlier step shifts this
    // number and the 6 further down.
    QVERIFY(waitFor([&] { return dialogs.records().size() >= 4; }, 30000));
    QVERIFY(
        m_server.control("GET", QStringLiteral("/_control/state")).value("password_resets").toList().contains(Email));

    // 6. Manage Account… → Change Password…: the sheet closes after the
    // server took the new password; the maintenance sheet is then done.
    QPointer<QDialog> maintenance;
    // Handing over leaves the sheet open for the test to drive, as its buttons open further
    // dialogs. The QPointer turns null by itself if the sheet is deleted.
    dialogs.handOver([&](QDialog* sheet) { maintenance = sheet; });
    clickPaneButton(QStringLiteral("Manage Account…"));
    QVERIFY(waitFor([&] { return !maintenance.isNull(); }, 10000));
    Screenshot::write(maintenance, QStringLiteral("sync-e2e-maintenance"));
    dialogs.answer([&](QDialog* change) {
        Screenshot::write(change, QStringLiteral("sync-e2e-change-password"));
        typeInto(named<QLineEdit>(change, QStringLiteral("newPasswordField")), SecondPassword);
        click(named<QAbstractButton>(change, QStringLiteral("changePasswordButton")));
        QVERIFY(waitFor([&] { return !ui::isDialogOpen(change); }, 40000));
    });
    click(buttonTitled(maintenance, QStringLiteral("Change Password…")));
    // The maintenance sheet is record 5 and the password sheet record 6, so last() in the next
    // line is the password sheet.
    QVERIFY(dialogs.waitForDialogs(6));
    QVERIFY(waitFor([&] { return !ui::isDialogOpen(dialogs.records().last().dialog); }, 40000));
    closeMaintenance(maintenance);
    QCOMPARE(serverUser(m_server, Email).value("password").toString(), SecondPassword);

    // A note saved in A reaches the server.
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    QString noteGuid;
    {
        // The context lives only in this block; the guid is copied out after the save for the
        // checks that follow.
        OGManagedObjectContext context(coordinator);
        auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
        QVERIFY(note);
        note->setName(QStringLiteral("Written in A"));
        QVERIFY(context.save().has_value());
        noteGuid = note->value(u"guid").toString();
    }
    QVERIFY(noteGuid.startsWith(Email + u':'));
    QVERIFY(
        waitFor([&] { return serverUser(m_server, Email).value("live_guids").toList().contains(noteGuid); }, 60000));

    // Library B: the real program with A's preferences file and keychain file.
    UserDefaults::standardUserDefaults().synchronize();
    // Declared before the process and its guard, so that it is destroyed after them and the
    // folders outlive the program.
    ProgramFolders b;
    QVERIFY(b.make());
    // Both copies have to be in place before the program starts, since they are all it is given to
    // find the account and its password.
    QVERIFY(QFile::copy(UserDefaults::standardUserDefaults().filePath(), b.defaultsPath()));
    QVERIFY(QFile::copy(KeychainFileBackend::defaultPath(), b.keychainPath()));
    QProcess varnoth;
    varnoth.setProcessEnvironment(b.environment());
    // B's error output shows up among the test's own, which helps when a wait for B runs out.
    varnoth.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    varnoth.start(QStringLiteral(VARNOTH_EXECUTABLE), QStringList{});
    QVERIFY2(varnoth.waitForStarted(10000), qPrintable(varnoth.errorString()));
    // A failed QVERIFY returns from the test at once; the guard then stops B on that path as well.
    // After the normal quit further down it finds the process not running and does nothing.
    const auto stopB = qScopeGuard([&varnoth] {
        if (varnoth.state() == QProcess::NotRunning)
            return;
        varnoth.kill();
        varnoth.waitForFinished(5000);
    });
    // It signs in at launch and fetches A's note.
    QVERIFY2(
        waitFor([&] { return itemsNamed(b.storePath(), QStringLiteral("Written in A")) == 1; }, 120000),
        qPrintable(
            QStringLiteral("A's note did not reach library B; the server saw:\n")
            + m_server.requestLines().mid(std::max<qsizetype>(0, m_server.requestLines().size() - 40)).join(u'\n')));

    // A text file handed to B by a second start arrives in A.
    const QString text = b.path(QStringLiteral("home/Written in B.txt"));
    {
        // The block closes the file, and so writes its text out, before the second process is
        // started with its path.
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Hello from library B\n");
    }
    QProcess second;
    // The same folders as the first start, so that it meets the running B and not a library of its
    // own.
    second.setProcessEnvironment(b.environment());
    second.start(QStringLiteral(VARNOTH_EXECUTABLE), {text});
    // This second process is expected to end by itself with status 0 while the first runs on.
    // exitCode() means something only once it has finished.
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    const QString storeA = OGPersistentStoreManager::sharedManager().existingStorePath();
    // The item carries the file's name without ".txt". A count of -1 or 0 keeps the wait going,
    // and so would 2, so a doubled item fails the test.
    QVERIFY2(waitFor([&] { return itemsNamed(storeA, QStringLiteral("Written in B")) == 1; }, 120000),
             "B's text did not reach library A");

    // Show Clients… in A: both computers.
    clientRows = -1;
    dialogs.answer(readClients);
    clickPaneButton(QStringLiteral("Show Clients…"));
    QVERIFY(waitFor([&] { return clientRows >= 0; }, 30000));
    QCOMPARE(clientRows, 2);

    // B quits as asked, with status 0.
    QCOMPARE(::kill(pid_t(varnoth.processId()), SIGTERM), 0);
    QVERIFY(varnoth.waitForFinished(60000));
    // A process that SIGTERM simply ended would be reported as CrashExit. NormalExit with code 0
    // shows that B handled the signal and left in its own way.
    QCOMPARE(varnoth.exitStatus(), QProcess::NormalExit);
    QCOMPARE(varnoth.exitCode(), 0);
    // Read again after B has ended, by a separate Python process, to show that the note is in the
    // file B left behind.
    const auto fromB = runPython(QStringLiteral("import sqlite3, sys\n"
                                                "db = sqlite3.connect(sys.argv[1])\n"
                                                "print(db.execute(\"SELECT COUNT(*) FROM ZITEM WHERE ZNAME = "
                                                "'Written in A'\").fetchone()[0])\n"),
                                 {b.storePath()});
    QVERIFY2(fromB.ok(), fromB.report().constData());
    QCOMPARE(fromB.out.trimmed(), QByteArray("1"));

    // A again. 1. Off: the server sees the sign-out, the file says NO.
    m_server.control("DELETE", QStringLiteral("/_control/requests"));
    // The request log was cleared just before, so the sign-out found below can only come from this
    // click.
    clickSwitch();
    QVERIFY(waitFor([] { return !OGDravikSyncSettings::syncIsEnabled(); }, 30000));
    QVERIFY(
        waitFor([&] { return requested(QStringLiteral("DELETE"), QStringLiteral("/users/sign_out.json")); }, 30000));
    UserDefaults::standardUserDefaults().synchronize();
    QCOMPARE(storedPreferences().value(OGDravikSyncSettings::SyncEnabledKey).toBool(), false);
    Screenshot::write(paneWindow(), QStringLiteral("sync-e2e-off"));

    // 2. On again.
    clickSwitch();
    QVERIFY(waitFor([] { return OGDravikSyncSettings::syncIsEnabled(); }, 30000));

    // 3. Reset Sync Data…: the log empties (seen while the sign-out after
    // the deletion is held at the server), then fills again from A.
    m_server.control("POST", QStringLiteral("/_control/hold"),
                     {{"method", "DELETE"}, {"path", "/users/sign_out.json"}, {"count", 1}});
    // The answers are used in the order the dialogs open: the maintenance sheet first, then the
    // question that Reset Sync Data… asks.
    dialogs.handOver([&](QDialog* sheet) { maintenance = sheet; }).answer(QStringLiteral("Reset"));
    clickPaneButton(QStringLiteral("Manage Account…"));
    QVERIFY(waitFor([&] { return !maintenance.isNull(); }, 10000));
    click(buttonTitled(maintenance, QStringLiteral("Reset Sync Data…")));
    // The held sign-out keeps A waiting between the deletion and the new upload. Without it the
    // log could be full again before the test had looked at it.
    QVERIFY(waitFor([&] { return m_server.heldRequests() == 1; }, 30000));
    QCOMPARE(serverUser(m_server, Email).value("xactions").toList().size(), 0);
    Screenshot::write(maintenance, QStringLiteral("sync-e2e-resetting"));
    // Must come before closeMaintenance(), which waits for the operation to end, and that
    // operation is waiting for this very request.
    m_server.control("POST", QStringLiteral("/_control/release"));
    closeMaintenance(maintenance);
    // The same guid has to come back, so the log was filled from the note A already had. On
    // failure the message shows the last 40 requests: of 100 lines it starts at index 60, of 12 at
    // 0.
    QVERIFY2(
        waitFor([&] { return serverUser(m_server, Email).value("live_guids").toList().contains(noteGuid); }, 90000),
        qPrintable(
            QStringLiteral("the server's log did not fill again from A; the server saw:\n")
            + m_server.requestLines().mid(std::max<qsizetype>(0, m_server.requestLines().size() - 40)).join(u'\n')));

    // 4. Delete Account…: no user on the server, no account in the
    // preferences or the keychain, and no error shown on the way.
    dialogs.handOver([&](QDialog* sheet) { maintenance = sheet; }).answer(QStringLiteral("Delete Account"));
    clickPaneButton(QStringLiteral("Manage Account…"));
    QVERIFY(waitFor([&] { return !maintenance.isNull(); }, 10000));
    click(buttonTitled(maintenance, QStringLiteral("Delete Account…")));
    QVERIFY(waitFor([&] { return serverUser(m_server, Email).isEmpty(); }, 60000));
    closeMaintenance(maintenance);
    // Asked once more after the sheet has closed, to show that ending the operation did not bring
    // the user back.
    QVERIFY(serverUser(m_server, Email).isEmpty());
    // The server's side and A's own settings change at different moments, so the local address
    // gets a wait of its own before the preferences file is read.
    QVERIFY(waitFor([] { return OGDravikSyncSettings::syncUserID().isEmpty(); }, 30000));
    UserDefaults::standardUserDefaults().synchronize();
    const QJsonObject stored = storedPreferences();
    QVERIFY(!stored.contains(OGDravikSyncSettings::SyncAccountUserNameKey));
    QCOMPARE(stored.value(OGDravikSyncSettings::SyncEnabledKey).toBool(), false);
    QFile keychain(KeychainFileBackend::defaultPath());
    // The keychain file itself has to remain; only the account's entry goes. The raw bytes are
    // searched for the address.
    QVERIFY(keychain.open(QIODevice::ReadOnly));
    QVERIFY2(!keychain.readAll().contains(Email.toUtf8()), "the keychain still holds the account's password");
    Screenshot::write(paneWindow(), QStringLiteral("sync-e2e-deleted"));

    // Goes over the dialogs of the whole test, not just those of the deletion, so an error shown
    // in an early step fails here too.
    for (const DialogScript::Record& record : dialogs.records())
        QVERIFY2(!record.informativeText.contains(QStringLiteral("(server error")),
                 qPrintable(QStringLiteral("an error was shown: ") + record.message));
    QVERIFY2(dialogs.failures().isEmpty(), qPrintable(dialogs.failures().join(u'\n')));
}

VARNOTH_TEST_MAIN(tst_SyncAccountEndToEnd)
#include "tst_SyncAccountEndToEnd.moc"
