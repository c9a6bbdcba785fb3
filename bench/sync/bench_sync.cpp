// One library sends 10,000 changes (9,000 folders, 1,000 notes with a 100 KB
// blob each, every note in a folder) through the test server on 127.0.0.1;
// a second library, empty, receives them. Each side is a process of its own
// (this program started again with a role), so that the peak memory printed
// is that side's. The changes are made, and recorded as pending by an engine,
// by a process of their own before: the sending side starts from the pending
// queue it finds on disk, as after a restart, so that neither the time nor
// the memory of making the data counts as the cycle's. The server measures
// the spans in which it handles at least one request (requests may run in
// parallel); the client's share is the wall time of the cycle less those.
// The client's CPU time is printed beside it.
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "DravikTestServer.h"
#include "SyncTestModel.h"
#include "bench/support/BenchFigures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace objectstore;

namespace {

// "bench_sync <percent>" scales the number of changes (kept by the sides,
// which are started again, through the environment): twice the changes
// should leave the memory figures where they are.
int scaled(int count)
{
    const int percent = qEnvironmentVariableIntValue("VARNOTH_BENCH_SYNC_PERCENT");
    return percent > 0 ? count * percent / 100 : count;
}
const int Folders = scaled(9000);
const int Notes = scaled(1000);
constexpr int BlobSize = 100 * 1024;
const QString Email = QStringLiteral("bench@example.org");
const QString Password = QStringLiteral("bench pass");

void makeChanges(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    QRandomGenerator random(2026);
    ManagedObjectContext ctx(coordinator);
    QList<ObjectRef> folders;
    for (int i = 0; i < Folders; ++i) {
        ObjectRef folder = ctx.insertNewObject(QStringLiteral("Folder"));
        folder->setValues(
            {{"guid", QStringLiteral("BENCH:F-%1").arg(i)}, {"name", QStringLiteral("Folder %1").arg(i)}});
        folders << folder;
    }
    for (int i = 0; i < Notes; ++i) {
        QByteArray body(BlobSize, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(body.data()), BlobSize / 4);
        ObjectRef note = ctx.insertNewObject(QStringLiteral("Note"));
        note->setValues({{"guid", QStringLiteral("BENCH:N-%1").arg(i)},
                         {"title", QStringLiteral("Note %1").arg(i)},
                         {"body", body},
                         {"folder", QVariant::fromValue(folders.at(i * 9))}});
    }
    if (auto saved = ctx.save(); !saved)
        qFatal("saving the changes: %s", qPrintable(saved.error().debugDescription()));
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool checkReceived(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    ManagedObjectContext ctx(coordinator);
    const auto model = coordinator->model();
    const qint64 folders = ctx.count(FetchRequest(model->entity(u"Folder"))).value_or(-1);
    const QList<ObjectRef> notes = ctx.fetchObjects(FetchRequest(model->entity(u"Note"))).value_or(QList<ObjectRef>());
    int withBody = 0;
    for (const ObjectRef& note : notes)
        withBody += note->value(u"body").toByteArray().size() == BlobSize && note->value(u"folder").value<ObjectRef>();
    if (folders != Folders || notes.size() != Notes || withBody != Notes) {
        std::fprintf(stderr, "received %lld folders, %lld notes, %d complete\n", qlonglong(folders),
                     qlonglong(notes.size()), withBody);
        return false;
    }
    return true;
}

bool accountUnlocked(const QString& base)
{
    QNetworkAccessManager manager;
    for (int attempt = 0; attempt < 500; ++attempt) {
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(base + QStringLiteral("/_control/state"))));
        QEventLoop wait;
        QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
        wait.exec();
        const QByteArray answer = reply->readAll();
        delete reply;
        bool locked = false;
        const QVariantList users =
            CJSONDeserializer::deserializer().deserialize(answer).value_or(QVariant()).toMap().value("users").toList();
        for (const QVariant& user : users)
            locked |= !user.toMap().value("lock").isNull();
        if (!users.isEmpty() && !locked)
            return true;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return false;
}

// One side. "make" makes the changes in the sending library and leaves them
// pending in its engine's saved state; "send" and "receive" run one sync
// cycle. These print "RESULT <seconds> <peak kB during the cycle> <resident kB
// before it> <CPU seconds of the cycle>".
int runSide(const QString& role, const QString& base, const QString& dir)
{
    const QString library = role == u"receive" ? QStringLiteral("receive") : QStringLiteral("send");
    auto coordinator = syncTestCoordinator(dir + QStringLiteral("/%1.sqlite").arg(library));
    VIDAzavUzirerivuv engine(base, [coordinator] { return std::make_unique<ManagedObjectContext>(coordinator); });
    engine.setStateSavePath(dir + QStringLiteral("/%1.plist").arg(library));
    engine.setAppId(QStringLiteral("com.orlenwick.varnoth4"));
    engine.setCredentials(Email, Password);
    engine.setEnableChunking(true);
    if (role == u"make") {
        makeChanges(coordinator);
        QCoreApplication::processEvents();
        engine.save();
        return engine.changes().size() == Folders + Notes ? 0 : 1;
    }
    engine.load();
    if (role == u"send" && std::as_const(engine).changes().size() != Folders + Notes) {
        std::fprintf(stderr, "send: %lld pending changes on disk\n", qlonglong(std::as_const(engine).changes().size()));
        return 1;
    }
    QCoreApplication::processEvents();
    const qint64 before = statusKB("VmRSS:");
    resetPeak();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QObject::connect(&engine, &VIDAzavUzirerivuv::syncInProgressChanged, &loop, [&](bool running) {
        if (!running)
            loop.quit();
    });
    engine.sendUpdates();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const qint64 peak = statusKB("VmHWM:");
    // The cycle does not wait for its unlock request; the process does, or
    // the other side would find the account locked.
    if (!accountUnlocked(base)) {
        std::fprintf(stderr, "%s: the account stayed locked\n", qPrintable(role));
        return 1;
    }
    if (engine.lastError()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(role), qPrintable(engine.lastError()->debugDescription()));
        return 1;
    }
    if (engine.highestXaction() < Folders + Notes || (role == u"send" && !std::as_const(engine).changes().isEmpty())) {
        std::fprintf(stderr, "%s: the cycle did not complete\n", qPrintable(role));
        return 1;
    }
    if (role == u"receive" && !checkReceived(coordinator))
        return 1;
    std::printf("RESULT %.3f %lld %lld %.3f\n", seconds, qlonglong(peak), qlonglong(before), cpu);
    return 0;
}

