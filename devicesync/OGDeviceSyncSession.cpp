/*
 * Pushes queued change events to the paired device over a BLIP connection, one change at a time.
 * start() announces the session with a metadata request; once that is accepted, pumpNext() sends
 * an event, changeSent() takes its reply, and the cycle repeats until sendComplete() ends the
 * exchange. Events pass from the pre-queue to m_waiting, then to m_inFlight and m_ackList
 * together, and interrupt() carries the unacknowledged ones back. m_session numbers the sessions
 * so that the reply handlers and queued pumps can ignore those begun under an earlier number.
 * setLibrary() has to supply a coordinator and a context before start() does anything.
 */
#include "devicesync/OGDeviceSyncSession.h"

#include "devicesync/DeviceSyncLogging.h"
#include "devicesync/OGDeviceSyncBodyBuilder.h"
#include "devicesync/OGDeviceSyncChunkedSend.h"
#include "devicesync/OGDeviceSyncNoteBodyWorker.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "model/OGBlob.h"
#include "model/OGNote.h"
#include "platform/core/KeyedArchive.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QFileInfo>
#include <QPointer>
#include <atomic>

using namespace objectstore;

namespace {

// These strings travel as property names and values, so the device has to know the same ones.
const QString MetadataCommand = QStringLiteral("OGDeviceSyncMetadataCommand");
const QString InsertItemCommand = QStringLiteral("OGDeviceSyncInsertItemCommand");
const QString UpdateItemCommand = QStringLiteral("OGDeviceSyncUpdateItemCommand");
const QString DeleteItemCommand = QStringLiteral("OGDeviceSyncDeleteItemCommand");
const QString CompleteCommand = QStringLiteral("OGDeviceSyncCompleteCommand");
const QString ACKPrefix = QStringLiteral("ACK:");
const QString AffectedItemUUIDKey = QStringLiteral("OGDeviceSyncAffectedItemUUID");
const QString ItemEntityNameKey = QStringLiteral("OGDeviceSyncItemEntityName");
const QString DisplayNameKey = QStringLiteral("OGDeviceSyncDisplayName");
const QString BlobEncryptionKeyUUIDKey = QStringLiteral("OGDeviceSyncBlobEncryptionKeyUUID");

// Applied both to the uuid sent and to the one acknowledged, so colons never decide a match:
// "ACK:ab:cd" loses its four-character prefix, then its colon, and is looked up as "abcd".
QString ackKey(QString uuid)
{
    return uuid.remove(QLatin1Char(':'));
}

// In milliseconds, shared by all sessions and read each time a wait starts.
std::atomic<int> g_replyTimeoutMs = 120000;

} // namespace

// What building an event's change came to: the change, or why there is none.
struct OGDeviceSyncSession::Built
{
    // Gone drops the event for good, as there is nothing left to send; Failed keeps it in
    // m_skipped for a later session. Gone is the starting value, so buildChange() can return early
    // when it finds no object.
    enum class Outcome { Ready, Gone, Failed } outcome = Outcome::Gone;
    OGDeviceSyncChange change;
    Error error;
};

// The change built ahead for the event at the head of m_waiting. Only the object's key is kept
// with it: whether it goes out as an insert or an update is read from the event when it is sent.
struct OGDeviceSyncSession::Prepared
{
    QString objectKey;
    OGDeviceSyncChange change;
};

// Both lists and the delegate are held by reference and have to outlive the session. The lists
// keep their events from one session to the next.
OGDeviceSyncSession::OGDeviceSyncSession(OGDeviceSyncEventList& preQueue, OGDeviceSyncEventList& setAside,
                                         OGDeviceSyncSessionDelegate& delegate, QObject* parent)
    : QObject(parent), m_preQueue(preQueue), m_setAside(setAside), m_delegate(delegate)
{
    makeTimer();
}

// The chunked sender's callbacks hold a bare `this`, so it is cancelled first; replies to single
// requests are guarded by the QPointer in sendRequest(). Events still held here are not returned:
// a caller that wants them back calls interrupt() beforehand.
OGDeviceSyncSession::~OGDeviceSyncSession()
{
    if (m_chunkedSender)
        m_chunkedSender->cancel();
}

