/*
 * Checks the behaviour that all kinds of item share: kind numbers and names, dates, tags, folders,
 * trash, label, links, export names and metadata. Most tests insert through an
 * OGManagedObjectContext, which fills in dates, kind and uuid, while one uses a plain
 * ManagedObjectContext to show that incoming objects are left as they are. Where the stored value
 * matters, the item is saved and read again through a fresh context. The repair tests write a
 * wrong value by key and watch what save does with it, which depends on a switch in the
 * environment that cleanup has to take back.
 */
#include "CaptureLog.h"
#include "LibraryStack.h"

#include "model/OGItem.h"
#include "model/OGLabel.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/objectstore/FetchRequest.h"
#include "support/DebugRuntimeServices.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

using namespace objectstore;

namespace {

} // namespace

// Qt Test runs the private slots in the order declared, and a slot whose name ends in _data
// supplies the rows for the slot named without it.
class OGItemTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void kinds_data();
    void kinds();
    void insertionStampsDates();
    void incomingObjectsKeepTheirValues();
    void settersStampModificationDate();
    void copyingKeepsDatesAndCollections();
    void denormalisedTagFlag();
    void trash();
    void repairsInconsistencies_data();
    void repairsInconsistencies();
    void inconsistenciesFailWithSwitch();
    void itemLink();
    void exportFilename_data();
    void exportFilename();
    void metadataDictionary();
    void labelByObjectID();

private:
    // Inserts through m_context, so the item is stamped as a local one. A Note serves wherever the
    // kind does not matter.
    std::shared_ptr<OGItem> newItem(const QString& entity = QStringLiteral("Note"))
    {
        return std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(entity));
    }
    // Uses a plain context, the class that stamps nothing on insertion, and reads by object ID
    // from the shared coordinator. The item must have been saved, and an object from an earlier
    // call loses its context when m_fresh is replaced.
    std::shared_ptr<OGItem> reloaded(const std::shared_ptr<OGItem>& item)
    {
        m_fresh = std::make_unique<ManagedObjectContext>(m_stack.coordinator);
        return std::dynamic_pointer_cast<OGItem>(*m_fresh->existingObjectWithID(item->objectID()));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Lets a test start the debug runtime afresh, so that it takes notice of a changed
    // environment.
    DebugRuntimeServices m_debugRuntime;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<ManagedObjectContext> m_fresh;
};

void OGItemTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGItemTest::cleanup()
{
    m_fresh.reset();
    m_context.reset();
    m_stack.close();
    // The variable goes before the relaunch, so that the new runtime starts without the switch. In
    // the other order the switch would outlast the test that set it, and later saves could fail
    // instead of repairing.
    qunsetenv("OGFailOnRecoverableValidationErrors");
    m_debugRuntime.relaunch();
}

// Each kind of item: its number, entity, name, metadata stub type and the
// file a new item named "Item" exports to.
void OGItemTest::kinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("kindString");
    QTest::addColumn<QString>("stubType");
    QTest::addColumn<QString>("exportedAs");
    // The + binds tighter than <<, so each row receives the joined text as one column.
    const QString prefix = QStringLiteral("com.orlenwick.varnoth4.");
    QTest::newRow("note") << 1000 << "Note"
                          << "Note" << prefix + "varnothnote"
                          << "Item.txt";
    QTest::newRow("pdf") << 1001 << "PDFArchive"
                         << "PDF Archive" << prefix + "varnothpdfarchive"
                         << "Item.pdf";
    QTest::newRow("web archive") << 1002 << "WebArchive"
                                 << "Web Archive" << prefix + "varnothwebarchive"
                                 << "Item.webarchive";
    // An image's extension follows its type (tst_OGImageArchive).
    QTest::newRow("image") << 1003 << "ImageArchive"
                           << "Image" << prefix + "varnothimage"
                           << "Item";
    QTest::newRow("password") << 3000 << "Password"
                              << "Password" << prefix + "varnothpassword"
                              << "Item.txt";
    QTest::newRow("serial") << 3001 << "SerialNumber"
                            << "Serial Number" << prefix + "varnothserialnumber"
                            << "Item.txt";
    // Text while no clipping writer is installed (tst_OGWebBookmark).
    QTest::newRow("bookmark") << 3002 << "WebBookmark"
                              << "Bookmark" << prefix + "varnothbookmark"
                              << "Item.txt";
    // 2000 and 0 belong to no entity. The lookup then answers with an empty string, and kinds
    // stops there because there is nothing to insert.
    QTest::newRow("none") << 2000 << ""
                          << ""
                          << ""
                          << "";
    QTest::newRow("zero") << 0 << ""
                          << ""
                          << ""
                          << "";
}

