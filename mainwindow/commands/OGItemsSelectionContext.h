#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class OGCollection;
class QWidget;

namespace objectstore {
class ManagedObjectContext;
}

// What a command of the library asks of whoever sends it: the library's
// main context, the items and collections it acts on, and the window its
// alerts and sheets belong to. The library window answers from its lists; a
// script, a service or Quick Input answers with the objects it names and no
// window, and the same command object does the same work for each.
class OGItemsSelectionContext
{
public:
    virtual ~OGItemsSelectionContext() = default;

    virtual objectstore::ManagedObjectContext* managedObjectContext() const = 0;

    // The items acted on, in the order shown. A rule that only counts reads
    // the IDs: a selection of the whole Library is never made into objects
    // to validate a menu.
    virtual QList<objectstore::ManagedObjectID> selectedItemIDs() const = 0;
    virtual QList<objectstore::ObjectRef> selectedItems() const = 0;
    virtual QList<std::shared_ptr<OGCollection>> selectedCollections() const = 0;

    // Where alerts and sheets go; none puts them in front of everything, and
    // runs them before the command returns. A context that answers a window
    // lives as long as that window's sheets.
    virtual QWidget* windowForSheets() const = 0;

    // Commits the edit in progress before a command reads or changes the
    // objects; false stops the command, the refusal already shown.
    virtual bool commitEditing() = 0;
    // Saves the library, presenting a failure; false when it failed.
    virtual bool saveAndPresentError() = 0;

    // What a window does with what a command made; a context without a
    // window has nothing to show and leaves these alone.
    //
    // Shows an item just made, its name open for editing when asked.
    virtual void revealNewItem(const objectstore::ObjectRef& item, bool editName);
    // Shows items that were made elsewhere (imported), choosing the
    // collection that holds them.
    virtual void revealItems(const QList<objectstore::ManagedObjectID>& ids);
    // Selects items in the list as it is (copies join the collection shown).
    virtual void selectItems(const QList<objectstore::ManagedObjectID>& ids);
    // Selects collections just made, with the name of the one open for
    // editing when asked.
    virtual void selectCollections(const QList<objectstore::ManagedObjectID>& ids, bool editName);
    // The search whose terms items opened from its results highlight.
    virtual QString highlightedSearchString() const;

    // Whether the items are the ones selected in the list, rather than the
    // rows a context menu was opened on.
    virtual bool isListSelection() const;
    // How the list keeps its place while selected items leave it (to the
    // Trash, out of the selected collections): asked before a question that
    // may come first, its answer runs the change and then selects the row
    // above the first one that went. Without a list it only runs the change.
    using ItemsRemoval = std::function<void(const std::function<void()>& change)>;
    virtual ItemsRemoval itemsRemoval();
    // Starts editing the name of the one selected collection, or item, in
    // its list; false when nothing could be edited there.
    enum class Names { OfCollections, OfItems };
    virtual bool beginEditingName(Names names);
};
