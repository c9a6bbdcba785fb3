/*
 * Runs the import-PDF command against a real library kept in a scratch home, from the PDF file
 * through the options panel to the saved item. The command hands its initial values to the panel
 * runner, takes back the edited ones and calls the file importer; init() installs the real panel
 * and an importer that notes its paths before doing the real import. Dialogs are modal, so their
 * answers are queued in a DialogScript before the command starts. Other tests use the panel
 * controller without the command, skip the panel, or hold the command back until start-up is
 * reported.
 */
#include "interchange/OGImportPDFCommand.h"
#include "interchange/ui/OGImportPDFPanelController.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/controls/OGPopUpLabelButton.h"
#include "appkit/text/OGTextArea.h"
#include "model/OGBlob.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/PDFFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QDialog>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace objectstore;

// The import-PDF command and its panel on a real library in a scratch home,
// with real widgets driven by QTest.
class tst_OGImportPDFPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typedValuesBecomeTheItem();
    void saveIsDisabledWhileTheNameIsEmpty();
    void detailsKeepTheirStateAndTheTopEdge();
    void cancelIsUserCancelled();
    void notAPDF();
    void withoutOptionsNoPanelAppears_data();
    void withoutOptionsNoPanelAppears();
    void unknownKeysAreRefused();
    void waitsForStartUp();

private:
    // Makes a one-page PDF in m_files, with the title and subject as its document information. The
    // path is returned even when the file could not be opened, so such a failure shows up later in
    // the test.
    QString writePDF(const QString& name, const QString& title, const QString& subject);
    // Finds a label of the library by its exact name and gives null when there is none, or when
    // the labels cannot be fetched.
    static std::shared_ptr<OGLabel> label(const QString& name);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_files;
    // Every path that reached the importer in the current test. An empty list proves that the
    // command stopped before importing.
    QStringList m_imported;

private:
    std::optional<LibraryServices> m_library;
    TestServices m_services;
};

void tst_OGImportPDFPanel::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid() && m_files->isValid());
    // Both variables are set before the library is created, so that whatever it looks up under the
    // home folder lands in the scratch one.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
    m_library.emplace();
    // Asking for the coordinator comes first; the set-up and the labels are then polled for while
    // events are processed, since both may arrive after this call. The tests need the labels, as
    // one of them picks "Red".
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    QTRY_VERIFY(OGPersistentStoreManager::sharedManager().isPersistenceStackConfigured());
    QTRY_VERIFY(!OGLabelManager::sharedManager().labels().value_or(QList<std::shared_ptr<OGLabel>>()).isEmpty());
    // Another test may have left the details open, and the panel would then start expanded.
    UserDefaults::standardUserDefaults().removeObject(OGImportPDFPanelController::ExpandedDefaultsKey);
    m_services.install(&OGImportPDFCommand::setPanelRunner, &OGImportPDFPanelController::runPanel);
    // The real importer, watched.
    m_imported.clear();
    m_services.install(&OGImportPDFCommand::setFileImporter,
                       [this](const QStringList& paths, OGManagedObjectContext& context) {
                           m_imported << paths;
                           // Passes the call on to the built-in importer, so the items are really
                           // created and can be read back.
                           return OGImportPDFCommand::defaultFileImporter()(paths, context);
                       });
}

void tst_OGImportPDFPanel::cleanup()
{
    // The installed importer captures this object, so it is removed first. The library goes before
    // the directory that holds its files.
    m_services.end();
    m_library.reset();
    m_files.reset();
    m_home.reset();
}

QString tst_OGImportPDFPanel::writePDF(const QString& name, const QString& title, const QString& subject)
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(makePDF({QStringLiteral("Printed page")}, title, subject));
    return path;
}

std::shared_ptr<OGLabel> tst_OGImportPDFPanel::label(const QString& name)
{
    // A failed fetch becomes an empty list, so the loop is skipped and the result is null.
    for (const auto& label : OGLabelManager::sharedManager().labels().value_or(QList<std::shared_ptr<OGLabel>>())) {
        if (label->name() == name)
            return label;
    }
    return nullptr;
}