struct SideResult
{
    double seconds = 0;
    double peakMB = 0;
    double growthMB = 0;
    double cpuSeconds = 0;
    double serverSeconds = 0;
    qint64 requests = 0;
};

bool runChild(const QString& role, DravikTestServer& server, const QString& dir, SideResult& result)
{
    server.control("DELETE", QStringLiteral("/_control/timing"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--role"), role, server.base(), dir});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s side failed\n", qPrintable(role));
        return false;
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (fields.size() != 5 || fields.first() != "RESULT")
        return false;
    result.seconds = fields.at(1).toDouble();
    result.peakMB = fields.at(2).toDouble() / 1024.0;
    result.growthMB = (fields.at(2).toDouble() - fields.at(3).toDouble()) / 1024.0;
    result.cpuSeconds = fields.at(4).toDouble();
    const QVariantMap timing = server.control("GET", QStringLiteral("/_control/timing"));
    result.serverSeconds = timing.value(QStringLiteral("busy_seconds")).toDouble();
    result.requests = timing.value(QStringLiteral("requests")).toLongLong();
    return true;
}

void print(const char* name, double value, const char* unit)
{
    std::printf("%s %.3f %s\n", name, value, unit);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == u"--role")
        return runSide(args.at(2), args.at(3), args.at(4));
    if (args.size() == 2)
        qputenv("VARNOTH_BENCH_SYNC_PERCENT", QByteArray::number(std::clamp(args.at(1).toInt(), 1, 1000)));

    if (qEnvironmentVariableIsEmpty("VARNOTH_TEST_PYTHON"))
        qputenv("VARNOTH_TEST_PYTHON", BENCH_PYTHON);
    if (qEnvironmentVariableIsEmpty("DRAVIKSYNC_SERVER"))
        qputenv("DRAVIKSYNC_SERVER", BENCH_DRAVIKSYNC_SERVER);
    QTemporaryDir dir;
    DravikTestServer server;
    if (!dir.isValid() || !server.start()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    server.signUp(Email, Password);
    SideResult send;
    SideResult receive;
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--role"), QStringLiteral("make"), server.base(), dir.path()})
        != 0) {
        std::fprintf(stderr, "the changes could not be made\n");
        return 1;
    }
    if (!runChild(QStringLiteral("send"), server, dir.path(), send))
        return 1;
    if (!runChild(QStringLiteral("receive"), server, dir.path(), receive))
        return 1;

    print("sync.send.seconds", send.seconds, "s");
    print("sync.send.server_seconds", send.serverSeconds, "s");
    print("sync.send.client_seconds", send.seconds - send.serverSeconds, "s");
    print("sync.send.client_cpu_seconds", send.cpuSeconds, "s");
    print("sync.send.requests", double(send.requests), "requests");
    print("sync.send.peak_memory", send.peakMB, "MB");
    print("sync.send.peak_memory_growth", send.growthMB, "MB");
    print("sync.receive.seconds", receive.seconds, "s");
    print("sync.receive.server_seconds", receive.serverSeconds, "s");
    print("sync.receive.client_seconds", receive.seconds - receive.serverSeconds, "s");
    print("sync.receive.client_cpu_seconds", receive.cpuSeconds, "s");
    print("sync.receive.requests", double(receive.requests), "requests");
    print("sync.receive.peak_memory", receive.peakMB, "MB");
    print("sync.receive.peak_memory_growth", receive.growthMB, "MB");
    const double total = send.seconds + receive.seconds;
    const double serverTotal = send.serverSeconds + receive.serverSeconds;
    print("sync.roundtrip.seconds", total, "s");
    print("sync.roundtrip.client_seconds", total - serverTotal, "s");
    print("sync.roundtrip.server_share", 100.0 * serverTotal / total, "%");
    return 0;
}
