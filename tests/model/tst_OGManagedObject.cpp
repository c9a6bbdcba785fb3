/*
 * Exercises OGManagedObject through a real model, coordinator and SQLite stores: identifiers at
 * insertion, property copying, sync exclusions, default values, the entity name subclasses must
 * supply, and self observers. The model is loaded once and its class names are mapped to two small
 * test classes; init then builds a coordinator, store file and context for each test. Tests insert
 * objects by entity name, cast them to a test class, change values and compare the counters that
 * class keeps. The class registry is shared by the whole process, so its mappings are dropped
 * after the last test.
 */
#include "model/OGManagedObject.h"
#include "model/OGManagedObjectContext.h"

#include "platform/core/OGException.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// A note class as the library's items are: uuid changes carry guid along,
// the tag names are cached and dropped by a self observer.
class TestNoteObject : public OGManagedObject
{
public:
    // The base version raises, as abstractEntityName checks with a Tag, so a class that is asked
    // for its entity name needs this override.
    QString entityName() const override { return QStringLiteral("Note"); }
    void setUuid(const QString& uuid) override
    {
        // The base setter has to run first, since the guid is built from the uuid; in the other
        // order it would still carry the old one.
        OGManagedObject::setUuid(uuid);
        setGuidFromUUID();
    }
    // Raised by one for each call of the matching callback, so a test can tell one notification
    // from two.
    int tagNamesInvalidated = 0;
    int labelChanges = 0;
    int copyingSeen = 0;

protected:
    void willCopyPropertiesFromSourceObject(const OGManagedObject&) override
    {
        // Counts only the calls made while the copying flag is still down. One copy is expected to
        // leave 1 here, which pins the hook to a moment before the flag goes up.
        copyingSeen += isCopyingPropertiesFromSourceObject() ? 0 : 1;
    }
};

// Adds nothing to the base class, so entityName() still raises on its objects. It serves the
// entities whose tests need base behaviour alone.
class TestPlainObject : public OGManagedObject
{
};

OGSelfObserverCallback invalidateTagNames()
{
    // The string is the name under which removeSelfObserverForKeyPath finds the callback again.
    // The cast is unchecked, so add this only to TestNoteObject instances.
    return {"invalidateTagNames", [](OGManagedObject& o) { ++static_cast<TestNoteObject&>(o).tagNamesInvalidated; }};
}

OGSelfObserverCallback labelDidChange()
{
    return {"labelDidChange", [](OGManagedObject& o) { ++static_cast<TestNoteObject&>(o).labelChanges; }};
}

} // namespace

// The model lasts for the whole run, while coordinator and context are replaced around each test.
// The directory lasts as long as the test object, so the store files of all tests lie in it side
// by side.
class OGManagedObjectTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void identifiersAtInsertion();
    void copyingProperties();
    void syncExclusions();
    void defaultValues();
    void abstractEntityName();
    void selfObserverThroughToMany();
    void selfObserverThroughToOne();
    void selfObserverCallbacks();

private:
    std::shared_ptr<TestNoteObject> newNote(ManagedObjectContext& context)
    {
        // The cast yields null if the context hands back another class, for instance when
        // "TestNote" is not registered. identifiersAtInsertion checks for that; the other tests
        // use the result directly.
        return std::dynamic_pointer_cast<TestNoteObject>(context.insertNewObject(QStringLiteral("Note")));
    }
    std::shared_ptr<ManagedObjectModel> m_model;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<OGManagedObjectContext> m_context;
    QTemporaryDir m_dir;
    TestServices m_services;
};

void OGManagedObjectTest::initTestCase()
{
    auto model = ManagedObjectModel::load(QStringLiteral(VARNOTH_TEST_DATA "/objectstore/TestModel.json"));
    QVERIFY(model);
    m_model = *model;
    // The key is the class name from the model, not the entity name: "Note" is what tests insert,
    // "TestNote" is what the registry knows. Registration has to come before the first insertion.
    EntityClassRegistry::instance().registerClass<TestNoteObject>(QStringLiteral("TestNote"));
    for (const char* name : {"TestTag", "TestLabel", "TestBlob", "TestBookmark"})
        EntityClassRegistry::instance().registerClass<TestPlainObject>(QString::fromLatin1(name));
}

