#pragma once

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include <QList>
#include <QObject>
#include <optional>

class OGItemsArrayController;
class QKeyEvent;

// Deleting from the items list: the list's side of the delete and move to
// Trash commands (OGDeleteItemsCommand, OGMoveToTrashCommand), which ask
// the question and change the items. After either, the row above the first
// one deleted is selected when the list shows nothing selected.
class OGItemsDeleter : public QObject
{
    Q_OBJECT

public:
    explicit OGItemsDeleter(OGItemsArrayController& list);

    void deleteSelectedItems();
    bool canDeleteItemsAtArrangedObjectIndexes(const QList<int>& rows) const;
    void deleteItemsAtArrangedObjectIndexes(const QList<int>& rows);
    // The table's Delete key: true to delete at once, false when refused or
    // when a sheet asks first.
    std::optional<bool> shouldDeleteRows(const QList<int>& rows, QKeyEvent* event);
    // Keeps the list's place while the items at these rows leave it.
    OGItemsSelectionContext::ItemsRemoval itemsRemovalForRows(const QList<int>& rows);

private:
    class Rows;
    int rowToSelectAfterDeleting(const QList<int>& rows) const;
    void selectRowAfterDeleting(int row);

    OGItemsArrayController& m_list;
};
