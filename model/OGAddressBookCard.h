#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The user's own card in an address book: what new serial numbers take as
// their owner. Linux has no system-wide address book with a "me" card; the
// account's full name (the passwd entry) stands in until the application
// installs a richer source.
struct OGAddressBookCard
{
    struct EmailAddress
    {
        QString identifier;
        QString address;
    };

    QString firstName;
    QString lastName;
    QString organization;
    QList<EmailAddress> emailAddresses;
    // Names the entry of emailAddresses that is the primary one; may name
    // none of them.
    QString primaryEmailIdentifier;

    using Provider = std::function<std::optional<OGAddressBookCard>()>;

    // The current "me" card, or none.
    static std::optional<OGAddressBookCard> meCard();
    // Replaces the source of the card; an empty provider restores the default.
    static void setMeCardProvider(Provider provider);
};
