/*
 * Drives the labels module through its controller, table, drag data and colour panel, against a
 * real store. Before a test runs, init stores five labels and three items and builds the module in
 * a window; cleanup takes the module down and rolls the label context back. The label objects held
 * by the test are the ones the module edits, so their properties show an edit at once. Changes
 * from outside are made in a second context on the same coordinator and saved, and the test then
 * waits for the module to follow. Waiting checks mark results that need the event loop; plain ones
 * mark results due before the call returns.
 */
#include "mainwindow/MetadataFixtures.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGLabelsEditor.h"
#include "mainwindow/OGMainWindowController.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGSortedArrayController.h"
#include "model/OGManagedObjectContextListener.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QColorDialog>
#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace objectstore;
using namespace MetadataFixtures;

// The labels module on five labels, "Label 0" to "Label 4", of which items
// carry "Label 1" and "Label 3". The module's view stands in a window of its
// own, as in the metadata window.
class tst_OGLabelsEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init and cleanup around each test function, and around each row of a
    // data-driven one, so rows cannot lean on what an earlier row selected or edited.
    void init();
    void cleanup();
    void cleanupTestCase();

    void addingPlacesTheLabelAndEditsItsName_data();
    void addingPlacesTheLabelAndEditsItsName();
    void anAddedLabelIsUndoneAndRedone_data();
    void anAddedLabelIsUndoneAndRedone();
    void removalAsksOnlyWhenItemsCarryTheLabels_data();
    void removalAsksOnlyWhenItemsCarryTheLabels();
    void deletionTakesOnlyTheLabelsAskedAbout_data();
    void deletionTakesOnlyTheLabelsAskedAbout();
    void anEmptyNameIsRefused();
    void draggingRowsReordersTheLabels();
    void dropsFromElsewhereAreRefused();
    void recolouringFollowsThePanelAndEnds();
    void undoOfAColourMovesThePanel();
    void aDraggedLabelLabelsAnItem();
    void countsComeFromTheItems();

private:
    QStringList arrangedNames() const;
    QList<int> arrangedIndexes() const;
    void selectRows(const QList<int>& rows);

    // Makes the items and saves label changes to them; a context apart from the one the module
    // edits labels in.
    std::unique_ptr<OGManagedObjectContext> m_maker;
    // m_labels[i] is "Label i", which init also puts in row i, so a test can use one number for
    // both until it moves or deletes rows.
    QList<std::shared_ptr<OGLabel>> m_labels;
    // Bisque carries Label 1, Glaze carries Label 3, and Raku starts without a label.
    QList<std::shared_ptr<OGItem>> m_notes;
    std::unique_ptr<QWidget> m_window;
    // Deleted by hand in cleanup, before the window it was built with.
    OGLabelsEditor* m_editor = nullptr;
    // Optional, so that the services start in initTestCase and not when the test object is
    // constructed.
    std::optional<LibraryServices> m_library;
};

void tst_OGLabelsEditor::initTestCase()
{
    // The services come first: the contexts below take their coordinator from the shared store
    // manager.
    m_library.emplace(LibraryServices::KeepCore);
    m_maker = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(*m_maker);
    // Fails here, once, if the label manager cannot deliver labels at all, instead of in each
    // test.
    QVERIFY(OGLabelManager::sharedManager().labels());
}

void tst_OGLabelsEditor::init()
{
    // A fresh context each time: what the last test changed elsewhere is not stale here.
    m_maker = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    m_labels = makeLabels({QStringLiteral("Label 0"), QStringLiteral("Label 1"), QStringLiteral("Label 2"),
                           QStringLiteral("Label 3"), QStringLiteral("Label 4")});
    m_notes = makeNotes(*m_maker, {QStringLiteral("Bisque"), QStringLiteral("Glaze"), QStringLiteral("Raku")});
    // The label is looked up in the maker's context first, so that item and label belong to the
    // same context when they are joined.
    m_notes[0]->setLabel(in<OGLabel>(*m_maker, m_labels[1]));
    m_notes[1]->setLabel(in<OGLabel>(*m_maker, m_labels[3]));
    // Other contexts on the coordinator learn of the labelled items only through this save.
    QVERIFY_OK(m_maker->save());

    m_window = std::make_unique<QWidget>();
    m_window->resize(280, 320);
    m_editor = new OGLabelsEditor(QStringLiteral("OGLabelsEditor"), m_window.get());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor->view());
    // The module is told it is selected before its window shows, since no metadata window is there
    // to do it.
    m_editor->didSelectEditor();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The rows may arrive after the window does. Every test addresses labels by row number, so
    // none may start before all five are listed.
    QTRY_COMPARE(m_editor->labelsArrayController()->arrangedCount(), qsizetype(5));
}