void OGDeviceSyncSession::setLibrary(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                     std::unique_ptr<ManagedObjectContext> context)
{
    // The body builder works on the old context, so it is dropped before that context is replaced.
    // A change prepared from the old library must not be sent for the new one.
    m_prepared.reset();
    m_noteBodyWorker.reset();
    m_bodies.reset();
    m_coordinator = std::move(coordinator);
    m_context = std::move(context);
    // Without a context hasLibrary() stays false and start() does nothing.
    if (!m_context)
        return;
    m_bodies = std::make_unique<OGDeviceSyncBodyBuilder>(*m_context);
    m_noteBodyWorker = std::make_unique<OGDeviceSyncNoteBodyWorker>(m_coordinator);
    // The source keeps a bare pointer to the worker, so builder and worker are made and dropped
    // together in this method.
    m_bodies->setNoteBodySource(
        [worker = m_noteBodyWorker.get()](const ManagedObjectID& blob) { return worker->take(blob); });
}

bool OGDeviceSyncSession::hasLibrary() const
{
    return m_coordinator && m_context;
}

void OGDeviceSyncSession::setReplyTimeout(int milliseconds)
{
    // Zero and negative values become 1 ms. A wait already running keeps its old length; the new
    // one applies from the next start of the timer.
    g_replyTimeoutMs = qMax(1, milliseconds);
}

int OGDeviceSyncSession::replyTimeout()
{
    return g_replyTimeoutMs;
}

void OGDeviceSyncSession::makeTimer()
{
    // Only reports the silence. The events stay in the session's lists until it is interrupted or
    // reset.
    m_replyTimer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] {
        OGLog(lcDeviceSync(), "No reply from the device in %1 s; closing the connection", replyTimeout() / 1000.0);
        m_delegate.sessionTimedOut();
    });
}

void OGDeviceSyncSession::setClock(std::shared_ptr<Clock> clock)
{
    // Read before makeTimer() replaces the timer. A reply being awaited gets the full time-out
    // again on the new clock, not what was left of it; a null clock means the system's.
    const bool awaitingReply = m_replyTimer->isActive();
    m_clock = clock ? std::move(clock) : Clock::system();
    makeTimer();
    if (awaitingReply)
        m_replyTimer->start(replyTimeout());
}

OGDeviceSyncSession::State OGDeviceSyncSession::state() const
{
    return m_state;
}

// ---------------------------------------------------------------- starting

void OGDeviceSyncSession::start()
{
    if (!hasLibrary())
        return;
    // A session the device abandoned by asking again returns its events first.
    if (m_state != State::Idle)
        interrupt();
    // From here on, replies and pumps of earlier sessions no longer match.
    ++m_session;
    m_completeSent = false;
    m_bodies->resetSessionState();

    // Keys travel first, so that everything needing one finds it on the device.
    QList<OGDeviceSyncEvent> keys;
    // Only object identifiers are fetched, in a context that lives for this block, so no key is
    // loaded into the session's own context here.
    if (const EntityDescription* keyEntity = m_coordinator->model()->entity(u"EncryptionKey")) {
        FetchRequest request(keyEntity);
        request.resultType = FetchRequest::ResultType::ObjectIDs;
        request.includesPropertyValues = false;
        ManagedObjectContext context(m_coordinator);
        if (auto ids = context.fetchObjectIDs(request))
            for (const ManagedObjectID& id : *ids)
                keys.append(OGDeviceSyncEvent::updateItemEventWithObjectURI(id.uri()));
    }
    // A key already queued is taken out first, so that it moves to the front instead of keeping
    // its later place behind something that needs it.
    for (const OGDeviceSyncEvent& key : keys)
        m_preQueue.remove(key.objectKey());
    m_preQueue.prepend(keys);

    // With nothing to send, the metadata request is left out and the session goes straight to its
    // end.
    if (m_preQueue.isEmpty()) {
        m_state = State::Pumping;
        sendComplete();
        return;
    }
    // The size of the first store that has a path; 0 when none has.
    quint64 storeSize = 0;
    for (PersistentStore* store : m_coordinator->stores())
        if (!store->path().isEmpty()) {
            storeSize = quint64(QFileInfo(store->path()).size());
            break;
        }
    // The count includes the keys just added: two keys and five other changes announce seven. If
    // the body cannot be built, the state is still Idle and the events are still in m_preQueue.
    auto metadata = m_bodies->metadataBody(quint64(m_preQueue.size()), storeSize);
    if (!metadata) {
        OGLog(lcDeviceSync(), "Metadata send failed: %1", metadata.error().localizedDescription());
        return;
    }
    // Set before sending, because sendRequest() may fail at once and interrupt() then puts the
    // state back to Idle. Set afterwards, it would leave the session waiting for a reply that
    // never comes.
    m_state = State::AwaitingMetadata;
    const quint64 session = m_session;
    sendRequest(*metadata, {{CommandKey, MetadataCommand}},
                [this, session](BLIPResponse* response) { metadataSent(session, response); });
}