void OGItemTest::kinds()
{
    QFETCH(int, kind);
    QFETCH(QString, entity);
    QFETCH(QString, kindString);
    QFETCH(QString, stubType);
    QFETCH(QString, exportedAs);
    QCOMPARE(OGItem::entityNameForKind(kind), entity);
    if (entity.isEmpty())
        return;
    // The mapping must hold both ways: 1001 gives PDFArchive, and PDFArchive gives 1001.
    QCOMPARE(OGItem::kindForEntityName(entity), kind);
    auto item = newItem(entity);
    QVERIFY(item);
    QCOMPARE(item->kind(), kind);
    QCOMPARE(item->kindString(), kindString);
    QCOMPARE(item->metadataStubType(), stubType);
    // The metadata names the kind by the same string as the stub type, so the two must change
    // together.
    QCOMPARE(item->metadataDictionary().value(QStringLiteral("itemKind")).toString(), stubType);
    item->setName(QStringLiteral("Item"));
    QCOMPARE(item->exportFilename(), exportedAs);
    QVERIFY_OK(m_context->save());
    // Reading the kind in another context shows that the number was stored and not just set on the
    // object in memory.
    QCOMPARE(reloaded(item)->kind(), kind);
}

void OGItemTest::insertionStampsDates()
{
    auto item = newItem();
    QVERIFY(item->dateCreated().isValid());
    // The two dates must be exactly equal, which two separate readings of the clock would not
    // guarantee.
    QCOMPARE(item->dateModified(), item->dateCreated());
    QVERIFY(!item->uuid().isEmpty());
    QVERIFY(!item->dateTrashed().isValid());
}

void OGItemTest::incomingObjectsKeepTheirValues()
{
    // Sync inserts through plain contexts: no dates, no kind, no stamping.
    ManagedObjectContext plain(m_stack.coordinator);
    // The class of the context makes the difference: the same entity inserted here counts as
    // incoming, while newItem gives a stamped one.
    auto item = std::dynamic_pointer_cast<OGItem>(plain.insertNewObject("Note"));
    QVERIFY(item->isIncomingCloudObject());
    QVERIFY(!item->dateCreated().isValid());
    QCOMPARE(item->kind(), 0);
    const QDateTime given = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
    // A given date far from the present, so a stamp made by setName would show at once.
    item->setValue(u"dateModified", given);
    item->setName("from another machine");
    QCOMPARE(item->dateModified(), given);
    // The flag is set, but no trash date is made up for an incoming object.
    item->setInTrash(true);
    QVERIFY(!item->dateTrashed().isValid());
}

void OGItemTest::settersStampModificationDate()
{
    auto item = newItem();
    // Three days back, so any new stamp is later without waiting for the clock to move. The date
    // is put back before each setter, so every setter has to prove its own stamp.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    item->setValue(u"dateModified", old);
    item->setName("renamed");
    QVERIFY(item->dateModified() > old);
    item->setValue(u"dateModified", old);
    item->setComments("text");
    QVERIFY(item->dateModified() > old);
    item->setValue(u"dateModified", old);
    item->setFlagged(true);
    QVERIFY(item->dateModified() > old);
}

