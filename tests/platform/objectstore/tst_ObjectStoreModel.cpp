/*
 * Exercises the entity model: reading it from JSON, a property list or a description map, looking
 * up entities and properties, hashing the stored shape and making relaxed copies. The tests start
 * from the fixture model or write a model of their own to a temporary file. The hash ties them
 * together: it is compared between edited, reloaded and copied models to show which differences
 * count for a store. The last test carries this through to disk by saving with one model and
 * opening the same file with its copy.
 */
#include "ObjectStoreFixture.h"

#include "platform/objectstore/ObjectStoreError.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace objectstore;

class tst_ObjectStoreModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
    // table for the slot it is named after, which then runs once per row.
    void entitiesAndInheritance();
    void versionHashFollowsStoredShape_data();
    void versionHashFollowsStoredShape();
    void invalidModels_data();
    void invalidModels();
    void propertyListResource();
    void copiesWithOptions();
};

void tst_ObjectStoreModel::entitiesAndInheritance()
{
    auto model = ObjectStoreFixture::model();
    QStringList names;
    // The order is that of the resource, and other tests lean on it:
    // versionHashFollowsStoredShape() takes Label from the description by position 4.
    for (const EntityDescription* entity : model->entities())
        names << entity->name();
    QCOMPARE(names, (QStringList{"Item", "Note", "Bookmark", "Tag", "Label", "Blob", "BlobStringRep"}));
    const EntityDescription* item = model->entity(u"Item");
    const EntityDescription* note = model->entity(u"Note");
    QVERIFY(item->isAbstract());
    QVERIFY(!note->isAbstract());
    // The superentity is compared by pointer, so a model has to hand out one EntityDescription per
    // entity.
    QCOMPARE(note->superentity(), item);
    QCOMPARE(item->subentities().size(), 2);
    QVERIFY(note->isKindOf(item));
    QVERIFY(!item->isKindOf(note));
    QCOMPARE(model->entityForClassName(u"TestNote"), note);
    QCOMPARE(note->className(), QStringLiteral("TestNote"));
    QCOMPARE(item->userInfo().value(QStringLiteral("OGiCloudSyncable")), QVariant(false));

    // Inherited properties first, each in the order of the resource.
    QStringList properties;
    for (const PropertyDescription* property : note->properties())
        properties << property->name;
    QCOMPARE(properties.first(), QStringLiteral("uuid"));
    QCOMPARE(properties.last(), QStringLiteral("text"));
    // Exactly ten properties come before tags. A property added ahead of it in the resource shifts
    // this number.
    QCOMPARE(properties.indexOf(QStringLiteral("tags")), 10);

    const AttributeDescription* inTrash = note->attribute(u"inTrash");
    // The type is compared as the number written under "type" in the model resource, so renaming
    // an enumerator does not touch this check but renumbering one does.
    QCOMPARE(int(inTrash->type), 800);
    QVERIFY(!inTrash->isOptional);
    QCOMPARE(inTrash->defaultValue, QVariant(false));
    // An inherited attribute found through Note still points to Item, the entity that declares it.
    QCOMPARE(inTrash->entity, item);
    QVERIFY(note->attribute(u"scratch")->isTransient);
    QCOMPARE(int(note->attribute(u"dateCreated")->type), 900);

    const RelationshipDescription* tags = note->relationship(u"tags");
    QVERIFY(tags->isToMany && tags->isManyToMany());
    QCOMPARE(tags->destination, model->entity(u"Tag"));
    QCOMPARE(tags->inverse, model->entity(u"Tag")->relationship(u"items"));
    const RelationshipDescription* blob = note->relationship(u"blob");
    QVERIFY(!blob->isToMany);
    // A to-one relationship that may be empty is expressed by its counts: at least 0, at most 1.
    QCOMPARE(blob->minCount, 0);
    QCOMPARE(blob->maxCount, 1);
    QCOMPARE(blob->deleteRule, DeleteRule::Cascade);
    QCOMPARE(note->relationship(u"label")->deleteRule, DeleteRule::Nullify);
    // The two lookups are kept apart by kind: name is an attribute and tags a relationship, so
    // asking the wrong one gives null even though the property exists.
    QVERIFY(!note->relationship(u"name"));
    QVERIFY(!note->attribute(u"tags"));
}

