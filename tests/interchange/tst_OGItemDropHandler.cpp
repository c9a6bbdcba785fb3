/*
 * Runs drops through the item drop handler as a view would and checks what ends up in a library
 * kept in a temporary directory. The tests build mime data, send it to a small widget as a drag
 * enter followed by a drop, then look at the items, the undo manager and two lists filled by
 * callbacks: errors presented and downloads requested. File drops finish after the drop event has
 * returned, so they are waited for; other payloads are checked at once. The set-up before each
 * test or data row builds library, context, undo and handler in order of dependence, and the
 * clean-up takes them down from the users to what they use.
 */
#include "model/LibraryStack.h"

#include "foundation/OGDebugRuntime.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGItemDropHandler.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGFolderCollection.h"
#include "model/OGImageArchive.h"
#include "model/OGInterfaceServices.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGNote.h"
#include "model/OGSmartCollection.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTrash.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ImageFixtures.h"
#include "support/InterchangeServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

using namespace objectstore;

namespace {

// A drop target as the item views will be: it asks the handler while the
// drag hovers and hands it the drop.
class DropTarget : public QWidget
{
public:
    // Not owned. It has to be set before drop() is called, since both event handlers use it
    // unchecked; init() sets the shared handler and one test puts its own in place.
    OGItemDropHandler* handler = nullptr;
    // The collections the drop lands on. The same list goes to the hover question and to the drop,
    // so both answers are about the same target.
    QList<ObjectRef> collections;
    // The two results keep their value until the matching event handler runs again; drop() does
    // not reset them. A test that drops twice therefore reads the result of the latest event
    // delivered.
    bool hoverAccepted = false;
    bool dropAccepted = false;

    // Delivers a drag of `mimeData` as Qt delivers one from another program
    // (no source in this one), holding `modifiers`.
    void drop(const QMimeData* mimeData, Qt::KeyboardModifiers modifiers = {})
    {
        // The enter event has to come first: QApplication passes a drop to the widget that
        // accepted the drag before it. sendEvent() is synchronous, so both flags can be read as
        // soon as drop() returns.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mimeData, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(this, &enter);
        QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, mimeData, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(this, &dropEvent);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // The answer is kept for the test and also given back to Qt through the event, as a real
        // view has to do for the drag to go on to a drop.
        hoverAccepted = handler->canAcceptDrop(info(event), collections);
        event->setAccepted(hoverAccepted);
    }
    void dropEvent(QDropEvent* event) override
    {
        dropAccepted = handler->acceptDrop(info(event), collections);
        event->setAccepted(dropAccepted);
    }

private:
    // A drag enter event is a kind of QDropEvent, so one helper describes both to the handler.
    // source() is null when no drag was started inside this program, which makes the second field
    // false for the events built by drop().
    static OGItemDropHandler::DraggingInfo info(QDropEvent* event)
    {
        return {event->mimeData(), event->source() != nullptr, event->modifiers()};
    }
};

// Gives the raw UTF-16 code units in the machine's byte order, without a byte order mark or a
// terminator, the form these tests use for text/x-moz-url. size() counts code units of two bytes
// each, so "Café" becomes 8 bytes. The byte array copies them, so the string may go away
// afterwards.
QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of a function
// with data. A test therefore starts with an empty item list, no undo steps and the default URL
// preference, whatever ran before it.
class OGItemDropHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dropsOnTargets_data();
    void dropsOnTargets();
    void ctrlReversesTheURLPreference();
    void withoutUndoTheDropLeavesNoStep();
    void failedFilesLeaveTheOthersPlaced();
    void URLListWithFewerTitlesNamesByURL();
    void failedSaveOfWebArchivesIsPresented();
    void nothingUsableIsRefused();

private:
    // Fetches through the context the handler works in, so items that are not saved yet can be
    // counted too. Objects marked deleted are left out here, which matters after an undo that
    // takes inserted items away. A failed fetch reads as an empty list, and no sort order is asked
    // for, so callers should not rely on one.
    QList<std::shared_ptr<OGItem>> allItems()
    {
        QList<std::shared_ptr<OGItem>> items;
        FetchRequest request(LibraryStack::model()->entity(u"Item"));
        for (const ObjectRef& object : m_context->fetchObjects(request).value_or(QList<ObjectRef>()))
            if (auto item = std::dynamic_pointer_cast<OGItem>(object); item && !item->isDeleted())
                items.append(item);
        return items;
    }
    // Puts the file in the directory for dropped files, apart from the library's own. A file that
    // cannot be written gives a warning and the path is returned all the same, so such a problem
    // shows up later as a failed import. QFile closes the file when it goes out of scope.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_files->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }
    // Drops a list of files the way file managers send it: CRLF lines of
    // percent-encoded file URLs.
    std::unique_ptr<QMimeData> fileDrag(const QStringList& paths)
    {
        // The paths also go in as plain text, as a second flavour. Tests that expect one item per
        // file thereby check that the handler takes the file URLs and does not turn the text into
        // a note.
        auto mimeData = std::make_unique<QMimeData>();
        QByteArray list;
        for (const QString& path : paths)
            list += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
        mimeData->setData(QStringLiteral("text/uri-list"), list);
        mimeData->setData(QStringLiteral("text/plain"), paths.join(QLatin1Char('\n')).toUtf8());
        return mimeData;
    }
    // Drops and, for files, waits until the import has run.
    void dropAndWait(const QMimeData* mimeData, Qt::KeyboardModifiers modifiers = {})
    {
        // Set by the completion callback, which may run during the wait below. The callback
        // ignores its argument, so the wait ends for an import with failed files as well.
        bool finished = false;
        m_handler->setFileDropCompletion([&finished](bool) { finished = true; });
        m_target->drop(mimeData, modifiers);
        // The handler's own reading of the mime data decides whether this is a file drop. Other
        // payloads have no import to wait for, and a refused drop would never call back, so
        // waiting in those cases would only run into the 30 second limit.
        if (m_target->dropAccepted && OGItemDropHandler::filenamesFromPasteboard(mimeData))
            QVERIFY(waitFor([&finished] { return finished; }, 30000));
        // The callback refers to the local `finished`, so an empty one replaces it here.
        m_handler->setFileDropCompletion({});
    }

