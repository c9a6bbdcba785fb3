// The inspector panel on the application's real library: the registry and the
// choice of pane, the titles, one refresh for a burst of changes, the sizing
// of the panel, following windows (edit windows closing, the application
// going inactive) and the item pane's label pop-up with its undo.
#include "editors/inspector/OGInspectorWindowController.h"

#include "editors/EditWindowTestEditor.h"
#include "editors/OGEditWindowController.h"
#include "editors/inspector/OGInspectorTarget.h"
#include "editors/inspector/OGInspectorViewController.h"
#include "editors/inspector/OGItemInspectorViewController.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/controls/OGPopUpLabelButton.h"
#include "appkit/controls/OGTokenField.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Images.h"
#include "platform/ui/Responder.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "store/OGPersistentStoreManager.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QWindow>

using namespace objectstore;

namespace {

// A window whose controller hands the inspector whatever the test sets.
class TestTarget : public QObject, public ui::Responder, public OGInspectorTarget
{
    Q_OBJECT
    Q_INTERFACES(OGInspectorTarget)

public:
    // Ties the window to this object through the responder registration, which is how the
    // inspector gets from a plain QWidget to the objects it should show.
    explicit TestTarget(const QString& title)
    {
        window.setWindowTitle(title);
        window.resize(320, 200);
        ui::setResponder(&window, this);
    }
    // The destructor body runs before the members are destroyed, so the window still exists when
    // its responder entry is cleared. Without this, the entry would point at a dead target while
    // the window goes down.
    ~TestTarget() override { ui::setResponder(&window, nullptr); }

    QList<ObjectRef> objectsForInspector() const override { return objects; }
    void setObjects(const QList<ObjectRef>& list)
    {
        // The list is stored before the signal goes out, so a slot that runs at once and reads
        // objectsForInspector() gets the new objects. Tests that assign the member directly
        // announce nothing, and do so before the window is activated.
        objects = list;
        emit objectsForInspectorChanged();
    }
    void activate()
    {
        window.show();
        window.activateWindow();
        // Sets Qt's own notion of the active window as well. The tests still wait with
        // qWaitForWindowActive() before they rely on it.
        QApplication::setActiveWindow(&window);
    }

    // Held by value, so it goes when the test function returns. That is before cleanup() destroys
    // the shared inspector, which therefore outlives the windows of these targets.
    QWidget window;
    QList<ObjectRef> objects;

signals:
    // A signal can implement the interface's virtual function because moc generates an ordinary
    // member function body for it.
    void objectsForInspectorChanged() override;
};

// Class names known to the tests alone. initTestCase() registers a factory for both, and each
// factory builds a plain OGInspectorViewController from its registry entry.
const QString CollectionPaneClass = QStringLiteral("TestCollectionPane");
const QString FixedPaneClass = QStringLiteral("TestFixedPane");

// Builds one registry entry in the form the inspector reads. The nib name is the class name with
// "View" added, so "TestCollectionPane" gives "TestCollectionPaneView"; paneChoice() uses that to
// tell which pane was installed.
QVariantMap entry(const QString& className, const QStringList& classes, const QString& minimum = {},
                  const QString& maximum = {})
{
    QVariantMap map{{QStringLiteral("ViewControllerClassname"), className},
                    {QStringLiteral("NibName"), className + QStringLiteral("View")},
                    {QStringLiteral("InspectableClasses"), classes}};
    // A limit that is not given leaves its key out of the map instead of storing an empty string.
    if (!minimum.isEmpty())
        map.insert(QStringLiteral("ViewMinSize"), minimum);
    if (!maximum.isEmpty())
        map.insert(QStringLiteral("ViewMaxSize"), maximum);
    return map;
}

// The item pane of the shipped registry, and a plain pane for collections.
QVariantList testRegistry()
{
    // The item pane gets a real range, 260 x 320 up to 600 x 900, while the collection pane has
    // equal limits and so a fixed size of 200 x 120.
    return {entry(OGItemInspectorViewController::ClassName, {QStringLiteral("OGItem")}, QStringLiteral("{260, 320}"),
                  QStringLiteral("{600, 900}")),
            entry(CollectionPaneClass, {QStringLiteral("OGCollection")}, QStringLiteral("{200, 120}"),
                  QStringLiteral("{200, 120}"))};
}

} // namespace

