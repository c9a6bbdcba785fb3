/*
 * Sends the main window's commands to a real library and checks what they leave behind: objects,
 * selection, menu text, undo step, beeps and dialogs. The library is filled and saved once; init()
 * then gives every test and data row a new main context with a window controller on it. A test
 * selects objects by ID, sets the focus where the command depends on it, and goes through
 * validate() and perform(), which ask the controller as a menu would. The saved library is shared
 * by all tests: cleanup() rolls back unsaved changes, so a test that saves has to delete its
 * additions and save again. The last tests run one command twice, from the menu bar and from a
 * context without a window, and compare the results.
 */
#include "editors/OGExternalViewer.h"
#include "interchange/ui/OGExportPanelController.h"
#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGChangeLabelCommand.h"
#include "mainwindow/commands/OGChangeTagsCommand.h"
#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGDeleteCollectionsCommand.h"
#include "mainwindow/commands/OGDeleteItemsCommand.h"
#include "mainwindow/commands/OGDuplicateCollectionsCommand.h"
#include "mainwindow/commands/OGEditTagCollectionCommand.h"
#include "mainwindow/commands/OGEmptyTrashCommand.h"
#include "mainwindow/commands/OGImportFilesCommand.h"
#include "mainwindow/commands/OGMarkAsFlaggedCommand.h"
#include "mainwindow/commands/OGMoveToTrashCommand.h"
#include "mainwindow/commands/OGNewImageArchiveCommand.h"
#include "mainwindow/commands/OGNewWebArchiveCommand.h"
#include "mainwindow/commands/OGObjectsSelectionContext.h"
#include "shell/OGApplicationMenus.h"

#include "appkit/controls/OGLabelMenu.h"
#include "model/OGBlob.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGImageArchive.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGSerialNumber.h"
#include "model/OGTagCollection.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DesktopApplications.h"
#include "platform/objectstore/ContextEditor.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ImageFixtures.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// An editor that starts refusing to commit once a web archive was inserted:
// the save after the new archive fails, and only that one.
class RefusingAfterWebArchiveEditor : public ContextEditor
{
public:
    // Starts false, so saves before the insertion go through. The test's objectsDidChange handler
    // sets it and nothing resets it, so the editor has to be taken off the context before a later
    // save can succeed.
    bool refuse = false;
    // Answering false is how an editor stops a save: the context asks its registered editors to
    // commit their pending edits first.
    bool commitEditing() override { return !refuse; }
    void discardEditing() override {}
};

// Stands in for the embedded editor behind the window controller.
class RecordingEditor : public ui::Responder
{
public:
    // Actions that arrived, in order and with repeats, so a test can also show that a later
    // command did not come here.
    QStringList performed;
    // The action names this responder claims. Validation and performing both read it, so an action
    // is enabled here exactly when it would be taken.
    QStringList answered;
    bool performAction(const QString& action, QObject*) override
    {
        // An unclaimed action is turned down without being recorded.
        if (!answered.contains(action))
            return false;
        performed.append(action);
        return true;
    }
    bool validateItem(ui::ValidatedItem& item) override { return answered.contains(item.action); }
};

// File name of the desktop entry. The entry written in initTestCase() and the line in
// mimeapps.list that names it have to agree to the letter, so both take it from here.
QString viewerEntryID()
{
    return QStringLiteral("varnoth-test-viewer.desktop");
}

// A command of the table below: what the menu sends, on what, and what the
// dialogs it opens are answered.
struct SenderCase
{
    // Action name the menu entry carries; the test finds the entry in the menu bar by it.
    QString action;
    // Which list has the focus when the menu entry is validated. Delete and Duplicate are sent
    // under one action name for both lists, so this decides which of two commands runs.
    bool focusCollections = false;
    QStringList collections; // names, or the uuid of a built-in collection
    // Names rather than objects: Qt Test runs a data function before init(), when there is no
    // context yet to fetch from.
    QStringList items;
    // Builds the command for the script half of the test. The menu half never calls it and reaches
    // its command through the action name.
    std::function<std::unique_ptr<OGCommand>()> make;
    // Button texts, given to the dialogs in this order. A list of just "Cancel" also tells the
    // test that the library has to stay unchanged.
    QStringList answers;
    // Name of the undo step expected afterwards; empty where the command leaves no named step.
    QString undoName;
};

// Turns a command type into a factory of one common type, so that rows for different commands fit
// in one table. The arguments are captured by value because the factory is called after the row's
// data function has returned; each call makes a new command.
template <class Command, class... Arguments> std::function<std::unique_ptr<OGCommand>()> making(Arguments... arguments)
{
    return [=] { return std::make_unique<Command>(arguments...); };
}

// Carries the cases from the data function that fills it to the test that reads it. The test rows
// hold just the name, which is the key here, so the struct with its std::function never has to
// pass through a QTest column.
QHash<QString, SenderCase>& senderCases()
{
    static QHash<QString, SenderCase> cases;
    return cases;
}

} // namespace

// The window's commands on a library of the store manager: notes, a
// bookmark and serial numbers, two folders, a tag collection and a note in
// the Trash. Commands are sent by name through the controller's responder
// interface, with the list they act on focused as a person would.
class tst_OGMainWindowCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these four by name: the two TestCase functions once around the whole run,
    // init() and cleanup() around each test and each data row. The tests run in the order they are
    // declared.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void newItemInEachCollectionKind_data();
    void newItemInEachCollectionKind();
    void newItemWithCtrlHeldStaysSelected();
    void newPasswordWithoutPanelMakesNothing();
    void flaggingAMixedSelection();
    void labelMenuStates_data();
    void labelMenuStates();
    void duplicatesKeepOnlySelectedFolders_data();
    void duplicatesKeepOnlySelectedFolders();
    void copiesOfCopiesCountOn();
    void duplicatingCollections();
    void exportWithOneItemAndWithSeveral();
    void externalViewerGetsTheExportedFile();
    void copiedLinksOnePerLine();
    void validationFollowsTheFocusedList();
    void encryptionFollowsTheSelection_data();
    void encryptionFollowsTheSelection();
    void openingBookmarks_data();
    void openingBookmarks();
    void importJoinsTheSelectedFolders();
    void findInLibraryShowsTheWholeLibrary();
    void undoRevertsEachNamedActionInOneStep_data();
    void undoRevertsEachNamedActionInOneStep();
    void undoOfEmptyTrashAfterSavingBringsContentBack();
    void failedSaveOfNewWebArchiveRemovesIt();
    void openingChecksTheTrashBeforeSaving();
    void oneCommandFromAScriptAndFromTheMenu();
    void eachCommandFromAScriptAndFromTheMenu_data();
    void eachCommandFromAScriptAndFromTheMenu();

private:
    std::shared_ptr<OGCollection> collectionWithUUID(const QString& uuid);
    std::shared_ptr<OGCollection> collectionNamed(const QString& name);
    ObjectRef itemNamed(const QString& name);
    void selectCollections(const QList<std::shared_ptr<OGCollection>>& collections);
    void selectItems(const QList<ObjectRef>& items);
    ui::ValidatedItem validate(const QString& action, QObject* sender = nullptr);
    bool perform(const QString& action, QObject* sender = nullptr);
    void focusItems();
    void focusCollections();
    std::shared_ptr<OGCollection> namedOrBuiltIn(const QString& name);
    QString librarySnapshot();

    // Made anew by init(). The controller gets a plain pointer to it, so it has to outlive the
    // controller.
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Not owned: the shared controller is created and destroyed through its static functions. Null
    // between tests.
    OGMainWindowController* m_controller = nullptr;
    // Path of the text file the test viewer's script writes. Set once in initTestCase(), read by
    // the external viewer test.
    QString m_viewerRecord;

private:
    // Replacements that hold for the whole run, ended in cleanupTestCase().
    TestServices m_services;
    // Replacements a single test installs. They are ended in cleanup() rather than by the test, so
    // they also go when a failed check returns from the test early.
    TestServices m_hooks;
    // Optional so that the services start in initTestCase() and end in cleanupTestCase(), not with
    // the test object's own construction and destruction.
    std::optional<LibraryServices> m_library;
};