void tst_OGImportPDFPanel::typedValuesBecomeTheItem()
{
    const QString pdf = writePDF(QStringLiteral("printed.pdf"), QStringLiteral("Printed Title"), QString());
    const auto red = label(QStringLiteral("Red"));
    QVERIFY(red);

    // The answer below runs while the command sits in the panel's modal loop, so it must be
    // registered before the command is performed.
    DialogScript dialogs;
    // Filled inside the dialog and compared after it has closed. Being a list, it also shows that
    // the answer ran exactly once.
    QStringList offeredName;
    dialogs.answer([&](QDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("nameField"));
        auto* disclosure = dialog->findChild<QToolButton*>(QStringLiteral("disclosureButton"));
        auto* details = dialog->findChild<QWidget*>(QStringLiteral("detailsView"));
        offeredName << name->text();
        Screenshot::writeWindow(dialog, QStringLiteral("import-pdf-panel-details-hidden"));
        QVERIFY(!details->isVisible());

        // The offered name is selected, so typing replaces it instead of adding to it.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Board minutes"));
        // Both values are taken while the details are hidden, as the base for the checks after the
        // click.
        const int top = dialog->geometry().top();
        const int height = dialog->height();
        QTest::mouseClick(disclosure, Qt::LeftButton);
        // Being visible is not enough: the wait also asks that no graphics effect is left on the
        // view, so that the panel is measured once it has settled.
        QTRY_VERIFY(details->isVisible() && !details->graphicsEffect());
        // The panel grows by the details and one gap of the layout: a height of 200 with details
        // of 120 and a spacing of 6 gives 326.
        QTRY_COMPARE(dialog->height(), height + details->height() + dialog->layout()->spacing());
        // With the top edge fixed, all the growth goes downwards.
        QCOMPARE(dialog->geometry().top(), top);

        auto* popUp = dialog->findChild<OGPopUpLabelButton*>(QStringLiteral("labelPopUpButton"));
        const int redIndex = popUp->findText(QStringLiteral("Red"));
        // findText() gives -1 for a missing label. Index 0 is refused too, so some other choice
        // has to come before "Red".
        QVERIFY(redIndex > 0);
        // Chosen as a person does: the pop-up's menu opens, "Red" is clicked.
        QTest::mouseClick(popUp, Qt::LeftButton);
        QMenu* menu = popUp->labelMenu();
        QTRY_VERIFY(menu->isVisible());
        QAction* red = popUp->itemAction(redIndex);
        QVERIFY(red);
        // actionGeometry() is in the menu's own coordinates, which is what a click sent to the
        // menu needs.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(red).center());
        QTRY_COMPARE(popUp->currentIndex(), redIndex);
        // One comma-separated text becomes two tags, "work" and "2026", with the space after the
        // comma removed.
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("tagsField")), QStringLiteral("work, 2026"));
        auto* comments = dialog->findChild<OGTextArea*>(QStringLiteral("commentsTextArea"));
        comments->setFocus();
        QTest::keyClicks(comments, QStringLiteral("Printed from the board portal"));
        Screenshot::writeWindow(dialog, QStringLiteral("import-pdf-panel-details-shown"));
        // Saving closes the panel and lets the command go on.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("actionButton")), Qt::LeftButton);
    });

    OGImportPDFCommand command(pdf);
    std::optional<OGImportPDFCommand::Result> result;
    command.performDefaultImplementation([&](const OGImportPDFCommand::Result& r) { result = r; });
    // The reply must have come by the time the call returns, since no events are processed in
    // between.
    QVERIFY(result);
    // error() may be called only on a result without a value, hence the test inside the message.
    QVERIFY2(result->has_value(), qPrintable(result->has_value() ? QString() : result->error().text()));
    QCOMPARE(offeredName, QStringList{QStringLiteral("Printed Title")});
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().at(0).title, QStringLiteral("Save PDF to Varnoth"));
    QVERIFY(dialogs.records().at(0).buttons.contains(QStringLiteral("Save")));
    QVERIFY(dialogs.failures().isEmpty());

    // Saved: another context reads the values back.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    auto item = std::dynamic_pointer_cast<OGItem>(*reader.existingObjectWithID((**result)->objectID()));
    QVERIFY(item);
    QCOMPARE(item->name(), QStringLiteral("Board minutes"));
    QVERIFY(item->labelObjectID() == red->objectID());
    QStringList tags = item->tagNames();
    // Sorted, so that the test does not depend on the order of the tags; "2026" comes before
    // "work" because digits sort before letters.
    tags.sort();
    QCOMPARE(tags, (QStringList{QStringLiteral("2026"), QStringLiteral("work")}));
    QCOMPARE(item->comments(), QStringLiteral("Printed from the board portal"));
    // Opening the details in the panel was remembered in the user defaults.
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(OGImportPDFPanelController::ExpandedDefaultsKey));
}

