// What scripts see of the running application, in process on a real library:
// its library, trash and selection, its windows front to back, an item shown
// in an editor window of its own named as that window's item, and the bus's
// lifetime around start-up and quit (with a recording bus in place of the
// session bus).
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGScriptingService.h"

#include "ApplicationRelaunch.h"
#include "editors/OGEditWindowController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGScriptingDictionary.h"
#include "platform/core/NotificationCenter.h"
#include "platform/scripting/OGManagedScriptContainer.h"
#include "platform/scripting/SpecifierEvaluator.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGManagedSearchIndex.h"
#include "support/ExpectedAssertions.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTest>

using namespace objectstore;
using namespace scripting;

namespace {

// Raises the window, asks for activation and waits until it is active or Qt's default timeout
// passes, when it returns false. Tests of focus and window order wrap it in QVERIFY, since both
// depend on which window was last activated.
bool activate(QWidget* window)
{
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// A bus that records what the service asks of it, and what the library
// looked like at each call.
struct RecordingBus : OGScriptingService::Bus
{
    // Kept apart from the bus because the factory hands each bus away in a unique_ptr; the test
    // reads the calls here without holding the bus itself.
    struct Log
    {
        QStringList calls;
        // The answer start() gives. A test that wants a failing bus sets this before the
        // application starts.
        bool succeed = true;
    };
    explicit RecordingBus(Log& log) : log(log) {}
    bool start(const QString& dataFolder) override
    {
        // Records the last folder name alone, so a data folder of /a/b/Library is logged as "start
        // Library". The call is logged before the result is returned, so a failed start counts as
        // a call too.
        log.calls.append(QStringLiteral("start %1").arg(QDir(dataFolder).dirName()));
        return log.succeed;
    }
    void stop() override
    {
        // Read at the moment of the call, so the log shows whether the bus was stopped before or
        // after the library's lock was let go.
        const bool libraryOpen = OGApplicationDataLock::isHeld();
        log.calls.append(libraryOpen ? QStringLiteral("stop, library open") : QStringLiteral("stop, library closed"));
    }
    Log& log;
};

} // namespace

// Qt Test runs each private slot below the first four as a test, with init() before it and
// cleanup() after it. Because the Q_OBJECT class sits in a .cpp file, its moc output has to be
// included at the end.
class tst_ApplicationScripting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void loadUIMakesTheContainerOverTheMainContext();
    void libraryAndTrash();
    void everyPropertyReadsAndWritableOnesWriteBack();
    void selectionFollowsTheFocusedList();
    void windowsFrontToBack();
    void itemInItsOwnWindowIsThatWindowsItem();
    void busRunsFromStartUpUntilQuit();
    void busThatFailsLeavesTheApplicationRunning();

private:
    // Looked up afresh at each use: relaunch() destroys the shared controller between tests, so a
    // stored pointer would dangle.
    OGMainWindowController* mainWindow() const { return OGMainWindowController::sharedMainWindowController(); }
    ManagedObjectContext* context() const { return m_controller->managedObjectContext(); }
    // Parses the text, then evaluates it. A specifier that can't be parsed and one that finds
    // nothing both come back as a ScriptError, so a bare QVERIFY(!get(...)) does not tell them
    // apart. Needs a controller that has been started.
    std::expected<ScriptValue, ScriptError> get(const QString& text)
    {
        auto specifier = Specifier::parse(text);
        if (!specifier)
            return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
        return m_controller->scripting()->evaluator().evaluate(*specifier);
    }
    std::shared_ptr<OGNote> makeNote(const QString& name)
    {
        auto note = std::dynamic_pointer_cast<OGNote>(context()->insertNewObject(QStringLiteral("Note")));
        note->setName(name);
        // Qt's checks leave their function with a plain return, which would not compile in a
        // function that returns a value, hence the void lambda. Leaving the lambda does not leave
        // makeNote(), so the note is returned even when the save fails.
        [&] { QVERIFY_OK(context()->save()); }();
        return note;
    }
    void startController();
    void resetServices();

    std::unique_ptr<OGApplicationController> m_controller;
    RecordingBus::Log m_busLog;
    TestServices m_perTest;
    std::optional<OGApplicationServices> m_services;
    // Declared last, so it is destroyed first: the library and interchange services it holds go
    // before m_services.
    ApplicationRelaunch m_launch;
};

