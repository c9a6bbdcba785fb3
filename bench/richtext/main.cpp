// Reads and writes about 10 MB of RTF and prints the figures. The baseline is
// Qt's own rich-text importer reading the same text as HTML: another parser
// of styled text into runs, doing comparable work. Two more rows take the
// shapes that once made the codec slow: a 20 MB file with thousands of lists
// (read), a 2 MB text whose runs have 33,000 colours (written, against
// Qt writing the same text as HTML), and texts of 0.5, 2 and 8 MB whose every
// run names a font of its own (written; the growth from one size to the next
// is 4 when the time is linear in the text).
#include "bench/support/RichTextSample.h"
#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstdio>

namespace {

// About `targetBytes` of RTF whose paragraphs cycle through `lists` list definitions.
QByteArray manyListsRtf(int targetBytes, int lists)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n{\\*\\listtable";
    for (int i = 1; i <= lists; ++i)
        rtf += "{\\list\\listtemplateid" + QByteArray::number(i) + "{\\listlevel\\levelnfc" + QByteArray::number(i % 5)
               + "\\levelstartat" + QByteArray::number(i % 7 + 1) + "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}"
               + "\\listid" + QByteArray::number(i) + "}\n";
    rtf += "}{\\*\\listoverridetable";
    for (int i = 1; i <= lists; ++i)
        rtf += "{\\listoverride\\listid" + QByteArray::number(i) + "\\listoverridecount0\\ls" + QByteArray::number(i)
               + "}";
    rtf += "}\n";
    for (int i = 0; rtf.size() < targetBytes; ++i)
        rtf += "\\pard\\ls" + QByteArray::number(i % lists + 1)
               + "\\ilvl0\\f0\\fs24 An item of a long list, with enough words to be a usual line.\\par\n";
    rtf += "}";
    return rtf;
}

// About `targetBytes` of text in runs of `colors` different colours.
AttributedString manyColorsText(int targetBytes, int colors)
{
    AttributedString text;
    const QString words = QStringLiteral("coloured words ");
    int bytes = 0;
    for (int i = 0; bytes < targetBytes; ++i) {
        TextAttributes a;
        a.fontFamily = QStringLiteral("Helvetica");
        a.fontSize = 12;
        const int c = i % colors;
        a.foregroundColor = QColor(c % 256, (c / 256) % 256, 128);
        text.append(i % 20 == 19 ? words + u'\n' : words, a);
        bytes += 40 + int(words.size());
    }
    return text;
}

// About `targetBytes` of RTF whose every run names a font of its own, as a
// document pasted or imported from many sources can.
AttributedString manyFontsText(int targetBytes)
{
    AttributedString text;
    const QString words = QStringLiteral("words in a font ");
    int bytes = 0;
    for (int i = 0; bytes < targetBytes; ++i) {
        TextAttributes a;
        a.fontFamily = QStringLiteral("Font Family %1").arg(i);
        a.fontSize = 12;
        text.append(i % 20 == 19 ? words + u'\n' : words, a);
        // The run's group in the body and its entry in the font table.
        bytes += 24 + int(words.size()) + 40;
    }
    return text;
}

// The best of `repeats` runs; `first` receives the first, which also pays for
// fresh memory from the system (dear on some virtual machines).
template <typename F> double milliseconds(F&& work, int repeats = 3, double* first = nullptr)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (i == 0 && first)
            *first = elapsed;
        best = std::min(best, elapsed);
    }
    return best;
}

