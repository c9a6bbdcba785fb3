/*
 * Shows the library's tags in a searchable, sortable table with their item counts, and renames,
 * merges, deletes or explores them. Changes in the context or the tag manager schedule a rebuild,
 * which has a worker count the items; applyCounts then hands the answer to the array controller
 * behind the table and keeps the counts for tagsInUse. Commands that ask a question first turn
 * rows into object IDs, look the tags up again once answered, and schedule another rebuild. The
 * table and its controller exist only once the view is loaded, so many methods check for them.
 */
#include "mainwindow/OGTagsEditor.h"

#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/OGMetadataNameCell.h"
#include "mainwindow/OGTagCountsWorker.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGSortedArrayController.h"
#include "model/OGModelStoreServices.h"
#include "model/OGTagManager.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/ModifierFlags.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>
#include <algorithm>

using namespace objectstore;

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), QStringLiteral("OGMetadataEditor"));
}

// These names join the menu items made in viewDidLoad to the handlers in registerCommands; both
// sides must use the same one.
const QString SortTagsByNameAction = QStringLiteral("sortTagsByName");
const QString SortTagsByItemCountAction = QStringLiteral("sortTagsByItemCount");
const QString ExploreTagsInLibraryAction = QStringLiteral("exploreTagsInLibrary");
const QString RenameTagAction = QStringLiteral("renameTag");
const QString RemoveTagsAction = QStringLiteral("removeTags");
const QString MergeTagsAction = QStringLiteral("mergeTags");

// Shift, Control, Option or Command held with Delete: not a deletion.
constexpr unsigned ModifiedDeleteMask = 0x1E0000;

} // namespace

void OGTagsEditor::registerDefaults()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    UserDefaults::standardUserDefaults().registerDefaults({{ShowCountsKey, true}, {SortByItemCountKey, false}});
}

OGTagsEditor::OGTagsEditor(const QString& nibName, QObject* parent)
    : OGMetadataEditor(nibName, parent), m_context(OGTagManager::sharedManager().managedObjectContext()),
      m_scheduledRebuild(std::make_unique<ui::DeferredCall>(this, [this] { rebuild(); }))
{
    // Must come before the first read: without a stored choice, counts are then shown and the list
    // is sorted by name.
    registerDefaults();
    // Read once here; the name cell consults the member, not the stored default.
    m_showCounts = UserDefaults::standardUserDefaults().boolForKey(ShowCountsKey);
    registerCommands();
}

OGTagsEditor::~OGTagsEditor()
{
    // An answer on its way has nobody to go to.
    m_countsWorker.reset();
}

QWidget* OGTagsEditor::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_searchField = new QLineEdit(view);
    m_searchField->setObjectName(QStringLiteral("OGTagsEditorSearchField"));
    m_searchField->setPlaceholderText(text("Search"));
    m_searchField->setClearButtonEnabled(true);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(6, 6, 6, 6);
    searchRow->addWidget(m_searchField);
    layout->addLayout(searchRow);
    m_tableView = new OGExtendedTableView(view);
    m_tableView->setObjectName(QStringLiteral("OGTagsEditorTable"));
    layout->addWidget(m_tableView, 1);
    connect(m_searchField, &QLineEdit::textChanged, this, &OGTagsEditor::searchTextChanged);
    return view;
}

