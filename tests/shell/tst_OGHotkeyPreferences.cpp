// The Hot Keys pane with real widgets offscreen: recording combinations in
// the shortcut cell with QTest keys, the enabled column, the reset (the
// preferences file read back with Python's plistlib), the conflict badge,
// the open-at-login check box over real autostart entries, and the command
// list of a Wayland session without the shortcuts portal.
#include "shell/OGConfigurableHotkey.h"
#include "shell/OGConfigurableHotkeyController.h"
#include "shell/OGHotkeyManager.h"
#include "shell/OGHotkeyPreferenceModule.h"
#include "shell/OGHotkeyTextView.h"
#include "shell/OGKeyboardInfo.h"
#include "shell/OGLoginItemsManager.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AutostartEntries.h"
#include "platform/desktop/HotkeyBackend.h"
#include "platform/desktop/KeyboardLayout.h"
#include "platform/desktop/PortalHotkeyBackend.h"
#include "platform/ui/ValidatedItem.h"
#include "support/DebugRuntimeServices.h"
#include "support/FakeGlobalShortcutsPortal.h"
#include "support/PreferencesServices.h"
#include "support/PrivateBus.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace hotkeypanetest {

// The session's side: takes every combination, except those "another
// program" holds.
class RecordingBackend : public desktop::HotkeyBackend
{
public:
    // Answers by lookup in held alone and stores nothing, so registering the same combination
    // twice succeeds both times. That lets resetRemovesExactlyTheFourKeys give all four hot keys
    // F5.
    Result registerHotkey(const desktop::HotkeyRegistration& registration) override
    {
        return held.contains({registration.keyCode, registration.modifierFlags}) ? Result::Refused : Result::Registered;
    }
    void unregisterHotkey(quint32) override {}
    // Reads the same set as registerHotkey, so a combination reported as held is also one that
    // gets refused.
    bool isHeldElsewhere(uint32_t keyCode, unsigned modifierFlags) override
    {
        return held.contains({keyCode, modifierFlags});
    }

    // Static because the factory creates the backend and the tests keep no pointer to it. It
    // outlives each backend, so init() has to empty it.
    static inline QSet<std::pair<uint32_t, unsigned>> held;
};

// Codes as OGConfigurableHotkey keeps them, not Qt::Key values: typing Qt::Key_K in
// recordsCombinations must yield 37.
constexpr quint32 PaneKeyK = 37;
constexpr quint32 PaneKeyF5 = 63;
// Flag bits to be or-ed: Ctrl+Shift is 0x100000 | 0x20000 = 0x120000. They are 64 bits wide here,
// while held stores unsigned, hence the cast in conflictBadgeAndWarning.
constexpr quint64 PaneCtrl = 0x100000;
constexpr quint64 PaneShift = 0x20000;

} // namespace hotkeypanetest

using namespace hotkeypanetest;

// Qt Test runs init() before and cleanup() after each test slot. The fixture sits behind
// unique_ptr members so that every test starts with new objects and cleanup() decides the order in
// which they go.
class OGHotkeyPreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listedAndRegistered();
    void recordsCombinations();
    void recordingKeepsMenuShortcutsQuiet();
    void enabledColumnTogglesWithoutSelecting();
    void resetRemovesExactlyTheFourKeys();
    void conflictBadgeAndWarning();
    void launchAtLoginFollowsTheEntries();
    void launchAtLoginSwitchedOff();
    void launchAtLoginThatCannotBeSaved();
    void waylandWithoutPortalListsCommands();
    void portalTriggersAreShown();

private:
    // The pane's view in a window, shown and active.
    QWidget* showPane();
    int rowOf(const QString& name) const;
    // Opens the shortcut cell of the row for editing; its editor.
    OGHotkeyTextView* editShortcut(int row);

    std::unique_ptr<PreferencesServices> m_preferences;
    std::unique_ptr<DebugRuntimeServices> m_runtime;
    std::unique_ptr<TestServices> m_services;
    std::unique_ptr<StartsAfresh<&OGConfigurableHotkeyController::resetSharedHotkeyController>> m_controller;
    std::unique_ptr<StartsAfresh<&OGHotkeyManager::resetSharedManager>> m_manager;
    std::unique_ptr<StartsAfresh<&OGLoginItemsManager::resetSharedManager>> m_loginItems;
    // Declared before m_window because the window owns the pane's view once it is the central
    // widget. Members are destroyed in reverse, so the window goes first here too, as it does in
    // cleanup().
    std::unique_ptr<OGHotkeyPreferenceModule> m_pane;
    std::unique_ptr<QMainWindow> m_window;
};

