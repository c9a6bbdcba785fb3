// Imports 10,000 files of the usual mix (plain text, RTF, PNG and JPEG,
// one-page PDFs, web archives, URL clippings) into a new library, against
// copying the same files to another folder in the same run. The imports of
// 2,500 and of 10,000 files run in child processes of their own, each into a
// new library, so that each peak resident size is its own.

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "interchange/OGClippingFile.h"
#include "interchange/OGFileImporter.h"
#include "platform/core/ProcessMemory.h"
#include "platform/webarchive/WebArchive.h"
#include "platform/webarchive/WebResource.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// Each cycle of 20 files in makeFiles has the full mix, so 10,000 files hold 4,000 texts, 2,000
// RTFs, 2,000 images, 1,000 PDFs, 500 web archives and 500 clippings.
constexpr int Files = 10000;
// A multiple of 20 again, so the first 2,500 files of the list have the same mix as the whole. The
// names import.2500 and import.10000 in main are written out and do not follow these constants.
constexpr int SmallRun = 2500;

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The file is closed by its destructor when the function returns. A short write counts as a
    // failure, just like a file that does not open.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        BenchLibrary::fail(QStringLiteral("cannot write %1").arg(path));
}

QByteArray words(QRandomGenerator& random, int bytes)
{
    static const char* const vocabulary[] = {"alpha",  "river",  "stone", "window", "garden", "letter",
                                             "market", "yellow", "quiet", "number", "travel", "paper"};
    QByteArray text;
    // The loop may run past the wanted size, and the cut afterwards makes the length exact. The
    // vocabulary is ASCII, so the cut can split a word but not a character.
    while (text.size() < bytes) {
        text += vocabulary[random.bounded(12)];
        text += random.bounded(12) == 0 ? '\n' : ' ';
    }
    text.truncate(bytes);
    return text;
}

// Noise compresses badly, so that the files land between 20 and 100 KB.
QByteArray image(QRandomGenerator& random, const char* format, int targetBytes)
{
    // Noise costs a PNG about three bytes a pixel, while a JPEG gets 1.2 pixels for each wanted
    // byte. For 60,000 bytes that gives a side of 141 for PNG and 268 for JPEG. Comparing with a
    // QByteArray compares the text of the format, not the pointers.
    const int side =
        format == QByteArrayLiteral("PNG") ? int(std::sqrt(targetBytes / 3.0)) : int(std::sqrt(targetBytes * 1.2));
    QImage picture(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random.generate() | 0xFF000000;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG is written at quality 60, which the side above counts on. For PNG, -1 leaves the
    // setting to Qt's default.
    picture.save(&buffer, format, format == QByteArrayLiteral("JPEG") ? 60 : -1);
    return bytes;
}

QByteArray onePagePDF(int serial)
{
    const QByteArray content = "BT /F1 12 Tf 20 100 Td (Page " + QByteArray::number(serial) + ") Tj ET";
    // The order matters: an object's number is its index plus one, and references such as "3 0 R"
    // and "/Root 1 0 R" are written out by hand.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, because the xref table needs the
        // position of its first byte. The header line is 9 bytes long, so the first offset is 9.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Six entries: the free entry 0 and the five objects. Each entry must be exactly 20 bytes,
    // which is why the offsets are padded to ten digits and a space stands before the newline.
    out += "xref\n0 6\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QStringList makeFiles(const QString& folder)
{
    QDir().mkpath(folder);
    // The fixed seed yields the same sequence of sizes and contents in each run, so that figures
    // of different runs can be compared.
    QRandomGenerator random(2026);
    // Eight pictures of 20,000 to 99,999 target bytes are encoded once and shared by the 2,000
    // image files, so many of those files have identical contents.
    QList<QByteArray> images;
    for (int i = 0; i < 8; ++i)
        images.append(image(random, i % 2 ? "JPEG" : "PNG", 20000 + random.bounded(80000)));
    QStringList paths;
    for (int i = 0; i < Files; ++i) {
        const int slot = i % 20; // 8 text, 4 RTF, 4 images, 2 PDF, 1 web archive, 1 URL clipping
        QString path;
        if (slot < 8) {
            // The running number keeps the file names distinct, which main needs when it copies
            // the files into one folder.
            path = folder + QStringLiteral("/note%1.txt").arg(i);
            writeFile(path, words(random, 1024 + random.bounded(3072)));
        } else if (slot < 12) {
            path = folder + QStringLiteral("/rich%1.rtf").arg(i);
            writeFile(path, "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0\\fs24 {\\b Title " + QByteArray::number(i)
                                + "}\\par " + words(random, 1500) + "}");
        } else if (slot < 16) {
            // Even images are PNG, odd ones JPEG.
            const int which = random.bounded(images.size());
            path = folder + QStringLiteral("/picture%1.%2").arg(i).arg(which % 2 ? "jpg" : "png");
            writeFile(path, images.at(which));
        } else if (slot < 18) {
            path = folder + QStringLiteral("/paper%1.pdf").arg(i);
            writeFile(path, onePagePDF(i));
        } else if (slot == 18) {
            path = folder + QStringLiteral("/page%1.webarchive").arg(i);
            WebArchive archive;
            archive.setMainResource(WebResource("<html><body><h1>Page " + QByteArray::number(i) + "</h1><p>"
                                                    + words(random, 2000) + "</p></body></html>",
                                                QStringLiteral("https://example.org/%1").arg(i),
                                                QStringLiteral("text/html"), QStringLiteral("UTF-8")));
            const auto data = archive.data();
            if (!data)
                BenchLibrary::fail(data.error().localizedDescription());
            writeFile(path, *data);
        } else {
            path = folder + QStringLiteral("/site%1.webloc").arg(i);
            const QMap<quint32, QByteArray> flavours{
                {OGClippingFile::URLFlavor, "https://example.org/site/" + QByteArray::number(i)},
                {OGClippingFile::URLNameFlavor, "Site " + QByteArray::number(i)}};
            if (!OGClippingFile::writeData(flavours, path))
                BenchLibrary::fail(QStringLiteral("cannot write a clipping"));
        }
        paths.append(path);
    }
    return paths;
}

// The child: imports the first `count` files of the list into a new library.
int importChild(const QString& listPath, int count)
{
    // The library lives in this temporary folder, which is removed when the function returns.
    QTemporaryDir home;
    BenchLibrary::open(home);
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly))
        BenchLibrary::fail(QStringLiteral("no file list"));
    QList<QUrl> urls;
    // The list holds one path per line. Empty lines are skipped, and lines past `count` are
    // ignored.
    for (const QByteArray& line : list.readAll().split('\n')) {
        if (!line.isEmpty() && urls.size() < count)
            urls.append(QUrl::fromLocalFile(QString::fromUtf8(line)));
    }
    // On Linux, writing 5 here resets the peak resident size to the current one, so that VmHWM
    // below covers the import and not the building of the URL list. Where the file cannot be
    // opened, the peak counts from the start of the process.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    // Closing flushes the buffered write, so the reset takes effect before the clock starts.
    clear.close();
    QElapsedTimer timer;
    timer.start();
    QList<objectstore::ManagedObjectID> ids;
    Error error;
    const bool imported = OGFileImporter::sharedFileImporter().importFiles(urls, &ids, &error);
    const double ms = timer.nsecsElapsed() / 1e6;
    // The number of IDs is checked too, since an import that skipped files would seem faster than
    // it is.
    if (!imported || ids.size() != urls.size())
        BenchLibrary::fail(QStringLiteral("import failed: %1 of %2, %3")
                               .arg(ids.size())
                               .arg(urls.size())
                               .arg(error.debugDescription()));
    // Milliseconds and peak kilobytes, separated by one space: runChild parses this line, so the
    // two must change together.
    std::printf("%.3f %lld\n", ms, statusKB("VmHWM:"));
    std::fflush(stdout);
    return 0;
}