// Connects the widgets from loadView to their data. The array controller is created first, since
// the sort order, the table's model and the name cell's callbacks all depend on it. The first
// rebuild comes last, when everything that receives its answer is in place.
void OGTagsEditor::viewDidLoad()
{
    m_tagsArrayController = new OGSortedArrayController({}, this);
    m_tagsArrayController->setManagedObjectContext(m_context);
    m_tagsArrayController->setAvoidsEmptySelection(false);
    m_tagsArrayController->addColumn(QStringLiteral("name"), QStringLiteral("name"), {text("Name"), {}, {}, true});
    // Has an effect only now that the controller exists, because applySortDescriptors returns
    // early without one.
    setSortMode(UserDefaults::standardUserDefaults().boolForKey(SortByItemCountKey) ? SortByItemCount : SortByName);

    setUpNameTable(m_tableView, m_tagsArrayController->model());
    m_tableView->setDelegate(this);
    m_tableView->setDataSource(this);

    m_nameCell = new OGMetadataNameCell(m_tableView);
    // The callback reads the flag and the count each time it is called, so new counts need a
    // repaint and no new setup. While counts are turned off it gives -1.
    m_nameCell->setItemCount(m_tableView, [this](int row) {
        return m_showCounts ? itemCountOfTag(m_tagsArrayController->arrangedObjectIDAt(row)) : -1;
    });
    // Renaming has two stages: this check may refuse to end the edit and tell the user why, and
    // the commit callback below does the actual rename.
    m_nameCell->setTextShouldEndEditing(
        [this](QLineEdit* field, const QModelIndex& index) { return controlTextShouldEndEditing(field, index.row()); });
    m_nameCell->setCommitName([this](const QModelIndex& index, const QString& typed) {
        // A text the manager refuses, or blanks, leave the tag as it was.
        auto tag = tagAt(index.row());
        const QString name = typed.trimmed();
        if (!tag || name.isEmpty() || name == tag->name())
            return;
        // A failure at this stage goes to the log; the alert for a refused name belongs to
        // controlTextShouldEndEditing.
        if (auto renamed = OGTagManager::sharedManager().renameTag(tag, name); !renamed)
            qWarning("A tag could not be renamed: %s", qPrintable(renamed.error().localizedDescription()));
    });
    m_tableView->setItemDelegateForColumn(0, m_nameCell);

    auto* menu = new QMenu(m_tableView);
    const auto addItem = [menu](const char* title, const QString& action) {
        QAction* item = menu->addAction(text(title));
        // The item carries just an action name. What it does, and whether it is enabled or
        // checked, comes from the handler and validator registered under that name.
        ui::setActionName(item, action);
        return item;
    };
    addItem("Sort by Name", SortTagsByNameAction)->setCheckable(true);
    addItem("Sort by Item Count", SortTagsByItemCountAction)->setCheckable(true);
    menu->addSeparator();
    addItem("Explore Selected Tags in Library", ExploreTagsInLibraryAction);
    menu->addSeparator();
    addItem("Rename Tag", RenameTagAction);
    addItem("Merge Tags", MergeTagsAction);
    addItem("Delete Tags", RemoveTagsAction);
    m_tableView->setMenu(menu);
    m_tableView->setAllowsContextualMenuForEmptySelection(true);
    // An item view receives its mouse events on the viewport, so the row drag in eventFilter has
    // to be watched there and not on the table.
    m_tableView->viewport()->installEventFilter(this);

    // The tags change in this context (renames, merges and deletions are
    // merged in; items tagged elsewhere reach it by their saves).
    if (m_context)
        connect(m_context, &ManagedObjectContext::objectsDidChange, this, [this] { m_scheduledRebuild->schedule(); });
    connect(&OGTagManager::sharedManager(), &OGTagManager::tagsChanged, this,
            [this] { m_scheduledRebuild->schedule(); });
    setInitialFirstResponder(m_searchField);
    rebuild();
}

void OGTagsEditor::rebuild()
{
    // This run takes the place of a scheduled one, which would otherwise count the same tags
    // again.
    m_scheduledRebuild->cancel();
    // Without a coordinator there is nothing to count from, and the list stays as it was.
    const auto coordinator = m_context ? m_context->coordinator() : nullptr;
    if (!coordinator)
        return;
    // A newer count abandons the one before: its answer decides.
    if (!m_countsWorker || m_countsWorker->coordinator() != coordinator)
        m_countsWorker = std::make_unique<OGTagCountsWorker>(
            coordinator, [this](OGTagCountsWorker::Counts counts) { applyCounts(std::move(counts)); });
    m_countsWorker->count();
}

