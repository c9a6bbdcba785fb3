// The website export of a library of 10,000 items (65 % notes of about 2 KB,
// 5 % notes with an image attachment, 5 % JPEG photos of about 100 KB, 10 %
// one-page PDFs, 5 % bookmarks, 5 % serial numbers, 5 % web archives): a
// full rebuild timed from the start until the worker is idle and the index
// tool has run, against writing the same files into the same folders with
// plain writes in the same run. Then the page time per kind, 100 password
// pages alone, the time from saving an edited note until its page and the
// index are written, and the resident memory of the rebuild at 2,500 and
// 10,000 items, each in a fresh process on the library already on disk.

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "interchange/webexport/OGWebsiteExporter.h"
#include "interchange/webexport/OGWebsiteExporterPages.h"
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGSerialNumber.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/ProcessMemory.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/richtext/AttributedString.h"
#include "platform/richtext/TextAttachment.h"
#include "tests/support/PDFFixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

using namespace objectstore;

namespace {

QByteArray encodedNoise(int width, int height, const char* format, int quality, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xFF000000u | (random.generate() & 0x7F7F7Fu) | quint32((x + y) & 0x80));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QString prose(QRandomGenerator& random, int bytes)
{
    static const char* const vocabulary[] = {"harbour", "ledger",  "orchard", "meeting", "quarter", "letter",
                                             "summary", "project", "evening", "garden",  "receipt", "journey"};
    QString text;
    while (text.size() < bytes) {
        text += QLatin1String(vocabulary[random.bounded(12)]);
        text += random.bounded(10) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text;
}

// Adds `count` items of the mix, numbered from `first`, in saved batches.
void addItems(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, int first, int count)
{
    QRandomGenerator random(quint32(first + 1));
    const QByteArray photo = encodedNoise(420, 320, "jpeg", 92, 7);
    const QByteArray picture = encodedNoise(64, 48, "png", -1, 8);
    const QByteArray pdf = makePDF({QStringLiteral("One page")}, QStringLiteral("Bench"), QStringLiteral("Site"));
    OGManagedObjectContext context(coordinator);
    for (int i = first; i < first + count; ++i) {
        const int slot = i % 20; // 13 notes, 1 note with a picture, 1 photo, 2 PDFs, 1 bookmark, 1 serial, 1 archive
        const QString name = QStringLiteral("Item %1 of the site").arg(i);
        if (slot <= 13) {
            auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
            note->setName(name);
            AttributedString text(prose(random, 2048));
            if (slot == 13)
                text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("Picture.png"), picture)));
            if (!note->setAttributedStringValue(text))
                BenchLibrary::fail(QStringLiteral("cannot set a note's text"));
        } else if (slot == 14) {
            auto image =
                std::dynamic_pointer_cast<OGImageArchive>(context.insertNewObject(QStringLiteral("ImageArchive")));
            image->setName(name);
            image->setImageType(QStringLiteral("public.jpeg"));
            image->blob()->setData(photo);
        } else if (slot <= 16) {
            auto item = std::dynamic_pointer_cast<OGPDFArchive>(context.insertNewObject(QStringLiteral("PDFArchive")));
            item->setName(name);
            item->blob()->setData(pdf);
        } else if (slot == 17) {
            auto item =
                std::dynamic_pointer_cast<OGWebBookmark>(context.insertNewObject(QStringLiteral("WebBookmark")));
            item->setName(name);
            item->setURLString(QStringLiteral("https://example.org/%1").arg(i));
        } else if (slot == 18) {
            auto item =
                std::dynamic_pointer_cast<OGSerialNumber>(context.insertNewObject(QStringLiteral("SerialNumber")));
            item->setName(name);
            item->setSerialNumber(QStringLiteral("SN-%1").arg(i));
        } else {
            auto item = std::dynamic_pointer_cast<OGWebArchive>(context.insertNewObject(QStringLiteral("WebArchive")));
            item->setName(name);
            item->setSourceURLString(QStringLiteral("https://example.org/page/%1").arg(i));
        }
        if (i % 500 == 499) {
            if (const auto saved = context.save(); !saved)
                BenchLibrary::fail(saved.error().debugDescription());
            context.reset();
        }
    }
    if (const auto saved = context.save(); !saved)
        BenchLibrary::fail(saved.error().debugDescription());
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// A full rebuild: ms from the start until the worker is idle (tool run).
double rebuild(OGWebsiteExporter& exporter)
{
    QElapsedTimer timer;
    timer.start();
    if (auto started = exporter.startupWithOptions(OGWebsiteExporter::RebuildSite); !started)
        BenchLibrary::fail(started.error().debugDescription());
    if (!waitUntil([&] { return exporter.isIdle(); }, 30 * 60 * 1000))
        BenchLibrary::fail(QStringLiteral("the rebuild did not finish"));
    return timer.nsecsElapsed() / 1e6;
}

