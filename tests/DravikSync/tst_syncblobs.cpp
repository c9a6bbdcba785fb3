// Blobs inside sync cycles: uploads after the chunk is sent, removals for
// deleted objects, downloads with the replay, and what happens when storage
// fails or holds nothing. Two SQLite libraries and the test server on 127.0.0.1.
#include "DravikSync/Sync/REVIzozivUzeveRariduzev.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"
#include "SyncLibraryFixture.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace objectstore;

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

} // namespace

class TestSyncBlobs : public QObject, private SyncLibraryFixture
{
    Q_OBJECT

    ObjectRef note(SyncLibrary& lib, const QString& guid, const QVariant& body, const QString& title = {})
    {
        ObjectRef object = lib.ctx->insertNewObject("Note");
        object->setValues({{"guid", guid}, {"title", title.isEmpty() ? guid : title}, {"body", body}});
        return object;
    }

    // Server-side blobs of the account: "guid/column" -> size, confirmed only.
    QMap<QString, int> storedBlobs()
    {
        QMap<QString, int> blobs;
        for (const QVariant& blob : serverUser().value("blobs").toList()) {
            const QVariantMap b = blob.toMap();
            if (b.value("confirmed").toBool())
                blobs.insert(b.value("guid").toString() + '/' + b.value("column").toString(), b.value("size").toInt());
        }
        return blobs;
    }

    QStringList lines() { return server->requestLines(); }

    // Index of the first request line the pattern finds anything in; -1 if none.
    static int firstLine(const QStringList& lines, const QString& pattern)
    {
        const QRegularExpression re(pattern);
        for (int i = 0; i < lines.size(); ++i)
            if (re.match(lines.at(i)).hasMatch())
                return i;
        return -1;
    }

    static QString errorText(SyncLibrary& lib)
    {
        return lib.engine->lastError() ? lib.engine->lastError()->debugDescription() : QString();
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init() { resetServer(); }
    void cleanupTestCase() { server.reset(); }

    // Blobs of every size travel both ways; an update replaces them, a delete
    // removes them from storage; the bytes arrive as they were.
    void blobsTravelWithTheirObjects()
    {
        SyncLibrary a = library();
        SyncLibrary b = library();
        const QMap<QString, QByteArray> sent{
            {"B-empty", QByteArray("")},
            {"B-one", QByteArray("\0", 1)},
            {"B-text", QByteArray("plain text body")},
            {"B-big", pattern(300 * 1024, 1)},
        };
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            note(a, it.key(), it.value());
        note(a, "B-none", QVariant());
        QVERIFY_OK(a.ctx->save());
        server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        QVERIFY(a.engine->pendingBlobUploads().isEmpty());

        // Uploads come after the transactions request and before the unlock,
        // one write form, storage POST and confirmation per blob.
        const QStringList requests = lines();
        const int post = firstLine(requests, QString("^POST /users/\\d+/transactions.json$"));
        const int unlock = firstLine(requests, QString("unlock.json$"));
        const int firstWrite = firstLine(requests, QString("write.json$"));
        QVERIFY(post >= 0 && firstWrite > post && unlock > firstWrite);
        QCOMPARE(requests.filter("/write.json").size(), 5);
        QCOMPARE(requests.filter(QRegularExpression("^POST /storage/")).size(), 5);
        QCOMPARE(requests.filter("/wrote.json").size(), 5);
        const QMap<QString, int> stored = storedBlobs();
        QCOMPARE(stored.value("B-big/body"), 300 * 1024);
        QCOMPARE(stored.value("B-one/body"), 1);
        QCOMPARE(stored.value("B-none/body", -1), 0);

        QVERIFY(cycle(b));
        QVERIFY2(!b.engine->lastError(), qPrintable(errorText(b)));
        QCOMPARE(lines().filter("/read.json").size(), 5);
        auto received = values(b, "Note", "body");
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QVERIFY2(received.value(it.key()).toByteArray() == it.value(), qPrintable(it.key()));
        QVERIFY(received.value("B-none").toByteArray().isEmpty());
        QVERIFY(b.engine->changes().isEmpty());

        // Changes on b: a new body, a deletion; a's copy follows, storage forgets.
        b.ctx = std::make_unique<ManagedObjectContext>(b.coordinator);
        b.engine->objectForGuid("B-text", b.ctx.get())->setValue(u"body", pattern(5000, 2));
        b.ctx->deleteObject(b.engine->objectForGuid("B-big", b.ctx.get()));
        QVERIFY_OK(b.ctx->save());
        server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(b));
        QVERIFY2(!b.engine->lastError(), qPrintable(errorText(b)));
        QCOMPARE(lines().filter(QRegularExpression("^GET .*/B-big/body/delete.json$")).size(), 1);
        QCOMPARE(lines().filter(QRegularExpression("^DELETE /storage/.*/B-big/body")).size(), 1);
        QVERIFY(!storedBlobs().contains("B-big/body"));
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        received = values(a, "Note", "body");
        QCOMPARE(received.value("B-text").toByteArray(), pattern(5000, 2));
        QVERIFY(!received.contains("B-big"));
        QCOMPARE(bodies(a), bodies(b));
        QCOMPARE(hashOf(a), hashOf(b));
    }

