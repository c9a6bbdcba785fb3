/*
 * Runs the model extensions and the array controller on a small schema that is built here as JSON.
 * A test calls load() to write and parse the schema and, where it needs data, open() to put a
 * coordinator and a context on a SQLite file in the test's scratch folder. The only part of the
 * schema left open is the type of "count": loading it as "200" and as "500" gives two versions of
 * the same entities, which the copying test needs. init() has to make the folder before load() or
 * open() can run.
 */
#include "model/EntityDescriptionExtensions.h"
#include "model/ManagedObjectExtensions.h"
#include "model/OGArrayController.h"
#include "model/OGBatchPrefetchingEnumerator.h"
#include "model/OGManagedObjectContextListener.h"

#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;
using namespace EntityDescriptionExtensions;
using namespace ManagedObjectExtensions;

namespace {

// Two versions of a record entity as the iCloud copy sees them: same names,
// one attribute of another type, one not syncable.
const char* modelJSON(const char* countType)
{
    // Static because the caller gets a bare pointer into these bytes. The next call overwrites
    // them, so the result has to be used up before modelJSON() is called again, as load() does.
    static QByteArray json;
    json = QByteArray(R"({ "entities": [
      { "name": "Record", "className": "Record", "userInfo": { "com.apple.syncservices.Parent": "root",
          "com.apple.syncservices.IdentityProperties": [["uuid"], ["name"]] },
        "properties": [ { "name": "uuid", "type": 700 }, { "name": "name", "type": 700,
                          "userInfo": { "com.apple.syncservices.SyncName": "title" } },
                        { "name": "count", "type": COUNT },
                        { "name": "secret", "type": 700, "userInfo": { "OGiCloudSyncable": false } },
                        { "name": "owner", "destination": "Owner", "inverse": "records" },
                        { "name": "links", "destination": "Owner", "inverse": "linked", "toMany": true } ] },
      { "name": "Special", "parent": "Record", "className": "Special", "properties": [] },
      { "name": "Owner", "className": "Owner",
        "properties": [ { "name": "name", "type": 700 },
                        { "name": "records", "destination": "Record", "inverse": "owner", "toMany": true },
                        { "name": "linked", "destination": "Record", "inverse": "links", "toMany": true } ] } ] })");
    // The match is case-sensitive, so the property name "count" stays and only the COUNT
    // placeholder turns into a number.
    json.replace("COUNT", countType);
    return json.constData();
}

} // namespace

class CoreDataExtensionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void userInfoReaders();
    void batchPrefetching();
    void copyAttributesAndRelationships();
    void arrayControllerDropsMergedDeletes();
    void arrayControllerFetching();

private:
    std::shared_ptr<ManagedObjectModel> load(const char* countType);
    // A default Stack, with both pointers null, stands for a store that did not open, so tests
    // check `context` first. The context is declared last and is therefore destroyed before the
    // coordinator it works on.
    struct Stack
    {
        std::shared_ptr<PersistentStoreCoordinator> coordinator;
        std::unique_ptr<ManagedObjectContext> context;
    };
    Stack open(std::shared_ptr<ManagedObjectModel> model, const QString& name);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void CoreDataExtensionsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void CoreDataExtensionsTest::cleanup()
{
    m_dir.reset();
}

// The type is part of the file name, so "200" and "500" are kept as model-200.json and
// model-500.json side by side in one test. A model that does not parse is logged and comes back as
// null.
std::shared_ptr<ManagedObjectModel> CoreDataExtensionsTest::load(const char* countType)
{
    QFile file(m_dir->filePath(QStringLiteral("model-%1.json").arg(QString::fromLatin1(countType))));
    file.open(QIODevice::WriteOnly);
    file.write(modelJSON(countType));
    file.close();
    auto model = ManagedObjectModel::load(file.fileName());
    if (!model)
        qWarning() << model.error().localizedDescription();
    return model ? *model : nullptr;
}