// The files of the item folders written again with plain writes.
double plainWrites(const QString& site)
{
    QList<std::pair<QString, QByteArray>> files;
    QDirIterator it(QDir(site).filePath(QStringLiteral("contents")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files.append({file.fileName(), file.readAll()});
    }
    QFile index(QDir(site).filePath(QStringLiteral("index.plist")));
    index.open(QIODevice::ReadOnly);
    files.append({index.fileName(), index.readAll()});
    QElapsedTimer timer;
    timer.start();
    for (const auto& [path, bytes] : files) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            BenchLibrary::fail(QStringLiteral("cannot write %1").arg(path));
    }
    return timer.nsecsElapsed() / 1e6;
}

void pageTimesByKind(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, const QString& scratch)
{
    const OGWebsiteExporterPages pages(
        OGWebsiteExporterPages::templateTableForFolder(QStringLiteral(":/OGWebsiteExporterTemplates")));
    OGManagedObjectContext context(coordinator);
    for (const char* entity : {"Note", "ImageArchive", "PDFArchive", "WebBookmark", "SerialNumber", "WebArchive"}) {
        FetchRequest request(coordinator->model()->entity(QString::fromLatin1(entity)));
        request.fetchLimit = 100;
        const auto items = context.fetchObjects(request);
        if (!items || items->isEmpty())
            continue;
        double ms = 0;
        int n = 0;
        for (const ObjectRef& object : *items) {
            auto item = std::dynamic_pointer_cast<OGItem>(object);
            const QString folder = QDir(scratch).filePath(QStringLiteral("%1-%2").arg(QLatin1String(entity)).arg(n));
            QDir().mkpath(folder);
            QElapsedTimer timer;
            timer.start();
            if (auto page = pages.exportItem(*item, folder, QString()); !page)
                BenchLibrary::fail(page.error().debugDescription());
            ms += timer.nsecsElapsed() / 1e6;
            ++n;
        }
        print(QStringLiteral("page.%1.ms").arg(QLatin1String(entity)), ms / n, "ms");
        context.reset();
    }
}

