/*
 * Tests the tag explorer on three levels: the tree that sorts counted tags into groups, the
 * grouped count over given items, and the controller inside a live main window. The tree tests
 * feed made-up nodes straight to OGTagExplorerTagTree. The window tests change the filter, the
 * selection or the visibility, wait where the result comes through the event loop, and compare the
 * outline view, the filter bar and the items list. They share one library saved in initTestCase(),
 * so a test that saves changes has to put them back. init() resets the settings the tests write
 * and opens a new window on the Library.
 */
#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/OGTagExplorerController.h"
#include "mainwindow/OGTagExplorerCountWorker.h"
#include "mainwindow/OGTagExplorerOutlineView.h"
#include "mainwindow/OGTagExplorerTagTree.h"
#include "mainwindow/OGTagFilterBar.h"
#include "mainwindow/OGTagFilterButton.h"

#include "appkit/views/OGColorBackgroundView.h"
#include "appkit/views/OGSplitView.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTag.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/DestinationCounts.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/SaveNotification.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace objectstore;

namespace {

// Makes nodes for tags that need not exist in the store. The IDs use the real Tag entity with a
// random store UUID, and the key counts on across calls, so two calls with the same names give
// different IDs. A test that wants one of the tags as a filter must therefore take its ID from the
// very list it passes to the tree.
QList<OGTagExplorerTagNode> nodes(const QList<std::pair<QString, quint64>>& counted)
{
    static const QUuid store = QUuid::createUuid();
    static qint64 key = 0;
    const EntityDescription* tag =
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator()->model()->entity(u"Tag");
    QList<OGTagExplorerTagNode> result;
    for (const auto& [name, count] : counted) {
        OGTagExplorerTagNode node;
        node.name = name;
        node.relatedItemsCount = count;
        node.tag = ManagedObjectID::permanent(tag, store, ++key);
        result.append(node);
    }
    return result;
}

// Keeps the order of the group, so comparing the result checks the sorting as well.
QStringList names(const OGTagExplorerGroupNode& group)
{
    QStringList result;
    for (const OGTagExplorerTagNode& node : group.children)
        result.append(node.name);
    return result;
}

} // namespace

// The tag explorer over a library of its own: twelve notes in the Library
// all tagged "glaze", note i also "kiln i" and "kiln i+12" (for i <= 10),
// and a note in the Trash tagged "ash" that the Library does not show.
class tst_OGTagExplorer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // The tree on its own.
    void groupsBySize_data();
    void groupsBySize();
    void topGroupOrdersByCountThenNaturalName();
    void maximumTopUsedTagsIsClamped_data();
    void maximumTopUsedTagsIsClamped();
    void filterTagsLeaveTheTreeAndRenameTheGroups();

    // The grouped count.
    void countIsLimitedToTheItemsGiven();

    // In the window.
    void showingCountsTheLibraryAndClickingFilters();
    void pressDragOffAndReleaseAddsNothing();
    void filterTagsAreKeptOnceAndLeaveWhenDeleted();
    void hidingAndSwitchingCollectionsEmptyTheFilter_data();
    void hidingAndSwitchingCollectionsEmptyTheFilter();
    void unsavedTagsAreCountedOnce();
    void newerRebuildDropsTheRunningOne();
    void toggleSlidesAndRemembers();
    void exploreSelectsTheLibraryAndFilters();
    void revealClearsTheFilterTags();

private:
    // Asks m_controller on each call, so it stays right after toggleSlidesAndRemembers() has
    // replaced the window.
    OGTagExplorerController* explorer() const { return m_controller->tagExplorerController(); }
    void showExplorer();
    int rowOfTag(const QString& name, bool last = false) const;
    QPoint tokenCentre(int row) const;
    void clickTag(const QString& name, bool last = false);
    ObjectRef tagNamed(const QString& name);

    std::unique_ptr<OGManagedObjectContext> m_context;
    // Not owned: made and destroyed through static functions of OGMainWindowController.
    OGMainWindowController* m_controller = nullptr;
    // IDs of the twelve Library notes in order, so "Note i" is at index i - 1. IDs are kept, not
    // objects, because each test works in a context of its own. The note in the Trash is not among
    // them.
    QList<ManagedObjectID> m_notes;
    std::optional<LibraryServices> m_library;
};

