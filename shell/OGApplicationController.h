#pragma once

#include "platform/core/Error.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/Value.h"
#include "platform/ui/Responder.h"

#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class OGApplicationScripting;
class OGQuickInputLink;
class OGStartRequests;
class OGManagedObjectContext;
class OGManagedObjectContextListener;
class OGManagedSearchIndex;
class OGMetadataCoordinator;
class OGScriptingService;
class QAction;
class QMenu;

namespace objectstore {
class ManagedObjectID;
class UndoManager;
} // namespace objectstore

// The application's delegate: takes the library's lock, makes sure the
// database can be opened (upgrade, repair or refusal), owns the main context
// and its listener and the content index, opens the library window once the
// store is ready, runs the first-run and per-launch work, opens files handed
// to the application, and decides whether and how it may quit. It is also
// the last responder of every window's chain: the application's menu actions
// and their validation live here (OGApplicationMenus builds the menus).
//
// The desktop has no Apple events: the first turn of the event loop stands
// for the first one, the files named on the command line (or forwarded by a
// later start) for an open-documents event, and a later start without
// arguments for "reopen". Main thread only.
class OGApplicationController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    static inline const QString DidFinishInitializingNotification =
        QStringLiteral("OGApplicationControllerDidFinishInitializing");
    static inline const QString ExceptionKey = QStringLiteral("exception");
    static inline const QString ErrorDomain = QStringLiteral("OGApplicationControllerErrorDomain");
    static constexpr qint64 TerminationError = 1;
    static inline const QString StringsTable = QStringLiteral("OGApplicationController");
    static inline const QString MigratorStringsTable = QStringLiteral("OGDataMigrator");
    static inline const QString ContentIndexFileName = QStringLiteral("ContentIndex.skindex");

    static inline const QString FirstRunCompleteKey = QStringLiteral("FirstRunComplete");
    static inline const QString IncludeDebugMenuKey = QStringLiteral("IncludeDebugMenu");
    static inline const QString RepairDatabaseAtLaunchKey = QStringLiteral("OGRepairDatabaseAtLaunch");

    // The desktop file (and so the application) identifier.
    static inline const QString DesktopFileName = QStringLiteral("com.orlenwick.varnoth4");

    // The instance made last, or null.
    static OGApplicationController* sharedController();

    explicit OGApplicationController(QObject* parent = nullptr);
    ~OGApplicationController() override;

    // Before the event loop: registers what the controller reads.
    void applicationWillFinishLaunching();
    // Schedules the start for the first turn of the event loop, then the
    // opening of `files` (the command line's), if any.
    void launch(const QStringList& files = {});
    // A start at login ("--hidden"): the library window opens minimised.
    void setStartsHidden(bool hidden) { m_startsHidden = hidden; }
    // The first turn of the event loop: lock, database, main context. Runs
    // once; false when the application terminates there.
    bool applicationWillHandleFirstAppleEvent();

    bool isInitialized() const { return m_initialized; }
    OGManagedObjectContext* managedObjectContext() const { return m_context.get(); }

    // What the windows below ask of the application once the services object
    // has installed it: the end of a quit the edit windows put off, the menus
    // on every window, and the edit windows of items opened in the library
    // window.
    void editWindowsAnsweredQuit(bool shouldTerminate);
    static QMenuBar* createMenuBar();
    static void openItems(const QList<objectstore::ObjectRef>& items, const QString& searchString);
    OGManagedObjectContextListener* managedObjectContextListener() const { return m_listener.get(); }
    // What scripts see of the library, from loadUI on; and the bus that
    // carries their commands, from the end of start-up until quit.
    OGApplicationScripting* scripting() const { return m_scripting.get(); }
    OGScriptingService* scriptingService() const { return m_scriptingService.get(); }
    std::shared_ptr<OGManagedSearchIndex> blobStringRepSearchIndex() const { return m_searchIndex; }
    // The application's menus (built with the window; null before).
    QMenuBar* menuBar() const { return m_menuBar; }

    // Opens files handed to the application: metadata stubs show their item,
    // sample data documents are imported as such, everything else through
    // the file importer. Files that arrive before start-up has finished wait
    // for it. `reply` hears whether every file was handled.
    using OpenFilesReply = std::function<void(bool success)>;
    void openFiles(const QStringList& paths, OpenFilesReply reply = {});
    // The same for a caller that reports failures itself (a script): no
    // alert opens for one, `reply` hears it (nullopt when every file was
    // handled). Only the panels opening needs (the master password) show.
    using OpenFilesFailureReply = std::function<void(const std::optional<Error>& failure)>;
    void openFilesReportingFailure(const QStringList& paths, OpenFilesFailureReply reply);
    // Shows the item that a metadata stub file names in its own window, with
    // the terms of `searchString` highlighted; false when there is none.
    bool openMetadataStubFile(const QString& path, const QString& searchString = {});
    // Shows an item in its own window; false when there is no such item (or
    // the library could not be saved before, for the uuid).
    bool openItemWithUUID(const QString& uuid);
    bool openItemWithObjectID(const objectstore::ManagedObjectID& objectID);
    static bool isMetadataStubFile(const QString& path);
    // A later start without arguments: shows the library window when none is
    // visible. Answers whether the platform should do its own reopening.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // The arguments of a start, its own or forwarded by a later one:
    // absolute file paths, URLs, "--import-pdf [--no-options] FILE", the
    // services ("--new-note TEXT", "--add-url URL", "--new-bookmark URL",
    // "--new-web-archive URL", "--add-clipboard"), "--quit" (the Quit command,
    // answered 0 when the application ends, 1 when the user cancelled), or
    // none (reopen). `reply`
    // hears 0, or 1 with a message when something failed; it may be called
    // after this returns (all but the file checks wait for start-up). URLs and
    // services run one at a time in the order they arrive; when the start has
    // no `terminal` their failures are also shown in an alert.
    using ForwardedReply = std::function<void(int exitCode, const QString& message)>;
    void handleForwardedRequest(const QStringList& arguments, const QString& activationToken, ForwardedReply reply,
                                bool terminal = true);
    // Where URLs go, as the start gave them (the text, which a QUrl would
    // rewrite): the failure's text, or none. Process-wide; until one is set
    // a URL brings the window forward.
    using URLHandler = std::function<std::optional<QString>(const QString& url)>;
    static void setURLHandler(URLHandler handler);

    // Quitting. The quit checks: commit, save, the edit windows (which may
    // put the answer off while the user reviews them: the review then ends
    // the application or not), then "Quit Anyway"/"Cancel" when a save failed.
    enum class TerminateReply { TerminateNow, TerminateCancel, TerminateLater };
    TerminateReply applicationShouldTerminate();
    // The Quit command and closing the library window: checks, then terminate.
    void requestQuit();
    // The same, telling `reply` whether the application ends (true) or the
    // user kept it running (false), once the edit windows have answered. A
    // request during a quit already under way hears that quit's outcome.
    using QuitReply = std::function<void(bool quitting)>;
    void requestQuit(QuitReply reply);
    // SIGTERM, SIGINT, SIGHUP: saves what it can and terminates without asking.
    void quitWithoutAsking();
    bool attemptRecoveryFromError(const Error& error, int optionIndex) const;
    // Ends the application (through the terminate handler).
    void terminate();
    bool terminationRequested() const { return m_terminationRequested; }
    // On aboutToQuit: the participants, the state manager, the metadata
    // coordinator, the index and the lock finish, in this order.
    void applicationWillTerminate();

    // Services that start with the library and stop at quit (the website
    // exporter, device sync); process-wide, in the order added.
    struct Participant
    {
        QString name;
        std::function<void()> start;
        std::function<void()> stop;
    };
    static void addParticipant(Participant participant);
    static void removeAllParticipants();

    // How "terminate" ends the application: QCoreApplication::exit(0) unless
    // set (tests observe it instead); an empty function restores that.
    using TerminateHandler = std::function<void()>;
    static void setTerminateHandler(TerminateHandler handler);
    // Hears each step of loadUI by name as it begins ("listener",
    // "scriptContainer", "index", "metadata", "window", "firstRun",
    // "perLaunch", "participants"); what it
    // throws counts as raised by that step. For tests.
    using LoadUIStepObserver = std::function<void(const QString& step)>;
    static void setLoadUIStepObserver(LoadUIStepObserver observer);

    // Responder: the application's own actions.
    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;
    objectstore::UndoManager* undoManager() const override;

    // The Quick Input helper. Where its link listens and which program the
    // per-launch actions start (none: the link listens and waits for a
    // helper started otherwise); set before launch().
    void setQuickInputHelper(const QString& linkSocketPath, const QString& helperProgram);
    OGQuickInputLink* quickInputLink() const { return m_quickInputLink.get(); }
    // The panel as the helper last reported it: no round trip.
    bool isQuickInputPanelVisible() const;
    bool canShowQuickInputPanel() const;
    // Shows or hides the helper's panel. Without a helper: the alert that it
    // cannot be reached (a helper that ended is started again instead). The
    // user defaults reach the disk first, so that the helper reads them.
    void setQuickInputPanelVisible(bool visible, const QString& activationToken = {}, quint32 x11Time = 0);
    void toggleQuickInputPanelShown(const QString& activationToken = {}, quint32 x11Time = 0);
    // The Window menu row's action, one of the application's own.
    static inline const QString ToggleQuickInputPanelAction = QStringLiteral("toggleQuickInputPanelShown:");
    // The Window menu row "toggleQuickInputPanelShown:": its title and state.
    void validateQuickInputPanelItem(ui::ValidatedItem& item) const;
    // Starts listening for the helper and starts its program (the per-launch
    // actions call it); again after a stop.
    void launchQuickInputHelper();

