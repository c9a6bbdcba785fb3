// The global hot keys without a session: key names through the "us" layout,
// the stored form and what counts as unset, one write and one registration
// per turn of changes, the conflict mark, the menu items that show the hot
// keys without firing them, and suspension while a combination is recorded.
#include "shell/OGConfigurableHotkey.h"
#include "shell/OGConfigurableHotkeyController.h"
#include "shell/OGHotkeyManager.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "support/CoreServices.h"
#include "support/DebugRuntimeServices.h"
#include "support/HotkeyServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QTest>

namespace hotkeystest {

// linux/input-event-codes.h
constexpr quint32 KEY_ESC = 1, KEY_0 = 11, KEY_MINUS = 12, KEY_BACKSPACE = 14, KEY_TAB = 15, KEY_Y = 21, KEY_ENTER = 28,
                  KEY_A = 30, KEY_D = 32, KEY_K = 37, KEY_V = 47, KEY_SPACE = 57, KEY_F5 = 63, KEY_KPPLUS = 78,
                  KEY_KP0 = 82, KEY_KPENTER = 96, KEY_HOME = 102, KEY_UP = 103, KEY_PAGEUP = 104, KEY_LEFT = 105,
                  KEY_RIGHT = 106, KEY_DOWN = 108, KEY_DELETE = 111, KEY_F12 = 88;
// The modifier bits of the stored form, which are not Qt's own values. The default combination is
// 0x100000 + 0x80000 + 0x20000 = 0x1A0000.
constexpr quint64 Shift = 0x20000, Meta = 0x40000, Alt = 0x80000, Ctrl = 0x100000;
constexpr quint64 DefaultModifiers = Ctrl | Alt | Shift;

// Answers the actions the Window menu's hot keys send, counting them.
class CountingResponder : public ui::Responder
{
public:
    // Only the actions listed in answered are accepted, so a test can leave an action without a
    // taker and look for the beep.
    bool validateItem(ui::ValidatedItem& item) override { return answered.contains(item.action); }
    bool performAction(const QString& action, QObject*) override
    {
        // Records every action that arrives, listed in answered or not, so one sent by mistake
        // shows up in the list.
        performed.append(action);
        return true;
    }
    QStringList answered;
    QStringList performed;
};

} // namespace hotkeystest

using namespace hotkeystest;

// The hot key controller and manager are shared by the whole process, so the tests build their
// service objects as locals to give each run its own surroundings. The fake session has to be in
// place before load() for the first registrations to land in it, and changes made after that reach
// the defaults and the session only once the event loop has turned.
class tst_Hotkeys : public QObject
{
    Q_OBJECT

private:
    // The autosave name is the stored key without its "OGHotkey " prefix. Callers use the result
    // unchecked, so the name has to be one of the four hot keys and load() has to come first.
    OGConfigurableHotkey* hotkey(const QString& name)
    {
        return OGConfigurableHotkeyController::sharedHotkeyController().hotkeyWithAutosaveName(name);
    }
    // Loads the four hot keys and lets their first registrations happen.
    void load()
    {
        // Registration is put off to a later turn of the event loop, so without the turns that
        // follow a test would still find the session's list empty.
        OGConfigurableHotkeyController::sharedHotkeyController().loadDefaultHotkeys();
        runEventLoopTurns();
    }

private slots:
    // The preferences file outlives each test: every test starts without
    // stored hot keys.
    void init()
    {
        // Lives only for this function; each test makes its own afterwards. The prefix below has
        // no trailing space, so it also clears the unrelated key that resetToDefaults() leaves
        // behind.
        DefaultsServices defaults;
        auto& stored = UserDefaults::standardUserDefaults();
        for (const QString& key : stored.persistentKeys()) {
            if (key.startsWith(QLatin1String("OGHotkey")))
                stored.removeObject(key);
        }
    }