// Receives the worker's answer. On failure the earlier list and counts stay in place; on success
// both are replaced together.
void OGTagsEditor::applyCounts(std::expected<OGTagManager::TagItemCounts, Error> counts)
{
    if (!counts) {
        qWarning("The tags could not be counted: %s", qPrintable(counts.error().localizedDescription()));
        return;
    }
    QHash<ManagedObjectID, qint64> byTag;
    byTag.reserve(counts->tagIDs.size());
    // The column runs parallel to tagIDs, so it needs an entry for each ID: tagIDs {A, B} with the
    // column {3, 0} give A 3 items and B none.
    const auto& column = counts->columns.value(QStringLiteral("items.@count"));
    for (qsizetype i = 0; i < counts->tagIDs.size(); ++i)
        byTag.insert(counts->tagIDs.at(i), column.at(size_t(i)).toLongLong());
    // Replaced before the list is, so that whatever reacts to the new rows already finds the new
    // counts.
    m_counts = std::move(byTag);
    // The columns go along because sorting by item count uses the same "items.@count" key.
    m_tagsArrayController->setContentObjectIDs(counts->tagIDs, std::move(counts->columns));
    ++m_appliedRebuilds;
    // Counts can change while the rows and their order stay the same, so the repaint is asked for
    // explicitly.
    if (m_tableView)
        m_tableView->viewport()->update();
}

void OGTagsEditor::setSortMode(int mode)
{
    // The same mode is skipped only when descriptors are already set. The first call from
    // viewDidLoad meets a controller without them and has to go through even if the mode equals
    // the member's initial value.
    if (mode == m_sortMode && m_tagsArrayController && !m_tagsArrayController->sortDescriptors().isEmpty())
        return;
    m_sortMode = mode;
    applySortDescriptors();
}

void OGTagsEditor::applySortDescriptors()
{
    if (!m_tagsArrayController)
        return;
    // The comparison ignores case and reads digits as numbers, so "Trip 2" comes before "Trip 10".
    const SortDescriptor byName(QStringLiteral("name"), true,
                                SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric);
    // By count, the largest comes first and ties fall back to the name: Zoo 5, Art 2, Sea 2. A
    // mode that is neither of the two clears the sorting.
    if (m_sortMode == SortByName)
        m_tagsArrayController->setSortDescriptors({byName});
    else if (m_sortMode == SortByItemCount)
        m_tagsArrayController->setSortDescriptors({SortDescriptor(QStringLiteral("items.@count"), false), byName});
    else
        m_tagsArrayController->setSortDescriptors({});
}

void OGTagsEditor::searchTextChanged(const QString& typed)
{
    if (!m_tagsArrayController)
        return;
    const QString trimmed = typed.trimmed();
    // Blanks alone count as no search and bring back the whole list. Otherwise [cd] ignores case
    // and accents, so "cafe" finds "Café Paris". The typed text is passed as an argument and not
    // pasted into the format, so quotes in it are matched as plain characters.
    if (trimmed.isEmpty())
        m_tagsArrayController->setFilterPredicate(std::nullopt);
    else
        m_tagsArrayController->setFilterPredicate(
            Predicate::fromFormat(QStringLiteral("name CONTAINS[cd] %@"), {trimmed}));
}

void OGTagsEditor::sortTagsByName()
{
    // Makes sure the view and its controller exist before sorting. If this call is what loads
    // them, viewDidLoad first applies the stored order and the next line then replaces it.
    view();
    setSortMode(SortByName);
    UserDefaults::standardUserDefaults().setBool(SortByItemCountKey, false);
}

void OGTagsEditor::sortTagsByItemCount()
{
    view();
    setSortMode(SortByItemCount);
    UserDefaults::standardUserDefaults().setBool(SortByItemCountKey, true);
}

