// Items in windows of their own, on the application's real library: one
// window per item, the look-ups, saving by itself or asking, the save sheet,
// the quit review, deletion elsewhere and the frame kept per item. The editor
// inside is a small one of the test's own (a name field), built through the
// editor registry as the real ones are.
#include "editors/OGEditWindowController.h"

#include "editors/EditWindowTestEditor.h"
#include "editors/OGEditViewController.h"
#include "editors/OGEditorWindow.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/extensions/WindowExtensions.h"
#include "appkit/windows/OGPopUpToolbarItem.h"
#include "appkit/windows/OGToolbarItem.h"
#include "interchange/webexport/OGWebsiteExporter.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/ObserverToken.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Actions.h"
#include "platform/ui/AlertBox.h"
#include "platform/ui/Sheet.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"
#include "store/metadata/OGMetadataCoordinator.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include <sqlite3.h>

using namespace objectstore;

namespace {

using EditWindowTestEditor::NameEditor;

// The cast gives null when the controller's editor is not a NameEditor. Callers use the result
// unchecked, so they depend on initTestCase having installed the test editor. Subclasses such as
// the ones declared inside the two sizing tests pass the cast too.
NameEditor* nameEditor(OGEditWindowController* controller)
{
    return dynamic_cast<NameEditor*>(controller->editViewController());
}

// Runs SQL on the library file through a connection of its own, as another
// program would.
bool runSQL(const char* sql)
{
    // Starts as null so that the close below has a defined argument whatever the open does;
    // closing a null handle does nothing in SQLite.
    sqlite3* db = nullptr;
    const QString path = OGPersistentStoreManager::sharedManager().existingStorePath();
    // The && keeps the SQL from running on a connection that failed to open. No error text is
    // requested, so there is no message buffer to free.
    const bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
                    && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Runs on both outcomes, because a failed open can still hand back a handle that has to be
    // released.
    sqlite3_close(db);
    return ok;
}

// The library refuses every change of an item from now on, as a store file
// that became read-only does (the tests run as root, which chmod cannot stop).
bool refuseItemUpdates()
{
    // The trigger is stored in the library file itself, so it stops updates made through other
    // connections as well and stays until it is dropped. Inserts and deletes still pass: a test
    // can create its note first and refuse changes afterwards. A second call without a drop in
    // between fails, since the name is taken.
    return runSQL("CREATE TRIGGER refuse_item_updates BEFORE UPDATE ON ZITEM "
                  "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;");
}

// IF EXISTS lets this succeed when no trigger is there, so init and cleanup can call it whether or
// not the test used refuseItemUpdates.
bool acceptItemUpdates()
{
    return runSQL("DROP TRIGGER IF EXISTS refuse_item_updates;");
}

} // namespace

// The tests share one library, which is not emptied between them, so each makes the notes it needs
// and compares only those. What does get reset around each test is the main context, the recorded
// quit replies, the autosave setting, the open windows and the update trigger.
class tst_OGEditWindowController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneControllerPerItem();
    void openingByUUIDSavesTheLibraryFirst();
    void openingByUUIDOpensNothingWhenTheSaveFails();
    void metadataStubFiles_data();
    void metadataStubFiles();
    void autosaveOffSavesDateModifiedSilently();
    void autosaveOffAsksAboutANameChange();
    void saveSheetAnswers_data();
    void saveSheetAnswers();
    void quittingWithOneWindowGoesStraightToItsSheet();
    void quittingWithTwoWindowsAsksForAReviewFirst_data();
    void quittingWithTwoWindowsAsksForAReviewFirst();
    void cancellingTheReviewCancelsQuitting();
    void failedSaveInTheReviewAsksAgain();
    void reviewRestoresMinimisedAndHiddenWindows();
    void autosavingWindowsAreSavedAtQuit();
    void deletionElsewhereClosesTheWindow();
    void windowsAndServicesGoWhileAWorkerSaves();
    void frameComesBackFromTheStateFile();
    void zoomWithoutIdealSizeUsesTheDefaultFrame();
    void newWindowsOpenWholeOnTheScreen_data();
    void newWindowsOpenWholeOnTheScreen();
    void toolbarFlagLabelAndLabelMenu();
    void closeScriptCommand_data();
    void closeScriptCommand();

private:
    // Returns a note already saved to the store, or null when inserting or saving fails.
    std::shared_ptr<OGItem> makeNote(const QString& name);
    // Finds or creates the item's window and shows it; null when no controller could be had.
    OGEditWindowController* open(const std::shared_ptr<OGItem>& note);
    // The name as the store has it, which leaves out changes still pending in m_main or in a
    // window.
    QString storedName(const ObjectRef& note);
    void setAutosaves(bool autosaves);

    // Stands for the library window's context. It is replaced for each test while the provider set
    // in initTestCase stays, which works because that provider reads this member at the time of
    // the call.
    std::unique_ptr<OGManagedObjectContext> m_main;
    // Answers given through the terminate reply handler, in order. It holds nothing when
    // applicationShouldTerminate settled the matter by its return value.
    QList<bool> m_replies;
};

void tst_OGEditWindowController::initTestCase()
{
    // Has to precede the first window, since controllers get their editor from the registry this
    // fills.
    QVERIFY2(EditWindowTestEditor::install(), "the editor registry builds no controllers");

    auto& stores = OGPersistentStoreManager::sharedManager();
    QVERIFY(stores.persistentStoreCoordinator());
    // The waits run the event loop, so that set-up which finishes through posted events is over
    // before a test makes notes or counts dialogs and windows.
    QTRY_VERIFY(stores.isPersistenceStackConfigured());
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    // The lambda captures this and not the context: a captured pointer would dangle as soon as
    // init made the next one. Between cleanup and init it returns null.
    OGEditWindowController::setMainContextProvider([this]() -> ManagedObjectContext* { return m_main.get(); });
    OGEditWindowController::setTerminateReplyHandler([this](bool terminate) { m_replies.append(terminate); });
}

void tst_OGEditWindowController::init()
{
    // Drops a trigger left in the library file by a run that ended before its cleanup; otherwise
    // changes to items would fail here too.
    acceptItemUpdates();
    m_replies.clear();
    m_main = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // The same policy the application's store manager hands out, so conflicts between this context
    // and the windows' contexts are settled by that rule.
    m_main->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // With no stored value the built-in default applies. autosavingWindowsAreSavedAtQuit relies on
    // this: it never sets the key and expects a window that autosaves.
    UserDefaults::standardUserDefaults().removeObject(OGEditWindowController::AutosaveSeparateEditorsKey);
}

