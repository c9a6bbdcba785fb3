#include "FakeCompanion.h"
#include "model/LibraryStack.h"

#include "devicesync/OGDeviceSyncSession.h"

#include "BLIP/Network/IP/IPAddress.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/ManualClock.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

const QString Metadata = QStringLiteral("OGDeviceSyncMetadataCommand");
const QString Complete = QStringLiteral("OGDeviceSyncCompleteCommand");

// The session's owner, as the manager is one: it holds the lists, opens the
// connection, and on a time-out drops the connection and with it the session.
// A connection that closes under it is only forgotten, so that what the
// session does about the request it was waiting on is the session's own.
class SessionOwner : public OGDeviceSyncSessionDelegate, public BLIPConnectionDelegate
{
public:
    OGDeviceSyncEventList preQueue;
    OGDeviceSyncEventList setAside;
    OGDeviceSyncSession session{preQueue, setAside, *this};
    std::shared_ptr<BLIPConnection> connection;
    bool open = false;
    int timeOuts = 0;
    int completions = 0;
    int writesNow = 0;

    ~SessionOwner() override { drop(); }

    bool connect(quint16 port)
    {
        auto address = IPAddress::addressWithHostname(QStringLiteral("127.0.0.1"), port);
        connection = address ? TCPConnection::create<BLIPConnection>(address) : nullptr;
        if (!connection)
            return false;
        connection->setDelegate(this);
        connection->open();
        return waitFor([&] { return open; }, 10000);
    }
    void drop()
    {
        open = false;
        if (auto closing = std::exchange(connection, nullptr)) {
            closing->setDelegate(nullptr);
            closing->closeWithTimeout(1.0);
        }
    }

    // OGDeviceSyncSessionDelegate
    std::shared_ptr<BLIPConnection> sessionConnection() override { return connection; }
    void sessionQueueChanged(bool writeNow) override { writesNow += writeNow; }
    void sessionTimedOut() override
    {
        ++timeOuts;
        drop();
        session.interrupt();
    }
    void sessionCompleted() override { ++completions; }

    // BLIPConnectionDelegate
    void connectionDidOpen(TCPConnection*) override { open = true; }
    void connectionDidClose(TCPConnection* closed) override
    {
        if (connection && closed == connection.get()) {
            connection->setDelegate(nullptr);
            connection.reset();
        }
        open = false;
    }
};

} // namespace

class tst_OGDeviceSyncSession : public QObject
{
    Q_OBJECT

private:
    static constexpr int ReplyTimeoutMs = 5000;

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<FakeCompanion> m_companion;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<SessionOwner> m_owner;
    // The objects' uuids and events, in the order they were queued.
    QStringList m_uuids;
    QList<OGDeviceSyncEvent> m_events;

    // Three saved items, queued for the session; the owner connected.
    void queueItemsAndConnect()
    {
        QList<ObjectRef> items;
        for (int n = 1; n <= 3; ++n) {
            ObjectRef item = m_context->insertNewObject(QStringLiteral("SerialNumber"));
            item->setValue(u"name", QStringLiteral("item %1").arg(n));
            items << item;
        }
        QVERIFY(m_context->save().has_value());
        for (const ObjectRef& item : items) {
            m_uuids << item->value(u"uuid").toString();
            m_events << OGDeviceSyncEvent::updateItemEventWithObjectURI(item->objectID().uri());
            m_owner->preQueue.append(m_events.last());
        }
        QVERIFY(m_owner->connect(m_companion->port()));
        QVERIFY(m_companion->connection());
    }
    // Makes the companion hold back its reply to "metadata", the second
    // "change" or "complete".
    void holdReplyTo(const QString& held)
    {
        m_companion->script = [held](const ReceivedRequest& request,
                                     int change) -> std::optional<FakeCompanion::Answer> {
            const bool holds = (held == "metadata" && request.command == Metadata) || (held == "change" && change == 2)
                               || (held == "complete" && request.command == Complete);
            return holds ? std::optional(FakeCompanion::Answer::silence()) : std::nullopt;
        };
    }
    // The events given back to the pre-queue, as indexes into those queued.
    QList<int> returnedEvents() const
    {
        QList<int> indexes;
        for (const OGDeviceSyncEvent& event : m_owner->preQueue.events)
            indexes << int(m_events.indexOf(event));
        return indexes;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
        m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        m_companion = std::make_unique<FakeCompanion>();
        m_clock = std::make_shared<ManualClock>();
        OGDeviceSyncSession::setReplyTimeout(ReplyTimeoutMs);
        m_owner = std::make_unique<SessionOwner>();
        m_owner->session.setClock(m_clock);
        m_owner->session.setLibrary(m_stack.coordinator, std::make_unique<ManagedObjectContext>(m_stack.coordinator));
        m_uuids.clear();
        m_events.clear();
    }