void tst_OGLabelsEditor::cleanup()
{
    // The module goes before its window, so that its view is not destroyed while the module still
    // uses it.
    delete m_editor;
    m_editor = nullptr;
    m_window.reset();
    // This context belongs to the shared manager and outlives the test; edits left unsaved would
    // otherwise reach the next one.
    OGLabelManager::sharedManager().managedObjectContext()->rollback();
    m_maker.reset();
}

void tst_OGLabelsEditor::cleanupTestCase()
{
    // The context is released before the services whose store it works on. Calling reset again
    // after cleanup does no harm.
    m_maker.reset();
    m_library.reset();
}

// Reads the names from the array controller in arranged order, so a comparison checks both which
// labels are listed and their order.
QStringList tst_OGLabelsEditor::arrangedNames() const
{
    QStringList names;
    for (const auto& label : m_editor->labelsArrayController()->arrangedObjects())
        names.append(label->value(u"name").toString());
    return names;
}

// The display index of each label, in list order. A result of 0, 1, 2 and so on without gaps means
// that the stored order and the shown order agree.
QList<int> tst_OGLabelsEditor::arrangedIndexes() const
{
    QList<int> indexes;
    for (const auto& label : m_editor->labelsArrayController()->arrangedObjects())
        indexes.append(label->value(u"displayIndex").toInt());
    return indexes;
}

// Selects through the controller and reads the selection back. Rows are passed in ascending order,
// since the lists are compared element by element. A failing check returns from this helper only:
// the failure is recorded, but the calling test runs on.
void tst_OGLabelsEditor::selectRows(const QList<int>& rows)
{
    QList<qsizetype> selection(rows.begin(), rows.end());
    m_editor->labelsArrayController()->setSelectionIndexes(selection);
    QCOMPARE(m_editor->labelsArrayController()->selectionIndexes(), selection);
}

void tst_OGLabelsEditor::addingPlacesTheLabelAndEditsItsName_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("expectedRow");
    // A new label goes directly below the last selected row. With rows 0 and 2 selected it lands
    // in row 3; with 2 and 4 it lands in row 5, the same place as with no selection.
    QTest::newRow("no selection appends") << QList<int>{} << 5;
    QTest::newRow("after the last selected") << QList<int>{2, 4} << 5;
    QTest::newRow("between others") << QList<int>{0, 2} << 3;
}

