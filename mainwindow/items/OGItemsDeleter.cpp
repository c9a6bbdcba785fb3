#include "mainwindow/items/OGItemsDeleter.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/items/OGItemsContentSource.h"

#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGTagCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Strings.h"

#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

using namespace objectstore;

namespace {

// The key that a Delete with a modifier is: not ours to handle.
constexpr Qt::KeyboardModifiers DeleteModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

OGItemsDeleter::OGItemsDeleter(OGItemsArrayController& list) : m_list(list) {}

bool OGItemsDeleter::canDeleteItemsAtArrangedObjectIndexes(const QList<int>& rows) const
{
    const auto items = m_list.itemsAtRows(rows);
    return std::any_of(items.cbegin(), items.cend(), [](const auto& item) { return !item->isInTrash(); });
}

int OGItemsDeleter::rowToSelectAfterDeleting(const QList<int>& rows) const
{
    if (rows.isEmpty() || (m_list.tableView() && !m_list.tableView()->selectsNextItemAfterDeleting()))
        return -1;
    const int first = *std::min_element(rows.cbegin(), rows.cend());
    return first > 0 ? first - 1 : 0;
}

void OGItemsDeleter::selectRowAfterDeleting(int row)
{
    if (row < 0 || !m_list.selectionIndexes().isEmpty())
        return;
    if (row < m_list.arrangedCount())
        m_list.setSelectionIndexes({row});
}

void OGItemsDeleter::deleteItemsAtArrangedObjectIndexes(const QList<int>& rows)
{
    const int next = rowToSelectAfterDeleting(rows);
    ManagedObjectContext* context = m_list.managedObjectContext();
    if (!context || !canDeleteItemsAtArrangedObjectIndexes(rows))
        return;
    const auto items = m_list.itemsAtRows(rows);
    context->processPendingChanges();
    for (const auto& item : items)
        item->setInTrash(true);
    context->processPendingChanges();
    if (UndoManager* undo = context->undoManager())
        undo->setActionName(ui::localizedString(QStringLiteral("Move to Trash")));
    // The trashed rows leave a list of IDs only when it is read again.
    m_list.contentSource().reloadUnlessFetched();
    selectRowAfterDeleting(next);
}

void OGItemsDeleter::deleteSelectedItems()
{
    QList<int> rows;
    for (qsizetype row : m_list.selectionIndexes())
        rows.append(int(row));
    if (rows.isEmpty())
        return;
    if (shouldDeleteRows(rows, nullptr).value_or(false))
        deleteItemsAtArrangedObjectIndexes(rows);
}

std::optional<bool> OGItemsDeleter::shouldDeleteRows(const QList<int>& rows, QKeyEvent* event)
{
    if (event && event->type() == QEvent::KeyPress && (event->modifiers() & DeleteModifiers))
        return false;
    if (!canDeleteItemsAtArrangedObjectIndexes(rows))
        return false;
    OGCollectionsArrayController* collections = m_list.collectionsArrayController();
    const int kind = collections ? collections->selectedCollectionsKind() : 0;
    if (kind == OGCollection::FolderCollectionKind || kind == OGCollection::TagCollectionKind) {
        beginDeleteSheet(kind, rows);
        return false;
    }
    return true;
}

void OGItemsDeleter::beginDeleteSheet(int kind, const QList<int>& rows)
{
    const bool folders = kind == OGCollection::FolderCollectionKind;
    QString message;
    QString information;
    QString remove;
    if (folders) {
        message = QStringLiteral("Do you want to move the selected items to the Trash, or remove them from the "
                                 "selected collections?");
        information = QStringLiteral("Items removed from the selected collections remain in the Library.\n");
        remove = m_list.selectedCollections().size() > 1 ? QStringLiteral("Remove from Collections")
                                                         : QStringLiteral("Remove from Collection");
    } else {
        message = QStringLiteral("Do you want to move the selected items to the Trash, or remove the tags that "
                                 "caused them to appear in the selected tag collections?");
        information = QStringLiteral("Items removed from the selected tag collections remain in the Library.\n");
        remove = QStringLiteral("Remove Tags");
    }
    ui::Alert alert = ui::Alert::defaultAlternateOther(
        ui::localizedString(message), ui::localizedString(QStringLiteral("Move to Trash")),
        ui::localizedString(QStringLiteral("Cancel")), ui::localizedString(remove), ui::localizedString(information));
    // The remove button is the second in the alert's list.
    const int removeIndex = alert.indexOfButton(ui::localizedString(remove));
    if (removeIndex >= 0)
        alert.setKeyEquivalent(removeIndex, QKeySequence(Qt::CTRL | Qt::Key_R));
    QWidget* window = m_list.tableView() ? m_list.tableView()->window() : nullptr;
    const int next = rowToSelectAfterDeleting(rows);
    QPointer<OGItemsDeleter> self(this);
    ui::beginAlertSheet(alert, window, [self, rows, kind, next](const ui::AlertReply& reply) {
        if (!self)
            return;
        if (reply.code == ui::Alert::DefaultReturn) {
            self->deleteItemsAtArrangedObjectIndexes(rows);
        } else if (reply.code == ui::Alert::OtherReturn) {
            self->removeSelectedItemsFromSelectedCollections(kind);
            self->selectRowAfterDeleting(next);
        }
    });
}

void OGItemsDeleter::removeSelectedItemsFromSelectedCollections(int kind)
{
    ManagedObjectContext* context = m_list.managedObjectContext();
    if (!context)
        return;
    QList<std::shared_ptr<OGItem>> items;
    for (const ObjectRef& object : m_list.selectedObjects()) {
        if (auto item = std::dynamic_pointer_cast<OGItem>(object))
            items.append(item);
    }
    const QList<std::shared_ptr<OGCollection>> collections = m_list.selectedCollections();
    context->processPendingChanges();
    QString actionName;
    if (kind == OGCollection::FolderCollectionKind) {
        ObjectSet folders;
        for (const auto& collection : collections)
            folders.insert(collection);
        for (const auto& item : items) {
            for (const ObjectRef& folder : folders)
                item->removeFolderCollectionsObject(folder);
        }
        actionName = QStringLiteral("Remove from Collections");
    } else {
        ObjectSet tags;
        for (const auto& collection : collections) {
            if (auto tagCollection = std::dynamic_pointer_cast<OGTagCollection>(collection))
                tags.unite(tagCollection->tags());
        }
        for (const auto& item : items)
            item->removeTags(tags);
        actionName = QStringLiteral("Remove from Tag Collections");
    }
    context->processPendingChanges();
    if (UndoManager* undo = context->undoManager())
        undo->setActionName(ui::localizedString(actionName));
    m_list.contentSource().reloadUnlessFetched();
}