QList<int> OGTagsEditor::targetRows() const
{
    // Without a table the list is empty; the validators then disable the row commands, and the
    // commands themselves stop early.
    return m_tableView ? m_tableView->targetRowIndexes() : QList<int>();
}

std::shared_ptr<OGTag> OGTagsEditor::tagAt(int row) const
{
    // Rows can be -1 or out of date after a rebuild, so callers have to expect null. An object
    // that is not an OGTag gives null too.
    if (!m_tagsArrayController || row < 0 || row >= m_tagsArrayController->arrangedCount())
        return nullptr;
    return std::dynamic_pointer_cast<OGTag>(m_tagsArrayController->arrangedObjectAt(row));
}

QList<ManagedObjectID> OGTagsEditor::idsAtRows(const QList<int>& rows) const
{
    QList<ManagedObjectID> ids;
    // Rows out of range are dropped, so the result can be shorter than the input and must not be
    // matched to it by position.
    for (int row : rows)
        if (m_tagsArrayController && row >= 0 && row < m_tagsArrayController->arrangedCount())
            ids.append(m_tagsArrayController->arrangedObjectIDAt(row));
    return ids;
}

void OGTagsEditor::exploreTagsInLibrary()
{
    const QList<ManagedObjectID> ids = idsAtRows(targetRows());
    if (ids.isEmpty()) {
        ui::beep();
        return;
    }
    // The library window answers, by IDs: its objects live in another context.
    QAction sender;
    // The action only carries the IDs and lives until this method returns, so a receiver has to
    // take them during the call.
    sender.setData(QVariant::fromValue(ids));
    ui::sendAction(ExploreTagsAction, &sender);
}

void OGTagsEditor::renameTag()
{
    if (!m_tableView)
        return;
    // A clicked row wins over the selection, so a tag can be renamed from the context menu without
    // being selected first. Without a clicked row the first selected one is used.
    int row = m_tableView->clickedRow();
    if (row < 0) {
        const QList<int> selected = m_tableView->selectedRowIndexes();
        if (selected.isEmpty())
            return;
        row = selected.first();
    }
    // Brought to the front before editing starts, so that the typing goes to the name editor.
    if (QWidget* window = m_tableView->window()) {
        window->raise();
        window->activateWindow();
    }
    const QModelIndex index = m_tableView->model()->index(row, 0);
    m_tableView->setCurrentIndex(index);
    m_tableView->edit(index);
    // indexWidget returns the editor that edit() has just opened. With all of its text selected,
    // typing replaces the old name.
    if (auto* field = qobject_cast<QLineEdit*>(m_tableView->indexWidget(index)))
        field->selectAll();
}

// Decides whether the name editor may close: true lets it end, false keeps the edit from ending.
// It only tests the new name; the commit callback set in viewDidLoad performs the rename.
bool OGTagsEditor::controlTextShouldEndEditing(QLineEdit* field, int row)
{
    auto tag = tagAt(row);
    // If the row no longer has a tag, there is no name to defend and the edit may end.
    if (!field || !tag)
        return true;
    const QString oldName = tag->name();
    const QString newName = field->text().trimmed();
    // Blanks put the old name back: the tag keeps it.
    if (newName.isEmpty()) {
        // The commit callback then sees an unchanged name and does nothing.
        field->setText(oldName);
        return true;
    }
    auto allowed = OGTagManager::sharedManager().canRenameTag(tag, newName);
    if (allowed)
        return true;
    QWidget* window = m_tableView->window();
    // In a panel the edit is given up before the alert opens. In other windows the refused text
    // stays in the field, where it can be corrected.
    if (window && ui::isPanel(window)) {
        field->setText(oldName);
        m_nameCell->abortEditing(field);
    }
    ui::Alert alert(ui::localizedFormat(text("“%@” could not be renamed to “%@”."), oldName, newName),
                    allowed.error().localizedDescription());
    alert.addButton(text("OK"));
    ui::beginAlertSheet(alert, window);
    return false;
}

