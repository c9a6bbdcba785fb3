/*
 * Checks what copied items and collections look like on the clipboard and how they are found
 * again. Items are created in one context and wrapped in a pasteboard representation, which is
 * either read back in a second context on the same library or asked for its data in the types
 * other programs understand. Order, saved state and mixtures of kinds are varied, because they
 * decide which identifier lists and which types are offered. Data for other programs is checked
 * with independent readers where there is one. The last test follows data that is made when asked
 * for, until the library has closed.
 */
#include "model/LibraryStack.h"

#include "foundation/OGDebugRuntime.h"
#include "interchange/OGItemsMimeData.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "interchange/OGItemsPasteboardRepConverter.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGBlob.h"
#include "model/OGFolderCollection.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGSmartCollection.h"
#include "model/OGTagCollection.h"
#include "model/OGWebBookmark.h"
#include "platform/core/PropertyList.h"
#include "platform/imaging/ImageSource.h"
#include "platform/richtext/RtfdPackage.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// Makes the PDF the tests copy, a single A6 page with a line of text. Its size is what
// PDFAndImages() later expects of the rendered picture.
QByteArray onePagePDF()
{
    QBuffer buffer;
    // The inner block below matters: the painter and then the writer are destroyed at its end,
    // which finishes the document, and the buffer is read after that.
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Page one"));
    }
    return buffer.data();
}

// The two types under which plain text is offered. Tests that loop over them require the same
// bytes for both.
QStringList plainTextTypes()
{
    return {OGItemsPasteboardRep::UTF8StringType, OGItemsPasteboardRep::StringType};
}

} // namespace

// The tests make their objects in m_context, and mostly save them before they open another context
// or ask for data. Each test function and each data row gets a library file of its own.
class OGItemsPasteboardRepTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identifierLists_data();
    void identifierLists();
    void readsBackInWrittenOrderInAnotherContext();
    void unsavedItemResolvesByUUIDAfterSave();
    void collectionsResolveToFolderCollectionsOnly();
    void dispositions_data();
    void dispositions();
    void writableTypes_data();
    void writableTypes();
    void textOfBookmarksAndNotes();
    void richTextOfNotes();
    void URLListsOfBookmarks();
    void PDFAndImages();
    void wrongShapes_data();
    void wrongShapes();
    void promisedOnlyWhenAskedAndNeverAfterClose();

private:
    // Makes an unsaved note whose name and text are the same string. An empty string gives a note
    // without text. The object keeps a temporary ID until save() is called, and several tests
    // depend on that.
    std::shared_ptr<OGNote> note(const QString& text)
    {
        auto item = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
        item->setName(text);
        (void)item->setAttributedStringValue(AttributedString(text));
        return item;
    }
    // Either argument may be empty; tests use this for bookmarks that lack a URL or a title.
    std::shared_ptr<OGWebBookmark> bookmark(const QString& url, const QString& name)
    {
        auto item = std::dynamic_pointer_cast<OGWebBookmark>(m_context->insertNewObject(QStringLiteral("WebBookmark")));
        item->setURLString(url);
        item->setName(name);
        return item;
    }
    // The blob gets the very bytes of m_pdf, so a test can compare the copied PDF with them
    // directly.
    std::shared_ptr<OGItem> pdf()
    {
        auto item = std::dynamic_pointer_cast<OGPDFArchive>(m_context->insertNewObject(QStringLiteral("PDFArchive")));
        item->setName(QStringLiteral("Paper"));
        item->blob()->setData(m_pdf);
        return item;
    }
    // Stores a JPEG of 8 by 4 pixels, a format that is not among the types offered, so TIFF and
    // PNG have to be encoded anew. Returns null when the archive cannot be made.
    std::shared_ptr<OGItem> image()
    {
        auto made = OGImageArchive::insertNewImageArchiveWithData(writtenByQt(twoColourImage(8, 4), "jpeg"),
                                                                  QStringLiteral("photo.jpg"), m_context.get());
        return made ? *made : nullptr;
    }
    // The name is set by key, since the object is kept as a general reference and not as a folder
    // collection.
    ObjectRef folder(const QString& name)
    {
        auto collection = m_context->insertNewObject(OGFolderCollection::EntityName);
        collection->setValue(u"name", name);
        return collection;
    }
    void save() { QVERIFY_OK(m_context->save()); }
    // A second context on the same library: what another window would see.
    std::unique_ptr<OGManagedObjectContext> otherContext()
    {
        // It has not seen the objects of m_context, so it finds what has been saved and nothing
        // that is still pending there.
        return std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    }
    // Lets objects from different contexts be compared. The same item is a different object in
    // each context, but its uuid stays the same. The order of the list is kept, so comparing two
    // results also compares order.
    static QStringList uuidsOf(const QList<ObjectRef>& objects)
    {
        QStringList uuids;
        for (const auto& object : objects)
            uuids.append(object->value(u"uuid").toString());
        return uuids;
    }
    // A QList of pointers to a derived class does not convert to a list of general references by
    // itself, so each element is converted in turn, in order.
    template <class T> static QList<ObjectRef> refs(const QList<std::shared_ptr<T>>& objects)
    {
        QList<ObjectRef> result;
        for (const auto& object : objects)
            result.append(object);
        return result;
    }

    // Declared before the stack so that the directory outlives the library file in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    // Made once in initTestCase() and not changed afterwards, so the tests can share it.
    QByteArray m_pdf;
    // Through it the last test installs its provider for the main context; cleanup() ends it for
    // each test.
    TestServices m_services;
};

