/*
 * Checks how collections behave on a real library file: kinds and priorities, links, custom and
 * class icons, presence in the drop dock, folder membership and the scripting commands. init()
 * gives each test a new library with one context and cleanup() closes them; tests change objects
 * in that context, save, and often read them back through a second context on the same coordinator
 * to see what was stored. The drop dock choice is the exception: it waits in the object until the
 * save and then goes to the user defaults, where another process can change it too.
 */
#include "LibraryStack.h"

#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGTagCollection.h"

#include "foundation/OGDebugRuntime.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/FetchRequest.h"
#include "support/CoreServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// A folder collection that may not carry an icon of its own, standing for
// the kinds of collection that refuse one.
class LockedIconCollection : public OGFolderCollection
{
public:
    // The refusal shows up at different moments: setCustomIcon() accepts the image and the save
    // then fails, while the scripting setter turns it down at once.
    bool canEditIcon() const override { return false; }
};

// Paints the top left quarter blue on a red ground, so a pixel taken from a scaled copy tells
// which part of the picture it came from.
QImage filledImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::blue);
    return image;
}

// Asks the reader for the size of the encoded image, so the stored bytes are measured and not an
// image the collection may still hold in memory.
QSize storedImageSize(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.size();
}

} // namespace

class OGCollectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void kindsAndSortPriorities_data();
    void kindsAndSortPriorities();
    void collectionLink();
    void customIconSizes_data();
    void customIconSizes();
    void customIconSurvivesReopenAndFollowsItsData();
    void undecodableIconFallsBackToClassIcon();
    void classIconsKeepOnlyWhatTheProviderDrew_data();
    void classIconsKeepOnlyWhatTheProviderDrew();
    void iconValidation();
    void dropDockDefaults_data();
    void dropDockDefaults();
    void dropDockChangeWrittenOnlyAfterSave();
    void copyingKeepsItemsAndDropDock();
    void folderItemsFollowItemFlags();
    void scriptAddRefusesTrashedItems();
    void scriptingPermissions();

private:
    // Valid once init() has made the directory for the current test.
    QString path() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // Inserts the folder into m_context without saving it. The object's class is the one the
    // registry holds at that moment, which iconValidation and scriptingPermissions use to obtain a
    // folder that refuses icons.
    std::shared_ptr<OGFolderCollection> newFolder(const QString& name)
    {
        auto folder =
            std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject(OGFolderCollection::EntityName));
        folder->setName(name);
        return folder;
    }
    std::shared_ptr<OGNote> newNote(const QString& name)
    {
        auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
        note->setName(name);
        return note;
    }
    void save(ManagedObjectContext& context)
    {
        auto saved = context.save();
        QVERIFY_OK(saved);
    }
    // Answers with the list in effect, which may come from the registered defaults. Whether a list
    // has really been written is a separate question, answered by persistentContains().
    QStringList hiddenInDropDock() const
    {
        return UserDefaults::standardUserDefaults().stringArrayForKey(OGCollection::DropDockHiddenCollectionsKey);
    }

    // Members are destroyed in reverse order, so the context goes before the stack it works on,
    // and the stack before the directory that holds its files. Held by pointer so that init() can
    // replace it for each test.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lives as long as the test object, unlike m_dir, because the environment is pointed at it
    // just once.
    QTemporaryDir m_config;
    LibraryStack m_stack;
    std::optional<DefaultsServices> m_defaults;
    std::unique_ptr<OGManagedObjectContext> m_context;
};

// Runs once, before the first init() asks for the path of the defaults file. Setting the variable
// first keeps the tests out of the real settings of whoever runs them.
void OGCollectionTest::initTestCase()
{
    OGDebugRuntime::sharedRuntime();
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

// The defaults file goes before the services are rebuilt, so that a drop dock list saved by one
// test does not reach the next. The directory has to exist before the stack opens a file in it,
// and the context needs the coordinator of the opened stack.
void OGCollectionTest::init()
{
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_defaults.emplace();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(path()));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

// The context works on the stack's coordinator, so it has to go before the stack closes.
void OGCollectionTest::cleanup()
{
    m_context.reset();
    m_stack.close();
}

// The values place the Library first and the Trash last, with smart and tag collections ahead of
// folders. Kind 42 belongs to no known collection and must get 0, the same as a folder.
void OGCollectionTest::kindsAndSortPriorities_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("priority");
    QTest::newRow("library") << 2 << -100;
    QTest::newRow("trash") << 3 << 100;
    QTest::newRow("folder") << 4 << 0;
    QTest::newRow("smart") << 5 << -90;
    QTest::newRow("tag") << 6 << -80;
    QTest::newRow("unknown") << 42 << 0;
}

