// The global shortcuts portal client against a fake desktop portal on a bus
// of the test's own.
#include "platform/desktop/GlobalShortcutsPortal.h"
#include "platform/desktop/PortalHotkeyBackend.h"
#include "platform/desktop/WindowActivation.h"

#include "support/FakeGlobalShortcutsPortal.h"
#include "support/PrivateBus.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using desktop::GlobalShortcutsPortal;

// Exercises the portal client, and the hot key backend built on it, through real D-Bus traffic.
// The first step starts one bus daemon that the later tests share, and each test opens its own
// named connection to it. Where a portal is wanted, the test puts a fake on the bus, asks the
// client for something, lets the event loop run until the answer is in, then compares what the
// fake recorded with what the client reports. The notation test alone needs no bus traffic.
class GlobalShortcutsPortalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void triggerNotation();
    void noPortalOnTheBus();
    void bindsActivatesAndFollowsTheDesktop();
    void rebindingMakesANewSession();
    void hotkeysBecomeTheDesktopsShortcuts();
    void offeredIsAskedOfTheBus();

private:
    // Qt keeps connections by name and returns the existing one when a name is used again, so
    // tests that need a separate client must pass a new name. It also hides QObject::connect
    // inside this class, which is why that is called by its full name below.
    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(m_bus.address(), name); }

    // Declared before the bus and so destroyed after it: the folder the bus was started in
    // outlives the bus object.
    QTemporaryDir m_folder;
    PrivateBus m_bus;
};

void GlobalShortcutsPortalTest::initTestCase()
{
    if (!PrivateBus::isAvailable())
        QSKIP_MISSING_TOOL("dbus-daemon is not installed");
    QVERIFY(m_folder.isValid());
    // The bus is started once for the whole class; an empty address means that it did not come up.
    QVERIFY(!m_bus.start(m_folder.path()).isEmpty());
}

void GlobalShortcutsPortalTest::triggerNotation()
{
    // Set modifiers come out in a fixed order joined by plus signs, and the key name follows with
    // its case kept: the first and third flags with "k" give CTRL+SHIFT+k.
    QCOMPARE(GlobalShortcutsPortal::triggerString(true, false, true, false, QStringLiteral("k")),
             QStringLiteral("CTRL+SHIFT+k"));
    QCOMPARE(GlobalShortcutsPortal::triggerString(true, true, true, true, QStringLiteral("F5")),
             QStringLiteral("CTRL+ALT+SHIFT+LOGO+F5"));
    // Without modifiers there is no leading plus.
    QCOMPARE(GlobalShortcutsPortal::triggerString(false, false, false, false, QStringLiteral("KP_0")),
             QStringLiteral("KP_0"));
}

void GlobalShortcutsPortalTest::noPortalOnTheBus()
{
    GlobalShortcutsPortal portal(connect(QStringLiteral("no-portal")));
    // Made before probe(), so that the answer cannot be missed.
    QSignalSpy known(&portal, &GlobalShortcutsPortal::availabilityKnown);
    portal.probe();
    QVERIFY(known.wait(10000));
    QCOMPARE(known.first().first().toBool(), false);
    // "Not available" is also checked to be a definite answer, distinct from not having asked yet.
    QVERIFY(portal.isAvailabilityKnown());
    QVERIFY(!portal.isAvailable());
    QVERIFY(!GlobalShortcutsPortal::isOffered(connect(QStringLiteral("no-portal"))));
}