void OGItemsPasteboardRepTest::initTestCase()
{
    OGDebugRuntime::sharedRuntime();
    m_pdf = onePagePDF();
    // Stops the run early if no PDF was written, rather than letting the PDF tests fail for a
    // reason that is hard to see.
    QVERIFY(m_pdf.startsWith("%PDF"));
}

void OGItemsPasteboardRepTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), nullptr);
}

void OGItemsPasteboardRepTest::cleanup()
{
    // Ended before the context is destroyed, because a provider installed through it hands out
    // that context.
    m_services.end();
    m_listener.reset();
    // The context goes before the stack it was opened on is closed.
    m_context.reset();
    m_stack.close();
}

void OGItemsPasteboardRepTest::identifierLists_data()
{
    // The first three columns say what is saved before the copy, the last two which object-ID
    // lists have to be there. The items' list needs both items saved, and the collections' list
    // depends on the collection alone.
    QTest::addColumn<bool>("firstSaved");
    QTest::addColumn<bool>("secondSaved");
    QTest::addColumn<bool>("collectionSaved");
    QTest::addColumn<bool>("itemsByObjectID");
    QTest::addColumn<bool>("collectionsByObjectID");
    QTest::newRow("nothing saved") << false << false << false << false << false;
    // The two lists are judged apart: the items have lasting IDs and keep their list, while the
    // unsaved collection loses its own.
    QTest::newRow("saved items, unsaved collection") << true << true << false << true << false;
    // One unsaved item is enough to drop the whole list, even though the other has a lasting ID.
    // The next row turns the positions around, so looking at just the first or just the last item
    // would not pass.
    QTest::newRow("second of two items unsaved") << true << false << true << false << true;
    QTest::newRow("first of two items unsaved") << false << true << true << false << true;
    QTest::newRow("all saved") << true << true << true << true << true;
}

// Each object-ID list is judged on its own objects: a temporary ID drops
// that list only.
void OGItemsPasteboardRepTest::identifierLists()
{
    QFETCH(bool, firstSaved);
    QFETCH(bool, secondSaved);
    QFETCH(bool, collectionSaved);
    QFETCH(bool, itemsByObjectID);
    QFETCH(bool, collectionsByObjectID);

    // What is saved is made before the save, the rest after it.
    std::shared_ptr<OGNote> first;
    std::shared_ptr<OGNote> second;
    ObjectRef collection;
    // Two passes: the first makes what has to be saved, the second the rest. With the first item
    // unsaved, pass one makes the second item and the folder, and pass two makes the first item.
    for (bool saved : {true, false}) {
        if (firstSaved == saved)
            first = note(QStringLiteral("first"));
        if (secondSaved == saved)
            second = note(QStringLiteral("second"));
        if (collectionSaved == saved)
            collection = folder(QStringLiteral("Folder"));
        // Saving in the first pass alone leaves the objects of the second with temporary IDs.
        if (saved)
            save();
    }

    // Both items are listed first then second, whichever was created earlier, so the order checked
    // below is that of the list and not of creation.
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems({first, second}, {collection});
    const QVariantMap plist = rep->propertyList();
    // The uuid lists have to be there in each row, since a uuid exists from the start and does not
    // change with saving.
    QCOMPARE(plist.value(QStringLiteral("itemsByUUID")).toStringList(), QStringList({first->uuid(), second->uuid()}));
    QCOMPARE(plist.value(QStringLiteral("collectionsByUUID")).toStringList(),
             QStringList({collection->value(u"uuid").toString()}));
    QCOMPARE(plist.contains(QStringLiteral("itemsByObjectID")), itemsByObjectID);
    QCOMPARE(plist.contains(QStringLiteral("collectionsByObjectID")), collectionsByObjectID);
    if (itemsByObjectID)
        QCOMPARE(plist.value(QStringLiteral("itemsByObjectID")).toStringList(),
                 QStringList({first->objectID().uri().toString(), second->objectID().uri().toString()}));

    // The bytes are an XML property list Python reads to the same dictionary.
    const QByteArray data = rep->propertyListData();
    QVERIFY(data.startsWith("<?xml"));
    // Python's plistlib is a reader independent of this program's own, so an error shared by our
    // writer and reader would still be noticed. JSON carries the result back in a form that Qt can
    // turn into a map.
    const QByteArray json = pythonOutput(
        QStringLiteral("import plistlib,sys,json; print(json.dumps(plistlib.loads(sys.stdin.buffer.read())))"), data);
    QCOMPARE(QJsonDocument::fromJson(json).object().toVariantMap(), plist);
}

