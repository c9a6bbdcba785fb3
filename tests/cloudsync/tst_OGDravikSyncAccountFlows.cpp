#include "cloudsync/OGDravikSyncAccountMaintenance.h"
#include "cloudsync/OGDravikSyncAccountModel.h"
#include "cloudsync/OGDravikSyncPasswordChange.h"
#include "cloudsync/OGDravikSyncSignup.h"

#include "store/OGDravikSyncBinding.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestServices.h"

#include "DravikSync/DravikTestServer.h"
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "model/OGDravikSyncSettings.h"
#include "model/OGInterfaceServices.h"
#include "platform/core/ManualClock.h"
#include "platform/core/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/ui/Strings.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

const QString NoServerText = QStringLiteral("No sync server is set.");

// The request line of the deletion of an account's data, its address escaped in the path.
QString deleteAllDataLine(const QString& email)
{
    return QStringLiteral("DELETE /client_apps/%1/users/%2/delete_all_data.json")
        .arg(OGDravikSyncBinding::ApplicationIdentifier, QString(email).replace(u'@', QStringLiteral("%40")));
}

// An operation's answer, heard once.
struct Answer
{
    int calls = 0;
    bool success = false;
    std::optional<Error> error;

    auto completion()
    {
        return [this](bool ok, const std::optional<Error>& failure) {
            ++calls;
            success = ok;
            error = failure;
        };
    }
    auto sink()
    {
        return [this](const Error& failure) {
            ++calls;
            error = failure;
        };
    }
    bool wait(int timeoutMs = 30000)
    {
        return waitFor([this] { return calls > 0; }, timeoutMs);
    }
};

} // namespace

class OGDravikSyncAccountFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void switchOnThatCannotStart_data();
    void switchOnThatCannotStart();
    void switchOnOffAndTheAccountWhileOn();
    void everyFlowWithoutAServer_data();
    void everyFlowWithoutAServer();
    void signUp();
    void validity_data();
    void validity();
    void passwordChangeRefused();
    void passwordChangeWhileSyncing();
    void serverErrorWithATextBody();
    void clientsAndPasswordResetMail();
    void clientRows();
    void lastSeenText_data();
    void lastSeenText();
    void resetWithTheSwitchOff();
    void resetDuringASync();
    void resetRightAfterALogIn();
    void deletionRefused();
    void completedDeletion_data();
    void completedDeletion();
    void serverChangeNote();
    void serverFieldTakesOnlyWebAddresses_data();
    void serverFieldTakesOnlyWebAddresses();
    void failuresSayWhoseTheyAre_data();
    void failuresSayWhoseTheyAre();

private:
    OGDravikSyncBinding& binding() { return OGDravikSyncBinding::sharedBinding(); }
    void openLibrary();
    void setServerSetting(const QString& url);
    // An account on the server, stored as this computer's with its password.
    void storeAccount(const QString& email, const QString& password, bool enabled);
    std::optional<QString> keychainPassword(const QString& email);
    // Switches the model on and waits for the switch.
    bool switchOn(OGDravikSyncAccountModel& model);
    QVariantList requests();
    QVariantMap serverUser(const QString& email);
    static QString basicUser(const QVariantMap& request);

    std::unique_ptr<QTemporaryDir> m_root;
    TestServices m_services;
    DebugSwitchServices m_debugSwitches;
    std::optional<LibraryServices> m_library;
    std::unique_ptr<DravikTestServer> m_server;
    std::shared_ptr<ManualClock> m_clock;
    QList<Error> m_presented;
    int m_libraries = 0;
};

void OGDravikSyncAccountFlowsTest::initTestCase()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_server = std::make_unique<DravikTestServer>();
    QVERIFY(m_server->start());
    m_services.install(&OGInterfaceServices::setErrorPresenter, [this](const Error& error) { m_presented << error; });
}

void OGDravikSyncAccountFlowsTest::cleanupTestCase()
{
    m_services.end();
    m_server.reset();
}

void OGDravikSyncAccountFlowsTest::init()
{
    m_server->control("POST", QStringLiteral("/_control/reset"));
    m_presented.clear();
    m_clock = std::make_shared<ManualClock>();
    openLibrary();
}

void OGDravikSyncAccountFlowsTest::cleanup()
{
    m_library.reset();
}

// A fresh data folder and keychain, the library opened through the shared
// store manager, the binding on the test's clock, and the server named by
// the pane's own setting.
void OGDravikSyncAccountFlowsTest::openLibrary()
{
    m_library.emplace();
    const QString home = m_root->filePath(QStringLiteral("home%1").arg(++m_libraries));
    QVERIFY(QDir().mkpath(home + "/data"));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    Keychain::resetShared(Keychain::BackendChoice::File);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : {OGDravikSyncSettings::SyncEnabledKey, OGDravikSyncSettings::SyncAccountUserNameKey,
                               OGDravikSyncSettings::DisableSyncUserIDValidationKey,
                               QStringLiteral("UseDebugSyncServer"), QStringLiteral("UseDebugDatabase")})
        defaults.removeObject(key);
    m_debugSwitches.relaunch();
    setServerSetting(m_server->base());
    OGPersistentStoreManager::setDefaultDataImporter([](const QString&) -> std::expected<void, Error> { return {}; });
    binding().setClock(m_clock);
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
}

void OGDravikSyncAccountFlowsTest::setServerSetting(const QString& url)
{
    if (url.isEmpty())
        UserDefaults::standardUserDefaults().removeObject(OGDravikSyncSettings::SyncServerURLKey);
    else
        UserDefaults::standardUserDefaults().setString(OGDravikSyncSettings::SyncServerURLKey, url);
}

void OGDravikSyncAccountFlowsTest::storeAccount(const QString& email, const QString& password, bool enabled)
{
    m_server->signUp(email, password);
    OGDravikSyncSettings::setSyncUserID(email);
    OGDravikSyncSettings::setSyncEnabled(enabled);
    QVERIFY(OGKeychainManager::sharedManager().setCloudSyncPassword(password, email).has_value());
}

std::optional<QString> OGDravikSyncAccountFlowsTest::keychainPassword(const QString& email)
{
    const auto password = OGKeychainManager::sharedManager().getCloudSyncPassword(email, false);
    return password ? std::optional<QString>(*password) : std::nullopt;
}

bool OGDravikSyncAccountFlowsTest::switchOn(OGDravikSyncAccountModel& model)
{
    bool failed = false;
    model.toggleSyncEnabled([&](const Error& error) {
        qWarning() << "switching on failed:" << error.debugDescription();
        failed = true;
    });
    return waitFor([&] { return failed || (model.syncEnabled() && !model.startingSync()); }, 30000) && !failed;
}

QVariantList OGDravikSyncAccountFlowsTest::requests()
{
    return m_server->control("GET", QStringLiteral("/_control/requests")).value(QStringLiteral("requests")).toList();
}