    // Holds the library file. It is declared before m_stack, so the directory is still there when
    // the stack is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Holds the files that tests drop, kept apart from the directory of the library.
    std::unique_ptr<QTemporaryDir> m_files;
    LibraryStack m_stack;
    // Optional so that init() can build a new one for each test and cleanup() can end it at a
    // chosen point, before the stack is closed.
    std::optional<InterchangeServices> m_interchange;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    // Built-in collections live apart from the library file; they only name targets here.
    std::unique_ptr<OGManagedObjectContext> m_scratch;
    // One object for the whole run, while the contexts using it come and go. It is attached to
    // m_context after the fixtures are saved and emptied again in cleanup().
    UndoManager m_undo;
    std::unique_ptr<OGItemDropHandler> m_handler;
    std::unique_ptr<DropTarget> m_target;
    // Maps the target names used in the data rows to the collections they stand for. Looking up an
    // unknown name gives an empty list, so a new row needs its name added in init() as well.
    QMap<QString, QList<ObjectRef>> m_targets;
    std::shared_ptr<OGFolderCollection> m_folder;
    std::shared_ptr<OGTagCollection> m_tagCollection;
    std::shared_ptr<OGTag> m_tag;
    // Errors the handler or the model asked to show, in order. Tests check its size as well as its
    // content, so an unexpected error makes them fail.
    QList<Error> m_presented;
    // Downloads asked for by new web archives, each as the URL and the object ID of its archive.
    // Nothing is fetched; the list records the request.
    QList<QPair<QUrl, ManagedObjectID>> m_downloads;
};

void OGItemDropHandlerTest::initTestCase()
{
    // The two callbacks below are installed once and stay for all tests. They write to members of
    // this object, which is why init() empties both lists.
    OGDebugRuntime::sharedRuntime();
    OGInterfaceServices::setErrorPresenter([this](const Error& error) { m_presented.append(error); });
    // Replaces the download itself, so web archives can be made without a network and the test can
    // see which ID each download was given.
    OGWebArchive::setDownloadStarter([this](const QUrl& url, const ManagedObjectID& id) {
        m_downloads.append({url, id});
    });
}

