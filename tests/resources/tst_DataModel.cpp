// The library's data model as the object store loads it: the entity tree and
// class names that sync sends as object types, the inverse pairs and delete
// rules that keep content and text records together, the transient values that
// must never reach the disk or a peer, and a real SQLite store built on it.

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// The macro must expand to a string literal, since the compiler joins it with the path that
// follows. The tests therefore read the model from the source tree, which has to be present where
// they run.
const QString modelPath = QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/VarnothData.json");

// The wire codes of the attribute types; nothing else may appear in the model.
const QList<int> wireTypes = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1800, 2000};

// Syncing is the default: an entity, attribute or relationship without the key counts as syncable,
// and one that must stay local has to say so with an explicit false. QVariant turns the strings
// "false" and "0" into false as well, but any other non-empty text into true.
bool isSyncable(const QVariantMap& userInfo)
{
    return userInfo.value(QStringLiteral("OGiCloudSyncable"), true).toBool();
}

// One opened set of stores with a context on top, as open() hands it out. The two store pointers
// come from the coordinator and nothing here deletes them, so they are of use only while the
// coordinator lives.
struct Stack
{
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    // Null after open() means the file could not be opened, and then memory and context are null
    // too. Tests check this pointer before they dereference the context.
    PersistentStore* sqlite = nullptr;
    PersistentStore* memory = nullptr;
    std::unique_ptr<ManagedObjectContext> context;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() first, and
// feeds a slot from the function of the same name with _data at the end. The first group of tests
// only reads descriptions from the shared model; the last two build real stores from it through
// open(), insert() and fetch().
class tst_DataModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void entityTree_data();
    void entityTree();
    void modelOrderAndClassLookup();
    void inversePairs_data();
    void inversePairs();
    void everyRelationshipHasItsPair();
    void transientAttributes();
    void attributesOfTheWire();
    void defaultsTheBuiltInPredicatesNeed_data();
    void defaultsTheBuiltInPredicatesNeed();
    void identityAndIndexes();
    void syncExclusions();

    void storeRoundTrip();
    void deleteRulesInAStore();

private:
    // Callers use the result without a check, so the name must be one the model has. The pointer
    // refers to a description held by m_model and is valid as long as that is.
    const EntityDescription* entity(const char* name) const { return m_model->entity(QString::fromLatin1(name)); }
    Stack open(const QString& file) const;
    ObjectRef insert(ManagedObjectContext& context, const char* entityName, const QVariantMap& values = {}) const;
    QList<ObjectRef> fetch(ManagedObjectContext& context, const char* entityName, const QString& format = {},
                           const QVariantList& arguments = {}) const;

    // Loaded once by initTestCase() and shared by all tests, which only read it; open() passes it
    // to every coordinator it makes.
    std::shared_ptr<ManagedObjectModel> m_model;
    // Holds the store files and is removed with its contents when the test object goes. The two
    // store tests use different file names in it, so neither sees the other's rows.
    QTemporaryDir m_dir;
};

// Qt Test runs no test function when this one fails, so the tests may use m_model without checking
// it. The load result is verified before it is dereferenced, because it may hold an error in place
// of a model.
void tst_DataModel::initTestCase()
{
    auto loaded = ManagedObjectModel::load(modelPath);
    QVERIFY_OK(loaded);
    m_model = *loaded;
    QVERIFY(m_dir.isValid());
}

// One row per entity of the model. The row's name is the entity name itself, and an empty parent
// stands for a root entity.
void tst_DataModel::entityTree_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("abstract");

    const struct
    {
        const char* name;
        const char* parent;
        const char* className;
        bool abstract;
    } rows[] = {
        {"Item", "", "OGItem", true},
        {"Password", "Item", "OGPassword", false},
        {"SerialNumber", "Item", "OGSerialNumber", false},
        {"WebBookmark", "Item", "OGWebBookmark", false},
        {"BlobBasedItem", "Item", "OGBlobBasedItem", true},
        {"Note", "BlobBasedItem", "OGNote", false},
        {"PDFArchive", "BlobBasedItem", "OGPDFArchive", false},
        {"WebArchive", "BlobBasedItem", "OGWebArchive", false},
        {"ImageArchive", "BlobBasedItem", "OGImageArchive", false},
        {"Collection", "", "OGCollection", true},
        {"FolderCollection", "Collection", "OGFolderCollection", false},
        {"TagCollection", "Collection", "OGTagCollection", false},
        {"SmartCollection", "Collection", "OGSmartCollection", false},
        {"BuiltInSmartCollection", "SmartCollection", "OGBuiltInSmartCollection", false},
        {"Library", "BuiltInSmartCollection", "OGLibrary", false},
        {"Trash", "BuiltInSmartCollection", "OGTrash", false},
        {"Blob", "", "OGBlob", false},
        {"NoteBlob", "Blob", "OGNoteBlob", false},
        {"PDFArchiveBlob", "Blob", "OGPDFArchiveBlob", false},
        {"WebArchiveBlob", "Blob", "OGWebArchiveBlob", false},
        {"ImageArchiveBlob", "Blob", "OGImageArchiveBlob", false},
        {"BlobStringRep", "", "OGBlobStringRep", false},
        {"Tag", "", "OGTag", false},
        {"Label", "", "OGLabel", false},
        {"EncryptionKey", "", "OGEncryptionKey", false},
    };
    // The values are streamed in the order in which the columns were added: parent, class name,
    // abstract. The C strings become QString here because QFETCH asks for that exact type.
    for (const auto& row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.parent) << QString::fromLatin1(row.className)
                                << row.abstract;
}