void tst_OGEditWindowController::cleanup()
{
    // Goes before the windows close, so that nothing saved on the way out can be refused.
    acceptItemUpdates();
    OGEditWindowController::closeAllWindowsWithoutAsking();
    // Objects given to deleteLater normally wait for the event loop. Delivering those events here
    // destroys them now, while the main context still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(OGEditWindowController::openControllers().isEmpty());
    // Last, because the provider hands out this context for as long as windows may ask for it.
    m_main.reset();
}

std::shared_ptr<OGItem> tst_OGEditWindowController::makeNote(const QString& name)
{
    // The cast gives null if the object made for this entity is not an OGItem, and the callers
    // then fail on their check of the note.
    auto note = std::dynamic_pointer_cast<OGItem>(m_main->insertNewObject(QStringLiteral("Note")));
    if (!note)
        return nullptr;
    note->setValue(u"name", name);
    // The save matters to the window tests: a window shows the item through a context of its own,
    // and an item that was never saved opens nothing, as oneControllerPerItem checks.
    if (auto saved = m_main->save(); !saved)
        return nullptr;
    return note;
}

OGEditWindowController* tst_OGEditWindowController::open(const std::shared_ptr<OGItem>& note)
{
    // The second argument asks for a controller to be made when the item has none; with false the
    // call is a pure look-up. For an item that already has a window the existing controller comes
    // back.
    auto* controller = OGEditWindowController::editWindowControllerWithObject(note, true);
    if (controller)
        controller->showWindow();
    return controller;
}

QString tst_OGEditWindowController::storedName(const ObjectRef& note)
{
    // A fresh context has no objects of its own yet, so the value comes from the store and not
    // from what m_main remembers. The trigger of refuseItemUpdates does not get in the way, as
    // this only reads.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    auto found = reader.existingObjectWithID(note->objectID());
    // A look-up that finds nothing gives a marker text instead of an empty string, so a deleted
    // note cannot be mistaken for one without a name.
    return found ? (*found)->value(u"name").toString() : QStringLiteral("<gone>");
}

void tst_OGEditWindowController::setAutosaves(bool autosaves)
{
    UserDefaults::standardUserDefaults().setBool(OGEditWindowController::AutosaveSeparateEditorsKey, autosaves);
}

void tst_OGEditWindowController::oneControllerPerItem()
{
    auto first = makeNote(QStringLiteral("First"));
    auto second = makeNote(QStringLiteral("Second"));
    QVERIFY(first && second);

    // Before a window exists, the look-up without creation has to give null and not quietly make
    // one.
    QCOMPARE(OGEditWindowController::editWindowControllerWithObject(first, false), nullptr);
    OGEditWindowController* controller = open(first);
    QVERIFY(controller);
    // Three ways to the same item, by object, by object ID and by UUID, must give the same
    // controller; a second one would mean two windows editing one item in separate contexts.
    QCOMPARE(OGEditWindowController::editWindowControllerWithObject(first, true), controller);
    QCOMPARE(OGEditWindowController::editWindowControllerForItemWithObjectID(first->objectID()), controller);
    QCOMPARE(OGEditWindowController::editWindowControllerForItemWithUUID(first->value(u"uuid").toString()), controller);
    // This creates the second controller without showing it. It still counts as open, hence the
    // size of 2 on the next line.
    QVERIFY(OGEditWindowController::editWindowControllerWithObject(second, true) != controller);
    QCOMPARE(OGEditWindowController::openControllers().size(), 2);

    // The window shows the item from a context of its own.
    QVERIFY(controller->managedObjectContext() != m_main.get());
    QCOMPARE(controller->item()->objectID(), first->objectID());
    QCOMPARE(nameEditor(controller)->field()->text(), QStringLiteral("First"));
    // The [*] is Qt's placeholder for the modified mark. windowTitle() returns it unreplaced,
    // whether or not the window is modified.
    QCOMPARE(controller->window()->windowTitle(), QStringLiteral("First[*]"));

    // An item the store no longer holds opens nothing; nor does one never saved.
    const ManagedObjectID gone = second->objectID();
    // The window is closed first, so that the null below shows that the look-up finds no item, and
    // does not depend on how a window reacts to deletion.
    OGEditWindowController::openControllerForObjectID(gone)->closeWithoutAsking();
    m_main->deleteObject(second);
    QVERIFY(m_main->save());
    QCOMPARE(OGEditWindowController::editWindowControllerForItemWithObjectID(gone), nullptr);
    // The inserted note stays pending in m_main and goes away with that context in cleanup.
    QCOMPARE(OGEditWindowController::editWindowControllerWithObject(m_main->insertNewObject("Note"), true), nullptr);
}

void tst_OGEditWindowController::openingByUUIDSavesTheLibraryFirst()
{
    auto note = makeNote(QStringLiteral("Before"));
    QVERIFY(note);
    // Changes the main context only. The store still says "Before", which is what the window's own
    // context would read without a save first.
    note->setValue(u"name", QStringLiteral("Typed in the library window"));
    QVERIFY(m_main->hasChanges());

    auto* controller = OGEditWindowController::editWindowControllerForItemWithUUID(note->value(u"uuid").toString());
    QVERIFY(controller);
    // The look-up itself must have saved the main context, as nothing else in this test does so
    // after the change.
    QVERIFY(!m_main->hasChanges());
    QCOMPARE(storedName(note), QStringLiteral("Typed in the library window"));
    controller->showWindow();
    QCOMPARE(nameEditor(controller)->field()->text(), QStringLiteral("Typed in the library window"));

    QCOMPARE(OGEditWindowController::editWindowControllerForItemWithUUID(QStringLiteral("no-such-uuid")), nullptr);
}

void tst_OGEditWindowController::openingByUUIDOpensNothingWhenTheSaveFails()
{
    auto note = makeNote(QStringLiteral("Before"));
    QVERIFY(note);
    note->setValue(u"name", QStringLiteral("Unsaved"));
    QVERIFY(refuseItemUpdates());

    // The trigger makes the save of the main context fail, and the look-up must then give up: a
    // window opened now would show "Before" while the library window shows "Unsaved".
    QCOMPARE(OGEditWindowController::editWindowControllerForItemWithUUID(note->value(u"uuid").toString()), nullptr);
    QVERIFY(OGEditWindowController::openControllers().isEmpty());
    // The failed save must leave the pending change in the context, so the user's text is still
    // there for another attempt.
    QVERIFY(m_main->hasChanges());
    QCOMPARE(storedName(note), QStringLiteral("Before"));
}

