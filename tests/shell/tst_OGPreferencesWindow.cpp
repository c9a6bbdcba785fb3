// The preferences window (pane switching, sizing, the animation and what it
// writes) with panes of a test configuration, and the appearance pane with
// its fonts, its web fonts and its reset. The preferences file is read back
// with Python's plistlib.
#include "shell/OGAppearancePreferenceModule.h"
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationMenus.h"
#include "shell/OGPreferencesWindowController.h"

#include "appkit/controls/OGFontWell.h"
#include "appkit/windows/OGPreferenceModule.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/UserDefaultsController.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/webarchive/WebPreferences.h"
#include "support/PreferencesServices.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsEffect>
#include <QLineEdit>
#include <QMenuBar>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The body goes in as it stands, without escaping, so callers pass finished plist XML and keep
// characters such as & and < out of the texts.
QByteArray plist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A pane of the size its entry names ("Width", "Height"), with a field, that
// records the window's calls around each switch.
class SizedPane : public OGPreferenceModule
{
public:
    using OGPreferenceModule::OGPreferenceModule;

    // This hook only records itself, while the three below call the base class first and then
    // record. An entry in calls therefore means that the base class has finished its part of that
    // step.
    void moduleWillInstallView() override { calls << QStringLiteral("willInstall"); }
    void moduleDidInstallView() override
    {
        OGPreferenceModule::moduleDidInstallView();
        calls << QStringLiteral("didInstall");
    }
    void moduleWillRemoveView() override
    {
        OGPreferenceModule::moduleWillRemoveView();
        calls << QStringLiteral("willRemove");
    }
    void moduleDidRemoveView() override
    {
        OGPreferenceModule::moduleDidRemoveView();
        calls << QStringLiteral("didRemove");
    }

    // An entry without the Resizable key yields an invalid QVariant, which toBool() turns into
    // false, so the panes made by sizedEntry() have a fixed size.
    bool isResizeable() const override { return configuration().value(QStringLiteral("Resizable")).toBool(); }
    // Smaller than the 600 by 200 pane in resizablePaneFollowsTheWindow(), so that test can tell
    // the pane's minimum from its starting size.
    QSizeF minSize() const override { return {560, 120}; }

    // The hooks in the order in which they ran. Tests clear the list after the first showing, so
    // that what they compare comes from the switch under test alone.
    QStringList calls;

protected:
    // Builds the view from the configuration alone. The names matter: the pane "Small" gets a
    // field called "SmallField", which the focus test looks up with findChild().
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        view->setObjectName(identifier());
        auto* field = new QLineEdit(identifier(), view);
        field->setObjectName(identifier() + QStringLiteral("Field"));
        field->setGeometry(4, 4, 60, 22);
        const QSize size(configuration().value(QStringLiteral("Width")).toInt(),
                         configuration().value(QStringLiteral("Height")).toInt());
        // A fixed size sets the minimum and the maximum as well, whereas resize() leaves both
        // open, so a resizable pane can still follow its container.
        if (isResizeable())
            view->resize(size);
        else
            view->setFixedSize(size);
        return view;
    }
};

// Makes one pane entry of the configuration. The identifier doubles as the name, which is why a
// window showing the pane "Small" is expected to have the title "Small". The Disabled key is
// written only when it is true, so other entries test the case where it is absent.
QByteArray sizedEntry(const QByteArray& identifier, int width, int height, bool disabled = false)
{
    return "<dict><key>Identifier</key><string>" + identifier + "</string><key>Name</key><string>" + identifier
           + "</string><key>PrincipalClass</key><string>SizedPane</string><key>Width</key><integer>"
           + QByteArray::number(width) + "</integer><key>Height</key><integer>" + QByteArray::number(height)
           + "</integer>" + (disabled ? "<key>Disabled</key><true/>" : "") + "</dict>";
}

// The appearance pane as the application's configuration lists it.
const QByteArray AppearanceEntry = "<dict><key>Identifier</key><string>Appearance</string><key>Name</key>"
                                   "<string>Appearance</string><key>Icon</key><string>preferences-desktop-font</string>"
                                   "<key>PrincipalClass</key><string>OGAppearancePreferenceModule</string>"
                                   "<key>DefaultsDictionaryName</key><string>AppearancePreferences</string></dict>";

// Gives null for a module of another class. The tests use the result without a check, so pass it
// only panes that come from SizedPane entries.
SizedPane* sized(OGPreferenceModule* module)
{
    return dynamic_cast<SizedPane*>(module);
}

// The text a font is expected to have in the preferences file, once the stored bytes are read back
// as a string.
QString storedForm(const QFont& font)
{
    return font.toString();
}

// The two families serve as the engine's web fonts in init() and as fonts chosen by hand in the
// tests. They have to differ, or a mix-up of the two wells would go unnoticed.
const QString StandardFamily = QStringLiteral("DejaVu Serif");
const QString FixedFamily = QStringLiteral("DejaVu Sans Mono");

} // namespace

