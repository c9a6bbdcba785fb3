#pragma once

#include "store/metadata/OGMetadataCoordinatorEvent.h"

#include "platform/core/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <expected>
#include <optional>

// ".MetadataEvents.queue": the events a quit left pending, read back a batch
// at a time so that a long queue (a whole rebuild cut short) costs the next
// start neither the wait for it nor the memory of all its events.
//
// A header line, then one event a line, oldest first:
//     VarnothMetadataEvents 1
//     <type> <argument>
// The argument, percent-encoded, is the object URI of an insert or update and
// the stub path of a delete; update-all has none. Files of earlier versions
// hold a keyed archive of the events instead; they are converted once.
//
// The file is input like any other: a line that is too long, of an unknown
// type or without its argument is skipped, and a cut-off last line is dropped.
class OGMetadataEventQueueFile
{
public:
    static inline const QByteArray Header = QByteArrayLiteral("VarnothMetadataEvents 1\n");
    // Longer lines are no event of ours.
    static constexpr qsizetype MaxLineLength = 16 * 1024;
    // A keyed archive of more than this is not read: no library leaves one.
    static constexpr qint64 MaxArchiveSize = 256 * 1024 * 1024;

    // One event's line, with its line feed; empty for an event the file does not keep.
    static QByteArray line(const OGMetadataCoordinatorEvent& event);
    // The event of a line (without its line feed); nothing for a line of no event.
    static std::optional<OGMetadataCoordinatorEvent> eventFromLine(QByteArrayView line);

    // Whether the file at `path` begins with the header (false for a keyed
    // archive, a missing or unreadable file).
    static bool hasHeader(const QString& path);

    struct Batch
    {
        QList<OGMetadataCoordinatorEvent> events;
        // Where the next batch begins.
        qint64 nextOffset = 0;
        bool atEnd = false;
    };
    // Up to `maxEvents` events from `offset` on (0: the start of the file,
    // after its header). A file without the header is an error.
    static std::expected<Batch, Error> readBatch(const QString& path, qint64 offset, int maxEvents);

    // Writes the queue file at `path` in one piece (a reader sees the old file
    // or the new one): the events of `before`, then the lines of the file at
    // `restPath` from `restOffset` on (as readBatch() counts; none when
    // `restPath` is empty), then the events of `after`. `restPath` may be `path`.
    static std::expected<void, Error> write(const QString& path, const QList<OGMetadataCoordinatorEvent>& before,
                                            const QString& restPath = {}, qint64 restOffset = 0,
                                            const QList<OGMetadataCoordinatorEvent>& after = {});

    // Rewrites a keyed archive of events at `path` in this format. The only
    // step that holds all of a queue's events, and only for a file that an
    // earlier version left.
    static std::expected<void, Error> convertArchive(const QString& path);
};
