#include "interchange/OGFileExporter.h"

#include "interchange/InterchangeLogging.h"
#include "interchange/OGAppleDoubleFile.h"
#include "interchange/OGExportPanel.h"
#include "platform/core/SharedInstance.h"

#include "foundation/ErrorExtensions.h"
#include "foundation/FileManagerExtensions.h"
#include "model/LabelledTextExport.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGInterfaceServices.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "model/OGPassword.h"
#include "model/OGProgressPanelController.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Strings.h"
#include "store/OGPersistentStoreManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace objectstore;

namespace {

Error cancelError()
{
    return Error(Error::CocoaDomain, UserCancelledError);
}

// Held from an export's first request for the master key to its last file:
// the export asks once, however long its panels and its progress run.
using ExportGrant = std::shared_ptr<OGEncryptionKeyCache::Grant>;

ExportGrant grantExport()
{
    return std::make_shared<OGEncryptionKeyCache::Grant>(OGRequestReasonExporting);
}

bool writesSecret(const OGItem* item)
{
    const auto* password = dynamic_cast<const OGPassword*>(item);
    return password && password->hasNonEmptyPassword();
}

// A panel for one item's file: its type alone, its export name offered.
// Without a window it stands alone, titled "Export".
OGExportPanel::Options savePanelForItem(const OGItem& item, const QWidget* window)
{
    OGExportPanel::Options options;
    options.fileType = item.exportFilenameExtension();
    options.filename = item.exportFilename();
    if (!window)
        options.title = ui::localizedString(QStringLiteral("Export"));
    return options;
}

// A panel that chooses one folder to export into (new folders allowed).
OGExportPanel::Options folderPanel(const QWidget* window)
{
    OGExportPanel::Options options;
    options.choosesFolder = true;
    options.message =
        ui::localizedString(QStringLiteral("Choose the folder where you would like to export these items."));
    options.prompt = ui::localizedString(QStringLiteral("Choose"));
    if (!window)
        options.title = ui::localizedString(QStringLiteral("Export"));
    return options;
}

// The path chosen in an application-modal panel; empty after a cancel or
// when no panel can be shown.
QString runModalPanel(const OGExportPanel::Options& options)
{
    const auto panel = OGExportPanel::exportPanel(options);
    return panel ? panel->runModal() : QString();
}

// Whether the path names an existing folder (links followed).
bool isFolder(const QString& path)
{
    return !path.isEmpty() && directoryExistsAtPath(path);
}

// Exported items, and the blobs holding their content, turn back into faults
// when nothing changed them, so that a long export keeps a bounded number of
// filled objects however many items it writes. With `sweep`, the contexts
// also let go of the faults nobody holds any more (the blobs): a sweep looks
// at every object a context holds, so it runs only now and then.
// Every this many windows of FaultingInterval items, the faults nobody holds
// are let go.
constexpr int SweepIntervalInWindows = 20;

void turnIntoFaults(const OGFileExporter::ItemList& items, qsizetype from, qsizetype to, bool sweep)
{
    QSet<ManagedObjectContext*> contexts;
    for (qsizetype i = from; i < to; ++i) {
        const auto& item = items.at(i);
        ManagedObjectContext* context = item ? item->context() : nullptr;
        if (!context || item->isFault() || item->hasChanges())
            continue;
        if (auto* blobBased = dynamic_cast<OGBlobBasedItem*>(item.get())) {
            const auto blob = blobBased->blob();
            if (blob && !blob->isFault() && !blob->hasChanges())
                context->refresh(blob, false);
        }
        context->refresh(item, false);
        contexts.insert(context);
    }
    if (!sweep)
        return;
    for (ManagedObjectContext* context : contexts)
        context->forgetUnusedFaults();
}

// Fills the faults among `objects` with one query per context and root
// entity, where reading them would take a query each.
void fillFaults(const QList<ObjectRef>& objects)
{
    QHash<std::pair<ManagedObjectContext*, const EntityDescription*>, QVariantList> faults;
    for (const ObjectRef& object : objects) {
        if (object && object->context() && object->isFault() && !object->objectID().isTemporary())
            faults[{object->context(), object->entity()->rootEntity()}].append(QVariant::fromValue(object->objectID()));
    }
    for (auto it = faults.cbegin(); it != faults.cend(); ++it) {
        const auto& [context, entity] = it.key();
        FetchRequest request(entity, Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(it.value())}));
        if (const auto fetched = context->fetchObjects(request); !fetched)
            qCWarning(lcInterchange).noquote() << "Items to export could not be fetched ahead; each is read on its own:"
                                               << fetched.error().localizedDescription();
    }
}