QVariantMap OGDravikSyncAccountFlowsTest::serverUser(const QString& email)
{
    for (const QVariant& user :
         m_server->control("GET", QStringLiteral("/_control/state")).value(QStringLiteral("users")).toList()) {
        if (user.toMap().value(QStringLiteral("email")).toString() == email)
            return user.toMap();
    }
    return {};
}

// "<e-mail>:<password>" of a request's Basic authorisation; empty without one.
QString OGDravikSyncAccountFlowsTest::basicUser(const QVariantMap& request)
{
    for (const QVariant& header : request.value(QStringLiteral("headers")).toList()) {
        const QVariantList pair = header.toList();
        if (pair.size() == 2 && pair[0].toString().compare(QStringLiteral("Authorization"), Qt::CaseInsensitive) == 0) {
            const QString value = pair[1].toString();
            if (value.startsWith(QStringLiteral("Basic ")))
                return QString::fromUtf8(QByteArray::fromBase64(value.mid(6).toLatin1()));
        }
    }
    return {};
}

// A switch-on that cannot start (refused, or without a name, a password or
// a server) comes back: startingSync is NO again, the failure is heard once,
// the switch and its default stay off, nothing is stored.
void OGDravikSyncAccountFlowsTest::switchOnThatCannotStart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("server");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("serverCode");

    const QString name = QStringLiteral("refused@example.org");
    QTest::newRow("wrong password") << name << QStringLiteral("not the password") << true << qint64(401)
                                    << QStringLiteral("invalid_credentials");
    QTest::newRow("no name") << QString() << QStringLiteral("some password") << true
                             << qint64(OGDravikSyncBinding::MissingCredentialsError) << QString();
    QTest::newRow("no password") << name << QString() << true << qint64(OGDravikSyncBinding::MissingCredentialsError)
                                 << QString();
    QTest::newRow("no server") << name << QStringLiteral("some password") << false
                               << qint64(OGDravikSyncBinding::NoSyncServerError) << QString();
}

void OGDravikSyncAccountFlowsTest::switchOnThatCannotStart()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, server);
    QFETCH(qint64, code);
    QFETCH(QString, serverCode);

    m_server->signUp(QStringLiteral("refused@example.org"), QStringLiteral("the password"));
    if (!server)
        setServerSetting({});
    OGDravikSyncAccountModel model;
    model.setUserName(name);
    model.setPassword(password);
    QSignalSpy starting(&model, &OGDravikSyncAccountModel::startingSyncChanged);

    Answer failure;
    model.toggleSyncEnabled(failure.sink());
    QVERIFY(failure.wait());
    QCOMPARE(failure.calls, 1);
    QVERIFY(!model.startingSync());
    QCOMPARE(starting.size() % 2, 0); // every YES was followed by a NO
    QVERIFY(!model.syncEnabled());
    QVERIFY(!model.syncConfiguredAndActive());
    QVERIFY(!OGDravikSyncSettings::syncIsEnabled());
    QCOMPARE(OGDravikSyncSettings::syncUserID(), QString());
    QVERIFY(!keychainPassword(QStringLiteral("refused@example.org")));
    QCOMPARE(model.userName(), name); // the typed text stays
    QCOMPARE(model.password(), password);

    QCOMPARE(failure.error->code(), code);
    if (!serverCode.isEmpty()) {
        QCOMPARE(failure.error->userInfoValue(QStringLiteral("error")).toString(), serverCode);
        // The alert's title is the table's, the number on its own line.
        const Error shown = OGDravikSyncSettings::syncErrorForPresentation(*failure.error);
        QCOMPARE(shown.localizedDescription(), ui::localizedString(serverCode, QStringLiteral("SyncErrors")));
        QVERIFY(shown.localizedRecoverySuggestion().endsWith(QStringLiteral("\r\r(server error 401)")));
    } else {
        QCOMPARE(failure.error->domain(), OGDravikSyncBinding::ErrorDomain);
    }
    if (!server)
        QCOMPARE(failure.error->localizedDescription(), NoServerText);
    // A second click is heard too: nothing is left waiting.
    Answer again;
    model.toggleSyncEnabled(again.sink());
    QVERIFY(again.wait());
    QVERIFY(!model.startingSync());
}

// On: the account is stored, the default written, the engine runs; while
// on, the account cannot change under it (a typed name with a keychain
// password changes nothing). Off: the sign-out is sent, the default is NO,
// and changes are still recorded. Off again, a typed name with a keychain
// password fills the password and becomes the account.
void OGDravikSyncAccountFlowsTest::switchOnOffAndTheAccountWhileOn()
{
    const QString email = QStringLiteral("onoff@example.org");
    const QString other = QStringLiteral("other@example.org");
    m_server->signUp(email, QStringLiteral("onoff pass"));
    QVERIFY(OGKeychainManager::sharedManager().setCloudSyncPassword(QStringLiteral("other pass"), other).has_value());

    OGDravikSyncAccountModel model;
    QCOMPARE(OGDravikSyncAccountModel::activeModel(), &model);
    QVERIFY(model.explanatoryTextIsPrompt());
    QCOMPARE(model.explanatoryText(), OGDravikSyncAccountModel::PromptText);
    QVERIFY(!model.canToggleSync());
    model.setUserName(email);
    model.setPassword(QStringLiteral("onoff pass"));
    QVERIFY(model.canToggleSync());
    QCOMPARE(model.explanatoryText(), OGDravikSyncAccountModel::DisabledText);
    QVERIFY(model.accountEditable());
    // Typed, not yet taken: nothing is stored before the service accepts.
    QCOMPARE(OGDravikSyncSettings::syncUserID(), QString());

    QStringList texts;
    connect(&model, &OGDravikSyncAccountModel::explanatoryTextChanged, this, [&] { texts << model.explanatoryText(); });
    QVERIFY(switchOn(model));
    QCOMPARE(texts.value(0), OGDravikSyncAccountModel::ConnectingText);
    QCOMPARE(model.explanatoryText(), OGDravikSyncAccountModel::EnabledText);
    QVERIFY(OGDravikSyncSettings::syncIsEnabled());
    QVERIFY(model.syncConfiguredAndActive());
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
    QCOMPARE(keychainPassword(email), QStringLiteral("onoff pass"));
    VIDAzavUzirerivuv* engine = binding().dravikSyncController();
    QVERIFY(engine && engine->observing() && !engine->wantsToSleep());

    // While on: neither the account nor the server changes under the engine.
    QVERIFY(!model.accountEditable());
    model.setUserName(other);
    QCOMPARE(model.userName(), email);
    QCOMPARE(model.password(), QStringLiteral("onoff pass"));
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
    model.setServerURL(QStringLiteral("http://127.0.0.1:1"));
    QCOMPARE(OGDravikSyncSettings::syncServerURL(), m_server->base());

    m_server->control("DELETE", QStringLiteral("/_control/requests"));
    bool failed = false;
    model.toggleSyncEnabled([&](const Error&) { failed = true; });
    QVERIFY(waitFor([&] { return !model.syncEnabled(); }, 30000));
    QVERIFY(!failed);
    QVERIFY(!OGDravikSyncSettings::syncIsEnabled());
    QVERIFY(!model.syncConfiguredAndActive());
    QVERIFY(m_server->requestLines().contains(QStringLiteral("DELETE /users/sign_out.json")));
    QVERIFY(engine->observing()); // changes made while off still go out later
    QVERIFY(!engine->timerArmed());
    QVERIFY(m_presented.isEmpty());

    // Switched off elsewhere (the binding, when the service refuses the
    // account at launch): the pane follows.
    QVERIFY(switchOn(model));
    OGDravikSyncSettings::setSyncEnabled(false);
    QVERIFY(!model.syncEnabled());
    QVERIFY(!model.syncConfiguredAndActive());
    QCOMPARE(model.explanatoryText(), OGDravikSyncAccountModel::DisabledText);

    // Off: a name this computer knows the password of becomes the account.
    QVERIFY(model.accountEditable());
    model.setUserName(other);
    QCOMPARE(model.password(), QStringLiteral("other pass"));
    QCOMPARE(OGDravikSyncSettings::syncUserID(), other);
    // A name without one keeps the typed password and the stored account.
    model.setUserName(QStringLiteral("unknown@example.org"));
    QCOMPARE(model.password(), QStringLiteral("other pass"));
    QCOMPARE(OGDravikSyncSettings::syncUserID(), other);
}