void tst_OGTagExplorer::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // A check that fails inside prepare() only returns from prepare(), so the failure has to be
    // asked for here.
    if (QTest::currentTestFailed())
        return;
    QHash<QString, ObjectRef> tags;
    // Gives the same object for the same name. The reference points into the hash: a new name
    // starts as null there and is filled on first use. So "glaze" is one tag shared by all the
    // notes, not thirteen tags of that name.
    auto tag = [&](const QString& name) {
        ObjectRef& made = tags[name];
        if (!made) {
            made = maker.insertNewObject(OGTag::EntityName);
            made->setValue(u"name", name);
        }
        return made;
    };
    QList<ObjectRef> notes;
    for (int i = 1; i <= 12; ++i) {
        auto note = maker.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QStringLiteral("Note %1").arg(i));
        ObjectSet carried{tag(QStringLiteral("glaze")), tag(QStringLiteral("kiln %1").arg(i))};
        // Notes 1 to 10 add "kiln 13" to "kiln 22", which makes 22 kiln tags with one note each,
        // and 23 Library tags with "glaze". Notes 11 and 12 have just two tags.
        if (i <= 10)
            carried.insert(tag(QStringLiteral("kiln %1").arg(i + 12)));
        note->setValue(u"tags", QVariant::fromValue(carried));
        notes.append(note);
    }
    // Also carries "glaze", so a count that took in the Trash would give 13 for it instead of 12,
    // and would show "ash" besides.
    auto trashed = maker.insertNewObject(QStringLiteral("Note"));
    trashed->setValue(u"name", QStringLiteral("Cracked"));
    trashed->setValue(u"inTrash", true);
    trashed->setValue(u"tags",
                      QVariant::fromValue(ObjectSet{tag(QStringLiteral("ash")), tag(QStringLiteral("glaze"))}));
    QVERIFY_OK(maker.save());
    // Collected after the save, since other contexts on the same store look the notes up by these
    // IDs later.
    for (const ObjectRef& note : std::as_const(notes))
        m_notes.append(note->objectID());
}

void tst_OGTagExplorer::init()
{
    // The tests write these three settings, and a value left behind would reach the next test.
    // They are removed before the window is made, because a new window takes its explorer's
    // visibility from TagExplorerHiddenKey.
    UserDefaults::standardUserDefaults().removeObject(OGTagExplorerTagTree::MaximumTopUsedTagsKey);
    UserDefaults::standardUserDefaults().removeObject(
        OGTagExplorerController::ClearTagFilterWhenSwitchingCollectionsKey);
    UserDefaults::standardUserDefaults().removeObject(OGMainWindowController::TagExplorerHiddenKey);
    m_context = MainWindowTestLibrary::makeMainContext();
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_controller->window()));
    m_controller->collectionsArrayController()->setSelectedObjectIDs(
        {MainWindowTestLibrary::collectionWithUUID(*m_context, OGLibraryUUID)->objectID()});
    // The list fills with a delay. Waiting for all twelve notes lets the tests start from a loaded
    // Library.
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), 12);
}

void tst_OGTagExplorer::cleanup()
{
    // The controller goes first because it works on a bare pointer to the context.
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

void tst_OGTagExplorer::cleanupTestCase()
{
    m_library.reset();
}

// Shows the explorer through its own controller and returns once the first tree is there. This way
// skips the slide that toggleTagExplorerHidden() of the window controller starts.
void tst_OGTagExplorer::showExplorer()
{
    // Made before the explorer is shown. wait() wants a signal that comes after it is called, so
    // this relies on the tree being finished from the event loop and not inside
    // setTagExplorerHidden().
    QSignalSpy updated(explorer(), &OGTagExplorerController::tagsTreeUpdated);
    explorer()->setTagExplorerHidden(false);
    QVERIFY(!explorer()->isTagExplorerHidden());
    QVERIFY(updated.wait());
}

// A tag can have two rows, one in the top group and one in the group of all tags. By default the
// first match wins; with last set the search goes on and ends at the lower one. With the full
// Library tree "kiln 3" is at row 4 and again at row 15. Gives -1 if the tag is not shown.
int tst_OGTagExplorer::rowOfTag(const QString& name, bool last) const
{
    OGTagExplorerOutlineView* outline = explorer()->tagExplorerOutlineView();
    int found = -1;
    for (int row = 0; row < outline->numberOfRows(); ++row) {
        const OGTagExplorerTagNode* node = outline->tagNodeAtRow(row);
        // Heading rows have no tag node, hence the null check.
        if (node && node->name == name) {
            found = row;
            if (!last)
                break;
        }
    }
    return found;
}

// The point is in the coordinates of the whole outline, before scrolling. clickTag() takes the
// scroll offset off; callers that use it directly count on an outline that is not scrolled.
QPoint tst_OGTagExplorer::tokenCentre(int row) const
{
    OGTagExplorerOutlineView* outline = explorer()->tagExplorerOutlineView();
    const QRectF token = outline->tokenPathForRow(row).boundingRect();
    // The middle of the token, right of its point.
    return QPointF(token.center().x(), token.center().y()).toPoint();
}

// Clicks the token and returns after the tree has been rebuilt, so rows found before the call no
// longer hold afterwards.
void tst_OGTagExplorer::clickTag(const QString& name, bool last)
{
    OGTagExplorerOutlineView* outline = explorer()->tagExplorerOutlineView();
    const int row = rowOfTag(name, last);
    QVERIFY2(row >= 0, qPrintable(name));
    // Brings the row into view first. The scroll bar limits the value to its range, so rows near
    // the end do not reach the top; that is why the offset is read back from the bar below instead
    // of reusing the row's top.
    outline->verticalScrollBar()->setValue(int(outline->rectOfRow(row).top()));
    QSignalSpy updated(explorer(), &OGTagExplorerController::tagsTreeUpdated);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                      tokenCentre(row) - QPoint(0, outline->verticalScrollBar()->value()));
    QVERIFY(updated.wait());
}

