#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

class VIDAzavUzirerivuv;

// What the sync account pane shows and does, without a window: the account
// typed or stored, the switch, the explanatory line, and the flows behind
// the pane's buttons (switching on and off, the client list, the password
// reset mail). The pane (cloudsync/ui) binds its controls to the properties
// and shows an operation's error on the window that asked for it; the flows
// go through the sync binding (store/OGDravikSyncBinding) and its engine,
// and keep passwords in the keychain. Main thread only.
//
// While syncing is on, or a switch-on runs, the account cannot change under
// the running engine: `accountEditable` is false, and the pane makes the
// e-mail, password and server fields read-only and disables Sign Up.
class OGDravikSyncAccountModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool syncEnabled READ syncEnabled WRITE setSyncEnabled NOTIFY syncEnabledChanged)
    Q_PROPERTY(bool syncConfiguredAndActive READ syncConfiguredAndActive WRITE setSyncConfiguredAndActive NOTIFY
                   syncConfiguredAndActiveChanged)
    Q_PROPERTY(bool startingSync READ startingSync NOTIFY startingSyncChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY serverURLChanged)
    Q_PROPERTY(bool syncIsConfigured READ syncIsConfigured NOTIFY syncIsConfiguredChanged)
    Q_PROPERTY(bool canManageAccount READ canManageAccount NOTIFY canManageAccountChanged)
    Q_PROPERTY(bool accountEditable READ accountEditable NOTIFY accountEditableChanged)
    Q_PROPERTY(bool canToggleSync READ canToggleSync NOTIFY canToggleSyncChanged)
    Q_PROPERTY(QString explanatoryText READ explanatoryText NOTIFY explanatoryTextChanged)
    Q_PROPERTY(bool explanatoryTextIsPrompt READ explanatoryTextIsPrompt NOTIFY explanatoryTextChanged)
    Q_PROPERTY(QString serverNote READ serverNote NOTIFY serverNoteChanged)

public:
    // (success, error): the error is set exactly when success is false.
    using Completion = std::function<void(bool success, const std::optional<Error>& error)>;
    // (rows, error): rows of clientRowsFromRegisteredClients, or the error.
    using ClientsCompletion = std::function<void(const QVariantList& rows, const std::optional<Error>& error)>;

    static inline const QString PromptText = QStringLiteral(
        "Enter the e-mail address and password of your sync account, or click “Sign Up…” to create one.");
    static inline const QString ConnectingText = QStringLiteral("Connecting to sync server…");
    static inline const QString EnabledText = QStringLiteral(
        "Varnoth will exchange your stored items between this computer and others using this sync account.");
    static inline const QString DisabledText =
        QStringLiteral("Varnoth on this computer will not exchange your stored items with other computers.");
    // Under the server field when the setting differs from the server the
    // running engine took at its first use.
    static inline const QString ServerChangeNote =
        QStringLiteral("The new server is used from the next start of Varnoth.");

    // The pane that was made last, while it lives (the change-password flow
    // hands the new password to it).
    static OGDravikSyncAccountModel* activeModel();

    // Reads the switch, the account name, its keychain password and the
    // server from the settings, as a new pane does.
    explicit OGDravikSyncAccountModel(QObject* parent = nullptr);
    ~OGDravikSyncAccountModel() override;

    bool syncEnabled() const { return m_syncEnabled; }
    // The pane's view only; never writes the user default.
    void setSyncEnabled(bool enabled);
    bool syncConfiguredAndActive() const { return m_syncConfiguredAndActive; }
    void setSyncConfiguredAndActive(bool active);
    bool startingSync() const { return m_startingSync; }
    QString userName() const { return m_userName; }
    // A committed name (the field's editing ended). While the account is
    // editable, a name the keychain holds a password for fills the password
    // and becomes the stored account name at once.
    void setUserName(const QString& userName);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    // The "SyncServerURL" setting; writable only while the account is
    // editable, and only with an http or https address with a host (other
    // text is not stored, and the note says why).
    QString serverURL() const;
    void setServerURL(const QString& url);

    bool syncIsConfigured() const { return !m_userName.isEmpty() && !m_password.isEmpty(); }
    bool canManageAccount() const;
    bool accountEditable() const { return !m_syncEnabled && !m_startingSync; }
    // The switch takes clicks while both fields are filled and no switch-on runs.
    bool canToggleSync() const { return syncIsConfigured() && !m_startingSync; }
    QString explanatoryText() const;
    bool explanatoryTextIsPrompt() const { return !syncIsConfigured(); }
    // Why the server last typed was refused; else ServerChangeNote, or empty.
    QString serverNote() const;

    // The switch was clicked: switches on (log in, store the account, write
    // the default, start) or off (stop; recording of changes goes on, so
    // that what is edited meanwhile goes out when syncing is on again).
    // `failed` hears an error of the log-in or of the start; startingSync
    // is false again before it is called, whatever went wrong.
    void toggleSyncEnabled(std::function<void(const Error&)> failed);
    // Stores the account name (or clears it) and, with both fields filled,
    // the password in the keychain.
    void saveCurrentSettingsToUserDefaults();
    // The registered clients as rows, logging in first when the engine is
    // not logged in.
    void fetchClients(ClientsCompletion completion);
    // Asks the server to mail password-reset instructions to userName.
    void sendPasswordReset(Completion completion);
    // After the sign-up sheet ended with success: the stored name and its password.
    void takeStoredAccount();
    // After the maintenance sheet: a completed deletion empties the fields
    // and switches the pane off.
    void maintenanceDidEnd(bool completedAccountDeletion);

    // The rows of the client list, in the server's order: "date" (the
    // client's "LockDate"), "host" ("HostName"), "version" ("<MarketingVersion>
    // (<BuildNumber>)") and "me" (its "instance_id" is `instanceId`). Entries
    // that are not dictionaries are skipped.
    static QVariantList clientRowsFromRegisteredClients(const QVariantList& clients, const QString& instanceId);
    // A row's "date" for the list: a date the server wrote, as a local date
    // and time in the short format; other text as it stands.
    static QString lastSeenText(const QVariant& lockDate);

signals:
    void syncEnabledChanged(bool enabled);
    void syncConfiguredAndActiveChanged(bool active);
    void startingSyncChanged(bool starting);
    void userNameChanged(const QString& userName);
    void passwordChanged(const QString& password);
    void serverURLChanged(const QString& url);
    void syncIsConfiguredChanged(bool configured);
    void canManageAccountChanged(bool canManage);
    void accountEditableChanged(bool editable);
    void canToggleSyncChanged(bool canToggle);
    void explanatoryTextChanged();
    void serverNoteChanged();

private:
    void setStartingSync(bool starting);
    // Emits the change signals of the derived properties that moved.
    void derivedStateMayHaveChanged();

    bool m_syncEnabled = false;
    bool m_syncConfiguredAndActive = false;
    bool m_startingSync = false;
    QString m_userName;
    QString m_password;
    // The derived values last announced.
    bool m_lastSyncIsConfigured = false;
    bool m_lastCanManageAccount = false;
    bool m_lastAccountEditable = true;
    bool m_lastCanToggleSync = false;
    QString m_lastExplanatoryText;
    QString m_lastServerNote;
    QString m_serverURLProblem;
};