void OGDeviceSyncSession::metadataSent(quint64 session, BLIPResponse* response)
{
    // The events leave m_preQueue only once the device has said OK, so a refusal here loses
    // nothing and needs no putting back.
    if (session != m_session || m_state != State::AwaitingMetadata)
        return;
    const QString reply = replyText(response);
    if (reply != CommandOK) {
        OGDebugLog(lcDeviceSync(), "Metadata send failed: %1", describeReply(response));
        m_state = State::Idle;
        return;
    }
    m_waiting = std::move(m_preQueue);
    // A moved-from list may hold anything, so it is emptied explicitly before new changes are
    // collected in it.
    m_preQueue.clear();
    m_snapshotCount = m_waiting.size();
    m_state = State::Pumping;
    if (m_noteBodyWorker) {
        // One entry for each waiting event, in the same order, because the worker counts places
        // and pumpNext() advances it once per event. For an item, a delete and a note the list is
        // URI, empty, URI, which keeps the note at place 2; leaving the delete out would shift it
        // to 1.
        QList<QUrl> objects;
        objects.reserve(m_waiting.size());
        for (const OGDeviceSyncEvent& event : std::as_const(m_waiting.events))
            objects.append(event.type() == OGDeviceSyncEvent::DeleteItem ? QUrl() : event.objectURI());
        m_noteBodyWorker->start(objects, OGNoteGetDefaultFont());
    }
    schedulePump();
}

// ---------------------------------------------------------------- pumping

void OGDeviceSyncSession::schedulePump()
{
    // Several requests before the event loop runs make a single pump.
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            // Returns without touching m_pumpScheduled: end() has cleared the flag, and by now it
            // may stand for a pump of the newer session.
            if (session != m_session)
                return;
            m_pumpScheduled = false;
            pumpNext();
        },
        Qt::QueuedConnection);
}

void OGDeviceSyncSession::pumpNext()
{
    // The next change goes out only when the previous one is fully settled, so a reply can only
    // concern m_inFlight. This also makes a surplus pump harmless, such as one that runs after the
    // completion request was sent.
    if (m_state != State::Pumping || m_inFlight || !m_ackList.isEmpty())
        return;
    if (m_waiting.isEmpty()) {
        checkCompletion();
        return;
    }
    OGDeviceSyncEvent event = m_waiting.takeFirst();
    // Called for deletes too, to keep the worker's places in step with the events taken.
    if (m_noteBodyWorker)
        m_noteBodyWorker->advance();
    const bool sent = event.type() == OGDeviceSyncEvent::DeleteItem ? sendDelete(event) : sendInsertOrUpdate(event);
    if (!sent) {
        // Skipped: the next event starts from the event loop.
        checkCompletion();
        // Going through the event loop keeps a long run of vanished objects from holding up the
        // main thread or deepening the stack. If checkCompletion() has just ended the pumping, the
        // pump finds another state and returns.
        schedulePump();
        return;
    }
    // Uses the time the device needs to answer for building the following change.
    prepareNext();
}

// Turns an event into the change to send, or says why there is none. `mayAsk` is handed to the
// body builder: true when the change is about to be sent, false when it is only built ahead. An
// exception counts as Failed, so it costs this one change and not the session.
OGDeviceSyncSession::Built OGDeviceSyncSession::buildChange(const OGDeviceSyncEvent& event, bool mayAsk)
{
    Built built;
    const std::optional<ManagedObjectID> id = m_coordinator->objectIDForURI(event.objectURI());
    if (!id)
        return built;
    auto object = m_context->existingObjectWithID(*id);
    if (!object || !*object) // deleted since
        return built;

    std::expected<OGDeviceSyncChange, Error> change;
    try {
        change = m_bodies->changeForObject(**object, mayAsk);
    } catch (const std::exception& exception) {
        change = std::unexpected(
            Error::withDescription(OGDeviceSyncBodyBuilder::ErrorDomain, 0, QString::fromUtf8(exception.what())));
    }
    // One body at a time: the objects go back to faults before anything is sent.
    releaseObjects();
    built.outcome = Built::Outcome::Failed;
    if (!change) {
        // The uuid is what the acknowledgement is matched by, so a change without one could never
        // be settled.
        built.error = change.error();
    } else if (change->uuid.isEmpty()) {
        built.error = Error::withDescription(OGDeviceSyncBodyBuilder::ErrorDomain, 0, QStringLiteral("no uuid"));
    } else {
        built.outcome = Built::Outcome::Ready;
        built.change = std::move(*change);
    }
    return built;
}

