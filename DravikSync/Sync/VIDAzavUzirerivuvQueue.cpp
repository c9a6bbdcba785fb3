// The pending queue on disk, beside the state file.
//
// The state file is rewritten whole after every chunk of a send (it holds the
// highest transaction number), so the queue does not live in it: a queue of
// n changes written after each of n/100 chunks makes a long send quadratic.
// The queue file is a run of records instead, each a keyed archive of the
// changes put ({guid: transaction}) and removed ([guid]) since the record
// before. save() writes it afresh, the whole queue in records of a few
// hundred changes (so that neither writing nor reading it holds the whole
// queue twice); after each acknowledged chunk one record is appended: the
// chunk's changes removed, and whatever was recorded meanwhile. Reading
// applies the records in order. A record cut short by the end of the process
// is ignored, and so is everything after it, which only sends a change again.
// Queues of earlier versions, under TRANSACTION_QUEUE in the state itself,
// are read and moved to the queue file; TRANSACTION_QUEUE then holds an empty
// queue, and the queue file counts only while it is there (removing the key
// from the state resets the queue, as it always did).
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"

#include "DravikSync/TarnquistLib/DAZOva.h"
#include "platform/core/KeyedArchive.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

namespace {

constexpr QByteArrayView QueueFileMagic = "DRVKQUE1";
// Changes per record of a whole queue: the memory of writing or reading one
// record, not of the whole queue.
constexpr qsizetype RecordChanges = 500;
// A length and a checksum of the archive before it.
constexpr qsizetype RecordHeader = 6;

const QString PutKey = QStringLiteral("put");
const QString RemovedKey = QStringLiteral("removed");

std::expected<QByteArray, Error> record(const QVariantMap& put, const QVariantList& removed)
{
    const auto archive = KeyedArchive::archive(QVariantMap{{PutKey, put}, {RemovedKey, removed}});
    if (!archive)
        return archive;
    QByteArray bytes(RecordHeader, Qt::Uninitialized);
    qToBigEndian(quint32(archive->size()), bytes.data());
    qToBigEndian(quint16(qChecksum(*archive)), bytes.data() + 4);
    return bytes + *archive;
}

} // namespace

QString VIDAzavUzirerivuv::queueFilePath() const
{
    return m_stateSavePath.isEmpty() ? QString() : m_stateSavePath + QStringLiteral(".queue");
}

VIDAzavUzirerivuv::ChangeMap VIDAzavUzirerivuv::unarchiveTransactions(const QVariantMap& archived) const
{
    ChangeMap transactions;
    for (auto it = archived.cbegin(); it != archived.cend(); ++it) {
        auto transaction = ZERUzedazideru::fromArchivedObject(it.value().value<ArchivedObject>(), m_ctx.get());
        if (!transaction) {
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("A saved transaction for %1 could not be read: %2")
                                           .arg(it.key(), transaction.error().debugDescription()));
            continue;
        }
        // The key shares the transaction's guid rather than holding a copy.
        transactions.insert((*transaction)->objGuid() == it.key() ? (*transaction)->objGuid() : it.key(), *transaction);
    }
    return transactions;
}

std::optional<VIDAzavUzirerivuv::ChangeMap> VIDAzavUzirerivuv::readQueueFile() const
{
    const QString path = queueFilePath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.read(QueueFileMagic.size()) != QueueFileMagic) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("%1 is not a queue of transactions.").arg(path));
        return std::nullopt;
    }
    ChangeMap queue;
    while (!file.atEnd()) {
        const QByteArray header = file.read(RecordHeader);
        bool intact = header.size() == RecordHeader;
        QByteArray archive;
        if (intact) {
            const qint64 length = qFromBigEndian<quint32>(header.constData());
            intact = length <= file.bytesAvailable();
            if (intact)
                archive = file.read(length);
            intact = intact && archive.size() == length
                     && qFromBigEndian<quint16>(header.constData() + 4) == qChecksum(archive);
        }
        const auto root = intact ? KeyedArchive::unarchive(archive) : std::expected<QVariant, Error>(QVariant());
        if (!root || root->typeId() != QMetaType::QVariantMap) {
            DAZOVA_LOG(
                DAZOva::Errors,
                QStringLiteral(
                    "The queue of transactions in %1 ends with a damaged record; the records before it are kept.")
                    .arg(path));
            break;
        }
        const QVariantMap changes = root->toMap();
        for (const QVariant& guid : changes.value(RemovedKey).toList())
            queue.remove(guid.toString());
        const ChangeMap put = unarchiveTransactions(changes.value(PutKey).toMap());
        for (auto it = put.cbegin(); it != put.cend(); ++it)
            queue.insert(it.key(), it.value());
    }
    return queue;
}

