/*
 * Controls the items list by joining a sorted array controller to seven helpers, which between
 * them look after content, per-collection state, table display, copying, deleting, dragging and
 * dropping. The table, menus and commands talk to this controller, which mostly passes a question
 * on unchanged; its own work is wiring, call order and change signals. Construction creates the
 * helpers and a first sort order, and awakeFromNib() later connects the table and points the list
 * at the selected collections. From then on the content source announces a switch of collections
 * before and after the rows change, and the collection state answers with the stored sort and
 * selection. Overrides of the base class keep the helpers in step when the context, the sort or
 * the arrangement changes.
 */
#include "mainwindow/OGItemsArrayController.h"

#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"

#include "mainwindow/items/OGItemsClipboard.h"
#include "mainwindow/items/OGItemsContentSource.h"
#include "mainwindow/items/OGItemsDeleter.h"
#include "mainwindow/items/OGItemsDragSource.h"
#include "mainwindow/items/OGItemsTableDelegate.h"

#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Binding.h"

#include <QMenu>

using namespace objectstore;

// The helpers receive a reference to a controller whose constructor has not finished, so at this
// stage they can rely on the base class but not on the setup done in the body below.
OGItemsArrayController::OGItemsArrayController(QObject* parent)
    : OGSortedArrayController({}, parent), m_contentSource(std::make_unique<OGItemsContentSource>(*this)),
      m_collectionState(std::make_unique<OGItemsCollectionState>(*this)),
      m_tableDelegate(std::make_unique<OGItemsTableDelegate>(*this)),
      m_clipboard(std::make_unique<OGItemsClipboard>(*this)), m_deleter(std::make_unique<OGItemsDeleter>(*this)),
      m_dragSource(std::make_unique<OGItemsDragSource>(*this)), m_dropTarget(std::make_unique<OGItemsDropTarget>(*this))
{
    // Comes before the first setSortDescriptors(), which already reaches the collection state, so
    // the defaults are registered by the time that helper is told of a sort order.
    registerUserDefaults();
    // A new collection shows what it kept selected, else nothing; within one
    // collection the selection follows its objects.
    setAvoidsEmptySelection(false);
    setSelectsInsertedObjects(false);
    // The rows are filtered (and their tags watched) only while there are
    // filter tags: see setFilterTags().

    OGItemsTableDelegate::addColumns(*this);
    // Inside the constructor this call runs this class's own override, which goes on to
    // m_collectionState; that helper must therefore exist by now.
    setSortDescriptors(defaultSortDescriptors());
    // Another selection of collections takes its own sort before its content
    // and its own selection and scroll position after.
    connect(m_contentSource.get(), &OGItemsContentSource::otherCollectionsWillShow, m_collectionState.get(),
            &OGItemsCollectionState::restorePersistentSortDescriptors);
    connect(m_contentSource.get(), &OGItemsContentSource::otherCollectionsDidShow, m_collectionState.get(),
            &OGItemsCollectionState::restorePersistentSelectedItems);
}

// Members are destroyed after this body, so the table is detached while the helpers that answer
// its questions still exist. A link is cleared only if it still points here: a table that has
// meanwhile been given another delegate or data source keeps it.
OGItemsArrayController::~OGItemsArrayController()
{
    if (m_tableView) {
        if (m_tableView->delegate() == this)
            m_tableView->setDelegate(nullptr);
        if (m_tableView->dataSource() == this)
            m_tableView->setDataSource(nullptr);
        if (auto* items = qobject_cast<OGItemsListTableView*>(m_tableView.data());
            items && items->itemsDelegate() == this)
            items->setItemsDelegate(nullptr);
        ui::unbind(m_tableView, QStringLiteral("font"));
    }
}

void OGItemsArrayController::registerUserDefaults()
{
    // Shared by all controllers in the process: the first one constructed registers the defaults,
    // and later ones return at once.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    UserDefaults::standardUserDefaults().registerDefaults({
        {UsePerCollectionSortDescriptorsKey, true},
        {UsesPerCollectionPersistentSelectedItemsKey, true},
    });
}

QStringList OGItemsArrayController::defaultColumnIdentifiers()
{
    return {FlaggedColumn, EncryptedColumn, NameColumn, DateModifiedColumn};
}

// Used twice: as the order a new controller starts with, and in awakeFromNib() when the sort has
// become empty by then.
QList<SortDescriptor> OGItemsArrayController::defaultSortDescriptors()
{
    return {SortDescriptor(QStringLiteral("dateModified"), false)};
}

void OGItemsArrayController::setManagedObjectContext(ManagedObjectContext* context)
{
    // The base class takes the context first, because watchContext() is given no argument and has
    // to find the new context already in place.
    OGSortedArrayController::setManagedObjectContext(context);
    m_contentSource->watchContext();
}

// Just remembers the table. The wiring happens in awakeFromNib(), which does its work once, so the
// table has to be set before that call.
void OGItemsArrayController::setTableView(OGConfigurableColumnTableView* tableView)
{
    m_tableView = tableView;
}

