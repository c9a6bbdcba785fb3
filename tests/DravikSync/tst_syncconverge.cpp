// Two libraries make 1,000 changes of their own objects between cycles:
// inserts, updates, new blob contents, folder moves, tag changes, deletes.
// Clean, or with the server failing requests at random (fixed seed), a few
// clean cycles later both hold the same objects, relationships and blob
// bytes, and the same hash as the server.
#include "SyncLibraryFixture.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTest>
#include <random>

using namespace objectstore;

// Drives two engines against one test server in 20 rounds. In each round a side edits its store
// through a fresh context, saves, runs one cycle and waits for the account lock to clear before
// the other side goes. One seeded generator feeds every choice, so adding, dropping or reordering
// a draw changes the rest of the run. A side edits and deletes only objects it inserted itself, so
// the two never change the same object. At the end picture() turns each store into comparable
// text, which is checked together with the hashes and the server's blob list.
class TestSyncConverge : public QObject, private SyncLibraryFixture
{
    Q_OBJECT

    // Everything a library holds that must agree: per object its kind,
    // attributes, relationships (as guids) and blob digest.
    static QMap<QString, QString> picture(SyncLibrary& lib)
    {
        // A new context reads what the store holds, not objects the test's own contexts still have
        // in memory.
        ManagedObjectContext ctx(lib.coordinator);
        QMap<QString, QString> result;
        auto guidsOf = [](const Value& value) {
            QStringList guids;
            for (const ObjectRef& object : value.value<ObjectSet>())
                guids << object->value(u"guid").toString();
            // A set has no dependable order, so without the sort equal relationships could give
            // different text.
            guids.sort();
            return guids.join(u',');
        };
        for (const QString& entity : {QStringLiteral("Note"), QStringLiteral("Folder"), QStringLiteral("Tag")}) {
            const QList<ObjectRef> objects =
                ctx.fetchObjects(FetchRequest(ctx.coordinator()->model()->entity(entity))).value();
            for (const ObjectRef& object : objects) {
                QString text = entity;
                if (entity == u"Note") {
                    const ObjectRef folder = object->value(u"folder").value<ObjectRef>();
                    // The body goes in as a digest, which keeps a failed comparison readable even
                    // with 40000-byte blobs. A note with no body and one with zero bytes give the
                    // same digest.
                    text += QStringLiteral(" title=%1 folder=%2 tags=%3 body=%4")
                                .arg(object->value(u"title").toString(),
                                     folder ? folder->value(u"guid").toString() : QString(),
                                     guidsOf(object->value(u"tags")),
                                     QString::fromLatin1(QCryptographicHash::hash(object->value(u"body").toByteArray(),
                                                                                  QCryptographicHash::Sha1)
                                                             .toHex()));
                } else {
                    text += QStringLiteral(" name=%1 notes=%2")
                                .arg(object->value(u"name").toString(), guidsOf(object->value(u"notes")));
                }
                result.insert(object->value(u"guid").toString(), text);
            }
        }
        return result;
    }

    // Takes the generator by reference: a copy would leave the caller's sequence where it was, and
    // later calls would repeat the same bytes.
    static QByteArray bytes(std::mt19937& random)
    {
        static const int sizes[] = {0, 1, 100, 4096, 40000};
        // The buffer starts uninitialized, so the loop below has to write each byte. With size 0
        // it does nothing and an empty body results.
        QByteArray data(sizes[random() % 5], Qt::Uninitialized);
        for (char& c : data)
            c = char(random());
        return data;
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }
    // Both data rows start with the same seed and with serial 0, so guids such as A-N-1 come up in
    // each; the second row must not meet the first row's objects on the server.
    void init() { resetServer(); }
    void cleanupTestCase() { server.reset(); }

    void randomChangesConverge_data()
    {
        QTest::addColumn<bool>("faults");
        QTest::newRow("clean") << false;
        QTest::newRow("random failures") << true;
    }