// Tells whether deleting these rows would take a tag away from items, which is what calls for a
// question. The rows must be valid, since their IDs are read without a range check.
bool OGTagsEditor::tagsInUse(const QList<int>& rows) const
{
    for (int row : rows) {
        const ManagedObjectID id = m_tagsArrayController->arrangedObjectIDAt(row);
        // Three cases: above 0 the tag is in use, 0 means counted and unused, and -1 means absent
        // from the last count. For rows with 0 and -1, only the second tag has its items read.
        const qint64 known = m_counts.value(id, -1);
        if (known > 0)
            return true;
        if (known < 0) {
            // Not counted yet (made since the last read): ask the tag itself.
            auto tag = tagAt(row);
            if (tag && !tag->value(u"items").value<ObjectSet>().isEmpty())
                return true;
        }
    }
    return false;
}

void OGTagsEditor::removeTags()
{
    removeTagsWithRowIndexes(targetRows());
}

// Returns true only when the deletion was carried out at once. False means that there was nothing
// to delete or that the question is now open, in which case the reply handler does the deleting.
bool OGTagsEditor::removeTagsWithRowIndexes(const QList<int>& rows)
{
    // Remembered by identity: rows move when a tag comes or goes while the
    // question is open, and only the tags asked about may go.
    const QList<ManagedObjectID> ids = idsAtRows(rows);
    if (ids.isEmpty())
        return false;
    if (!tagsInUse(rows)) {
        deleteTagsWithObjectIDs(ids);
        return true;
    }
    ui::Alert alert;
    if (ids.size() == 1) {
        const QString name = tagAt(rows.first()) ? tagAt(rows.first())->name() : QString();
        alert = ui::Alert::defaultAlternateOther(
            ui::localizedFormat(text("Delete the tag “%@”?"), name), text("Delete"), text("Cancel"), {},
            ui::localizedFormat(
                text("The tag “%@” will also be removed from items in your library. This action cannot be undone."),
                name));
    } else {
        alert = ui::Alert::defaultAlternateOther(
            text("Delete the selected tags?"), text("Delete"), text("Cancel"), {},
            text("The selected tags will also be removed from items in your library. This action cannot be undone."));
    }
    QPointer<OGTagsEditor> self(this);
    // The IDs are copied into the handler, and the guarded pointer covers an editor destroyed
    // while the sheet is open. DefaultReturn stands for the Delete button, the first one given
    // above.
    ui::beginAlertSheet(alert, view()->window(), [self, ids](const ui::AlertReply& reply) {
        if (self && reply.code == ui::Alert::DefaultReturn)
            self->deleteTagsWithObjectIDs(ids);
    });
    return false;
}

void OGTagsEditor::deleteTagsWithObjectIDs(const QList<ManagedObjectID>& ids)
{
    QList<std::shared_ptr<OGTag>> doomed;
    for (const ManagedObjectID& id : ids) {
        // A tag may have gone since its ID was taken. IDs that fail to load, belong to a deleted
        // object or are not tags are passed over, and the rest are still deleted.
        auto existing = m_context->existingObjectWithID(id);
        if (existing && *existing && !(*existing)->isDeleted())
            if (auto tag = std::dynamic_pointer_cast<OGTag>(*existing))
                doomed.append(tag);
    }
    if (doomed.isEmpty())
        return;
    if (auto deleted = OGTagManager::sharedManager().deleteTags(doomed); !deleted)
        ui::presentError(deleted.error(), m_tableView ? m_tableView->window() : nullptr);
    // Runs after a failed deletion as well, so the list is read afresh either way.
    m_scheduledRebuild->schedule();
}

