/*
 * Passes the selected items and the search string to a handler kept in this file. Refusal comes
 * first, then saving, then the handler, so a failed save stops the command with nothing opened.
 */
#include "mainwindow/commands/OGOpenItemsCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGItem.h"

using namespace objectstore;

namespace {

// A static inside a function is built on first use, so the handler can be installed at any point
// of program start.
OGOpenItemsCommand::OpenItemsHandler& openItemsHandler()
{
    static OGOpenItemsCommand::OpenItemsHandler handler;
    return handler;
}

} // namespace

void OGOpenItemsCommand::setOpenItemsHandler(OpenItemsHandler handler)
{
    openItemsHandler() = std::move(handler);
}

OGCommand::Outcome OGOpenItemsCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    const auto items = OGCommandItems(context.selectedItems());
    if (items.isEmpty())
        return Outcome::Refused;
    if (std::any_of(items.cbegin(), items.cend(), [](const auto& item) { return item->isInTrash(); }))
        return Outcome::Refused;
    const bool unsaved = std::any_of(items.cbegin(), items.cend(),
                                     [](const auto& item) { return item->isInserted() || item->isUpdated(); });
    if (unsaved && !context.saveAndPresentError())
        return Outcome::Stopped;
    // An empty handler is skipped, and the command still reports Done.
    if (const auto& handler = openItemsHandler())
        handler(QList<ObjectRef>(items.cbegin(), items.cend()), context.highlightedSearchString());
    return Outcome::Done;
}
