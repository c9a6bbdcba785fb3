// devicesync_host: the desktop side of device sync as a program that tests
// can start, drive and kill. It runs the real device sync manager on the
// real store (the store manager's library in a home folder of its own) and
// reads commands from standard input, one per line; it writes JSON lines to
// standard output. Diagnostics go to standard error.
//
// Usage: devicesync_host --home DIR [--reply-timeout MS]
//   DIR becomes HOME (and the XDG folders inside it), so a second run with
//   the same DIR finds the same library, defaults and queue file.
//
// Commands (words separated by blanks; NAME may hold blanks, it is the rest
// of the line):
//   generate ITEMS [LARGE]   fill the library with content of every kind
//                            (LARGE archives of 2.5 MB; 3 unless given)
//   pair ID NAME             store the pairing as the pairing sheet does
//   unpair                   forget the device ("Forget" in the pane)
//   connect HOST PORT        the companion listens there; the manager is
//                            told again every second while not connected
//   launch                   start device sync as the application does
//   reset                    queue a full resend (Debug ▸ performDeviceReset:)
//   mutate N [SEED]          N changes of mixed kinds, each saved on its own
//                            from the main context: names, note texts, tags,
//                            labels, folders, secrets, encrypting, trashing,
//                            deleting, a sort order, a label colour
//   worker-mutate N          N renames saved from a context on a worker thread
//   rename UUID NAME         rename an item
//   delete UUID              delete an item
//   status                   print the status line
//   dump FILE                write the library as a session sends it to FILE,
//                            one JSON object per line: every object of the
//                            entities a session sends, keys first, as
//                            {"uuid","entity","display","key","body"
//                            (base64)}, built by the manager's body builder
//                            on a context of its own (encrypted blobs stay
//                            encrypted, as sent); {"unbuilt":URI,"entity",
//                            "error"} for an object whose body cannot be built
//   sleep MS                 keep running the event loop for MS milliseconds
//   quit                     stop device sync as the application does at quit, then exit 0
//
// Output, one JSON object per line, each with "event":
//   {"event":"ready"}                          the library is open
//   {"event":"ok","command":C, ...}            a command finished; generate adds
//                                              "items" (made), "libraryItems" (all) and
//                                              "masterPassword"; mutate adds "kinds" (count by kind)
//   {"event":"error","command":C,"message":M}  a command failed
//   {"event":"connected","value":B}            the sync connection opened or closed
//   {"event":"lastSyncDate","value":ISO8601}   a session completed
//   {"event":"setAside","count":N}             changes refused three sessions running
//   {"event":"status","connected":B,"paired":B,"lastSyncDate":ISO8601|null,
//    "preQueue":N,"session":N,"queued":N,"suspended":N,"pendingACKs":N,
//    "setAside":N,"queueFile":PATH,"queueFileExists":B}
//   {"event":"bye"}                            after quit, just before exiting

#include "BLIP/Network/TCP/TCPConnection.h"
#include "devicesync/OGDeviceSyncBodyBuilder.h"
#include "devicesync/OGDeviceSyncManager.h"
#include "devicesync/OGFixedAddressDeviceLocator.h"

#include "bench/support/BenchLibrary.h"
#include "model/OGEncryptableItem.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGTag.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/richtext/AttributedString.h"
#include "store/OGStateManager.h"
#include "support/TestServices.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace objectstore;
using namespace Qt::StringLiterals;

namespace {

void emitLine(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QJsonValue dateValue(const QDateTime& date)
{
    return date.isValid() ? QJsonValue(date.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

class Host : public QObject
{
public:
    Host(std::shared_ptr<PersistentStoreCoordinator> coordinator)
        : m_coordinator(std::move(coordinator)), m_context(std::make_unique<OGManagedObjectContext>(m_coordinator))
    {
        auto* manager = OGDeviceSyncManager::sharedManager();
        connect(manager, &OGDeviceSyncManager::connectedChanged, this, [](bool value) {
            emitLine({{"event", "connected"}, {"value", value}});
        });
        connect(manager, &OGDeviceSyncManager::lastSyncDateChanged, this, [](const QDateTime& date) {
            if (date.isValid())
                emitLine({{"event", "lastSyncDate"}, {"value", dateValue(date)}});
        });
        connect(manager, &OGDeviceSyncManager::setAsideCountChanged, this, [](int count) {
            emitLine({{"event", "setAside"}, {"count", count}});
        });
        OGDeviceSyncManager::setSaveBeforeSyncHook(
            [this]() -> std::expected<void, Error> { return m_context->save(); });
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &Host::readInput);
    }

private:
    void readInput()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // End of input is a quit, after what came before it.
            m_stdin->setEnabled(false);
            m_lines.append(QStringLiteral("quit"));
            runNext();
            return;
        }
        m_pending.append(buffer, n);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (!line.isEmpty())
                m_lines.append(line);
        }
        runNext();
    }