void tst_OGEditWindowController::metadataStubFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("opens");
    // Shared start of the well-formed rows. Each row closes the plist element itself, since the
    // content between differs.
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    QTest::newRow("uuid") << header + "<dict><key>uuid</key><string>@UUID@</string></dict></plist>\n" << true;
    QTest::newRow("no uuid") << header + "<dict><key>name</key><string>Stub</string></dict></plist>\n" << false;
    QTest::newRow("unknown uuid") << header + "<dict><key>uuid</key><string>0000</string></dict></plist>\n" << false;
    // This row and the one after it carry the real UUID but not in a dictionary, so finding the
    // text somewhere in the file is not enough to open a window.
    QTest::newRow("array") << header + "<array><string>@UUID@</string></array></plist>\n" << false;
    QTest::newRow("not a property list") << QByteArray("uuid = @UUID@\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_OGEditWindowController::metadataStubFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, opens);
    auto note = makeNote(QStringLiteral("Stubbed"));
    QVERIFY(note);
    // The note's UUID exists only now, which is why the rows hold a placeholder. Rows without it
    // pass through unchanged.
    contents.replace("@UUID@", note->value(u"uuid").toString().toUtf8());
    const QString path = QDir::home().filePath(QStringLiteral("stub.varnothnote"));
    QFile file(path);
    // The rows write to the same path. Truncate keeps the tail of a longer earlier row from
    // staying behind a shorter one, which matters most for the empty row.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();

    OGEditWindowController* controller = OGEditWindowController::editWindowControllerForMetadataStubFile(path);
    QCOMPARE(controller != nullptr, opens);
    if (controller)
        QCOMPARE(controller->objectID(), note->objectID());
    // A file that does not exist gives null like an unreadable one, also in the row where the stub
    // beside it opens.
    QCOMPARE(OGEditWindowController::editWindowControllerForMetadataStubFile(path + QStringLiteral(".missing")),
             nullptr);
}

void tst_OGEditWindowController::autosaveOffSavesDateModifiedSilently()
{
    setAutosaves(false);
    auto note = makeNote(QStringLiteral("Dated"));
    QVERIFY(note);
    OGEditWindowController* controller = open(note);
    QVERIFY(controller && !controller->autosaves());

    // A fixed moment in whole seconds: it differs from the time at which the note was made, and
    // there is no fraction that storage could round off before the comparison at the end.
    const QDateTime touched = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    controller->item()->setValue(u"dateModified", touched);
    // The two answers differ in meaning. canSave says that there is something to save;
    // shouldAutosave says that it may be saved without asking, which holds here although
    // autosaving is off, because dateModified alone changed.
    QVERIFY(controller->canSave());
    QVERIFY(controller->shouldAutosave());
    // Gives queued updates of the window's modified mark their chance to run. Without it the check
    // below could pass merely because nothing had happened yet.
    runEventLoopTurns();
    QVERIFY(!controller->window()->isWindowModified());

    DialogScript dialogs; // nothing may be asked
    // Turns null when the controller is destroyed, which is how the test sees that the close went
    // through to the end.
    QPointer<OGEditWindowController> guard(controller);
    // close() returns true at once since no sheet has to be answered first; compare the name
    // change in the next test, where it returns false.
    QVERIFY(controller->window()->close());
    QTRY_VERIFY(!guard);
    QVERIFY(dialogs.records().isEmpty());
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    QCOMPARE((*reader.existingObjectWithID(note->objectID()))->value(u"dateModified").toDateTime(), touched);
}

void tst_OGEditWindowController::autosaveOffAsksAboutANameChange()
{
    setAutosaves(false);
    auto note = makeNote(QStringLiteral("Named"));
    QVERIFY(note);
    OGEditWindowController* controller = open(note);
    QVERIFY(controller);
    QLineEdit* field = nameEditor(controller)->field();
    // The field keeps the focus and Return is not pressed, so the new text is still an uncommitted
    // edit when the checks below run.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Renamed"));
    // An uncommitted edit already counts, and marks the window.
    QVERIFY(controller->canSave());
    // With autosaving off a changed name needs the user's consent, unlike the date alone in the
    // test before.
    QVERIFY(!controller->shouldAutosave());
    QTRY_VERIFY(controller->window()->isWindowModified());

    DialogScript dialogs;
    dialogs.answer("Cancel");
    // The close is refused while the sheet is up. Its answer arrives later through the event loop,
    // so the checks that follow have to wait for it.
    QVERIFY(!controller->window()->close());
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::AlertSheet);
    QCOMPARE(dialogs.records().at(0).window.data(), controller->window());
    QCOMPARE(dialogs.records().at(0).message,
             QStringLiteral("Do you want to save changes to this item before closing?"));
    QCOMPARE(dialogs.records().at(0).informativeText, QStringLiteral("If you don't save, your changes will be lost."));
    QCOMPARE(dialogs.records().at(0).buttons, (QStringList{"Save", "Don't Save", "Cancel"}));
    // Cancel is complete only when the sheet has left the window; the visibility and the stored
    // name are checked after that.
    QTRY_VERIFY(!ui::Sheet::attachedSheet(controller->window()));
    QVERIFY(controller->window()->isVisible());
    QCOMPARE(storedName(note), QStringLiteral("Named"));
}

void tst_OGEditWindowController::saveSheetAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("stored");
    QTest::newRow("Save") << "Save" << true << "Changed";
    QTest::newRow("Don't Save") << "Don't Save" << true << "Original";
    QTest::newRow("Cancel") << "Cancel" << false << "Original";
}

void tst_OGEditWindowController::saveSheetAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(QString, stored);
    setAutosaves(false);
    auto note = makeNote(QStringLiteral("Original"));
    QVERIFY(note);
    // A guarded pointer, because in two of the three rows the controller is destroyed by the
    // answer.
    QPointer<OGEditWindowController> controller = open(note);
    QVERIFY(controller);
    controller->item()->setValue(u"name", QStringLiteral("Changed"));

    DialogScript dialogs;
    // A function is used in place of a plain button title so that the window can be captured while
    // the sheet is still on it; the click comes after the capture.
    dialogs.answer([&answer](QDialog* sheet) {
        Screenshot::writeWindow(sheet->parentWidget() ? sheet->parentWidget()->window() : sheet,
                                QStringLiteral("edit-window-save-sheet"));
        if (auto* box = qobject_cast<ui::AlertBox*>(sheet); box && box->buttonWithTitle(answer))
            box->buttonWithTitle(answer)->click();
    });
    controller->window()->close();
    QVERIFY(dialogs.waitForDialogs(1));
    // In the Cancel row this holds from the start, as the controller exists before the answer too.
    // The wait for the sheet to go, in the branch below, is what makes that row's checks come
    // after the answer.
    QTRY_COMPARE(!controller, closes);
    if (!closes) {
        QTRY_VERIFY(!ui::Sheet::attachedSheet(controller->window()));
        QVERIFY(controller->window()->isVisible());
        // The change made before the sheet is still unsaved after Cancel, so the window must keep
        // its mark.
        QVERIFY(controller->window()->isWindowModified());
    }
    QCOMPARE(storedName(note), stored);
}

