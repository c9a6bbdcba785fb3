// The preference pane base: the pane configuration with its bad entries, the
// defaults of each pane (its ".defaults" file under the class's own values),
// their registration and reset, checked in the preferences file as Python's
// plistlib reads it.
#include "appkit/windows/OGPreferenceModule.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/UserDefaultsController.h"
#include "support/LogCapture.h"
#include "support/PreferencesServices.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Puts the body between the XML header and the closing plist tag without escaping it, so a caller
// must pass one complete dict or array element whose strings hold no markup characters.
QByteArray plist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n"
           + body + "\n</plist>\n";
}

// The identifier doubles as the pane's name. An empty class name or defaults name leaves its key
// out altogether instead of writing an empty string, so entry("On", {}, "On") is a pane with a
// defaults file but no class of its own.
QByteArray entry(const QByteArray& identifier, const QByteArray& className = {}, const QByteArray& defaults = {},
                 bool disabled = false)
{
    QByteArray body = "<dict><key>Identifier</key><string>" + identifier + "</string><key>Name</key><string>"
                      + identifier + "</string>";
    if (!className.isEmpty())
        body += "<key>PrincipalClass</key><string>" + className + "</string>";
    if (!defaults.isEmpty())
        body += "<key>DefaultsDictionaryName</key><string>" + defaults + "</string>";
    if (disabled)
        body += "<key>Disabled</key><true/>";
    return body + "</dict>";
}

// A pane class with values of its own in code.
class TestPane : public OGPreferenceModule
{
public:
    using OGPreferenceModule::OGPreferenceModule;
    // The two keys play different parts. TestPaneShared also stands in the file of the merge test,
    // with another value, and shows which side wins; TestPaneSize is in no file, so a 12 can only
    // have come from here.
    static QVariantMap ownDefaults()
    {
        return {{QStringLiteral("TestPaneSize"), 12}, {QStringLiteral("TestPaneShared"), QStringLiteral("class")}};
    }
};

} // namespace

class tst_OGPreferenceModule : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void configurationEntries();
    void unknownPaneClassIsSkippedWithALogLine();
    void moduleDefaultsMerge_data();
    void moduleDefaultsMerge();
    void registrationLeavesOutDisabledPanes();
    void resetRemovesOnlyTheModulesKeys();

private:
    void writeResource(const QString& name, const QByteArray& contents);

    // A new folder for each test, so that a configuration or defaults file written by one test is
    // not found by the next.
    std::unique_ptr<QTemporaryDir> m_resources;
    // Optional so that init() and cleanup() can build and end it around each test, not once for
    // the whole class.
    std::optional<PreferencesServices> m_preferences;
};

void tst_OGPreferenceModule::init()
{
    m_resources = std::make_unique<QTemporaryDir>();
    QVERIFY(m_resources->isValid());
    m_preferences.emplace();
    // Setting the folder also drops the configuration kept from the test before; without it
    // modulesConfigurationArray() would go on answering with the old entries.
    OGPreferenceModule::setResourceFolder(m_resources->path());
    // The name must match what entry() writes as PrincipalClass. The first function makes a pane
    // from its configuration; the second is static, so the class's values can be had without a
    // pane object.
    OGPreferenceModule::registerModuleClass(
        QStringLiteral("TestPane"),
        {[](const QVariantMap& configuration) { return std::make_unique<TestPane>(configuration); },
         &TestPane::ownDefaults});
}

void tst_OGPreferenceModule::cleanup()
{
    // Stored values must not reach the next test, because the tests compare the exact number and
    // names of the stored keys.
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_preferences.reset();
    m_resources.reset();
}