// The items to export, and their blobs, are fetched a window at a time:
// a query per window and entity instead of one per item and one per blob.
void prefetchItems(const OGFileExporter::ItemList& items, qsizetype from, qsizetype to)
{
    QList<ObjectRef> window;
    for (qsizetype i = from; i < to; ++i) {
        if (items.at(i))
            window.append(items.at(i));
    }
    fillFaults(window);
    QList<ObjectRef> blobs;
    for (const ObjectRef& object : std::as_const(window)) {
        if (auto* blobBased = dynamic_cast<OGBlobBasedItem*>(object.get()); blobBased && !blobBased->isFault()) {
            if (auto blob = blobBased->blob())
                blobs.append(blob);
        }
    }
    fillFaults(blobs);
    // Their content too, which each blob would read with a query of its own.
    QHash<ManagedObjectContext*, QList<ObjectRef>> byContext;
    for (const ObjectRef& blob : std::as_const(blobs)) {
        if (blob->context())
            byContext[blob->context()].append(blob);
    }
    for (auto it = byContext.cbegin(); it != byContext.cend(); ++it) {
        if (const auto loaded = it.key()->loadAttributeOfObjects(it.value(), QStringLiteral("bytes")); !loaded)
            qCWarning(lcInterchange).noquote() << "The content of items to export could not be read ahead; each is "
                                                  "read on its own:"
                                               << loaded.error().localizedDescription();
    }
}

// The items of the list that are unread faults whose stored blob holds no
// encryption key, asked of the stores in a few queries: reading each item's
// blob to learn it would fetch every item and blob of the list, one query
// each, before the first file is written, and keep them all in memory.
QSet<ManagedObjectID> itemsWithPlainStoredBlobs(const OGFileExporter::ItemList& items)
{
    QHash<ManagedObjectContext*, QVariantList> faults;
    for (const auto& item : items) {
        if (item && item->context() && item->isFault() && !item->objectID().isTemporary()
            && dynamic_cast<OGBlobBasedItem*>(item.get()))
            faults[item->context()].append(QVariant::fromValue(item->objectID()));
    }
    QSet<ManagedObjectID> plain;
    const qsizetype chunk = 500; // well under the store's limit of bound values
    for (auto it = faults.cbegin(); it != faults.cend(); ++it) {
        ManagedObjectContext* context = it.key();
        const EntityDescription* blobEntity = context->coordinator()->model()->entity(QStringLiteral("Blob"));
        if (!blobEntity)
            continue;
        for (qsizetype start = 0; start < it.value().size(); start += chunk) {
            FetchRequest request(blobEntity, Predicate::fromFormat(QStringLiteral("owner IN %@"),
                                                                   {QVariant(it.value().mid(start, chunk))}));
            request.propertiesToFetch = {QStringLiteral("owner"), QStringLiteral("encryptionKey")};
            const auto rows = context->fetchObjectIDsWithValues(request);
            if (!rows)
                continue; // those items are asked one by one
            for (const ObjectIDWithValues& row : *rows) {
                const Value key = row.values.value(1);
                if (key.isNull() || !key.isValid())
                    plain.insert(row.values.value(0).value<ManagedObjectID>());
            }
        }
    }
    return plain;
}

// The names in the export's folder: listed once when the export starts, with
// every name chosen since added, so that choosing a free name needs no look
// at the disk. A file someone else makes there meanwhile is met when an
// exported file is put in place, which never replaces one (see
// OrderedFileWriter). A folder that cannot be listed is looked at name by name.
class FolderNames
{
public:
    explicit FolderNames(const QString& directory)
        : m_directory(QDir(directory).filePath(QStringLiteral("-")).chopped(1)) // paths as QDir makes them
    {
        DIR* folder = ::opendir(QFile::encodeName(directory).constData());
        if (!folder)
            return;
        while (const dirent* entry = ::readdir(folder))
            m_taken.insert(QFile::decodeName(entry->d_name));
        ::closedir(folder);
        m_listed = true;
    }

    const QString& directory() const { return m_directory; }

    // A free name made from `wanted`, taken from now on. With `lookOnDisk`
    // the disk has the last word too (after a name was found taken there).
    QString take(const QString& wanted, bool lookOnDisk = false)
    {
        std::lock_guard lock(m_mutex);
        const QString name = uniqueFilenameAmongTakenNames(wanted, [&](const QString& candidate) {
            if (m_taken.contains(candidate))
                return true;
            struct stat info;
            return (lookOnDisk || !m_listed)
                   && ::lstat(QFile::encodeName(m_directory + candidate).constData(), &info) == 0;
        });
        m_taken.insert(name);
        return name;
    }

private:
    std::mutex m_mutex;
    const QString m_directory;
    QSet<QString> m_taken;
    bool m_listed = false;
};