bool VIDAzavUzirerivuv::writeQueueFile()
{
    const QString path = queueFilePath();
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly)
                   && file.write(QueueFileMagic.data(), QueueFileMagic.size()) == QueueFileMagic.size();
    QVariantMap put;
    const auto flush = [&] {
        if (!written || put.isEmpty())
            return;
        const auto bytes = record(put, {});
        written = bytes && file.write(*bytes) == bytes->size();
        if (!bytes)
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("The pending transactions could not be archived: %1")
                                           .arg(bytes.error().debugDescription()));
        put.clear();
    };
    // A chunk in flight is not acknowledged yet: it stays in the queue, under
    // whatever was recorded for the same objects since.
    for (auto it = m_batch.cbegin(); it != m_batch.cend() && written; ++it) {
        if (m_changes.contains(it.key()))
            continue;
        put.insert(it.key(), QVariant::fromValue(it.value()->archivedObject()));
        if (put.size() == RecordChanges)
            flush();
    }
    for (auto it = m_changes.cbegin(); it != m_changes.cend() && written; ++it) {
        put.insert(it.key(), QVariant::fromValue(it.value()->archivedObject()));
        if (put.size() == RecordChanges)
            flush();
    }
    flush();
    if (!written || !file.commit()) {
        DAZOVA_LOG(
            DAZOva::Errors,
            QStringLiteral("The queue of transactions could not be written to %1: %2").arg(path, file.errorString()));
        return false;
    }
    m_unsavedGuids.clear();
    m_queueRewriteNeeded = false;
    // The state keeps its queue key, now an empty queue: the queue file
    // counts only while the key is there, so that resetting the sync state
    // by removing the key from the state file drops the queue too.
    static const QByteArray emptyQueue = KeyedArchive::archive(QVariantMap()).value_or(QByteArray());
    m_syncState.insert(TransactionQueueKey, emptyQueue);
    return true;
}

void VIDAzavUzirerivuv::saveQueueProgress(const QStringList& acknowledged)
{
    if (m_queueRewriteNeeded || !QFile::exists(queueFilePath())) {
        writeQueueFile();
        return;
    }
    for (const QString& guid : acknowledged)
        m_unsavedGuids.insert(guid);
    if (m_unsavedGuids.isEmpty())
        return;
    QVariantMap put;
    QVariantList removed;
    for (const QString& guid : std::as_const(m_unsavedGuids)) {
        if (const auto pending = m_changes.constFind(guid); pending != m_changes.cend())
            put.insert(guid, QVariant::fromValue((*pending)->archivedObject()));
        else
            removed << guid;
    }
    const auto bytes = record(put, removed);
    QFile file(queueFilePath());
    if (!bytes || !file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(*bytes) != bytes->size()) {
        // A record written in part ends the file for a reader: the next
        // append could not follow it, so the queue is written afresh.
        DAZOVA_LOG(DAZOva::Errors,
                   QStringLiteral("The progress of the queue could not be written to %1.").arg(queueFilePath()));
        file.close();
        m_queueRewriteNeeded = true;
        writeQueueFile();
        return;
    }
    m_unsavedGuids.clear();
}

void VIDAzavUzirerivuv::saveQueueWhileAsleep()
{
    // Only onto a queue file this engine's state names, which it loaded or
    // wrote: appending to none (or saving a state not read yet, over the
    // one on disk) is left to the next save. The queue in the user default
    // is archived whole with the state, likewise at the next save.
    if (m_stateSavePath.isEmpty() || m_unsavedGuids.isEmpty() || !m_syncState.contains(TransactionQueueKey)
        || !QFile::exists(queueFilePath()))
        return;
    saveQueueProgress({});
}
