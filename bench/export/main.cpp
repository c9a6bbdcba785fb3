// Exports 10,000 items of a mixed library to a folder (40 % plain-text notes
// of 1-4 KB, 20 % formatted notes written as RTF, 20 % PNG and JPEG images
// of 20-100 KB, 10 % one-page PDFs, 5 % web archives, 5 % bookmarks written
// as location files) and writes the same bytes again with plain file writes,
// in the same run, the best of three runs each. Prints files/s, the slowdown
// against the plain writes, and the peak resident memory of an export of
// 2,500 items against that of all.

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "interchange/OGFileExporter.h"
#include "interchange/OGInterchangeServices.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGProgressPanelController.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/ProcessMemory.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/richtext/AttributedString.h"
#include "platform/webarchive/WebArchive.h"
#include "tests/support/PDFFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace objectstore;

namespace {

const int Items = 10000;
const int SmallRun = 2500;
// Timed runs of the whole export and of the plain writes; the best of each counts.
const int Runs = 3;

QByteArray noiseImage(QRandomGenerator& random, int side, const char* format)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xFF000000u | (random.generate() & 0x3F3F3Fu) | ((x * 4) & 0xC0);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, format == QByteArray("jpeg") ? 95 : -1);
    return bytes;
}

QString words(QRandomGenerator& random, int bytes)
{
    static const QStringList vocabulary{"ledger", "invoice", "meeting", "garden",  "travel", "recipe",
                                        "budget", "letter",  "summary", "project", "review", "notes"};
    QString text;
    while (text.size() < bytes)
        text += vocabulary.at(random.bounded(vocabulary.size())) + (random.bounded(12) == 0 ? ".\n" : " ");
    return text;
}

// Fills the library with the mix, in saved batches.
void makeItems(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    QRandomGenerator random(27);
    QList<QByteArray> pngs, jpegs;
    while (pngs.size() < 8) {
        const QByteArray png = noiseImage(random, 90 + 12 * int(pngs.size()), "png");
        if (png.size() >= 20 * 1024 && png.size() <= 100 * 1024)
            pngs << png;
        else if (png.size() > 100 * 1024)
            pngs << noiseImage(random, 100, "png");
        else
            pngs << noiseImage(random, 150, "png");
    }
    for (int i = 0; i < 8; ++i)
        jpegs << noiseImage(random, 200 + 20 * i, "jpeg");
    const QByteArray pdf = makePDF({QStringLiteral("A one-page document"), QStringLiteral("for the export")},
                                   QStringLiteral("Bench"), QStringLiteral("Export"));
    const QByteArray archive =
        *WebArchive(WebResource(QByteArray("<html><body><p>") + words(random, 2000).toUtf8() + "</p></body></html>",
                                QStringLiteral("https://example.org/page"), QStringLiteral("text/html"),
                                QStringLiteral("UTF-8")))
             .data();

    OGManagedObjectContext context(coordinator);
    for (int i = 0; i < Items; ++i) {
        const int slot = i % 20; // 8 plain, 4 RTF, 4 images, 2 PDFs, 1 archive, 1 bookmark
        const QString name = QStringLiteral("Item %1").arg(i);
        if (slot < 12) {
            auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
            note->setName(name);
            AttributedString text(words(random, 1024 + random.bounded(3 * 1024)));
            if (slot >= 8) {
                TextAttributes bold;
                bold.fontFamily = QStringLiteral("Helvetica");
                bold.fontSize = 12;
                bold.bold = true;
                text.setAttributes(TextRange{0, 20}, bold);
            }
            if (!note->setAttributedStringValue(text))
                BenchLibrary::fail(QStringLiteral("cannot set a note's text"));
        } else if (slot < 16) {
            auto image =
                std::dynamic_pointer_cast<OGImageArchive>(context.insertNewObject(QStringLiteral("ImageArchive")));
            image->setName(name);
            const bool png = slot < 14;
            image->setImageType(png ? QStringLiteral("public.png") : QStringLiteral("public.jpeg"));
            image->blob()->setData(png ? pngs.at(i % pngs.size()) : jpegs.at(i % jpegs.size()));
        } else if (slot < 18) {
            auto item = std::dynamic_pointer_cast<OGPDFArchive>(context.insertNewObject(QStringLiteral("PDFArchive")));
            item->setName(name);
            item->blob()->setData(pdf);
        } else if (slot == 18) {
            auto item = std::dynamic_pointer_cast<OGWebArchive>(context.insertNewObject(QStringLiteral("WebArchive")));
            item->setName(name);
            item->setSourceURLString(QStringLiteral("https://example.org/page"));
            item->blob()->setData(archive);
        } else {
            auto item =
                std::dynamic_pointer_cast<OGWebBookmark>(context.insertNewObject(QStringLiteral("WebBookmark")));
            item->setName(name);
            item->setURLString(QStringLiteral("https://example.org/%1").arg(i));
        }
        if (i % 500 == 499) {
            if (const auto saved = context.save(); !saved)
                BenchLibrary::fail(saved.error().debugDescription());
            context.reset();
        }
    }
}