void OGCollectionTest::kindsAndSortPriorities()
{
    QFETCH(int, kind);
    QFETCH(int, priority);
    QCOMPARE(OGCollection::defaultSortPriorityForKind(kind), priority);

    // Independent of the row: a real folder has to report the kind and priority that the static
    // function gives for kind 4.
    auto folder = newFolder(QStringLiteral("Projects"));
    QCOMPARE(folder->kind(), 4);
    QCOMPARE(folder->sortPriority(), 0);
    QVERIFY(!folder->isBuiltIn());
    QVERIFY(!folder->isHidden());
    QCOMPARE(folder->entityName(), QStringLiteral("FolderCollection"));
}

// Follows a link both ways: the uuid becomes the link and comes back out of it unchanged. A link
// with another scheme gives an empty string, so an item's link cannot be taken for a collection's.
void OGCollectionTest::collectionLink()
{
    auto folder = newFolder(QStringLiteral("Projects"));
    folder->setUuid(QStringLiteral("AB12CD34-0000-4000-8000-00000000ABCD"));
    QCOMPARE(folder->URIString(), QStringLiteral("x-varnoth-collection://AB12CD34-0000-4000-8000-00000000ABCD"));
    QCOMPARE(folder->URIRepresentation().scheme(), QStringLiteral("x-varnoth-collection"));
    QCOMPARE(OGCollection::uuidFromURIString(folder->URIString()), folder->uuid());
    QCOMPARE(OGCollection::uuidFromURIString(QStringLiteral("x-varnoth-item://AB")), QString());
    // A new collection gets its own uuid.
    QVERIFY(!newFolder(QStringLiteral("Other"))->uuid().isEmpty());
}

// Images are scaled down to fit within 256 by 256 and are not enlarged. For the wide row the
// factor is 256 / 1024, a quarter, so 1024 by 512 becomes 256 by 128.
void OGCollectionTest::customIconSizes_data()
{
    QTest::addColumn<QSize>("given");
    QTest::addColumn<QSize>("stored");
    QTest::newRow("large square scaled") << QSize(1024, 1024) << QSize(256, 256);
    QTest::newRow("small square kept") << QSize(128, 128) << QSize(128, 128);
    QTest::newRow("exact limit kept") << QSize(256, 256) << QSize(256, 256);
    QTest::newRow("wide keeps proportions") << QSize(1024, 512) << QSize(256, 128);
}

