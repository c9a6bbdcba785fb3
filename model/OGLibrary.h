#pragma once

#include "model/OGBuiltInSmartCollection.h"

// Every item outside the trash. Always offered in the Drop Dock.
class OGLibrary : public OGBuiltInSmartCollection
{
public:
    static inline const QString EntityName = QStringLiteral("Library");

    QString entityName() const override { return EntityName; }
    qint32 kind() const override { return LibraryKind; }
    bool canEditAppearsInDropDock() const override { return false; }

    // Whether any encryption key of the library still protects a password or
    // a content blob: read in a fresh context, so unsaved changes do not count.
    bool hasEncryptedItems() const;
};