// The library's items as faults, in a fresh context, in insertion order.
OGFileExporter::ItemList fetchItems(OGManagedObjectContext& context)
{
    FetchRequest request(context.coordinator()->model()->entity(QStringLiteral("Item")));
    request.includesPropertyValues = false;
    const auto fetched = context.fetchObjects(request);
    if (!fetched)
        BenchLibrary::fail(fetched.error().debugDescription());
    OGFileExporter::ItemList items;
    for (const ObjectRef& object : *fetched)
        items << std::dynamic_pointer_cast<OGItem>(object);
    return items;
}

// Writes what earlier steps left in the page cache to disk, so that a timed
// step does not share the disk with the write-back of the one before it.
void flushEarlierWrites(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0)
        BenchLibrary::fail(QStringLiteral("cannot flush %1").arg(folder));
    ::close(fd);
}

struct ExportRun
{
    double ms = 0;
    double peakMB = 0;
    QStringList files;
};

ExportRun exportItems(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, int count, const QString& folder)
{
    QDir().mkpath(folder);
    OGManagedObjectContext context(coordinator);
    OGFileExporter::ItemList items = fetchItems(context).mid(0, count);
    flushEarlierWrites(folder);
    resetPeak();
    ExportRun run;
    QElapsedTimer timer;
    timer.start();
    Error error;
    const auto written = OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, folder, &error);
    run.ms = timer.nsecsElapsed() / 1e6;
    run.peakMB = statusKB("VmHWM:") / 1024.0;
    if (!written || written->size() != count)
        BenchLibrary::fail(QStringLiteral("the export wrote %1 of %2 files: %3")
                               .arg(written ? written->size() : 0)
                               .arg(count)
                               .arg(error.debugDescription()));
    run.files = *written;
    return run;
}

// The same bytes written with plain file writes, read back in batches so
// that only the writes are timed.
double plainWrites(const QStringList& files, const QString& folder)
{
    QDir().mkpath(folder);
    flushEarlierWrites(folder);
    double ms = 0;
    for (qsizetype start = 0; start < files.size(); start += 500) {
        QList<std::pair<QString, QByteArray>> batch;
        for (qsizetype i = start; i < qMin(files.size(), start + 500); ++i) {
            QFile file(files.at(i));
            if (QFileInfo(files.at(i)).isDir()) // an RTFD package: its text file stands in
                file.setFileName(QDir(files.at(i)).filePath(QStringLiteral("TXT.rtf")));
            file.open(QIODevice::ReadOnly);
            batch.append({QDir(folder).filePath(QFileInfo(files.at(i)).fileName()), file.readAll()});
        }
        QElapsedTimer timer;
        timer.start();
        for (const auto& [path, bytes] : batch) {
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                BenchLibrary::fail(QStringLiteral("cannot write %1").arg(path));
        }
        ms += timer.nsecsElapsed() / 1e6;
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    // As the application does.
    ProcessMemory::mapLargeBuffersSeparately();
    QGuiApplication app(argc, argv);
    OGClippingFileServices::install(OGInterchangeServices::clippingFileServices());
    QTemporaryDir home;
    const auto coordinator = BenchLibrary::open(home);
    makeItems(coordinator);

    const ExportRun small = exportItems(coordinator, SmallRun, home.filePath(QStringLiteral("small")));
    const ExportRun all = exportItems(coordinator, Items, home.filePath(QStringLiteral("all")));
    // The best of a few runs on each side: one run of under a second is at
    // the mercy of whatever else the disk and the machine are doing.
    double exportMs = all.ms;
    double plain = plainWrites(all.files, home.filePath(QStringLiteral("plain")));
    for (int run = 2; run <= Runs; ++run) {
        exportMs =
            std::min(exportMs, exportItems(coordinator, Items, home.filePath(QStringLiteral("all-%1").arg(run))).ms);
        plain = std::min(plain, plainWrites(all.files, home.filePath(QStringLiteral("plain-%1").arg(run))));
    }

    print(QStringLiteral("export.files_per_s"), Items / (exportMs / 1000.0), "files/s");
    print(QStringLiteral("export.ms"), exportMs, "ms");
    print(QStringLiteral("plain_writes.ms"), plain, "ms");
    slowdown(QStringLiteral("export"), exportMs, plain);
    print(QStringLiteral("export.peak_rss_2500"), small.peakMB, "MB");
    print(QStringLiteral("export.peak_rss_10000"), all.peakMB, "MB");
    print(QStringLiteral("export.peak_rss_growth"), small.peakMB > 0 ? 100.0 * (all.peakMB / small.peakMB - 1) : 0,
          "%");
    return 0;
}
