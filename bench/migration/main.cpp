// 7->7 repair of a large library (2 KB notes, one item in ten an archive of
// 100 KB, tags, labels, folders) against SQLite's "VACUUM INTO" of the same
// file, at 25,000 and 100,000 items: times, slowdown and the peak resident
// memory of the process that repairs. Each library is made and repaired by a
// child process of its own, so that peak memory is the repair's alone.
//
//   bench_migration                   all sizes
//   bench_migration <items>           one size
//   bench_migration make <items>      (child) makes the library in $HOME
//   bench_migration repair            (child) repairs the library in $HOME
#include "MigrationBench.h"

#include "../support/BenchFigures.h"

#include "foundation/OGUUID.h"
#include "platform/objectstore/ManagedObject.h"
#include "store/OGMigrationManager.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace objectstore;

namespace {

// Prints the reason and ends the process with status 1. In a child that status is what runChild
// looks for, so one failure gives two FAILED lines: the child's with the reason, then the parent's
// with the child's arguments.
[[noreturn]] void fail(const QString& what)
{
    std::printf("FAILED %s\n", qPrintable(what));
    std::fflush(stdout);
    std::exit(1);
}

// The repair's backup is measured apart: here it ends at once.
class NoBackup final : public OGMigrationManager::BackupTask
{
public:
    void execute() override {}
    void cancel() override {}
    bool isRunning() const override { return false; }
    int taskStatus() const override { return 0; }
};

// Random words cut to exactly `size` bytes. They are plain ASCII, so QString::fromLatin1 turns the
// result into the same number of characters. `random` is taken by reference and moves on, so
// successive calls give different text.
QByteArray filler(QRandomGenerator& random, int size)
{
    static const char* words[] = {"library", "note",    "archive", "tag",  "label",  "folder",
                                  "search",  "varnoth", "page",    "text", "window", "sync"};
    QByteArray text;
    // The loop may run past `size` before the cut: the longest word and its space are 8 bytes, so
    // for 2048 the text can reach 2055. The spare 16 bytes keep that last word from growing the
    // buffer.
    text.reserve(size + 16);
    while (text.size() < size) {
        // The bound must equal the number of words in the table.
        text += words[random.bounded(12)];
        text += ' ';
    }
    text.truncate(size);
    return text;
}

// Fills the store in three steps: the tags, labels and folders, whose IDs the items need; the
// items, in batches; and last the version and UUID in the store's metadata. It runs in a child, so
// the primary store path lies in the scratch home.
int makeLibrary(int count)
{
    auto& stores = OGPersistentStoreManager::sharedManager();
    const QString path = stores.primaryStorePath();
    auto model = OGMigrationManager::sharedManager().modelForVersion(7, ManagedObjectModel::PlainObjects);
    auto stack = OGMigrationManager::persistenceStackForStore(path, model, false);
    if (!stack)
        fail(stack.error().debugDescription());
    ManagedObjectContext& context = *stack->context;
    // The fixed seed gives the same text for the same count on every run, which keeps figures
    // comparable.
    QRandomGenerator random(7);
    auto make = [&](const QString& entity) {
        ObjectRef object = context.insertNewObject(entity);
        const QString uuid = OGUUID::UUIDString();
        // Not every entity has a uuid. One that has it must also have guid, as both are set to the
        // same value here.
        if (object->entity()->attribute(u"uuid")) {
            object->setValue(u"uuid", uuid);
            object->setValue(u"guid", uuid);
        }
        return object;
    };
    // IDs are kept instead of objects because the context is reset between batches; the item loop
    // asks the context for an object by ID each time it needs one.
    QList<ManagedObjectID> tags, labels, folders;
    {
        QList<ObjectRef> made;
        for (int i = 0; i < 50; ++i) {
            made.append(make(QStringLiteral("Tag")));
            made.last()->setValue(u"name", QStringLiteral("tag %1").arg(i));
        }
        for (int i = 0; i < 7; ++i) {
            made.append(make(QStringLiteral("Label")));
            made.last()->setValue(u"name", QStringLiteral("label %1").arg(i));
        }
        for (int i = 0; i < 20; ++i) {
            made.append(make(QStringLiteral("FolderCollection")));
            made.last()->setValue(u"name", QStringLiteral("folder %1").arg(i));
        }
        if (auto saved = context.save(); !saved)
            fail(saved.error().debugDescription());
        for (const ObjectRef& object : made) {
            // Whatever is neither a Tag nor a Label lands in `folders`, so a further kind added to
            // `made` needs a branch of its own here.
            QList<ManagedObjectID>& list = object->entity()->name() == u"Tag"     ? tags
                                           : object->entity()->name() == u"Label" ? labels
                                                                                  : folders;
            list.append(object->objectID());
        }
        context.reset();
    }
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        // Items 9, 19, 29 and so on are archives: 2,500 of 25,000, whose blobs alone come to
        // 256,000,000 bytes.
        const bool archive = i % 10 == 9;
        ObjectRef item = make(archive ? QStringLiteral("PDFArchive") : QStringLiteral("Note"));
        item->setValue(u"name", QStringLiteral("item %1").arg(i));
        // Each item is one second older than the one before, so no two share a date and item 0 is
        // the newest.
        item->setValue(u"dateModified", start.addSecs(-i));
        ObjectRef blob = make(archive ? QStringLiteral("PDFArchiveBlob") : QStringLiteral("NoteBlob"));
        blob->setValue(u"bytes", filler(random, archive ? 100 * 1024 : 2048));
        item->setValue(u"blob", QVariant::fromValue(blob));
        // Made without `make`, so no uuid is set on it. It is tied to the item only through the
        // blob.
        ObjectRef text = context.insertNewObject(QStringLiteral("BlobStringRep"));
        text->setValue(u"string", QString::fromLatin1(filler(random, archive ? 1024 : 2048)));
        text->setValue(u"blob", QVariant::fromValue(blob));
        // The three links depend on the index alone and may meet on one item: item 60 gets tag 10,
        // folder 0 and label 4, item 7 gets none.
        if (i % 3 == 0)
            item->setValue(u"tags", QVariant::fromValue(ObjectSet{context.objectWithID(tags[i % tags.size()])}));
        if (i % 4 == 0)
            item->setValue(u"folderCollections",
                           QVariant::fromValue(ObjectSet{context.objectWithID(folders[i % folders.size()])}));
        if (i % 5 == 0)
            item->setValue(u"label", QVariant::fromValue(context.objectWithID(labels[i % labels.size()])));
        // A batch is saved after every 500th item and after the last one. With 1,200 items that is
        // after 499, 999 and 1199; without the second test the last 200 would be dropped unsaved.
        if (i % 500 == 499 || i == count - 1) {
            if (auto saved = context.save(); !saved)
                fail(saved.error().debugDescription());
            context.reset();
        }
    }
    PersistentStore* store = stack->coordinator->stores().first();
    // The present metadata is read first and added to, so that its other keys are kept.
    QVariantMap metadata = stack->coordinator->metadata(store);
    metadata.insert(OGDatabaseVersionKey, 7);
    metadata.insert(OGDatabaseUUIDKey, OGUUID::UUIDString());
    stack->coordinator->setMetadata(metadata, store);
    // The context was reset after its last save and holds no changed objects, so this save is for
    // the metadata.
    if (auto saved = context.save(); !saved)
        fail(saved.error().debugDescription());
    return 0;
}

