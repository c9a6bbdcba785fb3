#pragma once

#include <QList>
#include <QObject>
#include <optional>

class OGItemsArrayController;
class QKeyEvent;

// Deleting from the items list. Items go to the Trash ("Move to Trash");
// where the selected collections are folders or tag collections the user is
// asked first whether to trash the items or only take them out of those
// collections (their folders, or the tags that put them there). After
// either, the row above the first one deleted is selected when the list
// shows nothing selected.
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

private:
    void beginDeleteSheet(int kind, const QList<int>& rows);
    int rowToSelectAfterDeleting(const QList<int>& rows) const;
    void selectRowAfterDeleting(int row);
    void removeSelectedItemsFromSelectedCollections(int kind);

    OGItemsArrayController& m_list;
};
