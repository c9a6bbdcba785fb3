/*
 * Drives ui::ArrayController over real SQLite stores and checks which rows it shows, in what
 * order, and what stays selected. A typical test opens a Stack, fills it through makeNotes, points
 * a controller at the stack's context, fetches, and then compares rows, selection or undo state
 * with hand-built lists. Edits reach the controller when the context processes its pending
 * changes. The rearrange that follows waits for the event loop, so tests poll isRearrangePending
 * before they read the new order. Notes are written through contexts other than the one under
 * test, which therefore starts with no registered objects and nothing to undo.
 */
#include "platform/ui/ArrayController.h"
#include "platform/ui/Marker.h"

#include "platform/objectstore/ObjectStoreFixture.h"
#include "support/ExpectedAssertions.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace objectstore;
using ui::ArrayController;
using ui::Marker;

namespace {

// Notes named "Note <i>" with kind i % 97, saved in batches without notices.
void makeNotes(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, int count)
{
    // One context per batch keeps at most 20000 new objects alive at a time, since the context
    // goes out of scope after each save. A count of 100000 makes five saves; a count of 50 makes
    // one, cut short by std::min.
    for (int first = 0; first < count; first += 20000) {
        ManagedObjectContext context(coordinator);
        for (int i = first; i < std::min(count, first + 20000); ++i) {
            ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
            // Zero-padding to six digits makes text order equal number order, which the expected
            // lists depend on. Without it "Note 10" would sort before "Note 9".
            note->setPrimitiveValue(u"name", QStringLiteral("Note %1").arg(i, 6, 10, QChar(u'0')));
            // The remainder spreads the notes over kinds 0 to 96, so notes 5, 102 and 199 share
            // kind 5.
            note->setPrimitiveValue(u"kind", qint64(i % 97));
            note->setPrimitiveValue(u"inTrash", false);
        }
        // QVERIFY would only return from this helper and let the test run on with too few rows, so
        // a failed save ends the process.
        if (!context.save())
            qFatal("cannot save the notes");
    }
}

// Counts the registered objects that hold their values. A fault is registered too but adds 0, so
// this can be far below registeredObjects().size().
qsizetype filledObjects(const ManagedObjectContext& context)
{
    qsizetype filled = 0;
    for (const ObjectRef& object : context.registeredObjects())
        filled += object->isFault() ? 0 : 1;
    return filled;
}

// The arranged rows' names, read from the model as a view reads them.
QStringList names(const ArrayController& controller)
{
    // Reads column 0 only, so callers must add the name column first, before any other.
    QStringList result;
    QAbstractItemModel* model = controller.model();
    for (int row = 0; row < model->rowCount(); ++row)
        result.append(model->index(row, 0).data().toString());
    return result;
}

} // namespace

// Each test keeps its stack and controller as locals, so they are gone before the next test
// starts. What the tests share is the temporary directory, which is why each test function uses a
// file name of its own.
class UiArrayControllerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and around each data row of a
    // data-driven one.
    void init();
    void cleanup();
    void hundredThousandRowsStayLight();
    void sortKeyChangesRearrangeOnceAndSelectionFollows();
    void undoRearrangesAtOnce();
    void entityModeFollowsMergedInsertsAndDeletes();
    void settingSelectionValueIsOneUndoGroup();
    void selectionMarkers_data();
    void selectionMarkers();
    void addInsertRemoveInEntityMode();
    void filterAndRowFilter();
    void idsWithValuesReadElsewhere();
    void valuesInTheControllersOrderAreNotSortedAgain();
    void listsOfOneThreadKeepTheirOwnValues();
    void columnDecorationIsMadeFromTheRow();

private:
    ObjectStoreFixture::Stack openStack(const QString& name);
    // As a member it outlives the stacks, which are locals of the tests, so the store files are
    // removed only after the tests have let them go.
    QTemporaryDir m_dir;
};

// Builds the path inside m_dir and leaves the check to the caller: each test puts the returned
// Stack through QVERIFY before using it.
ObjectStoreFixture::Stack UiArrayControllerTest::openStack(const QString& name)
{
    return ObjectStoreFixture::open(m_dir.filePath(name));
}

void UiArrayControllerTest::init()
{
    // A failure here makes Qt Test skip the test function, so no store is opened in a directory
    // that could not be made.
    QVERIFY(m_dir.isValid());
}

void UiArrayControllerTest::cleanup() {}