void tst_OGEditWindowController::quittingWithOneWindowGoesStraightToItsSheet()
{
    setAutosaves(false);
    auto note = makeNote(QStringLiteral("Alone"));
    QVERIFY(note);
    QPointer<OGEditWindowController> controller = open(note);
    controller->item()->setValue(u"name", QStringLiteral("Alone, edited"));

    DialogScript dialogs;
    dialogs.answer("Save");
    Error error;
    // TerminateLater means that the decision is left to the sheet. The final word comes through
    // the reply handler, so the test waits for m_replies and not for this return value.
    QCOMPARE(OGEditWindowController::applicationShouldTerminate(&error),
             OGEditWindowController::TerminateReply::TerminateLater);
    QTRY_COMPARE(m_replies, QList<bool>{true});
    // One record in all shows that no summary alert came before the sheet.
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::AlertSheet);
    QTRY_VERIFY(!controller);
    QCOMPARE(storedName(note), QStringLiteral("Alone, edited"));
}

void tst_OGEditWindowController::quittingWithTwoWindowsAsksForAReviewFirst_data()
{
    QTest::addColumn<QString>("choice");
    // The enum value travels as an int, since that needs no meta-type registration; the test casts
    // the actual answer the same way.
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("sheets");
    // Two sheets, one for each edited window. The other rows decide in the summary alert and show
    // none.
    QTest::newRow("Review Changes...") << "Review Changes..."
                                       << int(OGEditWindowController::TerminateReply::TerminateLater) << 2;
    QTest::newRow("Discard Changes") << "Discard Changes" << int(OGEditWindowController::TerminateReply::TerminateNow)
                                     << 0;
    QTest::newRow("Cancel") << "Cancel" << int(OGEditWindowController::TerminateReply::TerminateCancel) << 0;
}

void tst_OGEditWindowController::quittingWithTwoWindowsAsksForAReviewFirst()
{
    QFETCH(QString, choice);
    QFETCH(int, reply);
    QFETCH(int, sheets);
    setAutosaves(false);
    auto first = makeNote(QStringLiteral("One"));
    auto second = makeNote(QStringLiteral("Two"));
    auto third = makeNote(QStringLiteral("Untouched"));
    QVERIFY(first && second && third);
    open(first)->item()->setValue(u"name", QStringLiteral("One, edited"));
    open(second)->item()->setValue(u"name", QStringLiteral("Two, edited"));
    // A third window without changes. It must not be counted, so the message below speaks of 2
    // items with three windows open.
    open(third);

    DialogScript dialogs;
    dialogs.answer(choice);
    // Answers are used up in the order queued: first the summary's button, then one per sheet.
    // With "Review Changes..." that makes three dialogs, with the other choices one.
    for (int i = 0; i < sheets; ++i)
        dialogs.answer("Don't Save");
    Error error;
    QCOMPARE(int(OGEditWindowController::applicationShouldTerminate(&error)), reply);
    QVERIFY(dialogs.waitForDialogs(1 + sheets));
    const DialogScript::Record& summary = dialogs.records().at(0);
    QCOMPARE(summary.kind, ui::DialogKind::ModalAlert);
    QCOMPARE(summary.message, QStringLiteral("You have 2 items with unsaved changes. Do you want to review these "
                                             "changes before quitting?"));
    QCOMPARE(summary.informativeText,
             QStringLiteral("If you don't review your edited items, all your changes will be lost."));
    QCOMPARE(summary.buttons, (QStringList{"Review Changes...", "Discard Changes", "Cancel"}));
    if (sheets) {
        QTRY_COMPARE(m_replies, QList<bool>{true});
        // The window without changes was never asked about, and stays.
        QCOMPARE(OGEditWindowController::openControllers().size(), 1);
    } else {
        // When the answer is given by the return value the handler must stay silent, or the
        // application would be told twice.
        QVERIFY(m_replies.isEmpty());
        // Neither discarding nor cancelling closes windows here; discarding leaves the changes
        // unsaved and lets the application end.
        QCOMPARE(OGEditWindowController::openControllers().size(), 3);
    }
    QCOMPARE(storedName(first), QStringLiteral("One"));
}

void tst_OGEditWindowController::cancellingTheReviewCancelsQuitting()
{
    setAutosaves(false);
    auto first = makeNote(QStringLiteral("One"));
    auto second = makeNote(QStringLiteral("Two"));
    open(first)->item()->setValue(u"name", QStringLiteral("One, edited"));
    open(second)->item()->setValue(u"name", QStringLiteral("Two, edited"));

    DialogScript dialogs;
    // One cancelled sheet ends the whole review, even after an earlier one was answered with Save.
    dialogs.answer("Review Changes...").answer("Save").answer("Cancel");
    Error error;
    QCOMPARE(OGEditWindowController::applicationShouldTerminate(&error),
             OGEditWindowController::TerminateReply::TerminateLater);
    QTRY_COMPARE(m_replies, QList<bool>{false});
    // The review must be marked as finished after a cancel as well as after a completed one.
    QVERIFY(!OGEditWindowController::isReviewingChanges());
    // The first answer stands; the cancelled window keeps its changes, open.
    QCOMPARE(OGEditWindowController::openControllers().size(), 1);
    QVERIFY(OGEditWindowController::openControllers().first()->canSave());
    // Adds two truth values: 1 means that exactly one of the names was saved. Written this way the
    // test does not depend on which window is reviewed first.
    QCOMPARE(storedName(first).endsWith(QStringLiteral(", edited")) + storedName(second).endsWith(", edited"), 1);
}

