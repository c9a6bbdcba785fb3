#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/objectstore/Value.h"

#include <QList>
#include <functional>

// Opens the selected items in their edit windows, saving new or changed
// ones first. One item in the Trash refuses the whole command before
// anything is saved or opened. Items opened from search results highlight
// the search's terms.
class OGOpenItemsCommand : public OGCommand
{
public:
    // Opens items in their edit windows, with the search string whose terms
    // they highlight (empty: none). The application installs it; without it
    // nothing opens.
    using OpenItemsHandler =
        std::function<void(const QList<objectstore::ObjectRef>& items, const QString& highlightedSearchString)>;
    static void setOpenItemsHandler(OpenItemsHandler handler);

    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;
};
