// The commands of the library window: which command object each action
// name sends, on which selection, and the rules that depend on the focused
// list. The command objects (mainwindow/commands/) do the work, so that a
// script or a service sending the same command gets the same result. What
// is still done here is the window's own: the focus, the search field and
// starting an edit in a list.

#include "mainwindow/OGMainWindowController.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowCommandObjects.h"
#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGObjectsSelectionContext.h"

#include "appkit/controls/OGLabelMenu.h"
#include "model/OGCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>

using namespace objectstore;

void OGMainWindowController::setOpenItemsHandler(OpenItemsHandler handler)
{
    // Set through the command's class, not through m_commands, so it can be called before
    // registerCommands() and the handler does not belong to one command object.
    OGOpenItemsCommand::setOpenItemsHandler(std::move(handler));
}

objectstore::UndoManager* OGMainWindowController::undoManager() const
{
    // Null until there is a context, so callers have to test the result.
    return m_context ? m_context->undoManager() : nullptr;
}

// ---- Routing

void OGMainWindowController::performCommand(OGCommand& command, OGItemsSelectionContext& context,
                                            const QVariant& argument)
{
    // The one place where a refusal turns into a sound: commands only report Refused, and any
    // other outcome stays silent here. A caller that wants no beep has to check isEnabled() first,
    // as the double click on a collection does.
    if (command.perform(context, argument) == OGCommand::Outcome::Refused)
        ui::beep();
}

// Builds a context from the table's target rows instead of the window's selection. Rows outside
// the arranged list are dropped, so the context may hold no items at all; the command then has to
// decide what to do with nothing.
std::unique_ptr<OGItemsSelectionContext> OGMainWindowController::itemsAtTargetRows()
{
    QList<int> rows = m_itemsTableView->targetRowIndexes();
    // Sorted so that the command gets the items in list order: rows 5, 2 and 9 in a list of 6
    // become the items at 2 and 5.
    std::sort(rows.begin(), rows.end());
    QList<ManagedObjectID> ids;
    ids.reserve(rows.size());
    for (int row : std::as_const(rows)) {
        if (row >= 0 && row < m_itemsArrayController->arrangedCount())
            ids.append(m_itemsArrayController->arrangedObjectIDAt(row));
    }
    return std::make_unique<OGObjectsSelectionContext>(*this, ids);
}

