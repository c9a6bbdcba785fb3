/*
 * Hands out password panels through one factory shared by the whole process, and holds the fixed
 * rules by which a numeric request reason picks the panel's wording and its keychain offer. A
 * mutex guards the installed factory, so it can be replaced while another thread asks for a panel.
 * The two rule methods read no shared state and need no lock.
 */
#include "model/OGAuthenticationController.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex factoryLock;
OGAuthenticationController::Factory& factory()
{
    static OGAuthenticationController::Factory instance;
    return instance;
}
} // namespace

std::unique_ptr<OGAuthenticationController>
OGAuthenticationController::authenticationControllerWithEncryptionKey(const std::shared_ptr<OGEncryptionKey>& key,
                                                                      unsigned requestReason)
{
    Factory make;
    {
        // The factory is copied out under the lock and called after its release; a factory that
        // itself called setFactory() would otherwise deadlock on this non-recursive mutex.
        QMutexLocker locker(&factoryLock);
        make = factory();
    }
    return make ? make(key, requestReason) : nullptr;
}

void OGAuthenticationController::setFactory(Factory newFactory)
{
    QMutexLocker locker(&factoryLock);
    factory() = std::move(newFactory);
}

QString OGAuthenticationController::messageForRequestReason(unsigned requestReason)
{
    const char* text = nullptr;
    switch (requestReason) {
    case 0:
    case 1:
    case 2:
    case 4:
        text = "Your password is needed for encryption.";
        break;
    case 3:
    case 5:
    case 10:
        text = "Your password is needed for decryption.";
        break;
    case 6:
        text = "Your password is needed for viewing an encrypted item.";
        break;
    case 7:
    case 8:
    case 9:
        text = "Your password is needed for accessing a password.";
        break;
    case 11:
        text = "Your password is needed for exporting.";
        break;
    case 12:
        text = "Your password is needed for iPad syncing.";
        break;
    case 13:
        text = "Your password is needed to edit the security policies.";
        break;
    default:
        // An unlisted reason, 14 for example, gives a null string and skips the translation.
        return {};
    }
    return QCoreApplication::translate("OGAuthenticationController", text);
}

bool OGAuthenticationController::offersKeychainChoice(unsigned requestReason, bool passwordStoredInKeychain)
{
    return !passwordStoredInKeychain && requestReason != 12 && requestReason != 13;
}