void tst_OGPreferenceModule::writeResource(const QString& name, const QByteArray& contents)
{
    // A failed QVERIFY leaves only this helper: the failure is recorded, but the calling test runs
    // on. Opening for writing empties an existing file, so a second call with the same name
    // replaces it, and the file is closed on return, before the caller has it read.
    QFile file(m_resources->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

void tst_OGPreferenceModule::configurationEntries()
{
    // The entry without an identifier could never be chosen and is dropped.
    writeResource(QStringLiteral("OGPreferencesConfiguration.plist"),
                  plist("<array>" + entry("General") + "<dict><key>Name</key><string>Nameless</string></dict>"
                        + entry("Fonts", "TestPane", "Fonts") + "</array>"));
    const QVariantList entries = OGPreferenceModule::modulesConfigurationArray();
    // Two of the three entries are left, in the order of the file: General at 0 and Fonts at 1.
    QCOMPARE(entries.size(), 2);

    // General names no class, so the base class itself is made for it; the failed cast below shows
    // that the registered TestPane is not used as a fallback.
    auto base = OGPreferenceModule::preferenceModuleWithConfigurationDictionary(entries.at(0).toMap());
    QVERIFY(base);
    QCOMPARE(base->className(), OGPreferenceModule::BaseClassName);
    QCOMPARE(base->identifier(), QStringLiteral("General"));
    QVERIFY(!dynamic_cast<TestPane*>(base.get()));
    auto pane = OGPreferenceModule::preferenceModuleWithConfigurationDictionary(entries.at(1).toMap());
    QVERIFY(dynamic_cast<TestPane*>(pane.get()));
    QCOMPARE(pane->name(), QStringLiteral("Fonts"));
    QCOMPARE(pane->defaultsDictionaryName(), QStringLiteral("Fonts"));

    // Read once and kept: a changed file counts only after the folder is set again.
    writeResource(QStringLiteral("OGPreferencesConfiguration.plist"), plist("<array/>"));
    QCOMPARE(OGPreferenceModule::modulesConfigurationArray().size(), 2);
    // This call goes to the file itself and finds the empty array, while the kept configuration
    // above still has its two entries.
    QCOMPARE(OGPreferenceModule::readModulesConfiguration().size(), 0);
}

void tst_OGPreferenceModule::unknownPaneClassIsSkippedWithALogLine()
{
    // The bad entry stands first on purpose: Fonts can only be registered if the loop goes on
    // after Ghost.
    writeResource(QStringLiteral("OGPreferencesConfiguration.plist"),
                  plist("<array>" + entry("Ghost", "OGNoSuchPreferenceModule", "Ghost") + entry("Fonts", "TestPane")
                        + "</array>"));
    // A readable defaults file for the unknown class, so that a missing GhostKey below means the
    // whole entry was passed over and not that there was nothing to read.
    writeResource(QStringLiteral("Ghost.defaults"), plist("<dict><key>GhostKey</key><true/></dict>"));
    LogCapture log;
    const QVariantMap ghost = OGPreferenceModule::modulesConfigurationArray().at(0).toMap();
    QVERIFY(!OGPreferenceModule::preferenceModuleWithConfigurationDictionary(ghost));
    OGPreferenceModule::registerDefaultsForAllModules();

    const QList<LoggedLine> lines = log.lines(QStringLiteral("varnoth.preferences"));
    // The class is asked for twice, once to make the pane and once to register its defaults, and
    // each attempt leaves a line that names it.
    QCOMPARE(lines.size(), 2);
    for (const LoggedLine& line : lines)
        QVERIFY2(line.message.contains(QStringLiteral("OGNoSuchPreferenceModule")), qPrintable(line.message));
    QVERIFY(!UserDefaults::standardUserDefaults().registeredDefaults().contains(QStringLiteral("GhostKey")));
    // This Fonts entry has no defaults name, so the 12 comes from TestPane::ownDefaults() alone.
    QCOMPARE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("TestPaneSize")).toInt(), 12);
}

void tst_OGPreferenceModule::moduleDefaultsMerge_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariantMap>("expected");

    // TestPaneShared is "file" here and "class" in TestPane. TestPaneColor is in the file only, so
    // it has to survive the merge untouched.
    const QByteArray values = plist("<dict><key>TestPaneShared</key><string>file</string>"
                                    "<key>TestPaneColor</key><string>red</string></dict>");
    QTest::newRow("file under the class's values")
        << values << QStringLiteral("TestPane")
        << QVariantMap{{QStringLiteral("TestPaneShared"), QStringLiteral("class")},
                       {QStringLiteral("TestPaneColor"), QStringLiteral("red")},
                       {QStringLiteral("TestPaneSize"), 12}};
    QTest::newRow("file alone for the base class")
        << values << OGPreferenceModule::BaseClassName
        << QVariantMap{{QStringLiteral("TestPaneShared"), QStringLiteral("file")},
                       {QStringLiteral("TestPaneColor"), QStringLiteral("red")}};
    // Expected wherever the file gives no dictionary: the values in code must come through whole,
    // with nothing added from the bad file.
    const QVariantMap own{{QStringLiteral("TestPaneShared"), QStringLiteral("class")},
                          {QStringLiteral("TestPaneSize"), 12}};
    QTest::newRow("missing file") << QByteArray() << QStringLiteral("TestPane") << own;
    QTest::newRow("truncated file") << values.left(values.size() / 2) << QStringLiteral("TestPane") << own;
    QTest::newRow("not a dictionary") << plist("<array><string>x</string></array>") << QStringLiteral("TestPane")
                                      << own;
    // The length of 11 counts the eight readable characters and the three escaped bytes after
    // them.
    QTest::newRow("binary garbage") << QByteArray("bplist00\xff\x01\x02", 11) << QStringLiteral("TestPane") << own;
}

