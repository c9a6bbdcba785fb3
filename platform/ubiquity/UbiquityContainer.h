#pragma once

#include "platform/core/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class UserDefaults;
class FilePresenter;

// The shared folder that stands in for the cloud container: a folder kept in
// step between computers by a file-sync tool (or on a shared disk), named by
// the user default "UbiquityContainerFolder". Its file ".varnoth-identity"
// names the account: the identity token is derived from its contents, and is
// nil when the file or the folder is missing. A changed token posts
// IdentityDidChangeNotification (default centre, sender this object) on the
// main thread.
//
// Changes are noticed through QFileSystemWatcher and, for tools that raise no
// file events (network shares), by a rescan each minute on the clock.
// Presenters of files in the folder hear, on the main thread, of a deletion
// (the file or the folder gone), a move (the identity file gone while the file
// stays: the user signed out) and a change.
//
// Lives on the main thread; call it there.
class UbiquityContainer : public QObject
{
    Q_OBJECT

public:
    static inline const QString ContainerFolderKey = QStringLiteral("UbiquityContainerFolder");
    static inline const QString IdentityFileName = QStringLiteral(".varnoth-identity");
    static inline const QString IdentityDidChangeNotification =
        QStringLiteral("NSUbiquityIdentityDidChangeNotification");
    static constexpr qint64 RescanIntervalMs = 60 * 1000;

    UbiquityContainer(UserDefaults& defaults, std::shared_ptr<Clock> clock = Clock::system(),
                      QObject* parent = nullptr);
    ~UbiquityContainer() override;

    // The process's container, on the standard user defaults and the system clock.
    static UbiquityContainer& shared();
    // For tests: drops the shared instance.
    static void resetShared();

    // The container folder (absolute, no trailing slash), or empty when no
    // folder is set or it does not exist.
    QString containerPath() const;
    // The container as the platform hands it out: the folder's URL while an
    // identity is present, else an empty URL (signed out: nothing to use).
    QUrl containerURL() const;
    // The identity token as last scanned; nil when signed out.
    std::optional<QByteArray> identityToken() const { return m_token; }
    // The token the folder gives now (also what a scan records).
    std::optional<QByteArray> currentIdentityToken() const;

    // Presenters are not owned; remove one before it dies.
    void addFilePresenter(FilePresenter* presenter);
    void removeFilePresenter(FilePresenter* presenter);

    // Looks at the folder now: posts an identity change and tells presenters
    // what happened since the last look. Runs by itself on file events and
    // each minute.
    void rescan();

private:
    struct FileState
    {
        bool exists = false;
        qint64 size = -1;
        qint64 modified = -1;
        bool operator==(const FileState&) const = default;
    };
    static FileState stateOf(const QString& path);
    void updateWatches();

    UserDefaults& m_defaults;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_rescanTimer;
    QFileSystemWatcher* m_watcher = nullptr;
    std::optional<QByteArray> m_token;
    QList<FilePresenter*> m_presenters;
    QHash<FilePresenter*, FileState> m_states;
};