    void displayNames_data()
    {
        // The types streamed into a row must match these columns exactly, which is why a plain
        // zero is written as quint64(0) in the rows.
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint64>("modifiers");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Ctrl+Shift+K") << KEY_K << (Ctrl | Shift) << "Ctrl+Shift+K";
        // The modifiers are written in a fixed order, not in the order of their bits: Shift has
        // the lowest bit, 0x20000, yet comes third.
        QTest::newRow("every modifier") << KEY_A << (Ctrl | Alt | Shift | Meta) << "Ctrl+Alt+Shift+Meta+A";
        // Brackets tell a keypad key from its twin on the main block: code 82 gives "[0]" and code
        // 11 gives "0".
        QTest::newRow("keypad 0") << KEY_KP0 << quint64(0) << "[0]";
        QTest::newRow("main 0") << KEY_0 << quint64(0) << "0";
        QTest::newRow("keypad +") << KEY_KPPLUS << quint64(0) << "[+]";
        QTest::newRow("main -") << KEY_MINUS << quint64(0) << "-";
        QTest::newRow("F5") << KEY_F5 << quint64(0) << "F5";
        QTest::newRow("F12") << KEY_F12 << Ctrl << "Ctrl+F12";
        // Return is shown as an arrow and keypad Enter as a word, so the two stay distinguishable
        // without brackets.
        QTest::newRow("Return") << KEY_ENTER << quint64(0) << "\u21A9";
        QTest::newRow("keypad Enter") << KEY_KPENTER << quint64(0) << "Enter";
        QTest::newRow("Escape") << KEY_ESC << quint64(0) << "\u238B";
        QTest::newRow("up") << KEY_UP << quint64(0) << "\u2191";
        QTest::newRow("down") << KEY_DOWN << quint64(0) << "\u2193";
        QTest::newRow("left") << KEY_LEFT << quint64(0) << "\u2190";
        QTest::newRow("right") << KEY_RIGHT << Alt << "Alt+\u2192";
        QTest::newRow("Space") << KEY_SPACE << quint64(0) << "Space";
        QTest::newRow("Tab") << KEY_TAB << quint64(0) << "Tab";
        QTest::newRow("Backspace") << KEY_BACKSPACE << quint64(0) << "\u232B";
        QTest::newRow("Delete") << KEY_DELETE << quint64(0) << "\u2326";
        QTest::newRow("Home") << KEY_HOME << quint64(0) << "\u2196";
        QTest::newRow("Page Up") << KEY_PAGEUP << quint64(0) << "\u21DE";
        // 65535 stands for "no key" and has a text of its own, unlike a code that the layout does
        // not know, which gives an empty string.
        QTest::newRow("no key") << quint32(65535) << quint64(0) << "(none)";
        // Evdev 0 is no key of any keyboard: nothing to name.
        QTest::newRow("reserved") << quint32(0) << quint64(0) << "";
        QTest::newRow("beyond the layout") << quint32(4000) << quint64(0) << "";
    }
    void displayNames()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint64, modifiers);
        QFETCH(QString, shown);
        HotkeyServices hotkeys;
        // Fixes the layout, so the expected names do not depend on the keyboard settings of the
        // machine running the test.
        hotkeys.useLayout(QStringLiteral("us"));
        QCOMPARE(OGHotkeyManager::sharedManager().hotkeyDisplayStringForKeyCode(keyCode, modifiers), shown);
    }

    // The names follow the layout: the key right of T types Z in German.
    void namesFollowTheLayout()
    {
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("de"));
        auto& manager = OGHotkeyManager::sharedManager();
        // The same evdev code, 21, is asked for before and after a change of layout. Names
        // remembered from the first layout would still give "Z" at the last check.
        QCOMPARE(manager.displayStringForKeyCode(KEY_Y), QStringLiteral("Z"));
        QCOMPARE(manager.keySequenceForKeyCode(KEY_Y, Ctrl), QKeySequence(Qt::CTRL | Qt::Key_Z));
        hotkeys.useLayout(QStringLiteral("us"));
        QCOMPARE(manager.displayStringForKeyCode(KEY_Y), QStringLiteral("Y"));
    }

    void menuShortcuts_data()
    {
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint64>("modifiers");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::newRow("Ctrl+Alt+Shift+V")
            << KEY_V << DefaultModifiers << QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_V);
        // The bit 0x40000 turns into Qt::META, separate from Qt::CTRL, which comes from 0x100000.
        QTest::newRow("Meta is Control") << KEY_K << Meta << QKeySequence(Qt::META | Qt::Key_K);
        // The keypad modifier stays in the sequence, so the shortcut for keypad 0 is not the same
        // as the one for the 0 on the main block.
        QTest::newRow("keypad") << KEY_KP0 << Ctrl
                                << QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_0));
        QTest::newRow("F5") << KEY_F5 << quint64(0) << QKeySequence(Qt::Key_F5);
        // Without a key the whole sequence is empty, even though Ctrl is set. The text form
        // differs here and still names the modifier, as "Ctrl+(none)".
        QTest::newRow("no key") << quint32(65535) << Ctrl << QKeySequence();
    }
    void menuShortcuts()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint64, modifiers);
        QFETCH(QKeySequence, shortcut);
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        QCOMPARE(OGHotkeyManager::sharedManager().keySequenceForKeyCode(keyCode, modifiers), shortcut);
    }

    // Offscreen keys carry no scan code: the key comes back through the layout.
    void recordableEvents_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint32>("keyCode");
        // These rows set out what may be recorded: a letter needs Ctrl or Meta, since Alt or Shift
        // alone still belongs to typing, while a function key is accepted without any modifier.
        QTest::newRow("Ctrl+Shift+K") << int(Qt::Key_K) << int(Qt::ControlModifier | Qt::ShiftModifier) << true
                                      << KEY_K;
        QTest::newRow("Meta+K") << int(Qt::Key_K) << int(Qt::MetaModifier) << true << KEY_K;
        QTest::newRow("plain K") << int(Qt::Key_K) << int(Qt::NoModifier) << false << KEY_K;
        QTest::newRow("Alt+K") << int(Qt::Key_K) << int(Qt::AltModifier) << false << KEY_K;
        QTest::newRow("Shift+K") << int(Qt::Key_K) << int(Qt::ShiftModifier) << false << KEY_K;
        QTest::newRow("F5 alone") << int(Qt::Key_F5) << int(Qt::NoModifier) << true << KEY_F5;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << KEY_ENTER;
        // The keypad modifier decides between two keys with the same Qt::Key_0: with it the code
        // is 82, where the main block's 0 has code 11.
        QTest::newRow("Ctrl+keypad 0") << int(Qt::Key_0) << int(Qt::ControlModifier | Qt::KeypadModifier) << true
                                       << KEY_KP0;
        QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << int(Qt::ControlModifier) << true << KEY_UP;
        // Refused as a hot key, yet its key code is still found. The two answers are independent
        // of each other.
        QTest::newRow("plain Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << false << KEY_BACKSPACE;
    }
    void recordableEvents()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, valid);
        QFETCH(quint32, keyCode);
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        auto& manager = OGHotkeyManager::sharedManager();
        const QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        // Validity and key code are separate questions. A plain K is refused but still resolves to
        // code 37, so a caller has to ask both before it records anything.
        QCOMPARE(manager.isValidHotkeyEvent(&press), valid);
        QCOMPARE(manager.keyCodeForEvent(&press), std::optional<quint32>(keyCode));
        // The release of the same combination is refused even where the press was valid;
        // Ctrl+Shift+K counts on the way down only.
        const QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(!manager.isValidHotkeyEvent(&release));
    }

    void storedForm_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("valid");
        // The valid starting point: key 37 is K, and 0x120000 is Ctrl (0x100000) plus Shift
        // (0x20000).
        const QVariantMap good{{"keyCode", 37}, {"modifierFlags", 0x120000}, {"enabled", true}};
        // Copies the good dictionary and changes one entry, so each row differs from a valid value
        // in a single respect. An invalid QVariant removes the entry instead of storing it.
        const auto with = [&good](const QString& key, const QVariant& value) {
            QVariantMap changed = good;
            if (value.isValid())
                changed.insert(key, value);
            else
                changed.remove(key);
            return QVariant(changed);
        };
        QTest::newRow("good") << QVariant(good) << true;
        QTest::newRow("no key") << with("keyCode", 65535) << true;
        // A number is accepted for the switch, while a text such as "YES" is not.
        QTest::newRow("enabled as a number") << with("enabled", 1) << true;
        // The range ends at 65535, the "no key" value, which itself is valid; 65536 is the first
        // code refused.
        QTest::newRow("key above 65535") << with("keyCode", 65536) << false;
        QTest::newRow("negative key") << with("keyCode", -1) << false;
        QTest::newRow("key as text") << with("keyCode", QStringLiteral("37")) << false;
        // The type counts as well as the value: 37.0 is refused although it equals a valid code.
        QTest::newRow("key as a real") << with("keyCode", 37.0) << false;
        // 1179648 is 0x120000 in decimal, so the text holds the right number and fails only for
        // being text.
        QTest::newRow("modifiers as text") << with("modifierFlags", QStringLiteral("1179648")) << false;
        QTest::newRow("enabled as text") << with("enabled", QStringLiteral("YES")) << false;
        QTest::newRow("no enabled") << with("enabled", QVariant()) << false;
        QTest::newRow("no key code") << with("keyCode", QVariant()) << false;
        QTest::newRow("a list") << QVariant(QVariantList{37, 0x120000, true}) << false;
        QTest::newRow("a string") << QVariant(QStringLiteral("Ctrl+Shift+K")) << false;
    }
    void storedForm()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, valid);
        // Looks only at whether a dictionary comes back; the contents of an accepted one are not
        // compared here.
        QCOMPARE(OGConfigurableHotkey::validatedDictionary(value).has_value(), valid);
    }

    // A stored value of another form counts as unset: the default answers,
    // and nothing is written over what the user (or another program) left.
    void badStoredValuesTakeTheDefault()
    {
        DefaultsServices defaults;
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        FakeHotkeyBackend* session = hotkeys.useBackend();
        auto& stored = UserDefaults::standardUserDefaults();
        // Two kinds of damage: this is a dictionary whose key code lies above 65535, while the
        // Drop Dock below gets a string in place of a dictionary. Both are stored before load(),
        // because loading is what reads them.
        const QVariantMap tooHigh{{"keyCode", 70000}, {"modifierFlags", 0}, {"enabled", true}};
        stored.setObject(QStringLiteral("OGHotkey OGShowQuickInputWindow"), tooHigh);
        stored.setObject(QStringLiteral("OGHotkey OGShowDropDock"), QStringLiteral("Ctrl+D"));
        load();
        OGConfigurableHotkey* quickInput = hotkey(QStringLiteral("OGShowQuickInputWindow"));
        QCOMPARE(quickInput->keyCode(), uint(KEY_V));
        QCOMPARE(quickInput->modifierFlags(), DefaultModifiers);
        QVERIFY(quickInput->enabled());
        QCOMPARE(quickInput->shortcutString(), QStringLiteral("Ctrl+Alt+Shift+V"));
        QCOMPARE(hotkey(QStringLiteral("OGShowDropDock"))->keyCode(), uint(KEY_D));
        // Read after load() has run its event loop turns, so a delayed write of the default would
        // have replaced the value by now.
        QCOMPARE(stored.objectForKey(QStringLiteral("OGHotkey OGShowQuickInputWindow")), QVariant(tooHigh));
        // One registration, because only Quick Input is on by default. Its key is the default V,
        // so nothing of the stored 70000 reached the session.
        QCOMPARE(session->registered.size(), 1);
        QCOMPARE(session->registered.first().keyCode, KEY_V);
    }

    // Several changes in one turn: one write to the defaults and one
    // registration, on the next turn; loading writes nothing.
    void changesCoalesce()
    {
        DefaultsServices defaults;
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        FakeHotkeyBackend* session = hotkeys.useBackend();
        auto& stored = UserDefaults::standardUserDefaults();
        int writes = 0;
        const QString key = QStringLiteral("OGHotkey OGShowDropDock");
        QObject counter;
        // The counter object is the connection's context. It is declared after the variables the
        // lambda captures and so is destroyed first, which cuts the connection before they are
        // gone.
        connect(&stored, &UserDefaults::valueChanged, &counter, [&](const QString& changed) {
            if (changed == key)
                ++writes;
        });
        load();
        // Registering the defaults announces them; nothing is written.
        QVERIFY(stored.persistentKeys().filter(QStringLiteral("OGHotkey")).isEmpty());
        // Announcements made during loading may have been counted, so the count starts again from
        // here.
        writes = 0;
        // Only Quick Input is on by default.
        QCOMPARE(session->registrationCount, 1);

        OGConfigurableHotkey* dock = hotkey(QStringLiteral("OGShowDropDock"));
        QSignalSpy shortcutChanges(dock, &OGConfigurableHotkey::shortcutStringChanged);
        dock->setKeyCode(KEY_K);
        dock->setModifierFlags(Ctrl | Shift);
        dock->setEnabled(true);
        // Sets the value already held; the repeat must not add a write or a registration.
        dock->setKeyCode(KEY_K);
        // The text follows the setters at once, while writing and registering wait for the next
        // turn. The number of signals is left open, so only a minimum is checked.
        QVERIFY(shortcutChanges.size() >= 1);
        QCOMPARE(dock->shortcutString(), QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(writes, 0);
        QCOMPARE(session->registrationCount, 1);
        runEventLoopTurns();
        QCOMPARE(writes, 1);
        // From 1 to 2: the three changes led to a single registration for the Drop Dock, and Quick
        // Input was not registered again.
        QCOMPARE(session->registrationCount, 2);
        QCOMPARE(session->registered.last().keyCode, KEY_K);
        QCOMPARE(session->registered.last().modifierFlags, unsigned(Ctrl | Shift));
        QCOMPARE(session->registered.last().name, QStringLiteral("OGShowDropDock"));

        // What another program reads from the file: plistlib, not our reader.
        QProcess python;
        // Reads the file from disk in another process, so the turn above must have written it out
        // and not just updated memory. 1179648 is 0x120000, and "True" in place of 1 shows that
        // the switch is stored as a boolean.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'))['OGHotkey "
                                     "OGShowDropDock']; print(d['keyCode'], d['modifierFlags'], d['enabled'])"),
                      stored.filePath()});
        QVERIFY(python.waitForFinished());
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("37 1179648 True"));
    }

    // Reset drops exactly the hot keys' keys; the hot keys take their defaults.
    void resetToDefaults()
    {
        DefaultsServices defaults;
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        hotkeys.useBackend();
        auto& stored = UserDefaults::standardUserDefaults();
        // Shares the "OGHotkey" prefix but lacks the space that follows it in the real keys. A
        // reset that matched on the shorter prefix would delete this one too.
        stored.setString(QStringLiteral("OGHotkeyUnrelated"), QStringLiteral("kept"));
        load();
        const auto& all = OGConfigurableHotkeyController::sharedHotkeyController().hotkeys();
        QCOMPARE(all.size(), 4);
        // A changed key code gets each hot key written to the file, so the reset has four stored
        // entries to remove.
        for (OGConfigurableHotkey* each : all)
            each->setKeyCode(KEY_F5);
        runEventLoopTurns();
        // The trailing space leaves the unrelated key out of the count. The check after the reset
        // drops the space, so that this key is the one remaining match.
        QCOMPARE(stored.persistentKeys().filter(QStringLiteral("OGHotkey ")).size(), 4);
        OGConfigurableHotkeyController::sharedHotkeyController().resetToDefaults();
        // Gives a delayed write the chance to happen. If the reset stored the defaults as ordinary
        // changes, the four keys would be back in the file by the next check.
        runEventLoopTurns();
        QCOMPARE(stored.persistentKeys().filter(QStringLiteral("OGHotkey")),
                 QStringList{QStringLiteral("OGHotkeyUnrelated")});
        QCOMPARE(hotkey(QStringLiteral("OGFindInLibrary"))->shortcutString(), QStringLiteral("Ctrl+Alt+Shift+F"));
        QCOMPARE(hotkey(QStringLiteral("OGBringApplicationToFront"))->shortcutString(),
                 QStringLiteral("Ctrl+Alt+Shift+A"));
    }

    // Another program holding the combination marks the hot key, which stays
    // configured; the badge shows only while it is on. Key code 0 is checked
    // like any other key; "no key" is never registered nor marked.
    void conflicts()
    {
        DefaultsServices defaults;
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        FakeHotkeyBackend* session = hotkeys.useBackend();
        // Pairs of evdev code and modifiers that the fake session refuses. The 65535 entry is
        // bait: it could cause a conflict only if "no key" were ever put to the session.
        session->heldElsewhere = {{KEY_D, unsigned(DefaultModifiers)}, {0, unsigned(Ctrl)}, {65535, unsigned(Ctrl)}};
        load();
        OGConfigurableHotkey* dock = hotkey(QStringLiteral("OGShowDropDock"));
        // The Drop Dock is off by default and its conflict is known all the same. The badge needs
        // both the conflict and the switch, so it stays hidden until the hot key is enabled.
        QVERIFY(dock->hasConflict());
        QVERIFY(!dock->shouldDisplayConflictBadge());
        QSignalSpy badge(dock, &OGConfigurableHotkey::shouldDisplayConflictBadgeChanged);
        dock->setEnabled(true);
        runEventLoopTurns();
        QVERIFY(dock->shouldDisplayConflictBadge());
        QCOMPARE(badge.size(), 1);
        // A refused registration is kept as an object that says so; it is not null. Null is what
        // the "no key" case further down gives.
        QVERIFY(dock->registration() && dock->registration()->isRefused());
        QCOMPARE(dock->keyCode(), uint(KEY_D));

        OGConfigurableHotkey* find = hotkey(QStringLiteral("OGFindInLibrary"));
        QVERIFY(!find->hasConflict());
        // The three changes fall in one turn, so the combination that gets checked is the final
        // Ctrl with code 0, which is on the held list. Finding the conflict shows that 0 is not
        // mistaken for "no key".
        find->setEnabled(true);
        find->setModifierFlags(Ctrl);
        find->setKeyCode(0);
        runEventLoopTurns();
        QVERIFY(find->hasConflict());

        // Kept for comparison: changing to 65535 has to clear the conflict and the registration
        // without asking the session again.
        const int registrations = session->registrationCount;
        find->setKeyCode(65535);
        runEventLoopTurns();
        QVERIFY(!find->hasConflict());
        QVERIFY(!find->registration());
        QCOMPARE(session->registrationCount, registrations);
        QCOMPARE(find->shortcutString(), QStringLiteral("Ctrl+(none)"));
    }

    // The menu items show the hot keys but never fire them: the session's
    // hot key does, once. Quick Input, which nothing answers yet, beeps.
    void menuItemsShowButDoNotFire()
    {
        DefaultsServices defaults;
        TestServices services;
        CountingResponder responder;
        // Only the dock's action has a taker. Quick Input's is left out on purpose, for the beep
        // checked at the end.
        responder.answered = {OGConfigurableHotkeyController::ToggleDockPanelAction};
        services.install(&ui::setApplicationResponder, &responder);
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        FakeHotkeyBackend* session = hotkeys.useBackend();

        QMainWindow window;
        auto* bar = new QMenuBar;
        QMenu* menu = bar->addMenu(QStringLiteral("Window"));
        QAction* dock = menu->addAction(QStringLiteral("Show Drop Dock"));
        ui::setActionName(dock, OGConfigurableHotkeyController::ToggleDockPanelAction);
        QAction* quickInput = menu->addAction(QStringLiteral("Show Quick Input Panel"));
        ui::setActionName(quickInput, OGConfigurableHotkeyController::ToggleQuickInputPanelAction);
        window.setMenuBar(bar);
        // The items are adopted before the hot keys are loaded and before the dock is switched on,
        // so their shortcuts have to be filled in by later updates.
        OGConfigurableHotkeyController::sharedHotkeyController().adoptMenuItems(bar);
        load();
        hotkey(QStringLiteral("OGShowDropDock"))->setEnabled(true);
        runEventLoopTurns();
        const QKeySequence shortcut(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_D);
        QCOMPARE(dock->shortcut(), shortcut);
        QCOMPARE(quickInput->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_V));

        window.show();
        // Qt matches shortcuts only in the active window. Without this wait the key click could do
        // nothing for the wrong reason, and the empty list below would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        runEventLoopTurns();
        QVERIFY(responder.performed.isEmpty());

        // press reports whether a registered combination matched. It stands for the desktop
        // delivering the hot key, which is the one route that may run the action.
        QVERIFY(session->press(KEY_D, unsigned(DefaultModifiers)));
        runEventLoopTurns();
        QCOMPARE(responder.performed, QStringList{OGConfigurableHotkeyController::ToggleDockPanelAction});

        // The beep count runs on for the whole process, so only its increase by one is compared.
        const int beeps = ui::beepCount();
        QVERIFY(session->press(KEY_V, unsigned(DefaultModifiers)));
        runEventLoopTurns();
        QCOMPARE(ui::beepCount(), beeps + 1);
        QCOMPARE(responder.performed.size(), 1);
    }

    // With hot keys switched off for the launch nothing is registered, and
    // the menu items still show the combinations.
    void switchedOff()
    {
        DefaultsServices defaults;
        DebugRuntimeServices runtime;
        // The variable takes effect through relaunch(), so it has to be set before that call. The
        // guard follows the same order, removing the variable and then relaunching, or later tests
        // in this process would run with hot keys switched off.
        qputenv("OGHotkeysEnabled", "0");
        const auto restore = qScopeGuard([&] {
            qunsetenv("OGHotkeysEnabled");
            runtime.relaunch();
        });
        runtime.relaunch();
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        FakeHotkeyBackend* session = hotkeys.useBackend();
        QAction item;
        ui::setActionName(&item, OGConfigurableHotkeyController::ToggleQuickInputPanelAction);
        OGConfigurableHotkeyController::sharedHotkeyController().addShowQuickInputPanelMenuItem(&item);
        load();
        // The hot key's own setting stays on; the switch for the launch holds back the
        // registration alone. The count is therefore 0 where load() otherwise gives 1.
        QVERIFY(hotkey(QStringLiteral("OGShowQuickInputWindow"))->enabled());
        QCOMPARE(session->registrationCount, 0);
        QCOMPARE(item.shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_V));
    }

    // While a combination is recorded no hot key is held, so its keys reach
    // the recording field; every suspension needs its resume.
    void suspension()
    {
        DefaultsServices defaults;
        HotkeyServices hotkeys;
        hotkeys.useLayout(QStringLiteral("us"));
        FakeHotkeyBackend* session = hotkeys.useBackend();
        load();
        auto& manager = OGHotkeyManager::sharedManager();
        QCOMPARE(session->registered.size(), 1);
        // Suspensions are counted, not just switched on: two calls need two resumes, which lets
        // independent users suspend without undoing each other.
        manager.suspendHotkeys();
        manager.suspendHotkeys();
        // No event loop turn comes before this check, so suspending has to release the
        // combinations at once.
        QVERIFY(session->registered.isEmpty());
        QVERIFY(!session->press(KEY_V, unsigned(DefaultModifiers)));
        manager.resumeHotkeys();
        // One of the two suspensions is still open, so nothing may be registered yet; the second
        // resume brings the registration back immediately.
        QVERIFY(session->registered.isEmpty());
        manager.resumeHotkeys();
        QCOMPARE(session->registered.size(), 1);
        // One resume too many must change nothing: the count may not drop below zero, and Quick
        // Input may not be registered a second time.
        manager.resumeHotkeys();
        QVERIFY(!manager.hotkeysSuspended());
        QCOMPARE(session->registered.size(), 1);
    }
};

VARNOTH_TEST_MAIN(tst_Hotkeys)
#include "tst_Hotkeys.moc"