// Runs the shared inspector against the shared persistent store. The stack is set up once in
// initTestCase(); then init() gives each test, and each data row, a fresh context and the test
// registry, and cleanup() takes down the inspector, the edit windows and the context in that
// order. The inspector works through the event loop, so tests wait with QTRY where a refresh is
// deferred and compare at once where the change has to be immediate.
class tst_OGInspector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shippedRegistryLoadsTheKnownPanes();
    void paneChoice_data();
    void paneChoice();
    void titles_data();
    void titles();
    void burstOfChangesGivesOneRefresh();
    void panelSizing();
    void panelOpensOnScreenAboveItsWindow();
    void closingTheFollowedEditWindowRetargets();
    void inactiveApplicationDoesNotRetarget();
    void labelPopUpChangesLabelsUndoably();
    void itemPaneShowsDatesTagsAndFolders();

private:
    std::shared_ptr<OGItem> makeNote(const QString& name);
    std::shared_ptr<OGLabel> label(const QString& name);
    OGInspectorWindowController* inspector();

    // Replaced for each test. Everything that may hold its objects, such as the inspector and the
    // edit windows, has to go before it does.
    std::unique_ptr<OGManagedObjectContext> m_main;
    // Kept apart from m_services so that a test can end the registry override alone and see the
    // shipped registry.
    TestServices m_registry;
    TestServices m_services;
};

void tst_OGInspector::initTestCase()
{
    QVERIFY2(EditWindowTestEditor::install(), "the editor registry builds no controllers");
    auto& stores = OGPersistentStoreManager::sharedManager();
    QVERIFY(stores.persistentStoreCoordinator());
    // The stack and the built-in collections become ready while the event loop runs, so both are
    // waited for. paneChoice() and panelSizing() need the library collection, and the label tests
    // look up labels by name.
    QTRY_VERIFY(stores.isPersistenceStackConfigured());
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    // The lambda reads m_main at each call instead of capturing the context itself, because init()
    // makes a new one for every test.
    OGEditWindowController::setMainContextProvider([this]() -> ManagedObjectContext* { return m_main.get(); });
    // The registry names classes as strings, so a name needs a factory before its entry can load.
    // An entry without one is skipped, as shippedRegistryLoadsTheKnownPanes() shows with
    // "NoSuchPane".
    OGInspectorViewController::registerViewControllerClass(
        CollectionPaneClass, [](const QVariantMap& e) { return new OGInspectorViewController(e); });
    OGInspectorViewController::registerViewControllerClass(
        FixedPaneClass, [](const QVariantMap& e) { return new OGInspectorViewController(e); });
}

void tst_OGInspector::init()
{
    // The context is new but the coordinator is shared, so notes saved by one test are still in
    // the store for the next. Tests should look at their own objects and not count what the store
    // holds.
    m_main = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    m_main->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // The label and tag tests read their undo steps from this manager, and paneChoice() expects
    // the inspector to hand out the very same one.
    m_main->setUndoManager(new UndoManager(m_main.get()));
    m_registry.install(&OGInspectorViewController::setRegistryForTesting, testRegistry());
}

void tst_OGInspector::cleanup()
{
    // The activity query of inactiveApplicationDoesNotRetarget() refers to a local variable of
    // that test, so it is dropped before the inspector is taken down.
    m_services.end();
    // The inspector goes before the edit windows; otherwise it would follow one window after
    // another as they close.
    OGInspectorWindowController::destroySharedInspectorController();
    // Closing without asking matters here, since a question about unsaved changes would wait for
    // an answer nobody gives.
    OGEditWindowController::closeAllWindowsWithoutAsking();
    // Objects waiting for deferred deletion are deleted now, while the context still exists, and
    // do not linger into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_registry.end();
    m_main.reset();
}

// Inserts a note, names it and saves, so that the note is in the store and an edit window can show
// it through a context of its own. Returns null when the new object is not an OGItem or the save
// fails. Names may repeat.
std::shared_ptr<OGItem> tst_OGInspector::makeNote(const QString& name)
{
    auto note = std::dynamic_pointer_cast<OGItem>(m_main->insertNewObject(QStringLiteral("Note")));
    if (!note)
        return nullptr;
    note->setValue(u"name", name);
    // The save covers the whole context, so changes a test has pending elsewhere in m_main are
    // written too.
    if (auto saved = m_main->save(); !saved)
        return nullptr;
    return note;
}

