#pragma once

#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "appkit/text/OGTextFinderTarget.h"
#include "appkit/views/OGSplitView.h"
#include "appkit/windows/OGToolbarWindowController.h"
#include "editors/inspector/OGInspectorTarget.h"
#include "mainwindow/OGItemsListTableView.h"
#include "mainwindow/OGMainWindow.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"
#include "mainwindow/commands/OGNewItemCommand.h"
#include "mainwindow/commands/OGOpenItemsCommand.h"
#include "platform/ui/ArrayController.h"

#include "platform/core/Error.h"
#include "platform/desktop/DesktopApplications.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class OGCollection;
class OGCollectionsArrayController;
class OGCommand;
class OGEditViewController;
class OGItemSearchFieldController;
class OGItemsArrayController;
class OGLabelMenu;
class OGTagExplorerController;
class QMenu;
class QMenuBar;

namespace objectstore {
class ManagedObjectContext;
class UndoManager;
} // namespace objectstore

namespace ui {
class DeferredCall;
struct ValidatedItem;
} // namespace ui

class QAbstractItemView;

// The one library window: the collections list, the items list and the
// editor pane, the window title, saving, and the reveal operations other
// parts of the application call with object IDs. The application shell
// creates it with the main context and hands it the menu bar; nothing here
// knows the shell.
class OGMainWindowController : public OGToolbarWindowController,
                               public OGInspectorTarget,
                               public OGTextFinderTargetProvider,
                               public OGItemsSelectionContext
{
    Q_OBJECT
    Q_INTERFACES(OGInspectorTarget)

public:
    // Where the window keeps its frame, its splits and its table columns.
    static inline const QString FrameAutosaveName = QStringLiteral("OGMainWindow");
    // The toolbar's configuration, a resource of that name in the toolbars' folder.
    static inline const QString ToolbarConfigurationName = QStringLiteral("OGMainWindow");
    static inline const QString CollectionsSplitterAutosaveName = QStringLiteral("OGMainWindowCollectionsSplitter_v2");
    static inline const QString ItemsSplitterAutosaveName = QStringLiteral("OGMainWindowItemsSplitter");
    static inline const QString ItemsTableAutosaveName = QStringLiteral("OGMainWindowItemsTable_v3");
    // User defaults the window registers (both YES).
    static inline const QString& AssignNewItemsToSelectedCollectionKey =
        OGNewItemCommand::AssignNewItemsToSelectedCollectionKey;
    static inline const QString TagExplorerHiddenKey = QStringLiteral("OGTagExplorerHidden");

    // Split limits, in points along the split.
    static constexpr int MinimumCollectionsWidth = 115;
    static constexpr int MinimumListWidth = 335;
    static constexpr int MinimumTagExplorerWidth = 150;
    static constexpr int MaximumTagExplorerWidth = 250;
    static constexpr int MinimumListHeight = 150;
    static constexpr int MinimumEditorHeight = 150;

    // The controller once created, else none.
    static OGMainWindowController* sharedMainWindowController();
    // Creates the shared controller on the main context (once).
    static OGMainWindowController* createSharedMainWindowController(objectstore::ManagedObjectContext* context);
    // Destroys the shared controller (the application's end; tests).
    static void destroySharedMainWindowController();
    // What other parts ask of the shared window once the services object has
    // installed them: the built-in collections' "library window is main"
    // question and the downloads window's reveal. Without a window: false,
    // and nothing.
    static bool sharedWindowIsMain();
    static void revealInSharedWindow(const QList<objectstore::ManagedObjectID>& ids);
    // The window's defaults; done by the first controller, harmless again.
    static void registerDefaults();

    explicit OGMainWindowController(objectstore::ManagedObjectContext* context, QObject* parent = nullptr);
    ~OGMainWindowController() override;

    objectstore::ManagedObjectContext* managedObjectContext() const override { return m_context; }

    // The application's menus; the window shows them as its menu bar (and
    // takes ownership of it).
    void setMenuBar(QMenuBar* menuBar);
    // Shows the window (loading it on first use) and brings it forward.
    void showWindow();
    // The window, loaded on first use.
    OGMainWindow* mainWindow();
    // Whether the library window is the active window.
    bool isMainWindow() const;

    // Saving: commit pending edits, process changes, save the main context.
    // A commit that fails answers OGErrorDomain 1000.
    std::expected<void, Error> save();
    // The edit in progress is committed, and pending changes processed.
    bool commitEditingAndProcessChanges();
    // save(); a failure is logged and shown as a sheet on the window.
    bool saveAndPresentError() override;
    // The Save command is enabled: something is being edited or changed.
    bool canSave() const;

    // Reveal operations (with IDs of any context of the library); false when
    // there is nothing to reveal, a sheet is open, or the commit failed.
    bool revealItemsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
    bool revealCollectionsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);

    QString toolbarConfigurationName() const override;

    // The parts of the window (loaded with it).
    OGSplitView* verticalSplitView() const { return m_verticalSplitView; }
    OGSplitView* horizontalSplitView() const { return m_horizontalSplitView; }
    QWidget* collectionsView() const { return m_collectionsView; }
    QWidget* listView() const { return m_listView; }
    QWidget* tagExplorerSplitViewContainer() const { return m_tagExplorerContainer; }
    QWidget* editViewSplitViewContainer() const { return m_editViewContainer; }
    OGExtendedTableView* collectionsTableView() const { return m_collectionsTableView; }
    OGItemsListTableView* itemsTableView() const { return m_itemsTableView; }
    OGCollectionsArrayController* collectionsArrayController() const { return m_collectionsArrayController; }
    OGItemsArrayController* itemsArrayController() const { return m_itemsArrayController; }
    OGItemSearchFieldController* searchFieldController() const { return m_searchFieldController; }

    // Split limits of divider `divider` of one of the two split views, for
    // its size now: the list keeps 335 points, the tag explorer 150 to 250,
    // the editor pane 150 unless collapsed, the collections at most half.
    int minimumPositionOfDivider(const OGSplitView* splitView, int divider) const;
    int maximumPositionOfDivider(const OGSplitView* splitView, int divider) const;

    // The editor pane. Every registered editor is made once, when the window
    // loads, and marked embedded; the one whose kind fits the item selection
    // (a message pane for none or several) is shown, with the one selected
    // item as its content, and follows this controller in the responder
    // chain.
    // The editors made so far, one per kind the pane has shown.
    QList<OGEditViewController*> editorControllers() const;
    OGEditViewController* currentEditor() const;
    // The find panel searches the editor pane, wherever the focus is.
    OGTextFinderTarget* textFinderTarget() const override;
    void loadEditors();
    // The pane's editor of that kind, made the first time it is needed.
    OGEditViewController* editorOfKind(const QString& kind);
    bool isEditViewHidden() const { return m_editViewHidden; }
    void setEditViewHidden(bool hidden);
    // Collapses or expands the editor pane as its divider's double click does.
    void setEditViewCollapsed(bool collapsed);
    // Grows the editor pane, until the user sizes it, so that the form it
    // shows needs no scroll bar; the list keeps at least its minimum.
    void fitEditorPaneToForm();
    void swapEditorView();
    // How many times the editor pane was brought up to date (tests).
    quint64 editorSwapCount() const { return m_editorSwapCount; }
    void itemsSelectionDidChange();

    // The inspector shows the selection of the list that last had the focus.
    ui::ArrayController* inspectorObjectsSource() const { return m_inspectorObjectsSource; }
    void setInspectorObjectsSource(ui::ArrayController* source);
    QList<objectstore::ObjectRef> objectsForInspector() const override { return m_inspectorObjects; }
    void setObjectsForInspector(const QList<objectstore::ObjectRef>& objects);

    void updateWindowTitle();

    // First activation: once per library, the welcome offer is recorded as
    // made (there is nothing to offer yet).
    void performFirstRunActions();
    bool hasPerformedFirstRunActions() const { return m_hasPerformedFirstRunActions; }

    // The window's own notifications.
    void windowDidBecomeMain();
    void windowDidResignMain();

    // ---- Toolbar
    //
    // The toolbar comes from the configuration "OGMainWindow": the new item
    // and label pop-ups, the flag button and the search field. The
    // configuration names the controller's parts by these key paths.
    Q_PROPERTY(QWidget* toolbarSearchField READ toolbarSearchField CONSTANT)
    Q_PROPERTY(QObject* newItemMenu READ newItemMenu CONSTANT)
    Q_PROPERTY(QObject* toolbarItemDelegate READ toolbarItemDelegate CONSTANT)

