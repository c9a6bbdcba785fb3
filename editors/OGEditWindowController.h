#pragma once

#include "appkit/text/OGTextFinderTarget.h"
#include "appkit/windows/OGToolbarWindowController.h"
#include "editors/inspector/OGInspectorTarget.h"

#include "platform/core/Error.h"
#include "platform/core/ObserverToken.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"
#include "platform/ui/KeyValue.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class OGEditViewController;
class OGEditorWindow;
class OGManagedObjectContext;
class OGManagedObjectContextListener;
class OGToolbarItem;
class QMenuBar;

namespace objectstore {
class ManagedObjectContext;
class UndoManager;
} // namespace objectstore

namespace ui {
class DeferredCall;
}

// One item in a window of its own. The window works in a context of its own
// (merging the saves of every other context through its listener), hosts the
// editor the registry chooses for the item, saves by itself or asks, and takes
// part in quitting. At most one window exists per item: the open ones are kept
// in a class-wide table by the item's object ID, and found by that ID, by the
// item's uuid or by a metadata stub file.
//
// The application installs what editors cannot reach by themselves: the main
// context (for the uuid look-up), the menus of a window, and the answer to
// a quit that was put off until the user has reviewed every window.
class OGEditWindowController : public OGToolbarWindowController,
                               public OGInspectorTarget,
                               public OGTextFinderTargetProvider
{
    Q_OBJECT
    Q_INTERFACES(OGInspectorTarget)
    Q_PROPERTY(QObject* containerView READ containerView CONSTANT)

public:
    static inline const QString AutosaveSeparateEditorsKey = QStringLiteral("_OGAutosaveSeparateEditors");
    static inline const QString LabelPopUpToolbarItemIdentifier = QStringLiteral("OGLabelPopUp");
    static inline const QString MarkAsFlaggedToolbarItemIdentifier = QStringLiteral("OGMarkAsFlagged");
    // The code of a failure to commit pending edits, in "OGErrorDomain".
    static constexpr qint64 CommitEditingErrorCode = 1000;
    // The size a window opens at when its editor has no ideal size.
    static constexpr QSize DefaultWindowSize{640, 480};
    // Script error numbers of the close command.
    static constexpr int UserCanceledScriptError = -128;
    static constexpr int GenericScriptError = -10000;

    // Registers "_OGAutosaveSeparateEditors" (YES); done by the first window.
    static void registerDefaults();

    // The controller open for the object's ID; with `createIfNecessary` a new
    // one (its window not yet shown) when there is none. The caller saves a
    // newly inserted object first, so that its ID is permanent and the
    // window's own context reads the stored item; the caller shows the window.
    static OGEditWindowController* editWindowControllerWithObject(const objectstore::ObjectRef& object,
                                                                  bool createIfNecessary);
    // By uuid, fetched from the main context. An item with unsaved changes
    // there is committed and the main context saved first; when either fails
    // (or nothing is found) there is no controller.
    static OGEditWindowController* editWindowControllerForItemWithUUID(const QString& uuid);
    // By object ID, after checking in a fresh context that the item exists.
    static OGEditWindowController* editWindowControllerForItemWithObjectID(const objectstore::ManagedObjectID& id);
    // By a metadata stub file: a property list whose "uuid" names the item.
    // A file that is no property-list dictionary, or has no uuid, opens nothing.
    static OGEditWindowController* editWindowControllerForMetadataStubFile(const QString& path);
    // The open controller for an item ID, or null; and all open ones.
    static OGEditWindowController* openControllerForObjectID(const objectstore::ManagedObjectID& id);
    static QList<OGEditWindowController*> openControllers();

    // The main context, as the application hands it over (editors know
    // nothing of the application).
    using MainContextProvider = std::function<objectstore::ManagedObjectContext*()>;
    static void setMainContextProvider(MainContextProvider provider);
    // Makes the menu bar of each window: the desktop has no shared one.
    using MenuBarFactory = std::function<QMenuBar*()>;
    static void setMenuBarFactory(MenuBarFactory factory);

    // Quitting. The application asks after it saved its main context: now
    // when no window has unsaved changes (autosaving ones are saved here; the
    // first failure cancels, with the error), cancel, or later when the user
    // reviews the windows first: the decision then reaches the reply handler.
    enum class TerminateReply { TerminateNow, TerminateCancel, TerminateLater };
    static TerminateReply applicationShouldTerminate(Error* error);
    using TerminateReplyHandler = std::function<void(bool terminate)>;
    static void setTerminateReplyHandler(TerminateReplyHandler handler);
    // The review: asks about the next window with unsaved changes (restored
    // and brought forward first, minimised or hidden ones too), or, with NO or
    // when none is left, replies to the application.
    static void reviewChangesAndQuit(bool shouldContinue);
    static bool isReviewingChanges();
    // At the very end: every window goes, unsaved changes with it.
    static void closeAllWindowsWithoutAsking();

    explicit OGEditWindowController(const objectstore::ManagedObjectID& objectID, QObject* parent = nullptr);
    ~OGEditWindowController() override;

    const objectstore::ManagedObjectID& objectID() const { return m_objectID; }
    OGManagedObjectContext* managedObjectContext() const { return m_context.get(); }
    OGManagedObjectContextListener* managedObjectContextListener() const { return m_listener.get(); }
    // The editor, made on first request; null when the item cannot be read
    // or the registry has no editor for its class.
    OGEditViewController* editViewController();
    OGEditorWindow* editorWindow();
    QObject* containerView() const;
    // The item in the window's context, or null.
    objectstore::ObjectRef item() const;
    QList<objectstore::ObjectRef> objectsForInspector() const override;
    QString toolbarConfigurationName() const override;
    // The find panel searches the editor's content, wherever the focus is.
    OGTextFinderTarget* textFinderTarget() const override;
    void highlightSearchTermsFromSearchString(const QString& searchString);
    void clearHighlightedSearchTerms();

    // Shows the window and brings it forward.
    void showWindow();
    // Closes the window without asking (as after "Don't Save").
    void closeWithoutAsking();

    bool autosaves() const { return m_autosaves; }
    void setAutosaves(bool autosaves);
    bool canSave() const;
    bool shouldAutosave() const;
    std::expected<void, Error> save();
    // Asks with the save sheet; `callback` (a class operation such as
    // reviewChangesAndQuit) hears whether to go on.
    using AskCallback = void (*)(bool shouldContinue);
    void askToSave(AskCallback callback);
    void saveDocument();
    void revertDocumentToSaved();
    void updateDocumentEditedStatusWithDelay(bool delay);
    // The label the flag item shows now ("Flag" or "Unflag").
    QString flagToolbarItemLabel() const;

    // The frame that zooming takes: the default frame for an editor without
    // an ideal size, else the window grown or shrunk by the difference
    // between the editor's ideal size and its view's, keeping its top left.
    QRect standardFrame(const QRect& defaultFrame);
    void zoom();

    // The window's parts of the close command of scripts: the save option
    // (none: "yes" when the window saves by itself, else "ask"), and the
    // completion, which hears 0, or a script error number with its message.
    enum class SaveOptions { Yes, No, Ask };
    using CloseCompletion = std::function<void(int errorNumber, const QString& errorString)>;
    void handleCloseScriptCommand(std::optional<SaveOptions> saveOptions, CloseCompletion completion);
    objectstore::ObjectRef scriptingDatabaseItem() const { return item(); }

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;
    objectstore::UndoManager* undoManager() const override;

    // What the window reports to its controller.
    bool windowShouldClose();
    void windowWillClose();
    void windowDidResignMain();
    void windowDidBecomeMain();
    void windowDidMoveOrResize();

signals:
    // The inspector reads objectsForInspector() again.
    void objectsForInspectorChanged() override;

protected:
    QMainWindow* loadWindow() override;
    void windowDidLoad() override;
    void initializeToolbarItem(OGToolbarItem* item, const QVariantMap& configuration) override;
    void toolbarWillAddItem(OGToolbarItem* item) override;
    void toolbarDidRemoveItem(OGToolbarItem* item) override;

private:
    struct SuspendedCloseCommand
    {
        CloseCompletion completion;
        int errorNumber = 0;
        QString errorString;
    };

    bool saveAndPresentError();
    void answerSaveSheet(int code, AskCallback callback);
    void finishSuspendedCommand(const std::optional<Error>& error, bool cancelled);
    void observe();
    void updateTitle();
    void updateFlagToolbarItem();
    void restoreSavedFrame();
    void itemWasDeletedElsewhere();
    static QHash<objectstore::ManagedObjectID, OGEditWindowController*>& table();

    objectstore::ManagedObjectID m_objectID;
    std::unique_ptr<objectstore::UndoManager> m_undoManager;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    QPointer<OGEditViewController> m_editViewController;
    QPointer<QWidget> m_containerView;
    QPointer<OGToolbarItem> m_flagToolbarItem;
    bool m_autosaves = true;
    bool m_closing = false;
    bool m_closed = false;
    bool m_closingWithoutAsking = false;
    std::optional<SuspendedCloseCommand> m_suspendedCloseCommand;
    std::unique_ptr<ui::DeferredCall> m_editedStatusUpdate;
    std::vector<ui::KeyValueObservation> m_observations;
    ObserverToken m_didSaveObserver;
    QString m_itemUUID;
};
