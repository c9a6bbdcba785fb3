/*
 * Checks when a sorted list controller re-sorts: late and once for a burst of edits, at once after
 * an undo or when an edit ends, and not at all for changes it causes while sorting. init() fills a
 * store with twenty notes and fetches them by name; the tests change names, call
 * processPendingChanges() so the controller notices, and then compare its pending flag, its sort
 * counter and the row order. Running the event loop is what lets a scheduled sort happen.
 */
#include "appkit/tables/OGSortedArrayController.h"

#include "platform/objectstore/ObjectStoreFixture.h"
#include "support/ExpectedAssertions.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

// The self-sorting controller of the main window's lists, over twenty notes
// of a real store, sorted by name.
class tst_OGSortedArrayController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tenChangesInOneTurnSortOnce();
    void changeDuringRearrangeSchedulesNone();
    void sameDescriptorsReobserveWithoutSorting();
    void undoAndEndOfEditingSortAtOnce();

private:
    // One folder for all tests; init() names each store file after the running test, so they don't
    // share data.
    QTemporaryDir m_dir;
    ObjectStoreFixture::Stack m_stack;
    std::unique_ptr<UndoManager> m_undo;
    std::unique_ptr<OGSortedArrayController> m_controller;
};

void tst_OGSortedArrayController::init()
{
    QVERIFY(m_dir.isValid());
    m_stack = ObjectStoreFixture::open(m_dir.filePath(QStringLiteral("%1.sqlite").arg(QTest::currentTestFunction())));
    QVERIFY(m_stack);
    // Numbers are padded to two digits because names sort as text: unpadded, "Note 10" would come
    // before "Note 2".
    for (int i = 0; i < 20; ++i)
        m_stack.context->insertNewObject(QStringLiteral("Note"))
            ->setValue(u"name", QStringLiteral("Note %1").arg(i, 2, 10, QChar(u'0')));
    QVERIFY_OK(m_stack.context->save());
    m_undo = std::make_unique<UndoManager>();
    // Attached only after the save, so that creating the notes is not on the undo stack and undo()
    // takes back just what a test changed.
    m_stack.context->setUndoManager(m_undo.get());
    m_controller = std::make_unique<OGSortedArrayController>();
    m_controller->setManagedObjectContext(m_stack.context.get());
    m_controller->setEntityName(QStringLiteral("Note"));
    m_controller->setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
    QVERIFY_OK(m_controller->fetch());
    QCOMPARE(m_controller->arrangedCount(), 20);
}

void tst_OGSortedArrayController::cleanup()
{
    // The controller goes before the context it watches, and the undo manager last, because the
    // context was given a bare pointer to it.
    m_controller.reset();
    m_stack = {};
    m_undo.reset();
}

void tst_OGSortedArrayController::tenChangesInOneTurnSortOnce()
{
    const quint64 before = m_controller->rearrangeCount();
    // The first ten rows get names that put them after the others, in reverse.
    for (int row = 0; row < 10; ++row)
        m_controller->arrangedObjectAt(row)->setValue(u"name", QStringLiteral("Z %1").arg(9 - row));
    m_stack.context->processPendingChanges();
    QVERIFY(m_controller->isScheduledRearrangeObjectsPending());
    QCOMPARE(m_controller->rearrangeCount(), before);
    // QTRY_VERIFY runs the event loop while it waits, which gives the scheduled sort its turn.
    QTRY_VERIFY(!m_controller->isScheduledRearrangeObjectsPending());
    QCOMPARE(m_controller->rearrangeCount(), before + 1);
    // "Note 00" to "Note 09" are now the Z names, so "Note 10" leads and the Z names fill rows 10
    // to 19.
    QCOMPARE(m_controller->arrangedObjectAt(0)->value(u"name").toString(), QStringLiteral("Note 10"));
    QCOMPARE(m_controller->arrangedObjectAt(10)->value(u"name").toString(), QStringLiteral("Z 0"));
    QCOMPARE(m_controller->arrangedObjectAt(19)->value(u"name").toString(), QStringLiteral("Z 9"));
    // Further turns show that no second sort was still to come.
    runEventLoopTurns();
    QCOMPARE(m_controller->rearrangeCount(), before + 1);
}