// Finds the tag in the main context, saved or not matched alike without a failure: the result is
// null if the fetch fails or finds nothing.
ObjectRef tst_OGTagExplorer::tagNamed(const QString& name)
{
    auto found = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Tag"),
                                                      Predicate::fromFormat(QStringLiteral("name == %@"), {name})));
    return found && !found->isEmpty() ? found->first() : nullptr;
}

// ---- The tree

void tst_OGTagExplorer::groupsBySize_data()
{
    QTest::addColumn<int>("related");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<int>("firstGroupSize");
    // Without related tags there is no group at all, not an empty one.
    QTest::newRow("none") << 0 << false << QStringList{} << 0;
    QTest::newRow("one") << 1 << false << QStringList{QStringLiteral("Used Tags")} << 1;
    // With the default maximum of ten, a second group appears only above 2 x 10 = 20 tags. Twenty
    // still fit in one group; twenty-one give a top group of ten and a group of all.
    QTest::newRow("twenty") << 20 << false << QStringList{QStringLiteral("Used Tags")} << 20;
    QTest::newRow("twenty-one") << 21 << false
                                << QStringList{QStringLiteral("Most Used Tags"), QStringLiteral("All Used Tags")} << 10;
    QTest::newRow("twenty, filtered") << 20 << true << QStringList{QStringLiteral("Related Tags")} << 20;
    // A filter changes the names of the groups but not the limit.
    QTest::newRow("twenty-one, filtered")
        << 21 << true << QStringList{QStringLiteral("Top Related Tags"), QStringLiteral("All Related Tags")} << 10;
}

void tst_OGTagExplorer::groupsBySize()
{
    QFETCH(int, related);
    QFETCH(bool, filtered);
    QFETCH(QStringList, groups);
    QFETCH(int, firstGroupSize);
    QList<std::pair<QString, quint64>> counted;
    for (int i = 0; i < related; ++i)
        counted.append({QStringLiteral("tag %1").arg(i), quint64(i + 1)});
    // A filter tag is never one of the related tags.
    counted.append({QStringLiteral("the filter"), 99});
    // The filter tag has the highest count, 99, so it would lead the top group if the tree failed
    // to leave it out.
    QList<OGTagExplorerTagNode> all = nodes(counted);
    QSet<ManagedObjectID> filter;
    // Without a filter the extra node is removed, so that exactly the wanted number of related
    // tags is left in both cases.
    if (filtered)
        filter.insert(all.last().tag);
    else
        all.removeLast();
    OGTagExplorerTagTree tree;
    tree.rebuildTree(all, filter);
    QStringList shown;
    for (const OGTagExplorerGroupNode& group : tree.children())
        shown.append(group.name);
    QCOMPARE(shown, groups);
    if (groups.isEmpty())
        return;
    QCOMPARE(tree.children().first().children.size(), firstGroupSize);
    // The last group holds all related tags, those of the top group included. With a single group,
    // first and last are the same one.
    QCOMPARE(tree.children().last().children.size(), related);
    if (groups.size() == 2) {
        // The ten most used, the most used first.
        QCOMPARE(tree.children().first().children.first().name, QStringLiteral("tag 20"));
        // Tag i has the count i + 1, so the top ten run from "tag 20" with 21 down to "tag 11"
        // with 12.
        QCOMPARE(tree.children().first().children.last().name, QStringLiteral("tag 11"));
    }
}

void tst_OGTagExplorer::topGroupOrdersByCountThenNaturalName()
{
    QList<std::pair<QString, quint64>> counted = {
        {QStringLiteral("Kiln 10"), 5}, {QStringLiteral("kiln 2"), 5}, {QStringLiteral("Ash"), 5},
        {QStringLiteral("glaze"), 9},   {QStringLiteral("kiln 1"), 1},
    };
    // Filler: 5 + 17 = 22 tags are above the limit of 20, so there are two groups. The names start
    // with z to sort behind the five that matter.
    for (int i = 0; i < 17; ++i)
        counted.append({QStringLiteral("z%1").arg(i, 2, 10, QLatin1Char('0')), 1});
    OGTagExplorerTagTree tree;
    tree.rebuildTree(nodes(counted), {});
    QCOMPARE(tree.children().size(), 2);
    const QStringList top = names(tree.children().first());
    // The count decides first: 9 for "glaze", then the three with 5. Among equals the name does,
    // ignoring case and reading numbers as numbers, so "kiln 2" is before "Kiln 10". "kiln 1"
    // leads those with a count of 1.
    QCOMPARE(top.mid(0, 5), (QStringList{QStringLiteral("glaze"), QStringLiteral("Ash"), QStringLiteral("kiln 2"),
                                         QStringLiteral("Kiln 10"), QStringLiteral("kiln 1")}));
    const QStringList all = names(tree.children().last());
    // Here the name alone decides: "glaze" has the highest count and still follows "Ash".
    QCOMPARE(all.mid(0, 5), (QStringList{QStringLiteral("Ash"), QStringLiteral("glaze"), QStringLiteral("kiln 1"),
                                         QStringLiteral("kiln 2"), QStringLiteral("Kiln 10")}));
}

