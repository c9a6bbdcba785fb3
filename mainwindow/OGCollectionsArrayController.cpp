/*
 * Fills and runs the list of collections: which rows it has and in what order, how they are drawn,
 * what stays selected between launches, and what a drop on a row does. awakeFromNib() ties the
 * model, cell, table and preferences together; the first fetch then restores the kept selection.
 * Icons and counts are cached as rows are drawn, and changes in the object context clear those
 * caches. A drag enters through the event filter on the table's viewport, where validateDrop()
 * picks an operation and acceptDrop() checks it again before it changes any object.
 */
#include "mainwindow/OGCollectionsArrayController.h"

#include "appkit/tables/OGCollectionRowMetrics.h"
#include "mainwindow/ListDragAnswer.h"
#include "mainwindow/OGCollectionCell.h"
#include "mainwindow/commands/OGDeleteCollectionsCommand.h"
#include "mainwindow/commands/OGObjectsSelectionContext.h"

#include "appkit/extensions/FontExtensions.h"
#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGSourceListTableHeaderCell.h"
#include "appkit/tables/OGSourceListTableView.h"
#include "appkit/tables/OGTableHeaderView.h"
#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"
#include "interchange/OGItemDropHandler.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLibrary.h"
#include "model/OGTagCollection.h"
#include "model/OGTrash.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ModifierFlags.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UserDefaultsController.h"
#include "platform/ui/ValidatedItem.h"

#include <QAction>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

using namespace objectstore;

namespace {

// Shift, Control, Option or Command held with the Delete key: not a plain
// Delete, so no collection goes.
constexpr unsigned DeleteRefusingModifierMask = 0x1E0000;

// Drags hover "between" two rows within this many pixels of a row's edge.
constexpr int BetweenRowsMargin = 2;

// Translates one drag operation into Qt's drop action. The switch compares whole values, so zero,
// or a mask with several operations in it, ends in IgnoreAction, which the event filter treats as
// a refusal.
Qt::DropAction dropActionForOperation(unsigned operation)
{
    switch (operation) {
    case OGCollectionsArrayController::DragOperationCopy:
        return Qt::CopyAction;
    case OGCollectionsArrayController::DragOperationLink:
        return Qt::LinkAction;
    case OGCollectionsArrayController::DragOperationGeneric:
    case OGCollectionsArrayController::DragOperationMove:
        return Qt::MoveAction;
    default:
        return Qt::IgnoreAction;
    }
}

// Drops the flags that are no gesture, such as the keypad's, so that validateDrop() can compare
// with == and still recognise a held Control key.
Qt::KeyboardModifiers heldGestureModifiers(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

QVariant defaultsController()
{
    return QVariant::fromValue<QObject*>(&ui::UserDefaultsController::shared());
}

QString valuesKeyPath(const QString& key)
{
    return QStringLiteral("values.") + key;
}

// Climbs from the object's entity through its parents, so an ID of a derived entity matches the
// name of its base. An ID without an entity matches nothing.
bool isKindOfEntityNamed(const ManagedObjectID& id, QStringView name)
{
    for (const EntityDescription* entity = id.entity(); entity; entity = entity->superentity()) {
        if (entity->name() == name)
            return true;
    }
    return false;
}

// Inserts a new object of the same entity as the item and copies the item's properties into it.
// The result is null if the inserted object is not an OGItem; callers leave such a copy out.
std::shared_ptr<OGItem> duplicateOfItem(ManagedObjectContext* context, const OGItem& item)
{
    auto copy = std::dynamic_pointer_cast<OGItem>(context->insertNewObject(item.entity()->name()));
    if (copy)
        copy->copyPropertiesFromObject(item);
    return copy;
}

// The outline around the row a drag would land on, over the table's cells.
class DropRowIndicator : public QWidget
{
public:
    explicit DropRowIndicator(QWidget* parent) : QWidget(parent)
    {
        // The outline lies over the viewport, so the pointer has to pass through it to the rows
        // beneath, and without a background of its own it leaves their contents visible.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen of width 2 paints one pixel to each side of its path. Moving the path in by 1
        // keeps the whole stroke inside the widget, where it is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

} // namespace

OGCollectionsArrayController::OGCollectionsArrayController(QObject* parent) : OGSortedArrayController({}, parent)
{
    // Comes first so that the preferences have their fallback values before anything here reads
    // them. Both actions below take their check marks from the members and not from the stored
    // preferences.
    registerUserDefaults();
    handleAction(
        QStringLiteral("toggleUseSmallIcons"), [this](QObject*) { toggleUseSmallIcons(); },
        [this](ui::ValidatedItem& item) { item.state = m_useSmallIcons ? Qt::Checked : Qt::Unchecked; });
    handleAction(
        QStringLiteral("toggleShowCounts"), [this](QObject*) { toggleShowCounts(); },
        [this](ui::ValidatedItem& item) { item.state = m_showsCounts ? Qt::Checked : Qt::Unchecked; });
}

OGCollectionsArrayController::~OGCollectionsArrayController()
{
    // The table may outlive this controller, and it holds pointers back to it: the cell's
    // callback, the event filter, the delegate, the data source and the responder. The delegate
    // and data source are cleared only if they are still this object, so that a later owner's
    // settings survive.
    disconnect(m_changesConnection);
    if (m_cell)
        m_cell->setWillDisplayCell({});
    if (m_tableView) {
        m_tableView->viewport()->removeEventFilter(this);
        if (m_tableView->delegate() == this)
            m_tableView->setDelegate(nullptr);
        if (m_tableView->dataSource() == this)
            m_tableView->setDataSource(nullptr);
        ui::setResponder(m_tableView, nullptr);
        ui::unbind(m_tableView, QStringLiteral("font"));
    }
}

void OGCollectionsArrayController::registerUserDefaults()
{
    // The flag is shared by all instances, so the fallback values are registered once per process,
    // however many windows make a controller.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    UserDefaults::standardUserDefaults().registerDefaults({
        {RememberSelectedCollectionsKey, true},
        {DisplayCountsKey, false},
        {UseSmallIconsKey, false},
    });
}

// ---- Tables

void OGCollectionsArrayController::setTableView(OGExtendedTableView* tableView)
{
    m_tableView = tableView;
}

OGExtendedTableView* OGCollectionsArrayController::tableView() const
{
    return m_tableView;
}

void OGCollectionsArrayController::setItemsTableView(OGExtendedTableView* tableView)
{
    m_itemsTableView = tableView;
}

OGExtendedTableView* OGCollectionsArrayController::itemsTableView() const
{
    return m_itemsTableView;
}

void OGCollectionsArrayController::addSmartCollectionsMenu(QMenu* menu)
{
    if (!menu)
        return;
    // The menu is filled when it is about to open and is empty until then. Its action is enabled
    // here so that the user can open it in the first place.
    menu->menuAction()->setEnabled(true);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillSmartCollectionsMenu(menu); });
}

