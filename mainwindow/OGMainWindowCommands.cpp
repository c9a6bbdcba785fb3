// The commands of the library window: which command object each action
// name sends, on which selection, and the rules that depend on the focused
// list. The command objects (mainwindow/commands/) do the work, so that a
// script or a service sending the same command gets the same result. What
// is still done here is the window's own: creating, deleting, renaming,
// importing and finding.

#include "mainwindow/OGMainWindowController.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowCommandObjects.h"
#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGObjectsSelectionContext.h"

#include "appkit/controls/OGLabelMenu.h"
#include "editors/OGExternalViewer.h"
#include "editors/OGWriteObjectURIRepresentationsToPasteboard.h"
#include "foundation/OGLog.h"
#include "foundation/URLExtensions.h"
#include "interchange/OGDownloadManager.h"
#include "interchange/OGFileExporter.h"
#include "interchange/OGFileImporter.h"
#include "model/OGBlob.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGFolderCollection.h"
#include "model/OGImageArchive.h"
#include "model/OGItem.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGSerialNumber.h"
#include "model/OGTagCollection.h"
#include "model/OGTrash.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QToolBar>

using namespace objectstore;

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

bool within(const QWidget* widget, const QWidget* ancestor)
{
    for (; widget && ancestor; widget = widget->parentWidget()) {
        if (widget == ancestor)
            return true;
    }
    return false;
}

} // namespace

void OGMainWindowController::setOpenItemsHandler(OpenItemsHandler handler)
{
    OGOpenItemsCommand::setOpenItemsHandler(std::move(handler));
}

objectstore::UndoManager* OGMainWindowController::undoManager() const
{
    return m_context ? m_context->undoManager() : nullptr;
}

// ---- Routing

void OGMainWindowController::performCommand(OGCommand& command, OGItemsSelectionContext& context,
                                            const QVariant& argument)
{
    if (command.perform(context, argument) == OGCommand::Outcome::Refused)
        ui::beep();
}

std::unique_ptr<OGItemsSelectionContext> OGMainWindowController::itemsAtTargetRows()
{
    QList<int> rows = m_itemsTableView->targetRowIndexes();
    std::sort(rows.begin(), rows.end());
    QList<ManagedObjectID> ids;
    ids.reserve(rows.size());
    for (int row : std::as_const(rows)) {
        if (row >= 0 && row < m_itemsArrayController->arrangedCount())
            ids.append(m_itemsArrayController->arrangedObjectIDAt(row));
    }
    return std::make_unique<OGObjectsSelectionContext>(*this, ids);
}

std::unique_ptr<OGItemsSelectionContext> OGMainWindowController::collectionsAtTargetRows()
{
    QList<std::shared_ptr<OGCollection>> collections;
    for (int row : m_collectionsTableView->targetRowIndexes()) {
        if (auto collection =
                std::dynamic_pointer_cast<OGCollection>(m_collectionsArrayController->arrangedObjectAt(row)))
            collections.append(collection);
    }
    return std::make_unique<OGObjectsSelectionContext>(*this, collections);
}