void OGItemsPasteboardRepTest::readsBackInWrittenOrderInAnotherContext()
{
    // The notes are created as c, a, e, b, d and copied as b, c, d, a, which is neither the order
    // of creation nor alphabetical. The note e is not copied and must not turn up.
    QList<std::shared_ptr<OGNote>> notes;
    for (const char* name : {"c", "a", "e", "b", "d"})
        notes.append(note(QString::fromLatin1(name)));
    save();
    // Neither the store's order nor the names' order: the copy's order.
    const QList<std::shared_ptr<OGNote>> written{notes[3], notes[0], notes[4], notes[1]};
    // The mime data takes the place of the clipboard: it is written here and read back below.
    OGItemsMimeData pasteboard;
    QVERIFY(OGItemsPasteboardRep::pasteboardRepWithItems(refs(written), {})
                ->writeToPasteboard(pasteboard, m_context.get()));

    auto other = otherContext();
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithPasteboard(&pasteboard);
    QVERIFY(rep);
    // Compared by uuid because the notes found belong to another context. The order has to be that
    // of the copy.
    QCOMPARE(uuidsOf(refs(rep->itemsInManagedObjectContext(other.get()))), uuidsOf(refs(written)));

    // A deleted item is left out; the others keep their places.
    m_context->deleteObject(notes[0]);
    save();
    // A new context, since the earlier one may still hold the deleted note from its own fetch.
    auto third = otherContext();
    // What remains is b, d, a: the gap closes and the order of the others stands.
    QCOMPARE(uuidsOf(refs(rep->itemsInManagedObjectContext(third.get()))), uuidsOf({notes[3], notes[4], notes[1]}));
}

void OGItemsPasteboardRepTest::unsavedItemResolvesByUUIDAfterSave()
{
    // Neither note has been saved when the copy is made, so they can be found by uuid alone. They
    // are copied in the opposite order of their creation.
    auto fresh = note(QStringLiteral("fresh"));
    auto older = note(QStringLiteral("older"));
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems({older, fresh}, {});
    QVERIFY(!rep->propertyList().contains(QStringLiteral("itemsByObjectID")));
    // The save comes after the copy. The representation was not told of it and has to find the
    // notes by the uuids it already holds.
    save();
    auto other = otherContext();
    QCOMPARE(uuidsOf(refs(rep->itemsInManagedObjectContext(other.get()))), uuidsOf({older, fresh}));
    // One uuid alone takes the single-value query.
    const auto single = OGItemsPasteboardRep::pasteboardRepWithItems({note(QStringLiteral("one"))}, {});
    save();
    // The context was made before this note was saved and has to find it all the same.
    QCOMPARE(single->itemsInManagedObjectContext(other.get()).size(), 1);
}