void OGCollectionsArrayController::fillSmartCollectionsMenu(QMenu* menu)
{
    // Built afresh each time it opens, so titles, check marks and enabled states are current. If
    // the manager has no entries, the menu stays empty.
    menu->clear();
    auto& manager = OGBuiltInSmartCollectionManager::sharedManager();
    const auto entries = manager.smartCollectionsMenu();
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        QAction* action = menu->addAction(entry.title);
        const auto validation = manager.validateMenuItem(entry);
        action->setCheckable(true);
        action->setChecked(validation.checked);
        action->setEnabled(validation.enabled);
        // The action can be triggered long after this loop has ended, so the lambda keeps its own
        // copy of the entry.
        connect(action, &QAction::triggered, this,
                [entry] { OGBuiltInSmartCollectionManager::sharedManager().toggleSmartCollectionHidden(entry); });
    }
}

void OGCollectionsArrayController::awakeFromNib()
{
    // A second call would connect the signals and observers again, and each change would then be
    // handled twice.
    if (m_awake)
        return;
    m_awake = true;

    // What the list shows and in which order: every collection that is not
    // hidden, built-in ones first, then smart, tag and folder collections,
    // each group by name with numbers compared by value. The controller sorts
    // what it fetched.
    setEntityName(OGCollection::EntityName);
    setUsesSortDescriptorsWhenFetching(false);
    setRowFilter(
        [this](const QVariant& row) {
            // Rows arrive as object IDs. A row that cannot be resolved to a collection is kept, so
            // the filter removes just those it knows to be hidden.
            ManagedObjectContext* context = managedObjectContext();
            const auto id = row.value<ManagedObjectID>();
            if (!context || id.isNull())
                return true;
            const auto collection = std::dynamic_pointer_cast<OGCollection>(context->objectWithID(id));
            return !collection || !collection->isHidden();
        },
        {QStringLiteral("hidden")});
    setSortDescriptors(
        {SortDescriptor(QStringLiteral("sortPriority"), true),
         SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)});
    // Names are edited in place (Rename, a new folder); the collections that
    // keep their names refuse the Return key below.
    if (columnForIdentifier(QStringLiteral("name")) < 0)
        addColumn(QStringLiteral("name"), QStringLiteral("name"), {{}, {}, {}, true});

    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();

    // The handler needs a context. Without one it is not made, and drops of anything but the
    // application's own items are then refused.
    if (!m_dropHandler && managedObjectContext())
        m_dropHandler = std::make_unique<OGItemDropHandler>(managedObjectContext(), true);

    if (ManagedObjectContext* context = managedObjectContext()) {
        m_changesConnection = connect(context, &ManagedObjectContext::objectsDidChange, this,
                                      &OGCollectionsArrayController::contextObjectsDidChange);
        // Undoing a deletion that was not saved yet gives the collection back
        // without announcing it as inserted: the list asks the context again.
        if (UndoManager* undo = context->undoManager()) {
            // Before the first fetch an undo must not fetch: fetchWithRequest() would take that
            // call for the initial one and restore the selection at the wrong moment.
            const auto fetchAgain = [this] {
                if (m_hasPerformedInitialFetch)
                    (void)fetchWithRequest(fetchRequest(), true);
            };
            connect(undo, &UndoManager::didUndo, this, fetchAgain);
            connect(undo, &UndoManager::didRedo, this, fetchAgain);
        }
    }
    connect(this, &ui::ArrayController::selectionChanged, this,
            &OGCollectionsArrayController::tableViewSelectionDidChange);

    if (OGExtendedTableView* table = m_tableView) {
        // A source list stands without a header, as the desktop's sidebars
        // do. Hidden, and the list's font bound, before the columns come:
        // the header is then never measured, in any font.
        if (qobject_cast<OGSourceListTableView*>(table))
            table->horizontalHeader()->hide();
        OGFontFromFontDescriptorDataValueTransformer::bindFontPreference(table, FontKey);
        table->setModel(model());
        // The cell is a child of the table, which destroys it; setItemDelegateForColumn() below
        // does not take ownership.
        m_cell = new OGCollectionCell(table);
        m_cell->setWillDisplayCell(
            [this](OGTextFieldCell& cell, const QModelIndex& index, const QStyleOptionViewItem&) {
                // The cast holds because this callback is set on m_cell alone, which was made as
                // an OGCollectionCell just above.
                willDisplayCell(static_cast<OGCollectionCell&>(cell), index);
            });
        table->setItemDelegateForColumn(0, m_cell);
        table->setDelegate(this);
        table->setDataSource(this);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table->setAllowsContextualMenuForEmptySelection(true);
        // Qt opens no editor by itself on a click or a key; a name is edited when code asks for
        // it.
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->horizontalHeader()->setStretchLastSection(true);
        const int lastColumn = model()->columnCount() - 1;
        if (OGTableHeaderView* header = table->tableHeader(); header && lastColumn >= 0) {
            // The last column's header cell is replaced by the source list's style of cell and
            // takes over the title of the old one.
            auto cell = std::make_shared<OGSourceListTableHeaderCell>();
            if (const OGTableHeaderCell* old = header->headerCell(lastColumn))
                cell->setTitle(old->title());
            header->setHeaderCell(lastColumn, cell);
        }
        ui::setResponder(table, this);

        table->setAcceptDrops(true);
        table->viewport()->setAcceptDrops(true);
        // Qt delivers drag events to the viewport and not to the table around it. The filter sees
        // them there before the table's own drag handling does.
        table->viewport()->installEventFilter(this);
    }

    // Large icons until the preference says otherwise.
    m_useSmallIcons = false;
    // Called directly because setUseSmallIcons() returns early when the value does not change.
    // With the preference for small icons off, it would leave the row height unset.
    applyRowHeight();

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The observers carry later changes of the two preferences; the calls at the end take their
    // present values. A value that arrives twice is harmless, since both setters ignore one they
    // already have.
    m_useSmallIconsObservation = ui::KeyValue::observe(defaultsController(), valuesKeyPath(UseSmallIconsKey), [this] {
        setUseSmallIcons(UserDefaults::standardUserDefaults().boolForKey(UseSmallIconsKey));
    });
    m_showsCountsObservation = ui::KeyValue::observe(defaultsController(), valuesKeyPath(DisplayCountsKey), [this] {
        setShowsCounts(UserDefaults::standardUserDefaults().boolForKey(DisplayCountsKey));
    });
    setUseSmallIcons(defaults.boolForKey(UseSmallIconsKey));
    setShowsCounts(defaults.boolForKey(DisplayCountsKey));
}