public:
    static inline const QString NewPopUpToolbarItemIdentifier = QStringLiteral("OGNewPopUp");
    static inline const QString LabelPopUpToolbarItemIdentifier = QStringLiteral("OGLabelPopUp");
    static inline const QString SearchFieldToolbarItemIdentifier = QStringLiteral("OGMainWindowSearchField");
    static inline const QString MarkAsFlaggedToolbarItemIdentifier = QStringLiteral("OGMarkAsFlagged");
    // Tags of the new item menu's entries that make collections; the other
    // entries carry the item kind they make.
    static constexpr int NewFolderCollectionMenuItemTag = 10000;
    static constexpr int NewTagCollectionMenuItemTag = 10001;

    // The search field controller's field, shown in the toolbar.
    QLineEdit* toolbarSearchField() const;
    // The "new item" menu: one entry per kind, each sending the command that
    // makes it, with the kind (or a collection tag) as its tag.
    QMenu* itemKindPopUpMenu();
    QObject* newItemMenu();
    // The label pop-up's menu, once the toolbar made it.
    OGLabelMenu* labelMenu() const;
    QObject* toolbarItemDelegate() const { return m_toolbarItemDelegate.get(); }

    // The items while they are in the toolbar, else none.
    OGToolbarItem* searchFieldToolbarItem() const { return m_searchFieldToolbarItem; }
    OGToolbarItem* toggleFlaggedToolbarItem() const { return m_toggleFlaggedToolbarItem; }

    // "Search", or "%d of %d" (results, items searched) while the list shows
    // search results.
    void updateSearchFieldTitle();
    // "Unflag" when every selected item is flagged, else "Flag".
    void updateFlaggedToolbarItem();
    // At least one item is selected and every selected item is flagged.
    bool selectionConsistsEntirelyOfFlaggedItems() const;
    // The flag button is enabled while items are selected.
    bool validateToolbarItem(OGToolbarItem* item) const;

