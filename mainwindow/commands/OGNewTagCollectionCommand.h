#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/objectstore/Value.h"

#include <QStringList>

// Opens the new tag collection sheet; its OK makes the collection with
// makeTagCollection().
class OGNewTagCollectionCommand : public OGCommand
{
public:
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

    // A new tag collection, selected: one undoable change, "New Tag
    // Collection". Tag names the collection refuses are presented; none is
    // returned when the edit in progress could not be committed.
    static objectstore::ObjectRef makeTagCollection(OGItemsSelectionContext& context, const QString& name, int behavior,
                                                    const QStringList& tagNames);
};