void tst_ApplicationScripting::initTestCase()
{
    // Made once for all the tests; what belongs to a single launch is renewed by resetServices()
    // instead.
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Application);
    // The handler does nothing, so when the application calls it the test process carries on.
    OGApplicationController::setTerminateHandler([] {});
}

void tst_ApplicationScripting::cleanupTestCase()
{
    resetServices();
}

// Runs twice between two tests, at the end of cleanup() and again at the start of init(), and once
// more after the last test. Relaunching must therefore work when nothing is open.
void tst_ApplicationScripting::resetServices()
{
    m_launch.relaunch();
}

void tst_ApplicationScripting::init()
{
    // Comes before the folder is removed, so that the window is closed and the library's lock
    // released while the files still exist.
    resetServices();
    const QString data = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    // Each test starts from an empty data folder. The result of the removal is not looked at; what
    // is checked is that the folder exists afterwards.
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    // Also sets succeed back to true, so a test that made the bus fail does not affect the next
    // one. The log is emptied in place and keeps its address.
    m_busLog = {};
    // Installed before any controller exists, so that the application started by the test gets the
    // recording bus from the outset.
    m_perTest.install(&OGScriptingService::setBusFactory,
                      [this](ScriptingEnvironment&) { return std::make_unique<RecordingBus>(m_busLog); });
}

// Takes the application through its launch calls in order, then brings the library window to the
// front. A check that fails here returns from this function only; the calling test goes on to its
// next line.
void tst_ApplicationScripting::startController()
{
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    // Start-up finishes in the event loop, after the call above has returned, so this has to wait
    // for it.
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(mainWindow());
    QVERIFY(activate(mainWindow()->window()));
}

void tst_ApplicationScripting::cleanup()
{
    OGEditWindowController::closeAllWindowsWithoutAsking();
    // Objects given to deleteLater() are normally destroyed only once control is back in the event
    // loop. Sending those events here destroys them while the controller still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Null when the test reset the controller itself. A test may also have terminated it already,
    // so applicationWillTerminate() has to bear a second call.
    if (m_controller) {
        m_controller->applicationWillTerminate();
        m_controller.reset();
    }
    // Ended only after the controller is gone, so that the test's own hooks are in place through
    // termination.
    m_perTest.end();
    resetServices();
}

void tst_ApplicationScripting::loadUIMakesTheContainerOverTheMainContext()
{
    QStringList steps;
    m_perTest.install(&OGApplicationController::setLoadUIStepObserver,
                      [&steps](const QString& step) { steps.append(step); });
    startController();
    // Only the first three steps and their order are fixed; steps added after "index" do not break
    // this.
    QCOMPARE(steps.mid(0, 3), (QStringList{"listener", "scriptContainer", "index"}));
    OGApplicationScripting* scripting = m_controller->scripting();
    QVERIFY(scripting);
    QCOMPARE(scripting->managedObjectContext(), context());
    OGManagedScriptContainer* container = scripting->scriptContainerProxy();
    QVERIFY(container && container->isValid());
    QCOMPARE(container->managedObjectContext(), context());
    for (const char* key : {"orderedDatabaseItems", "orderedLabels", "orderedTags", "orderedCollections"})
        QVERIFY2(container->isExposedScriptingKey(QString::fromLatin1(key)), key);
    // Compares addresses: the scripting must use the shared dictionary's own registry, not an
    // equal copy.
    QCOMPARE(&scripting->classRegistry(), &OGScriptingDictionary::sharedDictionary().registry());
    // A new note is an element at once.
    makeNote(QStringLiteral("Fresh"));
    QCOMPARE(get(QStringLiteral("notes[\"Fresh\"]/name")).value(), ScriptValue("Fresh"));
}

