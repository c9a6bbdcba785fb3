/*
 * Checks the metadata window, which shows one of two editors, for tags or for labels, at a time.
 * The editors are registered as recording subclasses that append each hook call to one shared
 * list, so tests can compare the exact order of calls when the window switches. The labels, the
 * tags and the note are made once; the saved window frame and the list are cleared before each
 * test and the shared controller is destroyed after it. Tests that look at hooks therefore clear
 * the list again once the window has loaded, because loading already selects the first editor.
 */
#include "mainwindow/MetadataFixtures.h"
#include "mainwindow/OGLabelsEditor.h"
#include "mainwindow/OGMetadataWindowCommands.h"
#include "mainwindow/OGMetadataWindowController.h"
#include "mainwindow/OGTagsEditor.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/tables/OGSortedArrayController.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QColorDialog>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QToolBar>

using namespace objectstore;
using namespace MetadataFixtures;

namespace {

// One list for both instantiations of the template below, so calls of the two editors end up in a
// single sequence and their relative order can be checked.
QStringList& hookCalls()
{
    static QStringList calls;
    return calls;
}

// The two modules, telling which of their hooks ran.
template <typename Base> class RecordingModule : public Base
{
public:
    using Base::Base;
    void willSelectEditor() override { record("willSelectEditor"); }
    void didSelectEditor() override
    {
        // The editor's own work runs first and is recorded afterwards, so the entry stands for a
        // hook that has returned.
        Base::didSelectEditor();
        record("didSelectEditor");
    }
    void willUnselectEditor() override
    {
        Base::willUnselectEditor();
        record("willUnselectEditor");
    }
    void didUnselectEditor() override
    {
        Base::didUnselectEditor();
        record("didUnselectEditor");
    }

private:
    // Writes entries such as "OGTagsEditor.didSelectEditor". The explicit this-> is needed because
    // identifier() comes from a base class that depends on the template parameter.
    void record(const char* hook) { hookCalls().append(this->identifier() + QLatin1Char('.') + QLatin1String(hook)); }
};

} // namespace

// The metadata window with its two modules from the registry, its toolbar,
// its placement, and the commands that open it.
class tst_OGMetadataEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void modulesComeFromTheRegistry();
    void firstPlacementIsNearTheTopRight();
    void editLabelsSwitchesModulesWithTheHooksInOrder();
    void selectingTheShownModuleCallsNoHook();
    void switchingModulesEndsRecolouring();
    void togglesNameAndFlipTheWindow_data();
    void togglesNameAndFlipTheWindow();
    void undoActsOnTheModulesContext();

private:
    ui::ValidatedItem validate(const QString& action);
    std::unique_ptr<OGManagedObjectContext> m_maker;
    std::optional<LibraryServices> m_library;
    std::optional<StartsAfresh<&OGMetadataWindowController::resetModuleClasses>> m_moduleClasses;
};

void tst_OGMetadataEditor::initTestCase()
{
    // Set up in order of need: services, module registry, then the context on the store manager's
    // coordinator. cleanupTestCase() releases the context before the services for the same reason.
    m_library.emplace(LibraryServices::KeepCore);
    m_moduleClasses.emplace();
    m_maker = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(*m_maker);
    // Other tests rely on these: they wait for three labels and expect "Amber" in the second row.
    makeLabels({QStringLiteral("Red"), QStringLiteral("Amber"), QStringLiteral("Blue")});
    makeNotes(*m_maker, {QStringLiteral("Kiln log")});
    QVERIFY_OK(OGTagManager::sharedManager().createTagsForNames({"porcelain", "stoneware"}));
    // Registered before any test asks for the controller, under the names by which the window
    // finds its editors, so that it builds the recording versions.
    OGMetadataWindowController::registerModuleClass(
        QStringLiteral("OGTagsEditor"), [](const QString& nib) { return new RecordingModule<OGTagsEditor>(nib); });
    OGMetadataWindowController::registerModuleClass(
        QStringLiteral("OGLabelsEditor"), [](const QString& nib) { return new RecordingModule<OGLabelsEditor>(nib); });
    // The commands answer at the end of every chain, as after the application's own.
    if (ui::applicationResponder())
        OGMetadataWindowCommands::install(ui::applicationResponder());
    else
        ui::setApplicationResponder(&OGMetadataWindowCommands::shared());
}