// Looks a label up by its exact name and gives the first match. A failed fetch and an empty result
// both give null; no label is created, so callers have to check.
std::shared_ptr<OGLabel> tst_OGInspector::label(const QString& name)
{
    auto found = m_main->fetchObjects(FetchRequest(m_main->coordinator()->model()->entity(u"Label"),
                                                   Predicate::fromFormat(QStringLiteral("name == %@"), {name})));
    return found && !found->isEmpty() ? std::dynamic_pointer_cast<OGLabel>(found->first()) : nullptr;
}

// Asked for on each use and not stored, because cleanup() destroys the shared controller after
// every test and a kept pointer would dangle.
OGInspectorWindowController* tst_OGInspector::inspector()
{
    return OGInspectorWindowController::sharedInspectorController();
}

void tst_OGInspector::shippedRegistryLoadsTheKnownPanes()
{
    m_registry.end(); // the shipped registry
    // With the override ended, this reads the registry the application ships. Its exact length is
    // left open; the test needs the two known entries.
    const QVariantList shipped = OGInspectorViewController::registry();
    QVERIFY(shipped.size() >= 2);
    QStringList classes;
    for (const QVariant& e : shipped)
        classes.append(e.toMap().value(QStringLiteral("ViewControllerClassname")).toString());
    QVERIFY(classes.contains(OGItemInspectorViewController::ClassName));
    QVERIFY(classes.contains(QStringLiteral("OGCollectionInspectorViewController")));

    // The collection pane belongs to the library window, which is not here:
    // its entry is left out, the others load in order with their limits.
    const QList<OGInspectorViewController*> panes = OGInspectorViewController::loadRegisteredViewControllers();
    // The loaded panes belong to the caller. Ownership is taken before the count is compared,
    // because a failing QCOMPARE returns at once and would leak the pane; value(0) gives null for
    // an empty list where first() would not be allowed.
    const std::unique_ptr<OGInspectorViewController> first(panes.value(0));
    QCOMPARE(panes.size(), 1);
    QVERIFY(dynamic_cast<OGItemInspectorViewController*>(first.get()));
    QCOMPARE(first->inspectorObjectClasses(), QStringList{QStringLiteral("OGItem")});
    first->view();
    QCOMPARE(first->viewMinSize(), QSizeF(260, 320));
    QCOMPARE(first->viewMaxSize(), QSizeF(600, 900));

    // An unknown class in a registry is skipped; its neighbours are not.
    OGInspectorViewController::setRegistryForTesting({entry(QStringLiteral("NoSuchPane"), {QStringLiteral("OGItem")}),
                                                      entry(CollectionPaneClass, {QStringLiteral("OGCollection")})});
    const QList<OGInspectorViewController*> others = OGInspectorViewController::loadRegisteredViewControllers();
    const std::unique_ptr<OGInspectorViewController> only(others.value(0));
    QCOMPARE(others.size(), 1);
    QCOMPARE(only->inspectorObjectClasses(), QStringList{QStringLiteral("OGCollection")});
}

// Objects are described by words because Qt Test calls the data function before init(), when there
// is no context to make them in. An empty pane name means that no pane should be installed.
void tst_OGInspector::paneChoice_data()
{
    QTest::addColumn<QStringList>("objects");
    QTest::addColumn<QString>("pane");

    QTest::newRow("one note") << QStringList{QStringLiteral("note")} << OGItemInspectorViewController::ClassName;
    QTest::newRow("notes") << QStringList{QStringLiteral("note"), QStringLiteral("note")}
                           << OGItemInspectorViewController::ClassName;
    QTest::newRow("collection") << QStringList{QStringLiteral("library")} << CollectionPaneClass;
    // A mixed selection is tried in both orders, so a choice made from the first object alone
    // would fail one of the two rows.
    QTest::newRow("collection, note") << QStringList{QStringLiteral("library"), QStringLiteral("note")} << QString();
    QTest::newRow("note, collection") << QStringList{QStringLiteral("note"), QStringLiteral("library")} << QString();
    // No entry of testRegistry() lists labels, so a valid object can still end up without a pane.
    QTest::newRow("label") << QStringList{QStringLiteral("label")} << QString();
    QTest::newRow("nothing") << QStringList{} << QString();
}