void tst_DataModel::entityTree()
{
    QFETCH(QString, parent);
    QFETCH(QString, className);
    QFETCH(bool, abstract);
    // The row name doubles as the lookup key, so renaming a row in the data function changes which
    // entity is tested.
    const EntityDescription* e = m_model->entity(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(e);
    // A root entity has no superentity. It is compared as a null QString, which equals the empty
    // parent of the table, so "Item" passes with "" while "Note" must give "BlobBasedItem".
    QCOMPARE(e->superentity() ? e->superentity()->name() : QString(), parent);
    QCOMPARE(e->className(), className);
    QCOMPARE(e->isAbstract(), abstract);
    // Sync finds entities by the class name it receives as an object type.
    QCOMPARE(m_model->entityForClassName(className), e);
}

// Checks what one row of entityTree() cannot show: the order of the list, the uniqueness of class
// names and the size of each tree.
void tst_DataModel::modelOrderAndClassLookup()
{
    const auto& entities = m_model->entities();
    // Together with the 25 rows of entityTree_data() this rules out an entity the table does not
    // know. A new entity needs a row there and a new count here.
    QCOMPARE(entities.size(), 25);
    // Parents come before their children, so the schema sent to the server and
    // the walks over all entities meet the base entity first.
    for (int i = 0; i < entities.size(); ++i) {
        // Checking the direct parent is enough for the whole chain: if BlobBasedItem stands after
        // Item and Note after BlobBasedItem, then Note stands after Item too. Root entities have
        // nothing to compare.
        if (const EntityDescription* super = entities[i]->superentity())
            QVERIFY2(entities.indexOf(super) < i, qPrintable(entities[i]->name()));
    }
    // Class names are unique: one entity per object type on the wire.
    QSet<QString> classNames;
    // A set drops duplicates, so two entities sharing a class name would leave 24 names for 25
    // entities and fail the size comparison.
    for (const EntityDescription* e : entities)
        classNames.insert(e->className());
    QCOMPARE(classNames.size(), entities.size());
    // The class-only level between blob-based items and the four kinds has no entity.
    QVERIFY(!m_model->entityForClassName(u"OGEncryptableItem"));
    // These two pairs are more than one level apart: Note reaches Item through BlobBasedItem, and
    // Trash reaches SmartCollection through BuiltInSmartCollection. A check of the direct parent
    // alone would not pass.
    QVERIFY(entity("Note")->isKindOf(entity("Item")));
    QVERIFY(entity("Trash")->isKindOf(entity("SmartCollection")));
    QVERIFY(!entity("Blob")->isKindOf(entity("Item")));
    // The entity itself and abstract ones are counted: Item, BlobBasedItem, the three plain kinds
    // and the four blob-based kinds make 9. Adding a subentity changes the count of its tree and
    // the total of 25 above.
    QCOMPARE(entity("Item")->selfAndDescendants().size(), 9);
    QCOMPARE(entity("Collection")->selfAndDescendants().size(), 7);
    QCOMPARE(entity("Blob")->selfAndDescendants().size(), 5);
}

// Each pair is listed once, from one side, and inversePairs() checks it from both. A row reads:
// this entity's relationship leads to that destination, whose inverse leads back, followed by both
// cardinalities and both delete rules.
void tst_DataModel::inversePairs_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("relationship");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("inverse");
    QTest::addColumn<bool>("toMany");
    QTest::addColumn<bool>("inverseToMany");
    QTest::addColumn<int>("rule");
    QTest::addColumn<int>("inverseRule");

    // The rules are handled as int to match the int columns, and inversePairs() casts the model's
    // values the same way before comparing.
    const int nullify = int(DeleteRule::Nullify), cascade = int(DeleteRule::Cascade);
    // The relationship is to-one and its inverse to-many: an item has at most one label, while a
    // label may be on many items.
    QTest::newRow("item label") << "Item"
                                << "label"
                                << "Label"
                                << "items" << false << true << nullify << nullify;
    QTest::newRow("item tags") << "Item"
                               << "tags"
                               << "Tag"
                               << "items" << true << true << nullify << nullify;
    QTest::newRow("item folders") << "Item"
                                  << "folderCollections"
                                  << "FolderCollection"
                                  << "items" << true << true << nullify << nullify;
    QTest::newRow("tag collection tags") << "TagCollection"
                                         << "tags"
                                         << "Tag"
                                         << "tagCollections" << true << true << nullify << nullify;
    // An item takes its content with it; a blob never takes its item.
    QTest::newRow("item blob") << "BlobBasedItem"
                               << "blob"
                               << "Blob"
                               << "owner" << false << false << cascade << nullify;
    // The text record lives and dies with its blob.
    QTest::newRow("blob text") << "Blob"
                               << "stringRepStorage"
                               << "BlobStringRep"
                               << "blob" << false << false << cascade << nullify;
    // Resetting the master key deletes key records and keeps the content they encrypted.
    QTest::newRow("blob key") << "Blob"
                              << "encryptionKey"
                              << "EncryptionKey"
                              << "blobs" << false << true << nullify << nullify;
    // The password holds its key link itself, whereas a blob-based item reaches a key through its
    // blob. That is why EncryptionKey has two to-many relationships, blobs and passwords.
    QTest::newRow("password key") << "Password"
                                  << "encryptionKey"
                                  << "EncryptionKey"
                                  << "passwords" << false << true << nullify << nullify;
}

void tst_DataModel::inversePairs()
{
    QFETCH(QString, entity);
    QFETCH(QString, relationship);
    QFETCH(QString, destination);
    QFETCH(QString, inverse);
    QFETCH(bool, toMany);
    QFETCH(bool, inverseToMany);
    QFETCH(int, rule);
    QFETCH(int, inverseRule);

    // Looks the relationship up by name on the entity of the row. The comparison of r->entity that
    // follows also pins where it is declared: "blob" has to belong to BlobBasedItem, not to Item
    // or to one of the four kinds.
    const RelationshipDescription* r = m_model->entity(entity)->relationship(relationship);
    QVERIFY(r);
    QCOMPARE(r->entity->name(), entity);
    QCOMPARE(r->destination->name(), destination);
    QCOMPARE(r->isToMany, toMany);
    QCOMPARE(int(r->deleteRule), rule);
    QVERIFY(!r->isTransient);
    // Has to be optional because Nullify empties the link when the other side is deleted, and an
    // object left without its label, key or blob must still be able to exist.
    QVERIFY(r->isOptional);
    QVERIFY(r->inverse);
    QCOMPARE(r->inverse->name, inverse);
    QCOMPARE(r->inverse->entity->name(), destination);
    QCOMPARE(r->inverse->isToMany, inverseToMany);
    QCOMPARE(int(r->inverse->deleteRule), inverseRule);
    // The pointers must close the circle. Otherwise two relationships could name the same inverse,
    // and setting one side would not tell which link on the other side to change.
    QCOMPARE(r->inverse->inverse, r);
    QCOMPARE(r->inverse->destination->name(), entity);
}