// ---- Collections

OGCollection* OGCollectionsArrayController::library() const
{
    return OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(managedObjectContext()).get();
}

OGCollection* OGCollectionsArrayController::trash() const
{
    return OGBuiltInSmartCollectionManager::trashInManagedObjectContext(managedObjectContext()).get();
}

// Returns null for an index outside the arranged rows, -1 included, and for a row whose object is
// not a collection. Callers rely on this and test the result instead of the range.
std::shared_ptr<OGCollection> OGCollectionsArrayController::collectionAt(qsizetype index)
{
    if (index < 0 || index >= arrangedCount())
        return nullptr;
    return std::dynamic_pointer_cast<OGCollection>(arrangedObjectAt(index));
}

// The plain pointer gives no share in the collection's ownership. Code in this class that holds on
// to a collection while it works uses collectionAt() instead.
OGCollection* OGCollectionsArrayController::collectionAtArrangedObjectIndex(qsizetype index)
{
    return collectionAt(index).get();
}

int OGCollectionsArrayController::collectionKindAtArrangedObjectIndex(qsizetype index)
{
    const auto collection = collectionAt(index);
    // A row without a collection has kind 0, so selectedCollectionsKind() can compare rows without
    // a special case.
    return collection ? collection->kind() : 0;
}

int OGCollectionsArrayController::selectedCollectionsKind()
{
    int kind = NoSelectionKind;
    // The flag marks the first row, because no kind can serve as a start value that the first row
    // is sure to match. Two folders give the folder kind, a folder and a tag collection give
    // MixedSelectionKind, and no rows give NoSelectionKind.
    bool first = true;
    for (const qsizetype row : selectionIndexes()) {
        const int rowKind = collectionKindAtArrangedObjectIndex(row);
        if (first) {
            kind = rowKind;
            first = false;
        } else if (rowKind != kind) {
            return MixedSelectionKind;
        }
    }
    return kind;
}

QList<std::shared_ptr<OGCollection>> OGCollectionsArrayController::selectedCollections()
{
    QList<std::shared_ptr<OGCollection>> collections;
    for (const qsizetype row : selectionIndexes()) {
        if (auto collection = collectionAt(row))
            collections.append(std::move(collection));
    }
    return collections;
}

// ---- Fetching and the kept selection

std::expected<void, Error> OGCollectionsArrayController::fetchWithRequest(const FetchRequest& request, bool merge)
{
    const bool initial = !m_hasPerformedInitialFetch;
    // The base class may change the selection while it fetches. With this flag up,
    // tableViewSelectionDidChange() does not write, so the kept UUIDs are still there when
    // restoreSelectedCollections() reads them.
    m_restoringSelection = initial;
    auto fetched = OGSortedArrayController::fetchWithRequest(request, merge);
    m_hasPerformedInitialFetch = true;
    if (initial && fetched)
        restoreSelectedCollections();
    m_restoringSelection = false;
    // Saves once what was actually restored. If a kept collection is gone, or the first row was
    // chosen instead, the preference now matches the list.
    if (initial && fetched)
        tableViewSelectionDidChange();
    return fetched;
}