bool OGDeviceSyncSession::sendInsertOrUpdate(const OGDeviceSyncEvent& event)
{
    if (event.type() != OGDeviceSyncEvent::InsertItem && event.type() != OGDeviceSyncEvent::UpdateItem)
        return false;
    Built built;
    // Moving m_prepared out empties it whether or not it fits: a change prepared for another
    // object is dropped here, and this event is built afresh.
    if (const std::unique_ptr<Prepared> prepared = std::move(m_prepared);
        prepared && prepared->objectKey == event.objectKey()) {
        built.outcome = Built::Outcome::Ready;
        built.change = std::move(prepared->change);
    } else {
        built = buildChange(event, true);
    }
    if (built.outcome == Built::Outcome::Gone)
        return false;
    if (built.outcome == Built::Outcome::Failed) {
        // Never send an empty or stale body in its place: the device keeps
        // what it has until a later session can build this one.
        OGLog(lcDeviceSync(), "Skipped until the next session: %1 (%2)", event.description(),
              built.error.localizedDescription());
        // syncCompleted() or interrupt() puts it back at the front of the pre-queue.
        m_skipped.append(event);
        return false;
    }

    OGDeviceSyncChange& change = built.change;
    BLIPProperties::Dictionary properties{
        {CommandKey, event.type() == OGDeviceSyncEvent::InsertItem ? InsertItemCommand : UpdateItemCommand},
        {AffectedItemUUIDKey, change.uuid},
        {ItemEntityNameKey, change.entityName},
        {DisplayNameKey, change.displayName},
    };
    // The property is left out altogether when no key is involved.
    if (!change.encryptionKeyUUID.isEmpty())
        properties.insert(BlobEncryptionKeyUUIDKey, change.encryptionKeyUUID);
    return sendChange(event, change.uuid, std::move(change.body), properties);
}

// Builds the next change while one is in flight. The in-flight test also covers a send that failed
// at once, after which the session is no longer pumping.
void OGDeviceSyncSession::prepareNext()
{
    if (m_prepared || m_state != State::Pumping || !m_inFlight || m_waiting.isEmpty())
        return;
    const OGDeviceSyncEvent& next = m_waiting.events.first();
    if (next.type() != OGDeviceSyncEvent::InsertItem && next.type() != OGDeviceSyncEvent::UpdateItem)
        return;
    // A failed or missing result is ignored without a log entry or a skip: the event stays in
    // m_waiting, and sendInsertOrUpdate() builds it again, this time allowed to ask.
    Built built = buildChange(next, false);
    if (built.outcome == Built::Outcome::Ready)
        m_prepared = std::make_unique<Prepared>(Prepared{next.objectKey(), std::move(built.change)});
}

// Needs only the uuid kept in the event, since the object itself is no longer there to read.
// Without a uuid, or if archiving fails, the event is dropped.
bool OGDeviceSyncSession::sendDelete(const OGDeviceSyncEvent& event)
{
    if (event.objectUUID().isEmpty())
        return false;
    auto body = KeyedArchive::archive(event.objectUUID());
    if (!body)
        return false;
    return sendChange(event, event.objectUUID(), *body,
                      {{CommandKey, DeleteItemCommand}, {AffectedItemUUIDKey, event.objectUUID()}});
}