void OGManagedObjectTest::cleanupTestCase()
{
    // The registry is a singleton, so this also removes the three classes that syncExclusions adds
    // for its own model.
    EntityClassRegistry::instance().reset();
}

void OGManagedObjectTest::init()
{
    m_coordinator = std::make_shared<PersistentStoreCoordinator>(m_model);
    // The file is named after the running test, such as defaultValues.sqlite, so rows saved by one
    // test cannot turn up in another.
    QVERIFY(
        m_coordinator->addSQLiteStore(m_dir.filePath(QStringLiteral("%1.sqlite").arg(QTest::currentTestFunction()))));
    m_context = std::make_unique<OGManagedObjectContext>(m_coordinator);
}

void OGManagedObjectTest::cleanup()
{
    // Qt Test calls cleanup after a failed test too, so a user ID provider installed halfway
    // through a test does not reach the next one. The context then goes before the coordinator it
    // was built on.
    m_services.end();
    m_context.reset();
    m_coordinator.reset();
}

void OGManagedObjectTest::identifiersAtInsertion()
{
    auto note = newNote(*m_context);
    QVERIFY(note);
    // What makes an object incoming is the context that inserts it: OGManagedObjectContext gives
    // it identifiers, the plain context further down does not.
    QVERIFY(!note->isIncomingCloudObject());
    // Upper case and no braces are part of the format. QUuid's default text has lower case and
    // braces and would not match.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(note->uuid())
                .hasMatch());
    QVERIFY(note->guid().isEmpty()); // no sync account: guid stays unset

    m_services.install(&OGManagedObject::setSyncUserIDProvider, [] { return QStringLiteral("user-7"); });
    auto synced = newNote(*m_context);
    // The guid is the user ID, a colon and the uuid. The provider was installed after the first
    // note was inserted, so a second note is needed to see it used at insertion.
    QCOMPARE(synced->guid(), QStringLiteral("user-7:") + synced->uuid());
    // Goes through the override in TestNoteObject, which rebuilds the guid; the user part stays
    // and only the part after the colon changes.
    synced->setUuid(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    QCOMPARE(synced->guid(), QStringLiteral("user-7:AAAAAAAA-0000-0000-0000-000000000001"));

    // Objects a sync service inserts through a plain context keep what it gives them.
    ManagedObjectContext plain(m_coordinator);
    // Same coordinator, same entity and the provider still installed, so the empty identifiers
    // below can only come from the kind of context.
    auto incoming = std::dynamic_pointer_cast<TestNoteObject>(plain.insertNewObject(QStringLiteral("Note")));
    QVERIFY(incoming->isIncomingCloudObject());
    QVERIFY(incoming->uuid().isEmpty());
    QVERIFY(incoming->guid().isEmpty());

    // Tags have no uuid attribute in this model: nothing to set.
    auto tag = std::dynamic_pointer_cast<OGManagedObject>(m_context->insertNewObject(QStringLiteral("Tag")));
    QVERIFY(!tag->hasUUIDAttribute());
}

void OGManagedObjectTest::copyingProperties()
{
    auto source = newNote(*m_context);
    // The source gets one value for each case: plain attributes that are copied, then scratch and
    // the tags relationship, which are not.
    source->setValue(u"name", QStringLiteral("Source"));
    source->setValue(u"comments", QStringLiteral("remarks"));
    source->setValue(u"kind", 4);
    source->setValue(u"scratch", QStringLiteral("transient"));
    auto tag = m_context->insertNewObject(QStringLiteral("Tag"));
    source->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));

    auto copy = newNote(*m_context);
    // Noted before the copy, because the copy must keep the identity it got at insertion and not
    // take over the source's uuid.
    const QString ownUuid = copy->uuid();
    copy->copyPropertiesFromObject(*source);
    QCOMPARE(copy->value(u"name").toString(), QStringLiteral("Source"));
    QCOMPARE(copy->value(u"comments").toString(), QStringLiteral("remarks"));
    QCOMPARE(copy->value(u"kind").toInt(), 4);
    QCOMPARE(copy->uuid(), ownUuid);
    QVERIFY(copy->value(u"scratch").isNull());
    // The tag stays with the source: copying leaves this relationship alone, so the copy's set is
    // still empty.
    QVERIFY(copy->value(u"tags").value<ObjectSet>().isEmpty());
    QCOMPARE(copy->copyingSeen, 1);
    QVERIFY(!copy->isCopyingPropertiesFromSourceObject());

    auto bookmark = std::dynamic_pointer_cast<OGManagedObject>(m_context->insertNewObject(QStringLiteral("Bookmark")));
    try {
        // A Bookmark is not a Note, so this raises. QFAIL returns from the test, so a copy that
        // wrongly succeeds cannot run on into the later checks.
        copy->copyPropertiesFromObject(*bookmark);
        QFAIL("copying across entities must raise");
    } catch (const OGException& e) {
        QCOMPARE(e.name(), OGException::InvalidArgumentException);
        QCOMPARE(e.reason(), QStringLiteral("sourceObject entity doesn't match self's entity."));
    }
    // The flag must be down after a raise as well, or the object would go on looking as if it were
    // in the middle of a copy.
    QVERIFY(!copy->isCopyingPropertiesFromSourceObject());
}

