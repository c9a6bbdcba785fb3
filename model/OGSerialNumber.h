#pragma once

#include "model/OGItem.h"

#include <expected>

// The serial number item kind: the user's own registration data for a piece
// of software. New ones can be pre-filled from the user's own address card.
class OGSerialNumber : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("SerialNumber"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.varnothserialnumber"); }
    QString exportFileType() const override { return QStringLiteral("txt"); }

    QString ownerName() const { return value(u"ownerName").toString(); }
    void setOwnerName(const QString& ownerName);
    QString ownerEmail() const { return value(u"ownerEmail").toString(); }
    void setOwnerEmail(const QString& ownerEmail);
    QString organization() const { return value(u"organization").toString(); }
    void setOrganization(const QString& organization);
    QString serialNumber() const { return value(u"serialNumber").toString(); }
    void setSerialNumber(const QString& serialNumber);
    QString activationKey() const { return value(u"activationKey").toString(); }
    void setActivationKey(const QString& activationKey);

    // Applies OGSerialNumberGetDefaultValuesByScrapingAddressBook().
    void populateDefaultValuesFromAddressBook();

    // Six labelled lines of UTF-8 text. The activation key stays out of the
    // file: it is the one value that unlocks the software by itself.
    std::expected<void, Error> exportToFile(const QString& path) override;

private:
    void setStampedValue(QStringView key, const QString& value);
};

// Some of "ownerName", "organization" and "ownerEmail" from the "me" card;
// empty without one.
QVariantMap OGSerialNumberGetDefaultValuesByScrapingAddressBook();