void OGCollectionTest::customIconSizes()
{
    QFETCH(QSize, given);
    QFETCH(QSize, stored);
    auto folder = newFolder(QStringLiteral("Icons"));
    folder->setCustomIcon(filledImage(given.width(), given.height()));
    const QByteArray data = folder->value(u"customIconData").toByteArray();
    // These eight bytes are the PNG signature, so whatever image was given is kept in encoded form
    // as PNG.
    QVERIFY(data.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(storedImageSize(data), stored);
    QCOMPARE(folder->customIcon().size(), stored);
    // Just the width is compared, as the wide row need not give a square icon.
    QCOMPARE(folder->iconForSize(OGCollection::SmallIconSize).width(), 16);
    QCOMPARE(folder->icon().width(), 32);
    // A size that is not one of the icon sizes gives a null image instead of a scaled one.
    QVERIFY(folder->iconForSize(7).isNull());

    // An empty image stands for no custom icon: the data itself is removed, and icon() goes back
    // to the picture shared by all folders.
    folder->setCustomIcon({});
    QVERIFY(folder->value(u"customIconData").isNull());
    QVERIFY(folder->customIcon().isNull());
    QCOMPARE(folder->icon(), OGFolderCollection::folderIconForSize(OGCollection::LargeIconSize));
}

void OGCollectionTest::customIconSurvivesReopenAndFollowsItsData()
{
    auto folder = newFolder(QStringLiteral("Icons"));
    int iconNotices = 0;
    // The test sets the custom icon but observes icon, so the change has to be passed on to the
    // value derived from it. It must come once, carrying the picture already scaled from 64 to 32
    // pixels.
    auto token = folder->observe(u"icon", [&](const KeyValueChange& change) {
        ++iconNotices;
        QCOMPARE(change.newValue.value<QImage>().size(), QSize(32, 32));
    });
    folder->setCustomIcon(filledImage(64, 64));
    QCOMPARE(iconNotices, 1);
    // The observer refers to a local variable, so it is taken off before the test moves on.
    folder->removeObserver(token);
    const QImage small = folder->iconForSize(OGCollection::SmallIconSize);
    save(*m_context);

    // A second context builds its own object from the stored data, so the icon seen there cannot
    // be the one still held by the first.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGFolderCollection>(other.objectWithID(folder->objectID()));
    QCOMPARE(again->customIcon().size(), QSize(64, 64));
    QCOMPARE(again->iconForSize(OGCollection::SmallIconSize).size(), QSize(16, 16));
    // In the 16 pixel icon the blue quarter ends at 8, so (12, 12) lies well inside the red and is
    // hardly touched by smoothing at the edge.
    QCOMPARE(again->iconForSize(OGCollection::SmallIconSize).pixelColor(12, 12), small.pixelColor(12, 12));

    // Data changed behind the icon (as a merge or undo does) drops the cached scaled forms.
    QImage green(40, 40, QImage::Format_ARGB32);
    green.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    green.save(&buffer, "PNG");
    // Sets the attribute directly, going round setCustomIcon(). Position (5, 5) lies in the blue
    // quarter of the old icon, so a scaled form left over from it would show blue here and not
    // green.
    again->setValue(u"customIconData", png);
    QCOMPARE(again->iconForSize(OGCollection::LargeIconSize).pixelColor(5, 5), QColor(Qt::green));
}

// Bytes that are no image must not leave the folder without an icon. The custom icon reads as
// null, and both sizes fall back to the folder's class icon.
void OGCollectionTest::undecodableIconFallsBackToClassIcon()
{
    QTemporaryDir logs;
    auto folder = newFolder(QStringLiteral("Broken"));
    folder->setValue(u"customIconData", QByteArray("not an image at all"));
    QVERIFY(folder->customIcon().isNull());
    QCOMPARE(folder->icon(), OGFolderCollection::folderIconForSize(OGCollection::LargeIconSize));
    QCOMPARE(folder->iconForSize(OGCollection::SmallIconSize),
             OGFolderCollection::folderIconForSize(OGCollection::SmallIconSize));
}

// Folders and tag collections each have their own icon in two sizes, so the rows check that the
// placeholder rule and the keeping of drawn images hold for every pairing.
void OGCollectionTest::classIconsKeepOnlyWhatTheProviderDrew_data()
{
    QTest::addColumn<bool>("tag");
    QTest::addColumn<int>("size");
    QTest::addRow("folder, large") << false << int(OGCollection::LargeIconSize);
    QTest::addRow("folder, small") << false << int(OGCollection::SmallIconSize);
    QTest::addRow("tag collection, large") << true << int(OGCollection::LargeIconSize);
    QTest::addRow("tag collection, small") << true << int(OGCollection::SmallIconSize);
}

// Goes through three providers in turn: one that draws nothing, one that draws blue and one that
// draws red. The centre pixel tells whose image came back, and the list of requested names tells
// how often a provider was asked.
void OGCollectionTest::classIconsKeepOnlyWhatTheProviderDrew()
{
    QFETCH(bool, tag);
    QFETCH(int, size);
    const auto icon = [&] {
        return tag ? OGTagCollection::tagCollectionIconForSize(size) : OGFolderCollection::folderIconForSize(size);
    };
    const auto centre = [](const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); };
    // Declared before the services, so it outlives them; the providers installed below write to it
    // by reference.
    QStringList asked;
    const auto painted = [&asked](QColor colour) {
        return [&asked, colour](const QString& name, const QSize& pixels) {
            asked.append(name);
            QImage image(pixels, QImage::Format_ARGB32);
            image.fill(colour);
            return image;
        };
    };
    TestServices services;
    // A provider that cannot draw (none yet, or asked off the main thread):
    // a placeholder now, and the real image as soon as one can be drawn.
    services.install(&OGCollection::setNamedImageProvider, [](const QString&, const QSize&) { return QImage(); });
    // The caller still gets something to show when the provider returns a null image. If that
    // placeholder were kept, the blue provider below would not be asked and the next check would
    // fail.
    const QImage placeholder = icon();
    QVERIFY(!placeholder.isNull());
    QVERIFY(centre(placeholder) != QColor(Qt::blue));
    services.install(&OGCollection::setNamedImageProvider, painted(Qt::blue));
    QCOMPARE(centre(icon()), QColor(Qt::blue));
    // Kept once drawn.
    (void)icon();
    // Two icons have been requested since the blue provider was installed, but the second was
    // answered from the kept image.
    QCOMPARE(asked.size(), 1);
    // A new provider draws again.
    services.install(&OGCollection::setNamedImageProvider, painted(Qt::red));
    QCOMPARE(centre(icon()), QColor(Qt::red));
    // One more request, caused by the new provider: installing it must throw away what the earlier
    // one drew.
    QCOMPARE(asked.size(), 2);
}