bool OGDeviceSyncSession::sendChange(const OGDeviceSyncEvent& event, const QString& uuid, QByteArray body,
                                     const BLIPProperties::Dictionary& properties)
{
    // Recorded before anything is sent: if sending fails at once, interrupt() finds the event here
    // and returns it to the pre-queue.
    m_inFlight = event;
    m_ackList.insert(ackKey(uuid), event);
    const quint64 session = m_session;
    auto replied = [this, session](BLIPResponse* response) { changeSent(session, response); };
    if (body.size() > OGDeviceSyncChunkedSend::LargestSingleBody) {
        m_chunkedSender =
            OGDeviceSyncChunkedSend::create(std::move(body), properties, m_delegate.sessionConnection(), replied);
        // Each chunk answered shows the device is still there.
        m_chunkedSender->setChunkReplyHandler([this] { m_replyTimer->start(replyTimeout()); });
        // Since each answered chunk starts the wait again, the time-out limits the silence between
        // chunks and not the whole transfer; a body may take far longer than 120 s in total.
        m_replyTimer->start(replyTimeout());
        if (!m_chunkedSender->start())
            fail(QStringLiteral("the connection refused the request"));
        // True even after fail(): the event is back in the pre-queue by then, so pumpNext() must
        // not treat it as skipped.
        return true;
    }
    sendRequest(body, properties, replied);
    return true;
}

void OGDeviceSyncSession::sendRequest(const QByteArray& body, const BLIPProperties::Dictionary& properties,
                                      std::function<void(BLIPResponse*)> replied)
{
    const std::shared_ptr<BLIPConnection> connection = m_delegate.sessionConnection();
    if (!connection) {
        fail(QStringLiteral("no connection"));
        return;
    }
    auto request = connection->requestWithBody(body, properties);
    // The callback may come after this session object is gone; the QPointer is null by then and
    // nothing is touched.
    QPointer<OGDeviceSyncSession> self(this);
    auto target = MYTarget::targetWithFunction(this, QStringLiteral("replied"),
                                               [self, replied = std::move(replied)](QObject* sender) {
                                                   if (self) {
                                                       // Stopped before the handler runs, because the
                                                       // handler may send the completion request and start
                                                       // the timer again. Stopped afterwards, it would end
                                                       // that new wait.
                                                       self->m_replyTimer->stop();
                                                       replied(qobject_cast<BLIPResponse*>(sender));
                                                   }
                                                   return QVariant();
                                               });
    m_replyTimer->start(replyTimeout());
    if (!request->sendWithCallback(target))
        fail(QStringLiteral("the connection refused the request"));
}

void OGDeviceSyncSession::changeSent(quint64 session, BLIPResponse* response)
{
    // A reply of an earlier session (or one whose session was reset) changes nothing.
    if (session != m_session || m_state != State::Pumping || !m_inFlight)
        return;
    m_chunkedSender.reset();
    // A chunked send replies here without passing through sendRequest()'s callback, so the timer
    // is stopped here as well.
    m_replyTimer->stop();
    const QString reply = replyText(response);
    if (reply.startsWith(ACKPrefix)) {
        m_inFlight.reset();
        // An unknown uuid removes nothing, and the event that stays in m_ackList is how the
        // mismatch shows. fail() then returns it from there, although m_inFlight is already empty.
        m_ackList.remove(ackKey(reply.mid(ACKPrefix.size())));
        if (!m_ackList.isEmpty()) {
            // The device acknowledged something it was not sent: the change
            // in flight is not known to have arrived.
            fail(QStringLiteral("unknown acknowledgement \"%1\"").arg(reply));
            return;
        }
        m_delegate.sessionQueueChanged(false);
        checkCompletion();
        schedulePump();
        return;
    }
    if (reply == CommandFailure) {
        OGDebugLog(lcDeviceSync(), "Send failed: %1", m_inFlight->description());
        // Works on a copy with the raised count and clears both originals, since interrupt() would
        // otherwise also return the event with its old count. The session ends on a refusal, so
        // one session adds at most one: with a limit of three, counts 1 and 2 go back to the queue
        // and 3 is set aside.
        OGDeviceSyncEvent refused = *m_inFlight;
        refused.setRefusals(refused.refusals() + 1);
        m_ackList.clear();
        m_inFlight.reset();
        if (refused.refusals() >= RefusalsBeforeSettingAside) {
            OGLog(lcDeviceSync(), "The device refused %1 in %2 sessions running; set aside until it changes again",
                  refused.description(), refused.refusals());
            refused.setSetAside(true);
            m_setAside.append(refused);
            m_delegate.sessionSetAsideChanged();
        } else {
            // In front of the other skipped events, so it is returned ahead of them and of those
            // still waiting.
            m_skipped.prepend(refused);
        }
        interrupt();
        return;
    }
    // Errors and unreadable replies do not count as refusals: the event returns with its count
    // unchanged, however often the connection breaks.
    fail(QStringLiteral("unexpected reply %1").arg(describeReply(response)));
}