// Walks the whole model so that a relationship added without a row in inversePairs_data() is
// noticed by the counts at the end.
void tst_DataModel::everyRelationshipHasItsPair()
{
    // The eight pairs above are all there is: no one-sided relationship whose
    // rows the store could not keep consistent, and no cascade beyond the two
    // that carry content.
    int relationships = 0;
    int cascades = 0;
    for (const EntityDescription* e : m_model->entities()) {
        for (const RelationshipDescription* r : e->relationships()) {
            // Skips relationships that an entity has from its parent. Without this, Item's label
            // could be met once for each of the nine entities in the Item tree and the totals
            // would lose their meaning.
            if (r->entity != e)
                continue;
            ++relationships;
            QVERIFY2(r->inverse && r->inverse->inverse == r, qPrintable(e->name() + u'.' + r->name));
            // Any other delete rule fails here, even if both counts below still came out right.
            QVERIFY2(r->deleteRule == DeleteRule::Nullify || r->deleteRule == DeleteRule::Cascade,
                     qPrintable(e->name() + u'.' + r->name));
            if (r->deleteRule == DeleteRule::Cascade)
                ++cascades;
        }
    }
    // Eight pairs with two sides each give 16. The two cascades are BlobBasedItem.blob and
    // Blob.stringRepStorage; their inverses, owner and blob, nullify.
    QCOMPARE(relationships, 16);
    QCOMPARE(cascades, 2);
}

void tst_DataModel::transientAttributes()
{
    // The values the classes decode or keep out of the store. None of them may
    // travel to a peer either: the cleartext secret of a password above all.
    const QSet<QString> expected = {
        QStringLiteral("Collection.customIcon"),
        QStringLiteral("Collection.appearsInDropDock"),
        QStringLiteral("Password.password"),
        QStringLiteral("NoteBlob.attributedString"),
        QStringLiteral("PDFArchiveBlob.PDFDocument"),
        QStringLiteral("WebArchiveBlob.webArchive"),
        QStringLiteral("Label.color"),
    };
    // Collected from the model and compared as a whole set, so the test fails both when an
    // expected transient becomes stored and when a new transient appears that the list does not
    // name.
    QSet<QString> found;
    for (const EntityDescription* e : m_model->entities()) {
        for (const PropertyDescription* p : e->properties()) {
            // Takes a property at the entity that declares it, so customIcon is recorded as
            // Collection.customIcon and not again as Trash.customIcon.
            if (p->entity != e || !p->isTransient)
                continue;
            found.insert(e->name() + u'.' + p->name);
            // Properties cover relationships as well as attributes, and this keeps a relationship
            // from being transient.
            QVERIFY2(p->isAttribute(), qPrintable(p->name));
            // Because isSyncable() treats a missing key as true, a transient attribute passes only
            // if the model marks it with an explicit false.
            QVERIFY2(!isSyncable(p->userInfo), qPrintable(p->name));
            // A transient value is gone once the object is read back from the file, as
            // storeRoundTrip() shows, so it must be allowed to be missing.
            QVERIFY2(p->isOptional, qPrintable(p->name));
        }
    }
    QCOMPARE(found, expected);
    QCOMPARE(entity("Password")->attribute(u"password")->type, AttributeType::String);
    QCOMPARE(entity("Collection")->attribute(u"appearsInDropDock")->type, AttributeType::Boolean);
    // A transient of a superentity is one of every subentity too.
    QVERIFY(entity("Trash")->attribute(u"customIcon")->isTransient);
}

void tst_DataModel::attributesOfTheWire()
{
    // Starts from the root of each entity, so a tree is walked once for each of its members. That
    // repeats work but gives the same answer, and the type table is fresh for each walk.
    for (const EntityDescription* e : m_model->entities()) {
        QHash<QString, AttributeType> treeTypes;
        for (const EntityDescription* member : e->rootEntity()->selfAndDescendants()) {
            for (const AttributeDescription* a : member->attributes()) {
                const QString where = member->name() + u'.' + a->name;
                // The numeric value of the enum is compared with the codes, so renumbering
                // AttributeType fails here even when the model itself is unchanged.
                QVERIFY2(wireTypes.contains(int(a->type)), qPrintable(where));
                // Object-valued transients only: nothing stored is left without a type.
                if (!a->isTransient)
                    QVERIFY2(a->type != AttributeType::Undefined && a->type != AttributeType::ObjectID,
                             qPrintable(where));
                // One table holds a whole tree: a name means one column of one type.
                if (treeTypes.contains(a->name))
                    QVERIFY2(treeTypes.value(a->name) == a->type, qPrintable(where));
                // Recorded after the comparison, since inserting first would overwrite the type it
                // has to be compared with. If Item declared "kind" as Int32 and a subentity
                // redeclared it as Int64, the second would fail against the first.
                treeTypes.insert(a->name, a->type);
            }
        }
    }
    // What the program reads through these attributes decides their types.
    const struct
    {
        const char* entity;
        const char* name;
        AttributeType type;
    } rows[] = {
        {"Item", "kind", AttributeType::Int32},
        {"Item", "dateModified", AttributeType::Date},
        {"Item", "dateImported", AttributeType::Date},
        {"Item", "dateTrashed", AttributeType::Date},
        {"Item", "inTrash", AttributeType::Boolean},
        {"Item", "hasTags", AttributeType::Boolean},
        {"Blob", "bytes", AttributeType::Binary},
        {"Blob", "alternateBytes", AttributeType::Binary},
        {"Password", "encryptedPassword", AttributeType::Binary},
        {"EncryptionKey", "encryptedKey", AttributeType::Binary},
        {"EncryptionKey", "dateCreated", AttributeType::Date},
        {"Label", "colorData", AttributeType::Binary},
        {"Label", "displayIndex", AttributeType::Int32},
        {"Collection", "customIconData", AttributeType::Binary},
        {"SmartCollection", "predicateData", AttributeType::Binary},
        {"SmartCollection", "sortDescriptorData", AttributeType::Binary},
        {"SmartCollection", "fetchLimit", AttributeType::Int64},
        {"WebBookmark", "lastOpenedDate", AttributeType::Date},
        {"WebBookmark", "openedCount", AttributeType::Int32},
        {"BuiltInSmartCollection", "sortPriority", AttributeType::Int32},
    };
    for (const auto& row : rows) {
        // The lookup also finds attributes that come from a superentity. The null test stands
        // first in the condition, so a missing attribute is reported by its name and never
        // dereferenced.
        const AttributeDescription* a = entity(row.entity)->attribute(QString::fromLatin1(row.name));
        QVERIFY2(a && a->type == row.type && !a->isTransient, row.name);
    }
}

