// The commands of the library window: creating items and collections,
// deleting, flagging, labels, encryption, opening, importing and exporting,
// links on the clipboard, duplicating and finding. They belong to
// OGMainWindowController; this file keeps them apart from the window's
// layout and saving.

#include "mainwindow/OGMainWindowController.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"

#include "appkit/OGLabelMenu.h"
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

OGMainWindowController::OpenItemsHandler& openItemsHandler()
{
    static OGMainWindowController::OpenItemsHandler handler;
    return handler;
}

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// The name of a duplicate, as the desktop's file managers give it: "Name
// copy", and for a copy of that "Name copy 2", "Name copy 3".
QString nameOfCopy(const QString& name)
{
    if (name.isEmpty())
        return name;
    const QString copy = text("copy");
    const QRegularExpression numbered(
        QStringLiteral("^(.+) %1(?: ([1-9][0-9]{0,8}))?$").arg(QRegularExpression::escape(copy)));
    if (const QRegularExpressionMatch match = numbered.match(name); match.hasMatch()) {
        const int number = match.captured(2).isEmpty() ? 2 : match.captured(2).toInt() + 1;
        return QStringLiteral("%1 %2 %3").arg(match.captured(1), copy).arg(number);
    }
    return QStringLiteral("%1 %2").arg(name, copy);
}

bool within(const QWidget* widget, const QWidget* ancestor)
{
    for (; widget && ancestor; widget = widget->parentWidget()) {
        if (widget == ancestor)
            return true;
    }
    return false;
}

Predicate idsIn(const QList<ManagedObjectID>& ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    return Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(list)});
}

bool isCancellation(const Error& error)
{
    return error.domain() == Error::CocoaDomain && error.code() == 3072;
}

QList<std::shared_ptr<OGItem>> itemsOf(const QList<ObjectRef>& objects)
{
    QList<std::shared_ptr<OGItem>> items;
    items.reserve(objects.size());
    for (const ObjectRef& object : objects) {
        if (auto item = std::dynamic_pointer_cast<OGItem>(object))
            items.append(item);
    }
    return items;
}

} // namespace

void OGMainWindowController::setOpenItemsHandler(OpenItemsHandler handler)
{
    openItemsHandler() = std::move(handler);
}

objectstore::UndoManager* OGMainWindowController::undoManager() const
{
    return m_context ? m_context->undoManager() : nullptr;
}

// ---- Routing