void OGItemDropHandlerTest::init()
{
    m_interchange.emplace();
    m_presented.clear();
    m_downloads.clear();
    // Tests that prefer web archives write this key to the standard defaults, and it would carry
    // over into the next test. With the key removed, links are expected to become bookmarks.
    UserDefaults::standardUserDefaults().removeObject(OGItemDropHandler::PreferredURLBehaviorKey);
    m_dir = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    // The context the handler inserts into. m_scratch below shares the coordinator but is a
    // separate context, so its objects stay out of the changes saved or undone here.
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), nullptr);
    m_scratch = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);

    auto created = OGTagManager::sharedManager().createTagsForNames({QStringLiteral("red")});
    QVERIFY_OK(created);
    // The tag was made through the shared manager. It is looked up again through m_context, since
    // the tag collection and the dropped items it is compared with live in that context.
    m_tag = OGTagManager::sharedManager().tagForName(QStringLiteral("red"), m_context.get());
    QVERIFY(m_tag);
    m_folder =
        std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject(OGFolderCollection::EntityName));
    m_folder->setName(QStringLiteral("Drop Folder"));
    m_tagCollection =
        std::dynamic_pointer_cast<OGTagCollection>(m_context->insertNewObject(OGTagCollection::EntityName));
    m_tagCollection->setName(QStringLiteral("Red"));
    m_tagCollection->addTagsObject(m_tag);
    QVERIFY_OK(m_context->save());
    // Attached after the save and then emptied, so that making the fixtures leaves no step.
    // Otherwise canUndo() would be true before a drop, and the tests that expect no step would
    // fail.
    m_context->setUndoManager(&m_undo);
    m_undo.removeAllActions();

    // Makes a collection in the scratch context, which is not saved. The built-in ones get their
    // fixed uuid; an empty string leaves the uuid as the new object has it, as for the plain smart
    // collection.
    const auto scratch = [this](const QString& entity, const QString& uuid) {
        ObjectRef collection = m_scratch->insertNewObject(entity);
        if (!uuid.isEmpty())
            collection->setValue(u"uuid", uuid);
        return collection;
    };
    // The names come in two groups: Library, folder, tag collection and Flagged Items take drops,
    // while Trash, a smart collection and two collections at once refuse them.
    // dropsOnTargets_data() relies on this division. The folder and the tag collection come from
    // m_context because their items are checked later.
    m_targets = {
        {QStringLiteral("Library"), {scratch(OGLibrary::EntityName, OGLibraryUUID)}},
        {QStringLiteral("folder"), {m_folder}},
        {QStringLiteral("tag collection"), {m_tagCollection}},
        {QStringLiteral("Flagged Items"),
         {scratch(QStringLiteral("BuiltInSmartCollection"), OGBuiltInSmartCollectionFlaggedItemsUUID)}},
        {QStringLiteral("Trash"), {scratch(OGTrash::EntityName, OGTrashUUID)}},
        {QStringLiteral("smart collection"), {scratch(OGSmartCollection::EntityName, {})}},
        {QStringLiteral("two collections"), {m_folder, m_tagCollection}},
    };

    // The second argument turns on undo for drops; withoutUndoTheDropLeavesNoStep() makes a
    // handler with false to compare.
    m_handler = std::make_unique<OGItemDropHandler>(m_context.get(), true);
    m_target = std::make_unique<DropTarget>();
    // Without this QApplication would not deliver the drag enter to the widget, and each drop
    // would look refused.
    m_target->setAcceptDrops(true);
    m_target->handler = m_handler.get();
}

void OGItemDropHandlerTest::cleanup()
{
    // The order goes from users to what they use. The target points at the handler and the handler
    // at the context, so they go first; the references to objects are dropped before their
    // contexts; the stack closes once no context is left on it.
    m_target.reset();
    m_handler.reset();
    m_targets.clear();
    m_folder.reset();
    m_tagCollection.reset();
    m_tag.reset();
    m_scratch.reset();
    m_listener.reset();
    m_context.reset();
    // Emptied after the context is gone, so steps that refer to its objects do not reach the next
    // test.
    m_undo.removeAllActions();
    m_interchange.reset();
    m_stack.close();
}

