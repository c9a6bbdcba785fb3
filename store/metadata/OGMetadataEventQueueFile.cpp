/*
 * Stores pending events as a text file: a header, then one line per event with its type number, a
 * space and a percent-encoded argument. line() and eventFromLine() are each other's reverse and
 * share the limit MaxLineLength. readBatch() reads a part of the file and returns the offset where
 * the next call goes on. write() builds a new file from events, the unread rest of an older file
 * and more events, and puts it in place only when complete. convertArchive() brings a keyed
 * archive into this form and must run before readBatch() can read such a file.
 */
#include "store/metadata/OGMetadataEventQueueFile.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace {

constexpr QLatin1StringView ErrorDomain("OGMetadataEventQueueFile");

Error fileError(const QString& description)
{
    return Error::withDescription(QString(ErrorDomain), 1, description);
}

// An event for which line() gives nothing is passed over and is no failure; only a short write is.
bool writeEvents(QSaveFile& file, const QList<OGMetadataCoordinatorEvent>& events)
{
    for (const OGMetadataCoordinatorEvent& event : events) {
        const QByteArray bytes = OGMetadataEventQueueFile::line(event);
        if (!bytes.isEmpty() && file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

} // namespace

QByteArray OGMetadataEventQueueFile::line(const OGMetadataCoordinatorEvent& event)
{
    QByteArray argument;
    switch (event.type()) {
    case OGMetadataCoordinatorEvent::InsertItem:
    case OGMetadataCoordinatorEvent::UpdateItem:
        argument = event.objectURI().toEncoded();
        break;
    case OGMetadataCoordinatorEvent::DeleteItem:
        argument = event.metadataStubPath().toUtf8();
        break;
    case OGMetadataCoordinatorEvent::UpdateAll:
        break;
    default:
        // A terminate would stop the next worker at once; the queue's own
        // place-holder is never written as an event.
        return {};
    }
    QByteArray line = QByteArray::number(event.type());
    line += ' ';
    line += argument.toPercentEncoding();
    line += '\n';
    // The limit counts the line break. A longer line is not written at all, since the reader would
    // skip it anyway.
    return line.size() <= MaxLineLength ? line : QByteArray();
}

std::optional<OGMetadataCoordinatorEvent> OGMetadataEventQueueFile::eventFromLine(QByteArrayView line)
{
    if (line.size() > MaxLineLength)
        return std::nullopt;
    const qsizetype space = line.indexOf(' ');
    // Refuses a line without a space as well as one that starts with it and so has no number.
    if (space <= 0)
        return std::nullopt;
    bool ok = false;
    const int type = line.first(space).toInt(&ok);
    if (!ok)
        return std::nullopt;
    const QByteArray argument = QByteArray::fromPercentEncoding(line.sliced(space + 1).toByteArray());
    switch (type) {
    case OGMetadataCoordinatorEvent::InsertItem:
    case OGMetadataCoordinatorEvent::UpdateItem: {
        const QUrl uri = QUrl::fromEncoded(argument, QUrl::StrictMode);
        if (!uri.isValid() || uri.isEmpty())
            return std::nullopt;
        return type == OGMetadataCoordinatorEvent::InsertItem
                   ? OGMetadataCoordinatorEvent::insertItemEventWithObjectURI(uri)
                   : OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(uri);
    }
    case OGMetadataCoordinatorEvent::DeleteItem:
        // A zero byte cannot be part of a file path, so such a line is damaged.
        if (argument.isEmpty() || argument.contains('\0'))
            return std::nullopt;
        return OGMetadataCoordinatorEvent::deleteItemEventWithMetadataStubPath(QString::fromUtf8(argument));
    case OGMetadataCoordinatorEvent::UpdateAll:
        return OGMetadataCoordinatorEvent::eventWithType(type);
    default:
        return std::nullopt;
    }
}

bool OGMetadataEventQueueFile::hasHeader(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened also gives false; the callers then try convertArchive(), which
    // reports the error.
    return file.open(QIODevice::ReadOnly) && file.read(Header.size()) == Header;
}

std::expected<OGMetadataEventQueueFile::Batch, Error> OGMetadataEventQueueFile::readBatch(const QString& path,
                                                                                          qint64 offset, int maxEvents)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(fileError(file.errorString()));
    if (file.read(Header.size()) != Header)
        return std::unexpected(fileError(QStringLiteral("The file is no queue of metadata events.")));
    // After the header check the file already stands at the first event, so a small offset needs
    // no seek.
    if (offset > Header.size() && !file.seek(offset))
        return std::unexpected(fileError(file.errorString()));

    Batch batch;
    // readLine() ends what it reads with a zero byte, so the extra byte lets a line of exactly
    // MaxLineLength fit.
    QByteArray buffer(MaxLineLength + 1, Qt::Uninitialized);
    bool skippingLongLine = false;
    // Only events that could be read count towards maxEvents; bad lines are passed over, so a
    // batch may cover more lines than it returns.
    while (batch.events.size() < maxEvents) {
        const qint64 read = file.readLine(buffer.data(), buffer.size());
        if (read <= 0) {
            batch.atEnd = true;
            break;
        }
        const QByteArrayView chunk(buffer.constData(), read);
        if (!chunk.endsWith('\n')) {
            if (file.atEnd()) {
                // Cut off: whatever it was, it is not a whole event.
                batch.atEnd = true;
                break;
            }
            // Longer than any event: its rest comes in the next reads.
            skippingLongLine = true;
            continue;
        }
        // This chunk has a line break but is only the tail of a long line. A line two and a half
        // times the limit comes in three chunks: the first two set the flag, the third clears it
        // and is dropped.
        if (skippingLongLine) {
            skippingLongLine = false;
            continue;
        }
        if (auto event = eventFromLine(chunk.chopped(1)))
            batch.events.append(std::move(*event));
    }
    batch.nextOffset = file.pos();
    // When the last event also fills the batch, the loop ends before it meets the end of the file.
    // Noting it here saves the caller one more, empty read.
    if (!batch.atEnd && file.atEnd())
        batch.atEnd = true;
    return batch;
}

std::expected<void, Error> OGMetadataEventQueueFile::write(const QString& path,
                                                           const QList<OGMetadataCoordinatorEvent>& before,
                                                           const QString& restPath, qint64 restOffset,
                                                           const QList<OGMetadataCoordinatorEvent>& after)
{
    // QSaveFile writes to a temporary file until commit(), so restPath may be the same as path, as
    // saveQueue() has it. Every return before the commit leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Header) != Header.size() || !writeEvents(file, before))
        return std::unexpected(fileError(file.errorString()));
    if (!restPath.isEmpty()) {
        QFile rest(restPath);
        if (!rest.open(QIODevice::ReadOnly) || rest.read(Header.size()) != Header)
            return std::unexpected(fileError(QStringLiteral("The rest of the queue could not be read.")));
        if (restOffset > Header.size() && !rest.seek(restOffset))
            return std::unexpected(fileError(rest.errorString()));
        // Copied line by line as it stands (the reader checks each line
        // again), but for a cut-off last line, which would swallow the first
        // event after it, and lines too long to be events.
        QByteArray carry;
        bool discarding = false;
        // carry holds the unfinished line at the end of a chunk. With the chunks "a\nb" and
        // "c\nd\ne", the first writes "a\n" and carries "b", the second writes "bc\nd\n" and
        // carries "e", which has no line break and is never written.
        for (QByteArray chunk; !(chunk = rest.read(1 << 20)).isEmpty();) {
            qsizetype from = 0;
            if (discarding) {
                const qsizetype lineEnd = chunk.indexOf('\n');
                if (lineEnd < 0)
                    continue;
                from = lineEnd + 1;
                discarding = false;
            }
            const qsizetype lastBreak = chunk.lastIndexOf('\n');
            // If the only break is the one that ended a discarded line, lastBreak is from - 1 and
            // what follows it goes into carry.
            if (lastBreak >= from) {
                const QByteArray whole = carry + chunk.sliced(from, lastBreak + 1 - from);
                if (file.write(whole) != whole.size())
                    return std::unexpected(fileError(file.errorString()));
                carry = chunk.sliced(lastBreak + 1);
            } else {
                carry += chunk.sliced(from);
            }
            // The line is already longer than any event may be, so it is dropped up to its break;
            // this also keeps carry from growing with a file that has no breaks.
            if (carry.size() > MaxLineLength) {
                carry.clear();
                discarding = true;
            }
        }
    }
    if (!writeEvents(file, after) || !file.commit())
        return std::unexpected(fileError(file.errorString()));
    return {};
}

std::expected<void, Error> OGMetadataEventQueueFile::convertArchive(const QString& path)
{
    QFile archive(path);
    if (!archive.open(QIODevice::ReadOnly))
        return std::unexpected(fileError(archive.errorString()));
    // The size is checked first because the archive is read into memory whole.
    if (archive.size() > MaxArchiveSize)
        return std::unexpected(fileError(QStringLiteral("The queue of metadata events is too large to read.")));
    auto events = OGMetadataCoordinatorEvent::eventsFromArchive(archive.readAll());
    archive.close();
    if (!events)
        return std::unexpected(events.error());
    // Replaces the archive under its own name. If reading or writing fails, the archive is still
    // there unchanged.
    return write(path, *events);
}