// Each test, and each row of a data-driven test, runs between init() and cleanup(). The usual
// order inside a test is to write the configuration, register or store values, and only then ask
// for the shared controller, since its panes and its first choice depend on both.
class tst_OGPreferencesWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The window
    void paneIsCentredInItsContainer_data();
    void paneIsCentredInItsContainer();
    void switchingKeepsTheTopEdgeAndWritesTheChoice();
    void choosingTheCurrentPaneAgainDoesNothing();
    void storedPaneFallsBackToTheFirst_data();
    void storedPaneFallsBackToTheFirst();
    void closingDuringTheAnimationRunsItsEnd();
    void animationEndsWithFocusInTheNewPane();
    void escapeClosesTheWindow();
    void resizablePaneFollowsTheWindow();
    void preferencesCommandShowsTheWindow();
    void everyPaneButtonShowsAtTheFirstSize();

    // Start-up and the appearance pane
    void defaultsAreRegisteredAtStartUp();
    void unusableStoredFontsAreRemovedAtFirstUse_data();
    void unusableStoredFontsAreRemovedAtFirstUse();
    void chosenNoteFontReachesTheNextNewNote();
    void webPreferencesChangedElsewhereUpdateTheWells();
    void wellsKeepTheirOwnChoiceWhileApplyingIt();
    void resetBringsBackTheEngineFonts();

private:
    // Call this before the shared controller is first asked for, so that the window is built from
    // these entries.
    void useConfiguration(const QByteArray& entries);
    // Shows the shared controller's window and waits until it is exposed. The reference belongs to
    // the current shared controller, so ask for it again after a restart.
    OGPreferencesWindowController& shownWindow();

    // Holds the configuration file of the running test. The folder is deleted together with this
    // object, so it has to stay until the window and the preferences are done with it.
    std::unique_ptr<QTemporaryDir> m_resources;
    std::optional<PreferencesServices> m_preferences;
    // Tied to resetShared. Calling restart() in the middle of a test makes the next request for
    // the shared controller build a new one, as at a new start of the application.
    std::optional<StartsAfresh<&OGPreferencesWindowController::resetShared>> m_preferencesWindow;
    std::optional<StartsAfresh<&OGFontWell::resetSharedFontDialog>> m_fontDialog;
    std::optional<StartsAfresh<&OGAppearancePreferenceModule::resetClassForTesting>> m_appearanceClass;
};

// When a check fails here, Qt Test skips the test functions. A machine without these fonts thus
// gives one clear failure in place of many puzzling font comparisons.
void tst_OGPreferencesWindow::initTestCase()
{
    QVERIFY(QFontDatabase::families().contains(StandardFamily));
    QVERIFY(QFontDatabase::families().contains(FixedFamily));
}

// Sets up a new resource folder and new preferences before anything that may use them, then
// registers the module classes that the configurations name in PrincipalClass.
void tst_OGPreferencesWindow::init()
{
    m_resources = std::make_unique<QTemporaryDir>();
    m_preferences.emplace();
    m_preferencesWindow.emplace();
    m_fontDialog.emplace();
    OGPreferencesWindowController::registerPreferenceModuleClasses();
    // The factory receives the pane's whole configuration entry, which is how Width, Height and
    // Resizable reach SizedPane.
    OGPreferenceModule::registerModuleClass(
        QStringLiteral("SizedPane"),
        {[](const QVariantMap& configuration) { return std::make_unique<SizedPane>(configuration); }, {}});
    m_appearanceClass.emplace();
    // Standard family, fixed family and their sizes. Tests that expect 16 and 13 points in the web
    // font wells, at first or after a reset, rely on these values.
    WebPreferences::setEngineDefaults({StandardFamily, FixedFamily, 16, 13});
}

// Runs after a failed test too, so nothing here may depend on how far the test came. The window
// goes first, while the preferences it writes to still exist.
void tst_OGPreferencesWindow::cleanup()
{
    m_preferencesWindow.reset();
    m_fontDialog.reset();
    // The path is asked of the defaults while m_preferences is still in place. The result is not
    // checked, because a test may leave no file behind, as
    // choosingTheCurrentPaneAgainDoesNothing() does.
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_preferences.reset();
    m_resources.reset();
}