// Crosses 4 payloads with 7 targets, 28 rows in all: 16 where the drop is taken and 12 where it is
// refused.
void OGItemDropHandlerTest::dropsOnTargets_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("created");
    QTest::addColumn<QString>("actionName");
    // What a payload gives on a target that takes it: the number of items and the name of the undo
    // step. The name is plural for two links and singular for one picture or note, while files
    // have a wording of their own.
    struct Payload
    {
        const char* name;
        int created;
        const char* actionName;
    };
    for (const Payload& payload : {Payload{"files", 2, "Import Files"}, Payload{"browser links", 2, "Create Items"},
                                   Payload{"PNG", 1, "Create Item"}, Payload{"RTF", 1, "Create Item"}}) {
        // These targets take the drop, and each leaves its own mark on the new items: a folder, a
        // tag, the flag, or none of them for Library.
        for (const char* target : {"Library", "folder", "tag collection", "Flagged Items"})
            QTest::addRow("%s on %s", payload.name, target)
                << payload.name << target << payload.created << payload.actionName;
        // Refusal depends on the target and not on the payload, so the expected count is 0 and no
        // undo step is named.
        for (const char* target : {"Trash", "smart collection", "two collections"})
            QTest::addRow("%s on %s", payload.name, target) << payload.name << target << 0 << "";
    }
}

// One body for accepted and refused rows. `created` does both jobs: above 0 the drop has to be
// accepted and make that many items, and at 0 it has to leave the library and the undo manager
// untouched.
void OGItemDropHandlerTest::dropsOnTargets()
{
    QFETCH(QString, payload);
    QFETCH(QString, target);
    QFETCH(int, created);
    QFETCH(QString, actionName);

    std::unique_ptr<QMimeData> mimeData;
    QStringList expectedNames;
    if (payload == QLatin1String("files")) {
        // A non-ASCII name, percent-encoded in the list.
        const QString text = writeFile(QStringLiteral("Grüße café.txt"), "Hello from the file manager\n");
        const QString picture = writeFile(QStringLiteral("picture.png"), writtenByQt(twoColourImage(), "png"));
        mimeData = fileDrag({text, picture});
        // Checks the fixture before the handler sees it. The letters are encoded as UTF-8 bytes,
        // so ü becomes %C3%BC, ß becomes %C3%9F and é becomes %C3%A9, and the space becomes %20.
        QVERIFY(mimeData->data(QStringLiteral("text/uri-list")).contains("Gr%C3%BC%C3%9Fe%20caf%C3%A9.txt\r\n"));
    } else if (payload == QLatin1String("browser links")) {
        mimeData = std::make_unique<QMimeData>();
        // Lines alternate between a URL and its title, here two pairs. The URI list and the plain
        // text repeat the links without titles. Expecting two items named by title shows that the
        // titled form is used and that the flavours are not added together.
        mimeData->setData(QStringLiteral("text/x-moz-url"),
                          utf16(QStringLiteral("https://example.org/caf%C3%A9\nCafé\nhttps://example.org/b\nSecond")));
        mimeData->setData(QStringLiteral("text/uri-list"),
                          "https://example.org/caf%C3%A9\r\nhttps://example.org/b\r\n");
        mimeData->setData(QStringLiteral("text/plain"), "https://example.org/caf%C3%A9");
        expectedNames = {QStringLiteral("Café"), QStringLiteral("Second")};
    } else if (payload == QLatin1String("PNG")) {
        // A picture dragged out of a browser carries its address too.
        mimeData = std::make_unique<QMimeData>();
        // The address is present in two flavours beside the picture data. The row expects a single
        // image archive, so the data has to win over the links; taking the URL would give a
        // bookmark.
        mimeData->setData(QStringLiteral("text/x-moz-url"), utf16(QStringLiteral("https://example.org/p.png\np.png")));
        mimeData->setData(QStringLiteral("text/uri-list"), "https://example.org/p.png\r\n");
        mimeData->setData(QStringLiteral("image/png"), writtenByQt(twoColourImage(), "png"));
    } else {
        mimeData = std::make_unique<QMimeData>();
        // The formatted and the plain flavour carry the same words, and the drop has to give one
        // note rather than one for each flavour.
        mimeData->setData(QStringLiteral("text/rtf"), "{\\rtf1\\ansi Plain and {\\b bold} words}");
        mimeData->setData(QStringLiteral("text/plain"), "Plain and bold words");
    }

    m_target->collections = m_targets.value(target);
    dropAndWait(mimeData.get());
    // Hover and drop are compared with the same value, since a view that shows the drop as welcome
    // and then refuses it would mislead the user.
    QCOMPARE(m_target->hoverAccepted, created > 0);
    QCOMPARE(m_target->dropAccepted, created > 0);
    // A refused target is an ordinary answer and not an error, so this holds for both kinds of
    // row.
    QCOMPARE(m_presented.size(), 0);

    const auto items = allItems();
    QCOMPARE(items.size(), created);
    // A refused drop must not leave an empty step behind, which would give the user an undo that
    // does nothing.
    if (!created) {
        QVERIFY(!m_undo.canUndo());
        return;
    }
    QStringList names;
    for (const auto& item : items) {
        names.append(item->name());
        // Each of these compares both ways: the mark has to be there for its own target and absent
        // for the others. On Library all three have to be false.
        QCOMPARE(item->folderCollections().contains(m_folder), target == QLatin1String("folder"));
        QCOMPARE(item->tags().contains(m_tag), target == QLatin1String("tag collection"));
        QCOMPARE(item->isFlagged(), target == QLatin1String("Flagged Items"));
    }
    if (payload == QLatin1String("files")) {
        // The text file has to become a note and the picture an image archive, although both came
        // in one list.
        QCOMPARE(items.first()->kind() + items.last()->kind(), OGItem::NoteKind + OGItem::ImageArchiveKind);
    } else if (payload == QLatin1String("browser links")) {
        // Items come back in no promised order, so both lists are sorted before they are compared.
        names.sort();
        expectedNames.sort();
        QCOMPARE(names, expectedNames);
        for (const auto& item : items)
            QCOMPARE(item->kind(), OGItem::WebBookmarkKind);
    } else if (payload == QLatin1String("PNG")) {
        QCOMPARE(items.first()->kind(), OGItem::ImageArchiveKind);
    } else {
        auto note = std::dynamic_pointer_cast<OGNote>(items.first());
        QVERIFY(note);
        // The RTF control words must not show up in the text, and the bold run must not break it
        // apart.
        QCOMPARE(note->stringValue(), QStringLiteral("Plain and bold words"));
    }

    // One step, named for what the drop did, takes all of it back.
    QVERIFY(m_undo.canUndo());
    QCOMPARE(m_undo.undoActionName(), actionName);
    m_undo.undo();
    // Lets the context work off the changes made by undo before items are counted and the undo
    // manager is asked again.
    m_context->processPendingChanges();
    QCOMPARE(allItems().size(), 0);
    // A drop that had registered its work in several steps would still have one left here.
    QVERIFY(!m_undo.canUndo());
    // Redo brings them back, where they were dropped.
    QVERIFY(m_undo.canRedo());
    m_undo.redo();
    m_context->processPendingChanges();
    const auto back = allItems();
    // The count and the marks of the target are checked again, because redo has to restore the
    // links to the folder and the flag along with the items.
    QCOMPARE(back.size(), created);
    for (const auto& item : back) {
        QCOMPARE(item->folderCollections().contains(m_folder), target == QLatin1String("folder"));
        QCOMPARE(item->isFlagged(), target == QLatin1String("Flagged Items"));
    }
}