void OGHotkeyPreferencesTest::init()
{
    // The path may be a folder with entries or, if launchAtLoginThatCannotBeSaved stopped early, a
    // plain file. Each of the two calls handles one case, and a path that does not exist is fine
    // for both.
    QDir(desktop::autostartFolder()).removeRecursively();
    QFile::remove(desktop::autostartFolder());
    // Without this, the combination inserted by conflictBadgeAndWarning would still be refused in
    // the tests that run after it.
    RecordingBackend::held.clear();
    m_preferences = std::make_unique<PreferencesServices>();
    m_runtime = std::make_unique<DebugRuntimeServices>();
    m_services = std::make_unique<TestServices>();
    // The keys are named through the "us" layout, whatever this machine has.
    m_services->install(&OGKeyboardInfo::setLayoutOverride, desktop::KeyboardLayout::fromNames(QStringLiteral("us")));
    // Installed before the shared manager is started afresh, so that the manager asks this factory
    // for its backend. Tests needing another backend install their own and then call
    // m_manager->restart().
    m_services->install(&OGHotkeyManager::setBackendFactory,
                        [] { return std::unique_ptr<desktop::HotkeyBackend>(new RecordingBackend); });
    m_controller = std::make_unique<StartsAfresh<&OGConfigurableHotkeyController::resetSharedHotkeyController>>();
    m_manager = std::make_unique<StartsAfresh<&OGHotkeyManager::resetSharedManager>>();
    m_loginItems = std::make_unique<StartsAfresh<&OGLoginItemsManager::resetSharedManager>>();
    // Runs before every test in the same process, so registering the class has to bear repetition.
    OGHotkeyPreferenceModule::registerModuleClass();
}

void OGHotkeyPreferencesTest::cleanup()
{
    // The window deletes the pane's view along with itself, so it goes while the pane still
    // exists. The shared objects follow, and the services they were set up with go last.
    m_window.reset();
    m_pane.reset();
    m_loginItems.reset();
    m_controller.reset();
    m_manager.reset();
    m_services.reset();
    m_runtime.reset();
    m_preferences.reset();
}