// Prepares what all tests share: a fake viewer application, the export panel, and the saved
// library. Everything is written below the standard data and config locations, so those have to
// point at the test's own folders before this runs.
void tst_OGMainWindowCommands::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    // A desktop entry whose command records the files it was given, as the
    // default application for plain text in this test's own folders.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // mkpath() creates missing parents and also succeeds when the folder is there already.
    QVERIFY(QDir().mkpath(data + QStringLiteral("/applications")));
    QVERIFY(QDir().mkpath(config));
    m_viewerRecord = data + QStringLiteral("/viewer-record.txt");
    // The viewer is a shell script, so no graphical program has to be installed for the test to
    // see which files were handed over.
    const QString script = data + QStringLiteral("/record-viewer.sh");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // For each argument the script writes the path, the file's content and a line break. It
        // collects this in a .part file and renames it at the end, because the test waits just for
        // the record to exist: under its final name the record is complete from the first moment.
        file.write(
            QStringLiteral("#!/bin/sh\nfor f in \"$@\"; do printf '%s\\n' \"$f\"; cat \"$f\"; printf '\\n'; done "
                           ">> '%1.part'\nmv '%1.part' '%1'\n")
                .arg(m_viewerRecord)
                .toUtf8());
        // Writes out the buffered text before the file can be run.
        file.close();
        // The desktop entry's Exec line names the script directly, so it needs the execute
        // permission to start.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    {
        // arg() fills in %1 and leaves %F alone. That code belongs to the launcher, which puts the
        // file paths there as separate arguments.
        QFile entry(data + QStringLiteral("/applications/") + viewerEntryID());
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=%1 %F\n"
                                   "MimeType=text/plain;\nTerminal=false\n")
                        .arg(script)
                        .toUtf8());
    }
    {
        // Names the entry as default for text/plain. The entry's own MimeType line says it can
        // open such files; this list says it is the one chosen.
        QFile list(config + QStringLiteral("/mimeapps.list"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(QStringLiteral("[Default Applications]\ntext/plain=%1\n").arg(viewerEntryID()).toUtf8());
    }

    // Gives exports the real panel and its secrets question as a sheet; the dialog scripts of the
    // tests answer them.
    m_services.install(&OGExportPanel::setFactory, &OGExportPanelController::create)
        .install(&OGExportPanel::setSecretsQuestion, &OGExportPanelController::askWithSheet);
    // A context just for filling the library. It is saved and gone before init() makes the main
    // context, so the tests start from what is in the store.
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // A failed check inside prepare() returns from prepare() alone, so the failure has to be
    // looked up here to stop the setup.
    if (QTest::currentTestFailed())
        return;
    auto labels = OGLabelManager::sharedManager().labels();
    QVERIFY(labels);
    // The label tests go up to index 2, so fewer than three labels would put them past the end of
    // the list.
    QVERIFY2(labels->size() >= 3, "the library has its default labels");
    auto kilns = maker.insertNewObject(OGFolderCollection::EntityName);
    kilns->setValue(u"name", QStringLiteral("Kilns"));
    auto glazes = maker.insertNewObject(OGFolderCollection::EntityName);
    glazes->setValue(u"name", QStringLiteral("Glazes"));
    // The concrete class is needed to set the tags. A new item made while this collection is
    // selected is expected to receive both of them.
    auto clay = std::dynamic_pointer_cast<OGTagCollection>(maker.insertNewObject(OGTagCollection::EntityName));
    clay->setName(QStringLiteral("Clay"));
    QVERIFY_OK(clay->setTagNames({QStringLiteral("clay"), QStringLiteral("stoneware")}));
    // Leaves Note 1 in Kilns and Glazes, Note 2 in Kilns, and Notes 3 and 4 in no folder. The
    // duplicate, delete and undo tests rely on exactly this spread.
    for (int i = 1; i <= 4; ++i) {
        auto note = std::dynamic_pointer_cast<OGItem>(maker.insertNewObject(QStringLiteral("Note")));
        note->setName(QStringLiteral("Note %1").arg(i));
        if (i <= 2)
            note->addFolderCollectionsObject(kilns);
        if (i == 1)
            note->addFolderCollectionsObject(glazes);
    }
    // Keeps the Trash from being empty, so that Empty Trash is enabled and has something to do. It
    // is also the item that makes opening a selection fail.
    auto trashed = std::dynamic_pointer_cast<OGItem>(maker.insertNewObject(QStringLiteral("Note")));
    trashed->setName(QStringLiteral("Thrown away"));
    trashed->setInTrash(true);
    maker.insertNewObject(QStringLiteral("WebBookmark"))->setValue(u"name", QStringLiteral("Kiln Notes"));
    // Their serial numbers are the names in capitals, such as "GLAZE CALCULATOR". Being neither
    // viewable outside nor encryptable, they serve as the odd ones in mixed selections.
    for (const QString& name : {QStringLiteral("Glaze Calculator"), QStringLiteral("Kiln Controller")}) {
        auto serial = std::dynamic_pointer_cast<OGSerialNumber>(maker.insertNewObject(QStringLiteral("SerialNumber")));
        serial->setName(name);
        serial->setSerialNumber(name.toUpper());
    }
    // Without a name: its link still goes to the clipboard.
    auto unnamed = std::dynamic_pointer_cast<OGSerialNumber>(maker.insertNewObject(QStringLiteral("SerialNumber")));
    // With no name to look it up by, the link test finds this one by its serial number "NO NAME".
    unnamed->setName(QString());
    unnamed->setSerialNumber(QStringLiteral("NO NAME"));
    // Other contexts on the same coordinator see these objects only once they are saved.
    QVERIFY_OK(maker.save());
}

// Gives each test its own context, controller and active window, so that selection, focus and undo
// steps start afresh.
void tst_OGMainWindowCommands::init()
{
    ui::resetBeepCount();
    // The new-item rows switch this default off, and it would otherwise stay off for the tests
    // after them.
    UserDefaults::standardUserDefaults().setBool(OGMainWindowController::AssignNewItemsToSelectedCollectionKey, true);
    m_context = MainWindowTestLibrary::makeMainContext(true);
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    // Key events and QApplication::focusWidget() depend on an active window, so no test starts
    // before it is.
    QVERIFY(QTest::qWaitForWindowActive(m_controller->window()));
}

// Runs after failed tests too. The order matters: hooks, then the rollback, then the controller,
// and the context last.
void tst_OGMainWindowCommands::cleanup()
{
    // First, because the installed handlers refer to local variables of the test function, which
    // has already returned.
    m_hooks.end();
    // Nothing a test left unsaved reaches the next one.
    m_context->rollback();
    // Before the context goes, since the controller works on it through a plain pointer.
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

// Takes down in the reverse order of the setup: the replaced services first, then the library they
// work on.
void tst_OGMainWindowCommands::cleanupTestCase()
{
    m_services.end();
    m_library.reset();
}

std::shared_ptr<OGCollection> tst_OGMainWindowCommands::collectionWithUUID(const QString& uuid)
{
    return MainWindowTestLibrary::collectionWithUUID(*m_context, uuid);
}

// Exact match on the name over all kinds of collection. Null when the fetch fails or nothing
// matches; with several matches the first is taken, so the names in the library have to stay
// distinct.
std::shared_ptr<OGCollection> tst_OGMainWindowCommands::collectionNamed(const QString& name)
{
    auto found = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Collection"),
                                                      Predicate::fromFormat(QStringLiteral("name == %@"), {name})));
    return found && !found->isEmpty() ? std::dynamic_pointer_cast<OGCollection>(found->first()) : nullptr;
}

// Like collectionNamed(), but over all kinds of item. Items in the Trash are found too, as "Thrown
// away" is.
ObjectRef tst_OGMainWindowCommands::itemNamed(const QString& name)
{
    auto found = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item"),
                                                      Predicate::fromFormat(QStringLiteral("name == %@"), {name})));
    return found && !found->isEmpty() ? found->first() : nullptr;
}

// Selects by object ID as the array controller expects it. The pointers are followed without a
// check, so a name that was not found must not get here.
void tst_OGMainWindowCommands::selectCollections(const QList<std::shared_ptr<OGCollection>>& collections)
{
    QList<ManagedObjectID> ids;
    for (const auto& collection : collections)
        ids.append(collection->objectID());
    m_controller->collectionsArrayController()->setSelectedObjectIDs(ids);
}

// An empty list clears the selection. The items have to be shown by the selected collection, so
// tests select the collections first.
void tst_OGMainWindowCommands::selectItems(const QList<ObjectRef>& items)
{
    QList<ManagedObjectID> ids;
    for (const auto& item : items)
        ids.append(item->objectID());
    m_controller->itemsArrayController()->setSelectedObjectIDs(ids);
}

// Asks the controller about an action and returns the text, state and enabled flag it filled in. A
// controller that does not answer for the action counts as disabled, the way a menu would show it.
ui::ValidatedItem tst_OGMainWindowCommands::validate(const QString& action, QObject* sender)
{
    ui::ValidatedItem item = ui::validatedItemFor(action, sender);
    if (!m_controller->validateItem(item))
        item.enabled = false;
    return item;
}

// Sends an action as a menu does, validated first. It is false both when the action is disabled,
// in which case nothing is sent, and when no one takes it, so a QVERIFY around it covers the two.
// The sender goes to both steps because Change Label reads the label from it.
bool tst_OGMainWindowCommands::perform(const QString& action, QObject* sender)
{
    ui::ValidatedItem item = validate(action, sender);
    return item.enabled && m_controller->performAction(action, sender);
}

// Commands such as Delete and Duplicate go by the focused list, so this waits until the window
// really reports the items table before a test goes on.
void tst_OGMainWindowCommands::focusItems()
{
    m_controller->itemsTableView()->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(m_controller->window()->focusWidget(), static_cast<QWidget*>(m_controller->itemsTableView()));
}

// The counterpart of focusItems() for commands meant for the collections.
void tst_OGMainWindowCommands::focusCollections()
{
    m_controller->collectionsTableView()->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(m_controller->window()->focusWidget(), static_cast<QWidget*>(m_controller->collectionsTableView()));
}

// ---- New items