void tst_OGSortedArrayController::changeDuringRearrangeSchedulesNone()
{
    // Whoever hears of the new order while the controller is still
    // rearranging changes a sort value, and the change is noticed then.
    bool changed = false;
    bool wasRearranging = false;
    connect(m_controller.get(), &ui::ArrayController::arrangedObjectsChanged, this, [&] {
        // Acts on the first notice only, so a later notice cannot make another change.
        if (changed)
            return;
        changed = true;
        wasRearranging = m_controller->isRearrangingObjects();
        m_controller->arrangedObjectAt(0)->setValue(u"name", QStringLiteral("ZZ"));
        m_stack.context->processPendingChanges();
    });
    m_controller->setSortDescriptors({SortDescriptor(QStringLiteral("name"), false)});
    // Already true without a turn of the event loop: new descriptors sort inside the call.
    QVERIFY(changed);
    QVERIFY(wasRearranging);
    QVERIFY(!m_controller->isRearrangingObjects());
    QVERIFY(!m_controller->isScheduledRearrangeObjectsPending());
    const quint64 count = m_controller->rearrangeCount();
    runEventLoopTurns();
    QCOMPARE(m_controller->rearrangeCount(), count);

    // Outside a rearrange the same change schedules one.
    m_controller->arrangedObjectAt(5)->setValue(u"name", QStringLiteral("ZZZ"));
    m_stack.context->processPendingChanges();
    QVERIFY(m_controller->isScheduledRearrangeObjectsPending());
}

void tst_OGSortedArrayController::sameDescriptorsReobserveWithoutSorting()
{
    QCOMPARE(m_controller->observedKeyPaths(), QSet<QString>{QStringLiteral("arrangedObjects.name")});
    const quint64 before = m_controller->rearrangeCount();
    m_controller->setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
    // Equal descriptors are recognised by value, though the list is a new one.
    QCOMPARE(m_controller->rearrangeCount(), before);
    QCOMPARE(m_controller->observedKeyPaths(), QSet<QString>{QStringLiteral("arrangedObjects.name")});

    // A repeated key is watched once; other descriptors sort.
    m_controller->setSortDescriptors({SortDescriptor(QStringLiteral("kind")), SortDescriptor(QStringLiteral("name")),
                                      SortDescriptor(QStringLiteral("kind"), false)});
    // Three descriptors cost one sort, and "kind", given twice, leaves two watched paths.
    QCOMPARE(m_controller->rearrangeCount(), before + 1);
    QCOMPARE(m_controller->observedKeyPaths(),
             (QSet<QString>{QStringLiteral("arrangedObjects.kind"), QStringLiteral("arrangedObjects.name")}));

    // Without descriptors nothing is watched, and a name change re-sorts nothing.
    m_controller->setSortDescriptors({});
    QVERIFY(m_controller->observedKeyPaths().isEmpty());
    m_controller->arrangedObjectAt(0)->setValue(u"name", QStringLiteral("ZZ"));
    m_stack.context->processPendingChanges();
    QVERIFY(!m_controller->isScheduledRearrangeObjectsPending());
}

void tst_OGSortedArrayController::undoAndEndOfEditingSortAtOnce()
{
    // The ID follows the note itself, whose row and name both change below.
    const ManagedObjectID first = m_controller->arrangedObjectIDAt(0);
    m_controller->arrangedObjectAt(0)->setValue(u"name", QStringLiteral("ZZ"));
    m_stack.context->processPendingChanges();
    QTRY_COMPARE(m_controller->arrangedObjectIDAt(19), first);

    m_undo->undo();
    // No turn of the event loop: the old order is back at once.
    QVERIFY(!m_controller->isScheduledRearrangeObjectsPending());
    QCOMPARE(m_controller->arrangedObjectIDAt(0), first);

    // While a field edits its object the row stays; ending the edit re-sorts.
    struct Editor : ContextEditor
    {
        bool commitEditing() override { return true; }
        void discardEditing() override {}
    } editor;
    // From here until objectDidEndEditing() the context has a pointer to this local editor, so the
    // edit has to be ended before the function returns.
    m_stack.context->objectDidBeginEditing(&editor);
    m_controller->arrangedObjectAt(0)->setValue(u"name", QStringLiteral("ZZZ"));
    m_stack.context->processPendingChanges();
    runEventLoopTurns();
    // Still pending after several turns: the sort is held back, not dropped.
    QVERIFY(m_controller->isScheduledRearrangeObjectsPending());
    QCOMPARE(m_controller->arrangedObjectIDAt(0), first);
    m_stack.context->objectDidEndEditing(&editor);
    QVERIFY(!m_controller->isScheduledRearrangeObjectsPending());
    // Ending the edit sorts within the call, and "ZZZ" puts the note in the last row.
    QCOMPARE(m_controller->arrangedObjectIDAt(19), first);
}

VARNOTH_TEST_MAIN(tst_OGSortedArrayController)
#include "tst_OGSortedArrayController.moc"
