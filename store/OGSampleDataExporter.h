#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QVariantMap>
#include <expected>

namespace objectstore {
class ManagedObjectContext;
}

// The type and extension of sample data documents.
inline const QString OGUTTypeSampleData = QStringLiteral("com.orlenwick.varnoth4.varnothsampledata");
inline const QString OGSampleDataFilenameExtension = QStringLiteral("varnothsampledata");

// Writes a library's items as a sample data document: a binary property list
// {"version": 7, "items": [{"entityName": ..., "attributes": {...}}]}. Items
// that carry secrets (passwords, encrypted items) and items in the trash are
// never written; neither is an item's sync identifier, which names the
// user's sync account and is derived again from the uuid on import.
//
// Asking for the file (the save panel) belongs to the window that offers
// the command; it passes the chosen path here.
class OGSampleDataExporter
{
public:
    static inline const QString SuggestedSampleDataFilename = QStringLiteral("Varnoth Sample Data.varnothsampledata");
    static inline const QString SuggestedDefaultDataFilename = QStringLiteral("OGDefaultData.plist");

    static OGSampleDataExporter& sharedExporter();

    std::expected<void, Error> exportDefaultDataFromManagedObjectContext(objectstore::ManagedObjectContext& context,
                                                                         const QString& path) const;
    std::expected<void, Error> exportSampleDataFromManagedObjectContext(objectstore::ManagedObjectContext& context,
                                                                        const QString& path) const;

    // The document's property list; a failed fetch is the error.
    std::expected<QVariantMap, Error>
    documentFromManagedObjectContext(objectstore::ManagedObjectContext& context) const;

private:
    OGSampleDataExporter() = default;
    std::expected<void, Error> writeDocument(objectstore::ManagedObjectContext& context, const QString& path) const;
};