void tst_OGTagExplorer::maximumTopUsedTagsIsClamped_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<int>("maximum");
    // Values from 1 to 50 are taken as they are. Anything outside gives the default of 10 and not
    // the nearest bound: 51 becomes 10, not 50.
    QTest::newRow("unset") << QVariant() << 10;
    QTest::newRow("0") << QVariant(0) << 10;
    QTest::newRow("-3") << QVariant(-3) << 10;
    QTest::newRow("1") << QVariant(1) << 1;
    QTest::newRow("50") << QVariant(50) << 50;
    QTest::newRow("51") << QVariant(51) << 10;
    QTest::newRow("100") << QVariant(100) << 10;
}

void tst_OGTagExplorer::maximumTopUsedTagsIsClamped()
{
    QFETCH(QVariant, setting);
    QFETCH(int, maximum);
    // For the row "unset" nothing is written, and init() has removed the key, so the default
    // itself is read.
    if (setting.isValid())
        UserDefaults::standardUserDefaults().setObject(OGTagExplorerTagTree::MaximumTopUsedTagsKey, setting);
    QCOMPARE(OGTagExplorerTagTree::maximumNumberOfTopTags(), maximum);
    // The groups follow: 2 N + 1 tags make two, the first holding N.
    QList<std::pair<QString, quint64>> counted;
    for (int i = 0; i < 2 * maximum + 1; ++i)
        counted.append({QStringLiteral("t%1").arg(i), 1});
    OGTagExplorerTagTree tree;
    tree.rebuildTree(nodes(counted), {});
    QCOMPARE(tree.children().size(), 2);
    QCOMPARE(tree.children().first().children.size(), maximum);
    // One tag fewer is exactly 2 N, which still fits in one group: with N = 1, three tags make two
    // groups and two make one. The same tree object is rebuilt, so the earlier groups must be
    // replaced and not added to.
    counted.removeLast();
    tree.rebuildTree(nodes(counted), {});
    QCOMPARE(tree.children().size(), 1);
}

void tst_OGTagExplorer::filterTagsLeaveTheTreeAndRenameTheGroups()
{
    // One list serves as both tree content and filter, as a second call of nodes() would give
    // other IDs.
    const QList<OGTagExplorerTagNode> all = nodes({{QStringLiteral("a"), 2}, {QStringLiteral("b"), 1}});
    OGTagExplorerTagTree tree;
    // Filtering by "a" leaves "b" as the only related tag.
    tree.rebuildTree(all, {all.first().tag});
    QCOMPARE(tree.children().size(), 1);
    QCOMPARE(tree.children().first().name, QStringLiteral("Related Tags"));
    QCOMPARE(names(tree.children().first()), QStringList{QStringLiteral("b")});
    // A rename changes the node but, without sort descriptors, not the order.
    QVERIFY(tree.updateTreeForChangedTag(all.last().tag, QStringLiteral("0 first")));
    // A filter tag has no node in the tree, so there is nothing to rename and the answer is false.
    QVERIFY(!tree.updateTreeForChangedTag(all.first().tag, QStringLiteral("gone")));
    QCOMPARE(names(tree.children().first()), QStringList{QStringLiteral("0 first")});
}

// ---- The grouped count