void tst_OGMainWindowCommands::newItemInEachCollectionKind_data()
{
    QTest::addColumn<QString>("selected"); // a uuid of a built-in collection, else a name
    QTest::addColumn<bool>("assign");      // "OGAssignNewItemsToSelectedCollection"
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("flagged");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("shownIn"); // the collection selected afterwards

    const QString note = OGMainWindowController::AddNoteAction;
    // The Library holds everything, so the item gains nothing and the selection stays.
    QTest::newRow("library") << OGLibraryUUID << true << note << false << QStringList{} << QStringList{}
                             << OGLibraryUUID;
    // A folder takes the item in; the flagged, and below that the tag, collection instead change
    // the item so that it belongs there.
    QTest::newRow("folder") << "Kilns" << true << note << false << QStringList{} << QStringList{"Kilns"} << "Kilns";
    QTest::newRow("flagged items") << OGBuiltInSmartCollectionFlaggedItemsUUID << true << note << true << QStringList{}
                                   << QStringList{} << OGBuiltInSmartCollectionFlaggedItemsUUID;
    // Expected tags are listed in sorted order, since the test sorts what it reads.
    QTest::newRow("tag collection") << "Clay" << true << OGMainWindowController::AddWebBookmarkAction << false
                                    << QStringList{"clay", "stoneware"} << QStringList{} << "Clay";
    // A note cannot appear among the web bookmarks, so the window has to move to the Library for
    // the new item to be seen.
    QTest::newRow("smart collection leaving it out") << OGBuiltInSmartCollectionWebBookmarksUUID << true << note
                                                     << false << QStringList{} << QStringList{} << OGLibraryUUID;
    // A new item is not made in the Trash: it is a plain one, and the Library is selected to show
    // it.
    QTest::newRow("trash") << OGTrashUUID << true << note << false << QStringList{} << QStringList{} << OGLibraryUUID;
    // With the default off the same folder gives the item nothing, and the Library is selected
    // because Kilns would not show it.
    QTest::newRow("default off, folder") << "Kilns" << false << note << false << QStringList{} << QStringList{}
                                         << OGLibraryUUID;
    QTest::newRow("default off, flagged items") << OGBuiltInSmartCollectionFlaggedItemsUUID << false << note << false
                                                << QStringList{} << QStringList{} << OGLibraryUUID;
}

// Makes one item with the row's collection selected, then checks what it took from the collection,
// where it is shown, and that its name is open for editing.
void tst_OGMainWindowCommands::newItemInEachCollectionKind()
{
    QFETCH(QString, selected);
    QFETCH(bool, assign);
    QFETCH(QString, action);
    QFETCH(bool, flagged);
    QFETCH(QStringList, tags);
    QFETCH(QStringList, folders);
    QFETCH(QString, shownIn);
    // Tries the key as a uuid first. "Kilns" matches none and is then looked up as a name.
    auto collectionFor = [this](const QString& key) {
        auto byUUID = collectionWithUUID(key);
        return byUUID ? byUUID : collectionNamed(key);
    };
    UserDefaults::standardUserDefaults().setBool(OGMainWindowController::AssignNewItemsToSelectedCollectionKey, assign);
    selectCollections({collectionFor(selected)});

    QVERIFY(perform(action));
    // The command leaves its new item as the whole selection, which is how the test gets hold of
    // it.
    const QList<ObjectRef> made = m_controller->itemsArrayController()->selectedObjects();
    QCOMPARE(made.size(), 1);
    auto item = std::dynamic_pointer_cast<OGItem>(made.first());
    // Still inserted means not yet saved, so the rollback in cleanup() removes it again.
    QVERIFY(item && item->isInserted());
    QCOMPARE(item->isFlagged(), flagged);
    QStringList tagNames = item->tagNames();
    tagNames.sort();
    QCOMPARE(tagNames, tags);
    QStringList folderNames;
    for (const ObjectRef& folder : item->folderCollections())
        folderNames.append(folder->value(u"name").toString());
    QCOMPARE(folderNames, folders);
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(),
             QList<ManagedObjectID>{collectionFor(shownIn)->objectID()});
    // Shown, selected, and its name open for editing with the text selected.
    QVERIFY(m_controller->itemsArrayController()->arrangedIndexOfObjectID(item->objectID()) >= 0);
    // isAncestorOf() is also true for the table itself, so this shows that the focus is somewhere
    // in the table; the next check shows that an editor is open.
    QVERIFY(m_controller->itemsTableView()->isAncestorOf(m_controller->window()->focusWidget()));
    QCOMPARE(m_controller->itemsTableView()->isEditing(), true);
    QCOMPARE(m_controller->itemsTableView()->currentIndex().column(),
             m_controller->itemsTableView()->columnWithIdentifier(QStringLiteral("name")));
    // A new item is no named change of its own.
    QCOMPARE(m_context->undoManager()->undoActionName(), QString());
}

// Ctrl+N is still held when the new item's name opens for editing: the
// item stays selected, so that Open, Delete and the editor act on it.
void tst_OGMainWindowCommands::newItemWithCtrlHeldStaysSelected()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    QWidget* table = m_controller->itemsTableView();
    // The key goes down before the command and comes up after it, so Ctrl counts as held while the
    // item is selected and its name opens. In Qt's item views a held Ctrl changes what a selection
    // does.
    QTest::keyPress(table, Qt::Key_Control, Qt::ControlModifier);
    QVERIFY(perform(OGMainWindowController::AddNoteAction));
    QTest::keyRelease(table, Qt::Key_Control);
    const QList<ObjectRef> selected = m_controller->itemsArrayController()->selectedObjects();
    QCOMPARE(selected.size(), 1);
    QVERIFY(selected.first()->isInserted());
    QCOMPARE(m_controller->itemsTableView()->isEditing(), true);
}

void tst_OGMainWindowCommands::newPasswordWithoutPanelMakesNothing()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    // A script without answers: it only records, so a dialog that opened would show up in
    // records().
    DialogScript dialogs;
    // The command is enabled and taken, though nothing comes of it. That is the difference from a
    // disabled command, for which perform() is false.
    QVERIFY(perform(OGMainWindowController::AddPasswordAction));
    // Lets queued work run first; otherwise the checks for "nothing happened" could pass too
    // early.
    QCoreApplication::processEvents();
    QVERIFY(m_context->insertedObjects().isEmpty());
    QVERIFY(dialogs.records().isEmpty());
}

// ---- Flags and labels

void tst_OGMainWindowCommands::flaggingAMixedSelection()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    auto first = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 1")));
    auto second = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 2")));
    first->setFlagged(true);
    // Settles the setup's own change and then clears the undo stack, so the undo name read below
    // can only come from the command.
    m_context->processPendingChanges();
    m_context->undoManager()->removeAllActions();
    selectItems({first, second});

    const QString flag = OGMainWindowController::MarkAsFlaggedAction;
    QCOMPARE(validate(flag).text, QStringLiteral("Mark as Flagged"));
    QVERIFY(perform(flag));
    QVERIFY(first->isFlagged() && second->isFlagged());
    // All are flagged now, so the title turns around although the undo step just made is still
    // called "Mark as Flagged".
    QCOMPARE(validate(flag).text, QStringLiteral("Mark as Unflagged"));
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("Mark as Flagged"));
    QVERIFY(perform(flag));
    QVERIFY(!first->isFlagged() && !second->isFlagged());

    // Nothing selected leaves the command nothing to act on.
    selectItems({});
    QVERIFY(!validate(flag).enabled);
}

void tst_OGMainWindowCommands::labelMenuStates_data()
{
    // Labels by their index in the label manager's order; -1 for none.
    QTest::addColumn<QList<int>>("itemLabels");
    // An entry is on when all selected items have its label, mixed when just some have it. Index
    // -1 stands for the entry that removes the label.
    QTest::addColumn<QList<int>>("on");
    QTest::addColumn<QList<int>>("mixed");
    // The two numbers are the labels of Note 1 and Note 2.
    QTest::newRow("one shared label") << QList<int>{0, 0} << QList<int>{0} << QList<int>{};
    QTest::newRow("two labels") << QList<int>{0, 2} << QList<int>{} << QList<int>{0, 2};
    // Note 1 has label 1 and Note 2 none, so both label 1 and the entry for no label are partly
    // checked and none is fully on.
    QTest::newRow("a label and none") << QList<int>{1, -1} << QList<int>{} << QList<int>{1, -1};
    QTest::newRow("no label") << QList<int>{-1, -1} << QList<int>{-1} << QList<int>{};
}

