// The helper's own commands in the panel's context menu: which items it
// holds with and without the helper's debug switch (the application's switch
// of the same name does not count), the Show/Hide item's title and what it
// does, Quit from the menu and from Ctrl+Q, and the Debug items moving the
// autofill strip at once and animated.
#include "helper/OGHelperApplicationController.h"
#include "helper/OGQuickInputHelperDefaults.h"
#include "helper/OGQuickInputPanel.h"
#include "helper/OGQuickInputWindowController.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/SystemUIMode.h"
#include "platform/ui/Actions.h"
#include "support/CoreServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace helperapplicationtest {

// The named actions of a menu and its submenus, in order.
QStringList actionNames(const QMenu* menu)
{
    // A submenu is replaced by its own items at the place where it stands. Its title entry and the
    // separators are left out, so the result can be compared with a flat list.
    QStringList names;
    for (QAction* action : menu->actions()) {
        if (action->menu())
            names += actionNames(action->menu());
        else if (!action->isSeparator())
            names.append(ui::actionName(action));
    }
    return names;
}

// Searches depth first and returns the first match, or null. The entry that opens a submenu is not
// compared itself, so a submenu cannot be found by name here.
QAction* itemNamed(const QMenu* menu, const QString& name)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            if (QAction* found = itemNamed(action->menu(), name))
                return found;
        } else if (ui::actionName(action) == name) {
            return action;
        }
    }
    return nullptr;
}

// A right click on the panel's header, as the window system delivers it.
QMenu* openContextMenu(OGQuickInputWindowController& panel)
{
    // The header is found by its object name. If it is missing, the null result makes the caller's
    // check of the menu fail instead of crashing here.
    auto* header = panel.window()->findChild<QWidget*>(QStringLiteral("headerBackgroundView"));
    if (!header)
        return nullptr;
    // The event carries the same point twice, in the header's own coordinates and in those of the
    // screen.
    const QPoint position = header->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, position, header->mapToGlobal(position));
    // sendEvent() returns once the event is handled, so the menu has to be open by then. A menu
    // run with exec() would hold the test here until it closed.
    QApplication::sendEvent(header, &click);
    // Null if no popup opened or if the popup is not a menu.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Clicks an item of an open menu where it is drawn.
void clickItem(QMenu* menu, QAction* item)
{
    // The geometry is in the coordinates of the menu that draws the item, so `menu` must be the
    // one holding it. An item of the Debug submenu is clicked in the submenu, not in the context
    // menu.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
}

const QString ToggleStrip = OGQuickInputWindowController::ToggleAutofillControlsShownAction;
const QString ToggleStripAnimated = OGQuickInputWindowController::ToggleAutofillControlsShownAnimatedAction;

} // namespace helperapplicationtest

using namespace helperapplicationtest;

// Each test makes its own panel and then the commands that point to it, so the commands are
// destroyed before the panel. What outlasts a test, such as the clipboard and both stored
// switches, is reset in init() and cleanup().
class tst_OGHelperApplicationController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menuFollowsTheHelpersDebugSwitch_data();
    void menuFollowsTheHelpersDebugSwitch();
    void showHideItemTogglesThePanel();
    void quitFromTheMenuAndTheKey();
    void debugItemsMoveTheAutofillStrip();

private:
    void showAndActivate(OGQuickInputWindowController& panel);

    // Members are built in this order and destroyed in reverse, so the core services are there
    // before the two shared objects below are dealt with, and still there afterwards.
    CoreServices m_core;
    StartsAfresh<&desktop::SystemUIMode::resetShared> m_uiMode;
    StartsAfresh<&OGQuickInputHelperDefaults::resetShared> m_helperDefaults;
};

void tst_OGHelperApplicationController::init()
{
    // QtTest calls init() before each test function and each data row, so every run starts in the
    // same mode.
    desktop::SystemUIMode::shared()->setOverrideMode(desktop::SystemUIMode::Normal);
    // debugItemsMoveTheAutofillStrip() begins with the strip hidden, which text left on the
    // clipboard could upset.
    QGuiApplication::clipboard()->clear();
}

