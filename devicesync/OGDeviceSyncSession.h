#pragma once

#include "BLIP/Network/BLIP/BLIPProperties.h"
#include "devicesync/OGDeviceSyncEvent.h"
#include "devicesync/OGDeviceSyncEventList.h"
#include "platform/core/Clock.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace objectstore {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace objectstore

class BLIPConnection;
class BLIPResponse;
class OGDeviceSyncBodyBuilder;
class OGDeviceSyncChunkedSend;
class OGDeviceSyncNoteBodyWorker;

// What a session asks of its owner: the connection it talks on, and who
// hears how it went.
class OGDeviceSyncSessionDelegate
{
public:
    virtual ~OGDeviceSyncSessionDelegate() = default;

    // The open connection to the companion; none once it closed.
    virtual std::shared_ptr<BLIPConnection> sessionConnection() { return nullptr; }
    // The events waiting changed: the queue file follows within its delay,
    // or at once when `writeNow` (events went back to the pre-queue).
    virtual void sessionQueueChanged(bool writeNow) { (void)writeNow; }
    // A request went unanswered for the whole reply time-out.
    virtual void sessionTimedOut() {}
    // The device answered Complete with OK.
    virtual void sessionCompleted() {}
    // A change was set aside after too many refusals.
    virtual void sessionSetAsideChanged() {}
};

// One conversation with the companion, as a state machine on the main thread:
// Idle → AwaitingMetadata (the metadata request) → Pumping (one change at a
// time, each waiting for its acknowledgement) → Completing → Idle. It takes
// the changes collected for it from the pre-queue when the device accepts the
// metadata, and gives back whatever the device did not acknowledge when the
// session fails, times out or is interrupted. Requests wait at most the reply
// time-out, on the clock it is given.
class OGDeviceSyncSession : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, AwaitingMetadata, Pumping, Completing };

    // A change the device refuses in this many sessions running is set aside.
    static constexpr int RefusalsBeforeSettingAside = 3;
    // Every request names its command under this property; replies are texts.
    static inline const QString CommandKey = QStringLiteral("OGDeviceSyncCommandKey");
    static inline const QString CommandOK = QStringLiteral("OGDeviceSyncCommandOK");
    static inline const QString CommandFailure = QStringLiteral("OGDeviceSyncCommandFailure");

    // `preQueue` and `setAside` belong to the owner and outlive the session.
    OGDeviceSyncSession(OGDeviceSyncEventList& preQueue, OGDeviceSyncEventList& setAside,
                        OGDeviceSyncSessionDelegate& delegate, QObject* parent = nullptr);
    ~OGDeviceSyncSession() override;

    // The library the changes are read from, in a context of the session's own.
    void setLibrary(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                    std::unique_ptr<objectstore::ManagedObjectContext> context);
    bool hasLibrary() const;

    // How long a request may go unanswered before the session counts as
    // failed and the delegate hears of it; 120 s unless set.
    static void setReplyTimeout(int milliseconds);
    static int replyTimeout();
    // A wait under way starts again on the new clock.
    void setClock(std::shared_ptr<Clock> clock);

    State state() const;
    // Starts a session (a running one gives its events back first): the
    // encryption keys go first, then metadata; nothing to send sends Complete.
    void start();
    // The session's unacknowledged and unsent events go back ahead of the
    // pre-queue, and the session ends.
    void interrupt();
    // Ends the session, its events dropped, and forgets its count.
    void reset();

    // A change of an object whose event is released but not yet sent: the
    // event, built when sent, carries it (an insert makes it an insert). False
    // when the session holds no such event. A change prepared ahead is built
    // again when sent, whichever object changed.
    bool absorb(const OGDeviceSyncEvent& event);
    // Everything not yet acknowledged, in the order it will be sent: the
    // session's events, then the pre-queue's, then those set aside.
    QList<OGDeviceSyncEvent> pendingEvents() const;

    // Diagnostics: the session's events, those released but not sent, those
    // held while a change is in flight, and the changes awaiting their
    // acknowledgement.
    qsizetype snapshotCount() const;
    qsizetype queueDepth() const;
    qsizetype suspendedCount() const;
    qsizetype pendingACKCount() const;

private:
    void makeTimer();
    void metadataSent(quint64 session, BLIPResponse* response);
    void schedulePump();
    void pumpNext();
    bool sendInsertOrUpdate(const OGDeviceSyncEvent& event);
    // While a change waits for its reply, the next waiting one is built, so
    // that the device's round trip and the building overlap; it never asks
    // for a password, and what it cannot build is built again when sent.
    void prepareNext();
    struct Built;
    Built buildChange(const OGDeviceSyncEvent& event, bool mayAsk);
    bool sendDelete(const OGDeviceSyncEvent& event);
    bool sendChange(const OGDeviceSyncEvent& event, const QString& uuid, QByteArray body,
                    const BLIPProperties::Dictionary& properties);
    void sendRequest(const QByteArray& body, const BLIPProperties::Dictionary& properties,
                     std::function<void(BLIPResponse*)> replied);
    void changeSent(quint64 session, BLIPResponse* response);
    void checkCompletion();
    void sendComplete();
    void syncCompleted(quint64 session, BLIPResponse* response);
    void fail(const QString& why);
    void end();
    void releaseObjects();
    static QString replyText(BLIPResponse* response);
    static QString describeReply(BLIPResponse* response);

    OGDeviceSyncEventList& m_preQueue;
    OGDeviceSyncEventList& m_setAside;
    OGDeviceSyncSessionDelegate& m_delegate;

    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<objectstore::ManagedObjectContext> m_context;
    std::unique_ptr<OGDeviceSyncBodyBuilder> m_bodies;
    // Builds plain notes' bodies ahead of their turn, for m_bodies to take.
    std::unique_ptr<OGDeviceSyncNoteBodyWorker> m_noteBodyWorker;

    State m_state = State::Idle;
    // Counts sessions, so that a reply of an earlier one changes nothing.
    quint64 m_session = 0;
    OGDeviceSyncEventList m_waiting;             // released, not yet sent
    std::optional<OGDeviceSyncEvent> m_inFlight; // sent, reply not yet handled
    QHash<QString, OGDeviceSyncEvent> m_ackList; // uuid without ":" -> event
    QList<OGDeviceSyncEvent> m_skipped;          // could not be built; back at the session's end
    struct Prepared;
    std::unique_ptr<Prepared> m_prepared; // the change of m_waiting's first event, built ahead
    qsizetype m_snapshotCount = 0;
    bool m_completeSent = false;
    bool m_pumpScheduled = false;
    std::shared_ptr<OGDeviceSyncChunkedSend> m_chunkedSender;
    std::shared_ptr<Clock> m_clock = Clock::system();
    std::unique_ptr<Timer> m_replyTimer;
};
