#pragma once

#include "model/OGItem.h"

#include "platform/core/Error.h"
#include "platform/scripting/ScriptError.h"

#include <QByteArray>
#include <expected>
#include <memory>

class OGEncryptionKey;

inline const QString OGUTTypeVarnothPasswordItem = QStringLiteral("com.orlenwick.varnoth4.varnothpassword");

// A password item: an account, a location and a secret. The secret is
// always stored encrypted under the library's master key, whatever the user
// chose for other items; its cleartext lives only in the transient
// "password" while it is shown, exported, scripted or published, and never
// enters the undo stack or the store.
//
// The cleartext answers only while it belongs to the stored ciphertext: once
// the object turns into a fault, or the ciphertext changes under it (undo, a
// merged change from another context), it reads as locked until cached again.
class OGPassword : public OGItem
{
public:
    static inline const QString EntityName = QStringLiteral("Password");

    QString entityName() const override { return EntityName; }
    QString kindString() const override;
    QString metadataStubType() const override { return OGUTTypeVarnothPasswordItem; }
    QString exportFileType() const override { return QStringLiteral("txt"); }
    static QString smallIconName() { return QStringLiteral("PasswordIcon_small"); }
    static QString iconName() { return QStringLiteral("PasswordIcon"); }

    QString account() const { return value(u"account").toString(); }
    void setAccount(const QString& account);
    QString location() const { return value(u"location").toString(); }
    void setLocation(const QString& location);

    // The cleartext secret, null while locked.
    QString password() const;
    // Encrypts and stores the secret (an empty one stores no ciphertext).
    // Fails, storing nothing, when the master key cannot be had.
    std::expected<void, Error> setPassword(const QString& password);

    bool isCachingCleartextPassword() const;
    bool hasNonEmptyPassword() const { return !encryptedPassword().isEmpty(); }

    // Request reason 7, with a prompt allowed.
    bool cacheCleartextPassword();
    // Reason 7 without a prompt, only when the keychain may be used for passwords.
    bool autocacheCleartextPassword();
    // Reason 8 (the website exporter), with a prompt allowed.
    bool autocacheCleartextPasswordForWebsiteExporter();
    // Reason 9 without a prompt, only when scripts may read passwords.
    bool autocacheCleartextPasswordForScripting();
    // Locks a non-empty secret again; an empty one stays readable.
    void discardCleartextPasswordCache();
    // Any thread: the key request itself runs on the main thread.
    bool cacheCleartextPasswordForReason(unsigned requestReason, bool allowUserInteraction);
    std::optional<QByteArray> encryptionKeyDataForReason(unsigned requestReason, bool allowUserInteraction) const;

    // Writes "Name", "Location", "Account", "Password" and "Comments" lines
    // as UTF-8 text. Asks for the password (reason 11); a refusal is the
    // Cocoa cancellation error and writes nothing.
    std::expected<void, Error> exportToFile(const QString& path) override;
    // The same lines; the secret only `withSecret`, else an empty "Password"
    // line, for which nothing is asked. A file holding a secret is its
    // owner's alone from the moment it is made; the others are made as the
    // user's umask says.
    std::expected<void, Error> writeExportFile(const QString& path, bool withSecret);

    // Scripting: the secret when the policies let scripts read it. Inside a
    // request for all scripting properties a refusal is a silent null.
    std::expected<QString, scripting::ScriptError> scriptingPassword(bool requestingAllScriptingProperties = false);
    std::expected<void, scripting::ScriptError> setScriptingPassword(const QString& password);

    // The stored attributes, without touching the modification date.
    QByteArray encryptedPassword() const { return value(u"encryptedPassword").toByteArray(); }
    QString cipher() const { return value(u"cipher").toString(); }
    std::shared_ptr<OGEncryptionKey> encryptionKey() const;

    bool shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const override;

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;

private:
    void setEncryptedPassword(const QByteArray& data);
    void setCipher(const QString& cipher);
    void setEncryptionKey(const std::shared_ptr<OGEncryptionKey>& key);
    // Stores the cleartext for the current ciphertext, out of the undo stack.
    void setCleartext(const QString& cleartext);

    bool m_stale = false;
    // The ciphertext the cached cleartext belongs to.
    QByteArray m_cleartextSource;
};
