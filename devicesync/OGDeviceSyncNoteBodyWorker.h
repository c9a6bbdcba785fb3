#pragma once

#include "devicesync/OGDeviceSyncBodyBuilder.h"

#include <QList>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>

namespace objectstore {
class ManagedObjectID;
class PersistentStoreCoordinator;
} // namespace objectstore

class SerialWorkQueue;
class WorkOwner;

// Builds the bodies of a session's plain notes ahead of their turn, on a
// thread and in a context of its own. Unzipping a note's package, reading
// its text and writing and zipping it again is most of what a send costs on
// the main thread; here it overlaps the sends before the note. The body
// builder takes a note's body when its turn comes and uses it only when it
// was built from the note as it then stands (OGDeviceSyncBodyBuilder::
// NoteBody): a note changed since, an encrypted one (its key is asked for on
// the main thread) and one not yet reached are built at their send as before.
//
// Made, fed and read on the main thread; only object identifiers and the
// bodies cross to it.
class OGDeviceSyncNoteBodyWorker
{
public:
    using NoteBody = OGDeviceSyncBodyBuilder::NoteBody;

    // Bodies built and not yet taken hold at most about this many bytes;
    // the worker waits for the session to take some before it goes on.
    static constexpr qsizetype MaximumWaitingBytes = 4 * 1024 * 1024;

    // `maximumWaitingBytes` lets tests make the limit small.
    explicit OGDeviceSyncNoteBodyWorker(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                                        qsizetype maximumWaitingBytes = MaximumWaitingBytes);
    // Stops, waiting for a body under way.
    ~OGDeviceSyncNoteBodyWorker();

    // Builds ahead for the objects of a session's events, in the order it
    // sends them (an empty URI where an event names none), with
    // `defaultFont`; what was under way stops.
    void start(const QList<QUrl>& objects, const TextAttributes& defaultFont);
    // The session took its next event: the worker drops what it built for
    // that one and those before, and no longer builds the one after it,
    // which the session builds while the event it took awaits its reply.
    void advance();
    // The body built for `blob`, handed over once; nothing when none is ready.
    std::optional<NoteBody> take(const objectstore::ManagedObjectID& blob);
    // Stops building and drops what is waiting, once the body under way is done.
    void stop();

    // Bodies built since this worker was made: what tests look at.
    quint64 bodiesBuilt() const;

private:
    struct Run;
    static void work(const std::shared_ptr<Run>& run);
    void resume();

    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    qsizetype m_maximumWaitingBytes;
    std::unique_ptr<SerialWorkQueue> m_queue;
    std::unique_ptr<WorkOwner> m_owner;
    std::shared_ptr<Run> m_run;
    std::shared_ptr<std::atomic<quint64>> m_built;
};