void OGManagedObjectTest::syncExclusions()
{
    // "OGiCloudSyncable" marks an entity or a property; absent means syncable.
    QFile file(m_dir.filePath(QStringLiteral("sync.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Three cases in one model: Secret is marked as a whole, Holder has one marked attribute and
    // one marked relationship beside unmarked ones, and Plain has no mark at all.
    file.write(R"({ "entities": [
      { "name": "Secret", "className": "TestSecret", "userInfo": { "OGiCloudSyncable": false },
        "properties": [ { "name": "uuid", "type": 700 }, { "name": "value", "type": 1000 },
                        { "name": "holder", "destination": "Holder", "inverse": "secrets" } ] },
      { "name": "Holder", "className": "TestHolder",
        "properties": [ { "name": "uuid", "type": 700 },
                        { "name": "cache", "type": 700, "userInfo": { "OGiCloudSyncable": false } },
                        { "name": "secrets", "destination": "Secret", "inverse": "holder", "toMany": true,
                          "userInfo": { "OGiCloudSyncable": false } },
                        { "name": "friends", "destination": "Holder", "toMany": true } ] },
      { "name": "Plain", "className": "TestPlain", "properties": [ { "name": "uuid", "type": 700 } ] } ] })");
    file.close();
    auto model = ManagedObjectModel::load(file.fileName());
    QVERIFY_OK(model);
    for (const char* name : {"TestSecret", "TestHolder", "TestPlain"})
        EntityClassRegistry::instance().registerClass<TestPlainObject>(QString::fromLatin1(name));
    // The fixture's coordinator is tied to the other model, so this test builds its own, with a
    // store in memory.
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(*model);
    QVERIFY_OK(coordinator->addInMemoryStore());
    OGManagedObjectContext context(coordinator);
    auto secret = std::dynamic_pointer_cast<OGManagedObject>(context.insertNewObject(QStringLiteral("Secret")));
    auto holder = std::dynamic_pointer_cast<OGManagedObject>(context.insertNewObject(QStringLiteral("Holder")));
    auto plain = std::dynamic_pointer_cast<OGManagedObject>(context.insertNewObject(QStringLiteral("Plain")));

    // A marked entity takes all its properties with it: holder, uuid and value carry no mark of
    // their own but are listed.
    QCOMPARE(secret->nonSyncableRelationshipNames(), std::optional<QStringList>(QStringList{QStringLiteral("holder")}));
    QCOMPARE(secret->relationshipsToNotSerialize(), QStringList{QStringLiteral("holder")});
    QCOMPARE(secret->relationshipsToNotDeSerialize(), QStringList{QStringLiteral("holder")});
    QCOMPARE(secret->attributesToNotSerialize(), (QStringList{QStringLiteral("uuid"), QStringLiteral("value")}));

    // Here only the marked properties are listed. Friends and uuid are absent from the results, so
    // an unmarked neighbour is not drawn in.
    QCOMPARE(holder->nonSyncableRelationshipNames(),
             std::optional<QStringList>(QStringList{QStringLiteral("secrets")}));
    QCOMPARE(holder->attributesToNotSerialize(), QStringList{QStringLiteral("cache")});

    // The optional itself is empty, not a list of length zero, so a caller has to test it before
    // reading. The two calls below return empty lists instead.
    QVERIFY(!plain->nonSyncableRelationshipNames()); // no list at all
    QVERIFY(plain->relationshipsToNotSerialize().isEmpty());
    QVERIFY(plain->attributesToNotSerialize().isEmpty());
}

void OGManagedObjectTest::defaultValues()
{
    auto note = newNote(*m_context);
    // The default comes from the model, not from the object; the next check compares the note's
    // present value, still 0, with it.
    QCOMPARE(note->defaultValueForAttributeNamed(QStringLiteral("kind")).toInt(), 0);
    QVERIFY(note->hasDefaultValueForAttributeNamed(QStringLiteral("kind")));
    note->setValue(u"kind", 3);
    QVERIFY(!note->hasDefaultValueForAttributeNamed(QStringLiteral("kind")));
    // Rating has neither a default nor a value yet, and absent against absent counts as equal.
    // Setting 1.0 then differs from an absent default.
    QVERIFY(note->hasDefaultValueForAttributeNamed(QStringLiteral("rating"))); // both absent
    note->setValue(u"rating", 1.0);
    QVERIFY(!note->hasDefaultValueForAttributeNamed(QStringLiteral("rating")));
}

void OGManagedObjectTest::abstractEntityName()
{
    // Tag is mapped to TestPlainObject, which has no override, so the call reaches the base
    // version.
    auto tag = std::dynamic_pointer_cast<OGManagedObject>(m_context->insertNewObject(QStringLiteral("Tag")));
    try {
        (void)tag->entityName();
        QFAIL("the base entity name must raise");
    } catch (const OGException& e) {
        QCOMPARE(e.name(), QStringLiteral("OGSubclassReponsibilityException"));
        // Only the start and the end of the reason are compared; the text between them is left
        // open.
        QVERIFY(e.reason().startsWith(QStringLiteral("Error: ")));
        QVERIFY(e.reason().endsWith(QStringLiteral(" must be overriden by subclasses.")));
    }
    QCOMPARE(newNote(*m_context)->entityName(), QStringLiteral("Note"));
}

void OGManagedObjectTest::selfObserverThroughToMany()
{
    auto note = newNote(*m_context);
    auto work = m_context->insertNewObject(QStringLiteral("Tag"));
    work->setValue(u"name", QStringLiteral("work"));
    auto home = m_context->insertNewObject(QStringLiteral("Tag"));
    home->setValue(u"name", QStringLiteral("home"));
    // A path through a to-many relationship is split: the observer watches "tags" on the note and
    // "name" on each related tag, as the next checks show.
    note->addSelfObserverForKeyPath(QStringLiteral("tags.name"), invalidateTagNames());
    OGManagedSelfObserver* observer = note->findSelfObserverForKeyPath(QStringLiteral("tags.name"));
    QVERIFY(observer && observer->usingSplitObservation());
    QCOMPARE(observer->observedProperty(), QStringLiteral("tags"));
    QCOMPARE(observer->observedKeyPathOnRelatedObjects(), QStringLiteral("name"));

    // Replacing the set is one change and gives one call, however many tags it holds.
    note->setValue(u"tags", QVariant::fromValue(ObjectSet{work}));
    QCOMPARE(note->tagNamesInvalidated, 1);
    // Setting the inverse side puts home into the note's tags, so the note is told although nobody
    // called it. It now has both work and home.
    home->setValue(u"items", QVariant::fromValue(ObjectSet{note})); // added from the tag's side
    QCOMPARE(note->tagNamesInvalidated, 2);
    work->setValue(u"name", QStringLiteral("Work"));
    QCOMPARE(note->tagNamesInvalidated, 3);
    // Work leaves the set, which counts once. The observer must also stop watching work's name,
    // which the rename below proves by leaving the count at 4.
    note->setValue(u"tags", QVariant::fromValue(ObjectSet{home}));
    QCOMPARE(note->tagNamesInvalidated, 4);
    work->setValue(u"name", QStringLiteral("gone")); // no longer one of its tags
    QCOMPARE(note->tagNamesInvalidated, 4);

    // Turning into a fault drops the self observers.
    QVERIFY_OK(m_context->save());
    m_context->refresh(note, false);
    QVERIFY(!note->findSelfObserverForKeyPath(QStringLiteral("tags.name")));
    // Home is still one of the note's tags, so the unchanged count is due to the dropped observer
    // and not to the relationship.
    home->setValue(u"name", QStringLiteral("HOME"));
    QCOMPARE(note->tagNamesInvalidated, 4);
}

void OGManagedObjectTest::selfObserverThroughToOne()
{
    auto note = newNote(*m_context);
    auto red = m_context->insertNewObject(QStringLiteral("Label"));
    auto green = m_context->insertNewObject(QStringLiteral("Label"));
    // Set before the observer is added, so this assignment is not among the changes counted below.
    note->setValue(u"label", QVariant::fromValue(red));
    note->addSelfObserverForKeyPath(QStringLiteral("label.name"), labelDidChange());
    // A path through a to-one relationship needs no splitting and is observed as a whole.
    QVERIFY(!note->findSelfObserverForKeyPath(QStringLiteral("label.name"))->usingSplitObservation());
    red->setValue(u"name", QStringLiteral("Red"));
    QCOMPARE(note->labelChanges, 1);
    // Pointing the note at another label changes what "label.name" leads to, so it counts like a
    // rename. From here on red is off the path and green is on it.
    note->setValue(u"label", QVariant::fromValue(green));
    QCOMPARE(note->labelChanges, 2);
    red->setValue(u"name", QStringLiteral("Old red"));
    QCOMPARE(note->labelChanges, 2);
    green->setValue(u"name", QStringLiteral("Green"));
    QCOMPARE(note->labelChanges, 3);
}

void OGManagedObjectTest::selfObserverCallbacks()
{
    auto note = newNote(*m_context);
    note->addSelfObserverForKeyPath(QStringLiteral("name"), invalidateTagNames());
    OGManagedSelfObserver* observer = note->findSelfObserverForKeyPath(QStringLiteral("name"));
    QCOMPARE(observer->callbackSelectorCount(), 1);
    // A second callback for the same path joins the existing observer, hence the same pointer and
    // a count of 2. One change of the name then calls both, once each.
    note->addSelfObserverForKeyPath(QStringLiteral("name"), labelDidChange());
    QCOMPARE(note->findSelfObserverForKeyPath(QStringLiteral("name")), observer); // one observer per key path
    QCOMPARE(observer->callbackSelectorCount(), 2);
    note->setValue(u"name", QStringLiteral("a"));
    QCOMPARE(note->tagNamesInvalidated, 1);
    QCOMPARE(note->labelChanges, 1);

    // Takes away one callback by name and keeps the observer, since labelDidChange is still
    // registered; the pointer therefore stays usable.
    note->removeSelfObserverForKeyPath(QStringLiteral("name"), "invalidateTagNames");
    QCOMPARE(observer->callbackSelectorCount(), 1);
    note->setValue(u"name", QStringLiteral("b"));
    QCOMPARE(note->tagNamesInvalidated, 1);
    QCOMPARE(note->labelChanges, 2);

    try {
        // The path is known but the callback name is not, so the message names the callback. The
        // next case has an unknown path, and its message names the path instead.
        note->removeSelfObserverForKeyPath(QStringLiteral("name"), "neverAdded");
        QFAIL("must raise");
    } catch (const OGException& e) {
        QCOMPARE(e.name(), OGException::GenericException);
        QCOMPARE(e.reason(),
                 QStringLiteral("Couldn't remove callback selector \"neverAdded\" because it wasn't registered"));
    }
    try {
        note->removeSelfObserverForKeyPath(QStringLiteral("comments"), "labelDidChange");
        QFAIL("must raise");
    } catch (const OGException& e) {
        QCOMPARE(e.reason(),
                 QStringLiteral("Couldn't remove self observer for keyPath \"comments\" because it wasn't registered"));
    }
    QCOMPARE(observer->callbackSelectorCount(), 1); // nothing changed

    // Removing the last callback removes the observer too, so the pointer held above must not be
    // used after this line.
    note->removeSelfObserverForKeyPath(QStringLiteral("name"), "labelDidChange");
    QVERIFY(!note->findSelfObserverForKeyPath(QStringLiteral("name")));
    note->setValue(u"name", QStringLiteral("c"));
    QCOMPARE(note->labelChanges, 2);
    // The underlying observation has to go along with the observer; otherwise the note would still
    // report someone watching it.
    QVERIFY(!note->hasObservers());
}

VARNOTH_TEST_GUILESS_MAIN(OGManagedObjectTest)
#include "tst_OGManagedObject.moc"
