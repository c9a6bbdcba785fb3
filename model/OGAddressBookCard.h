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

    // Posted on the default notification centre whenever the source of the
    // card changes, so that whoever shows its values reads them again.
    static inline const QString DidChangeNotification = QStringLiteral("OGAddressBookCardDidChangeNotification");

    // The current "me" card, or none.
    static std::optional<OGAddressBookCard> meCard();
    // Replaces the source of the card; an empty provider restores the default.
    // Posts DidChangeNotification once the new source is in place.
    static void setMeCardProvider(Provider provider);
    // For a source that changed its card by itself: posts the notification.
    static void meCardDidChange();
};