// With no server set, every flow answers before it returns with the
// binding's error, and nothing changes: settings, keychain, server.
void OGDravikSyncAccountFlowsTest::everyFlowWithoutAServer_data()
{
    QTest::addColumn<int>("flow");
    QTest::newRow("switch on") << 0;
    QTest::newRow("client list") << 1;
    QTest::newRow("password reset mail") << 2;
    QTest::newRow("sign-up") << 3;
    QTest::newRow("password change") << 4;
    QTest::newRow("reset") << 5;
    QTest::newRow("delete account") << 6;
}

void OGDravikSyncAccountFlowsTest::everyFlowWithoutAServer()
{
    QFETCH(int, flow);
    const QString email = QStringLiteral("stored@example.org");
    storeAccount(email, QStringLiteral("stored pass"), false);
    setServerSetting({});
    m_server->control("DELETE", QStringLiteral("/_control/requests"));

    OGDravikSyncAccountModel model;
    QCOMPARE(model.password(), QStringLiteral("stored pass"));
    Answer answer;
    switch (flow) {
    case 0:
        model.toggleSyncEnabled(answer.sink());
        break;
    case 1:
        model.fetchClients([&](const QVariantList&, const std::optional<Error>& error) {
            ++answer.calls;
            answer.error = error;
        });
        break;
    case 2:
        model.sendPasswordReset(answer.completion());
        break;
    case 3: {
        OGDravikSyncSignup signup(QStringLiteral("new@example.org"));
        signup.setPassword(QStringLiteral("new password"));
        signup.completeSignup(answer.completion());
        QVERIFY(!signup.signupInProgress());
        break;
    }
    case 4: {
        OGDravikSyncPasswordChange change;
        change.setChangedPassword(QStringLiteral("changed pass"));
        change.completeChange(answer.completion());
        QVERIFY(!change.changeInProgress());
        break;
    }
    case 5:
    case 6: {
        OGDravikSyncAccountMaintenance maintenance;
        if (flow == 5)
            maintenance.finishResetSyncData(answer.sink());
        else
            maintenance.finishDeleteAccount(answer.sink());
        QVERIFY(!maintenance.busy());
        QVERIFY(!maintenance.completedAccountDeletion());
        break;
    }
    }
    QCOMPARE(answer.calls, 1);
    QVERIFY(!answer.success);
    QVERIFY(answer.error.has_value());
    QVERIFY(answer.error->is(OGDravikSyncBinding::ErrorDomain, OGDravikSyncBinding::NoSyncServerError));
    QCOMPARE(answer.error->localizedDescription(), NoServerText);
    QVERIFY(!model.startingSync());
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
    QVERIFY(!OGDravikSyncSettings::syncIsEnabled());
    QCOMPARE(keychainPassword(email), QStringLiteral("stored pass"));
    QVERIFY(!keychainPassword(QStringLiteral("new@example.org")));
    QVERIFY(m_server->requestLines().isEmpty());
    QVERIFY(m_presented.isEmpty());
}

// A taken address: the failure is heard, signupInProgress is NO, nothing is
// stored. A new one: the name and the password are stored.
void OGDravikSyncAccountFlowsTest::signUp()
{
    const QString taken = QStringLiteral("taken@example.org");
    m_server->signUp(taken, QStringLiteral("first owner"));

    OGDravikSyncSignup signup(taken);
    signup.setPassword(QStringLiteral("second owner"));
    QVERIFY(signup.canSignUp());
    QSignalSpy progress(&signup, &OGDravikSyncSignup::signupInProgressChanged);
    Answer refused;
    signup.completeSignup(refused.completion());
    QVERIFY(signup.signupInProgress());
    QVERIFY(!signup.canSignUp());
    QVERIFY(refused.wait());
    QVERIFY(!refused.success);
    QCOMPARE(refused.error->code(), qint64(422));
    QCOMPARE(refused.error->userInfoValue(QStringLiteral("error")).toString(), QStringLiteral("email_taken"));
    QVERIFY(!signup.signupInProgress());
    QCOMPARE(progress.size(), 2);
    QCOMPARE(OGDravikSyncSettings::syncUserID(), QString());
    QVERIFY(!keychainPassword(taken));
    QCOMPARE(serverUser(taken).value(QStringLiteral("password")).toString(), QStringLiteral("first owner"));

    const QString fresh = QStringLiteral("fresh+tag@example.org");
    signup.setUserName(fresh);
    Answer accepted;
    signup.completeSignup(accepted.completion());
    QVERIFY(accepted.wait());
    QVERIFY2(accepted.success, qPrintable(accepted.error ? accepted.error->debugDescription() : QString()));
    QCOMPARE(OGDravikSyncSettings::syncUserID(), fresh);
    QCOMPARE(keychainPassword(fresh), QStringLiteral("second owner"));
    QVERIFY(!serverUser(fresh).isEmpty());

    // The pane takes the stored account after the sheet's success.
    OGDravikSyncSettings::clearSyncUserID();
    OGDravikSyncAccountModel model;
    QCOMPARE(model.userName(), QString());
    OGDravikSyncSettings::setSyncUserID(fresh);
    model.takeStoredAccount();
    QCOMPARE(model.userName(), fresh);
    QCOMPARE(model.password(), QStringLiteral("second owner"));
}