void OGItemDropHandlerTest::ctrlReversesTheURLPreference()
{
    // The preference now asks for web archives, so the two drops below tell the modifier's effect
    // from the default: with Ctrl they give bookmarks, without it archives.
    UserDefaults::standardUserDefaults().setInteger(OGItemDropHandler::PreferredURLBehaviorKey,
                                                    OGItemDropHandler::PreferredURLBehaviorWebArchives);
    QVERIFY(OGItemDropHandler::prefersWebArchives());
    QMimeData links;
    links.setData(QStringLiteral("text/x-moz-url"),
                  utf16(QStringLiteral("https://example.org/one\nOne\nhttps://example.org/two\nTwo")));
    m_target->collections = m_targets.value(QStringLiteral("Library"));

    dropAndWait(&links, Qt::ControlModifier);
    QVERIFY(m_target->dropAccepted);
    QCOMPARE(allItems().size(), 2);
    for (const auto& item : allItems())
        QCOMPARE(item->kind(), OGItem::WebBookmarkKind);
    // Bookmarks need no page content, so no download may have been asked for.
    QVERIFY(m_downloads.isEmpty());

    // The same mime data again, now without Ctrl. The library then holds four items, two bookmarks
    // and two archives, which is why the archives are picked out by kind.
    dropAndWait(&links);
    QList<ManagedObjectID> archives;
    for (const auto& item : allItems())
        if (item->kind() == OGItem::WebArchiveKind)
            archives.append(item->objectID());
    QCOMPARE(archives.size(), 2);
    // Saved first, so that each download names its archive by a lasting ID.
    QCOMPARE(m_downloads.size(), 2);
    // Two downloads, each with the ID of one of the new archives and one of the two dropped URLs.
    // A temporary ID would stop naming the archive once it is saved.
    for (const auto& [url, id] : m_downloads) {
        QVERIFY(!id.isTemporary());
        QVERIFY(archives.contains(id));
        QVERIFY(url == QUrl(QStringLiteral("https://example.org/one"))
                || url == QUrl(QStringLiteral("https://example.org/two")));
    }
    // Names the latest step, the one of the second drop.
    QCOMPARE(m_undo.undoActionName(), QStringLiteral("Create Items"));
}

