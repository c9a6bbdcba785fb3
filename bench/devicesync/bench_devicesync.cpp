// Device sync of a whole library to a receiver that answers as the companion
// does, beside a baseline in the same run: the same requests with bodies of
// the same sizes, sent one at a time on a bare BLIP connection to the same
// receiver. The receiver runs on a thread of its own, so that the main
// thread's stalls are the manager's alone. Then 1,000 changes travel in an
// update sync.
//
// VARNOTH_BENCH_DEVICESYNC_ITEMS sets the library's size (10,000 items; the
// archives are sized so that the library holds about 200 MB of content).

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/IP/IPAddress.h"
#include "BLIP/Network/TCP/TCPListenerDelegate.h"
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"
#include "devicesync/OGDeviceSyncManager.h"
#include "devicesync/OGSyncableDeviceLocator.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/ProcessMemory.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <vector>

using namespace objectstore;

namespace {

const QString Command = QStringLiteral("OGDeviceSyncCommandKey");
const QString UUIDKey = QStringLiteral("OGDeviceSyncAffectedItemUUID");

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// What the receiver got, each request's properties and body size in order,
// kept in a file: the growth measured is the sync's own, and 12,000 requests'
// properties held here would count against it (a companion keeps them in its
// own process).
class RequestLog
{
public:
    RequestLog()
    {
        if (!m_file.open())
            BenchLibrary::fail(QStringLiteral("cannot make the request log: %1").arg(m_file.errorString()));
        m_stream.setDevice(&m_file);
    }
    void clear()
    {
        m_file.resize(0);
        m_file.seek(0);
        m_count = 0;
        m_largestBody = 0;
    }
    void append(const BLIPProperties::Dictionary& properties, qsizetype bodySize)
    {
        m_stream << qint64(bodySize) << properties;
        ++m_count;
        m_largestBody = std::max(m_largestBody, bodySize);
    }
    qsizetype count() const { return m_count; }
    qsizetype largestBody() const { return m_largestBody; }
    // Reads the requests back one at a time, in order.
    void forEach(const std::function<void(const BLIPProperties::Dictionary&, qsizetype)>& visit)
    {
        m_file.flush();
        QFile reader(m_file.fileName());
        if (!reader.open(QIODevice::ReadOnly))
            BenchLibrary::fail(QStringLiteral("cannot read the request log: %1").arg(reader.errorString()));
        QDataStream in(&reader);
        for (qsizetype i = 0; i < m_count; ++i) {
            qint64 bodySize = 0;
            BLIPProperties::Dictionary properties;
            in >> bodySize >> properties;
            if (in.status() != QDataStream::Ok)
                BenchLibrary::fail(QStringLiteral("the request log is cut short"));
            visit(properties, qsizetype(bodySize));
        }
    }

private:
    QTemporaryFile m_file;
    QDataStream m_stream;
    qsizetype m_count = 0;
    qsizetype m_largestBody = 0;
};

// The companion's side on our BLIP library: asks for a sync on request,
// answers the metadata and completion "OGDeviceSyncCommandOK" and every
// change "ACK:<uuid>". Records every request, and the resident peak when a
// given number of changes has arrived.
class Receiver : public TCPListenerDelegate, public BLIPConnectionDelegate
{
public:
    Receiver()
    {
        m_thread = QThread::create([this] { run(); });
        m_thread->start();
        m_ready.acquire();
    }
    ~Receiver()
    {
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_thread->wait();
        delete m_thread;
    }
    quint16 port() const { return m_port; }