void tst_OGMetadataEditor::init()
{
    // A frame saved by an earlier test or run would decide where the window opens, and the test of
    // the first placement needs a window that has none.
    UserDefaults::standardUserDefaults().removeObject(
        ui::WindowFrameAutosave::key(OGMetadataWindowController::FrameAutosaveName));
    hookCalls().clear();
}

void tst_OGMetadataEditor::cleanup()
{
    // Leaves the next test without a controller. The toggle test depends on that, since it checks
    // that asking for a title does not create one.
    OGMetadataWindowController::destroySharedMetadataWindowController();
}

void tst_OGMetadataEditor::cleanupTestCase()
{
    m_moduleClasses.reset();
    ui::setApplicationResponder(nullptr);
    m_maker.reset();
    m_library.reset();
}

// Asks the commands about an action as a menu would. The text they write into the item is the
// title it would show, and a refusal is turned into a disabled item.
ui::ValidatedItem tst_OGMetadataEditor::validate(const QString& action)
{
    ui::ValidatedItem item;
    item.action = action;
    if (!OGMetadataWindowCommands::shared().validateItem(item))
        item.enabled = false;
    return item;
}

void tst_OGMetadataEditor::modulesComeFromTheRegistry()
{
    auto* controller = OGMetadataWindowController::sharedMetadataWindowController();
    QMainWindow* window = controller->window();
    // The order counts here, as the first identifier is the editor shown on loading and other
    // tests reach "Labels" as toolbar action 1.
    QCOMPARE(controller->toolbarItemIdentifiers(), (QStringList{"OGTagsEditor", "OGLabelsEditor"}));
    QVERIFY(dynamic_cast<OGTagsEditor*>(controller->moduleWithIdentifier(QStringLiteral("OGTagsEditor"))));
    QVERIFY(dynamic_cast<OGLabelsEditor*>(controller->moduleWithIdentifier(QStringLiteral("OGLabelsEditor"))));
    // The first module shows when the window loads.
    QCOMPARE(controller->selectedModuleIdentifier(), QStringLiteral("OGTagsEditor"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tags"));
    QVERIFY(ui::isPanel(window));
    // Small icons without labels, not to be customised.
    QToolBar* toolbar = controller->toolbar();
    QCOMPARE(toolbar->objectName(), OGMetadataWindowController::ToolbarIdentifier);
    QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(toolbar->iconSize(), QSize(16, 16));
    QVERIFY(!toolbar->isMovable());
    QCOMPARE(toolbar->actions().size(), 2);
    for (QAction* item : toolbar->actions())
        QVERIFY(!item->icon().isNull());
    QCOMPARE(toolbar->actions().at(1)->text(), QStringLiteral("Labels"));
}

void tst_OGMetadataEditor::firstPlacementIsNearTheTopRight()
{
    auto* controller = OGMetadataWindowController::sharedMetadataWindowController();
    QMainWindow* window = controller->window();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is one less than the real edge, hence the + 1. On a screen from 0 to 1920
    // right() is 1919, so a window 300 wide starts at 1920 - 300 - 247 = 1373.
    QCOMPARE(window->x(), visible.right() + 1 - window->width() - 247);
    QCOMPARE(window->y(), visible.top() + 10);
    // A saved frame wins the next time.
    window->move(40, 60);
    controller->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->hide();
    // The window goes with its controller, so the local pointer to it is not used after this. A
    // second controller is needed because the saved frame is applied when a window is made.
    OGMetadataWindowController::destroySharedMetadataWindowController();
    QVERIFY(ui::WindowFrameAutosave::hasSavedFrame(OGMetadataWindowController::FrameAutosaveName));
    // The distance is the sum of both offsets: a window at (43, 64) is 7 away and passes, one at
    // (44, 65) is 9 away and fails.
    controller = OGMetadataWindowController::sharedMetadataWindowController();
    // Where it was left (give or take the frame the window manager draws).
    QVERIFY((controller->window()->pos() - QPoint(40, 60)).manhattanLength() <= 8);
}

void tst_OGMetadataEditor::editLabelsSwitchesModulesWithTheHooksInOrder()
{
    auto* controller = OGMetadataWindowController::sharedMetadataWindowController();
    controller->selectTagsEditor();
    controller->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(controller->window()));
    Screenshot::write(controller->window(), QStringLiteral("metadata-window-tags"));
    // Loading the window has already run the hooks of the tags editor; only those of the switch
    // should remain.
    hookCalls().clear();
    // "Edit Labels..." of a label menu.
    OGLabelMenu menu(QStringLiteral("Label"));
    menu.updateMenu();
    // The entry for editing is the last one. For an empty menu the index is -1 and value() returns
    // null, which the next check reports.
    QAction* edit = menu.actions().value(menu.actions().size() - 1);
    QVERIFY(edit);
    QCOMPARE(ui::actionName(edit), OGLabelMenu::EditLabelsAction);
    // The menu stands alone, outside the metadata window, so its command has to be answered by the
    // responder installed in initTestCase().
    QVERIFY(ui::validateAction(edit));
    edit->trigger();
    // The old editor must have finished both of its hooks before the new one hears of its
    // selection. An overlap would let two editors be active at once.
    QCOMPARE(hookCalls(), (QStringList{"OGTagsEditor.willUnselectEditor", "OGTagsEditor.didUnselectEditor",
                                       "OGLabelsEditor.willSelectEditor", "OGLabelsEditor.didSelectEditor"}));
    QCOMPARE(controller->window()->windowTitle(), QStringLiteral("Labels"));
    QCOMPARE(controller->selectedToolbarItemIdentifier(), QStringLiteral("OGLabelsEditor"));
    QVERIFY(controller->isLabelsEditorSelected());
    QVERIFY(controller->window()->isVisible());
    runEventLoopTurns();
    Screenshot::write(controller->window(), QStringLiteral("metadata-window-labels"));
}

void tst_OGMetadataEditor::selectingTheShownModuleCallsNoHook()
{
    auto* controller = OGMetadataWindowController::sharedMetadataWindowController();
    // Called for its effect: it loads the window, which selects the tags editor, so that the calls
    // below meet an editor already shown.
    controller->window();
    hookCalls().clear();
    controller->selectTagsEditor();
    controller->switchToModule(QStringLiteral("OGTagsEditor"));
    // An unknown identifier must leave the current editor in place, without even telling it that
    // it is about to go.
    controller->selectModuleWithIdentifier(QStringLiteral("NoSuchModule"));
    QCOMPARE(hookCalls(), QStringList());
    QCOMPARE(controller->selectedModuleIdentifier(), QStringLiteral("OGTagsEditor"));
    // The toolbar's item switches as the menu does.
    controller->toolbar()->actions().at(1)->trigger();
    QCOMPARE(controller->selectedModuleIdentifier(), QStringLiteral("OGLabelsEditor"));
    // Two hooks for the editor that leaves and two for the one that comes.
    QCOMPARE(hookCalls().size(), 4);
}

void tst_OGMetadataEditor::switchingModulesEndsRecolouring()
{
    auto* controller = OGMetadataWindowController::sharedMetadataWindowController();
    controller->selectLabelsEditor();
    controller->showWindow();
    // The cast relies on the labels editor having been selected just above. The pointer is used
    // again after switching away, which works because the controller keeps its editors.
    auto* labels = static_cast<OGLabelsEditor*>(controller->currentModule());
    // The swatches of rows 0 and 1 are used below, so the rows must have arrived first.
    QTRY_COMPARE(labels->labelsArrayController()->arrangedCount(), qsizetype(3));
    labels->colorSwatchAction(0);
    auto label = labels->colorTargetLabel();
    QVERIFY(label);
    const auto before = label->color();
    controller->selectTagsEditor();
    QVERIFY(!labels->colorTargetLabel());
    // The colour panel can still change after the switch. With no target left, the new colour must
    // not reach the label that was being recoloured.
    labels->colorPanel()->setCurrentColor(QColor(1, 2, 3));
    QCOMPARE(label->color(), before);
    // Closing the window ends it as well.
    controller->selectLabelsEditor();
    labels->colorSwatchAction(1);
    QVERIFY(labels->colorTargetLabel());
    // Closing does not destroy the controller, so the editor can still be asked for its target.
    controller->close();
    QVERIFY(!labels->colorTargetLabel());
}

void tst_OGMetadataEditor::togglesNameAndFlipTheWindow_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("showTitle");
    QTest::addColumn<QString>("hideTitle");
    QTest::newRow("tags") << OGMetadataWindowCommands::ToggleTagsPanelShownAction << "OGTagsEditor"
                          << "Show Tags"
                          << "Hide Tags";
    QTest::newRow("labels") << OGMetadataWindowCommands::ToggleLabelsPanelShownAction << "OGLabelsEditor"
                            << "Show Labels"
                            << "Hide Labels";
}