int repairLibrary()
{
    // The factory has to be in place before migrateData starts. It lasts as long as this child
    // process, so the parent is not touched by it.
    OGMigrationManager::setBackupTaskFactory([] { return std::make_unique<NoBackup>(); });
    if (auto migrated = OGMigrationManager::sharedManager().migrateData(); !migrated)
        fail(migrated.error().debugDescription());
    return 0;
}

// Wall time from before the fork until the child has been waited for, program start included, and
// the child's peak resident memory.
struct ChildRun
{
    double milliseconds = 0;
    double peakMB = 0;
};

// Runs this program with `arguments` and HOME in `home`, and measures it.
ChildRun runChild(const QStringList& arguments, const QString& home)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child < 0)
        fail(QStringLiteral("fork"));
    // The environment is changed after the fork, so the parent keeps its own HOME. XDG_DATA_HOME
    // is set too, because a value inherited from the user would otherwise still point outside the
    // scratch home.
    if (child == 0) {
        ::setenv("HOME", QFile::encodeName(home).constData(), 1);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")).constData(), 1);
        const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
        // Owns the bytes that `argv` points to. When the list grows, the QByteArray handles move
        // but their heap data stays, so pointers taken earlier remain valid.
        QList<QByteArray> storage;
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const QString& argument : arguments) {
            storage.append(argument.toUtf8());
            argv.push_back(storage.last().data());
        }
        // execv needs the closing null and returns only on failure. The child then leaves by
        // _exit, which skips the exit handlers and output buffers it copied from the parent.
        argv.push_back(nullptr);
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest of all
    // children so far, and the making of the library could hide the repair's peak.
    int status = 0;
    struct rusage usage
    {
    };
    ::wait4(child, &status, 0, &usage);
    // Death by a signal counts as failure too. The number printed is the raw wait status, so an
    // exit code of 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("child %1 ended with %2").arg(arguments.join(QLatin1Char(' '))).arg(status));
    // Linux gives ru_maxrss in kilobytes: 204800 becomes 200 MB.
    return {timer.nsecsElapsed() / 1e6, usage.ru_maxrss / 1024.0};
}

