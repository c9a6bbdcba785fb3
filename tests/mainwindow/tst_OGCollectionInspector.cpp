// The inspector's collection pane, reached the way the user reaches it: the
// collections list of the library window has the focus and the inspector
// follows the window. The distinct item count (one store query, no item
// loaded), the "%d item(s)" forms, and custom icons dropped on several
// collections as one undoable step.
#include "mainwindow/OGCollectionInspectorViewController.h"

#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"

#include "appkit/views/OGDropZoneImageView.h"
#include "editors/inspector/OGInspectorWindowController.h"
#include "editors/inspector/OGItemInspectorViewController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTrash.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTest>

using namespace objectstore;

namespace {

// An image as a drag from another program carries it: PNG bytes.
void putImage(QMimeData& data, const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // QBuffer writes straight into `png`, so the bytes are complete here although the buffer is
    // still open.
    data.setData(QStringLiteral("image/png"), png);
}

// A disc of the colour on a transparent square, 4 pixels in from each edge. For side 64 it is 56
// pixels wide, so the pixel at (32, 32) has the colour and the corners stay clear.
QImage squareImage(const QColor& colour, int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; without this the area around the disc would be noise.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(image.rect().adjusted(4, 4, -4, -4));
    return image;
}

} // namespace

// Five notes in the Library and one in the Trash; "Kilns" holds notes 1 to 3,
// "Glazes" notes 2 to 4 (two of them shared), "Tools" note 5, "Empty" nothing.
class tst_OGCollectionInspector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void distinctCount_data();
    void distinctCount();
    void countFollowsChanges();
    void iconDroppedOnTwoCollectionsIsOneUndoableStep();
    void iconOfBuiltInCollectionsCannotChange();

private:
    std::shared_ptr<OGCollection> collectionNamed(const QString& name);
    // Takes a collection's name, or "Library" or "Trash" for the two that come from the built-in
    // collection manager. Null when nothing matches.
    std::shared_ptr<OGCollection> collectionFor(const QString& nameOrUUID);
    OGCollectionInspectorViewController* showCollections(const QStringList& names);

    // New for each test. The window controller keeps a bare pointer to it, so cleanup() destroys
    // the controller first.
    std::unique_ptr<OGManagedObjectContext> m_context;
    OGMainWindowController* m_controller = nullptr;
    std::optional<LibraryServices> m_library;
};

// Builds the library once for all tests. Each later test works on the same store through its own
// context, so a test that saves leaves its change to those after it.
void tst_OGCollectionInspector::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // A QVERIFY that fails inside prepare() returns from prepare() alone, so the failure has to be
    // looked up here before going on.
    if (QTest::currentTestFailed())
        return;
    QList<ObjectRef> notes;
    for (int i = 1; i <= 5; ++i) {
        notes.append(maker.insertNewObject(QStringLiteral("Note")));
        notes.last()->setValue(u"name", QStringLiteral("Note %1").arg(i));
    }
    // In no folder and marked as trash, so it counts for the Trash alone: it is what takes
    // "library and trash" from 5 to 6.
    auto trashed = maker.insertNewObject(QStringLiteral("Note"));
    trashed->setValue(u"name", QStringLiteral("Thrown away"));
    trashed->setValue(u"inTrash", true);
    // `members` are the numbers in the notes' names, from 1, while `notes` is indexed from 0:
    // member 4 is notes.at(3), "Note 4".
    auto folder = [&](const QString& name, const QList<int>& members) {
        auto collection = maker.insertNewObject(QStringLiteral("FolderCollection"));
        collection->setValue(u"name", name);
        for (int member : members)
            std::dynamic_pointer_cast<OGItem>(notes.at(member - 1))->addFolderCollectionsObject(collection);
    };
    folder(QStringLiteral("Kilns"), {1, 2, 3});
    folder(QStringLiteral("Glazes"), {2, 3, 4});
    folder(QStringLiteral("Tools"), {5});
    folder(QStringLiteral("Empty"), {});
    // The tests open contexts of their own, which see what the store holds, not what is pending in
    // `maker`.
    QVERIFY_OK(maker.save());
}

void tst_OGCollectionInspector::init()
{
    m_context = MainWindowTestLibrary::makeMainContext(true);
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_controller->window()));
}

