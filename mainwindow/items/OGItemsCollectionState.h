#pragma once

#include "platform/objectstore/SortDescriptor.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <optional>

class OGConfigurableColumnTableView;
class OGItemsArrayController;
class OGStateManager;

// Each collection keeps its sort order, its selected items and its scroll
// position (OGStateManager, by the collection's uuid) when it is the only
// one selected; they come back when it is selected again, as long as the
// user defaults allow it. Saving is suspended while the list sets its
// content or restores any of them, so that a restore never overwrites what
// it restores.
class OGItemsCollectionState : public QObject
{
    Q_OBJECT

public:
    explicit OGItemsCollectionState(OGItemsArrayController& list);
    ~OGItemsCollectionState() override;

    // Where the state is kept: the shared manager unless set.
    OGStateManager* stateManager() const;
    void setStateManager(OGStateManager* manager);
    // Follows the table's scrolling.
    void attachTable(OGConfigurableColumnTableView* table);

    // The stored sort descriptors are a keyed archive of an array of sort
    // descriptors; reading them back keeps only those a column of the table
    // sorts by (nullopt when none is left or the data does not decode).
    static QByteArray archivedSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors);
    std::optional<QList<objectstore::SortDescriptor>> validatedSortDescriptors(const QByteArray& archive) const;
    // "{{x, y}, {w, h}}", and back (a null rectangle for text that does not parse).
    static QString stringFromRect(const QRect& rect);
    static QRect rectFromString(const QString& text);
    QRect visibleRect() const;
    void scrollRectToVisible(const QRect& rect);
    QRect rectOfRow(int row) const;

    // The list's sort descriptors changed: kept for the collection unless a
    // restore or the content caused it.
    void sortDescriptorsDidChange();
    // Around another selection of collections: its sort order before its
    // content, its selection and scroll position after.
    void restorePersistentSortDescriptors();
    void restorePersistentSelectedItems();

private:
    bool isSavingSuspended() const;
    bool ownsSelection() const;
    void tableViewSelectionDidChange();
    void saveVisibleRect();
    OGConfigurableColumnTableView* table() const;

    OGItemsArrayController& m_list;
    QPointer<OGStateManager> m_stateManager;
    bool m_applyingPersistentSelectedItems = false;
    bool m_applyingPersistentSortDescriptors = false;
};