void tst_OGHelperApplicationController::cleanup()
{
    // The same key lives in two stores, the helper's and the application's. Both are emptied, so a
    // switch set by one row does not reach the next.
    OGQuickInputHelperDefaults::shared().removeObject(OGHelperApplicationController::IncludeDebugMenuKey);
    UserDefaults::standardUserDefaults().removeObject(OGHelperApplicationController::IncludeDebugMenuKey);
    // A test that fails part way can leave its menu open, and an open popup takes the mouse and
    // keyboard input meant for the next test's window.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

void tst_OGHelperApplicationController::showAndActivate(OGQuickInputWindowController& panel)
{
    panel.showWindow();
    // Activation comes from the window system some time after the window is shown. The keyboard
    // focus that quitFromTheMenuAndTheKey() checks depends on it. The cast gives both sides of the
    // comparison the same type.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(panel.window()));
}

void tst_OGHelperApplicationController::menuFollowsTheHelpersDebugSwitch_data()
{
    QTest::addColumn<bool>("helperSwitch");
    QTest::addColumn<bool>("applicationSwitch");
    QTest::addColumn<QStringList>("items");
    const QString toggle = OGHelperApplicationController::ToggleQuickInputPanelShownAction;
    const QString quit = OGHelperApplicationController::TerminateAction;
    QTest::newRow("no switch") << false << false << QStringList{toggle, quit};
    // The two debug items stand between the toggle and Quit, because actionNames() puts a
    // submenu's items where the submenu is.
    QTest::newRow("the helper's switch") << true << false
                                         << QStringList{toggle, ToggleStrip, ToggleStripAnimated, quit};
    // The application's store has the same key set to true, yet the menu must equal that of the
    // first row.
    QTest::newRow("only the application's switch") << false << true << QStringList{toggle, quit};
}

void tst_OGHelperApplicationController::menuFollowsTheHelpersDebugSwitch()
{
    QFETCH(bool, helperSwitch);
    QFETCH(bool, applicationSwitch);
    QFETCH(QStringList, items);
    // Both switches are written before the controller is made, so it finds them in place when its
    // menu is built.
    OGQuickInputHelperDefaults::shared().setBool(OGHelperApplicationController::IncludeDebugMenuKey, helperSwitch);
    UserDefaults::standardUserDefaults().setBool(OGHelperApplicationController::IncludeDebugMenuKey, applicationSwitch);
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    OGHelperApplicationController commands(&panel);
    QCOMPARE(actionNames(commands.menu()), items);
    // Without the helper's switch there is no debug menu at all, not an empty one. The title is
    // therefore checked under a condition.
    QCOMPARE(bool(commands.debugMenu()), helperSwitch);
    if (commands.debugMenu())
        QCOMPARE(commands.debugMenu()->title(), QStringLiteral("Debug"));
    QCOMPARE(commands.quitMenuItem()->text(), QStringLiteral("Quit Varnoth Helper"));
    QCOMPARE(commands.quitMenuItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Each item is answered, so none is greyed out, with the panel hidden too.
    for (const QString& name : items)
        QVERIFY2(ui::validateAction(itemNamed(commands.menu(), name)), qPrintable(name));
}

void tst_OGHelperApplicationController::showHideItemTogglesThePanel()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    OGHelperApplicationController commands(&panel);
    QAction* toggle = commands.toggleQuickInputPanelMenuItem();
    // The title depends on whether the panel is visible, so the test validates the item before it
    // reads the text. In the open menu further down, the opening has done this already.
    QVERIFY(ui::validateAction(toggle));
    QCOMPARE(toggle->text(), QStringLiteral("Show Quick Input Panel"));
    showAndActivate(panel);

    QMenu* menu = openContextMenu(panel);
    // The popup must be the commands' own menu and not a copy, since the test goes on to click the
    // action it got from `commands`.
    QCOMPARE(menu, commands.menu());
    QCOMPARE(toggle->text(), QStringLiteral("Hide Quick Input Panel"));
    clickItem(menu, toggle);
    // The panel may hide a little after the click, so this check is repeated until it holds or
    // times out.
    QTRY_VERIFY(!panel.isWindowVisible());
    QVERIFY(!menu->isVisible());

    // Sent with the panel hidden (as a key or another menu would), it shows it.
    QVERIFY(ui::validateAction(toggle));
    QCOMPARE(toggle->text(), QStringLiteral("Show Quick Input Panel"));
    // trigger() does nothing on a disabled action, so the validation before it matters. The panel
    // must be visible as soon as the call returns.
    toggle->trigger();
    QVERIFY(panel.isWindowVisible());
    QVERIFY(ui::validateAction(toggle));
    QCOMPARE(toggle->text(), QStringLiteral("Hide Quick Input Panel"));
}

void tst_OGHelperApplicationController::quitFromTheMenuAndTheKey()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    OGHelperApplicationController commands(&panel);
    // The controller asks for the end with a signal. Listening to it lets the test quit twice and
    // go on running.
    QSignalSpy quit(&commands, &OGHelperApplicationController::terminateRequested);
    showAndActivate(panel);

    // Ctrl+Q with the keyboard in the name field; nothing is typed.
    auto* name = panel.window()->findChild<QLineEdit*>(QStringLiteral("nameEditField"));
    // keyClick() delivers to the widget it is given, focused or not. Checking the focus first
    // makes this the case of a user typing in the field.
    QVERIFY(name && name->hasFocus());
    const QString before = name->text();
    QTest::keyClick(name, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quit.size(), 1);
    QCOMPARE(name->text(), before);

    QMenu* menu = openContextMenu(panel);
    QVERIFY(menu);
    clickItem(menu, commands.quitMenuItem());
    // The spy counts on from before: one request from the key, one from the menu.
    QCOMPARE(quit.size(), 2);
}