void tst_OGMetadataEditor::togglesNameAndFlipTheWindow()
{
    QFETCH(QString, action);
    QFETCH(QString, module);
    QFETCH(QString, showTitle);
    QFETCH(QString, hideTitle);
    // Asking for the title does not make the window.
    QCOMPARE(validate(action).text, showTitle);
    QVERIFY(!OGMetadataWindowController::existingMetadataWindowController());
    // Performing the command is what creates the window; the controller can be fetched without
    // making one only after this.
    QVERIFY(OGMetadataWindowCommands::shared().performAction(action, nullptr));
    auto* controller = OGMetadataWindowController::existingMetadataWindowController();
    QVERIFY(controller && controller->isWindowVisible());
    QCOMPARE(controller->selectedModuleIdentifier(), module);
    QCOMPARE(validate(action).text, hideTitle);
    // The other module's toggle shows its module in the same window.
    const QString other = action == OGMetadataWindowCommands::ToggleTagsPanelShownAction
                              ? OGMetadataWindowCommands::ToggleLabelsPanelShownAction
                              : OGMetadataWindowCommands::ToggleTagsPanelShownAction;
    // The window is visible, yet the other title still says "Show": a title depends on whether its
    // own editor is the one on screen, not on the window alone.
    QVERIFY(validate(other).text.startsWith(QLatin1String("Show")));
    // The same command a second time hides the window but keeps the controller, which the next
    // line still uses.
    QVERIFY(OGMetadataWindowCommands::shared().performAction(action, nullptr));
    QVERIFY(!controller->isWindowVisible());
    QCOMPARE(validate(action).text, showTitle);
}