void OGItemsPasteboardRepTest::collectionsResolveToFolderCollectionsOnly()
{
    // One collection of each kind, copied with the folder in the middle. The other two have to
    // drop out without an error, from either side of it.
    ObjectRef folderCollection = folder(QStringLiteral("Folder"));
    ObjectRef tagCollection = m_context->insertNewObject(OGTagCollection::EntityName);
    tagCollection->setValue(u"name", QStringLiteral("Tagged"));
    ObjectRef smartCollection = m_context->insertNewObject(OGSmartCollection::EntityName);
    smartCollection->setValue(u"name", QStringLiteral("Smart"));
    save();
    const auto rep =
        OGItemsPasteboardRep::pasteboardRepWithItems({}, {tagCollection, folderCollection, smartCollection});
    auto other = otherContext();
    QCOMPARE(uuidsOf(rep->collectionsInManagedObjectContext(other.get())), uuidsOf({folderCollection}));
    // A key the representation does not know gives no value at all, which is different from a list
    // without matches.
    QVERIFY(!rep->resolvedObjectsForKey(QStringLiteral("tags"), other.get()));
    // The uuid lists give the same answer.
    QVariantMap byUUID = rep->propertyList();
    // With the object IDs taken out, the uuids are the one way left to find the collections, so
    // the same filter is checked on that path.
    byUUID.remove(QStringLiteral("collectionsByObjectID"));
    QCOMPARE(uuidsOf(OGItemsPasteboardRep(byUUID).collectionsInManagedObjectContext(other.get())),
             uuidsOf({folderCollection}));
}

// Expected answers are 0 when no item has the flag, 1 when some have it and 2 when all do. An
// empty list counts as none and not as all.
void OGItemsPasteboardRepTest::dispositions_data()
{
    QTest::addColumn<QList<bool>>("flags");
    QTest::addColumn<int>("disposition");
    QTest::newRow("no items") << QList<bool>{} << 0;
    QTest::newRow("none of three") << QList<bool>{false, false, false} << 0;
    QTest::newRow("one of three") << QList<bool>{false, true, false} << 1;
    QTest::newRow("all three") << QList<bool>{true, true, true} << 2;
}

void OGItemsPasteboardRepTest::dispositions()
{
    QFETCH(QList<bool>, flags);
    QFETCH(int, disposition);
    QList<ObjectRef> flaggedItems;
    QList<ObjectRef> trashedItems;
    // Each value makes two notes, one that gets the flag and one that gets the trash mark. {false,
    // true, false} therefore gives two lists of three notes with the middle one marked, and both
    // questions have to answer 1.
    for (bool flag : flags) {
        auto flagged = note(QStringLiteral("flagged"));
        flagged->setFlagged(flag);
        flaggedItems.append(flagged);
        auto trashed = note(QStringLiteral("trashed"));
        trashed->setInTrash(flag);
        trashedItems.append(trashed);
    }
    save();
    auto other = otherContext();
    const auto flaggedRep = OGItemsPasteboardRep::pasteboardRepWithItems(flaggedItems, {});
    const auto trashedRep = OGItemsPasteboardRep::pasteboardRepWithItems(trashedItems, {});
    QCOMPARE(int(flaggedRep->flaggedDispositionInManagedObjectContext(other.get())), disposition);
    QCOMPARE(int(trashedRep->trashDispositionInManagedObjectContext(other.get())), disposition);
    // The two questions ask about their own flag.
    QCOMPARE(int(flaggedRep->trashDispositionInManagedObjectContext(other.get())), 0);
}

// The lists are in the order in which the types are offered and are compared as a whole, so a type
// that is missing, added or moved makes a row fail.
void OGItemsPasteboardRepTest::writableTypes_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QStringList>("types");
    const QString items = OGItemsPboardType;
    const QStringList bookmarkTypes{
        WebURLsWithTitlesPasteboard::Type,        WebURLsWithTitlesPasteboard::MozillaURLType,
        WebURLsWithTitlesPasteboard::URIListType, OGItemsPasteboardRep::URLType,
        OGItemsPasteboardRep::UTF8StringType,     OGItemsPasteboardRep::StringType,
        OGItemsPasteboardRep::URLNameType};
    // The richest form comes first and plain text last; a program that takes the first type it
    // understands then gets the most formatting.
    const QStringList noteTypes =
        QStringList{OGItemsPasteboardRep::RTFDType, OGItemsPasteboardRep::RTFType, OGItemsPasteboardRep::HTMLType}
        + plainTextTypes();
    // A copy without items still offers the types of notes.
    QTest::newRow("no items") << QStringList{} << QStringList{items} + noteTypes;
    QTest::newRow("two notes") << QStringList{"note", "note"} << QStringList{items} + noteTypes;
    QTest::newRow("two bookmarks") << QStringList{"bookmark", "bookmark"} << QStringList{items} + bookmarkTypes;
    // With mixed kinds no common form for other programs is offered, just the list of items that
    // this program reads itself.
    QTest::newRow("a note and a bookmark") << QStringList{"note", "bookmark"} << QStringList{items};
    // A single PDF is offered as itself and also as a picture. An image has the picture types but
    // no PDF type.
    QTest::newRow("one PDF") << QStringList{"pdf"}
                             << QStringList{items, OGItemsPasteboardRep::PDFType, OGItemsPasteboardRep::TIFFType,
                                            OGItemsPasteboardRep::PNGType};
    // PDF and picture types each carry one document, so they are offered for one item and not for
    // two, unlike the types of notes and bookmarks.
    QTest::newRow("two PDFs") << QStringList{"pdf", "pdf"} << QStringList{items};
    QTest::newRow("one image") << QStringList{"image"}
                               << QStringList{items, OGItemsPasteboardRep::TIFFType, OGItemsPasteboardRep::PNGType};
    QTest::newRow("an image and a PDF") << QStringList{"image", "pdf"} << QStringList{items};
}