void OGCollectionTest::iconValidation()
{
    auto& registry = EntityClassRegistry::instance();
    // Objects take the class registered for their entity when they are inserted, so the locked
    // class is in place for this one insertion. The usual class is put back straight afterwards,
    // and the object already made keeps the type it has.
    registry.registerClass<LockedIconCollection>(QStringLiteral("OGFolderCollection"));
    auto locked =
        std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject(OGFolderCollection::EntityName));
    registry.registerClass<OGFolderCollection>(QStringLiteral("OGFolderCollection"));
    QVERIFY(dynamic_cast<LockedIconCollection*>(locked.get()));
    locked->setName(QStringLiteral("Locked"));
    // Without an icon the locked folder saves normally, which leaves the icon as the one reason
    // for the failure below.
    save(*m_context);

    locked->setCustomIcon(filledImage(20, 20));
    // The setter took the image without complaint; the rule is applied when the context validates
    // its objects, so the whole save is refused.
    auto saved = m_context->save();
    QVERIFY(!saved);
    QCOMPARE(saved.error().domain(), Error::CocoaDomain);
    QCOMPARE(saved.error().code(), 1550);

    // Clearing is always allowed.
    locked->setCustomIcon({});
    save(*m_context);
    QVERIFY_OK(locked->validateCustomIcon(QVariant()));
    // The same bytes are refused here and accepted for an ordinary folder below, though they are
    // no image: validation asks whether an icon is allowed, not whether it can be decoded.
    QVERIFY(!locked->validateCustomIcon(QByteArray("x")).has_value());
    QVERIFY_OK(newFolder(QStringLiteral("Free"))->validateCustomIcon(QByteArray("x")));
}

// The first five uuids belong to built-in collections. The last is not on the default list, and a
// collection that is not listed appears in the drop dock.
void OGCollectionTest::dropDockDefaults_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("appears");
    QTest::newRow("library") << QStringLiteral("EB502D55-234E-48D3-B415-E9ACA4E98DC1") << true;
    QTest::newRow("flagged items") << QStringLiteral("7E6F3252-E301-475F-90E1-CC4C1EB7D68E") << true;
    QTest::newRow("unsorted items") << QStringLiteral("1568F5F2-C8F6-42E9-9EEB-7F47E325708D") << false;
    QTest::newRow("recent items") << QStringLiteral("E20E4535-2BBB-45FB-9F25-EE23A65590BA") << false;
    QTest::newRow("serial numbers") << QStringLiteral("13A9B4D2-71F8-4915-8F2E-D161DE4ACBF0") << false;
    QTest::newRow("a folder of the user") << QStringLiteral("11111111-2222-4333-8444-555555555555") << true;
}