void OGMainWindowController::registerCommands()
{
    m_commands = std::make_unique<Commands>();

    const auto validate = [this](ui::ValidatedItem& item) { validateCommand(item); };
    const auto command = [&](const QString& action, std::function<void()> perform) {
        handleAction(
            action, [perform = std::move(perform)](QObject*) { perform(); }, validate);
    };
    // A command object on the window's selection; the focused list's rules
    // are validateCommand()'s.
    const auto send = [&](const QString& action, OGCommand& object) {
        handleAction(
            action, [this, &object](QObject* sender) { performCommand(object, *this, ui::representedObject(sender)); },
            validate);
    };
    // The embedded editor encrypts and decrypts its item itself when it
    // answers the command.
    const auto sendUnlessEditorTakes = [&](const QString& action, OGCommand& object) {
        handleAction(
            action,
            [this, action, &object](QObject* sender) {
                if (!forwardToNextResponder(action, sender))
                    performCommand(object, *this);
            },
            validate);
    };
    send(AddNoteAction, m_commands->newNote);
    send(AddWebBookmarkAction, m_commands->newWebBookmark);
    send(AddSerialNumberAction, m_commands->newSerialNumber);
    send(AddPasswordAction, m_commands->newPassword);
    send(AddImageArchiveAction, m_commands->newImageArchive);
    send(AddWebArchiveAction, m_commands->newWebArchive);
    send(AddFolderCollectionAction, m_commands->newFolderCollection);
    send(AddTagCollectionAction, m_commands->newTagCollection);
    command(DeleteAction, [this] { deleteSelectedItems(); });
    command(DeleteSelectedItemsAction, [this] { deleteSelectedItems(); });
    command(MoveToTrashAction, [this] { moveToTrash(); });
    command(EmptyTrashAction, [this] { emptyTrash(); });
    command(RenameAction, [this] { renameAction(); });
    send(MarkAsFlaggedAction, m_commands->markAsFlagged);
    send(ChangeLabelAction, m_commands->changeLabel);
    sendUnlessEditorTakes(EncryptAction, m_commands->encrypt);
    sendUnlessEditorTakes(DecryptAction, m_commands->decrypt);
    send(OpenSelectedItemsAction, m_commands->openItems);
    command(OpenClickedBookmarkAction, [this] {
        // The button's row: a click on the button selects nothing and sets
        // no clicked row of the table.
        const int row = m_itemsTableView->clickedButtonRow() >= 0 ? m_itemsTableView->clickedButtonRow()
                                                                  : m_itemsTableView->clickedRow();
        if (row < 0 || row >= m_itemsArrayController->arrangedCount()) {
            ui::beep();
            return;
        }
        OGObjectsSelectionContext clicked(*this,
                                          QList<ManagedObjectID>{m_itemsArrayController->arrangedObjectIDAt(row)});
        performCommand(m_commands->openBookmarks, clicked);
    });
    send(OpenSelectedBookmarksAction, m_commands->openBookmarks);
    send(OpenInExternalViewerAction, m_commands->openInExternalViewer);
    // One item is exported by its editor, in the editor's own format.
    handleAction(
        ExportAction,
        [this](QObject* sender) {
            if (m_commands->exportItems.isEnabled(*this))
                performCommand(m_commands->exportItems, *this);
            else if (!forwardToNextResponder(ExportAction, sender))
                ui::beep();
        },
        validate);
    command(ImportAction, [this] { importFiles(); });
    command(CopyAction, [this] { m_itemsArrayController->copy(); });
    command(CopyURIRepresentationAction, [this] {
        switch (focusedList()) {
        case FocusedList::Items:
        case FocusedList::Editor:
            performCommand(m_commands->copyItemLinks, *itemsAtTargetRows());
            return;
        case FocusedList::Collections:
            performCommand(m_commands->copyCollectionLinks, *collectionsAtTargetRows());
            return;
        default:
            ui::beep();
        }
    });
    command(CopyItemURIRepresentationAction,
            [this] { performCommand(m_commands->copyItemLinks, *itemsAtTargetRows()); });
    command(CopyCollectionURIRepresentationAction,
            [this] { performCommand(m_commands->copyCollectionLinks, *collectionsAtTargetRows()); });
    command(DuplicateAction, [this] {
        switch (focusedList()) {
        case FocusedList::Items:
            performCommand(m_commands->duplicateItems, *itemsAtTargetRows());
            return;
        case FocusedList::Collections:
            duplicateCollectionsAtArrangedObjectIndexes(m_collectionsTableView->targetRowIndexes());
            return;
        default:
            ui::beep();
        }
    });
    command(DuplicateItemsAction, [this] { performCommand(m_commands->duplicateItems, *itemsAtTargetRows()); });
    command(DuplicateCollectionsAction,
            [this] { duplicateCollectionsAtArrangedObjectIndexes(m_collectionsTableView->targetRowIndexes()); });
    command(FindInLibraryAction, [this] { findInLibrary(); });
    command(SelectSearchFieldAction, [this] { selectSearchField(); });
    command(SaveDocumentAction, [this] { saveAndPresentError(); });
    registerTagCommands();
    // The collections list answers these itself while it has the focus; the
    // View menu reaches them from anywhere in the window.
    for (const QString& action : {QStringLiteral("toggleUseSmallIcons"), QStringLiteral("toggleShowCounts")})
        handleAction(
            action,
            [this, action](QObject* sender) {
                if (m_collectionsArrayController)
                    m_collectionsArrayController->performAction(action, sender);
            },
            [this](ui::ValidatedItem& item) {
                item.enabled = m_collectionsArrayController && m_collectionsArrayController->validateItem(item);
            });
}

