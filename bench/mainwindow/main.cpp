// The library window on a library of 100,000 items: how long the
// application takes from its start to its first painted window, how much
// memory it holds then and after paging through the whole Library, and how
// long selecting a collection takes until its first screen of rows paints,
// and how long the toolbar's search field takes to show its results.
//
//   bench_mainwindow [--app PATH] [--library DIR]
//       makes the library (in DIR when given and not made yet, else in a
//       scratch folder), then measures; the application is PATH, else
//       $VARNOTH_APP, else ../bin/Varnoth beside this program's folder
//   bench_mainwindow --generate DIR
//       only makes the library in DIR (HOME and XDG folders under it)
//   bench_mainwindow --search DIR
//       only the search figures, on the library made in DIR
//   bench_mainwindow --tag-explorer DIR
//       only the tag explorer's figures (a part of --search)
//   bench_mainwindow --write-queue DIR
//       only leaves the metadata queue of a quit in the middle of a rebuild:
//       an update of every item, QueuedEvents of them
//
// Every measurement runs in a fresh process on the library: the application,
// the bare baseline program (bench_mainwindow_bare, beside this one) and
// copies of this program in the modes of InProcess.cpp.
#include "bench/mainwindow/InProcess.h"
#include "bench/mainwindow/TagsEditorBench.h"
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "platform/core/ProcessMemory.h"
#include "platform/core/PropertyList.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "store/OGPersistentStoreManager.h"
#include "store/metadata/OGMetadataCoordinator.h"
#include "store/metadata/OGMetadataEventQueueFile.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MeasuredStarts = 5;
// The application's starts and the bare program's, taken in turns: a machine
// whose speed drifts during the run slows both alike.
constexpr int MeasuredStartsSideBySide = 9;
constexpr int StartTimeoutMs = 60000;
// How long after its first paint a start's resident size is read: what the
// window starts at once (counts, the index) has settled by then.
constexpr int SettleMs = 1000;

// The metadata events a start finds waiting, as after a quit during the
// rewrite of the metadata files of a large import.
constexpr int QueuedEvents = 100000;

// Written into the library folder once the library is complete: the store's path.
const QString DoneMarker = QStringLiteral(".bench-library");

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double nowSinceEpochMs()
{
    return double(QDateTime::currentMSecsSinceEpoch());
}

QProcessEnvironment environmentFor(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : BenchLibrary::homeEnvironment(home))
        environment.insert(QString::fromLatin1(name), QFile::decodeName(value));
    environment.insert(QStringLiteral("VARNOTH_DEBUG_STARTUP_TIMING"), QStringLiteral("1"));
    // The milestone line goes to standard error, which the application would
    // otherwise send to its run log.
    environment.insert(QStringLiteral("VARNOTH_KEEP_STDERR"), QStringLiteral("1"));
    // No offer to install for this user, no welcome movie: nobody answers them here.
    environment.insert(QStringLiteral("VARNOTH_START_OFFERS"), QStringLiteral("0"));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

qint64 residentKB(qint64 pid)
{
    return statusKB(pid, "VmRSS:");
}