CoreDataExtensionsTest::Stack CoreDataExtensionsTest::open(std::shared_ptr<ManagedObjectModel> model,
                                                           const QString& name)
{
    Stack stack;
    stack.coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    if (!stack.coordinator->addSQLiteStore(m_dir->filePath(name)))
        return {};
    stack.context = std::make_unique<ManagedObjectContext>(stack.coordinator);
    return stack;
}

void CoreDataExtensionsTest::userInfoReaders()
{
    auto model = load("200");
    QVERIFY(model);
    const EntityDescription* record = model->entity(u"Record");
    const EntityDescription* special = model->entity(u"Special");
    QVERIFY(isSyncable(record));
    QVERIFY(!isSyncable(record->property(u"secret")));
    QVERIFY(!isExcludedFromDataChangedAlert(record));
    QVERIFY(!isExcludedFromMetadataRepresentation(record->property(u"name")));
    // Special has no userInfo of its own, so what is read from it here comes from its parent,
    // Record. A key that neither of them has reads as null.
    QCOMPARE(syncParent(special), QStringLiteral("root")); // up the chain
    QVERIFY(syncDataClass(special).isNull());
    // The schema lists two alternatives, [["uuid"], ["name"]], and the reader answers with the
    // first one.
    QCOMPARE(syncIdentityProperties(special).toStringList(), QStringList{QStringLiteral("uuid")});
    // A property without a SyncName goes by its own name in both directions, as "count" does. A
    // name the entity does not know gives null, so callers can tell the two cases apart.
    QCOMPARE(syncPropertyNameForPropertyName(record, QStringLiteral("name")), QStringLiteral("title"));
    QCOMPARE(syncPropertyNameForPropertyName(record, QStringLiteral("count")), QStringLiteral("count"));
    QVERIFY(syncPropertyNameForPropertyName(record, QStringLiteral("nothing")).isNull());
    QCOMPARE(propertyNameForSyncPropertyName(record, QStringLiteral("title")), QStringLiteral("name"));
    QCOMPARE(propertyNameForSyncPropertyName(record, QStringLiteral("count")), QStringLiteral("count"));
    QVERIFY(propertyNameForSyncPropertyName(record, QStringLiteral("nothing")).isNull());
    QVERIFY(!isToOneRelationship(record->relationship(u"owner"))); // optional
    // Both ends have to be to-many: "links" and its inverse "linked" are, while the inverse of
    // "records" is the to-one "owner".
    QVERIFY(isManyToMany(record->relationship(u"links")));
    QVERIFY(!isManyToMany(model->entity(u"Owner")->relationship(u"records")));
}

