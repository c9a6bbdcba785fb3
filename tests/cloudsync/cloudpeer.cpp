// One computer of the shared-folder sync: a library with its own manager,
// driven by commands on standard input, one a line; each answers one line.
//
//   cloudpeer <folder> <shared folder>
//
//   start | stop                   start or stop the manager ("started" once connected)
//   note <uuid> <minute> <name>    a new note dated <minute>
//   notes <prefix> <count> <per save>      many notes, <prefix>-<n>, in several saves
//   name <entity> <uuid> <minute> <name>   renames (an item is dated <minute>)
//   delete <entity> <uuid>
//   tag <item> <tag uuid> <name>   tags the item, making the tag when new
//   folder <item> <folder uuid> <name>     puts the item in that folder only
//   label <item> <label uuid> <name>
//   sync                           imports and waits until both queues are empty
//   dump                           "dump <json>": uuid -> values, relationships by uuid
//   rescan                         looks at the shared folder now (as the minute's rescan does)
//   state                          "running|stopped configured|unconfigured"
//   await configured|stopped       runs events until the manager is so, then answers "state"
//   outbound                       "outbound <count>": changes waiting to be sent
//   sentinel                       "sentinel <path>" of the running manager ("sentinel -" without)
//   quit
//
// VARNOTH_CLOUDPEER_KILL=<step>:<n> makes the process kill itself at the n-th
// time it reaches <step>: reading, import, committed, posted, publishing
// (the shared store's), queued, localsave, librarysave (the manager's).
#include "cloudsync/OGCloudChangeQueue.h"
#include "cloudsync/OGCloudSyncManager.h"

#include "model/OGItem.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/ubiquity/UbiquitousStore.h"
#include "platform/ubiquity/UbiquityContainer.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>

using namespace objectstore;

namespace {

// Dates count from one fixed moment, 09:00 UTC on 1 June 2026, so separate processes given the
// same minute get the same date: at(5) is 09:05. A word that is no number becomes 0 through
// toInt() in the callers, which is 09:00.
QDateTime at(int minutes)
{
    return QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC).addSecs(60 * minutes);
}