void tst_OGEditWindowController::failedSaveInTheReviewAsksAgain()
{
    setAutosaves(false);
    auto note = makeNote(QStringLiteral("Stuck"));
    QVERIFY(note);
    QPointer<OGEditWindowController> controller = open(note);
    controller->item()->setValue(u"name", QStringLiteral("Stuck, edited"));
    QVERIFY(refuseItemUpdates());

    DialogScript dialogs;
    // Three dialogs in turn: the sheet, whose Save fails on the trigger, then the error alert,
    // then the sheet again. Don't Save is the way out, as a second Save would fail in the same
    // way.
    dialogs.answer("Save").answer(ui::Alert::FirstButtonReturn).answer("Don't Save");
    Error error;
    QCOMPARE(OGEditWindowController::applicationShouldTerminate(&error),
             OGEditWindowController::TerminateReply::TerminateLater);
    // One reply after all three dialogs: the failed save by itself neither allows nor cancels
    // quitting.
    QTRY_COMPARE(m_replies, QList<bool>{true});
    QCOMPARE(dialogs.records().size(), 3);
    QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::AlertSheet);
    QCOMPARE(dialogs.records().at(1).kind, ui::DialogKind::ModalAlert); // the save error
    QCOMPARE(dialogs.records().at(2).kind, ui::DialogKind::AlertSheet);
    // The repeated sheet must hang on the same window, whose item is still the unsaved one.
    QCOMPARE(dialogs.records().at(2).window, dialogs.records().at(0).window);
    QTRY_VERIFY(!controller);
    QCOMPARE(storedName(note), QStringLiteral("Stuck"));
}

// Every window with changes is asked about, the minimised and the hidden
// ones too, each restored before its sheet shows: a review of the visible
// windows alone would lose their changes at quit.
void tst_OGEditWindowController::reviewRestoresMinimisedAndHiddenWindows()
{
    setAutosaves(false);
    auto minimised = makeNote(QStringLiteral("Minimised"));
    auto hidden = makeNote(QStringLiteral("Hidden"));
    OGEditWindowController* a = open(minimised);
    OGEditWindowController* b = open(hidden);
    a->item()->setValue(u"name", QStringLiteral("Minimised, edited"));
    b->item()->setValue(u"name", QStringLiteral("Hidden, edited"));
    a->window()->showMinimized();
    b->window()->hide();
    // Minimising goes through the window system and may take effect later. Starting the review too
    // early could find the window not yet minimised and prove nothing.
    QTRY_VERIFY(a->window()->isMinimized());

    QStringList shownWhenAsked;
    // Records the title only if the window is on screen at the moment its sheet asks, then saves.
    // A window asked about while still hidden or minimised is missing from the list, and the
    // comparison below fails.
    const auto saveVisible = [&shownWhenAsked](QDialog* sheet) {
        QWidget* window = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
        if (window && window->isVisible() && !window->isMinimized())
            shownWhenAsked.append(window->windowTitle());
        if (auto* box = qobject_cast<ui::AlertBox*>(sheet); box && box->buttonWithTitle(QStringLiteral("Save")))
            box->buttonWithTitle(QStringLiteral("Save"))->click();
    };
    DialogScript dialogs;
    dialogs.answer("Review Changes...").answer(saveVisible).answer(saveVisible);
    Error error;
    QCOMPARE(OGEditWindowController::applicationShouldTerminate(&error),
             OGEditWindowController::TerminateReply::TerminateLater);
    QTRY_COMPARE(m_replies, QList<bool>{true});
    // Sorted because the order in which windows are reviewed is not part of what is tested.
    shownWhenAsked.sort();
    // The titles carry the edited names, so they follow the item's change before it is saved.
    QCOMPARE(shownWhenAsked, (QStringList{"Hidden, edited[*]", "Minimised, edited[*]"}));
    QCOMPARE(storedName(minimised), QStringLiteral("Minimised, edited"));
    QCOMPARE(storedName(hidden), QStringLiteral("Hidden, edited"));
}

void tst_OGEditWindowController::autosavingWindowsAreSavedAtQuit()
{
    auto note = makeNote(QStringLiteral("Quiet"));
    QPointer<OGEditWindowController> controller = open(note);
    QVERIFY(controller->autosaves());
    controller->item()->setValue(u"name", QStringLiteral("Quiet, edited"));
    // An autosaving window shows no mark although its item has just changed, since the user has
    // nothing to decide.
    QVERIFY(!controller->window()->isWindowModified());

    DialogScript dialogs;
    Error error;
    // The save happens inside the call, so TerminateNow can be returned at once and the stored
    // name checked without waiting. The window stays open, and the second half of the test goes on
    // with it.
    QCOMPARE(OGEditWindowController::applicationShouldTerminate(&error),
             OGEditWindowController::TerminateReply::TerminateNow);
    QCOMPARE(storedName(note), QStringLiteral("Quiet, edited"));

    // A failure cancels, and hands the error to the application.
    controller->item()->setValue(u"name", QStringLiteral("Quiet, again"));
    QVERIFY(refuseItemUpdates());
    // With a failed save quitting has to stop, since TerminateNow would lose the change.
    QCOMPARE(OGEditWindowController::applicationShouldTerminate(&error),
             OGEditWindowController::TerminateReply::TerminateCancel);
    QVERIFY(!error.isNull());
    QVERIFY(dialogs.records().isEmpty());
}

void tst_OGEditWindowController::deletionElsewhereClosesTheWindow()
{
    setAutosaves(false);
    auto note = makeNote(QStringLiteral("Doomed"));
    auto other = makeNote(QStringLiteral("Spared"));
    QPointer<OGEditWindowController> controller = open(note);
    QPointer<OGEditWindowController> spared = open(other);
    // Unsaved changes in the window do not keep it: nothing is asked.
    controller->item()->setValue(u"name", QStringLiteral("Doomed, edited"));

    DialogScript dialogs;
    // Deletes the note in another context than the window's. The window can learn of it only from
    // the save on the next line, and hence the wait for it to go.
    m_main->deleteObject(note);
    QVERIFY(m_main->save());
    QTRY_VERIFY(!controller);
    // A window on an item that the same save did not touch has to stay.
    QVERIFY(spared);
    QVERIFY(dialogs.records().isEmpty());
    QCOMPARE(OGEditWindowController::openControllerForObjectID(note->objectID()), nullptr);
}