// Puts a written file at its place unless something is there already: false
// then. On file systems that cannot refuse so, and after any other failure,
// the plain rename has its say (and gives the usual error).
std::expected<bool, Error> placeWithoutReplacing(const QString& partial, const QString& path)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(partial).constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                    RENAME_NOREPLACE)
        == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (auto placed = commitPartialFile(partial, path); !placed)
        return std::unexpected(placed.error());
    return true;
}

// Writes the exported files on a few threads while the main thread reads the
// next items, and puts each in place (renames it over its name) in the order
// of the items: a file appears only when every earlier one has, and after a
// failure no later one appears at all. Without threads, write() writes in
// place before it returns.
class OrderedFileWriter
{
public:
    struct Failure
    {
        qsizetype index = 0;
        Error error;
    };

    // Files whose name was taken meanwhile move to the next free one of `names`.
    OrderedFileWriter(int threads, FolderNames& names) : m_names(names)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    ~OrderedFileWriter()
    {
        (void)finish();
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_tasks.clear(); // nobody waits for them any more
        }
        m_workAvailable.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    OrderedFileWriter(const OrderedFileWriter&) = delete;
    OrderedFileWriter& operator=(const OrderedFileWriter&) = delete;

    // Queues the file of item `index` (indices rising from call to call),
    // named `filename` in the folder, made from the item's name `wanted`,
    // and its AppleDouble sidecar when it has one; a valid `modified` becomes
    // the file's modification time. Waits while many files or many bytes are
    // still to be written, so that memory stays bounded.
    void write(qsizetype index, const QString& filename, const QString& wanted, const OGItem::ExportData& data,
               const QDateTime& modified)
    {
        const qsizetype bytes = data.file.size() + (data.sidecar ? data.sidecar->size() : 0);
        auto slot = std::make_shared<Slot>(
            Slot{index, m_names.directory() + filename, wanted, data.file, data.sidecar, bytes, modified});
        std::unique_lock lock(m_mutex);
        if (m_threads.empty()) {
            writeSlot(*slot, lock);
            m_inOrder.push_back(std::move(slot));
            putInPlace(lock);
            return;
        }
        const auto hasRoom = [this] {
            return m_inOrder.size() < MaximumPendingFiles && m_pendingBytes < MaximumPendingBytes;
        };
        if (!hasRoom()) {
            m_workAvailable.notify_all();
            m_settled.wait(lock, hasRoom);
        }
        m_pendingBytes += bytes;
        m_toWriteBytes += bytes;
        m_inOrder.push_back(slot);
        m_toWrite.push_back(std::move(slot));
        const bool wake = m_toWrite.size() >= WakeBatchFiles || m_toWriteBytes >= WakeBatchBytes;
        lock.unlock();
        if (wake)
            m_workAvailable.notify_all();
    }

    // Runs the tasks on the writer's threads ahead of the files waiting to
    // be written, or here and now without threads.
    void runAhead(std::vector<std::function<void()>> tasks)
    {
        if (tasks.empty())
            return;
        if (m_threads.empty()) {
            for (auto& task : tasks)
                task();
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            for (auto& task : tasks)
                m_tasks.push_back(std::move(task));
        }
        m_workAvailable.notify_all();
    }

    // Where the file of item `index` went: `path`, unless its name was taken
    // meanwhile. Asked after finish().
    QString placedPath(qsizetype index, const QString& path) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_moved.find(index);
        return it == m_moved.end() ? path : it->second;
    }

    bool hasFailed() const
    {
        std::lock_guard lock(m_mutex);
        return m_failure.has_value();
    }

    // Waits until every queued file is in place, or dropped after a failure;
    // answers the first failure (the lowest index) and forgets it.
    std::optional<Failure> finish()
    {
        std::unique_lock lock(m_mutex);
        if (!m_toWrite.empty())
            m_workAvailable.notify_all();
        m_settled.wait(lock, [this] { return m_inOrder.empty(); });
        return std::exchange(m_failure, std::nullopt);
    }