void tst_OGLabelsEditor::addingPlacesTheLabelAndEditsItsName()
{
    QFETCH(QList<int>, selected);
    QFETCH(int, expectedRow);
    selectRows(selected);
    m_editor->addLabel();
    auto* controller = m_editor->labelsArrayController();
    QCOMPARE(controller->arrangedCount(), qsizetype(6));
    // The new label becomes the only selected one, whatever was selected before.
    QCOMPARE(controller->selectionIndexes(), QList<qsizetype>{expectedRow});
    const QStringList names = arrangedNames();
    // Taking the new row out must leave exactly the five labels of init, in their old order.
    QStringList others = names;
    others.removeAt(expectedRow);
    // The others keep their order; the display indexes follow the list.
    QCOMPARE(others, (QStringList{"Label 0", "Label 1", "Label 2", "Label 3", "Label 4"}));
    QCOMPARE(arrangedIndexes(), (QList<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(!names.at(expectedRow).isEmpty());
    // Its name opens for editing on the next turn, all of it selected.
    QTRY_VERIFY(m_editor->tableView()->isEditing());
    QCOMPARE(m_editor->tableView()->currentIndex().row(), expectedRow);
    // The open name editor is the widget the table has set on its current cell; the cast gives
    // null if that is not a line edit.
    auto* field = qobject_cast<QLineEdit*>(m_editor->tableView()->indexWidget(m_editor->tableView()->currentIndex()));
    QVERIFY(field);
    // With the whole name selected, typing replaces it.
    QCOMPARE(field->selectedText(), names.at(expectedRow));
}

// Adding a label, then undoing and redoing it, with the label context's
// autosaves between the steps or with the steps quicker than they: the
// list shows what each step leaves, and in the end the store agrees.
void tst_OGLabelsEditor::anAddedLabelIsUndoneAndRedone_data()
{
    QTest::addColumn<bool>("savesBetween");
    QTest::newRow("autosaved between the steps") << true;
    QTest::newRow("steps quicker than the autosaves") << false;
}

void tst_OGLabelsEditor::anAddedLabelIsUndoneAndRedone()
{
    QFETCH(bool, savesBetween);
    auto* context = m_editor->managedObjectContext();
    auto* undo = context->undoManager();
    QVERIFY(undo);
    // The listener tells whether an autosave is still due, which hasChanges alone does not show.
    auto* listener = OGLabelManager::sharedManager().managedObjectContextListener();
    const QStringList before = arrangedNames();
    selectRows({1});
    m_editor->addLabel();
    // The name opens for editing; Return keeps the name it has.
    QTRY_VERIFY(m_editor->tableView()->isEditing());
    auto* field = qobject_cast<QLineEdit*>(m_editor->tableView()->indexWidget(m_editor->tableView()->currentIndex()));
    QVERIFY(field);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(!m_editor->tableView()->isEditing());
    // Settled means both: nothing unsaved and no autosave waiting. Both data rows wait here, so
    // the first undo always starts from a label that is already stored.
    QTRY_VERIFY(!context->hasChanges() && !listener->isAutosaveScheduled());
    const QStringList added = arrangedNames();
    QCOMPARE(added.size(), before.size() + 1);
    // Row 1 was selected, so the new label stands in row 2, under the name it was given when
    // added.
    QCOMPARE(added.at(2), QStringLiteral("Untitled Label"));

    // What the list must show after each step. Even steps undo and odd ones redo; the fifth, step
    // 4, is an undo, so the run ends without the added label.
    const QList<QStringList> steps{before, added, before, added, before};
    for (qsizetype step = 0; step < steps.size(); ++step) {
        if (step % 2 == 0)
            undo->undo();
        else
            undo->redo();
        // Compared without waiting: the list has to follow an undo or redo before the call
        // returns.
        QCOMPARE(arrangedNames(), steps.at(step));
        QCOMPARE(arrangedIndexes().size(), steps.at(step).size());
        // Only the autosaved row lets the store catch up here. The other goes straight on, so undo
        // and redo meet changes that are not yet saved.
        if (savesBetween)
            QTRY_VERIFY(!context->hasChanges() && !listener->isAutosaveScheduled());
    }
    QTRY_VERIFY(!context->hasChanges() && !listener->isAutosaveScheduled());
    // A new context has no objects of its own yet, so it reads what was stored and not what the
    // label context holds in memory.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    QStringList stored;
    for (const auto& label : fetchAll(reader, OGLabel::EntityName))
        stored.append(label->value(u"name").toString());
    // Both lists are sorted, since only the set of stored names matters here and not the order of
    // the fetch.
    stored.sort();
    QStringList expected = before;
    expected.sort();
    QCOMPARE(stored, expected);
}

void tst_OGLabelsEditor::removalAsksOnlyWhenItemsCarryTheLabels_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");
    // A row without a message expects the deletion to go through with no dialog.
    QTest::newRow("unused: no question") << QList<int>{0, 2} << QString() << QString();
    QTest::newRow("one used") << QList<int>{1} << QStringLiteral("Delete the label “Label 1”?")
                              << QStringLiteral("The label “Label 1” will also be removed from items in your "
                                                "library. This action cannot be undone.");
    // One carried label among the selected is enough to ask: nobody uses Label 0, but Glaze
    // carries Label 3. The wording goes by the number selected, not by the number in use.
    QTest::newRow("several, one used") << QList<int>{0, 3} << QStringLiteral("Delete the selected labels?")
                                       << QStringLiteral("The selected labels will also be removed from items in "
                                                         "your library. This action cannot be undone.");
}

void tst_OGLabelsEditor::removalAsksOnlyWhenItemsCarryTheLabels()
{
    QFETCH(QList<int>, rows);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QStringList expected = arrangedNames();
    // Removed from the back, so that the remaining row numbers stay valid. For rows 0 and 3,
    // taking 0 first would shift the list and 3 would then hit Label 4.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        expected.removeAt(*row);
    DialogScript dialogs;
    // The answers are set before the dialogs open and are used in turn: the first question is
    // cancelled, the second confirmed.
    if (!message.isEmpty())
        dialogs.answer("Cancel").answer("Delete");
    selectRows(rows);
    m_editor->removeLabel();
    if (message.isEmpty()) {
        // With no question to wait for, the labels must be gone as soon as removeLabel returns.
        QCOMPARE(dialogs.records().size(), 0);
        QCOMPARE(arrangedNames(), expected);
        return;
    }
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().at(0).message, message);
    QCOMPARE(dialogs.records().at(0).informativeText, informative);
    QCOMPARE(dialogs.records().at(0).buttons, (QStringList{"Delete", "Cancel"}));
    // The question belongs to the window the module stands in.
    QCOMPARE(dialogs.records().at(0).window.data(), m_window.get());
    // Cancel changes nothing; Delete deletes, and the items lose the label.
    runEventLoopTurns();
    QCOMPARE(m_editor->labelsArrayController()->arrangedCount(), qsizetype(5));
    // The rows are not selected again: cancelling has to leave the selection as it was for this
    // second call to ask about the same labels.
    m_editor->removeLabel();
    QVERIFY(dialogs.waitForDialogs(2));
    QTRY_COMPARE(arrangedNames(), expected);
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // Bisque is the item with Label 1, so its label is looked at only when row 1 was among the
    // deleted; for other rows the second half is already true.
    QTRY_VERIFY(!in<OGItem>(reader, m_notes[0])->label() || !rows.contains(1));
}