void tst_OGCollectionInspector::cleanup()
{
    // The inspector follows the library window, so it goes first, then the window's controller,
    // then the context that controller stands on.
    OGInspectorWindowController::destroySharedInspectorController();
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

void tst_OGCollectionInspector::cleanupTestCase()
{
    m_library.reset();
}

std::shared_ptr<OGCollection> tst_OGCollectionInspector::collectionNamed(const QString& name)
{
    // Fetched in the window's own context, so a change made to the result shows in the window and
    // lands in its undo history. The first match wins.
    auto found = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Collection"),
                                                      Predicate::fromFormat(QStringLiteral("name == %@"), {name})));
    return found && !found->isEmpty() ? std::dynamic_pointer_cast<OGCollection>(found->first()) : nullptr;
}

std::shared_ptr<OGCollection> tst_OGCollectionInspector::collectionFor(const QString& nameOrUUID)
{
    auto& builtIn = OGBuiltInSmartCollectionManager::sharedManager();
    if (nameOrUUID == QLatin1String("Library"))
        return builtIn.libraryInManagedObjectContext(m_context.get());
    if (nameOrUUID == QLatin1String("Trash"))
        return builtIn.trashInManagedObjectContext(m_context.get());
    return collectionNamed(nameOrUUID);
}

// Selects the collections in the library window's list, gives the list the
// focus and shows the inspector, which follows the window to its pane.
OGCollectionInspectorViewController* tst_OGCollectionInspector::showCollections(const QStringList& names)
{
    QList<ManagedObjectID> ids;
    for (const QString& name : names) {
        auto collection = collectionFor(name);
        // A misspelt or missing name ends in a null pane, which the callers' QVERIFY reports,
        // rather than in a smaller selection.
        if (!collection)
            return nullptr;
        ids.append(collection->objectID());
    }
    m_controller->collectionsArrayController()->setSelectedObjectIDs(ids);
    m_controller->collectionsTableView()->setFocus();
    // The inspector takes its objects from whatever source the window names. Waiting until that is
    // the collections list keeps the inspector from opening on another pane. The cast gives both
    // sides of the comparison the same pointer type.
    if (!QTest::qWaitFor([this] {
            return m_controller->inspectorObjectsSource()
                   == static_cast<ui::ArrayController*>(m_controller->collectionsArrayController());
        }))
        return nullptr;
    auto* inspector = OGInspectorWindowController::sharedInspectorController();
    inspector->showWindow();
    // Lets queued work run, so that the pane for the new source is installed before it is asked
    // for.
    runEventLoopTurns();
    // Null when some other pane is installed, so a non-null result already proves that the
    // collection pane came up.
    return qobject_cast<OGCollectionInspectorViewController*>(inspector->installedInspectorViewController());
}

void tst_OGCollectionInspector::distinctCount_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("count");

    QTest::newRow("folder") << QStringList{QStringLiteral("Kilns")} << QStringLiteral("3 items");
    // Kilns holds notes 1, 2, 3 and Glazes 2, 3, 4. Adding the sizes would give 6; counted once
    // each, the notes are 4.
    QTest::newRow("two folders sharing items")
        << QStringList{QStringLiteral("Kilns"), QStringLiteral("Glazes")} << QStringLiteral("4 items");
    QTest::newRow("one item") << QStringList{QStringLiteral("Tools")} << QStringLiteral("1 item");
    QTest::newRow("empty") << QStringList{QStringLiteral("Empty")} << QStringLiteral("0 items");
    QTest::newRow("library") << QStringList{QStringLiteral("Library")} << QStringLiteral("5 items");
    // The folders' notes are in the Library too: the answer stays 5, not 5 + 3 + 1 = 9.
    QTest::newRow("library and its folders")
        << QStringList{QStringLiteral("Library"), QStringLiteral("Kilns"), QStringLiteral("Tools")}
        << QStringLiteral("5 items");
    QTest::newRow("library and trash") << QStringList{QStringLiteral("Library"), QStringLiteral("Trash")}
                                       << QStringLiteral("6 items");
}