private:
    static constexpr size_t MaximumPendingFiles = 64;
    static constexpr qsizetype MaximumPendingBytes = 32 * 1024 * 1024;
    // The threads are woken for several files at a time: a wake-up for each
    // small file cost the main thread about as much as writing it costs a
    // writer. Waiting for room and finish() wake them whatever is queued.
    static constexpr size_t WakeBatchFiles = 8;
    static constexpr qsizetype WakeBatchBytes = 256 * 1024;

    struct Slot
    {
        qsizetype index;
        QString path;
        QString wanted;
        QByteArray data;
        std::optional<QByteArray> sidecar;
        qsizetype bytes;
        QDateTime modified;
        enum class State { Queued, Written, Failed, Dropped } state = State::Queued;
        QString partial;
        QString sidecarPartial;
        std::optional<Error> error;
        bool moved = false; // its name was taken meanwhile: `path` is the one it got
    };

    // Puts the slot's file in place, under the next free name when its own
    // was taken since it was chosen, then its sidecar (replacing one left
    // there: it goes with the file, which is new).
    std::expected<void, Error> place(Slot& slot)
    {
        for (;;) {
            const auto placed = placeWithoutReplacing(slot.partial, slot.path);
            if (!placed) {
                discard(slot);
                return std::unexpected(placed.error());
            }
            if (*placed)
                break;
            slot.path = m_names.directory() + m_names.take(slot.wanted, true);
            slot.moved = true;
        }
        if (slot.sidecarPartial.isEmpty())
            return {};
        if (auto placed = commitPartialFile(slot.sidecarPartial, OGAppleDoubleFile::sidecarPathForPath(slot.path));
            !placed) {
            ::unlink(QFile::encodeName(slot.path).constData());
            return placed;
        }
        return {};
    }

    static void discard(const Slot& slot)
    {
        discardPartialFile(slot.partial);
        if (!slot.sidecarPartial.isEmpty())
            discardPartialFile(slot.sidecarPartial);
    }

    void fail(qsizetype index, const Error& error)
    {
        if (!m_failure || index < m_failure->index)
            m_failure = Failure{index, error};
    }

    // Writes the slot's file beside its place, the lock released meanwhile;
    // a file after a failure is not written at all.
    void writeSlot(Slot& slot, std::unique_lock<std::mutex>& lock)
    {
        if (m_failure && m_failure->index < slot.index) {
            slot.state = Slot::State::Dropped;
        } else {
            const QByteArray data = std::exchange(slot.data, QByteArray());
            const std::optional<QByteArray> sidecar = std::exchange(slot.sidecar, std::nullopt);
            lock.unlock();
            auto partial = writePartialFile(slot.path, data, slot.modified);
            std::expected<QString, Error> sidecarPartial;
            if (partial && sidecar) {
                sidecarPartial = writePartialFile(OGAppleDoubleFile::sidecarPathForPath(slot.path), *sidecar);
                if (!sidecarPartial) {
                    discardPartialFile(*partial);
                    partial = std::unexpected(sidecarPartial.error());
                }
            }
            lock.lock();
            if (partial) {
                slot.partial = *partial;
                if (sidecar)
                    slot.sidecarPartial = *sidecarPartial;
                slot.state = Slot::State::Written;
            } else {
                slot.state = Slot::State::Failed;
                fail(slot.index, partial.error());
            }
        }
        slot.data = QByteArray();
        slot.sidecar.reset();
        if (!m_threads.empty())
            m_pendingBytes -= slot.bytes;
    }

    // Puts the written files at the head of the queue in place, one thread at
    // a time so that they appear in order; those after a failure are removed.
    void putInPlace(std::unique_lock<std::mutex>& lock)
    {
        if (m_puttingInPlace)
            return;
        m_puttingInPlace = true;
        while (!m_inOrder.empty() && m_inOrder.front()->state != Slot::State::Queued) {
            const std::shared_ptr<Slot> slot = m_inOrder.front();
            if (slot->state == Slot::State::Written) {
                const bool keep = !m_failure || slot->index < m_failure->index;
                lock.unlock();
                std::expected<void, Error> placed;
                if (keep)
                    placed = place(*slot);
                else
                    discard(*slot);
                lock.lock();
                if (placed && keep && slot->moved)
                    m_moved.insert_or_assign(slot->index, slot->path);
                if (!placed)
                    fail(slot->index, placed.error());
            }
            m_inOrder.pop_front();
            m_settled.notify_all();
        }
        m_puttingInPlace = false;
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_workAvailable.wait(lock, [this] { return m_stopping || !m_tasks.empty() || !m_toWrite.empty(); });
            if (!m_tasks.empty()) {
                const std::function<void()> task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            if (m_toWrite.empty())
                return;
            const std::shared_ptr<Slot> slot = std::move(m_toWrite.front());
            m_toWrite.pop_front();
            m_toWriteBytes -= slot->bytes;
            writeSlot(*slot, lock);
            putInPlace(lock);
        }
    }

    FolderNames& m_names;
    std::unordered_map<qsizetype, QString> m_moved;
    mutable std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_settled;
    std::deque<std::shared_ptr<Slot>> m_inOrder; // queued and not yet in place, in item order
    std::deque<std::shared_ptr<Slot>> m_toWrite;
    std::deque<std::function<void()>> m_tasks;
    qsizetype m_pendingBytes = 0;
    qsizetype m_toWriteBytes = 0;
    std::optional<Failure> m_failure;
    bool m_puttingInPlace = false;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The plain notes of items[from, to) are read (and their RTF export made)
