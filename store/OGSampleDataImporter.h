#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <memory>

namespace objectstore {
class PersistentStoreCoordinator;
}

// Reads sample data documents (and the default data of a new library) into
// the library. A document is trusted with nothing but item values: only the
// item kinds that can be exported (no passwords), only each kind's own stored
// attributes of the right type plus the content bytes ("blob.bytes"). The
// sync identifier, the kind, the encrypted, trash and denormalised flags are
// never taken from it: they follow from the new object as the program makes
// it. Records without a well-formed uuid, or whose uuid the library (or an
// earlier record) already has, are skipped, so importing a document again
// adds nothing.
class OGSampleDataImporter
{
public:
    enum Option : unsigned {
        AskUserFirst = 1,
        TagImportedItems = 2,
    };

    // The question asked before a sample import (option 1): message,
    // informative text; true to import. Without one installed the import
    // goes ahead (there is nobody to ask).
    using Confirmation = std::function<bool(const QString& message, const QString& informativeText)>;
    static void setConfirmation(Confirmation confirmation);

    static OGSampleDataImporter& sharedImporter();

    // YES when the file's extension is that of sample data documents.
    bool canImportFile(const QString& path) const;
    // Options 1 and 2, into the shared library.
    std::expected<void, Error> importSampleDataFile(const QString& path) const;
    // No options, into the shared library.
    std::expected<void, Error> importDefaultDataFile(const QString& path) const;

    // The import itself; a null coordinator means the shared library's.
    // Returns the number of items added.
    std::expected<int, Error>
    importFile(const QString& path, unsigned options,
               std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator = {}) const;

    static QString sampleDataTagName();

private:
    OGSampleDataImporter() = default;
};