// An ordinary folder is given the uuid of each row, which works because the stored list goes by
// uuid and not by the kind of collection.
void OGCollectionTest::dropDockDefaults()
{
    QFETCH(QString, uuid);
    QFETCH(bool, appears);
    auto folder = newFolder(QStringLiteral("Any"));
    folder->setUuid(uuid);
    QCOMPARE(OGCollection::collectionAppearsInDropDock(*folder), appears);
    QCOMPARE(folder->appearsInDropDock(), appears);
    QCOMPARE(OGCollection::defaultDropDockHiddenCollectionUUIDs().size(), 10);
}

// Follows the choice through each stage: held in the object at first, dropped by a rollback,
// written to the defaults by a save, and afterwards open to change by another process.
void OGCollectionTest::dropDockChangeWrittenOnlyAfterSave()
{
    auto folder = newFolder(QStringLiteral("Inbox"));
    save(*m_context);
    QVERIFY(folder->appearsInDropDock());
    // Reading remembers the value without making the object dirty.
    QVERIFY(!folder->hasChanges());

    folder->setAppearsInDropDock(false);
    QVERIFY(!folder->appearsInDropDock());
    m_context->rollback();
    QVERIFY(!hiddenInDropDock().contains(folder->uuid()));
    // Stronger than the check above: the rollback must leave no list written at all, not merely
    // one without this uuid.
    QVERIFY(!UserDefaults::standardUserDefaults().persistentContains(OGCollection::DropDockHiddenCollectionsKey));

    folder->setAppearsInDropDock(false);
    // The object already answers false at this point, but the defaults must not show the choice
    // before the save has gone through.
    QVERIFY(!hiddenInDropDock().contains(folder->uuid()));
    save(*m_context);
    QVERIFY(hiddenInDropDock().contains(folder->uuid()));

    // Another context reads the stored choice.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGCollection>(other.objectWithID(folder->objectID()));
    QVERIFY(!again->appearsInDropDock());

    // The file holds the list, readable by a tool that is not ours.
    const ProcessResult listed =
        runPython(QStringLiteral("import plistlib,sys; print('\\n'.join(plistlib.load(open(sys.argv[1],'rb'))['%1']))")
                      .arg(OGCollection::DropDockHiddenCollectionsKey),
                  {UserDefaults::standardUserDefaults().filePath()});
    QVERIFY2(listed.ok(), listed.report().constData());
    QVERIFY(QString::fromUtf8(listed.out).split(QLatin1Char('\n')).contains(folder->uuid()));

    folder->setAppearsInDropDock(true);
    save(*m_context);
    QVERIFY(!hiddenInDropDock().contains(folder->uuid()));
    // The registered defaults stay hidden.
    QVERIFY(hiddenInDropDock().contains(QStringLiteral("1568F5F2-C8F6-42E9-9EEB-7F47E325708D")));

    // Another process (the helper) writes the list; the next answer follows the file.
    const ProcessResult written =
        runPython(QStringLiteral("import plistlib,sys; p=sys.argv[1]; d=plistlib.load(open(p,'rb')); "
                                 "d['%1']=[sys.argv[2]]; plistlib.dump(d, open(p,'wb'))")
                      .arg(OGCollection::DropDockHiddenCollectionsKey),
                  {UserDefaults::standardUserDefaults().filePath(), folder->uuid()});
    QVERIFY2(written.ok(), written.report().constData());
    // The file was changed from outside, so this process has to take in the new contents before it
    // is asked again.
    UserDefaults::standardUserDefaults().synchronize();
    QVERIFY(!OGCollection::collectionAppearsInDropDock(*folder));
    // Saving other changes of the collection leaves the helper's choice alone.
    folder->setName(QStringLiteral("Renamed"));
    save(*m_context);
    // This object last held the choice to appear. Had the save after the rename written that value
    // out again, the uuid would be gone from the list; the exact comparison also shows that
    // nothing else was added to it.
    QCOMPARE(hiddenInDropDock(), QStringList{folder->uuid()});
}