void tst_OGTagExplorer::countIsLimitedToTheItemsGiven()
{
    // The count is called directly with a context of its own, so neither the explorer nor its
    // running worker takes part.
    OGManagedObjectContext context(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    OGTagExplorerCountRequest request;
    // Note 1 and Note 12. Both carry "glaze", which is the one tag that gets a count of 2.
    request.itemIDs = {m_notes.at(0), m_notes.at(11)};
    const OGTagExplorerCountAnswer answer = OGTagExplorerCountWorker::countTags(context, request);
    QVERIFY(!answer.error);
    QHash<QString, qint64> counts;
    for (const auto& entry : answer.entries)
        counts.insert(entry.name, entry.count);
    // Note 1: glaze, kiln 1, kiln 13; note 12: glaze, kiln 12. No "ash".
    const QHash<QString, qint64> expected{{QStringLiteral("glaze"), 2},
                                          {QStringLiteral("kiln 1"), 1},
                                          {QStringLiteral("kiln 13"), 1},
                                          {QStringLiteral("kiln 12"), 1}};
    QCOMPARE(counts, expected);
    // The same count over the whole Library, asked of the store directly.
    auto all = countDestinations(context,
                                 FetchRequest(context.coordinator()->model()->entity(u"Item"),
                                              Predicate::fromFormat(QStringLiteral("inTrash == NO"))),
                                 QStringLiteral("tags"));
    QVERIFY(all);
    // "glaze" and the 22 kiln tags. "ash" is missing since its only note is in the Trash.
    QCOMPARE(all->size(), 23);
    // The tag comes from the main context, but its ID serves as key here too, because an ID names
    // the stored object whatever the context.
    QCOMPARE(all->value(tagNamed(QStringLiteral("glaze"))->objectID()), 12);
    // "name" holds text and leads to no other objects, so there is nothing to count by and the
    // call gives no result.
    QVERIFY(!countDestinations(context, FetchRequest(context.coordinator()->model()->entity(u"Item")),
                               QStringLiteral("name")));
}

// ---- In the window

void tst_OGTagExplorer::showingCountsTheLibraryAndClickingFilters()
{
    showExplorer();
    OGTagExplorerOutlineView* outline = explorer()->tagExplorerOutlineView();
    // 23 tags: the ten most used, then all of them. "ash" is only in the Trash.
    QCOMPARE(outline->groupNameAtRow(0), QStringLiteral("Most Used Tags"));
    QCOMPARE(outline->tagNodeAtRow(1)->name, QStringLiteral("glaze"));
    QCOMPARE(outline->tagNodeAtRow(1)->relatedItemsCount, 12u);
    QCOMPARE(outline->tagNodeAtRow(2)->name, QStringLiteral("kiln 1"));
    // All kiln tags have the count 1, so natural name order picks "kiln 1" to "kiln 9" for the
    // nine places after "glaze".
    QCOMPARE(outline->tagNodeAtRow(10)->name, QStringLiteral("kiln 9"));
    QCOMPARE(outline->groupNameAtRow(11), QStringLiteral("All Used Tags"));
    // Two headings, ten top tags and all 23 tags make 35 rows.
    QCOMPARE(outline->numberOfRows(), 1 + 10 + 1 + 23);
    QCOMPARE(rowOfTag(QStringLiteral("ash")), -1);

    // A hovered token, for the screenshot.
    m_controller->window()->activateWindow();
    // init() waits only until the window is exposed; for the hover it is made active as well.
    QTRY_VERIFY(m_controller->window()->isActiveWindow());
    QTest::mouseMove(outline->viewport(), tokenCentre(2));
    QTRY_COMPARE(outline->hoverRow(), 2);
    Screenshot::write(m_controller->window(), QStringLiteral("tag-explorer-two-groups-hovered"));

    clickTag(QStringLiteral("glaze"));
    QCOMPARE(explorer()->filterTags(), QList<ObjectRef>{tagNamed(QStringLiteral("glaze"))});
    // The same filter is held in three places, the explorer, the items list and the filter bar,
    // and these must agree after a click.
    QCOMPARE(m_controller->itemsArrayController()->filterTags(), explorer()->filterTags());
    QCOMPARE(explorer()->filterBar()->content(), explorer()->filterTags());
    QVERIFY(explorer()->filterView()->isVisible());
    // All twelve notes carry "glaze", so the filter takes none away. It does take "glaze" out of
    // the tree, and the 22 tags left are still enough for two groups.
    QVERIFY(m_controller->window()->windowTitle().endsWith(QStringLiteral("(12 matching items)")));
    QCOMPARE(outline->groupNameAtRow(0), QStringLiteral("Top Related Tags"));

    // Clicks the row in the group of all tags, where the other click used the top group.
    clickTag(QStringLiteral("kiln 3"), true);
    // Filter tags narrow together: only Note 3 has both "glaze" and "kiln 3".
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), 1);
    QTRY_VERIFY(m_controller->window()->windowTitle().endsWith(QStringLiteral("(1 matching item)")));
    // Note 3 also carries kiln 15: the one related tag left.
    QTRY_COMPARE(outline->numberOfRows(), 2);
    QCOMPARE(outline->groupNameAtRow(0), QStringLiteral("Related Tags"));
    QCOMPARE(outline->tagNodeAtRow(1)->name, QStringLiteral("kiln 15"));
    Screenshot::write(m_controller->window(), QStringLiteral("tag-explorer-filtered"));

    // The filter bar's cross takes a tag out again.
    explorer()->performRemoveFilterTag(explorer()->filterBar()->buttons().last());
    QCOMPARE(explorer()->filterTags().size(), 1);
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), 12);
}

