/*
 * Stores the registration fields of a serial number item, fills some of them from the user's own
 * address card and writes them to a labelled text file. The field setters share setStampedValue(),
 * which ties the modification date to each change. Filling from the card goes through the same
 * setters, so it is stamped like an edit by hand.
 */
#include "model/OGSerialNumber.h"

#include "model/LabelledTextExport.h"
#include "model/OGAddressBookCard.h"

#include <QCoreApplication>

// The text is looked up under "OGItem", not under this class's name, so translations must be filed
// there.
QString OGSerialNumber::kindString() const
{
    return QCoreApplication::translate("OGItem", "Serial Number");
}

// A null string is stored as a null value, while an empty but non-null one is stored as text. The
// new value is not compared with the old, so setting the same text again still touches the date
// when stamping is on.
void OGSerialNumber::setStampedValue(QStringView key, const QString& newValue)
{
    if (shouldStampDateModified())
        touchDateModified();
    setValue(key, newValue.isNull() ? QVariant() : QVariant(newValue));
}

void OGSerialNumber::setOwnerName(const QString& ownerName)
{
    setStampedValue(u"ownerName", ownerName);
}

void OGSerialNumber::setOwnerEmail(const QString& ownerEmail)
{
    setStampedValue(u"ownerEmail", ownerEmail);
}

void OGSerialNumber::setOrganization(const QString& organization)
{
    setStampedValue(u"organization", organization);
}

void OGSerialNumber::setSerialNumber(const QString& serialNumber)
{
    setStampedValue(u"serialNumber", serialNumber);
}

void OGSerialNumber::setActivationKey(const QString& activationKey)
{
    setStampedValue(u"activationKey", activationKey);
}

// A key present in the defaults overwrites the field; a missing one leaves it as it is.
void OGSerialNumber::populateDefaultValuesFromAddressBook()
{
    const QVariantMap defaults = OGSerialNumberGetDefaultValuesByScrapingAddressBook();
    if (defaults.contains(QStringLiteral("ownerName")))
        setOwnerName(defaults.value(QStringLiteral("ownerName")).toString());
    if (defaults.contains(QStringLiteral("organization")))
        setOrganization(defaults.value(QStringLiteral("organization")).toString());
    if (defaults.contains(QStringLiteral("ownerEmail")))
        setOwnerEmail(defaults.value(QStringLiteral("ownerEmail")).toString());
}

std::expected<void, Error> OGSerialNumber::exportToFile(const QString& path)
{
    const auto label = [](const char* text) { return QCoreApplication::translate("OGSerialNumber", text); };
    return writeLabelledTextFile(path, {
                                           {label("Product Name"), name()},
                                           {label("Owner Name"), ownerName()},
                                           {label("Email Address"), ownerEmail()},
                                           {label("Organization"), organization()},
                                           {label("Serial Number"), serialNumber()},
                                           {label("Comments"), comments()},
                                       });
}

QVariantMap OGSerialNumberGetDefaultValuesByScrapingAddressBook()
{
    QVariantMap defaults;
    const auto card = OGAddressBookCard::meCard();
    if (!card)
        return defaults;
    QString ownerName = card->firstName;
    // The blank goes in only between two names, so a last name alone gets none in front.
    if (!card->firstName.isEmpty() && !card->lastName.isEmpty())
        ownerName += QLatin1Char(' ');
    ownerName += card->lastName;
    defaults.insert(QStringLiteral("ownerName"), ownerName);
    if (!card->organization.isEmpty())
        defaults.insert(QStringLiteral("organization"), card->organization);
    QString email;
    for (const auto& entry : card->emailAddresses) {
        // Without the first test, an empty primary identifier could match an entry whose own
        // identifier is empty.
        if (!card->primaryEmailIdentifier.isEmpty() && entry.identifier == card->primaryEmailIdentifier) {
            email = entry.address;
            break;
        }
    }
    // Also reached when the primary identifier matches no entry or its address is empty; the first
    // address then stands in.
    if (email.isEmpty() && !card->emailAddresses.isEmpty())
        email = card->emailAddresses.first().address;
    if (!email.isEmpty())
        defaults.insert(QStringLiteral("ownerEmail"), email);
    return defaults;
}