void OGItemDropHandlerTest::withoutUndoTheDropLeavesNoStep()
{
    // A handler of its own, with undo switched off, on the same context and undo manager. It takes
    // the place of the shared one on the target for the rest of this test.
    OGItemDropHandler handler(m_context.get(), false);
    m_target->handler = &handler;
    m_target->collections = m_targets.value(QStringLiteral("folder"));
    const auto files = fileDrag({writeFile(QStringLiteral("a.txt"), "a"), writeFile(QStringLiteral("b.txt"), "b")});
    bool finished = false;
    // Here the result counts: `finished` becomes true when the import reports success, so a failed
    // import ends in a timeout.
    handler.setFileDropCompletion([&finished](bool ok) { finished = ok; });
    m_target->drop(files.get());
    QVERIFY(waitFor([&finished] { return finished; }, 30000));
    QMimeData text;
    // Text is dropped as well because it takes a different path from files: it makes its item
    // without an import to wait for. Both paths have to leave the undo manager alone.
    text.setText(QStringLiteral("a note"));
    m_target->drop(&text);
    QVERIFY(m_target->dropAccepted);
    m_context->processPendingChanges();
    // Two notes from the files and one from the text.
    QCOMPARE(allItems().size(), 3);
    QVERIFY(!m_undo.canUndo());
    // Registration is back on for the edits that follow.
    allItems().first()->setName(QStringLiteral("renamed"));
    // The rename is registered for undo when pending changes are processed, so this has to come
    // before the question below.
    m_context->processPendingChanges();
    QVERIFY(m_undo.canUndo());
}

// Some files fail: the others are still put where they were dropped, and the
// error names only the failed ones.
void OGItemDropHandlerTest::failedFilesLeaveTheOthersPlaced()
{
    const QString good = writeFile(QStringLiteral("good.txt"), "fine");
    // The length is given because the text has a NUL inside: 4 bytes, the NUL, then 8 more make
    // 13. Without it the array would stop at the NUL and hold a harmless "text".
    const QString binary = writeFile(QStringLiteral("binary.txt"), QByteArray("text\0with NUL", 13));
    const QString picture = writeFile(QStringLiteral("picture.png"), writtenByQt(twoColourImage(), "png"));
    m_target->collections = m_targets.value(QStringLiteral("folder"));
    // The mime data is a temporary that lives until the end of the whole statement, so it is still
    // valid while dropAndWait() waits for the import.
    dropAndWait(fileDrag({good, binary, picture}).get());
    // The drop is accepted as a whole even though one of its files cannot be imported; that
    // failure is reported separately.
    QVERIFY(m_target->dropAccepted);

    const auto items = allItems();
    QCOMPARE(items.size(), 2);
    for (const auto& item : items)
        QVERIFY2(item->folderCollections().contains(m_folder), qPrintable(item->name()));
    // One error for the whole drop, however the files in it fared.
    QCOMPARE(m_presented.size(), 1);
    // The two texts are joined so that the checks hold wherever the error puts the file name.
    const QString message = m_presented.first().localizedDescription() + m_presented.first().localizedFailureReason();
    QCOMPARE(m_presented.first().code(), OGFileImporter::FileCouldNotBeImportedError);
    QVERIFY2(message.contains(QStringLiteral("binary.txt")), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("good.txt")) && !message.contains(QStringLiteral("picture.png")),
             qPrintable(message));
    QCOMPARE(m_undo.undoActionName(), QStringLiteral("Import Files"));
}