void OGItemTest::copyingKeepsDatesAndCollections()
{
    auto source = newItem();
    source->setName("original");
    source->setTagNames({"copied"});
    auto label = std::dynamic_pointer_cast<OGLabel>(m_context->insertNewObject("Label"));
    source->setLabel(label);
    // Moved far into the past, because two items made within the same millisecond could otherwise
    // share a creation date and spoil the comparison below.
    source->setValue(u"dateCreated", QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    auto copy = newItem();
    // Taken before the copy, which changes name, tags and label and still must not count as a
    // modification.
    const QDateTime copyModified = copy->dateModified();
    copy->copyPropertiesFromObject(*source);
    QCOMPARE(copy->name(), QStringLiteral("original"));
    QCOMPARE(copy->dateModified(), copyModified);
    QVERIFY(copy->dateCreated() != source->dateCreated());
    QCOMPARE(copy->tagNames(), QStringList{"copied"});
    QVERIFY(copy->hasTags());
    // Both items are in one context, so the copy refers to the very same label object and not to a
    // duplicate.
    QCOMPARE(copy->label(), label);
    QVERIFY(copy->uuid() != source->uuid());
}

void OGItemTest::denormalisedTagFlag()
{
    auto item = newItem();
    QVERIFY(!item->hasTags());
    item->setTagNames({"a", "b"});
    QVERIFY(item->hasTags());
    // A copy of the set, as the loop takes tags off the item while walking it. It also supplies
    // the tags put back afterwards.
    const auto tags = item->tags();
    for (const auto& tag : tags)
        item->removeTagsObject(tag);
    QVERIFY(!item->hasTags());
    item->addTags(tags);
    QVERIFY(item->hasTags());
    // Intersecting with an empty set removes every tag, and the flag has to follow this bulk
    // change as it follows single removals.
    item->intersectTags({});
    QVERIFY(!item->hasTags());
}

void OGItemTest::trash()
{
    auto item = newItem();
    auto one = m_context->insertNewObject("FolderCollection");
    auto two = m_context->insertNewObject("FolderCollection");
    item->addFolderCollectionsObject(one);
    item->addFolderCollectionsObject(two);
    item->setTagNames({"stays"});
    item->setFlagged(true);
    QVERIFY(item->hasFolderCollections());

    // Trashing takes the item out of both folders and clears the flag that mirrors them, while
    // tags and the flagged mark stay.
    item->setInTrash(true);
    QVERIFY(item->isInTrash());
    QVERIFY(item->folderCollections().isEmpty());
    QVERIFY(!item->hasFolderCollections());
    const QDateTime trashed = item->dateTrashed();
    QVERIFY(trashed.isValid());
    QVERIFY(item->hasTags());
    QVERIFY(item->isFlagged());

    // The same value again changes nothing, not even the date: set again
    // once the clock has moved on.
    QTRY_VERIFY(QDateTime::currentDateTimeUtc() > trashed);
    // Without the wait a wrongly repeated stamp could fall on the same millisecond and pass
    // unnoticed.
    item->setInTrash(true);
    QCOMPARE(item->dateTrashed(), trashed);

    // Taking the item out of the trash clears the date but does not bring the two folders back.
    item->setInTrash(false);
    QVERIFY(!item->dateTrashed().isValid());
    QVERIFY(item->folderCollections().isEmpty());
    QVERIFY_OK(m_context->save());
}

void OGItemTest::repairsInconsistencies_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("wrong");
    QTest::addColumn<QVariant>("repaired");
    QTest::addColumn<QString>("logLine");
    // Every row starts from a new Note, whose right kind is 1000. The 3000 written here belongs to
    // Password in the kinds table.
    QTest::newRow("kind") << "kind" << QVariant(3000) << QVariant(1000)
                          << "OGItem kind is inconsistent. Expected value 1000, actual value is 3000.";
    // An absent kind is reported as 0 in the log.
    QTest::newRow("kind missing") << "kind" << QVariant() << QVariant(1000)
                                  << "OGItem kind is inconsistent. Expected value 1000, actual value is 0.";
    // The new item has no tags, so the right value is false. The log prints the booleans as 0 and
    // 1.
    QTest::newRow("hasTags") << "hasTags" << QVariant(true) << QVariant(false)
                             << "hasTags is inconsistent. Expected value 0, actual value is 1.";
    QTest::newRow("hasFolderCollections")
        << "hasFolderCollections" << QVariant(true) << QVariant(false)
        << "hasFolderCollections is inconsistent. Expected value 0, actual value is 1.";
}

void OGItemTest::repairsInconsistencies()
{
    QFETCH(QString, key);
    QFETCH(QVariant, wrong);
    QFETCH(QVariant, repaired);
    QFETCH(QString, logLine);
    auto item = newItem();
    item->setValue(key, wrong);
    // Writing by key neither corrects nor refuses the value, so the repair can only come from the
    // save.
    QCOMPARE(item->value(key), wrong);
    bool saved = false;
    // The runtime decides where standard error goes when it is first asked: ask before capturing.
    (void)OGDebugRuntime::sharedRuntime();
    // The result is carried out in saved, because captureLog hands back the log, and a QVERIFY
    // inside the lambda would return from the lambda only.
    const QString log = captureLog([&] { saved = m_context->save().has_value(); });
    QVERIFY(saved);
    QCOMPARE(reloaded(item)->value(key), repaired);
    QVERIFY2(log.contains(logLine), qPrintable(log));
}

void OGItemTest::inconsistenciesFailWithSwitch()
{
    // The runtime takes up the switch when it starts, so the variable is set first and the
    // relaunch follows.
    qputenv("OGFailOnRecoverableValidationErrors", "YES");
    m_debugRuntime.relaunch();
    QVERIFY(OGDebugRuntime::sharedRuntime().failOnRecoverableValidationErrors());
    auto item = newItem();
    // The same sort of mismatch that is repaired without the switch now makes the save fail. Once
    // the kind is put right the context saves as usual.
    item->setValue(u"kind", 3001);
    auto saved = m_context->save();
    QVERIFY(!saved);
    QCOMPARE(saved.error().domain(), QStringLiteral("NSCocoaErrorDomain"));
    QCOMPARE(saved.error().code(), 1550);
    item->setKind(1000);
    QVERIFY_OK(m_context->save());
}