void OGCollectionsArrayController::restoreSelectedCollections()
{
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QList<qsizetype> rows;
    if (defaults.boolForKey(RememberSelectedCollectionsKey)) {
        const QVariant stored = defaults.objectForKey(SelectedCollectionsKey);
        // A stored value of another type is ignored, and the selection falls back to the first
        // row.
        if (stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList) {
            QSet<QString> uuids;
            for (const QString& uuid : stored.toStringList())
                uuids.insert(uuid.toUpper());
            // Walks the rows from the top, so the indexes come out in rising order whatever the
            // order of the stored UUIDs; the scrolling below uses the first and the last as the
            // outer ends. UUIDs are compared in upper case on both sides.
            for (qsizetype row = 0; row < arrangedCount() && !uuids.isEmpty(); ++row) {
                const auto collection = collectionAt(row);
                if (collection && uuids.contains(collection->uuid().toUpper()))
                    rows.append(row);
            }
        }
    }
    // When nothing was kept, nothing matches or remembering is switched off, the first row is
    // selected, so that a list with rows does not start without a selection.
    if (rows.isEmpty() && arrangedCount() > 0)
        rows.append(0);
    setSelectionIndexes(rows);
    if (!m_tableView || rows.isEmpty())
        return;
    // Show the selection from its first row to the row after its last one,
    // so that the last selected row is seen with what follows it.
    const qsizetype first = rows.first();
    qsizetype end = rows.last();
    if (rows.size() > 1 && end + 1 < arrangedCount())
        ++end;
    // With rows 2 and 5 of ten selected, row 6 is scrolled into view first and row 2 after it. The
    // later call wins, so when the table is too short for both, the top of the selection is the
    // part that shows.
    m_tableView->scrollTo(model()->index(int(end), 0));
    m_tableView->scrollTo(model()->index(int(first), 0));
}

void OGCollectionsArrayController::tableViewSelectionDidChange()
{
    // Changes before or during the first fetch are not the user's choice and would overwrite the
    // kept selection.
    if (m_restoringSelection || !m_hasPerformedInitialFetch)
        return;
    QStringList uuids;
    for (const auto& collection : selectedCollections())
        uuids.append(collection->uuid());
    // The start selects the kept collections again: nothing to keep then.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (defaults.stringArrayForKey(SelectedCollectionsKey) != uuids)
        defaults.setObject(SelectedCollectionsKey, uuids);
}

// ---- Icons, counts, redrawing

void OGCollectionsArrayController::setUseSmallIcons(bool small)
{
    // The preference's observer and toggleUseSmallIcons() can both report the same change; the
    // second report ends here without a new layout or redraw.
    if (small == m_useSmallIcons)
        return;
    m_useSmallIcons = small;
    applyRowHeight();
    redraw();
}

void OGCollectionsArrayController::applyRowHeight()
{
    if (!m_tableView)
        return;
    // The icon size sets the lowest height a row may have.
    const qreal height = OGCollectionRowHeightForSize(m_useSmallIcons ? 0 : 1);
    m_tableView->setMinRowHeight(height);
    const QFont font = m_cell && m_cell->font() ? *m_cell->font() : m_tableView->font();
    // A large font can need more room than the icon. The row takes the greater of the two, so
    // neither is cut off. The font is the cell's own if it has one, otherwise the table's.
    m_tableView->setRowHeight(std::max(height, cellHeight(font)));
}

void OGCollectionsArrayController::setShowsCounts(bool shows)
{
    if (shows == m_showsCounts)
        return;
    m_showsCounts = shows;
    redraw();
}

void OGCollectionsArrayController::toggleUseSmallIcons()
{
    // Stored as a number, as the preference always was.
    ui::UserDefaultsController::shared().setValueForKeyPath(valuesKeyPath(UseSmallIconsKey), m_useSmallIcons ? 0 : 1);
    // The observation brings the value back; taking it now as well keeps the
    // list right when the change is announced later.
    setUseSmallIcons(UserDefaults::standardUserDefaults().boolForKey(UseSmallIconsKey));
}

void OGCollectionsArrayController::toggleShowCounts()
{
    // Writes the opposite of what the list shows now and then reads the preference back, so the
    // list follows the stored value even if the observer reports it later.
    ui::UserDefaultsController::shared().setValueForKeyPath(valuesKeyPath(DisplayCountsKey), !m_showsCounts);
    setShowsCounts(UserDefaults::standardUserDefaults().boolForKey(DisplayCountsKey));
}

void OGCollectionsArrayController::redraw()
{
    // Counts requests, not paintings, and does so without a table too. Qt merges several update()
    // calls into one paint event.
    ++m_redrawCount;
    if (m_tableView)
        m_tableView->viewport()->update();
}

// Called for each visible row on each paint, so the number is kept by object ID.
// contextObjectsDidChange() empties the cache on a relevant change; a change that does not pass
// through there would leave an old number in the list.
qint64 OGCollectionsArrayController::itemCountOfCollection(const OGCollection& collection)
{
    const ManagedObjectID id = collection.objectID();
    if (auto found = m_counts.constFind(id); found != m_counts.constEnd())
        return found.value();
    const qint64 count = qint64(collection.itemCount());
    m_counts.insert(id, count);
    return count;
}