// Windows close and services stop while a worker saves the library in a
// loop. Each save waits at a gate, an observer called before those of the
// windows and services, until the main thread begins to take them down; the
// save then runs on into their observers while they go, the windows' context
// listeners waiting for the main thread to merge. Ending each observation
// waits for its call in progress, and a listener's wait ends when the
// listener goes: nothing is called once gone (ASan would see it) and nothing
// waits forever.
void tst_OGEditWindowController::windowsAndServicesGoWhileAWorkerSaves()
{
    // Each round uses two notes of its own, laid out in pairs: notes[2 * round] is renamed and
    // notes[2 * round + 1] is deleted. Round 3 thus takes notes 6 and 7, and twelve rounds need
    // 24.
    constexpr int Rounds = 12;
    setAutosaves(false);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("siteContent"))));
    const auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    // The worker gets object IDs instead of the objects, which belong to the main context, and
    // looks them up in its own context.
    QList<ManagedObjectID> updated, deleted;
    QList<std::shared_ptr<OGItem>> notes;
    for (int round = 0; round < Rounds; ++round) {
        auto kept = makeNote(QStringLiteral("Kept %1").arg(round));
        auto doomed = makeNote(QStringLiteral("Doomed %1").arg(round));
        QVERIFY(kept && doomed);
        notes << kept << doomed;
        updated << kept->objectID();
        deleted << doomed->objectID();
    }

    // The hand-over between the two threads, in the order of one round: the main thread releases
    // save, the worker's observer releases inObservers and waits on closing, the main thread
    // releases closing, and the worker releases saved after its save has returned.
    struct Gate
    {
        QSemaphore save, inObservers, closing, saved;
        std::atomic<bool> armed = false;
        std::atomic<bool> stop = false;
        std::atomic<int> saves = 0;
    };
    // Shared, because the observer and the worker each keep a copy and may run on while this
    // function is leaving.
    auto gate = std::make_shared<Gate>();
    // Registered before the windows and services are made, so that it is called ahead of their
    // observers and can hold the save there.
    ObserverToken gateObservation = ManagedObjectContext::addDidSaveObserver([gate](const SaveNotificationRef&) {
        // Tests and clears the flag in one atomic step, so an armed save is held once. Saves that
        // find the flag clear, such as those made while no round is under way, pass straight
        // through.
        if (!gate->armed.exchange(false))
            return;
        gate->inObservers.release();
        gate->closing.acquire();
    });
    std::unique_ptr<QThread> worker(QThread::create([&, gate] {
        // Made inside the worker, so the context is created, used and destroyed on one thread.
        OGManagedObjectContext context(coordinator);
        for (int round = 0; round < Rounds; ++round) {
            gate->save.acquire();
            // Checked after the wait and not before it: a worker being stopped is woken through
            // this same semaphore.
            if (gate->stop)
                return;
            if (auto kept = context.existingObjectWithID(updated[round]))
                (*kept)->setValue(u"name", QStringLiteral("Renamed by the worker"));
            if (auto doomed = context.existingObjectWithID(deleted[round]))
                context.deleteObject(*doomed);
            // Set right before the save, as the observer looks at it during that save.
            gate->armed = true;
            if (context.save())
                ++gate->saves;
            // Released after a failed save too, or the main thread would wait its full time; the
            // count of successful saves shows the failure at the end.
            gate->saved.release();
        }
    }));
    // Runs on early returns from failed checks as well. The worker refers to locals of this
    // function, and a QThread must not be destroyed while running, so it has to be finished first.
    // Being declared after the worker, the guard runs before the worker is destroyed. Rounds
    // permits are enough, because the worker takes at most one of each semaphore per round. The
    // observation ends last, when no save of the worker can be inside it.
    const auto stopWorker = qScopeGuard([&] {
        gate->stop = true;
        gate->save.release(Rounds);
        gate->closing.release(Rounds);
        // The worker may wait for a merge on this thread.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000);
        gateObservation.reset();
    });
    worker->start();

    for (int round = 0; round < Rounds; ++round) {
        QPointer<OGEditWindowController> kept = open(notes[2 * round]);
        QPointer<OGEditWindowController> doomed = open(notes[2 * round + 1]);
        QVERIFY(kept && doomed);
        // New services for each round, with files named after the round, so nothing is carried
        // over from the services just taken down.
        auto state = std::make_unique<OGStateManager>(scratch.filePath(QStringLiteral("State %1.plist").arg(round)));
        auto metadata =
            OGMetadataCoordinator::create(scratch.filePath(QStringLiteral("Metadata %1").arg(round)), coordinator);
        QVERIFY(metadata);
        metadata->startup();
        OGWebsiteExporter::Configuration configuration;
        configuration.coordinator = coordinator;
        configuration.siteContentFolder = scratch.filePath(QStringLiteral("siteContent"));
        // A program that does nothing and reports success takes the place of the index tool, so
        // the exporter can start without building an index.
        configuration.indexToolPath = QStringLiteral("/bin/true");
        auto exporter = std::make_unique<OGWebsiteExporter>(configuration);
        QVERIFY(exporter->changeWebsiteExporterLocation(scratch.filePath(QStringLiteral("Site %1").arg(round))));
        QVERIFY(exporter->startupWithOptions(OGWebsiteExporter::NoOptions));

        // From here the worker saves into the observers of this round's windows and services.
        gate->save.release();
        // Listeners of this thread called before the gate wait for it to merge.
        QTRY_VERIFY_WITH_TIMEOUT(gate->inObservers.available() > 0, 60000);
        // Cannot block: this thread alone takes from inObservers, and the line above has seen a
        // permit. Waiting with acquire alone would stop the event loop, and with it the merges the
        // worker may be waiting for.
        gate->inObservers.acquire();
        // Released before the first window closes, so that the save and the closing really
        // overlap; releasing it afterwards would let the observers go while the worker stood
        // still.
        gate->closing.release();
        OGEditWindowController::closeAllWindowsWithoutAsking();
        // Both must be gone as soon as the call returns, with no turn of the event loop in
        // between.
        QVERIFY(!kept && !doomed);
        exporter->shutdown();
        exporter.reset();
        metadata->stop();
        metadata.reset();
        state.reset();
        // The worker must be through with its save before the next round opens windows, or two
        // rounds would mix.
        QTRY_VERIFY_WITH_TIMEOUT(gate->saved.available() > 0, 60000);
        gate->saved.acquire();
    }
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000);
    // All twelve saves must have succeeded, so taking down the observers did not make one fail.
    QCOMPARE(gate->saves.load(), Rounds);
    // Merges the worker's saves queued for listeners that are gone find nothing to do.
    QCoreApplication::processEvents();
    for (int round = 0; round < Rounds; ++round) {
        QCOMPARE(storedName(notes[2 * round]), QStringLiteral("Renamed by the worker"));
        QCOMPARE(storedName(notes[2 * round + 1]), QStringLiteral("<gone>"));
    }
}