// The lists send their own actions here: Ctrl+Right Arrow, the bookmark
// button and a double click on an item or a collection.
void OGMainWindowController::connectCommandTargets()
{
    m_itemsTableView->setCommandRightArrowTarget(this);
    m_itemsTableView->setCommandRightArrowAction(OpenSelectedBookmarksAction);
    m_itemsTableView->setBookmarkButtonTarget(this);
    m_itemsTableView->setBookmarkButtonAction(OpenClickedBookmarkAction);
    if (m_itemsTableView->doubleAction().isEmpty()) {
        m_itemsTableView->setTarget(this);
        m_itemsTableView->setDoubleAction(OpenSelectedItemsAction);
    }
    connectTagCommandTargets();
    auto addItem = [](QMenu* menu, const char* title, const QString& action) {
        QAction* item = menu->addAction(text(title));
        ui::setActionName(item, action);
    };
    if (!m_itemsTableView->menu()) {
        auto* menu = new QMenu(m_itemsTableView);
        addItem(menu, "Open", OpenSelectedItemsAction);
        addItem(menu, "Open Bookmarks in Browser", OpenSelectedBookmarksAction);
        addItem(menu, "View with External Viewer", OpenInExternalViewerAction);
        menu->addSeparator();
        addItem(menu, "Mark as Flagged", MarkAsFlaggedAction);
        auto* labels = new OGLabelMenu(text("Label"), menu);
        labels->setLabelMenuItemAction(ChangeLabelAction);
        menu->addMenu(labels);
        menu->addSeparator();
        addItem(menu, "Copy Item Link", CopyItemURIRepresentationAction);
        addItem(menu, "Duplicate", DuplicateItemsAction);
        addItem(menu, "Export…", ExportAction);
        menu->addSeparator();
        addItem(menu, "Move to Trash", MoveToTrashAction);
        m_itemsTableView->setMenu(menu);
    }
    if (!m_collectionsTableView->menu()) {
        auto* menu = new QMenu(m_collectionsTableView);
        addItem(menu, "New Collection", AddFolderCollectionAction);
        menu->addSeparator();
        addItem(menu, "Rename", RenameAction);
        addItem(menu, "Duplicate", DuplicateCollectionsAction);
        addItem(menu, "Copy Collection Link", CopyCollectionURIRepresentationAction);
        menu->addSeparator();
        addItem(menu, "Empty Trash", EmptyTrashAction);
        menu->addSeparator();
        QMenu* smartCollections = menu->addMenu(text("Smart Collections"));
        smartCollections->setObjectName(QStringLiteral("smartCollectionsMenu"));
        m_collectionsArrayController->addSmartCollectionsMenu(smartCollections);
        m_collectionsTableView->setMenu(menu);
    }
}

OGMainWindowController::FocusedList OGMainWindowController::focusedList() const
{
    if (!m_window)
        return FocusedList::None;
    const QWidget* focus = m_window->focusWidget();
    if (!focus)
        return FocusedList::None;
    if (focus == m_itemsTableView)
        return FocusedList::Items;
    if (focus == m_collectionsTableView)
        return FocusedList::Collections;
    if (within(focus, m_editViewContainer))
        return FocusedList::Editor;
    return FocusedList::None;
}