// The value column is a QVariant because the defaults are booleans, integers or nothing at all.
// Integer defaults are written as qint64 whatever the width of the attribute: kind is Int32 and
// fetchLimit is Int64, yet both rows look alike.
void tst_DataModel::defaultsTheBuiltInPredicatesNeed_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QVariant>("value");

    // "inTrash == FALSE AND hasTags == FALSE" must hold for a new untagged item:
    // a missing value would match neither TRUE nor FALSE.
    QTest::newRow("inTrash") << "Item"
                             << "inTrash" << QVariant(false);
    QTest::newRow("flagged") << "Item"
                             << "flagged" << QVariant(false);
    QTest::newRow("encrypted") << "Item"
                               << "encrypted" << QVariant(false);
    QTest::newRow("hasTags") << "Item"
                             << "hasTags" << QVariant(false);
    QTest::newRow("hasFolderCollections") << "Item"
                                          << "hasFolderCollections" << QVariant(false);
    QTest::newRow("kind") << "Item"
                          << "kind" << QVariant(qint64(0));
    QTest::newRow("openedCount") << "WebBookmark"
                                 << "openedCount" << QVariant(qint64(0));
    QTest::newRow("trashAfterOpening") << "WebBookmark"
                                       << "trashAfterOpening" << QVariant(false);
    // The default is 1, and storeRoundTrip() deliberately stores a different value, 2, so a stored
    // value that got lost and fell back to the default would be seen there.
    QTest::newRow("tagCollectionBehavior") << "TagCollection"
                                           << "tagCollectionBehavior" << QVariant(qint64(1));
    QTest::newRow("fetchLimit") << "SmartCollection"
                                << "fetchLimit" << QVariant(qint64(0));
    QTest::newRow("hidden") << "BuiltInSmartCollection"
                            << "hidden" << QVariant(false);
    // With this default a built-in collection that sets no priority falls, in ascending order,
    // between the Library at -100 and the Trash at 100 that storeRoundTrip() inserts.
    QTest::newRow("sortPriority") << "BuiltInSmartCollection"
                                  << "sortPriority" << QVariant(qint64(-94));
    QTest::newRow("displayIndex") << "Label"
                                  << "displayIndex" << QVariant(qint64(0));
    // The Drop Dock setting is unset until read from the user defaults.
    QTest::newRow("appearsInDropDock") << "Collection"
                                       << "appearsInDropDock" << QVariant();
}

void tst_DataModel::defaultsTheBuiltInPredicatesNeed()
{
    QFETCH(QString, entity);
    QFETCH(QString, attribute);
    QFETCH(QVariant, value);
    const AttributeDescription* a = m_model->entity(entity)->attribute(attribute);
    QVERIFY(a);
    // An attribute without a default compares as an invalid QVariant, which is what the
    // appearsInDropDock row expects; false would be a different answer there.
    QCOMPARE(a->defaultValue, value);
}

void tst_DataModel::identityAndIndexes()
{
    // Everything with an identity is found by uuid and by sync guid; the text
    // record has none (it is found through its blob).
    for (const char* name : {"Item", "Collection", "Blob", "Tag", "Label", "EncryptionKey"}) {
        // Twelve checks in all, two keys for each of six entities. The message names only the
        // entity, so a failure may concern either key. Both must be optional as well as indexed,
        // so an object may exist without a guid.
        for (const char* key : {"uuid", "guid"}) {
            const AttributeDescription* a = entity(name)->attribute(QString::fromLatin1(key));
            QVERIFY2(a && a->type == AttributeType::String && a->isIndexed && a->isOptional && !a->isTransient, name);
        }
    }
    QVERIFY(!entity("BlobStringRep")->attribute(u"uuid"));
    QVERIFY(!entity("BlobStringRep")->attribute(u"guid"));
    // What the built-in collections, the tag manager and the label list filter on.
    const struct
    {
        const char* entity;
        const char* key;
    } indexed[] = {{"Item", "inTrash"},      {"Item", "kind"}, {"Item", "flagged"}, {"Item", "name"},
                   {"Item", "dateModified"}, {"Tag", "name"},  {"Label", "name"},   {"Collection", "name"}};
    // The index is looked up through the root entity that owns the attribute, and subentities
    // share it: "name" on Item serves notes and passwords alike.
    for (const auto& row : indexed)
        QVERIFY2(entity(row.entity)->attribute(QString::fromLatin1(row.key))->isIndexed, row.key);
}

void tst_DataModel::syncExclusions()
{
    // The text record, the built-in collections and the text record link never
    // travel: the other side builds its own.
    for (const EntityDescription* e : m_model->entities()) {
        // Library and Trash are named beside BuiltInSmartCollection because the test compares
        // names and does not look at descent. SmartCollection is not in the set, so the
        // collections a user makes must stay syncable.
        const bool local = QSet<QString>{QStringLiteral("BlobStringRep"), QStringLiteral("BuiltInSmartCollection"),
                                         QStringLiteral("Library"), QStringLiteral("Trash")}
                               .contains(e->name());
        // Works in both directions: a local entity marked syncable fails, and so does an ordinary
        // one that was excluded by accident.
        QCOMPARE(isSyncable(e->userInfo()), !local);
    }
    // Only the link from the blob to its text record is held back here. The owner link and the
    // content bytes must still travel, or the other side would receive a blob without its item or
    // an item without content.
    QVERIFY(!isSyncable(entity("Blob")->relationship(u"stringRepStorage")->userInfo));
    QVERIFY(isSyncable(entity("Blob")->relationship(u"owner")->userInfo));
    QVERIFY(isSyncable(entity("Blob")->attribute(u"bytes")->userInfo));
    // The counterpart of the transient Password.password, which transientAttributes() requires to
    // be excluded: the encrypted form travels, the cleartext does not.
    QVERIFY(isSyncable(entity("Password")->attribute(u"encryptedPassword")->userInfo));
    // The metadata files leave out the sync identity and the denormalised flags.
    const QString excluded = QStringLiteral("com.orlenwick.varnoth.ExcludedFromMetadata");
    // This flag works the other way round from the sync key: a missing entry is an invalid
    // QVariant and reads as false, meaning the attribute is included. That is why "name" needs no
    // entry to pass the check after this loop.
    for (const char* key : {"guid", "hasTags", "hasFolderCollections"})
        QVERIFY(entity("Item")->attribute(QString::fromLatin1(key))->userInfo.value(excluded).toBool());
    QVERIFY(!entity("Item")->attribute(u"name")->userInfo.value(excluded).toBool());
}

