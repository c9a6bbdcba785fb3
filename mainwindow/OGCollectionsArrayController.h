#pragma once

#include "appkit/OGSortedArrayController.h"

#include <QList>

class OGCollection;
class OGExtendedTableView;
class QAction;

// The controller of the library window's collections list: the order of the
// list, the rows' icons and badges, the selection kept between launches,
// deleting collections, and drops of items and outside data on a row. The
// main window owns it with the collections table and the items table, and
// the items list reads the selected collections from it.
class OGCollectionsArrayController : public OGSortedArrayController
{
    Q_OBJECT

public:
    // Kinds of a selection: the collection kinds, and two of its own.
    static constexpr int NoSelectionKind = 0;
    static constexpr int MixedSelectionKind = 1;

    explicit OGCollectionsArrayController(QObject* parent = nullptr);
    ~OGCollectionsArrayController() override;

    // The collections table and the items table beside it; set before awakeFromNib().
    void setTableView(OGExtendedTableView* tableView);
    OGExtendedTableView* tableView() const;
    void setItemsTableView(OGExtendedTableView* tableView);
    OGExtendedTableView* itemsTableView() const;
    // The application's menu item whose submenu lists the built-in smart
    // collections (may be none).
    void setSmartCollectionsMenuItem(QAction* item);

    // Sets the list up once its tables and context are set: order, filter,
    // icons, drop types, bindings. The first fetch() restores the selection.
    void awakeFromNib();

    OGCollection* library() const;
    OGCollection* trash() const;
    OGCollection* collectionAtArrangedObjectIndex(qsizetype index);
    int collectionKindAtArrangedObjectIndex(qsizetype index);
    // 0 no selection, the common kind, or 1 for a mixed selection.
    int selectedCollectionsKind();
};