bool OGMainWindowController::commitQuietly()
{
    return ui::commitEditingAndRestoreFirstResponder(*m_context);
}

// The embedded editor follows the window controller in the chain; it takes
// the commands it implements.
bool OGMainWindowController::nextResponderAnswers(ui::ValidatedItem& item) const
{
    ui::Responder* next = nextResponder();
    if (!ui::Responder::isAlive(next))
        return false;
    ui::ValidatedItem trial = item;
    if (!next->validateItem(trial))
        return false;
    item = std::move(trial);
    return true;
}

bool OGMainWindowController::forwardToNextResponder(const QString& action, QObject* sender)
{
    ui::Responder* next = nextResponder();
    if (!ui::Responder::isAlive(next))
        return false;
    ui::ValidatedItem item = ui::validatedItemFor(action, sender);
    if (!next->validateItem(item))
        return false;
    if (item.enabled && next->performAction(action, sender))
        return true;
    ui::beep();
    return true;
}

bool OGMainWindowController::canDeleteInFocusedList() const
{
    if (!isMainWindow())
        return false;
    switch (focusedList()) {
    case FocusedList::Collections: {
        const QList<int> rows = m_collectionsTableView->selectedRowIndexes();
        return !rows.isEmpty()
               && m_collectionsArrayController->canDeleteItemsAtArrangedObjectIndexes(
                   QList<qsizetype>(rows.cbegin(), rows.cend()));
    }
    case FocusedList::Items: {
        const QList<int> rows = m_itemsTableView->selectedRowIndexes();
        return !rows.isEmpty() && m_itemsArrayController->canDeleteItemsAtArrangedObjectIndexes(rows);
    }
    default:
        return false;
    }
}