void tst_OGPreferenceModule::moduleDefaultsMerge()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, className);
    QFETCH(QVariantMap, expected);
    // init() runs before each row, in a new folder, so skipping the write really means that no
    // Pane.defaults exists.
    if (!file.isEmpty())
        writeResource(QStringLiteral("Pane.defaults"), file);
    QVariantMap defaults = OGPreferenceModule::moduleDefaults(className, QStringLiteral("Pane"));
    // Property lists read integers as 64 bits.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (it->typeId() == QMetaType::LongLong)
            *it = it->toInt();
    }
    QCOMPARE(defaults, expected);
}

void tst_OGPreferenceModule::registrationLeavesOutDisabledPanes()
{
    // The two panes differ only in their names and the Disabled flag, and both have a readable
    // file, so the flag alone can account for the missing OffKey.
    writeResource(QStringLiteral("OGPreferencesConfiguration.plist"),
                  plist("<array>" + entry("On", {}, "On") + entry("Off", {}, "Off", true) + "</array>"));
    writeResource(QStringLiteral("On.defaults"), plist("<dict><key>OnKey</key><string>on</string></dict>"));
    writeResource(QStringLiteral("Off.defaults"), plist("<dict><key>OffKey</key><string>off</string></dict>"));
    OGPreferenceModule::registerDefaultsForAllModules();
    const QVariantMap registered = UserDefaults::standardUserDefaults().registeredDefaults();
    QCOMPARE(registered.value(QStringLiteral("OnKey")).toString(), QStringLiteral("on"));
    QVERIFY(!registered.contains(QStringLiteral("OffKey")));
    // Registered values are never written.
    QVERIFY(!storedPreferences().contains(QStringLiteral("OnKey")));
}

void tst_OGPreferenceModule::resetRemovesOnlyTheModulesKeys()
{
    writeResource(QStringLiteral("OGPreferencesConfiguration.plist"),
                  plist("<array>" + entry("Fonts", "TestPane", "Fonts") + entry("Other", {}, "Other") + "</array>"));
    writeResource(QStringLiteral("Fonts.defaults"), plist("<dict><key>TestPaneColor</key><string>red</string></dict>"));
    writeResource(QStringLiteral("Other.defaults"), plist("<dict><key>OtherKey</key><string>o</string></dict>"));
    OGPreferenceModule::registerDefaultsForAllModules();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // One changed value for each origin: TestPaneColor from the file of Fonts, TestPaneSize from
    // its class, OtherKey from another pane and Unrelated from no pane at all.
    defaults.setString(QStringLiteral("TestPaneColor"), QStringLiteral("blue"));
    defaults.setInteger(QStringLiteral("TestPaneSize"), 30);
    defaults.setString(QStringLiteral("OtherKey"), QStringLiteral("changed"));
    defaults.setString(QStringLiteral("Unrelated"), QStringLiteral("kept"));
    // Only the four values set above count; the registered ones are not in the file.
    QCOMPARE(storedPreferences().size(), 4);

    auto pane = OGPreferenceModule::preferenceModuleWithConfigurationDictionary(
        OGPreferenceModule::modulesConfigurationArray().at(0).toMap());
    // Called by its action name, so the lookup of the name is checked along with the reset.
    QVERIFY(pane->performAction(QStringLiteral("resetToModuleDefaults:"), nullptr));

    const QJsonObject stored = storedPreferences();
    // QJsonObject gives its keys sorted, so the list can be compared in a fixed order.
    QCOMPARE(stored.keys(), (QStringList{QStringLiteral("OtherKey"), QStringLiteral("Unrelated")}));
    // With the stored values gone, reading falls back to the registered ones: red from the file
    // and 12 from the class.
    QCOMPARE(defaults.stringForKey(QStringLiteral("TestPaneColor")), QStringLiteral("red"));
    QCOMPARE(defaults.integerForKey(QStringLiteral("TestPaneSize")), 12);

    // A pane without a defaults name has nothing to reset.
    auto plain = OGPreferenceModule::preferenceModuleWithConfigurationDictionary(
        {{OGPreferenceModule::IdentifierKey, QStringLiteral("Plain")}});
    plain->resetToDefaults();
    // Still OtherKey and Unrelated: the missing defaults name must not be taken to mean every key.
    QCOMPARE(storedPreferences().size(), 2);

    OGPreferenceModule::resetToDefaultsForAllModules();
    // Now the key of the second pane goes too. Unrelated stays, because no pane lists it among its
    // defaults.
    QCOMPARE(storedPreferences().keys(), QStringList{QStringLiteral("Unrelated")});
}

VARNOTH_TEST_MAIN(tst_OGPreferenceModule)
#include "tst_OGPreferenceModule.moc"