    // The next connection that opens is asked for a sync (the manager's); others are not (the baseline's).
    void askOnNextConnection(const QString& command)
    {
        QMutexLocker lock(&m_mutex);
        m_askOnConnect = command;
    }
    // Asks on the manager's connection now, with the uuids received so far.
    void askAgain(const QString& command)
    {
        QMetaObject::invokeMethod(
            m_loop, [this, command] { ask(m_connection.get(), command); }, Qt::QueuedConnection);
    }
    // Records the requests that arrive from now until stopRecording().
    void startRecording()
    {
        QMutexLocker lock(&m_mutex);
        m_log.clear();
        m_recording = true;
        m_changes = 0;
        m_bytes = 0;
        m_completed = false;
    }
    // The resident peak (VmHWM) in kB once `changes` changes arrived.
    void notePeakAt(int changes) { m_peakAt = changes; }
    qint64 peakKB() const { return m_peakKB; }

    void stopRecording()
    {
        QMutexLocker lock(&m_mutex);
        m_recording = false;
    }

    bool completed() const { return m_completed; }
    // Only while recording is stopped.
    RequestLog& log() { return m_log; }
    qint64 changes() const { return m_changes; }
    qint64 bytes() const { return m_bytes; }

    // TCPListenerDelegate
    void listenerDidAcceptConnection(TCPListener*, const std::shared_ptr<TCPConnection>& connection) override
    {
        auto blip = std::dynamic_pointer_cast<BLIPConnection>(connection);
        blip->setDelegate(this);
        m_connections.push_back(blip);
        if (blip->status() == TCPConnection::kTCP_Open)
            connectionDidOpen(blip.get());
    }

    // BLIPConnectionDelegate
    void connectionDidOpen(TCPConnection* connection) override
    {
        QString command;
        {
            QMutexLocker lock(&m_mutex);
            command = std::exchange(m_askOnConnect, QString());
        }
        if (command.isEmpty())
            return;
        // The manager's connection: later sessions are asked for on it, not
        // on the baseline's, which opens after it.
        for (const auto& accepted : m_connections)
            if (accepted.get() == connection)
                m_connection = accepted;
        ask(static_cast<BLIPConnection*>(connection), command);
    }
    bool connectionReceivedRequest(BLIPConnection*, BLIPRequest* request) override
    {
        const QString command = request->valueOfProperty(Command);
        const QByteArray body = request->body();
        {
            QMutexLocker lock(&m_mutex);
            if (m_recording)
                m_log.append(request->properties()->allProperties(), body.size());
        }
        if (command == QLatin1String("OGDeviceSyncMetadataCommand")) {
            request->respondWithString(QStringLiteral("OGDeviceSyncCommandOK"));
        } else if (command == QLatin1String("OGDeviceSyncCompleteCommand")) {
            request->respondWithString(QStringLiteral("OGDeviceSyncCommandOK"));
            m_completed = true;
        } else {
            const QString uuid = request->valueOfProperty(UUIDKey);
            const bool continuing = request->valueOfProperty(QStringLiteral("offset")) != QLatin1String("0")
                                    && command == QLatin1String("OGDeviceSyncChunkedBlobCommand");
            if (!continuing) {
                ++m_changes;
                m_uuids.insert(uuid);
            }
            m_bytes += body.size();
            if (m_peakAt > 0 && m_changes == m_peakAt && !continuing)
                m_peakKB = statusKB("VmHWM:");
            request->respondWithString(QStringLiteral("ACK:") + uuid);
        }
        return true;
    }

private:
    void run()
    {
        BLIPListener listener(0);
        listener.setDelegate(this);
        (void)listener.open();
        m_port = listener.port();
        QEventLoop loop;
        m_loop = &loop;
        m_ready.release();
        loop.exec();
        for (const auto& connection : m_connections)
            connection->disconnect();
        m_connections.clear();
        m_connection.reset();
    }

    void ask(BLIPConnection* connection, const QString& command)
    {
        if (!connection)
            return;
        QByteArray body;
        if (command == QLatin1String("OGDeviceSyncDeviceRequestingUpdateSyncCommand")) {
            QVariantList uuids;
            for (const QString& uuid : std::as_const(m_uuids))
                uuids << uuid;
            body = KeyedArchive::archive(QVariant::fromValue(ArchivedSet{uuids})).value_or(QByteArray());
        } else {
            m_uuids.clear();
        }
        connection->requestWithBody(body, {{Command, command}})->send();
    }