// on the writer's threads while the main thread goes on; each item's reading
// is taken by its blob just before the item is exported.
void prepareNotes(const OGFileExporter::ItemList& items, qsizetype from, qsizetype to, OrderedFileWriter& writer,
                  const TextAttributes& defaultFont,
                  std::unordered_map<qsizetype, std::future<OGNoteBlob::Reading>>& prepared)
{
    std::vector<std::function<void()>> tasks;
    for (qsizetype i = from; i < to; ++i) {
        auto* note = dynamic_cast<OGNote*>(items.at(i).get());
        if (!note || note->isFault())
            continue;
        const auto blob = note->noteBlob();
        // Plain notes only: the cleartext of an encrypted one stays with its blob.
        if (!blob || blob->isFault() || blob->isEncrypted())
            continue;
        const QByteArray content = blob->data();
        if (content.isNull())
            continue;
        auto task = std::make_shared<std::packaged_task<OGNoteBlob::Reading()>>(
            [content, defaultFont] { return OGNote::prepareExport(content, defaultFont); });
        prepared.insert_or_assign(i, task->get_future());
        tasks.push_back([task] { (*task)(); });
    }
    writer.runAhead(std::move(tasks));
}

// Hands the item its note's reading, when one was prepared.
void adoptPreparedNote(const OGFileExporter::ItemList& items, qsizetype index,
                       std::unordered_map<qsizetype, std::future<OGNoteBlob::Reading>>& prepared)
{
    const auto it = prepared.find(index);
    if (it == prepared.end())
        return;
    OGNoteBlob::Reading reading = it->second.get();
    prepared.erase(it);
    if (auto* note = dynamic_cast<OGNote*>(items.at(index).get())) {
        if (const auto blob = note->noteBlob())
            blob->adoptReading(std::move(reading));
    }
}

// Threads that write while the main thread reads: a few, and none for a
// single item.
int writerThreadsForItems(qsizetype count)
{
    if (count < 2)
        return 0;
    return int(qBound<qsizetype>(1, qMin<qsizetype>(QThread::idealThreadCount() - 1, 3), count - 1));
}

} // namespace

OGFileExporter::OGFileExporter()
{
    UserDefaults::standardUserDefaults().registerDefaults({
        {SetFileSystemDateAttributesKey, true},
        {WriteFinderCommentsKey, false},
    });
}

namespace {
constinit SharedInstance<OGFileExporter> sharedExporter;
} // namespace

OGFileExporter& OGFileExporter::sharedFileExporter()
{
    return *sharedExporter.get([] { return std::unique_ptr<OGFileExporter>(new OGFileExporter); });
}

void OGFileExporter::confirmWritingSecrets(const ItemList& items, QWidget* window,
                                           std::function<void(Secrets, QWidget*)> proceed)
{
    if (std::none_of(items.cbegin(), items.cend(), [](const auto& item) { return writesSecret(item.get()); })) {
        proceed(Secrets::Included, window);
        return;
    }
    OGExportPanel::askAboutSecrets(
        window, [proceed = std::move(proceed)](OGExportPanel::SecretsAnswer answer, QWidget* stillStanding) {
            if (answer == OGExportPanel::SecretsAnswer::LeaveOut)
                proceed(Secrets::LeftOut, stillStanding);
            else if (answer == OGExportPanel::SecretsAnswer::Include)
                proceed(Secrets::Included, stillStanding);
        });
}

std::optional<OGFileExporter::Secrets> OGFileExporter::confirmWritingSecrets(const ItemList& items)
{
    std::optional<Secrets> chosen;
    confirmWritingSecrets(items, nullptr, [&chosen](Secrets secrets, QWidget*) { chosen = secrets; });
    return chosen;
}

