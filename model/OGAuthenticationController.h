#pragma once

#include <QString>
#include <functional>
#include <memory>

class OGEncryptionKey;

// The password panel that asks for the master password of one key record
// for one request reason (see OGEncryptionKeyRequestReason). The editors
// layer provides the real panel through setFactory(); until one is
// installed no panel can be shown, which callers take as a cancel.
//
// runModal() answers 1 only for a password that the key's
// validatePassword() accepts: a wrong one shows InvalidPasswordMessage and
// InvalidPasswordInformativeText and keeps the panel open.
class OGAuthenticationController
{
public:
    using Factory = std::function<std::unique_ptr<OGAuthenticationController>(
        const std::shared_ptr<OGEncryptionKey>& key, unsigned requestReason)>;

    static inline const QString InvalidPasswordMessage = QStringLiteral("Sorry, you entered an invalid password.");
    static inline const QString InvalidPasswordInformativeText = QStringLiteral("Please try again.");

    virtual ~OGAuthenticationController() = default;

    // Null when no panel can be shown.
    static std::unique_ptr<OGAuthenticationController>
    authenticationControllerWithEncryptionKey(const std::shared_ptr<OGEncryptionKey>& key, unsigned requestReason);
    static void setFactory(Factory factory);

    // How the panel words its request for a reason.
    static QString messageForRequestReason(unsigned requestReason);
    // The panel offers to keep the password in the keychain only when it is
    // not there yet, and never for device sync or the security policies.
    static bool offersKeychainChoice(unsigned requestReason, bool passwordStoredInKeychain);

    // 1 for OK with a valid password, 0 for cancel.
    virtual int runModal() = 0;
    virtual QString password() const = 0;
    virtual bool useKeychain() const = 0;
};
