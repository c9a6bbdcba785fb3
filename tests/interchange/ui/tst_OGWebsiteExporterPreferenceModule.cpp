/*
 * Drives the website export preferences pane with mouse and key events in a shown window, then
 * checks the widgets, the stored settings read back through the exporter, and the dialogs that
 * came up. The library is opened once and kept for the whole run, while the stored settings and
 * the exporter are renewed before each test. Every test builds its pane after that, so the pane
 * starts from the state the test has prepared. Answers to a dialog are queued before the click
 * that raises it.
 */
#include "interchange/ui/OGWebsiteExporterPreferenceModule.h"
#include "interchange/webexport/OGWebsiteExporter.h"

#include "model/LibraryStack.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/FilePanel.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Colours are compared as the "#rrggbb" text that name() gives, "#000000" and "#ff0000", so a
// failed comparison prints something readable.
const QString black = QColor(Qt::black).name();
const QString red = QColor(Qt::red).name();

// Takes the colour from WindowText, the palette role a QLabel draws its text with.
QString explanationColor(const OGWebsiteExporterPreferenceModule& pane)
{
    return pane.passwordExplanatoryTextField()->palette().color(QPalette::WindowText).name();
}

// The pane in a window of its own, as the preferences window holds it.
struct PaneWindow
{
    // The pane gets a bare pointer while the test object keeps ownership, so a PaneWindow must be
    // gone before init() replaces the exporter. As a local variable of a test it is.
    explicit PaneWindow(OGWebsiteExporter* exporter)
        : pane(QVariantMap{{QStringLiteral("Identifier"), QStringLiteral("WebsiteExport")},
                           {QStringLiteral("PrincipalClass"), OGWebsiteExporterPreferenceModule::ClassName}},
               exporter)
    {
        auto* layout = new QVBoxLayout(&window);
        // Adding the view to the layout makes the window its parent.
        layout->addWidget(pane.view());
        window.resize(560, 460);
        window.show();
    }
    // Declared before the pane, so it is built first and destroyed last: the view's parent window
    // still exists while the pane is torn down.
    QWidget window;
    OGWebsiteExporterPreferenceModule pane;
};

} // namespace

class tst_OGWebsiteExporterPreferenceModule : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void startOnForeignFolderOffersBothChoices();
    void firstTypedCharacterTurnsExplanationBlack();
    void filterSettings();
    void chooseFolderStoresIt();

private:
    // The order of these members matters at destruction, which runs backwards: the exporter goes
    // first, then the library it uses, then the folder holding the library's file.
    QTemporaryDir m_libraryFolder;
    LibraryStack m_library;
    std::unique_ptr<OGWebsiteExporter> m_exporter;
};

// Qt Test calls this before each test function. The defaults are shared by the whole process, so a
// key stored by one test would otherwise show up in the next test's pane. The password is not
// among these keys and is reset separately at the end.
void tst_OGWebsiteExporterPreferenceModule::init()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : {OGWebsiteExporter::EnabledKey, OGWebsiteExporter::DirectoryBookmarkKey,
                               OGWebsiteExporter::ExporterModeKey, OGWebsiteExporter::TagMatchingModeKey,
                               OGWebsiteExporter::TagNamesKey, OGWebsiteExporter::ExportAdditionalMetadataKey})
        defaults.removeObject(key);
    // A real library under the exporter, so that a start goes as far as the folder.
    if (!m_library.coordinator)
        QVERIFY(m_library.open(m_libraryFolder.filePath(QStringLiteral("Library.sqlite"))));
    // Destroys the old exporter before the new one is made. The assignment below would by itself
    // build the second while the first still held the same coordinator.
    m_exporter.reset();
    OGWebsiteExporter::Configuration configuration;
    configuration.coordinator = m_library.coordinator;
    m_exporter = std::make_unique<OGWebsiteExporter>(configuration);
    (void)m_exporter->setExportPassword(QString());
}

