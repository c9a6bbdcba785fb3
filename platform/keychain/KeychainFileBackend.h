#pragma once

#include "platform/keychain/KeychainBackend.h"

#include <QJsonArray>

#include <functional>

// The keychain where no Secret Service runs: one JSON file in the data
// folder, "Keychain.json", holding the secrets as they are (base64 only so
// that any bytes fit).
//
// What this protects against, and what not: the file has mode 0600 and is
// replaced atomically, so other users of the machine cannot read it and a
// crash never leaves half a file. It does not protect against anything that
// runs as the same user (any program of the user reads it as easily as we
// do), nor against copies of the folder (backups, synced or shared folders),
// which hold the passwords in the clear. Encrypting the contents under a key
// kept beside the file would change none of that, so we do not pretend to.
//
// The locked state lives in this process only: locking refuses reads without
// interaction, as a locked keychain does, but it protects nothing.
class KeychainFileBackend final : public KeychainBackend
{
public:
    static inline const QString FileName = QStringLiteral("Keychain.json");

    // The file at `path`; an empty path means defaultPath().
    explicit KeychainFileBackend(QString path = {});

    // $XDG_DATA_HOME/Varnoth/Keychain.json (default ~/.local/share/Varnoth).
    static QString defaultPath();
    const QString& path() const { return m_path; }

    QString name() const override { return QStringLiteral("file"); }
    std::expected<bool, Error> isLocked() override { return m_locked; }
    std::expected<void, Error> lock() override;
    std::expected<void, Error> unlock() override;
    std::expected<KeychainItem, Error> find(const QString& service, const QString& account, bool withSecret) override;
    std::expected<void, Error> add(const KeychainItem& item) override;
    std::expected<void, Error> updateSecret(const QString& service, const QString& account,
                                            const QByteArray& secret) override;
    std::expected<void, Error> remove(const QString& service, const QString& account) override;

private:
    // The entries of the file as they stand, so that a rewrite keeps entries
    // this code cannot read exactly as they were.
    std::expected<QJsonArray, Error> load() const;
    std::expected<void, Error> makeFolder() const;
    std::expected<void, Error> save(const QJsonArray& entries) const;
    // Runs `change` on the entries between a load and a save, holding the
    // lock file so that two processes never lose each other's change.
    std::expected<void, Error> modify(const std::function<std::expected<bool, Error>(QJsonArray&)>& change);
    Error damaged(const QString& reason) const;
    Error failure(const QString& what, int errnoValue) const;

    QString m_path;
    bool m_locked = false;
};