bool OGFileExporter::preflightEncryptionKeyForItem(OGItem& item, Secrets secrets)
{
    std::shared_ptr<OGEncryptionKey> key;
    if (auto* password = dynamic_cast<OGPassword*>(&item)) {
        if (secrets == Secrets::LeftOut || !password->hasNonEmptyPassword())
            return true;
        key = password->encryptionKey();
    } else if (auto* blobBased = dynamic_cast<OGBlobBasedItem*>(&item)) {
        const auto blob = blobBased->blob();
        if (!blob || !blob->isEncrypted())
            return true;
        key = std::dynamic_pointer_cast<OGEncryptionKey>(blob->encryptionKey());
    } else {
        return true;
    }
    if (!key)
        return false; // a secret nothing can open
    std::optional<QByteArray> masterKey = OGShouldAllowUserInteraction(key, OGRequestReasonExporting, true, true);
    if (!masterKey)
        return false;
    masterKey->fill('\0');
    return true;
}

bool OGFileExporter::preflightEncryptionKeyForItems(const ItemList& items, Secrets secrets)
{
    const QSet<ManagedObjectID> plain = itemsWithPlainStoredBlobs(items);
    for (const auto& item : items) {
        if (!item)
            return false;
        // A fault still is what its store holds: a plain blob needs no key.
        if (item->isFault() && plain.contains(item->objectID()))
            continue;
        if (!preflightEncryptionKeyForItem(*item, secrets))
            return false;
    }
    return true;
}

bool OGFileExporter::commitEditing(const OGItem& item)
{
    ManagedObjectContext* context = item.context();
    return !context || OGInterfaceServices::commitEditing(*context);
}

void OGFileExporter::exportItem(const std::shared_ptr<OGItem>& item, QWidget* editWindow)
{
    if (!item || !commitEditing(*item))
        return;
    confirmWritingSecrets({item}, editWindow, [this, item](Secrets secrets, QWidget* window) {
        ExportGrant grant = grantExport();
        if (!preflightEncryptionKeyForItem(*item, secrets))
            return;
        OGExportPanel::beginSheet(OGExportPanel::exportPanel(savePanelForItem(*item, window)), window,
                                  [this, item, secrets, grant](OGExportPanel& panel, const QString& path) mutable {
                                      if (!path.isEmpty()) {
                                          if (const auto written = exportItemToFile(*item, path, secrets); !written)
                                              panel.presentError(written.error());
                                      }
                                      grant.reset();
                                  });
    });
}

void OGFileExporter::exportItems(const ItemList& items, QWidget* editWindow)
{
    if (items.isEmpty() || !items.last() || !commitEditing(*items.last()))
        return;
    confirmWritingSecrets(items, editWindow, [this, items](Secrets secrets, QWidget* window) {
        ExportGrant grant = grantExport();
        if (!preflightEncryptionKeyForItems(items, secrets))
            return;
        OGExportPanel::beginSheet(OGExportPanel::exportPanel(folderPanel(window)), window,
                                  [this, items, secrets, grant](OGExportPanel& panel, const QString& path) mutable {
                                      Error error;
                                      if (!path.isEmpty() && !exportItems(items, path, nullptr, &error, secrets))
                                          panel.presentError(error);
                                      grant.reset();
                                  });
    });
}

void OGFileExporter::exportAllItems()
{
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator)
        return;
    // The context outlives the export: the panel's completion holds the
    // items until the panel goes, and the items are nothing without it.
    m_allItemsContext = std::make_shared<OGManagedObjectContext>(coordinator);
    auto& context = m_allItemsContext;
    const auto fetched = context->fetchObjects(FetchRequest(coordinator->model()->entity(QStringLiteral("Item"))));
    if (!fetched) {
        OGInterfaceServices::presentError(fetched.error());
        return;
    }
    ItemList items;
    for (const ObjectRef& object : *fetched) {
        if (auto item = std::dynamic_pointer_cast<OGItem>(object))
            items.append(item);
    }
    exportItems(items, nullptr);
}

std::optional<QStringList> OGFileExporter::exportItemsToDirectory(const ItemList& items, const QString& directory,
                                                                  Error* error)
{
    const std::optional<Secrets> secrets = confirmWritingSecrets(items);
    const OGEncryptionKeyCache::Grant grant(OGRequestReasonExporting);
    if (!secrets || !preflightEncryptionKeyForItems(items, *secrets)) {
        if (error)
            *error = cancelError();
        return std::nullopt;
    }
    QStringList exported;
    exportItems(items, directory, &exported, error, *secrets);
    return exported;
}

std::expected<QString, Error> OGFileExporter::exportItemToDirectory(const std::shared_ptr<OGItem>& item,
                                                                    const QString& directory)
{
    Error error;
    const auto written = exportItemsToDirectory({item}, directory, &error);
    if (!written || written->isEmpty())
        return std::unexpected(error);
    return written->last();
}