    void cleanup()
    {
        m_owner.reset();
        m_companion.reset();
        m_context.reset();
        m_stack.close();
        OGDeviceSyncSession::setReplyTimeout(120000);
        (void)QTest::qWaitFor([] { return TCPConnection::liveConnectionCount() == 0; }, 5000);
    }

    // A request unanswered for the whole time-out, and not a moment less,
    // ends the session; what the device did not acknowledge goes back to the
    // pre-queue in its order, and nothing is recorded as synced.
    void timeOut_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QList<int>>("returned"); // what the pre-queue holds afterwards
        QTest::addColumn<bool>("givenBack");      // by the session, which took them
        // Metadata held: the session never took the events.
        QTest::newRow("metadata") << QStringLiteral("metadata") << QList<int>{0, 1, 2} << false;
        QTest::newRow("change") << QStringLiteral("change") << QList<int>{1, 2} << true;
        QTest::newRow("complete") << QStringLiteral("complete") << QList<int>{} << false;
    }
    void timeOut()
    {
        QFETCH(QString, held);
        QFETCH(QList<int>, returned);
        QFETCH(bool, givenBack);
        queueItemsAndConnect();
        holdReplyTo(held);
        m_owner->session.start();
        QVERIFY(waitFor([&] { return m_companion->held.size() == 1; }, 10000));

        m_clock->advance(ReplyTimeoutMs - 1);
        runEventLoopTurns();
        QCOMPARE(m_owner->timeOuts, 0);
        QVERIFY(m_owner->session.state() != OGDeviceSyncSession::State::Idle);
        QVERIFY(m_owner->open);

        m_clock->advance(1);
        QCOMPARE(m_owner->timeOuts, 1);
        QCOMPARE(m_owner->session.state(), OGDeviceSyncSession::State::Idle);
        QCOMPARE(m_owner->session.pendingACKCount(), 0);
        QCOMPARE(returnedEvents(), returned);
        QCOMPARE(m_owner->completions, 0);
        // Events given back reach the queue file at once.
        QCOMPARE(m_owner->writesNow > 0, givenBack);
        QCOMPARE(m_clock->activeTimerCount(), 0);
    }

    // After a time-out the next session sends the unacknowledged change
    // first, then the rest, and completes once.
    void resendAfterTimeOut()
    {
        queueItemsAndConnect();
        holdReplyTo(QStringLiteral("change"));
        m_owner->session.start();
        QVERIFY(waitFor([&] { return m_companion->held.size() == 1; }, 10000));
        m_clock->advance(ReplyTimeoutMs);
        QCOMPARE(m_owner->timeOuts, 1);

        m_companion->script = nullptr;
        QVERIFY(m_owner->connect(m_companion->port()));
        m_owner->session.start();
        QVERIFY(m_companion->waitForComplete());
        QVERIFY(waitFor([&] { return m_owner->completions == 1; }, 10000));
        QCOMPARE(m_companion->changedUUIDs(), (QStringList{m_uuids[0], m_uuids[1], m_uuids[1], m_uuids[2]}));
        QCOMPARE(m_companion->count(Metadata), 2);
        QCOMPARE(m_companion->count(Complete), 1);
        QVERIFY(m_owner->preQueue.isEmpty());
        QCOMPARE(m_owner->session.snapshotCount(), 0);
        QCOMPARE(m_owner->session.state(), OGDeviceSyncSession::State::Idle);
        // No wait is left over to cut the next session short.
        QCOMPARE(m_clock->activeTimerCount(), 0);
    }

    // While a change waits for its reply the next one is built; an object
    // saved meanwhile reaches the device as it was saved, not as it was
    // built ahead, and only once.
    void changeSavedWhileAReplyIsAwaited()
    {
        queueItemsAndConnect();
        m_companion->script = [](const ReceivedRequest&, int change) -> std::optional<FakeCompanion::Answer> {
            return change == 1 ? std::optional(FakeCompanion::Answer::silence()) : std::nullopt;
        };
        m_owner->session.start();
        QVERIFY(waitFor([&] { return m_companion->held.size() == 1; }, 10000));

        const std::optional<ManagedObjectID> second = m_stack.coordinator->objectIDForURI(m_events[1].objectURI());
        QVERIFY(second);
        auto item = m_context->existingObjectWithID(*second);
        QVERIFY(item && *item);
        (*item)->setValue(u"name", QStringLiteral("renamed meanwhile"));
        QVERIFY(m_context->save().has_value());
        // As the manager's capture hands the session the save's event.
        QVERIFY(m_owner->session.absorb(m_events[1]));

        m_companion->held.front()->respondWithString(QStringLiteral("ACK:") + m_uuids[0]);
        QVERIFY(m_companion->waitForComplete());
        QVERIFY(waitFor([&] { return m_owner->completions == 1; }, 10000));
        QCOMPARE(m_companion->changedUUIDs(), m_uuids);
        for (const ReceivedRequest& request : std::as_const(m_companion->requests))
            if (request.uuid() == m_uuids[1]) {
                QCOMPARE(request.properties.value(QStringLiteral("OGDeviceSyncDisplayName")),
                         QStringLiteral("renamed meanwhile"));
                QVERIFY(request.body.contains("renamed meanwhile"));
            }
    }

    // A companion that vanishes while a request waits ends the session at
    // once, without waiting out the time-out: its pending reply fails, the
    // unacknowledged events go back, and the wait is cancelled, so that no
    // stale time-out drops a later connection.
    void companionVanishesMidRequest_data() { timeOut_data(); }
    void companionVanishesMidRequest()
    {
        QFETCH(QString, held);
        QFETCH(QList<int>, returned);
        queueItemsAndConnect();
        holdReplyTo(held);
        m_owner->session.start();
        QVERIFY(waitFor([&] { return m_companion->held.size() == 1; }, 10000));

        m_companion->connection()->disconnect();
        QVERIFY(waitFor([&] { return m_owner->session.state() == OGDeviceSyncSession::State::Idle; }, 10000));
        QCOMPARE(m_owner->timeOuts, 0);
        QCOMPARE(m_owner->completions, 0);
        QCOMPARE(m_owner->session.pendingACKCount(), 0);
        QCOMPARE(returnedEvents(), returned);
        QCOMPARE(m_clock->activeTimerCount(), 0);

        // With the connection gone, a new session asks nothing of it and
        // keeps its events.
        QVERIFY(waitFor([&] { return !m_owner->connection; }, 10000));
        m_owner->session.start();
        QCOMPARE(m_owner->session.state(), OGDeviceSyncSession::State::Idle);
        QCOMPARE(m_owner->preQueue.size(), returned.size());
    }
};

VARNOTH_TEST_MAIN(tst_OGDeviceSyncSession)
#include "tst_OGDeviceSyncSession.moc"