void OGMainWindowController::registerCommands()
{
    m_releaseLabelsForSelectedItems =
        std::make_unique<ui::DeferredCall>(this, [this] { m_labelsForSelectedItems.reset(); });

    const auto validate = [this](ui::ValidatedItem& item) { validateCommand(item); };
    const auto command = [&](const QString& action, std::function<void()> perform) {
        handleAction(
            action, [perform = std::move(perform)](QObject*) { perform(); }, validate);
    };
    command(AddNoteAction, [this] { addNote(); });
    command(AddWebBookmarkAction, [this] { addWebBookmark(); });
    command(AddSerialNumberAction, [this] { addSerialNumber(); });
    command(AddPasswordAction, [this] { addPassword(); });
    command(AddFolderCollectionAction, [this] { addFolderCollection(); });
    command(DeleteAction, [this] { deleteSelectedItems(); });
    command(DeleteSelectedItemsAction, [this] { deleteSelectedItems(); });
    command(MoveToTrashAction, [this] { moveToTrash(); });
    command(EmptyTrashAction, [this] { emptyTrash(); });
    command(RenameAction, [this] { renameAction(); });
    command(MarkAsFlaggedAction, [this] { markAsFlagged(); });
    handleAction(
        ChangeLabelAction, [this](QObject* sender) { changeLabel(ui::representedObject(sender)); }, validate);
    handleAction(
        EncryptAction,
        [this](QObject* sender) {
            if (!forwardToNextResponder(EncryptAction, sender))
                encryptOrDecrypt(true);
        },
        validate);
    handleAction(
        DecryptAction,
        [this](QObject* sender) {
            if (!forwardToNextResponder(DecryptAction, sender))
                encryptOrDecrypt(false);
        },
        validate);
    command(OpenSelectedItemsAction, [this] { openSelectedItems(m_itemsArrayController->selectedObjects()); });
    command(OpenClickedBookmarkAction, [this] { openClickedBookmark(); });
    command(OpenSelectedBookmarksAction, [this] { openSelectedBookmarks(); });
    command(OpenInExternalViewerAction, [this] { openInExternalViewer(); });
    command(ImportAction, [this] { importFiles(); });
    handleAction(
        ExportAction,
        [this](QObject* sender) {
            if (m_itemsArrayController->selectionIndexes().size() > 1)
                exportSelectedItems();
            else if (!forwardToNextResponder(ExportAction, sender))
                ui::beep();
        },
        validate);
    command(CopyAction, [this] { m_itemsArrayController->copy(); });
    command(CopyURIRepresentationAction, [this] { copyURIRepresentation(); });
    command(CopyItemURIRepresentationAction, [this] { copyItemURIRepresentation(); });
    command(CopyCollectionURIRepresentationAction, [this] { copyCollectionURIRepresentation(); });
    command(DuplicateAction, [this] { duplicate(); });
    command(DuplicateItemsAction,
            [this] { duplicateItemsAtArrangedObjectIndexes(m_itemsTableView->targetRowIndexes()); });
    command(DuplicateCollectionsAction,
            [this] { duplicateCollectionsAtArrangedObjectIndexes(m_collectionsTableView->targetRowIndexes()); });
    command(FindInLibraryAction, [this] { findInLibrary(); });
    command(SelectSearchFieldAction, [this] { selectSearchField(); });
    command(SaveDocumentAction, [this] { saveAndPresentError(); });
    registerTagCommands();
    registerArchiveSheetCommands();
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
    const QList<ManagedObjectID> selectedItems =
        m_itemsArrayController ? m_itemsArrayController->selectedObjectIDs() : QList<ManagedObjectID>();
    const EntityDescription* itemEntity = m_context->coordinator()->model()->entity(u"Item");
    // How many selected items match `predicate` (pending changes included).
    auto countSelected = [&](const Predicate& predicate) -> qint64 {
        if (selectedItems.isEmpty())
            return 0;
        auto counted =
            m_context->count(FetchRequest(itemEntity, Predicate::andPredicate({idsIn(selectedItems), predicate})));
        return counted ? *counted : 0;
    };
    // Every selected item can be encrypted, and one is not yet (or is).
    auto encryptableRule = [&](bool encrypting) {
        const QList<ObjectRef> objects = m_itemsArrayController->selectedObjects();
        bool toChange = false;
        for (const ObjectRef& object : objects) {
            auto item = std::dynamic_pointer_cast<OGEncryptableItem>(object);
            if (!item)
                return false;
            toChange = toChange || item->isEncrypted() != encrypting;
        }
        return toChange;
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
            item.text = text("Copy Collection Link");
            item.enabled = !m_collectionsArrayController->selectionIndexes().isEmpty();
        } else {
            item.text = text("Copy Item Link");
            item.enabled = (focus == FocusedList::Items || focus == FocusedList::Editor) && !selectedItems.isEmpty();
        }
    } else if (action == CopyItemURIRepresentationAction) {
        item.enabled = !selectedItems.isEmpty();
    } else if (action == CopyCollectionURIRepresentationAction) {
        item.enabled = !m_collectionsArrayController->selectionIndexes().isEmpty();
    } else if (action == DuplicateAction || action == DuplicateItemsAction || action == DuplicateCollectionsAction) {
        auto collectionsRule = [this] {
            const QList<int> rows = m_collectionsTableView->targetRowIndexes();
            return !rows.isEmpty() && std::all_of(rows.cbegin(), rows.cend(), [this](int row) {
                const int kind = m_collectionsArrayController->collectionKindAtArrangedObjectIndex(row);
                return kind == OGCollection::FolderCollectionKind || kind == OGCollection::TagCollectionKind;
            });
        };
        const bool itemsRule = !m_itemsTableView->targetRowIndexes().isEmpty();
        if (action == DuplicateItemsAction)
            item.enabled = itemsRule;
        else if (action == DuplicateCollectionsAction)
            item.enabled = collectionsRule();
        else
            item.enabled =
                (focus == FocusedList::Items && itemsRule) || (focus == FocusedList::Collections && collectionsRule());
    } else if (action == MarkAsFlaggedAction) {
        item.enabled = !selectedItems.isEmpty();
        const bool allFlagged =
            item.enabled && countSelected(Predicate::fromFormat(QStringLiteral("flagged == NO"))) == 0;
        item.text = allFlagged ? text("Mark as Unflagged") : text("Mark as Flagged");
    } else if (action == ChangeLabelAction) {
        const QWidget* focusWidget = m_window ? m_window->focusWidget() : nullptr;
        const bool inList = within(focusWidget, m_itemsTableView) || within(focusWidget, m_editViewContainer);
        item.enabled = inList && !selectedItems.isEmpty();
        item.state = Qt::Unchecked;
        if (item.enabled) {
            const QSet<ManagedObjectID>& labels = labelsForSelectedItems();
            const QVariant represented = item.representedObject;
            const ManagedObjectID id = represented.metaType() == QMetaType::fromType<ManagedObjectID>()
                                           ? represented.value<ManagedObjectID>()
                                           : ManagedObjectID();
            if (labels.contains(id))
                item.state = labels.size() < 2 ? Qt::Checked : Qt::PartiallyChecked;
        }
    } else if (action == OpenInExternalViewerAction) {
        bool allHaveOne = false;
        const auto viewer = externalViewerForSelectedItems(&allHaveOne);
        item.enabled = allHaveOne;
        item.text = viewer ? ui::localizedFormat(QStringLiteral("View with %@"), viewer->name)
                           : text("View with External Viewer");
        item.icon = viewer && !item.inMainMenu ? viewer->icon : QIcon();
    } else if (action == EncryptAction || action == DecryptAction) {
        if (!encryptableRule(action == EncryptAction)) {
            ui::ValidatedItem forwarded = item;
            item.enabled = nextResponderAnswers(forwarded) && forwarded.enabled;
        }
    } else if (action == ExportAction) {
        if (selectedItems.size() <= 1) {
            ui::ValidatedItem forwarded = item;
            item.enabled = nextResponderAnswers(forwarded) && forwarded.enabled;
        }
    } else if (action == SelectSearchFieldAction) {
        item.enabled =
            toolbar() && itemIdentifiers().contains(SearchFieldItemIdentifier) && displayMode() != DisplayModeLabelOnly;
    } else if (action == SaveDocumentAction) {
        item.enabled = canSave();
    }
}