// Gives Note 1 and Note 2 the row's labels, compares each entry of the label menu with the
// expected state, then picks the third label for both notes and checks the undo name and the state
// outside the items list.
void tst_OGMainWindowCommands::labelMenuStates()
{
    QFETCH(QList<int>, itemLabels);
    QFETCH(QList<int>, on);
    QFETCH(QList<int>, mixed);
    auto labels = *OGLabelManager::sharedManager().labels();
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    QList<ObjectRef> items;
    for (int i = 0; i < itemLabels.size(); ++i) {
        auto item = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note %1").arg(i + 1)));
        const int label = itemLabels.at(i);
        // An invalid QVariant takes the label away, which is what -1 in the data means.
        item->setLabelObjectID(label < 0 ? QVariant() : QVariant::fromValue(labels.at(label)->objectID()));
        items.append(item);
    }
    m_context->processPendingChanges();
    selectItems(items);
    focusItems();

    // The label menu of the menu bar, validated as it opens.
    std::unique_ptr<QMenuBar> bar(OGApplicationMenus::createMenuBar(false));
    auto* menu = bar->findChild<OGLabelMenu*>(OGApplicationMenus::LabelMenuName);
    QVERIFY(menu);
    // Fills in the entries for the current labels. This has to come before validateMenu(), which
    // sets the state of the entries that are there.
    menu->updateMenu();
    ui::ActionRouter::instance()->validateMenu(menu);
    int checked = 0;
    for (QAction* entry : menu->actions()) {
        // The menu may hold other things than label choices; just the entries that send Change
        // Label are compared.
        if (entry->isSeparator() || ui::actionName(entry) != OGMainWindowController::ChangeLabelAction)
            continue;
        ++checked;
        const QVariant represented = entry->data();
        // Stays -1 when the entry's data matches no label. That is the entry for no label, and -1
        // is also its number in the data rows.
        int index = -1;
        for (int l = 0; l < labels.size(); ++l) {
            if (represented == QVariant::fromValue(labels.at(l)->objectID()))
                index = l;
        }
        // In the row with labels 0 and 2 the first list is empty and the second holds both, so
        // entries 0 and 2 are expected partly checked and the others unchecked.
        const Qt::CheckState expected =
            on.contains(index) ? Qt::Checked : (mixed.contains(index) ? Qt::PartiallyChecked : Qt::Unchecked);
        QVERIFY2(entry->isEnabled(), qPrintable(entry->text()));
        QCOMPARE(ui::actionState(entry), expected);
    }
    // One entry for each label and one for none. Without this count the loop above would also pass
    // on a menu it skipped completely.
    QCOMPARE(checked, labels.size() + 1);

    if (QTest::currentDataTag() == QByteArrayLiteral("a label and none")) {
        // popup() returns at once, where exec() would wait for a choice. The menu has to be
        // exposed before a picture of it can be taken.
        menu->popup(m_controller->window()->geometry().center());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        Screenshot::write(menu, QStringLiteral("label-menu-states-mixed"));
        menu->hide();
    } else if (QTest::currentDataTag() == QByteArrayLiteral("one shared label")) {
        menu->popup(m_controller->window()->geometry().center());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        Screenshot::write(menu, QStringLiteral("label-menu-states-on"));
        menu->hide();
    }

    // Choosing an entry labels every selected item, as one named change.
    m_context->undoManager()->removeAllActions();
    QAction* third = nullptr;
    for (QAction* entry : menu->actions()) {
        // Index 2 is a change for at least one note in all rows, also in the one where Note 2 has
        // that label already.
        if (entry->data() == QVariant::fromValue(labels.at(2)->objectID()))
            third = entry;
    }
    QVERIFY(third);
    // The entry itself is the sender, because the chosen label's ID is in its data.
    QVERIFY(perform(OGMainWindowController::ChangeLabelAction, third));
    for (const ObjectRef& item : items)
        QCOMPARE(std::dynamic_pointer_cast<OGItem>(item)->labelObjectID(), labels.at(2)->objectID());
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("Change Label"));

    // Outside the items list the entries are off and disabled.
    focusCollections();
    QCoreApplication::processEvents();
    // The same entry and the same selected items as before: only the focus has moved.
    const ui::ValidatedItem elsewhere = validate(OGMainWindowController::ChangeLabelAction, third);
    QVERIFY(!elsewhere.enabled);
    QCOMPARE(elsewhere.state, Qt::Unchecked);
}

// ---- Duplicates

void tst_OGMainWindowCommands::duplicatesKeepOnlySelectedFolders_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("folders");
    // "Note 1" lives in Kilns and Glazes.
    QTest::newRow("one of its folders") << QStringList{"Kilns"} << QStringList{"Kilns"};
    QTest::newRow("both folders") << QStringList{"Glazes", "Kilns"} << QStringList{"Glazes", "Kilns"};
    // The Library is no folder, so the copy ends up in none although the original is in two.
    QTest::newRow("library") << QStringList{OGLibraryUUID} << QStringList{};
    QTest::newRow("library and a folder") << QStringList{OGLibraryUUID, "Glazes"} << QStringList{"Glazes"};
}

// Duplicates Note 1 with the row's collections selected. The copy has to be a new, unsaved object
// with its own name, and the original has to keep its name and both folders.
void tst_OGMainWindowCommands::duplicatesKeepOnlySelectedFolders()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, folders);
    QList<std::shared_ptr<OGCollection>> collections;
    for (const QString& key : selected)
        collections.append(key == OGLibraryUUID ? collectionWithUUID(key) : collectionNamed(key));
    selectCollections(collections);
    auto original = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 1")));
    selectItems({original});
    // Duplicate serves both lists; without the focus on the items it could go to the collections.
    focusItems();

    QVERIFY(perform(OGMainWindowController::DuplicateAction));
    const QList<ObjectRef> copies = m_controller->itemsArrayController()->selectedObjects();
    QCOMPARE(copies.size(), 1);
    auto copy = std::dynamic_pointer_cast<OGItem>(copies.first());
    QVERIFY(copy && copy != original && copy->isInserted());
    // Named as the desktop names a copy, so that the two can be told apart.
    QCOMPARE(copy->name(), QStringLiteral("Note 1 copy"));
    QCOMPARE(original->name(), QStringLiteral("Note 1"));
    QStringList names;
    for (const ObjectRef& folder : copy->folderCollections())
        names.append(folder->value(u"name").toString());
    // The folders come in no set order, so they are sorted to match the expected lists.
    names.sort();
    QCOMPARE(names, folders);
    QCOMPARE(original->folderCollections().size(), 2);
}

// Duplicate is refused as soon as one selected collection cannot be copied, even if another one
// can. A folder and a tag collection together are copied in one go, and the copies become the
// selection.
void tst_OGMainWindowCommands::duplicatingCollections()
{
    auto kilns = collectionNamed(QStringLiteral("Kilns"));
    // Kilns alone could be duplicated; the Library next to it disables the command for both.
    selectCollections({kilns, collectionWithUUID(OGLibraryUUID)});
    focusCollections();
    QVERIFY2(!validate(OGMainWindowController::DuplicateAction).enabled, "the Library is among them");
    selectCollections({collectionWithUUID(OGBuiltInSmartCollectionNotesUUID)});
    QVERIFY2(!validate(OGMainWindowController::DuplicateAction).enabled, "a smart collection");

    selectCollections({kilns, collectionNamed(QStringLiteral("Clay"))});
    QVERIFY(perform(OGMainWindowController::DuplicateAction));
    const QList<ObjectRef> copies = m_controller->collectionsArrayController()->selectedObjects();
    QCOMPARE(copies.size(), 2);
    QStringList names;
    for (const ObjectRef& copy : copies) {
        QVERIFY(copy->isInserted());
        names.append(copy->value(u"name").toString());
    }
    names.sort();
    QCOMPARE(names, (QStringList{"Clay copy", "Kilns copy"}));
}

// A copy of a copy counts on, as the desktop's file managers do.
void tst_OGMainWindowCommands::copiesOfCopiesCountOn()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    // Each pass duplicates the copy made by the pass before. From "Note 1" come "Note 1 copy",
    // then "Note 1 copy 2" and "Note 1 copy 3": the number goes up instead of a second "copy"
    // being added.
    auto item = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 1")));
    focusItems();
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        selectItems({item});
        QVERIFY(perform(OGMainWindowController::DuplicateAction));
        const QList<ObjectRef> copies = m_controller->itemsArrayController()->selectedObjects();
        QCOMPARE(copies.size(), 1);
        item = std::dynamic_pointer_cast<OGItem>(copies.first());
        QVERIFY(item);
        names.append(item->name());
    }
    QCOMPARE(names, (QStringList{"Note 1 copy", "Note 1 copy 2", "Note 1 copy 3"}));
}

// ---- Export and the external viewer

void tst_OGMainWindowCommands::exportWithOneItemAndWithSeveral()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    const QString exportAction = OGMainWindowController::ExportAction;
    auto glaze = itemNamed(QStringLiteral("Glaze Calculator"));
    auto kiln = itemNamed(QStringLiteral("Kiln Controller"));

    // One item: only the embedded editor exports it.
    selectItems({glaze});
    // No responder follows the controller yet, so nobody answers for a single item.
    QVERIFY(!validate(exportAction).enabled);
    RecordingEditor editor;
    editor.answered = {exportAction};
    // From here on the controller passes what it does not handle to this editor, which claims
    // Export and nothing else.
    m_controller->setNextResponder(&editor);
    QVERIFY(perform(exportAction));
    QCOMPARE(editor.performed, QStringList{exportAction});

    // Several: the file exporter asks for a folder and writes one file each.
    QTemporaryDir folder;
    selectItems({glaze, kiln});
    {
        DialogScript dialogs;
        // The answer is set before the command runs, since the dialog opens from within it.
        dialogs.answerWithPath(folder.path());
        QVERIFY(perform(exportAction));
        QVERIFY(dialogs.waitForDialogs(1));
        // The files may be written after the dialog has closed, so their number is waited for.
        QTRY_COMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);
    }
    // Still the one entry from the single item: the export of two did not come here.
    QCOMPARE(editor.performed, QStringList{exportAction});
    // The editor is a local variable, so the controller has to let go of it before the test ends.
    m_controller->setNextResponder(nullptr);
    QStringList files = QDir(folder.path()).entryList(QDir::Files);
    files.sort();
    // Each file is named after its item, with the extension of its kind.
    QCOMPARE(files, (QStringList{"Glaze Calculator.txt", "Kiln Controller.txt"}));
}

