#pragma once

#include "model/OGBuiltInSmartCollection.h"

// Every item in the trash. Never offered in the Drop Dock; its icon shows
// whether it holds anything.
class OGTrash : public OGBuiltInSmartCollection
{
public:
    static inline const QString EntityName = QStringLiteral("Trash");

    QString entityName() const override { return EntityName; }
    qint32 kind() const override { return TrashKind; }
    bool canEditAppearsInDropDock() const override { return false; }
    bool canAppearInDropDock() const override { return false; }

    // The empty trash images; a trash that holds items shows the full ones.
    QImage classIconForSize(int size) const override;
    QImage iconForSize(int size) const override;

    // Deletes every item of the trash as one undoable action named "Empty
    // Trash"; the caller saves. Does nothing for an empty trash, or when the
    // context's pending edits cannot be committed.
    void emptyTrash();
};