// The buttons' validity: six characters or more, an e-mail address unless
// the check is off, and a new password that differs from the current one.
void OGDravikSyncAccountFlowsTest::validity_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("validationOff");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("changed");
    QTest::addColumn<bool>("canSignUp");
    QTest::addColumn<bool>("canChange");

    const QString mail = QStringLiteral("who@example.org");
    QTest::newRow("5 characters") << mail << false << QStringLiteral("abcdef") << QStringLiteral("12345") << false
                                  << false;
    QTest::newRow("6 characters") << mail << false << QStringLiteral("abcdef") << QStringLiteral("123456") << true
                                  << true;
    QTest::newRow("new equals old") << mail << false << QStringLiteral("123456") << QStringLiteral("123456") << true
                                    << false;
    QTest::newRow("current too short") << mail << false << QStringLiteral("abc") << QStringLiteral("123456") << true
                                       << false;
    QTest::newRow("not an address") << QStringLiteral("who") << false << QString() << QStringLiteral("123456") << false
                                    << false;
    QTest::newRow("not an address, check off")
        << QStringLiteral("who") << true << QString() << QStringLiteral("123456") << true << false;
}

void OGDravikSyncAccountFlowsTest::validity()
{
    QFETCH(QString, name);
    QFETCH(bool, validationOff);
    QFETCH(QString, current);
    QFETCH(QString, changed);
    QFETCH(bool, canSignUp);
    QFETCH(bool, canChange);

    UserDefaults::standardUserDefaults().setBool(OGDravikSyncSettings::DisableSyncUserIDValidationKey, validationOff);
    OGDravikSyncSignup signup(name);
    QSignalSpy signupButton(&signup, &OGDravikSyncSignup::canSignUpChanged);
    signup.setPassword(changed);
    QCOMPARE(signup.canSignUp(), canSignUp);
    QCOMPARE(signupButton.size(), canSignUp ? 1 : 0);

    OGDravikSyncPasswordChange change;
    QSignalSpy changeButton(&change, &OGDravikSyncPasswordChange::canChangeChanged);
    change.setPassword(current);
    change.setChangedPassword(changed);
    QCOMPARE(change.changedPasswordIsValid(), canChange);
    QCOMPARE(change.canChange(), canChange);
    QCOMPARE(changeButton.size(), canChange ? 1 : 0);
}

// A refused change: the completion hears it, the keychain and the pane keep
// the old password, the sheet can try again.
void OGDravikSyncAccountFlowsTest::passwordChangeRefused()
{
    const QString email = QStringLiteral("refusedchange@example.org");
    storeAccount(email, QStringLiteral("old password"), false);
    OGDravikSyncAccountModel model;
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "POST"},
                       {"path", "/users/change_password.json"},
                       {"status", 422},
                       {"body", QVariantMap{{"error", "invalid_password"}, {"message", "too weak"}}}});

    OGDravikSyncPasswordChange change;
    QCOMPARE(change.userName(), email);
    QCOMPARE(change.password(), QStringLiteral("old password"));
    change.setChangedPassword(QStringLiteral("new password"));
    Answer answer;
    change.completeChange(answer.completion());
    QVERIFY(change.changeInProgress());
    QVERIFY(answer.wait());
    QCOMPARE(answer.calls, 1);
    QVERIFY(!answer.success);
    QCOMPARE(answer.error->code(), qint64(422));
    QVERIFY(!change.changeInProgress());
    QVERIFY(change.canChange());
    QCOMPARE(keychainPassword(email), QStringLiteral("old password"));
    QCOMPARE(model.password(), QStringLiteral("old password"));
    QCOMPARE(serverUser(email).value(QStringLiteral("password")).toString(), QStringLiteral("old password"));
    QVERIFY(m_presented.isEmpty());
}

// An accepted change while syncing: no error anywhere, the keychain and the
// pane have the new password, and the sign-out and every later request
// carry it: syncing goes on.
void OGDravikSyncAccountFlowsTest::passwordChangeWhileSyncing()
{
    const QString email = QStringLiteral("changer@example.org");
    m_server->signUp(email, QStringLiteral("old password"));
    OGDravikSyncAccountModel model;
    model.setUserName(email);
    model.setPassword(QStringLiteral("old password"));
    QVERIFY(switchOn(model));
    VIDAzavUzirerivuv* engine = binding().dravikSyncController();
    QVERIFY(engine->loggedIn());

    OGDravikSyncPasswordChange change;
    change.setChangedPassword(QStringLiteral("new password"));
    Answer answer;
    change.completeChange(answer.completion());
    QVERIFY(answer.wait());
    QVERIFY2(answer.success, qPrintable(answer.error ? answer.error->debugDescription() : QString()));
    QVERIFY(!answer.error);
    QCOMPARE(keychainPassword(email), QStringLiteral("new password"));
    QCOMPARE(model.password(), QStringLiteral("new password"));
    QCOMPARE(serverUser(email).value(QStringLiteral("password")).toString(), QStringLiteral("new password"));

    // The restart logs in again with the new password and syncs.
    const auto lockAfterChange = [&] {
        bool changed = false;
        for (const QVariant& entry : requests()) {
            const QVariantMap request = entry.toMap();
            const QString path = request.value(QStringLiteral("path")).toString();
            if (path == QStringLiteral("/users/change_password.json"))
                changed = true;
            else if (changed && path.endsWith(QStringLiteral("/lock.json")) && request.value("status").toInt() == 200)
                return true;
        }
        return false;
    };
    QVERIFY(waitFor(lockAfterChange, 30000));
    QVERIFY(waitFor([&] { return engine->loggedIn() && !engine->syncInProgress(); }, 30000));
    bool ended = false;
    engine->forceSyncWithContinuation([&] { ended = true; });
    QVERIFY(waitFor([&] { return ended && !engine->syncInProgress(); }, 30000));

    // From the sign-out on (what was sent before the change may arrive
    // after it), every request carries the new password.
    bool changed = false;
    bool signedOut = false;
    int afterwards = 0;
    for (const QVariant& entry : requests()) {
        const QVariantMap request = entry.toMap();
        const QString path = request.value(QStringLiteral("path")).toString();
        if (path == QStringLiteral("/users/change_password.json")) {
            QCOMPARE(basicUser(request), email + QStringLiteral(":old password"));
            changed = true;
            continue;
        }
        if (changed && path == QStringLiteral("/users/sign_out.json")) {
            QCOMPARE(request.value(QStringLiteral("status")).toInt(), 204);
            signedOut = true;
        }
        // Storage and the blob URLs go by the session cookie alone.
        if (!signedOut || path.contains(QStringLiteral("/blobs/")) || path.startsWith(QStringLiteral("/storage/")))
            continue;
        ++afterwards;
        QVERIFY2(basicUser(request) == email + QStringLiteral(":new password"), qPrintable(path));
        QVERIFY2(request.value(QStringLiteral("status")).toInt() < 400, qPrintable(path));
    }
    QVERIFY(afterwards >= 3); // the sign-out, the log-in's lock, the sync
    QVERIFY(OGDravikSyncSettings::syncIsEnabled());
    QVERIFY(model.syncEnabled());
    QVERIFY(m_presented.isEmpty());
}

