// The global shortcuts portal client against a fake desktop portal on a bus
// of the test's own.
#include "platform/desktop/GlobalShortcutsPortal.h"

#include "support/FakeGlobalShortcutsPortal.h"
#include "support/PrivateBus.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using desktop::GlobalShortcutsPortal;

class GlobalShortcutsPortalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void waylandSessionIsTheSessionsChoice_data();
    void waylandSessionIsTheSessionsChoice();
    void triggerNotation();
    void noPortalOnTheBus();
    void bindsActivatesAndFollowsTheDesktop();
    void rebindingMakesANewSession();

private:
    QDBusConnection connect(const QString& name)
    {
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

    QTemporaryDir m_folder;
    PrivateBus m_bus;
};

void GlobalShortcutsPortalTest::initTestCase()
{
    if (!PrivateBus::isAvailable())
        QSKIP("dbus-daemon is not installed");
    QVERIFY(m_folder.isValid());
    QVERIFY(!m_bus.start(m_folder.path()).isEmpty());
}

void GlobalShortcutsPortalTest::waylandSessionIsTheSessionsChoice_data()
{
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<bool>("wayland");

    QTest::newRow("x11") << QStringLiteral("x11") << QString() << false;
    QTest::newRow("wayland") << QStringLiteral("wayland") << QString() << true;
    // XWayland: Qt may be on xcb, the session is still Wayland.
    QTest::newRow("display only") << QString() << QStringLiteral("wayland-0") << true;
    QTest::newRow("tty") << QStringLiteral("tty") << QString() << false;
}

void GlobalShortcutsPortalTest::waylandSessionIsTheSessionsChoice()
{
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(bool, wayland);
    const QByteArray oldType = qgetenv("XDG_SESSION_TYPE");
    const QByteArray oldDisplay = qgetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", sessionType.toUtf8());
    qputenv("WAYLAND_DISPLAY", waylandDisplay.toUtf8());
    const bool answer = desktop::isWaylandSession();
    qputenv("XDG_SESSION_TYPE", oldType);
    qputenv("WAYLAND_DISPLAY", oldDisplay);
    QCOMPARE(answer, wayland);
}

void GlobalShortcutsPortalTest::triggerNotation()
{
    QCOMPARE(GlobalShortcutsPortal::triggerString(true, false, true, false, QStringLiteral("k")),
             QStringLiteral("CTRL+SHIFT+k"));
    QCOMPARE(GlobalShortcutsPortal::triggerString(true, true, true, true, QStringLiteral("F5")),
             QStringLiteral("CTRL+ALT+SHIFT+LOGO+F5"));
    QCOMPARE(GlobalShortcutsPortal::triggerString(false, false, false, false, QStringLiteral("KP_0")),
             QStringLiteral("KP_0"));
}

void GlobalShortcutsPortalTest::noPortalOnTheBus()
{
    GlobalShortcutsPortal portal(connect(QStringLiteral("no-portal")));
    QSignalSpy known(&portal, &GlobalShortcutsPortal::availabilityKnown);
    portal.probe();
    QVERIFY(known.wait(10000));
    QCOMPARE(known.first().first().toBool(), false);
    QVERIFY(portal.isAvailabilityKnown());
    QVERIFY(!portal.isAvailable());
}

void GlobalShortcutsPortalTest::bindsActivatesAndFollowsTheDesktop()
{
    FakeGlobalShortcutsPortal fake(m_bus.address());
    QVERIFY(fake.start());
    GlobalShortcutsPortal portal(connect(QStringLiteral("client-1")));
    QSignalSpy known(&portal, &GlobalShortcutsPortal::availabilityKnown);
    portal.probe();
    QVERIFY(known.wait(10000));
    QVERIFY(portal.isAvailable());

    QSignalSpy triggers(&portal, &GlobalShortcutsPortal::triggersChanged);
    portal.bindShortcuts({{QStringLiteral("OGShowQuickInputWindow"), QStringLiteral("Show Quick Input Panel"),
                           QStringLiteral("CTRL+ALT+SHIFT+space")},
                          {QStringLiteral("OGShowDropDock"), QStringLiteral("Show Drop Dock"),
                           QStringLiteral("CTRL+ALT+SHIFT+d")},
                          {QStringLiteral("OGFindInLibrary"), QStringLiteral("Find in Library"), QString()}});
    QVERIFY(triggers.wait(10000));
    QCOMPARE(fake.sessionsCreated(), 1);
    QCOMPARE(fake.bound().keys(),
             QStringList({"OGFindInLibrary", "OGShowDropDock", "OGShowQuickInputWindow"}));
    QCOMPARE(fake.bound().value(QStringLiteral("OGShowDropDock")).preferredTrigger, QStringLiteral("CTRL+ALT+SHIFT+d"));
    QCOMPARE(fake.bound().value(QStringLiteral("OGShowDropDock")).description, QStringLiteral("Show Drop Dock"));
    QCOMPARE(fake.bound().value(QStringLiteral("OGFindInLibrary")).preferredTrigger, QString());
    QCOMPARE(portal.triggers().value(QStringLiteral("OGShowQuickInputWindow")), QStringLiteral("CTRL+ALT+SHIFT+space"));
    QVERIFY(portal.hasSession());

    // A press reaches us once (Deactivated is not a press), with its token.
    QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
    fake.activate(QStringLiteral("OGShowDropDock"), {{QStringLiteral("activation_token"), QStringLiteral("tok-1")}});
    QVERIFY(activated.wait(10000));
    runEventLoopTurns();
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.first().at(0).toString(), QStringLiteral("OGShowDropDock"));
    QCOMPARE(activated.first().at(2).toString(), QStringLiteral("tok-1"));

    // An id we never bound is somebody else's business.
    activated.clear();
    fake.activate(QStringLiteral("SomethingElse"));
    fake.activate(QStringLiteral("OGFindInLibrary"));
    QVERIFY(activated.wait(10000));
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.first().at(0).toString(), QStringLiteral("OGFindInLibrary"));

    // The user changes a trigger in the desktop's settings.
    triggers.clear();
    fake.changeTrigger(QStringLiteral("OGFindInLibrary"), QStringLiteral("Ctrl+F12"));
    QVERIFY(triggers.wait(10000));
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
    QVERIFY(waitFor([&] { return fake.bound().value(QStringLiteral("A")).preferredTrigger == QLatin1String("CTRL+b")
                                 && portal.triggers().value(QStringLiteral("A")) == QLatin1String("CTRL+b"); },
                    10000));
    runEventLoopTurns();
    QCOMPARE(fake.sessionsCreated() - fake.sessionsClosed(), 1);

    portal.bindShortcuts({{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("CTRL+c")}});
    QVERIFY(waitFor([&] { return portal.triggers().value(QStringLiteral("A")) == QLatin1String("CTRL+c"); }, 10000));
    QCOMPARE(fake.sessionsCreated() - fake.sessionsClosed(), 1);
    QVERIFY(fake.sessionsClosed() >= 1);
}

VARNOTH_TEST_GUILESS_MAIN(GlobalShortcutsPortalTest)
#include "tst_GlobalShortcutsPortal.moc"