void tst_OGInspector::paneChoice()
{
    QFETCH(QStringList, objects);
    QFETCH(QString, pane);

    const auto library = OGBuiltInSmartCollectionManager::sharedManager().libraryInManagedObjectContext(m_main.get());
    QList<ObjectRef> list;
    for (const QString& kind : std::as_const(objects)) {
        if (kind == QLatin1String("note"))
            list.append(makeNote(QStringLiteral("Pane")));
        else if (kind == QLatin1String("library"))
            list.append(library);
        else
            list.append(label(QStringLiteral("Red")));
        // makeNote() and label() return null on failure. Stopping here keeps a null object from
        // reaching the inspector and blurring the cause.
        QVERIFY(list.last());
    }
    TestTarget target(QStringLiteral("Target"));
    target.objects = list;
    target.activate();
    QVERIFY(QTest::qWaitForWindowActive(&target.window));
    inspector()->showWindow();
    // Compared without waiting: showing the panel picks its target and installs the pane before
    // showWindow() returns.
    QCOMPARE(inspector()->targetWindow(), &target.window);

    OGInspectorViewController* installed = inspector()->installedInspectorViewController();
    if (pane.isEmpty()) {
        QVERIFY(!installed);
        QCOMPARE(inspector()->installedInspectorView(), inspector()->noInspectorView());
        // The mixed and label rows do hand objects over, yet the inspector reports none as its
        // target when no pane can show them.
        QVERIFY(inspector()->targetObjects().isEmpty());
        QCOMPARE(inspector()->window()->windowTitle(), QStringLiteral("Inspector"));
        QCOMPARE(inspector()->window()->minimumSize(), QSize(100, 57));
        return;
    }
    QVERIFY(installed);
    // The nib name identifies the pane, since the collection pane is a plain
    // OGInspectorViewController that a cast could not tell apart.
    QCOMPARE(installed->nibName(), pane + QStringLiteral("View"));
    QCOMPARE(inspector()->installedInspectorView(), installed->view());
    QCOMPARE(installed->inspectedObjects(), list);
    // The whole list is selected in the pane's array controller, so an edit in the pane applies to
    // all the inspected objects.
    QCOMPARE(installed->arrayController()->selectedObjects().size(), list.size());
    QCOMPARE(inspector()->undoManager(), m_main->undoManager());

    // Nothing left to show takes the pane away again.
    target.setObjects({});
    // The change is applied by a refresh scheduled for the event loop, hence the wait.
    QTRY_COMPARE(inspector()->installedInspectorView(), inspector()->noInspectorView());
    // Taking a pane out of the panel does not delete it, but it must let go of its objects, and
    // the inspector must stop offering their undo manager.
    QVERIFY(installed->inspectedObjects().isEmpty());
    QVERIFY(!inspector()->undoManager());
}

void tst_OGInspector::titles_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("title");

    QTest::newRow("one") << QStringList{QStringLiteral("Foo")} << QStringLiteral("Info for \"Foo\"");
    QTest::newRow("two") << QStringList{QStringLiteral("Foo"), QStringLiteral("Bar")}
                         << QStringLiteral("Info for 2 Items");
    // Two objects with the same name are still counted as two; the shared name must not bring back
    // the title for a single item.
    QTest::newRow("two of one name") << QStringList{QStringLiteral("Foo"), QStringLiteral("Foo")}
                                     << QStringLiteral("Info for 2 Items");
}

void tst_OGInspector::titles()
{
    QFETCH(QStringList, names);
    QFETCH(QString, title);

    QList<ObjectRef> notes;
    for (const QString& name : std::as_const(names))
        notes.append(makeNote(name));
    TestTarget target(QStringLiteral("Target"));
    target.objects = notes;
    target.activate();
    QVERIFY(QTest::qWaitForWindowActive(&target.window));
    inspector()->showWindow();
    QCOMPARE(inspector()->window()->windowTitle(), title);

    // A rename shows in the title.
    if (notes.size() == 1) {
        notes.first()->setValue(u"name", QStringLiteral("Renamed"));
        // Has the context process the rename now. It is not saved, so the title has to follow
        // unsaved changes as well.
        m_main->processPendingChanges();
        QTRY_COMPARE(inspector()->window()->windowTitle(), QStringLiteral("Info for \"Renamed\""));
    }
}