void tst_OGPreferencesWindow::useConfiguration(const QByteArray& entries)
{
    // ConfigurationFilename has no extension, so it is added here.
    QFile file(m_resources->filePath(OGPreferenceModule::ConfigurationFilename + QStringLiteral(".plist")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(plist("<array>" + entries + "</array>"));
    // Closing flushes the buffered bytes, so whoever reads the file next finds it complete.
    file.close();
    OGPreferenceModule::setResourceFolder(m_resources->path());
}

OGPreferencesWindowController& tst_OGPreferencesWindow::shownWindow()
{
    OGPreferencesWindowController& controller = OGPreferencesWindowController::sharedPreferencesWindowController();
    controller.showWindow();
    // QVERIFY contains a plain return, which does not compile in a function that returns a
    // reference. The lambda gives it a void function to leave. On failure the test is marked as
    // failed, but the controller is still returned.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(controller.window())); }();
    return controller;
}

// ---------------------------------------------------------------------------
// The window

void tst_OGPreferencesWindow::paneIsCentredInItsContainer_data()
{
    QTest::addColumn<QSize>("pane");
    QTest::addColumn<QSize>("container");
    QTest::addColumn<QPoint>("origin");
    // The container takes the larger of the pane and 510 by 72 in each direction, and the pane
    // gets half of what is left. Here that is (510 - 200) / 2 = 155 and (72 - 40) / 2 = 16.
    QTest::newRow("smaller both ways") << QSize(200, 40) << QSize(510, 72) << QPoint(155, 16);
    // The halves are 154.5 and 15.5, which become 155 and 16. The spare pixel thus lies to the
    // left of the pane and above it.
    QTest::newRow("odd margins round up") << QSize(201, 41) << QSize(510, 72) << QPoint(155, 16);
    QTest::newRow("exactly the minimum") << QSize(510, 72) << QSize(510, 72) << QPoint(0, 0);
    // The two directions are independent: the width exceeds 510 and leaves no margin, while the
    // height is raised to 72 and leaves (72 - 50) / 2 = 11.
    QTest::newRow("wide but low") << QSize(700, 50) << QSize(700, 72) << QPoint(0, 11);
    QTest::newRow("larger both ways") << QSize(600, 300) << QSize(600, 300) << QPoint(0, 0);
}

void tst_OGPreferencesWindow::paneIsCentredInItsContainer()
{
    QFETCH(QSize, pane);
    QFETCH(QSize, container);
    QFETCH(QPoint, origin);
    // The pane is shown second, so the container had another size before.
    useConfiguration(sizedEntry("First", 640, 200) + sizedEntry("Tested", pane.width(), pane.height()));
    OGPreferencesWindowController& controller = shownWindow();
    // With false the switch happens without the animation, so the sizes can be compared right
    // after the call.
    controller.showPreferenceModuleWithIdentifier(QStringLiteral("Tested"), false);
    QCOMPARE(controller.moduleContainer()->size(), container);
    QWidget* view = controller.currentModule()->view();
    QCOMPARE(view->parentWidget(), controller.moduleContainer());
    QCOMPARE(view->geometry(), QRect(origin, pane));
    QVERIFY(view->isVisible());
    QVERIFY(!controller.module(QStringLiteral("First"))->view()->isVisible());
    // The window cannot be resized away from its pane.
    QCOMPARE(controller.window()->minimumSize(), controller.window()->maximumSize());
}

// Follows an animated switch from a toolbar click to the file on disk, then checks that a new
// controller starts from what was written.
void tst_OGPreferencesWindow::switchingKeepsTheTopEdgeAndWritesTheChoice()
{
    useConfiguration(sizedEntry("Small", 200, 40) + sizedEntry("Large", 600, 300));
    OGPreferencesWindowController& controller = shownWindow();
    QCOMPARE(controller.currentModule()->identifier(), QStringLiteral("Small"));
    QCOMPARE(controller.toolbarIdentifiers(), (QStringList{QStringLiteral("Small"), QStringLiteral("Large")}));
    // geometry() leaves out the frame of the window system, so the comparison does not depend on
    // the decoration.
    const QRect before = controller.window()->geometry();

    controller.toolbarAction(QStringLiteral("Large"))->trigger();
    QVERIFY(controller.isAnimating());
    // QTRY_VERIFY runs the event loop while it waits. The animation needs that to advance.
    QTRY_VERIFY(!controller.isAnimating());
    const QRect after = controller.window()->geometry();
    QCOMPARE(after.top(), before.top());
    QCOMPARE(after.left(), before.left());
    // The small pane sits in a container of the minimum size, 510 by 72, and the large one fills
    // 600 by 300. The window therefore grows by 90 and 228, whatever the toolbar takes.
    QCOMPARE(after.size() - before.size(), QSize(600 - 510, 300 - 72));
    QVERIFY(controller.toolbarAction(QStringLiteral("Large"))->isChecked());
    QVERIFY(!controller.toolbarAction(QStringLiteral("Small"))->isChecked());
    // storedPreferences() reads the file itself, so this proves that the choice reached the disk
    // and not just the defaults in memory.
    QCOMPARE(storedPreferences().value(OGPreferencesWindowController::SelectedModuleIdentifierKey).toString(),
             QStringLiteral("Large"));
    Screenshot::write(controller.window(), QStringLiteral("preferences-window-test-pane"));

    // A new window opens on the pane chosen last.
    m_preferencesWindow->restart();
    QCOMPARE(OGPreferencesWindowController::sharedPreferencesWindowController().currentModule()->identifier(),
             QStringLiteral("Large"));
}

void tst_OGPreferencesWindow::choosingTheCurrentPaneAgainDoesNothing()
{
    useConfiguration(sizedEntry("Small", 200, 40) + sizedEntry("Large", 600, 300));
    OGPreferencesWindowController& controller = shownWindow();
    controller.showPreferenceModuleWithIdentifier(QStringLiteral("Large"), false);
    SizedPane* large = sized(controller.currentModule());
    // Drops the calls of the first showing, so a non-empty list later means that the pane was
    // installed or removed again.
    large->calls.clear();
    const QRect frame = controller.window()->geometry();
    // Gone from disk: any write would bring the file back.
    QVERIFY(QFile::remove(UserDefaults::standardUserDefaults().filePath()));
    // Complements the missing file: the spy would also catch a value that is set in memory without
    // being written.
    QSignalSpy changes(&UserDefaults::standardUserDefaults(), &UserDefaults::valueChanged);

    // The same choice comes in two ways, through the toolbar and through the static entry point,
    // and both have to leave everything as it is.
    controller.toolbarAction(QStringLiteral("Large"))->trigger();
    OGPreferencesWindowController::showPreferenceWindowWithActiveModule(QStringLiteral("Large"));
    QVERIFY(!controller.isAnimating());
    QVERIFY(large->calls.isEmpty());
    QCOMPARE(controller.window()->geometry(), frame);
    // Triggering a checkable action can toggle it, so a second click must not leave the current
    // pane's button unchecked.
    QVERIFY(controller.toolbarAction(QStringLiteral("Large"))->isChecked());
    QCOMPARE(changes.count(), 0);
    QVERIFY(!QFile::exists(UserDefaults::standardUserDefaults().filePath()));
}

void tst_OGPreferencesWindow::storedPaneFallsBackToTheFirst_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("enabled pane") << QStringLiteral("Third") << QStringLiteral("Third");
    QTest::newRow("disabled pane") << QStringLiteral("Off") << QStringLiteral("First");
    QTest::newRow("pane of an unknown class") << QStringLiteral("Ghost") << QStringLiteral("First");
    QTest::newRow("pane that no longer exists") << QStringLiteral("Gone") << QStringLiteral("First");
}

// Four entries give two usable panes: "Off" is disabled and "Ghost" names a class that is not
// registered. Neither gets a toolbar button, so neither can be the pane to open.
void tst_OGPreferencesWindow::storedPaneFallsBackToTheFirst()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    useConfiguration(sizedEntry("First", 300, 100) + sizedEntry("Off", 300, 100, true)
                     + "<dict><key>Identifier</key><string>Ghost</string><key>PrincipalClass</key>"
                       "<string>OGNoSuchPreferenceModule</string></dict>"
                     + sizedEntry("Third", 300, 100));
    // The choice has to be stored before the next line, because the controller picks its first
    // pane when it is created. The window is not even shown here.
    UserDefaults::standardUserDefaults().setString(OGPreferencesWindowController::SelectedModuleIdentifierKey, stored);
    OGPreferencesWindowController& controller = OGPreferencesWindowController::sharedPreferencesWindowController();
    QCOMPARE(controller.toolbarIdentifiers(), (QStringList{QStringLiteral("First"), QStringLiteral("Third")}));
    QCOMPARE(controller.toolbar()->actions().size(), 2);
    QCOMPARE(controller.currentModule()->identifier(), shown);
    QVERIFY(controller.toolbarAction(shown)->isChecked());
}