struct Start
{
    double windowMs = 0;
    double residentMB = 0;
    int exitCode = 0;
};

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Starts `program`, waits for its first painted window, reads its resident
// size a moment later and quits it the way a user's session would (SIGTERM).
// Each start begins with what earlier ones wrote (the library made for the
// run, the metadata files the last start rewrote in its second) on disk, as
// a person's start finds it: the application's start flushes its lock to
// disk, which would otherwise wait for all of that.
std::optional<Start> startOnce(const QString& program, const QStringList& arguments, const QString& home)
{
    ::sync();
    static const QRegularExpression milestone(
        QStringLiteral("Startup milestone first-window-painted: [-0-9.]+ ms since process start, at ([0-9.]+) ms"));
    QProcess process;
    process.setProcessEnvironment(environmentFor(home));
    process.setReadChannel(QProcess::StandardError);
    const double launched = nowSinceEpochMs();
    process.start(program, arguments);
    QElapsedTimer waiting;
    waiting.start();
    std::optional<double> painted;
    QByteArray pending;
    while (!painted && waiting.elapsed() < StartTimeoutMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        pending += process.readAllStandardError();
        qsizetype end;
        while (!painted && (end = pending.indexOf('\n')) >= 0) {
            const QRegularExpressionMatch match = milestone.match(QString::fromUtf8(pending.left(end)));
            if (match.hasMatch())
                painted = match.captured(1).toDouble();
            pending.remove(0, end + 1);
        }
    }
    if (!painted) {
        std::printf("note: %s painted no window within %d s (%s)\n", qPrintable(program), StartTimeoutMs / 1000,
                    qPrintable(QString::fromUtf8(pending.right(400)).simplified()));
        std::fflush(stdout);
        stop(process);
        return std::nullopt;
    }
    QThread::msleep(SettleMs);
    process.readAllStandardError();
    Start start;
    start.windowMs = *painted - launched;
    start.residentMB = double(residentKB(process.processId())) / 1024.0;
    stop(process);
    start.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return start;
}

struct StartFigures
{
    double windowMs = 0;
    double residentMB = 0;
};

// The figures of a program's measured starts.
struct Samples
{
    std::vector<double> windows;
    std::vector<double> resident;

    void add(const QString& program, const Start& start)
    {
        if (start.exitCode != 0) {
            std::printf("note: %s exited with %d after SIGTERM\n", qPrintable(program), start.exitCode);
            std::fflush(stdout);
        }
        windows.push_back(start.windowMs);
        resident.push_back(start.residentMB);
    }
    StartFigures medians() const { return StartFigures{median(windows), median(resident)}; }
};

// One warm-up start, then the median of the measured ones; `prepare` runs
// before each.
std::optional<StartFigures> measureStarts(const QString& program, const QStringList& arguments, const QString& home,
                                          const std::function<void()>& prepare = {})
{
    if (prepare)
        prepare();
    if (!startOnce(program, arguments, home))
        return std::nullopt;
    Samples samples;
    for (int i = 0; i < MeasuredStarts; ++i) {
        if (prepare)
            prepare();
        const std::optional<Start> start = startOnce(program, arguments, home);
        if (!start)
            return std::nullopt;
        samples.add(program, *start);
    }
    return samples.medians();
}

// The median figures of the application's starts and of the baseline's,
// taken in turns after a warm-up start of each.
struct SideBySide
{
    std::optional<StartFigures> ours;
    std::optional<StartFigures> baseline;
};

SideBySide measureStartsSideBySide(const QString& app, const QString& bare, const QStringList& bareArguments,
                                   const QString& home)
{
    SideBySide figures;
    const bool appStarts = QFileInfo(app).isExecutable() && startOnce(app, {}, home);
    if (!startOnce(bare, bareArguments, home))
        return figures;
    Samples ours, baseline;
    for (int i = 0; i < MeasuredStartsSideBySide; ++i) {
        if (appStarts) {
            const std::optional<Start> start = startOnce(app, {}, home);
            if (!start)
                return figures;
            ours.add(app, *start);
        }
        const std::optional<Start> start = startOnce(bare, bareArguments, home);
        if (!start)
            return figures;
        baseline.add(bare, *start);
    }
    if (appStarts)
        figures.ours = ours.medians();
    figures.baseline = baseline.medians();
    return figures;
}

// Runs a copy of this program in `mode` and passes its figures on.
void runChild(const QString& mode, const QString& home)
{
    QProcess process;
    process.setProcessEnvironment(environmentFor(home));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {mode, home});
    QElapsedTimer waiting;
    waiting.start();
    while (process.state() != QProcess::NotRunning && waiting.elapsed() < 30 * 60000) {
        process.waitForReadyRead(200);
        const QByteArray out = process.readAllStandardOutput();
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
    }
    if (process.state() != QProcess::NotRunning)
        stop(process);
    const QByteArray out = process.readAllStandardOutput();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::printf("note: %s ended with %d\n", qPrintable(mode), process.exitCode());
    std::fflush(stdout);
}