// A 500 with a text body: no server code, so the alert shows the error's
// own description as its title and says there is nothing more to tell.
void OGDravikSyncAccountFlowsTest::serverErrorWithATextBody()
{
    const QString email = QStringLiteral("fault@example.org");
    m_server->signUp(email, QStringLiteral("fault pass"));
    OGDravikSyncAccountModel model;
    model.setUserName(email);
    model.setPassword(QStringLiteral("fault pass"));
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "GET"},
                       {"path", "/clientinfo.json"},
                       {"status", 500},
                       {"text", "<html><body>Internal trouble</body></html>"}});
    std::optional<Error> error;
    bool heard = false;
    model.fetchClients([&](const QVariantList& rows, const std::optional<Error>& failure) {
        QVERIFY(rows.isEmpty());
        error = failure;
        heard = true;
    });
    QVERIFY(waitFor([&] { return heard; }, 30000));
    QVERIFY(error.has_value());
    QCOMPARE(error->code(), qint64(500));
    const Error shown = OGDravikSyncSettings::syncErrorForPresentation(*error);
    QVERIFY(!shown.localizedDescription().isEmpty());
    QCOMPARE(shown.localizedDescription(), error->localizedDescription());
    QCOMPARE(shown.localizedRecoverySuggestion(),
             QStringLiteral("No further information is available.\r\r(server error 500)"));
    // The log-in before the listing succeeded: the account is stored.
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
}

// The list of this account's computers after a log-in, and the reset mail.
void OGDravikSyncAccountFlowsTest::clientsAndPasswordResetMail()
{
    const QString email = QStringLiteral("clients@example.org");
    m_server->signUp(email, QStringLiteral("clients pass"));
    OGDravikSyncAccountModel model;
    model.setUserName(email);

    // A refused log-in before the listing stores nothing.
    model.setPassword(QStringLiteral("wrong pass"));
    std::optional<Error> refused;
    model.fetchClients([&](const QVariantList&, const std::optional<Error>& error) { refused = error; });
    QVERIFY(waitFor([&] { return refused.has_value(); }, 30000));
    QCOMPARE(refused->code(), qint64(401));
    QCOMPARE(OGDravikSyncSettings::syncUserID(), QString());
    QVERIFY(!keychainPassword(email));

    model.setPassword(QStringLiteral("clients pass"));
    std::optional<QVariantList> rows;
    model.fetchClients([&](const QVariantList& list, const std::optional<Error>& error) {
        QVERIFY(!error);
        rows = list;
    });
    QVERIFY(waitFor([&] { return rows.has_value(); }, 30000));
    QCOMPARE(rows->size(), 1);
    QCOMPARE(rows->first().toMap().value(QStringLiteral("me")).toBool(), true);
    QVERIFY(!rows->first().toMap().value(QStringLiteral("date")).toString().isEmpty());

    // An empty list is no error: the pane beeps and shows no sheet.
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "GET"},
                       {"path", "/clientinfo.json"},
                       {"status", 200},
                       {"body", QVariantMap{{"registered_clients", QVariantList{}}}}});
    std::optional<QVariantList> none;
    model.fetchClients([&](const QVariantList& list, const std::optional<Error>& error) {
        QVERIFY(!error);
        none = list;
    });
    QVERIFY(waitFor([&] { return none.has_value(); }, 30000));
    QVERIFY(none->isEmpty());

    Answer mail;
    model.sendPasswordReset(mail.completion());
    QVERIFY(mail.wait());
    QVERIFY(mail.success);
    QCOMPARE(m_server->control("GET", QStringLiteral("/_control/state")).value(QStringLiteral("password_resets")),
             QVariant(QVariantList{email}));

    // An address the server does not know is its refusal, heard.
    model.setUserName(QStringLiteral("nobody@example.org"));
    Answer unknown;
    model.sendPasswordReset(unknown.completion());
    QVERIFY(unknown.wait());
    QVERIFY(!unknown.success);
    QCOMPARE(unknown.error->userInfoValue(QStringLiteral("error")).toString(), QStringLiteral("unknown_email"));
}

void OGDravikSyncAccountFlowsTest::clientRows()
{
    const QVariantList clients{
        QVariantMap{{"instance_id", "other-instance"},
                    {"HostName", "kitchen"},
                    {"MarketingVersion", "1.0"},
                    {"BuildNumber", "7"},
                    {"LockDate", "2026-12-01T10:00:00+0000"}},
        QStringLiteral("not a client"),
        QVariantMap{{"instance_id", "this-instance"},
                    {"HostName", "study"},
                    {"MarketingVersion", "%2"},
                    {"BuildNumber", "%1"},
                    {"LockDate", "yesterday"}},
    };
    const QVariantList rows = OGDravikSyncAccountModel::clientRowsFromRegisteredClients(clients, "this-instance");
    QCOMPARE(rows.size(), 2);
    const QVariantMap other = rows[0].toMap();
    QCOMPARE(other.value("host").toString(), QStringLiteral("kitchen"));
    QCOMPARE(other.value("version").toString(), QStringLiteral("1.0 (7)"));
    QCOMPARE(other.value("date").toString(), QStringLiteral("2026-12-01T10:00:00+0000"));
    QCOMPARE(other.value("me").toBool(), false);
    const QVariantMap me = rows[1].toMap();
    QCOMPARE(me.value("host").toString(), QStringLiteral("study"));
    QCOMPARE(me.value("version").toString(), QStringLiteral("%2 (%1)"));
    QCOMPARE(me.value("me").toBool(), true);
    // Without an instance of our own nothing is "me".
    for (const QVariant& row : OGDravikSyncAccountModel::clientRowsFromRegisteredClients(clients, QString()))
        QCOMPARE(row.toMap().value("me").toBool(), false);
    // A hostile list is cut.
    QVariantList many;
    for (int i = 0; i < 5000; ++i)
        many << QVariantMap{{"HostName", QString(100000, u'x')}};
    const QVariantList cut = OGDravikSyncAccountModel::clientRowsFromRegisteredClients(many, "this-instance");
    QVERIFY(cut.size() <= 1000);
    QVERIFY(cut.first().toMap().value("host").toString().size() <= 256);
}

void OGDravikSyncAccountFlowsTest::lastSeenText_data()
{
    QTest::addColumn<QVariant>("lockDate");
    QTest::addColumn<QDateTime>("date"); // invalid: the text as it stands
    QTest::addColumn<QString>("text");

    const QDateTime utc(QDate(2026, 12, 1), QTime(10, 0, 5), QTimeZone::utc());
    QTest::newRow("server's form") << QVariant("2026-12-01T10:00:05+0000") << utc << QString();
    QTest::newRow("offset with colon") << QVariant("2026-12-01T11:00:05+01:00") << utc << QString();
    QTest::newRow("negative offset") << QVariant("2026-12-01T07:30:05-0230") << utc << QString();
    QTest::newRow("Z") << QVariant("2026-12-01T10:00:05Z") << utc << QString();
    QTest::newRow("a date") << QVariant(utc) << utc << QString();
    QTest::newRow("other text") << QVariant("last Tuesday") << QDateTime() << QStringLiteral("last Tuesday");
    QTest::newRow("no such day") << QVariant("2026-02-30T10:00:05+0000") << QDateTime()
                                 << QStringLiteral("2026-02-30T10:00:05+0000");
    QTest::newRow("nothing") << QVariant() << QDateTime() << QString();
}