// Closes the window halfway through a switch. The steps due at the end of the animation must then
// run at once, or the old pane would stay in the container and both would keep their fade effects.
void tst_OGPreferencesWindow::closingDuringTheAnimationRunsItsEnd()
{
    useConfiguration(sizedEntry("Small", 200, 40) + sizedEntry("Large", 600, 300));
    OGPreferencesWindowController& controller = shownWindow();
    SizedPane* small = sized(controller.module(QStringLiteral("Small")));
    SizedPane* large = sized(controller.module(QStringLiteral("Large")));
    // Only the small pane has been shown so far, so its list alone needs clearing.
    small->calls.clear();
    const QRect before = controller.window()->geometry();

    controller.toolbarAction(QStringLiteral("Large"))->trigger();
    QVERIFY(controller.isAnimating());
    // For a parallel group this is the length of its longest member, in milliseconds.
    QCOMPARE(controller.animation()->duration(), 250);
    QCOMPARE(controller.animation()->animationCount(), 3);
    // Both panes are in the container while they cross-fade.
    QCOMPARE(small->view()->parentWidget(), controller.moduleContainer());
    QVERIFY(large->view()->graphicsEffect());
    // The new pane hears willInstall before the fade starts and didInstall only when it has ended.
    QCOMPARE(large->calls, QStringList{QStringLiteral("willInstall")});
    Screenshot::write(controller.window(), QStringLiteral("preferences-window-mid-switch"));

    controller.window()->close();
    // Checked without waiting: close() itself has to bring the animation to its end.
    QVERIFY(!controller.isAnimating());
    QCOMPARE(small->calls, (QStringList{QStringLiteral("willRemove"), QStringLiteral("didRemove")}));
    QCOMPARE(large->calls, (QStringList{QStringLiteral("willInstall"), QStringLiteral("didInstall")}));
    // The old view is taken out of the container altogether, not merely hidden.
    QVERIFY(!small->view()->parentWidget());
    QVERIFY(!small->view()->graphicsEffect());
    QVERIFY(!large->view()->graphicsEffect());
    QVERIFY(large->isViewInstalled());
    QVERIFY(!small->isViewInstalled());
    // The window has reached its final size of 90 and 228 pixels more, not the size it had when it
    // was closed.
    QCOMPARE(controller.window()->size() - before.size(), QSize(600 - 510, 300 - 72));
    QCOMPARE(large->view()->geometry(), QRect(0, 0, 600, 300));
}