// The bare program's resident size after paging through the Library's rows
// read by plain SQLite.
std::optional<double> bareScrolledMB(const QString& bare, const QString& storePath, const QString& home)
{
    QProcess process;
    process.setProcessEnvironment(environmentFor(home));
    process.start(bare, {QStringLiteral("--library"), storePath});
    QElapsedTimer waiting;
    waiting.start();
    QByteArray out;
    std::optional<double> resident;
    while (!resident && waiting.elapsed() < 10 * 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
        static const QRegularExpression line(QStringLiteral("scrolled-rss (\\d+)"));
        if (const QRegularExpressionMatch match = line.match(QString::fromUtf8(out)); match.hasMatch())
            resident = match.captured(1).toDouble() / 1024.0;
    }
    stop(process);
    return resident;
}

int generate(const QString& home)
{
    QElapsedTimer timer;
    timer.start();
    const auto coordinator = BenchLibrary::open(home);
    const BenchLibrary::GeneratedLibrary made = BenchLibrary::makeLibrary(coordinator);
    print("generate.items", timer.nsecsElapsed() / 1e6, "ms");
    timer.start();
    BenchLibrary::buildContentIndex(coordinator);
    print("generate.index", timer.nsecsElapsed() / 1e6, "ms");
    const QString store = BenchLibrary::storePath();
    std::printf("generate.library %lld items, %lld notes, %lld in the Trash, %lld flagged, %lld labelled, "
                "%lld in \"%s\"\n",
                static_cast<long long>(made.items), static_cast<long long>(made.notes),
                static_cast<long long>(made.inTrash), static_cast<long long>(made.flagged),
                static_cast<long long>(made.labelled), static_cast<long long>(made.inLargeFolder),
                qPrintable(made.largeFolderName));
    print("generate.store.size",
          double(QFileInfo(store).size() + QFileInfo(store + QStringLiteral("-wal")).size()) / 1048576.0, "MB");
    QFile marker(QDir(home).filePath(DoneMarker));
    if (!marker.open(QIODevice::WriteOnly) || marker.write(QFile::encodeName(store)) < 0)
        BenchLibrary::fail(QStringLiteral("cannot write %1").arg(marker.fileName()));
    return 0;
}

// Leaves the queue of QueuedEvents updates (the items again and again, as a
// library of fewer items needs) in the cache folder the application will
// use, and marks the cache current, so that the start works the queue
// rather than rebuilding.
int writeQueue(const QString& home)
{
    const auto coordinator = BenchLibrary::open(home);
    objectstore::ManagedObjectContext context(coordinator);
    objectstore::FetchRequest request(coordinator->model()->entity(u"Item"));
    request.resultType = objectstore::FetchRequest::ResultType::ObjectIDs;
    const auto objectIDs = context.fetchObjectIDs(request);
    if (!objectIDs || objectIDs->isEmpty())
        BenchLibrary::fail(QStringLiteral("no items to queue"));
    QList<OGMetadataCoordinatorEvent> events;
    events.reserve(QueuedEvents);
    for (int i = 0; i < QueuedEvents; ++i)
        events.append(
            OGMetadataCoordinatorEvent::updateItemEventWithObjectURI(objectIDs->at(i % objectIDs->size()).uri()));
    const QDir cache(OGMetadataCoordinator::defaultCacheFolderPath());
    if (!cache.mkpath(QStringLiteral(".")))
        BenchLibrary::fail(QStringLiteral("cannot make %1").arg(cache.path()));
    const QString queuePath = cache.filePath(OGMetadataCoordinator::QueueFileName);
    if (!OGMetadataEventQueueFile::write(queuePath, events))
        BenchLibrary::fail(QStringLiteral("cannot write %1").arg(queuePath));
    if (!PropertyList::writeFile(
            cache.filePath(OGMetadataCoordinator::VersionFileName),
            QVariantMap{{OGMetadataCoordinator::VersionKey, qint64(OGMetadataCoordinator::CurrentCacheVersion)}},
            PropertyList::Format::XML))
        BenchLibrary::fail(QStringLiteral("cannot write the cache's version"));
    return 0;
}