// Builds the pane from the same kind of map the modules configuration holds. Whatever the pane
// reads while it is built, such as the backend or environment variables, must be set before the
// call. Call it once per test: a second call would replace m_pane while the first window still
// holds its view. The returned view belongs to the window.
QWidget* OGHotkeyPreferencesTest::showPane()
{
    m_pane = std::make_unique<OGHotkeyPreferenceModule>(
        QVariantMap{{OGPreferenceModule::IdentifierKey, QStringLiteral("Hotkeys")},
                    {OGPreferenceModule::PrincipalClassKey, OGHotkeyPreferenceModule::ClassName}});
    m_window = std::make_unique<QMainWindow>();
    // A menu item with a shortcut of its own, which recording must not fire.
    QAction* quit = m_window->menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Quit"));
    // The name by which recordingKeepsMenuShortcutsQuiet finds the action again.
    quit->setObjectName(QStringLiteral("quitItem"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    QWidget* view = m_pane->view();
    m_window->setCentralWidget(view);
    m_window->show();
    // Qt fires a menu shortcut only in the active window, so the Ctrl+Q check depends on this
    // activation having taken effect.
    m_window->activateWindow();
    // QVERIFY returns without a value when it fails, which does not compile in a function
    // returning a pointer; the lambda gives it a void function to leave. A failure is still
    // recorded, but showPane() goes on and returns the view.
    [&] { QVERIFY(QTest::qWaitForWindowActive(m_window.get())); }();
    return view;
}

// Relies on the table listing the hot keys in the controller's order, so that an index into
// hotkeys() is also a table row. An unknown name gives -1, which callers must not pass to at().
int OGHotkeyPreferencesTest::rowOf(const QString& name) const
{
    const QList<OGConfigurableHotkey*> hotkeys = OGConfigurableHotkeyController::sharedHotkeyController().hotkeys();
    for (int row = 0; row < hotkeys.size(); ++row) {
        if (hotkeys[row]->autosaveName() == name)
            return row;
    }
    return -1;
}

// Makes the cell current, opens its editor and gives that the focus. The column is found by its
// identifier, so rearranging columns does no harm. The result is null if no editor opened, so
// callers check it before sending keys.
OGHotkeyTextView* OGHotkeyPreferencesTest::editShortcut(int row)
{
    OGExtendedTableView* table = m_pane->hotkeyTableView();
    const QModelIndex cell = table->model()->index(row, table->columnWithIdentifier(QStringLiteral("shortcut")));
    table->setCurrentIndex(cell);
    table->edit(cell);
    OGHotkeyTextView* editor = m_pane->hotkeyTextView();
    if (editor)
        editor->setFocus();
    return editor;
}

void OGHotkeyPreferencesTest::listedAndRegistered()
{
    // Being listed and being registered are separate conditions: the configuration names the class
    // by a string, and the registry must know that same string.
    bool listed = false;
    for (const QVariant& entry : OGPreferenceModule::readModulesConfiguration())
        listed = listed || OGPreferenceModule::principalClassName(entry.toMap()) == OGHotkeyPreferenceModule::ClassName;
    QVERIFY(listed);
    QVERIFY(OGPreferenceModule::isModuleClassRegistered(OGHotkeyPreferenceModule::ClassName));

    showPane();
    OGExtendedTableView* table = m_pane->hotkeyTableView();
    QVERIFY(table);
    QCOMPARE(table->model()->rowCount(), 4);
    QVERIFY(table->columnWithIdentifier(QStringLiteral("shortcut")) >= 0);
    QVERIFY(table->columnWithIdentifier(QStringLiteral("enabled")) >= 0);
    QVERIFY(!m_pane->commandListView());
    // All four rows show without scrolling, and the pane ends at its last row
    // of controls: no empty band below them.
    QVERIFY(!table->verticalScrollBar()->isVisible());
    // The header's length is the sum of the row heights. Comparing it with the viewport proves
    // that the rows fit, which a hidden scroll bar alone would not.
    QVERIFY(table->viewport()->height() >= table->verticalHeader()->length());
    QWidget* view = m_pane->view();
    QCOMPARE(view->size(), view->sizeHint());
    auto* reset = view->findChild<QPushButton*>(QStringLiteral("resetButton"));
    QVERIFY(reset);
    // The distance from the button's bottom edge to the view's must stay under 40 pixels: in a
    // view 300 high, a bottom at 270 leaves 30 and passes, while one at 250 leaves 50 and fails.
    QVERIFY(view->height() - reset->geometry().bottom() < 40);
    ui::ValidatedItem item;
    item.action = QStringLiteral("resetToModuleDefaults:");
    // Starts out false so that validateItem() has to switch it on; returning true without touching
    // the item would fail the check below.
    item.enabled = false;
    QVERIFY(m_pane->validateItem(item));
    QVERIFY(item.enabled);
}

void OGHotkeyPreferencesTest::recordsCombinations()
{
    showPane();
    const int row = rowOf(OGConfigurableHotkeyController::ShowQuickInputWindowName);
    OGConfigurableHotkey* hotkey = OGConfigurableHotkeyController::sharedHotkeyController().hotkeys().at(row);
    // Lets work left over from opening the pane finish before the counting starts, so that it is
    // not taken for a result of the key presses.
    runEventLoopTurns();

    // One key serves twice: it filters the write count to this hot key, and it finds the stored
    // dictionary at the end of the test.
    const QString key = OGConfigurableHotkey::userDefaultsKey(hotkey->autosaveName());
    int writes = 0;
    connect(&UserDefaults::standardUserDefaults(), &UserDefaults::valueChanged, this,
            [&writes, key](const QString& changed) { writes += changed == key; });
    QSignalSpy installed(hotkey, &OGConfigurableHotkey::installed);

    OGHotkeyTextView* editor = editShortcut(row);
    QVERIFY(editor);
    // While a cell records, no hot key is held: pressing one records it.
    QVERIFY(OGHotkeyManager::sharedManager().hotkeysSuspended());

    QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(editor->keyCode(), uint(PaneKeyK));
    QCOMPARE(editor->modifierFlags(), PaneCtrl | PaneShift);
    // Shown at once, in the desktop's names.
    QCOMPARE(editor->text(), QStringLiteral("Ctrl+Shift+K"));
    QCOMPARE(hotkey->keyCode(), uint(PaneKeyK));
    QCOMPARE(hotkey->modifierFlags(), PaneCtrl | PaneShift);
    // The write and the registration wait for the next turn: one each.
    QCOMPARE(writes, 0);
    QCOMPARE(installed.size(), 0);
    // The key press changed both the key code and the modifiers, yet they must be gathered into a
    // single write and a single registration.
    runEventLoopTurns();
    QCOMPARE(writes, 1);
    QCOMPARE(installed.size(), 1);

    // A plain letter records nothing; F5 alone does.
    QTest::keyClick(editor, Qt::Key_A);
    QCOMPARE(editor->text(), QStringLiteral("Ctrl+Shift+K"));
    QCOMPARE(hotkey->keyCode(), uint(PaneKeyK));
    QTest::keyClick(editor, Qt::Key_F5);
    QCOMPARE(editor->text(), QStringLiteral("F5"));
    QCOMPARE(hotkey->keyCode(), uint(PaneKeyF5));
    // The flags are replaced along with the key code: the 0x120000 left from Ctrl+Shift+K must not
    // linger and turn F5 into Ctrl+Shift+F5.
    QCOMPARE(hotkey->modifierFlags(), quint64(0));

    // Backspace clears the combination.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QCOMPARE(editor->text(), QStringLiteral("(none)"));
    QCOMPARE(hotkey->keyCode(), uint(OGHotkeyManager::NoKeyCode));

    // Return ends the edit: the hot keys are held again, and the cell shows
    // what was recorded.
    QTest::keyClick(editor, Qt::Key_Return);
    // Item views dispose of a closed editor with deleteLater(). Sending the deferred deletions
    // explicitly removes it now, before the checks on the suspended state and the cell.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runEventLoopTurns();
    QVERIFY(!OGHotkeyManager::sharedManager().hotkeysSuspended());
    OGExtendedTableView* table = m_pane->hotkeyTableView();
    QCOMPARE(table->model()->index(row, table->columnWithIdentifier(QStringLiteral("shortcut"))).data().toString(),
             QStringLiteral("(none)"));
    // A cleared combination is stored as a dictionary holding NoKeyCode, not dropped from the
    // file; only the reset removes the key itself.
    const QJsonObject stored = storedPreferences().value(key).toObject();
    QCOMPARE(stored.value(QStringLiteral("keyCode")).toInt(), int(OGHotkeyManager::NoKeyCode));
    QCOMPARE(stored.value(QStringLiteral("modifierFlags")).toInt(), 0);
}

void OGHotkeyPreferencesTest::recordingKeepsMenuShortcutsQuiet()
{
    showPane();
    QAction* quit = m_window->findChild<QAction*>(QStringLiteral("quitItem"));
    QSignalSpy fired(quit, &QAction::triggered);
    // Outside the cell the menu's shortcut works...
    QTest::keyClick(m_pane->hotkeyTableView(), Qt::Key_Q, Qt::ControlModifier);
    // The control case: it proves that the shortcut is live in this window. Without it, an
    // unchanged count after typing in the cell would say nothing.
    QCOMPARE(fired.size(), 1);
    // ...in it, the combination is recorded instead, and so is Delete.
    OGHotkeyTextView* editor = editShortcut(rowOf(OGConfigurableHotkeyController::ShowDropDockName));
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Q, Qt::ControlModifier);
    // Still 1 from the press on the table; 2 would mean that the menu fired while the cell was
    // recording.
    QCOMPARE(fired.size(), 1);
    QCOMPARE(editor->text(), QStringLiteral("Ctrl+Q"));
    QTest::keyClick(editor, Qt::Key_Delete);
    QCOMPARE(editor->text(), QStringLiteral("(none)"));
    // Escape leaves the cell as Qt's editors do.
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(!m_pane->hotkeyTableView()->isEditing());
    // Editing has ended by now, but the editor object lives until its deferred deletion is
    // delivered; only then does hotkeyTextView() return null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_pane->hotkeyTextView());
    QVERIFY(!OGHotkeyManager::sharedManager().hotkeysSuspended());
}

void OGHotkeyPreferencesTest::enabledColumnTogglesWithoutSelecting()
{
    showPane();
    OGExtendedTableView* table = m_pane->hotkeyTableView();
    const int row = rowOf(OGConfigurableHotkeyController::ShowDropDockName);
    OGConfigurableHotkey* hotkey = OGConfigurableHotkeyController::sharedHotkeyController().hotkeys().at(row);
    // Read rather than assumed, so the test does not depend on whether this hot key is on by
    // default. Two clicks must bring back this value.
    const bool before = hotkey->enabled();
    // A known selection in another row than the one clicked. The Drop Dock must not be row 0, or
    // the unchanged selection would prove nothing.
    table->selectRowIndexes({0});

    // visualRect() answers in viewport coordinates, which is why the clicks go to the viewport and
    // not to the table.
    const QRect cell = table->visualRect(table->model()->index(row, table->columnWithIdentifier("enabled")));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(hotkey->enabled(), !before);
    QCOMPARE(table->selectedRowIndexes(), QList<int>{0});
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(hotkey->enabled(), before);

    // A click elsewhere in the row selects it.
    const QRect title = table->visualRect(table->model()->index(row, table->columnWithIdentifier("title")));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, title.center());
    QCOMPARE(table->selectedRowIndexes(), QList<int>{row});
    // Selecting by the title must leave the check box alone, just as the check box leaves the
    // selection alone.
    QCOMPARE(hotkey->enabled(), before);
}