OGCollectionsArrayController* OGItemsArrayController::collectionsArrayController() const
{
    return m_contentSource->collectionsArrayController();
}

void OGItemsArrayController::setCollectionsArrayController(OGCollectionsArrayController* controller)
{
    m_contentSource->setCollectionsArrayController(controller);
}

OGItemSearchFieldController* OGItemsArrayController::searchFieldController() const
{
    return m_contentSource->searchFieldController();
}

void OGItemsArrayController::setSearchFieldController(OGItemSearchFieldController* controller)
{
    m_contentSource->setSearchFieldController(controller);
}

void OGItemsArrayController::awakeFromNib()
{
    // A repeated call would bind the font, attach the helpers and reset the content target a
    // second time.
    if (m_awake)
        return;
    m_awake = true;
    if (OGConfigurableColumnTableView* table = m_tableView) {
        // The list's font before its columns: its header is measured once, in that font.
        OGFontFromFontDescriptorDataValueTransformer::bindFontPreference(table, ItemsFontKey);
        // The table asks this controller, which hands each question on.
        table->setModel(model());
        table->setDelegate(this);
        table->setDataSource(this);
        // Any configurable table can show the list, but the items delegate, with its label colours
        // and row buttons, exists only on this subclass.
        if (auto* items = qobject_cast<OGItemsListTableView*>(table))
            items->setItemsDelegate(this);
        m_tableDelegate->configureTable(table);
        // Rows go out by the list's own drag (any operation inside the
        // program, copies outside it); labels, tags and what the drop handler
        // takes come in.
        m_dragSource->attachTable(table);
        m_dropTarget->attachTable(table);
        m_collectionState->attachTable(table);
    }
    // Outside the table block, so a controller without a table gets its drop handler too; with a
    // table, the drop target has been attached to it first.
    m_dropTarget->makeDropHandler();
    if (sortDescriptors().isEmpty())
        setSortDescriptors(defaultSortDescriptors());
    m_tableDelegate->startRedrawing();
    // Comes last, so that the table, the drop handler and a non-empty sort order are ready when
    // the list is pointed at the selected collections.
    setContentBindingTarget(SelectedCollectionsContentBindingTarget);
}

void OGItemsArrayController::setColumnsMenu(QMenu* menu)
{
    m_tableDelegate->setColumnsMenu(menu);
}

void OGItemsArrayController::setSortByMenu(QMenu* menu)
{
    m_tableDelegate->setSortByMenu(menu);
}

void OGItemsArrayController::attachViewMenus(QObject* menuBar)
{
    if (!menuBar)
        return;
    // findChild() searches all descendants by object name. A menu that is not found is passed on
    // as null, whereas a null menuBar returns above and leaves both menus as they were.
    setColumnsMenu(menuBar->findChild<QMenu*>(QStringLiteral("columnsMenu")));
    setSortByMenu(menuBar->findChild<QMenu*>(QStringLiteral("sortByMenu")));
}

OGMidnightTimer* OGItemsArrayController::midnightTimer() const
{
    return m_tableDelegate->midnightTimer();
}

quint64 OGItemsArrayController::redrawCount() const
{
    return m_tableDelegate->redrawCount();
}

// ---- Content

int OGItemsArrayController::contentBindingTarget() const
{
    return m_contentSource->contentBindingTarget();
}

void OGItemsArrayController::setContentBindingTarget(int target)
{
    // False means the content source did not take a change, and then no signal goes out. Observers
    // of isBoundToSearchResults are told here as well, since that answer depends on the target.
    if (!m_contentSource->setContentBindingTarget(target))
        return;
    emit contentBindingTargetChanged();
    emit keyPathChanged(QStringLiteral("contentBindingTarget"));
    emit keyPathChanged(QStringLiteral("isBoundToSearchResults"));
}

const QList<ManagedObjectID>& OGItemsArrayController::lastSelectedCollectionIDs() const
{
    return m_contentSource->lastSelectedCollectionIDs();
}

QList<std::shared_ptr<OGCollection>> OGItemsArrayController::selectedCollections() const
{
    return m_contentSource->selectedCollections();
}

std::optional<FetchRequest>
OGItemsArrayController::combinedItemsFetchRequest(const QList<std::shared_ptr<OGCollection>>& collections)
{
    // No value means the collections do not combine into one query; itemIDsOfCollectionsOneByOne()
    // is the way to their items in that case.
    return OGItemsContentSource::combinedItemsFetchRequest(collections);
}

QList<ManagedObjectID>
OGItemsArrayController::itemIDsOfCollectionsOneByOne(const QList<std::shared_ptr<OGCollection>>& collections,
                                                     ManagedObjectContext& context)
{
    return OGItemsContentSource::itemIDsOfCollectionsOneByOne(collections, context);
}

void OGItemsArrayController::reloadContent()
{
    m_contentSource->reloadContent();
}

quint64 OGItemsArrayController::contentFetchCount() const
{
    return m_contentSource->contentFetchCount();
}