void GlobalShortcutsPortalTest::bindsActivatesAndFollowsTheDesktop()
{
    // This fake lives on the test's own thread, so it answers only while the event loop runs, as
    // it does inside the waits below.
    FakeGlobalShortcutsPortal fake(m_bus.address());
    QVERIFY(fake.start());
    GlobalShortcutsPortal portal(connect(QStringLiteral("client-1")));
    QSignalSpy known(&portal, &GlobalShortcutsPortal::availabilityKnown);
    portal.probe();
    QVERIFY(known.wait(10000));
    QVERIFY(portal.isAvailable());

    QSignalSpy triggers(&portal, &GlobalShortcutsPortal::triggersChanged);
    portal.bindShortcuts(
        {{QStringLiteral("OGShowQuickInputWindow"), QStringLiteral("Show Quick Input Panel"),
          QStringLiteral("CTRL+ALT+SHIFT+space")},
         {QStringLiteral("OGShowDropDock"), QStringLiteral("Show Drop Dock"), QStringLiteral("CTRL+ALT+SHIFT+d")},
         {QStringLiteral("OGFindInLibrary"), QStringLiteral("Find in Library"), QString()}});
    QVERIFY(triggers.wait(10000));
    QCOMPARE(fake.sessionsCreated(), 1);
    // The expected names are in alphabetical order, not in the order they were bound.
    QCOMPARE(fake.bound().keys(), QStringList({"OGFindInLibrary", "OGShowDropDock", "OGShowQuickInputWindow"}));
    QCOMPARE(fake.bound().value(QStringLiteral("OGShowDropDock")).preferredTrigger, QStringLiteral("CTRL+ALT+SHIFT+d"));
    QCOMPARE(fake.bound().value(QStringLiteral("OGShowDropDock")).description, QStringLiteral("Show Drop Dock"));
    // A shortcut without a preferred trigger is bound all the same; the choice of keys is left to
    // the desktop.
    QCOMPARE(fake.bound().value(QStringLiteral("OGFindInLibrary")).preferredTrigger, QString());
    QCOMPARE(portal.triggers().value(QStringLiteral("OGShowQuickInputWindow")), QStringLiteral("CTRL+ALT+SHIFT+space"));
    QVERIFY(portal.hasSession());

    // A press reaches us once (Deactivated is not a press), with its token.
    QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
    fake.activate(QStringLiteral("OGShowDropDock"), {{QStringLiteral("activation_token"), QStringLiteral("tok-1")}});
    QVERIFY(activated.wait(10000));
    // wait() returns at the first emission; these extra turns give a wrong second one time to
    // arrive before the count is checked.
    runEventLoopTurns();
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.first().at(0).toString(), QStringLiteral("OGShowDropDock"));
    QCOMPARE(activated.first().at(2).toString(), QStringLiteral("tok-1"));

    // An id we never bound is somebody else's business.
    activated.clear();
    // The unknown id goes first and a known one second. Once the known one has arrived, the other
    // would have too, so a count of 1 shows that it was dropped.
    fake.activate(QStringLiteral("SomethingElse"));
    fake.activate(QStringLiteral("OGFindInLibrary"));
    QVERIFY(activated.wait(10000));
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.first().at(0).toString(), QStringLiteral("OGFindInLibrary"));

    // The user changes a trigger in the desktop's settings.
    triggers.clear();
    fake.changeTrigger(QStringLiteral("OGFindInLibrary"), QStringLiteral("Ctrl+F12"));
    QVERIFY(triggers.wait(10000));
    // The text is kept as the desktop words it, here "Ctrl+F12", not turned into the CTRL+F12
    // notation used for binding.
    QCOMPARE(portal.triggers().value(QStringLiteral("OGFindInLibrary")), QStringLiteral("Ctrl+F12"));
}

void GlobalShortcutsPortalTest::rebindingMakesANewSession()
{
    FakeGlobalShortcutsPortal fake(m_bus.address());
    QVERIFY(fake.start());
    GlobalShortcutsPortal portal(connect(QStringLiteral("client-2")));
    QSignalSpy triggers(&portal, &GlobalShortcutsPortal::triggersChanged);
    portal.bindShortcuts({{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("CTRL+a")}});
    // A second change before the first is bound: only the last one stays.
    portal.bindShortcuts({{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("CTRL+b")}});
    // Waits for a state on both sides rather than for one signal, because the first bind may still
    // report its own trigger on the way.
    QVERIFY(waitFor(
        [&] {
            return fake.bound().value(QStringLiteral("A")).preferredTrigger == QLatin1String("CTRL+b")
                   && portal.triggers().value(QStringLiteral("A")) == QLatin1String("CTRL+b");
        },
        10000));
    runEventLoopTurns();
    // Created less closed is the number of sessions still open. One created and none closed
    // passes, and so does two created and one closed: how far the first bind got does not matter.
    QCOMPARE(fake.sessionsCreated() - fake.sessionsClosed(), 1);

    portal.bindShortcuts({{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("CTRL+c")}});
    QVERIFY(waitFor([&] { return portal.triggers().value(QStringLiteral("A")) == QLatin1String("CTRL+c"); }, 10000));
    QCOMPARE(fake.sessionsCreated() - fake.sessionsClosed(), 1);
    // The bind to CTRL+b had finished before CTRL+c was asked for, so its session must have been
    // closed by now.
    QVERIFY(fake.sessionsClosed() >= 1);
}