QImage OGCollectionsArrayController::iconOfCollection(const OGCollection& collection, int size)
{
    // The size is part of the key, so small and large icons of one collection are kept side by
    // side and switching the size needs no clearing.
    const auto key = qMakePair(collection.objectID(), size);
    if (auto found = m_icons.constFind(key); found != m_icons.constEnd())
        return found.value();
    const QImage icon = collection.iconForSize(size);
    m_icons.insert(key, icon);
    return icon;
}

// One cell object draws all the rows, so whatever the previous row left in it is still there. The
// badge and the text colour are therefore set on both paths, also when they are switched off.
void OGCollectionsArrayController::willDisplayCell(OGCollectionCell& cell, const QModelIndex& index)
{
    const auto collection = collectionAt(index.row());
    if (!collection)
        return;
    cell.setImage(
        iconOfCollection(*collection, m_useSmallIcons ? OGCollection::SmallIconSize : OGCollection::LargeIconSize));
    if (m_showsCounts) {
        // The badge takes an unsigned number. A count of -1 would turn into 18446744073709551615,
        // so negative values become 0 first.
        cell.setBadgeCount(quint64(std::max<qint64>(0, itemCountOfCollection(*collection))));
        cell.setShowsBadgeCount(true);
    } else {
        cell.setBadgeCount(0);
        cell.setShowsBadgeCount(false);
    }
    if (m_tableView && m_tableView->drawsCustomSelectionHighlighting()) {
        const bool selected = m_tableView->isRowSelected(index.row());
        // The row being renamed is selected as well, but it keeps black text, while the other
        // selected rows get white on the highlight.
        const bool editingThisCell = m_tableView->isEditing() && m_tableView->currentIndex() == index;
        cell.setTextColor(selected && !editingThisCell ? QColor(Qt::white) : QColor(Qt::black));
        cell.setDrawsHighlightedTextWithShadow(true);
        cell.setUsesBoldFontWhenHighlighted(true);
    } else {
        cell.setTextColor(std::nullopt);
    }
}

// A change of items (added, removed, trashed, tagged, filed) changes counts,
// and redraws the list only while counts are shown; the Trash's icon shows
// whether it holds anything, so its turning full or empty redraws too. A
// change of a collection itself (name, icon, predicate) always redraws.
void OGCollectionsArrayController::contextObjectsDidChange(const ChangeSet& changes)
{
    bool itemsChanged = false;
    bool collectionsChanged = false;
    const auto note = [&](const ManagedObjectID& id, const QSet<QString>* keys) {
        // Sorts each change into one of two groups. Whatever is not a collection, or derived from
        // one, falls in with the items, tags included, because it may alter what a collection
        // holds.
        if (!isKindOfEntityNamed(id, OGCollection::EntityName)) {
            itemsChanged = true;
            return;
        }
        // A folder whose item set changed changed with its items, no more.
        if (keys && !keys->isEmpty() && keys->size() == 1 && keys->contains(QStringLiteral("items")))
            itemsChanged = true;
        else
            collectionsChanged = true;
    };
    // Objects that came, went or were invalidated have no list of changed keys to judge by, so a
    // collection among them counts as changed in full.
    for (const ObjectSet* set : {&changes.inserted, &changes.deleted, &changes.invalidated}) {
        for (const ObjectRef& object : *set)
            note(object->objectID(), nullptr);
    }
    for (const ObjectSet* set : {&changes.updated, &changes.refreshed}) {
        for (const ObjectRef& object : *set) {
            // An updated collection without an entry for its keys is passed on with null and
            // treated as fully changed: a needless redraw costs less than an old name or icon.
            const auto keys = changes.changedKeys.constFind(object->objectID());
            note(object->objectID(), keys == changes.changedKeys.constEnd() ? nullptr : &keys.value());
        }
    }
    // Changed keys and deleted IDs can name objects that are in none of the sets above. Meeting
    // the same object twice does no harm, since the two flags are only ever set.
    for (auto it = changes.changedKeys.constBegin(); it != changes.changedKeys.constEnd(); ++it)
        note(it.key(), &it.value());
    for (const ManagedObjectID& id : changes.deletedIDs)
        note(id, nullptr);

    if (!itemsChanged && !collectionsChanged)
        return;
    // Cleared for both groups of changes and even while counts are hidden, so that no old number
    // appears when they are shown again.
    m_counts.clear();
    if (collectionsChanged) {
        // Which icon changed is not worked out; all are dropped and made again as their rows are
        // drawn.
        m_icons.clear();
        m_trashWasEmpty.reset();
        redraw();
        return;
    }
    bool redrawn = false;
    if (m_showsCounts && UserDefaults::standardUserDefaults().boolForKey(DisplayCountsKey)) {
        redraw();
        redrawn = true;
    }
    if (OGCollection* trashCollection = trash()) {
        // The cache was emptied above, so this asks the Trash for its present count and stores it
        // for the next paint.
        const bool empty = itemCountOfCollection(*trashCollection) == 0;
        if (m_trashWasEmpty && *m_trashWasEmpty != empty) {
            // Both sizes go, not just the one on show; otherwise switching the icon size would
            // bring back the picture of the earlier state.
            m_icons.remove(qMakePair(trashCollection->objectID(), int(OGCollection::SmallIconSize)));
            m_icons.remove(qMakePair(trashCollection->objectID(), int(OGCollection::LargeIconSize)));
            if (!redrawn)
                redraw();
        }
        m_trashWasEmpty = empty;
    }
}

