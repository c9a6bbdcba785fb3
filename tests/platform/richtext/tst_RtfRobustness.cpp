/*
 * Feeds damaged and hostile bytes to RtfReader and to the flat form of RtfdPackage, and requires
 * the calls to return. A table of handmade inputs pins down which ones are readable and what text
 * survives. Two loops then damage valid output at random; they check little beyond coming back, so
 * a crash, a hang or a sanitizer report is what makes them fail. Their generators have fixed
 * seeds, so a failing round comes back on the next run as long as the draws keep their order.
 */
#include "RichTextTestSupport.h"

#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace RichTextTestSupport;

// Damaged and hostile RTF: every input gives a result or an error, promptly.
// Run under the sanitizers (-DVARNOTH_SANITIZE=ON) to catch what does not crash outright.
class tst_RtfRobustness : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two by name: the _data slot fills the table, then brokenInput runs once
    // per row. Renaming one without the other leaves QFETCH without data.
    void brokenInput_data();
    void brokenInput();
    void mutatedDocuments();
    void damagedFlatForm();
};

namespace {

QByteArray repeated(const char* piece, int count)
{
    return QByteArray(piece).repeated(count);
}

} // namespace

void tst_RtfRobustness::brokenInput_data()
{
    // The column names and types must match the QFETCH lines in brokenInput, and each row streams
    // its values in this order.
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("text"); // the text read, when readable

    // The signature has to be the first thing in the input, so RTF that starts after other text is
    // an error, while a bare signature with no version is readable and empty.
    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("not rtf") << QByteArray("Hello {\\rtf1 x}") << false << QString();
    QTest::newRow("html") << QByteArray("<html><body>x</body></html>") << false << QString();
    QTest::newRow("header only") << QByteArray("{\\rtf") << true << QString();
    QTest::newRow("unclosed root") << QByteArray("{\\rtf1 abc") << true << QStringLiteral("abc");
    QTest::newRow("unclosed groups") << QByteArray("{\\rtf1 {{{\\b a") << true << QStringLiteral("a");
    // Reading ends at the brace that closes the root group, so the surplus braces and the " b"
    // after them add nothing.
    QTest::newRow("extra closing braces") << QByteArray("{\\rtf1 a}}}} b") << true << QStringLiteral("a");
    QTest::newRow("closing inside") << QByteArray("{\\rtf1 a}} b}") << true << QStringLiteral("a");
    QTest::newRow("huge font size") << QByteArray("{\\rtf1\\fs99999999999999999999999 x}") << true
                                    << QStringLiteral("x");
    QTest::newRow("huge unicode") << QByteArray("{\\rtf1\\u99999999999999 y}") << true
                                  << QString(QChar(char16_t(1000000000 % 65536)));
    QTest::newRow("huge uc skips to group end")
        << QByteArray("{\\rtf1{\\uc999999999\\u233 abc}z}") << true << QStringLiteral("\u00e9z");
    // A negative count works as zero: nothing is skipped and the a stays.
    QTest::newRow("negative uc") << QByteArray("{\\rtf1\\uc-5\\u233 a}") << true << QStringLiteral("\u00e9a");
    QTest::newRow("huge colour index") << QByteArray(
        "{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\cf99999999999 c\\cb-4 d}")
                                       << true << QStringLiteral("cd");
    QTest::newRow("huge font index") << QByteArray("{\\rtf1{\\fonttbl{\\f99999999999 A;}{\\f-3 B}}\\f99999999999 e}")
                                     << true << QStringLiteral("e");
    QTest::newRow("font table without semicolons")
        << QByteArray("{\\rtf1{\\fonttbl\\f0 Arial\\f1 Times}\\f1 t}") << true << QStringLiteral("t");
    QTest::newRow("colour values out of range")
        << QByteArray("{\\rtf1{\\colortbl\\red999\\green-7\\blue256;}\\cf0 c}") << true << QStringLiteral("c");
    // Text nested beyond the reader's depth bound is dropped, but the braces must still be
    // counted, or " tail" would not be found at root level again.
    QTest::newRow("deep nesting") << "{\\rtf1 " + repeated("{", 100000) + "deep" + repeated("}", 100000) + " tail}"
                                  << true << QStringLiteral(" tail");
    QTest::newRow("deep nesting unclosed") << "{\\rtf1 a" + repeated("{\\b", 1000000) << true << QStringLiteral("a");
    // The root group and maximumDepth - 2 inner ones make maximumDepth - 1 open groups, a depth at
    // which text must still be read.
    QTest::newRow("nesting just under the bound") << "{\\rtf1" + repeated("{", RtfReader::maximumDepth - 2) + "x"
                                                         + repeated("}", RtfReader::maximumDepth - 2) + "}"
                                                  << true << QStringLiteral("x");
    // Escaped braces are text, even while a group is being skipped. Counted as closers, they would
    // end the root two braces early and lose the k.
    QTest::newRow("escaped braces in a skipped deep group")
        << "{\\rtf1 " + repeated("{", 300) + "\\}\\}" + repeated("}", 300) + "k}" << true << QStringLiteral("k");
    QTest::newRow("truncated bin") << QByteArray("{\\rtf1{\\pict\\pngblip\\bin100 abc") << true << QString();
    // A length beyond the end of the input takes what is left, closing brace included, so only the
    // a before it remains.
    QTest::newRow("huge bin") << QByteArray("{\\rtf1 a\\bin99999999999999999 bcd}") << true << QStringLiteral("a");
    QTest::newRow("negative bin") << QByteArray("{\\rtf1 a\\bin-5 b}") << true << QStringLiteral("ab");
    // The three bytes {}} are binary data and must not close groups; reading goes on at b.
    QTest::newRow("bin outside a picture") << QByteArray("{\\rtf1 a\\bin3 {}}b}") << true << QStringLiteral("ab");
    // Without two hex digits there is no character to decode, so the escape is dropped and what
    // follows it is kept as text.
    QTest::newRow("truncated hex escape") << QByteArray("{\\rtf1 a\\'4") << true << QStringLiteral("a4");
    QTest::newRow("bad hex escape") << QByteArray("{\\rtf1 a\\'zzb}") << true << QStringLiteral("azzb");
    QTest::newRow("backslash at end") << QByteArray("{\\rtf1 a\\") << true << QStringLiteral("a");
    QTest::newRow("very long control word")
        << "{\\rtf1 \\" + QByteArray(100000, 'a') + " b}" << true << QStringLiteral("b");
    QTest::newRow("very long number") << "{\\rtf1 \\fs" + QByteArray(100000, '9') + " b}" << true
                                      << QStringLiteral("b");
    QTest::newRow("unknown control words")
        << QByteArray("{\\rtf1\\foo\\bar-12\\baz99 q\\qux}") << true << QStringLiteral("q");
    // The explicit length is needed because the array holds a zero byte, where the one-argument
    // constructor would stop. Of the control characters, only the tab reaches the text.
    QTest::newRow("control characters") << QByteArray("{\\rtf1 a\0b\x01\x7f\tc}", 14) << true
                                        << QStringLiteral("ab\tc");
    QTest::newRow("field parts without a field")
        << QByteArray("{\\rtf1{\\*\\fldinst HYPERLINK x}{\\fldrslt r}}") << true << QStringLiteral("r");
    QTest::newRow("unterminated hyperlink")
        << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://a}{\\fldrslt r}}}") << true
        << QStringLiteral("r");
    // No files are passed to read, so the graphic has nothing to show, and its \'ac placeholder
    // must vanish with it.
    QTest::newRow("graphic without files")
        << QByteArray("{\\rtf1{{\\NeXTGraphic a.png \\width99999999999}\\'ac}x}") << true << QStringLiteral("x");
    QTest::newRow("graphic with path") << QByteArray("{\\rtf1{{\\NeXTGraphic ../../etc/passwd}\\'ac}x}") << true
                                       << QStringLiteral("x");
    QTest::newRow("list references without tables")
        << QByteArray("{\\rtf1\\ls99999\\ilvl99 item\\par}") << true << QStringLiteral("item\n");
    QTest::newRow("list table garbage") << "{\\rtf1{\\*\\listtable{\\list" + repeated("{\\listlevel\\levelnfc9999}", 50)
                                               + "\\listid1}}"
                                                 "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}\\ls1\\ilvl8 i}"
                                        << true << QStringLiteral("i");
    QTest::newRow("picture not of its format")
        << QByteArray("{\\rtf1{\\pict\\pngblip 89504e4}{\\pict\\jpegblip 89504e47}}") << true << QString();
    QTest::newRow("empty picture") << QByteArray("{\\rtf1{\\pict\\pngblip}x}") << true << QStringLiteral("x");
    QTest::newRow("short bitmap") << QByteArray("{\\rtf1{\\pict\\dibitmap0 2800}x}") << true << QStringLiteral("x");
    // 8 + 72 hex digits give 40 bytes of 0xff, enough for a whole bitmap info header with every
    // field at an extreme value.
    QTest::newRow("bitmap with hostile header")
        << "{\\rtf1{\\pict\\dibitmap0 ffffffff" + QByteArray(72, 'f') + "}x}" << true << QStringLiteral("x");
    QTest::newRow("upr without alternative") << QByteArray("{\\rtf1{\\upr{a}{b}}c}") << true << QStringLiteral("c");
    QTest::newRow("ud outside upr") << QByteArray("{\\rtf1{\\*\\ud u}c}") << true << QStringLiteral("c");
    QTest::newRow("many paragraphs of styles")
        << "{\\rtf1" + repeated("\\pard\\tx1\\tx2\\qc\\sl-99999999\\slmult1\\li-9999999 p\\par", 2000) + "}" << true
        << QStringLiteral("p\n").repeated(2000);
    // The quote is never closed and millions of characters follow it, so a parser that rescans the
    // instruction for each character would take far too long here.
    QTest::newRow("huge field instruction") << "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"" + QByteArray(3000000, 'a')
                                                   + " \\\\l" + QByteArray(3000000, ' ') + "}{\\fldrslt r}}}"
                                            << true << QStringLiteral("r");
    // Each field opens two groups, so "in" lies 1 + 2 * 100 = 201 groups deep and must still be
    // read. A maximumDepth lowered below that breaks this row.
    QTest::newRow("many nested fields") << "{\\rtf1"
                                               + repeated("{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt ", 100)
                                               + "in" + repeated("}}", 100) + "}"
                                        << true << QStringLiteral("in");
    QTest::newRow("many tab stops") << "{\\rtf1" + repeated("\\tx5", 100000) + " t}" << true << QStringLiteral("t");
}

