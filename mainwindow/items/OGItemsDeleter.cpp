/*
 * Turns rows of the items list into a selection that the delete and trash commands can act on, and
 * puts the list's selection right once the items have left. The entry points wrap their rows in a
 * Rows object on the stack and hand it to a command, which can ask it for itemsRemoval(), a
 * wrapper in which the actual change runs. The row to select is worked out before the change,
 * since the row numbers refer to the list as it was, and is applied after the content has been
 * read again.
 */
#include "mainwindow/items/OGItemsDeleter.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/commands/OGDeleteItemsCommand.h"
#include "mainwindow/commands/OGMoveToTrashCommand.h"
#include "mainwindow/commands/OGObjectsSelectionContext.h"
#include "mainwindow/items/OGItemsContentSource.h"

#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "model/OGItem.h"
#include "platform/objectstore/ManagedObjectContext.h"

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
    return OGMoveToTrashCommand::canMoveToTrash(m_list.itemsAtRows(rows));
}

int OGItemsDeleter::rowToSelectAfterDeleting(const QList<int>& rows) const
{
    // Minus one stands for selecting nothing, which selectRowAfterDeleting() takes as a sign to
    // leave the list alone. A list without a table still gets a row.
    if (rows.isEmpty() || (m_list.tableView() && !m_list.tableView()->selectsNextItemAfterDeleting()))
        return -1;
    const int first = *std::min_element(rows.cbegin(), rows.cend());
    // Rows 4, 2 and 7 give 1: the row above the lowest one stays in the list and keeps its number.
    // When row 0 goes there is none above it, so the answer is 0, whichever item moves up to that
    // place.
    return first > 0 ? first - 1 : 0;
}

void OGItemsDeleter::selectRowAfterDeleting(int row)
{
    if (row < 0 || !m_list.selectionIndexes().isEmpty())
        return;
    // After the last items have gone, row 0 lies outside the empty list and nothing is selected.
    if (row < m_list.arrangedCount())
        m_list.setSelectionIndexes({row});
}

// The items at some rows of the list, as the commands see them: the list's
// collections and window, and its place kept as they go.
class OGItemsDeleter::Rows : public OGObjectsSelectionContext
{
public:
    Rows(OGItemsDeleter& deleter, const QList<int>& rows)
        : OGObjectsSelectionContext(deleter.m_list.managedObjectContext(), objectsAt(deleter.m_list, rows),
                                    deleter.m_list.selectedCollections()),
          m_deleter(deleter), m_rows(rows)
    {
    }
    QWidget* windowForSheets() const override
    {
        return m_deleter.m_list.tableView() ? m_deleter.m_list.tableView()->window() : nullptr;
    }
    ItemsRemoval itemsRemoval() override { return m_deleter.itemsRemovalForRows(m_rows); }

private:
    // Static because it runs while the base class is being built, before m_deleter and m_rows
    // exist.
    static QList<ObjectRef> objectsAt(OGItemsArrayController& list, const QList<int>& rows)
    {
        const auto items = list.itemsAtRows(rows);
        return QList<ObjectRef>(items.cbegin(), items.cend());
    }

    OGItemsDeleter& m_deleter;
    QList<int> m_rows;
};

OGItemsSelectionContext::ItemsRemoval OGItemsDeleter::itemsRemovalForRows(const QList<int>& rows)
{
    const int next = rowToSelectAfterDeleting(rows);
    // The change may end the deleter's life, so the closure holds a guarded pointer and looks at
    // it only after change() has run.
    return [self = QPointer<OGItemsDeleter>(this), next](const std::function<void()>& change) {
        change();
        if (!self)
            return;
        // The rows that went leave a list of IDs only when it is read again.
        self->m_list.contentSource().reloadUnlessFetched();
        self->selectRowAfterDeleting(next);
    };
}

void OGItemsDeleter::deleteItemsAtArrangedObjectIndexes(const QList<int>& rows)
{
    if (!m_list.managedObjectContext())
        return;
    Rows these(*this, rows);
    OGMoveToTrashCommand().perform(these, {});
}

void OGItemsDeleter::deleteSelectedItems()
{
    QList<int> rows;
    for (qsizetype row : m_list.selectionIndexes())
        rows.append(int(row));
    if (rows.isEmpty() || !m_list.managedObjectContext())
        return;
    Rows these(*this, rows);
    OGDeleteItemsCommand().perform(these, {});
}

std::optional<bool> OGItemsDeleter::shouldDeleteRows(const QList<int>& rows, QKeyEvent* event)
{
    // The keypad flag is not among these modifiers, so Delete on the keypad passes as a plain key.
    if (event && event->type() == QEvent::KeyPress && (event->modifiers() & DeleteModifiers))
        return false;
    if (!canDeleteItemsAtArrangedObjectIndexes(rows) || !m_list.managedObjectContext())
        return false;
    Rows these(*this, rows);
    // When a question is due, the command is run from here and the caller hears false, so that it
    // does not delete the same rows itself. True leaves the deleting to the caller.
    if (OGDeleteItemsCommand::asksFirst(these)) {
        OGDeleteItemsCommand().perform(these, {});
        return false;
    }
    return true;
}