// ---------------------------------------------------------------- ending

void OGDeviceSyncSession::checkCompletion()
{
    // Skipped events are not looked at: they do not keep the session from completing.
    if (m_state == State::Pumping && !m_completeSent && m_waiting.isEmpty() && !m_inFlight && m_ackList.isEmpty())
        sendComplete();
}

void OGDeviceSyncSession::sendComplete()
{
    if (m_completeSent)
        return;
    m_completeSent = true;
    // Set before the worker is stopped, since that wait serves calls handed to the main thread,
    // and before the request, whose immediate failure would reset the state.
    m_state = State::Completing;
    // Every event was taken: nothing is left to build ahead.
    if (m_noteBodyWorker)
        m_noteBodyWorker->stop();
    const quint64 session = m_session;
    sendRequest({}, {{CommandKey, CompleteCommand}},
                [this, session](BLIPResponse* response) { syncCompleted(session, response); });
}

void OGDeviceSyncSession::syncCompleted(quint64 session, BLIPResponse* response)
{
    if (session != m_session || m_state != State::Completing)
        return;
    if (replyText(response) == CommandOK) {
        m_delegate.sessionCompleted();
        // Cleared only on success; after any other reply the count of the last session stays
        // visible.
        m_snapshotCount = 0;
    } else {
        OGDebugLog(lcDeviceSync(), "Send failed: %1", describeReply(response));
    }
    // What could not be sent waits for the next session.
    m_preQueue.prepend(m_skipped);
    m_skipped.clear();
    m_state = State::Idle;
    m_delegate.sessionQueueChanged(true);
}

void OGDeviceSyncSession::fail(const QString& why)
{
    OGLog(lcDeviceSync(), "Send failed: %1", why);
    interrupt();
}

// Ends the session without losing events. With A in flight, B skipped, C waiting and D collected
// meanwhile, the pre-queue becomes A, B, C, D. A stands in both m_ackList and m_inFlight and is
// gathered from each; pendingEvents() counts on the pre-queue holding an object once.
void OGDeviceSyncSession::interrupt()
{
    // What the device has not acknowledged, and what was not sent, goes
    // back ahead of the changes collected since.
    QList<OGDeviceSyncEvent> returning;
    for (const OGDeviceSyncEvent& event : std::as_const(m_ackList))
        returning.append(event);
    if (m_inFlight)
        returning.append(*m_inFlight);
    returning.append(m_skipped);
    returning.append(m_waiting.events);
    // Clears the lists, so the events have to be gathered before it.
    end();
    if (!returning.isEmpty()) {
        m_preQueue.prepend(returning);
        m_delegate.sessionQueueChanged(true);
    }
}

// Unlike interrupt(), drops the session's events instead of returning them, and does not tell the
// delegate.
void OGDeviceSyncSession::reset()
{
    end();
    m_snapshotCount = 0;
}

void OGDeviceSyncSession::end()
{
    // Makes replies and pumps still on their way stale before anything else changes.
    ++m_session;
    m_state = State::Idle;
    m_waiting.clear();
    m_inFlight.reset();
    m_ackList.clear();
    m_skipped.clear();
    m_completeSent = false;
    m_pumpScheduled = false;
    m_prepared.reset();
    // Waits for a body under way and serves main-thread calls meanwhile, so the state is already
    // Idle and the lists empty when such a call runs.
    if (m_noteBodyWorker)
        m_noteBodyWorker->stop();
    if (m_chunkedSender) {
        m_chunkedSender->cancel();
        m_chunkedSender.reset();
    }
    m_replyTimer->stop();
}

// Keeps memory to about one body during a long session. Blobs drop their decrypted data, loaded
// objects become faults again, and only then can the context forget the faults nobody uses.
void OGDeviceSyncSession::releaseObjects()
{
    if (!m_context)
        return;
    for (const ObjectRef& object : m_context->registeredObjects()) {
        if (auto* blob = dynamic_cast<OGBlob*>(object.get()))
            blob->discardCleartextDataCache();
        if (!object->isFault())
            m_context->refresh(object, false);
    }
    m_context->forgetUnusedFaults();
}