void OGItemsPasteboardRepTest::writableTypes()
{
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, types);
    QList<ObjectRef> items;
    for (const QString& kind : kinds) {
        // Any other name ends in the last branch and gives an image, so a new kind in the data
        // needs a branch of its own here.
        if (kind == QLatin1String("note"))
            items.append(note(QStringLiteral("text")));
        else if (kind == QLatin1String("bookmark"))
            items.append(bookmark(QStringLiteral("https://example.org/"), QStringLiteral("Example")));
        else if (kind == QLatin1String("pdf"))
            items.append(pdf());
        else
            items.append(image());
    }
    save();
    OGItemsMimeData pasteboard;
    OGItemsPasteboardRep::pasteboardRepWithItems(items, {})->writeToPasteboard(pasteboard, m_context.get());
    // Compares the offered types themselves; whether data can be made for them is checked in the
    // tests that follow.
    QCOMPARE(pasteboard.formats(), types);
}

void OGItemsPasteboardRepTest::textOfBookmarksAndNotes()
{
    // The middle bookmark has a name but no URL. It has to be left out altogether, without an
    // empty line in its place.
    auto first = bookmark(QStringLiteral("https://example.org/a"), QStringLiteral("A"));
    auto unnamed = bookmark(QString(), QStringLiteral("No URL"));
    auto second = bookmark(QStringLiteral("https://example.org/b"), QStringLiteral("B"));
    auto noteA = note(QStringLiteral("One"));
    // A note without text between two with text. The expected result has a single blank line
    // between One and Two.
    auto empty = note(QString());
    auto noteB = note(QStringLiteral("Two"));
    save();
    const auto bookmarks = OGItemsPasteboardRep::pasteboardRepWithItems({first, unnamed, second}, {});
    for (const QString& type : plainTextTypes())
        QCOMPARE(bookmarks->dataForType(type, m_context.get()),
                 QByteArray("https://example.org/a\nhttps://example.org/b"));
    const auto notes = OGItemsPasteboardRep::pasteboardRepWithItems({noteA, empty, noteB}, {});
    QCOMPARE(notes->dataForType(OGItemsPasteboardRep::StringType, m_context.get()), QByteArray("One\n\nTwo"));
    // Types that do not apply give nothing.
    QCOMPARE(notes->dataForType(OGItemsPasteboardRep::PDFType, m_context.get()), std::nullopt);
    QCOMPARE(notes->dataForType(QStringLiteral("application/x-unknown"), m_context.get()), std::nullopt);
}