// Builds a new coordinator on each call, so opening the same file twice shares nothing but the
// model and the file. A failure is reported as a warning and left to the caller, which must check
// the pointers in the result.
Stack tst_DataModel::open(const QString& file) const
{
    Stack stack;
    stack.coordinator = std::make_shared<PersistentStoreCoordinator>(m_model);
    auto sqlite = stack.coordinator->addSQLiteStore(file);
    if (!sqlite) {
        // The message goes through "%s" so that a percent sign in it is not taken for a format
        // directive.
        qWarning("%s", qPrintable(sqlite.error().localizedDescription()));
        // Returns before a context exists, so a test that skipped the check of stack.sqlite would
        // dereference a null context.
        return stack;
    }
    stack.sqlite = *sqlite;
    // The built-in collections live in memory only, as the store manager keeps them.
    StoreOptions memoryOptions;
    memoryOptions.entities = {QStringLiteral("BuiltInSmartCollection"), QStringLiteral("Library"),
                              QStringLiteral("Trash")};
    auto memory = stack.coordinator->addInMemoryStore(memoryOptions);
    // A failure here leaves memory null but still yields a context on the SQLite store. Only the
    // first half of storeRoundTrip() needs the memory store, and it checks for it.
    if (memory)
        stack.memory = *memory;
    stack.context = std::make_unique<ManagedObjectContext>(stack.coordinator);
    return stack;
}

// Creates the object in the context and sets its plain values at once; links to other objects are
// set afterwards by the caller. Nothing reaches a store until the context is saved.
ObjectRef tst_DataModel::insert(ManagedObjectContext& context, const char* entityName, const QVariantMap& values) const
{
    ObjectRef object = context.insertNewObject(QString::fromLatin1(entityName));
    // An abstract entity gives a null object, which is passed on to the caller instead of being
    // written to.
    if (object)
        object->setValues(values);
    return object;
}

// Without a format the request has no predicate and returns every object of the entity,
// subentities included, so "Item" finds notes and passwords. An error is logged and turned into an
// empty list, which the caller sees as a wrong size; calling first() on the result needs at least
// one match.
QList<ObjectRef> tst_DataModel::fetch(ManagedObjectContext& context, const char* entityName, const QString& format,
                                      const QVariantList& arguments) const
{
    FetchRequest request(entity(entityName));
    if (!format.isEmpty())
        request.predicate = Predicate::fromFormat(format, arguments);
    auto found = context.fetchObjects(request);
    if (!found) {
        qWarning("%s", qPrintable(found.error().localizedDescription()));
        return {};
    }
    return *found;
}

