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
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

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

    OGCloudSyncManager& makeManager(bool withSentinel = false)
    {
        OGCloudSyncManager::Environment environment;
        environment.libraryCoordinator = coordinator;
        environment.primaryStore = primary;
        environment.dataFolder = dataFolder();
        environment.defaults = &defaults;
        environment.container = container.get();
        environment.clock = clock;
        environment.alert = [this](const Error&) { ++alerts; };
        if (withSentinel)
            environment.makeSentinel = OGCloudSyncManager::sentinelMonitorFactory(*container, defaults, clock);
        manager = std::make_unique<OGCloudSyncManager>(environment);
        return *manager;
    }

    // Runs what is queued on the manager's queue.
    void drain()
    {
        for (int round = 0; round < 3; ++round) {
            manager->waitForSentinelBlock();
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

// What Python's plistlib makes of the shared folder: every file must be the
// identity file, a sentinel at the top, or a log that loads, stands in
// <content>/<peer>/ and numbers on from the peer's first without a gap.
// Answers the problems found, one a line (empty when none), or why the check
// could not run.
QString containerFileProblems(const QString& container)
{
    static const QString script = QStringLiteral(R"(import os, plistlib, sys
root = sys.argv[1]
problems = []
sequences = {}
for folder, dirs, files in os.walk(root):
    for name in files:
        path = os.path.join(folder, name)
        relative = os.path.relpath(path, root)
        parts = relative.split(os.sep)
        if parts == ['.varnoth-identity'] or (len(parts) == 1 and name.startswith('sentinel-')):
            continue
        if len(parts) < 3 or not name.isdigit():
            problems.append('stray file ' + relative)
            continue
        try:
            with open(path, 'rb') as f:
                log = plistlib.load(f)
        except Exception as error:
            problems.append('not a property list: %s (%s)' % (relative, error))
            continue
        if not isinstance(log, dict):
            problems.append('not a dictionary: ' + relative)
            continue
        sequences.setdefault(os.path.dirname(relative), []).append(int(name))
if not sequences:
    problems.append('no logs at all')
for peer, numbers in sorted(sequences.items()):
    numbers.sort()
    if numbers != list(range(numbers[0], numbers[0] + len(numbers))):
        problems.append('sequences of %s not consecutive: %s' % (peer, numbers))
print('\n'.join(problems))
)");
    const ProcessResult result = runPython(script, {container});
    if (!result.ok())
        return QString::fromUtf8(result.report());
    return QString::fromUtf8(result.out).trimmed();
}

// The peers' folders of logs in the shared folder (each a store's UUID).
QSet<QString> logFolders(const QString& container)
{
    QSet<QString> folders;
    QDirIterator logs(container, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        const QFileInfo log(logs.next());
        if (log.absolutePath() != QDir(container).absolutePath())
            folders.insert(log.absolutePath());
    }
    return folders;
}

// A preferences file as plistlib reads it: key -> "YES", "NO" or the value's
// text; empty when the file is missing or plistlib fails.
QMap<QString, QString> preferencesAt(const QString& path)
{
    const ProcessResult result =
        runPython(QStringLiteral("import plistlib,sys\n"
                                 "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                 "for k,v in d.items():\n"
                                 "  print(k+'='+(('YES' if v else 'NO') if isinstance(v,bool) else str(v)))\n"),
                  {path});
    if (!result.ok())
        qWarning("%s", result.report().constData());
    QMap<QString, QString> values;
    for (const QByteArray& line : result.out.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

QString textOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A computer in a process of its own (cloudpeer), driven line by line.
class PeerProcess
{
public:
    // `errorLog`: a file the peer's log lines go to (appended), else they
    // reach the test's own standard error.
    PeerProcess(const QString& folder, const QString& containerPath, const QString& kill = {},
                const QMap<QString, QString>& variables = {}, const QString& errorLog = {})
    {
        if (errorLog.isEmpty())
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        else
            m_process.setStandardErrorFile(errorLog, QIODevice::Append);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!kill.isEmpty())
            environment.insert(QStringLiteral("VARNOTH_CLOUDPEER_KILL"), kill);
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(CLOUDPEER_PATH), {folder, containerPath});
    }
    ~PeerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(60000))
                m_process.kill();
            m_process.waitForFinished(60000);
        }
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Sends one command and returns its answer.
    QString send(const QString& command)
    {
        if (!isRunning())
            return QStringLiteral("gone");
        m_process.write((command + QStringLiteral("\n")).toUtf8());
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(240000))
                return QStringLiteral("no answer");
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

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

    // Both computers make the tag "Work" at once, each on its own item. B has
    // also filed A's item, before A's tag reached it; A's tag comes into B's
    // shared store while that change still waits to go out, and the change
    // goes out first. Its copy of the item must not take A's tag off it:
    // after the merge the one tag holds both items, on both computers. The
    // clock fixes the order: A's change is due first, then B's, then B's
    // import, whenever B's folder watcher sees A's log.
    void sameTagMadeOnBothKeepsEveryItem()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        m_a->insertNote(QStringLiteral("N3"), QStringLiteral("three"), at(1));
        QVERIFY(m_a->context->save());
        m_b->insertNote(QStringLiteral("N4"), QStringLiteral("four"), at(1));
        QVERIFY(m_b->context->save());
        exchange();
        QVERIFY(m_a->fetch(QStringLiteral("Item"), QStringLiteral("N4")));
        QVERIFY(m_b->fetch(QStringLiteral("Item"), QStringLiteral("N3")));

        auto tagItem = [](Computer& computer, const QString& item, const QString& uuid, const QString& name) {
            ObjectRef tagged = computer.fetch(QStringLiteral("Item"), item);
            ObjectRef tag = computer.context->insertNewObject(QStringLiteral("Tag"));
            tag->setValue(u"uuid", uuid);
            tag->setValue(u"name", name);
            ObjectSet tags = tagged->value(u"tags").value<ObjectSet>();
            tags.insert(tag);
            tagged->setValue(u"tags", QVariant::fromValue(tags));
            return computer.context->save().has_value();
        };
        const qint64 half = OGCloudSyncManager::ProcessingDelayMs / 2;
        QVERIFY(tagItem(*m_a, QStringLiteral("N3"), QStringLiteral("T1"), QStringLiteral("Work")));
        m_a->drain();
        m_clock->advance(half);
        QVERIFY(tagItem(*m_b, QStringLiteral("N4"), QStringLiteral("T2"), QStringLiteral("work")));
        ObjectRef filed = m_b->fetch(QStringLiteral("Item"), QStringLiteral("N3"));
        ObjectRef folder = m_b->context->insertNewObject(QStringLiteral("FolderCollection"));
        folder->setValue(u"uuid", QStringLiteral("F2"));
        folder->setValue(u"name", QStringLiteral("Archive"));
        filed->setValue(u"folderCollections", QVariant::fromValue(ObjectSet{folder}));
        QVERIFY(m_b->context->save());
        m_b->drain();
        // A's tag goes out and reaches B's shared store.
        m_clock->advance(half);
        m_a->drain();
        m_b->importNow();
        m_b->manager->runOnQueueAndWait([&] {
            QVERIFY(!m_b->manager->inboundChangeQueue().isEmpty());
            QVERIFY(!m_b->manager->outboundChangeQueue().isEmpty());
        });
        // B's change goes out while A's tag waits to come into B's library.
        m_clock->advance(half);
        m_b->drain();
        m_b->manager->runOnQueueAndWait([&] {
            QVERIFY(m_b->manager->outboundChangeQueue().isEmpty());
            QVERIFY(!m_b->manager->inboundChangeQueue().isEmpty());
        });
        exchange();
        exchange();

        for (Computer* computer : {m_a.get(), m_b.get()}) {
            QCOMPARE(computer->count(QStringLiteral("Tag")), 1);
            ObjectRef kept = computer->fetch(QStringLiteral("Tag"), QStringLiteral("T1"));
            QVERIFY(kept);
            QStringList items;
            for (const ObjectRef& item : kept->value(u"items").value<ObjectSet>())
                items << item->value(u"uuid").toString();
            items.sort();
            QCOMPARE(items, (QStringList{"N3", "N4"}));
            QCOMPARE(computer->fetch(QStringLiteral("Item"), QStringLiteral("N3"))
                         ->valueForKeyPath(u"folderCollections.@count")
                         .toInt(),
                     1);
        }
    }

    // A recovery rebuilds the local copy of the shared store once; the
    // flag is cleared after the connection, so later starts keep the store.
    void recoveryFlagIsClearedAfterRecovery()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        QString peer;
        m_a->manager->runOnQueueAndWait([&] { peer = m_a->manager->ubiquitousStore()->peer(); });
        m_a->manager->stopCloudUpdates();
        m_a->defaults.setBool(OGCloudSyncManager::RecoverFromSentinelDeletionKey, true);

        m_a->manager->startCloudUpdates();
        m_a->drain();
        QVERIFY(m_a->manager->cloudStackConfigured());
        QString rebuilt;
        m_a->manager->runOnQueueAndWait([&] { rebuilt = m_a->manager->ubiquitousStore()->peer(); });
        QVERIFY(rebuilt != peer); // a new store, a new peer
        QVERIFY(!m_a->defaults.boolForKey(OGCloudSyncManager::RecoverFromSentinelDeletionKey));

        m_a->manager->stopCloudUpdates();
        m_a->manager->startCloudUpdates();
        m_a->drain();
        QString again;
        m_a->manager->runOnQueueAndWait([&] { again = m_a->manager->ubiquitousStore()->peer(); });
        QCOMPARE(again, rebuilt);
    }

    // A folder that cannot be written: one alert, retries 5 s apart doubling
    // up to 5 minutes on the clock, none after the stop; the library untouched.
    void unconnectableStoreAlertsOnceAndBacksOff()
    {
        ObjectRef note = m_a->insertNote(QStringLiteral("N1"), QStringLiteral("one"), at(1));
        QVERIFY(m_a->context->save());
        QVERIFY(QFile::setPermissions(containerPath(), QFile::ReadOwner | QFile::ExeOwner));
        OGCloudSyncManager& manager = m_a->makeManager();
        manager.startCloudUpdates();
        m_a->drain();
        QVERIFY(!manager.cloudStackConfigured());
        QCOMPARE(manager.connectionFailures(), 1);
        int failures = 1;
        for (qint64 delay : {5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}) {
            m_clock->advance(delay - 1);
            m_a->drain();
            QCOMPARE(manager.connectionFailures(), failures);
            m_clock->advance(1);
            m_a->drain();
            QCOMPARE(manager.connectionFailures(), ++failures);
        }
        QCOMPARE(manager.connectionFailures(), 9);
        QCOMPARE(m_a->alerts, 1);
        QCOMPARE(QDir(containerPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});

        manager.stopCloudUpdates();
        m_clock->advance(OGCloudSyncManager::LongestRetryMs * 2);
        m_a->drain();
        QCOMPARE(manager.connectionFailures(), 9);
        QCOMPARE(m_a->count(QStringLiteral("Item")), 1);

        QVERIFY(QFile::setPermissions(containerPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        manager.startCloudUpdates();
        m_a->drain();
        QVERIFY(manager.cloudStackConfigured());
        QCOMPARE(m_a->alerts, 1);
    }

    // A library save that fails fails the processing: the inbound queue stays
    // on disk and the pair is not recorded, so nothing reads as deleted later.
    void failedSaveKeepsTheQueue()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        m_a->insertNote(QStringLiteral("N1"), QStringLiteral("from A"), at(1));
        QVERIFY(m_a->context->save());
        settle(*m_a);

        const QString python = qEnvironmentVariable("VARNOTH_TEST_PYTHON", QStringLiteral("python3"));
        const QString library = QDir(m_b->folder).filePath(QStringLiteral("library.sqlite"));
        auto sql = [&](const QString& action) {
            QProcess process;
            process.start(python, {QStringLiteral("-c"), QStringLiteral(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
tables = [r[0] for r in db.execute("select name from sqlite_master where type='table' and name like 'Z%'")]
for t in tables:
    if sys.argv[2] == 'refuse':
        db.execute(f"create trigger refuse_{t} before insert on {t} begin select raise(abort, 'refused'); end")
    else:
        db.execute(f"drop trigger if exists refuse_{t}")
db.commit()
)"),
                                   library, action});
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
        };
        sql(QStringLiteral("refuse"));
        m_b->importNow();
        settle(*m_b);
        QVERIFY(!m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1")));
        QCOMPARE(plistAt(m_b->dataFile(OGCloudSyncFiles::InboundQueueFile)).value("inserted").toList().size(), 1);

        sql(QStringLiteral("allow"));
        m_b->manager->stopCloudUpdates();
        m_b->manager->startCloudUpdates();
        exchange();
        QVERIFY(m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1")));
        QVERIFY(m_a->fetch(QStringLiteral("Item"), QStringLiteral("N1")));
    }

    // Changes made elsewhere while this computer was off are not reverted at
    // its next start: a blob goes by its owner's date, an undated label by
    // what came in.
    void reconciliationKeepsNewerCopies()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        ObjectRef note = m_a->insertNote(QStringLiteral("N1"), QStringLiteral("note"), at(1), "old text");
        ObjectRef label = m_a->context->insertNewObject(QStringLiteral("Label"));
        label->setValue(u"uuid", QStringLiteral("L1"));
        label->setValue(u"name", QStringLiteral("Red"));
        QVERIFY(m_a->context->save());
        exchange();
        QVERIFY(m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1")));

        m_a->manager->stopCloudUpdates();
        ObjectRef labelCopy = m_b->fetch(QStringLiteral("Label"), QStringLiteral("L1"));
        ObjectRef copy = m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1"));
        labelCopy = m_b->context->objectWithID(labelCopy->objectID());
        labelCopy->setValue(u"name", QStringLiteral("Crimson"));
        copy->setValue(u"dateModified", at(5));
        toObject(copy->value(u"blob"))->setValue(u"bytes", QByteArray("new text"));
        QVERIFY(m_b->context->save());
        settle(*m_b);

        m_a->manager->startCloudUpdates();
        exchange();
        for (Computer* computer : {m_a.get(), m_b.get()}) {
            ObjectRef item = computer->fetch(QStringLiteral("Item"), QStringLiteral("N1"));
            QVERIFY(item);
            QCOMPARE(toObject(item->value(u"blob"))->value(u"bytes").toByteArray(), QByteArray("new text"));
            QCOMPARE(computer->fetch(QStringLiteral("Label"), QStringLiteral("L1"))->value(u"name").toString(),
                     QStringLiteral("Crimson"));
        }
    }

    // An import is in the inbound queue's file by the time it is confirmed.
    void importIsQueuedBeforeItIsConfirmed()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        const QString queueFile = m_b->dataFile(OGCloudSyncFiles::InboundQueueFile);
        QList<int> queuedAtPost;
        QMutex lock;
        TestServices hooks;
        hooks.install(&UbiquitousStore::setStepObserver, [&](UbiquitousStore::Step step) {
            if (step == UbiquitousStore::Step::ImportPosted) {
                QMutexLocker locker(&lock);
                queuedAtPost << plistAt(queueFile).value("inserted").toList().size();
            }
        });
        m_a->insertNote(QStringLiteral("N1"), QStringLiteral("from A"), at(1));
        QVERIFY(m_a->context->save());
        settle(*m_a);
        m_b->importNow();
        hooks.end();
        QVERIFY(!queuedAtPost.isEmpty());
        QCOMPARE(queuedAtPost.last(), 1); // the note
        m_b->manager->runOnQueueAndWait([&] {
            auto pending = m_b->manager->ubiquitousStore()->unconfirmedImports();
            QVERIFY(pending);
            QVERIFY(pending->isEmpty());
        });

        // Imports made while the store is added are taken in by the connection.
        m_b->manager->stopCloudUpdates();
        m_a->insertNote(QStringLiteral("N2"), QStringLiteral("while B was off"), at(2));
        QVERIFY(m_a->context->save());
        settle(*m_a);
        m_b->manager->startCloudUpdates();
        m_b->drain();
        QVERIFY(m_b->manager->cloudStackConfigured());
        m_b->manager->runOnQueueAndWait([&] {
            auto pending = m_b->manager->ubiquitousStore()->unconfirmedImports();
            QVERIFY(pending);
            QVERIFY(pending->isEmpty());
        });
        QVERIFY(m_b->fetch(QStringLiteral("Item"), QStringLiteral("N2")));
    }

    // One stack however often it is started; another account is a stop and
    // a fresh start; no identity, a stop.
    void oneStackAndIdentityChanges()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        m_a->manager->startCloudUpdates();
        m_a->drain();
        m_a->manager->stopCloudUpdates();
        QVERIFY(!m_a->manager->isRunning());
        m_a->insertNote(QStringLiteral("N1"), QStringLiteral("unrecorded"), at(1));
        QVERIFY(m_a->context->save());
        QCoreApplication::processEvents();
        QVERIFY(!QFile::exists(m_a->dataFile(OGCloudSyncFiles::OutboundQueueFile)));

        // Signing in again starts it through the identity observer.
        m_a->container->rescan();
        QVERIFY(!m_a->manager->isRunning()); // same token: nothing changed
        setIdentity(QStringLiteral("account-2"));
        m_a->container->rescan();
        m_a->drain();
        QVERIFY(m_a->manager->isRunning());
        QVERIFY(m_a->manager->cloudStackConfigured());
        QVERIFY(m_b->manager->isRunning());
        m_b->container->rescan();
        m_b->drain();
        QVERIFY(m_b->manager->isRunning());
        QVERIFY(m_b->manager->cloudStackConfigured());
        exchange();
        QVERIFY(m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1")));

        QVERIFY(QFile::remove(QDir(containerPath()).filePath(UbiquityContainer::IdentityFileName)));
        m_a->container->rescan();
        QVERIFY(!m_a->manager->isRunning());
    }

    // The sentinel: the connection waits for it; its deletion stops the
    // manager and marks a recovery, whether it happens while running or not.
    void sentinelGatesAndRecovers()
    {
        OGCloudSyncManager& manager = m_a->makeManager(true);
        manager.startCloudUpdates();
        m_a->drain();
        QVERIFY(!manager.cloudStackConfigured()); // waiting for the sentinel
        QVERIFY(m_a->defaults.boolForKey(OGCloudSyncManager::SentinelFileWrittenKey));
        const QString sentinel = manager.presentedItemPath();
        QVERIFY(QFileInfo(sentinel).fileName().startsWith(QStringLiteral("sentinel-")));
        QVERIFY(QFile::exists(sentinel));
        m_clock->advance(1000);
        m_a->drain();
        QVERIFY(manager.cloudStackConfigured());

        QVERIFY(QFile::remove(sentinel));
        m_a->container->rescan();
        QVERIFY(!manager.isRunning());
        QVERIFY(m_a->defaults.boolForKey(OGCloudSyncManager::RecoverFromSentinelDeletionKey));

        manager.startCloudUpdates();
        m_clock->advance(1000);
        m_a->drain();
        QVERIFY(manager.cloudStackConfigured());
        QVERIFY(QFile::exists(sentinel)); // the same name again
        QVERIFY(!m_a->defaults.boolForKey(OGCloudSyncManager::RecoverFromSentinelDeletionKey));

        // Deleted while not running: found at the next start.
        manager.stopCloudUpdates();
        QVERIFY(QFile::remove(sentinel));
        manager.startCloudUpdates();
        QVERIFY(m_a->defaults.boolForKey(OGCloudSyncManager::RecoverFromSentinelDeletionKey));
        m_clock->advance(1000);
        m_a->drain();
        QVERIFY(manager.cloudStackConfigured());
        QVERIFY(!m_a->defaults.boolForKey(OGCloudSyncManager::RecoverFromSentinelDeletionKey));
    }

    // The manager goes while the sentinel's block waits on the monitor's
    // queue, while it runs, and while the connection it handed on waits on
    // the manager's queue or runs: each is dropped or finished before the
    // manager is gone, never run on what is left of it (the sanitizer build
    // sees to that). Rounds of each kind, many times over, catch the moments
    // in between.
    void managerGoesWhileTheSentinelsWorkIsUnderWay()
    {
        int connected = 0;
        for (int round = 0; round < 300; ++round) {
            OGCloudSyncManager& manager = m_a->makeManager(true);
            manager.startCloudUpdates();
            // The sentinel stands complete: the next look runs the block.
            m_clock->advance(1000);
            switch (round % 3) {
            case 0: // the block queued or running
                break;
            case 1: // the connection queued or running
                manager.waitForSentinelBlock();
                break;
            case 2: // connected
                m_a->drain();
                connected += manager.cloudStackConfigured() ? 1 : 0;
                break;
            }
            m_a->manager.reset();
        }
        QCOMPARE(connected, 100);
        // The last run's state is whole: a new manager connects.
        m_a->makeManager(true).startCloudUpdates();
        m_clock->advance(1000);
        m_a->drain();
        QVERIFY(m_a->manager->cloudStackConfigured());
    }

    // At quit the four files are written on the queue before the quit goes on.
    void terminationWritesTheFiles()
    {
        startBoth();
        if (QTest::currentTestFailed())
            return;
        m_a->insertNote(QStringLiteral("N1"), QStringLiteral("pending"), at(1));
        QVERIFY(m_a->context->save());
        m_a->drain(); // recorded, not yet processed
        for (const QString& name : {OGCloudSyncFiles::InboundQueueFile, OGCloudSyncFiles::InboundTranslationFile,
                                    OGCloudSyncFiles::OutboundTranslationFile, OGCloudSyncFiles::OutboundQueueFile})
            QFile::remove(m_a->dataFile(name));
        // As the application announces its quit.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        for (const QString& name : {OGCloudSyncFiles::InboundQueueFile, OGCloudSyncFiles::InboundTranslationFile,
                                    OGCloudSyncFiles::OutboundTranslationFile, OGCloudSyncFiles::OutboundQueueFile})
            QVERIFY2(QFile::exists(m_a->dataFile(name)), qPrintable(name));
        QCOMPARE(plistAt(m_a->dataFile(OGCloudSyncFiles::OutboundQueueFile)).value("inserted").toList().size(), 1);
        // A restart picks the pending insertion up and sends it.
        m_a->manager.reset();
        m_a->makeManager().startCloudUpdates();
        exchange();
        QVERIFY(m_b->fetch(QStringLiteral("Item"), QStringLiteral("N1")));
    }

    // Two computers in two processes, on one shared folder or on two kept in
    // step by rsync between rounds, with changes on both sides, end with
    // equal libraries once both are idle.
    void twoProcessesConverge_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("one shared folder") << false;
        QTest::newRow("two folders and rsync") << true;
    }
    void twoProcessesConverge()
    {
        QFETCH(bool, mirrored);
        const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
        if (mirrored && rsync.isEmpty())
            QSKIP_MISSING_TOOL("rsync is not installed (scripts/setup installs it)");
        const QString otherContainer = m_root->filePath(QStringLiteral("shared-b"));
        if (mirrored) {
            QVERIFY(QDir().mkpath(otherContainer));
            QVERIFY(QFile::copy(QDir(containerPath()).filePath(UbiquityContainer::IdentityFileName),
                                QDir(otherContainer).filePath(UbiquityContainer::IdentityFileName)));
        }
        // What a file-sync tool does between two computers.
        auto carry = [&] {
            if (!mirrored)
                return;
            for (const auto& [from, to] :
                 {std::pair{containerPath(), otherContainer}, std::pair{otherContainer, containerPath()}}) {
                QProcess process;
                process.start(rsync, {QStringLiteral("-a"), from + QStringLiteral("/"), to + QStringLiteral("/")});
                QVERIFY(process.waitForFinished(120000));
                QCOMPARE(process.exitCode(), 0);
            }
        };
        PeerProcess a(m_root->filePath(QStringLiteral("pa")), containerPath());
        PeerProcess b(m_root->filePath(QStringLiteral("pb")), mirrored ? otherContainer : containerPath());
        QCOMPARE(a.send("start"), QStringLiteral("started"));
        QCOMPARE(b.send("start"), QStringLiteral("started"));
        for (const char* command :
             {"note N1 0 first note", "note N2 0 shared note", "note N3 0 third note", "label N2 L1 Red"})
            QCOMPARE(a.send(command), QStringLiteral("ok"));
        QCOMPARE(b.send("note N4 0 from B"), QStringLiteral("ok"));
        auto syncBoth = [&] {
            for (int round = 0; round < 2; ++round) {
                carry();
                QCOMPARE(a.send("sync"), QStringLiteral("synced"));
                QCOMPARE(b.send("sync"), QStringLiteral("synced"));
            }
        };
        syncBoth();

        // A note edited on B while A is stopped.
        QCOMPARE(a.send("stop"), QStringLiteral("stopped"));
        QCOMPARE(b.send("name Item N1 5 edited on B"), QStringLiteral("ok"));
        QCOMPARE(b.send("sync"), QStringLiteral("synced"));
        carry();
        QCOMPARE(a.send("start"), QStringLiteral("started"));
        // Conflicting changes on both sides.
        QCOMPARE(b.send("name Item N2 6 edited on B"), QStringLiteral("ok"));
        QCOMPARE(a.send("delete Item N2"), QStringLiteral("ok"));
        QCOMPARE(a.send("tag N3 T1 Work"), QStringLiteral("ok"));
        QCOMPARE(b.send("tag N4 T2 work"), QStringLiteral("ok"));
        QCOMPARE(a.send("folder N3 F1 Inbox"), QStringLiteral("ok"));
        QCOMPARE(b.send("folder N3 F2 Archive"), QStringLiteral("ok"));
        QCOMPARE(a.send("name Label L1 0 Crimson"), QStringLiteral("ok"));
        QCOMPARE(b.send("name Label L1 0 Scarlet"), QStringLiteral("ok"));
        syncBoth();
        syncBoth();

        const QString dumpA = a.send("dump");
        const QString dumpB = b.send("dump");
        QVERIFY(dumpA.startsWith(QStringLiteral("dump ")));
        QCOMPARE(dumpA, dumpB);
        const QJsonObject dump = QJsonDocument::fromJson(dumpA.mid(5).toUtf8()).object();
        const QJsonObject items = dump.value("Item").toObject();
        QCOMPARE(items.value("N1").toObject().value("name").toString(), QStringLiteral("edited on B"));
        QVERIFY(!items.contains("N2")); // deletions are final
        QVERIFY(items.contains("N4"));
        const QJsonObject tags = dump.value("Tag").toObject();
        QCOMPARE(tags.keys(), QStringList{"T1"}); // "Work" and "work" are one tag
        QCOMPARE(tags.value("T1").toObject().value("items").toVariant().toStringList(), (QStringList{"N3", "N4"}));
        const QString labelName = dump.value("Label").toObject().value("L1").toObject().value("name").toString();
        QVERIFY2(labelName == "Crimson" || labelName == "Scarlet", qPrintable(labelName));

        // Nothing but logs, sentinels and the identity file in the folder(s).
        for (const QString& container :
             mirrored ? QStringList{containerPath(), otherContainer} : QStringList{containerPath()}) {
            const QString problems = containerFileProblems(container);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }
    }

    // The sentinel in two processes on two folders kept in step by rsync,
    // step by step: sign-out and sign-in through the identity file, the
    // folder's deletion while running and its restoration from the other
    // computer, its deletion while not running, and the sentinel's name.
    void sentinelAcrossProcesses()
    {
        const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
        if (rsync.isEmpty())
            QSKIP_MISSING_TOOL("rsync is not installed (scripts/setup installs it)");
        const QString containerA = containerPath();
        const QString containerB = m_root->filePath(QStringLiteral("shared-b"));
        QVERIFY(QDir().mkpath(containerB));
        const QString identityA = QDir(containerA).filePath(UbiquityContainer::IdentityFileName);
        QVERIFY(QFile::copy(identityA, QDir(containerB).filePath(UbiquityContainer::IdentityFileName)));
        auto copyOver = [&](const QString& from, const QString& to) {
            QProcess process;
            process.start(rsync, {QStringLiteral("-a"), from + QStringLiteral("/"), to + QStringLiteral("/")});
            QVERIFY(process.waitForFinished(120000));
            QCOMPARE(process.exitCode(), 0);
        };
        const QString folderA = m_root->filePath(QStringLiteral("pa"));
        const QString folderB = m_root->filePath(QStringLiteral("pb"));
        const QString logA = m_root->filePath(QStringLiteral("pa.log"));
        const QString prefsA = QDir(folderA).filePath(QStringLiteral("prefs/test.cloudpeer.plist"));
        const QMap<QString, QString> logging{{QStringLiteral("OGLogZUZESentinelOperations"), QStringLiteral("1")}};
        // Cleared is NO or gone; the file must still be there and readable.
        auto recoveryCleared = [&] {
            const QMap<QString, QString> values = preferencesAt(prefsA);
            return values.value(OGCloudSyncManager::SentinelFileWrittenKey) == QStringLiteral("YES")
                   && values.value(OGCloudSyncManager::RecoverFromSentinelDeletionKey, QStringLiteral("NO"))
                          == QStringLiteral("NO");
        };
        auto a = std::make_unique<PeerProcess>(folderA, containerA, QString(), logging, logA);
        PeerProcess b(folderB, containerB, QString(), logging, m_root->filePath(QStringLiteral("pb.log")));
        QCOMPARE(a->send("start"), QStringLiteral("started"));
        QCOMPARE(b.send("start"), QStringLiteral("started"));
        const QString sentinelA = a->send("sentinel");
        const QString sentinelB = b.send("sentinel");
        QVERIFY2(QFileInfo(sentinelA.mid(9)).fileName().startsWith(QStringLiteral("sentinel-")), qPrintable(sentinelA));
        QVERIFY(QFile::exists(sentinelA.mid(9)));
        auto exchange = [&] {
            for (int round = 0; round < 2; ++round) {
                copyOver(containerA, containerB);
                copyOver(containerB, containerA);
                QCOMPARE(a->send("sync"), QStringLiteral("synced"));
                QCOMPARE(b.send("sync"), QStringLiteral("synced"));
            }
        };
        QCOMPARE(a->send("note N1 0 before"), QStringLiteral("ok"));
        QCOMPARE(b.send("note N2 0 from B"), QStringLiteral("ok"));
        exchange();
        QCOMPARE(a->send("dump"), b.send("dump"));

        // Identity file removed: signed out, stopped, nothing recorded.
        const QByteArray account = textOf(identityA).toUtf8();
        QVERIFY(QFile::remove(identityA));
        QCOMPARE(a->send("rescan"), QStringLiteral("rescanned"));
        QCOMPARE(a->send("await stopped"), QStringLiteral("stopped unconfigured"));
        QCOMPARE(a->send("note N3 1 while signed out"), QStringLiteral("ok"));
        QCOMPARE(a->send("outbound"), QStringLiteral("outbound 0"));
        QVERIFY2(textOf(logA).contains(QStringLiteral("User logged out from iCloud")), qPrintable(textOf(logA)));

        // Identity file restored: the observer starts it again; changes arrive.
        {
            QFile file(identityA);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(account);
        }
        QCOMPARE(a->send("rescan"), QStringLiteral("rescanned"));
        QCOMPARE(a->send("await configured"), QStringLiteral("running configured"));
        QCOMPARE(a->send("note N4 2 signed in again"), QStringLiteral("ok"));
        exchange();
        QVERIFY(b.send("dump").contains(QStringLiteral("\"N4\"")));
        QCOMPARE(a->send("dump"), b.send("dump"));

        // The folder deleted while running: stopped, recovery marked.
        const QSet<QString> peersBefore = logFolders(containerA);
        QVERIFY(QDir(containerA).removeRecursively());
        QCOMPARE(a->send("rescan"), QStringLiteral("rescanned"));
        QCOMPARE(a->send("await stopped"), QStringLiteral("stopped unconfigured"));
        QCOMPARE(preferencesAt(prefsA).value(OGCloudSyncManager::RecoverFromSentinelDeletionKey),
                 QStringLiteral("YES"));

        // Restored from the other computer's copy: a new store, the flag
        // cleared, the libraries equal again.
        QVERIFY(QDir().mkpath(containerA));
        copyOver(containerB, containerA);
        QCOMPARE(a->send("rescan"), QStringLiteral("rescanned"));
        QCOMPARE(a->send("await configured"), QStringLiteral("running configured"));
        QCOMPARE(a->send("note N5 3 after the restore"), QStringLiteral("ok"));
        exchange();
        QVERIFY(recoveryCleared());
        const QSet<QString> peersAfter = logFolders(containerA);
        QVERIFY2(!peersBefore.contains(peersAfter), "no log of a rebuilt store");
        const QString dumpA = a->send("dump");
        QCOMPARE(dumpA, b.send("dump"));
        QVERIFY(dumpA.contains(QStringLiteral("\"N5\"")));
        QVERIFY(dumpA.contains(QStringLiteral("\"N1\"")));

        // Deleted while not running: the flag is set at the next start, and
        // the second launch keeps the sentinel's name.
        const QSet<QString> peersBeforeQuit = logFolders(containerA);
        QCOMPARE(a->send("quit"), QStringLiteral("bye"));
        a.reset();
        QVERIFY(QFile::remove(sentinelA.mid(9)));
        QFile::resize(logA, 0);
        a = std::make_unique<PeerProcess>(folderA, containerA, QString(), logging, logA);
        QCOMPARE(a->send("start"), QStringLiteral("started"));
        QVERIFY2(textOf(logA).contains(QStringLiteral("recovering from its deletion at the next connection")),
                 qPrintable(textOf(logA)));
        QCOMPARE(a->send("sentinel"), sentinelA);
        QVERIFY(QFile::exists(sentinelA.mid(9)));
        QVERIFY(recoveryCleared());
        QCOMPARE(a->send("note N6 4 after the second recovery"), QStringLiteral("ok"));
        exchange();
        QVERIFY2(!peersBeforeQuit.contains(logFolders(containerA)), "the recovery at start rebuilt no store");
        QCOMPARE(a->send("dump"), b.send("dump"));

        // Another home folder, another sentinel.
        PeerProcess c(m_root->filePath(QStringLiteral("pc")), containerA);
        QCOMPARE(c.send("start"), QStringLiteral("started"));
        const QString sentinelC = c.send("sentinel");
        QVERIFY(sentinelC.startsWith(QStringLiteral("sentinel ")) && sentinelC != QStringLiteral("sentinel -"));
        QVERIFY(QFileInfo(sentinelC.mid(9)).fileName() != QFileInfo(sentinelA.mid(9)).fileName());
        QVERIFY(QFileInfo(sentinelC.mid(9)).fileName() != QFileInfo(sentinelB.mid(9)).fileName());
    }

    // A computer killed at any point of a 300-object exchange loses and
    // doubles nothing: after a restart both libraries are equal.
    void killsLoseNothing_data()
    {
        QTest::addColumn<QString>("kill");
        QTest::addColumn<bool>("sender");
        QTest::newRow("reading a log") << "reading:1" << false;
        QTest::newRow("inside the import") << "import:1" << false;
        QTest::newRow("after its commit") << "committed:1" << false;
        QTest::newRow("after the notification") << "posted:1" << false;
        QTest::newRow("after inboundQueue.plist") << "queued:1" << false;
        QTest::newRow("inside the library save") << "librarysave:1" << false;
        QTest::newRow("between a local save and outboundQueue.plist") << "localsave:5" << true;
        QTest::newRow("while publishing a log") << "publishing:1" << true;
    }
    void killsLoseNothing()
    {
        QFETCH(QString, kill);
        QFETCH(bool, sender);
        const QString folderA = m_root->filePath(QStringLiteral("pa"));
        const QString folderB = m_root->filePath(QStringLiteral("pb"));
        auto a = std::make_unique<PeerProcess>(folderA, containerPath(), sender ? kill : QString());
        auto b = std::make_unique<PeerProcess>(folderB, containerPath(), sender ? QString() : kill);
        QCOMPARE(a->send("start"), QStringLiteral("started"));
        QCOMPARE(b->send("start"), QStringLiteral("started"));
        const QString sent = a->send("notes K 300 10");
        for (int round = 0; round < 3; ++round) {
            a->send("sync");
            b->send("sync");
        }
        // The killed one comes back without the switch.
        bool restarted = false;
        for (auto* peer : {&a, &b}) {
            if ((*peer)->isRunning())
                continue;
            restarted = true;
            *peer = std::make_unique<PeerProcess>(peer == &a ? folderA : folderB, containerPath());
            QCOMPARE((*peer)->send("start"), QStringLiteral("started"));
        }
        QVERIFY2(restarted, "the kill switch never fired");
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(a->send("sync"), QStringLiteral("synced"));
            QCOMPARE(b->send("sync"), QStringLiteral("synced"));
        }
        const QString dumpA = a->send("dump");
        const QString dumpB = b->send("dump");
        QVERIFY(dumpA.startsWith(QStringLiteral("dump ")));
        QCOMPARE(dumpA, dumpB);
        const QJsonObject dump = QJsonDocument::fromJson(dumpA.mid(5).toUtf8()).object();
        const int items = dump.value("counts").toObject().value("Item").toInt();
        QCOMPARE(dump.value("Item").toObject().size(), items); // nothing doubled
        if (!sender)
            QCOMPARE(items, 300);
        else
            QVERIFY2(items > 0 && (items == 300 || sent != QStringLiteral("ok")), qPrintable(QString::number(items)));
        // Every log in the folder is complete.
        QDirIterator logs(QDir(containerPath()).filePath(QStringLiteral("VarnothData-v7")), QDir::Files | QDir::Hidden,
                          QDirIterator::Subdirectories);
        while (logs.hasNext()) {
            const QString path = logs.next();
            QVERIFY2(!QFileInfo(path).fileName().startsWith(QLatin1Char('.')), qPrintable(path));
            auto log = PropertyList::readFile(path);
            QVERIFY2(log && log->toMap().value("complete").toBool(), qPrintable(path));
        }
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_OGCloudSyncManager)
#include "tst_OGCloudSyncManager.moc"