const QSet<ManagedObjectID>& OGMainWindowController::labelsForSelectedItems()
{
    if (!m_labelsForSelectedItems) {
        QSet<ManagedObjectID> labels;
        for (const auto& item : itemsOf(m_itemsArrayController->selectedObjects()))
            labels.insert(item->labelObjectID().value_or(ManagedObjectID()));
        m_labelsForSelectedItems = std::move(labels);
        // One validation pass over a label menu reads the selection once.
        m_releaseLabelsForSelectedItems->schedule();
    }
    return *m_labelsForSelectedItems;
}

std::optional<desktop::DesktopApplication> OGMainWindowController::externalViewerForSelectedItems(bool* allHaveOne)
{
    if (allHaveOne)
        *allHaveOne = false;
    const auto items = itemsOf(m_itemsArrayController->selectedObjects());
    if (items.isEmpty())
        return std::nullopt;
    // Items of one kind share their file type: ask the desktop once per type.
    QHash<QString, std::optional<desktop::DesktopApplication>> byType;
    std::optional<desktop::DesktopApplication> shared;
    bool several = false;
    for (const auto& item : items) {
        const QString type = item->externalViewerContentType();
        auto found = byType.constFind(type);
        if (found == byType.constEnd())
            found = byType.insert(type, OGExternalViewerForItem(*item));
        if (!found.value())
            return std::nullopt;
        if (!shared)
            shared = found.value();
        else if (shared->id != found.value()->id)
            several = true;
    }
    if (allHaveOne)
        *allHaveOne = true;
    return several ? std::nullopt : shared;
}

// ---- Creating items and collections