// The flush in std::endl matters: the driver waits for each answer through a pipe, and a line left
// in the buffer would leave both sides waiting.
void say(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

// Runs events until `done`, at most `seconds`.
bool runUntil(const std::function<bool()>& done, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // running any events.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Events have to run here because the caller blocks the main thread's event loop; the
        // short sleep after them keeps the wait from spinning when nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Installs observers that count down the visits to one named step. With "localsave:5" the first
// four visits take the counter from 5 to 1 and the fifth reaches 0 and kills. Without exactly two
// parts around a colon no observer is installed.
void armKill()
{
    const QStringList kill = qEnvironmentVariable("VARNOTH_CLOUDPEER_KILL").split(QLatin1Char(':'));
    if (kill.size() != 2)
        return;
    // Static, as is the counter, because the observers run long after this function has returned;
    // the lambda uses both without capturing them.
    static const QString step = kill[0];
    // Atomic so that steps reached on different threads count correctly: only one decrement can
    // yield 0. A count of 0 or a word that is no number starts at 0, goes to -1 at the first visit
    // and so does not fire.
    static std::atomic<int> remaining = kill[1].toInt();
    auto reached = [](const QString& name) {
        // The name is compared first, so other steps leave the counter alone. SIGKILL cannot be
        // handled: no destructor runs and no buffer is flushed, which leaves the files as a sudden
        // death would.
        if (name == step && --remaining == 0)
            std::raise(SIGKILL);
    };
    UbiquitousStore::setStepObserver([reached](UbiquitousStore::Step at) {
        switch (at) {
        case UbiquitousStore::Step::ReadingLog:
            reached(QStringLiteral("reading"));
            break;
        case UbiquitousStore::Step::InsideImport:
            reached(QStringLiteral("import"));
            break;
        case UbiquitousStore::Step::ImportCommitted:
            reached(QStringLiteral("committed"));
            break;
        case UbiquitousStore::Step::ImportPosted:
            reached(QStringLiteral("posted"));
            break;
        case UbiquitousStore::Step::PublishingLog:
            reached(QStringLiteral("publishing"));
            break;
        // This step has no name in the switch's vocabulary, so it neither counts nor kills.
        case UbiquitousStore::Step::LogPublished:
            break;
        }
    });
    OGCloudSyncManager::setStepObserver([reached](OGCloudSyncManager::Step at) {
        switch (at) {
        case OGCloudSyncManager::Step::InboundQueued:
            reached(QStringLiteral("queued"));
            break;
        case OGCloudSyncManager::Step::LocalSaveSeen:
            reached(QStringLiteral("localsave"));
            break;
        case OGCloudSyncManager::Step::LibrarySave:
            reached(QStringLiteral("librarysave"));
            break;
        }
    });
}

} // namespace

// Opens the library, builds a manager over it, then answers commands until "quit" or the end of
// input. Returns 0 after that, 2 for missing arguments and 3 when the model or the store cannot be
// opened.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Armed before the store and the manager exist, so that the very first visit to a step is
    // counted.
    armKill();
    if (argc < 3) {
        say(QStringLiteral("usage: cloudpeer <folder> <shared folder>"));
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // mkpath also makes the missing parents, so this creates <folder> itself, which the SQLite
    // file below needs.
    QDir().mkpath(root.filePath(QStringLiteral("data")));
    UserDefaults defaults(QStringLiteral("test.cloudpeer"), root.filePath(QStringLiteral("prefs")));
    // Set before the container is constructed from these defaults, so that it finds the shared
    // folder there from the start.
    defaults.setString(UbiquityContainer::ContainerFolderKey, QString::fromLocal8Bit(argv[2]));
    UbiquityContainer container(defaults);

    auto loaded = ManagedObjectModel::load(
        OGPersistentStoreManager::resourcePath(QStringLiteral("VarnothData"), QStringLiteral("json")));
    if (!loaded)
        return 3;
    // With plain objects the commands set uuid, name and dates themselves, as each branch below
    // does.
    std::shared_ptr<const ManagedObjectModel> model = (*loaded)->copyWithOptions(ManagedObjectModel::PlainObjects);
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    auto primary = coordinator->addSQLiteStore(root.filePath(QStringLiteral("library.sqlite")));
    if (!primary) {
        say(QStringLiteral("failed ") + primary.error().debugDescription());
        return 3;
    }
    ManagedObjectContext context(coordinator);
    context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());

    // The environment takes plain pointers to `defaults` and `container`, so both must outlive the
    // manager.
    OGCloudSyncManager::Environment environment;
    environment.libraryCoordinator = coordinator;
    environment.primaryStore = *primary;
    environment.dataFolder = root.filePath(QStringLiteral("data"));
    environment.defaults = &defaults;
    environment.container = &container;
    environment.makeSentinel = OGCloudSyncManager::sentinelMonitorFactory(container, defaults, environment.clock);
    auto manager = std::make_unique<OGCloudSyncManager>(environment);

    // Answers a null reference both when nothing matches and when the fetch fails; the commands
    // report either as "missing" or pass over it.
    auto fetch = [&](const QString& entity, const QString& uuid) -> ObjectRef {
        FetchRequest request(model->entity(entity), Predicate::fromFormat(QStringLiteral("uuid = %@"), {uuid}));
        // Lets a command name the parent entity: "Item" also finds a Note.
        request.includesSubentities = true;
        auto found = context.fetchObjects(request);
        return found && !found->isEmpty() ? found->first() : ObjectRef();
    };
    // The name is used only for a new object. After "tag N3 T1 Work", "tag N4 T1 Other" puts N4
    // under the same tag, still called "Work". A new object stays unsaved until the caller's
    // save().
    auto fetchOrMake = [&](const QString& entity, const QString& uuid, const QString& name) {
        ObjectRef object = fetch(entity, uuid);
        if (!object) {
            object = context.insertNewObject(entity);
            object->setValue(u"uuid", uuid);
            object->setValue(u"name", name);
        }
        return object;
    };
    auto save = [&]() {
        auto saved = context.save();
        return saved ? QStringLiteral("ok") : QStringLiteral("failed ") + saved.error().debugDescription();
    };
    // Looks at both queues on the manager's own queue, so that they are not read while work there
    // changes them. Without a configured stack it answers true, so "sync" on a stopped manager
    // says "synced" though nothing was exchanged.
    auto queuesEmpty = [&]() {
        bool empty = false;
        manager->runOnQueueAndWait([&] {
            empty = !manager->cloudStackConfigured()
                    || (manager->inboundChangeQueue().isEmpty() && manager->outboundChangeQueue().isEmpty());
        });
        return empty;
    };

    std::string raw;
    // The end of input ends the loop as "quit" does, but without the "bye".
    while (std::getline(std::cin, raw)) {
        const QString line = QString::fromStdString(raw).trimmed();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A blank line gets no answer, so a driver must not wait for one.
        if (words.isEmpty())
            continue;
        const QString command = words.first();
        // Joins the words from an index on, so names may hold spaces: in "note N1 0 first note",
        // rest(3) is "first note". Runs of spaces come out as one, since empty parts were skipped.
        auto rest = [&](int from) { return words.mid(from).join(QLatin1Char(' ')); };
        // Each command starts from the store's present contents: objects fetched earlier could
        // hide what the sync has written since, and changes left by a failed save must not slip
        // into the next one.
        context.reset();
        if (command == "quit") {
            say(QStringLiteral("bye"));
            break;
        } else if (command == "start") {
            manager->startCloudUpdates();
            // The stack is configured some time after the call returns, so this waits up to 60
            // seconds while running events. After "not started" the manager has not been stopped
            // and may still connect.
            say(runUntil([&] { return manager->cloudStackConfigured(); }, 60) ? QStringLiteral("started")
                                                                              : QStringLiteral("not started"));
        } else if (command == "stop") {
            manager->stopCloudUpdates();
            say(QStringLiteral("stopped"));
        } else if (command == "note" && words.size() >= 4) {
            ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
            note->setValue(u"uuid", words[1]);
            note->setValue(u"kind", int(OGItem::NoteKind));
            note->setValue(u"dateModified", at(words[2].toInt()));
            note->setValue(u"name", rest(3));
            say(save());
        } else if (command == "notes" && words.size() == 4) {
            const int count = words[2].toInt();
            // At least 1, because the modulo below would otherwise divide by zero.
            const int perSave = qMax(1, words[3].toInt());
            QString answer = QStringLiteral("ok");
            // "notes K 300 10" makes K-0001 to K-0300, dated minutes 1 to 300, in 30 saves. The
            // first failed save ends the loop and becomes the answer; a count of 0 saves nothing
            // and answers "ok".
            for (int n = 1; n <= count && answer == QStringLiteral("ok"); ++n) {
                ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
                note->setValue(u"uuid", QStringLiteral("%1-%2").arg(words[1]).arg(n, 4, 10, QLatin1Char('0')));
                note->setValue(u"kind", int(OGItem::NoteKind));
                note->setValue(u"dateModified", at(n));
                note->setValue(u"name", QStringLiteral("note %1").arg(n));
                // The second test saves the remainder: 25 notes at 10 per save are saved at 10, 20
                // and 25.
                if (n % perSave == 0 || n == count) {
                    answer = save();
                    // Lets pending events be delivered between the saves, as they would be in a
                    // running application.
                    QCoreApplication::processEvents();
                }
            }
            say(answer);
        } else if (command == "name" && words.size() >= 5) {
            ObjectRef object = fetch(words[1], words[2]);
            if (!object) {
                say(QStringLiteral("missing"));
                continue;
            }
            object->setValue(u"name", rest(4));
            // The minute is a required word even for entities without a date, where it is ignored,
            // as the 0 in "name Label L1 0 Crimson".
            if (object->entity()->attribute(u"dateModified"))
                object->setValue(u"dateModified", at(words[3].toInt()));
            say(save());
        } else if (command == "delete" && words.size() == 3) {
            // Deleting an object that is not there is no error and answers "ok"; a sync may have
            // removed it already.
            if (ObjectRef object = fetch(words[1], words[2]))
                context.deleteObject(object);
            say(save());
        } else if ((command == "tag" || command == "folder" || command == "label") && words.size() >= 4) {
            ObjectRef item = fetch(QStringLiteral("Item"), words[1]);
            if (!item) {
                say(QStringLiteral("missing"));
                continue;
            }
            if (command == "tag") {
                ObjectRef tag = fetchOrMake(QStringLiteral("Tag"), words[2], rest(3));
                // value() hands out a copy, so the enlarged set has to be written back. Starting
                // from the present set keeps the item's other tags.
                ObjectSet tags = item->value(u"tags").value<ObjectSet>();
                tags.insert(tag);
                item->setValue(u"tags", QVariant::fromValue(tags));
            } else if (command == "folder") {
                ObjectRef folder = fetchOrMake(QStringLiteral("FolderCollection"), words[2], rest(3));
                // The one-element set replaces the old one, which takes the item out of any folder
                // it was in.
                item->setValue(u"folderCollections", QVariant::fromValue(ObjectSet{folder}));
            } else {
                item->setValue(u"label", QVariant::fromValue(fetchOrMake(QStringLiteral("Label"), words[2], rest(3))));
            }
            say(save());
        } else if (command == "sync") {
            bool quiet = false;
            // Two quiet looks in a row: nothing came in while the last went out.
            for (int look = 0; look < 20 && !quiet; ++look) {
                // Each look imports, waits up to 30 seconds for the queues to drain, then imports
                // again. If that second import queued something, the look does not count as quiet
                // and another follows; after 20 looks the answer is "busy".
                manager->runOnQueueAndWait([&] {
                    // Null-checked because the command may arrive while no shared store is
                    // connected.
                    if (manager->ubiquitousStore())
                        manager->ubiquitousStore()->importNow();
                });
                quiet = runUntil(queuesEmpty, 30);
                if (quiet) {
                    manager->runOnQueueAndWait([&] {
                        if (manager->ubiquitousStore())
                            manager->ubiquitousStore()->importNow();
                    });
                    // Tested at once, without running events, so work brought in by the second
                    // import shows up instead of being waited out.
                    quiet = queuesEmpty();
                }
            }
            say(quiet ? QStringLiteral("synced") : QStringLiteral("busy"));
        } else if (command == "rescan") {
            container.rescan();
            QCoreApplication::processEvents();
            say(QStringLiteral("rescanned"));
        } else if (command == "state" || (command == "await" && words.size() == 2)) {
            if (command == "await") {
                // Any word other than "configured" waits for the stopped state, which needs the
                // manager not running and its stack gone as well.
                const bool configured = words[1] == QStringLiteral("configured");
                // The result is not used: after a timeout the line below reports the actual state,
                // and the driver sees that it differs from the one it awaited.
                runUntil(
                    [&] {
                        return configured ? manager->cloudStackConfigured()
                                          : !manager->isRunning() && !manager->cloudStackConfigured();
                    },
                    60);
            }
            // The two words are independent: a manager still waiting for its connection answers
            // "running unconfigured".
            say(QStringLiteral("%1 %2").arg(
                manager->isRunning() ? QStringLiteral("running") : QStringLiteral("stopped"),
                manager->cloudStackConfigured() ? QStringLiteral("configured") : QStringLiteral("unconfigured")));
        } else if (command == "outbound") {
            qsizetype count = 0;
            manager->runOnQueueAndWait([&] {
                const OGCloudChangeQueue& queue = manager->outboundChangeQueue();
                count = queue.inserted.size() + queue.updated.size() + queue.deleted.size();
            });
            say(QStringLiteral("outbound %1").arg(count));
        } else if (command == "sentinel") {
            const QString path = manager->isRunning() ? manager->presentedItemPath() : QString();
            say(QStringLiteral("sentinel ") + (path.isEmpty() ? QStringLiteral("-") : path));
        } else if (command == "dump") {
            // Equal libraries must give equal text, since drivers compare whole dumps as strings.
            // QJsonObject keeps its keys sorted, so the order of the fetch does not show.
            QJsonObject dump;
            QJsonObject counts;
            for (const QString& entityName : {QStringLiteral("Item"), QStringLiteral("Tag"), QStringLiteral("Label"),
                                              QStringLiteral("FolderCollection")}) {
                FetchRequest request(model->entity(entityName));
                request.includesSubentities = true;
                auto objects = context.fetchObjects(request);
                QJsonObject entries;
                for (const ObjectRef& object : objects ? *objects : QList<ObjectRef>()) {
                    QJsonObject entry;
                    entry.insert(QStringLiteral("entity"), object->entity()->name());
                    entry.insert(QStringLiteral("name"), object->value(u"name").toString());
                    if (object->entity()->attribute(u"dateModified"))
                        entry.insert(QStringLiteral("dateModified"),
                                     object->value(u"dateModified").toDateTime().toString(Qt::ISODate));
                    for (const QString& key :
                         {QStringLiteral("tags"), QStringLiteral("folderCollections"), QStringLiteral("items")}) {
                        // The entities differ in their relationships; keys that one lacks are left
                        // out of its entry.
                        if (!object->entity()->relationship(key))
                            continue;
                        QStringList uuids;
                        for (const ObjectRef& member : object->value(key).value<ObjectSet>())
                            uuids << member->value(u"uuid").toString();
                        // A set has no order to rely on, so without sorting two equal libraries
                        // could give different dumps.
                        uuids.sort();
                        entry.insert(key, QJsonValue::fromVariant(uuids));
                    }
                    if (object->entity()->relationship(u"label"))
                        entry.insert(QStringLiteral("label"), object->valueForKeyPath(u"label.uuid").toString());
                    // Two objects with the same uuid would share one entry here, the later
                    // replacing the earlier; the counts below reveal that, for example 301 objects
                    // against 300 entries.
                    entries.insert(object->value(u"uuid").toString(), entry);
                }
                dump.insert(entityName, entries);
                // -1 marks a failed fetch, which would otherwise look like an entity without
                // objects.
                counts.insert(entityName, objects ? qsizetype(objects->size()) : -1);
            }
            dump.insert(QStringLiteral("counts"), counts);
            // The compact form has no line breaks, which keeps the answer to its one line.
            say(QStringLiteral("dump ") + QString::fromUtf8(QJsonDocument(dump).toJson(QJsonDocument::Compact)));
        } else {
            // Known commands with too few words, or a wrong number of them, also end here.
            say(QStringLiteral("unknown ") + line);
        }
    }
    // Destroyed while the container, the defaults and the coordinator it works with still exist.
    manager.reset();
    return 0;
}