// The labels asked about are the ones deleted, whatever comes or goes in
// the list while the question is open.
void tst_OGLabelsEditor::deletionTakesOnlyTheLabelsAskedAbout_data()
{
    QTest::addColumn<bool>("insertElsewhere");
    QTest::addColumn<QStringList>("remaining");
    // Label 3 is asked about in row 3. Once Label 0 is gone it stands in row 2, and a deletion by
    // row number would take Label 4 instead.
    QTest::newRow("a label before it deleted elsewhere") << false << QStringList{"Label 1", "Label 2", "Label 4"};
    QTest::newRow("a label inserted before it elsewhere")
        << true << QStringList{"Early", "Label 0", "Label 1", "Label 2", "Label 4"};
}

// Changes the list from a second context while the question is open, then confirms. Label 3 must
// go in both cases, though its row has moved to 2 or to 4.
void tst_OGLabelsEditor::deletionTakesOnlyTheLabelsAskedAbout()
{
    QFETCH(bool, insertElsewhere);
    QFETCH(QStringList, remaining);
    DialogScript dialogs;
    OGManagedObjectContext other(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // Runs while the alert is open. A failing check in here leaves the lambda without pressing a
    // button.
    dialogs.answer([&](QDialog* alert) {
        // Another context changes the labels while the alert is open, and saves.
        if (insertElsewhere) {
            // Moves the display indexes from 0 to 4 up to 1 to 5, which frees index 0 for the new
            // label.
            for (const auto& label : fetchAll(other, OGLabel::EntityName))
                std::dynamic_pointer_cast<OGLabel>(label)->setDisplayIndex(label->value(u"displayIndex").toInt() + 1);
            auto early = std::dynamic_pointer_cast<OGLabel>(other.insertNewObject(OGLabel::EntityName));
            early->setName(QStringLiteral("Early"));
            early->setDisplayIndex(0);
        } else {
            other.deleteObject(in<OGLabel>(other, m_labels[0]));
        }
        QVERIFY_OK(other.save());
        // Delete may be pressed only after the module's list has taken in the change; pressed
        // earlier, the rows would not have moved yet and the test would prove nothing.
        QTRY_COMPARE(m_editor->labelsArrayController()->arrangedCount(), qsizetype(insertElsewhere ? 6 : 4));
        for (auto* button : alert->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Delete"))
                button->click();
    });
    selectRows({3});
    m_editor->removeLabel();
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_COMPARE(arrangedNames(), remaining);
}

void tst_OGLabelsEditor::anEmptyNameIsRefused()
{
    selectRows({2});
    // Called directly instead of through the event loop, so the editor is open on return and needs
    // no waiting.
    m_editor->delayedEditSelectedRowInTableView();
    QVERIFY(m_editor->tableView()->isEditing());
    auto* field = qobject_cast<QLineEdit*>(m_editor->tableView()->indexWidget(m_editor->tableView()->currentIndex()));
    QVERIFY(field);
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    // Return on an empty field neither closes the editor nor touches the label; the same field
    // then accepts a proper name.
    QVERIFY(m_editor->tableView()->isEditing());
    QCOMPARE(m_labels[2]->name(), QStringLiteral("Label 2"));
    field->setText(QStringLiteral("Celadon"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(!m_editor->tableView()->isEditing());
    QCOMPARE(m_labels[2]->name(), QStringLiteral("Celadon"));
}

void tst_OGLabelsEditor::draggingRowsReordersTheLabels()
{
    QMimeData dragged;
    // Rows 1 and 3 have a gap between them, so the drop must also bring them together.
    QVERIFY(m_editor->writeRowsWithIndexes({1, 3}, &dragged));
    QVERIFY(dragged.hasFormat(OGLabelsEditor::MovedRowsType));
    // Several labels cannot label an item.
    QVERIFY(!dragged.hasFormat(OGLabelPboardType));
    QVERIFY(m_editor->validateDrop(&dragged, m_editor->tableView()->viewport()));
    // Dropped before row 0, the dragged rows keep their order among themselves, and the rest close
    // up behind them: 1, 3, then 0, 2, 4.
    QVERIFY(m_editor->acceptDrop(&dragged, 0));
    QCOMPARE(arrangedNames(), (QStringList{"Label 1", "Label 3", "Label 0", "Label 2", "Label 4"}));
    QCOMPARE(arrangedIndexes(), (QList<int>{0, 1, 2, 3, 4}));
    // The selection stays with the moved labels, now in rows 0 and 1.
    QCOMPARE(m_editor->labelsArrayController()->selectionIndexes(), (QList<qsizetype>{0, 1}));
    // The order is the label manager's too: the menus follow it.
    OGLabelManager::sharedManager().invalidateLabels();
    QStringList menuOrder;
    const auto labels = OGLabelManager::sharedManager().labels();
    for (const auto& label : *labels)
        menuOrder.append(label->name());
    QCOMPARE(menuOrder, arrangedNames());
}

void tst_OGLabelsEditor::dropsFromElsewhereAreRefused()
{
    QMimeData dragged;
    // The data itself is valid for a drop; in the next two checks only the source widget is wrong.
    QVERIFY(m_editor->writeRowsWithIndexes({0}, &dragged));
    QVERIFY(!m_editor->validateDrop(&dragged, nullptr));
    QWidget elsewhere;
    QVERIFY(!m_editor->validateDrop(&dragged, &elsewhere));
    QMimeData text;
    text.setText(QStringLiteral("Label 0"));
    // Here the source is right, but plain text is no moved row, even if it spells a label's name.
    QVERIFY(!m_editor->validateDrop(&text, m_editor->tableView()->viewport()));
}

void tst_OGLabelsEditor::recolouringFollowsThePanelAndEnds()
{
    m_editor->colorSwatchAction(2);
    QCOMPARE(m_editor->colorTargetLabel(), m_labels[2]);
    QColorDialog* panel = m_editor->colorPanel();
    QVERIFY(panel && panel->isVisible());
    // Not modal, so the table stays usable and a second click on the swatch can reach it.
    QVERIFY(!panel->isModal());
    // Each colour the panel passes through is the label's at once.
    panel->setCurrentColor(QColor(200, 40, 40));
    // The label keeps its components as fractions from 0 to 1. Scaled by 255 and rounded, 200
    // comes back as 200 despite small floating-point differences.
    QCOMPARE(qRound(m_labels[2]->color()->red * 255), 200);
    panel->setCurrentColor(QColor(20, 140, 40));
    QCOMPARE(qRound(m_labels[2]->color()->green * 255), 140);
    Screenshot::write(m_window.get(), QStringLiteral("labels-editor-recolouring"));
    Screenshot::write(panel, QStringLiteral("labels-editor-colour-panel"));
    // A second click on the same swatch ends it: the panel no longer changes the label.
    m_editor->colorSwatchAction(2);
    QVERIFY(!m_editor->colorTargetLabel());
    panel->setCurrentColor(QColor(0, 0, 255));
    // The panel now stands at green 0; the label still at 140 shows that the two are no longer
    // tied.
    QCOMPARE(qRound(m_labels[2]->color()->green * 255), 140);
    // The label taken away (by sync, by undo) ends it too.
    m_editor->colorSwatchAction(4);
    QCOMPARE(m_editor->colorTargetLabel(), m_labels[4]);
    OGManagedObjectContext other(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    other.deleteObject(in<OGLabel>(other, m_labels[4]));
    QVERIFY_OK(other.save());
    // The deletion was saved in another context, so the module may learn of it only after some
    // turns of the event loop.
    QTRY_VERIFY(!m_editor->colorTargetLabel());
}

void tst_OGLabelsEditor::undoOfAColourMovesThePanel()
{
    // The swatch colour as the table's model gives it for row 1, kept to compare with after the
    // undo.
    const QColor before = m_editor->labelsArrayController()->model()->index(1, 0).data().value<QColor>();
    QVERIFY(before.isValid());
    m_editor->colorSwatchAction(1);
    QColorDialog* panel = m_editor->colorPanel();
    // The panel has to open on the label's own colour. Only the RGB values are compared, since
    // QColor's equality also looks at how a colour is specified.
    QCOMPARE(panel->currentColor().rgb(), before.rgb());
    panel->setCurrentColor(QColor(250, 200, 0));
    runEventLoopTurns();
    auto* undo = m_editor->managedObjectContext()->undoManager();
    QVERIFY(undo && undo->canUndo());
    undo->undo();
    QTRY_COMPARE(panel->currentColor().rgb(), before.rgb());
    // Undo moves the panel but does not end the recolouring: the same label is still its target.
    QCOMPARE(m_editor->colorTargetLabel(), m_labels[1]);
}

void tst_OGLabelsEditor::aDraggedLabelLabelsAnItem()
{
    QMimeData dragged;
    // A single row also carries the type that items accept.
    QVERIFY(m_editor->writeRowsWithIndexes({4}, &dragged));
    QVERIFY(dragged.hasFormat(OGLabelPboardType));

    auto main = MainWindowTestLibrary::makeMainContext(true);
    auto* window = OGMainWindowController::createSharedMainWindowController(main.get());
    window->showWindow();
    // The library collection is selected so that the list includes Raku, which the drop needs as
    // its target row.
    window->collectionsArrayController()->setSelectedObjectIDs(
        {window->collectionsArrayController()->library()->objectID()});
    auto* items = window->itemsArrayController();
    QTRY_VERIFY(items->arrangedIndexOfObjectID(m_notes[2]->objectID()) >= 0);
    const int row = int(items->arrangedIndexOfObjectID(m_notes[2]->objectID()));
    // Dropped on the row, not between rows, so the label goes to the item there. Raku had none
    // before, so any label found afterwards came from this drop.
    QVERIFY(items->acceptDrop({&dragged, nullptr, {}}, row, OGItemsArrayController::DropOn));
    auto raku = in<OGItem>(*main, m_notes[2]);
    QVERIFY(raku->label());
    // Compared by object ID, because the two label objects live in different contexts.
    QCOMPARE(raku->label()->objectID(), m_labels[4]->objectID());
    // The drop's change is discarded first, and the window controller then goes before the context
    // it was given, which lives until the end of this function.
    main->rollback();
    OGMainWindowController::destroySharedMainWindowController();
}

void tst_OGLabelsEditor::countsComeFromTheItems()
{
    // Counts may arrive later than the rows, hence the wait. Once Label 1 shows its one item, the
    // zero for Label 0 is read at once.
    QTRY_COMPARE(m_editor->itemCountOfLabel(m_labels[1]->objectID()), qint64(1));
    QCOMPARE(m_editor->itemCountOfLabel(m_labels[0]->objectID()), qint64(0));
    // Labelled elsewhere and saved: the count follows.
    m_notes[2]->setLabel(in<OGLabel>(*m_maker, m_labels[1]));
    QVERIFY_OK(m_maker->save());
    // Bisque and now Raku carry Label 1, so its count goes from 1 to 2.
    QTRY_COMPARE(m_editor->itemCountOfLabel(m_labels[1]->objectID()), qint64(2));
    Screenshot::write(m_window.get(), QStringLiteral("labels-editor"));
}

VARNOTH_TEST_MAIN(tst_OGLabelsEditor)
#include "tst_OGLabelsEditor.moc"