// The rebuild of a library of `size` items, in a process of its own that
// opened the library on disk (as a user's application does): its time, what
// the process held before, the highest resident size while it ran and what
// that adds, and what the process reached over its whole life. With `rest`,
// also the plain writes, the page time per kind, the password pages and an
// edit on the site.
int measure(const QString& home, int size, bool rest)
{
    const auto coordinator = BenchLibrary::open(home);
    const QString site = QDir(home).filePath(QStringLiteral("Site"));

    OGWebsiteExporter::Configuration configuration;
    configuration.coordinator = coordinator;
    configuration.updateAllDelayMs = 0;
    OGWebsiteExporter exporter(configuration);
    if (auto changed = exporter.changeWebsiteExporterLocation(site); !changed)
        BenchLibrary::fail(changed.error().debugDescription());

    const double openingPeak = statusKB("VmHWM:") / 1024.0;
    resetPeak();
    const double start = statusKB("VmRSS:") / 1024.0;
    const double ms = rebuild(exporter);
    const double peak = statusKB("VmHWM:") / 1024.0;
    exporter.shutdown();
    print(QStringLiteral("rebuild.%1.s").arg(size), ms / 1000.0, "s");
    print(QStringLiteral("rebuild.%1.items_per_s").arg(size), size / (ms / 1000.0), "items/s");
    // Resident sizes of this process, which opened the library and did
    // nothing else before the rebuild.
    print(QStringLiteral("rebuild.%1.rss_before").arg(size), start, "MB");
    print(QStringLiteral("rebuild.%1.rss_peak").arg(size), peak, "MB");
    print(QStringLiteral("rebuild.%1.rss_growth").arg(size), peak - start, "MB");
    print(QStringLiteral("rebuild.%1.process_rss_peak").arg(size), std::max(openingPeak, peak), "MB");
    print(QStringLiteral("rebuild.%1.heap_after").arg(size), heapMB(), "MB");
    if (!rest)
        return 0;

    // A start on the site as it is (its index read back), then an edit: from
    // the save until the page and the index are written.
    {
        resetPeak();
        const double before = statusKB("VmRSS:") / 1024.0;
        QElapsedTimer timer;
        timer.start();
        if (auto started = exporter.startupWithOptions(OGWebsiteExporter::NoOptions); !started)
            BenchLibrary::fail(started.error().debugDescription());
        waitUntil([&] { return exporter.isIdle(); }, 60000);
        print(QStringLiteral("start.%1.ms").arg(size), timer.nsecsElapsed() / 1e6, "ms");
        OGManagedObjectContext context(coordinator);
        FetchRequest request(coordinator->model()->entity(QStringLiteral("Note")));
        request.fetchLimit = 1;
        const auto notes = context.fetchObjects(request);
        if (!notes || notes->isEmpty())
            BenchLibrary::fail(QStringLiteral("no note"));
        auto note = std::dynamic_pointer_cast<OGNote>(notes->first());
        note->setName(QStringLiteral("Edited note for the site"));
        const QString index = QDir(site).filePath(QStringLiteral("index.plist"));
        const QDateTime modified = QFileInfo(index).lastModified();
        timer.restart();
        if (const auto saved = context.save(); !saved)
            BenchLibrary::fail(saved.error().debugDescription());
        waitUntil([&] { return exporter.isIdle() && QFileInfo(index).lastModified() != modified; }, 60000);
        print(QStringLiteral("edit_on_site.ms"), timer.nsecsElapsed() / 1e6, "ms");
        exporter.shutdown();
        print(QStringLiteral("start_and_edit.%1.rss_growth").arg(size), statusKB("VmHWM:") / 1024.0 - before, "MB");
    }

    const double plain = plainWrites(site);
    print(QStringLiteral("plain_writes.s"), plain / 1000.0, "s");
    slowdown(QStringLiteral("rebuild"), ms, plain);

    pageTimesByKind(coordinator, QDir(home).filePath(QStringLiteral("pages")));

    // 100 password pages: the sealing of their secrets is what they cost.
    {
        QElapsedTimer timer;
        timer.start();
        int sealed = 0;
        for (int i = 0; i < 100; ++i)
            if (OGWebsiteExporterPasswordSDA(QStringLiteral("secret %1").arg(i), QStringLiteral("export password")))
                ++sealed;
        if (sealed == 100)
            print(QStringLiteral("page.Password.ms"), timer.nsecsElapsed() / 1e6 / 100, "ms");
        else
            std::printf("page.Password.ms unavailable (the password script could not run)\n");
    }
    return 0;
}

void runSelf(const QStringList& arguments)
{
    std::fflush(stdout);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        BenchLibrary::fail(QStringLiteral("the step %1 failed").arg(arguments.join(QLatin1Char(' '))));
}

} // namespace

// Without arguments: the library is made, and each rebuild measured, by
// steps in processes of their own ("--generate home first count", "--measure
// home size [rest]"), so that what generating the library left in memory is
// not counted as the exporter's.
int main(int argc, char* argv[])
{
    // As the application does.
    ProcessMemory::mapLargeBuffersSeparately();
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 5 && arguments.at(1) == u"--generate") {
        addItems(BenchLibrary::open(arguments.at(2)), arguments.at(3).toInt(), arguments.at(4).toInt());
        return 0;
    }
    if (arguments.size() >= 4 && arguments.at(1) == u"--measure")
        return measure(arguments.at(2), arguments.at(3).toInt(), arguments.size() > 4);

    QTemporaryDir home;
    int total = 0;
    for (const int size : {2500, 10000}) {
        runSelf({QStringLiteral("--generate"), home.path(), QString::number(total), QString::number(size - total)});
        total = size;
        QStringList step{QStringLiteral("--measure"), home.path(), QString::number(size)};
        if (size == 10000)
            step.append(QStringLiteral("rest"));
        runSelf(step);
    }
    return 0;
}