// Checks the whole way to the viewer: the menu names the default application, the note is exported
// to a file, and the viewer is started with that file's path.
void tst_OGMainWindowCommands::externalViewerGetsTheExportedFile()
{
    // A real .txt file, to ask the desktop which application it would open. Whether it honours the
    // test's entry depends on the system, so the test is skipped when no application is named at
    // all.
    const QString probe = QDir::temp().filePath(QStringLiteral("varnoth-viewer-probe.txt"));
    {
        QFile file(probe);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("probe\n");
    }
    const auto application = desktop::defaultApplicationForFile(probe);
    QFile::remove(probe);
    if (!application)
        QSKIP_MISSING_TOOL("the desktop does not name a default application for the test's entry");
    // Makes sure that it is the test's own viewer, before anything is launched.
    QCOMPARE(application->name, QStringLiteral("Test Viewer"));

    selectCollections({collectionWithUUID(OGLibraryUUID)});
    const QString view = OGMainWindowController::OpenInExternalViewerAction;
    // A note: serial numbers, passwords and bookmarks are viewed in the
    // library only.
    selectItems({itemNamed(QStringLiteral("Note 1"))});
    const ui::ValidatedItem item = validate(view);
    QVERIFY(item.enabled);
    QCOMPARE(item.text, QStringLiteral("View with Test Viewer"));

    // Removes a record from an earlier run, so that the file's existence below means this launch
    // wrote it.
    QFile::remove(m_viewerRecord);
    QVERIFY(perform(view));
    // The viewer is a process of its own that ends some time after perform() returns.
    QTRY_VERIFY(QFile::exists(m_viewerRecord));
    QFile record(m_viewerRecord);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QString recorded = QString::fromUtf8(record.readAll());
    QVERIFY2(recorded.contains(QStringLiteral("Note 1.txt")), qPrintable(recorded));
    // In the user's private folder, never in the shared temporary one.
    const QString exports = OGExternalViewerExportsFolder();
    // The slash at the end keeps a neighbouring folder whose name merely begins the same from
    // matching.
    QVERIFY(exports.startsWith(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).absolutePath() + u'/'));
    // The record starts with the path the viewer was given, as the script prints it before the
    // content.
    QVERIFY2(recorded.startsWith(exports + u'/'), qPrintable(recorded));

    // A kind whose file has no default application has no viewer.
    auto bookmark = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Kiln Notes")));
    // Goes by the extension alone; no file of that name exists to look into.
    const QMimeType bookmarkType = QMimeDatabase().mimeTypeForFile(
        QStringLiteral("x.") + bookmark->exportFilenameExtension(), QMimeDatabase::MatchExtension);
    // Some desktops do have an application for bookmark files, so this part runs only where there
    // is none.
    if (!desktop::defaultApplicationForContentType(bookmarkType.name())) {
        // One item with no viewer is enough to disable the command for the selection, and the
        // title falls back to the general one.
        selectItems({itemNamed(QStringLiteral("Kiln Controller")), bookmark});
        const ui::ValidatedItem mixed = validate(view);
        QVERIFY(!mixed.enabled);
        QCOMPARE(mixed.text, QStringLiteral("View with External Viewer"));
    }
}

// ---- Links

void tst_OGMainWindowCommands::copiedLinksOnePerLine()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    auto glaze = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Glaze Calculator")));
    auto found = m_context->fetchObjects(
        FetchRequest(m_context->coordinator()->model()->entity(u"SerialNumber"),
                     Predicate::fromFormat(QStringLiteral("serialNumber == %@"), {QStringLiteral("NO NAME")})));
    QVERIFY(found && found->size() == 1);
    auto unnamed = std::dynamic_pointer_cast<OGItem>(found->first());
    QVERIFY(glaze && unnamed);
    QVERIFY(unnamed->name().isEmpty());
    selectItems({glaze, unnamed});
    focusItems();
    // Puts a known text on the clipboard, so that a command which copied nothing is noticed
    // instead of an older text being compared.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    const ui::ValidatedItem item = validate(OGMainWindowController::CopyURIRepresentationAction);
    QVERIFY(item.enabled);
    QCOMPARE(item.text, QStringLiteral("Copy Item Link"));
    QVERIFY(perform(OGMainWindowController::CopyURIRepresentationAction));
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied != QStringLiteral("before"), "Copy Item Link left the clipboard as it was");
    // Empty parts are dropped, so a line break at the end makes no difference.
    QStringList lines = copied.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected{QStringLiteral("x-varnoth-item://") + glaze->uuid(),
                         QStringLiteral("x-varnoth-item://") + unnamed->uuid()};
    // Both lists are sorted, because the order of the lines is not what is tested here.
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);

    // The collections list copies collection links.
    auto kilns = collectionNamed(QStringLiteral("Kilns"));
    selectCollections({kilns});
    focusCollections();
    QCOMPARE(validate(OGMainWindowController::CopyURIRepresentationAction).text,
             QStringLiteral("Copy Collection Link"));
    QVERIFY(perform(OGMainWindowController::CopyURIRepresentationAction));
    QCOMPARE(QApplication::clipboard()->text().trimmed(), QStringLiteral("x-varnoth-collection://") + kilns->uuid());
}

// ---- Validation by focus

void tst_OGMainWindowCommands::validationFollowsTheFocusedList()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    selectItems({itemNamed(QStringLiteral("Note 3"))});
    // One action with the answer expected when the items list, and when the collections list, has
    // the focus.
    struct Case
    {
        QString action;
        bool items;
        bool collections;
    };
    // Whether Note 3 may be deleted is asked of the items controller rather than assumed, so the
    // table agrees with the rule the window itself uses.
    const bool deletable = m_controller->itemsArrayController()->canDeleteItemsAtArrangedObjectIndexes(
        m_controller->itemsTableView()->selectedRowIndexes());
    // The Library can be neither renamed, deleted nor duplicated.
    const QList<Case> cases{
        {OGMainWindowController::RenameAction, true, false},
        {OGMainWindowController::MoveToTrashAction, deletable, false},
        {OGMainWindowController::DeleteAction, deletable, false},
        {OGMainWindowController::DuplicateAction, true, false},
        {OGMainWindowController::CopyURIRepresentationAction, true, true},
        {OGMainWindowController::EmptyTrashAction, true, true},
        {OGMainWindowController::SelectSearchFieldAction, true, true},
    };
    focusItems();
    for (const Case& c : cases)
        QVERIFY2(validate(c.action).enabled == c.items, qPrintable(c.action));
    focusCollections();
    for (const Case& c : cases)
        QVERIFY2(validate(c.action).enabled == c.collections, qPrintable(c.action));

    // A command without its target beeps.
    m_controller->collectionsTableView()->clearFocus();
    QCoreApplication::processEvents();
    const int beeps = ui::beepCount();
    // Sent directly, because perform() would stop at the failed validation. The controller still
    // takes the action and answers with exactly one beep.
    QVERIFY(m_controller->performAction(OGMainWindowController::RenameAction, nullptr));
    QCOMPARE(ui::beepCount(), beeps + 1);

    // Return does not open the Library's name; renaming a folder opens its name.
    focusCollections();
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    // Return begins a rename in this list for collections that can be renamed; the Library is not
    // one of them.
    QTest::keyClick(m_controller->collectionsTableView(), Qt::Key_Return);
    QVERIFY(!m_controller->collectionsTableView()->isEditing());
    selectCollections({collectionNamed(QStringLiteral("Glazes"))});
    QVERIFY(perform(OGMainWindowController::RenameAction));
    QCOMPARE(m_controller->collectionsTableView()->isEditing(), true);
}

void tst_OGMainWindowCommands::encryptionFollowsTheSelection_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("decrypt");
    QTest::newRow("plain notes") << QStringList{"Note 1", "Note 2"} << true << false;
    // The serial number cannot be encrypted, so the whole selection is refused, not just that
    // item.
    QTest::newRow("a note and a serial number") << QStringList{"Note 1", "Glaze Calculator"} << false << false;
    QTest::newRow("nothing selected") << QStringList{} << false << false;
}

// Only encryptable items are encrypted; without them the embedded editor
// (none here) would decide.
void tst_OGMainWindowCommands::encryptionFollowsTheSelection()
{
    QFETCH(QStringList, names);
    QFETCH(bool, encrypt);
    QFETCH(bool, decrypt);
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    QList<ObjectRef> items;
    for (const QString& name : names)
        items.append(itemNamed(name));
    selectItems(items);
    QCOMPARE(validate(OGMainWindowController::EncryptAction).enabled, encrypt);
    QCOMPARE(validate(OGMainWindowController::DecryptAction).enabled, decrypt);
}

void tst_OGMainWindowCommands::openingBookmarks_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("beeps");
    // The note is passed over and the bookmark opens without a beep.
    QTest::newRow("a bookmark among notes") << QStringList{"Note 1", "Kiln Notes"} << true << 1 << 0;
    // Nothing in the selection can be opened, which gives one beep and no call of the opener.
    QTest::newRow("notes only") << QStringList{"Note 1"} << true << 0 << 1;
    // A refused bookmark counts as not opened, and the person hears a beep as if there had been
    // none.
    QTest::newRow("the browser refuses") << QStringList{"Kiln Notes"} << false << 0 << 1;
}