void tst_OGEditWindowController::frameComesBackFromTheStateFile()
{
    auto note = makeNote(QStringLiteral("Framed"));
    const QString uuid = note->value(u"uuid").toString();
    OGEditWindowController* controller = open(note);
    const QRect frame(60, 70, 430, 310);
    controller->window()->setGeometry(frame);
    // The window system may apply the geometry later or adjust it; closing sooner could store
    // another frame.
    QTRY_COMPARE(controller->window()->geometry(), frame);
    Screenshot::writeWindow(controller->window(), QStringLiteral("edit-window"));
    controller->closeWithoutAsking();
    // The first controller is destroyed before the state file is read and the item opened again,
    // so the second window cannot get its frame from the first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The state file, read by a reader nobody here wrote.
    OGStateManager& state = OGStateManager::sharedStateManager();
    // Writes the file now, as the Python process below reads it from disk.
    state.writeStoreDictionary();
    QProcess python;
    // With -c the arguments after the script become argv[1], the file's path, and argv[2], the
    // item's UUID. The attribute's name is put into the script text itself through %1.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                 "print(d[sys.argv[2]]['%1'])")
                      .arg(OGStateStandaloneEditorWindowFrameAttribute),
                  state.storePath(), uuid});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    const QString saved = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    // The text begins with x, y, width and height. The blank after 310 is part of the check:
    // without it 3100 would pass as well.
    QVERIFY2(saved.startsWith(QStringLiteral("60 70 430 310 ")), qPrintable(saved));

    OGEditWindowController* again = open(note);
    QVERIFY(again);
    QTRY_COMPARE(again->window()->geometry(), frame);
}

void tst_OGEditWindowController::zoomWithoutIdealSizeUsesTheDefaultFrame()
{
    auto note = makeNote(QStringLiteral("Zoomed"));
    OGEditWindowController* controller = open(note);
    const QRect defaultFrame(0, 0, 700, 500);
    // The test editor's ideal size is the size its view had when it loaded.
    const QSizeF ideal = controller->editViewController()->idealFrameSize();
    // Makes sure that the first half takes the path with an ideal size; with an empty one the
    // frame would come from the default instead.
    QVERIFY(!ideal.isEmpty());
    controller->window()->setGeometry(20, 30, 600, 420);
    QTRY_COMPARE(controller->window()->geometry(), QRect(20, 30, 600, 420));
    const QSize view = controller->editViewController()->view()->size();
    const QRect zoomed = controller->standardFrame(defaultFrame);
    QCOMPARE(zoomed.topLeft(), QPoint(20, 30));
    // The window grows by what the view lacks, so everything around the view keeps its size. With
    // a view 580 wide and an ideal width of 640, a window 600 wide becomes 600 + 640 - 580 = 660.
    QCOMPARE(zoomed.width(), 600 + qRound(ideal.width()) - view.width());
    QCOMPARE(zoomed.height(), 420 + qRound(ideal.height()) - view.height());

    // A view without ideal size: the default frame.
    class NoIdealSize : public NameEditor
    {
    public:
        using NameEditor::NameEditor;
        QSizeF idealFrameSize() const override { return {0, 0}; }
    };
    OGEditViewController::registerControllerClass(
        QStringLiteral("NoIdealSize"), [](const QVariantMap& configuration) { return new NoIdealSize(configuration); });
    // Replaces the registry, so the next window opened gets the editor without ideal size.
    OGEditViewController::setRegistryForTesting({EditWindowTestEditor::registryEntry(QStringLiteral("NoIdealSize"))});
    auto other = makeNote(QStringLiteral("No ideal size"));
    OGEditWindowController* plain = open(other);
    // Put back as soon as the window has its editor, which leaves the usual test editor in place
    // for later tests even if the comparison below fails.
    OGEditViewController::setRegistryForTesting({EditWindowTestEditor::registryEntry()});
    QCOMPARE(plain->standardFrame(defaultFrame), defaultFrame);
}

void tst_OGEditWindowController::newWindowsOpenWholeOnTheScreen_data()
{
    QTest::addColumn<QSizeF>("ideal");
    QTest::addColumn<bool>("cascaded");
    // Much taller than a screen but of ordinary width, so fitting must limit the height.
    QTest::newRow("a PDF as tall as its pages, from the library window") << QSizeF(632, 13887) << true;
    QTest::newRow("wider and taller than the screen, from the library window") << QSizeF(9000, 7000) << true;
    // A default-made QSizeF is invalid and counts as empty, which leads to the default window size
    // in the checks below.
    QTest::newRow("no ideal size, from the library window") << QSizeF() << true;
    QTest::newRow("a PDF as tall as its pages, no window shown") << QSizeF(632, 13887) << false;
    QTest::newRow("no ideal size, no window shown") << QSizeF() << false;
}