bool OGFileExporter::exportItems(const ItemList& items, const QString& directory, QStringList* exported, Error* error,
                                 Secrets secrets)
{
    std::unique_ptr<OGProgressPanelController> panel = OGProgressPanelController::progressPanelController();
    panel->setProgressIsIndeterminate(false);
    panel->setProgressMinValue(0);
    panel->setProgressMaxValue(items.size());
    const int count = int(items.size());
    const bool setDates = UserDefaults::standardUserDefaults().boolForKey(SetFileSystemDateAttributesKey);
    // Items that answer their bytes are written by the writer's threads, in
    // order; the others write themselves here, once everything before them
    // is in place. Names handed to the writer are taken although their files
    // are not there yet.
    FolderNames names(directory);
    OrderedFileWriter writer(writerThreadsForItems(count), names);
    const TextAttributes defaultFont = OGNoteGetDefaultFont();
    // Declared after the writer: dropped before it, whose threads may still run their tasks.
    std::unordered_map<qsizetype, std::future<OGNoteBlob::Reading>> preparedNotes;
    QList<std::pair<qsizetype, QString>> queued;
    // Waits for the queued files; answers the item's error for the first
    // that failed, after counting those before it as exported.
    const auto settle = [&]() -> std::optional<Error> {
        const auto failure = writer.finish();
        std::optional<Error> failed;
        for (const auto& [index, path] : std::as_const(queued)) {
            if (!failure || index < failure->index) {
                if (exported)
                    exported->append(writer.placedPath(index, path));
            } else if (index == failure->index) {
                failed = items.at(index)->exportWriteError(writer.placedPath(index, path), failure->error);
            }
        }
        queued.clear();
        return failed;
    };
    const auto stop = [&](const Error& failure) {
        panel->close();
        if (error)
            *error = failure;
        return false;
    };
    // Looked up once: the lookup costs more than the rest of the message.
    const QString progressFormat = ui::localizedString(QStringLiteral("Exporting Items (%d of %d)"));
    qsizetype faultedUpTo = 0;
    qsizetype prefetchedUpTo = 0;
    qsizetype windowEnd = 0;
    // Items are read a window at a time: up to the next item after which the
    // written ones turn back into faults, so that a window is let go as a whole.
    const auto endOfWindow = [count](qsizetype start) {
        return qMin<qsizetype>(
            count, start % FaultingInterval == 0 ? start + 1 : (start / FaultingInterval + 1) * FaultingInterval + 1);
    };
    const auto readAhead = [&](qsizetype from, qsizetype to) {
        prefetchItems(items, from, to);
        prepareNotes(items, from, to, writer, defaultFont, preparedNotes);
        prefetchedUpTo = to;
    };
    for (int i = 0; i < count; ++i) {
        if (writer.hasFailed()) {
            if (const auto failed = settle())
                return stop(*failed);
        }
        if (i >= windowEnd) {
            // A window starts: it was read with the one before, and the next
            // is read now, so that its notes are ready by the time it starts.
            windowEnd = endOfWindow(i);
            if (prefetchedUpTo < windowEnd)
                readAhead(i, windowEnd);
            if (windowEnd < count)
                readAhead(windowEnd, endOfWindow(windowEnd));
        }
        const auto& item = items.at(i);
        if (!item)
            continue;
        adoptPreparedNote(items, i, preparedNotes);
        const QString wanted = item->exportFilename();
        const QString filename = names.take(wanted);
        panel->setMessageText(ui::formatString(progressFormat, {i + 1, count}));
        panel->setInformativeText(filename);
        panel->incrementProgressValueBy(1);
        QString path = names.directory() + filename;
        auto data = item->exportFilesData(path);
        if (!data) {
            const auto failed = settle();
            return stop(failed ? *failed : data.error());
        }
        if (*data) {
            writer.write(i, filename, wanted, **data, setDates ? item->dateModified() : QDateTime());
            queued.append({i, path});
        } else {
            if (const auto failed = settle())
                return stop(*failed);
            // The item writes over whatever is at its path: a file made
            // there since the folder was listed keeps its name.
            if (struct stat info; ::lstat(QFile::encodeName(path).constData(), &info) == 0)
                path = names.directory() + names.take(wanted, true);
            if (const auto written = exportItemToFile(*item, path, secrets); !written)
                return stop(written.error());
            if (exported)
                exported->append(path);
        }
        if (!panel->run(error)) {
            // A cancel keeps what was written up to here, unless some of it failed.
            if (const auto failed = settle())
                return stop(*failed);
            panel->close();
            return true;
        }
        if (i % FaultingInterval == 0) {
            turnIntoFaults(items, faultedUpTo, i + 1, (i / FaultingInterval) % SweepIntervalInWindows == 0);
            faultedUpTo = i + 1;
        }
    }
    if (const auto failed = settle())
        return stop(*failed);
    panel->close();
    return true;
}