// Fills a store with every concrete entity, saves it, reads it through a second context, then
// reopens the file and compares. The expected counts depend on exactly the objects inserted here,
// so one more item or collection changes several of them.
void tst_DataModel::storeRoundTrip()
{
    const QString file = m_dir.filePath(QStringLiteral("roundtrip.varnothdata"));
    // A fixed time in UTC with whole seconds, so the comparison after reopening depends neither on
    // the machine's time zone nor on how fractions of a second are stored.
    const QDateTime when(QDate(2024, 5, 17), QTime(9, 15, 30), Qt::UTC);
    {
        // Lives in its own block so that the context, the coordinator and the memory store are let
        // go before the file is opened again. Otherwise the second half could be reading objects
        // still held in memory.
        Stack stack = open(file);
        QVERIFY(stack.sqlite && stack.memory);
        ManagedObjectContext& context = *stack.context;
        // Abstract entities cannot be inserted.
        for (const char* name : {"Item", "BlobBasedItem", "Collection"})
            QVERIFY2(!context.insertNewObject(QString::fromLatin1(name)), name);

        ObjectRef tag = insert(context, "Tag", {{"uuid", "T-1"}, {"name", "work"}});
        ObjectRef label =
            insert(context, "Label",
                   {{"uuid", "L-1"}, {"name", "Red"}, {"displayIndex", 2}, {"colorData", QByteArray("rgba")}});
        // Transient values are set on purpose throughout this block. Their absence after reopening
        // proves something only because they were present before the save.
        label->setValue(u"color", QStringLiteral("decoded colour"));
        ObjectRef key = insert(context, "EncryptionKey",
                               {{"uuid", "K-1"},
                                {"encryptedKey", QByteArray(48, '\x7f')},
                                {"digest", "d1g35t"},
                                {"cipher", "AES-256-CBC"},
                                {"passwordHint", "hint"},
                                {"dateCreated", when}});

        // Each blob-based kind with its blob, and its text record where the kind has one.
        struct Kind
        {
            const char* item;
            const char* blob;
            // Null for the image kind, whose blob has no transient attribute; the loop skips the
            // setting in that case.
            const char* transient;
            int kind;
            // False for images, which are given no text record. Four blobs with three text records
            // is what the counts after reopening expect.
            bool text;
        };
        const Kind kinds[] = {{"Note", "NoteBlob", "attributedString", 1000, true},
                              {"PDFArchive", "PDFArchiveBlob", "PDFDocument", 1001, true},
                              {"WebArchive", "WebArchiveBlob", "webArchive", 1002, true},
                              {"ImageArchive", "ImageArchiveBlob", nullptr, 1003, false}};
        for (const Kind& k : kinds) {
            ObjectRef item = insert(context, k.item,
                                    {{"uuid", QStringLiteral("I-%1").arg(k.kind)},
                                     {"name", k.item},
                                     {"kind", k.kind},
                                     {"dateModified", when}});
            QVERIFY(item);
            ObjectRef blob =
                insert(context, k.blob, {{"uuid", QStringLiteral("B-%1").arg(k.kind)}, {"bytes", QByteArray(k.blob)}});
            // Only this side is set. The check that follows shows that the context fills in the
            // inverse at once, before any save.
            item->setValue(u"blob", QVariant::fromValue(blob));
            QCOMPARE(blob->value(u"owner").value<ObjectRef>(), item);
            if (k.text) {
                ObjectRef text =
                    insert(context, "BlobStringRep", {{"string", QStringLiteral("text of %1").arg(k.item)}});
                blob->setValue(u"stringRepStorage", QVariant::fromValue(text));
            }
            if (k.transient)
                blob->setValue(QString::fromLatin1(k.transient), QStringLiteral("decoded"));
            // All four blob-based items share one label, which is why its items count 4 at the end
            // of the test.
            item->setValue(u"label", QVariant::fromValue(label));
        }
        // Nothing has been saved yet, so these fetches must also return objects that are merely
        // inserted in the context; first() would have nothing to return otherwise.
        fetch(context, "ImageArchive").first()->setValue(u"imageType", QStringLiteral("public.png"));
        fetch(context, "WebArchive").first()->setValue(u"sourceURLString", QStringLiteral("https://example.org/"));
        fetch(context, "ImageArchiveBlob").first()->setValue(u"encryptionKey", QVariant::fromValue(key));

        // The only item in the trash, so it is the one that the Library and Untagged counts leave
        // out and the Trash count finds.
        ObjectRef password = insert(context, "Password",
                                    {{"uuid", "I-3000"},
                                     {"kind", 3000},
                                     {"account", "me"},
                                     {"location", "example.org"},
                                     {"cipher", "AES-256-CBC"},
                                     {"encryptedPassword", QByteArray(16, '\x01')},
                                     {"inTrash", true},
                                     {"dateTrashed", when}});
        // The script at the end of this test searches the tables for this very text, so the two
        // strings must be changed together.
        password->setValue(u"password", QStringLiteral("cleartext secret"));
        password->setValue(u"encryptionKey", QVariant::fromValue(key));
        ObjectRef serial = insert(context, "SerialNumber",
                                  {{"uuid", "I-3001"},
                                   {"kind", 3001},
                                   {"ownerName", "A. Person"},
                                   {"ownerEmail", "a_b@example.com"},
                                   {"organization", "Org"},
                                   {"serialNumber", "123-456"},
                                   {"activationKey", "XYZ"},
                                   {"flagged", true}});
        ObjectRef bookmark = insert(context, "WebBookmark",
                                    {{"uuid", "I-3002"},
                                     {"kind", 3002},
                                     {"URLString", "https://example.com/"},
                                     {"openedCount", 3},
                                     {"lastOpenedDate", when},
                                     {"trashAfterOpening", true}});
        serial->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));
        // The built-in predicate tests this flag and not the link, so the test sets both. Leaving
        // the flag out would make the serial number count as untagged, giving 6 where 5 is
        // expected.
        serial->setValue(u"hasTags", true);
        QVERIFY(tag->value(u"items").value<ObjectSet>().contains(serial));

        ObjectRef folder = insert(context, "FolderCollection",
                                  {{"uuid", "C-4"}, {"name", "Folder"}, {"customIconData", QByteArray("\x89PNG")}});
        // The folder's side is set here and the bookmark's side is checked, the reverse direction
        // of the blob and owner check above.
        folder->setValue(u"items", QVariant::fromValue(ObjectSet{bookmark, serial}));
        folder->setValue(u"customIcon", QStringLiteral("decoded icon"));
        folder->setValue(u"appearsInDropDock", true);
        QCOMPARE(bookmark->value(u"folderCollections").value<ObjectSet>(), ObjectSet{folder});
        bookmark->setValue(u"hasFolderCollections", true);
        serial->setValue(u"hasFolderCollections", true);
        ObjectRef tagCollection =
            insert(context, "TagCollection", {{"uuid", "C-6"}, {"name", "Work"}, {"tagCollectionBehavior", 2}});
        tagCollection->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));
        QVERIFY(tag->value(u"tagCollections").value<ObjectSet>().contains(tagCollection));
        // Of the seven items just the serial number is flagged, and it is not in the trash by
        // default, so this predicate must later find exactly one.
        const Predicate flaggedPredicate =
            Predicate::fromFormat(QStringLiteral("flagged == TRUE AND inTrash == FALSE"));
        insert(context, "SmartCollection",
               {{"uuid", "C-5"},
                {"name", "Smart"},
                {"predicateData", flaggedPredicate.storedForm()},
                {"sortDescriptorData",
                 SortDescriptor::storedForm({SortDescriptor(QStringLiteral("dateModified"), false)})},
                {"fetchLimit", 20}});

        // The built-in collections, in memory only.
        ObjectRef library =
            insert(context, "Library",
                   {{"uuid", "EB502D55-234E-48D3-B415-E9ACA4E98DC1"},
                    {"name", "Library"},
                    {"predicateData", Predicate::fromFormat(QStringLiteral("inTrash == FALSE")).storedForm()},
                    {"sortPriority", -100}});
        ObjectRef trash =
            insert(context, "Trash",
                   {{"uuid", "B137EA07-152A-4A0B-A14E-38308F27C817"},
                    {"name", "Trash"},
                    {"predicateData", Predicate::fromFormat(QStringLiteral("inTrash == TRUE")).storedForm()},
                    {"sortPriority", 100}});
        ObjectRef untagged =
            insert(context, "BuiltInSmartCollection",
                   {{"uuid", "B9073F7B-D313-4BEB-A825-FF49DADC3CE3"},
                    {"name", "Untagged Items"},
                    {"predicateData",
                     Predicate::fromFormat(QStringLiteral("inTrash == FALSE AND hasTags == FALSE")).storedForm()},
                    {"hidden", true}});
        for (const ObjectRef& builtIn : {library, trash, untagged})
            context.assignObject(builtIn, stack.memory);

        auto saved = context.save();
        QVERIFY_OK(saved);
        QCOMPARE(library->objectID().storeIdentifier(), stack.memory->identifier());
        QCOMPARE(folder->objectID().storeIdentifier(), stack.sqlite->identifier());

        // A second context sees the built-in collections beside the stored ones,
        // and each one's stored predicate finds the items a new library expects.
        ManagedObjectContext second(stack.coordinator);
        // Three stored collections (folder, tag, smart) and three built-in ones (Library, Trash,
        // Untagged Items) make 6. One fetch through the shared parent entity has to gather them
        // from both stores.
        QCOMPARE(fetch(second, "Collection").size(), 6);
        // The stored smart collection and the three built-in ones, whose entity descends from
        // SmartCollection.
        QCOMPARE(fetch(second, "SmartCollection").size(), 4);
        const struct
        {
            const char* uuid;
            // Seven items exist: four blob-based, a password, a serial number and a bookmark.
            // Taking away the trashed password leaves 6, and taking away the tagged serial number
            // as well leaves 5.
            int count;
        } builtIns[] = {
            {"EB502D55-234E-48D3-B415-E9ACA4E98DC1", 6}, // every item but the trashed password
            {"B137EA07-152A-4A0B-A14E-38308F27C817", 1},
            {"B9073F7B-D313-4BEB-A825-FF49DADC3CE3", 5}, // the serial number carries a tag
        };
        for (const auto& row : builtIns) {
            const QList<ObjectRef> found =
                fetch(second, "BuiltInSmartCollection", QStringLiteral("uuid == %@"), {row.uuid});
            // Guards the call of first() that follows, and shows that the uuid is found once
            // across both stores.
            QCOMPARE(found.size(), 1);
            // The predicate is rebuilt from the bytes the collection carries, so the count tests
            // the stored form and not the text it was made from.
            FetchRequest items(entity("Item"),
                               Predicate::fromStoredForm(found.first()->value(u"predicateData").toByteArray()).value());
            QCOMPARE(second.count(items).value(), qint64(row.count));
        }
        const ObjectRef smart = fetch(second, "SmartCollection", QStringLiteral("uuid == 'C-5'")).first();
        FetchRequest flagged(entity("Item"),
                             Predicate::fromStoredForm(smart->value(u"predicateData").toByteArray()).value());
        flagged.sortDescriptors =
            SortDescriptor::fromStoredForm(smart->value(u"sortDescriptorData").toByteArray()).value();
        // The attribute is Int64 while the request takes an int, hence the cast; the stored 20
        // fits. The limit lies well above the single match, so it does not hide a wrong predicate.
        flagged.fetchLimit = int(smart->value(u"fetchLimit").toLongLong());
        QCOMPARE(second.fetchObjects(flagged)->size(), 1);
        // Kinds 1001 and 1002 are the PDF and web archives from the loop above. The request names
        // the abstract Item, so the two results come from different entities.
        const QList<ObjectRef> archives =
            fetch(second, "Item", QStringLiteral("inTrash == FALSE AND kind IN {%d, %d}"), {1001, 1002});
        QCOMPARE(archives.size(), 2);
    }

    // Reopened from the file alone: every stored value is back, transients are
    // not, and the built-in collections are gone with the memory store.
    Stack stack = open(file);
    // The new memory store starts empty, so what the following counts find can come only from the
    // file.
    QVERIFY(stack.sqlite);
    ManagedObjectContext& context = *stack.context;
    QCOMPARE(fetch(context, "Item").size(), 7);
    QCOMPARE(fetch(context, "Blob").size(), 4);
    QCOMPARE(fetch(context, "BlobStringRep").size(), 3);
    // The folder, tag and smart collections; the three built-in ones made 6 before.
    QCOMPARE(fetch(context, "Collection").size(), 3);
    QCOMPARE(fetch(context, "BuiltInSmartCollection").size(), 0);

    for (const char* itemEntity : {"Note", "PDFArchive", "WebArchive", "ImageArchive"}) {
        const QList<ObjectRef> items = fetch(context, itemEntity);
        QCOMPARE(items.size(), 1);
        const ObjectRef item = items.first();
        const ObjectRef blob = item->value(u"blob").value<ObjectRef>();
        QVERIFY2(blob, itemEntity);
        // Relies on the naming pattern of the model, where the blob entity is the item entity plus
        // "Blob": "Note" gives "NoteBlob".
        QCOMPARE(blob->entity()->name(), QString::fromLatin1(itemEntity) + QStringLiteral("Blob"));
        QCOMPARE(blob->value(u"bytes").toByteArray(), blob->entity()->name().toLatin1());
        QCOMPARE(item->value(u"dateModified").toDateTime(), when);
        QCOMPARE(item->valueForKeyPath(u"label.name").toString(), QStringLiteral("Red"));
        const bool hasText = QByteArray(itemEntity) != "ImageArchive";
        // For the image there is no text record, so the key path ends in a missing value, which
        // reads as an empty string. The other kinds must give their own text, such as "text of
        // Note".
        QCOMPARE(blob->valueForKeyPath(u"stringRepStorage.string").toString(),
                 hasText ? QStringLiteral("text of %1").arg(QString::fromLatin1(itemEntity)) : QString());
        for (const char* transient : {"attributedString", "PDFDocument", "webArchive"}) {
            // Each transient belongs to one kind of blob, so the attribute is looked up first and
            // the value is read only where it exists.
            if (blob->entity()->attribute(QString::fromLatin1(transient)))
                QVERIFY(!blob->value(QString::fromLatin1(transient)).isValid());
        }
    }
    QCOMPARE(fetch(context, "ImageArchive").first()->value(u"imageType").toString(), QStringLiteral("public.png"));
    QCOMPARE(fetch(context, "ImageArchiveBlob").first()->valueForKeyPath(u"encryptionKey.uuid").toString(),
             QStringLiteral("K-1"));

    const ObjectRef password = fetch(context, "Password").first();
    QCOMPARE(password->value(u"encryptedPassword").toByteArray(), QByteArray(16, '\x01'));
    QVERIFY(!password->value(u"password").isValid());
    QCOMPARE(password->value(u"inTrash"), QVariant(true));
    QCOMPARE(password->valueForKeyPath(u"encryptionKey.digest").toString(), QStringLiteral("d1g35t"));
    const ObjectRef key = fetch(context, "EncryptionKey").first();
    QCOMPARE(key->value(u"dateCreated").toDateTime(), when);
    // The inverse was never set by hand; it was filled when the password got its key, and must be
    // found again from the file. The image blob alone accounts for the one entry in blobs.
    QCOMPARE(key->value(u"passwords").value<ObjectSet>(), ObjectSet{password});
    QCOMPARE(key->value(u"blobs").value<ObjectSet>().size(), 1);

    const ObjectRef serial = fetch(context, "SerialNumber").first();
    QCOMPARE(serial->value(u"ownerEmail").toString(), QStringLiteral("a_b@example.com"));
    QCOMPARE(serial->value(u"activationKey").toString(), QStringLiteral("XYZ"));
    // A key path through a to-many relationship yields a list with one value per object. With a
    // single tag there is one entry, so the order in which the set is walked does not matter.
    QCOMPARE(serial->valueForKeyPath(u"tags.name").toList(), QVariantList{QStringLiteral("work")});
    const ObjectRef bookmark = fetch(context, "WebBookmark").first();
    QCOMPARE(bookmark->value(u"openedCount"), QVariant(qint64(3)));
    QCOMPARE(bookmark->value(u"lastOpenedDate").toDateTime(), when);
    QCOMPARE(bookmark->value(u"trashAfterOpening"), QVariant(true));

    const ObjectRef folder = fetch(context, "FolderCollection").first();
    // The parentheses around the set are needed: the preprocessor does not treat braces as
    // grouping, so the comma between the two elements would split the macro's argument.
    QCOMPARE(folder->value(u"items").value<ObjectSet>(), (ObjectSet{bookmark, serial}));
    QCOMPARE(folder->value(u"customIconData").toByteArray(), QByteArray("\x89PNG"));
    QVERIFY(!folder->value(u"customIcon").isValid());
    QVERIFY(!folder->value(u"appearsInDropDock").isValid());
    const ObjectRef tagCollection = fetch(context, "TagCollection").first();
    QCOMPARE(tagCollection->value(u"tagCollectionBehavior"), QVariant(qint64(2)));
    QCOMPARE(tagCollection->valueForKeyPath(u"tags.name").toList(), QVariantList{QStringLiteral("work")});
    const ObjectRef label = fetch(context, "Label").first();
    QCOMPARE(label->value(u"items").value<ObjectSet>().size(), 4);
    QVERIFY(!label->value(u"color").isValid());
    QCOMPARE(label->value(u"colorData").toByteArray(), QByteArray("rgba"));
    // Lets go of this test's context and coordinator before another process opens the file.
    stack = {};

    // The file is a sound SQLite database to SQLite's own tools, and the
    // cleartext of the password never reached it.
    const ProcessResult check = runPython(
        QStringLiteral(
            "import sqlite3, sys\n"
            "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
            "print(db.execute('PRAGMA integrity_check').fetchone()[0])\n"
            "found = 0\n"
            "for (table,) in db.execute(\"SELECT name FROM sqlite_master WHERE type = 'table'\").fetchall():\n"
            "    for row in db.execute('SELECT * FROM \"%s\"' % table):\n"
            "        found += any(isinstance(v, str) and 'cleartext secret' in v for v in row)\n"
            "print(found)\n"),
        {file});
    // Checked before the output is compared, so that a script that failed to run is reported with
    // its own messages rather than as a mismatch of lines.
    QVERIFY2(check.ok(), check.report().constData());
    // The script prints two lines: SQLite's verdict, "ok" for an intact file, and the number of
    // rows with a text value containing the cleartext. The empty part after the last newline is
    // dropped before comparing.
    QCOMPARE(QString::fromUtf8(check.out).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("ok"), QStringLiteral("0")}));
}