void tst_OGMetadataEditor::undoActsOnTheModulesContext()
{
    auto* controller = OGMetadataWindowController::sharedMetadataWindowController();
    controller->selectLabelsEditor();
    auto* labels = static_cast<OGLabelsEditor*>(controller->currentModule());
    // The window has no undo history of its own but hands out that of the current editor's
    // context, so undo acts on what that editor changed.
    QCOMPARE(controller->undoManager(), labels->managedObjectContext()->undoManager());
    QVERIFY(controller->undoManager());
    QTRY_COMPARE(labels->labelsArrayController()->arrangedCount(), qsizetype(3));
    auto amber = std::dynamic_pointer_cast<OGLabel>(labels->labelsArrayController()->arrangedObjectAt(1));
    QVERIFY(amber);
    amber->setName(QStringLiteral("Ochre"));
    // The rename has to be registered before it can be undone, so pending changes are processed
    // and the event loop is run before undo() is called.
    labels->managedObjectContext()->processPendingChanges();
    runEventLoopTurns();
    controller->undoManager()->undo();
    // Read from the same object, so undo must restore the name in place. It also confirms that row
    // 1 really was "Amber".
    QCOMPARE(amber->name(), QStringLiteral("Amber"));
}

VARNOTH_TEST_MAIN(tst_OGMetadataEditor)
#include "tst_OGMetadataEditor.moc"