// The rows split edits into those that alter what a row holds on disk, which must change the hash,
// and those that matter only in memory, which must not, or existing stores would stop opening
// after a harmless edit of the model.
void tst_ObjectStoreModel::versionHashFollowsStoredShape_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changesHash");
    QTest::addRow("attribute type") << "type" << true;
    QTest::addRow("new stored attribute") << "add" << true;
    QTest::addRow("new transient attribute") << "transient" << false;
    QTest::addRow("default value") << "default" << false;
    QTest::addRow("user info") << "userInfo" << false;
    QTest::addRow("class name") << "className" << false;
}

void tst_ObjectStoreModel::versionHashFollowsStoredShape()
{
    QFETCH(QString, change);
    QFETCH(bool, changesHash);
    auto model = ObjectStoreFixture::model();
    QVariantMap description = model->description();
    QVariantList entities = description.value(QStringLiteral("entities")).toList();
    // Label is taken by position 4 and its displayIndex by position 1. toMap() and toList() return
    // copies, so nothing edited here reaches the description until it is put back below.
    QVariantMap label = entities[4].toMap();
    QVariantList properties = label.value(QStringLiteral("properties")).toList();
    QVariantMap displayIndex = properties[1].toMap();
    if (change == u"type")
        displayIndex.insert(QStringLiteral("type"), 200);
    else if (change == u"default")
        displayIndex.insert(QStringLiteral("default"), 5);
    else if (change == u"add")
        properties.append(QVariantMap{{"name", "color"}, {"type", 1000}});
    else if (change == u"transient")
        properties.append(QVariantMap{{"name", "color"}, {"type", 1800}, {"transient", true}});
    else if (change == u"userInfo")
        label.insert(QStringLiteral("userInfo"), QVariantMap{{"key", "value"}});
    else if (change == u"className")
        label.insert(QStringLiteral("className"), QStringLiteral("OtherLabel"));
    // The pieces go back from the inside out: property, property list, entity, entity list.
    // Position 1 still holds displayIndex, because the new properties were appended at the end.
    properties[1] = displayIndex;
    label.insert(QStringLiteral("properties"), properties);
    entities[4] = label;
    description.insert(QStringLiteral("entities"), entities);
    auto changed = ManagedObjectModel::fromDescription(description);
    QVERIFY_OK(changed);
    // The inequality itself is compared with the flag, so a row fails both when an expected change
    // is missed and when a needless one shows up.
    QCOMPARE((*changed)->entity(u"Label")->versionHash() != model->entity(u"Label")->versionHash(), changesHash);
    // Tag was not edited and serves as the control: the hash belongs to one entity, not to the
    // whole model.
    QCOMPARE((*changed)->entity(u"Tag")->versionHash(), model->entity(u"Tag")->versionHash());
}

// Each row breaks one rule and keeps the rest of the model valid, so that a rejection can be put
// down to that rule.
void tst_ObjectStoreModel::invalidModels_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addRow("no entities") << QByteArray(R"({"entities": []})");
    QTest::addRow("nameless entity") << QByteArray(R"({"entities": [{"properties": []}]})");
    QTest::addRow("duplicate entity") << QByteArray(R"({"entities": [{"name": "A"}, {"name": "A"}]})");
    QTest::addRow("unknown parent") << QByteArray(R"({"entities": [{"name": "A", "parent": "B"}]})");
    // Both parents exist here, so a lookup by name succeeds and only following the chain A, B, A
    // shows the problem.
    QTest::addRow("circular parents") << QByteArray(
        R"({"entities": [{"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})");
    QTest::addRow("unknown type") << QByteArray(
        R"({"entities": [{"name": "A", "properties": [{"name": "x", "type": 150}]}]})");
    QTest::addRow("duplicate property") << QByteArray(
        R"({"entities": [{"name": "A", "properties": [{"name": "x", "type": 700}, {"name": "x", "type": 700}]}]})");
    QTest::addRow("unknown destination") << QByteArray(
        R"({"entities": [{"name": "A", "properties": [{"name": "r", "destination": "B"}]}]})");
    // A.r names q as its inverse, and B does have a q, but q leads to B and not back to A. Finding
    // the inverse by name is therefore not enough.
    QTest::addRow("inverse not leading back") << QByteArray(
        R"({"entities": [{"name": "A", "properties": [{"name": "r", "destination": "B", "inverse": "q"}]}, {"name": "B", "properties": [{"name": "q", "destination": "B"}]}]})");
    QTest::addRow("unknown delete rule") << QByteArray(
        R"({"entities": [{"name": "A", "properties": [{"name": "r", "destination": "A", "deleteRule": "explode"}]}]})");
    QTest::addRow("not JSON") << QByteArray(R"({"entities": [)");
}

