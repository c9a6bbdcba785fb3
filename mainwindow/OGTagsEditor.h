#pragma once

#include "mainwindow/OGMetadataEditor.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGExtendedTableViewDelegate.h"
#include "model/OGTag.h"
#include "model/OGTagManager.h"
#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <atomic>
#include <expected>
#include <memory>

class OGMetadataNameCell;
class OGSortedArrayController;
class QMimeData;
class OGTagCountsWorker;

namespace ui {
class DeferredCall;
}

// The tags module of the metadata window: every tag of the library with the
// number of its items, sorted by name or by count, renamed in place,
// deleted, merged, dragged out, and explored in the library window. It works
// in the tag manager's context. The list and its counts come from a worker
// that reads the tags and one count over the item-tag join; no item is read,
// and the window never waits for it.
class OGTagsEditor : public OGMetadataEditor, private OGExtendedTableViewDelegate, private OGExtendedTableViewDataSource
{
    Q_OBJECT

public:
    static inline const QString ShowCountsKey = QStringLiteral("OGTagsEditorShowCounts");
    static inline const QString SortByItemCountKey = QStringLiteral("OGTagsEditorSortByItemCount");
    // The action the library window answers with the tags' object IDs.
    static inline const QString ExploreTagsAction = QStringLiteral("exploreTagsWithObjectIDs");

    enum SortMode { SortByName = 0, SortByItemCount = 1 };

    explicit OGTagsEditor(const QString& nibName = QStringLiteral("OGTagsEditor"), QObject* parent = nullptr);
    ~OGTagsEditor() override;

    static void registerDefaults();

    objectstore::ManagedObjectContext* managedObjectContext() const override { return m_context; }
    OGSortedArrayController* tagsArrayController() const { return m_tagsArrayController; }
    OGExtendedTableView* tableView() const { return m_tableView; }
    QLineEdit* searchField() const { return m_searchField; }
    bool showCounts() const { return m_showCounts; }
    int sortMode() const { return m_sortMode; }
    void setSortMode(int mode);

    // Reads the tags and their counts again in the worker; a read still
    // running is dropped. The list changes when the answer comes.
    void rebuild();
    // How many answers of the worker were taken (tests and the benchmark).
    quint64 rebuildCount() const { return m_appliedRebuilds; }
    qint64 itemCountOfTag(const objectstore::ManagedObjectID& tag) const { return m_counts.value(tag, -1); }

    // The commands, on the table's target rows.
    void sortTagsByName();
    void sortTagsByItemCount();
    void exploreTagsInLibrary();
    void renameTag();
    void removeTags();
    void mergeTags();
    // Asks (when any of them is in use) and deletes the tags at the rows;
    // true when they were deleted at once.
    bool removeTagsWithRowIndexes(const QList<int>& rows);
    // Deletes the tags of these IDs that still exist.
    void deleteTagsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
    // Merges into the first of these tags, in the list's current order, that still exists.
    void mergeTagsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);

    // The end of a rename in place: false keeps the field open.
    bool controlTextShouldEndEditing(QLineEdit* field, int row);

    bool writeRowsWithIndexes(const QList<int>& rows, QMimeData* mimeData);

    void didUnselectEditor() override;
    void didSelectEditor() override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool writeRowsToMimeData(const QList<int>& rows, QMimeData* mimeData) override
    {
        return writeRowsWithIndexes(rows, mimeData);
    }

private:
    // Table delegate and data source.
    std::optional<QRect> willUseFrame(OGExtendedTableView* table, const QRect& frame, int column, int row) override;
    std::optional<bool> shouldDeleteRows(OGExtendedTableView* table, const QList<int>& rows, QKeyEvent* event) override;
    bool deletesRows() const override { return true; }
    void deleteRows(OGExtendedTableView* table, const QList<int>& rows) override;

    void registerCommands();
    QList<int> targetRows() const;
    std::shared_ptr<OGTag> tagAt(int row) const;
    QList<objectstore::ManagedObjectID> idsAtRows(const QList<int>& rows) const;
    bool tagsInUse(const QList<int>& rows) const;
    void applySortDescriptors();
    void searchTextChanged(const QString& text);
    void applyCounts(std::expected<OGTagManager::TagItemCounts, Error> counts);

    objectstore::ManagedObjectContext* m_context = nullptr;
    OGSortedArrayController* m_tagsArrayController = nullptr;
    QPointer<OGExtendedTableView> m_tableView;
    QPointer<QLineEdit> m_searchField;
    OGMetadataNameCell* m_nameCell = nullptr;
    QHash<objectstore::ManagedObjectID, qint64> m_counts;
    std::unique_ptr<ui::DeferredCall> m_scheduledRebuild;
    // Made at the first count, on the library the tags editor shows.
    std::unique_ptr<OGTagCountsWorker> m_countsWorker;
    quint64 m_appliedRebuilds = 0;
    bool m_showCounts = true;
    int m_sortMode = -1;
};