protected:
    void initializeToolbarItem(OGToolbarItem* item, const QVariantMap& configuration) override;
    void toolbarWillAddItem(OGToolbarItem* item) override;
    void toolbarDidRemoveItem(OGToolbarItem* item) override;

private:
    // Connects the labels of the toolbar to the lists; at the end of windowDidLoad().
    void observeForToolbar();

    QPointer<OGToolbarItem> m_searchFieldToolbarItem;
    QPointer<OGToolbarItem> m_toggleFlaggedToolbarItem;
    QPointer<QMenu> m_itemKindPopUpMenu;
    QPointer<OGLabelMenu> m_labelMenu;
    std::unique_ptr<QObject> m_toolbarItemDelegate;
    std::unique_ptr<ui::DeferredCall> m_flaggedToolbarItemUpdate;
    // ---- End of Toolbar

signals:
    // The user closed the library window: the application decides whether
    // to quit (closing it quits, after the quit checks). The window stays.
    void windowCloseRequested();
    void objectsForInspectorChanged() override;
    // The items list has painted for the first time (with rows or without):
    // the window is up, and work that can wait for it may start.
    void listFirstPainted();

protected:
    QMainWindow* loadWindow() override;
    void windowDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- Commands
    // The commands of the window that menus, the toolbar, context menus and
    // the lists' keys send by name; the window controller answers them
    // (registerCommands()) and validates them against the focused list.
