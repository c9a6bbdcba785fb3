#include "cloudsync/OGCloudChangeQueue.h"
#include "cloudsync/OGCloudSyncManager.h"

#include "model/OGItem.h"
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/ubiquity/UbiquitousStore.h"
#include "platform/ubiquity/UbiquityContainer.h"
#include "store/OGPersistentStoreManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/TestPrograms.h"

using namespace objectstore;

namespace {

// The library's model with plain objects: the tests set every value themselves.
std::shared_ptr<const ManagedObjectModel> plainLibraryModel()
{
    static std::shared_ptr<const ManagedObjectModel> model = [] {
        auto loaded = ManagedObjectModel::load(
            OGPersistentStoreManager::resourcePath(QStringLiteral("VarnothData"), QStringLiteral("json")));
        return std::shared_ptr<const ManagedObjectModel>((*loaded)->copyWithOptions(ManagedObjectModel::PlainObjects));
    }();
    return model;
}

QDateTime at(int minutes)
{
    return QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC).addSecs(60 * minutes);
}

// One computer: its library (a real SQLite store), data folder, defaults and
// view of the shared folder, and a manager over them.
struct Computer
{
    Computer(const QString& root, const QString& containerPath, std::shared_ptr<ManualClock> clock)
        : folder(root), defaults(QStringLiteral("test.cloudsync"), QDir(root).filePath(QStringLiteral("prefs")))
    {
        QDir().mkpath(dataFolder());
        defaults.setString(UbiquityContainer::ContainerFolderKey, containerPath);
        container = std::make_unique<UbiquityContainer>(defaults, clock);
        coordinator = std::make_shared<PersistentStoreCoordinator>(plainLibraryModel());
        auto store = coordinator->addSQLiteStore(QDir(root).filePath(QStringLiteral("library.sqlite")));
        if (store)
            primary = *store;
        context = std::make_unique<ManagedObjectContext>(coordinator);
        context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
        this->clock = clock;
    }
    ~Computer() { manager.reset(); }

    QString dataFolder() const { return QDir(folder).filePath(QStringLiteral("data")); }
    QString dataFile(const QString& name) const { return QDir(dataFolder()).filePath(name); }

    OGCloudSyncManager& makeManager()
    {
        OGCloudSyncManager::Environment environment;
        environment.libraryCoordinator = coordinator;
        environment.primaryStore = primary;
        environment.dataFolder = dataFolder();
        environment.defaults = &defaults;
        environment.container = container.get();
        environment.clock = clock;
        environment.alert = [this](const Error&) { ++alerts; };
        manager = std::make_unique<OGCloudSyncManager>(environment);
        return *manager;
    }

    // Runs what is queued on the manager's queue.
    void drain()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            manager->runOnQueueAndWait([] {});
        }
    }
    // Looks for the other computers' logs now.
    void importNow()
    {
        manager->runOnQueueAndWait([this] {
            if (manager->ubiquitousStore())
                manager->ubiquitousStore()->importNow();
        });
        drain();
    }

    ObjectRef insertNote(const QString& uuid, const QString& name, const QDateTime& modified,
                         const QByteArray& bytes = {})
    {
        ObjectRef note = context->insertNewObject(QStringLiteral("Note"));
        note->setValue(u"uuid", uuid);
        note->setValue(u"name", name);
        note->setValue(u"kind", int(OGItem::NoteKind));
        note->setValue(u"dateModified", modified);
        if (!bytes.isNull()) {
            ObjectRef blob = context->insertNewObject(QStringLiteral("NoteBlob"));
            blob->setValue(u"uuid", QStringLiteral("blob-") + uuid);
            blob->setValue(u"bytes", bytes);
            blob->setValue(u"owner", QVariant::fromValue(note));
        }
        return note;
    }
    ObjectRef fetch(const QString& entity, const QString& uuid)
    {
        context->reset();
        FetchRequest request(coordinator->model()->entity(entity),
                             Predicate::fromFormat(QStringLiteral("uuid = %@"), {uuid}));
        request.includesSubentities = true;
        auto found = context->fetchObjects(request);
        return found && !found->isEmpty() ? found->first() : ObjectRef();
    }
    qint64 count(const QString& entity)
    {
        FetchRequest request(coordinator->model()->entity(entity));
        request.includesSubentities = true;
        auto n = context->count(request);
        return n ? *n : -1;
    }

    QString folder;
    UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<UbiquityContainer> container;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    PersistentStore* primary = nullptr;
    std::unique_ptr<ManagedObjectContext> context;
    std::unique_ptr<OGCloudSyncManager> manager;
    int alerts = 0;
};

QVariantMap plistAt(const QString& path)
{
    auto value = PropertyList::readFile(path);
    return value ? value->toMap() : QVariantMap();
}

} // namespace

