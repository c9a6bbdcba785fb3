/*
 * Inserts an empty folder collection into the context's object store, names the undo action and
 * selects the result. An edit in progress is committed first, and if that fails nothing is
 * inserted.
 */
#include "mainwindow/commands/OGNewFolderCollectionCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGFolderCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"

using namespace objectstore;

OGCommand::Outcome OGNewFolderCollectionCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    if (!context.commitEditing())
        return Outcome::Refused;
    ManagedObjectContext* objects = context.managedObjectContext();
    objects->processPendingChanges();
    ObjectRef collection = objects->insertNewObject(OGFolderCollection::EntityName);
    objects->processPendingChanges();
    if (UndoManager* undo = objects->undoManager())
        undo->setActionName(OGCommandText("New Collection"));
    // Selected by object ID, after the insertion has been processed; true opens the name for
    // editing.
    context.selectCollections({collection->objectID()}, true);
    return Outcome::Done;
}