QString OGDeviceSyncSession::replyText(BLIPResponse* response)
{
    if (!response || !response->error().isNull())
        return {};
    // Callers compare this text, so a missing or failed response yields none, and describeReply()
    // tells the two apart for the log.
    return QString::fromUtf8(response->body());
}

QString OGDeviceSyncSession::describeReply(BLIPResponse* response)
{
    if (!response)
        return QStringLiteral("no reply");
    if (!response->error().isNull())
        return response->error().debugDescription();
    // Cut to the first 200 bytes, so that a large body cannot flood the log.
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(response->body().left(200)));
}

// ---------------------------------------------------------------- the queue as it stands

bool OGDeviceSyncSession::absorb(const OGDeviceSyncEvent& event)
{
    // A save since the change was built ahead may show in it (a blob's body
    // bears its owner's name, an item's its tags' uuids).
    m_prepared.reset();
    // Only an object still waiting can be taken in, as its change is yet to be built. One in
    // flight or already sent gives false, since this session has built it from its earlier state.
    if (!m_waiting.contains(event))
        return false;
    m_waiting.append(event);
    return true;
}

QList<OGDeviceSyncEvent> OGDeviceSyncSession::pendingEvents() const
{
    // Each object once, in its first place (an insert after it makes it an
    // insert). The short lists are merged by key; the session's and the next
    // session's lists hold each object once already, so their events are
    // only looked up, never hashed into a new set: this runs twice a second
    // while a full resend is under way.
    OGDeviceSyncEventList head;
    for (const OGDeviceSyncEvent& event : std::as_const(m_ackList))
        head.append(event);
    if (m_inFlight)
        head.append(*m_inFlight);
    for (const OGDeviceSyncEvent& event : m_skipped)
        head.append(event);
    // Only the list is moved out; head.keys stays intact for the lookups below.
    QList<OGDeviceSyncEvent> events = std::move(head.events);
    // Where each object's event stands: made only when an insert meets an
    // object already listed, which is rare.
    QHash<QString, qsizetype> positions;
    // Changes the type of the entry already listed and leaves its place alone; any event other
    // than an insert adds nothing.
    auto merge = [&](const OGDeviceSyncEvent& event) {
        if (event.type() != OGDeviceSyncEvent::InsertItem)
            return;
        // Extends the index by what was listed since the last call. With A, B and C listed, the
        // first insert fills 0 to 2; if two more follow, the next one fills 3 and 4. This needs
        // each key listed once, or the index's size would fall behind the positions.
        for (qsizetype i = positions.size(); i < events.size(); ++i)
            positions.insert(events.at(i).objectKey(), i);
        if (const auto at = positions.constFind(event.objectKey()); at != positions.cend())
            events[*at].setType(OGDeviceSyncEvent::InsertItem);
    };
    events.reserve(events.size() + m_waiting.size() + m_preQueue.size() + m_setAside.size());
    for (const OGDeviceSyncEvent& event : m_waiting.events) {
        if (head.keys.contains(event.objectKey()))
            merge(event);
        else
            events.append(event);
    }
    for (const OGDeviceSyncEvent& event : m_preQueue.events) {
        if (head.keys.contains(event.objectKey()) || m_waiting.contains(event))
            merge(event);
        else
            events.append(event);
    }
    // Set-aside events go last and are not merged with the others.
    events.append(m_setAside.events);
    return events;
}

// ---------------------------------------------------------------- diagnostics

qsizetype OGDeviceSyncSession::snapshotCount() const
{
    // The number of events when the metadata was accepted; it does not fall as changes are
    // acknowledged.
    return m_snapshotCount;
}

qsizetype OGDeviceSyncSession::queueDepth() const
{
    // The same list is reported here or by suspendedCount(), depending on whether a change is in
    // flight. With four events waiting, the pair reads 0 and 4 during a send and 4 and 0 between
    // sends.
    return m_inFlight ? 0 : m_waiting.size();
}

qsizetype OGDeviceSyncSession::suspendedCount() const
{
    return m_inFlight ? m_waiting.size() : 0;
}

qsizetype OGDeviceSyncSession::pendingACKCount() const
{
    // At most 1, because pumpNext() sends nothing while an acknowledgement is outstanding.
    return m_ackList.size();
}
