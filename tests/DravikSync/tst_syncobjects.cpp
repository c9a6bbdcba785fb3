/*
 * Exercises the sync layer from plain object JSON up to replaying a batch of transactions, using a
 * small test model. Each case gets a new coordinator and context, fills the context with unsaved
 * objects, and saves only where it needs committed data. Written formats are often read back by
 * Python or a shell pipeline, so that a mistake shared by the library's writer and reader still
 * shows. The replay cases turn transactions into the dictionaries a client receives, run the
 * object pass over the whole batch, then the relationship pass, and save last.
 */
#include "DravikSync/Sync/EntityDescriptionExtensions.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/Sync/ManagedObjectContextExtensions.h"
#include "DravikSync/Sync/ManagedObjectExtensions.h"
#include "DravikSync/Sync/RIZOvudazIvoderezaz.h"
#include "DravikSync/Sync/ZERUzedazideru.h"
#include "DravikSync/Sync/ZIVUrovevazIzirarAririz.h"
#include "DravikSync/Sync/ZUVIduvuveRuvivOdazedevizi.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"
#include "DravikSync/TarnquistLib/DateExtensions.h"
#include "SyncTestModel.h"
#include "platform/core/OGException.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// Text that does not parse as a dictionary gives an empty map plus a warning with the text itself,
// so a test goes on to fail on its own comparison and the log shows what was read.
QVariantMap parsed(const QByteArray& json)
{
    auto value = CJSONDeserializer::deserializer().deserializeAsDictionary(json);
    if (!value)
        qWarning("not JSON: %s", json.constData());
    return value.value_or(QVariantMap());
}

// Inserts without saving: the object stays pending in ctx until the test calls save. Attributes
// missing from values keep what insertion gave them, such as "expired", which starts as false on a
// Note.
ObjectRef make(ManagedObjectContext& ctx, const QString& entity, const QVariantMap& values)
{
    ObjectRef object = ctx.insertNewObject(entity);
    object->setValues(values);
    return object;
}

// Looks the entity up in the model of ctx's own coordinator, so it also works for a context on
// another store. The name is the entity name ("Note"), not the class name ("TSNote") that
// transactions and guid lookups use.
QList<ObjectRef> all(ManagedObjectContext& ctx, const QString& entity)
{
    return ctx.fetchObjects(FetchRequest(ctx.coordinator()->model()->entity(entity))).value();
}

// The dictionary the server hands out for a transaction another client sent:
// what was sent, with "xaction_object" wrapped in one quote at each end.
QVariantMap received(const ZERUzedazideru& sent)
{
    // The key is tested first because a delete transaction has no object text; adding quotes
    // regardless would invent an object of two quote characters.
    QVariantMap dictionary = parsed(sent.objectAsJson());
    if (dictionary.contains(QStringLiteral("xaction_object")))
        dictionary.insert(QStringLiteral("xaction_object"),
                          QLatin1Char('"') + dictionary.value(QStringLiteral("xaction_object")).toString()
                              + QLatin1Char('"'));
    return dictionary;
}

// Sorted because the order of a set says nothing: tags can then be compared with a fixed list.
QStringList guidsOf(const ObjectSet& objects)
{
    QStringList guids;
    for (const ObjectRef& object : objects)
        guids << DravikSyncObjects::guidOf(object);
    guids.sort();
    return guids;
}

} // namespace