    void runNext()
    {
        while (!m_lines.isEmpty() && !m_busy && !m_quitting)
            run(m_lines.takeFirst());
    }

    void ok(const QString& command, QJsonObject extra = {})
    {
        extra.insert("event", "ok");
        extra.insert("command", command);
        emitLine(extra);
    }
    void fail(const QString& command, const QString& message)
    {
        emitLine({{"event", "error"}, {"command", command}, {"message", message}});
    }

    std::shared_ptr<OGItem> itemWithUUID(const QString& uuid)
    {
        FetchRequest request(m_coordinator->model()->entity(u"Item"),
                             Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid}));
        request.fetchLimit = 1;
        auto found = m_context->fetchObjects(request);
        if (!found || found->isEmpty())
            return nullptr;
        return std::dynamic_pointer_cast<OGItem>(found->first());
    }
    QList<ObjectRef> all(const QString& entityName)
    {
        auto objects = m_context->fetchObjects(FetchRequest(m_coordinator->model()->entity(entityName)));
        return objects ? *objects : QList<ObjectRef>();
    }

    void run(const QString& line)
    {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        auto rest = [&](int from) { return words.mid(from).join(QLatin1Char(' ')); };
        auto* manager = OGDeviceSyncManager::sharedManager();
        if (command == "generate") {
            BenchLibrary::ContentShape shape;
            shape.items = words.value(1).toInt();
            if (words.size() > 2)
                shape.largeArchives = words.value(2).toInt();
            // Smaller libraries keep the proportions of the large one.
            shape.tags = qMax(1, qMin(shape.tags, shape.items / 50));
            shape.folders = qMax(1, qMin(shape.folders, shape.items / 200));
            shape.tagCollections = qMax(1, qMin(shape.tagCollections, shape.items / 200));
            const BenchLibrary::GeneratedContent made = BenchLibrary::makeContentLibrary(m_coordinator, shape);
            // The library may have held items before (the notes a new library starts with).
            const qsizetype libraryItems = all(QStringLiteral("Item")).size();
            ok(command,
               {{"items", made.items}, {"libraryItems", libraryItems}, {"masterPassword", made.masterPassword}});
        } else if (command == "pair") {
            manager->pairedWithDeviceID(words.value(1), rest(2));
            ok(command);
        } else if (command == "unpair") {
            manager->deviceWasUnpaired();
            ok(command);
        } else if (command == "connect") {
            manager->setDeviceLocator(std::make_unique<OGFixedAddressDeviceLocator>(OGResolvedDeviceService{
                QStringLiteral("companion"), words.value(1), quint16(words.value(2).toUInt())}));
            manager->startLocating();
            ok(command);
        } else if (command == "launch") {
            manager->performPerLaunchActions();
            ok(command);
        } else if (command == "reset") {
            manager->performDeviceReset(nullptr);
            ok(command);
        } else if (command == "mutate") {
            const int count = words.value(1).toInt();
            QRandomGenerator random(words.size() > 2 ? words.value(2).toUInt() : 1);
            QJsonObject kinds;
            for (int n = 0; n < count; ++n) {
                const QString kind = mutate(random);
                kinds.insert(kind, kinds.value(kind).toInt() + 1);
            }
            ok(command, {{"kinds", kinds}});
        } else if (command == "worker-mutate") {
            const int count = words.value(1).toInt();
            QThread* worker = QThread::create([coordinator = m_coordinator, count] {
                ManagedObjectContext context(coordinator);
                auto items = context.fetchObjects(FetchRequest(coordinator->model()->entity(u"Item")));
                if (!items || items->isEmpty())
                    return;
                for (int n = 0; n < count; ++n) {
                    const ObjectRef& item = items->at(n % items->size());
                    item->setValue(u"name", QStringLiteral("Worker rename %1").arg(n));
                    if (!context.save())
                        return;
                }
            });
            m_busy = true;
            connect(worker, &QThread::finished, this, [this, worker, command] {
                worker->deleteLater();
                // The manager hears the saves through queued calls: let them in first.
                QTimer::singleShot(0, this, [this, command] {
                    m_busy = false;
                    ok(command);
                    runNext();
                });
            });
            worker->start();
        } else if (command == "rename") {
            auto item = itemWithUUID(words.value(1));
            if (!item)
                return fail(command, QStringLiteral("no item %1").arg(words.value(1)));
            item->setName(rest(2));
            saveThen(command);
        } else if (command == "delete") {
            auto item = itemWithUUID(words.value(1));
            if (!item)
                return fail(command, QStringLiteral("no item %1").arg(words.value(1)));
            m_context->deleteObject(item);
            saveThen(command);
        } else if (command == "status") {
            const QString path = manager->eventQueueFilePath();
            emitLine({{"event", "status"},
                      {"connected", manager->connected()},
                      {"paired", manager->isPairedWithDevice()},
                      {"lastSyncDate", dateValue(manager->lastSyncDate())},
                      {"preQueue", manager->preQueueCount()},
                      {"session", manager->snapshotCount()},
                      {"queued", manager->queueDepth()},
                      {"suspended", manager->suspendedCount()},
                      {"pendingACKs", manager->pendingACKCount()},
                      {"setAside", manager->setAsideCount()},
                      {"queueFile", path},
                      {"queueFileExists", QFile::exists(path)}});
        } else if (command == "dump") {
            if (auto written = dump(rest(1)); !written)
                return fail(command, written.error());
            ok(command);
        } else if (command == "sleep") {
            m_busy = true;
            QTimer::singleShot(words.value(1).toInt(), this, [this, command] {
                m_busy = false;
                ok(command);
                runNext();
            });
        } else if (command == "quit") {
            if (std::exchange(m_quitting, true))
                return;
            m_context->save();
            m_deviceSync.reset(); // the manager goes, saying goodbye
            // The companion hears the goodbye (the close waits a second at most) before the program ends.
            TCPConnection::waitTillAllClosed();
            emitLine({{"event", "bye"}});
            QCoreApplication::exit(0);
        } else {
            fail(command, QStringLiteral("unknown command"));
        }
    }

    // The library as a session would send it now: the body builder's change
    // of every object of the entities a session sends, keys first.
    std::expected<void, QString> dump(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::unexpected(QStringLiteral("%1: %2").arg(path, file.errorString()));
        ManagedObjectContext context(m_coordinator);
        OGDeviceSyncBodyBuilder builder(context);
        for (const QString& entityName : {u"EncryptionKey"_s, u"FolderCollection"_s, u"Tag"_s, u"TagCollection"_s,
                                          u"Label"_s, u"Item"_s, u"Blob"_s}) {
            auto found = context.fetchObjects(FetchRequest(m_coordinator->model()->entity(entityName)));
            if (!found)
                return std::unexpected(found.error().localizedDescription());
            for (const ObjectRef& object : *found) {
                QJsonObject line;
                if (auto change = builder.changeForObject(*object); !change) {
                    line = {{"unbuilt", object->objectID().uri().toString()},
                            {"entity", object->entity()->name()},
                            {"error", change.error().localizedDescription()}};
                } else {
                    line = {{"uuid", change->uuid},
                            {"entity", change->entityName},
                            {"display", change->displayName},
                            {"key", change->encryptionKeyUUID.isEmpty() ? QJsonValue()
                                                                        : QJsonValue(change->encryptionKeyUUID)},
                            {"body", QString::fromLatin1(change->body.toBase64())}};
                }
                if (file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n') < 0)
                    return std::unexpected(QStringLiteral("%1: %2").arg(path, file.errorString()));
                if (!object->isFault())
                    context.refresh(object, false);
            }
            context.forgetUnusedFaults();
        }
        if (!file.flush())
            return std::unexpected(QStringLiteral("%1: %2").arg(path, file.errorString()));
        return {};
    }

    void saveThen(const QString& command)
    {
        if (auto saved = m_context->save(); !saved)
            fail(command, saved.error().localizedDescription());
        else
            ok(command);
    }

    // One change of a kind picked at random, saved; answers its kind.
    QString mutate(QRandomGenerator& random)
    {
        static const QStringList kinds{"name",    "text",  "tag",    "label",     "folder",    "secret",
                                       "encrypt", "trash", "delete", "sortOrder", "labelColor"};
        const QList<ObjectRef> items = all(QStringLiteral("Item"));
        if (items.isEmpty())
            return QStringLiteral("none");
        auto pick = [&](const QList<ObjectRef>& from) { return from.at(random.bounded(int(from.size()))); };
        auto item = std::dynamic_pointer_cast<OGItem>(pick(items));
        QString kind = kinds.at(random.bounded(int(kinds.size())));
        // Deleting often would leave little to change: one change in twenty.
        if (kind == "delete" && random.bounded(2))
            kind = "name";
        if (kind == "name") {
            item->setName(QStringLiteral("Renamed %1").arg(random.generate()));
        } else if (kind == "text") {
            const QList<ObjectRef> notes = all(QStringLiteral("Note"));
            auto note = notes.isEmpty() ? nullptr : std::dynamic_pointer_cast<OGNote>(pick(notes));
            if (!note || note->isEncrypted()
                || !note->setAttributedStringValue(
                    AttributedString(QStringLiteral("New text %1").arg(random.generate()))))
                kind = "none";
        } else if (kind == "tag") {
            const QList<ObjectRef> tags = all(QStringLiteral("Tag"));
            if (tags.isEmpty())
                kind = "none";
            else if (random.bounded(2))
                item->addTagsObject(pick(tags));
            else
                item->setTags({});
        } else if (kind == "label") {
            const QList<ObjectRef> labels = all(QStringLiteral("Label"));
            item->setLabel(labels.isEmpty() || !random.bounded(3) ? nullptr
                                                                  : std::dynamic_pointer_cast<OGLabel>(pick(labels)));
        } else if (kind == "folder") {
            const QList<ObjectRef> folders = all(QStringLiteral("FolderCollection"));
            if (folders.isEmpty())
                kind = "none";
            else if (random.bounded(2))
                item->addFolderCollectionsObject(pick(folders));
            else
                item->setFolderCollections({});
        } else if (kind == "secret") {
            const QList<ObjectRef> passwords = all(QStringLiteral("Password"));
            auto password = passwords.isEmpty() ? nullptr : std::dynamic_pointer_cast<OGPassword>(pick(passwords));
            if (!password || !password->setPassword(QStringLiteral("secret %1").arg(random.generate())))
                kind = "none";
        } else if (kind == "encrypt") {
            auto encryptable = std::dynamic_pointer_cast<OGEncryptableItem>(item);
            if (!encryptable || encryptable->isEncrypted() || !encryptable->encrypt())
                kind = "none";
        } else if (kind == "trash") {
            item->setInTrash(!item->isInTrash());
        } else if (kind == "delete") {
            m_context->deleteObject(item);
        } else if (kind == "sortOrder") {
            const QList<ObjectRef> folders = all(QStringLiteral("FolderCollection"));
            if (folders.isEmpty()) {
                kind = "none";
            } else {
                const QList<SortDescriptor> order{SortDescriptor(QStringLiteral("name"), random.bounded(2) == 0)};
                OGStateManager::sharedStateManager().setAttribute(OGStateManager::archivedSortDescriptors(order),
                                                                  OGStateCollectionSortDescriptorsAttribute,
                                                                  *pick(folders));
            }
        } else if (kind == "labelColor") {
            const QList<ObjectRef> labels = all(QStringLiteral("Label"));
            if (labels.isEmpty())
                kind = "none";
            else
                std::dynamic_pointer_cast<OGLabel>(pick(labels))
                    ->setColor(
                        {random.bounded(256) / 255.0, random.bounded(256) / 255.0, random.bounded(256) / 255.0, 1});
        }
        if (auto saved = m_context->save(); !saved) {
            m_context->rollback();
            return QStringLiteral("failed");
        }
        return kind;
    }

    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::optional<StartsAfresh<&OGDeviceSyncManager::resetSharedManagerForTesting>> m_deviceSync{std::in_place};
    QSocketNotifier* m_stdin = nullptr;
    QByteArray m_pending;
    QStringList m_lines;
    bool m_busy = false;
    bool m_quitting = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const qsizetype homeIndex = arguments.indexOf(QStringLiteral("--home"));
    if (homeIndex < 0 || homeIndex + 1 >= arguments.size()) {
        std::fprintf(stderr, "usage: devicesync_host --home DIR [--reply-timeout MS]\n");
        return 2;
    }
    if (const qsizetype timeout = arguments.indexOf(QStringLiteral("--reply-timeout")); timeout >= 0)
        OGDeviceSyncManager::setReplyTimeout(arguments.value(timeout + 1).toInt());
    auto coordinator = BenchLibrary::open(arguments.at(homeIndex + 1));
    Host host(coordinator);
    emitLine({{"event", "ready"}});
    return application.exec();
}
