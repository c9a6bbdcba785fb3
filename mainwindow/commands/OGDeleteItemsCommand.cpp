/*
 * Decides between moving items to the Trash and taking them out of the collections they are shown
 * in. Where no question is needed, the work goes straight to the Trash command. Otherwise a sheet
 * is begun, and its reply handler later runs the chosen removal through the function the context
 * supplied. The Trash command's test decides in both cases whether anything may happen.
 */
#include "mainwindow/commands/OGDeleteItemsCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"
#include "mainwindow/commands/OGMoveToTrashCommand.h"

#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGTagCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Alert.h"

#include <QPointer>

using namespace objectstore;

namespace {

// Takes the items out of the folders, or strips the tags behind the tag collections. Every kind
// other than folders is treated as tags, so the caller must pass one of the two kinds that ask
// first.
void removeFromCollections(ManagedObjectContext& objects, const QList<std::shared_ptr<OGItem>>& items,
                           const QList<std::shared_ptr<OGCollection>>& collections, int kind)
{
    // Changes already pending are processed before the removal starts, and the removal's own are
    // processed before its undo action is named.
    objects.processPendingChanges();
    const char* actionName = nullptr;
    if (kind == OGCollection::FolderCollectionKind) {
        ObjectSet folders;
        for (const auto& collection : collections)
            folders.insert(collection);
        for (const auto& item : items) {
            for (const ObjectRef& folder : folders)
                item->removeFolderCollectionsObject(folder);
        }
        actionName = "Remove from Collections";
    } else {
        ObjectSet tags;
        for (const auto& collection : collections) {
            // The tags of all the collections are united: with A and B in one and B and C in
            // another, each item loses A, B and C, even if it appeared in only one of them.
            if (auto tagCollection = std::dynamic_pointer_cast<OGTagCollection>(collection))
                tags.unite(tagCollection->tags());
        }
        for (const auto& item : items)
            item->removeTags(tags);
        actionName = "Remove from Tag Collections";
    }
    objects.processPendingChanges();
    if (UndoManager* undo = objects.undoManager())
        undo->setActionName(OGCommandText(actionName));
}

} // namespace

// A folder selected together with a tag collection is a mixed kind, so such items go to the Trash
// without a question.
bool OGDeleteItemsCommand::asksFirst(const OGItemsSelectionContext& context)
{
    const int kind = OGSelectedCollectionsKind(context);
    return kind == OGCollection::FolderCollectionKind || kind == OGCollection::TagCollectionKind;
}

void OGDeleteItemsCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    OGMoveToTrashCommand().validate(context, item);
}

OGCommand::Outcome OGDeleteItemsCommand::perform(OGItemsSelectionContext& context, const QVariant& argument)
{
    if (!asksFirst(context))
        return OGMoveToTrashCommand().perform(context, argument);
    const auto items = OGCommandItems(context.selectedItems());
    // Items that cannot go to the Trash are refused before the sheet appears, even though it also
    // offers to remove them from the collections.
    if (!OGMoveToTrashCommand::canMoveToTrash(items))
        return Outcome::Refused;

    const int kind = OGSelectedCollectionsKind(context);
    const QList<std::shared_ptr<OGCollection>> collections = context.selectedCollections();
    const bool folders = kind == OGCollection::FolderCollectionKind;
    const char* message = folders ? "Do you want to move the selected items to the Trash, or remove them from the "
                                    "selected collections?"
                                  : "Do you want to move the selected items to the Trash, or remove the tags that "
                                    "caused them to appear in the selected tag collections?";
    const char* information = folders ? "Items removed from the selected collections remain in the Library.\n"
                                      : "Items removed from the selected tag collections remain in the Library.\n";
    // Tag collections read "Remove Tags" whatever their number; one folder gives "Remove from
    // Collection", two or more the plural.
    const char* remove = !folders                 ? "Remove Tags"
                         : collections.size() > 1 ? "Remove from Collections"
                                                  : "Remove from Collection";
    ui::Alert alert =
        ui::Alert::defaultAlternateOther(OGCommandText(message), OGCommandText("Move to Trash"),
                                         OGCommandText("Cancel"), OGCommandText(remove), OGCommandText(information));
    // The remove button is the second in the alert's list.
    const int removeIndex = alert.indexOfButton(OGCommandText(remove));
    if (removeIndex >= 0)
        alert.setKeyEquivalent(removeIndex, QKeySequence(Qt::CTRL | Qt::Key_R));

    // The answer comes after this returns: it keeps what it acts on itself.
    const OGItemsSelectionContext::ItemsRemoval removal = context.itemsRemoval();
    // The handler holds the items and collections by shared pointer but the context only by a
    // guarded one, which turns null if the context is destroyed while the sheet is open.
    QPointer<ManagedObjectContext> objects(context.managedObjectContext());
    ui::beginAlertSheet(alert, context.windowForSheets(),
                        [objects, items, collections, kind, removal](const ui::AlertReply& reply) {
                            if (!objects)
                                return;
                            if (reply.code == ui::Alert::DefaultReturn) {
                                // The items are tested again because their state can change while
                                // the sheet is open. The inner function refers to the handler's
                                // captures, so the removal has to call it before the handler
                                // returns. Cancel matches neither branch and changes nothing.
                                if (OGMoveToTrashCommand::canMoveToTrash(items))
                                    removal([&] { OGMoveToTrashCommand::moveToTrash(*objects, items); });
                            } else if (reply.code == ui::Alert::OtherReturn) {
                                removal([&] { removeFromCollections(*objects, items, collections, kind); });
                            }
                        });
    // The sheet was begun; this says nothing about the answer.
    return Outcome::Done;
}
