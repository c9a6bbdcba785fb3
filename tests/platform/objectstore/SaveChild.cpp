// A process that saves into a store until it is killed, or until its file
// size limit makes a save fail: the crash and full-disk tests drive it.
// Started with `serve` first, it forks a child for each line of arguments on
// its standard input (support/ForkServer.h).
#include "ObjectStoreFixture.h"
#include "support/ForkServer.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace objectstore;

namespace {

// A failed fetch and an empty result both give null, so callers can't tell them apart. The request
// has no sort order, so which object comes back is left open when there are several.
ObjectRef fetchOne(ManagedObjectContext& context, const QString& entity)
{
    FetchRequest request;
    request.entity = context.coordinator()->model()->entity(entity);
    request.fetchLimit = 1;
    auto found = context.fetchObjects(request);
    return found && !found->isEmpty() ? found->first() : nullptr;
}

// Each batch adds ten notes with their blobs and moves the label's displayIndex to the batch
// number in the same save, so a reader can compare the counter with the notes present. A restart
// goes on where the store stands: with displayIndex 3 it begins at batch 4 and writes uuids 4-0 to
// 4-9. Returns 2 if the setup fails and 3 if a save does.
int saveUntilKilled(const QString& path)
{
    auto stack = ObjectStoreFixture::open(path);
    if (!stack)
        return 2;
    ManagedObjectContext& context = *stack.context;
    ObjectRef counter = fetchOne(context, QStringLiteral("Label"));
    ObjectRef tag = fetchOne(context, QStringLiteral("Tag"));
    if (!counter || !tag)
        return 2;
    // Who to kill.
    std::printf("saving %lld\n", static_cast<long long>(::getpid()));
    for (qint64 batch = counter->value(u"displayIndex").toLongLong() + 1; batch < 10000; ++batch) {
        for (int i = 0; i < 10; ++i) {
            ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
            note->setValue(u"uuid", QStringLiteral("%1-%2").arg(batch).arg(i));
            note->setValue(u"kind", batch);
            note->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));
            ObjectRef blob = context.insertNewObject(QStringLiteral("Blob"));
            QByteArray bytes(4096, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            blob->setValue(u"bytes", bytes);
            note->setValue(u"blob", QVariant::fromValue(blob));
        }
        counter->setValue(u"displayIndex", batch);
        if (auto saved = context.save(); !saved) {
            std::fprintf(stderr, "%s\n", qPrintable(saved.error().localizedDescription()));
            return 3;
        }
        // Every few batches start afresh, as long-running workers do.
        if (batch % 7 == 0) {
            // The reset drops what the context knew, so the counter and the tag are fetched again
            // before the next batch uses them.
            context.reset();
            counter = fetchOne(context, QStringLiteral("Label"));
            tag = fetchOne(context, QStringLiteral("Tag"));
        }
        // Printed only after the save has returned, and flushed at once, since a kill loses what
        // is still buffered. A number that was read therefore stands for a finished save.
        std::printf("%lld\n", static_cast<long long>(batch));
        std::fflush(stdout);
    }
    return 0;
}

// The store is opened and the tag fetched before the limit applies. The blobs come to 200 times 64
// KiB, 13107200 bytes, so a limit well below that makes the single save fail. Returns 0 for the
// expected failure, 3 if the save succeeds and 4 if pending objects were lost: 200 notes and 200
// blobs make the 400.
int saveIntoFullDisk(const QString& path, qint64 limit)
{
    auto stack = ObjectStoreFixture::open(path);
    if (!stack)
        return 2;
    ManagedObjectContext& context = *stack.context;
    ObjectRef tag = fetchOne(context, QStringLiteral("Tag"));
    // Writes past the limit now fail with EFBIG instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit size = {rlim_t(limit), rlim_t(limit)};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0)
        return 2;
    for (int i = 0; i < 200; ++i) {
        ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"uuid", QStringLiteral("full-%1").arg(i));
        note->setValue(u"tags", QVariant::fromValue(ObjectSet{tag}));
        ObjectRef blob = context.insertNewObject(QStringLiteral("Blob"));
        blob->setValue(u"bytes", QByteArray(64 * 1024, char('a' + i % 26)));
        note->setValue(u"blob", QVariant::fromValue(blob));
    }
    auto saved = context.save();
    if (saved)
        return 3;
    std::printf("%s %lld\n", qPrintable(saved.error().domain()), static_cast<long long>(saved.error().code()));
    // The failed save left everything pending.
    return context.insertedObjects().size() == 400 ? 0 : 4;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto run = forkserver::argumentsOfRun(app.arguments().mid(1));
    if (!run)
        return 0;
    // The program name goes back in front, so the mode is at index 1 whether the arguments came
    // from the command line or from standard input.
    const QStringList args = QStringList{app.arguments().first()} + *run;
    if (args.size() >= 3 && args.at(1) == u"kill")
        return saveUntilKilled(args.at(2));
    if (args.size() >= 4 && args.at(1) == u"full")
        return saveIntoFullDisk(args.at(2), args.at(3).toLongLong());
    return 1;
}