void tst_OGHelperApplicationController::debugItemsMoveTheAutofillStrip()
{
    // Without this switch the controller has no debug menu, and the items looked up below would
    // not exist.
    OGQuickInputHelperDefaults::shared().setBool(OGHelperApplicationController::IncludeDebugMenuKey, true);
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    OGHelperApplicationController commands(&panel);
    showAndActivate(panel);
    auto* strip = panel.window()->findChild<QWidget*>(QStringLiteral("autofillControlsContainerView"));
    QVERIFY(strip);
    // Nothing new on the clipboard: no strip.
    QVERIFY(!panel.autofillControlsVisible());
    QVERIFY(!strip->isVisible());
    // The window without its strip is the reference for both geometry checks, the grown window and
    // the one that has slid back.
    const QRect without = panel.window()->geometry();

    QMenu* menu = openContextMenu(panel);
    QVERIFY(menu && commands.debugMenu());
    QAction* atOnce = itemNamed(commands.debugMenu(), ToggleStrip);
    QAction* animated = itemNamed(commands.debugMenu(), ToggleStripAnimated);
    QVERIFY(atOnce && animated);
    // The submenu's items are validated as it opens.
    commands.debugMenu()->popup(menu->mapToGlobal(menu->actionGeometry(commands.debugMenu()->menuAction()).topRight()));
    // A disabled item would ignore the click, and the checks after it would then fail for a less
    // obvious reason.
    QVERIFY(atOnce->isEnabled() && animated->isEnabled());
    clickItem(commands.debugMenu(), atOnce);
    QVERIFY(panel.autofillControlsVisible());
    // No animation exists after the plain item, which shows that the strip appeared in a single
    // step.
    QVERIFY(!panel.toggleAutofillControlsAnimation());
    QVERIFY(strip->isVisible());
    // Just the bottom edge moves. A window 300 high with a strip 40 high becomes 340 high, with
    // its position and width unchanged.
    QCOMPARE(panel.window()->geometry(), without.adjusted(0, 0, 0, strip->height()));

    // Animated: the window's bottom edge slides back by the strip's height.
    animated->trigger();
    QAbstractAnimation* sliding = panel.toggleAutofillControlsAnimation();
    QVERIFY(sliding);
    // The panel reports the strip as gone when the slide begins. The widget's own visibility is
    // checked after the end.
    QVERIFY(!panel.autofillControlsVisible());
    // The animation advances in the event loop, which does not run between the trigger and this
    // line, so the spy cannot miss the end.
    QSignalSpy finished(sliding, &QAbstractAnimation::finished);
    QVERIFY(finished.wait(5000));
    QVERIFY(!strip->isVisible());
    // Comparing with the first geometry also catches a slide that stops a few pixels short.
    QCOMPARE(panel.window()->geometry(), without);
}

VARNOTH_TEST_MAIN(tst_OGHelperApplicationController)
#include "tst_OGHelperApplicationController.moc"