ObjectRef OGMainWindowController::addNewObjectForEntityName(const QString& entityName, bool editName)
{
    window();
    if (!commitEditingAndProcessChanges()) {
        ui::beep();
        return {};
    }
    ObjectRef object = m_context->insertNewObject(entityName);
    auto item = std::dynamic_pointer_cast<OGItem>(object);
    if (item && UserDefaults::standardUserDefaults().boolForKey(AssignNewItemsToSelectedCollectionKey)) {
        const auto selected = m_collectionsArrayController->selectedCollections();
        if (selected.size() == 1) {
            const auto& collection = selected.first();
            if (auto folder = std::dynamic_pointer_cast<OGFolderCollection>(collection))
                folder->addItemsObject(object);
            else if (auto tags = std::dynamic_pointer_cast<OGTagCollection>(collection))
                item->addTags(tags->tags());
            else if (collection->uuid() == OGBuiltInSmartCollectionFlaggedItemsUUID)
                item->setFlagged(true);
        }
    }
    m_context->processPendingChanges();
    revealItemsWithObjectIDs({object->objectID()});
    m_itemsTableView->setFocus(Qt::OtherFocusReason);
    if (editName)
        beginEditingName(m_itemsTableView, m_itemsTableView->columnWithIdentifier(QStringLiteral("name")));
    return object;
}

void OGMainWindowController::addNote()
{
    addNewObjectForEntityName(QStringLiteral("Note"));
}

void OGMainWindowController::addWebBookmark()
{
    addNewObjectForEntityName(QStringLiteral("WebBookmark"));
}

void OGMainWindowController::addSerialNumber()
{
    if (auto serialNumber =
            std::dynamic_pointer_cast<OGSerialNumber>(addNewObjectForEntityName(QStringLiteral("SerialNumber"))))
        serialNumber->populateDefaultValuesFromAddressBook();
}

void OGMainWindowController::addPassword()
{
    auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*m_context, true);
    if (!key || !OGShouldAllowUserInteraction(key, 2, true, true))
        return;
    addNewObjectForEntityName(OGPassword::EntityName);
}

ObjectRef OGMainWindowController::addImageArchiveWithName(const QString& name, const QByteArray& imageData,
                                                          const QString& imageType)
{
    auto archive =
        std::dynamic_pointer_cast<OGImageArchive>(addNewObjectForEntityName(QStringLiteral("ImageArchive"), false));
    if (!archive)
        return {};
    archive->setName(name);
    archive->setImageType(imageType);
    if (auto blob = archive->blob())
        blob->setData(imageData);
    return archive;
}

ObjectRef OGMainWindowController::addWebArchiveWithName(const QString& name, const QString& location)
{
    auto archive =
        std::dynamic_pointer_cast<OGWebArchive>(addNewObjectForEntityName(QStringLiteral("WebArchive"), false));
    if (!archive)
        return {};
    if (!name.isEmpty())
        archive->setName(name);
    if (!saveAndPresentError()) {
        // Left behind, the empty archive would be saved later without ever
        // being downloaded.
        m_context->deleteObject(archive);
        m_context->processPendingChanges();
        return {};
    }
    const auto url = URLWithString(location, true);
    if (url && url->isValid())
        OGDownloadManager::sharedManager().startWebArchiveDownload(*url, archive->objectID());
    return archive;
}

void OGMainWindowController::addFolderCollection()
{
    window();
    if (!commitEditingAndProcessChanges()) {
        ui::beep();
        return;
    }
    ObjectRef collection = m_context->insertNewObject(OGFolderCollection::EntityName);
    m_context->processPendingChanges();
    if (UndoManager* undo = m_context->undoManager())
        undo->setActionName(text("New Collection"));
    m_collectionsArrayController->setSelectedObjectIDs({collection->objectID()});
    m_collectionsArrayController->rearrangeObjects();
    m_collectionsTableView->setFocus(Qt::OtherFocusReason);
    beginEditingName(m_collectionsTableView, 0);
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

void OGMainWindowController::markAsFlagged()
{
    if (!commitQuietly())
        return;
    const auto items = itemsOf(m_itemsArrayController->selectedObjects());
    if (items.isEmpty())
        return;
    const bool flag = !std::all_of(items.cbegin(), items.cend(), [](const auto& item) { return item->isFlagged(); });
    for (const auto& item : items)
        item->setFlagged(flag);
    m_context->processPendingChanges();
    if (UndoManager* undo = m_context->undoManager())
        undo->setActionName(text("Mark as Flagged"));
    // The toolbar's flag button changes its title.
    ui::validateActions();
}

void OGMainWindowController::changeLabel(const QVariant& labelObjectID)
{
    if (!commitQuietly())
        return;
    const auto items = itemsOf(m_itemsArrayController->selectedObjects());
    if (items.isEmpty())
        return;
    for (const auto& item : items)
        item->setLabelObjectID(labelObjectID);
    m_context->processPendingChanges();
    if (UndoManager* undo = m_context->undoManager())
        undo->setActionName(text("Change Label"));
}

void OGMainWindowController::encrypt()
{
    if (!forwardToNextResponder(EncryptAction, nullptr))
        encryptOrDecrypt(true);
}

void OGMainWindowController::decrypt()
{
    if (!forwardToNextResponder(DecryptAction, nullptr))
        encryptOrDecrypt(false);
}

void OGMainWindowController::encryptOrDecrypt(bool encrypting)
{
    if (!commitQuietly())
        return;
    const unsigned reason = encrypting ? 2 : 3;
    auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*m_context, true);
    if (!key || !OGShouldAllowUserInteraction(key, reason, true, true))
        return;
    for (const ObjectRef& object : m_itemsArrayController->selectedObjects()) {
        auto item = std::dynamic_pointer_cast<OGEncryptableItem>(object);
        if (!item)
            continue;
        // The first failure ends the loop; the items before it stay changed.
        if (!(encrypting ? item->encrypt() : item->decrypt()))
            break;
        if (auto blob = item->blob())
            blob->discardCleartextDataCache();
    }
}

