/*
 * Casts each selected item to a bookmark, skips those that are not one, and counts the opens that
 * succeed: two opened out of five items still give Done.
 */
#include "mainwindow/commands/OGOpenBookmarksCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGWebBookmark.h"

using namespace objectstore;

OGCommand::Outcome OGOpenBookmarksCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    int opened = 0;
    for (const ObjectRef& object : context.selectedItems()) {
        if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(object);
            bookmark && bookmark->openInDefaultBrowser())
            ++opened;
    }
    return opened > 0 ? Outcome::Done : Outcome::Refused;
}