// ---- Deleting

// The rules and the change are the delete collection command's.
bool OGCollectionsArrayController::canDeleteItemsAtArrangedObjectIndexes(const QList<qsizetype>& indexes)
{
    // An index without a collection puts a null entry in the list instead of being skipped, so the
    // command judges the selection with its gaps and not a shorter one.
    QList<std::shared_ptr<OGCollection>> collections;
    for (const qsizetype index : indexes)
        collections.append(collectionAt(index));
    return OGDeleteCollectionsCommand::canDelete(collections);
}

void OGCollectionsArrayController::deleteItemsAtArrangedObjectIndexes(const QList<qsizetype>& indexes)
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    QList<std::shared_ptr<OGCollection>> collections;
    for (const qsizetype index : indexes)
        collections.append(collectionAt(index));
    // The command expects a selection, so one is made from the given rows. They need not be the
    // rows selected in the table, and no items are passed.
    OGObjectsSelectionContext these(context, {}, collections);
    OGDeleteCollectionsCommand().perform(these, {});
}

std::optional<bool> OGCollectionsArrayController::shouldDeleteRows(OGExtendedTableView*, const QList<int>& rows,
                                                                   QKeyEvent* event)
{
    // Modifiers are tested for a key press alone. A deletion that comes without an event, or with
    // another kind of event, goes straight to the command's rules.
    if (event && event->type() == QEvent::KeyPress
        && (ui::modifierFlags(event->modifiers()) & DeleteRefusingModifierMask))
        return false;
    return canDeleteItemsAtArrangedObjectIndexes(QList<qsizetype>(rows.cbegin(), rows.cend()));
}

void OGCollectionsArrayController::deleteRows(OGExtendedTableView*, const QList<int>& rows)
{
    deleteItemsAtArrangedObjectIndexes(QList<qsizetype>(rows.cbegin(), rows.cend()));
}

// Select All in the collections list selects the items beside it: selecting
// every collection is never what the user wants.
std::optional<bool> OGCollectionsArrayController::handleReturnKeyEvent(OGExtendedTableView*, QKeyEvent*)
{
    const auto selected = selectedCollections();
    // Return would start renaming the selected row. False stops that for a single collection whose
    // name is fixed; in other cases the empty answer leaves the key to the table.
    if (selected.size() == 1 && !selected.first()->canEditName())
        return false;
    return std::nullopt;
}

std::optional<bool> OGCollectionsArrayController::selectAllInTableView(OGExtendedTableView*)
{
    if (!m_itemsTableView)
        return std::nullopt;
    // The focus moves to the items even when there are none to select, so the user ends up in the
    // same place each time. True tells the table that the command has been dealt with.
    m_itemsTableView->setFocus(Qt::OtherFocusReason);
    if (m_itemsTableView->model() && m_itemsTableView->model()->rowCount() > 0)
        m_itemsTableView->selectAll();
    return true;
}

// ---- Drops