void OGDravikSyncAccountFlowsTest::lastSeenText()
{
    QFETCH(QVariant, lockDate);
    QFETCH(QDateTime, date);
    QFETCH(QString, text);
    const QString expected = date.isValid() ? QLocale().toString(date.toLocalTime(), QLocale::ShortFormat) : text;
    QCOMPARE(OGDravikSyncAccountModel::lastSeenText(lockDate), expected);
}

// Reset with the switch off: log in, delete the data, sign out, and then
// nothing more.
void OGDravikSyncAccountFlowsTest::resetWithTheSwitchOff()
{
    const QString email = QStringLiteral("resetoff@example.org");
    storeAccount(email, QStringLiteral("reset pass"), false);
    m_server->control(
        "POST", QStringLiteral("/_control/xactions"),
        {{"email", email},
         {"xactions", QVariantMap{{"guid-1", QVariantMap{{"xaction_type", "DELETE_XACTION"},
                                                         {"xaction_object_type", "OGNote"},
                                                         {"xaction_time", "2026-12-01T10:00:00+0000"}}}}}});
    QCOMPARE(serverUser(email).value(QStringLiteral("xactions")).toList().size(), 1);

    OGDravikSyncAccountMaintenance maintenance;
    QStringList operations;
    connect(&maintenance, &OGDravikSyncAccountMaintenance::currentOperationChanged, this,
            [&](const QString& operation) { operations << operation; });
    QSignalSpy finished(&maintenance, &OGDravikSyncAccountMaintenance::operationFinished);
    Answer failure;
    maintenance.finishResetSyncData(failure.sink());
    QCOMPARE(maintenance.currentOperation(), OGDravikSyncAccountMaintenance::ResettingOperation);
    QVERIFY(maintenance.busy());
    QVERIFY(maintenance.didPerformSyncReset());
    QVERIFY(waitFor([&] { return !finished.isEmpty(); }, 30000));
    QCOMPARE(failure.calls, 0);
    QCOMPARE(operations, (QStringList{OGDravikSyncAccountMaintenance::ResettingOperation, QString()}));
    QVERIFY(serverUser(email).value(QStringLiteral("xactions")).toList().isEmpty());

    const QStringList lines = m_server->requestLines();
    const qsizetype deleted = lines.indexOf(deleteAllDataLine(email));
    QVERIFY2(deleted >= 0, qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.last(), QStringLiteral("DELETE /users/sign_out.json"));
    QVERIFY(deleted < lines.size() - 1);
    // Still nothing after the sign-out, however long one waits for the event loop.
    runEventLoopTurns(20);
    QCOMPARE(m_server->requestLines().last(), QStringLiteral("DELETE /users/sign_out.json"));
    QVERIFY(!OGDravikSyncSettings::syncIsEnabled());
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
    QVERIFY(m_presented.isEmpty());
}

// Reset during a sync: the engine's timer stops, the running sync ends, the
// changes still pending are dropped, and only then is the server's data
// deleted; then, with the switch on, the engine signs out, logs in again
// and starts, every request with the account's credentials.
void OGDravikSyncAccountFlowsTest::resetDuringASync()
{
    const QString email = QStringLiteral("resetrunning@example.org");
    m_server->signUp(email, QStringLiteral("running pass"));
    OGDravikSyncAccountModel model;
    model.setUserName(email);
    model.setPassword(QStringLiteral("running pass"));
    QVERIFY(switchOn(model));
    VIDAzavUzirerivuv* engine = binding().dravikSyncController();
    QVERIFY(engine->loggedIn());

    // A sync that waits at the server, and changes recorded meanwhile.
    m_server->control("POST", QStringLiteral("/_control/hold"),
                      {{"method", "GET"}, {"path", "/client/v1.5/*/lock.json"}});
    engine->forceSyncWithContinuation();
    QVERIFY(waitFor([&] { return m_server->heldRequests() == 1; }, 30000));
    QVERIFY(engine->syncInProgress());
    engine->addDeletesForObjectsWithGuids({{QStringLiteral("OGSerialNumber"), email + QStringLiteral(":one")},
                                           {QStringLiteral("OGSerialNumber"), email + QStringLiteral(":two")}});
    QVERIFY(engine->dataToBeSent());

    m_server->control("DELETE", QStringLiteral("/_control/requests"));
    m_server->control("POST", QStringLiteral("/_control/hold"),
                      {{"method", "DELETE"}, {"path", "/client_apps/*/delete_all_data.json"}});
    OGDravikSyncAccountMaintenance maintenance;
    QSignalSpy finished(&maintenance, &OGDravikSyncAccountMaintenance::operationFinished);
    Answer failure;
    maintenance.finishResetSyncData(failure.sink());
    QVERIFY(maintenance.busy());
    QVERIFY(engine->wantsToSleep()); // the timer is stopped at once
    QVERIFY(engine->dataToBeSent()); // while the sync runs, nothing is dropped or deleted
    runEventLoopTurns(10);
    QCOMPARE(m_server->heldRequests(), 1);

    // The sync ends (its lock goes unanswered); then the changes go, and the deletion is sent.
    m_server->control("POST", QStringLiteral("/_control/release"), {{"action", "drop"}});
    QVERIFY(waitFor([&] { return m_server->heldRequests() == 1; }, 30000));
    QVERIFY(!engine->syncInProgress());
    QVERIFY(!engine->dataToBeSent());
    QVERIFY(maintenance.busy());

    m_server->control("POST", QStringLiteral("/_control/release"), {{"action", "handle"}});
    QVERIFY(waitFor([&] { return !finished.isEmpty(); }, 30000));
    QCOMPARE(failure.calls, 0);
    QVERIFY(!maintenance.busy());
    QVERIFY(waitFor([&] { return engine->loggedIn() && !engine->wantsToSleep(); }, 30000));

    const QStringList lines = m_server->requestLines();
    const qsizetype deleted = lines.indexOf(deleteAllDataLine(email));
    const qsizetype signedOut = lines.indexOf(QStringLiteral("DELETE /users/sign_out.json"), deleted);
    QVERIFY2(deleted >= 0 && signedOut > deleted, qPrintable(lines.join(u'\n')));
    bool lockedAgain = false;
    for (qsizetype i = signedOut + 1; i < lines.size(); ++i)
        lockedAgain = lockedAgain || lines[i].endsWith(QStringLiteral("/lock.json"));
    QVERIFY2(lockedAgain, qPrintable(lines.join(u'\n')));
    for (const QVariant& entry : requests()) {
        const QVariantMap request = entry.toMap();
        if (request.value("status").isNull())
            continue; // the dropped lock
        QCOMPARE(basicUser(request), email + QStringLiteral(":running pass"));
        QVERIFY2(request.value("status").toInt() < 400, qPrintable(request.value("path").toString()));
    }
    QVERIFY(OGDravikSyncSettings::syncIsEnabled());
    QVERIFY(m_presented.isEmpty());
}