void tst_OGMainWindowCommands::openingBookmarks()
{
    QFETCH(QStringList, names);
    QFETCH(bool, opens);
    QFETCH(int, opened);
    QFETCH(int, beeps);
    auto bookmark = itemNamed(QStringLiteral("Kiln Notes"));
    // Set for this test and left unsaved, so the rollback takes it away. The opener installed next
    // replaces the real one, so the address is never visited.
    bookmark->setValue(u"URLString", QStringLiteral("http://127.0.0.1:9/kilns"));
    QList<QUrl> urls;
    // The handler uses this function's variables by reference; cleanup() ends it before doing
    // anything else.
    m_hooks.install(&OGWebBookmark::setURLOpener, [&](const QUrl& url) {
        // Only accepted addresses are noted, so a refusal leaves the list empty.
        if (opens)
            urls.append(url);
        return opens;
    });
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    QList<ObjectRef> items;
    for (const QString& name : names)
        items.append(itemNamed(name));
    selectItems(items);
    // The difference is compared, so beeps from the selection steps above do not count.
    const int before = ui::beepCount();
    m_controller->performAction(OGMainWindowController::OpenSelectedBookmarksAction, nullptr);
    QCOMPARE(urls.size(), opened);
    QCOMPARE(ui::beepCount() - before, beeps);
    if (opened)
        QCOMPARE(urls.first(), QUrl(QStringLiteral("http://127.0.0.1:9/kilns")));
}

// Imports a text file with Kilns selected. The new item has to be named after the file without its
// extension, join the folder and be selected, while the window stays on Kilns.
void tst_OGMainWindowCommands::importJoinsTheSelectedFolders()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Cone 6 Notes.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Cone 6 reaches 1222 degrees.\n");
    }
    auto kilns = collectionNamed(QStringLiteral("Kilns"));
    selectCollections({kilns});
    // Calls the command with the files given, which leaves out the dialog for choosing them.
    QVERIFY(OGImportFilesCommand::importFileURLs(*m_controller, {QUrl::fromLocalFile(path)}));
    const QList<ObjectRef> selected = m_controller->itemsArrayController()->selectedObjects();
    QCOMPARE(selected.size(), 1);
    auto imported = std::dynamic_pointer_cast<OGItem>(selected.first());
    QCOMPARE(imported->name(), QStringLiteral("Cone 6 Notes"));
    QVERIFY(imported->folderCollections().contains(kilns));
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(),
             QList<ManagedObjectID>{kilns->objectID()});
    // Deleted and saved, not just left to cleanup(): a rollback would not remove an item that is
    // already in the store.
    m_context->deleteObject(imported);
    QVERIFY_OK(m_context->save());
}

void tst_OGMainWindowCommands::findInLibraryShowsTheWholeLibrary()
{
    selectCollections({collectionNamed(QStringLiteral("Kilns"))});
    selectItems({itemNamed(QStringLiteral("Note 1"))});
    const int before = ui::beepCount();
    QVERIFY(perform(OGMainWindowController::FindInLibraryAction));
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(),
             QList<ManagedObjectID>{collectionWithUUID(OGLibraryUUID)->objectID()});
    // The items selection is dropped on the way, so that Note 1 does not stay selected in the full
    // list.
    QVERIFY(m_controller->itemsArrayController()->selectedObjectIDs().isEmpty());
    // The toolbar's search field takes the keyboard: no beep.
    QCOMPARE(ui::beepCount(), before);
}

// ---- Undo

void tst_OGMainWindowCommands::undoRevertsEachNamedActionInOneStep_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("name");
    // The second column is the name of the undo step. All rows go through the same checks
    // afterwards, so a command that changes more than it should is noticed as well.
    QTest::newRow("new collection") << OGMainWindowController::AddFolderCollectionAction << "New Collection";
    QTest::newRow("flag") << OGMainWindowController::MarkAsFlaggedAction << "Mark as Flagged";
    QTest::newRow("label") << OGMainWindowController::ChangeLabelAction << "Change Label";
    QTest::newRow("empty trash") << OGMainWindowController::EmptyTrashAction << "Empty Trash";
}

// Runs the row's command on Notes 3 and 4 and undoes it once. Collections, flags, labels and Trash
// have to be as before, with nothing left to undo.
void tst_OGMainWindowCommands::undoRevertsEachNamedActionInOneStep()
{
    QFETCH(QString, action);
    QFETCH(QString, name);
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    auto first = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 3")));
    auto second = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 4")));
    selectItems({first, second});
    focusItems();
    UndoManager* undo = m_context->undoManager();
    // Starts with an empty stack; the last check for a single step depends on it.
    undo->removeAllActions();
    QCoreApplication::processEvents();

    // A failed count comes back as -1, which no real count can be.
    auto count = [this](const QString& entity) {
        auto counted = m_context->count(FetchRequest(m_context->coordinator()->model()->entity(entity)));
        return counted ? *counted : -1;
    };
    auto trashCount = [this] {
        auto counted = m_context->count(FetchRequest(m_context->coordinator()->model()->entity(u"Item"),
                                                     Predicate::fromFormat(QStringLiteral("inTrash == YES"))));
        return counted ? *counted : -1;
    };
    const qint64 collections = count(QStringLiteral("Collection"));
    const qint64 trashed = trashCount();
    // Empty Trash would have nothing to undo otherwise. A failed count is caught here too, being
    // -1.
    QVERIFY(trashed > 0);
    auto label = OGLabelManager::sharedManager().labels()->first();
    // Takes the place of the menu entry that carries a label. It is passed in all rows, but only
    // Change Label needs the ID in it.
    QAction labelEntry;
    labelEntry.setData(QVariant::fromValue(label->objectID()));

    QVERIFY(perform(action, &labelEntry));
    // A new collection opens its name for editing. Escape closes the editor without a rename,
    // which could otherwise add a change of its own after the one under test.
    if (m_controller->collectionsTableView()->isEditing())
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(undo->undoActionName(), name);
    undo->undo();
    QCoreApplication::processEvents();
    QCOMPARE(count(QStringLiteral("Collection")), collections);
    QVERIFY(!first->isFlagged() && !second->isFlagged());
    QVERIFY(!first->labelObjectID() && !second->labelObjectID());
    QCOMPARE(trashCount(), trashed);
    // One undo has used up the stack, so the command made a single step and not one for each note.
    QVERIFY2(!undo->canUndo(), "one step");
}

// Empties the Trash, saves, undoes and saves again. The picture's bytes have to come back from the
// store although the deletion had already been saved.
void tst_OGMainWindowCommands::undoOfEmptyTrashAfterSavingBringsContentBack()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    // A small picture made on the spot; its exact bytes are compared at the end.
    const QByteArray png = writtenByQt(twoColourImage(12, 9), "png");
    QVERIFY(!png.isEmpty());
    // Makes the archive from data in memory, without a file dialog.
    auto archive = std::dynamic_pointer_cast<OGImageArchive>(OGNewImageArchiveCommand::makeImageArchive(
        *m_controller, QStringLiteral("Cone Chart"), png, QStringLiteral("public.png")));
    QVERIFY(archive);
    QCOMPARE(archive->name(), QStringLiteral("Cone Chart"));
    archive->setInTrash(true);
    QVERIFY_OK(m_context->save());
    const ManagedObjectID id = archive->objectID();
    // Lets go of the object, so the test does not keep it alive while its row is deleted.
    archive.reset();
    // The making of the archive should not be undoable here, so that the one step left is Empty
    // Trash.
    m_context->undoManager()->removeAllActions();

    QVERIFY(validate(OGMainWindowController::EmptyTrashAction).enabled);
    QVERIFY(perform(OGMainWindowController::EmptyTrashAction));
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("Empty Trash"));
    // The autosave runs before the person undoes.
    QVERIFY(m_controller->saveAndPresentError());
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("Empty Trash"));
    // The command is disabled when the Trash is empty, which shows that everything in it is gone.
    QVERIFY(!validate(OGMainWindowController::EmptyTrashAction).enabled);

    m_context->undoManager()->undo();
    // Writes the restored objects to the store, so that the reader below can find them.
    QVERIFY(m_controller->saveAndPresentError());
    QVERIFY(validate(OGMainWindowController::EmptyTrashAction).enabled);
    // A second context reads from the store, so objects the main context still has in memory
    // cannot make the check pass.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    auto found = reader.fetchObjects(
        FetchRequest(reader.coordinator()->model()->entity(u"ImageArchive"),
                     Predicate::fromFormat(QStringLiteral("name == %@"), {QStringLiteral("Cone Chart")})));
    QVERIFY(found);
    // Exactly one: restoring must not leave a second copy.
    QCOMPARE(found->size(), 1);
    auto back = std::dynamic_pointer_cast<OGImageArchive>(found->first());
    QVERIFY(back->isInTrash());
    QVERIFY(back->blob());
    QCOMPARE(back->blob()->data(), png);
    Q_UNUSED(id);

    // Leave the Trash as it was.
    m_context->undoManager()->removeAllActions();
    auto again = itemNamed(QStringLiteral("Cone Chart"));
    // Removes just the archive. "Thrown away" has to be back in the Trash through the undo, since
    // a later test looks it up there.
    m_context->deleteObject(again);
    QVERIFY_OK(m_context->save());
}