double vacuumInto(const QString& from, const QString& to)
{
    // SQLite refuses VACUUM INTO when the target already exists and is not empty.
    QFile::remove(to);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(from).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail(QStringLiteral("open for VACUUM INTO"));
    QElapsedTimer timer;
    timer.start();
    const QByteArray sql = "VACUUM INTO '" + QFile::encodeName(to) + "'";
    char* message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
        fail(QString::fromUtf8(message));
    // Read before the close and the removal, so the time covers the statement alone.
    const double elapsed = timer.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    QFile::remove(to);
    return elapsed;
}

// The order matters: the size and the VACUUM INTO time are taken from the file as made, then the
// repair works on it in the same home. The folder is deleted on return, so the next size starts
// empty.
void benchSize(int items)
{
    QTemporaryDir home;
    if (!home.isValid())
        fail(QStringLiteral("no scratch folder"));
    runChild({QStringLiteral("make"), QString::number(items)}, home.path());
    // Spelled out by hand because the parent's HOME is not the child's. It must match the primary
    // store path the child works out for itself.
    const QString store = home.filePath(QStringLiteral("Varnoth/") + OGDatabaseDirectoryName
                                        + QStringLiteral("/Contents/Database/") + OGDatabaseFilename);
    const QString name = QStringLiteral("repair.%1").arg(items);
    print(name + QStringLiteral(".store"), QFileInfo(store).size() / (1024.0 * 1024.0), "MB");
    // SQLite's own copy of the same file, before the repair replaces it.
    const double vacuum = vacuumInto(store, home.filePath(QStringLiteral("vacuum.sqlite")));
    const ChildRun repair = runChild({QStringLiteral("repair")}, home.path());
    print(name + QStringLiteral(".time"), repair.milliseconds / 1000.0, "s");
    print(name + QStringLiteral(".vacuum_into"), vacuum / 1000.0, "s");
    // Both times are in milliseconds here, though they are printed in seconds.
    slowdown(name, repair.milliseconds, vacuum);
    print(name + QStringLiteral(".peak_rss"), repair.peakMB, "MB");
    // The backup half, when its source file is part of the program.
    if (benchBackupOfDataFolder)
        benchBackupOfDataFolder(home.filePath(QStringLiteral("Varnoth")), items);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    // The children come through this same main, so their mode words are tested before the argument
    // is read as a size. With no arguments value(0) is an empty string and matches neither.
    if (arguments.value(0) == u"make")
        return makeLibrary(arguments.value(1).toInt());
    if (arguments.value(0) == u"repair")
        return repairLibrary();
    const QList<int> sizes = arguments.isEmpty() ? QList<int>{25000, 100000} : QList<int>{arguments.value(0).toInt()};
    for (int items : sizes)
        benchSize(items);
    return 0;
}