void OGItemTest::itemLink()
{
    auto item = newItem();
    // A fixed uuid in capitals, as the link carries it where a URL has its host. QUrl lowers the
    // case of a host, so comparing two URLs cannot show a change of case, while the comparison of
    // URIString can.
    item->setUuid("0A1B2C3D-0000-4000-8000-00000000ABCD");
    QCOMPARE(item->URIRepresentation(), QUrl("x-varnoth-item://0A1B2C3D-0000-4000-8000-00000000ABCD"));
    QCOMPARE(item->URIRepresentation().scheme(), QStringLiteral("x-varnoth-item"));
    QCOMPARE(item->URIString(), QStringLiteral("x-varnoth-item://0A1B2C3D-0000-4000-8000-00000000ABCD"));
}

void OGItemTest::exportFilename_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filename");
    QTest::newRow("plain") << "PDFArchive"
                           << "Report"
                           << "Report.pdf";
    // An empty name is replaced before the extension is added.
    QTest::newRow("untitled") << "PDFArchive"
                              << ""
                              << "untitled.pdf";
    // The check for an existing extension ignores case, so this does not become Report.PDF.pdf.
    QTest::newRow("has extension other case") << "PDFArchive"
                                              << "Report.PDF"
                                              << "Report.PDF";
    // Slash and colon each turn into a hyphen, which keeps the name a single path component: a/b:c
    // gives a-b-c.
    QTest::newRow("slash and colon") << "PDFArchive"
                                     << "a/b:c"
                                     << "a-b-c.pdf";
    QTest::newRow("empty note is plain text") << "Note"
                                              << "Letter"
                                              << "Letter.txt";
}

void OGItemTest::exportFilename()
{
    QFETCH(QString, entity);
    QFETCH(QString, name);
    QFETCH(QString, filename);
    auto item = newItem(entity);
    item->setName(name);
    QCOMPARE(item->exportFilename(), filename);
}

void OGItemTest::metadataDictionary()
{
    auto item = newItem();
    item->setName("Plain");
    auto metadata = item->metadataDictionary();
    // The tags key is there even with no tags, whereas label and comments are left out while they
    // are unset.
    QCOMPARE(metadata.value("tags").toStringList(), QStringList{});
    QVERIFY(metadata.contains("tags"));
    QVERIFY(!metadata.contains("label"));
    QCOMPARE(metadata.value("itemKind").toString(), QStringLiteral("com.orlenwick.varnoth4.varnothnote"));
    QCOMPARE(metadata.value("name").toString(), QStringLiteral("Plain"));
    QCOMPARE(metadata.value("kind").toInt(), 1000);
    // The value has to be a real bool, as an integer 0 would be another type to a reader of the
    // dictionary.
    QCOMPARE(metadata.value("inTrash").metaType(), QMetaType::fromType<bool>());
    QVERIFY(!metadata.contains("guid"));
    QVERIFY(!metadata.contains("hasTags"));
    QVERIFY(!metadata.contains("comments"));
    QVERIFY(metadata.contains("uuid"));

    auto label = std::dynamic_pointer_cast<OGLabel>(m_context->insertNewObject("Label"));
    label->setName("Red");
    item->setLabel(label);
    item->setTagNames({"b", "A"});
    // The dictionary is a snapshot, so it has to be asked for again after the changes. Tags come
    // out sorted: set as b, A they read A, b.
    metadata = item->metadataDictionary();
    QCOMPARE(metadata.value("label").toString(), QStringLiteral("Red"));
    QCOMPARE(metadata.value("tags").toStringList(), (QStringList{"A", "b"}));
}

void OGItemTest::labelByObjectID()
{
    auto label = std::dynamic_pointer_cast<OGLabel>(m_context->insertNewObject("Label"));
    label->setName("Blue");
    auto item = newItem();
    // Saved first, so the IDs and URIs used below belong to stored objects.
    QVERIFY_OK(m_context->save());

    // The setter takes an object ID or its URI. A null variant or text that is no ID clears the
    // label instead of keeping the old one.
    item->setLabelObjectID(QVariant::fromValue(label->objectID()));
    QCOMPARE(item->label(), label);
    QCOMPARE(*item->labelObjectID(), label->objectID());
    item->setLabelObjectID(QVariant());
    QVERIFY(!item->label());
    item->setLabelObjectID(label->objectID().uri());
    QCOMPARE(item->label(), label);
    item->setLabelObjectID(QStringLiteral("not an id"));
    QVERIFY(!item->label());

    // The URI of a deleted label clears the label.
    const QUrl uri = label->objectID().uri();
    item->setLabel(label);
    m_context->deleteObject(label);
    QVERIFY_OK(m_context->save());
    item->setLabelObjectID(uri);
    QVERIFY(!item->label());
}

VARNOTH_TEST_GUILESS_MAIN(OGItemTest)
#include "tst_OGItem.moc"