void tst_OGCollectionInspector::distinctCount()
{
    QFETCH(QStringList, selection);
    QFETCH(QString, count);

    // Read before anything is selected, so that reads caused by the selection, the window or the
    // inspector would all show in the comparison below.
    const quint64 itemsReads = OGCollection::itemsReadCount();
    OGCollectionInspectorViewController* pane = showCollections(selection);
    QVERIFY(pane);
    auto* inspector = OGInspectorWindowController::sharedInspectorController();
    QCOMPARE(inspector->targetWindow(), m_controller->window());
    QTRY_COMPARE(pane->contentsCountField()->text(), count);
    // One count for the whole selection, not one for each collection in it, and no second one when
    // the pane appears.
    QCOMPARE(pane->countRefreshCount(), quint64(1));
    // Counted by the store: no collection's items were asked for.
    QCOMPARE(OGCollection::itemsReadCount(), itemsReads);
    // One collection is named in the title; several are given by number, so Kilns with Glazes
    // reads "Info for 2 Items".
    QCOMPARE(inspector->window()->windowTitle(),
             selection.size() == 1 ? QStringLiteral("Info for \"%1\"").arg(collectionFor(selection.first())->name())
                                   : QStringLiteral("Info for %1 Items").arg(selection.size()));
    QVERIFY(!inspector->isResizeIndicatorShown());
    if (selection.size() == 2 && selection.first() == QLatin1String("Kilns"))
        Screenshot::writeWindow(inspector->window(), QStringLiteral("inspector-collections"));

    // The items list taking the focus brings the item pane (the offscreen
    // desktop made the panel active as it showed: the user clicks back).
    if (count == QLatin1String("0 items"))
        return;
    QApplication::setActiveWindow(m_controller->window());
    QVERIFY(QTest::qWaitForWindowActive(m_controller->window()));
    // The list fills after the selection changes, and index 0 can be selected only once there is a
    // row.
    QTRY_VERIFY(m_controller->itemsArrayController()->arrangedCount() > 0);
    m_controller->itemsArrayController()->setSelectionIndexes({0});
    m_controller->itemsTableView()->setFocus();
    QTRY_VERIFY(qobject_cast<OGItemInspectorViewController*>(inspector->installedInspectorViewController()));
}

void tst_OGCollectionInspector::countFollowsChanges()
{
    OGCollectionInspectorViewController* pane = showCollections({QStringLiteral("Kilns"), QStringLiteral("Tools")});
    QVERIFY(pane);
    QTRY_COMPARE(pane->contentsCountField()->text(), QStringLiteral("4 items"));
    // Taken after the first count has arrived, so that the difference below belongs to the two
    // changes alone.
    const quint64 counted = pane->countRefreshCount();

    // Two changes in one turn: one count, including the unsaved change.
    auto fourth = m_context->fetchObjects(
        FetchRequest(m_context->coordinator()->model()->entity(u"Item"),
                     Predicate::fromFormat(QStringLiteral("name == %@"), {QStringLiteral("Note 4")})));
    QVERIFY(fourth && fourth->size() == 1);
    auto item = std::dynamic_pointer_cast<OGItem>(fourth->first());
    // Note 4 is in Glazes but in neither selected folder, so filing it in Kilns raises the count
    // from 4 to 5. A note of Tools would have left it at 4.
    item->addFolderCollectionsObject(collectionNamed(QStringLiteral("Kilns")));
    item->setValue(u"name", QStringLiteral("Note 4, fired"));
    // Sends out the new membership and the new name together, without saving.
    m_context->processPendingChanges();
    QTRY_COMPARE(pane->contentsCountField()->text(), QStringLiteral("5 items"));
    // Gives a second count time to happen; without these turns a late one would go unseen and the
    // check below would pass too early.
    runEventLoopTurns();
    QCOMPARE(pane->countRefreshCount(), counted + 1);
    // Takes back both changes. The count must follow this too, and the library is again what the
    // next test expects.
    m_context->rollback();
    QTRY_COMPARE(pane->contentsCountField()->text(), QStringLiteral("4 items"));
}