void tst_RtfRobustness::brokenInput()
{
    QFETCH(QByteArray, rtf);
    QFETCH(bool, readable);
    QFETCH(QString, text);
    const auto read = RtfReader::read(rtf);
    // QCOMPARE leaves the function on a mismatch, so the lines below touch the text or the error
    // only when read really holds it.
    QCOMPARE(read.has_value(), readable);
    if (readable)
        QCOMPARE(read->text.string(), text);
    else
        QCOMPARE(read.error().domain(), Error::CocoaDomain);
}

void tst_RtfRobustness::mutatedDocuments()
{
    // Valid documents with random damage: bytes changed, dropped and doubled.
    QList<QByteArray> seeds;
    QFile fixture(QStringLiteral(VARNOTH_TEST_DATA "/richtext/libreoffice.rtf"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    seeds << fixture.readAll();
    AttributedString text(QStringLiteral("Mixed caf\u00e9 text\n"));
    TextAttributes a;
    a.link = QStringLiteral("https://example.com/");
    a.foregroundColor = Qt::red;
    a.paragraphStyle = ParagraphStyle();
    a.paragraphStyle->textLists = {TextList(TextList::MarkerStyle::Decimal)};
    text.append(QStringLiteral("linked item\n"), a);
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("p.png"), pngImage(2, 2, Qt::red))));
    // The same text is written in the default attachment mode and with file references, so damage
    // reaches both ways of storing the picture.
    seeds << RtfWriter::rtf(text) << RtfWriter::rtf(text, {}, RtfWriter::AttachmentMode::FileReferences);

    const char specials[] = "{}\\'*;0123456789-\xff\x80 ";
    // A fixed seed keeps the damage the same from run to run; adding or moving a draw changes
    // every later round.
    QRandomGenerator random(20261212);
    int readable = 0;
    for (int round = 0; round < 600; ++round) {
        // Three seeds over 600 rounds give each one 200. The copy detaches on its first write, so
        // the seed itself stays whole.
        QByteArray rtf = seeds[round % seeds.size()];
        const int changes = 1 + int(random.bounded(20));
        // Removing or truncating can leave nothing, and the position drawn below needs a size
        // above zero.
        for (int c = 0; c < changes && !rtf.isEmpty(); ++c) {
            const int at = int(random.bounded(int(rtf.size())));
            switch (random.bounded(4)) {
            case 0:
                // Characters that mean something to RTF hit the parser harder than random bytes
                // would. The - 1 leaves out the terminating zero of the array.
                rtf[at] = specials[random.bounded(int(sizeof specials - 1))];
                break;
            case 1:
                rtf.remove(at, 1 + int(random.bounded(50)));
                break;
            case 2:
                // mid returns a copy, so the insertion does not read from the bytes it is
                // shifting.
                rtf.insert(at, rtf.mid(at, 1 + int(random.bounded(50))));
                break;
            default:
                rtf.truncate(at);
                break;
            }
        }
        // The name matches the one in the file reference, but the content is a single byte that is
        // no PNG, so a reference that survives leads to bad image data.
        const auto read = RtfReader::read(rtf, {{QStringLiteral("p.png"), QByteArray("x")}});
        if (read)
            ++readable;
    }
    // Guards the test itself: if no damaged document were readable, the loop would only exercise
    // early rejection.
    QVERIFY(readable > 0);
}

void tst_RtfRobustness::damagedFlatForm()
{
    AttributedString text(QStringLiteral("zip "));
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("p.png"), pngImage(20, 20, Qt::red))));
    const QByteArray flat = RtfdPackage::flatData(text);
    QRandomGenerator random(7);
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged = flat;
        // The limit is drawn again before each pass. It is at least 1, so one byte is always
        // written, and at most 8. After that, left() cuts the undamaged form to a proper prefix,
        // from empty to one byte short.
        for (int c = 0; c < 1 + int(random.bounded(8)); ++c)
            damaged[int(random.bounded(int(damaged.size())))] = char(random.bounded(256));
        (void)RtfdPackage::readFlatData(damaged);
        (void)RtfdPackage::readFlatData(flat.left(int(random.bounded(int(flat.size())))));
    }
}

// The class lives in a .cpp file, so its moc output has to be included here, after the class
// definition.
VARNOTH_TEST_MAIN(tst_RtfRobustness)
#include "tst_RtfRobustness.moc"