void tst_ApplicationScripting::libraryAndTrash()
{
    startController();
    const auto library = get(QStringLiteral("library"));
    QVERIFY_OK(library);
    QCOMPARE(library->reference().object->entity()->name(), QStringLiteral("Library"));
    QCOMPARE(get(QStringLiteral("trash/name")).value(), ScriptValue("Trash"));
    auto& evaluator = m_controller->scripting()->evaluator();
    // Counted before and after, so the test does not depend on what a new library already holds.
    const auto before = evaluator.count(*Specifier::parse(QStringLiteral("library/items")));
    QVERIFY_OK(before);
    makeNote(QStringLiteral("Counted"));
    QCOMPARE(evaluator.count(*Specifier::parse(QStringLiteral("library/items"))).value(), *before + 1);
    QCOMPARE(get(QStringLiteral("library/notes[\"Counted\"]/name")).value(), ScriptValue("Counted"));
    // With no container in front of it, "name" is read from the application itself.
    QCOMPARE(get(QStringLiteral("name")).value(), ScriptValue(QCoreApplication::applicationName()));
}

void tst_ApplicationScripting::everyPropertyReadsAndWritableOnesWriteBack()
{
    startController();
    // One object of every class with an entity, in the main context.
    for (const char* entity : {"Note", "WebBookmark", "Password", "SerialNumber", "PDFArchive", "ImageArchive",
                               "WebArchive", "FolderCollection", "TagCollection", "SmartCollection", "Tag", "Label"}) {
        const ObjectRef object = context()->insertNewObject(QString::fromLatin1(entity));
        // The name is how the loop below finds the object again: "Made Note" for a Note.
        object->setValue(u"name", QStringLiteral("Made %1").arg(QString::fromLatin1(entity)));
    }
    QVERIFY_OK(context()->save());

    const OGScriptingDictionary& dictionary = OGScriptingDictionary::sharedDictionary();
    const auto* application = dictionary.registry().applicationClass();
    int read = 0;
    int written = 0;
    for (const QString& className : dictionary.classNames()) {
        // Classes without an entity, such as those of windows, have no object in the library to
        // read from.
        if (dictionary.classNamed(className)->entityName.isEmpty())
            continue;
        QString object = className; // the library, the trash
        // Finds the application's element list for the class. For the key "notes" and the entity
        // Note, the path becomes notes["Made Note"]. A class with no such list keeps its own name
        // as the path.
        for (const auto& element : application->elements) {
            if (element.className == className)
                object =
                    QStringLiteral("%1[\"Made %2\"]").arg(element.key, dictionary.classNamed(className)->entityName);
        }
        // No object was made under the name of these general classes, so a lookup by name would
        // find nothing. The first element of each list stands for them.
        if (className == u"item" || className == u"collection" || className == u"builtInCollection")
            object = className == u"item"         ? QStringLiteral("items[1]")
                     : className == u"collection" ? QStringLiteral("collections[1]")
                                                  : QStringLiteral("builtInCollections[1]");
        for (const auto& property : dictionary.allProperties(className)) {
            const QString path = object + QLatin1Char('/') + property.key;
            const auto value = get(path);
            if (className == u"password" && property.key == u"password") {
                // The policies keep it from scripts here, with their own words.
                QVERIFY(!value);
                QCOMPARE(value.error().number(), int(ScriptError::NotHandled));
                continue;
            }
            // The message is chosen by the same condition because error() may be asked only when
            // there is no value.
            QVERIFY2(value, qPrintable(path + QStringLiteral(": ") + (value ? QString() : value.error().message())));
            ++read;
            // Text properties of the user's own objects take a new value and give it back.
            if (property.readOnly || property.type != u"text" || object.startsWith(u"items[")
                || object.startsWith(u"collections[") || object.startsWith(u"builtIn") || !object.contains(u"Made"))
                continue;
            // The path finds the object by its name. Once renamed to "Given", notes["Made Note"]
            // would no longer lead to it, and the reads that follow would fail.
            if (property.key == u"name" || property.key == u"labelName" || property.key == u"contents")
                continue;
            auto set = m_controller->scripting()->evaluator().assign(*Specifier::parse(path), ScriptValue("Given"));
            QVERIFY2(set, qPrintable(path + QStringLiteral(": ") + (set ? QString() : set.error().message())));
            QCOMPARE(get(path).value(), ScriptValue("Given"));
            ++written;
        }
    }
    // Keeps the loops from passing with little done: if the dictionary or the skips above left too
    // few properties, at least 61 reads and 9 writes would not be reached.
    QVERIFY(read > 60);
    QVERIFY(written > 8);
}