signals:
    // Start-up has finished (also on failure of loadUI).
    void initializationFinished();
    // The helper reported a change of its panel, or went away.
    void quickInputPanelStateChanged();

private:
    bool acquireApplicationDataFolderLock();
    void releaseApplicationDataFolderLock();
    bool migrateDatabaseIfNecessary();
    bool recoverFromDefectiveStore();
    bool createMainContext();
    void loadUI();
    void runLoadUI();
    void initializeScriptContainerProxy();
    void setupSearchIndexes();
    void finalizeSearchIndexes();
    void setApplicationIcon();
    void showMainWindow();
    void performFirstRunActions();
    // The global hot keys' actions: the library window in front with its
    // search field focused, and the program brought forward.
    void findInLibraryHotkeyAction();
    void activateVarnothHotkeyAction();
    void activateApplication();
    void performPerLaunchActions();
    // Qt's fills on one pool thread while the library window builds and
    // first paints; the pool's own size once it has painted.
    void fillOnOneThreadUntilFirstPaint();
    void restoreFillThreads();
    void firstWindowPainted();
    void finishInitializing(const QString& exception);
    void openFilesNow(const QStringList& paths, bool presentErrors, OpenFilesFailureReply reply);
    void showDownloadsWindow();
    // Shows the library window as a reopen would, and brings it forward.
    void showLibraryWindow();
    bool isMainWindowMain() const;
    void exportAllItems();
    void exportDataDocument(bool sampleData);
    void showAbout();
    void alertAndTerminate(const QString& message, const QString& informativeText);
    // "Varnoth could not communicate with the Quick Input Helper."
    void alertQuickInputHelperUnreachable();

    std::unique_ptr<objectstore::UndoManager> m_undoManager;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    std::unique_ptr<OGApplicationScripting> m_scripting;
    std::unique_ptr<OGScriptingService> m_scriptingService;
    NotificationCenter::Token m_scriptingStartObservation;
    std::shared_ptr<OGManagedSearchIndex> m_searchIndex;
    OGMetadataCoordinator* m_metadataCoordinator = nullptr;
    QPointer<QMenuBar> m_menuBar;
    std::unique_ptr<OGStartRequests> m_startRequests;
    std::unique_ptr<OGQuickInputLink> m_quickInputLink;
    QString m_quickInputLinkPath;
    QString m_quickInputHelperProgram;
    QList<std::function<void()>> m_waitingForInitialization;
    NotificationCenter::Token m_configurationObservation;
    bool m_handlingFirstAppleEvent = false;
    bool m_initialized = false;
    bool m_startsHidden = false;
    bool m_applicationIconSet = false;
    bool m_terminationRequested = false;
    bool m_perLaunchDone = false;
    bool m_quickInputHelperLaunched = false;
    // The global thread pool's size before the first paint limited it.
    std::optional<int> m_fillThreadsBeforeFirstPaint;
    bool m_participantsStarted = false;
    bool m_terminated = false;
    bool m_quitting = false;
    // The edit windows are being reviewed before quitting.
    bool m_awaitingReview = false;
    // Who waits for the outcome of the quit under way.
    std::vector<QuitReply> m_quitReplies;
    void answerQuit(bool quitting);
};