// The counterpart for the collections list. It holds the objects themselves, not their IDs, and a
// row whose object is not an OGCollection fails the cast and is left out.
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
    // Has to come first: the handlers below keep references to these members, and making the
    // struct again would leave handlers registered earlier pointing at the old one.
    m_commands = std::make_unique<Commands>();

    // Shared by nearly all the actions here, so a rule for enabling a new action goes into
    // validateCommand(). The handlers store a copy of it, which is why it captures only the
    // controller and no local.
    const auto validate = [this](ui::ValidatedItem& item) { validateCommand(item); };
    // For actions that do not need the sender. The work is moved into the stored handler, since
    // the local helpers are gone once this method returns.
    const auto command = [&](const QString& action, std::function<void()> perform) {
        handleAction(
            action, [perform = std::move(perform)](QObject*) { perform(); }, validate);
    };
    // A command object on the window's selection; the focused list's rules
    // are validateCommand()'s.
    const auto send = [&](const QString& action, OGCommand& object) {
        // Capturing object by reference binds to the member of m_commands, not to the parameter,
        // so it stays valid after the helper returns. The sender's represented object travels
        // along as the command's argument.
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
                // The command on the list's selection runs only if the forward returns false. An
                // editor that knows the action but has it disabled also counts as taking it: the
                // forward beeps, returns true, and the selected items are left alone.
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
    // Delete and Rename act on the focused list.
    const auto onFocusedList = [&](const QString& action, OGCommand& collections, OGCommand& items) {
        // The list is looked up when the action is performed, not when it is registered, so the
        // same shortcut follows the focus. With the focus in the editor or nowhere it beeps and
        // touches neither list.
        command(action, [this, &collections, &items] {
            switch (focusedList()) {
            case FocusedList::Collections:
                performCommand(collections, *this);
                return;
            case FocusedList::Items:
                performCommand(items, *this);
                return;
            default:
                ui::beep();
            }
        });
    };
    onFocusedList(DeleteAction, m_commands->deleteCollections, m_commands->deleteItems);
    // Follows the focus exactly as DeleteAction does: with the collections list focused it deletes
    // collections, whatever the action is called.
    onFocusedList(DeleteSelectedItemsAction, m_commands->deleteCollections, m_commands->deleteItems);
    send(MoveToTrashAction, m_commands->moveToTrash);
    send(EmptyTrashAction, m_commands->emptyTrash);
    onFocusedList(RenameAction, m_commands->renameCollection, m_commands->renameItem);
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
        // Covers a negative row from both sources as well as a row past the end of the list,
        // before the row is used to look up an ID.
        if (row < 0 || row >= m_itemsArrayController->arrangedCount()) {
            ui::beep();
            return;
        }
        // A context of one item, so the button opens its own row's bookmark and leaves the
        // selection out of it: with row 7 selected, a click on the button in row 3 opens row 3. It
        // lives only until performCommand() returns.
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
            // The selection's own export goes first, and the editor is asked only when that is not
            // enabled. The beep here is for an action nobody takes; an editor that takes it but
            // refuses has already beeped in forwardToNextResponder(), so there is one sound, not
            // two.
            if (m_commands->exportItems.isEnabled(*this))
                performCommand(m_commands->exportItems, *this);
            else if (!forwardToNextResponder(ExportAction, sender))
                ui::beep();
        },
        validate);
    send(ImportAction, m_commands->importFiles);
    command(CopyAction, [this] { m_itemsArrayController->copy(); });
    command(CopyURIRepresentationAction, [this] {
        // The editor counts as the items list here, so the link can be copied while its text is
        // being edited.
        switch (focusedList()) {
        case FocusedList::Items:
        case FocusedList::Editor:
            // The context made here is a temporary that lives to the end of this statement, so it
            // outlasts the call. Splitting the line means keeping the returned pointer in a
            // variable.
            performCommand(m_commands->copyItemLinks, *itemsAtTargetRows());
            return;
        case FocusedList::Collections:
            performCommand(m_commands->copyCollectionLinks, *collectionsAtTargetRows());
            return;
        default:
            ui::beep();
        }
    });
    // The context menus send the two actions that name their list, so these do not look at the
    // focus.
    command(CopyItemURIRepresentationAction,
            [this] { performCommand(m_commands->copyItemLinks, *itemsAtTargetRows()); });
    command(CopyCollectionURIRepresentationAction,
            [this] { performCommand(m_commands->copyCollectionLinks, *collectionsAtTargetRows()); });
    command(DuplicateAction, [this] {
        // Unlike copying a link, duplicating with the focus in the editor is refused with a beep.
        switch (focusedList()) {
        case FocusedList::Items:
            performCommand(m_commands->duplicateItems, *itemsAtTargetRows());
            return;
        case FocusedList::Collections:
            performCommand(m_commands->duplicateCollections, *collectionsAtTargetRows());
            return;
        default:
            ui::beep();
        }
    });
    command(DuplicateItemsAction, [this] { performCommand(m_commands->duplicateItems, *itemsAtTargetRows()); });
    command(DuplicateCollectionsAction,
            [this] { performCommand(m_commands->duplicateCollections, *collectionsAtTargetRows()); });
    command(FindInLibraryAction, [this] { findInLibrary(); });
    command(SelectSearchFieldAction, [this] { selectSearchField(); });
    command(SaveDocumentAction, [this] { saveAndPresentError(); });
    command(ChangeTagsAction, [this] {
        // Called for its effect, with the result dropped, and before itemsAtTargetRows() reads the
        // table.
        window();
        performCommand(m_commands->changeTags, *itemsAtTargetRows());
    });
    send(EditTagCollectionAction, m_commands->editTagCollection);
    // A double click opens a tag collection's sheet, and does nothing on
    // other collections.
    handleAction(CollectionListDoubleClickedAction, [this](QObject*) {
        // Checked first because performCommand() would beep on a refusal, and a double click on an
        // ordinary collection should stay silent.
        if (m_commands->editTagCollection.isEnabled(*this))
            performCommand(m_commands->editTagCollection, *this);
    });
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
                // The controller may fill in other parts of the item, but its return value is what
                // ends up in enabled, replacing whatever the call wrote there. Without a
                // controller the menu item is disabled.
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
    // A double action that is already set wins, and its target is left alone with it: the two are
    // only changed together, so an action is not sent to a target it was not meant for.
    if (m_itemsTableView->doubleAction().isEmpty()) {
        m_itemsTableView->setTarget(this);
        m_itemsTableView->setDoubleAction(OpenSelectedItemsAction);
    }
    if (m_collectionsTableView->doubleAction().isEmpty()) {
        m_collectionsTableView->setTarget(this);
        m_collectionsTableView->setDoubleAction(CollectionListDoubleClickedAction);
    }
    // Ties a menu entry to its action by name only. The entry is then routed and validated like
    // any other sender of that name, so nothing is connected here.
    auto addItem = [](QMenu* menu, const char* title, const QString& action) {
        QAction* item = menu->addAction(OGCommandText(title));
        ui::setActionName(item, action);
    };
    // A menu the table already has is kept as it is. The new one is a child of the table and is
    // deleted with it.
    if (!m_itemsTableView->menu()) {
        auto* menu = new QMenu(m_itemsTableView);
        addItem(menu, "Open", OpenSelectedItemsAction);
        addItem(menu, "Open Bookmarks in Browser", OpenSelectedBookmarksAction);
        addItem(menu, "View with External Viewer", OpenInExternalViewerAction);
        menu->addSeparator();
        addItem(menu, "Mark as Flagged", MarkAsFlaggedAction);
        auto* labels = new OGLabelMenu(OGCommandText("Label"), menu);
        // The label menu sends this action itself, and the chosen label reaches the command as the
        // sender's represented object.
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
        QMenu* smartCollections = menu->addMenu(OGCommandText("Smart Collections"));
        smartCollections->setObjectName(QStringLiteral("smartCollectionsMenu"));
        // The entries come from the array controller, so the smart collections are not listed
        // here.
        m_collectionsArrayController->addSmartCollectionsMenu(smartCollections);
        m_collectionsTableView->setMenu(menu);
    }
}