const QList<ObjectRef>& OGItemsArrayController::filterTags() const
{
    return m_contentSource->filterTags();
}

void OGItemsArrayController::setFilterTags(const QList<ObjectRef>& tags)
{
    // As with the binding target, the content source decides whether anything changed, and setting
    // tags without effect stays silent.
    if (!m_contentSource->setFilterTags(tags))
        return;
    emit filterTagsChanged();
    emit keyPathChanged(QStringLiteral("filterTags"));
}

const QSet<ManagedObjectID>& OGItemsArrayController::filterTagItemIDs() const
{
    return m_contentSource->filterTagItemIDs();
}

void OGItemsArrayController::rearrangeObjects()
{
    // The IDs of the items that carry the filter tags are refreshed before the base class arranges
    // the rows; in the opposite order the rows would be arranged against the previous set.
    m_contentSource->updateFilterTagItemIDs();
    OGSortedArrayController::rearrangeObjects();
}

void OGItemsArrayController::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    // The base class stores the new order first, because sortDescriptorsDidChange() receives no
    // descriptors and must be able to read the current ones from this controller.
    OGSortedArrayController::setSortDescriptors(descriptors);
    m_collectionState->sortDescriptorsDidChange();
}

// Keeps the order of the given rows, and a row given twice yields its item twice. Rows out of
// range are skipped: with 5 arranged objects, rows -1, 0 and 7 give just the item at row 0. The
// result can therefore be shorter than the input, and its positions need not match those of the
// rows.
QList<std::shared_ptr<OGItem>> OGItemsArrayController::itemsAtRows(const QList<int>& rows)
{
    QList<std::shared_ptr<OGItem>> items;
    for (int row : rows) {
        if (row < 0 || row >= arrangedCount())
            continue;
        // An arranged object that is not an OGItem gives a null pointer here and is left out, so
        // callers need not test the items for null.
        if (auto item = std::dynamic_pointer_cast<OGItem>(arrangedObjectAt(row)))
            items.append(item);
    }
    return items;
}

// ---- Commands

bool OGItemsArrayController::canCopy() const
{
    return m_clipboard->canCopy();
}

void OGItemsArrayController::copy()
{
    m_clipboard->copy();
}

void OGItemsArrayController::deleteSelectedItems()
{
    m_deleter->deleteSelectedItems();
}

bool OGItemsArrayController::canDeleteItemsAtArrangedObjectIndexes(const QList<int>& rows) const
{
    return m_deleter->canDeleteItemsAtArrangedObjectIndexes(rows);
}

void OGItemsArrayController::deleteItemsAtArrangedObjectIndexes(const QList<int>& rows)
{
    m_deleter->deleteItemsAtArrangedObjectIndexes(rows);
}

OGItemsSelectionContext::ItemsRemoval OGItemsArrayController::itemsRemovalForRows(const QList<int>& rows)
{
    return m_deleter->itemsRemovalForRows(rows);
}

std::unique_ptr<OGItemsDragMimeData> OGItemsArrayController::dragDataForRows(const QList<int>& rows)
{
    return m_dragSource->dragDataForRows(rows);
}

QString OGItemsArrayController::dragFilesFolder()
{
    return m_dragSource->dragFilesFolder();
}

// ---- Table hooks

std::optional<QStringList> OGItemsArrayController::defaultColumnIdentifiers(OGExtendedTableView*)
{
    // Calls the overload without parameters, so this does not recurse. The optional always holds a
    // value, which means the table gets this list's own columns.
    return defaultColumnIdentifiers();
}

std::optional<bool> OGItemsArrayController::shouldAllowTogglingTableColumn(OGExtendedTableView*,
                                                                           const QString& identifier)
{
    return m_tableDelegate->shouldAllowTogglingTableColumn(identifier);
}

std::optional<bool> OGItemsArrayController::handleReturnKeyEvent(OGExtendedTableView* table, QKeyEvent* event)
{
    return m_tableDelegate->handleReturnKeyEvent(table, event);
}

std::optional<QColor> OGItemsArrayController::labelColorForRow(OGItemsListTableView*, int row)
{
    return m_tableDelegate->labelColorForRow(row);
}

bool OGItemsArrayController::showsButtonForRow(OGItemsListTableView*, int row)
{
    return m_tableDelegate->showsButtonForRow(row);
}

std::optional<bool> OGItemsArrayController::shouldDeleteRows(OGExtendedTableView*, const QList<int>& rows,
                                                             QKeyEvent* event)
{
    // Only answers whether the rows may go; the removal itself arrives separately through
    // deleteRows().
    return m_deleter->shouldDeleteRows(rows, event);
}

void OGItemsArrayController::deleteRows(OGExtendedTableView*, const QList<int>& rows)
{
    // The same deleter call as in deleteItemsAtArrangedObjectIndexes(), so rows deleted from the
    // table and rows deleted by command are treated alike.
    m_deleter->deleteItemsAtArrangedObjectIndexes(rows);
}