void tst_OGInspector::burstOfChangesGivesOneRefresh()
{
    const QList<ObjectRef> notes{makeNote(QStringLiteral("A")), makeNote(QStringLiteral("B")),
                                 makeNote(QStringLiteral("C"))};
    TestTarget target(QStringLiteral("Target"));
    target.objects = {notes[0]};
    target.activate();
    QVERIFY(QTest::qWaitForWindowActive(&target.window));
    inspector()->showWindow();
    auto* pane = qobject_cast<OGItemInspectorViewController*>(inspector()->installedInspectorViewController());
    QVERIFY(pane);
    // Refreshes caused by opening the panel have to be over before the counters are read, or they
    // would be counted as part of the burst.
    QTRY_VERIFY(pane->iconRefreshCount() > 0);
    runEventLoopTurns();

    const quint64 refreshes = inspector()->refreshCount();
    const quint64 icons = pane->iconRefreshCount();
    const quint64 labels = pane->labelRefreshCount();
    // Three announcements without a return to the event loop: first B, then B and C, then C alone.
    target.setObjects({notes[1]});
    target.setObjects({notes[1], notes[2]});
    target.setObjects({notes[2]});
    QVERIFY(inspector()->isRefreshScheduled());
    // The burst has only scheduled a refresh, so the inspector still holds A at this point.
    QCOMPARE(inspector()->targetObjects(), QList<ObjectRef>{notes[0]});
    QTRY_COMPARE(inspector()->targetObjects(), QList<ObjectRef>{notes[2]});
    // The extra turns give a surplus refresh time to happen. Checked straight after the target
    // changed, the counters could look right too early.
    runEventLoopTurns();
    // One more than before, not three: if the count stood at 1, it must now be 2 and not 4. The
    // same goes for the icon and the labels, and the title shows the last state announced.
    QCOMPARE(inspector()->refreshCount(), refreshes + 1);
    QCOMPARE(pane->iconRefreshCount(), icons + 1);
    QCOMPARE(pane->labelRefreshCount(), labels + 1);
    QCOMPARE(inspector()->window()->windowTitle(), QStringLiteral("Info for \"C\""));
}

void tst_OGInspector::panelSizing()
{
    // Set directly and not through m_registry; the next init() installs testRegistry() again. The
    // fixed pane uses 210 x 130 here, a size no other pane has, so the comparisons below cannot
    // match by chance.
    OGInspectorViewController::setRegistryForTesting(
        {entry(FixedPaneClass, {QStringLiteral("OGCollection")}, QStringLiteral("{210, 130}"),
               QStringLiteral("{210, 130}")),
         entry(OGItemInspectorViewController::ClassName, {QStringLiteral("OGItem")}, QStringLiteral("{260, 320}"),
               QStringLiteral("{600, 900}"))});
    const auto library = OGBuiltInSmartCollectionManager::sharedManager().libraryInManagedObjectContext(m_main.get());
    const auto note = makeNote(QStringLiteral("Sized"));
    TestTarget target(QStringLiteral("Target"));
    target.objects = {library};
    target.activate();
    QVERIFY(QTest::qWaitForWindowActive(&target.window));
    inspector()->showWindow();
    QWidget* panel = inspector()->window();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QVERIFY(panel->windowFlags().testFlag(Qt::Tool));

    // Equal limits: the panel takes the pane's own size and cannot be resized.
    QVERIFY(!inspector()->isResizeIndicatorShown());
    QCOMPARE(panel->size(), QSize(210, 130));
    QCOMPARE(panel->minimumSize(), QSize(210, 130));
    QCOMPARE(panel->maximumSize(), QSize(210, 130));
    // The expected values fit 1.2 times the minimum width and 1.5 times the minimum height: 210 x
    // 1.2 = 252 and 130 x 1.5 = 195.
    QCOMPARE(inspector()->standardContentSize(), QSizeF(252, 195));
    const int top = panel->geometry().top();

    // A range: the current size clamped into it, the grip shown, the top kept.
    target.setObjects({note});
    QTRY_VERIFY(inspector()->installedInspectorViewController() != nullptr);
    // The grip is hidden for the fixed pane and shown for a range, so its appearance tells that
    // the item pane has taken over.
    QTRY_VERIFY(inspector()->isResizeIndicatorShown());
    // Both sides of the old 210 x 130 lie below the new minimum, so clamping into the range gives
    // exactly 260 x 320.
    QCOMPARE(panel->size(), QSize(260, 320));
    QCOMPARE(panel->minimumSize(), QSize(260, 320));
    QCOMPARE(panel->maximumSize(), QSize(600, 900));
    QCOMPARE(panel->geometry().top(), top);
    QCOMPARE(inspector()->installedInspectorView()->geometry(), panel->rect());

    // The empty view: 100 x 57 at least, no upper limit.
    target.setObjects({});
    QTRY_COMPARE(inspector()->installedInspectorView(), inspector()->noInspectorView());
    QCOMPARE(panel->minimumSize(), QSize(100, 57));
    QVERIFY(inspector()->isResizeIndicatorShown());
    // The same factors applied to the empty view's minimum: 100 x 1.2 = 120 and 57 x 1.5 = 85.5.
    // QSizeF keeps the half.
    QCOMPARE(inspector()->standardContentSize(), QSizeF(120, 85.5));
}

