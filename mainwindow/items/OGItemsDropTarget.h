#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class OGExtendedTableView;
class OGItemDropHandler;
class OGItemsArrayController;
class QMimeData;

// Drops on the items list: a label or tags onto an item give it that label
// or those tags; anything else the drop handler takes (files, text, web
// addresses, items of other libraries) goes into the selected collections,
// as a drop on the list as a whole. Rows dragged from the list itself are
// refused.
class OGItemsDropTarget : public QObject
{
    Q_OBJECT

public:
    // Where a drop lands: on a row, between rows (above it), or on the list
    // as a whole (row -1).
    enum DropPosition { DropOn, DropAbove };
    struct DropInfo
    {
        const QMimeData* mimeData = nullptr;
        // Where the drag started (the items table or its viewport), none for
        // drags from other programs.
        QObject* source = nullptr;
        Qt::KeyboardModifiers modifiers;
    };

    explicit OGItemsDropTarget(OGItemsArrayController& list);
    ~OGItemsDropTarget() override;

    // Takes the drags over the table's rows.
    void attachTable(OGExtendedTableView* table);
    // The handler of what goes into the collections, on the list's context.
    void makeDropHandler();
    OGItemDropHandler* dropHandler() const { return m_dropHandler.get(); }

    // The drop operation a drop would do (Qt's action), retargeting `row`
    // and `position` as the list shows it; Qt::IgnoreAction when refused.
    Qt::DropAction validateDrop(const DropInfo& info, int& row, DropPosition& position);
    bool acceptDrop(const DropInfo& info, int row, DropPosition position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OGItemsArrayController& m_list;
    QPointer<OGExtendedTableView> m_table;
    std::unique_ptr<OGItemDropHandler> m_dropHandler;
};