// Reads the window's own focus widget, which Qt remembers while the window is inactive, so the
// answer holds even when an alert has the keyboard. The two tables are compared exactly: a text
// field open inside a row is not the table and gives None. The editor counts with everything
// inside its container.
OGMainWindowController::FocusedList OGMainWindowController::focusedList() const
{
    // Tests the member and does not call window(), so asking about the focus before there is a
    // window simply gives None.
    if (!m_window)
        return FocusedList::None;
    const QWidget* focus = m_window->focusWidget();
    if (!focus)
        return FocusedList::None;
    if (focus == m_itemsTableView)
        return FocusedList::Items;
    if (focus == m_collectionsTableView)
        return FocusedList::Collections;
    if (isWithin(focus, m_editViewContainer))
        return FocusedList::Editor;
    return FocusedList::None;
}

// Needs m_context to be set, unlike undoManager(), which copes without one. The result tells
// whether the edits could be committed.
bool OGMainWindowController::commitQuietly()
{
    return ui::commitEditingAndRestoreFirstResponder(*m_context);
}

// The embedded editor follows the window controller in the chain; it takes
// the commands it implements.
bool OGMainWindowController::nextResponderAnswers(ui::ValidatedItem& item) const
{
    ui::Responder* next = nextResponder();
    // Checked before any call, since the pointer alone does not tell whether the responder still
    // exists.
    if (!ui::Responder::isAlive(next))
        return false;
    // Validated on a copy, so the caller's item is unchanged when the responder does not know the
    // action. True means only that it answers; whether the action is enabled is in the item, and
    // the caller has to look there too.
    ui::ValidatedItem trial = item;
    if (!next->validateItem(trial))
        return false;
    item = std::move(trial);
    return true;
}

// Returns whether the action is settled, not whether it was carried out. False means that no live
// responder knows it and the caller may do the work itself. True means it was performed, or that
// the responder knows it but has it disabled or failed to perform it; that case beeps here, and
// the caller must not act on top of it.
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