void OGHotkeyPreferencesTest::resetRemovesExactlyTheFourKeys()
{
    showPane();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Every hot key gets a code that differs from its default, so that each has something stored
    // for the reset to remove.
    for (OGConfigurableHotkey* hotkey : OGConfigurableHotkeyController::sharedHotkeyController().hotkeys()) {
        hotkey->setKeyCode(PaneKeyF5);
        hotkey->setEnabled(true);
    }
    // An unrelated preference that has to survive, showing that the reset removes only hot key
    // entries and does not empty the whole file.
    defaults.setObject(QStringLiteral("SomethingElse"), QStringLiteral("kept"));
    // Changes to hot keys are written a turn later, so the event loop must run before
    // synchronize(). The other way round, the file would be saved without them.
    runEventLoopTurns();
    defaults.synchronize();

    // Python reads the stored dictionaries as we wrote them.
    QJsonObject stored = storedPreferences();
    for (const QString& name :
         {OGConfigurableHotkeyController::ShowQuickInputWindowName, OGConfigurableHotkeyController::ShowDropDockName,
          OGConfigurableHotkeyController::FindInLibraryName,
          OGConfigurableHotkeyController::BringApplicationToFrontName}) {
        const QJsonObject dictionary = stored.value(OGConfigurableHotkey::userDefaultsKey(name)).toObject();
        QCOMPARE(dictionary.value(QStringLiteral("keyCode")).toInt(), int(PaneKeyF5));
        QCOMPARE(dictionary.value(QStringLiteral("enabled")).toBool(), true);
        // Only its presence is checked, as the flags were left at each hot key's default. Reading
        // a missing value with toInt() would give 0 and hide its absence.
        QVERIFY(dictionary.contains(QStringLiteral("modifierFlags")));
    }

    // Through the pane's own button, as a person resets them.
    auto* reset = m_pane->view()->findChild<QPushButton*>(QStringLiteral("resetButton"));
    QVERIFY(reset);
    QVERIFY(reset->isVisible());
    QTest::mouseClick(reset, Qt::LeftButton);
    runEventLoopTurns();
    defaults.synchronize();
    stored = storedPreferences();
    QStringList hotkeyKeys;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Matches the prefix rather than the four names, so a leftover under any other hot key
        // name would be found as well.
        if (it.key().startsWith(QLatin1String("OGHotkey ")))
            hotkeyKeys << it.key();
    }
    QCOMPARE(hotkeyKeys, QStringList());
    QCOMPARE(stored.value(QStringLiteral("SomethingElse")).toString(), QStringLiteral("kept"));
    // The hot keys are back at the defaults, and the table shows them.
    OGConfigurableHotkey* quickInput = OGConfigurableHotkeyController::sharedHotkeyController().hotkeys().at(
        rowOf(OGConfigurableHotkeyController::ShowQuickInputWindowName));
    // Says only that F5 is gone. The default itself is pinned down in portalTriggersAreShown,
    // where it appears as CTRL+ALT+SHIFT+v.
    QVERIFY(quickInput->keyCode() != PaneKeyF5);
    OGExtendedTableView* table = m_pane->hotkeyTableView();
    QCOMPARE(table->model()
                 ->index(rowOf(OGConfigurableHotkeyController::ShowQuickInputWindowName),
                         table->columnWithIdentifier(QStringLiteral("shortcut")))
                 .data()
                 .toString(),
             quickInput->shortcutString());
}