// The copy takes the name, items, icon and drop dock choice but keeps its own uuid, since links
// and the drop dock list tell collections apart by it.
void OGCollectionTest::copyingKeepsItemsAndDropDock()
{
    auto folder = newFolder(QStringLiteral("Original"));
    auto a = newNote(QStringLiteral("a"));
    auto b = newNote(QStringLiteral("b"));
    folder->addItems({a, b});
    folder->setAppearsInDropDock(false);
    folder->setCustomIcon(filledImage(30, 30));

    auto copy = newFolder(QString());
    copy->copyPropertiesFromObject(*folder);
    QCOMPARE(copy->name(), QStringLiteral("Original"));
    QCOMPARE(copy->items(), ObjectSet({a, b}));
    // The original's choice has not been saved yet, so the copy must have taken the pending value;
    // the stored list knows nothing of it.
    QVERIFY(!copy->appearsInDropDock());
    QCOMPARE(copy->customIcon().size(), QSize(30, 30));
    QVERIFY(copy->uuid() != folder->uuid());
    // Checks the other side of the relation: the note now belongs to both folders, so copying
    // added it to the second without taking it from the first.
    QCOMPARE(a->folderCollections(), ObjectSet({folder, copy}));
    save(*m_context);
}

// hasFolderCollections is a flag stored on each item, and the Unsorted Items predicate tests it.
// It has to follow each change made from the folder's side: setting the items, replacing them and
// deleting the folder.
void OGCollectionTest::folderItemsFollowItemFlags()
{
    auto folder = newFolder(QStringLiteral("Work"));
    auto a = newNote(QStringLiteral("a"));
    auto b = newNote(QStringLiteral("b"));
    QVERIFY(!a->hasFolderCollections());
    folder->setItems({a, b});
    QVERIFY(a->hasFolderCollections());
    QCOMPARE(folder->itemCount(), 2);
    // Replaces the whole set, so note a leaves without being named and its flag has to drop, while
    // b stays and keeps its own.
    folder->setItems({b});
    QVERIFY(!a->hasFolderCollections());
    QVERIFY(b->hasFolderCollections());
    save(*m_context);

    // The set and the flags are stored.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGFolderCollection>(other.objectWithID(folder->objectID()));
    QCOMPARE(again->itemCount(), 1);
    auto storedA = std::dynamic_pointer_cast<OGItem>(other.objectWithID(a->objectID()));
    QVERIFY(!storedA->hasFolderCollections());

    // Deleting the folder takes it off its items.
    m_context->deleteObject(folder);
    // The deletion reaches the notes during this step, so the relation and the flag are already
    // right before the save.
    m_context->processPendingChanges();
    QVERIFY(b->folderCollections().isEmpty());
    QVERIFY(!b->hasFolderCollections());
    save(*m_context);
    auto storedB = std::dynamic_pointer_cast<OGItem>(other.objectWithID(b->objectID()));
    // Drops the values this context holds for the note, so that the flag is read again from what
    // was just saved.
    other.refresh(storedB, false);
    QVERIFY(!storedB->hasFolderCollections());
}

// Adding is all or nothing: one trashed item makes the command fail, and the valid ones beside it
// are not added either. Arguments may be objects or object IDs, which is why c is passed by its
// ID.
void OGCollectionTest::scriptAddRefusesTrashedItems()
{
    auto folder = newFolder(QStringLiteral("Target"));
    auto a = newNote(QStringLiteral("a"));
    auto trashed = newNote(QStringLiteral("trashed"));
    auto c = newNote(QStringLiteral("c"));
    trashed->setInTrash(true);
    // Gives the objects permanent IDs, which the lookup through another context further down
    // depends on.
    save(*m_context);

    auto refused =
        folder->handleAddScriptCommand({QVariant::fromValue<ObjectRef>(a), QVariant::fromValue<ObjectRef>(trashed),
                                        QVariant::fromValue(c->objectID())});
    QVERIFY(!refused);
    QCOMPARE(refused.error().number(), -10006);
    QCOMPARE(refused.error().text(), QStringLiteral("Items which are in the trash must be moved to the library before "
                                                    "they can be added to a folder collection."));
    // The error names the item that caused the refusal, so a script can tell which of its three
    // arguments was at fault.
    QCOMPARE(refused.error().offendingObject(), scripting::ScriptValue(ObjectRef(trashed)));
    // Note a stood ahead of the trashed one in the list, so an empty folder shows that all
    // arguments are checked before the first is added.
    QVERIFY(folder->items().isEmpty());

    QVERIFY_OK(folder->handleAddScriptCommand({QVariant::fromValue<ObjectRef>(a), QVariant::fromValue(c->objectID())}));
    QCOMPARE(folder->items(), ObjectSet({a, c}));
    // Objects of another context are taken as this context's.
    OGManagedObjectContext other(m_stack.coordinator);
    QVERIFY_OK(folder->handleRemoveScriptCommand({QVariant::fromValue(other.objectWithID(a->objectID()))}));
    QCOMPARE(folder->items(), ObjectSet({c}));

    // Something that is not an item is the wrong type.
    auto notAnItem = folder->handleAddScriptCommand({QVariant::fromValue<ObjectRef>(folder)});
    QVERIFY(!notAnItem);
    QCOMPARE(notAnItem.error().number(), int(OGCollection::WrongTypeScriptError));
    QCOMPARE(notAnItem.error().offendingObject(), scripting::ScriptValue(ObjectRef(folder)));
}