std::expected<void, Error> OGFileExporter::exportItemToFile(OGItem& item, const QString& path, Secrets secrets)
{
    auto* password = dynamic_cast<OGPassword*>(&item);
    if (auto written =
            password ? password->writeExportFile(path, secrets == Secrets::Included) : item.exportToFile(path);
        !written)
        return written;
    if (!UserDefaults::standardUserDefaults().boolForKey(SetFileSystemDateAttributesKey))
        return {};
    // The creation date cannot be set on Linux file systems; the modification
    // date can, to the nanosecond.
    const QDateTime modified = item.dateModified();
    if (!modified.isValid())
        return {};
    const auto times = modificationTimesKeepingAccess(modified);
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times.data(), 0) != 0) {
        qCWarning(lcInterchange).noquote() << QStringLiteral("Error when setting attributes for %1: %2")
                                                  .arg(path, Error::posix(errno, path).localizedDescription());
    }
    return {};
}

std::expected<QStringList, scripting::ScriptError>
OGFileExporter::handleExportScriptCommand(const std::optional<ItemList>& targetItems, const QString& exportLocation)
{
    if (!targetItems)
        return QStringList();
    if (targetItems->size() == 1) {
        const auto written = handleExportScriptCommandForItem(targetItems->first(), exportLocation);
        if (!written)
            return std::unexpected(written.error());
        return QStringList{*written};
    }
    return handleExportScriptCommandForItems(*targetItems, exportLocation);
}

std::expected<QString, scripting::ScriptError>
OGFileExporter::handleExportScriptCommandForItem(const std::shared_ptr<OGItem>& item, const QString& exportLocation)
{
    const scripting::ScriptError cancelled(scripting::ScriptError::UserCancelled, QString());
    if (!item || !commitEditing(*item))
        return std::unexpected(cancelled);
    const std::optional<Secrets> secrets = confirmWritingSecrets({item});
    const OGEncryptionKeyCache::Grant grant(OGRequestReasonExporting);
    if (!secrets || !preflightEncryptionKeyForItem(*item, *secrets))
        return std::unexpected(cancelled);
    QString path;
    if (!exportLocation.isEmpty()) {
        const QFileInfo location(exportLocation);
        if (isFolder(exportLocation)) {
            path = QDir(exportLocation).filePath(uniqueFilenameFromName(item->exportFilename(), exportLocation));
        } else if (location.suffix().compare(item->exportFilenameExtension(), Qt::CaseInsensitive) == 0) {
            path = exportLocation;
        } else {
            // The type's extension is added to the name given; the name is
            // made unique in its folder, as a file of that name may exist.
            const QString parent = location.absolutePath();
            const QString name = location.fileName() + QLatin1Char('.') + item->exportFilenameExtension();
            path = QDir(parent).filePath(uniqueFilenameFromName(name, parent));
        }
    } else {
        path = runModalPanel(savePanelForItem(*item, nullptr));
        if (path.isEmpty())
            return std::unexpected(cancelled);
    }
    if (const auto written = exportItemToFile(*item, path, *secrets); !written)
        return std::unexpected(scripting::ScriptError::fromError(written.error()));
    return path;
}

std::expected<QStringList, scripting::ScriptError>
OGFileExporter::handleExportScriptCommandForItems(const ItemList& items, const QString& exportLocation)
{
    const scripting::ScriptError cancelled(scripting::ScriptError::UserCancelled, QString());
    if (items.isEmpty())
        return QStringList();
    if (!items.last() || !commitEditing(*items.last()))
        return std::unexpected(cancelled);
    const std::optional<Secrets> secrets = confirmWritingSecrets(items);
    const OGEncryptionKeyCache::Grant grant(OGRequestReasonExporting);
    if (!secrets || !preflightEncryptionKeyForItems(items, *secrets))
        return std::unexpected(cancelled);
    QString directory = exportLocation;
    if (!directory.isEmpty()) {
        if (!isFolder(directory)) {
            return std::unexpected(scripting::ScriptError(
                scripting::ScriptError::WrongClass,
                ui::localizedString(
                    QStringLiteral("When exporting multiple items, the \"to\" parameter must refer to a folder.")),
                scripting::ScriptValue(directory)));
        }
    } else {
        directory = runModalPanel(folderPanel(nullptr));
        if (directory.isEmpty())
            return std::unexpected(cancelled);
    }
    QStringList exported;
    Error error;
    if (!exportItems(items, directory, &exported, &error, *secrets))
        return std::unexpected(scripting::ScriptError::fromError(error));
    return exported;
}
