// Encrypted notes survive a repair of the library: the store the repair
// writes still opens them with the master password, and their plain
// neighbours keep their text.
#include "ScriptedProgressPanel.h"
#include "model/OGEncryptionTestStore.h"
#include "store/MigrationFixtures.h"
#include "support/LibraryServices.h"
#include "support/TestServices.h"

#include "foundation/OGUUID.h"
#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGScriptedPasswordPanels.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/FetchRequest.h"
#include "store/OGDataMigrator.h"
#include "store/OGMigrationManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

const QString Master = QStringLiteral("master password");
const QString SecretText = QStringLiteral("The safe opens with 27-18-28");
const QString PlainText = QStringLiteral("Shopping: bread, tea");

} // namespace

class OGRepairOfEncryptedNotesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void encryptedNotesDecryptAfterRepair();

private:
    // This must be the place where the library itself looks for its store under HOME, because
    // migrateData() is called without a path. It depends on m_home, so it gives a usable path only
    // after init() has set that.
    QString storeFile() const
    {
        return QDir(m_home).filePath(QStringLiteral("Varnoth/") + OGDatabaseDirectoryName
                                     + QStringLiteral("/Contents/Database/Database.sqlite"));
    }
    // The notes of the library, by name.
    QHash<QString, std::shared_ptr<OGNote>> notes();

    // Holds the home and data folders of one test. QTemporaryDir deletes its folder when
    // destroyed, which happens when init() puts a new one in its place.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_home;
    // The installed progress panel is given a pointer to this member, so it has to stay at one
    // address while the services are in use.
    ScriptedProgressPanel::Script m_script;
    LibraryStack m_stack;
    std::optional<LibraryServices> m_library;
    TestServices m_services;
    OGEncryptionTestStore m_store;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_context;
    double m_now = 1000000.0;
};

void OGRepairOfEncryptedNotesTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_home = m_root->filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(m_home));
    // The environment is changed before m_library is created and before a path is looked up, so
    // the test stays inside the temporary folder and off the user's own library.
    qputenv("HOME", QFile::encodeName(m_home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root->filePath(QStringLiteral("data"))));
    m_library.emplace();
    // SQLite creates a missing database file but not the folders above it, so these have to exist
    // before the store is opened.
    QVERIFY(QDir().mkpath(QFileInfo(storeFile()).path()));
    // The messages are later compared as a whole list, so an entry left from before would make
    // that comparison fail.
    m_script = {};
    ScriptedProgressPanel::install(m_services, &m_script);
    migrationfixtures::installFakeBackup(m_services);
}

void OGRepairOfEncryptedNotesTest::cleanup()
{
    // The reverse of the setup: the context goes before the stack it was built on, and the library
    // services go last.
    m_context.reset();
    closeEncryptionTestLibrary(m_stack, m_panels);
    m_services.end();
    m_library.reset();
}

// Needs an open stack and a live m_context. A failed fetch gives an empty hash, and a repeated
// name replaces the earlier note, so a size of 3 in the test means three different names were
// read.
QHash<QString, std::shared_ptr<OGNote>> OGRepairOfEncryptedNotesTest::notes()
{
    QHash<QString, std::shared_ptr<OGNote>> byName;
    auto fetched = m_context->fetchObjects(FetchRequest(m_stack.coordinator->model()->entity(u"Note")));
    if (!fetched)
        return byName;
    for (const ObjectRef& object : *fetched)
        if (auto note = std::dynamic_pointer_cast<OGNote>(object))
            byName.insert(note->name(), note);
    return byName;
}