void OGItemDropHandlerTest::URLListWithFewerTitlesNamesByURL()
{
    QMimeData ours;
    // The property list is an array of two lists, URLs and then titles, matched by position. Three
    // URLs and one title leave the second and third URL without a partner.
    ours.setData(WebURLsWithTitlesPasteboard::Type,
                 PropertyList::toData(QVariantList{QStringList{QStringLiteral("https://example.org/1"),
                                                               QStringLiteral("https://example.org/2"),
                                                               QStringLiteral("https://example.org/3")},
                                                   QStringList{QStringLiteral("First")}},
                                      PropertyList::Format::XML)
                     .value());
    m_target->collections = m_targets.value(QStringLiteral("Library"));
    dropAndWait(&ours);
    QVERIFY(m_target->dropAccepted);
    // Keyed by URL so that the order of the fetch does not matter. The cast also requires the
    // items to be bookmarks.
    QMap<QString, QString> nameByURL;
    for (const auto& item : allItems())
        nameByURL.insert(std::dynamic_pointer_cast<OGWebBookmark>(item)->URLString(), item->name());
    QCOMPARE(nameByURL, (QMap<QString, QString>{
                            {QStringLiteral("https://example.org/1"), QStringLiteral("First")},
                            {QStringLiteral("https://example.org/2"), QStringLiteral("https://example.org/2")},
                            {QStringLiteral("https://example.org/3"), QStringLiteral("https://example.org/3")}}));

    // A URI list without titles is named the same way.
    QMimeData plain;
    // The line starting with # is a comment in the URI list format and must not become an item.
    // One link is left, which brings the three items from before to 4.
    plain.setData(QStringLiteral("text/uri-list"), "# comment\r\nhttps://example.org/4\r\n");
    dropAndWait(&plain);
    QVERIFY(m_target->dropAccepted);
    QCOMPARE(allItems().size(), 4);
}

// The archives of a URL drop cannot be saved: the user hears of it, and no
// download starts for an item without a lasting ID.
void OGItemDropHandlerTest::failedSaveOfWebArchivesIsPresented()
{
    UserDefaults::standardUserDefaults().setInteger(OGItemDropHandler::PreferredURLBehaviorKey,
                                                    OGItemDropHandler::PreferredURLBehaviorWebArchives);
    // A pending change the store refuses makes the save fail.
    auto invalid =
        std::dynamic_pointer_cast<OGImageArchive>(m_context->insertNewObject(QStringLiteral("ImageArchive")));
    // Left unsaved on purpose in the handler's context. Saving the new archive means saving all
    // changes of that context, so this object makes the save fail although the archive itself is
    // in order.
    invalid->setImageType(QStringLiteral("dyn.ah62d4rv4ge80"));
    QMimeData links;
    links.setData(QStringLiteral("text/x-moz-url"), utf16(QStringLiteral("https://example.org/page\nPage")));
    m_target->collections = m_targets.value(QStringLiteral("Library"));
    dropAndWait(&links);
    // The drop still counts as accepted, since the archive was made; the failed save reaches the
    // user through the error presenter.
    QVERIFY(m_target->dropAccepted);
    QCOMPARE(m_presented.size(), 1);
    QCOMPARE(m_presented.first().code(), 1550);
    QVERIFY(m_downloads.isEmpty());
}

void OGItemDropHandlerTest::nothingUsableIsRefused()
{
    // Library takes the other payloads in these tests, so a refusal here comes from the content of
    // the drag and not from the target.
    QMimeData opaque;
    opaque.setData(QStringLiteral("application/octet-stream"), "bytes");
    m_target->collections = m_targets.value(QStringLiteral("Library"));
    dropAndWait(&opaque);
    QVERIFY(!m_target->hoverAccepted);
    QVERIFY(!m_target->dropAccepted);
    QCOMPARE(allItems().size(), 0);
    QVERIFY(!m_undo.canUndo());
}

// The test class uses Q_OBJECT and is defined in this source file, so moc's output has to be
// included here, after the class.
VARNOTH_TEST_MAIN(OGItemDropHandlerTest)
#include "tst_OGItemDropHandler.moc"