void OGItemsPasteboardRepTest::richTextOfNotes()
{
    auto one = note(QStringLiteral("First note"));
    auto two = note(QStringLiteral("Second note"));
    save();
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems({one, two}, {});

    // Several notes become one document with a blank line between them. The flat RTFD data is read
    // back first on its own and then through pasting.
    const auto rtfd = rep->dataForType(OGItemsPasteboardRep::RTFDType, m_context.get());
    QVERIFY(rtfd);
    const auto read = RtfdPackage::readFlatData(*rtfd);
    QVERIFY_OK(read);
    QCOMPARE(read->text.string(), QStringLiteral("First note\n\nSecond note"));
    // A note made from our own copy holds the same text.
    OGItemsMimeData copy;
    // Carries the RTFD type alone, so the pasted note has to come from it and cannot fall back on
    // the list of items or on plain text.
    copy.setData(OGNote::RTFDPasteboardType, *rtfd);
    auto pasted = OGNote::insertNewNoteWithPasteboard(copy, m_context.get());
    QVERIFY(pasted);
    QCOMPARE(pasted->stringValue(), QStringLiteral("First note\n\nSecond note"));

    // RTF and HTML as tools we did not write read them.
    const auto rtf = rep->dataForType(OGItemsPasteboardRep::RTFType, m_context.get());
    QVERIFY(rtf);
    // Needs pandoc on the machine that runs the tests. It reads the RTF from its standard input
    // and writes plain text, which makes the blank line between the notes visible.
    const ProcessResult pandoc = runProcess(
        QStringLiteral("pandoc"),
        {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"), QStringLiteral("plain")}, {.input = *rtf});
    QVERIFY2(pandoc.ok(), pandoc.report().constData());
    // Trimmed because pandoc ends its output with a line break that is not part of the notes.
    QCOMPARE(QString::fromUtf8(pandoc.out).trimmed(), QStringLiteral("First note\n\nSecond note"));
    const auto html = rep->dataForType(OGItemsPasteboardRep::HTMLType, m_context.get());
    QVERIFY(html);
    const ProcessResult fromHtml =
        runProcess(QStringLiteral("pandoc"),
                   {QStringLiteral("-f"), QStringLiteral("html"), QStringLiteral("-t"), QStringLiteral("plain")},
                   {.input = *html});
    QVERIFY2(fromHtml.ok(), fromHtml.report().constData());
    // Looser than the check of the RTF: both texts have to be there, but the space between them is
    // not compared.
    QVERIFY2(fromHtml.out.contains("First note") && fromHtml.out.contains("Second note"), fromHtml.out.constData());
}

void OGItemsPasteboardRepTest::URLListsOfBookmarks()
{
    // The first URL has a letter outside ASCII, to show which forms keep it and which encode it.
    // The second bookmark has no title and is what the lists treat differently.
    auto first = bookmark(QStringLiteral("https://example.org/caf\u00e9"), QStringLiteral("Caf\u00e9"));
    auto nameless = bookmark(QStringLiteral("https://example.org/nameless"), QString());
    auto last = bookmark(QStringLiteral("https://example.org/last"), QStringLiteral("Last"));
    save();
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems({first, nameless, last}, {});
    auto* context = m_context.get();

    // Our list of URLs with titles holds the items that have both.
    const auto plist = PropertyList::fromData(*rep->dataForType(WebURLsWithTitlesPasteboard::Type, context));
    QVERIFY_OK(plist);
    // URLs and titles are matched by position, so a bookmark without a title has to be missing
    // from both lists. Left in one of them, it would shift the titles that follow onto the wrong
    // URLs.
    QCOMPARE(plist->toList().value(0).toStringList(), QStringList({QStringLiteral("https://example.org/caf\u00e9"),
                                                                   QStringLiteral("https://example.org/last")}));
    QCOMPARE(plist->toList().value(1).toStringList(),
             QStringList({QStringLiteral("Caf\u00e9"), QStringLiteral("Last")}));

    // The browsers' forms read back through the drop side's reader.
    OGItemsMimeData browser;
    // Carries the browser form alone, so the reader has no other list to take the titles from.
    browser.setData(WebURLsWithTitlesPasteboard::MozillaURLType,
                    *rep->dataForType(WebURLsWithTitlesPasteboard::MozillaURLType, context));
    const auto moz = WebURLsWithTitlesPasteboard::read(&browser);
    QVERIFY(moz);
    // The titled browser form leaves the nameless bookmark out as well.
    QCOMPARE(moz->titles, QStringList({QStringLiteral("Caf\u00e9"), QStringLiteral("Last")}));
    // The URI list has no titles, so the nameless bookmark is in it. The é is written as its UTF-8
    // bytes, %C3%A9, and each line ends in CRLF, the last one too.
    QCOMPARE(
        *rep->dataForType(WebURLsWithTitlesPasteboard::URIListType, context),
        QByteArray("https://example.org/caf%C3%A9\r\nhttps://example.org/nameless\r\nhttps://example.org/last\r\n"));

    // The classic flavours carry the last item.
    QCOMPARE(*rep->dataForType(OGItemsPasteboardRep::URLType, context), QByteArray("https://example.org/last"));
    QCOMPARE(*rep->dataForType(OGItemsPasteboardRep::URLNameType, context), QByteArray("Last"));
    // The last item has no URL here. The result has to be nothing at all and not the URL of an
    // earlier item, which would pass for the last one's.
    const auto unnamedLast =
        OGItemsPasteboardRep::pasteboardRepWithItems({first, bookmark({}, QStringLiteral("x"))}, {});
    save();
    QCOMPARE(unnamedLast->dataForType(OGItemsPasteboardRep::URLType, context), std::nullopt);
}

void OGItemsPasteboardRepTest::PDFAndImages()
{
    auto paper = pdf();
    auto photo = image();
    save();
    auto* context = m_context.get();
    const auto pdfRep = OGItemsPasteboardRep::pasteboardRepWithItems({paper}, {});
    // The PDF is handed over byte for byte and not written anew.
    QCOMPARE(*pdfRep->dataForType(OGItemsPasteboardRep::PDFType, context), m_pdf);
    // The PDF's page as a picture, at the page's size in points (A6: 298 x 420).
    for (const QString& type : {OGItemsPasteboardRep::TIFFType, OGItemsPasteboardRep::PNGType}) {
        // Made from the same PDF for both picture types, so the size has to agree in both.
        const auto bytes = pdfRep->dataForType(type, context);
        QVERIFY2(bytes, qPrintable(type));
        QImage picture;
        QVERIFY(picture.loadFromData(*bytes, type == OGItemsPasteboardRep::TIFFType ? "tiff" : "png"));
        // A6 is 105 by 148 mm, and at 72 points to 25.4 mm that is about 297.6 by 419.5. One pixel
        // of difference is allowed, so rounding up and rounding down both pass.
        QVERIFY2(qAbs(picture.width() - 298) <= 1 && qAbs(picture.height() - 420) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())));
    }

    // The JPEG image re-encoded for programs that paste TIFF or PNG.
    const auto imageRep = OGItemsPasteboardRep::pasteboardRepWithItems({photo}, {});
    // A picture is not wrapped in a PDF, in line with the types offered for a single image.
    QCOMPARE(imageRep->dataForType(OGItemsPasteboardRep::PDFType, context), std::nullopt);
    const auto tiff = imageRep->dataForType(OGItemsPasteboardRep::TIFFType, context);
    // A TIFF file starts with II and 42 in little-endian order or with MM and 42 in big-endian
    // order, and either is fine. The length 4 is given because the marks contain a NUL, where a
    // plain string would end.
    QVERIFY(tiff && (tiff->startsWith(QByteArray("II*\0", 4)) || tiff->startsWith(QByteArray("MM\0*", 4))));
    const auto png = imageRep->dataForType(OGItemsPasteboardRep::PNGType, context);
    QVERIFY(png && png->startsWith("\x89PNG"));
    QImage decoded;
    QVERIFY(decoded.loadFromData(*png, "png"));
    // The encoding must not scale the picture: 8 by 4 pixels went in and have to come out.
    QCOMPARE(decoded.size(), QSize(8, 4));
}