void CoreDataExtensionsTest::batchPrefetching()
{
    auto stack = open(load("200"), QStringLiteral("batches.sqlite"));
    QVERIFY(stack.context);
    QList<ManagedObjectID> ids;
    for (int i = 0; i < 120; ++i)
        stack.context->insertNewObject(QStringLiteral("Record"))->setValue(u"count", i);
    QVERIFY_OK(stack.context->save());
    // The IDs are collected after the save, when the objects have rows in the store. Their order
    // here is the order the enumerator has to keep.
    for (const ObjectRef& object : stack.context->registeredObjects())
        ids.append(object->objectID());
    // Empties the context, so that the objects below have to come from the store and
    // batchesFetched() counts real fetches.
    stack.context->reset();

    const EntityDescription* record = stack.coordinator->model()->entity(u"Record");
    OGBatchPrefetchingEnumerator none({}, record, stack.context.get());
    QVERIFY(!none.nextObject());
    QCOMPARE(none.batchesFetched(), 0);

    // Batches hold 50 objects, so 120 IDs make batches of 50, 50 and 20. The first 50 calls are
    // served by one fetch, and the 51st starts the second and lets go of the first batch.
    OGBatchPrefetchingEnumerator enumerator(ids, record, stack.context.get());
    QList<ObjectRef> firstBatch;
    for (int i = 0; i < 50; ++i) {
        ObjectRef object = enumerator.nextObject();
        QVERIFY(object);
        QVERIFY(!object->isFault()); // fetched with its batch
        QCOMPARE(object->objectID(), ids.at(i));
        firstBatch.append(object);
    }
    // An unsaved change would be lost if the object became a fault again, so the enumerator has to
    // leave this one alone.
    firstBatch.at(3)->setValue(u"count", 1000);
    QCOMPARE(enumerator.batchesFetched(), 1);
    QVERIFY(enumerator.nextObject());
    QCOMPARE(enumerator.batchesFetched(), 2);
    // The finished batch went back to faults, except the changed object.
    QVERIFY(firstBatch.at(0)->isFault());
    QVERIFY(!firstBatch.at(3)->isFault());
    QCOMPARE(firstBatch.at(3)->value(u"count").toInt(), 1000);
    // 51 of the 120 objects have been handed out, which leaves 69: 49 from the second batch and 20
    // from the third.
    const QList<ObjectRef> rest = enumerator.allObjects();
    QCOMPARE(rest.size(), 69);
    QCOMPARE(enumerator.batchesFetched(), 3);
    QVERIFY(!enumerator.nextObject());
}

void CoreDataExtensionsTest::copyAttributesAndRelationships()
{
    auto source = open(load("200"), QStringLiteral("source.sqlite"));
    // This model is loaded separately from the source's, yet its entities have to count as the
    // same version. Only the "500" model differs.
    auto sameVersion = open(load("200"), QStringLiteral("same.sqlite"));
    auto otherVersion = open(load("500"), QStringLiteral("other.sqlite"));
    QVERIFY(source.context && sameVersion.context && otherVersion.context);

    ObjectRef owner = source.context->insertNewObject(QStringLiteral("Owner"));
    ObjectRef unmapped = source.context->insertNewObject(QStringLiteral("Owner"));
    ObjectRef from = source.context->insertNewObject(QStringLiteral("Record"));
    from->setValue(u"uuid", QStringLiteral("U1"));
    from->setValue(u"name", QStringLiteral("Name"));
    from->setValue(u"count", 7);
    from->setValue(u"secret", QStringLiteral("plain"));
    from->setValue(u"owner", QVariant::fromValue(unmapped));
    from->setValue(u"links", QVariant::fromValue(ObjectSet{owner, unmapped}));
    QVERIFY_OK(source.context->save());

    ObjectRef to = otherVersion.context->insertNewObject(QStringLiteral("Record"));
    copyAttributesFromObject(*to, *from);
    QCOMPARE(to->value(u"name").toString(), QStringLiteral("Name"));
    QVERIFY(to->value(u"count").isNull());  // int32 there, double here
    QVERIFY(to->value(u"secret").isNull()); // not syncable

    ObjectRef copy = sameVersion.context->insertNewObject(QStringLiteral("Record"));
    ObjectRef targetOwner = sameVersion.context->insertNewObject(QStringLiteral("Owner"));
    ObjectRef previous = sameVersion.context->insertNewObject(QStringLiteral("Owner"));
    copy->setValue(u"owner", QVariant::fromValue(previous));
    QVERIFY_OK(sameVersion.context->save());
    // Maps source IDs to target IDs. `unmapped` is left out on purpose: a to-one relationship
    // pointing at it is cleared, even though the copy had an owner before, and a to-many one just
    // loses that member, so {owner, unmapped} becomes {targetOwner}.
    const QHash<ManagedObjectID, ManagedObjectID> table{{owner->objectID(), targetOwner->objectID()}};
    updateRelationshipValuesFromObject(*copy, *from, table);
    QVERIFY(copy->value(u"owner").isNull()); // its target is not in the table
    QCOMPARE(copy->value(u"links").value<ObjectSet>(), ObjectSet{targetOwner});

    // Entities of another version are left alone.
    to->setValue(u"owner", QVariant::fromValue(otherVersion.context->insertNewObject(QStringLiteral("Owner"))));
    updateRelationshipValuesFromObject(*to, *from, table);
    QVERIFY(!to->value(u"owner").isNull());

    QVERIFY(matches(*from, *from));
    QVERIFY(!matches(*from, *copy));

    auto found = objectWithSyncRecordIdentifier(*source.context, from->objectID().uri().toString());
    QCOMPARE_OK(found, from);
    QVERIFY(!objectWithSyncRecordIdentifier(*source.context, QStringLiteral("x-coredata://nothing/Record/p1")));
}