// The panel opens whole on the screen at its top right, stays there as its
// pane grows, and floats above the window it inspects (the window manager
// keeps a window above the one it is transient for).
void tst_OGInspector::panelOpensOnScreenAboveItsWindow()
{
    // A frame saved earlier would be restored and hide the default placement. It has to be removed
    // before inspector() is first called in this test.
    UserDefaults::standardUserDefaults().removeObject(
        ui::WindowFrameAutosave::key(OGInspectorWindowController::FrameAutosaveName));
    const auto note = makeNote(QStringLiteral("Above"));
    TestTarget target(QStringLiteral("Target"));
    target.objects = {note};
    target.activate();
    QVERIFY(QTest::qWaitForWindowActive(&target.window));
    inspector()->showWindow();
    QWidget* panel = inspector()->window();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QTRY_VERIFY(inspector()->installedInspectorViewController() != nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame geometry includes the title bar and borders, so this checks that the decorations
    // are on the screen too.
    QVERIFY(available.contains(panel->frameGeometry()));
    QCOMPARE(panel->frameGeometry().top(), available.top() + 10);
    QVERIFY(panel->frameGeometry().right() > available.center().x());
    QVERIFY(panel->windowHandle());
    QCOMPARE(panel->windowHandle()->transientParent(), target.window.windowHandle());

    // Another window followed: the panel floats above that one.
    TestTarget other(QStringLiteral("Other"));
    // Both windows offer the same note, so the followed window is the one thing that changes.
    other.objects = {note};
    other.activate();
    QVERIFY(QTest::qWaitForWindowActive(&other.window));
    QTRY_COMPARE(inspector()->targetWindow(), &other.window);
    // Not waited for: the transient parent has to change together with the target window.
    QCOMPARE(panel->windowHandle()->transientParent(), other.window.windowHandle());
    QVERIFY(available.contains(panel->frameGeometry()));
}

void tst_OGInspector::closingTheFollowedEditWindowRetargets()
{
    const auto first = makeNote(QStringLiteral("First"));
    const auto second = makeNote(QStringLiteral("Second"));
    auto* firstWindow = OGEditWindowController::editWindowControllerWithObject(first, true);
    auto* secondWindow = OGEditWindowController::editWindowControllerWithObject(second, true);
    QVERIFY(firstWindow && secondWindow);
    firstWindow->showWindow();
    QApplication::setActiveWindow(firstWindow->window());
    QVERIFY(QTest::qWaitForWindowActive(firstWindow->window()));
    inspector()->showWindow();
    QCOMPARE(inspector()->targetWindow(), firstWindow->window());
    secondWindow->showWindow();
    QApplication::setActiveWindow(secondWindow->window());
    QVERIFY(QTest::qWaitForWindowActive(secondWindow->window()));
    QTRY_COMPARE(inspector()->targetWindow(), secondWindow->window());
    QCOMPARE(inspector()->targetObjects().size(), 1);
    // Compared by object ID, because the edit window's item lives in the window's own context and
    // is a different object from the one makeNote() returned.
    QCOMPARE(inspector()->targetObjects().first()->objectID(), second->objectID());
    QCOMPARE(inspector()->window()->windowTitle(), QStringLiteral("Info for \"Second\""));

    // The window behind it is followed next, with its own item.
    secondWindow->closeWithoutAsking();
    // No wait here either: the inspector must leave the closing window before closeWithoutAsking()
    // returns, ahead of any deferred deletion.
    QCOMPARE(inspector()->targetWindow(), firstWindow->window());
    QCOMPARE(inspector()->targetObjects().size(), 1);
    QCOMPARE(inspector()->targetObjects().first()->objectID(), first->objectID());
    QCOMPARE(inspector()->targetObjects().first()->context(), firstWindow->managedObjectContext());
    // Now the deferred deletions take place. The checks are repeated afterwards, because the end
    // of the old window must not disturb the new target.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runEventLoopTurns();
    QCOMPARE(inspector()->targetWindow(), firstWindow->window());
    QCOMPARE(inspector()->window()->windowTitle(), QStringLiteral("Info for \"First\""));

    // The last one closing leaves nothing to show.
    firstWindow->closeWithoutAsking();
    QVERIFY(!inspector()->targetWindow());
    QCOMPARE(inspector()->installedInspectorView(), inspector()->noInspectorView());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_OGInspector::inactiveApplicationDoesNotRetarget()
{
    const auto note = makeNote(QStringLiteral("Followed"));
    const auto other = makeNote(QStringLiteral("Other"));
    TestTarget followed(QStringLiteral("Followed"));
    followed.objects = {note};
    TestTarget behind(QStringLiteral("Behind"));
    behind.objects = {other};
    followed.activate();
    QVERIFY(QTest::qWaitForWindowActive(&followed.window));
    inspector()->showWindow();
    QCOMPARE(inspector()->targetWindow(), &followed.window);

    // Another application comes forward (the offscreen desktop cannot be
    // asked to deactivate us, so the panel is told): windows of ours that
    // change meanwhile, as the desktop's focus moves among them, are not
    // followed.
    bool active = false;
    // The query captures the flag by reference, so setting it to true further down brings the
    // application back without another install.
    m_services.install(&OGInspectorWindowController::setApplicationActiveQuery, [&active] { return active; });
    behind.activate();
    QVERIFY(QTest::qWaitForWindowActive(&behind.window));
    // A wrong change of target might come a little later, so the loop gets its turns before the
    // test checks that nothing moved.
    runEventLoopTurns();
    QCOMPARE(inspector()->targetWindow(), &followed.window);
    QCOMPARE(inspector()->targetObjects(), QList<ObjectRef>{note});
    QCOMPARE(inspector()->window()->windowTitle(), QStringLiteral("Info for \"Followed\""));
    // Its objects still reach the panel.
    const auto renamed = makeNote(QStringLiteral("Renamed meanwhile"));
    // Being inactive stops the choice of another window, not the updates from the window already
    // followed.
    followed.setObjects({renamed});
    QTRY_COMPARE(inspector()->targetObjects(), QList<ObjectRef>{renamed});

    // Back in the application, the active window is followed.
    active = true;
    // The other window is already active from before, so activating it again would change nothing.
    // Going to the followed window first makes the second step a real change.
    followed.activate();
    QVERIFY(QTest::qWaitForWindowActive(&followed.window));
    behind.activate();
    QVERIFY(QTest::qWaitForWindowActive(&behind.window));
    QTRY_COMPARE(inspector()->targetWindow(), &behind.window);
    QCOMPARE(inspector()->targetObjects(), QList<ObjectRef>{other});
}

void tst_OGInspector::labelPopUpChangesLabelsUndoably()
{
    // value_or() turns a missing result into an empty list, so the wait simply goes on until the
    // labels have loaded.
    QTRY_VERIFY(OGLabelManager::sharedManager().labels().value_or(QList<std::shared_ptr<OGLabel>>()).size() > 1);
    const auto red = label(QStringLiteral("Red"));
    const auto blue = label(QStringLiteral("Blue"));
    QVERIFY(red && blue);
    const auto first = makeNote(QStringLiteral("One"));
    const auto second = makeNote(QStringLiteral("Two"));
    first->setLabel(red);
    QVERIFY(m_main->save());
    // The stack is emptied after the setup, so the label change made through the pop-up is the one
    // step that undo() can take back.
    m_main->undoManager()->removeAllActions();

    TestTarget target(QStringLiteral("Target"));
    target.objects = {first, second};
    target.activate();
    QVERIFY(QTest::qWaitForWindowActive(&target.window));
    inspector()->showWindow();
    auto* pane = qobject_cast<OGItemInspectorViewController*>(inspector()->installedInspectorViewController());
    QVERIFY(pane);
    OGPopUpLabelButton* popUp = pane->labelPopUpButton();
    QTRY_VERIFY(popUp->count() > 1);
    // Different labels: no entry stands for both.
    QTRY_VERIFY(pane->labelRefreshCount() > 0);
    // One note is red and the other has no label, so the index is -1. That differs from "None",
    // which stands for items that agree on having no label.
    QCOMPARE(popUp->currentIndex(), -1);

    QAction* blueEntry = nullptr;
    for (QAction* action : popUp->labelMenu()->actions()) {
        if (action->text() == QLatin1String("Blue"))
            blueEntry = action;
    }
    QVERIFY(blueEntry);
    // Triggering the action takes the same path as choosing the entry in the menu.
    blueEntry->trigger();
    // Both notes change before trigger() returns; the pop-up's own text follows with a later
    // refresh.
    QCOMPARE(first->label(), blue);
    QCOMPARE(second->label(), blue);
    QVERIFY(m_main->undoManager()->canUndo());
    QCOMPARE(m_main->undoManager()->undoActionName(), QStringLiteral("Change Label"));
    QTRY_COMPARE(popUp->currentText(), QStringLiteral("Blue"));

    // One step back gives both their labels again.
    m_main->undoManager()->undo();
    // A single undo() restores two different earlier values, red and no label, so the pane must
    // record the change to both notes as one step.
    QCOMPARE(first->label(), red);
    QVERIFY(!second->label());
    QTRY_COMPARE(popUp->currentIndex(), -1);
    target.setObjects({second});
    QTRY_COMPARE(popUp->currentText(), QStringLiteral("None"));
}

void tst_OGInspector::itemPaneShowsDatesTagsAndFolders()
{
    const auto note = makeNote(QStringLiteral("Shown in full"));
    auto folder = m_main->insertNewObject(QStringLiteral("FolderCollection"));
    folder->setValue(u"name", QStringLiteral("Projects"));
    note->addFolderCollectionsObject(folder);
    QVERIFY(note->setTagNames({QStringLiteral("work"), QStringLiteral("draft")}));
    QVERIFY(m_main->save());

    TestTarget target(QStringLiteral("Target"));
    target.objects = {note};
    target.activate();
    QVERIFY(QTest::qWaitForWindowActive(&target.window));
    inspector()->showWindow();
    auto* pane = qobject_cast<OGItemInspectorViewController*>(inspector()->installedInspectorViewController());
    QVERIFY(pane);
    QCOMPARE(pane->tabView()->currentIndex(), 0);
    QTRY_VERIFY(!pane->dateCreatedTextField()->text().isEmpty());
    // The dash is text as well, so the check for a non-empty field would let it pass.
    QVERIFY(pane->dateCreatedTextField()->text() != QStringLiteral("—"));
    QCOMPARE(pane->iconName(), QStringLiteral("NoteIcon"));
    QStringList tags = pane->tagsTokenField()->objectValue();
    // Sorted because the order in which the tags come back is not part of what is tested.
    tags.sort();
    QCOMPARE(tags, (QStringList{QStringLiteral("draft"), QStringLiteral("work")}));
    QCOMPARE(pane->collectionsArrayController()->arrangedCount(), 1);
    // The table of folders is for reading only: it takes neither the keyboard focus nor a
    // selection.
    QCOMPARE(pane->collectionsTableView()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(pane->collectionsTableView()->selectionMode(), QAbstractItemView::NoSelection);
    Screenshot::writeWindow(inspector()->window(), QStringLiteral("inspector-one-item"));

    // Typing a tag in the pane is an undoable step of the item's context.
    pane->tagsTokenField()->setObjectValue({QStringLiteral("work"), QStringLiteral("draft"), QStringLiteral("late")});
    QVERIFY(note->tagNames().contains(QStringLiteral("late")));
    QCOMPARE(m_main->undoManager()->undoActionName(), QStringLiteral("Change Tags"));

    // Several items of different tags: the field shows nothing and stays shut,
    // so that typing cannot replace tags nobody sees.
    const auto other = makeNote(QStringLiteral("Another"));
    target.setObjects({note, other});
    QTRY_COMPARE(inspector()->window()->windowTitle(), QStringLiteral("Info for 2 Items"));
    QTRY_VERIFY(!pane->tagsTokenField()->isEnabled());
    QVERIFY(pane->tagsTokenField()->objectValue().isEmpty());
    // The first note is still in its folder, but folders are not listed for a selection of several
    // items.
    QCOMPARE(pane->collectionsArrayController()->arrangedCount(), 0);
    Screenshot::writeWindow(inspector()->window(), QStringLiteral("inspector-several-items"));

    // Items of several kinds: the picture of a mixed selection, which exists.
    auto password = m_main->insertNewObject(QStringLiteral("Password"));
    password->setValue(u"name", QStringLiteral("A password"));
    QVERIFY(m_main->save());
    target.setObjects({note, password});
    QTRY_COMPARE(pane->iconName(), QStringLiteral("MultipleItemsIcon"));
    // The name alone proves little, as a misspelt one would compare just as well, so the picture
    // behind it is loaded too.
    QVERIFY(!ui::Images::named(pane->iconName()).isNull());
    QTRY_VERIFY(!pane->iconView()->pixmap().isNull());
}

// The .moc include that follows is needed because the Q_OBJECT classes are defined in this source
// file and not in a header.
VARNOTH_TEST_MAIN(tst_OGInspector)
#include "tst_OGInspector.moc"