void OGHotkeyPreferencesTest::conflictBadgeAndWarning()
{
    // Another program holds the Drop Dock's combination.
    RecordingBackend::held.insert({PaneKeyF5, unsigned(PaneCtrl)});
    showPane();
    OGConfigurableHotkey* dock = OGConfigurableHotkeyController::sharedHotkeyController().hotkeys().at(
        rowOf(OGConfigurableHotkeyController::ShowDropDockName));
    dock->setKeyCode(PaneKeyF5);
    dock->setModifierFlags(PaneCtrl);
    // Separates the two conditions: the conflict belongs to the combination and is known even
    // while the hot key is off, but the warning needs both a conflict and an enabled hot key.
    dock->setEnabled(false);
    runEventLoopTurns();
    QVERIFY(dock->hasConflict());
    QVERIFY(m_pane->conflictWarningView()->isHidden());

    // The badge and the warning show while the hot key is on.
    dock->setEnabled(true);
    runEventLoopTurns();
    OGExtendedTableView* table = m_pane->hotkeyTableView();
    // A plain index, used again after the combination changes below. That works as long as the
    // model neither resets nor moves its rows in between.
    const QModelIndex badge = table->model()->index(rowOf(OGConfigurableHotkeyController::ShowDropDockName),
                                                    table->columnWithIdentifier("conflict"));
    QVERIFY(!badge.data(Qt::DecorationRole).value<QIcon>().isNull());
    const QModelIndex noBadge = table->model()->index(rowOf(OGConfigurableHotkeyController::FindInLibraryName),
                                                      table->columnWithIdentifier("conflict"));
    // A row without a conflict, to show that the badge is decided per hot key and not for the
    // whole column.
    QVERIFY(noBadge.data(Qt::DecorationRole).value<QIcon>().isNull());
    // isVisible() also requires every parent to be shown, so it is the stricter check for the
    // warning being on screen; isHidden() elsewhere asks only about the view's own state.
    QVERIFY(m_pane->conflictWarningView()->isVisible());
    Screenshot::writeWindow(m_window.get(), QStringLiteral("hotkeys-pane-conflict"));

    // Another combination clears it.
    dock->setKeyCode(PaneKeyK);
    runEventLoopTurns();
    QVERIFY(!dock->hasConflict());
    QVERIFY(badge.data(Qt::DecorationRole).value<QIcon>().isNull());
    QVERIFY(m_pane->conflictWarningView()->isHidden());
}