void tst_OGPreferencesWindow::animationEndsWithFocusInTheNewPane()
{
    useConfiguration(sizedEntry("Small", 200, 40) + sizedEntry("Large", 600, 300));
    OGPreferencesWindowController& controller = shownWindow();
    // A widget reports hasFocus() only in the active window, so both the starting state and the
    // result depend on this activation.
    controller.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(controller.window()));
    auto* oldField = controller.window()->findChild<QLineEdit*>(QStringLiteral("SmallField"));
    oldField->setFocus();
    QVERIFY(oldField->hasFocus());
    controller.toolbarAction(QStringLiteral("Large"))->trigger();
    QTRY_VERIFY(!controller.isAnimating());
    // The old field leaves the window with its pane, so the focus must pass to the new pane's
    // field and not get lost.
    QCOMPARE(QApplication::focusWidget(), controller.window()->findChild<QLineEdit*>(QStringLiteral("LargeField")));
}

void tst_OGPreferencesWindow::escapeClosesTheWindow()
{
    useConfiguration(sizedEntry("Small", 200, 40));
    OGPreferencesWindowController& controller = shownWindow();
    controller.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(controller.window()));
    QTest::keyClick(controller.window(), Qt::Key_Escape);
    QTRY_VERIFY(!controller.window()->isVisible());
}

// Goes from a fixed pane to a resizable one and back, because the window's size limits must be set
// anew at each switch.
void tst_OGPreferencesWindow::resizablePaneFollowsTheWindow()
{
    useConfiguration(sizedEntry("Fixed", 200, 40)
                     + "<dict><key>Identifier</key><string>Grows</string><key>PrincipalClass</key><string>SizedPane"
                       "</string><key>Width</key><integer>600</integer><key>Height</key><integer>200</integer>"
                       "<key>Resizable</key><true/></dict>");
    OGPreferencesWindowController& controller = shownWindow();
    QWidget* window = controller.window();
    QCOMPARE(window->minimumSize(), window->maximumSize());
    controller.showPreferenceModuleWithIdentifier(QStringLiteral("Grows"), false);
    // What the window needs around the container, such as the toolbar. Adding it turns a size of
    // the pane into a size of the window.
    const QSize chrome = window->size() - controller.moduleContainer()->size();
    QCOMPARE(window->minimumSize(), chrome + QSize(560, 120));
    // Any large number would do: it shows that the limit of the fixed pane is gone.
    QVERIFY(window->maximumSize().width() > 5000);

    window->resize(window->size() + QSize(80, 60));
    // The container grows with the window, from 600 by 200 to 680 by 260. The layout may need a
    // round of events for that, hence the waiting comparison.
    QTRY_COMPARE(controller.moduleContainer()->size(), QSize(680, 260));
    QCOMPARE(controller.currentModule()->view()->geometry(), QRect(0, 0, 680, 260));
    // Back on a fixed pane, the window is fixed again.
    controller.showPreferenceModuleWithIdentifier(QStringLiteral("Fixed"), false);
    QCOMPARE(window->minimumSize(), window->maximumSize());
    // The enlarged 680 by 260 must not linger: a pane of 200 by 40 brings the container back to
    // its minimum.
    QCOMPARE(controller.moduleContainer()->size(), QSize(510, 72));
}