void tst_OGImportPDFPanel::saveIsDisabledWhileTheNameIsEmpty()
{
    OGImportPDFPanelController controller({{QStringLiteral("name"), QStringLiteral("Offered")}});
    QPushButton* save = controller.actionButton();
    QVERIFY(save->isEnabled());
    QCOMPARE(controller.parameters().value(QStringLiteral("labelObjectID")), QVariant());
    // value() gives an invalid QVariant for a missing key as well, so the line above cannot tell
    // the two apart. The key has to be present even when no label is chosen.
    QVERIFY(controller.parameters().contains(QStringLiteral("labelObjectID")));
    controller.window()->show();
    QLineEdit* name = controller.nameField();
    name->selectAll();
    // With the whole text selected, one Backspace empties the field.
    QTest::keyClick(name, Qt::Key_Backspace);
    QVERIFY(!save->isEnabled());
    QVERIFY(!controller.actionButtonEnabled());
    QTest::keyClicks(name, QStringLiteral("x"));
    QVERIFY(save->isEnabled());
    // The parameters follow the field at once, without the panel being accepted.
    QCOMPARE(controller.parameters().value(QStringLiteral("name")), QVariant(QStringLiteral("x")));

    // The second map sets the texts of the window and its button. No name is given here, so the
    // button starts disabled.
    OGImportPDFPanelController custom({}, {{OGImportPDFPanelController::WindowTitleKey, QStringLiteral("Import")},
                                           {OGImportPDFPanelController::ActionButtonTitleKey, QStringLiteral("Keep")}});
    QCOMPARE(custom.window()->windowTitle(), QStringLiteral("Import"));
    QCOMPARE(custom.actionButton()->text(), QStringLiteral("Keep"));
    QVERIFY(!custom.actionButton()->isEnabled());
    QVERIFY(custom.window()->windowFlags() & Qt::WindowStaysOnTopHint);
}

void tst_OGImportPDFPanel::detailsKeepTheirStateAndTheTopEdge()
{
    {
        OGImportPDFPanelController first({{QStringLiteral("name"), QStringLiteral("a")}});
        QVERIFY(!first.isDetailsViewShown());
        DialogScript dialogs;
        dialogs.answer([&first](QDialog*) {
            first.setDetailsViewShown(true, true);
            // A second change while the first runs finishes the first at once.
            first.setDetailsViewShown(false, true);
            // The last of the three requests decides: after shown, hidden and shown again,
            // completing the animation must leave the details visible.
            first.setDetailsViewShown(true, true);
            first.completeInFlightAnimations();
            QVERIFY(first.detailsView()->isVisible());
            // Ends the modal loop, so that runModalAndReturnParameters() returns with values.
            first.ok();
        });
        QVERIFY(first.runModalAndReturnParameters());
    }
    OGImportPDFPanelController second({{QStringLiteral("name"), QStringLiteral("b")}});
    second.window(); // the kept state is read as the window loads
    QVERIFY(second.isDetailsViewShown());
    QVERIFY(second.disclosureButton()->isChecked());
    second.window()->show();
    QVERIFY(second.detailsView()->isVisible());
    const QRect expanded = second.window()->geometry();
    // Without animation the new geometry is in place when the call returns, so it can be compared
    // at once.
    second.setDetailsViewShown(false, false);
    QCOMPARE(second.window()->geometry().top(), expanded.top());
    // The reverse of opening: the panel loses the height of the details and one layout spacing,
    // while its top edge stays.
    QCOMPARE(second.window()->height(),
             expanded.height() - second.detailsView()->height() - second.window()->layout()->spacing());
    QVERIFY(!second.detailsView()->isVisible());
    // A widget has keyboard focus only in the active window, so the focus counts only where the
    // window was activated.
    QVERIFY(second.nameField()->hasFocus() || !second.window()->isActiveWindow());
}