// Reset moments after switching on, before the sync the log-in asked for
// has begun: that sync must not start in the middle of the reset (it would
// lock and send while the data is deleted and the session ends); the one
// sync after the reset's own log-in is all there is.
void OGDravikSyncAccountFlowsTest::resetRightAfterALogIn()
{
    const QString email = QStringLiteral("resetearly@example.org");
    m_server->signUp(email, QStringLiteral("early pass"));
    OGDravikSyncAccountModel model;
    model.setUserName(email);
    model.setPassword(QStringLiteral("early pass"));
    QVERIFY(switchOn(model));
    VIDAzavUzirerivuv* engine = binding().dravikSyncController();
    QVERIFY(engine->loggedIn());
    QVERIFY(!engine->syncInProgress()); // the forced sync waits on the test's clock

    m_server->control("DELETE", QStringLiteral("/_control/requests"));
    m_server->control("POST", QStringLiteral("/_control/hold"),
                      {{"method", "DELETE"}, {"path", "/client_apps/*/delete_all_data.json"}});
    OGDravikSyncAccountMaintenance maintenance;
    QSignalSpy finished(&maintenance, &OGDravikSyncAccountMaintenance::operationFinished);
    Answer failure;
    maintenance.finishResetSyncData(failure.sink());
    QVERIFY(waitFor([&] { return m_server->heldRequests() == 1; }, 30000));
    // The moment the log-in's forced sync was due comes while the deletion is on its way.
    m_clock->advance(qint64(OGDravikSyncBinding::LaunchForcedSyncDelaySeconds * 1000) + 1);
    runEventLoopTurns(20);
    QVERIFY(!engine->syncInProgress());
    m_server->control("POST", QStringLiteral("/_control/release"), {{"action", "handle"}});
    QVERIFY(waitFor([&] { return !finished.isEmpty(); }, 30000));
    QCOMPARE(failure.calls, 0);

    // Started again; its first sync runs once the clock moves.
    QVERIFY(waitFor([&] { return engine->loggedIn() && !engine->wantsToSleep(); }, 30000));
    m_clock->advance(1);
    const auto lockedAfterSignOut = [&] {
        const QStringList lines = m_server->requestLines();
        const qsizetype signedOut = lines.indexOf(QStringLiteral("DELETE /users/sign_out.json"));
        for (qsizetype i = signedOut + 1; signedOut >= 0 && i < lines.size(); ++i)
            if (lines[i].endsWith(QStringLiteral("/lock.json")))
                return true;
        return false;
    };
    QVERIFY2(waitFor(lockedAfterSignOut, 30000), qPrintable(m_server->requestLines().join(u'\n')));

    // Between the deletion and the sign-out nothing but the reset spoke.
    const QStringList lines = m_server->requestLines();
    const qsizetype deleted = lines.indexOf(deleteAllDataLine(email));
    const qsizetype signedOut = lines.indexOf(QStringLiteral("DELETE /users/sign_out.json"), deleted);
    QVERIFY2(deleted >= 0 && signedOut > deleted, qPrintable(lines.join(u'\n')));
    QVERIFY2(signedOut == deleted + 1, qPrintable(lines.join(u'\n')));
    for (qsizetype i = 0; i < deleted; ++i)
        QVERIFY2(!lines[i].endsWith(QStringLiteral("/lock.json")), qPrintable(lines.join(u'\n')));
    QVERIFY(m_presented.isEmpty());
}

// A refused deletion changes nothing: the account, the settings and the keychain stay.
void OGDravikSyncAccountFlowsTest::deletionRefused()
{
    const QString email = QStringLiteral("keepme@example.org");
    storeAccount(email, QStringLiteral("keep pass"), false);
    m_server->control("POST", QStringLiteral("/_control/fail"),
                      {{"method", "DELETE"}, {"path", "/users/account.json"}, {"status", 500}});
    OGDravikSyncAccountMaintenance maintenance;
    QSignalSpy finished(&maintenance, &OGDravikSyncAccountMaintenance::operationFinished);
    Answer failure;
    maintenance.finishDeleteAccount(failure.sink());
    QCOMPARE(maintenance.currentOperation(), OGDravikSyncAccountMaintenance::DeletingOperation);
    QVERIFY(waitFor([&] { return !finished.isEmpty(); }, 30000));
    QCOMPARE(failure.calls, 1);
    QCOMPARE(failure.error->code(), qint64(500));
    QVERIFY(maintenance.didPerformAccountDelete());
    QVERIFY(!maintenance.completedAccountDeletion());
    QVERIFY(!maintenance.busy());
    QVERIFY(!serverUser(email).isEmpty());
    QCOMPARE(OGDravikSyncSettings::syncUserID(), email);
    QCOMPARE(keychainPassword(email), QStringLiteral("keep pass"));
    QVERIFY(m_presented.isEmpty());
}

// A completed deletion: no error heard or shown though the deleted
// account's sign-out is refused; the switch is off, the name cleared and
// the password gone from the keychain; the pane empties its fields.
void OGDravikSyncAccountFlowsTest::completedDeletion_data()
{
    QTest::addColumn<bool>("syncing");
    QTest::newRow("switch on") << true;
    QTest::newRow("switch off") << false;
}

void OGDravikSyncAccountFlowsTest::completedDeletion()
{
    QFETCH(bool, syncing);
    const QString email = QStringLiteral("goodbye%1@example.org").arg(m_libraries);
    storeAccount(email, QStringLiteral("goodbye pass"), false);
    OGDravikSyncAccountModel model;
    QCOMPARE(model.userName(), email);
    if (syncing)
        QVERIFY(switchOn(model));

    OGDravikSyncAccountMaintenance maintenance;
    QSignalSpy finished(&maintenance, &OGDravikSyncAccountMaintenance::operationFinished);
    Answer failure;
    maintenance.finishDeleteAccount(failure.sink());
    QVERIFY(waitFor([&] { return !finished.isEmpty(); }, 30000));
    QCOMPARE(failure.calls, 0);
    QVERIFY(maintenance.completedAccountDeletion());
    QVERIFY(serverUser(email).isEmpty());
    // The sign-out was sent, and refused: the account is gone.
    bool refusedSignOut = false;
    for (const QVariant& entry : requests()) {
        const QVariantMap request = entry.toMap();
        if (request.value("path") == QStringLiteral("/users/sign_out.json"))
            refusedSignOut = request.value("status").toInt() == 401;
    }
    QVERIFY(refusedSignOut);
    QVERIFY(!OGDravikSyncSettings::syncIsEnabled());
    QCOMPARE(OGDravikSyncSettings::syncUserID(), QString());
    QVERIFY(!OGKeychainManager::sharedManager().isCloudSyncPasswordStoredInKeychainForUsername(email));
    QVERIFY(m_presented.isEmpty());

    model.maintenanceDidEnd(maintenance.completedAccountDeletion());
    QCOMPARE(model.userName(), QString());
    QCOMPARE(model.password(), QString());
    QVERIFY(!model.syncEnabled());
    QVERIFY(!model.syncConfiguredAndActive());
    QVERIFY(model.accountEditable());
}