// Bounds how many objects a long list creates, first for one painted screen and then while every
// row is read. The limits are ceilings with room to spare, not exact counts.
void UiArrayControllerTest::hundredThousandRowsStayLight()
{
    auto stack = openStack(QStringLiteral("large.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 100000);

    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"), false)});
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    controller.addColumn(QStringLiteral("kind"), QStringLiteral("kind"));
    QVERIFY_OK(controller.fetch());
    QCOMPARE(controller.arrangedCount(), 100000);
    // The rows are IDs with their sort values: no object yet.
    QCOMPARE(stack.context->registeredObjects().size(), 0);

    // A small visible view is needed because a view reads only the rows it paints. The grab forces
    // a paint, so those reads have happened before the objects are counted.
    QTableView view;
    view.setModel(controller.model());
    view.setSelectionModel(controller.selectionModel());
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.grab();
    QCOMPARE(view.model()->index(0, 0).data().toString(), QStringLiteral("Note 099999"));
    // With 100000 rows and a view 400 pixels high, 300 leaves room for the painted rows and some
    // around them, but fails if objects are made for the whole list.
    QVERIFY2(stack.context->registeredObjects().size() <= 300,
             qPrintable(QString::number(stack.context->registeredObjects().size())));
    // The object role makes the row's object; the ID role does not.
    const QModelIndex far = view.model()->index(70000, 0);
    QVERIFY(far.data(ArrayController::ObjectIDRole).value<ManagedObjectID>().key() > 0);
    // Row 70000 is far from the painted rows, so if its object were registered here, the read of
    // the ID role would have made it.
    QVERIFY(!stack.context->objectRegisteredForID(far.data(ArrayController::ObjectIDRole).value<ManagedObjectID>()));

    // Paging through every row, a screen at a time, as a view does.
    const int page = view.verticalScrollBar()->pageStep();
    // A page step above zero shows that the view has worked out its scroll range before the
    // scrolling starts.
    QVERIFY(page > 0);
    qsizetype mostFilled = 0;
    // Blocks of 20 rows give 5000 passes. The view itself scrolls and paints on every 250th, 20
    // times in all, while the model is read directly for every row.
    for (int row = 0; row < 100000; row += 20) {
        if (row % 5000 == 0) {
            view.scrollTo(view.model()->index(row, 0), QAbstractItemView::PositionAtTop);
            view.grab();
        }
        // The sort is descending, so row r holds note 99999 - r: row 0 is "Note 099999" and row
        // 99999 is "Note 000000".
        for (int r = row; r < std::min(100000, row + 20); ++r)
            QCOMPARE(view.model()->index(r, 0).data().toString(),
                     QStringLiteral("Note %1").arg(99999 - r, 6, 10, QChar(u'0')));
        // Counting walks all registered objects, so it is sampled every 10000 rows, with one more
        // sample after the loop to cover the last stretch.
        if (row % 10000 == 0)
            mostFilled = std::max(mostFilled, filledObjects(*stack.context));
    }
    mostFilled = std::max(mostFilled, filledObjects(*stack.context));
    // Two separate ceilings: few objects may hold values at any sample, while more may remain
    // registered as faults.
    QVERIFY2(mostFilled <= 3000, qPrintable(QString::number(mostFilled)));
    QVERIFY2(stack.context->registeredObjects().size() <= 10000,
             qPrintable(QString::number(stack.context->registeredObjects().size())));
}

// Changes the first sort key of ten rows and follows three selected rows and the current index to
// their new places, counting the rearranges on the way.
void UiArrayControllerTest::sortKeyChangesRearrangeOnceAndSelectionFollows()
{
    auto stack = openStack(QStringLiteral("sorted.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 1000);
    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    controller.setSortDescriptors(
        {SortDescriptor(QStringLiteral("kind")), SortDescriptor(QStringLiteral("name"), true)});
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    QVERIFY_OK(controller.fetch());
    QTableView view;
    view.setModel(controller.model());
    view.setSelectionModel(controller.selectionModel());

    // Rows 0..9 have kind 0 ("Note 000000", "Note 000097", ...).
    const QList<qsizetype> picked{1, 4, 7};
    QVERIFY(controller.setSelectionIndexes(picked));
    // The selection is remembered by ID, because the row numbers are about to change.
    const QList<ManagedObjectID> selected = controller.selectedObjectIDs();
    // A persistent index is updated by the model when rows move, so it shows whether the
    // controller reports the move properly. NoUpdate sets the current row without touching the
    // three selected ones.
    const QPersistentModelIndex current = view.model()->index(4, 0);
    view.selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);

    const quint64 before = controller.rearrangeCount();
    // Row 0 gets kind 200 and row 9 gets 191, all above the highest existing kind, 96. Looking
    // rows up by number inside the loop works only because the rearrange is deferred: the rows
    // stay put while their keys change.
    for (int row = 0; row < 10; ++row)
        controller.arrangedObjectAt(row)->setValue(u"kind", qint64(200 - row));
    stack.context->processPendingChanges();
    // Processing the changes only marks the rearrange as pending, so the count must not have moved
    // yet.
    QVERIFY(controller.isRearrangePending());
    QCOMPARE(controller.rearrangeCount(), before);
    // QTRY_VERIFY runs the event loop while it waits, which lets the deferred rearrange happen.
    // Ten changes must add just one to the count.
    QTRY_VERIFY(!controller.isRearrangePending());
    QCOMPARE(controller.rearrangeCount(), before + 1);

    // The ten moved to the end, highest kind last; the selection went with them.
    QCOMPARE(controller.arrangedObjectAt(999)->value(u"kind").toLongLong(), 200);
    QCOMPARE(controller.arrangedObjectAt(990)->value(u"kind").toLongLong(), 191);
    const QList<ManagedObjectID> after = controller.selectedObjectIDs();
    // Compared as sets because the move turns the rows' order round: old row r lands on 999 - r.
    QCOMPARE(QSet<ManagedObjectID>(after.cbegin(), after.cend()),
             QSet<ManagedObjectID>(selected.cbegin(), selected.cend()));
    // By 999 - r, the picked rows 1, 4 and 7 become 998, 995 and 992. The current index, once row
    // 4, becomes 995.
    QCOMPARE(controller.selectionIndexes(), (QList<qsizetype>{992, 995, 998}));
    QVERIFY(current.isValid());
    QCOMPARE(current.row(), 995);
    QCOMPARE(view.currentIndex().row(), 995);

    // A change of a key the list does not use rearranges nothing.
    controller.arrangedObjectAt(0)->setValue(u"comments", QStringLiteral("unsorted"));
    stack.context->processPendingChanges();
    QVERIFY(!controller.isRearrangePending());
}

// Covers the three times a rearrange can run: on the event loop after a plain change, at the end
// of editing, and directly inside an undo.
void UiArrayControllerTest::undoRearrangesAtOnce()
{
    auto stack = openStack(QStringLiteral("undo.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 50);
    UndoManager undo;
    stack.context->setUndoManager(&undo);
    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
    QVERIFY_OK(controller.fetch());
    const ManagedObjectID first = controller.arrangedObjectIDAt(0);
    controller.arrangedObjectAt(0)->setValue(u"name", QStringLiteral("ZZZ"));
    stack.context->processPendingChanges();
    // "ZZZ" sorts after every "Note ..." name, so the renamed note moves from row 0 to row 49 once
    // the event loop has turned.
    QTRY_COMPARE(controller.arrangedObjectIDAt(49), first);

    // While a field edits, the row stays; the rearrange runs when editing ends.
    struct Editor : ContextEditor
    {
        bool commitEditing() override { return true; }
        void discardEditing() override {}
    } editor;
    stack.context->objectDidBeginEditing(&editor);
    controller.arrangedObjectAt(0)->setValue(u"name", QStringLiteral("ZZZZ"));
    const ManagedObjectID edited = controller.arrangedObjectIDAt(0);
    stack.context->processPendingChanges();
    // Gives a deferred rearrange the chance to run, so that a row still in place proves it was
    // held back and not merely late.
    runEventLoopTurns();
    QVERIFY(controller.isRearrangePending());
    QCOMPARE(controller.arrangedObjectIDAt(0), edited);
    // Ending the edit rearranges before the call returns, hence plain checks with no waiting.
    // "ZZZZ" sorts after "ZZZ", so the edited note takes row 49 from the first one.
    stack.context->objectDidEndEditing(&editor);
    QVERIFY(!controller.isRearrangePending());
    QCOMPARE(controller.arrangedObjectIDAt(49), edited);

    // Takes back the second rename only. The edited note returns to row 0, while the first is
    // still called "ZZZ" and is last again.
    undo.undo();
    // No turn of the event loop: undo brings the old order back at once.
    QCOMPARE(controller.arrangedObjectIDAt(0), edited);
    QCOMPARE(controller.arrangedObjectIDAt(49), first);
}

// Follows rows that enter and leave the list through another context's saves, judged by the fetch
// predicate and placed by the sort order.
void UiArrayControllerTest::entityModeFollowsMergedInsertsAndDeletes()
{
    auto stack = openStack(QStringLiteral("merge.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 20);
    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    controller.setFetchPredicate(Predicate::fromFormat(QStringLiteral("inTrash == NO")));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
    QVERIFY_OK(controller.fetch());
    QCOMPARE(controller.arrangedCount(), 20);
    QVERIFY(controller.setSelectionIndexes({5}));
    const ManagedObjectID selected = controller.selectedObjectIDs().value(0);

    ManagedObjectContext other(stack.coordinator);
    auto notes = other.fetchObjects(FetchRequest(stack.coordinator->model()->entity(u"Note")));
    QVERIFY_OK(notes);
    // Both contexts live in this thread, so the connection is direct and the merge has finished by
    // the time save() returns.
    QObject::connect(&other, &ManagedObjectContext::didSave, stack.context.get(),
                     [&](const SaveNotificationRef& note) { stack.context->mergeChanges(*note); });
    // Another context inserts two notes, deletes one, and trashes another.
    for (const char* name : {"Note 000003a", "A first"}) {
        ObjectRef note = other.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QString::fromUtf8(name));
    }
    ObjectRef doomed, trashed;
    for (const ObjectRef& note : *notes) {
        if (note->value(u"name") == QStringLiteral("Note 000000"))
            doomed = note;
        if (note->value(u"name") == QStringLiteral("Note 000010"))
            trashed = note;
    }
    QVERIFY(doomed && trashed);
    other.deleteObject(doomed);
    trashed->setValue(u"inTrash", true);
    QVERIFY_OK(other.save());

    // 20 notes, plus two inserted, minus one deleted and one trashed, makes 20 again. The count is
    // right straight after the save; the order is read only once no rearrange is pending.
    QCOMPARE(controller.arrangedCount(), 20);
    QTRY_VERIFY(!controller.isRearrangePending());
    QStringList expected;
    expected << QStringLiteral("A first");
    // Starts at 1 because note 0 was deleted, and skips 10, which is in the trash. "Note 000003a"
    // follows "Note 000003" since a longer name sorts after its own prefix.
    for (int i = 1; i < 20; ++i) {
        if (i == 10)
            continue;
        expected << QStringLiteral("Note %1").arg(i, 6, 10, QChar(u'0'));
        if (i == 3)
            expected << QStringLiteral("Note 000003a");
    }
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    QCOMPARE(names(controller), expected);
    // The selected note moved from row 5 to row 6, behind the two new names, so this holds only if
    // the selection follows the ID.
    QCOMPARE(controller.selectedObjectIDs(), QList<ManagedObjectID>{selected});

    // Back out of the trash in the other context: the note comes back, in its place.
    trashed->setValue(u"inTrash", false);
    QVERIFY_OK(other.save());
    QTRY_VERIFY(!controller.isRearrangePending());
    QCOMPARE(controller.arrangedCount(), 21);
    // Row 11 comes from "A first" at 0, notes 1 to 3 at 1 to 3, "Note 000003a" at 4, and notes 4
    // to 9 at 5 to 10.
    QCOMPARE(controller.arrangedObjectAt(11)->value(u"name").toString(), QStringLiteral("Note 000010"));
}

// Writes one value to three selected objects through the "selection" key path and expects a single
// undo to clear all three.
void UiArrayControllerTest::settingSelectionValueIsOneUndoGroup()
{
    auto stack = openStack(QStringLiteral("selection.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 10);
    UndoManager undo;
    stack.context->setUndoManager(&undo);
    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
    QVERIFY_OK(controller.fetch());
    QVERIFY(controller.setSelectionIndexes({1, 3, 4}));
    // The three names differ, so the read gives a marker. Once all three share one comment, the
    // same kind of read gives the comment itself.
    QVERIFY(ui::isMarker(controller.valueForKeyPath(u"selection.name"), Marker::MultipleValues));

    controller.setValueForKeyPath(u"selection.comments", QStringLiteral("shared"));
    for (const ObjectRef& object : controller.selectedObjects())
        QCOMPARE(object->value(u"comments").toString(), QStringLiteral("shared"));
    QCOMPARE(controller.valueForKeyPath(u"selection.comments").toString(), QStringLiteral("shared"));
    QVERIFY(controller.arrangedObjectAt(0)->value(u"comments").isNull());
    QVERIFY(undo.canUndo());
    undo.undo();
    for (const ObjectRef& object : controller.selectedObjects())
        QVERIFY(object->value(u"comments").isNull());
    // Nothing else was registered with this undo manager, so an empty stack after one undo shows
    // that the three writes formed one group.
    QVERIFY(!undo.canUndo());
}

void UiArrayControllerTest::selectionMarkers_data()
{
    // The numbers in "rows" are positions in the name list Alpha, Beta, Gamma, Delta, not arranged
    // rows; the test looks the rows up by name.
    QTest::addColumn<QList<qsizetype>>("rows");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QVariant>("expected");
    const QVariant none = ui::markerValue(Marker::NoSelection);
    const QVariant several = ui::markerValue(Marker::MultipleValues);
    const QVariant notApplicable = ui::markerValue(Marker::NotApplicable);
    // Rows by name: Alpha, Beta, Gamma (kind 1, 1, 2), Delta (no comments).
    QTest::newRow("nothing selected") << QList<qsizetype>{} << "name" << none;
    QTest::newRow("one") << QList<qsizetype>{0} << "name" << QVariant(QStringLiteral("Alpha"));
    QTest::newRow("several equal") << QList<qsizetype>{0, 1} << "kind" << QVariant(qint64(1));
    // Kinds 1, 1 and 2: the first two agree, so a comparison that stopped after two would wrongly
    // report 1. The next case does the same with 1, 1 and 3.
    QTest::newRow("several different") << QList<qsizetype>{0, 1, 2} << "kind" << several;
    QTest::newRow("first differs from third") << QList<qsizetype>{0, 1, 3} << "kind" << several;
    // Beta and Delta both lack comments. Equal nulls count as one shared value, so the result is
    // null and not a marker.
    QTest::newRow("nil and nil") << QList<qsizetype>{1, 3} << "comments" << QVariant();
    QTest::newRow("no such key") << QList<qsizetype>{0, 1} << "colour" << notApplicable;
    // Alpha has no label, so the path ends in null, which must stay distinct from the marker for a
    // key that does not exist.
    QTest::newRow("through a relationship") << QList<qsizetype>{0} << "label.name" << QVariant();
}

void UiArrayControllerTest::selectionMarkers()
{
    QFETCH(QList<qsizetype>, rows);
    QFETCH(QString, keyPath);
    QFETCH(QVariant, expected);
    auto stack = openStack(QStringLiteral("markers.sqlite"));
    QVERIFY(stack);
    struct Spec
    {
        const char* name;
        qint64 kind;
        const char* comments;
    };
    for (const Spec& spec :
         {Spec{"Alpha", 1, "x"}, Spec{"Beta", 1, nullptr}, Spec{"Gamma", 2, "x"}, Spec{"Delta", 3, nullptr}}) {
        ObjectRef note = stack.context->insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QString::fromUtf8(spec.name));
        note->setValue(u"kind", spec.kind);
        if (spec.comments)
            note->setValue(u"comments", QString::fromUtf8(spec.comments));
    }
    QVERIFY_OK(stack.context->save());
    ArrayController controller;
    // Without this the controller would select row 0 by itself, as addInsertRemoveInEntityMode
    // shows, and the case with nothing selected could not arise.
    controller.setAvoidsEmptySelection(false);
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    QVERIFY_OK(controller.fetch());
    // Content order by name through the arrangement is not needed: pick rows by name.
    QStringList order{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"),
                      QStringLiteral("Delta")};
    QList<qsizetype> arranged;
    // Turns each name position into the arranged rows holding that name. No sort is set, so the
    // row order is not assumed.
    for (const qsizetype row : rows) {
        for (qsizetype i = 0; i < controller.arrangedCount(); ++i) {
            if (controller.arrangedObjectAt(i)->value(u"name") == order.at(row))
                arranged.append(i);
        }
    }
    controller.setSelectionIndexes(arranged);
    const QVariant value = controller.valueForKeyPath(QStringLiteral("selection.") + keyPath);
    if (ui::isMarker(expected)) {
        QVERIFY2(ui::isMarker(value, expected.value<Marker>()), qPrintable(value.toString()));
    } else {
        // Nullness is compared first because a null value and an empty string both give "" as
        // text. The text comparison then ignores which integer type a kind comes back as.
        QVERIFY(!ui::isMarker(value));
        QCOMPARE(value.isNull(), expected.isNull());
        if (!expected.isNull())
            QCOMPARE(value.toString(), expected.toString());
    }
}

// Follows two added rows by position through add, insert, save and remove, with the selection
// checked after each change to the list.
void UiArrayControllerTest::addInsertRemoveInEntityMode()
{
    auto stack = openStack(QStringLiteral("add.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 3);
    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
    QVERIFY_OK(controller.fetch());
    QCOMPARE(controller.selectionIndexes(), QList<qsizetype>{0}); // avoids an empty selection

    // The new row goes to the end, row 3, and is selected; it is not sorted into place by its
    // missing name.
    controller.add();
    QCOMPARE(controller.arrangedCount(), 4);
    QCOMPARE(controller.selectionIndexes(), QList<qsizetype>{3});
    const ObjectRef added = controller.selectedObjects().value(0);
    QVERIFY(added && added->isInserted());
    // Its own objects-did-change does not add it twice.
    stack.context->processPendingChanges();
    QCOMPARE(controller.arrangedCount(), 4);

    controller.setSelectionIndexes({1});
    // Inserts at the selected row, 1, which pushes the rows from there on down by one. The row
    // added earlier moves from 3 to 4.
    controller.insert();
    QCOMPARE(controller.arrangedCount(), 5);
    QCOMPARE(controller.selectionIndexes(), QList<qsizetype>{1});

    // Saving gives the inserts permanent IDs; the rows follow.
    QVERIFY_OK(stack.context->save());
    QVERIFY(!controller.arrangedObjectIDAt(3).isTemporary());
    // The order is now note 0, the inserted row, notes 1 and 2, then the added row, so it is still
    // found at 4 after its ID has changed.
    QCOMPARE(controller.arrangedIndexOfObject(added), 4);

    // Held before the removal, because afterwards its row is gone and the object could not be
    // asked whether it is deleted.
    const ObjectRef removed = controller.arrangedObjectAt(0);
    controller.setSelectionIndexes({0, 4});
    controller.remove();
    QCOMPARE(controller.arrangedCount(), 3);
    QVERIFY(removed->isDeleted());
    QVERIFY(added->isDeleted());
    // Both selected rows are gone, and the controller picks row 0 to avoid an empty selection. The
    // save after this must not take the same rows out twice.
    QCOMPARE(controller.selectionIndexes(), QList<qsizetype>{0});
    QVERIFY_OK(stack.context->save());
    QCOMPARE(controller.arrangedCount(), 3);
}

// Uses a fixed list of IDs instead of an entity, and narrows it first by predicate, then by a row
// function on top.
void UiArrayControllerTest::filterAndRowFilter()
{
    auto stack = openStack(QStringLiteral("filter.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 300);
    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    auto ids = stack.context->fetchObjectIDs(FetchRequest(stack.coordinator->model()->entity(u"Note")));
    QVERIFY_OK(ids);
    controller.setContentObjectIDs(*ids);
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"), false)});
    controller.setFilterPredicate(Predicate::fromFormat(QStringLiteral("kind == 5")));
    // Kind 5: notes 5, 102, 199, 296.
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    QCOMPARE(names(controller), (QStringList{"Note 000296", "Note 000199", "Note 000102", "Note 000005"}));
    const ManagedObjectID kept = controller.arrangedObjectIDAt(1);
    // Row 1 is "Note 000199". The function is given each row's ID as a QVariant, and the predicate
    // stays in force, so three of the four rows remain.
    controller.setRowFilter([kept](const QVariant& row) { return row.value<ManagedObjectID>() != kept; });
    QCOMPARE(names(controller), (QStringList{"Note 000296", "Note 000102", "Note 000005"}));
    // A key path through no stored attribute filters over the objects.
    controller.setRowFilter({});
    // Of notes 0 to 299, those ending in 99 are 99, 199 and 299. The comparison with SELF passes
    // for each of them and is there to force the slower way.
    controller.setFilterPredicate(Predicate::fromFormat(QStringLiteral("name ENDSWITH '99' AND SELF != nil")));
    QCOMPARE(names(controller), (QStringList{"Note 000299", "Note 000199", "Note 000099"}));
    QCOMPARE(controller.valueForKeyPath(u"arrangedObjects.@count").toLongLong(), 3);
    // Row 0 is note 299 in the descending order, and 299 % 97 is 8.
    QCOMPARE(controller.valueForKeyPath(u"arrangedObjects.kind").toList().value(0).toLongLong(), 299 % 97);
}

// IDs handed over with their sort values (as a worker thread reads them):
// nothing is read of the store or made for them; rows whose objects hold
// unsaved changes take theirs from their objects, and columns that do not
// fit the IDs are read as usual.
void UiArrayControllerTest::idsWithValuesReadElsewhere()
{
    auto stack = openStack(QStringLiteral("handed.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 50);
    FetchRequest request(stack.coordinator->model()->entity(u"Note"));
    // The order of this list fixes the places in entry.values: with one property, the name is
    // value 0.
    request.propertiesToFetch = {QStringLiteral("name")};
    auto fetched = stack.context->fetchObjectIDsWithValues(request);
    QVERIFY_OK(fetched);
    QList<ManagedObjectID> ids;
    ArrayController::KeyColumns columns;
    // IDs and column values are appended together, so value i belongs to ID i. The controller has
    // only this position to match them by.
    for (const ObjectIDWithValues& entry : std::as_const(*fetched)) {
        ids.append(entry.id);
        columns[QStringLiteral("name")].push_back(Comparison::normalised(entry.values.value(0)));
    }
    // The request has no sort order, so the test counts on place 20 being note 20, the one left
    // out of the expected list below.
    ObjectRef renamed = stack.context->objectWithID(ids.at(20));
    QVERIFY(renamed);
    renamed->setValue(u"name", QStringLiteral("Note 999999"));
    // Taken after the rename, so it already includes the one object made on purpose. Any rise
    // later would come from the controller.
    const qsizetype registeredBefore = stack.context->registeredObjects().size();

    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"), false)});
    // Tells a caller which keys to read beforehand. No column has been added yet, so the sort key
    // is the only one.
    QCOMPARE(controller.neededKeys(), QStringList{QStringLiteral("name")});
    controller.setContentObjectIDs(ids, columns);
    QCOMPARE(controller.arrangedCount(), 50);
    // Nothing was made for the rows.
    QCOMPARE(stack.context->registeredObjects().size(), registeredBefore);
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    QStringList expected;
    for (int i = 49; i >= 0; --i) {
        if (i != 20)
            expected.append(QStringLiteral("Note %1").arg(i, 6, 10, QChar(u'0')));
    }
    expected.prepend(QStringLiteral("Note 999999"));
    QCOMPARE(names(controller), expected);

    // A column one value short is not trusted.
    columns[QStringLiteral("name")].pop_back();
    controller.setContentObjectIDs(ids, columns);
    QCOMPARE(names(controller), expected);
}

// Values a worker found in the controller's order (columnsInOrder) are
// taken as they come; the hint counts only for the controller's own
// descriptors and only when every row's values came with the IDs.
void UiArrayControllerTest::valuesInTheControllersOrderAreNotSortedAgain()
{
    auto stack = openStack(QStringLiteral("arranged.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, 30);
    FetchRequest request(stack.coordinator->model()->entity(u"Note"));
    request.propertiesToFetch = {QStringLiteral("name")};
    const SortDescriptor ascending(QStringLiteral("name"), true);
    const SortDescriptor descending(QStringLiteral("name"), false);
    request.sortDescriptors = {ascending};
    auto fetched = stack.context->fetchObjectIDsWithValues(request);
    QVERIFY_OK(fetched);
    QList<ManagedObjectID> ids;
    ArrayController::KeyColumns columns;
    QStringList inOrder;
    for (const ObjectIDWithValues& entry : std::as_const(*fetched)) {
        ids.append(entry.id);
        columns[QStringLiteral("name")].push_back(Comparison::normalised(entry.values.value(0)));
        inOrder.append(entry.values.value(0).toString());
    }
    QStringList reversed = inOrder;
    std::reverse(reversed.begin(), reversed.end());

    // The names were fetched ascending and all differ, so the same column passes for ascending and
    // fails for descending. A key with no column at all also fails.
    QVERIFY(ArrayController::columnsInOrder({ascending}, columns, ids.size()));
    QVERIFY(!ArrayController::columnsInOrder({descending}, columns, ids.size()));
    QVERIFY(!ArrayController::columnsInOrder({SortDescriptor(QStringLiteral("dateCreated"), true)}, columns, 2));

    ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    // A hint for other descriptors is ignored.
    controller.setSortDescriptors({descending});
    controller.setContentObjectIDs(ids, columns, {ascending});
    QCOMPARE(names(controller), reversed);
    // The controller's own: the content's order.
    controller.setSortDescriptors({ascending});
    controller.setContentObjectIDs(ids, columns, {ascending});
    QCOMPARE(names(controller), inOrder);
    // A row whose object holds an unsaved change reads its value there and
    // is sorted into place.
    ObjectRef renamed = stack.context->objectWithID(ids.at(0));
    QVERIFY(renamed);
    renamed->setValue(u"name", QStringLiteral("Note 999999"));
    controller.setContentObjectIDs(ids, columns, {ascending});
    QStringList expected = inOrder.mid(1);
    expected.append(QStringLiteral("Note 999999"));
    QCOMPARE(names(controller), expected);
}

// Lists of one thread take the storage of the rows, values and sort forms
// another list let go (lists as long as the storage is worth keeping for):
// each keeps its own rows, values and order through fetches, merges and
// replacements, and columns handed over stay whole for whoever else holds
// them.
void UiArrayControllerTest::listsOfOneThreadKeepTheirOwnValues()
{
    constexpr int Notes = 5000;
    auto stack = openStack(QStringLiteral("shared.sqlite"));
    QVERIFY(stack);
    makeNotes(stack.coordinator, Notes);
    FetchRequest request(stack.coordinator->model()->entity(u"Note"));
    request.propertiesToFetch = {QStringLiteral("kind"), QStringLiteral("name")};
    auto fetched = stack.context->fetchObjectIDsWithValues(request);
    QVERIFY_OK(fetched);
    QList<ManagedObjectID> ids;
    ArrayController::KeyColumns handed;
    for (const ObjectIDWithValues& entry : std::as_const(*fetched)) {
        ids.append(entry.id);
        handed[QStringLiteral("kind")].push_back(Comparison::normalised(entry.values.value(0)));
        handed[QStringLiteral("name")].push_back(Comparison::normalised(entry.values.value(1)));
    }
    // Kept as a reference for the check in the loop. While the two shared their data, a write
    // through one could show in both and go unnoticed.
    const ArrayController::KeyColumns original = handed;
    // Detached from `original`: the list's own copy is shared with `handed` alone.
    handed.detach();

    QStringList byNameDescending;
    for (int i = Notes - 1; i >= 0; --i)
        byNameDescending.append(QStringLiteral("Note %1").arg(i, 6, 10, QChar(u'0')));
    // By kind (i % 97), then by name.
    QStringList byKind;
    // 5000 is 51 * 97 + 53, so kinds 0 to 52 have 52 notes each and kinds 53 to 96 have 51.
    for (int kind = 0; kind < 97; ++kind) {
        for (int i = kind; i < Notes; i += 97)
            byKind.append(QStringLiteral("Note %1").arg(i, 6, 10, QChar(u'0')));
    }

    ArrayController byName;
    byName.setManagedObjectContext(stack.context.get());
    byName.setEntityName(QStringLiteral("Note"));
    const QList<SortDescriptor> descending{
        SortDescriptor(QStringLiteral("name"), false, SortDescriptor::Comparator::CaseInsensitive)};
    byName.setSortDescriptors(descending);
    byName.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    ArrayController kinds;
    kinds.setManagedObjectContext(stack.context.get());
    kinds.setEntityName(QStringLiteral("Note"));
    kinds.setSortDescriptors(
        {SortDescriptor(QStringLiteral("kind"), true), SortDescriptor(QStringLiteral("name"), true)});
    kinds.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    FetchRequest sorted(stack.coordinator->model()->entity(u"Note"));
    sorted.sortDescriptors = descending;
    // From the second round on, each list works with storage that has been released and reused,
    // which a single pass would hardly reach.
    for (int round = 0; round < 3; ++round) {
        QVERIFY_OK(byName.fetch());
        kinds.setContentObjectIDs(ids, handed);
        QCOMPARE(names(kinds), byKind);
        QVERIFY_OK(kinds.fetch());
        // Sorting again after the other list was refilled twice shows whether that refill
        // disturbed this list's rows or values.
        byName.rearrangeObjects();
        QCOMPARE(names(byName), byNameDescending);
        QCOMPARE(names(kinds), byKind);
        QVERIFY(handed == original);
        // A merge adds nothing that is there already.
        QVERIFY_OK(byName.fetchWithRequest(sorted, true));
        QCOMPARE(names(byName), byNameDescending);
        // Shorter contents of the other list, in the storage this one let go.
        kinds.setContentObjectIDs(ids.mid(0, 97));
        QCOMPARE(kinds.arrangedCount(), 97);
        QVERIFY_OK(kinds.fetchWithRequest(FetchRequest(stack.coordinator->model()->entity(u"Note"),
                                                       Predicate::fromFormat(QStringLiteral("kind == 3"))),
                                          false));
        // Kinds 0, 1 and 2 take 3 * 52 = 156 places in byKind, so the 52 notes of kind 3 start at
        // 156.
        QCOMPARE(names(kinds), byKind.mid(3 * 52, 52));
        QCOMPARE(names(byName), byNameDescending);
    }
}

// A column's picture comes from its own row, after sorting; other columns
// and other roles go without one.
void UiArrayControllerTest::columnDecorationIsMadeFromTheRow()
{
    ArrayController controller;
    ArrayController::ColumnOptions named;
    named.decoration = [](const QVariant& row) -> QVariant {
        QImage picture(2, 2, QImage::Format_ARGB32);
        picture.fill(QColor(row.toMap().value(QStringLiteral("colour")).toString()));
        return picture;
    };
    const int name = controller.addColumn(QStringLiteral("name"), QStringLiteral("name"), named);
    const int colour = controller.addColumn(QStringLiteral("colour"), QStringLiteral("colour"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"), true)});
    // Given as b, then a, so sorting swaps them. A picture looked up by the old position would be
    // red in row 0, where "a" needs blue.
    controller.setContentValues(
        {QVariantMap{{QStringLiteral("name"), QStringLiteral("b")}, {QStringLiteral("colour"), QStringLiteral("red")}},
         QVariantMap{{QStringLiteral("name"), QStringLiteral("a")},
                     {QStringLiteral("colour"), QStringLiteral("blue")}}});
    QAbstractItemModel* model = controller.model();
    QCOMPARE(model->index(0, name).data().toString(), QStringLiteral("a"));
    QCOMPARE(model->index(0, name).data(Qt::DecorationRole).value<QImage>().pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(model->index(1, name).data(Qt::DecorationRole).value<QImage>().pixelColor(0, 0), QColor(Qt::red));
    QVERIFY(!model->index(0, colour).data(Qt::DecorationRole).isValid());
    QVERIFY(!model->index(0, name).data(Qt::ToolTipRole).isValid());
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
VARNOTH_TEST_MAIN(UiArrayControllerTest)
#include "tst_UiArrayController.moc"