// Works through the delete rules in stages on one store, saving after each. The order matters,
// because every stage starts from what the one before it left: first a note, then the key, then
// the other note's blob, then tag, label and folder.
void tst_DataModel::deleteRulesInAStore()
{
    const QString file = m_dir.filePath(QStringLiteral("rules.varnothdata"));
    Stack stack = open(file);
    QVERIFY(stack.sqlite);
    ManagedObjectContext& context = *stack.context;
    ObjectRef key = insert(context, "EncryptionKey", {{"uuid", "K"}});
    ObjectRef tag = insert(context, "Tag", {{"name", "t"}});
    ObjectRef label = insert(context, "Label", {{"name", "l"}});
    ObjectRef folder = insert(context, "FolderCollection", {{"name", "f"}});
    ObjectRef tagCollection = insert(context, "TagCollection", {{"name", "tc"}});
    tagCollection->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));
    QList<ObjectRef> notes;
    // The two notes share the tag, label and folder, but each has its own blob and text record.
    // Deleting one can then show both what goes with it and what has to stay for the other.
    for (int i = 0; i < 2; ++i) {
        ObjectRef note = insert(context, "Note", {{"name", QStringLiteral("n%1").arg(i)}});
        ObjectRef blob = insert(context, "NoteBlob", {{"bytes", QByteArray("content")}});
        blob->setValue(u"stringRepStorage",
                       QVariant::fromValue(insert(context, "BlobStringRep", {{"string", "text"}})));
        note->setValue(u"blob", QVariant::fromValue(blob));
        note->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));
        note->setValue(u"label", QVariant::fromValue(label));
        note->setValue(u"folderCollections", QVariant::fromValue(ObjectSet{folder}));
        notes << note;
    }
    ObjectRef password = insert(context, "Password", {{"name", "p"}});
    password->setValue(u"encryptionKey", QVariant::fromValue(key));
    // The key goes to the second note's blob because the first note is deleted before the key is.
    // The password uses the same key, so one deletion tests both of its relationships.
    notes[1]->valueForKeyPath(u"blob").value<ObjectRef>()->setValue(u"encryptionKey", QVariant::fromValue(key));
    // Saved first, so the deletions below act on stored rows and not on objects that never reached
    // the file.
    QVERIFY_OK(context.save());

    // Deleting an item takes its blob and text record, and leaves its tag,
    // label and folder behind without it.
    context.deleteObject(notes[0]);
    // The two cascades run in a chain, from note to blob and from blob to text record, so both
    // counts drop from 2 to 1.
    QVERIFY_OK(context.save());
    QCOMPARE(context.count(FetchRequest(entity("Blob"))).value(), 1);
    QCOMPARE(context.count(FetchRequest(entity("BlobStringRep"))).value(), 1);
    // The deleted note must also vanish from the sets of objects already held in the context,
    // leaving just the second note in each.
    QCOMPARE(tag->value(u"items").value<ObjectSet>(), ObjectSet{notes[1]});
    QCOMPARE(label->value(u"items").value<ObjectSet>(), ObjectSet{notes[1]});
    QCOMPARE(folder->value(u"items").value<ObjectSet>(), ObjectSet{notes[1]});

    // Deleting the key keeps what it encrypted.
    ObjectRef blob = notes[1]->value(u"blob").value<ObjectRef>();
    // The reference to the blob was taken beforehand, so the same object can be asked after the
    // save whether it survived and whether its key link is empty.
    context.deleteObject(key);
    QVERIFY_OK(context.save());
    QVERIFY(!blob->isDeleted());
    QVERIFY(!blob->value(u"encryptionKey").value<ObjectRef>());
    QVERIFY(!password->isDeleted());
    QVERIFY(!password->value(u"encryptionKey").value<ObjectRef>());

    // Deleting a blob on its own takes its text record and leaves the item.
    context.deleteObject(blob);
    // Shows that the cascade runs one way: the text record goes, taking the count to 0, while the
    // note remains with an empty blob link because owner nullifies.
    QVERIFY_OK(context.save());
    QVERIFY(!notes[1]->isDeleted());
    QVERIFY(!notes[1]->value(u"blob").value<ObjectRef>());
    QCOMPARE(context.count(FetchRequest(entity("BlobStringRep"))).value(), 0);

    // Tags, labels and collections go without taking any item.
    context.deleteObject(tag);
    context.deleteObject(label);
    context.deleteObject(folder);
    QVERIFY_OK(context.save());
    // The tag collection was not deleted itself; it only loses the tag it pointed to.
    QVERIFY(tagCollection->value(u"tags").value<ObjectSet>().isEmpty());
    QVERIFY(notes[1]->value(u"tags").value<ObjectSet>().isEmpty());
    QVERIFY(!notes[1]->value(u"label").value<ObjectRef>());
    QVERIFY(notes[1]->value(u"folderCollections").value<ObjectSet>().isEmpty());
    // The second note and the password are left. The first note is the only item this test ever
    // deleted.
    QCOMPARE(context.count(FetchRequest(entity("Item"))).value(), 2);
}

// The class uses Q_OBJECT in a source file rather than a header, so the moc output has to be
// included after it; without that include the meta-object code would be missing at link time.
VARNOTH_TEST_GUILESS_MAIN(tst_DataModel)
#include "tst_DataModel.moc"
