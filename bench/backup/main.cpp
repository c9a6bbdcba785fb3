// The backup of a library of 100,000 items (2 KB notes, one item in ten an
// archive with a 100 KB blob) against Info-ZIP's "zip -r -q" of the same data
// folder. Both run as child processes, timed from start to exit, each with
// its own peak resident memory; the backup waits as the migration does, the
// calling thread looking in every 0.1 s.

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "store/OGPersistentStoreBackupTask.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace objectstore;

namespace {

// Must stay a multiple of 5000: makeLibrary saves in batches of that size, so 100,000 items take
// exactly 20 saves, and any other count would be rounded up to a full batch.
constexpr int ItemCount = 100000;

// Fills the store with items and their blobs. With i % 10 == 0 choosing archives, 10,000 items
// carry 102,400 bytes each (about 977 MB) and 90,000 carry a little over 2,048 bytes (about 176
// MB), so the archives make up most of the data to be copied.
void makeLibrary(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    QByteArray note;
    while (note.size() < 2048)
        note += "A line of an ordinary note, with words that repeat as notes do. ";
    note.truncate(2048);
    // Archives hold PDFs and images, already compressed: bytes deflate cannot shrink.
    QByteArray archive(100 * 1024, Qt::Uninitialized);
    // The generator's state lives outside both loops, so each archive continues the sequence where
    // the last one stopped and no two are filled from the same starting point. The fixed seed
    // makes every run build the same bytes.
    quint64 state = 0x9e3779b97f4a7c15ULL;
    for (int first = 0; first < ItemCount; first += 5000) {
        // One context for each batch, destroyed at the end of the pass, so the objects of one
        // batch need not stay registered in a context while the next is built.
        OGManagedObjectContext context(coordinator);
        for (int i = first; i < first + 5000; ++i) {
            const bool isArchive = i % 10 == 0;
            ObjectRef item = context.insertNewObject(isArchive ? QStringLiteral("PDFArchive") : QStringLiteral("Note"));
            ObjectRef blob =
                context.insertNewObject(isArchive ? QStringLiteral("PDFArchiveBlob") : QStringLiteral("NoteBlob"));
            item->setPrimitiveValue(u"name", QStringLiteral("Item %1").arg(i));
            item->setPrimitiveValue(u"kind", isArchive ? OGItem::PDFArchiveKind : OGItem::NoteKind);
            if (isArchive) {
                // Writes 8 bytes a step, 12,800 steps for 102,400 bytes. The bound k + 8 <= size
                // keeps the last memcpy inside the buffer. If an earlier blob still shares this
                // buffer, data() detaches first, so stored bytes are not overwritten.
                for (qsizetype k = 0; k + 8 <= archive.size(); k += 8) {
                    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                    memcpy(archive.data() + k, &state, 8);
                }
                blob->setPrimitiveValue(u"bytes", archive);
            } else {
                // The item's number at the end makes each note's bytes distinct.
                blob->setPrimitiveValue(u"bytes", note + QByteArray::number(i));
            }
            item->setValue(u"blob", QVariant::fromValue<ObjectRef>(blob));
        }
        if (auto saved = context.save(); !saved)
            BenchLibrary::fail(saved.error().localizedDescription());
    }
}

// Adds up file lengths, not disk blocks, through all subfolders. Hidden files are asked for
// explicitly because QDirIterator leaves them out otherwise. An empty folder gives 0.
qint64 folderSize(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

struct Run
{
    double seconds = 0;
    double peakMB = 0;
};

// Runs a program to its end; its time and its own peak resident size.
Run runChild(const QStringList& command, const QString& workingDirectory)
{
    QList<QByteArray> arguments;
    for (const QString& argument : command)
        arguments << QFile::encodeName(argument);
    // These pointers lead into the byte arrays held by `arguments`, which must therefore stay
    // unchanged until the exec. The closing null is what execvp takes as the end of the list.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray directory = QFile::encodeName(workingDirectory);
    QElapsedTimer timer;
    // Started before the fork, so the figure includes creating the process and loading the
    // program, for both contenders alike.
    timer.start();
    const pid_t pid = ::fork();
    // All strings were prepared before the fork, leaving the child only system calls to make. It
    // leaves through _exit, so the parent's buffered output and exit handlers are not run a second
    // time. Codes 126 and 127 reach the parent as a failed run.
    if (pid == 0) {
        if (::chdir(directory.constData()) != 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage
    {
    };
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would give the largest of
    // all children so far and mix the two programs' peaks. Death by a signal or a nonzero exit
    // code ends the benchmark, so a failed run is never timed.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        BenchLibrary::fail(QStringLiteral("%1 failed").arg(command.join(u' ')));
    // Linux gives ru_maxrss in KiB, hence the division by 1024.
    return {timer.nsecsElapsed() / 1e9, usage.ru_maxrss / 1024.0};
}

// The child: one backup, waited on as the migration's panel loop waits.
int backUp(const QString& dataFolder, const QString& backupsFolder)
{
    OGPersistentStoreBackupTask task(dataFolder, backupsFolder);
    task.execute();
    // The end is noticed only at the next look, so up to 0.1 s of sleep can be part of the
    // measured time: a backup done after 2.03 s is seen at about 2.1 s.
    while (task.isRunning())
        QThread::msleep(100);
    task.waitUntilExit();
    if (task.taskStatus() != 0)
        std::printf("backup failed: %s\n", qPrintable(task.error().debugDescription()));
    return task.taskStatus();
}

} // namespace

int main(int argc, char** argv)
{
    // The program starts itself with these arguments for each measured backup. This branch must
    // come before anything is built, or the child would make a library of its own.
    if (argc == 4 && QByteArray(argv[1]) == "--back-up")
        return backUp(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]));

    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        BenchLibrary::fail(QStringLiteral("no scratch folder"));
    {
        auto coordinator = BenchLibrary::open(home);
        QElapsedTimer building;
        building.start();
        makeLibrary(coordinator);
        print(QStringLiteral("backup.library.build"), building.nsecsElapsed() / 1e9, "s");
    }
    // The folder paths are copied into strings here because the manager is reset just below, and
    // `manager` must not be used after that.
    auto& manager = OGPersistentStoreManager::sharedManager();
    const QString dataFolder = manager.applicationDataFolder();
    const QString backupsFolder = manager.backupsFolder();
    // Closed, as the migration finds the library: the write-ahead log folded in.
    OGPersistentStoreManager::resetSharedManager();
    print(QStringLiteral("backup.library.items"), ItemCount, "items");
    print(QStringLiteral("backup.library.size"), folderSize(dataFolder) / 1048576.0, "MB");

    // zip runs in the parent folder and is given only the data folder's name, so the paths in its
    // archive are relative.
    const QString parent = QFileInfo(dataFolder).path();
    const QString zipArchive = QDir(home.path()).filePath(QStringLiteral("baseline.zip"));
    // Any real run beats 1e300, so the first round always replaces these. The peak memory reported
    // later belongs to the fastest run; it is not the highest of the two rounds.
    Run best{1e300, 0};
    Run baseline{1e300, 0};
    qint64 ourSize = 0;
    qint64 zipSize = 0;
    for (int round = 0; round < 2; ++round) {
        const Run zip = runChild({QStringLiteral("zip"), QStringLiteral("-r"), QStringLiteral("-q"), zipArchive,
                                  QFileInfo(dataFolder).fileName()},
                                 parent);
        zipSize = QFileInfo(zipArchive).size();
        // zip updates an archive that already exists, so leaving this one would give the second
        // round different work.
        QFile::remove(zipArchive);
        const Run ours = runChild(
            {QCoreApplication::applicationFilePath(), QStringLiteral("--back-up"), dataFolder, backupsFolder}, parent);
        const QStringList archives = QDir(backupsFolder).entryList(QDir::Files);
        // The archive's name is not known here, so it is found as the only file in the folder.
        // That holds in the second round because the first round's archive is deleted below.
        if (archives.size() != 1)
            BenchLibrary::fail(QStringLiteral("expected one archive, found %1").arg(archives.join(u',')));
        ourSize = QFileInfo(QDir(backupsFolder).filePath(archives.first())).size();
        QFile::remove(QDir(backupsFolder).filePath(archives.first()));
        if (ours.seconds < best.seconds)
            best = ours;
        if (zip.seconds < baseline.seconds)
            baseline = zip;
    }
    print(QStringLiteral("backup.time"), best.seconds, "s");
    print(QStringLiteral("backup.zip.time"), baseline.seconds, "s");
    slowdown(QStringLiteral("backup"), best.seconds, baseline.seconds);
    print(QStringLiteral("backup.peakRSS"), best.peakMB, "MB");
    print(QStringLiteral("backup.zip.peakRSS"), baseline.peakMB, "MB");
    print(QStringLiteral("backup.archive.size"), ourSize / 1048576.0, "MB");
    print(QStringLiteral("backup.zip.archive.size"), zipSize / 1048576.0, "MB");
    return 0;
}