// The engine keeps the server it was made with; the pane says so when the
// setting names another, and writes the setting only while off.
void OGDravikSyncAccountFlowsTest::serverChangeNote()
{
    const QString email = QStringLiteral("note@example.org");
    storeAccount(email, QStringLiteral("note pass"), false);
    OGDravikSyncAccountModel model;
    QCOMPARE(model.serverURL(), m_server->base());
    QCOMPARE(model.serverNote(), QString()); // no engine yet
    model.setServerURL(QStringLiteral("http://127.0.0.1:9/"));
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey),
             QStringLiteral("http://127.0.0.1:9/"));
    QCOMPARE(model.serverNote(), QString());
    model.setServerURL(m_server->base());

    // The engine is made at the first use, with the server then set.
    bool listed = false;
    model.fetchClients([&](const QVariantList&, const std::optional<Error>&) { listed = true; });
    QVERIFY(waitFor([&] { return listed; }, 30000));
    QSignalSpy note(&model, &OGDravikSyncAccountModel::serverNoteChanged);
    model.setServerURL(QStringLiteral("http://127.0.0.1:9"));
    QCOMPARE(model.serverNote(), OGDravikSyncAccountModel::ServerChangeNote);
    QCOMPARE(note.size(), 1);
    QCOMPARE(binding().dravikSyncController()->serverUrl(), m_server->base());
    model.setServerURL(m_server->base() + u'/');
    QCOMPARE(model.serverNote(), QString());
    QCOMPARE(note.size(), 2);
    model.setServerURL(QString());
    QVERIFY(!UserDefaults::standardUserDefaults().persistentContains(OGDravikSyncSettings::SyncServerURLKey));
}

// The Server field takes only an http or https address with a host: any
// other text is not stored (nor used), and the note under the field says
// what the field wants until an address it takes replaces it.
void OGDravikSyncAccountFlowsTest::serverFieldTakesOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::newRow("https with a host") << QStringLiteral("https://sync.example.org") << true;
    QTest::newRow("http with a port and path") << QStringLiteral(" http://127.0.0.1:8080/sync/ ") << true;
    QTest::newRow("no scheme") << QStringLiteral("sync.example.org") << false;
    QTest::newRow("host and port only") << QStringLiteral("sync.example.org:443") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://sync.example.org") << false;
    QTest::newRow("file") << QStringLiteral("file:///home/me/sync") << false;
    QTest::newRow("no host") << QStringLiteral("https://") << false;
    QTest::newRow("space in the host") << QStringLiteral("https://sync example.org") << false;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
}

void OGDravikSyncAccountFlowsTest::serverFieldTakesOnlyWebAddresses()
{
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    const QString before = m_server->base();
    OGDravikSyncAccountModel model;
    QSignalSpy note(&model, &OGDravikSyncAccountModel::serverNoteChanged);
    model.setServerURL(typed);
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey);
    if (taken) {
        QCOMPARE(stored, typed.trimmed());
        QVERIFY(OGDravikSyncSettings::syncServerURL().startsWith(QStringLiteral("http")));
        QVERIFY(model.serverNote() != OGDravikSyncSettings::ServerURLProblemText);
        setServerSetting(before);
        return;
    }
    QCOMPARE(stored, before);
    QCOMPARE(model.serverNote(), OGDravikSyncSettings::ServerURLProblemText);
    QCOMPARE(note.size(), 1);
    // Typed again, it is refused again and the note stays.
    model.setServerURL(typed);
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey), before);
    QCOMPARE(note.size(), 1);
    // The setting written some other way is not used either.
    setServerSetting(typed);
    QCOMPARE(OGDravikSyncSettings::syncServerURL(), QString());
    setServerSetting(before);
    // An address it takes ends the note (the one saying the new server
    // comes with the next start may follow it).
    model.setServerURL(QStringLiteral("https://sync.example.org"));
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey(OGDravikSyncSettings::SyncServerURLKey),
             QStringLiteral("https://sync.example.org"));
    QVERIFY(model.serverNote() != OGDravikSyncSettings::ServerURLProblemText);
    QVERIFY(note.size() >= 2);
    setServerSetting(before);
}

// The sync error alert: a server's answer keeps its "(server error N)"; a
// failure on this computer's side (the connection refused, the host not
// found, the time out) has the system's words as its title and says the
// server was not reached, with no word of a server error.
void OGDravikSyncAccountFlowsTest::failuresSayWhoseTheyAre_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggestion");
    const QString network = QStringLiteral("com.tarnquist.volmek.network");
    const QString reach = QStringLiteral("Varnoth could not reach the sync server. Check the server address in the "
                                         "Sync preferences and this computer's network connection.\r\r");
    QTest::newRow("connection refused") << OGDravikSyncSettings::TransportErrorDomain << qint64(-1004)
                                        << QStringLiteral("Connection refused") << QStringLiteral("Connection refused")
                                        << reach + QStringLiteral("(network error -1004 on this computer)");
    QTest::newRow("host not found") << OGDravikSyncSettings::TransportErrorDomain << qint64(-1003)
                                    << QStringLiteral("Host sync.invalid not found")
                                    << QStringLiteral("Host sync.invalid not found")
                                    << reach + QStringLiteral("(network error -1003 on this computer)");
    QTest::newRow("timed out") << OGDravikSyncSettings::TransportErrorDomain << qint64(-1001)
                               << QStringLiteral("Operation timed out") << QStringLiteral("Operation timed out")
                               << reach + QStringLiteral("(network error -1001 on this computer)");
    QTest::newRow("server's status") << network << qint64(503) << QStringLiteral("service unavailable")
                                     << QStringLiteral("service unavailable")
                                     << QStringLiteral("No further information is available.\r\r(server error 503)");
}

void OGDravikSyncAccountFlowsTest::failuresSayWhoseTheyAre()
{
    QFETCH(QString, domain);
    QFETCH(qint64, code);
    QFETCH(QString, description);
    QFETCH(QString, title);
    QFETCH(QString, suggestion);
    const Error shown = OGDravikSyncSettings::syncErrorForPresentation(
        Error(domain, code, {{Error::LocalizedDescriptionKey, description}}));
    QCOMPARE(shown.localizedDescription(), title);
    QCOMPARE(shown.localizedRecoverySuggestion(), suggestion);
    if (domain == OGDravikSyncSettings::TransportErrorDomain)
        QVERIFY(!shown.localizedRecoverySuggestion().contains(QStringLiteral("server error")));
}

VARNOTH_TEST_GUILESS_MAIN(OGDravikSyncAccountFlowsTest)
#include "tst_OGDravikSyncAccountFlows.moc"