// Another program can put anything under our type. hasRep says whether the data counts as a copy
// at all, which needs a dictionary at the top; resolved says how many items are found in it.
void OGItemsPasteboardRepTest::wrongShapes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("hasRep");
    QTest::addColumn<int>("resolved");
    // Turns a value into XML data. XML is used so that the placeholder for the uuid stays readable
    // text which the test can replace.
    const auto plist = [](const QVariant& value) {
        return PropertyList::toData(value, PropertyList::Format::XML).value();
    };
    QTest::newRow("not a property list") << QByteArray("items, please") << false << 0;
    QTest::newRow("an array") << plist(QVariantList{QStringLiteral("x")}) << false << 0;
    // A dictionary without any list is still a copy, just one that leads to no items.
    QTest::newRow("empty dictionary") << plist(QVariantMap{}) << true << 0;
    // The placeholder becomes the uuid of a real item, so a reader that took the bare string for a
    // list of one would find it. The expected 0 requires a list.
    QTest::newRow("uuid list is a string")
        << plist(QVariantMap{{QStringLiteral("itemsByUUID"), QStringLiteral("@UUID@")}}) << true << 0;
    // The number and the dictionary in the list are passed over, and the good uuid between them
    // still leads to its item, so the count is 1.
    QTest::newRow("uuid list with strays") << plist(
        QVariantMap{{QStringLiteral("itemsByUUID"), QVariantList{42, QStringLiteral("@UUID@"), QVariantMap{}}}})
                                           << true << 1;
    // A well-formed ID from a store that is not open, a text that is no URI and a number: none
    // leads to an item, and none makes the whole copy unreadable.
    QTest::newRow("object IDs of another store and garbage")
        << plist(QVariantMap{{QStringLiteral("itemsByObjectID"),
                              QVariantList{QStringLiteral("x-coredata://00000000-0000-0000-0000-000000000000/Note/p1"),
                                           QStringLiteral("not a uri"), 7}}})
        << true << 0;
}