public:
    // The names of the actions the window answers.
    static inline const QString AddNoteAction = QStringLiteral("addNote");
    static inline const QString AddWebBookmarkAction = QStringLiteral("addWebBookmark");
    static inline const QString AddSerialNumberAction = QStringLiteral("addSerialNumber");
    static inline const QString AddPasswordAction = QStringLiteral("addPassword");
    static inline const QString AddImageArchiveAction = QStringLiteral("addImageArchive");
    static inline const QString AddWebArchiveAction = QStringLiteral("addWebArchive");
    static inline const QString AddFolderCollectionAction = QStringLiteral("addFolderCollection");
    static inline const QString DeleteAction = QStringLiteral("delete");
    static inline const QString DeleteSelectedItemsAction = QStringLiteral("deleteSelectedItems");
    static inline const QString MoveToTrashAction = QStringLiteral("moveToTrash");
    static inline const QString EmptyTrashAction = QStringLiteral("emptyTrash");
    static inline const QString RenameAction = QStringLiteral("renameAction");
    static inline const QString MarkAsFlaggedAction = QStringLiteral("markAsFlagged");
    static inline const QString ChangeLabelAction = QStringLiteral("changeLabel");
    static inline const QString EncryptAction = QStringLiteral("encrypt");
    static inline const QString DecryptAction = QStringLiteral("decrypt");
    static inline const QString OpenSelectedItemsAction = QStringLiteral("openSelectedItemsAction");
    static inline const QString OpenClickedBookmarkAction = QStringLiteral("openClickedBookmarkAction");
    static inline const QString OpenSelectedBookmarksAction = QStringLiteral("openSelectedBookmarks");
    static inline const QString OpenInExternalViewerAction = QStringLiteral("openInExternalViewer");
    static inline const QString ImportAction = QStringLiteral("import");
    static inline const QString ExportAction = QStringLiteral("export");
    static inline const QString CopyAction = QStringLiteral("copy");
    static inline const QString CopyURIRepresentationAction = QStringLiteral("copyURIRepresentation");
    static inline const QString CopyItemURIRepresentationAction = QStringLiteral("copyItemURIRepresentation");
    static inline const QString CopyCollectionURIRepresentationAction =
        QStringLiteral("copyCollectionURIRepresentation");
    static inline const QString DuplicateAction = QStringLiteral("duplicate");
    static inline const QString DuplicateItemsAction = QStringLiteral("duplicateItems");
    static inline const QString DuplicateCollectionsAction = QStringLiteral("duplicateCollections");
    static inline const QString FindInLibraryAction = QStringLiteral("findInLibrary");
    static inline const QString SelectSearchFieldAction = QStringLiteral("selectSearchField");
    static inline const QString SaveDocumentAction = QStringLiteral("saveDocument");
    // The toolbar item that holds the search field.
    static inline const QString SearchFieldItemIdentifier = QStringLiteral("OGMainWindowSearchField");

    // Opens items in their edit windows (OGOpenItemsCommand's hook).
    using OpenItemsHandler = OGOpenItemsCommand::OpenItemsHandler;
    static void setOpenItemsHandler(OpenItemsHandler handler);

    // The welcome movie of a new library (the application's window of it):
    // whether it may be offered now, and how it is shown. Without it the
    // welcome is only recorded as made.
    struct QuickStartMovie
    {
        std::function<bool()> canOffer;
        std::function<void()> show;
    };
    static void setQuickStartMovie(QuickStartMovie movie);

    // Undo and redo in the window act on the library's changes.
    objectstore::UndoManager* undoManager() const override;

    // The window as the commands see it: the items list's selection, the
    // source list's collections, and this window for sheets.
    QList<objectstore::ManagedObjectID> selectedItemIDs() const override;
    QList<objectstore::ObjectRef> selectedItems() const override;
    QList<std::shared_ptr<OGCollection>> selectedCollections() const override;
    QWidget* windowForSheets() const override;
    bool commitEditing() override;
    void revealNewItem(const objectstore::ObjectRef& item, bool editName) override;
    void revealItems(const QList<objectstore::ManagedObjectID>& ids) override;
    void selectItems(const QList<objectstore::ManagedObjectID>& ids) override;
    void selectCollections(const QList<objectstore::ManagedObjectID>& ids, bool editName) override;
    QString highlightedSearchString() const override;
    ItemsRemoval itemsRemoval() override;
    bool beginEditingName(Names names) override;

    // A new object of the entity, placed in the selected collection as the
    // user default asks, revealed, its name open for editing with
    // `editName`; none when the commit failed (OGNewItemCommand).
    objectstore::ObjectRef addNewObjectForEntityName(const QString& entityName, bool editName = true);

    // Opens these items as the Open command does; a refusal beeps.
    void openSelectedItems(const QList<objectstore::ObjectRef>& items);
    void findInLibrary();
    void selectSearchField();

    static inline const QString ChangeTagsAction = QStringLiteral("changeTags");
    static inline const QString AddTagCollectionAction = QStringLiteral("addTagCollection");
    static inline const QString EditTagCollectionAction = QStringLiteral("editTagCollection");
    static inline const QString CollectionListDoubleClickedAction = QStringLiteral("collectionListDoubleClicked");