// A new window opens at a sensible size, whole on the screen with its title
// bar, cascaded from the window the user works in, or centred without one;
// never at the screen's corner, never shrunk to its minimum size.
void tst_OGEditWindowController::newWindowsOpenWholeOnTheScreen()
{
    QFETCH(QSizeF, ideal);
    QFETCH(bool, cascaded);
    // Static, because a local class cannot read the automatic variables of the function around it.
    // It is set again for each row, before the window is built.
    static QSizeF idealSize;
    idealSize = ideal;
    class IdealSized : public NameEditor
    {
    public:
        using NameEditor::NameEditor;
        QSizeF idealFrameSize() const override { return idealSize; }
    };
    OGEditViewController::registerControllerClass(
        QStringLiteral("IdealSized"), [](const QVariantMap& configuration) { return new IdealSized(configuration); });
    OGEditViewController::setRegistryForTesting({EditWindowTestEditor::registryEntry(QStringLiteral("IdealSized"))});
    // A guard instead of a plain call at the end, since a failed check leaves the function early
    // and later tests need the usual editor.
    const auto restoreRegistry =
        qScopeGuard([] { OGEditViewController::setRegistryForTesting({EditWindowTestEditor::registryEntry()}); });

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    std::unique_ptr<QWidget> library;
    // The window to cascade from must be the active one, so the test waits until ui::mainWindow()
    // returns it. Without this the new window could be centred and the cascaded rows would test
    // the wrong case.
    if (cascaded) {
        library = std::make_unique<QWidget>();
        library->setGeometry(available.x() + 90, available.y() + 70, 800, 560);
        library->show();
        QApplication::setActiveWindow(library.get());
        QVERIFY(QTest::qWaitForWindowActive(library.get()));
        QTRY_COMPARE(ui::mainWindow(), library.get());
    }

    auto note = makeNote(QStringLiteral("Placed"));
    OGEditWindowController* controller = open(note);
    QVERIFY(controller);
    QWidget* window = controller->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Screenshot::writeWindow(window, QStringLiteral("edit-window-placed"));
    // The frame includes the title bar, which geometry() leaves out; that part has to be on the
    // screen too.
    const QRect frame = window->frameGeometry();
    QVERIFY2(
        available.contains(frame),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    QVERIFY(frame.topLeft() != available.topLeft());
    QVERIFY(window->width() > window->minimumWidth());
    QVERIFY(window->height() > window->minimumHeight());
    QVERIFY(window->width() >= 400);
    QVERIFY(window->height() >= 300);
    if (ideal.isEmpty())
        QCOMPARE(window->size(), OGEditWindowController::DefaultWindowSize);
    else
        // As much of the document as the screen can show.
        QVERIFY(window->height() >= available.height() * 3 / 4);
    if (cascaded) {
        // Below and to the right of the library window, unless the screen's
        // edge pushed it back.
        const QPoint cascade = library->geometry().topLeft() + QPoint(WindowCascadeOffset, WindowCascadeOffset);
        // Either the cascade position holds exactly, or the frame touches the right edge of the
        // available area. The next line allows the same for the bottom, which is where the tall
        // documents end up.
        QVERIFY(window->geometry().left() == cascade.x() || frame.right() == available.right());
        QVERIFY(window->geometry().top() == cascade.y() || frame.bottom() == available.bottom());
    } else {
        // Two pixels of tolerance, because halving odd widths and frame margins rounds.
        QVERIFY(std::abs(frame.center().x() - available.center().x()) <= 2);
        QVERIFY(std::abs(frame.center().y() - available.center().y()) <= 2);
    }

    // Zooming a tall document stays on the screen too.
    controller->zoom();
    QVERIFY(available.contains(window->frameGeometry()));
}

void tst_OGEditWindowController::toolbarFlagLabelAndLabelMenu()
{
    auto note = makeNote(QStringLiteral("Flaggable"));
    OGEditWindowController* controller = open(note);
    QVERIFY(controller->toolbar());
    // Checks the first two identifiers and their order; what follows them in the toolbar is left
    // open.
    QCOMPARE(controller->itemIdentifiers().mid(0, 2),
             (QStringList{OGEditWindowController::LabelPopUpToolbarItemIdentifier,
                          OGEditWindowController::MarkAsFlaggedToolbarItemIdentifier}));
    auto* labels = qobject_cast<OGPopUpToolbarItem*>(
        controller->itemWithIdentifier(OGEditWindowController::LabelPopUpToolbarItemIdentifier));
    // A failed cast gives null, so this covers both the kind of toolbar item and the kind of menu
    // it opens.
    QVERIFY(labels && qobject_cast<OGLabelMenu*>(labels->popUpMenu()));
    // The configuration names an image no theme has: ours stands in.
    QVERIFY(!labels->icon().isNull());
    OGToolbarItem* flag = controller->itemWithIdentifier(OGEditWindowController::MarkAsFlaggedToolbarItemIdentifier);
    QVERIFY(flag);
    QCOMPARE(flag->label(), QStringLiteral("Flag"));
    // The flag is changed on the window's own copy of the item, without a save. The label has to
    // follow by itself, and the waits allow for an update through the event loop.
    std::dynamic_pointer_cast<OGItem>(controller->item())->setFlagged(true);
    QTRY_COMPARE(flag->label(), QStringLiteral("Unflag"));
    std::dynamic_pointer_cast<OGItem>(controller->item())->setFlagged(false);
    QTRY_COMPARE(flag->label(), QStringLiteral("Flag"));
}

void tst_OGEditWindowController::closeScriptCommand_data()
{
    using Options = OGEditWindowController::SaveOptions;
    QTest::addColumn<int>("option"); // -1: none given
    QTest::addColumn<bool>("autosaves");
    QTest::addColumn<QString>("sheetAnswer"); // empty: no sheet
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("stored");
    QTest::newRow("yes") << int(Options::Yes) << false << "" << 0 << true << "Changed";
    QTest::newRow("no") << int(Options::No) << false << "" << 0 << true << "Original";
    // The ask rows with autosaving on show that an explicit request for the sheet outweighs the
    // setting; only with no option given does the setting decide, as in the last two rows.
    QTest::newRow("ask, Save") << int(Options::Ask) << true << "Save" << 0 << true << "Changed";
    QTest::newRow("ask, Don't Save") << int(Options::Ask) << true << "Don't Save" << 0 << true << "Original";
    // Cancel is the answer that leaves the window open, and the script then hears a number other
    // than 0.
    QTest::newRow("ask, Cancel") << int(Options::Ask) << false << "Cancel" << -128 << false << "Original";
    QTest::newRow("none, autosaving") << -1 << true << "" << 0 << true << "Changed";
    QTest::newRow("none, asking, Cancel") << -1 << false << "Cancel" << -128 << false << "Original";
}

void tst_OGEditWindowController::closeScriptCommand()
{
    QFETCH(int, option);
    QFETCH(bool, autosaves);
    QFETCH(QString, sheetAnswer);
    QFETCH(int, errorNumber);
    QFETCH(bool, closes);
    QFETCH(QString, stored);
    setAutosaves(autosaves);
    auto note = makeNote(QStringLiteral("Original"));
    QPointer<OGEditWindowController> controller = open(note);
    controller->item()->setValue(u"name", QStringLiteral("Changed"));

    DialogScript dialogs;
    // With no answer queued, the count of records below also proves that no sheet was shown.
    if (!sheetAnswer.isEmpty())
        dialogs.answer(sheetAnswer);
    // Empty until the handler is called, which tells a call with 0 from no call at all.
    std::optional<int> heard;
    // Turns the table's -1 into no option, and other values back into the enum they came from.
    controller->handleCloseScriptCommand(option < 0 ? std::nullopt
                                                    : std::optional(OGEditWindowController::SaveOptions(option)),
                                         [&heard](int number, const QString&) { heard = number; });
    // The reply may come only after the sheet has been answered, so the test waits here before it
    // reads the number.
    QTRY_VERIFY(heard.has_value());
    QCOMPARE(*heard, errorNumber);
    QCOMPARE(dialogs.records().size(), sheetAnswer.isEmpty() ? 0 : 1);
    // The controller may outlive the reply by some turns of the event loop, so its end is waited
    // for separately.
    QTRY_COMPARE(!controller, closes);
    QCOMPARE(storedName(note), stored);
}

VARNOTH_TEST_MAIN(tst_OGEditWindowController)
#include "tst_OGEditWindowController.moc"