void print(const QByteArray& figure, double value, const char* unit)
{
    std::printf("%s %.3f %s\n", figure.constData(), value, unit);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    // Read before anything else has warmed the heap, as a note opened on its own would be.
    double coldReadMs = 0;
    {
        const QByteArray cold = RtfWriter::rtf(sampleText(10 * 1024 * 1024));
        milliseconds([&] { (void)RtfReader::read(cold); }, 1, &coldReadMs);
    }
    const AttributedString text = sampleText(10 * 1024 * 1024);
    QByteArray rtf;
    const double writeMs = milliseconds([&] { rtf = RtfWriter::rtf(text); });
    const double megabytes = rtf.size() / (1024.0 * 1024.0);

    std::size_t length = 0;
    const double readMs = milliseconds([&] { length = RtfReader::read(rtf)->text.length(); });
    if (int(length) != text.length()) {
        std::fprintf(stderr, "read %zu characters of %d\n", length, text.length());
        return 1;
    }

    QTextDocument document;
    TextDocumentBridge::toDocument(text, &document);
    const QString html = document.toHtml();
    const double htmlMs = milliseconds(
        [&] {
            QTextDocument parsed;
            parsed.setHtml(html);
        },
        1);

    QByteArray flat;
    const double flatWriteMs = milliseconds([&] { flat = RtfdPackage::flatData(text); });
    const double flatReadMs = milliseconds([&] { (void)RtfdPackage::readFlatData(flat); });

    print("rtf.size", megabytes, "MB");
    print("rtf.read", readMs, "ms");
    print("rtf.read.cold", coldReadMs, "ms");
    print("rtf.read.throughput", megabytes / (readMs / 1000.0), "MB/s");
    print("rtf.write", writeMs, "ms");
    print("html.qt.read", htmlMs, "ms");
    std::printf("rtf.read.slowdown %.3f\n", readMs / htmlMs);
    print("rtfd.flat.write", flatWriteMs, "ms");
    print("rtfd.flat.read", flatReadMs, "ms");

    // Qt takes most of a minute to import so many lists as HTML: this row has
    // no baseline; compare its throughput with rtf.read.throughput.
    const QByteArray listsRtf = manyListsRtf(20 * 1024 * 1024, 20000);
    const double listsReadMs = milliseconds([&] { (void)RtfReader::read(listsRtf); }, 1);
    print("rtf.lists.size", listsRtf.size() / (1024.0 * 1024.0), "MB");
    print("rtf.lists.read", listsReadMs, "ms");
    print("rtf.lists.read.throughput", listsRtf.size() / (1024.0 * 1024.0) / (listsReadMs / 1000.0), "MB/s");

    const AttributedString colored = manyColorsText(2 * 1024 * 1024, 33000);
    QByteArray coloredRtf;
    const double colorsWriteMs = milliseconds([&] { coloredRtf = RtfWriter::rtf(colored); }, 1);
    QTextDocument colorsDocument;
    TextDocumentBridge::toDocument(colored, &colorsDocument);
    const double colorsHtmlMs = milliseconds([&] { (void)colorsDocument.toHtml(); }, 1);
    print("rtf.colors.size", coloredRtf.size() / (1024.0 * 1024.0), "MB");
    print("rtf.colors.write", colorsWriteMs, "ms");
    print("html.qt.colors.write", colorsHtmlMs, "ms");
    std::printf("rtf.colors.write.slowdown %.3f\n", colorsWriteMs / colorsHtmlMs);

    double previousMs = 0;
    for (const auto& [label, bytes] :
         {std::pair{"0.5MB", 512 * 1024}, {"2MB", 2 * 1024 * 1024}, {"8MB", 8 * 1024 * 1024}}) {
        const AttributedString fonts = manyFontsText(bytes);
        QByteArray fontsRtf;
        const double fontsWriteMs = milliseconds([&] { fontsRtf = RtfWriter::rtf(fonts); }, 1);
        const QByteArray figure = QByteArray("rtf.fonts.") + label;
        print(figure + ".size", fontsRtf.size() / (1024.0 * 1024.0), "MB");
        print(figure + ".write", fontsWriteMs, "ms");
        // Four times the text: 4 is linear, 16 quadratic.
        if (previousMs > 0)
            print(figure + ".write.growth", fontsWriteMs / previousMs, "x");
        previousMs = fontsWriteMs;
    }
    return 0;
}