    void randomChangesConverge()
    {
        QFETCH(bool, faults);
        SyncLibrary libs[2] = {library(), library()};
        // Only the first library is switched to chunked sending here; the second keeps the
        // engine's default.
        libs[0].engine->setEnableChunking(true);
        std::mt19937 random(20261212);
        QStringList own[2];
        int serial = 0;
        int changes = 0;
        const QStringList faultPaths{"/users/*/transactions.json",
                                     "/users/*/batchdownload.json",
                                     "/client/*/lock.json",
                                     "/users/*/known_objects/sync.json",
                                     "/client_apps/*/blobs/*/write.json",
                                     "/client_apps/*/blobs/*/read.json",
                                     "/storage/*",
                                     "/client_apps/*/blobs/*/wrote.json"};
        for (int round = 0; round < 20; ++round) {
            for (int side = 0; side < 2; ++side) {
                SyncLibrary& lib = libs[side];
                // The user's context of this round reads what the cycles wrote.
                lib.ctx = std::make_unique<ManagedObjectContext>(lib.coordinator);
                auto ownOf = [&](const char* kind) {
                    // Matches the middle part of the guid: "F" becomes "-F-", which finds A-F-7
                    // but not A-N-7.
                    return own[side].filter(QStringLiteral("-%1-").arg(QLatin1String(kind)));
                };
                for (int change = 0; change < 25; ++change, ++changes) {
                    // Kinds 0 to 3 insert, 4 and 5 rename, 6 and 7 replace the body, 8 sets the
                    // folder, 9 and 10 toggle a tag, 11 deletes. The body, folder and tag branches
                    // require a note, so a folder or tag that draws 6 to 11 is deleted.
                    const int kind = random() % 12;
                    // Inserting while fewer than six objects are left also keeps the modulo in the
                    // pick below from dividing by zero.
                    if (own[side].size() < 6 || kind < 4) {
                        const int type = random() % 6; // notes, folders, tags
                        const char* entity = type < 4 ? "Note" : type == 4 ? "Folder" : "Tag";
                        // The serial is shared by both sides and never reused, so guids stay
                        // unique: A-N-1, then perhaps B-F-30. The middle letter is what later
                        // tells notes from the rest.
                        const QString guid = QStringLiteral("%1-%2-%3")
                                                 .arg(side ? "B" : "A", QLatin1String(entity).left(1))
                                                 .arg(++serial);
                        ObjectRef object = lib.ctx->insertNewObject(entity);
                        object->setValues({{"guid", guid}, {type < 4 ? "title" : "name", guid}});
                        if (type < 4 && random() % 2)
                            object->setValue(u"body", bytes(random));
                        own[side] << guid;
                        continue;
                    }
                    const QString guid = own[side].at(random() % own[side].size());
                    // Looked up in this round's context, because that is the one saved below. The
                    // object must be found, since only this side deletes it.
                    ObjectRef object = lib.engine->objectForGuid(guid, lib.ctx.get());
                    QVERIFY2(object, qPrintable(guid));
                    const bool isNote = guid.contains("-N-");
                    if (kind < 6) {
                        object->setValue(isNote ? u"title" : u"name", QStringLiteral("%1 r%2").arg(guid).arg(round));
                    } else if (kind < 8 && isNote) {
                        object->setValue(u"body", bytes(random));
                    } else if (kind < 9 && isNote) {
                        const QStringList folders = ownOf("F");
                        // One draw in five clears the folder. With no folders the generator is not
                        // drawn from at all.
                        object->setValue(u"folder", folders.isEmpty() || random() % 5 == 0
                                                        ? QVariant()
                                                        : QVariant::fromValue(lib.engine->objectForGuid(
                                                            folders.at(random() % folders.size()), lib.ctx.get())));
                    } else if (kind < 11 && isNote) {
                        const QStringList tags = ownOf("T");
                        // A skipped tag change still counts, as the loop header advances the
                        // counter: 20 rounds × 2 sides × 25 passes give the 1000 checked below.
                        if (tags.isEmpty())
                            continue;
                        ObjectRef tag = lib.engine->objectForGuid(tags.at(random() % tags.size()), lib.ctx.get());
                        ObjectSet members = object->value(u"tags").value<ObjectSet>();
                        if (members.contains(tag))
                            members.remove(tag);
                        else
                            members.insert(tag);
                        object->setValue(u"tags", QVariant::fromValue(members));
                    } else {
                        lib.ctx->deleteObject(object);
                        own[side].removeAll(guid);
                    }
                }
                const auto saved = lib.ctx->save();
                QVERIFY_OK(saved);
                // The clean row draws nothing here, so the two rows make different changes after
                // the first side's first batch.
                if (faults && random() % 2 == 0)
                    server->control("POST", "/_control/fail",
                                    {{"path", faultPaths.at(random() % faultPaths.size())},
                                     {"status", 500},
                                     {"count", 1 + int(random() % 2)}});
                // An injected 500 may end this cycle early, so lastError is not checked until the
                // clean cycles are done.
                QVERIFY(cycle(lib, false));
                // A rule whose path this cycle never requested would otherwise remain and hit the
                // other side's cycle.
                server->control("POST", "/_control/reset", {{"data", false}});
                // The other side syncs next, and a lock still held would end its cycle without an
                // exchange of changes.
                QVERIFY(waitFor([&] { return serverUser().value("lock").isNull(); }, 10000));
            }
        }
        QCOMPARE(changes, 1000);
        // Clean cycles until both have sent and received everything.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(cycle(libs[0]));
            QVERIFY(cycle(libs[1]));
        }
        // The loop ends with the second library, so the first needs one more cycle to receive what
        // that one sent last.
        QVERIFY(cycle(libs[0]));
        for (SyncLibrary& lib : libs) {
            QVERIFY2(!lib.engine->lastError(),
                     qPrintable(lib.engine->lastError() ? lib.engine->lastError()->debugDescription() : QString()));
            QVERIFY(lib.engine->changes().isEmpty());
        }
        const auto first = picture(libs[0]);
        const auto second = picture(libs[1]);
        // Walks the first picture only. A guid missing from the second yields an empty string,
        // which never equals a picture text, and the size check after the loop rules out extra
        // objects there.
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            QCOMPARE(second.value(it.key()), it.value());
        QCOMPARE(first.size(), second.size());
        QCOMPARE(hashOf(libs[0]), hashOf(libs[1]));
        QCOMPARE(hashOf(libs[0]), serverUser().value("sync_hash").toString());
        // Every object a side still owns is on both sides, with its blob in storage.
        QSet<QString> stored;
        // Blobs the server lists without confirmation do not count as stored.
        for (const QVariant& blob : serverUser().value("blobs").toList())
            if (blob.toMap().value("confirmed").toBool())
                stored << blob.toMap().value("guid").toString();
        for (int side = 0; side < 2; ++side)
            for (const QString& guid : own[side]) {
                QVERIFY2(first.contains(guid) && second.contains(guid), qPrintable(guid));
                // Asked of every surviving note, including those that never had a body set.
                if (guid.contains("-N-"))
                    QVERIFY2(stored.contains(guid), qPrintable(guid));
            }
        // With each owned guid already found, equal counts mean that no deleted object has
        // survived or come back.
        QCOMPARE(first.size(), own[0].size() + own[1].size());
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestSyncConverge)
#include "tst_syncconverge.moc"