void tst_ObjectStoreModel::invalidModels()
{
    QFETCH(QByteArray, json);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("model.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    // Closing flushes the buffered bytes, so load() finds the whole text when it opens the file by
    // name.
    file.close();
    auto model = ManagedObjectModel::load(file.fileName());
    QVERIFY(!model);
    QCOMPARE(model.error().domain(), ObjectStoreError::Domain);
    QCOMPARE(model.error().code(), qint64(ObjectStoreError::InvalidModel));
    QVERIFY(!model.error().localizedDescription().isEmpty());
    // A file that does not exist must come back as a failed result as well, not as an empty model.
    QVERIFY(!ManagedObjectModel::load(dir.filePath(QStringLiteral("missing.json"))));
}

void tst_ObjectStoreModel::propertyListResource()
{
    // The same model written as an XML property list by Python's plistlib.
    QTemporaryDir dir;
    const QString plist = dir.filePath(QStringLiteral("model.plist"));
    // plistlib.FMT_BINARY writes the binary form of the list. The JSON is only converted, so any
    // difference in the hashes below comes from how the property list is read.
    const ProcessResult python =
        runPython(QStringLiteral("import json, plistlib, sys\n"
                                 "m = json.load(open(sys.argv[1]))\n"
                                 "plistlib.dump(m, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY)\n"),
                  {QStringLiteral(VARNOTH_TEST_DATA "/objectstore/TestModel.json"), plist});
    QVERIFY2(python.ok(), python.report().constData());
    auto model = ManagedObjectModel::load(plist);
    QVERIFY_OK(model);
    auto reference = ObjectStoreFixture::model();
    // Walks the entities of the JSON model and looks each one up by name in the other, comparing
    // names and hashes rather than object identity.
    for (const EntityDescription* entity : reference->entities())
        QCOMPARE((*model)->entity(entity->name())->versionHash(), entity->versionHash());
}

void tst_ObjectStoreModel::copiesWithOptions()
{
    auto model = ObjectStoreFixture::model();
    auto copy = model->copyWithOptions(ManagedObjectModel::PlainObjects | ManagedObjectModel::AttributesOptional
                                       | ManagedObjectModel::RelationshipsOptional);
    QVERIFY(copy);
    QVERIFY(copy->usesPlainObjects());
    QVERIFY(!model->usesPlainObjects());
    QVERIFY(copy->entity(u"Item")->attribute(u"inTrash")->isOptional);
    // The original has to keep its own flags, as the fixture model is used further down to write
    // the store.
    QVERIFY(!model->entity(u"Item")->attribute(u"inTrash")->isOptional);
    QVERIFY(copy->entity(u"Item") != model->entity(u"Item"));
    // Optional or not is left out of the hash. That is what lets the copy open a store written
    // with the original.
    QCOMPARE(copy->entity(u"Item")->versionHash(), model->entity(u"Item")->versionHash());
    // A store written with one opens with the other, and IDs compare across them.
    QTemporaryDir dir;
    // Declared outside the block so that the ID outlives the stack that made it. The model its
    // entity comes from is still held by this function.
    ManagedObjectID written;
    {
        auto stack = ObjectStoreFixture::open(dir.filePath(QStringLiteral("a.sqlite")), {}, model);
        ObjectRef note = stack.context->insertNewObject(QStringLiteral("Note"));
        QVERIFY_OK(stack.context->save());
        written = note->objectID();
    }
    auto stack = ObjectStoreFixture::open(dir.filePath(QStringLiteral("a.sqlite")), {}, copy);
    QVERIFY(stack);
    auto ids = stack.context->fetchObjectIDs(FetchRequest(copy->entity(u"Note")));
    QCOMPARE(ids->size(), 1);
    QCOMPARE(ids->first(), written);
    // Equal IDs must also hash alike, or a QHash filled with IDs of one model would miss those of
    // the other.
    QCOMPARE(qHash(ids->first()), qHash(written));
}

// The class carries Q_OBJECT inside a .cpp file, so its moc output has to be included here, after
// the class is complete.
VARNOTH_TEST_GUILESS_MAIN(tst_ObjectStoreModel)
#include "tst_ObjectStoreModel.moc"
