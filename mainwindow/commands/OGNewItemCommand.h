#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/objectstore/Value.h"

#include <QString>

// Makes a new item of one kind (a note, a bookmark, a serial number, a
// password), places it in the selected collection as the user default
// asks, and has the context show it with its name open for editing. A
// password needs the master password first; a serial number starts from
// the user's own address card.
class OGNewItemCommand : public OGCommand
{
public:
    // New items join the one selected folder or tag collection, or are
    // flagged in Flagged Items (YES by default).
    static inline const QString AssignNewItemsToSelectedCollectionKey =
        QStringLiteral("OGAssignNewItemsToSelectedCollection");

    explicit OGNewItemCommand(QString entityName) : m_entityName(std::move(entityName)) {}

    const QString& entityName() const { return m_entityName; }
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

    // A new object of the entity, placed and shown as above; none when the
    // edit in progress could not be committed.
    static objectstore::ObjectRef makeObject(OGItemsSelectionContext& context, const QString& entityName,
                                             bool editName);

private:
    QString m_entityName;
};