void OGRepairOfEncryptedNotesTest::encryptedNotesDecryptAfterRepair()
{
    // A library of the current format with a master password, two encrypted
    // notes and a plain one.
    openEncryptionTestLibrary(m_stack, storeFile(), m_store, m_panels, m_now);
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    // The password has to be in the panels first, since the key reset below takes no password as
    // an argument.
    m_panels->setPassword(Master);
    QVERIFY_OK(OGEncryptionKey::resetDefaultEncryptionKey());
    // The text is set before the encryption, so encryptItem() has something to encrypt. Safe holds
    // 28 characters and Diary the same text twice, 56, so one note's content cannot pass for the
    // other's.
    for (const auto& [name, text, encrypted] : {std::tuple{QStringLiteral("Safe"), SecretText, true},
                                                std::tuple{QStringLiteral("Diary"), SecretText + SecretText, true},
                                                std::tuple{QStringLiteral("List"), PlainText, false}}) {
        auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
        note->setName(name);
        QVERIFY_OK(note->setAttributedStringValue(AttributedString(text)));
        if (encrypted)
            QVERIFY(OGEncryptableItem::encryptItem(*note, OGRequestReasonEncrypting));
    }
    PersistentStore* store = m_stack.coordinator->stores().first();
    // The map is read, extended and written back whole, which keeps the entries already in it. The
    // version entry marks the store as current, so migrateData() has a repair to do and not an
    // upgrade from an older format.
    QVariantMap metadata = m_stack.coordinator->metadata(store);
    metadata.insert(OGDatabaseVersionKey, QVariant::fromValue(OGPersistentStoreManager::CurrentDatabaseVersion));
    metadata.insert(OGDatabaseUUIDKey, OGUUID::UUIDString());
    m_stack.coordinator->setMetadata(metadata, store);
    QVERIFY_OK(m_context->save());
    // The file is next read from outside and then rewritten, so the context and the stack must let
    // go of it first.
    m_context.reset();
    closeEncryptionTestLibrary(m_stack, m_panels);
    const QString storeIdentity = QStringLiteral("SELECT Z_UUID FROM Z_METADATA");
    const QStringList identityBefore = querySqliteFile(storeFile(), storeIdentity);
    // Without exactly one identity here the later inequality would prove nothing: an empty list
    // differs from any identity found afterwards.
    QCOMPARE(identityBefore.size(), 1);

    // The repair: a store of the current format rewritten in full.
    QVERIFY_OK(OGMigrationManager::sharedManager().migrateData());
    QCOMPARE(m_script.messages, QStringList{OGDataMigrator::localizedString("RepairProgressTitle")});
    // A new store, not the old one left in place.
    QVERIFY(querySqliteFile(storeFile(), storeIdentity) != identityBefore);
    // The repair ran through the shared manager, so the library is closed before the test's own
    // stack opens the same file.
    m_library->closeLibrary();

    openEncryptionTestLibrary(m_stack, storeFile(), m_store, m_panels, m_now);
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    auto byName = notes();
    QCOMPARE(byName.size(), 3);

    // Locked until the password is given, then the same text.
    auto safe = byName.value(QStringLiteral("Safe"));
    QVERIFY(safe->isEncrypted());
    QVERIFY(safe->blob()->isEncrypted());
    QVERIFY(!safe->attributedStringValue());
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItemForViewing(*safe));
    QCOMPARE(safe->stringValue(), SecretText);

    // Taking the encryption off works too, and leaves the text searchable.
    auto diary = byName.value(QStringLiteral("Diary"));
    QVERIFY(diary->isEncrypted());
    // Entered again for the second note, so this step does not rely on the first entry still being
    // remembered.
    m_panels->enterPassword(Master);
    QVERIFY(OGEncryptableItem::decryptItem(*diary, OGRequestReasonRemovingEncryption));
    QVERIFY(!diary->isEncrypted());
    QCOMPARE(diary->textRecordString(), SecretText + SecretText);
    // The save shows that a note whose encryption was removed is accepted by the repaired store.
    QVERIFY_OK(m_context->save());

    auto list = byName.value(QStringLiteral("List"));
    QVERIFY(!list->isEncrypted());
    QCOMPARE(list->stringValue(), PlainText);
}

VARNOTH_TEST_GUILESS_MAIN(OGRepairOfEncryptedNotesTest)
#include "tst_OGRepairOfEncryptedNotes.moc"