// ---- Repairs

// A new web archive whose save fails goes away again, so that no archive
// without a download is saved later; the failure is shown.
void tst_OGMainWindowCommands::failedSaveOfNewWebArchiveRemovesIt()
{
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    RefusingAfterWebArchiveEditor editor;
    // From now on a save of this context asks the editor first.
    m_context->objectDidBeginEditing(&editor);
    // Flips the editor at the moment the archive appears among the inserted objects, which lies
    // between its creation and the save that follows.
    connect(m_context.get(), &ManagedObjectContext::objectsDidChange, this, [&](const ChangeSet& changes) {
        for (const ObjectRef& inserted : changes.inserted) {
            if (std::dynamic_pointer_cast<OGWebArchive>(inserted))
                editor.refuse = true;
        }
    });
    DialogScript dialogs;
    // The error dialog opens inside makeWebArchive(), so its answer has to be waiting already.
    dialogs.answer("OK");
    const ObjectRef made = OGNewWebArchiveCommand::makeWebArchive(*m_controller, QStringLiteral("Firing"),
                                                                  QStringLiteral("http://127.0.0.1:9/firing"));
    // No object comes back for an archive that could not be saved.
    QVERIFY(!made);
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().first().message,
             QStringLiteral("An unknown error occurred while committing pending edits."));
    // The editor goes on refusing, so it has to be signed off before the save below. Both it and
    // the handler are local to this test and must not be reached afterwards.
    m_context->objectDidEndEditing(&editor);
    disconnect(m_context.get(), &ManagedObjectContext::objectsDidChange, this, nullptr);
    for (const ObjectRef& object : m_context->insertedObjects())
        QVERIFY2(!std::dynamic_pointer_cast<OGWebArchive>(object), "the empty archive stays out of the library");
    // This save succeeds and would write the archive if it were still pending.
    QVERIFY_OK(m_context->save());
    // Zero holds for the whole library, so this works as long as the prepared library has no web
    // archive of its own.
    auto archives = m_context->count(FetchRequest(m_context->coordinator()->model()->entity(u"WebArchive")));
    QVERIFY(archives);
    QCOMPARE(*archives, 0);
}

// One item in the Trash anywhere in the selection refuses the command before
// anything is saved or opened.
void tst_OGMainWindowCommands::openingChecksTheTrashBeforeSaving()
{
    QList<QList<ObjectRef>> opened;
    // Collects what would have been opened instead of opening editor windows.
    m_hooks.install(&OGMainWindowController::setOpenItemsHandler,
                    [&](const QList<ObjectRef>& items, const QString&) { opened.append(items); });
    // Unsaved on purpose: whether it is still inserted tells if openSelectedItems() has saved.
    auto fresh = m_context->insertNewObject(QStringLiteral("Note"));
    fresh->setValue(u"name", QStringLiteral("Unsaved"));
    auto trashed = itemNamed(QStringLiteral("Thrown away"));
    QVERIFY(trashed);

    const int beeps = ui::beepCount();
    // The trashed item comes last, so the check has to go through the whole list before anything
    // is done for the first item.
    m_controller->openSelectedItems({fresh, trashed});
    QCOMPARE(ui::beepCount(), beeps + 1);
    QVERIFY(opened.isEmpty());
    QVERIFY2(fresh->isInserted(), "nothing was saved");

    m_controller->openSelectedItems({fresh});
    // Without the trashed item the new note is saved before it is opened.
    QVERIFY(!fresh->isInserted());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first(), QList<ObjectRef>{fresh});
    // The note is in the store now, out of reach of the rollback in cleanup().
    m_context->deleteObject(fresh);
    QVERIFY_OK(m_context->save());
}

// ---- One command, two senders

// A script names its items and has no window; the menu acts on the list's
// selection. Both reach the same command object and leave the same library:
// the same flags and labels, the same named undo step, the same title.
void tst_OGMainWindowCommands::oneCommandFromAScriptAndFromTheMenu()
{
    auto first = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 1")));
    auto second = std::dynamic_pointer_cast<OGItem>(itemNamed(QStringLiteral("Note 2")));
    QVERIFY(first && second);
    const auto label = OGLabelManager::sharedManager().labels()->at(1);
    UndoManager* undo = m_context->undoManager();
    // One flagged, one not: the command flags both.
    auto startOver = [&] {
        first->setFlagged(true);
        second->setFlagged(false);
        first->setLabelObjectID({});
        second->setLabelObjectID({});
        m_context->processPendingChanges();
        undo->removeAllActions();
    };
    // What one run leaves behind, so that the two runs can be compared field by field.
    struct Effect
    {
        bool firstFlagged = false;
        bool secondFlagged = false;
        QString undoName;
        QString titleAfter;
        bool labelled = false;
    };
    // Reads the items and the undo stack, and validates the command once more for the title it
    // shows now. The context passed in should be the one the command ran on, so that the title
    // fits its selection.
    auto effect = [&](OGItemsSelectionContext& validatedOn, OGCommand& command) {
        ui::ValidatedItem after;
        command.validate(validatedOn, after);
        return Effect{first->isFlagged(), second->isFlagged(), undo->undoActionName(), after.text,
                      first->labelObjectID() == label->objectID() && second->labelObjectID() == label->objectID()};
    };

    // As a script would: the items by ID, no window, the window's list untouched.
    startOver();
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    // With nothing selected in the window, a command that used the window instead of the script's
    // context would have no items to work on.
    selectItems({});
    OGObjectsSelectionContext script(m_context.get(), QList<ManagedObjectID>{first->objectID(), second->objectID()});
    QVERIFY(script.windowForSheets() == nullptr);
    OGMarkAsFlaggedCommand flag;
    QVERIFY(flag.isEnabled(script));
    QCOMPARE(flag.perform(script, {}), OGCommand::Outcome::Done);
    // Taken before the label is changed, because that replaces the undo name.
    const Effect scripted = effect(script, flag);
    OGChangeLabelCommand changeLabel;
    QCOMPARE(changeLabel.perform(script, QVariant::fromValue(label->objectID())), OGCommand::Outcome::Done);
    const bool scriptLabelled = effect(script, flag).labelled;
    const QString scriptLabelUndo = undo->undoActionName();
    // The script's commands left the window's selection empty.
    QVERIFY(m_controller->itemsArrayController()->selectedObjectIDs().isEmpty());

    // From the menu bar, on the list's selection.
    startOver();
    selectItems({first, second});
    focusItems();
    std::unique_ptr<QMenuBar> bar(OGApplicationMenus::createMenuBar(false));
    QAction* menuItem = nullptr;
    // Searches all menus at any depth. Entries that merely open a submenu are passed over.
    for (QAction* action : bar->findChildren<QAction*>()) {
        if (ui::actionName(action) == OGMainWindowController::MarkAsFlaggedAction && !action->menu())
            menuItem = action;
    }
    QVERIFY(menuItem);
    // Validation sets the entry's text and enabled state. A disabled QAction ignores trigger(), so
    // this has to come first.
    QVERIFY(ui::ActionRouter::instance()->validate(menuItem));
    QVERIFY(menuItem->isEnabled());
    // The ampersand marks the shortcut letter and is not part of the title.
    QCOMPARE(menuItem->text().remove(QLatin1Char('&')), QStringLiteral("Mark as Flagged"));
    menuItem->trigger();
    // The controller is itself a selection context, so the same command object can be validated on
    // the window's selection.
    const Effect fromMenu = effect(*m_controller, flag);
    auto* labels = bar->findChild<OGLabelMenu*>(OGApplicationMenus::LabelMenuName);
    QVERIFY(labels);
    // As when the menu opens: fill in the entries, then validate them.
    labels->updateMenu();
    ui::ActionRouter::instance()->validateMenu(labels);
    QAction* labelItem = nullptr;
    for (QAction* entry : labels->actions()) {
        if (entry->data() == QVariant::fromValue(label->objectID()))
            labelItem = entry;
    }
    QVERIFY(labelItem && labelItem->isEnabled());
    labelItem->trigger();

    QCOMPARE(fromMenu.firstFlagged, scripted.firstFlagged);
    QCOMPARE(fromMenu.secondFlagged, scripted.secondFlagged);
    // Equal results could be equally wrong, so each comparison is backed by the value that is
    // expected.
    QVERIFY(scripted.firstFlagged && scripted.secondFlagged);
    QCOMPARE(fromMenu.undoName, scripted.undoName);
    QCOMPARE(scripted.undoName, QStringLiteral("Mark as Flagged"));
    QCOMPARE(fromMenu.titleAfter, scripted.titleAfter);
    QCOMPARE(scripted.titleAfter, QStringLiteral("Mark as Unflagged"));
    QCOMPARE(effect(*m_controller, flag).labelled, scriptLabelled);
    QVERIFY(scriptLabelled);
    QCOMPARE(undo->undoActionName(), scriptLabelUndo);
}

// Takes a uuid or a name, as the case table does. The uuid is tried first; no collection is named
// like one. Null when neither fits.
std::shared_ptr<OGCollection> tst_OGMainWindowCommands::namedOrBuiltIn(const QString& name)
{
    if (auto builtIn = collectionWithUUID(name))
        return builtIn;
    return collectionNamed(name);
}