    QThread* m_thread = nullptr;
    QEventLoop* m_loop = nullptr;
    QSemaphore m_ready;
    quint16 m_port = 0;
    std::vector<std::shared_ptr<BLIPConnection>> m_connections;
    std::shared_ptr<BLIPConnection> m_connection;
    QString m_askOnConnect;
    QSet<QString> m_uuids;
    QMutex m_mutex;
    RequestLog m_log;
    bool m_recording = false;
    std::atomic<qint64> m_changes = 0;
    std::atomic<qint64> m_bytes = 0;
    std::atomic<bool> m_completed = false;
    std::atomic<int> m_peakAt = 0;
    std::atomic<qint64> m_peakKB = -1;
};

// Tells the manager where the receiver listens, once.
class FixedLocator : public OGSyncableDeviceLocator
{
public:
    explicit FixedLocator(quint16 port) : m_port(port) {}
    void startLocating(const QString& deviceID) override
    {
        setDesiredDeviceID(deviceID);
        QTimer::singleShot(0, [this] {
            if (delegate())
                delegate()->didLocateDevice({QStringLiteral("bench device"), QStringLiteral("127.0.0.1"), m_port});
        });
    }
    void stopLocating() override {}

private:
    quint16 m_port;
};

// The longest gap between ticks of a 1 ms timer on the main thread.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return double(std::max(m_longest, m_clock.nsecsElapsed() - m_last)) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

bool waitUntil(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000LL)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The same requests, one at a time, on a bare connection; answers the seconds taken.
double baseline(quint16 port, RequestLog& requests)
{
    auto connection =
        TCPConnection::create<BLIPConnection>(IPAddress::addressWithHostname(QStringLiteral("127.0.0.1"), port));
    connection->open();
    if (!waitUntil([&] { return connection->status() != TCPConnection::kTCP_Opening; }, 30))
        BenchLibrary::fail(QStringLiteral("the baseline's connection did not open"));
    QByteArray filler(requests.largestBody(), Qt::Uninitialized);
    for (qsizetype i = 0; i < filler.size(); ++i)
        filler[i] = char(i * 131 + (i >> 9));

    QElapsedTimer timer;
    timer.start();
    requests.forEach([&](const BLIPProperties::Dictionary& properties, qsizetype bodySize) {
        auto response = connection->requestWithBody(QByteArray(filler.constData(), bodySize), properties)->send();
        QEventLoop loop;
        while (!response->complete())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    connection->disconnect();
    return seconds;
}

// Renames `count` items (every few, from the newest), in one save.
void makeChanges(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, int count)
{
    ManagedObjectContext ctx(coordinator);
    const QList<ObjectRef> items =
        ctx.fetchObjects(FetchRequest(coordinator->model()->entity(u"Item"))).value_or(QList<ObjectRef>());
    if (items.size() < count)
        BenchLibrary::fail(QStringLiteral("only %1 items to change").arg(items.size()));
    const qsizetype step = items.size() / count;
    for (int i = 0; i < count; ++i)
        items.at(i * step)->setValue(u"name", QStringLiteral("changed %1").arg(i));
    if (auto saved = ctx.save(); !saved)
        BenchLibrary::fail(QStringLiteral("saving the changes: %1").arg(saved.error().debugDescription()));
}

} // namespace

int main(int argc, char** argv)
{
    // As the application does.
    ProcessMemory::mapLargeBuffersSeparately();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int items = envInt("VARNOTH_BENCH_DEVICESYNC_ITEMS", 10000);

    QTemporaryDir home;
    auto coordinator = BenchLibrary::open(home);
    BenchLibrary::ContentShape shape;
    shape.items = items;
    // About 200 MB at 10,000 items, most of it in the 3,000 archives.
    shape.archiveBytes = 64 * 1024;
    shape.noteBytes = 4096;
    const BenchLibrary::GeneratedContent made = BenchLibrary::makeContentLibrary(coordinator, shape);
    print(QStringLiteral("devicesync.library.items"), double(made.items), "items");
    print(QStringLiteral("devicesync.library.content"), double(made.blobBytes) / 1e6, "MB");

    Receiver receiver;
    OGDeviceSyncManager* manager = OGDeviceSyncManager::sharedManager();
    manager->pairedWithDeviceID(QStringLiteral("bench-device"), QStringLiteral("Bench device"));
    manager->setDeviceLocator(std::make_unique<FixedLocator>(receiver.port()));

    // The full sync: the receiver asks for an initial sync as soon as the manager connects.
    receiver.startRecording();
    receiver.askOnNextConnection(QStringLiteral("OGDeviceSyncDeviceRequestingInitialSyncCommand"));
    receiver.notePeakAt(items / 2);
    resetPeak();
    const qint64 residentBefore = statusKB("VmRSS:");
    StallMeter stalls;
    stalls.start();
    QElapsedTimer timer;
    timer.start();
    manager->performPerLaunchActions();
    if (!waitUntil([&] { return receiver.completed(); }, 3600))
        BenchLibrary::fail(QStringLiteral("the full sync did not complete (%1 changes)").arg(receiver.changes()));
    const double ours = double(timer.nsecsElapsed()) / 1e9;
    const double stall = stalls.stop();
    const qint64 peakEnd = statusKB("VmHWM:");
    const qint64 peakHalf = receiver.peakKB();
    receiver.stopRecording();
    RequestLog& requests = receiver.log();
    const qint64 changes = receiver.changes();
    const qint64 bytes = receiver.bytes();

    print(QStringLiteral("devicesync.full.changes"), double(changes), "items");
    print(QStringLiteral("devicesync.full.requests"), double(requests.count()), "requests");
    print(QStringLiteral("devicesync.full.items_per_second"), double(changes) / ours, "items/s");
    print(QStringLiteral("devicesync.full.throughput"), double(bytes) / 1e6 / ours, "MB/s");
    print(QStringLiteral("devicesync.full.main_thread_stall"), stall, "ms");
    print(QStringLiteral("devicesync.full.peak_growth_at_%1").arg(items / 2),
          double(peakHalf - residentBefore) / 1024.0, "MB");
    print(QStringLiteral("devicesync.full.peak_growth_at_%1").arg(items), double(peakEnd - residentBefore) / 1024.0,
          "MB");

    const double base = baseline(receiver.port(), requests);
    print(QStringLiteral("devicesync.full.baseline"), base, "s");
    print(QStringLiteral("devicesync.full.ours"), ours, "s");
    slowdown(QStringLiteral("devicesync.full"), ours, base);
    print(QStringLiteral("devicesync.full.overhead_per_request"), (ours - base) / double(requests.count()) * 1e6, "us");

    // 1,000 changes, then the receiver asks for an update sync on the open connection.
    makeChanges(coordinator, std::min(1000, items / 2));
    receiver.startRecording();
    stalls.start();
    timer.start();
    receiver.askAgain(QStringLiteral("OGDeviceSyncDeviceRequestingUpdateSyncCommand"));
    if (!waitUntil([&] { return receiver.completed(); }, 600))
        BenchLibrary::fail(QStringLiteral("the update sync did not complete (%1 changes)").arg(receiver.changes()));
    const double incremental = double(timer.nsecsElapsed()) / 1e9;
    print(QStringLiteral("devicesync.incremental.changes"), double(receiver.changes()), "items");
    print(QStringLiteral("devicesync.incremental"), incremental * 1000.0, "ms");
    print(QStringLiteral("devicesync.incremental.main_thread_stall"), stalls.stop(), "ms");

    manager->shutdown();
    OGDeviceSyncManager::resetSharedManagerForTesting();
    return 0;
}