unsigned OGCollectionsArrayController::validateDrop(const DropInfo& info, int& row, DropPosition& position)
{
    // Resets the caller's row and position as well as refusing, so no row is left marked as a
    // target. Callers that still need the proposed row must keep a copy, as the event filter does.
    const auto refuse = [&] {
        row = -1;
        position = DropOn;
        return unsigned(DragOperationNone);
    };
    // A drop between two rows is refused here: the order of the list comes from its sort
    // descriptors, so there is no place to insert anything.
    if (row < 0 || row >= arrangedCount() || position != DropOn || !info.mimeData)
        return refuse();
    const auto collection = collectionAt(row);
    if (!collection)
        return refuse();
    ManagedObjectContext* context = managedObjectContext();

    // Data that is not the application's own item format, such as files from elsewhere, goes to
    // the drop handler and is offered as a copy at most. A drag source that is not null means that
    // the drag began in this application.
    if (!info.mimeData->hasFormat(OGItemsPboardType)) {
        if (!m_dropHandler)
            return DragOperationNone;
        const OGItemDropHandler::DraggingInfo dragging{info.mimeData, info.source != nullptr, info.modifiers};
        return m_dropHandler->canAcceptDrop(dragging, {collection}) ? DragOperationCopy : DragOperationNone;
    }
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithPasteboard(info.mimeData);
    if (!rep || !context)
        return DragOperationNone;

    // Says whether none, some or all of the dragged items are in the Trash. Each kind of
    // collection below decides by this first or nearly so.
    const int trashed = rep->trashDispositionInManagedObjectContext(context);
    const Qt::KeyboardModifiers gesture = heldGestureModifiers(info.modifiers);
    // The gesture must match exactly: Control alone copies and Shift alone moves. Control and
    // Shift together match neither and give the default operation of the target.
    const bool copyGesture = gesture == Qt::ControlModifier;
    const bool moveGesture = gesture == Qt::ShiftModifier;
    // The drag's source may be the table itself or its viewport, depending on which of them
    // started it, so both are compared.
    const bool fromItemsTable = info.source && m_itemsTableView
                                && (info.source == m_itemsTableView || info.source == m_itemsTableView->viewport());

    switch (collection->kind()) {
    case OGCollection::LibraryKind:
        // Items outside the Trash are in the Library already, so dropping them there does nothing
        // unless Control asks for duplicates. As soon as one of them is trashed the drop is a
        // move, which takes the items out of the Trash.
        if (trashed == OGItemsPasteboardRep::NoneDisposition)
            return copyGesture ? DragOperationCopy : DragOperationNone;
        return DragOperationMove;
    case OGCollection::TrashKind:
        return trashed == OGItemsPasteboardRep::AllDisposition ? DragOperationNone : DragOperationMove;
    case OGCollection::FolderCollectionKind: {
        // A mixture of trashed and other items is refused, since no single operation fits both.
        // Items that are all trashed are moved, which also takes them out of the Trash.
        if (trashed == OGItemsPasteboardRep::SomeDisposition)
            return DragOperationNone;
        if (trashed == OGItemsPasteboardRep::AllDisposition)
            return DragOperationMove;
        if (copyGesture)
            return DragOperationCopy;
        if (fromItemsTable) {
            const auto items = rep->itemsInManagedObjectContext(context);
            // An empty list passes this test too, so a drag whose items cannot be found in this
            // context is refused instead of offered as a link.
            const bool allInFolder = std::all_of(items.cbegin(), items.cend(), [&](const auto& item) {
                return item->folderCollections().contains(collection);
            });
            if (allInFolder)
                return DragOperationNone;
            // Moving takes items out of the folders they came from, so it is offered only while
            // nothing but folders is selected. With the Library selected, Shift falls through to a
            // link.
            if (moveGesture && selectedCollectionsKind() == OGCollection::FolderCollectionKind)
                return DragOperationMove;
        }
        return DragOperationLink;
    }
    case OGCollection::SmartCollectionKind:
        // Of the smart collections the flagged items alone take drops, because setting the flag is
        // enough to put an item there. For the others there is no such single change.
        if (collection->uuid().compare(OGBuiltInSmartCollectionFlaggedItemsUUID, Qt::CaseInsensitive) != 0)
            return DragOperationNone;
        if (trashed != OGItemsPasteboardRep::NoneDisposition)
            return DragOperationNone;
        if (copyGesture)
            return DragOperationCopy;
        if (rep->flaggedDispositionInManagedObjectContext(context) == OGItemsPasteboardRep::AllDisposition)
            return DragOperationNone;
        // Nothing leaves its place here: acceptDrop() sets the flag on the dragged items
        // themselves, while a copy flags duplicates.
        return DragOperationMove;
    case OGCollection::TagCollectionKind: {
        if (trashed != OGItemsPasteboardRep::NoneDisposition)
            return DragOperationNone;
        if (copyGesture)
            return DragOperationCopy;
        // Asked of the store item by item: the collection's item set may be huge.
        const auto items = rep->itemsInManagedObjectContext(context);
        // One item that lacks the tags is enough to offer the drop. If the store cannot answer for
        // an item, it counts as missing and the drop is still offered.
        const bool someMissing = std::any_of(items.cbegin(), items.cend(), [&](const auto& item) {
            return !collection->containsItemWithID(item->objectID()).value_or(false);
        });
        return someMissing ? DragOperationLink : DragOperationNone;
    }
    default:
        return DragOperationNone;
    }
}

bool OGCollectionsArrayController::acceptDrop(const DropInfo& info, int row, DropPosition position)
{
    if (row < 0 || row >= arrangedCount() || position != DropOn || !info.mimeData)
        return false;
    const auto collection = collectionAt(row);
    ManagedObjectContext* context = managedObjectContext();
    if (!collection || !context)
        return false;
    // Takes the same fork as validateDrop(): other data belongs wholly to the drop handler, and
    // the code below deals with the application's own items.
    if (!info.mimeData->hasFormat(OGItemsPboardType)) {
        if (!m_dropHandler)
            return false;
        const OGItemDropHandler::DraggingInfo dragging{info.mimeData, info.source != nullptr, info.modifiers};
        return m_dropHandler->acceptDrop(dragging, {collection});
    }
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithPasteboard(info.mimeData);
    if (!rep)
        return false;
    const QList<std::shared_ptr<OGItem>> items = rep->itemsInManagedObjectContext(context);
    // validateDrop() may overwrite both arguments, so it is given copies.
    int validatedRow = row;
    DropPosition validatedPosition = position;
    const unsigned operation = validateDrop(info, validatedRow, validatedPosition);
    // A drop the list would not have offered is not taken either, whoever
    // asks: no flagging or filing of trashed items behind the user's back.
    if (operation == DragOperationNone)
        return false;
    const bool copy = operation == DragOperationCopy;
    // Each call inserts new objects into the context, so a branch calls it once and uses the list
    // it returns. Items that could not be duplicated are missing from that list.
    const auto duplicates = [&] {
        QList<std::shared_ptr<OGItem>> copies;
        for (const auto& item : items) {
            if (auto duplicate = duplicateOfItem(context, *item))
                copies.append(std::move(duplicate));
        }
        return copies;
    };
    const auto asSet = [](const QList<std::shared_ptr<OGItem>>& list) {
        ObjectSet set;
        for (const auto& item : list)
            set.insert(item);
        return set;
    };

    switch (collection->kind()) {
    case OGCollection::LibraryKind:
        if (copy) {
            // Inserting the duplicates is all that a copy to the Library takes, so the returned
            // list is not used.
            duplicates();
        } else {
            for (const auto& item : items)
                item->setInTrash(false);
        }
        break;
    case OGCollection::TrashKind:
        for (const auto& item : items)
            item->setInTrash(true);
        break;
    case OGCollection::FolderCollectionKind: {
        auto* folder = static_cast<OGFolderCollection*>(collection.get());
        if (copy) {
            folder->addItems(asSet(duplicates()));
        } else if (operation == DragOperationMove) {
            const ObjectSet moved = asSet(items);
            // A move to a folder may come from the Trash, where the items would stay if they were
            // only filed. For items outside the Trash this changes nothing.
            for (const auto& item : items)
                item->setInTrash(false);
            // Out of the folders they came from first, so that a target that
            // is also a source keeps them.
            for (const ObjectRef& source : rep->collectionsInManagedObjectContext(context)) {
                auto sourceFolder = std::dynamic_pointer_cast<OGFolderCollection>(source);
                // The drag's collections may include the Library or a tag collection. Those fail
                // the cast or the kind test, and no items are taken out of them.
                if (sourceFolder && sourceFolder->kind() == OGCollection::FolderCollectionKind)
                    sourceFolder->removeItems(moved);
            }
            folder->addItems(moved);
        } else if (operation == DragOperationLink) {
            // A link adds the items to this folder and leaves them in the folders that already
            // hold them.
            folder->addItems(asSet(items));
        } else {
            return false;
        }
        break;
    }
    case OGCollection::SmartCollectionKind:
        if (collection->uuid().compare(OGBuiltInSmartCollectionFlaggedItemsUUID, Qt::CaseInsensitive) != 0)
            return false;
        // The list is made once, before the loop starts, so duplicates() does not run again for
        // each item.
        for (const auto& item : copy ? duplicates() : items)
            item->setFlagged(true);
        break;
    case OGCollection::TagCollectionKind: {
        const ObjectSet tags = static_cast<OGTagCollection*>(collection.get())->tags();
        if (copy) {
            // A tag collection holds what carries its tags, so the items are not filed in it; they
            // are given its whole set of tags.
            for (const auto& duplicate : duplicates())
                duplicate->addTags(tags);
        } else if (operation == DragOperationLink) {
            for (const auto& item : items)
                item->addTags(tags);
        } else {
            return false;
        }
        break;
    }
    default:
        return false;
    }
    // Has the context announce the changes now, so contextObjectsDidChange() brings counts and
    // icons up to date before the drop is reported as done.
    context->processPendingChanges();
    return true;
}