private:
    enum class FocusedList { None, Collections, Items, Editor };
    struct Commands;
    void registerCommands();
    void connectCommandTargets();
    FocusedList focusedList() const;
    bool commitQuietly();
    void validateCommand(ui::ValidatedItem& item);
    bool nextResponderAnswers(ui::ValidatedItem& item) const;
    bool forwardToNextResponder(const QString& action, QObject* sender);
    bool beginEditingName(QAbstractItemView* table, int column);
    // Whether `widget` is `ancestor` or inside it.
    static bool isWithin(const QWidget* widget, const QWidget* ancestor);
    // Scrolls the table to the list's first selected row.
    static void scrollToSelection(ui::ArrayController& list, QAbstractItemView& table);
    // The items, or the collections, at the rows a context menu was opened
    // on (else the selected ones), for a command sent from that menu.
    std::unique_ptr<OGItemsSelectionContext> itemsAtTargetRows();
    std::unique_ptr<OGItemsSelectionContext> collectionsAtTargetRows();
    // Runs `command` on `context`; a refusal beeps.
    void performCommand(OGCommand& command, OGItemsSelectionContext& context, const QVariant& argument = {});

    std::unique_ptr<Commands> m_commands;
    // ---- End of Commands

    // ---- Tag explorer
    // The column at the right that narrows the list by tags, with its filter
    // bar above the list (OGMainWindowTagExplorer.cpp).
public:
    static inline const QString ToggleTagExplorerHiddenAction = QStringLiteral("toggleTagExplorerHidden");
    // Sent by the tags editor with the tags (objects or object IDs, in a
    // list) as the sender's represented object.
    static inline const QString ExploreTagsWithObjectIDsAction = QStringLiteral("exploreTagsWithObjectIDs");

    // Made the first time it is asked for (a window whose explorer starts
    // hidden makes it when it first shows).
    OGTagExplorerController* tagExplorerController();
    // Slides the explorer in or out and remembers the choice.
    void toggleTagExplorerHidden();
    // Shows the Library narrowed to the items carrying every one of these
    // tags, with the explorer shown; false when there is nothing to show, a
    // sheet is open or the commit failed.
    bool exploreTagsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
    // While it slides, divider 1 may go to the split view's full width.
    bool isTagExplorerAnimating() const;

private:
    // With the window: the explorer's pane, and the explorer itself only
    // when it is to show at once.
    void prepareTagExplorer();
    void loadTagExplorer();
    void registerTagExplorerCommands();
    void clearTagExplorerFilterTags();
    // A child of this controller, made when first needed.
    OGTagExplorerController* m_tagExplorerController = nullptr;
    // ---- End of Tag explorer

private:
    void buildViews(OGMainWindow* window);
    void configureCollectionsList();
    void applySplitLimits();
    void splitViewDidResizeSubviews(OGSplitView* splitView);
    void focusDidChange(QWidget* now);
    void itemsSelectionChanged();
    void collectionsSelectionChanged();
    void selectLibraryOrTrashFor(const QList<objectstore::ManagedObjectID>& itemIDs);

    objectstore::ManagedObjectContext* m_context = nullptr;
    QPointer<OGMainWindow> m_window;
    QPointer<OGSplitView> m_verticalSplitView;
    QPointer<OGSplitView> m_horizontalSplitView;
    QPointer<QWidget> m_collectionsView;
    QPointer<QWidget> m_listView;
    QPointer<QWidget> m_tagExplorerContainer;
    QPointer<QWidget> m_editViewContainer;
    QPointer<OGExtendedTableView> m_collectionsTableView;
    QPointer<OGItemsListTableView> m_itemsTableView;
    OGCollectionsArrayController* m_collectionsArrayController = nullptr;
    OGItemsArrayController* m_itemsArrayController = nullptr;
    OGItemSearchFieldController* m_searchFieldController = nullptr;
    std::unique_ptr<ui::DeferredCall> m_itemsSelectionDidChange;
    std::unique_ptr<ui::DeferredCall> m_firstRunActions;
    QPointer<ui::ArrayController> m_inspectorObjectsSource;
    QList<objectstore::ObjectRef> m_inspectorObjects;
    QList<QPointer<OGEditViewController>> m_editorControllers;
    bool m_listPainted = false;
    bool m_logsFirstRowsPainted = false;
    QObject* m_listViewport = nullptr;
    QPointer<OGEditViewController> m_currentEditor;
    bool m_editViewHidden = false;
    // The editor pane's height was chosen by the user (now or at an earlier
    // launch): a form no longer grows it.
    bool m_editorPaneSizedByUser = false;
    bool m_hasPerformedFirstRunActions = false;
    bool m_saveWaitsForStack = false;
    quint64 m_editorSwapCount = 0;
};
