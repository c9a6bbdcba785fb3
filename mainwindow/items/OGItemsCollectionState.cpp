/*
 * Remembers the sort order, selected items and scroll position of a list for each collection, and
 * puts them back on request. Changes in the list and its scroll bars lead to the saving methods,
 * which write attributes through the state manager; the restoring methods read the same
 * attributes. Two flags, raised while stored state is being applied, keep the restoring from being
 * saved as if the user had done it. Saving and restoring both need a single selected collection
 * and otherwise do nothing.
 */
#include "mainwindow/items/OGItemsCollectionState.h"

#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/items/OGItemsContentSource.h"

#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "model/OGCollection.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/OGStateManager.h"

#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>

using namespace objectstore;

namespace {

// How sort descriptors are kept in an archive: an array of sort descriptor
// objects with their key, direction and comparison selector.
const QString& SortDescriptorClass = OGStateManager::SortDescriptorClass;
const QString& SortKeyField = OGStateManager::SortDescriptorKeyField;
const QString& SortAscendingField = OGStateManager::SortDescriptorAscendingField;
const QString& SortSelectorField = OGStateManager::SortDescriptorSelectorField;

} // namespace

OGItemsCollectionState::OGItemsCollectionState(OGItemsArrayController& list) : m_list(list)
{
    connect(&m_list, &ui::ArrayController::selectionChanged, this,
            &OGItemsCollectionState::tableViewSelectionDidChange);
}

OGItemsCollectionState::~OGItemsCollectionState() = default;

// Reading and writing both go through here, so a manager that has been set replaces the shared one
// for both.
OGStateManager* OGItemsCollectionState::stateManager() const
{
    return m_stateManager ? m_stateManager.data() : &OGStateManager::sharedStateManager();
}

void OGItemsCollectionState::setStateManager(OGStateManager* manager)
{
    m_stateManager = manager;
}

OGConfigurableColumnTableView* OGItemsCollectionState::table() const
{
    return m_list.tableView();
}

// Must be given a table that exists. Either scroll bar moving saves the whole visible rectangle,
// not just the changed coordinate.
void OGItemsCollectionState::attachTable(OGConfigurableColumnTableView* table)
{
    const auto scrolled = [this] { saveVisibleRect(); };
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
}

// While content is being replaced or stored state applied, the list passes through selections and
// scroll positions the user never chose. Saving them would overwrite the very state that is about
// to be restored.
bool OGItemsCollectionState::isSavingSuspended() const
{
    return m_list.contentSource().isSettingContent() || m_applyingPersistentSelectedItems
           || m_applyingPersistentSortDescriptors;
}

// While search results are shown the selection and the scroll position still
// belong to the collection, unless the user has selected other collections
// meanwhile.
bool OGItemsCollectionState::ownsSelection() const
{
    const OGItemsContentSource& content = m_list.contentSource();
    return content.currentSelectedCollectionIDs() == content.lastSelectedCollectionIDs();
}

void OGItemsCollectionState::sortDescriptorsDidChange()
{
    if (isSavingSuspended())
        return;
    if (const auto collection = m_list.contentSource().singleSelectedCollection())
        stateManager()->setAttribute(archivedSortDescriptors(m_list.sortDescriptors()),
                                     OGStateCollectionSortDescriptorsAttribute, *collection);
}

QByteArray OGItemsCollectionState::archivedSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    return OGStateManager::archivedSortDescriptors(descriptors);
}