// ---- Opening, importing and exporting

void OGMainWindowController::openSelectedItems(const QList<ObjectRef>& objects)
{
    const auto items = itemsOf(objects);
    if (items.isEmpty()) {
        ui::beep();
        return;
    }
    // Every item is checked before anything is saved or opened: one item in
    // the Trash anywhere refuses the whole command.
    if (std::any_of(items.cbegin(), items.cend(), [](const auto& item) { return item->isInTrash(); })) {
        ui::beep();
        return;
    }
    const bool unsaved = std::any_of(items.cbegin(), items.cend(),
                                     [](const auto& item) { return item->isInserted() || item->isUpdated(); });
    if (unsaved && !saveAndPresentError())
        return;
    const bool highlight = m_searchFieldController && m_searchFieldController->isSearchingContent();
    const QString searchString = highlight ? m_searchFieldController->searchString() : QString();
    if (const auto& handler = openItemsHandler())
        handler(QList<ObjectRef>(items.cbegin(), items.cend()), searchString);
}

void OGMainWindowController::openClickedBookmark()
{
    // The button's row: a click on the button selects nothing and sets no
    // clicked row of the table.
    const int row = m_itemsTableView->clickedButtonRow() >= 0 ? m_itemsTableView->clickedButtonRow()
                                                              : m_itemsTableView->clickedRow();
    if (row < 0 || row >= m_itemsArrayController->arrangedCount()) {
        ui::beep();
        return;
    }
    auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(m_itemsArrayController->arrangedObjectAt(row));
    if (!bookmark || !bookmark->openInDefaultBrowser())
        ui::beep();
}

void OGMainWindowController::openSelectedBookmarks()
{
    int opened = 0;
    for (const ObjectRef& object : m_itemsArrayController->selectedObjects()) {
        if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(object);
            bookmark && bookmark->openInDefaultBrowser())
            ++opened;
    }
    if (opened == 0)
        ui::beep();
}

void OGMainWindowController::openInExternalViewer()
{
    const auto items = itemsOf(m_itemsArrayController->selectedObjects());
    if (items.isEmpty()) {
        ui::beep();
        return;
    }
    // The files stay for the viewer after the command, in a folder of the
    // user's own (never the shared /tmp), removed when the application quits.
    const auto folder = OGMakeExternalViewerExportFolder();
    if (!folder) {
        ui::presentError(folder.error());
        return;
    }
    Error error;
    const std::optional<QStringList> exported =
        OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, *folder, &error);
    if (!exported || !error.domain().isEmpty()) {
        if (!isCancellation(error) && !error.domain().isEmpty())
            ui::presentError(error);
        return;
    }
    if (exported->size() != items.size()) {
        OGLog(QStringLiteral("[selectedItems count] != [exportedItems count]"));
        ui::beep();
        return;
    }
    QList<QUrl> files;
    for (const QString& path : *exported)
        files.append(QUrl::fromLocalFile(path));
    if (!OGOpenFilesWithExternalViewers(items, files))
        ui::beep();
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

QList<ObjectRef> OGMainWindowController::selectedFolderCollections()
{
    QList<ObjectRef> folders;
    for (const auto& collection : m_collectionsArrayController->selectedCollections()) {
        if (collection->kind() == OGCollection::FolderCollectionKind)
            folders.append(collection);
    }
    return folders;
}

