/*
 * Inserts one new object per table row and checks what it tells the sync engine about itself. The
 * data function gives the entity name and the expected answers, and the test body compares them
 * with the live object's. One library in a temporary directory, opened before the first row and
 * closed after the last, serves the whole table. The rows work in contexts of their own and never
 * save, so the inserted objects do not reach the store or another row.
 */
#include "LibraryStack.h"

#include "DravikSync/Sync/REZEvedavovOvozev.h"
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "model/OGManagedObjectContext.h"

#include "platform/objectstore/EntityDescription.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

// What the sync engine sees of each class of the real model: whether it
// adopts the engine's interface, whether a new object travels, and which
// properties stay out of the object JSON in each direction.
class OGSyncableEntitiesTest : public QObject
{
    Q_OBJECT

private slots:
    // The directory is checked first, because the library path is built from it. A failure here
    // stops the run before a row can use an unopened library.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_library.open(m_dir.filePath(QStringLiteral("library.sqlite"))));
    }
    void cleanupTestCase() { m_library.close(); }

    void answersOfEachClass_data()
    {
        // The values streamed into the rows below must follow this column order and these types,
        // as QTest matches them by position.
        QTest::addColumn<QString>("entity");
        QTest::addColumn<bool>("adopts");
        QTest::addColumn<bool>("travels");
        QTest::addColumn<QStringList>("attributes");    // neither written nor read
        QTest::addColumn<QStringList>("relationships"); // neither written nor replayed
        QTest::addColumn<QStringList>("notReplayed");   // written, not replayed

        const QStringList none;
        // The order inside this list does not matter, since the test sorts attribute names on both
        // sides before comparing.
        const QStringList collectionTransients{QStringLiteral("customIcon"), QStringLiteral("appearsInDropDock")};
        const QStringList textRecord{QStringLiteral("stringRepStorage")};
        for (const char* kind : {"Note", "PDFArchive", "WebArchive", "ImageArchive", "SerialNumber", "WebBookmark"})
            QTest::newRow(kind) << QString::fromLatin1(kind) << true << true << none << none << none;
        QTest::newRow("Password") << QStringLiteral("Password") << true << true
                                  << QStringList{QStringLiteral("password")} << none << none;
        for (const char* kind : {"FolderCollection", "TagCollection", "SmartCollection"})
            QTest::newRow(kind) << QString::fromLatin1(kind) << true << true << collectionTransients << none << none;
        // Made again by every launch: the class adopts, its objects stay home,
        // and its entity is marked not syncable, so nothing of it would travel.
        QTest::newRow("BuiltInSmartCollection") << QStringLiteral("BuiltInSmartCollection") << true << false
                                                << QStringList{"uuid",
                                                               "guid",
                                                               "name",
                                                               "comments",
                                                               "customIconData",
                                                               "customIcon",
                                                               "appearsInDropDock",
                                                               "predicateData",
                                                               "sortDescriptorData",
                                                               "fetchLimit",
                                                               "hidden",
                                                               "sortPriority"}
                                                << none << none;
        // The text record link is kept out in both directions, so the same list fills the last two
        // columns.
        QTest::newRow("NoteBlob") << QStringLiteral("NoteBlob") << true << true
                                  << QStringList{"alternateBytes", "attributedString"} << textRecord << textRecord;
        QTest::newRow("PDFArchiveBlob") << QStringLiteral("PDFArchiveBlob") << true << true
                                        << QStringList{"alternateBytes", "PDFDocument"} << textRecord << textRecord;
        QTest::newRow("WebArchiveBlob") << QStringLiteral("WebArchiveBlob") << true << true
                                        << QStringList{"alternateBytes", "webArchive"} << textRecord << textRecord;
        QTest::newRow("ImageArchiveBlob") << QStringLiteral("ImageArchiveBlob") << true << true
                                          << QStringList{"alternateBytes"} << textRecord << textRecord;
        // With no interface to ask, the test returns before it reads the three lists, so their
        // empty values here are only fillers.
        QTest::newRow("BlobStringRep") << QStringLiteral("BlobStringRep") << false << false << none << none << none;
        QTest::newRow("Tag") << QStringLiteral("Tag") << true << true << none << none << none;
        QTest::newRow("Label") << QStringLiteral("Label") << true << true << QStringList{QStringLiteral("color")}
                               << none << none;
        // Blobs and passwords bring their own side of the link.
        QTest::newRow("EncryptionKey") << QStringLiteral("EncryptionKey") << true << true << none << none
                                       << QStringList{QStringLiteral("passwords"), QStringLiteral("blobs")};
    }

    void answersOfEachClass()
    {
        QFETCH(QString, entity);
        QFETCH(bool, adopts);
        QFETCH(bool, travels);
        QFETCH(QStringList, attributes);
        QFETCH(QStringList, relationships);
        QFETCH(QStringList, notReplayed);

        // Declared before the object, so that the object reference is released first when the
        // function ends, on the early return as well.
        OGManagedObjectContext context(m_library.coordinator);
        const ObjectRef object = context.insertNewObject(entity);
        QVERIFY(object);
        // A cast across to the interface, which gives null when the object's class does not
        // implement it. The pointer owns nothing; the reference above keeps the object alive.
        auto* syncable = dynamic_cast<REZEvedavovOvozev*>(object.get());
        QCOMPARE(syncable != nullptr, adopts);
        // Checked apart from adoption, because the two can differ: a BuiltInSmartCollection adopts
        // the interface and still must not travel.
        QCOMPARE(VIDAzavUzirerivuv::objectIsSyncable(object), travels);
        if (!syncable)
            return;
        // The library keeps no expiry of its own.
        QVERIFY(!syncable->expired().has_value());
        // Asking for expiry must be answered with false, not quietly accepted.
        QVERIFY(!syncable->setExpired(true));

        const auto sorted = [](QStringList names) {
            names.sort();
            return names;
        };
        QCOMPARE(sorted(syncable->attributesToNotSerialize()), sorted(attributes));
        // Unlike the attributes, both relationship lists are compared as they come, so a change of
        // order in the class fails the row.
        QCOMPARE(syncable->relationshipsToNotSerialize(), relationships);
        QCOMPARE(syncable->relationshipsToNotDeSerialize(), notReplayed);

        // The identity is the stored attribute, both ways.
        syncable->setGuid(QStringLiteral("someone@example.org:ABC"));
        // Reading through the key shows that the setter writes the attribute itself and not a copy
        // beside it. The next two lines prove the reverse path.
        QCOMPARE(object->value(u"guid").toString(), QStringLiteral("someone@example.org:ABC"));
        object->setValue(u"guid", QStringLiteral("other"));
        QCOMPARE(syncable->guid(), QStringLiteral("other"));
        // A null string must clear the attribute, so that an object without an identity reads as
        // null again.
        syncable->setGuid(QString());
        QVERIFY(object->value(u"guid").isNull());
    }

private:
    // Members are destroyed in reverse order, so the library goes before the directory that holds
    // its file is removed.
    QTemporaryDir m_dir;
    LibraryStack m_library;
};

VARNOTH_TEST_GUILESS_MAIN(OGSyncableEntitiesTest)
#include "tst_OGSyncableEntities.moc"