class tst_OGCloudSyncManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<Computer> m_a;
    std::unique_ptr<Computer> m_b;

    QString containerPath() const { return m_root->filePath(QStringLiteral("shared")); }

    void setIdentity(const QString& account)
    {
        QFile file(QDir(containerPath()).filePath(UbiquityContainer::IdentityFileName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(account.toUtf8());
    }

    // Lets the debounce run out and the queues be processed.
    void settle(Computer& computer)
    {
        computer.drain();
        m_clock->advance(OGCloudSyncManager::ProcessingDelayMs);
        computer.drain();
    }

    // Both computers' changes reach the other.
    void exchange()
    {
        for (int round = 0; round < 2; ++round) {
            settle(*m_a);
            settle(*m_b);
            m_a->importNow();
            m_b->importNow();
            settle(*m_a);
            settle(*m_b);
        }
    }

    void startBoth()
    {
        m_a->makeManager().startCloudUpdates();
        m_a->drain();
        QVERIFY(m_a->manager->cloudStackConfigured());
        m_b->makeManager().startCloudUpdates();
        m_b->drain();
        QVERIFY(m_b->manager->cloudStackConfigured());
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(containerPath()));
        setIdentity(QStringLiteral("account-1"));
        m_clock = std::make_shared<ManualClock>(at(0));
        m_a = std::make_unique<Computer>(m_root->filePath(QStringLiteral("a")), containerPath(), m_clock);
        m_b = std::make_unique<Computer>(m_root->filePath(QStringLiteral("b")), containerPath(), m_clock);
        QVERIFY(m_a->primary && m_b->primary);
    }

    void cleanup()
    {
        QFile::setPermissions(containerPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_a.reset();
        m_b.reset();
        m_clock.reset();
        m_root.reset();
    }

    // The change queue's rules, case by case.
    void changeQueueRules_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        QTest::newRow("inserted then deleted leaves nothing") << QStringList{"i", "d"} << "";
        QTest::newRow("updated after inserted stays inserted") << QStringList{"i", "u"} << "i";
        QTest::newRow("deleted after updated is only deleted") << QStringList{"u", "d"} << "d";
        QTest::newRow("inserted again after deleted") << QStringList{"d", "i"} << "i";
        QTest::newRow("updated twice") << QStringList{"u", "u"} << "u";
    }
    void changeQueueRules()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        const EntityDescription* note = plainLibraryModel()->entity(u"Note");
        const ManagedObjectID id = ManagedObjectID::permanent(note, QUuid::createUuid(), 7);
        OGCloudChangeQueue queue;
        for (const QString& step : steps)
            queue.recordChanges(step == "i" ? QList{id} : QList<ManagedObjectID>{},
                                step == "u" ? QList{id} : QList<ManagedObjectID>{},
                                step == "d" ? QList{id} : QList<ManagedObjectID>{});
        QString found;
        if (queue.inserted.contains(id))
            found += "i";
        if (queue.updated.contains(id))
            found += "u";
        if (queue.deleted.contains(id))
            found += "d";
        QCOMPARE(found, expected);

        // Objects of entities that do not sync are never recorded.
        OGCloudChangeQueue other;
        const EntityDescription* library = plainLibraryModel()->entity(u"Library");
        other.recordChanges({ManagedObjectID::permanent(library, QUuid::createUuid(), 1)}, {}, {});
        QVERIFY(other.isEmpty());
    }

    // Queue and table files: what is written reads back; IDs of other stores
    // and damaged files load empty, and a damaged file is kept aside.
    void queueAndTableFiles()
    {
        const QString path = m_a->dataFile(OGCloudSyncFiles::OutboundQueueFile);
        ObjectRef note = m_a->insertNote(QStringLiteral("N1"), QStringLiteral("one"), at(1));
        QVERIFY(m_a->context->save());
        OGCloudChangeQueue queue;
        queue.recordChanges({note->objectID()}, {}, {});
        QVERIFY(OGCloudSyncFiles::writeChangeQueue(&queue, path));
        QCOMPARE(plistAt(path).value("inserted").toStringList(), QStringList{note->objectID().uri().toString()});
        QVERIFY(!plistAt(path).contains("updated")); // empty sets are left out
        QCOMPARE(OGCloudSyncFiles::readChangeQueue(path, *m_a->coordinator).inserted, queue.inserted);
        // Another library's coordinator resolves none of them.
        QVERIFY(OGCloudSyncFiles::readChangeQueue(path, *m_b->coordinator).isEmpty());

        OGCloudTranslationTable table{{note->objectID(), note->objectID()}};
        const QString tablePath = m_a->dataFile(OGCloudSyncFiles::OutboundTranslationFile);
        QVERIFY(OGCloudSyncFiles::writeTranslationTable(&table, tablePath));
        QCOMPARE(OGCloudSyncFiles::readTranslationTable(tablePath, *m_a->coordinator, *m_a->coordinator), table);
        QVERIFY(OGCloudSyncFiles::writeTranslationTable(nullptr, tablePath));
        QVERIFY(!QFile::exists(tablePath));

        for (const QByteArray& damage : {QByteArray("not a property list"), QByteArray("<plist><array/></plist>")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damage);
            file.close();
            QVERIFY(OGCloudSyncFiles::readChangeQueue(path, *m_a->coordinator).isEmpty());
            QVERIFY(!QFile::exists(path));
            QFile kept(path + ".damaged");
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), damage);
        }
    }

    // Two libraries sharing one folder: inserts, edits and deletions on
    // either side reach the other, relationships by their copies.
    void twoLibrariesExchangeChanges()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        ObjectRef note = m_a->insertNote(QStringLiteral("N1"), QStringLiteral("from A"), at(1), "bytes of A");
        ObjectRef label = m_a->context->insertNewObject(QStringLiteral("Label"));
        label->setValue(u"uuid", QStringLiteral("L1"));
        label->setValue(u"name", QStringLiteral("Red"));
        note->setValue(u"label", QVariant::fromValue(label));
        QVERIFY(m_a->context->save());
        exchange();

        ObjectRef copy = m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1"));
        QVERIFY(copy);
        QCOMPARE(copy->entity()->name(), QStringLiteral("Note"));
        QCOMPARE(copy->value(u"name").toString(), QStringLiteral("from A"));
        QCOMPARE(copy->valueForKeyPath(u"label.name").toString(), QStringLiteral("Red"));
        QCOMPARE(copy->valueForKeyPath(u"blob.bytes").toByteArray(), QByteArray("bytes of A"));
        QVERIFY(toObject(copy->value(u"blob")));
        QCOMPARE(toObject(copy->value(u"blob"))->entity()->name(), QStringLiteral("NoteBlob"));
        // Processed queues leave no files; the tables know the pairs.
        QVERIFY(!QFile::exists(m_b->dataFile(OGCloudSyncFiles::InboundQueueFile)));
        QVERIFY(!QFile::exists(m_a->dataFile(OGCloudSyncFiles::OutboundQueueFile)));
        QVERIFY(!plistAt(m_b->dataFile(OGCloudSyncFiles::InboundTranslationFile)).isEmpty());

        copy->setValue(u"name", QStringLiteral("edited on B"));
        copy->setValue(u"dateModified", at(2));
        QVERIFY(m_b->context->save());
        exchange();
        QCOMPARE(m_a->fetch(QStringLiteral("Item"), QStringLiteral("N1"))->value(u"name").toString(),
                 QStringLiteral("edited on B"));

        ObjectRef mine = m_a->fetch(QStringLiteral("Item"), QStringLiteral("N1"));
        m_a->context->deleteObject(mine);
        QVERIFY(m_a->context->save());
        exchange();
        QVERIFY(!m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1")));
        QCOMPARE(m_b->count(QStringLiteral("Label")), 1);
    }

    // Tags that differ only in case become one, the lower uuid, with the
    // items of both; a deleted tag hands its items to the survivor of its name.
    void tagMergeAndDeleteRequests()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        auto tag = [&](const QString& uuid, const QString& name, const ObjectRef& item) {
            ObjectRef t = m_a->context->insertNewObject(QStringLiteral("Tag"));
            t->setValue(u"uuid", uuid);
            t->setValue(u"name", name);
            t->setValue(u"items", QVariant::fromValue(ObjectSet{item}));
            return t;
        };
        ObjectRef one = m_a->insertNote(QStringLiteral("N1"), QStringLiteral("one"), at(1));
        ObjectRef two = m_a->insertNote(QStringLiteral("N2"), QStringLiteral("two"), at(1));
        ObjectRef three = m_a->insertNote(QStringLiteral("N3"), QStringLiteral("three"), at(1));
        tag(QStringLiteral("T2"), QStringLiteral("work"), one);
        tag(QStringLiteral("T1"), QStringLiteral("Work"), two);
        ObjectRef doomed = tag(QStringLiteral("T3"), QStringLiteral("WORK"), three);
        QVERIFY(m_a->context->save());

        m_a->manager->runOnQueueAndWait([&] {
            ManagedObjectContext context(m_a->coordinator);
            auto doomedHere = context.existingObjectWithID(doomed->objectID());
            QVERIFY(doomedHere && *doomedHere);
            m_a->manager->processDeleteRequestsForTags({*doomedHere}, context);
            QVERIFY(m_a->manager->mergeDuplicateTagsAfterSuccessfulSync(context));
        });
        QCOMPARE(m_a->count(QStringLiteral("Tag")), 1);
        ObjectRef kept = m_a->fetch(QStringLiteral("Tag"), QStringLiteral("T1"));
        QVERIFY(kept);
        QCOMPARE(kept->value(u"name").toString(), QStringLiteral("Work"));
        QStringList names;
        for (const ObjectRef& item : kept->value(u"items").value<ObjectSet>())
            names << item->value(u"name").toString();
        names.sort();
        QCOMPARE(names, (QStringList{"one", "three", "two"}));
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_OGCloudSyncManager)
#include "tst_OGCloudSyncManager.moc"