bool OGMainWindowController::importFileURLs(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    const QList<ObjectRef> folders = selectedFolderCollections();
    QList<ManagedObjectID> imported;
    Error error;
    if (!OGFileImporter::sharedFileImporter().importFiles(urls, m_context, &imported, &error)) {
        if (!error.domain().isEmpty() && !isCancellation(error))
            ui::presentError(error);
        return false;
    }
    auto items =
        m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item"), idsIn(imported)));
    if (!items) {
        ui::presentError(items.error());
        return false;
    }
    for (const auto& item : itemsOf(*items)) {
        for (const ObjectRef& folder : folders)
            item->addFolderCollectionsObject(folder);
    }
    m_context->processPendingChanges();
    revealItemsWithObjectIDs(imported);
    return true;
}

void OGMainWindowController::exportSelectedItems()
{
    const QList<ObjectRef> selected = m_itemsArrayController->selectedObjects();
    if (selected.size() <= 1) {
        ui::beep();
        return;
    }
    if (!commitQuietly())
        return;
    OGFileExporter::sharedFileExporter().exportItems(itemsOf(selected), window());
}

// ---- Links, duplicates and finding

void OGMainWindowController::copyURIRepresentation()
{
    switch (focusedList()) {
    case FocusedList::Items:
    case FocusedList::Editor:
        copyItemURIRepresentation();
        return;
    case FocusedList::Collections:
        copyCollectionURIRepresentation();
        return;
    default:
        ui::beep();
    }
}

void OGMainWindowController::copyItemURIRepresentation()
{
    // Unnamed items keep their links: the writer gives them an empty title.
    copyLinksAtTargetRows(m_itemsTableView, m_itemsArrayController);
}

void OGMainWindowController::copyCollectionURIRepresentation()
{
    copyLinksAtTargetRows(m_collectionsTableView, m_collectionsArrayController);
}

void OGMainWindowController::copyLinksAtTargetRows(OGExtendedTableView* table, ui::ArrayController* list)
{
    QList<ObjectRef> objects;
    for (int row : table->targetRowIndexes()) {
        if (ObjectRef object = list->arrangedObjectAt(row))
            objects.append(object);
    }
    if (objects.isEmpty()) {
        ui::beep();
        return;
    }
    OGWriteObjectURIRepresentationsToPasteboard(objects);
}

void OGMainWindowController::duplicate()
{
    switch (focusedList()) {
    case FocusedList::Items:
        duplicateItemsAtArrangedObjectIndexes(m_itemsTableView->targetRowIndexes());
        return;
    case FocusedList::Collections:
        duplicateCollectionsAtArrangedObjectIndexes(m_collectionsTableView->targetRowIndexes());
        return;
    default:
        ui::beep();
    }
}

void OGMainWindowController::duplicateItemsAtArrangedObjectIndexes(const QList<int>& rows)
{
    if (rows.isEmpty()) {
        ui::beep();
        return;
    }
    const QList<ObjectRef> folders = selectedFolderCollections();
    QList<int> order = rows;
    std::sort(order.begin(), order.end(), std::greater<int>());
    QList<ManagedObjectID> copies;
    for (int row : std::as_const(order)) {
        auto source = std::dynamic_pointer_cast<OGItem>(m_itemsArrayController->arrangedObjectAt(row));
        if (!source)
            continue;
        auto copy = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(source->entity()->name()));
        if (!copy)
            continue;
        copy->copyPropertiesFromObject(*source);
        copy->setName(nameOfCopy(source->name()));
        // Only the folders both selected and holding the original take the
        // copy, whatever copying the properties brought along.
        ObjectSet kept;
        const ObjectSet original = source->folderCollections();
        for (const ObjectRef& folder : folders) {
            if (original.contains(folder))
                kept.insert(folder);
        }
        copy->setFolderCollections(kept);
        copies.append(copy->objectID());
    }
    m_context->processPendingChanges();
    m_itemsArrayController->setSelectedObjectIDs(copies);
    const QList<qsizetype> selected = m_itemsArrayController->selectionIndexes();
    if (!selected.isEmpty())
        m_itemsTableView->scrollTo(m_itemsTableView->model()->index(int(selected.first()), 0));
}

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
        copy->setName(nameOfCopy(source->name()));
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