void OGTagsEditor::mergeTags()
{
    const QList<ManagedObjectID> ids = idsAtRows(targetRows());
    // The same minimum as in the menu validator, checked here too because the method can be called
    // without the menu.
    if (ids.size() < 2)
        return;
    ui::Alert alert = ui::Alert::defaultAlternateOther(text("Merge the selected tags?"), text("Merge"), text("Cancel"),
                                                       {}, text("This action cannot be undone."));
    QPointer<OGTagsEditor> self(this);
    ui::beginAlertSheet(alert, view()->window(), [self, ids](const ui::AlertReply& reply) {
        if (self && reply.code == ui::Alert::DefaultReturn)
            self->mergeTagsWithObjectIDs(ids);
    });
}

// Runs once the merge is confirmed: it saves pending edits, finds the remembered tags again and
// merges them into one. An edit that cannot be committed or a failed save ends it before any tag
// is touched.
void OGTagsEditor::mergeTagsWithObjectIDs(const QList<ManagedObjectID>& ids)
{
    // The items move in a context of their own from what is saved: the
    // library's pending edits are saved first.
    if (OGMainWindowController* main = OGMainWindowController::sharedMainWindowController()) {
        ManagedObjectContext* context = main->managedObjectContext();
        // Open editors are committed before the save, since text still in a field would not be
        // part of it.
        if (!context || !ui::commitEditingAndRestoreFirstResponder(*context))
            return;
        if (auto saved = context->save(); !saved) {
            ui::presentError(saved.error(), m_tableView ? m_tableView->window() : nullptr);
            return;
        }
    }
    // The remembered tags that still exist, in the list's order now: the
    // first of them stays.
    QList<std::pair<qsizetype, std::shared_ptr<OGTag>>> remaining;
    for (const ManagedObjectID& id : ids) {
        // A tag that is not in the arranged list, for instance because a search now hides it, has
        // no row and is left out of the merge.
        const qsizetype row = m_tagsArrayController->arrangedIndexOfObjectID(id);
        auto existing = m_context->existingObjectWithID(id);
        auto tag = existing ? std::dynamic_pointer_cast<OGTag>(*existing) : nullptr;
        if (row >= 0 && tag && !tag->isDeleted())
            remaining.append({row, tag});
    }
    // Tags may have vanished while the question was open, and a single one has nothing to merge
    // with.
    if (remaining.size() < 2)
        return;
    std::stable_sort(remaining.begin(), remaining.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Tags remembered at rows 7, 2 and 5 are sorted to 2, 5, 7: those at 5 and 7 become the
    // sources and the one at row 2 receives their items.
    QList<std::shared_ptr<OGTag>> sources;
    for (qsizetype i = 1; i < remaining.size(); ++i)
        sources.append(remaining.at(i).second);
    if (auto merged = OGTagManager::sharedManager().mergeTags(sources, remaining.first().second); !merged)
        ui::presentError(merged.error(), m_tableView ? m_tableView->window() : nullptr);
    m_scheduledRebuild->schedule();
}

bool OGTagsEditor::writeRowsWithIndexes(const QList<int>& rows, QMimeData* mimeData)
{
    QList<std::shared_ptr<OGTag>> tags;
    for (int row : rows)
        if (auto tag = tagAt(row))
            tags.append(tag);
    // Set before writeTags, so the drag carries this type even when no row yielded a tag.
    mimeData->setData(OGTagsPboardType, {});
    OGTagManager::sharedManager().writeTags(tags, mimeData);
    return true;
}

std::optional<QRect> OGTagsEditor::willUseFrame(OGExtendedTableView*, const QRect& frame, int, int)
{
    QRect adjusted = frame.adjusted(5, 0, -5, 0);
    // A frame 200 wide becomes 190; one only 8 wide would come to -2 and is held at 0.
    adjusted.setWidth(std::max(0, adjusted.width()));
    return adjusted;
}

// Answers the table's request to delete: true lets it go on to deleteRows, false stops it. For
// tags in use the question is opened first and the answer is then false, so the deletion waits for
// the reply.
std::optional<bool> OGTagsEditor::shouldDeleteRows(OGExtendedTableView*, const QList<int>& rows, QKeyEvent* event)
{
    if (event && event->type() == QEvent::KeyPress && (ui::currentModifierFlags() & ModifiedDeleteMask))
        return false;
    // Tags nobody uses go at once; the question deletes later by itself.
    return !tagsInUse(rows) ? true : (removeTagsWithRowIndexes(rows), false);
}

void OGTagsEditor::deleteRows(OGExtendedTableView*, const QList<int>& rows)
{
    // Asks nothing, because shouldDeleteRows has already made the decision.
    deleteTagsWithObjectIDs(idsAtRows(rows));
}

void OGTagsEditor::didUnselectEditor()
{
    OGMetadataEditor::didUnselectEditor();
    // A search typed here does not outlive the module.
    if (m_searchField)
        m_searchField->clear();
    // Clearing the field lifts the filter through textChanged, but that signal is not sent when
    // the text was already empty. Setting it here does not depend on the signal.
    if (m_tagsArrayController)
        m_tagsArrayController->setFilterPredicate(std::nullopt);
}

void OGTagsEditor::didSelectEditor()
{
    OGMetadataEditor::didSelectEditor();
    // A view that sits in no window is its own window(), and then there is no enclosing window
    // whose closing could be watched.
    if (QWidget* window = view()->window(); window && window != view()) {
        // Removed before it is installed, so selecting the editor repeatedly leaves a single
        // filter on the window.
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
}

// Serves two watched objects: the table's viewport, for row drags, and the enclosing window, whose
// closing resets the search. isViewLoaded is tested before view(), so a close event does not
// itself load the view. The close event is passed on afterwards.
bool OGTagsEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (m_tableView && watched == m_tableView->viewport()) {
        if (trackRowDrag(m_tableView, event))
            return true;
    } else if (watched->isWidgetType() && event->type() == QEvent::Close && isViewLoaded()
               && static_cast<QWidget*>(watched) == view()->window()) {
        if (m_searchField)
            m_searchField->clear();
        if (m_tagsArrayController)
            m_tagsArrayController->setFilterPredicate(std::nullopt);
    }
    return OGMetadataEditor::eventFilter(watched, event);
}

// Gives each action name a handler and a validator. Both look at the table and the sort mode when
// they run, which is why the constructor can register them before a view exists.
void OGTagsEditor::registerCommands()
{
    const auto rows = [this] { return targetRows().size(); };
    handleAction(
        SortTagsByNameAction, [this](QObject*) { sortTagsByName(); },
        [this](ui::ValidatedItem& item) { item.state = m_sortMode == SortByName ? Qt::Checked : Qt::Unchecked; });
    handleAction(
        SortTagsByItemCountAction, [this](QObject*) { sortTagsByItemCount(); },
        [this](ui::ValidatedItem& item) { item.state = m_sortMode == SortByItemCount ? Qt::Checked : Qt::Unchecked; });
    handleAction(
        ExploreTagsInLibraryAction, [this](QObject*) { exploreTagsInLibrary(); },
        [this, rows](ui::ValidatedItem& item) {
            const QList<int> target = targetRows();
            item.enabled = !target.isEmpty();
            // With a single target the title names it, as in Explore “Beach” in Library; with
            // several, or none, the general wording is used.
            auto tag = target.size() == 1 ? tagAt(target.first()) : nullptr;
            item.text = tag ? ui::localizedFormat(text("Explore “%@” in Library"), tag->name())
                            : text("Explore Selected Tags in Library");
        });
    handleAction(
        RenameTagAction, [this](QObject*) { renameTag(); },
        [rows](ui::ValidatedItem& item) { item.enabled = rows() == 1; });
    handleAction(
        RemoveTagsAction, [this](QObject*) { removeTags(); },
        [rows](ui::ValidatedItem& item) { item.enabled = rows() >= 1; });
    handleAction(
        MergeTagsAction, [this](QObject*) { mergeTags(); },
        [rows](ui::ValidatedItem& item) { item.enabled = rows() > 1; });
}