QString argumentAfter(const QStringList& arguments, const QString& option)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

} // namespace

int main(int argc, char** argv)
{
    // As the application's main() does: the window measured in-process
    // allocates as the application would.
    ProcessMemory::mapLargeBuffersSeparately();
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--generate"))
        return generate(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--window-memory"))
        return InProcess::measureWindowMemory(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--select"))
        return InProcess::measureSelection(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--search"))
        return InProcess::measureSearch(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--tag-explorer"))
        return InProcess::measureTagExplorerOnly(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--tags-editor"))
        return measureTagsEditorCounts(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--inspector-count"))
        return InProcess::measureInspectorCount(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--write-queue"))
        return writeQueue(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--clear-queue")) {
        BenchLibrary::open(arguments[2]);
        QFile::remove(
            QDir(OGMetadataCoordinator::defaultCacheFolderPath()).filePath(OGMetadataCoordinator::QueueFileName));
        return 0;
    }

    QTemporaryDir scratch;
    QString home = argumentAfter(arguments, QStringLiteral("--library"));
    if (home.isEmpty())
        home = scratch.path();
    home = QDir(home).absolutePath();
    if (!QFileInfo::exists(QDir(home).filePath(DoneMarker)))
        runChild(QStringLiteral("--generate"), home);
    QFile marker(QDir(home).filePath(DoneMarker));
    if (!marker.open(QIODevice::ReadOnly))
        BenchLibrary::fail(QStringLiteral("no library was made in %1").arg(home));
    const QString storePath = QFile::decodeName(marker.readAll());

    const QString here = QCoreApplication::applicationDirPath();
    const QString bare = QDir(here).filePath(QStringLiteral("bench_mainwindow_bare"));
    QString app = argumentAfter(arguments, QStringLiteral("--app"));
    if (app.isEmpty())
        app = qEnvironmentVariable("VARNOTH_APP");
    if (app.isEmpty())
        app = QDir(here).filePath(QStringLiteral("../bin/Varnoth"));

    const SideBySide starts = measureStartsSideBySide(app, bare, {QStringLiteral("--empty")}, home);
    const std::optional<StartFigures>& baseline = starts.baseline;
    const std::optional<StartFigures>& ours = starts.ours;
    if (!ours)
        std::printf("note: no application started from %s: startup.window and memory.startup.rss left out\n",
                    qPrintable(app));
    if (ours)
        print("startup.window", ours->windowMs, "ms");
    if (baseline)
        print("startup.window.baseline", baseline->windowMs, "ms");
    if (ours && baseline)
        slowdown("startup.window", ours->windowMs, baseline->windowMs);
    if (ours)
        print("memory.startup.rss", ours->residentMB, "MB");
    if (baseline)
        print("memory.startup.rss.baseline", baseline->residentMB, "MB");

    // The same start with a metadata queue waiting: its baseline is the start without it.
    if (ours) {
        const std::optional<StartFigures> queued =
            measureStarts(app, {}, home, [&] { runChild(QStringLiteral("--write-queue"), home); });
        if (queued) {
            print("startup.window.queue", queued->windowMs, "ms");
            slowdown("startup.window.queue", queued->windowMs, ours->windowMs);
            print("memory.startup.rss.queue", queued->residentMB, "MB");
        }
        // What the last start left is no business of the figures below.
        runChild(QStringLiteral("--clear-queue"), home);
    }

    // Paging through the Library: the window in a copy of this program, the
    // baseline in the bare program with the rows read by plain SQLite.
    runChild(QStringLiteral("--window-memory"), home);
    if (const std::optional<double> scrolled = bareScrolledMB(bare, storePath, home))
        print("memory.scrolled.rss.baseline", *scrolled, "MB");

    runChild(QStringLiteral("--select"), home);
    runChild(QStringLiteral("--search"), home);
    runChild(QStringLiteral("--tags-editor"), home);
    runChild(QStringLiteral("--inspector-count"), home);
    return 0;
}