void tst_OGImportPDFPanel::cancelIsUserCancelled()
{
    const QString pdf = writePDF(QStringLiteral("c.pdf"), QString(), QString());
    DialogScript dialogs;
    // Two answers for two runs of the loop: the first presses the Cancel button, the second the
    // Escape key. Both must end in the same error.
    dialogs.answer(QStringLiteral("Cancel")).answer([](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    for (int i = 0; i < 2; ++i) {
        OGImportPDFCommand command(pdf);
        std::optional<OGImportPDFCommand::Result> result;
        command.performDefaultImplementation([&](const OGImportPDFCommand::Result& r) { result = r; });
        QVERIFY(result && !result->has_value());
        QCOMPARE(result->error().number(), -128);
    }
    // Cancelling stops the command before the importer is called, in both runs.
    QVERIFY(m_imported.isEmpty());
    QCOMPARE(dialogs.records().size(), 2);
}

void tst_OGImportPDFPanel::notAPDF()
{
    const QString text = m_files->filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("just text\n");
    // Closed here so that the text is on disk before the command looks at the file.
    file.close();
    // The extension decides before the content: a PDF named .txt is no PDF here,
    // and content says it for a file without an extension.
    const QString bare = writePDF(QStringLiteral("bare"), QString(), QString());
    DialogScript dialogs;
    {
        OGImportPDFCommand command(text);
        // Called directly, this gives its result as a return value instead of through a reply
        // function.
        const auto result = command.performDefaultImplementationAfterPreconditionsHaveBeenMet();
        QVERIFY(!result);
        QCOMPARE(result.error().number(), -10000);
        QCOMPARE(result.error().text(), QStringLiteral("Cannot import file \"%1\". It is not a PDF.").arg(text));
    }
    {
        OGImportPDFCommand missing(m_files->filePath(QStringLiteral("missing.pdf")));
        // The right extension is not enough: a path with no file behind it gets the same error
        // number.
        QCOMPARE(missing.performDefaultImplementationAfterPreconditionsHaveBeenMet().error().number(), -10000);
    }
    {
        OGImportPDFCommand command(bare, {{OGImportPDFCommand::ShowOptionsArgument, false}});
        QVERIFY(command.performDefaultImplementationAfterPreconditionsHaveBeenMet());
    }
    // The first two commands keep the options on, so having no dialog shows that they are refused
    // before the panel would open.
    QVERIFY(dialogs.records().isEmpty());
}

void tst_OGImportPDFPanel::withoutOptionsNoPanelAppears_data()
{
    // The rows walk through the sources of the name in order: the PDF's title, then its subject
    // when the title is empty, then the file name.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("title") << "Invoice 42"
                           << "Billing"
                           << "scan.pdf"
                           << "Invoice 42";
    QTest::newRow("subject when no title") << ""
                                           << "Billing"
                                           << "scan.pdf"
                                           << "Billing";
    // Only the last extension is removed, so "scan.2026.pdf" gives "scan.2026" and not "scan".
    QTest::newRow("file name without extension") << ""
                                                 << ""
                                                 << "scan.2026.pdf"
                                                 << "scan.2026";
}

void tst_OGImportPDFPanel::withoutOptionsNoPanelAppears()
{
    QFETCH(QString, title);
    QFETCH(QString, subject);
    QFETCH(QString, file);
    QFETCH(QString, expected);
    const QString pdf = writePDF(file, title, subject);
    // No answer is queued; the script is here to record any dialog that should appear.
    DialogScript dialogs;
    OGImportPDFCommand command(pdf, {{OGImportPDFCommand::ShowOptionsArgument, false}});
    QVERIFY(!command.showOptions());
    // The name is settled before the import, and the item must come out with the same one.
    QCOMPARE(command.itemName(), expected);
    const auto result = command.performDefaultImplementationAfterPreconditionsHaveBeenMet();
    QVERIFY(result);
    QCOMPARE((*result)->name(), expected);
    QCOMPARE(m_imported, QStringList{pdf});
    QVERIFY(dialogs.records().isEmpty());
    // A command made without arguments shows the options.
    QVERIFY(OGImportPDFCommand(pdf).showOptions());
}

void tst_OGImportPDFPanel::unknownKeysAreRefused()
{
    const QString pdf = writePDF(QStringLiteral("k.pdf"), QString(), QString());
    // Takes the place of the real panel from init(): it returns the initial values with one key
    // added that the command does not know.
    m_services.install(&OGImportPDFCommand::setPanelRunner,
                       [](const QVariantMap& initial) -> std::expected<QVariantMap, Error> {
                           QVariantMap values = initial;
                           values.insert(QStringLiteral("bogusKey"), 1);
                           return values;
                       });
    OGImportPDFCommand command(pdf);
    const auto result = command.performDefaultImplementationAfterPreconditionsHaveBeenMet();
    QVERIFY(!result);
    QCOMPARE(result.error().number(), -10000);
    // The message names the refused key, so the caller can tell which of the values was wrong.
    QVERIFY(result.error().text().contains(QStringLiteral("bogusKey")));
}

void tst_OGImportPDFPanel::waitsForStartUp()
{
    const QString pdf = writePDF(QStringLiteral("early.pdf"), QStringLiteral("Early"), QString());
    bool started = false;
    OGImportPDFCommand::setApplicationInitializedQuery([&started] { return started; });
    OGImportPDFCommand command(pdf, {{OGImportPDFCommand::ShowOptionsArgument, false}});
    // Counted separately, because a second reply would overwrite the result without leaving a
    // trace.
    int replies = 0;
    std::optional<OGImportPDFCommand::Result> result;
    command.performDefaultImplementation([&](const OGImportPDFCommand::Result& r) {
        ++replies;
        result = r;
    });
    // performDefaultImplementation() has returned without a reply: the command is parked until
    // start-up is reported.
    QVERIFY(command.isSuspended());
    // Lets pending events run, to show that the command does not go on by itself while the query
    // still answers false.
    runEventLoopTurns();
    QVERIFY(!result);
    QVERIFY(m_imported.isEmpty());

    // Set before the notification is posted, so that a query made in response to it already
    // answers true.
    started = true;
    NotificationCenter::defaultCenter().post(OGImportPDFCommand::DidFinishInitializingNotification);
    // A second notification does not run the import twice.
    NotificationCenter::defaultCenter().post(OGImportPDFCommand::DidFinishInitializingNotification);
    QVERIFY(!result); // resumed from the event loop, not inside the post
    // Polling processes events, which is what lets the resumed command run.
    QTRY_VERIFY(result);
    QVERIFY(result->has_value());
    QCOMPARE((**result)->name(), QStringLiteral("Early"));
    QVERIFY(!command.isSuspended());
    // A second resume would run from the loop as the first did.
    runEventLoopTurns();
    // One reply and one imported path, in spite of two notifications.
    QCOMPARE(replies, 1);
    QCOMPARE(m_imported.size(), 1);
}

VARNOTH_TEST_MAIN(tst_OGImportPDFPanel)
#include "tst_OGImportPDFPanel.moc"