bool OGCollectionsArrayController::eventFilter(QObject* watched, QEvent* event)
{
    // Events of other watched objects, or any that arrive after the table is gone, are left to the
    // base class.
    if (!m_tableView || watched != m_tableView->viewport())
        return OGSortedArrayController::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Qt derives its drag-enter and drag-move events from QDropEvent, so this one cast fits
        // all three cases.
        auto* drop = static_cast<QDropEvent*>(event);
        const QPoint pos = drop->position().toPoint();
        int row = m_tableView->rowAt(pos.y());
        DropPosition position = DropOn;
        if (row >= 0) {
            const QRect rect = m_tableView->visualRect(model()->index(row, 0));
            // For a row that covers y 40 to 63, positions 40, 41, 62 and 63 count as between rows
            // and 42 to 61 as on the row. validateDrop() refuses the first group.
            if (pos.y() < rect.top() + BetweenRowsMargin || pos.y() > rect.bottom() - BetweenRowsMargin)
                position = DropAbove;
        }
        const DropInfo info{drop->mimeData(), drop->source(), drop->modifiers()};
        // Kept because validateDrop() sets the row to -1 when it refuses.
        const int proposedRow = row;
        const unsigned operation = validateDrop(info, row, position);
        const Qt::DropAction action = dropActionForOperation(operation);
        if (event->type() == QEvent::Drop) {
            showDropRow(-1);
            // The action is tested first, so acceptDrop() runs only for a drop that was offered;
            // DropOn is right here because any other position has been refused by then.
            if (action != Qt::IgnoreAction && acceptDrop(info, proposedRow, DropOn)) {
                drop->setDropAction(action);
                drop->accept();
            } else {
                drop->ignore();
            }
            // True ends the event here. The table's own handling would otherwise answer the same
            // drop a second time.
            return true;
        }
        // The outline follows the answer: it appears on a row that would take the drop and
        // vanishes as soon as the pointer is over one that would not.
        showDropRow(action == Qt::IgnoreAction ? -1 : row);
        answerListDrag(drop, event->type() == QEvent::DragEnter, action);
        return true;
    }
    case QEvent::DragLeave:
        showDropRow(-1);
        return true;
    default:
        return OGSortedArrayController::eventFilter(watched, event);
    }
}

void OGCollectionsArrayController::showDropRow(int row)
{
    m_dropRow = row;
    if (!m_tableView)
        return;
    // Made at the first drag and then reused. It is a child of the viewport, so it shares the
    // coordinates of visualRect() and is destroyed with the viewport.
    if (!m_dropIndicator)
        m_dropIndicator = new DropRowIndicator(m_tableView->viewport());
    if (row < 0) {
        m_dropIndicator->hide();
        return;
    }
    // This rectangle covers the first column's cell. It is stretched over the whole viewport,
    // because the drop is meant for the row; the right edge of a QRect is its last pixel, hence
    // the width minus 1.
    QRect rect = m_tableView->visualRect(model()->index(row, 0));
    rect.setLeft(0);
    rect.setRight(m_tableView->viewport()->width() - 1);
    m_dropIndicator->setGeometry(rect);
    m_dropIndicator->show();
    m_dropIndicator->raise();
}