void tst_OGTagExplorer::pressDragOffAndReleaseAddsNothing()
{
    showExplorer();
    OGTagExplorerOutlineView* outline = explorer()->tagExplorerOutlineView();
    const int row = rowOfTag(QStringLiteral("glaze"));
    const QPoint on = tokenCentre(row);
    QTest::mousePress(outline->viewport(), Qt::LeftButton, {}, on);
    QCOMPARE(outline->trackedRow(), row);
    // Two states are told apart: trackedRow() is where the press began and stays until the
    // release, while rowUnderPress() drops to -1 as soon as the pointer is off the token.
    QCOMPARE(outline->rowUnderPress(), row);
    // Off the token (on the heading above it), and back on does count again.
    const QPoint off(on.x(), int(outline->rectOfRow(0).center().y()));
    // Built by hand so that the event says the left button is held during the move; no button
    // changes, hence NoButton before it.
    QMouseEvent move(QEvent::MouseMove, off, outline->viewport()->mapToGlobal(off), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(outline->viewport(), &move);
    QCOMPARE(outline->rowUnderPress(), -1);
    QCOMPARE(outline->trackedRow(), row);
    QTest::mouseRelease(outline->viewport(), Qt::LeftButton, {}, off);
    QCOMPARE(outline->trackedRow(), -1);
    // Lets anything the release may have queued run first, so that the empty filter below means
    // something.
    QCoreApplication::processEvents();
    QVERIFY(explorer()->filterTags().isEmpty());
    // A press on a heading tracks nothing.
    QTest::mousePress(outline->viewport(), Qt::LeftButton, {}, off);
    QCOMPARE(outline->trackedRow(), -1);
    QTest::mouseRelease(outline->viewport(), Qt::LeftButton, {}, off);
    QVERIFY(explorer()->filterTags().isEmpty());
}

void tst_OGTagExplorer::filterTagsAreKeptOnceAndLeaveWhenDeleted()
{
    showExplorer();
    const ObjectRef glaze = tagNamed(QStringLiteral("glaze"));
    const ObjectRef kiln = tagNamed(QStringLiteral("kiln 4"));
    QSignalSpy changed(explorer(), &OGTagExplorerController::filterTagsChanged);
    explorer()->addFilterTag(glaze);
    explorer()->addFilterTag(glaze);
    explorer()->addFilterTag(kiln);
    QCOMPARE(explorer()->filterTags(), (QList<ObjectRef>{glaze, kiln}));
    // Two signals for three calls: adding "glaze" again changes nothing and announces nothing.
    QCOMPARE(changed.size(), 2);
    explorer()->setFilterTags({kiln, glaze, kiln});
    // A tag given twice keeps its first place, so {kiln, glaze, kiln} becomes {kiln, glaze}.
    QCOMPARE(explorer()->filterTags(), (QList<ObjectRef>{kiln, glaze}));
    // Only Note 4 has both tags.
    QCOMPARE(m_controller->itemsArrayController()->arrangedCount(), 1);
    // Deleted elsewhere: another context saves, the main one merges.
    OGManagedObjectContext other(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // Connected before the save, since the main context hears of the deletion only through this
    // merge.
    connect(&other, &ManagedObjectContext::didSave, m_context.get(),
            [this](const SaveNotificationRef& saved) { m_context->mergeChanges(*saved); });
    // An object belongs to one context, so the tag is looked up again by ID in the context that
    // deletes it.
    other.deleteObject(other.objectWithID(kiln->objectID()));
    QVERIFY_OK(other.save());
    // The merge must take the deleted tag out of the filter, the bar and the items list without
    // any call to the explorer.
    QTRY_COMPARE(explorer()->filterTags(), QList<ObjectRef>{glaze});
    QCOMPARE(explorer()->filterBar()->content(), QList<ObjectRef>{glaze});
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), 12);
    // A menu item of the overflow carries its tag; a sender with none is ignored.
    QAction none;
    explorer()->performRemoveFilterTag(&none);
    QCOMPARE(explorer()->filterTags().size(), 1);
    QAction item;
    // Here the tag itself travels in the action's data, whereas
    // exploreSelectsTheLibraryAndFilters() sends a list of IDs.
    item.setData(QVariant::fromValue(glaze));
    explorer()->performRemoveFilterTag(&item);
    QVERIFY(explorer()->filterTags().isEmpty());
    // Put back for the other tests.
    OGManagedObjectContext restore(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    auto again = restore.insertNewObject(OGTag::EntityName);
    again->setValue(u"name", QStringLiteral("kiln 4"));
    // Note 4 gets the tag back from the tag's side of the relationship. It is a new object with a
    // new ID, which does no harm because tests find tags by name.
    again->setValue(u"items", QVariant::fromValue(ObjectSet{restore.objectWithID(m_notes.at(3))}));
    QVERIFY_OK(restore.save());
}

void tst_OGTagExplorer::hidingAndSwitchingCollectionsEmptyTheFilter_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("hiding") << QStringLiteral("hide") << true;
    QTest::newRow("switching") << QStringLiteral("switch") << true;
    // With the setting off the filter outlives the change of collection.
    QTest::newRow("switching, default off") << QStringLiteral("switch-kept") << false;
}

void tst_OGTagExplorer::hidingAndSwitchingCollectionsEmptyTheFilter()
{
    QFETCH(QString, how);
    QFETCH(bool, emptied);
    showExplorer();
    explorer()->addFilterTag(tagNamed(QStringLiteral("glaze")));
    if (how == QStringLiteral("hide")) {
        explorer()->setTagExplorerHidden(true);
        QVERIFY(explorer()->isTagExplorerHidden());
        QVERIFY(!explorer()->filterView()->isVisible());
        // Hiding empties the tree as well as the filter.
        QVERIFY(explorer()->tree().children().isEmpty());
    } else {
        // The setting is written for both switching rows, true for "switch" and false for
        // "switch-kept".
        UserDefaults::standardUserDefaults().setBool(OGTagExplorerController::ClearTagFilterWhenSwitchingCollectionsKey,
                                                     how == QStringLiteral("switch"));
        m_controller->collectionsArrayController()->setSelectedObjectIDs(
            {MainWindowTestLibrary::collectionWithUUID(*m_context, OGTrashUUID)->objectID()});
    }
    QCOMPARE(explorer()->filterTags().isEmpty(), emptied);
    // The items list must follow the explorer in either case, or it would go on filtering by tags
    // no longer shown.
    QCOMPARE(m_controller->itemsArrayController()->filterTags().isEmpty(), emptied);
}

