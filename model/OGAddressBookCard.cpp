#include "model/OGAddressBookCard.h"

#include "platform/core/NotificationCenter.h"

#include <QMutex>
#include <QMutexLocker>

#include <pwd.h>
#include <unistd.h>

namespace {

QMutex providerLock;
OGAddressBookCard::Provider installedProvider;

// The full name of the passwd entry (its first comma-separated field), split
// at its last space into first and last name.
std::optional<OGAddressBookCard> cardFromAccount()
{
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_gecos)
        return std::nullopt;
    const QString fullName = QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).simplified();
    if (fullName.isEmpty())
        return std::nullopt;
    OGAddressBookCard card;
    const qsizetype space = fullName.lastIndexOf(QLatin1Char(' '));
    if (space < 0) {
        card.firstName = fullName;
    } else {
        card.firstName = fullName.left(space);
        card.lastName = fullName.mid(space + 1);
    }
    return card;
}

} // namespace

std::optional<OGAddressBookCard> OGAddressBookCard::meCard()
{
    Provider provider;
    {
        QMutexLocker locker(&providerLock);
        provider = installedProvider;
    }
    return provider ? provider() : cardFromAccount();
}

void OGAddressBookCard::setMeCardProvider(Provider provider)
{
    {
        QMutexLocker locker(&providerLock);
        installedProvider = std::move(provider);
    }
    // Outside the lock: observers read the new card at once.
    meCardDidChange();
}

void OGAddressBookCard::meCardDidChange()
{
    NotificationCenter::defaultCenter().post(DidChangeNotification);
}