    // Ten failed uploads in a row are retried; the eleventh ends the cycle:
    // no further attempt, the server rolls the chunk back, and the reply held
    // for the uploads is dropped instead of replayed. The next cycle sends
    // everything again and receives what the held reply carried.
    void uploadRetries_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("givesUp");
        QTest::newRow("ten, then success") << 10 << false;
        QTest::newRow("eleven") << 11 << true;
    }

    void uploadRetries()
    {
        QFETCH(int, failures);
        QFETCH(bool, givesUp);
        SyncLibrary a = library();
        SyncLibrary b = library();
        note(b, "R-from-b", QByteArray("b's body"));
        QVERIFY_OK(b.ctx->save());
        QVERIFY(cycle(b));
        const qint64 highestBefore = serverUser().value("HIGHEST_XACTION").toLongLong();

        note(a, "R-from-a", pattern(2048, 3));
        QVERIFY_OK(a.ctx->save());
        server->control("DELETE", "/_control/requests");
        server->control(
            "POST", "/_control/fail",
            {{"method", "POST"}, {"path", "/storage/*"}, {"status", 503}, {"count", givesUp ? -1 : failures}});
        QVERIFY(cycle(a));
        const QStringList sent = lines();
        QCOMPARE(sent.filter(QRegularExpression("^POST /storage/")).size(), givesUp ? 11 : failures + 1);
        if (!givesUp) {
            QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
            QCOMPARE(a.engine->failedBlobUploadCount(), 0);
            QCOMPARE(storedBlobs().value("R-from-a/body"), 2048);
            QCOMPARE(titles(a).value("R-from-b"), QStringLiteral("R-from-b"));
            return;
        }
        QVERIFY(a.engine->lastError());
        QCOMPARE(a.engine->lastError()->code(), 503);
        QCOMPARE(sent.filter("/transactions/rollback.json").size(), 1);
        // The held reply was not replayed: nothing of b's arrived and the
        // highest transaction number did not move past the rolled-back chunk.
        QVERIFY(!titles(a).contains("R-from-b"));
        QCOMPARE(a.engine->highestXaction(), -1);
        QCOMPARE(serverUser().value("HIGHEST_XACTION").toLongLong(), highestBefore);
        QVERIFY(!serverUser().value("live_guids").toStringList().contains("R-from-a"));
        QVERIFY(a.engine->changes().contains("R-from-a"));
        QVERIFY(a.engine->pendingBlobUploads().isEmpty());
        // Nothing keeps running after the cycle has ended.
        const int attempts = lines().filter(QRegularExpression("^POST /storage/")).size();
        // A stray upload would show in the server's log (the server is a
        // process of its own, which tells nobody of requests it never got).
        QTest::qWait(300);
        QCOMPARE(lines().filter(QRegularExpression("^POST /storage/")).size(), attempts);

        server->control("POST", "/_control/reset", {{"data", false}});
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        QCOMPARE(titles(a).value("R-from-b"), QStringLiteral("R-from-b"));
        QCOMPARE(storedBlobs().value("R-from-a/body"), 2048);
        QVERIFY(cycle(b));
        QCOMPARE(values(b, "Note", "body").value("R-from-a").toByteArray(), pattern(2048, 3));
        QCOMPARE(hashOf(a), hashOf(b));
    }

    // A reply that goes to a paged download while the chunk's blobs are still
    // to be uploaded: the pages are fetched after the uploads, and the replay
    // sees every transaction on them before HIGHEST_XACTION is stored.
    void pagedDownloadAfterUploads()
    {
        SyncLibrary a = library();
        SyncLibrary b = library();
        for (int i = 0; i < 7; ++i)
            note(b, QStringLiteral("P-%1").arg(i), pattern(100 + i, i));
        QVERIFY_OK(b.ctx->save());
        QVERIFY(cycle(b));
        server->control("POST", "/_control/config", {{"page_size", 2}});

        note(a, "P-from-a", QByteArray("a's body"));
        QVERIFY_OK(a.ctx->save());
        server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        const QStringList sent = lines();
        const int wrote = firstLine(sent, QString("/P-from-a/body/wrote.json$"));
        const int firstPage = firstLine(sent, QString("batchdownload.json$"));
        QVERIFY(wrote >= 0);
        QVERIFY2(firstPage > wrote, "the pages are fetched after the uploads");
        QCOMPARE(sent.filter("batchdownload.json").size(), 5); // 7 on pages of 2, then an empty page
        const auto bodies = values(a, "Note", "body");
        for (int i = 0; i < 7; ++i)
            QCOMPARE(bodies.value(QStringLiteral("P-%1").arg(i)).toByteArray(), pattern(100 + i, i));
        QCOMPARE(a.engine->highestXaction(), serverUser().value("HIGHEST_XACTION").toLongLong());
        QCOMPARE(hashOf(a), serverUser().value("sync_hash").toString());
    }

    // An object inserted and deleted again within one received batch has no
    // blob left in storage: nothing is fetched for it, and the batch applies.
    void noDownloadForObjectGoneAfterReplay()
    {
        SyncLibrary a = library();
        SyncLibrary b = library();
        note(b, "G-kept", QByteArray("kept"));
        note(b, "G-gone", pattern(4096, 4));
        QVERIFY_OK(b.ctx->save());
        QVERIFY(cycle(b));
        b.ctx->deleteObject(b.engine->objectForGuid("G-gone", b.ctx.get()));
        QVERIFY_OK(b.ctx->save());
        QVERIFY(cycle(b));
        QVERIFY(!storedBlobs().contains("G-gone/body"));

        server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        QVERIFY(lines().filter("/G-gone/").isEmpty());
        QCOMPARE(lines().filter("/G-kept/body/read.json").size(), 1);
        QCOMPARE(titles(a).keys(), QStringList{"G-kept"});
        QCOMPARE(values(a, "Note", "body").value("G-kept").toByteArray(), QByteArray("kept"));
        QCOMPARE(a.engine->highestXaction(), serverUser().value("HIGHEST_XACTION").toLongLong());
    }

    // A change whose blob storage never received (its sender went away
    // between the transactions and the upload): the object arrives without
    // content instead of failing every later cycle on the same batch.
    void missingStoredBlobIsNoContent()
    {
        SyncLibrary a = library();
        SyncLibrary c = library();
        ObjectRef orphan = note(c, "M-orphan", QByteArray("never uploaded"));
        QVERIFY_OK(c.ctx->save());
        // Read by Qt, as the control channel is, not by the JSON coding under test.
        const QVariantMap wire =
            QJsonDocument::fromJson(
                ZERUzedazideru::transactionOfType(ZERUzedazideru::InsertType, orphan)->objectAsJson())
                .object()
                .toVariantMap();
        QVERIFY(!wire.isEmpty());
        server->control("POST", "/_control/xactions",
                        {{"email", Email}, {"xactions", QVariantMap{{"M-orphan", wire}}}});
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        QVERIFY(titles(a).contains("M-orphan"));
        QVERIFY(values(a, "Note", "body").value("M-orphan").isNull());
        QCOMPARE(a.engine->highestXaction(), serverUser().value("HIGHEST_XACTION").toLongLong());
    }

    // A pending change whose object vanished without a deletion being
    // recorded leaves the chunk before its blob operations are planned: no
    // empty blob is stored under its name.
    void vanishedObjectPlansNoUpload()
    {
        SyncLibrary a = library();
        note(a, "V-gone", QByteArray("soon gone"));
        note(a, "V-kept", QByteArray("kept"));
        QVERIFY_OK(a.ctx->save());
        QCOMPARE(a.engine->changes().size(), 2);
        a.engine->disableObserving();
        a.ctx->deleteObject(a.engine->objectForGuid("V-gone", a.ctx.get()));
        QVERIFY_OK(a.ctx->save());
        a.engine->enableObserving();
        QVERIFY(a.engine->changes().contains("V-gone"));

        server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        QVERIFY(lines().filter("/V-gone/").isEmpty());
        QCOMPARE(lines().filter("/V-kept/body/write.json").size(), 1);
        QVERIFY(!storedBlobs().contains("V-gone/body"));
        QCOMPARE(serverUser().value("live_guids").toStringList(), QStringList{"V-kept"});
    }

    // A send in chunks lets go of each chunk's objects once it is stored,
    // and of the objects their relationships were read through (a folder's
    // notes, a note's folder), and a receiver keeps nothing of what it
    // replayed in the engine's own context: neither side's memory grows with
    // the number of changes. Unsaved changes in the engine's context stay.
    void cyclesKeepNoObjectsLoaded()
    {
        SyncLibrary a = library();
        SyncLibrary b = library();
        a.engine->setEnableChunking(true);
        note(a, "K-kept", QByteArray("kept"));
        QVERIFY_OK(a.ctx->save());
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        const ObjectRef kept = a.engine->objectForGuid("K-kept", a.engine->ctx());
        QVERIFY(kept);
        kept->setValue(u"title", QStringLiteral("unsaved"));
        const ObjectRef inserted = a.engine->ctx()->insertNewObject("Tag");
        inserted->setValue(u"guid", QStringLiteral("K-tag"));
        const ManagedObjectID keptID = kept->objectID();
        const ManagedObjectID insertedID = inserted->objectID();

        constexpr int Count = 2 * VIDAzavUzirerivuv::ChunkSize + 20;
        QList<ObjectRef> folders;
        for (int i = 0; i < 10; ++i) {
            folders << a.ctx->insertNewObject("Folder");
            folders.last()->setValues({{"guid", QStringLiteral("K-F%1").arg(i)}, {"name", QString::number(i)}});
        }
        for (int i = 0; i < Count; ++i)
            note(a, QStringLiteral("K-%1").arg(i, 3, 10, QLatin1Char('0')), pattern(1000, i))
                ->setValue(u"folder", QVariant::fromValue(folders.at(i % 10)));
        QVERIFY_OK(a.ctx->save());
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(), qPrintable(errorText(a)));
        QVERIFY(a.engine->changes().isEmpty());
        QCOMPARE(storedBlobs().size(), Count + 1);
        QList<ManagedObjectID> registered;
        for (const ObjectRef& object : a.engine->ctx()->registeredObjects())
            registered << object->objectID();
        QCOMPARE(registered.size(), 2);
        QVERIFY(registered.contains(keptID) && registered.contains(insertedID));
        QCOMPARE(a.engine->ctx()->objectRegisteredForID(keptID)->value(u"title").toString(), QStringLiteral("unsaved"));
        QVERIFY(a.engine->ctx()->insertedObjects().contains(inserted));

        QVERIFY(cycle(b));
        QVERIFY2(!b.engine->lastError(), qPrintable(errorText(b)));
        const auto bodies = values(b, "Note", "body");
        QCOMPARE(bodies.size(), Count + 1);
        QCOMPARE(bodies.value("K-207").toByteArray(), pattern(1000, 207));
        QVERIFY(b.engine->ctx()->registeredObjects().isEmpty());
        QCOMPARE(hashOf(a), hashOf(b));
    }

    // The plan of one chunk, read before anything is sent: an upload per blob
    // attribute of inserts and updates, a removal for deletes, none for
    // objects without blob attributes.
    void chunkPlansOneOperationPerBlob()
    {
        SyncLibrary a = library();
        note(a, "C-new", QByteArray("x"));
        a.ctx->insertNewObject("Folder")->setValues({{"guid", "C-folder"}, {"name", "f"}});
        QVERIFY_OK(a.ctx->save());
        a.engine->changes().insert(
            "C-old", ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", "C-old", a.engine->ctx()));
        a.engine->batchCurrentChanges();
        QStringList planned = a.engine->pendingBlobUploads();
        planned.sort();
        QCOMPARE(planned, (QStringList{"DELETE C-old/body", "UPLOAD C-new/body"}));
        a.engine->resetBatch();
        QCOMPARE(a.engine->changes().size(), 3);
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestSyncBlobs)
#include "tst_syncblobs.moc"