// Reads an archive entry by entry and keeps the descriptors the table can still sort by. The order
// of the survivors is kept; a malformed or unknown entry is skipped without spoiling the rest.
std::optional<QList<SortDescriptor>> OGItemsCollectionState::validatedSortDescriptors(const QByteArray& archive) const
{
    auto root = KeyedArchive::unarchive(archive);
    if (!root || root->metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    // What the table's columns sort by.
    QList<SortDescriptor> prototypes;
    // Without a table there are no prototypes, so no entry is accepted and the caller falls back
    // to the default order.
    if (OGConfigurableColumnTableView* tableView = table()) {
        for (int column = 0; column < m_list.model()->columnCount(); ++column) {
            if (auto prototype = tableView->sortDescriptorPrototype(column))
                prototypes.append(*prototype);
        }
    }
    QList<SortDescriptor> valid;
    for (const QVariant& entry : root->toList()) {
        if (!entry.canConvert<ArchivedObject>())
            continue;
        const ArchivedObject object = entry.value<ArchivedObject>();
        if (object.className() != SortDescriptorClass)
            continue;
        const QString key = object.fields.value(SortKeyField).toString();
        const QString selector = object.fields.value(SortSelectorField).toString();
        const auto comparator = SortDescriptor::comparatorForSelector(selector);
        if (key.isEmpty() || !comparator)
            continue;
        // Key and selector must both match a column. The direction is not compared, so a
        // descending entry passes against an ascending prototype.
        const bool known = std::any_of(prototypes.cbegin(), prototypes.cend(), [&](const SortDescriptor& prototype) {
            return prototype.keyPath() == key && prototype.selectorName() == selector;
        });
        if (known)
            valid.append(SortDescriptor(key, object.fields.value(SortAscendingField).toBool(), *comparator));
    }
    // No value, rather than an empty list, lets `value_or` in the restoring method choose the
    // defaults.
    if (valid.isEmpty())
        return std::nullopt;
    return valid;
}

void OGItemsCollectionState::restorePersistentSortDescriptors()
{
    // With the preference off, the present sort order is left alone rather than reset to the
    // default.
    if (!UserDefaults::standardUserDefaults().boolForKey(OGItemsArrayController::UsePerCollectionSortDescriptorsKey))
        return;
    const auto collection = m_list.contentSource().singleSelectedCollection();
    if (!collection)
        return;
    // Raised around the change, so that `sortDescriptorsDidChange` does not write the restored or
    // default order back to the collection.
    m_applyingPersistentSortDescriptors = true;
    const QVariant stored = stateManager()->attributeForKey(OGStateCollectionSortDescriptorsAttribute, *collection);
    std::optional<QList<SortDescriptor>> descriptors;
    if (stored.metaType().id() == QMetaType::QByteArray)
        descriptors = validatedSortDescriptors(stored.toByteArray());
    m_list.setSortDescriptors(descriptors.value_or(OGItemsArrayController::defaultSortDescriptors()));
    m_applyingPersistentSortDescriptors = false;
}

// Gives origin, then size: x 0, y 120, width 300, height 400 become "{{0, 120}, {300, 400}}", the
// form `rectFromString` reads back.
QString OGItemsCollectionState::stringFromRect(const QRect& rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Accepts fractions and rounds them, so a y of 120.5 becomes 121. The origin may be negative, the
// size may not. Text that does not fit gives an empty rectangle, which the restoring method takes
// as nothing stored.
QRect OGItemsCollectionState::rectFromString(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*\{\s*(-?[\d.]+)\s*,\s*(-?[\d.]+)\s*\}\s*,\s*\{\s*([\d.]+)\s*,\s*([\d.]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return {};
    // The pattern also lets through text such as "1.2.3", so each conversion has to be checked as
    // well.
    bool ok[4] = {};
    const double values[4] = {match.captured(1).toDouble(&ok[0]), match.captured(2).toDouble(&ok[1]),
                              match.captured(3).toDouble(&ok[2]), match.captured(4).toDouble(&ok[3])};
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return {};
    return QRect(qRound(values[0]), qRound(values[1]), qRound(values[2]), qRound(values[3]));
}

// The scroll values serve as the origin, so the rectangle is in the coordinates of the whole
// content, as in `rectOfRow`.
QRect OGItemsCollectionState::visibleRect() const
{
    OGConfigurableColumnTableView* tableView = table();
    if (!tableView)
        return {};
    return QRect(tableView->horizontalScrollBar()->value(), tableView->verticalScrollBar()->value(),
                 tableView->viewport()->width(), tableView->viewport()->height());
}

QRect OGItemsCollectionState::rectOfRow(int row) const
{
    OGConfigurableColumnTableView* tableView = table();
    if (!tableView || row < 0 || row >= tableView->model()->rowCount())
        return {};
    // The viewport position shifts with scrolling; adding the scroll value undoes that. A row 40
    // above the viewport's top edge, with the bar at 100, lies at 60 in the content.
    const int y = tableView->rowViewportPosition(row) + tableView->verticalScrollBar()->value();
    return QRect(0, y, tableView->viewport()->width(), tableView->rowHeight(row));
}

void OGItemsCollectionState::scrollRectToVisible(const QRect& rect)
{
    OGConfigurableColumnTableView* tableView = table();
    if (!tableView || rect.isEmpty())
        return;
    // The scroll ranges must be those of the new content before scrolling.
    tableView->doItemsLayout();
    const QRect visible = visibleRect();
    QScrollBar* vertical = tableView->verticalScrollBar();
    // Scrolls no further than needed. A rectangle too tall for the view, or starting above it, is
    // aligned at its top; one reaching below is aligned at its bottom. With a view 200 high and a
    // bottom of 349, the bar goes to 349 - 200 + 1 = 150, showing 150 to 349. The 1 is there
    // because `QRect::bottom` is the last line inside the rectangle.
    if (rect.height() > visible.height() || rect.top() < visible.top())
        vertical->setValue(rect.top());
    else if (rect.bottom() > visible.bottom())
        vertical->setValue(rect.bottom() - visible.height() + 1);
    QScrollBar* horizontal = tableView->horizontalScrollBar();
    if (rect.width() > visible.width() || rect.left() < visible.left())
        horizontal->setValue(rect.left());
    else if (rect.right() > visible.right())
        horizontal->setValue(rect.right() - visible.width() + 1);
}

// Restores the selection first and the scroll position after it. The position comes from the saved
// rectangle, else from the selected rows, else it is the top of the list.
void OGItemsCollectionState::restorePersistentSelectedItems()
{
    if (!UserDefaults::standardUserDefaults().boolForKey(
            OGItemsArrayController::UsesPerCollectionPersistentSelectedItemsKey)
        || m_list.contentBindingTarget() != OGItemsArrayController::SelectedCollectionsContentBindingTarget)
        return;
    const auto collection = m_list.contentSource().singleSelectedCollection();
    if (!collection)
        return;
    // Stays raised through selecting and scrolling, since both would otherwise be saved. Each way
    // out below this line has to lower it again, or saving would remain suspended.
    m_applyingPersistentSelectedItems = true;
    OGConfigurableColumnTableView* tableView = table();
    // Rows and scroll ranges of the new content, before anything is measured.
    if (tableView)
        tableView->doItemsLayout();
    const auto scrollToTop = [this] {
        if (table() && m_list.arrangedCount() > 0)
            scrollRectToVisible(rectOfRow(0));
    };
    const QVariant stored = stateManager()->attributeForKey(OGStateCollectionSelectedItemsAttribute, *collection);
    // Nothing usable is stored for this collection, so the selection is cleared instead of
    // carrying over from the previous one.
    if (!stored.isValid() || stored.metaType().id() != QMetaType::QVariantList) {
        m_list.setSelectionIndexes({});
        scrollToTop();
        m_applyingPersistentSelectedItems = false;
        return;
    }
    // The stored uuids become IDs in one query; those no longer there, or
    // not in this list, are passed over.
    QVariantList uuids;
    for (const QVariant& uuid : stored.toList()) {
        if (uuid.metaType().id() == QMetaType::QString)
            uuids.append(uuid);
    }
    QList<ManagedObjectID> ids;
    ManagedObjectContext* context = m_list.managedObjectContext();
    if (const EntityDescription* entity = OGItemsContentSource::itemEntity(context); entity && !uuids.isEmpty()) {
        auto fetched = context->fetchObjectIDs(
            FetchRequest(entity, Predicate::fromFormat(QStringLiteral("uuid IN %@"), {QVariant(uuids)})));
        // A failed fetch leaves `ids` empty, which clears the selection but still lets the scroll
        // position be restored.
        if (fetched) {
            for (const ManagedObjectID& id : std::as_const(*fetched)) {
                if (m_list.arrangedIndexOfObjectID(id) >= 0)
                    ids.append(id);
            }
        }
    }
    m_list.setSelectedObjectIDs(ids);

    const QRect rect = rectFromString(
        stateManager()->attributeForKey(OGStateCollectionItemsVisibleRectAttribute, *collection).toString());
    const QList<qsizetype> rows = m_list.selectionIndexes();
    // The saved size is that of the view at the time. Saved at y 120 with height 200 and restored
    // into a view 300 high standing at 0, it moves the bar just to 319 - 300 + 1 = 20, enough to
    // show it all.
    if (!rect.isEmpty()) {
        scrollRectToVisible(rect);
    } else if (!rows.isEmpty() && tableView) {
        // The selection, with half of the spare room above and below it.
        const int visibleHeight = tableView->viewport()->height();
        QRect target = rectOfRow(int(rows.first())).united(rectOfRow(int(rows.last())));
        // A selection that fills the view or exceeds it cannot be shown with room to spare, so the
        // first row stands in for it.
        if (visibleHeight <= target.height())
            target = rectOfRow(int(rows.first()));
        // For a view 300 high and a selection 60 high at y 1000, the height becomes 60 + 240 * 0.5
        // = 180. Scrolling down to it aligns the bottom, 1179, and sets the bar to 880, which
        // leaves 120 above the selection and 120 below.
        target.setHeight(qRound(target.height() + (visibleHeight - target.height()) * 0.5));
        scrollRectToVisible(target);
    } else {
        scrollToTop();
    }
    m_applyingPersistentSelectedItems = false;
}

void OGItemsCollectionState::tableViewSelectionDidChange()
{
    if (isSavingSuspended() || !ownsSelection())
        return;
    const auto collection = m_list.contentSource().singleSelectedCollection();
    if (!collection)
        return;
    // Stored as uuids, which the restoring method looks up again. Deselecting everything writes an
    // empty list, which is not the same as no value: restoring it still goes on to the saved
    // scroll position.
    QVariantList uuids;
    for (const ObjectRef& object : m_list.selectedObjects()) {
        if (object)
            uuids.append(object->value(u"uuid").toString());
    }
    stateManager()->setAttribute(uuids, OGStateCollectionSelectedItemsAttribute, *collection);
}

void OGItemsCollectionState::saveVisibleRect()
{
    // The table is checked because `visibleRect` gives an empty rectangle without one, and that
    // would replace the saved position.
    if (isSavingSuspended() || !table() || !ownsSelection())
        return;
    if (const auto collection = m_list.contentSource().singleSelectedCollection())
        stateManager()->setAttribute(stringFromRect(visibleRect()), OGStateCollectionItemsVisibleRectAttribute,
                                     *collection);
}