void GlobalShortcutsPortalTest::hotkeysBecomeTheDesktopsShortcuts()
{
    FakeGlobalShortcutsPortal fake(m_bus.address());
    QVERIFY(fake.start());
    desktop::PortalHotkeyBackend backend(std::make_unique<GlobalShortcutsPortal>(connect(QStringLiteral("client-3"))));

    // Ctrl 0x100000, Alt 0x80000, Shift 0x20000, Meta (the logo key) 0x40000;
    // evdev KEY_V 47, KEY_D 32, KEY_F5 63, KEY_KP0 82.
    const struct
    {
        const char* name;
        uint32_t keyCode;
        // A sum of the bits above: 0x1A0000 is 0x100000 + 0x80000 + 0x20000, hence Ctrl, Alt and
        // Shift, while 0x120000 lacks Alt.
        unsigned modifiers;
        const char* trigger;
    } hotkeys[] = {
        {"OGShowQuickInputWindow", 47, 0x1A0000, "CTRL+ALT+SHIFT+v"},
        {"OGShowDropDock", 32, 0x120000, "CTRL+SHIFT+d"},
        {"OGFindInLibrary", 63, 0, "F5"},
        {"OGBringApplicationToFront", 82, 0x40000, "LOGO+KP_0"},
    };
    // Ids follow the table's order, 10 to 13; the checks below rely on OGShowDropDock being 11 and
    // OGFindInLibrary 12.
    quint32 id = 10;
    for (const auto& hotkey : hotkeys) {
        QCOMPARE(backend.registerHotkey({id++, QString::fromLatin1(hotkey.name), QStringLiteral("What it does"),
                                         hotkey.keyCode, hotkey.modifiers}),
                 desktop::HotkeyBackend::Result::Registered);
    }
    // All four in one bind, on a later turn.
    QCOMPARE(fake.bindCalls(), 0);
    // Early enough although the keys are registered already: nothing is bound until the event loop
    // runs in the wait below.
    QSignalSpy triggers(&backend, &desktop::PortalHotkeyBackend::triggersChanged);
    QVERIFY(triggers.wait(10000));
    QCOMPARE(fake.bindCalls(), 1);
    QCOMPARE(fake.bound().size(), 4);
    for (const auto& hotkey : hotkeys) {
        QCOMPARE(fake.bound().value(QString::fromLatin1(hotkey.name)).preferredTrigger,
                 QString::fromLatin1(hotkey.trigger));
        QCOMPARE(backend.triggerForName(QString::fromLatin1(hotkey.name)), QString::fromLatin1(hotkey.trigger));
    }

    // A press of the desktop's shortcut is the hot key's activation, and its
    // token is the one our window comes forward with: handed on before the
    // hot key's action runs (and shows a window).
    QStringList tokens;
    TestServices services;
    services.install(&desktop::setActivationTokenUser, [&tokens](const QString& token) { tokens.append(token); });
    QSignalSpy activated(&backend, &desktop::HotkeyBackend::activated);
    // Stays -1 until the activation is heard, then holds the number of tokens handed on by that
    // moment: 1 proves that the token came first, 0 would mean that it came too late.
    qsizetype tokensAtActivation = -1;
    QObject::connect(&backend, &desktop::HotkeyBackend::activated, this, [&] { tokensAtActivation = tokens.size(); });
    fake.activate(QStringLiteral("OGShowDropDock"), {{QStringLiteral("activation_token"), QStringLiteral("tok-2")}});
    QVERIFY(activated.wait(10000));
    QCOMPARE(activated.first().first().toUInt(), 11u);
    QCOMPARE(tokens, QStringList{QStringLiteral("tok-2")});
    QCOMPARE(tokensAtActivation, 1);

    // One gone: bound again without it.
    backend.unregisterHotkey(12);
    // Removing a key takes effect later, like adding one, so the drop from four shortcuts to three
    // has to be waited for.
    QVERIFY(waitFor([&] { return fake.bound().size() == 3; }, 10000));
    QVERIFY(!fake.bound().contains(QStringLiteral("OGFindInLibrary")));
}

void GlobalShortcutsPortalTest::offeredIsAskedOfTheBus()
{
    // The question blocks, so the portal answers from a thread of its own.
    QThread thread;
    thread.start();
    // On the heap because it must be deleted on the thread it is moved to, not at the end of this
    // scope.
    auto* fake = new FakeGlobalShortcutsPortal(m_bus.address());
    QVERIFY(fake->start());
    fake->moveToThread(&thread);
    // Only stored here and checked at the end: a failing QVERIFY returns at once, and destroying a
    // QThread that still runs aborts the program.
    const bool offered = GlobalShortcutsPortal::isOffered(connect(QStringLiteral("client-4")));
    // Blocks until the other thread has deleted the fake, so this has to come before quit() ends
    // the event loop that runs it.
    QMetaObject::invokeMethod(
        fake, [fake] { delete fake; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    QVERIFY(offered);
}

VARNOTH_TEST_GUILESS_MAIN(GlobalShortcutsPortalTest)
#include "tst_GlobalShortcutsPortal.moc"