// Test slots share nothing but the two members, which init and cleanup replace around each one, so
// a slot may leave unsaved or broken objects behind without touching the next.
class TestSyncObjects : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Being set is enough, whatever the value. The level goes to the shared logger, so it
        // holds for the rest of the process.
        if (qEnvironmentVariableIsSet("SYNC2_DEBUG"))
            DAZOva::sharedInstance().setLogLevel(400);
    }
    // The coordinator has to exist before the context that is built on it.
    void init()
    {
        m_coordinator = syncTestCoordinator();
        m_ctx = std::make_unique<ManagedObjectContext>(m_coordinator);
    }
    // The context goes first, while the member still holds the coordinator it works on.
    void cleanup()
    {
        m_ctx.reset();
        m_coordinator.reset();
    }

    // Attributes, relationships and their forms, read by Python's json module.
    void objectJsonAsWritten()
    {
        // Whole seconds, so the date read back from the JSON can be compared for equality without
        // regard to fractions.
        const QDateTime created(QDate(2014, 3, 5), QTime(14, 7, 9), Qt::UTC);
        ObjectRef folder = make(*m_ctx, "Folder", {{"guid", "F1"}, {"name", "Inbox"}});
        // "body" is a blob and "secret" is kept local; both have values here so that their absence
        // from the key list below means something. "expired" is left out on purpose and must still
        // be written, with its default.
        ObjectRef note = make(*m_ctx, "Note",
                              {{"guid", "N1"},
                               {"title", "Hello \"world\""},
                               {"count", 42},
                               {"flag", true},
                               {"rating", 2.5},
                               {"created", created},
                               {"body", QByteArray("blob bytes")},
                               {"secret", "kept home"},
                               {"folder", QVariant::fromValue(folder)}});
        // Inserted as b, A, c plus one tag without a guid. The JSON must list A, b, c: sorted, and
        // without the last tag, since a destination is written as its guid.
        ObjectSet tags;
        for (const char* guid : {"b", "A", "c"})
            tags.insert(make(*m_ctx, "Tag", {{"guid", guid}}));
        tags.insert(make(*m_ctx, "Tag", {{"name", "no guid"}}));
        note->setValue(u"tags", QVariant::fromValue(tags));

        const QByteArray json = DravikSyncObjects::objectAsJson(note);
        // Python's printing shows the JSON types: True rather than 1 for the flag, 42 rather than
        // 42.0 for the count. It prints a dictionary's keys in the order they were read, so the
        // expected lines also fix the key order within a relationship.
        const QByteArray python =
            pythonOutput(QStringLiteral("import json,sys\n"
                                        "o=json.loads(sys.stdin.read())\n"
                                        "a=o['attributes']; r=o['relationships']\n"
                                        "print(sorted(a.keys()))\n"
                                        "print(a['title'], a['count'], a['flag'], a['rating'], a['expired'])\n"
                                        "print(r['tags'])\n"
                                        "print(r['folder'])\n"),
                         json);
        // The last, empty element comes from the newline that ends Python's output.
        QCOMPARE(
            QString::fromUtf8(python).split('\n'),
            QStringList(
                {"['count', 'created', 'expired', 'flag', 'guid', 'rating', 'title']",
                 "Hello \"world\" 42 True 2.5 False",
                 "{'destination_objects': ['A', 'b', 'c'], 'destination_type': 'TSTag', 'name': 'tags', 'to_many': "
                 "True}",
                 "{'destination_object': 'F1', 'destination_type': 'TSFolder', 'name': 'folder', 'to_many': False}",
                 ""}));
        const QVariantMap attributes = parsed(json).value("attributes").toMap();
        QCOMPARE(Tarnquist::dateWithISO8601Date(attributes.value("created").toString()).value(), created);

        // Nothing set: empty attributes but "expired"'s default; no destination, empty list.
        ObjectRef bare = make(*m_ctx, "Note", {});
        const QVariantMap bareJson = parsed(DravikSyncObjects::objectAsJson(bare));
        QCOMPARE(bareJson.value("attributes").toMap(), QVariantMap({{"expired", false}}));
        const QVariantMap bareRelationships = bareJson.value("relationships").toMap();
        // Comparing the whole map shows that "destination_object" is absent rather than present
        // and null. Replay meets this same shape when a sender has cleared a to-one relationship.
        QCOMPARE(bareRelationships.value("folder").toMap(),
                 QVariantMap({{"name", "folder"}, {"destination_type", "TSFolder"}, {"to_many", false}}));
        QCOMPARE(bareRelationships.value("tags").toMap().value("destination_objects").toList(), QVariantList());
    }

    void readingObjectJson()
    {
        const QDateTime created(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
        ObjectRef source =
            make(*m_ctx, "Note", {{"guid", "N1"}, {"title", "T"}, {"count", 7}, {"created", created}, {"flag", true}});
        // Holds one value for each outcome: guid and title are overwritten, rating and the blob
        // are cleared, secret stays. The guid changes from X to N1, so the update writes to the
        // object it is given and does not look one up.
        ObjectRef target = make(
            *m_ctx, "Note",
            {{"guid", "X"}, {"title", "old"}, {"rating", 1.5}, {"secret", "mine"}, {"body", QByteArray("old blob")}});
        QVERIFY(DravikSyncObjects::updatePropertiesFromJSONData(target, DravikSyncObjects::objectAsJson(source))
                    .has_value());
        QCOMPARE(target->value(u"guid").toString(), QStringLiteral("N1"));
        QCOMPARE(target->value(u"count").toLongLong(), 7);
        QCOMPARE(target->value(u"created").toDateTime(), created);
        QCOMPARE(target->value(u"flag").toBool(), true);
        QVERIFY(target->value(u"rating").isNull());                            // not in the JSON: cleared
        QVERIFY(target->value(u"body").isNull());                              // blobs come back from storage
        QCOMPARE(target->value(u"secret").toString(), QStringLiteral("mine")); // neither written nor read

        // Refused as a whole: the object stays as it was.
        const QList<QByteArray> bad{"not json", "[1]", R"({"attributes": {"title": "new", "count": "seven"}})",
                                    R"({"attributes": {"title": "new", "created": "yesterday"}})",
                                    R"({"attributes": 5})"};
        for (const QByteArray& json : bad) {
            QVERIFY2(!DravikSyncObjects::updatePropertiesFromJSONData(target, json).has_value(), json.constData());
            QCOMPARE(target->value(u"title").toString(), QStringLiteral("T"));
            QCOMPARE(target->value(u"count").toLongLong(), 7);
        }
    }

    void lookupByGuid()
    {
        ObjectRef note = make(*m_ctx, "Note", {{"guid", "N1"}});
        QVERIFY_OK(m_ctx->save());
        // Looked up by class name, and the result is the very object inserted above, not a second
        // copy of it.
        QCOMPARE(DravikSyncObjects::objectForGuid("TSNote", "N1", m_ctx.get()).value(), note);
        // Guids match by exact case: "n1" does not find "N1". A miss is an error with code 404,
        // not an empty success, so callers can tell it apart from other failures by the code.
        const auto missing = DravikSyncObjects::objectForGuid("TSNote", "n1", m_ctx.get());
        QVERIFY(!missing);
        QCOMPARE(missing.error().domain(), QStringLiteral("com.draviksync"));
        QCOMPARE(missing.error().code(), 404);
        QVERIFY(missing.error().userInfo().isEmpty());
        // An unknown class comes back as a failed result, whereas an unknown entity name given to
        // recordCountInContext throws.
        QVERIFY(!DravikSyncObjects::objectForGuid("NoSuchClass", "N1", m_ctx.get()));

        QCOMPARE(DravikSyncEntities::entityDescriptionForClassNamed("TSFolder", m_ctx.get())->name(),
                 QStringLiteral("Folder"));
        // "Folder" is the entity's name, not its class name, so this lookup gives null. The two
        // kinds of name are not interchangeable.
        QCOMPARE(DravikSyncEntities::entityDescriptionForClassNamed("Folder", m_ctx.get()), nullptr);
        QCOMPARE(DravikSyncEntities::blobs(m_coordinator->model()->entity(u"Note")), QStringList{"body"});
        QVERIFY(!DravikSyncEntities::hasBlobs(m_coordinator->model()->entity(u"Tag")));
    }

    void fetchOperations()
    {
        ObjectRef folder = make(*m_ctx, "Folder", {{"guid", "F"}});
        for (const char* title : {"b", "c", "a"})
            make(*m_ctx, "Note", {{"title", title}, {"folder", QVariant::fromValue(folder)}});
        ObjectRef stray = make(*m_ctx, "Note", {{"title", "z"}});
        make(*m_ctx, "Tag", {{"guid", "T1"}});
        make(*m_ctx, "Tag", {{"guid", "T2"}});

        // Three notes in the folder and the stray one make 4. Nothing has been saved yet, so
        // pending objects count as well.
        QCOMPARE(DravikSyncObjects::recordCountInContext("Note", m_ctx.get()), 4);
        QCOMPARE(DravikSyncObjects::allObjectsInContext("Tag", m_ctx.get())->size(), 2);
        // The last argument asks for descending order: b, c, a by title come back as c, b, a. The
        // stray note has no folder and is left out.
        const auto children = m_ctx->fetchObjects(
            DravikSyncObjects::fetchRequestForChildrenOfRelationshipNamed(folder, "notes", "title", false));
        QStringList titles;
        for (const ObjectRef& note : *children)
            titles << note->value(u"title").toString();
        QCOMPARE(titles, QStringList({"c", "b", "a"}));
        QVERIFY_THROWS_EXCEPTION(OGException,
                                 DravikSyncObjects::fetchRequestForChildrenOfRelationshipNamed(folder, "nothing"));
        // "tags" does exist on a Note, as a to-many relationship, and is still refused with the
        // same exception as a name that does not exist.
        QVERIFY_THROWS_EXCEPTION(OGException,
                                 DravikSyncObjects::fetchRequestForChildrenOfRelationshipNamed(stray, "tags"));
        QVERIFY_THROWS_EXCEPTION(OGException, DravikSyncObjects::recordCountInContext("NoSuchEntity", m_ctx.get()));

        QVERIFY_OK(DravikSyncObjects::clearTableInContext("Tag", m_ctx.get()));
        // No save has been called in this test so far, yet nothing is pending after the clear: it
        // commits the context, and the folder and notes inserted above go to the store with it.
        QVERIFY(!m_ctx->hasChanges());
        QCOMPARE(DravikSyncObjects::recordCountInContext("Tag", m_ctx.get()), 0);

        // Objects cross to another context as IDs; a deleted one is left out.
        const auto ids = DravikSyncContexts::objectIdsForObjects(m_ctx.get(), {folder, stray});
        QVERIFY_OK(ids);
        // A temporary ID has meaning only in the context that made it, so the IDs must be
        // permanent before another context can resolve them.
        for (const ManagedObjectID& id : *ids)
            QVERIFY(!id.isTemporary());
        // Deleted after the IDs were taken, so ids still holds two entries while the other context
        // can find just the folder. The save is needed for that context to see the deletion.
        m_ctx->deleteObject(stray);
        QVERIFY_OK(m_ctx->save());
        ManagedObjectContext other(m_coordinator);
        const ObjectSet found = DravikSyncContexts::objectsForObjectsWithIds(&other, *ids);
        QCOMPARE(found.size(), 1);
        QCOMPARE(DravikSyncObjects::guidOf(*found.begin()), QStringLiteral("F"));
        // Four notes less the deleted stray one. An unknown entity name on the next line gives a
        // failed result, not an empty list.
        QCOMPARE(DravikSyncContexts::allEntitiesOfType(&other, "Note")->size(), 3);
        QVERIFY(!DravikSyncContexts::allEntitiesOfType(&other, "Nothing"));
        FetchRequest byTitle(m_coordinator->model()->entity(u"Note"), Predicate::fromFormat("title == 'b'"));
        QCOMPARE(DravikSyncContexts::firstMatchForRequest(&other, byTitle).value()->value(u"title").toString(),
                 QStringLiteral("b"));
        // No match is a success holding a null object, so callers must test the object as well as
        // the result.
        byTitle.predicate = Predicate::fromFormat("title == 'none'");
        QCOMPARE(DravikSyncContexts::firstMatchForRequest(&other, byTitle).value(), ObjectRef());
    }

    void schemaListsSyncableEntities()
    {
        // Unlike the object JSON, the schema does list "body" and "secret". The "Local" entity,
        // which is not syncable, must be missing. Python walks the lists as they stand, so the
        // expected lines also fix the order of entities and attributes.
        const QString schema = RIZOvudazIvoderezaz(m_ctx.get()).asJSON();
        QVERIFY(!schema.contains(' '));
        const QByteArray python = pythonOutput(
            QStringLiteral(
                "import json,sys\n"
                "for e in json.loads(sys.stdin.read()):\n"
                "    print(e['name'], ' '.join('%s:%d' % (a['name'], a['type']) for a in e['attributes']))\n"),
            schema.toUtf8());
        QCOMPARE(
            QString::fromUtf8(python).split('\n'),
            QStringList(
                {"Note guid:700 title:700 count:300 flag:800 rating:500 created:900 body:1000 secret:700 expired:800",
                 "Folder guid:700 name:700", "Tag guid:700 name:700 doNotSync:800", ""}));
    }

    void hashOfKnownObjects()
    {
        // The same hasher is asked again after objects are added and must give a new digest, so it
        // may not keep an earlier result. An empty context gives a digest too, not an error.
        ZIVUrovevazIzirarAririz hasher(m_ctx.get());
        QCOMPARE(hasher.hashOfKnownShareableObjects().value(),
                 QStringLiteral("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="));

        // The two guids differ only in case and both count. They are equal when case is ignored,
        // so a second, exact comparison puts B-2 first; the text hashed is a-1B-2b-2c-3, with no
        // separator.
        make(*m_ctx, "Note", {{"guid", "b-2"}});
        make(*m_ctx, "Note", {{"guid", "B-2"}});
        make(*m_ctx, "Folder", {{"guid", "a-1"}});
        make(*m_ctx, "Tag", {{"guid", "c-3"}});
        const QString hash = hasher.hashOfKnownShareableObjects().value();
        // What the server computes: sorted without regard to case, joined, SHA-256, Base64.
        const QByteArray expected = pythonOutput(
            QStringLiteral("import hashlib,base64,sys\n"
                           "g=sorted(set(sys.stdin.read().split()), key=lambda s:(s.lower(), s))\n"
                           "print(base64.b64encode(hashlib.sha256(''.join(g).encode()).digest()).decode(), end='')\n"),
            "b-2 B-2 a-1 c-3");
        QCOMPARE(hash, QString::fromLatin1(expected));
        QCOMPARE(hasher.knownShareableObjectsForHash().value(), QStringList({"a-1", "B-2", "b-2", "c-3"}));

        // None of these change the digest.
        make(*m_ctx, "Note", {{"guid", "x-expired"}, {"expired", true}});
        make(*m_ctx, "Tag", {{"guid", "x-private"}, {"doNotSync", true}});
        make(*m_ctx, "Note", {{"title", "no guid"}});
        make(*m_ctx, "Folder", {{"guid", "a-1"}});
        make(*m_ctx, "Local", {{"name", "not syncable"}});
        QVERIFY_OK(m_ctx->save());
        QCOMPARE(hasher.hashOfKnownShareableObjects().value(), hash);

        // The callback adds guids that have no object in the store. They are sorted in with the
        // others, and hashOfGuids gives the same digest for a list in any order, as the shuffled
        // one here shows.
        ZIVUrovevazIzirarAririz withGeneric(m_ctx.get(), [] { return QStringList{"g-9"}; });
        QCOMPARE(withGeneric.hashOfKnownShareableObjects().value(),
                 ZIVUrovevazIzirarAririz::hashOfGuids({"c-3", "g-9", "a-1", "b-2", "B-2"}));
    }

    // The object text decodes with base64 -d and zlib to the object JSON.
    void transactionWireForm()
    {
        // The guid has a colon, which must pass unchanged, and the title has letters outside
        // ASCII, so the comparison of bytes below also covers UTF-8.
        ObjectRef note = make(*m_ctx, "Note", {{"guid", "user:1234"}, {"title", "Grüße"}, {"count", 3}});
        auto insert = ZERUzedazideru::transactionOfType(ZERUzedazideru::InsertType, note);
        const QVariantMap wire = parsed(insert->objectAsJson());
        QCOMPARE(wire.value("xaction_type").toString(), QStringLiteral("INSERT_XACTION"));
        QCOMPARE(wire.value("xaction_object_type").toString(), QStringLiteral("TSNote"));
        QCOMPARE(wire.value("xaction_object_guid").toString(), QStringLiteral("user:1234"));
        // Whole seconds and an offset without a colon, for example 2014-03-05T14:07:09+0000.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4}$")
                    .match(wire.value("xaction_time").toString())
                    .hasMatch());

        // The "sh" after the script becomes $0, which makes the object text $1 and the Python path
        // $2. Python reads and writes raw bytes with no newline added, so the output can be
        // compared byte for byte. Its zlib.decompress expects the zlib header, so bare deflate
        // data would fail.
        const ProcessResult shell = runProcess(
            QStringLiteral("sh"), {"-c",
                                   QStringLiteral("printf %s \"$1\" | base64 -d | \"$2\" -c 'import sys,zlib; "
                                                  "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'"),
                                   "sh", wire.value("xaction_object").toString(), pythonExecutable()});
        QVERIFY2(shell.ok(), shell.report().constData());
        QCOMPARE(shell.out, DravikSyncObjects::objectAsJson(note));

        // A note with this guid is in the context, but a delete names its target by class and guid
        // only and does not pick the object up.
        auto removal = ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", "user:1234", m_ctx.get());
        QVERIFY(!parsed(removal->objectAsJson()).contains("xaction_object"));
        QVERIFY(!removal->obj());
        auto noGuid = ZERUzedazideru::transactionOfType(ZERUzedazideru::UpdateType, make(*m_ctx, "Note", {}));
        QVERIFY(!parsed(noGuid->objectAsJson()).contains("xaction_object_guid"));
        QVERIFY(parsed(noGuid->objectAsJson()).contains("xaction_object"));
        // A lost object goes without object text, and without failing.
        auto lost = ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", "gone", m_ctx.get());
        // The delete factory gives a transaction with no object behind it; changing the type turns
        // it into one that would normally carry object text.
        lost->setType(ZERUzedazideru::UpdateType);
        QVERIFY(!parsed(lost->objectAsJson()).contains("xaction_object"));
        // The note has no body set and there is no tag "t", so the answer depends on whether the
        // entity has blob attributes, not on the object's values.
        QVERIFY(insert->objectHasBlobs());
        QVERIFY(!ZERUzedazideru::deleteTransactionForObjectOfType("TSTag", "t", m_ctx.get())->objectHasBlobs());

        // The received form: first and last characters dropped, whatever they are.
        const QString text = wire.value("xaction_object").toString();
        QCOMPARE(ZERUzedazideru::dataFromCompressedTransactionObjectData("x" + text + "y").value(),
                 DravikSyncObjects::objectAsJson(note));
        // In order: nothing at all, a single quote mark, two with nothing between them, a text cut
        // off after ten characters, characters outside Base64, and a good text without its
        // wrapping, which loses its own first and last characters. Each must give an error.
        for (const QString& bad : QStringList{QString(), QString("\""), QString("\"\""), "\"" + text.left(10) + "\"",
                                              QStringLiteral("\"@@@@\""), text})
            QVERIFY2(!ZERUzedazideru::dictionaryFromCompressedTransactionObjectData(bad).has_value(), qPrintable(bad));
    }

    // Archived in this process, read back by another one that opens the same store.
    void transactionArchiveInFreshProcess()
    {
        QTemporaryDir dir;
        const QString storePath = dir.filePath("Sync.sqlite");
        const QString archivePath = dir.filePath("pending.archive");
        {
            auto coordinator = syncTestCoordinator(storePath);
            ManagedObjectContext ctx(coordinator);
            ObjectRef note = make(ctx, "Note", {{"guid", "N-archived"}, {"title", "from the archive"}});
            // The archive holds no note, only what identifies it, so the note must be in the store
            // before the second process can resolve it.
            QVERIFY_OK(ctx.save());
            QVariantMap pending;
            pending.insert("N-archived",
                           QVariant::fromValue(
                               ZERUzedazideru::transactionOfType(ZERUzedazideru::UpdateType, note)->archivedObject()));
            pending.insert(
                "D-1",
                QVariant::fromValue(
                    ZERUzedazideru::deleteTransactionForObjectOfType("TSFolder", "D-1", &ctx)->archivedObject()));
            pending.insert("G-1", QVariant::fromValue(ZUVIduvuveRuvivOdazedevizi::genericValueTransactionOfType(
                                                          ZERUzedazideru::UpdateType, "settings.colour", "prefs", "G-1")
                                                          ->archivedObject()));
            const auto archive = KeyedArchive::archive(pending);
            QVERIFY_OK(archive);
            // The file is closed at the end of this block, which also writes out what is buffered;
            // the context and coordinator end there too, before the other process opens the store.
            QFile file(archivePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(*archive);
        }
        // Any keyed-archive reader sees the class names and keys.
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The note's class must not turn up in this list: NSDictionary is the map of pending
        // transactions, NSDate their times, and the other two are the plain and the generic
        // transaction.
        const QByteArray classes =
            pythonOutput(QStringLiteral("import plistlib,sys\n"
                                        "p=plistlib.loads(sys.stdin.buffer.read())\n"
                                        "print(p['$archiver'], sorted({o['$classname'] for o in p['$objects'] if "
                                        "isinstance(o, dict) and '$classname' in o}))\n"),
                         file.readAll());
        QCOMPARE(
            classes.trimmed(),
            QByteArray("NSKeyedArchiver ['NSDate', 'NSDictionary', 'ZERUzedazideru', 'ZUVIduvuveRuvivOdazedevizi']"));

        // The reader is a separate program whose path must be in this environment variable;
        // without it the path is empty and the test fails here.
        const ProcessResult reader =
            runProcess(qEnvironmentVariable("DRAVIKSYNC_ARCHIVE_READER"), {archivePath, storePath});
        QVERIFY2(reader.ok(), reader.report().constData());
        // Lines come in the order of the map's keys. The title in the last one was fetched from
        // the store through the transaction, while the delete and the generic value have no
        // object. An unarchived transaction is not replayable, just like one made locally.
        QCOMPARE(QString::fromUtf8(reader.out).split('\n'),
                 QStringList({"D-1 DELETE_XACTION TSFolder replayable=0 date=1 object=none",
                              "G-1 UPDATE_XACTION GENERIC_OBJECT replayable=0 date=1 object=none "
                              "keyPath=settings.colour generic=prefs",
                              "N-archived UPDATE_XACTION TSNote replayable=0 date=1 object=from the archive", ""}));
    }

    void replayTwoPasses()
    {
        // What another client has: four notes, a folder, tags.
        auto otherCoordinator = syncTestCoordinator();
        // On a coordinator of its own and never saved: what reaches m_ctx does so only through the
        // transactions, which can be built from pending objects.
        ManagedObjectContext other(otherCoordinator);
        ObjectRef folder = make(other, "Folder", {{"guid", "F1"}, {"name", "Work"}});
        ObjectRef tagA = make(other, "Tag", {{"guid", "TA"}});
        ObjectRef tagB = make(other, "Tag", {{"guid", "TB"}});
        // Neither on this client nor in the batch, so the relationship pass must skip it and still
        // set the other two tags.
        ObjectRef tagGone = make(other, "Tag", {{"guid", "T-unknown"}});
        ObjectRef existing = make(other, "Note",
                                  {{"guid", "N-existing"},
                                   {"title", "inserted again"},
                                   {"folder", QVariant::fromValue(folder)},
                                   {"tags", QVariant::fromValue(ObjectSet{tagA, tagB, tagGone})}});
        ObjectRef fresh = make(other, "Note", {{"guid", "N-fresh"}, {"title", "updated, unknown here"}});
        ObjectRef cleared = make(other, "Note", {{"guid", "N-cleared"}, {"title", "folder cleared"}});
        ObjectRef computed = make(other, "Note", {{"guid", "N-computed"}, {"title", "computed"}});

        // This client: the existing note (with a folder of its own), a note
        // whose folder the other side cleared, one to delete, one to expire.
        ObjectRef localFolder = make(*m_ctx, "Folder", {{"guid", "F-local"}});
        make(*m_ctx, "Tag", {{"guid", "TA"}});
        // The count of 5 is there to be cleared, since the sender's note has none.
        make(*m_ctx, "Note", {{"guid", "N-existing"}, {"title", "old"}, {"count", 5}});
        make(*m_ctx, "Note", {{"guid", "N-cleared"}, {"folder", QVariant::fromValue(localFolder)}});
        // Starts like N-cleared, with the local folder, and its sender has no folder either. What
        // sets the two apart is the "computed_relationships" entry added below.
        make(*m_ctx, "Note", {{"guid", "N-computed"}, {"folder", QVariant::fromValue(localFolder)}});
        make(*m_ctx, "Note", {{"guid", "N-delete"}});
        make(*m_ctx, "Note", {{"guid", "N-expire"}});
        QVERIFY_OK(m_ctx->save());

        QVariantMap computedDictionary =
            received(*ZERUzedazideru::transactionOfType(ZERUzedazideru::UpdateType, computed));
        computedDictionary.insert(
            "computed_relationships",
            QVariantMap{
                {"tags", QVariantMap{{"name", "tags"},
                                     {"destination_type", "TSTag"},
                                     {"to_many", true},
                                     {"destination_objects", QVariantList{"TA"}}}},
                {"folder", QVariantMap{{"name", "folder"}, {"destination_type", "TSFolder"}, {"to_many", false}}}});
        // Its text passes Base64 and zlib and fails only when read as JSON, while the one after it
        // already fails at Base64. The two stages report different codes, -1 and 422.
        QVariantMap garbage = received(*ZERUzedazideru::transactionOfType(ZERUzedazideru::InsertType, fresh));
        garbage.insert("xaction_object_guid", "N-garbage");
        garbage.insert("xaction_object", "\"" + Tarnquist::base64Encoding(*Tarnquist::zlibDeflate("hello world"))
                                             + "\""); // not an object
        QVariantMap undecodable = garbage;
        // Aimed at a note that exists, so the title checked at the end also shows that a failed
        // transaction leaves its target alone.
        undecodable.insert("xaction_object_guid", "N-existing");
        undecodable.insert("xaction_object", "\"not base64 at all!\"");

        // The order matters: the first note refers to folder F1 and tag TB, which arrive as the
        // last two entries. The delete of N-never-here must succeed although there is nothing to
        // delete.
        const QList<QVariantMap> batch{
            received(*ZERUzedazideru::transactionOfType(ZERUzedazideru::InsertType,
                                                        existing)), // folder comes later in the batch
            received(*ZERUzedazideru::transactionOfType(ZERUzedazideru::UpdateType, fresh)),
            received(*ZERUzedazideru::transactionOfType(ZERUzedazideru::UpdateType, cleared)),
            computedDictionary,
            garbage,
            undecodable,
            received(*ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", "N-delete", &other)),
            received(*ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", "N-never-here", &other)),
            QVariantMap{{"xaction_type", "EXPIRED_XACTION"},
                        {"xaction_object_type", "TSNote"},
                        {"xaction_object_guid", "N-expire"}},
            QVariantMap{{"xaction_type", "INSERT_XACTION"},
                        {"xaction_object_type", "TSNoSuchClass"},
                        {"xaction_object_guid", "Z"}},
            received(*ZERUzedazideru::transactionOfType(ZERUzedazideru::InsertType, folder)),
            received(*ZERUzedazideru::transactionOfType(ZERUzedazideru::InsertType, tagB)),
        };
        QList<ZERUzedazideru::Ptr> transactions;
        // Decoding never fails here, not even for the unknown class or the bad texts; those errors
        // appear on replay.
        for (const QVariantMap& dictionary : batch)
            transactions << ZERUzedazideru::transactionFromJSONDictionary(dictionary, m_ctx.get());

        QStringList reported;
        // A failure is noted and the loop goes on, so one bad transaction does not hold up the
        // rest. Codes appear in batch order, 501 being the unknown class.
        for (const auto& transaction : transactions) {
            if (auto replayed = transaction->replayIntoMOC(m_ctx.get()); !replayed)
                reported << transaction->objGuid() + ":" + QString::number(replayed.error().code());
        }
        QCOMPARE(reported, QStringList({"N-garbage:-1", "N-existing:422", "Z:501"}));
        // Pass 1 sets no relationship.
        const ObjectRef note = DravikSyncObjects::objectForGuid("TSNote", "N-existing", m_ctx.get()).value();
        QVERIFY(note->value(u"folder").value<ObjectRef>() == nullptr);
        reported.clear();
        // May start only when the first pass has been through the whole batch, since a destination
        // must exist before it can be linked. The three that failed before fail again.
        for (const auto& transaction : transactions) {
            if (auto replayed = transaction->replayRelationshipsIntoMOC(m_ctx.get()); !replayed)
                reported << transaction->objGuid();
        }
        QCOMPARE(reported, QStringList({"N-garbage", "N-existing", "Z"}));
        // One save after both passes, so no state with missing relationships reaches the store.
        QVERIFY_OK(m_ctx->save());

        // The INSERT of a known guid updated it: one object, new values, the
        // attribute the sender did not have cleared.
        QCOMPARE(all(*m_ctx, "Note").size(), 5);
        QCOMPARE(note->value(u"title").toString(), QStringLiteral("inserted again"));
        QVERIFY(note->value(u"count").isNull());
        QCOMPARE(DravikSyncObjects::guidOf(note->value(u"folder").value<ObjectRef>()), QStringLiteral("F1"));
        // TA was here already, TB came at the end of the batch, and T-unknown was skipped.
        QCOMPARE(guidsOf(note->value(u"tags").value<ObjectSet>()), QStringList({"TA", "TB"}));
        // The UPDATE of an unknown guid created it.
        QCOMPARE(DravikSyncObjects::objectForGuid("TSNote", "N-fresh", m_ctx.get()).value()->value(u"title").toString(),
                 QStringLiteral("updated, unknown here"));
        // A to-one the sender cleared is cleared here; computed relationships
        // leave an unlisted destination alone.
        QVERIFY(DravikSyncObjects::objectForGuid("TSNote", "N-cleared", m_ctx.get())
                    .value()
                    ->value(u"folder")
                    .value<ObjectRef>()
                == nullptr);
        const ObjectRef computedHere = DravikSyncObjects::objectForGuid("TSNote", "N-computed", m_ctx.get()).value();
        QCOMPARE(computedHere->value(u"folder").value<ObjectRef>(), localFolder);
        QCOMPARE(guidsOf(computedHere->value(u"tags").value<ObjectSet>()), QStringList({"TA"}));
        // Deleted, expired, not created from undecodable text.
        QVERIFY(!DravikSyncObjects::objectForGuid("TSNote", "N-delete", m_ctx.get()));
        // Expiring sets a flag and keeps the note, unlike a delete, so it can still be found by
        // its guid.
        QCOMPARE(
            DravikSyncObjects::objectForGuid("TSNote", "N-expire", m_ctx.get()).value()->value(u"expired").toBool(),
            true);
        QVERIFY(!DravikSyncObjects::objectForGuid("TSNote", "N-garbage", m_ctx.get()));

        // Only received transactions replay.
        QVERIFY_THROWS_EXCEPTION(
            OGException,
            ZERUzedazideru::transactionOfType(ZERUzedazideru::InsertType, note)->replayIntoMOC(m_ctx.get()));
    }

    void replayDropsObjectWithoutGuid()
    {
        QVariantMap dictionary{
            {"xaction_type", "INSERT_XACTION"}, {"xaction_object_type", "TSNote"}, {"xaction_object_guid", "N"}};
        // The transaction names guid "N" but the object's attributes have none, and an update
        // clears attributes that the JSON does not list. The new note would therefore end up
        // without a guid.
        const QByteArray json = R"({"attributes": {"title": "no guid"}, "relationships": {}})";
        dictionary.insert("xaction_object", "\"" + Tarnquist::base64Encoding(*Tarnquist::zlibDeflate(json)) + "\"");
        auto transaction = ZERUzedazideru::transactionFromJSONDictionary(dictionary, m_ctx.get());
        // Dropping the object is not reported as an error, and the relationship pass must cope
        // with finding no object for "N".
        QVERIFY_OK(transaction->replayIntoMOC(m_ctx.get()));
        QVERIFY_OK(transaction->replayRelationshipsIntoMOC(m_ctx.get()));
        QVERIFY_OK(m_ctx->save());
        QCOMPARE(all(*m_ctx, "Note").size(), 0);
    }

private:
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    // Declared after the coordinator, so it is also destroyed before it, the same order as in
    // cleanup.
    std::unique_ptr<ManagedObjectContext> m_ctx;
};

// The .moc file is included below because a class with Q_OBJECT is defined in this source file
// rather than in a header.
VARNOTH_TEST_GUILESS_MAIN(TestSyncObjects)
#include "tst_syncobjects.moc"