// Scripting setters answer with a code, NoScriptError meaning that the value was taken. Each call
// is therefore followed by a look at the property itself.
void OGCollectionTest::scriptingPermissions()
{
    auto folder = newFolder(QStringLiteral("Old"));
    QCOMPARE(folder->setScriptingName(QStringLiteral("New")), OGCollection::NoScriptError);
    QCOMPARE(folder->scriptingName(), QStringLiteral("New"));
    QCOMPARE(folder->setScriptingComments(QStringLiteral("About")), OGCollection::NoScriptError);
    QCOMPARE(folder->comments(), QStringLiteral("About"));
    QCOMPARE(folder->setScriptingAppearsInDropDock(false), OGCollection::NoScriptError);
    QVERIFY(!folder->scriptingAppearsInDropDock());

    // The icon reads as TIFF: the class icon first, then the one set through scripting.
    const QByteArray classTiff = folder->scriptingIconTIFFRepresentation();
    // An empty result means the image library cannot write TIFF. The rest of the test needs such
    // data as input as well, so it is skipped as a whole.
    if (classTiff.isEmpty())
        QSKIP_MISSING_TOOL("no TIFF writer installed");
    // TIFF data starts with II or MM according to its byte order, and either is valid.
    QVERIFY(classTiff.startsWith("II*") || classTiff.startsWith("MM"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    filledImage(48, 48).save(&buffer, "TIFF");
    QCOMPARE(folder->setScriptingIconTIFFRepresentation(buffer.data()), OGCollection::NoScriptError);
    QCOMPARE(folder->customIcon().size(), QSize(48, 48));
    // Data that cannot be decoded is reported as the wrong type, and the icon set before has to
    // stay as it was.
    QCOMPARE(folder->setScriptingIconTIFFRepresentation("garbage"), OGCollection::WrongTypeScriptError);
    QCOMPARE(folder->customIcon().size(), QSize(48, 48));
    // Empty data is a request to remove the icon, not a broken image, so it succeeds.
    QCOMPARE(folder->setScriptingIconTIFFRepresentation({}), OGCollection::NoScriptError);
    QVERIFY(folder->customIcon().isNull());

    auto& registry = EntityClassRegistry::instance();
    // The same exchange of classes as in iconValidation. Through scripting the refusal comes back
    // from the setter itself and no icon is left on the object, so a script need not wait for a
    // failed save.
    registry.registerClass<LockedIconCollection>(QStringLiteral("OGFolderCollection"));
    auto locked =
        std::dynamic_pointer_cast<OGFolderCollection>(m_context->insertNewObject(OGFolderCollection::EntityName));
    registry.registerClass<OGFolderCollection>(QStringLiteral("OGFolderCollection"));
    QCOMPARE(locked->setScriptingIconTIFFRepresentation(buffer.data()), OGCollection::NotEditableScriptError);
    QVERIFY(locked->customIcon().isNull());
}

// As the test class is declared in this source file, its generated meta-object code is included
// below and compiled with it.
VARNOTH_TEST_MAIN(OGCollectionTest)
#include "tst_OGCollection.moc"
