// The web archive views' fonts and printing option, kept in a defaults file
// of the test's own: stored values win, unusable ones fall back to the
// engine's, reset forgets the fonts, and every change is announced.
#include "platform/core/UserDefaults.h"
#include "platform/webarchive/WebPreferences.h"
#include "support/TestPrograms.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The engine's defaults are set through a static call, so they carry over from one test function
// to the next. QTest runs the slots in the order declared here.
class tst_webpreferences : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it checks the values that hold before setEngineDefaults() was called, and
    // unusableSizesFallBack() calls it too.
    void storedValuesWinOverEngineDefaults();
    void unusableSizesFallBack_data();
    void unusableSizesFallBack();
    void printBackgroundsDefaultsToOn();
};

void tst_webpreferences::storedValuesWinOverEngineDefaults()
{
    QTemporaryDir folder;
    UserDefaults defaults(QStringLiteral("web.test"), folder.path());
    WebPreferences preferences(defaults);
    // Before the engine told its own, a serif and a monospace family.
    QCOMPARE(preferences.standardFontFamily(), QStringLiteral("serif"));
    QCOMPARE(preferences.defaultFixedFontSize(), 13);

    // The order is standard family, fixed family, standard size, fixed size. The object made
    // earlier shows the new values without being rebuilt.
    WebPreferences::setEngineDefaults({QStringLiteral("Engine Serif"), QStringLiteral("Engine Mono"), 17, 12});
    QCOMPARE(preferences.standardFontFamily(), QStringLiteral("Engine Serif"));
    QCOMPARE(preferences.fixedFontFamily(), QStringLiteral("Engine Mono"));
    QCOMPARE(preferences.defaultFontSize(), 17);

    // The spy starts after the engine defaults are set, so the count of 4 below comes from the
    // four setters alone, one signal apiece.
    QSignalSpy changed(&preferences, &WebPreferences::changed);
    preferences.setStandardFontFamily(QStringLiteral("DejaVu Serif"));
    preferences.setFixedFontFamily(QStringLiteral("DejaVu Sans Mono"));
    preferences.setDefaultFontSize(20);
    preferences.setDefaultFixedFontSize(15);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(defaults.stringForKey(QStringLiteral("WebKitStandardFont")), QStringLiteral("DejaVu Serif"));
    QCOMPARE(defaults.stringForKey(QStringLiteral("WebKitFixedFont")), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(defaults.integerForKey(QStringLiteral("WebKitDefaultFontSize")), 20);
    QCOMPARE(defaults.integerForKey(QStringLiteral("WebKitDefaultFixedFontSize")), 15);

    // A second object on the same defaults hears the first one's changes.
    WebPreferences other(defaults);
    // The spy is attached after 20 was stored, so the single signal it counts is the change to 22
    // made through the first object.
    QSignalSpy otherChanged(&other, &WebPreferences::changed);
    preferences.setDefaultFontSize(22);
    QCOMPARE(other.defaultFontSize(), 22);
    QCOMPARE(otherChanged.count(), 1);

    preferences.reset();
    QCOMPARE(preferences.standardFontFamily(), QStringLiteral("Engine Serif"));
    QCOMPARE(preferences.defaultFontSize(), 17);
    QCOMPARE(preferences.defaultFixedFontSize(), 12);
    // Reset must remove the key. Writing the engine's family into it would give the same getter
    // result here, but would pin that family as a stored choice.
    QVERIFY(!defaults.persistentContains(QStringLiteral("WebKitStandardFont")));
}

void tst_webpreferences::unusableSizesFallBack_data()
{
    // A QVariant column lets one test store numbers as well as text under the size key.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("usable") << QVariant(9) << 9;
    QTest::newRow("zero") << QVariant(0) << 17;
    QTest::newRow("negative") << QVariant(-4) << 17;
    // The rows show 9 accepted and 100000 refused. They don't pin where the limits lie.
    QTest::newRow("absurd") << QVariant(100000) << 17;
    QTest::newRow("text") << QVariant(QStringLiteral("large")) << 17;
}

void tst_webpreferences::unusableSizesFallBack()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    QTemporaryDir folder;
    UserDefaults defaults(QStringLiteral("web.test"), folder.path());
    WebPreferences::setEngineDefaults({QStringLiteral("Engine Serif"), QStringLiteral("Engine Mono"), 17, 12});
    // Written straight into the defaults, past the setters, so it is the reading side that has to
    // refuse bad values.
    defaults.setObject(QStringLiteral("WebKitDefaultFontSize"), stored);
    defaults.setObject(QStringLiteral("WebKitStandardFont"), QStringLiteral("   "));
    WebPreferences preferences(defaults);
    QCOMPARE(preferences.defaultFontSize(), expected);
    // A blank family is no family.
    QCOMPARE(preferences.standardFontFamily(), QStringLiteral("Engine Serif"));
}

void tst_webpreferences::printBackgroundsDefaultsToOn()
{
    QTemporaryDir folder;
    UserDefaults defaults(QStringLiteral("web.test"), folder.path());
    WebPreferences preferences(defaults);
    // With nothing stored the option reads as on, so a missing key must be told apart from the
    // stored false below.
    QVERIFY(preferences.shouldPrintBackgrounds());
    QSignalSpy changed(&preferences, &WebPreferences::changed);
    preferences.setShouldPrintBackgrounds(false);
    QVERIFY(!preferences.shouldPrintBackgrounds());
    QCOMPARE(changed.count(), 1);
    // Fonts reset, the printing choice stays.
    preferences.reset();
    QVERIFY(!preferences.shouldPrintBackgrounds());
}

VARNOTH_TEST_GUILESS_MAIN(tst_webpreferences)
#include "tst_webpreferences.moc"