void OGMainWindowController::validateCommand(ui::ValidatedItem& item)
{
    const QString& action = item.action;
    const FocusedList focus = focusedList();
    const QList<ManagedObjectID> selectedItems = selectedItemIDs();
    // What the embedded editor says of a command the list does not take.
    auto editorDecides = [this](ui::ValidatedItem& item) {
        ui::ValidatedItem forwarded = item;
        forwarded.enabled = true;
        item.enabled = nextResponderAnswers(forwarded) && forwarded.enabled;
    };

    item.enabled = true;
    if (action == DeleteAction || action == DeleteSelectedItemsAction) {
        item.enabled = canDeleteInFocusedList();
    } else if (action == MoveToTrashAction) {
        item.enabled = focus == FocusedList::Items && canDeleteInFocusedList();
    } else if (action == EmptyTrashAction) {
        OGCollection* trash = m_collectionsArrayController ? m_collectionsArrayController->trash() : nullptr;
        // A count query: the Trash may hold many items.
        const auto count = trash ? trash->countOfItems() : std::expected<qint64, Error>(0);
        item.enabled = count && *count > 0;
    } else if (action == RenameAction) {
        if (focus == FocusedList::Collections) {
            const auto selected = m_collectionsArrayController->selectedCollections();
            item.enabled = selected.size() == 1 && selected.first()->canEditName();
        } else if (focus == FocusedList::Items) {
            item.enabled =
                selectedItems.size() == 1 && m_itemsTableView->columnWithIdentifier(QStringLiteral("name")) >= 0;
        } else {
            item.enabled = false;
        }
    } else if (action == CopyAction) {
        item.enabled = focus == FocusedList::Items && m_itemsArrayController->canCopy();
    } else if (action == CopyURIRepresentationAction) {
        if (focus == FocusedList::Collections) {
            m_commands->copyCollectionLinks.validate(*this, item);
            item.text = text("Copy Collection Link");
        } else {
            m_commands->copyItemLinks.validate(*this, item);
            item.text = text("Copy Item Link");
            item.enabled = item.enabled && (focus == FocusedList::Items || focus == FocusedList::Editor);
        }
    } else if (action == CopyItemURIRepresentationAction) {
        m_commands->copyItemLinks.validate(*this, item);
    } else if (action == CopyCollectionURIRepresentationAction) {
        m_commands->copyCollectionLinks.validate(*this, item);
    } else if (action == DuplicateAction || action == DuplicateItemsAction || action == DuplicateCollectionsAction) {
        auto collectionsRule = [this] {
            const QList<int> rows = m_collectionsTableView->targetRowIndexes();
            return !rows.isEmpty() && std::all_of(rows.cbegin(), rows.cend(), [this](int row) {
                const int kind = m_collectionsArrayController->collectionKindAtArrangedObjectIndex(row);
                return kind == OGCollection::FolderCollectionKind || kind == OGCollection::TagCollectionKind;
            });
        };
        auto itemsRule = [this] { return m_commands->duplicateItems.isEnabled(*itemsAtTargetRows()); };
        if (action == DuplicateItemsAction)
            item.enabled = itemsRule();
        else if (action == DuplicateCollectionsAction)
            item.enabled = collectionsRule();
        else
            item.enabled = (focus == FocusedList::Items && itemsRule())
                           || (focus == FocusedList::Collections && collectionsRule());
    } else if (action == MarkAsFlaggedAction) {
        m_commands->markAsFlagged.validate(*this, item);
    } else if (action == ChangeLabelAction) {
        // Labels are the items' own: the menu applies where items are shown.
        const QWidget* focusWidget = m_window ? m_window->focusWidget() : nullptr;
        if (within(focusWidget, m_itemsTableView) || within(focusWidget, m_editViewContainer)) {
            m_commands->changeLabel.validate(*this, item);
        } else {
            item.enabled = false;
            item.state = Qt::Unchecked;
        }
    } else if (action == OpenInExternalViewerAction) {
        m_commands->openInExternalViewer.validate(*this, item);
    } else if (action == EncryptAction || action == DecryptAction) {
        (action == EncryptAction ? m_commands->encrypt : m_commands->decrypt).validate(*this, item);
        if (!item.enabled)
            editorDecides(item);
    } else if (action == ExportAction) {
        m_commands->exportItems.validate(*this, item);
        if (!item.enabled)
            editorDecides(item);
    } else if (action == SelectSearchFieldAction) {
        item.enabled =
            toolbar() && itemIdentifiers().contains(SearchFieldItemIdentifier) && displayMode() != DisplayModeLabelOnly;
    } else if (action == SaveDocumentAction) {
        item.enabled = canSave();
    }
}

// ---- The window as the commands' selection context

QList<ManagedObjectID> OGMainWindowController::selectedItemIDs() const
{
    return m_itemsArrayController ? m_itemsArrayController->selectedObjectIDs() : QList<ManagedObjectID>();
}

QList<ObjectRef> OGMainWindowController::selectedItems() const
{
    return m_itemsArrayController ? m_itemsArrayController->selectedObjects() : QList<ObjectRef>();
}

QList<std::shared_ptr<OGCollection>> OGMainWindowController::selectedCollections() const
{
    return m_collectionsArrayController ? m_collectionsArrayController->selectedCollections()
                                        : QList<std::shared_ptr<OGCollection>>();
}

QWidget* OGMainWindowController::windowForSheets() const
{
    return m_window;
}

bool OGMainWindowController::commitEditing()
{
    return commitQuietly();
}

void OGMainWindowController::revealNewItem(const ObjectRef& item, bool editName)
{
    if (!item)
        return;
    revealItemsWithObjectIDs({item->objectID()});
    m_itemsTableView->setFocus(Qt::OtherFocusReason);
    if (editName)
        beginEditingName(m_itemsTableView, m_itemsTableView->columnWithIdentifier(QStringLiteral("name")));
}

void OGMainWindowController::revealItems(const QList<ManagedObjectID>& ids)
{
    revealItemsWithObjectIDs(ids);
}

void OGMainWindowController::selectItems(const QList<ManagedObjectID>& ids)
{
    m_itemsArrayController->setSelectedObjectIDs(ids);
    const QList<qsizetype> selected = m_itemsArrayController->selectionIndexes();
    if (!selected.isEmpty())
        m_itemsTableView->scrollTo(m_itemsTableView->model()->index(int(selected.first()), 0));
}