void tst_OGTagExplorer::unsavedTagsAreCountedOnce()
{
    showExplorer();
    // A tag added in the window and not saved: the store does not know it.
    auto fresh = m_context->insertNewObject(OGTag::EntityName);
    fresh->setValue(u"name", QStringLiteral("fresh"));
    const ObjectRef note = m_context->objectWithID(m_notes.first());
    ObjectSet tags = note->value(u"tags").value<ObjectSet>();
    tags.insert(fresh);
    note->setValue(u"tags", QVariant::fromValue(tags));
    // Announces the changes now instead of at the end of the event loop turn. The rebuild itself
    // comes later, which is why the spy can be made after this line.
    m_context->processPendingChanges();
    QSignalSpy updated(explorer(), &OGTagExplorerController::tagsTreeUpdated);
    QVERIFY(updated.wait());
    OGTagExplorerOutlineView* outline = explorer()->tagExplorerOutlineView();
    QVERIFY(rowOfTag(QStringLiteral("fresh")) > 0);
    // The new tag is in the window's context only, yet it counts with its one note.
    QCOMPARE(outline->tagNodeAtRow(rowOfTag(QStringLiteral("fresh")))->relatedItemsCount, 1u);
    QCOMPARE(outline->tagNodeAtRow(rowOfTag(QStringLiteral("glaze")))->relatedItemsCount, 12u);
    // Note 1 is in the store and also changed in memory. Counting it from both would give 13 for
    // "glaze" and 2 for "kiln 1".
    QCOMPARE(outline->tagNodeAtRow(rowOfTag(QStringLiteral("kiln 1")))->relatedItemsCount, 1u);
    // Drops the unsaved tag, so it goes no further than this test.
    m_context->rollback();
}

void tst_OGTagExplorer::newerRebuildDropsTheRunningOne()
{
    showExplorer();
    // Collects the first heading of each tree built from here on. value(0) gives an empty group if
    // there is none, so an empty tree adds an empty name.
    QStringList built;
    connect(explorer(), &OGTagExplorerController::tagsTreeUpdated, this,
            [&] { built.append(explorer()->tree().children().value(0).name); });
    explorer()->invalidateTagsTree();
    // Starts the count at once. The check that it is running makes sure the filter below really
    // arrives during a count.
    explorer()->updateTagsTree();
    QVERIFY(explorer()->isCountingTags());
    // The filter changes while the Library's tags are still being counted.
    explorer()->addFilterTag(tagNamed(QStringLiteral("kiln 2")));
    // Asks for the second count while the first is under way, so the first answer is out of date
    // when it comes.
    explorer()->updateTagsTree();
    QTRY_VERIFY(!built.isEmpty());
    // The worker is through with both counts, and what it sent has arrived.
    bool drained = false;
    // Called once the work queued before it is done. The event loop turns that follow deliver
    // answers already sent, so a late tree of the old count would be seen.
    explorer()->countWorker()->afterPendingWork([&drained] { drained = true; });
    QTRY_VERIFY(drained);
    runEventLoopTurns();
    // Only trees of the narrowed list were drawn: the Library's count was dropped.
    QCOMPARE(built, QStringList(built.size(), QStringLiteral("Related Tags")));
    QVERIFY(!explorer()->isCountingTags());
    // The slot refers to the local list, while its connection would last as long as the test
    // object.
    disconnect(explorer(), &OGTagExplorerController::tagsTreeUpdated, this, nullptr);
}