void OGItemsPasteboardRepTest::wrongShapes()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, hasRep);
    QFETCH(int, resolved);
    auto item = note(QStringLiteral("present"));
    save();
    OGItemsMimeData pasteboard;
    // The uuid is known once the note exists, so it is put in here rather than in the data rows.
    // An XML list stores no lengths, so a replacement longer than the placeholder does no harm.
    pasteboard.setData(OGItemsPboardType, QByteArray(data).replace("@UUID@", item->uuid().toUtf8()));
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithPasteboard(&pasteboard);
    QCOMPARE(bool(rep), hasRep);
    if (rep) {
        QCOMPARE(rep->itemsInManagedObjectContext(m_context.get()).size(), resolved);
        // None of the rows holds a list of collections, and a missing list has to read as an empty
        // one.
        QCOMPARE(rep->collectionsInManagedObjectContext(m_context.get()).size(), 0);
    }
    // A clipboard without our type has to give no representation, which differs from one with an
    // empty dictionary.
    OGItemsMimeData empty;
    QVERIFY(!OGItemsPasteboardRep::pasteboardRepWithPasteboard(&empty));
}

// Follows one copy through three stages: no context provided yet, a context in place, and the
// context gone again. The log shows which types were really asked of the converter, and when.
void OGItemsPasteboardRepTest::promisedOnlyWhenAskedAndNeverAfterClose()
{
    auto one = bookmark(QStringLiteral("https://example.org/1"), QStringLiteral("One"));
    auto two = bookmark(QStringLiteral("https://example.org/2"), QStringLiteral("Two"));
    save();
    LogCapture log(QStringLiteral("varnoth.interchange.debug=true"));
    // Lists the types asked for so far, in order. The messages have the form "Items pasteboard
    // asked for" and then the type; split at spaces, those words are fields 0 to 3, so the type
    // starts at field 4.
    const auto asked = [&log] {
        QStringList types;
        for (const LoggedLine& line : log.lines())
            if (line.message.startsWith(QLatin1String("Items pasteboard asked for")))
                types.append(line.message.section(QLatin1Char(' '), 4));
        return types;
    };

    OGItemsMimeData pasteboard;
    OGItemsPasteboardRep::pasteboardRepWithItems({one, two}, {})->writeToPasteboard(pasteboard, m_context.get());
    // Asking which types there are must not make any data, or a copy would cost the conversion to
    // all of them. The empty log right after these two checks shows that.
    QVERIFY(pasteboard.hasText());
    QVERIFY(pasteboard.hasFormat(WebURLsWithTitlesPasteboard::MozillaURLType));
    QCOMPARE(asked(), QStringList());

    // No application context installed yet: nothing, however often asked.
    QCOMPARE(pasteboard.data(OGItemsPasteboardRep::StringType), QByteArray());
    // (Qt reads a URI list for missing text: what it asks then is its own.)
    const qsizetype askedBefore = asked().size();
    ManagedObjectContext* mainContext = m_context.get();
    // The provider refers to the local variable and does not copy it, so setting the variable to
    // null later has the effect of the library closing. The same mime data can now deliver, since
    // it asks for the context at the time of the request.
    m_services.install(&OGItemsPasteboardRepConverter::setMainContextProvider, [&mainContext] { return mainContext; });
    QCOMPARE(pasteboard.data(OGItemsPasteboardRep::UTF8StringType),
             QByteArray("https://example.org/1\nhttps://example.org/2"));
    // As with any list of bookmarks, the single URL is that of the last one.
    QCOMPARE(pasteboard.data(OGItemsPasteboardRep::URLType), QByteArray("https://example.org/2"));
    // The property list is served as set, without the converter.
    QVERIFY(OGItemsPasteboardRep::pasteboardRepWithPasteboard(&pasteboard));
    // Two requests and no third: reading our own list in between was answered from the stored
    // data.
    QCOMPARE(asked().mid(askedBefore),
             QStringList({OGItemsPasteboardRep::UTF8StringType, OGItemsPasteboardRep::URLType}));
    // Qt's own reading of text gets the same.
    QCOMPARE(pasteboard.text(), QStringLiteral("https://example.org/1\nhttps://example.org/2"));

    // The library closed: the clipboard still lists the types but gives nothing.
    mainContext = nullptr;
    // The types were fixed when the copy was made and stay listed, so a program may still ask. It
    // then has to get empty data, not a use of the context that is gone.
    QVERIFY(pasteboard.hasText());
    QCOMPARE(pasteboard.data(OGItemsPasteboardRep::StringType), QByteArray());
}

VARNOTH_TEST_MAIN(OGItemsPasteboardRepTest)
#include "tst_OGItemsPasteboardRep.moc"