void OGMainWindowController::selectCollections(const QList<ManagedObjectID>& ids, bool editName)
{
    m_collectionsArrayController->setSelectedObjectIDs(ids);
    m_collectionsArrayController->rearrangeObjects();
    if (editName) {
        m_collectionsTableView->setFocus(Qt::OtherFocusReason);
        beginEditingName(m_collectionsTableView, 0);
        return;
    }
    const QList<qsizetype> selected = m_collectionsArrayController->selectionIndexes();
    if (!selected.isEmpty())
        m_collectionsTableView->scrollTo(m_collectionsTableView->model()->index(int(selected.first()), 0));
}

QString OGMainWindowController::highlightedSearchString() const
{
    const bool highlight = m_searchFieldController && m_searchFieldController->isSearchingContent();
    return highlight ? m_searchFieldController->searchString() : QString();
}

// ---- Creating items

ObjectRef OGMainWindowController::addNewObjectForEntityName(const QString& entityName, bool editName)
{
    window();
    ObjectRef object = OGNewItemCommand::makeObject(*this, entityName, editName);
    if (!object)
        ui::beep();
    return object;
}

void OGMainWindowController::beginEditingName(QAbstractItemView* table, int column)
{
    const QList<QModelIndex> rows =
        table->selectionModel() ? table->selectionModel()->selectedRows() : QModelIndexList();
    if (column < 0 || rows.isEmpty() || !table->model()) {
        ui::beep();
        return;
    }
    const QModelIndex index = table->model()->index(rows.first().row(), column);
    table->scrollTo(index);
    // The selection stays as it is: the view's own setCurrentIndex() reads the
    // keys of the event being handled, and with Ctrl held (Ctrl+N) it would
    // toggle the new row out of the selection.
    table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    table->edit(index);
    // The text is selected, so that typing replaces it.
    for (QLineEdit* field : table->viewport()->findChildren<QLineEdit*>()) {
        if (field->isVisible())
            field->selectAll();
    }
}

// ---- Deleting

void OGMainWindowController::deleteSelectedItems()
{
    const FocusedList focus = focusedList();
    if (focus == FocusedList::Collections) {
        const QList<int> rows = m_collectionsTableView->selectedRowIndexes();
        const QList<qsizetype> indexes(rows.cbegin(), rows.cend());
        if (!indexes.isEmpty() && m_collectionsArrayController->canDeleteItemsAtArrangedObjectIndexes(indexes)) {
            m_collectionsArrayController->deleteItemsAtArrangedObjectIndexes(indexes);
            return;
        }
    } else if (focus == FocusedList::Items) {
        m_itemsArrayController->deleteSelectedItems();
        return;
    }
    ui::beep();
}

void OGMainWindowController::moveToTrash()
{
    const QList<int> rows = m_itemsTableView->selectedRowIndexes();
    if (rows.isEmpty() || !m_itemsArrayController->canDeleteItemsAtArrangedObjectIndexes(rows)) {
        ui::beep();
        return;
    }
    m_itemsArrayController->deleteItemsAtArrangedObjectIndexes(rows);
}

void OGMainWindowController::emptyTrash()
{
    if (!commitEditingAndProcessChanges()) {
        ui::beep();
        return;
    }
    if (auto* trash = dynamic_cast<OGTrash*>(m_collectionsArrayController->trash()))
        trash->emptyTrash();
}

// ---- Changing items

void OGMainWindowController::renameAction()
{
    switch (focusedList()) {
    case FocusedList::Collections:
        beginEditingName(m_collectionsTableView, 0);
        return;
    case FocusedList::Items:
        beginEditingName(m_itemsTableView, m_itemsTableView->columnWithIdentifier(QStringLiteral("name")));
        return;
    default:
        ui::beep();
    }
}

// ---- Opening, importing and exporting