void tst_OGTagExplorer::toggleSlidesAndRemembers()
{
    // init() removed the setting, so hidden is what a window starts with by default.
    QVERIFY(explorer()->isTagExplorerHidden());
    // The menu item says what it will do.
    auto title = [this] {
        ui::ValidatedItem item;
        item.action = OGMainWindowController::ToggleTagExplorerHiddenAction;
        item.kind = ui::ValidatedItem::Kind::MenuItem;
        // Validating writes the title into the item. A disabled item gives an empty string, so
        // comparing the title also checks that it is enabled.
        m_controller->validateItem(item);
        return item.enabled ? item.text : QString();
    };
    QCOMPARE(title(), QStringLiteral("Show Tag Explorer"));
    QVERIFY(!m_controller->tagExplorerSplitViewContainer()->isVisible());
    m_controller->toggleTagExplorerHidden();
    QVERIFY(explorer()->isAnimatingTagExplorerHiddenOrShown());
    // While it slides, divider 1 may go to the edge.
    OGSplitView* split = m_controller->verticalSplitView();
    QCOMPARE(m_controller->maximumPositionOfDivider(split, 1), split->width());
    QTRY_VERIFY(!explorer()->isAnimatingTagExplorerHiddenOrShown());
    QVERIFY(!explorer()->isTagExplorerHidden());
    // The visible explorer is written to the settings, unlike in showExplorer(), which goes past
    // the window controller.
    QCOMPARE(UserDefaults::standardUserDefaults().boolForKey(OGMainWindowController::TagExplorerHiddenKey), false);
    QCOMPARE(title(), QStringLiteral("Hide Tag Explorer"));
    const int width = split->sizes().value(2);
    // The third pane has to be 150 to 250 wide, where the lower bound may be missed by the width
    // of the handle.
    QVERIFY2(width >= 150 - split->handleWidth() && width <= 250, qPrintable(QString::number(width)));
    QVERIFY(explorer()->filterView()->isVisible());

    // A second toggle while the first slides ends the first at once: the
    // explorer is hidden, its filter emptied.
    explorer()->addFilterTag(tagNamed(QStringLiteral("glaze")));
    m_controller->toggleTagExplorerHidden();
    QVERIFY(explorer()->isAnimatingTagExplorerHiddenOrShown());
    // The second toggle does not turn the slide round but finishes it, so the state is the one the
    // first toggle was heading for.
    m_controller->toggleTagExplorerHidden();
    QVERIFY(!explorer()->isAnimatingTagExplorerHiddenOrShown());
    QVERIFY(explorer()->isTagExplorerHidden());
    QVERIFY(explorer()->filterTags().isEmpty());
    QVERIFY(!explorer()->filterView()->isVisible());
    QCOMPARE(UserDefaults::standardUserDefaults().boolForKey(OGMainWindowController::TagExplorerHiddenKey), true);

    // Shown when the last window closed: the next window starts shown.
    m_controller->toggleTagExplorerHidden();
    // The slide has to end first, so that the window closes with the explorer fully shown. The
    // same context is then used for the new window.
    QTRY_VERIFY(!explorer()->isAnimatingTagExplorerHiddenOrShown());
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_controller->window()));
    QVERIFY(!m_controller->tagExplorerController()->isTagExplorerHidden());
    QVERIFY(m_controller->tagExplorerController()->filterView()->isVisible());
}

void tst_OGTagExplorer::exploreSelectsTheLibraryAndFilters()
{
    // Starts from the Trash with its single note, so that the change to the Library can be seen.
    m_controller->collectionsArrayController()->setSelectedObjectIDs(
        {MainWindowTestLibrary::collectionWithUUID(*m_context, OGTrashUUID)->objectID()});
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), 1);
    // The tags editor sends the action with the tags' IDs.
    QAction sender;
    // The IDs go in as "kiln 5", "glaze" and the filter comes out the other way round, which shows
    // that it is sorted.
    sender.setData(QVariant::fromValue(QList<ManagedObjectID>{tagNamed(QStringLiteral("kiln 5"))->objectID(),
                                                              tagNamed(QStringLiteral("glaze"))->objectID()}));
    QVERIFY(m_controller->performAction(OGMainWindowController::ExploreTagsWithObjectIDsAction, &sender));
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(),
             QList<ManagedObjectID>{MainWindowTestLibrary::collectionWithUUID(*m_context, OGLibraryUUID)->objectID()});
    // Sorted by name.
    QCOMPARE(explorer()->filterTags(),
             (QList<ObjectRef>{tagNamed(QStringLiteral("glaze")), tagNamed(QStringLiteral("kiln 5"))}));
    QTRY_VERIFY(!explorer()->isTagExplorerHidden());
    QTRY_VERIFY(!explorer()->isAnimatingTagExplorerHiddenOrShown());
    // Only Note 5 carries both tags, out of the twelve in the Library.
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), 1);
    QTRY_COMPARE(QApplication::focusWidget(), m_controller->collectionsTableView());
    // The default is the user's: exploring does not change it.
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(OGMainWindowController::TagExplorerHiddenKey));
    // Without any ID there is nothing to explore and the call refuses.
    QVERIFY(!m_controller->exploreTagsWithObjectIDs({}));
}

void tst_OGTagExplorer::revealClearsTheFilterTags()
{
    showExplorer();
    explorer()->addFilterTag(tagNamed(QStringLiteral("kiln 7")));
    QCOMPARE(m_controller->itemsArrayController()->arrangedCount(), 1);
    // The note at index 1 is Note 2, which has no "kiln 7" and is therefore not in the filtered
    // list. It can only be selected once the filter is gone.
    QVERIFY(m_controller->revealItemsWithObjectIDs({m_notes.at(1)}));
    QVERIFY(explorer()->filterTags().isEmpty());
    QVERIFY(explorer()->filterBar()->content().isEmpty());
    QCOMPARE(m_controller->itemsArrayController()->selectedObjectIDs(), QList<ManagedObjectID>{m_notes.at(1)});
}

VARNOTH_TEST_MAIN(tst_OGTagExplorer)
#include "tst_OGTagExplorer.moc"