// Starts this same program with the arguments main recognises as the child's, and returns its
// milliseconds and its peak in KB.
std::pair<double, double> runChild(const QString& listPath, int count)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--import"), listPath, QString::number(count)});
    // The wait has no time limit. A child that could not be started ends up here as well.
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        BenchLibrary::fail(QStringLiteral("the import of %1 files failed: %2")
                               .arg(count)
                               .arg(QString::fromUtf8(child.readAllStandardOutput())));
    // Only the last line counts, so earlier output does not disturb the figures. "8123.456 204800"
    // becomes 8123.456 ms and 204800 KB; a missing field becomes 0.
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    return {fields.value(0).toDouble(), fields.value(1).toDouble()};
}

} // namespace

int main(int argc, char** argv)
{
    // As the application does.
    ProcessMemory::mapLargeBuffersSeparately();
    // This must precede the QGuiApplication, which picks its platform plugin on construction. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Four arguments, counting the program's name. The child leaves here, before any test files
    // are made.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--import"))
        return importChild(arguments.at(2), arguments.at(3).toInt());

    // Holds the files, the list and the copies until main returns, so it outlives both children
    // that read from it.
    QTemporaryDir scratch;
    const QStringList paths = makeFiles(scratch.filePath(QStringLiteral("files")));
    const QString listPath = scratch.filePath(QStringLiteral("files.list"));
    writeFile(listPath, paths.join(QLatin1Char('\n')).toUtf8());

    // Baseline: the same files copied to another folder.
    const QString copies = scratch.filePath(QStringLiteral("copies"));
    QDir().mkpath(copies);
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : paths) {
        // QFile::copy refuses to overwrite, so two files of the same name would stop the benchmark
        // here.
        if (!QFile::copy(path, copies + QLatin1Char('/') + QFileInfo(path).fileName()))
            BenchLibrary::fail(QStringLiteral("cannot copy %1").arg(path));
    }
    const double copyMs = timer.nsecsElapsed() / 1e6;

    // runChild waits for its child, so the two imports run one after the other and do not compete.
    const auto [smallMs, smallPeakKB] = runChild(listPath, SmallRun);
    const auto [fullMs, fullPeakKB] = runChild(listPath, Files);

    print(QStringLiteral("import.files_per_second"), Files / (fullMs / 1000.0), "files/s");
    print(QStringLiteral("copy.files_per_second"), Files / (copyMs / 1000.0), "files/s");
    // Both times cover all 10,000 files, so they can be compared directly.
    slowdown(QStringLiteral("import"), fullMs, copyMs);
    print(QStringLiteral("import.2500.files_per_second"), SmallRun / (smallMs / 1000.0), "files/s");
    print(QStringLiteral("import.2500.peak_rss"), smallPeakKB / 1024.0, "MB");
    print(QStringLiteral("import.10000.peak_rss"), fullPeakKB / 1024.0, "MB");
    // The large run has four times the files, so a ratio near 1 means that the peak hardly depends
    // on their number. A small peak of 0 prints 0 instead of dividing by it.
    print(QStringLiteral("import.peak_rss_growth"), smallPeakKB > 0 ? fullPeakKB / smallPeakKB : 0.0, "x");
    return 0;
}