void tst_OGPreferencesWindow::preferencesCommandShowsTheWindow()
{
    useConfiguration(sizedEntry("Small", 200, 40));
    // The menu bar has no parent widget, so the unique_ptr owns it and its actions. The pointer
    // found below is valid only as long as it lives.
    std::unique_ptr<QMenuBar> menus(OGApplicationMenus::createMenuBar(false));
    QAction* command = nullptr;
    for (QAction* action : menus->findChildren<QAction*>()) {
        if (ui::actionName(action) == QLatin1String("orderFrontPreferencesPanel:"))
            command = action;
    }
    QVERIFY(command);
    QCOMPARE(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QCOMPARE(command->text(), QStringLiteral("Preferences…"));

    OGApplicationController application;
    // The security pane needs the library: nothing to show before it opens.
    ui::ValidatedItem item;
    item.action = QStringLiteral("orderFrontPreferencesPanel:");
    // The return value tells that the controller answers for this action; whether the command is
    // available stands in item.enabled.
    QVERIFY(application.validateItem(item));
    QVERIFY(!item.enabled);
    // The action is performed although its item is disabled, since validation and execution are
    // separate calls. This lets the test reach the window without a library.
    QVERIFY(application.performAction(item.action, command));
    QWidget* window = OGPreferencesWindowController::sharedPreferencesWindowController().window();
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Small"));
}

// ---------------------------------------------------------------------------
// Start-up and the appearance pane

// With the application's eight panes (by their names and icons) the toolbar
// folds none behind a "»": the window opens wide enough for every button,
// and that width fits a screen of 1024 pixels. A narrow pane sits centred.
void tst_OGPreferencesWindow::everyPaneButtonShowsAtTheFirstSize()
{
    QByteArray entries;
    for (const auto& [identifier, name, icon] :
         {std::tuple{"Appearance", "Appearance", "preferences-desktop-font"},
          std::tuple{"Security", "Security", "security-high"}, std::tuple{"DropDock", "Drop Dock", "OGDockPosition"},
          std::tuple{"Hotkeys", "Hot Keys", "preferences-desktop-keyboard-shortcuts"},
          std::tuple{"Sync", "Sync", "emblem-synchronizing"}, std::tuple{"CloudSync", "Shared Folder", "folder-remote"},
          std::tuple{"DeviceSync", "Device Sync", "DeviceSyncPreferences"},
          std::tuple{"WebsiteExport", "Website", "applications-internet"}}) {
        entries += "<dict><key>Identifier</key><string>" + QByteArray(identifier) + "</string><key>Name</key><string>"
                   + QByteArray(name) + "</string><key>Icon</key><string>" + QByteArray(icon)
                   + "</string><key>PrincipalClass</key><string>SizedPane</string><key>Width</key><integer>300"
                     "</integer><key>Height</key><integer>120</integer></dict>";
    }
    useConfiguration(entries);
    OGPreferencesWindowController& controller = shownWindow();
    QToolBar* toolbar = controller.toolbar();
    QCOMPARE(controller.toolbarIdentifiers().size(), 8);
    for (const QString& identifier : controller.toolbarIdentifiers()) {
        QWidget* button = toolbar->widgetForAction(controller.toolbarAction(identifier));
        QVERIFY2(button && button->isVisible(), qPrintable(identifier));
        // A button can count as visible and still be cut off, so its whole rectangle has to lie
        // within the toolbar.
        QVERIFY2(toolbar->rect().contains(button->geometry()), qPrintable(identifier));
    }
    // Qt gives this object name to the button that opens the hidden part of a toolbar. It may
    // exist, as long as it is not shown.
    for (QToolButton* extension : toolbar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        QVERIFY(!extension->isVisible());
    // The frame counts here, because the window with its borders has to fit the screen.
    QVERIFY(controller.window()->frameGeometry().width() <= 1024);
    // The narrow pane is centred in the wider container.
    QWidget* pane = controller.currentModule()->view();
    QVERIFY(controller.moduleContainer()->width() > pane->width());
    // Compares the left margin with the right one. An odd remainder cannot be halved: 501 spare
    // pixels give 251 and 250, so a difference of one is allowed.
    QVERIFY(std::abs(pane->x() - (controller.moduleContainer()->width() - pane->width() - pane->x())) <= 1);
    Screenshot::writeWindow(controller.window(), QStringLiteral("preferences-toolbar-first-size"));
}

void tst_OGPreferencesWindow::defaultsAreRegisteredAtStartUp()
{
    // init() has already registered the module classes. They are forgotten here so that the launch
    // has to register them itself.
    m_preferences->forgetModuleClasses();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVERIFY(!defaults.contains(OGAppearancePreferenceModule::NoteFontKey));
    {
        // The controller is gone at the end of the block, so the checks below also show that the
        // registered defaults outlive it.
        OGApplicationController application;
        application.applicationWillFinishLaunching();
    }
    const QFont general = QApplication::font();
    const QVariantMap registered = defaults.registeredDefaults();
    // The registered fonts derive from the application's font: 12 points for the collections, 11
    // for the items, and the unchanged font for notes.
    QFont collections = general;
    collections.setPointSizeF(12);
    QFont items = general;
    items.setPointSizeF(11);
    // Fonts are kept as the UTF-8 bytes of QFont::toString(), so both sides are compared in that
    // form.
    QCOMPARE(registered.value(OGAppearancePreferenceModule::CollectionsFontKey).toByteArray(),
             collections.toString().toUtf8());
    QCOMPARE(registered.value(OGAppearancePreferenceModule::ItemsFontKey).toByteArray(), items.toString().toUtf8());
    QCOMPARE(registered.value(OGAppearancePreferenceModule::NoteFontKey).toByteArray(), general.toString().toUtf8());
    // The first reader, the note's default font, already sees them.
    const TextAttributes noteFont = OGNoteGetDefaultFont();
    QCOMPARE(noteFont.fontFamily, general.family());
    QCOMPARE(noteFont.fontSize, general.pointSizeF());
    // Registered values are not written.
    QVERIFY(!storedPreferences().contains(OGAppearancePreferenceModule::NoteFontKey));
}

void tst_OGPreferencesWindow::unusableStoredFontsAreRemovedAtFirstUse_data()
{
    // The column is a QVariant because the rows differ in type as well as in content: a font is
    // expected as bytes, but the file may hold a string, a number or a list under the key.
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("family no longer installed")
        << QVariant(QByteArray("Varnoth Removed Family,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"));
    QTest::newRow("family as a string") << QVariant(QStringLiteral("Varnoth Removed Family,14"));
    QTest::newRow("garbage text") << QVariant(QByteArray("\x01\x02garbage"));
    QTest::newRow("absurd size") << QVariant(QByteArray("DejaVu Sans,100000"));
    QTest::newRow("a number") << QVariant(qint64(42));
    QTest::newRow("a list") << QVariant(QVariantList{QStringLiteral("DejaVu Sans"), 12});
}

void tst_OGPreferencesWindow::unusableStoredFontsAreRemovedAtFirstUse()
{
    QFETCH(QVariant, stored);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // A usable font under the third key. It shows that each key is judged by itself and that a bad
    // neighbour does not cost a good value.
    const QFont kept(StandardFamily, 15);
    defaults.setObject(OGAppearancePreferenceModule::ItemsFontKey, kept.toString().toUtf8());
    defaults.setObject(OGAppearancePreferenceModule::NoteFontKey, stored);
    defaults.setObject(OGAppearancePreferenceModule::CollectionsFontKey, stored);
    // The class has to be registered first, because the next call goes through the registered
    // modules. That call removes the unusable values.
    OGAppearancePreferenceModule::registerModuleClass();
    OGPreferenceModule::registerDefaultsForAllModules();

    const QJsonObject file = storedPreferences();
    QVERIFY(!file.contains(OGAppearancePreferenceModule::NoteFontKey));
    QVERIFY(!file.contains(OGAppearancePreferenceModule::CollectionsFontKey));
    QCOMPARE(file.value(OGAppearancePreferenceModule::ItemsFontKey).toString(), kept.toString());

    // The pane's wells show what applies now: the registered fonts.
    OGAppearancePreferenceModule pane(
        {{OGPreferenceModule::IdentifierKey, QStringLiteral("Appearance")},
         {OGPreferenceModule::DefaultsDictionaryNameKey, QStringLiteral("AppearancePreferences")}});
    // Builds the view without a window. The wells are used only after this call.
    pane.view();
    QCOMPARE(pane.defaultNoteFontWell()->targetFont().family(), QApplication::font().family());
    // The registered size for the collections list applies again, now that the stored value is
    // gone.
    QCOMPARE(pane.collectionsListFontWell()->targetFont().pointSizeF(), 12.0);
    QCOMPARE(pane.itemsListFontWell()->targetFont().family(), StandardFamily);
    QCOMPARE(OGNoteGetDefaultFont().fontFamily, QApplication::font().family());
}

void tst_OGPreferencesWindow::chosenNoteFontReachesTheNextNewNote()
{
    useConfiguration(AppearanceEntry + sizedEntry("Other", 300, 100));
    // Comes before the window is shown, so that the wells find the registered fonts when nothing
    // is stored.
    OGPreferenceModule::registerDefaultsForAllModules();
    OGPreferencesWindowController& controller = shownWindow();
    // With nothing stored, the window opens on the first entry, which is the appearance pane.
    QCOMPARE(controller.currentModule()->identifier(), QStringLiteral("Appearance"));
    auto* pane = dynamic_cast<OGAppearancePreferenceModule*>(controller.currentModule());
    QVERIFY(pane);
    Screenshot::write(controller.window(), QStringLiteral("preferences-appearance"));

    const QFont chosen(StandardFamily, 17);
    // Stands for a choice made in the font dialog. The file is read on the next line without any
    // waiting, so the well has to write at once.
    pane->defaultNoteFontWell()->changeFont(chosen);
    QCOMPARE(storedPreferences().value(OGAppearancePreferenceModule::NoteFontKey).toString(), storedForm(chosen));
    // The text carries no font of its own, so the one it gets here is the default note font, read
    // after the change.
    const AttributedString note =
        OGNoteBlob::attributedStringByFixingMissingAttributes(AttributedString(QStringLiteral("A new note")));
    QCOMPARE(note.attributesAt(0).fontFamily, StandardFamily);
    QCOMPARE(note.attributesAt(0).fontSize, 17.0);
    // The lists' wells did not move.
    QCOMPARE(pane->collectionsListFontWell()->targetFont().pointSizeF(), 12.0);
    QVERIFY(!storedPreferences().contains(OGAppearancePreferenceModule::CollectionsFontKey));
}

// The pane has to follow changes it did not make, both through another WebPreferences object and
// through the bare keys of the defaults.
void tst_OGPreferencesWindow::webPreferencesChangedElsewhereUpdateTheWells()
{
    OGAppearancePreferenceModule pane({{OGPreferenceModule::IdentifierKey, QStringLiteral("Appearance")}});
    pane.view();
    QCOMPARE(pane.standardWebFontWell()->targetFont().family(), StandardFamily);
    QCOMPARE(pane.standardWebFontWell()->targetFont().pointSize(), 16);
    QCOMPARE(pane.fixedWidthWebFontWell()->targetFont().family(), FixedFamily);
    QCOMPARE(pane.fixedWidthWebFontWell()->targetFont().pointSize(), 13);

    // Another holder of the same preferences, then a change in the file's
    // values as another process would leave them.
    WebPreferences elsewhere(UserDefaults::standardUserDefaults());
    elsewhere.setStandardFontFamily(QStringLiteral("DejaVu Sans"));
    QCOMPARE(pane.standardWebFontWell()->targetFont().family(), QStringLiteral("DejaVu Sans"));
    // Sets the key directly, past the setters of WebPreferences. The size must change in the well
    // while the family stays.
    UserDefaults::standardUserDefaults().setInteger(QStringLiteral("WebKitDefaultFixedFontSize"), 20);
    QCOMPARE(pane.fixedWidthWebFontWell()->targetFont().pointSize(), 20);
    QCOMPARE(pane.fixedWidthWebFontWell()->targetFont().family(), FixedFamily);
}

void tst_OGPreferencesWindow::wellsKeepTheirOwnChoiceWhileApplyingIt()
{
    OGAppearancePreferenceModule pane({{OGPreferenceModule::IdentifierKey, QStringLiteral("Appearance")}});
    pane.view();
    OGFontWell* well = pane.standardWebFontWell();
    // Collects the font at each signal, so an intermediate state would show up as an extra entry
    // even if the final font is right.
    QList<QFont> shown;
    connect(well, &OGFontWell::targetFontChanged, this, [&] { shown << well->targetFont(); });

    // Family and size change together: applying the family alone must not
    // show the new family at the old size, nor lose the half point.
    QFont chosen(QStringLiteral("DejaVu Sans"));
    chosen.setPointSizeF(21.5);
    well->changeFont(chosen);
    // Family and size are two keys, and each change of a key comes back to the pane as a
    // notification. The well must still announce the choice just once.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(shown.first().pointSizeF(), 21.5);
    QCOMPARE(well->targetFont().pointSizeF(), 21.5);

    const QJsonObject file = storedPreferences();
    QCOMPARE(file.value(QStringLiteral("WebKitStandardFont")).toString(), QStringLiteral("DejaVu Sans"));
    // The file holds whole points, so 21.5 is stored as 21. Reading it back into the well would
    // lose the half point, which is why the well keeps its own value.
    QCOMPARE(file.value(QStringLiteral("WebKitDefaultFontSize")).toInt(), 21);
    // Choosing the standard font must not write the fixed font as a side effect.
    QVERIFY(!file.contains(QStringLiteral("WebKitFixedFont")));
}

void tst_OGPreferencesWindow::resetBringsBackTheEngineFonts()
{
    useConfiguration(AppearanceEntry);
    OGPreferenceModule::registerDefaultsForAllModules();
    OGPreferencesWindowController& controller = shownWindow();
    auto* pane = dynamic_cast<OGAppearancePreferenceModule*>(controller.currentModule());
    QVERIFY(pane);
    // The three choices differ from what applies after the reset, so a well that was left out
    // would be noticed.
    pane->standardWebFontWell()->changeFont(QFont(QStringLiteral("DejaVu Sans"), 22));
    pane->fixedWidthWebFontWell()->changeFont(QFont(StandardFamily, 9));
    pane->defaultNoteFontWell()->changeFont(QFont(FixedFamily, 19));
    // A key that does not belong to the pane. The reset has to remove the pane's own keys one by
    // one and leave the rest of the file alone.
    UserDefaults::standardUserDefaults().setString(QStringLiteral("SomebodyElsesKey"), QStringLiteral("kept"));
    // Two keys for each web font, family and size, make four; the note font, the selected pane and
    // the foreign key make seven.
    QCOMPARE(storedPreferences().size(), 7);

    QTest::mouseClick(controller.window()->findChild<QPushButton*>(QStringLiteral("resetButton")), Qt::LeftButton);

    const QJsonObject file = storedPreferences();
    // QJsonObject returns its keys sorted, so the expected list has to be in that order too.
    QCOMPARE(file.keys(), (QStringList{OGPreferencesWindowController::SelectedModuleIdentifierKey,
                                       QStringLiteral("SomebodyElsesKey")}));
    QCOMPARE(pane->standardWebFontWell()->targetFont().family(), StandardFamily);
    QCOMPARE(pane->standardWebFontWell()->targetFont().pointSize(), 16);
    QCOMPARE(pane->fixedWidthWebFontWell()->targetFont().family(), FixedFamily);
    QCOMPARE(pane->fixedWidthWebFontWell()->targetFont().pointSize(), 13);
    QCOMPARE(pane->defaultNoteFontWell()->targetFont().family(), QApplication::font().family());
    // The shared preferences object has to see the reset as well, not only the wells of the pane.
    QCOMPARE(WebPreferences::standardPreferences().standardFontFamily(), StandardFamily);
}

// The include after this line is needed because the class with Q_OBJECT is defined in a source
// file, so its generated code has to be compiled here.
VARNOTH_TEST_MAIN(tst_OGPreferencesWindow)
#include "tst_OGPreferencesWindow.moc"