// What a command may change, in one comparable text: each item's Trash
// state, folders and tags, the collections, and the undo step's name.
QString tst_OGMainWindowCommands::librarySnapshot()
{
    QStringList lines{QStringLiteral("undo: ") + m_context->undoManager()->undoActionName()};
    auto fetched = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item")));
    if (!fetched)
        return QStringLiteral("fetch failed");
    // The sets have no order of their own, so the names are sorted to give the same text each
    // time.
    auto names = [](const ObjectSet& objects) {
        QStringList list;
        for (const ObjectRef& object : objects)
            list.append(object->value(u"name").toString());
        list.sort();
        return list.join(QLatin1Char(','));
    };
    QStringList itemLines;
    for (const auto& item : OGCommandItems(*fetched)) {
        itemLines.append(QStringLiteral("%1 trash=%2 folders=%3 tags=%4")
                             .arg(item->name())
                             .arg(int(item->isInTrash()))
                             .arg(names(item->folderCollections()), names(item->tags())));
    }
    // Fetched without a sort order, so the lines are sorted for the comparison.
    itemLines.sort();
    lines.append(itemLines);
    auto collections = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Collection")));
    if (!collections)
        return QStringLiteral("fetch failed");
    lines.append(QStringLiteral("collections: ") + names(ObjectSet(collections->cbegin(), collections->cend())));
    return lines.join(QLatin1Char('\n'));
}

void tst_OGMainWindowCommands::eachCommandFromAScriptAndFromTheMenu_data()
{
    QTest::addColumn<QString>("name");
    // Stores the case and adds a row of the same name. The two must match, since the test finds
    // its case by the row's text.
    auto add = [](const char* name, SenderCase c) {
        senderCases().insert(QString::fromUtf8(name), std::move(c));
        QTest::newRow(name) << QString::fromUtf8(name);
    };
    const QString library = OGLibraryUUID;
    add("move to trash", {OGMainWindowController::MoveToTrashAction,
                          false,
                          {library},
                          {"Note 3", "Note 4"},
                          making<OGMoveToTrashCommand>(),
                          {},
                          "Move to Trash"});
    // Deleting from a folder asks whether to trash the items or just take them out. The answer
    // decides, and with it the name of the undo step; this row and the next cover both.
    add("delete in a folder, trashed", {OGMainWindowController::DeleteAction,
                                        false,
                                        {"Kilns"},
                                        {"Note 1", "Note 2"},
                                        making<OGDeleteItemsCommand>(),
                                        {"Move to Trash"},
                                        "Move to Trash"});
    add("delete in a folder, taken out", {OGMainWindowController::DeleteAction,
                                          false,
                                          {"Kilns"},
                                          {"Note 1"},
                                          making<OGDeleteItemsCommand>(),
                                          {"Remove from Collection"},
                                          "Remove from Collections"});
    // Nothing can be taken out of the Library, so Delete goes to the Trash without an answer being
    // needed.
    add("delete in the Library", {OGMainWindowController::DeleteAction,
                                  false,
                                  {library},
                                  {"Note 2"},
                                  making<OGDeleteItemsCommand>(),
                                  {},
                                  "Move to Trash"});
    // No items are named: the command works on the whole Trash, whatever is selected.
    add("empty trash", {OGMainWindowController::EmptyTrashAction,
                        false,
                        {library},
                        {},
                        making<OGEmptyTrashCommand>(),
                        {},
                        "Empty Trash"});
    // The same action as above, but with the collections focused it deletes the collection.
    add("delete collection", {OGMainWindowController::DeleteAction,
                              true,
                              {"Glazes"},
                              {},
                              making<OGDeleteCollectionsCommand>(),
                              {},
                              "Delete Collection"});
    // Adds "Clay copy" to the library but leaves no named undo step.
    add("duplicate collection",
        {OGMainWindowController::DuplicateAction, true, {"Clay"}, {}, making<OGDuplicateCollectionsCommand>(), {}, ""});
    // Cancelled, so what is compared is the dialog: both senders have to open the same one and
    // leave the library alone.
    add("change tags", {OGMainWindowController::ChangeTagsAction,
                        false,
                        {library},
                        {"Note 1", "Note 3"},
                        making<OGChangeTagsCommand>(),
                        {"Cancel"},
                        ""});
    add("edit tag collection", {OGMainWindowController::EditTagCollectionAction,
                                true,
                                {"Clay"},
                                {},
                                making<OGEditTagCollectionCommand>(),
                                {"Cancel"},
                                ""});
}

// Each command of the table, from a context that names its objects and has
// no window, and from the menu bar on the list's selection: the same library
// afterwards, the same undo step, the same dialogs asked.
void tst_OGMainWindowCommands::eachCommandFromAScriptAndFromTheMenu()
{
    QFETCH(QString, name);
    const SenderCase c = senderCases().value(name);
    // A name missing from the table gives an empty case, which has no factory.
    QVERIFY(c.make);
    UndoManager* undo = m_context->undoManager();
    // Puts all texts of the recorded dialogs in one list, so that titles, messages and buttons are
    // compared together.
    auto dialogTexts = [](const DialogScript& dialogs) {
        QStringList texts;
        for (const auto& record : dialogs.records())
            texts << record.title << record.message << record.informativeText << record.buttons << record.texts;
        return texts;
    };
    auto objectsNamed = [this](const QStringList& names) {
        QList<ObjectRef> items;
        for (const QString& itemName : names)
            items.append(itemNamed(itemName));
        return items;
    };
    auto collectionsNamed = [this](const QStringList& names) {
        QList<std::shared_ptr<OGCollection>> collections;
        for (const QString& collectionName : names)
            collections.append(namedOrBuiltIn(collectionName));
        return collections;
    };
    undo->removeAllActions();
    // Taken after the undo stack is cleared, so its undo line is empty.
    const QString before = librarySnapshot();

    // From the menu bar, on the window's selection.
    selectCollections(collectionsNamed(c.collections));
    QCoreApplication::processEvents();
    selectItems(objectsNamed(c.items));
    if (c.focusCollections)
        focusCollections();
    else
        focusItems();
    std::unique_ptr<QMenuBar> bar(OGApplicationMenus::createMenuBar(false));
    QAction* menuItem = nullptr;
    for (QAction* action : bar->findChildren<QAction*>()) {
        if (ui::actionName(action) == c.action && !action->menu())
            menuItem = action;
    }
    QVERIFY(menuItem);
    QVERIFY(ui::ActionRouter::instance()->validate(menuItem));
    QVERIFY(menuItem->isEnabled());
    QString fromMenu;
    QStringList menuDialogs;
    {
        DialogScript dialogs;
        // All answers are queued before the command runs, since the dialogs open from within it.
        for (const QString& answer : c.answers)
            dialogs.answer(answer);
        menuItem->trigger();
        QVERIFY(dialogs.waitForDialogs(c.answers.size()));
        QCoreApplication::processEvents();
        // Read before the rollback below, which takes the command's work away.
        fromMenu = librarySnapshot();
        menuDialogs = dialogTexts(dialogs);
    }
    QCOMPARE(undo->undoActionName(), c.undoName);
    // A cancelled command must change nothing, and the others must change something. Otherwise two
    // runs without effect would pass as equal.
    if (c.answers != QStringList{QStringLiteral("Cancel")})
        QVERIFY2(fromMenu != before, "the command changed the library");
    else
        QCOMPARE(fromMenu, before);

    // The library as it was; the list is not needed again.
    m_context->rollback();
    undo->removeAllActions();
    QCoreApplication::processEvents();
    // Shows that the rollback was complete, so the script really starts from the same library as
    // the menu did. A command that saved by itself would fail here.
    QCOMPARE(librarySnapshot(), before);

    // As a script would: the objects named, no window, the window's list
    // elsewhere.
    selectCollections({collectionWithUUID(OGLibraryUUID)});
    // The window shows the Library with nothing selected, so the script's command has to take its
    // objects from its own context.
    selectItems({});
    {
        DialogScript dialogs;
        for (const QString& answer : c.answers)
            dialogs.answer(answer);
        // The objects are looked up again, because the rollback came after the first lookup.
        OGObjectsSelectionContext script(m_context.get(), objectsNamed(c.items), collectionsNamed(c.collections));
        std::unique_ptr<OGCommand> command = c.make();
        QVERIFY(command->isEnabled(script));
        // A cancelled dialog also counts as done, so the "Cancel" rows expect the same outcome.
        QCOMPARE(command->perform(script, {}), OGCommand::Outcome::Done);
        QVERIFY(dialogs.waitForDialogs(c.answers.size()));
        QCoreApplication::processEvents();
        QCOMPARE(dialogTexts(dialogs), menuDialogs);
        // The context has no window to offer, so a dialog may have none or the library's own.
        for (const auto& record : dialogs.records())
            QVERIFY2(!record.window || record.window == m_controller->window(), "only the library's own sheets");
    }
    // Covers the undo name as well, as it is the snapshot's first line.
    QCOMPARE(librarySnapshot(), fromMenu);
}

// The .moc file is included at the end because the Q_OBJECT class is declared in a source file, so
// its generated code has to be compiled along with it.
VARNOTH_TEST_MAIN(tst_OGMainWindowCommands)
#include "tst_OGMainWindowCommands.moc"