// Sets what a menu or toolbar item shows for an action, following the focus and the command
// objects. Where performing depends on the focused list, the branch here has to make the same
// choice of command, or an enabled item would only beep.
void OGMainWindowController::validateCommand(ui::ValidatedItem& item)
{
    // A reference into item, so item must not be replaced as a whole while the comparisons below
    // still use it.
    const QString& action = item.action;
    const FocusedList focus = focusedList();
    // What the embedded editor says of a command the list does not take.
    auto editorDecides = [this](ui::ValidatedItem& item) {
        // Works on a copy and takes over only enabled, so the text and state set by the list's
        // command remain. The copy starts as enabled because the item arrives here already
        // disabled, and a responder that only ever clears the flag would otherwise leave it off.
        ui::ValidatedItem forwarded = item;
        forwarded.enabled = true;
        item.enabled = nextResponderAnswers(forwarded) && forwarded.enabled;
    };

    // The starting value is also the final one for actions without a branch below, such as adding
    // a note, importing or finding in the library. Those stay enabled, and a refusal is heard as
    // the beep from performCommand().
    item.enabled = true;
    // Move to Trash is for items only: with the collections list focused it is disabled while
    // Delete is not. For items it follows the delete command's rule.
    if (action == DeleteAction || action == DeleteSelectedItemsAction || action == MoveToTrashAction) {
        // Deleting acts in the key window only, on the focused list.
        if (focus == FocusedList::Collections && action != MoveToTrashAction)
            m_commands->deleteCollections.validate(*this, item);
        else if (focus == FocusedList::Items)
            m_commands->deleteItems.validate(*this, item);
        else
            item.enabled = false;
        // Can only narrow the command's answer: a disabled item stays disabled in the main window.
        item.enabled = item.enabled && isMainWindow();
    } else if (action == EmptyTrashAction) {
        m_commands->emptyTrash.validate(*this, item);
    } else if (action == RenameAction) {
        if (focus == FocusedList::Collections)
            m_commands->renameCollection.validate(*this, item);
        else if (focus == FocusedList::Items)
            m_commands->renameItem.validate(*this, item);
        else
            item.enabled = false;
        // Items are renamed in their column of the list.
        if (focus == FocusedList::Items && m_itemsTableView->columnWithIdentifier(QStringLiteral("name")) < 0)
            item.enabled = false;
    } else if (action == CopyAction) {
        // The focus is tested first, so the array controller is asked only while the items list
        // has it.
        item.enabled = focus == FocusedList::Items && m_itemsArrayController->canCopy();
    } else if (action == CopyURIRepresentationAction) {
        // The title follows the focus along with the command. Anywhere but in the collections list
        // it names the item link, even where the entry is then disabled because the focus is in
        // neither the items nor the editor.
        if (focus == FocusedList::Collections) {
            m_commands->copyCollectionLinks.validate(*this, item);
            item.text = OGCommandText("Copy Collection Link");
        } else {
            m_commands->copyItemLinks.validate(*this, item);
            item.text = OGCommandText("Copy Item Link");
            item.enabled = item.enabled && (focus == FocusedList::Items || focus == FocusedList::Editor);
        }
    } else if (action == CopyItemURIRepresentationAction) {
        m_commands->copyItemLinks.validate(*this, item);
    } else if (action == CopyCollectionURIRepresentationAction) {
        m_commands->copyCollectionLinks.validate(*this, item);
    } else if (action == DuplicateAction || action == DuplicateItemsAction || action == DuplicateCollectionsAction) {
        // Kept as functions so that a context is built only for the rule that is needed. Both ask
        // about the target rows, the same ones the action works on, and not about the window's
        // selection.
        auto collectionsRule = [this] {
            return m_commands->duplicateCollections.isEnabled(*collectionsAtTargetRows());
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
        // Wider than focusedList() on purpose of the test: isWithin() also accepts a field open
        // inside a row of the table, where focusedList() gives None.
        if (isWithin(focusWidget, m_itemsTableView) || isWithin(focusWidget, m_editViewContainer)) {
            m_commands->changeLabel.validate(*this, item);
        } else {
            item.enabled = false;
            // Cleared as well, so that a disabled label entry does not keep a check mark from an
            // earlier selection.
            item.state = Qt::Unchecked;
        }
    } else if (action == OpenInExternalViewerAction) {
        m_commands->openInExternalViewer.validate(*this, item);
    } else if (action == EncryptAction || action == DecryptAction) {
        (action == EncryptAction ? m_commands->encrypt : m_commands->decrypt).validate(*this, item);
        // The editor can only add to the answer: it is asked when the list's command is not
        // enabled, and its own refusal leaves the item disabled.
        if (!item.enabled)
            editorDecides(item);
    } else if (action == ExportAction) {
        m_commands->exportItems.validate(*this, item);
        if (!item.enabled)
            editorDecides(item);
    } else if (action == ChangeTagsAction) {
        m_commands->changeTags.validate(*this, item);
    } else if (action == EditTagCollectionAction) {
        m_commands->editTagCollection.validate(*this, item);
    } else if (action == SelectSearchFieldAction) {
        // The same conditions on the toolbar under which selectSearchField() beeps. Whether the
        // toolbar is visible does not count, since that method shows it.
        item.enabled =
            toolbar() && itemIdentifiers().contains(SearchFieldItemIdentifier) && displayMode() != DisplayModeLabelOnly;
    } else if (action == SaveDocumentAction) {
        item.enabled = canSave();
    }
}

// ---- The window as the commands' selection context

QList<ManagedObjectID> OGMainWindowController::selectedItemIDs() const
{
    // An empty selection stands in while there is no array controller, so commands can be
    // validated before the lists exist.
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
    // May be null, as focusedList() also allows for; it hands out the member and does not go
    // through window().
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
    // Comes before the edit because beginEditingName() opens the first selected row, so the new
    // item has to be in the list and selected by then. The focus moves to the list even when the
    // name is not to be edited.
    revealItemsWithObjectIDs({item->objectID()});
    m_itemsTableView->setFocus(Qt::OtherFocusReason);
    if (editName && !beginEditingName(Names::OfItems))
        ui::beep();
}

void OGMainWindowController::revealItems(const QList<ManagedObjectID>& ids)
{
    revealItemsWithObjectIDs(ids);
}

void OGMainWindowController::selectItems(const QList<ManagedObjectID>& ids)
{
    m_itemsArrayController->setSelectedObjectIDs(ids);
    scrollToSelection(*m_itemsArrayController, *m_itemsTableView);
}

void OGMainWindowController::selectCollections(const QList<ManagedObjectID>& ids, bool editName)
{
    m_collectionsArrayController->setSelectedObjectIDs(ids);
    // Rearranged after the selection is set and before any row is read, since both the edit and
    // the scroll below go by the selected row's position.
    m_collectionsArrayController->rearrangeObjects();
    if (editName) {
        m_collectionsTableView->setFocus(Qt::OtherFocusReason);
        if (!beginEditingName(Names::OfCollections))
            ui::beep();
        // No scroll is needed on this path: beginEditingName() scrolls to the row itself. The
        // focus moves to the list only when a name is to be edited.
        return;
    }
    scrollToSelection(*m_collectionsArrayController, *m_collectionsTableView);
}

QString OGMainWindowController::highlightedSearchString() const
{
    // Empty unless the search covers the content, so a search limited to other fields highlights
    // nothing in the text.
    const bool highlight = m_searchFieldController && m_searchFieldController->isSearchingContent();
    return highlight ? m_searchFieldController->searchString() : QString();
}

OGItemsSelectionContext::ItemsRemoval OGMainWindowController::itemsRemoval()
{
    // Goes by the table's selected rows, not by its target rows, so it matches the window's
    // selection that the command receives.
    return m_itemsArrayController->itemsRemovalForRows(m_itemsTableView->selectedRowIndexes());
}

bool OGMainWindowController::beginEditingName(Names names)
{
    if (names == Names::OfCollections)
        return beginEditingName(m_collectionsTableView, 0);
    // The collections' name is in column 0, but the items' column is looked up by identifier. If
    // the list does not show it, the lookup is negative and the edit is refused.
    return beginEditingName(m_itemsTableView, m_itemsTableView->columnWithIdentifier(QStringLiteral("name")));
}

// ---- Creating items

ObjectRef OGMainWindowController::addNewObjectForEntityName(const QString& entityName, bool editName)
{
    window();
    // Goes through the same function as the command object but returns the object. On failure it
    // beeps and returns null, which the caller has to allow for.
    ObjectRef object = OGNewItemCommand::makeObject(*this, entityName, editName);
    if (!object)
        ui::beep();
    return object;
}

void OGMainWindowController::scrollToSelection(ui::ArrayController& list, QAbstractItemView& table)
{
    const QList<qsizetype> selected = list.selectionIndexes();
    // Only the first selected index is brought into view, and an empty selection leaves the scroll
    // position alone.
    if (!selected.isEmpty())
        table.scrollTo(table.model()->index(int(selected.first()), 0));
}

bool OGMainWindowController::beginEditingName(QAbstractItemView* table, int column)
{
    // Qt's selectedRows() reports only rows selected across all their columns, so this relies on
    // the tables selecting whole rows.
    const QList<QModelIndex> rows =
        table->selectionModel() ? table->selectionModel()->selectedRows() : QModelIndexList();
    // Everything that can refuse is tested before the view is changed, so false means nothing has
    // scrolled or moved.
    if (column < 0 || rows.isEmpty() || !table->model())
        return false;
    // Combines the selected row with the wanted column: row 4 and column 2 edit the cell (4, 2).
    // With several rows selected, only the first one reported gets a field.
    const QModelIndex index = table->model()->index(rows.first().row(), column);
    table->scrollTo(index);
    // The selection stays as it is: the view's own setCurrentIndex() reads the
    // keys of the event being handled, and with Ctrl held (Ctrl+N) it would
    // toggle the new row out of the selection.
    table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    table->edit(index);
    // The text is selected, so that typing replaces it.
    for (QLineEdit* field : table->viewport()->findChildren<QLineEdit*>()) {
        // A field that has just been closed may still be a hidden child of the viewport until Qt
        // deletes it, so only the visible one is touched.
        if (field->isVisible())
            field->selectAll();
    }
    // Says that an edit was asked for: the view's edit() returns nothing, so a cell that is not
    // editable also ends up here.
    return true;
}

// ---- Opening

void OGMainWindowController::openSelectedItems(const QList<ObjectRef>& items)
{
    // Opens the items it is given, which need not be the window's selection, through the same
    // command object as the menu.
    OGObjectsSelectionContext these(*this, items);
    performCommand(m_commands->openItems, these);
}

// ---- Finding

void OGMainWindowController::findInLibrary()
{
    window();
    // Without a library collection the selected collection stays, and the rest still happens.
    if (OGCollection* library = m_collectionsArrayController->library()) {
        m_collectionsArrayController->setSelectedObjectIDs({library->objectID()});
        scrollToSelection(*m_collectionsArrayController, *m_collectionsTableView);
    }
    // Cleared after the library is selected, so that the search starts with no item selected and
    // the list at its top.
    m_itemsArrayController->setSelectionIndexes({});
    // An empty list has no first row to scroll to.
    if (m_itemsArrayController->arrangedCount() > 0)
        m_itemsTableView->scrollTo(m_itemsTableView->model()->index(0, 0));
    selectSearchField();
}

void OGMainWindowController::selectSearchField()
{
    // Repeated here although validateCommand() tests much the same, because findInLibrary() calls
    // this directly, without any validation.
    if (!toolbar() || !itemIdentifiers().contains(SearchFieldItemIdentifier) || displayMode() == DisplayModeLabelOnly
        || !m_searchFieldController) {
        ui::beep();
        return;
    }
    // Shown before the focus is set, since a widget in a hidden toolbar cannot take the keyboard.
    toolbar()->setVisible(true);
    QLineEdit* field = m_searchFieldController->searchField();
    field->setFocus(Qt::ShortcutFocusReason);
    // Typing then replaces the previous search.
    field->selectAll();
}