void CoreDataExtensionsTest::arrayControllerDropsMergedDeletes()
{
    auto stack = open(load("200"), QStringLiteral("controller.sqlite"));
    QVERIFY(stack.context);
    QList<ObjectRef> records;
    for (int i = 0; i < 4; ++i)
        records.append(stack.context->insertNewObject(QStringLiteral("Record")));
    OGArrayController controller(records);
    controller.setManagedObjectContext(stack.context.get());
    ManagedObjectContext other(stack.coordinator);

    // Posts by hand what a context announces before it merges deletions, so that the sender can be
    // chosen freely.
    const auto post = [](const void* sender, const ObjectSet& deleted) {
        NotificationCenter::defaultCenter().post(
            OGManagedObjectContextWillMergeDeletedObjectsNotification, sender,
            {{ManagedObjectContext::DeletedObjectsKey, QVariant::fromValue(deleted)}});
    };
    post(&other, ObjectSet{records.at(1)}); // another context's merge
    QCOMPARE(controller.content().size(), 4);
    // Only the controller's own context counts as sender. Records 1 and 3 go, and the others keep
    // their order.
    post(stack.context.get(), ObjectSet{records.at(1), records.at(3)});
    QCOMPARE(controller.content(), (QList<ObjectRef>{records.at(0), records.at(2)}));
}

void CoreDataExtensionsTest::arrayControllerFetching()
{
    auto stack = open(load("200"), QStringLiteral("fetching.sqlite"));
    QVERIFY(stack.context);
    // Inserted out of order, so that a sorted result cannot come from the insertion order.
    for (int i : {3, 1, 2})
        stack.context->insertNewObject(QStringLiteral("Record"))->setValue(u"count", i);
    QVERIFY_OK(stack.context->save());
    OGArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    FetchRequest request(stack.coordinator->model()->entity(u"Record"));
    request.sortDescriptors = {SortDescriptor(QStringLiteral("count"), true)};
    QVERIFY(controller.usesSortDescriptorsWhenFetching());
    QVERIFY_OK(controller.fetchWithRequest(request, false));
    QCOMPARE(controller.content().first()->value(u"count").toInt(), 1);

    // From here on the controller sorts and filters by itself. The filter narrows
    // arrangedObjects() to 3 and 2, while content() keeps the record with count 1 as well, which
    // is why the size below is 3.
    controller.setUsesSortDescriptorsWhenFetching(false);
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("count"), false)});
    controller.setFilterPredicate(Predicate::parse(QStringLiteral("count > 1")).value());
    QVERIFY_OK(controller.fetchWithRequest(request, false));
    const QList<ObjectRef> arranged = controller.arrangedObjects();
    QCOMPARE(arranged.size(), 2);
    QCOMPARE(arranged.at(0)->value(u"count").toInt(), 3);
    QCOMPARE(arranged.at(1)->value(u"count").toInt(), 2);
    QVERIFY_OK(controller.fetchWithRequest(request, true)); // merging adds nothing twice
    QCOMPARE(controller.content().size(), 3);
}

VARNOTH_TEST_GUILESS_MAIN(CoreDataExtensionsTest)
#include "tst_CoreDataExtensions.moc"
