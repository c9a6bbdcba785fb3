#pragma once

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include <optional>

// A selection named by its sender rather than shown in a list: the items
// and collections a script, a service or Quick Input hands a command, or
// the rows a context menu was opened on. Given a window context to stand
// in for, it takes that one's window, editing, saving and showing, and its
// collections unless it names its own; alone it has no window, commits the
// context's own editors and shows nothing.
class OGObjectsSelectionContext : public OGItemsSelectionContext
{
public:
    OGObjectsSelectionContext(objectstore::ManagedObjectContext* context, QList<objectstore::ObjectRef> items,
                              QList<std::shared_ptr<OGCollection>> collections = {});
    // Items by their IDs, fetched when a command first asks for objects.
    OGObjectsSelectionContext(objectstore::ManagedObjectContext* context, QList<objectstore::ManagedObjectID> itemIDs);
    // The window context's selection with these items in place of its own.
    OGObjectsSelectionContext(OGItemsSelectionContext& window, QList<objectstore::ObjectRef> items);
    OGObjectsSelectionContext(OGItemsSelectionContext& window, QList<objectstore::ManagedObjectID> itemIDs);
    // The window context's selection with these collections in place of its own.
    OGObjectsSelectionContext(OGItemsSelectionContext& window, QList<std::shared_ptr<OGCollection>> collections);

    objectstore::ManagedObjectContext* managedObjectContext() const override { return m_context; }
    QList<objectstore::ManagedObjectID> selectedItemIDs() const override;
    QList<objectstore::ObjectRef> selectedItems() const override;
    QList<std::shared_ptr<OGCollection>> selectedCollections() const override;
    QWidget* windowForSheets() const override;
    bool commitEditing() override;
    bool saveAndPresentError() override;
    void revealNewItem(const objectstore::ObjectRef& item, bool editName) override;
    void revealItems(const QList<objectstore::ManagedObjectID>& ids) override;
    void selectItems(const QList<objectstore::ManagedObjectID>& ids) override;
    void selectCollections(const QList<objectstore::ManagedObjectID>& ids, bool editName) override;
    QString highlightedSearchString() const override;
    bool isListSelection() const override;
    ItemsRemoval itemsRemoval() override;
    bool beginEditingName(Names names) override;

private:
    OGItemsSelectionContext* m_window = nullptr;
    objectstore::ManagedObjectContext* m_context = nullptr;
    QList<objectstore::ManagedObjectID> m_itemIDs;
    bool m_itemsFromWindow = false;
    mutable std::optional<QList<objectstore::ObjectRef>> m_items;
    std::optional<QList<std::shared_ptr<OGCollection>>> m_collections;
};