// Start has to fail on a folder that holds other files, explain itself in a sheet with two ways
// out, and leave both the stored setting and the service off.
void tst_OGWebsiteExporterPreferenceModule::startOnForeignFolderOffersBothChoices()
{
    // A folder of someone else's files: the exporter must not take it over.
    QTemporaryDir foreign;
    QFile other(foreign.filePath(QStringLiteral("thesis.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("mine");
    other.close();
    // The folder is stored as its plain path in UTF-8; the path control below must show that same
    // path.
    UserDefaults::standardUserDefaults().setObject(OGWebsiteExporter::DirectoryBookmarkKey, foreign.path().toUtf8());

    PaneWindow shown(m_exporter.get());
    // Clicks, focus and screenshots need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    OGWebsiteExporterPreferenceModule& pane = shown.pane;
    QCOMPARE(pane.statusTextField()->text(), QStringLiteral("Off"));
    QCOMPARE(pane.startStopButton()->text(), QStringLiteral("Start"));
    QCOMPARE(pane.exportDirectoryPathControl()->text(), foreign.path());

    DialogScript dialogs;
    // A look at the sheet first, then the choice.
    dialogs
        .answer([&](QDialog*) {
            Screenshot::writeWindow(&shown.window, QStringLiteral("website-export-pane-startup-error"));
        })
        .answer("Turn off Wayfold");
    QTest::mouseClick(pane.startStopButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(1));
    // Both queued answers belong to the same sheet: one dialog is awaited, but two answers must be
    // used up. The macro keeps the event loop running while it waits.
    QTRY_COMPARE(dialogs.unusedAnswers(), 0);
    QVERIFY2(dialogs.failures().isEmpty(), qPrintable(dialogs.failures().join(u'\n')));

    const DialogScript::Record& record = dialogs.records().first();
    QCOMPARE(record.kind, ui::DialogKind::AlertSheet);
    // The sheet has to hang on the window that holds the pane.
    QCOMPARE(record.window.data(), &shown.window);
    QCOMPARE(record.buttons,
             (QStringList{QStringLiteral("Choose a new export folder…"), QStringLiteral("Turn off Wayfold")}));
    QCOMPARE(record.message,
             QStringLiteral("An error occurred while starting up Wayfold: could not create or locate export folder."));
    QVERIFY(record.informativeText.contains(QStringLiteral("Please choose a new export folder; or turn Wayfold off.")));

    QVERIFY(!UserDefaults::standardUserDefaults().boolForKey(OGWebsiteExporter::EnabledKey));
    QVERIFY(!pane.serviceRunning());
    QCOMPARE(pane.statusTextField()->text(), QStringLiteral("Off"));
    // Nothing was written into the foreign folder.
    QCOMPARE(QDir(foreign.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("thesis.txt")});
}

// The explanation follows the text in the field at each keystroke, while the stored password
// changes when Return ends the editing. The test checks both at each stage.
void tst_OGWebsiteExporterPreferenceModule::firstTypedCharacterTurnsExplanationBlack()
{
    PaneWindow shown(m_exporter.get());
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    OGWebsiteExporterPreferenceModule& pane = shown.pane;
    QLineEdit* field = pane.passwordEditField();
    QCOMPARE(pane.passwordExplanatoryTextField()->text(),
             QStringLiteral("Enter a password here to export Password items."));
    QCOMPARE(explanationColor(pane), red);
    Screenshot::writeWindow(&shown.window, QStringLiteral("website-export-pane"));

    field->setFocus();
    // A key click without modifiers types a small "s", which the later "ecret" completes to
    // "secret".
    QTest::keyClick(field, Qt::Key_S);
    QCOMPARE(pane.passwordExplanatoryTextField()->text(),
             QStringLiteral("Use this password to view exported Password items."));
    QCOMPARE(explanationColor(pane), black);
    // Not stored before editing ends.
    QVERIFY(!OGWebsiteExporter::exportPassword(false).has_value());

    QTest::keyClicks(field, QStringLiteral("ecret"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(OGWebsiteExporter::exportPassword(false).value_or(QString()), QStringLiteral("secret"));
    QCOMPARE(explanationColor(pane), black);
    Screenshot::writeWindow(&shown.window, QStringLiteral("website-export-pane-with-password"));

    // Emptying the field removes the stored password, and the request is red again.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(explanationColor(pane), red);
    QTest::keyClick(field, Qt::Key_Return);
    // Accepts a password that is absent as well as one stored empty.
    QVERIFY(OGWebsiteExporter::exportPassword(false).value_or(QString()).isEmpty());

    // A new pane shows the stored password's state.
    QVERIFY(m_exporter->setExportPassword(QStringLiteral("kept")).has_value());
    // The password was set on the exporter directly, so this pane can know it only by reading it
    // when it is built.
    PaneWindow again(m_exporter.get());
    QCOMPARE(explanationColor(again.pane), black);
    QCOMPARE(again.pane.passwordEditField()->text(), QStringLiteral("kept"));
}

// Works the filter controls by keyboard, each given the focus first. The order counts: the tag
// field is disabled until tagged items are chosen.
void tst_OGWebsiteExporterPreferenceModule::filterSettings()
{
    PaneWindow shown(m_exporter.get());
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    OGWebsiteExporterPreferenceModule& pane = shown.pane;
    QVERIFY(pane.allItemsButton()->isChecked());
    QVERIFY(!pane.tagNamesField()->isEnabled());

    pane.taggedItemsButton()->setFocus();
    QTest::keyClick(pane.taggedItemsButton(), Qt::Key_Space);
    QCOMPARE(OGWebsiteExporter::exporterMode(), int(OGWebsiteExporter::ExportTaggedItems));
    // A matching mode never chosen would match nothing; "all" is taken.
    QCOMPARE(OGWebsiteExporter::tagMatchingMode(), int(OGWebsiteExporter::MatchAllTags));
    QVERIFY(pane.tagNamesField()->isEnabled());

    pane.tagNamesField()->setFocus();
    // Split at the commas this is " Work", " home ", an empty part and "Work". Trimming, dropping
    // the empty part and dropping the repeat leave Work and home in the order typed, and the field
    // is rewritten to match.
    QTest::keyClicks(pane.tagNamesField(), QStringLiteral(" Work, home ,,Work"));
    QTest::keyClick(pane.tagNamesField(), Qt::Key_Return);
    QCOMPARE(OGWebsiteExporter::tagNames(), (QStringList{QStringLiteral("Work"), QStringLiteral("home")}));
    QCOMPARE(pane.tagNamesField()->text(), QStringLiteral("Work, home"));

    pane.tagMatchingPopUp()->setFocus();
    // Down on a closed combo box selects the next entry, here moving from all tags to any tag.
    QTest::keyClick(pane.tagMatchingPopUp(), Qt::Key_Down);
    QCOMPARE(OGWebsiteExporter::tagMatchingMode(), int(OGWebsiteExporter::MatchAnyTag));

    pane.additionalMetadataCheckBox()->setFocus();
    QTest::keyClick(pane.additionalMetadataCheckBox(), Qt::Key_Space);
    QVERIFY(OGWebsiteExporter::exportAdditionalMetadata());

    pane.allItemsButton()->setFocus();
    QTest::keyClick(pane.allItemsButton(), Qt::Key_Space);
    QCOMPARE(OGWebsiteExporter::exporterMode(), int(OGWebsiteExporter::ExportAllItems));
    // Going back to all items must disable the tag field again.
    QVERIFY(!pane.tagNamesField()->isEnabled());
}

// A folder picked in the panel has to reach both the stored location and the pane's path control.
void tst_OGWebsiteExporterPreferenceModule::chooseFolderStoresIt()
{
    QTemporaryDir parent;
    const QString chosen = parent.filePath(QStringLiteral("Site"));
    QVERIFY(QDir().mkpath(chosen));
    PaneWindow shown(m_exporter.get());
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));

    DialogScript dialogs;
    dialogs.answer([&](QDialog* dialog) {
        auto* panel = qobject_cast<ui::FilePanel*>(dialog);
        QVERIFY(panel);
        panel->setDirectory(parent.path());
        panel->selectFile(chosen);
        // Called through QDialog, where accept() is public and virtual, so an override in the
        // panel's class still runs.
        static_cast<QDialog*>(panel)->accept();
    });
    QTest::mouseClick(shown.pane.chooseButton(), Qt::LeftButton);
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_COMPARE(dialogs.unusedAnswers(), 0);
    QVERIFY2(dialogs.failures().isEmpty(), qPrintable(dialogs.failures().join(u'\n')));
    QCOMPARE(dialogs.records().first().kind, ui::DialogKind::Sheet);
    // Polled, because the location and the label may be updated only after the panel has closed.
    QTRY_COMPARE(OGWebsiteExporter::websiteExporterLocation().value_or(QString()), chosen);
    QTRY_COMPARE(shown.pane.exportDirectoryPathControl()->text(), chosen);
}

// The class has Q_OBJECT in a .cpp file, so its moc output is included below, after the class
// definition.
VARNOTH_TEST_MAIN(tst_OGWebsiteExporterPreferenceModule)
#include "tst_OGWebsiteExporterPreferenceModule.moc"