void tst_ApplicationScripting::selectionFollowsTheFocusedList()
{
    startController();
    const auto first = makeNote(QStringLiteral("First"));
    makeNote(QStringLiteral("Second"));
    // Two notes exist and one is revealed, so a selection of exactly one item shows that the
    // list's selection is read, not its contents.
    QVERIFY(mainWindow()->revealItemsWithObjectIDs({first->objectID()}));
    QCoreApplication::processEvents();

    mainWindow()->itemsTableView()->setFocus();
    QTRY_VERIFY(mainWindow()->itemsTableView()->hasFocus());
    auto selection = get(QStringLiteral("selection"));
    QVERIFY_OK(selection);
    QCOMPARE(selection->list().size(), 1);
    QCOMPARE(selection->list().first().reference().object, ObjectRef(first));
    // A property asked of a selection gives a list, even when a single item is selected.
    QCOMPARE(get(QStringLiteral("selection/name")).value(), ScriptValue(ScriptList{"First"}));
    // The window answers the same.
    QCOMPARE(get(QStringLiteral("browserWindows[1]/selection")).value(), *selection);

    // Moving the focus is all that changes here; the same specifier now answers with the selected
    // collection.
    mainWindow()->collectionsTableView()->setFocus();
    QTRY_VERIFY(mainWindow()->collectionsTableView()->hasFocus());
    selection = get(QStringLiteral("selection"));
    QVERIFY_OK(selection);
    QVERIFY(!selection->list().isEmpty());
    QCOMPARE(get(QStringLiteral("selection/name"))->list().first(), ScriptValue("Library"));

    // No window takes a selection from a script.
    auto set =
        m_controller->scripting()->evaluator().assign(*Specifier::parse(QStringLiteral("selection")), ScriptValue());
    QVERIFY(!set);
    QCOMPARE(set.error().number(), int(ScriptError::NoSuchObject));
    // Hidden, the library window has no selection to give.
    mainWindow()->window()->hide();
    // A missing value, not an error: value() would throw if the evaluation had failed.
    QVERIFY(get(QStringLiteral("selection")).value().isMissing());
}

void tst_ApplicationScripting::windowsFrontToBack()
{
    startController();
    const auto one = makeNote(QStringLiteral("One"));
    const auto two = makeNote(QStringLiteral("Two"));
    auto* first = OGEditWindowController::editWindowControllerWithObject(one, true);
    auto* second = OGEditWindowController::editWindowControllerWithObject(two, true);
    QVERIFY(first && second);
    first->showWindow();
    second->showWindow();
    // Activated one after the other, so the second window ends in front: index 1 is "Two", and -1,
    // counted from the back, is "One".
    QVERIFY(activate(first->window()));
    QVERIFY(activate(second->window()));

    QCOMPARE(m_controller->scripting()->evaluator().count(*Specifier::parse(QStringLiteral("editorWindows"))).value(),
             2);
    QCOMPARE(get(QStringLiteral("editorWindows[1]/item/name")).value(), ScriptValue("Two"));
    QCOMPARE(get(QStringLiteral("editorWindows[-1]/item/name")).value(), ScriptValue("One"));
    QVERIFY(activate(first->window()));
    QCOMPARE(get(QStringLiteral("editorWindows[1]/item/name")).value(), ScriptValue("One"));
    // The order changed with the activation above, yet the indexes still read 1, 2: they give the
    // present place, not a number that stays with a window.
    QCOMPARE(get(QStringLiteral("editorWindows/index")).value(), ScriptValue(ScriptList{1, 2}));
    QVERIFY(!get(QStringLiteral("editorWindows[3]")));

    // The library window has an ID of its own, the same at each asking, and is found by it.
    const auto id = get(QStringLiteral("browserWindows[1]/id"));
    QVERIFY_OK(id);
    QVERIFY(!id->text().isEmpty());
    QCOMPARE(get(QStringLiteral("browserWindows[1]/id")).value(), *id);
    // An editor window was activated last, yet the library window's index is 1, so windows are
    // numbered within their own kind.
    QCOMPARE(get(QStringLiteral("browserWindows[id=\"%1\"]/index").arg(id->text())).value(), ScriptValue(1));
    QCOMPARE(get(QStringLiteral("browserWindows/visible")).value(), ScriptValue(ScriptList{true}));
    // A window reference begins a specifier.
    QCOMPARE(get(QStringLiteral("/com/orlenwick/varnoth4/editorWindows/2/item/name")).value(), ScriptValue("Two"));
    QVERIFY(!get(QStringLiteral("/com/orlenwick/varnoth4/browserWindows/2/name")));
}

