/*
 * Creates tag collections in two steps. perform() only commits the current edit and opens the
 * sheet; makeTagCollection() does the insertion once the name, behavior and tag names are known,
 * then names the undo action and selects the collection.
 */
#include "mainwindow/commands/OGNewTagCollectionCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "mainwindow/OGEditTagCollectionWindowController.h"
#include "model/OGTagCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ErrorPresentation.h"

using namespace objectstore;

OGCommand::Outcome OGNewTagCollectionCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    if (!context.commitEditing())
        return Outcome::Refused;
    context.managedObjectContext()->processPendingChanges();
    OGEditTagCollectionWindowController::beginNewTagCollectionSheet();
    return Outcome::Done;
}

ObjectRef OGNewTagCollectionCommand::makeTagCollection(OGItemsSelectionContext& context, const QString& name,
                                                       int behavior, const QStringList& tagNames)
{
    // Commits again although perform() did so, since this is a separate entry point that may run
    // well after the sheet was opened.
    if (!context.commitEditing())
        return nullptr;
    ManagedObjectContext* objects = context.managedObjectContext();
    objects->processPendingChanges();
    auto collection = std::dynamic_pointer_cast<OGTagCollection>(objects->insertNewObject(OGTagCollection::EntityName));
    if (!collection)
        return nullptr;
    collection->setName(name);
    collection->setTagCollectionBehavior(behavior);
    // A refusal of the tag names is shown to the user but does not stop the work: the collection
    // stays, with its name and behavior set, and is selected and returned.
    if (auto set = collection->setTagNames(tagNames); !set)
        ui::presentError(set.error(), context.windowForSheets());
    objects->processPendingChanges();
    if (UndoManager* undo = objects->undoManager())
        undo->setActionName(OGCommandText("New Tag Collection"));
    // The name was given by the caller, so it is not opened for editing.
    context.selectCollections({collection->objectID()}, false);
    return collection;
}