void OGHotkeyPreferencesTest::launchAtLoginFollowsTheEntries()
{
    showPane();
    QCheckBox* box = m_pane->launchAtLoginCheckbox();
    QVERIFY(box->isEnabled());
    // Unchecked because init() emptied the autostart folder, so a later check mark can only come
    // from the entry written below.
    QVERIFY(!box->isChecked());

    // An entry written by somebody else reaches the box.
    QVERIFY(QDir().mkpath(desktop::autostartFolder()));
    QFile entry(desktop::autostartFolder() + QStringLiteral("/someone.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // The entry is recognised by the program it starts, as neither its file name nor its Name is
    // ours. The quotes keep a path with spaces together as one argument.
    entry.write("[Desktop Entry]\nType=Application\nName=V\nExec=\""
                + OGHotkeyPreferenceModule::applicationPath().toUtf8() + "\"\n");
    entry.close();
    // Word of the change arrives through the event loop some time after the file is closed, so the
    // state is polled instead of checked once.
    QVERIFY(waitFor([box] { return box->isChecked(); }, 10000));

    // Unchecking removes it; checking adds ours, started hidden.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(!box->isChecked());
    // Checked right after the click, without waiting: the removal has to be done by the time the
    // click returns, even for an entry this program did not write.
    QVERIFY(!OGLoginItemsManager::sharedManager()->hasLoginItemWithPath(OGHotkeyPreferenceModule::applicationPath()));
    // A check box reacts to clicks on its indicator and label, not on empty space to their right.
    // Aiming 8 pixels from the left edge hits it even when the widget is wider than its text.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(box->isChecked());
    const std::vector<desktop::AutostartEntry> entries = desktop::autostartEntries();
    // Exactly one entry means that the foreign one is really gone and that checking the box did
    // not add a second beside it.
    QCOMPARE(entries.size(), size_t(1));
    // The foreign entry carried the path alone, so the extra argument also shows that this entry
    // was newly written.
    QCOMPARE(entries.front().arguments,
             QStringList({OGHotkeyPreferenceModule::applicationPath(), OGLoginItemsManager::HiddenArgument}));
}

void OGHotkeyPreferencesTest::launchAtLoginThatCannotBeSaved()
{
    // A file stands where the autostart folder should be: no entry can be
    // written, and the box must not claim otherwise.
    QFile blocker(desktop::autostartFolder());
    // Opening for writing creates the empty file, since init() cleared the path. A folder of the
    // same name cannot be created while it exists.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    showPane();
    QCheckBox* box = m_pane->launchAtLoginCheckbox();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    // A check box flips by itself when clicked, so finding it unchecked means that the pane set it
    // back after the entry could not be saved.
    QVERIFY(!box->isChecked());
    QVERIFY(!OGLoginItemsManager::sharedManager()->hasLoginItemWithPath(OGHotkeyPreferenceModule::applicationPath()));
    // Clears the path and checks once more: removal succeeds for a file but not for a folder, so
    // the failed attempt must have left the blocker in place.
    QVERIFY(QFile::remove(desktop::autostartFolder()));
}

void OGHotkeyPreferencesTest::launchAtLoginSwitchedOff()
{
    // The entry exists before the pane opens, so the box would normally be checked. Finding it
    // unchecked is therefore due to the setting, not to a missing entry.
    OGLoginItemsManager::sharedManager()->addLoginItemWithPath(OGHotkeyPreferenceModule::applicationPath(), false);
    // Must be set before the restart and before the pane is built, as the switch has to be in
    // force by the time the box gets its state.
    qputenv("OGUpdateLoginItem", "NO");
    m_runtime->restart();
    showPane();
    // Removed at once so that a failing check cannot leave it behind for other tests. The switch
    // stays in force for this pane, as the second pair of checks shows.
    qunsetenv("OGUpdateLoginItem");
    QCheckBox* box = m_pane->launchAtLoginCheckbox();
    QVERIFY(!box->isChecked());
    QVERIFY(!box->isEnabled());
    // A change of the entries leaves it so.
    m_pane->synchronizeLaunchAtLoginCheckboxState();
    QVERIFY(!box->isChecked());
    QVERIFY(!box->isEnabled());
}

void OGHotkeyPreferencesTest::waylandWithoutPortalListsCommands()
{
    // A Wayland session whose desktop offers no shortcuts portal: no backend.
    m_services->install(&OGHotkeyManager::setBackendFactory, [] { return std::unique_ptr<desktop::HotkeyBackend>(); });
    // The factory just installed takes effect with a new manager, so the shared one is started
    // afresh before the pane asks for it.
    m_manager->restart();
    const QByteArray oldType = qgetenv("XDG_SESSION_TYPE");
    // Needed only while the pane is being built. It is put back before the first check, because a
    // failing QVERIFY leaves the test at once and would skip a later restore.
    qputenv("XDG_SESSION_TYPE", "wayland");
    QWidget* view = showPane();
    qputenv("XDG_SESSION_TYPE", oldType);
    // The table and the command list exclude each other: listedAndRegistered checks the opposite
    // pair.
    QVERIFY(!m_pane->hotkeyTableView());
    QLabel* commands = m_pane->commandListView();
    QVERIFY(commands);
    const QString text = commands->text();
    for (const char* option : {"--quick-input", "--drop-dock", "--find-in-library", "--activate"})
        QVERIFY2(text.contains(QString::fromLatin1(option)), option);
    // The label holds rich text, so the path appears there in escaped form. Searching for the raw
    // path would fail if it contained an ampersand, for example.
    QVERIFY(text.contains(OGHotkeyPreferenceModule::applicationPath().toHtmlEscaped()));
    QVERIFY(view->findChild<QCheckBox*>(QStringLiteral("launchAtLoginCheckbox")));
    Screenshot::writeWindow(m_window.get(), QStringLiteral("hotkeys-pane-wayland-commands"));
}

void OGHotkeyPreferencesTest::portalTriggersAreShown()
{
    if (!PrivateBus::isAvailable())
        QSKIP_MISSING_TOOL("dbus-daemon is not installed");
    // Declared before the bus because locals are destroyed in reverse: first the portal, then the
    // bus, and last the folder the bus was started in.
    QTemporaryDir folder;
    PrivateBus bus;
    QVERIFY(!bus.start(folder.path()).isEmpty());
    FakeGlobalShortcutsPortal fake(bus.address());
    QVERIFY(fake.start());
    // Copied so that the factory does not refer to the local bus: the factory stays installed
    // until cleanup(), when the bus is already gone.
    const QString address = bus.address();
    m_services->install(&OGHotkeyManager::setBackendFactory, [address] {
        return std::unique_ptr<desktop::HotkeyBackend>(
            new desktop::PortalHotkeyBackend(std::make_unique<desktop::GlobalShortcutsPortal>(
                QDBusConnection::connectToBus(address, QStringLiteral("pane-portal-client")))));
    });
    m_manager->restart();
    showPane();

    // The hot keys on by default are bound with their combinations as the
    // preferred triggers, and the cell shows what the desktop chose.
    const int row = rowOf(OGConfigurableHotkeyController::ShowQuickInputWindowName);
    OGExtendedTableView* table = m_pane->hotkeyTableView();
    const QModelIndex cell = table->model()->index(row, table->columnWithIdentifier(QStringLiteral("shortcut")));
    // Binding runs over D-Bus and finishes some time after the pane opens, so the fake's record
    // may only be read once the name has appeared in it.
    QVERIFY(waitFor([&] { return fake.bound().contains(OGConfigurableHotkeyController::ShowQuickInputWindowName); },
                    10000));
    const QString preferred =
        fake.bound().value(OGConfigurableHotkeyController::ShowQuickInputWindowName).preferredTrigger;
    QCOMPARE(preferred, QStringLiteral("CTRL+ALT+SHIFT+v"));
    // The cell repeats the portal's text as it stands, capitals and all, instead of formatting the
    // combination itself as it does in recordsCombinations.
    QVERIFY(waitFor([&] { return cell.data().toString() == preferred; }, 10000));

    // The user gives it another trigger in the desktop's settings.
    fake.changeTrigger(OGConfigurableHotkeyController::ShowQuickInputWindowName, QStringLiteral("Super+Q"));
    QVERIFY(waitFor([&] { return cell.data().toString() == QLatin1String("Super+Q"); }, 10000));
    // Taken down here rather than left to cleanup(), because the portal and the bus are locals
    // that end with this function. The window and pane go first, then the manager whose backend
    // uses the connection, and last the connection's name is released.
    m_window.reset();
    m_pane.reset();
    m_manager->restart();
    QDBusConnection::disconnectFromBus(QStringLiteral("pane-portal-client"));
}

// The Q_OBJECT class is declared in a .cpp, so its moc file has to be included here, after the
// class definition.
VARNOTH_TEST_MAIN(OGHotkeyPreferencesTest)
#include "tst_OGHotkeyPreferences.moc"