void tst_ApplicationScripting::itemInItsOwnWindowIsThatWindowsItem()
{
    startController();
    const auto note = makeNote(QStringLiteral("Alone"));
    const QString itemPath = ScriptObjectReference::itemPath(note->uuid());
    // Until a window of its own shows it, the note names itself by its UUID.
    QCOMPARE(note->objectSpecifier(), itemPath);

    auto* controller = OGEditWindowController::editWindowControllerWithObject(note, true);
    QVERIFY(controller);
    controller->showWindow();
    QVERIFY(activate(controller->window()));
    const QString windowItem = QStringLiteral("/com/orlenwick/varnoth4/editorWindows/1/item");
    QCOMPARE(note->objectSpecifier(), windowItem);
    // The same object through the window's own context.
    const auto shown = get(QStringLiteral("editorWindows[1]/item"));
    QVERIFY_OK(shown);
    // The window's object comes from another context, so it is compared by its specifier and not
    // by its pointer.
    auto* inWindow = dynamic_cast<OGItem*>(shown->reference().object.get());
    QVERIFY(inWindow);
    QCOMPARE(inWindow->objectSpecifier(), windowItem);
    QCOMPARE(get(windowItem + QStringLiteral("/name")).value(), ScriptValue("Alone"));
    // The item path still reaches it.
    QCOMPARE(get(itemPath + QStringLiteral("/name")).value(), ScriptValue("Alone"));

    OGEditWindowController::closeAllWindowsWithoutAsking();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The specifier may change back only after further events, so this waits for it.
    QTRY_COMPARE(note->objectSpecifier(), itemPath);
}

void tst_ApplicationScripting::busRunsFromStartUpUntilQuit()
{
    // Repeats the launch steps of startController() because that function goes on to wait for the
    // window to become active. Those events could start the bus before the check that it has not
    // started yet.
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    // Not during start-up: once its end is announced.
    QVERIFY(m_busLog.calls.isEmpty());
    QTRY_COMPARE(m_busLog.calls.size(), 1);
    const QString folder = QDir(OGPersistentStoreManager::sharedManager().applicationDataFolder()).dirName();
    QCOMPARE(m_busLog.calls.first(), QStringLiteral("start %1").arg(folder));
    QVERIFY(m_controller->scriptingService()->isRunning());

    m_controller->applicationWillTerminate();
    // value(1) gives an empty string when there is no second call, so a missing stop fails the
    // comparison and does not read past the list.
    QCOMPARE(m_busLog.calls.value(1), QStringLiteral("stop, library open"));
    QVERIFY(!m_controller->scriptingService()->isRunning());
    // Once only.
    m_controller->applicationWillTerminate();
    m_controller.reset();
    // One start and one stop: neither the second termination nor the destruction of the controller
    // adds a call.
    QCOMPARE(m_busLog.calls.size(), 2);
}

void tst_ApplicationScripting::busThatFailsLeavesTheApplicationRunning()
{
    // Set after init(), which puts it back to true, and before the controller starts its bus.
    m_busLog.succeed = false;
    startController();
    QTRY_COMPARE(m_busLog.calls.size(), 1);
    QVERIFY(!m_controller->scriptingService()->isRunning());
    // Scripting is gone; the library is not.
    QVERIFY(mainWindow()->window()->isVisible());
    const auto note = makeNote(QStringLiteral("Still here"));
    QVERIFY(note);
    m_controller->applicationWillTerminate();
    // Nothing to stop.
    QCOMPARE(m_busLog.calls.size(), 1);

    // A build without a bus runs on too.
    m_perTest.install(&OGScriptingService::setBusFactory, [](ScriptingEnvironment&) { return nullptr; });
    // The application's own service got its bus from the earlier factory, so a second service is
    // made to meet the new one. Being local, it is gone before cleanup() destroys the controller
    // whose scripting it is built on.
    OGScriptingService service(*m_controller->scripting(), QStringLiteral("/nowhere"));
    QVERIFY(!service.start());
    QVERIFY(!service.isRunning());
}

VARNOTH_TEST_MAIN(tst_ApplicationScripting)
#include "tst_ApplicationScripting.moc"