void OGMainWindowController::openSelectedItems(const QList<ObjectRef>& items)
{
    OGObjectsSelectionContext these(*this, items);
    performCommand(m_commands->openItems, these);
}

void OGMainWindowController::importFiles()
{
    ui::FilePanel* panel = ui::FilePanel::openPanel(window());
    panel->setPrompt(text("Import"));
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(true);
    panel->setFilenameFilter(
        [](const QString& path) { return OGFileImporter::sharedFileImporter().panelShouldShowFilename(path); });
    panel->beginSheet(window(), [this](ui::FilePanel* panel, int code) {
        if (code != 1)
            return;
        QList<QUrl> urls;
        for (const QString& path : panel->paths())
            urls.append(QUrl::fromLocalFile(path));
        panel->hide();
        importFileURLs(urls);
    });
}

bool OGMainWindowController::importFileURLs(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    const QList<ObjectRef> folders = OGSelectedFolderCollections(*this);
    QList<ManagedObjectID> imported;
    Error error;
    if (!OGFileImporter::sharedFileImporter().importFiles(urls, m_context, &imported, &error)) {
        if (!error.domain().isEmpty() && !OGIsCancellation(error))
            ui::presentError(error);
        return false;
    }
    auto items = m_context->fetchObjects(
        FetchRequest(m_context->coordinator()->model()->entity(u"Item"), OGPredicateForObjectIDs(imported)));
    if (!items) {
        ui::presentError(items.error());
        return false;
    }
    for (const auto& item : OGCommandItems(*items)) {
        for (const ObjectRef& folder : folders)
            item->addFolderCollectionsObject(folder);
    }
    m_context->processPendingChanges();
    revealItemsWithObjectIDs(imported);
    return true;
}

// ---- Links, duplicates and finding

void OGMainWindowController::duplicateCollectionsAtArrangedObjectIndexes(const QList<int>& rows)
{
    QList<ManagedObjectID> copies;
    for (int row : rows) {
        auto source = std::dynamic_pointer_cast<OGCollection>(m_collectionsArrayController->arrangedObjectAt(row));
        if (!source
            || (source->kind() != OGCollection::FolderCollectionKind
                && source->kind() != OGCollection::TagCollectionKind))
            continue;
        auto copy = std::dynamic_pointer_cast<OGCollection>(m_context->insertNewObject(source->entity()->name()));
        if (!copy)
            continue;
        copy->copyPropertiesFromObject(*source);
        copy->setName(OGDuplicateItemsCommand::nameOfCopy(source->name()));
        copies.append(copy->objectID());
    }
    if (copies.isEmpty()) {
        ui::beep();
        return;
    }
    m_context->processPendingChanges();
    m_collectionsArrayController->setSelectedObjectIDs(copies);
    const QList<qsizetype> selected = m_collectionsArrayController->selectionIndexes();
    if (!selected.isEmpty())
        m_collectionsTableView->scrollTo(m_collectionsTableView->model()->index(int(selected.first()), 0));
}

void OGMainWindowController::findInLibrary()
{
    window();
    if (OGCollection* library = m_collectionsArrayController->library()) {
        m_collectionsArrayController->setSelectedObjectIDs({library->objectID()});
        const QList<qsizetype> selected = m_collectionsArrayController->selectionIndexes();
        if (!selected.isEmpty())
            m_collectionsTableView->scrollTo(m_collectionsTableView->model()->index(int(selected.first()), 0));
    }
    m_itemsArrayController->setSelectionIndexes({});
    if (m_itemsArrayController->arrangedCount() > 0)
        m_itemsTableView->scrollTo(m_itemsTableView->model()->index(0, 0));
    selectSearchField();
}

void OGMainWindowController::selectSearchField()
{
    if (!toolbar() || !itemIdentifiers().contains(SearchFieldItemIdentifier) || displayMode() == DisplayModeLabelOnly
        || !m_searchFieldController) {
        ui::beep();
        return;
    }
    toolbar()->setVisible(true);
    QLineEdit* field = m_searchFieldController->searchField();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}