void tst_OGCollectionInspector::iconDroppedOnTwoCollectionsIsOneUndoableStep()
{
    auto kilns = collectionNamed(QStringLiteral("Kilns"));
    auto glazes = collectionNamed(QStringLiteral("Glazes"));
    QVERIFY(kilns && glazes);
    // Gives one of the two an icon, so that the selection has different icons and the undo has an
    // old icon to bring back. It is saved, so Glazes keeps it in the store; the test after this
    // one uses Kilns.
    glazes->setCustomIcon(squareImage(Qt::darkGreen, 64));
    QVERIFY_OK(m_context->save());
    // Forgets the step that set the green icon. After the drop is undone canUndo() must be false,
    // which proves the drop made one step and not two.
    m_context->undoManager()->removeAllActions();

    OGCollectionInspectorViewController* pane = showCollections({QStringLiteral("Kilns"), QStringLiteral("Glazes")});
    QVERIFY(pane);
    // Different icons: the folder placeholder.
    const QImage placeholder = OGFolderCollection::folderIconForSize(OGCollection::LargeIconSize);
    QTRY_COMPARE(pane->iconView()->image(), placeholder);
    QVERIFY(pane->canEditIconOfSelection());

    // A large image dropped on the well becomes both icons, scaled to 256.
    QMimeData dropped;
    // 400 pixels a side is above the limit, so the stored icon must come out at 256 by 256.
    putImage(dropped, squareImage(Qt::darkRed, 400));
    QVERIFY(pane->iconView()->canReadImageFromPasteboard(&dropped));
    QVERIFY(pane->iconView()->readImageFromPasteboard(&dropped));
    QVERIFY(!kilns->customIcon().isNull());
    QCOMPARE(kilns->customIcon().size(), QSize(256, 256));
    // Both collections get the same encoded image, compared as stored data rather than pixel by
    // pixel.
    QCOMPARE(kilns->value(u"customIconData"), glazes->value(u"customIconData"));
    QCOMPARE(m_context->undoManager()->undoActionName(), QStringLiteral("Change Custom Icon"));
    QTRY_VERIFY(pane->iconView()->image() != placeholder);
    Screenshot::writeWindow(OGInspectorWindowController::sharedInspectorController()->window(),
                            QStringLiteral("inspector-collection-icon"));

    // One undo restores both.
    m_context->undoManager()->undo();
    QVERIFY(kilns->customIcon().isNull());
    // The two had different icons before the drop: Kilns none, Glazes the green disc. The pixel at
    // (32, 32) lies well inside the disc, so its colour tells the old icon from the dark red one.
    QCOMPARE(glazes->customIcon().pixel(32, 32), squareImage(Qt::darkGreen, 64).pixel(32, 32));
    QTRY_COMPARE(pane->iconView()->image(), placeholder);
    QVERIFY(!m_context->undoManager()->canUndo());
    m_context->rollback();
}

void tst_OGCollectionInspector::iconOfBuiltInCollectionsCannotChange()
{
    auto kilns = collectionNamed(QStringLiteral("Kilns"));
    const auto library = collectionFor(QStringLiteral("Library"));
    QVERIFY(kilns && library);
    QVERIFY2(!library->canEditIcon(), "the Library takes custom icons");
    OGCollectionInspectorViewController* pane = showCollections({QStringLiteral("Library"), QStringLiteral("Kilns")});
    QVERIFY(pane);
    // One collection with a fixed icon is enough to refuse the whole selection: Kilns could be
    // edited when it was selected with Glazes.
    QVERIFY(!pane->canEditIconOfSelection());
    QMimeData dropped;
    putImage(dropped, squareImage(Qt::darkBlue, 64));
    QVERIFY(!pane->iconView()->canReadImageFromPasteboard(&dropped));
    // Forced in all the same, the image changes no collection and the well
    // shows the placeholder again.
    pane->iconView()->readImageFromPasteboard(&dropped);
    QVERIFY(kilns->customIcon().isNull());
    // Checked on the whole context, so a change to the Library, or one that left the icon null,
    // would be noticed as well.
    QVERIFY(!m_context->hasChanges());
    QTRY_COMPARE(pane->iconView()->image(), OGFolderCollection::folderIconForSize(OGCollection::LargeIconSize));
}

VARNOTH_TEST_MAIN(tst_OGCollectionInspector)
#include "tst_OGCollectionInspector.moc"
