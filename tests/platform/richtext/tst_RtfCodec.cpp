/*
 * Checks the RTF writer, the RTF reader and the RTFD package from three sides: text written and
 * read back must come back the same, RTF in the manner of other programs must read as they meant
 * it, and pandoc, LibreOffice and Python must understand what is written. Results are mostly
 * compared through describe(), which turns runs and their attributes into one string, so many
 * expected values are in its notation. The tests share no members; they lean on fixture files
 * under VARNOTH_TEST_DATA, two of which have to be remade when the writer's output changes.
 */
#include "RichTextTestSupport.h"

#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

using namespace RichTextTestSupport;

// Qt Test calls a slot whose name ends in _data before the slot it is named after, then runs that
// slot once for each row, so the names must stay paired. A QFETCH also has to match a column in
// both name and type.
class tst_RtfCodec : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void rtfdRoundTrip_data();
    void rtfdRoundTrip();
    void embeddedPictureReadsBackAsImageAttachment();
    void documentAttributesRoundTrip();
    void writerEscapesAndStaysAscii();
    void readsCommonWriters_data();
    void readsCommonWriters();
    void readsLibreOfficeFixture();
    void readsAsOtherProgramsMeant_data();
    void readsAsOtherProgramsMeant();
    void readWriteReadKeepsTextAndLinks_data();
    void readWriteReadKeepsTextAndLinks();
    void pandocReadsOurText();
    void libreOfficeReadOurWriter();
    void rtfdFolderOnDisk();
    void rtfdFolderReplacesOldDocument();
    void rtfdReadsRawAttachmentMark();
    void flatFormIsAZipOfTheFolder();
    void flatFormAcceptsZippedFolder();
    void flatFormRejectsDamage();
    void flatFormNeverReadsDamageAsText();
};

void tst_RtfCodec::roundTrip_data()
{
    styleTable();
}

void tst_RtfCodec::roundTrip()
{
    QFETCH(AttributedString, text);
    const QByteArray rtf = RtfWriter::rtf(text);
    const auto read = RtfReader::read(rtf);
    QVERIFY_OK(read);
    // describe() comes first because QCOMPARE prints both strings on a mismatch. The == after it
    // compares the texts themselves, so a difference that describe() does not show would still
    // fail.
    QCOMPARE(describe(read->text), describe(text));
    QVERIFY(read->text == text);
}

void tst_RtfCodec::rtfdRoundTrip_data()
{
    QTest::addColumn<AttributedString>("text");
    // The display size is twice the pixel size, so a reader that fell back on the pixels would be
    // caught.
    const TextAttachment image(QStringLiteral("Photo 1.png"), pngImage(8, 6, Qt::blue), QSizeF(16, 12));
    // The length is given because the literal holds a null after 19 characters. Without it
    // QByteArray would stop there, and the row would no longer test binary contents.
    const TextAttachment file(QStringLiteral("notes.pdf"), QByteArray("%PDF-1.4 not really\0binary\xff", 28));
    QTest::newRow("image in text") << concatenated({AttributedString(QStringLiteral("Before ")),
                                                    AttributedString::fromAttachment(image),
                                                    AttributedString(QStringLiteral(" after"))});
    QTest::newRow("file attachment keeps its bytes")
        << concatenated({AttributedString::fromAttachment(file), AttributedString(QStringLiteral("\nnext paragraph"))});
    // Two attachments of one name must not overwrite each other in the folder.
    QTest::newRow("same name twice") << concatenated(
        {AttributedString::fromAttachment(TextAttachment(QStringLiteral("a.txt"), "first")),
         AttributedString::fromAttachment(TextAttachment(QStringLiteral("A.txt"), "second")),
         AttributedString::fromAttachment(TextAttachment(QStringLiteral("TXT.rtf"), "not the text"))});
    // An attachment is an attribute of one AttachmentCharacter, so that run can be bold and a link
    // as well. All three have to survive together.
    QTest::newRow("attachment in a link and styled")
        << styled(QString(QChar(AttributedString::AttachmentCharacter)), [&](auto& a) {
               a.attachment = image;
               a.bold = true;
               a.link = QStringLiteral("https://example.com/");
           });
}

void tst_RtfCodec::rtfdRoundTrip()
{
    QFETCH(AttributedString, text);
    const auto read = RtfdPackage::readFlatData(RtfdPackage::flatData(text));
    QVERIFY_OK(read);
    // File names may have been made unique; everything else comes back.
    AttributedString expected = text;
    // attachments() gives pairs of a position in the text and the attachment there. The sizes are
    // compared before the loop because it indexes both lists with the same i.
    const auto readAttachments = read->text.attachments();
    const auto attachments = text.attachments();
    QCOMPARE(readAttachments.size(), attachments.size());
    QSet<QString> names;
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        QCOMPARE(readAttachments[i].first, attachments[i].first);
        QCOMPARE(readAttachments[i].second.contents(), attachments[i].second.contents());
        // Names are collected in lower case because a.txt and A.txt are one file on a file system
        // that ignores case. The set ends up as large as the list only if the names differ in more
        // than case.
        names.insert(readAttachments[i].second.fileName().toLower());
        // The range covers just the one attachment character. The copy takes over the name that
        // was read, so that the final comparison allows for renaming and still checks the rest.
        expected.modifyAttributes({attachments[i].first, 1}, [&](TextAttributes& a) {
            a.attachment->setFileName(readAttachments[i].second.fileName());
            // An attachment without a display size comes back with its pixel size in that place,
            // so the expected text is given the same.
            if (a.attachment->displaySize().isEmpty())
                a.attachment->setDisplaySize(QSizeF(a.attachment->imageSize()));
        });
    }
    QCOMPARE(names.size(), attachments.size());
    // TXT.rtf is the package's own text file. An attachment of that name, in whatever case, would
    // collide with it, so it has to come back under another one.
    QVERIFY(!names.contains(QStringLiteral("txt.rtf")));
    QCOMPARE(describe(read->text), describe(expected));
}

void tst_RtfCodec::embeddedPictureReadsBackAsImageAttachment()
{
    // A plain RTF file has no folder: its images travel inside as \pict.
    const QByteArray png = pngImage(5, 4, Qt::green);
    // The second image is a BMP, to show what becomes of a format other than PNG. Despite the
    // variable's name no GIF is made.
    QImage gif(3, 3, QImage::Format_RGB32);
    gif.fill(Qt::red);
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        gif.save(&buffer, "BMP");
    }
    // One attachment of each kind: a PNG shown at ten times its pixel size, an image in another
    // format, and bytes that are no image at all.
    const AttributedString text = concatenated(
        {AttributedString::fromAttachment(TextAttachment(QStringLiteral("green.png"), png, QSizeF(50, 40))),
         AttributedString::fromAttachment(TextAttachment(QStringLiteral("red.bmp"), bmp)),
         AttributedString::fromAttachment(TextAttachment(QStringLiteral("data.bin"), "not an image"))});
    const auto read = RtfReader::read(RtfWriter::rtf(text));
    QVERIFY_OK(read);
    const auto attachments = read->text.attachments();
    // Only the two images can travel inside plain RTF; data.bin leaves neither an attachment nor a
    // character.
    QCOMPARE(attachments.size(), 2);
    // PNG data passes through byte for byte, so it is compared as bytes. The BMP may come back in
    // another format, so below only a decoded pixel is compared.
    QCOMPARE(attachments[0].second.contents(), png);
    QCOMPARE(attachments[0].second.displaySize(), QSizeF(50, 40));
    QCOMPARE(attachments[0].second.imageFormat(), QByteArray("png"));
    QImage converted;
    QVERIFY(converted.loadFromData(attachments[1].second.contents()));
    QCOMPARE(converted.pixelColor(1, 1), QColor(Qt::red));
    // Without a folder the other file has nowhere to go.
    QCOMPARE(read->text.string(), QString(2, QChar(AttributedString::AttachmentCharacter)));
    // Omit drops them all.
    QCOMPARE(RtfReader::read(RtfWriter::rtf(text, {}, RtfWriter::AttachmentMode::Omit))->text.length(), 0);
}

void tst_RtfCodec::documentAttributesRoundTrip()
{
    DocumentAttributes document;
    // Sizes are in points, while RTF counts in twips, 20 to the point: a margin of 72 is written
    // as 1440.
    document.margins = QMarginsF(72, 72, 72, 72);
    document.paperSize = QSizeF(595, 842);
    const auto read = RtfReader::read(RtfWriter::rtf(AttributedString(QStringLiteral("x")), document));
    QVERIFY_OK(read);
    QCOMPARE(read->attributes, document);
    // The round trip alone would also pass if writer and reader shared one mistake, such as a
    // wrong unit or two sides swapped. The literal control words rule that out.
    QVERIFY(RtfWriter::rtf(AttributedString(QStringLiteral("x")), document)
                .contains("\\margl1440\\margr1440\\margt1440\\margb1440"));
    // Written without document attributes, the RTF has to read back as the defaults, so the writer
    // may not put in page settings of its own that differ from them.
    QCOMPARE(RtfReader::read(RtfWriter::rtf(AttributedString(QStringLiteral("x"))))->attributes, DocumentAttributes());
}

void tst_RtfCodec::writerEscapesAndStaysAscii()
{
    const QByteArray rtf = RtfWriter::rtf(AttributedString(QStringLiteral("\u00e9\U0001F600{}\\")));
    // The cast is needed where char is signed: a byte such as 0xe9 would be negative there and
    // pass the test for less than 0x80.
    for (char c : rtf)
        QVERIFY2(uchar(c) < 0x80, "RTF must be 7-bit");
    QVERIFY(rtf.contains("\\u233\\'e9"));
    // Characters beyond the 16-bit range go as their two UTF-16 halves, signed.
    QVERIFY(rtf.contains("\\u-10179\\'3f\\u-8704\\'3f"));
    // Braces and the backslash are RTF's own syntax; written bare they would open or close groups
    // or start a control word.
    QVERIFY(rtf.contains("\\{\\}\\\\"));
    QVERIFY(rtf.startsWith("{\\rtf1\\ansi"));

    // Plain runs longer than the writer copies at a time, between escapes,
    // go over whole and read back as they were.
    const QString a(300, u'a'), b(700, u'b');
    const QString text = u'{' + a + QStringLiteral("\u00e9") + b + QStringLiteral("\\\t") + a + u'}';
    const QByteArray longer = RtfWriter::rtf(AttributedString(text));
    // The filler letters are awkward neighbours for the escapes. \'e9 has to end after two digits
    // although the b that follows is a hex digit too, and \tab needs its space, or the letters
    // after it would become part of the control word.
    QVERIFY(longer.contains("\\{" + a.toLatin1() + "\\u233\\'e9" + b.toLatin1() + "\\\\\\tab " + a.toLatin1() + "\\}"));
    QCOMPARE(RtfReader::read(longer)->text.string(), text);
}

void tst_RtfCodec::readsCommonWriters_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("check");

    // One space after a control word belongs to the word. The text thus begins with "caf", not
    // with a blank.
    QTest::newRow("windows-1252 hex escapes") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80 \\'93q\\'94}")
                                              << QStringLiteral("caf\u00e9 \u20ac \u201cq\u201d") << QString();
    QTest::newRow("windows-1251 code page") << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}")
                                            << QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442") << QString();
    // Font f1 names the Greek charset, so byte e1 is an alpha under it. Font f0 names none and
    // falls back to the document's code page 1252, where the same byte is an accented a.
    QTest::newRow("charset of the font wins") << QByteArray(
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset161 Greek;}}\\f1 \\'e1\\f0 \\'e1}")
                                              << QStringLiteral("\u03b1\u00e1") << QString();
    // Two escapes make one character here, so the bytes have to be gathered before decoding. Taken
    // singly, 93 would be a quotation mark in windows-1252, and 7b is the code of an opening
    // brace.
    QTest::newRow("shift-jis double bytes")
        << QByteArray("{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b}") << QStringLiteral("\u65e5\u672c") << QString();
    QTest::newRow("mac roman") << QByteArray("{\\rtf1\\mac \\'8e}") << QStringLiteral("\u00e9") << QString();
    QTest::newRow("unicode with uc1 fallback")
        << QByteArray("{\\rtf1\\ansi \\u233\\'e9 and \\u8364?}") << QStringLiteral("\u00e9 and \u20ac") << QString();
    QTest::newRow("uc2 fallbacks") << QByteArray("{\\rtf1\\ansi\\uc2 \\u26085\\'93\\'fa!}") << QStringLiteral("\u65e5!")
                                   << QString();
    QTest::newRow("uc0 has no fallback") << QByteArray("{\\rtf1\\ansi\\uc0\\u8226 x}") << QStringLiteral("\u2022x")
                                         << QString();
    QTest::newRow("uc scoped to its group")
        << QByteArray("{\\rtf1{\\uc0\\u233 }\\u233?}") << QStringLiteral("\u00e9\u00e9") << QString();
    // The fallback between the halves must not part them: both are needed to make the single
    // character.
    QTest::newRow("surrogate pair") << QByteArray("{\\rtf1\\u-10179?\\u-8704?}") << QStringLiteral("\U0001F600")
                                    << QString();
    // \* allows a reader to skip a group it does not know, with all that is nested in it. \info
    // has no such mark but holds data about the document, so its title must not appear as text
    // either.
    QTest::newRow("unknown destinations skipped")
        << QByteArray("{\\rtf1{\\*\\generator Foo;}{\\*\\unknown {nested} text}{\\info{\\title T}}shown}")
        << QStringLiteral("shown") << QString();
    // A word not known is dropped along with its number and the one space that ends it, and the
    // text around it closes up.
    QTest::newRow("unknown plain control words ignored")
        << QByteArray("{\\rtf1\\frobnicate12 a\\zzz b}") << QStringLiteral("ab") << QString();
    // \~ is a no-break space and \_ a no-break hyphen, while the optional hyphen \- leaves
    // nothing, so c and d stand side by side.
    QTest::newRow("symbols") << QByteArray(
        "{\\rtf1 a\\~b\\_c\\-d\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}")
                             << QStringLiteral("a\u00a0b\u2011cd\u2014\u2013\u2022\u2018\u2019\u201c\u201d")
                             << QString();
    // \par and a backslash before a line break both end the paragraph. \line breaks the line
    // within it and reads as U+2028.
    QTest::newRow("par line tab") << QByteArray("{\\rtf1 a\\par b\\line c\\tab d\\\nE}")
                                  << QStringLiteral("a\nb\u2028c\td\nE") << QString();
    QTest::newRow("hidden text dropped") << QByteArray("{\\rtf1 a{\\v secret}b}") << QStringLiteral("ab") << QString();
    // The address is the first quoted string after HYPERLINK. The \o switch brings a second one, a
    // tooltip, which must not end up in the link. The nested group and \rtlch around the
    // instruction must not hide it.
    QTest::newRow("word field with switches") << QByteArray(
        "{\\rtf1{\\field{\\*\\fldinst {\\rtlch HYPERLINK \"http://x.example/\" \\\\o \"tip\"}}{\\fldrslt {\\ul x}}}}")
                                              << QStringLiteral("x") << QStringLiteral("link=http://x.example/");
    // The \l switch names a place within the target and is joined to the address with a #.
    QTest::newRow("field with local anchor")
        << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x.example/p\" \\\\l \"sec\"}{\\fldrslt y}}}")
        << QStringLiteral("y") << QStringLiteral("link=http://x.example/p#sec");
    // A field that is no link has no meaning here beyond its last result, so that stays as
    // ordinary text.
    QTest::newRow("other fields keep their result")
        << QByteArray("{\\rtf1{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}") << QStringLiteral("3") << QString();
    // Of the two spaces after \plain the first ends the control word and the second is text.
    QTest::newRow("plain resets") << QByteArray("{\\rtf1\\b bold\\plain  plain}") << QStringLiteral("bold plain")
                                  << QStringLiteral("[bold] bold");
    // The lone semicolon makes entry 0 an empty one, meaning the automatic colour, so \cf1 is the
    // green. The table has no entry 9, and \cf9 must neither fail the read nor lose its text.
    QTest::newRow("colour table auto entry")
        << QByteArray("{\\rtf1{\\colortbl;\\red0\\green128\\blue0;}\\cf1 g\\cf0 a\\cf9 z}") << QStringLiteral("gaz")
        << QStringLiteral("[g] fg=#008000");
    QTest::newRow("highlight is a background")
        << QByteArray("{\\rtf1{\\colortbl;\\red255\\green255\\blue0;}\\highlight1 h}") << QStringLiteral("h")
        << QStringLiteral("[h] bg=#ffff00");
    // \pntext holds the bullet as a fallback for readers without lists. It is left out of the
    // text, because the \pn group already makes the paragraph a list item; keeping both would show
    // two bullets.
    QTest::newRow("word 6 bullets") << QByteArray(
        "{\\rtf1{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}item\\par}")
                                    << QStringLiteral("item\n") << QStringLiteral("list0from1");
    QTest::newRow("unicode alternative of upr")
        << QByteArray("{\\rtf1{\\upr{ansi}{\\*\\ud{unicode}}}}") << QStringLiteral("unicode") << QString();
    // The writer of such a file stores the picture once as PNG and once as a metafile for older
    // readers. Taking both would give two attachments, while the expected text has a single
    // character.
    QTest::newRow("shape picture read once")
        << "{\\rtf1{\\*\\shppict{\\pict\\pngblip " + pngImage(1, 1, Qt::red).toHex()
               + "}}{\\nonshppict{\\pict\\wmetafile8 0100}}}"
        << QString(QChar(AttributedString::AttachmentCharacter)) << QStringLiteral("Picture 1.png");
    // In the style of the platform's own writer: font table without groups, "\" newline as a paragraph break.
    QTest::newRow("platform writer style")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{"
                      "\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fswiss\\fcharset0 Helvetica-Bold;}\n"
                      "{\\colortbl;\\red255\\green255\\blue255;\\red255\\green0\\blue0;}\n{\\*\\expandedcolortbl;;"
                      "\\csgenericrgb\\c100000\\c0\\c0;}\n"
                      "\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n"
                      "\\pard\\tx566\\tx1133\\pardirnatural\\partightenfactor0\n\n\\f0\\fs24 \\cf0 Hello \n\\f1\\b "
                      "bold\n\\f0\\b0  \\cf2 red\\cf0 \\\nnew line}")
        << QStringLiteral("Hello bold red\nnew line")
        << QStringLiteral("[bold] font=Helvetica-Bold size=12 bold para{align=0 tab0@28.3 tab0@56.65}");
    // In the style of Word: \upr font tables, bookmarks, old list numbering, styles.
    QTest::newRow("word style") << QByteArray(
        "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff0\\deff0{\\upr{\\fonttbl{\\f0\\froman "
        "Times;}}{\\*\\ud{\\fonttbl{\\f0\\froman Times New Roman;}}}}"
        "{\\stylesheet{\\ql \\fs24 Normal;}}{\\*\\rsidtbl \\rsid1}{\\info{\\author A}}"
        "\\pard\\plain \\s0\\ql \\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\f0\\fs24 {\\*\\bkmkstart x}Word{\\*\\bkmkend x} "
        "\\u8220\\'93quoted\\u8221\\'94\\par}")
                                << QStringLiteral("Word \u201cquoted\u201d\n")
                                << QStringLiteral("font=Times New Roman size=12 para{align=1}");
    // The JPEG is made at run time, and its length goes into both the \bin count and the expected
    // description. The data after \bin is raw and may hold braces or backslashes, so the reader
    // has to go by the count.
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    QImage(2, 2, QImage::Format_RGB32).save(&jpeg, "JPEG");
    QTest::newRow("binary picture") << "{\\rtf1{\\pict\\jpegblip\\bin" + QByteArray::number(jpeg.data().size()) + ' '
                                           + jpeg.data() + "}}"
                                    << QString(QChar(AttributedString::AttachmentCharacter))
                                    << QStringLiteral("Picture 1.jpg(%1 bytes").arg(jpeg.data().size());
}

void tst_RtfCodec::readsCommonWriters()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    QFETCH(QString, check);
    const auto read = RtfReader::read(rtf);
    QVERIFY_OK(read);
    QCOMPARE(read->text.string(), text);
    if (!check.isEmpty())
        QVERIFY2(describe(read->text).contains(check), qPrintable(describe(read->text)));
}

void tst_RtfCodec::readsLibreOfficeFixture()
{
    // Made by tests/data/richtext/make-fixtures.sh from libreoffice-source.html.
    QFile file(QStringLiteral(VARNOTH_TEST_DATA "/richtext/libreoffice.rtf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto read = RtfReader::read(file.readAll());
    QVERIFY_OK(read);
    const AttributedString& text = read->text;
    const QString string = text.string();

    // Looks at the second character of the first match, so the answer does not hang on where
    // exactly a run begins. A word that the text lacks yields default attributes, which the checks
    // for something unset cannot tell from a real match.
    const auto attributesOf = [&](const QString& word) -> TextAttributes {
        const qsizetype at = string.indexOf(word);
        if (at < 0)
            return {};
        return text.attributesAt(int(at) + 1);
    };
    QVERIFY2(string.startsWith(QStringLiteral("Plain bold italic underlined struck text.\n")), qPrintable(string));
    QCOMPARE(attributesOf(QStringLiteral("Plain")).fontFamily, QStringLiteral("DejaVu Serif"));
    QCOMPARE(attributesOf(QStringLiteral("Plain")).fontSize, 14.0);
    QVERIFY(attributesOf(QStringLiteral("bold")).bold);
    QVERIFY(!attributesOf(QStringLiteral("Plain")).bold);
    QVERIFY(attributesOf(QStringLiteral("italic")).italic);
    QVERIFY(attributesOf(QStringLiteral("underlined")).underline);
    QVERIFY(attributesOf(QStringLiteral("struck")).strikeThrough);
    QCOMPARE(attributesOf(QStringLiteral("Red")).foregroundColor, QColor(255, 0, 0));
    QCOMPARE(attributesOf(QStringLiteral("highlighted")).backgroundColor, QColor(255, 255, 0));
    QCOMPARE(attributesOf(QStringLiteral("link to example")).link, QStringLiteral("https://example.com/a?b=1&c=2"));
    // The link has to stop with its last word and not run on into the text after it.
    QVERIFY(attributesOf(QStringLiteral(" here")).link.isEmpty());
    // Alignment belongs to the paragraph, but it is read from the attributes of a character within
    // it.
    QCOMPARE(attributesOf(QStringLiteral("Red")).paragraphStyle->alignment, ParagraphStyle::Alignment::Center);
    QCOMPARE(attributesOf(QStringLiteral("link to")).paragraphStyle->alignment, ParagraphStyle::Alignment::Right);
    QVERIFY(string.contains(
        QStringLiteral("Unicode: caf\u00e9, Gr\u00fc\u00dfe, \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac, "
                       "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430, \u65e5\u672c\u8a9e and \u20ac.")));
    // List markers are styles, not text.
    QVERIFY(string.contains(QStringLiteral("\nFirst bullet\nSecond bullet\nFirst number\nSecond number\n")));
    // Comparing the whole list of lists also shows that the item is nested just one level deep.
    QCOMPARE(attributesOf(QStringLiteral("First bullet")).paragraphStyle->textLists,
             QList<TextList>{TextList(TextList::MarkerStyle::Disc)});
    QCOMPARE(attributesOf(QStringLiteral("Second number")).paragraphStyle->textLists,
             QList<TextList>{TextList(TextList::MarkerStyle::Decimal)});
    // The PNG comes back once (not also as its metafile stand-in), with its bytes.
    const auto attachments = text.attachments();
    QCOMPARE(attachments.size(), 1);
    QFile png(QStringLiteral(VARNOTH_TEST_DATA "/richtext/red.png"));
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(attachments[0].second.contents(), png.readAll());
    // Display sizes are in points and can be fractional, so the 22.5 must not be rounded on the
    // way.
    QCOMPARE(attachments[0].second.displaySize(), QSizeF(30, 22.5));
}

void tst_RtfCodec::readsAsOtherProgramsMeant_data()
{
    QTest::addColumn<QByteArray>("rtf");
    // Here the whole description is compared, not a part of it. Each run takes a line, its text in
    // brackets and its attributes after them, so a run split or joined wrongly fails as well.
    QTest::addColumn<QString>("runs"); // describe() of the text read

    // Colours apply only once named; the first entry of the table is no default.
    QTest::newRow("first colour entry a real colour") << QByteArray(
        "{\\rtf1\\ansi{\\colortbl\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\pard Plain text.\\par}")
                                                      << QStringLiteral("[Plain text.\\n]");
    // Entries count from 0, so \cf1 is the red. Nothing names entry 0, so "Black " carries no
    // colour at all instead of an explicit black, and neither does the paragraph end after the red
    // group.
    QTest::newRow("abiword: first entry black")
        << QByteArray(
               "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl\n{\\f0\\froman\\fcharset0\\fprq2 Times New Roman;}\n}\n"
               "{\\colortbl\n\\red0\\green0\\blue0;\n\\red255\\green0\\blue0;\n}\n"
               "\\pard\\plain\\ltrpar\\s15\\f0\\fs24 Black {\\cf1 red}\\par\n}")
        << QStringLiteral("[Black ] font=Times New Roman size=12\n[red] font=Times New Roman size=12 fg=#ff0000\n"
                          "[\\n] font=Times New Roman size=12");
    // The counterpart of the empty first entry: when entry 0 holds a real colour and \cf0 asks for
    // it, that colour applies.
    QTest::newRow("cf0 names the first entry")
        << QByteArray("{\\rtf1{\\colortbl\\red255\\green0\\blue0;}\\cf0 red}") << QStringLiteral("[red] fg=#ff0000");
    // For backgrounds 0 means none, even where entry 0 is a real colour; otherwise these words
    // would stand on black. With no attributes between them, the three groups merge into one run.
    QTest::newRow("background index 0 is none")
        << QByteArray("{\\rtf1{\\colortbl\\red0\\green0\\blue0;\\red255\\green255\\blue0;}{\\highlight1 on}"
                      "{\\highlight0 off}{\\chcbpat0 off}{\\cb0 off}}")
        << QStringLiteral("[on] bg=#ffff00\n[offoffoff]");

    // Bold and italic of Asian and complex-script text, as LibreOffice and Word write them.
    QTest::newRow("libreoffice: bold chinese")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Liberation Serif;}}\\pard\\plain "
                      "{\\dbch\\ab Chinese \\u20013\\'3f\\u25991\\'3f\\u12290\\'3f \\u20013\\'3f}\\par}")
        << QStringLiteral("[Chinese ]\n[\u4e2d\u6587\u3002 \u4e2d] bold\n[\\n]");
    // Kana count as Asian script just as Chinese characters do, so \ab after \dbch reaches them.
    QTest::newRow("libreoffice: bold japanese kana")
        << QByteArray("{\\rtf1{\\dbch\\ab \\u12402\\'3f\\u12425\\'3f\\u12364\\'3f\\u12490\\'3f}}")
        << QStringLiteral("[\u3072\u3089\u304c\u30ca] bold");
    // Spaces go with the script before them.
    QTest::newRow("libreoffice: italic arabic")
        << QByteArray("{\\rtf1{\\rtlch\\ai \\u1593\\'3f\\u1585\\'3f\\u1576\\'3f\\u1610\\'3f and latin}}")
        << QStringLiteral("[\u0639\u0631\u0628\u064a ] italic\n[and latin]");
    // Both complex-script flags have to be kept side by side and apply to the same run.
    QTest::newRow("libreoffice: bold italic hebrew")
        << QByteArray("{\\rtf1{\\rtlch\\ab\\ai \\u1513\\'3f\\u1500\\'3f\\u1493\\'3f\\u1501\\'3f}}")
        << QStringLiteral("[\u05e9\u05dc\u05d5\u05dd] bold italic");
    QTest::newRow("libreoffice: bold thai")
        << QByteArray("{\\rtf1{\\rtlch\\ab \\u3616\\'3f\\u3634\\'3f\\u3625\\'3f\\u3634\\'3f}}")
        << QStringLiteral("[\u0e20\u0e32\u0e29\u0e32] bold");
    // Vowel signs and the virama are combining marks. They have to go with the letters they sit
    // on, or the word would break into bold and plain pieces.
    QTest::newRow("libreoffice: bold hindi with its vowel signs")
        << QByteArray("{\\rtf1{\\rtlch\\ab \\u2361\\'3f\\u2367\\'3f\\u2344\\'3f\\u2381\\'3f\\u2342\\'3f\\u2368\\'3f}}")
        << QStringLiteral("[\u0939\u093f\u0928\u094d\u0926\u0940] bold");
    // \ab speaks for the script class chosen before it. After \rtlch that is complex script, so
    // the Arabic letter turns bold and the Chinese one does not.
    QTest::newRow("word: complex bold leaves chinese alone")
        << QByteArray("{\\rtf1\\rtlch\\fcs1 \\ab\\af0 \\ltrch\\fcs0 \\f0 \\u20013\\'3f\\u1593\\'3f}")
        << QStringLiteral("[\u4e2d]\n[\u0639] bold");
    // Word describes both classes in a row. The \b comes after \ltrch and makes the Latin text
    // bold though no \ab was given.
    QTest::newRow("word: latin bold is b, not ab")
        << QByteArray("{\\rtf1\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\b\\f0 Bold}") << QStringLiteral("[Bold] bold");
    // With no \ab at all, Asian text follows \b. "Not given" therefore has to be kept apart from
    // "off", as the next row shows.
    QTest::newRow("b without ab still bolds chinese")
        << QByteArray("{\\rtf1{\\b \\u20013\\'3f}}") << QStringLiteral("[\u4e2d] bold");
    // An explicit \ab0 overrides \b for the Chinese character, while the Latin letter beside it
    // stays bold.
    QTest::newRow("ab0 unbolds chinese in bold text")
        << QByteArray("{\\rtf1{\\b\\dbch\\ab0 A\\u20013\\'3f}}") << QStringLiteral("[A] bold\n[\u4e2d]");

    // Footnotes follow the text, numbered as their marks in it.
    QTest::newRow("libreoffice footnote")
        << QByteArray("{\\rtf1\\ansi Text{\\super\\chftn}{\\*\\footnote\\pard\\plain{\\super\\chftn} The note.}"
                      " goes on.\\par}")
        << QStringLiteral("[Text\u00b9 goes on.\\n\u00b9 The note.]");
    // Word puts the note inside the group of its mark, in the middle of the sentence. The main
    // text must go on unharmed by the note's \pard and \qc, while the note keeps its own bold and
    // centring after the text. The count goes up with each mark, giving 1 and 2.
    QTest::newRow("word footnotes, one of two paragraphs")
        << QByteArray("{\\rtf1 A{\\cs15\\super \\chftn {\\footnote \\pard\\plain {\\cs15\\super \\chftn } First.}}"
                      " B{\\cs15\\super \\chftn {\\footnote \\pard\\plain {\\cs15\\super \\chftn } Two\\par\\pard\\qc "
                      "{\\b lines}.}}\\par}")
        << QStringLiteral("[A\u00b9 B\u00b2\\n\u00b9 First.\\n\u00b2 Two\\n]\n[lines] bold para{align=3}\n"
                          "[.] para{align=3}");
    // The note would otherwise escape the hidden group, since notes are put after the text and not
    // where they stand.
    QTest::newRow("footnote in hidden text stays hidden")
        << QByteArray("{\\rtf1 seen{\\v{\\footnote not}}}") << QStringLiteral("[seen]");

    // Charset 0 is windows-1252 but in text of the macOS text system.
    QTest::newRow("wordpad: fcharset0 in a cp1251 document")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
                      "{\\f1\\fnil\\fcharset204 Arial;}}\\f0 caf\\'e9 \\f1\\'cf\\'f0\\'e8}")
        << QStringLiteral("[caf\u00e9 ] font=Calibri\n[\u041f\u0440\u0438] font=Arial");
    // The same charset 0 as in the row above, but \cocoartf in the header changes its meaning:
    // byte cf is read in code page 1251 and gives a Cyrillic letter.
    QTest::newRow("cocoa: fcharset0 means the document's code page") << QByteArray(
        "{\\rtf1\\ansi\\ansicpg1251\\cocoartf2639{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\\f0 \\'cf}")
                                                                     << QStringLiteral("[\u041f] font=Helvetica");
}

void tst_RtfCodec::readsAsOtherProgramsMeant()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, runs);
    const auto read = RtfReader::read(rtf);
    QVERIFY_OK(read);
    QCOMPARE(describe(read->text), runs);
}

void tst_RtfCodec::readWriteReadKeepsTextAndLinks_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text"); // of the first read

    QFile fixture(QStringLiteral(VARNOTH_TEST_DATA "/richtext/libreoffice.rtf"));
    // The fixture is opened while the table is being filled, so a missing file fails here, before
    // any row has run.
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QTest::newRow("libreoffice fixture") << fixture.readAll() << QString();
    // The tab and carriage return arrive as hex escapes inside the quoted address. The text has to
    // be right, and whatever link the first read makes of them must survive being written again.
    QTest::newRow("control characters in a link")
        << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x.example/a\\'09b\\'0d\"}{\\fldrslt x}}}")
        << QStringLiteral("x");
    // A path passes through several layers of escaping. The RTF holds four backslashes, RTF makes
    // two of them, and a field instruction writes one as two. The writer has to put back each
    // layer, or the second read would see another link.
    QTest::newRow("backslashes and a tab in a link")
        << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"C:\\\\\\\\dir\\\\\\\\f.txt\\tab \"}{\\fldrslt f}}}")
        << QStringLiteral("f");
    // The second font's name consists of nothing but a control character. Written back carelessly,
    // such names could spoil the font table and with it the text that uses it.
    QTest::newRow("control characters in a font name")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0 Ari\\'01al\\'7f;}{\\f1\\'0d;}}\\f0 a\\f1 b}") << QStringLiteral("ab");
    // A picture that cannot be decoded leaves no attachment character behind, so the letters
    // around it meet.
    QTest::newRow("metafile no codec decodes")
        << QByteArray("{\\rtf1 a{\\pict\\wmetafile8\\picw10\\pich10 010009000003}b}") << QStringLiteral("ab");
    QTest::newRow("damaged png") << QByteArray("{\\rtf1 a{\\pict\\pngblip 89504e470d0a1a0a0000000d4948}b}")
                                 << QStringLiteral("ab");
    // A paragraph mark inside a field's result belongs to the link too. The writer must not lose
    // the link at the line break or let it spread to " three".
    QTest::newRow("paragraph mark inside a link")
        << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x.example/\"}{\\fldrslt one\\par two}} three}")
        << QStringLiteral("one\ntwo three");
    // Harder than the row above: the alignment changes inside the link, so paragraph settings and
    // link have to be written without one ending the other.
    QTest::newRow("link across paragraphs of other styles")
        << QByteArray("{\\rtf1\\pard\\qc{\\field{\\*\\fldinst HYPERLINK \"http://x.example/\"}{\\fldrslt {\\b one}\\par"
                      "\\pard\\qr two}} three\\par}")
        << QStringLiteral("one\ntwo three\n");
    // U+FFFC, 65532 in decimal, is the character that stands for an attachment. With no attachment
    // behind it, it would be a mark that refers to nothing, so it is dropped, as DEL is.
    QTest::newRow("DEL and a bare attachment character")
        << QByteArray("{\\rtf1 a\\'7fb\\u65532?c}") << QStringLiteral("abc");
    // After the first read the note is ordinary text with a superscript digit, and the second read
    // must find just that, not a further note.
    QTest::newRow("footnote and bold chinese")
        << QByteArray("{\\rtf1 x{\\super\\chftn}{\\*\\footnote{\\dbch\\ab \\u20013?}}\\par}")
        << QStringLiteral("x\u00b9\n\u00b9 \u4e2d");
}

void tst_RtfCodec::readWriteReadKeepsTextAndLinks()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    const auto first = RtfReader::read(rtf);
    QVERIFY_OK(first);
    // A null string means "not checked" and differs from an empty one, which would demand an empty
    // text. Only the LibreOffice row uses it.
    if (!text.isNull())
        QCOMPARE(first->text.string(), text);
    // The first read may drop what cannot be kept. What it did keep has to pass through writer and
    // reader unchanged, and describe() compares styles here as well as words and links.
    const auto second = RtfReader::read(RtfWriter::rtf(first->text));
    QVERIFY_OK(second);
    QCOMPARE(describe(second->text), describe(first->text));
}

void tst_RtfCodec::pandocReadsOurText()
{
    if (!toolInstalled(QStringLiteral("pandoc")))
        QSKIP_MISSING_TOOL("pandoc is not installed (scripts/setup installs it)");
    AttributedString text;
    text.append(withParagraph(QStringLiteral("A title\n"),
                              paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Center; }),
                              font(QStringLiteral("Helvetica"), 20)));
    text.append(styled(QStringLiteral("Some bold"), [](auto& a) { a.bold = true; }));
    text.append(AttributedString(QStringLiteral(", some ")));
    text.append(styled(QStringLiteral("red italic"), [](auto& a) {
        a.italic = true;
        a.foregroundColor = Qt::red;
    }));
    text.append(AttributedString(QStringLiteral(" and a ")));
    text.append(
        styled(QStringLiteral("linked phrase"), [](auto& a) { a.link = QStringLiteral("https://example.com/"); }));
    text.append(AttributedString(QStringLiteral(".\nCaf\u00e9 \u00fcber \u65e5\u672c \u20ac {braces} back\\slash\n")));
    // A tab stop is written as control words in front of the text. If pandoc misread them they
    // would turn up among the words.
    text.append(withParagraph(QStringLiteral("Tabbed\tcolumn"), paragraph([](auto& p) {
                                  p.tabStops = {{100, TextTab::Alignment::Right}};
                              })));

    // The RTF goes in on standard input, so no file is needed. --wrap=none stops pandoc from
    // breaking long lines.
    const ProcessResult pandoc = runProcess(QStringLiteral("pandoc"),
                                            {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"),
                                             QStringLiteral("plain"), QStringLiteral("--wrap=none")},
                                            {.input = RtfWriter::rtf(text)});
    QVERIFY2(pandoc.ok(), pandoc.report().constData());
    const QString output = QString::fromUtf8(pandoc.out);
    // pandoc lays paragraphs out its own way; the words and their order are ours.
    const auto words = [](const QString& s) {
        return s.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    };
    // Splitting at white space makes tabs, blank lines and line ends equal, so only the sequence
    // of words counts. A failure prints the whole output.
    QVERIFY2(words(output) == words(text.string()), qPrintable(output));
}

namespace {

// The text of the writer fixture that LibreOffice read when the fixtures were made.
AttributedString writerFixtureText()
{
    AttributedString text;
    text.append(withParagraph(QStringLiteral("A title\n"),
                              paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Center; }),
                              font(QStringLiteral("DejaVu Sans"), 20)));
    text.append(styled(QStringLiteral("Some bold"), [](auto& a) { a.bold = true; }));
    text.append(AttributedString(QStringLiteral(", some ")));
    text.append(styled(QStringLiteral("red italic"), [](auto& a) {
        a.italic = true;
        a.foregroundColor = QColor(255, 0, 0);
    }));
    text.append(AttributedString(QStringLiteral(", ")));
    text.append(styled(QStringLiteral("struck"), [](auto& a) { a.strikeThrough = true; }));
    text.append(AttributedString(QStringLiteral(", ")));
    text.append(styled(QStringLiteral("underlined"), [](auto& a) { a.underline = true; }));
    text.append(AttributedString(QStringLiteral(" and a ")));
    text.append(
        styled(QStringLiteral("linked phrase"), [](auto& a) { a.link = QStringLiteral("https://example.com/page"); }));
    text.append(AttributedString(QStringLiteral(".\nCaf\u00e9 \u00fcber \u65e5\u672c \u20ac {braces} back\\slash\n")));
    text.append(withParagraph(QStringLiteral("Right aligned\n"),
                              paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Right; })));
    // One call covers both items, so the two paragraphs get equal styles and number on as one
    // list. The first line is indented by 18 and the rest by 36, which leaves room for the number.
    text.append(withParagraph(QStringLiteral("First item\nSecond item\n"), paragraph([](auto& p) {
                                  p.textLists = {TextList(TextList::MarkerStyle::Decimal)};
                                  p.headIndent = 36;
                                  p.firstLineHeadIndent = 18;
                              })));
    text.append(styled(QStringLiteral("On yellow"), [](auto& a) { a.backgroundColor = QColor(255, 255, 0); }));
    return text;
}

} // namespace

void tst_RtfCodec::libreOfficeReadOurWriter()
{
    // tests/data/richtext/make-fixtures.sh had LibreOffice turn varnoth-writer.rtf
    // into HTML; this checks what it read, and that the writer still writes that file.
    const QString fixture = QStringLiteral(VARNOTH_TEST_DATA "/richtext/varnoth-writer.rtf");
    const QByteArray rtf = RtfWriter::rtf(writerFixtureText());
    // When updating, the file is written first and then compared with the same bytes, so that
    // check passes at once. The stored HTML still comes from the old RTF until the script has run
    // too. The block's end closes the file before it is opened again for reading.
    if (qEnvironmentVariableIsSet("VARNOTH_UPDATE_FIXTURES")) {
        QFile out(fixture);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(rtf);
    }
    QFile file(fixture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte equality is what links the HTML to the present writer: the checks further down say
    // something about its output only if LibreOffice was given exactly these bytes.
    QVERIFY2(file.readAll() == rtf,
             "The writer changed: remake the fixtures (VARNOTH_UPDATE_FIXTURES=1, then make-fixtures.sh)");

    QFile htmlFile(QStringLiteral(VARNOTH_TEST_DATA "/richtext/varnoth-writer.libreoffice.html"));
    QVERIFY(htmlFile.open(QIODevice::ReadOnly));
    QTextDocument document;
    document.setHtml(QString::fromUtf8(htmlFile.readAll()));
    const QString plain = document.toPlainText();
    const auto words = [](const QString& s) {
        // The paragraph separator U+2029 is named on its own because \s matches only ASCII white
        // space in QRegularExpression unless Unicode properties are switched on.
        return s.split(QRegularExpression(QStringLiteral("[\\s\u2029]+")), Qt::SkipEmptyParts);
    };
    QStringList expected = words(writerFixtureText().string());
    // LibreOffice writes the list numbers into its HTML as text.
    QStringList read = words(plain);
    // None of the fixture's own words is "1." or "2.", so this takes out only the list numbers.
    read.removeAll(QStringLiteral("1."));
    read.removeAll(QStringLiteral("2."));
    QCOMPARE(read, expected);
    // The first readAll() left the file at its end, and another one from there would return
    // nothing.
    htmlFile.seek(0);
    // simplified() also turns line breaks within a tag into single spaces, so the searches need
    // not know where the HTML was wrapped.
    const QString source = QString::fromUtf8(htmlFile.readAll()).simplified();
    QVERIFY(source.contains(QStringLiteral("href=\"https://example.com/page\"")));
    QVERIFY(source.contains(QStringLiteral("#ff0000"), Qt::CaseInsensitive));
    // A style's tag around the words, possibly with font tags between.
    const auto styled = [&](const char* tag, const char* words) {
        // For "b" the pattern matches <b>Some bold as well as <b><font color="x">Some bold. The
        // words go into it unescaped, so they must not hold characters with a meaning in regular
        // expressions. Within this function the lambda hides the support helper of the same name.
        return source.contains(
            QRegularExpression(QStringLiteral("<%1>(<[^>]*>)*%2").arg(QLatin1String(tag), QLatin1String(words))));
    };
    QVERIFY(styled("b", "Some bold"));
    QVERIFY(styled("i", "red italic"));
    QVERIFY(styled("strike", "struck"));
    QVERIFY(styled("u", "underlined"));
    QVERIFY(source.contains(QStringLiteral("<ol")));
    QVERIFY(source.contains(QStringLiteral("<p align=\"center\"")));
    QVERIFY(source.contains(QStringLiteral("<p align=\"right\"")));
    QVERIFY(source.contains(QStringLiteral("background: #ffff00")));
}

void tst_RtfCodec::rtfdFolderOnDisk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Note.rtfd"));
    const QByteArray png = pngImage(4, 4, Qt::red);
    const AttributedString text =
        concatenated({AttributedString(QStringLiteral("Look: ")),
                      AttributedString::fromAttachment(TextAttachment(QStringLiteral("Photo 1.png"), png))});
    QVERIFY_OK(RtfdPackage::writeFolder(text, path));
    // The folder holds exactly the image, under its own name, and the text. Sorting by name fixes
    // the order for the comparison.
    QCOMPARE(QDir(path).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("Photo 1.png"), QStringLiteral("TXT.rtf")}));
    QFile image(QDir(path).filePath(QStringLiteral("Photo 1.png")));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(image.readAll(), png);
    QFile rtf(QDir(path).filePath(QStringLiteral("TXT.rtf")));
    QVERIFY(rtf.open(QIODevice::ReadOnly));
    // The picture is 4 pixels wide and has no display size, so 4 points are written, which is 80
    // twips. The file name stands unquoted, with its space, and runs up to \width. The mark \'ac
    // follows the inner group and must not be read back as text.
    QVERIFY(rtf.readAll().contains("{{\\NeXTGraphic Photo 1.png \\width80 \\height80\n}\\'ac}"));

    const auto read = RtfdPackage::readFolder(path);
    QVERIFY_OK(read);
    QCOMPARE(read->text.string(), text.string());
    // value(0) returns an empty pair if there are no attachments, so the comparison fails instead
    // of reading past the end.
    QCOMPARE(read->text.attachments().value(0).second.contents(), png);

    QVERIFY(!RtfdPackage::readFolder(dir.filePath(QStringLiteral("missing.rtfd"))).has_value());
    // A reference to a file the folder lacks reads as nothing, not as a crash or a stray mark.
    QVERIFY(QFile::remove(image.fileName()));
    const auto withoutFile = RtfdPackage::readFolder(path);
    QVERIFY_OK(withoutFile);
    QCOMPARE(withoutFile->text.string(), QStringLiteral("Look: "));
}

void tst_RtfCodec::rtfdFolderReplacesOldDocument()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Doc.rtfd"));
    QVERIFY(RtfdPackage::writeFolder(AttributedString::fromAttachment(TextAttachment(QStringLiteral("old.txt"), "old")),
                                     path));
    // The second write goes to a folder that already exists and has to replace all of it. If it
    // only wrote its own files, old.txt would stay behind as an attachment nothing refers to.
    QVERIFY(RtfdPackage::writeFolder(AttributedString(QStringLiteral("new")), path));
    QCOMPARE(QDir(path).entryList(QDir::Files), QStringList{QStringLiteral("TXT.rtf")});
    QCOMPARE(RtfdPackage::readFolder(path)->text.string(), QStringLiteral("new"));
    // Nothing of the work is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Doc.rtfd")});
}

void tst_RtfCodec::rtfdReadsRawAttachmentMark()
{
    // The platform's writer puts the mark after a reference as a raw windows-1252 byte.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n\\pard\\f0\\fs24 \\cf0 "
        "{{\\NeXTGraphic pic 1.png \\width40 \\height40 \\appleattachmentpadding0 \\appleembedtype0 \\appleaqc\n}\xac}"
        " after\\\n}";
    const QByteArray png = pngImage(2, 2, Qt::red);
    // The second argument maps file names to contents and takes the place of the folder, so the
    // reader can be tested without a disk.
    const auto read = RtfReader::read(rtf, {{QStringLiteral("pic 1.png"), png}});
    QVERIFY_OK(read);
    // The raw byte ac after the reference is a not sign in windows-1252. It has to vanish, leaving
    // the attachment character alone in front of " after".
    QCOMPARE(read->text.string(), QStringLiteral("\uFFFC after\n"));
    const TextAttributes& a = read->text.attributesAt(0);
    QVERIFY(a.attachment);
    QCOMPARE(a.attachment->fileName(), QStringLiteral("pic 1.png"));
    QCOMPARE(a.attachment->contents(), png);
    // \width40 and \height40 are twips, which makes 2 points each way.
    QCOMPARE(a.attachment->displaySize(), QSizeF(2, 2));
    // The font set before the reference applies to the attachment character as it would to a
    // letter.
    QCOMPARE(a.fontFamily, QStringLiteral("Helvetica"));
}

void tst_RtfCodec::flatFormIsAZipOfTheFolder()
{
    if (!toolInstalled(pythonExecutable()))
        QSKIP_MISSING_TOOL("python3 is not installed");
    const QByteArray png = pngImage(3, 3, Qt::blue);
    const AttributedString text =
        concatenated({AttributedString(QStringLiteral("Gr\u00fc\u00dfe ")),
                      AttributedString::fromAttachment(TextAttachment(QStringLiteral("B\u00e4r.png"), png))});
    const QByteArray flat = RtfdPackage::flatData(text);
    QVERIFY(RtfdPackage::isFlatData(flat));
    QTemporaryDir dir;
    QFile zip(dir.filePath(QStringLiteral("flat.zip")));
    QVERIFY(zip.open(QIODevice::WriteOnly));
    zip.write(flat);
    // Python opens the file by its name, so the data has to be flushed before the script starts.
    zip.close();
    // testzip() reads each entry and checks its CRC, returning None if all are right. The contents
    // are printed as hashes because the output is split into lines, which raw PNG bytes would
    // break.
    const ProcessResult python =
        runPython(QStringLiteral("import sys, zipfile, hashlib\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "for i in z.infolist():\n"
                                 "    print(i.filename, hashlib.sha1(z.read(i)).hexdigest())\n"),
                  {zip.fileName()});
    QVERIFY2(python.ok(), python.report().constData());
    const QStringList lines = QString::fromUtf8(python.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The text has to be the first entry and the attachments come after it;
    // flatFormNeverReadsDamageAsText() relies on the same order.
    QVERIFY(lines[0].startsWith(QStringLiteral("TXT.rtf ")));
    // The umlaut shows whether names are marked as UTF-8 in the zip. Python takes unmarked names
    // as code page 437 and would print other letters.
    QCOMPARE(lines[1], QStringLiteral("B\u00e4r.png ")
                           + QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha1).toHex()));
}

void tst_RtfCodec::flatFormAcceptsZippedFolder()
{
    if (!toolInstalled(pythonExecutable()))
        QSKIP_MISSING_TOOL("python3 is not installed");
    // A note zipped as a folder "Name.rtfd", the way device sync ships it.
    QTemporaryDir dir;
    QVERIFY(RtfdPackage::writeFolder(
        concatenated({AttributedString(QStringLiteral("zipped ")),
                      AttributedString::fromAttachment(TextAttachment(QStringLiteral("f.txt"), "bytes"))}),
        dir.filePath(QStringLiteral("My Note.rtfd"))));
    const QString zipPath = dir.filePath(QStringLiteral("My Note.rtfd.zip"));
    // The script runs in the folder's parent, so the entries are named "My Note.rtfd/..." and the
    // first is the directory itself. The reader has to accept that prefix and an entry without
    // data, neither of which is in its own flat form.
    const ProcessResult python =
        runPython(QStringLiteral("import sys, zipfile, os\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "    z.write('My Note.rtfd')\n"
                                 "    for n in sorted(os.listdir('My Note.rtfd')):\n"
                                 "        z.write(os.path.join('My Note.rtfd', n))\n"),
                  {zipPath}, {.workingDirectory = dir.path()});
    QVERIFY2(python.ok(), python.report().constData());
    QFile zip(zipPath);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const auto read = RtfdPackage::readFlatData(zip.readAll());
    QVERIFY_OK(read);
    QCOMPARE(read->text.string(), QStringLiteral("zipped \uFFFC"));
    QCOMPARE(read->text.attachments().value(0).second.contents(), QByteArray("bytes"));
}

void tst_RtfCodec::flatFormRejectsDamage()
{
    // The flat data has two entries, the text and 5000 equal letters.
    const QByteArray flat = RtfdPackage::flatData(
        AttributedString::fromAttachment(TextAttachment(QStringLiteral("a.txt"), QByteArray(5000, 'a'))));
    QVERIFY(!RtfdPackage::readFlatData(QByteArray("PK\x03\x04 not really a zip")).has_value());
    // A zip keeps its directory at the end, so the first half has entries but no list of them.
    QVERIFY(!RtfdPackage::readFlatData(flat.left(flat.size() / 2)).has_value());
    QByteArray corrupted = flat;
    corrupted[60] = char(corrupted[60] ^ 0x55); // inside the first entry's compressed data
    // The length and the directory are intact here, so only decompressing or the checksum can show
    // the damage.
    QVERIFY(!RtfdPackage::readFlatData(corrupted).has_value());
    const auto error = RtfdPackage::readFlatData(QByteArray());
    QVERIFY(!error.has_value());
    // Empty input gets the same error code as the damaged packages in the next test.
    QCOMPARE(error.error().code(), 259);
}

void tst_RtfCodec::flatFormNeverReadsDamageAsText()
{
    // A changed byte anywhere in the text's compressed data either reads as
    // damage or (where deflate ignores it) as the same text: never as a
    // shorter or altered one.
    AttributedString text;
    // Every third paragraph is bold, so the RTF has formatting between its words and the
    // comparison covers attributes as well as text.
    for (int i = 0; i < 40; ++i)
        text.append(styled(QStringLiteral("Paragraph %1 of a note that is long enough to compress.\n").arg(i),
                           [i](auto& a) { a.bold = i % 3 == 0; }));
    const QByteArray flat = RtfdPackage::flatData(text);
    // Zip numbers are little-endian. The casts keep bytes from 0x80 up from turning negative and
    // filling the upper bits.
    const auto u16 = [&](int at) { return int(uchar(flat[at])) | int(uchar(flat[at + 1])) << 8; };
    // A zip entry starts with a fixed header of 30 bytes, followed by the name and an extra field,
    // whose lengths stand at offsets 26 and 28. For "TXT.rtf" and no extra field the data would
    // begin at 30 + 7 + 0 = 37.
    const int start = 30 + u16(26) + u16(28);
    // The compressed size is a 32-bit number at offset 18, put together from two halves. It has to
    // be filled in here for this to work, as zip also allows it to follow the data, and the check
    // below would then fail.
    const int end = start + (u16(18) | u16(20) << 16);
    QVERIFY(end > start + 100 && end < flat.size());
    int damaged = 0;
    for (int at = start; at < end; ++at) {
        // Flips the lowest bit and then the highest, each on a fresh copy, so just one bit is
        // wrong at a time.
        for (const char mask : {char(0x01), char(0x80)}) {
            QByteArray changed = flat;
            changed[at] = char(changed[at] ^ mask);
            const auto read = RtfdPackage::readFlatData(changed);
            if (!read) {
                QCOMPARE(read.error().code(), 259);
                ++damaged;
                continue;
            }
            // A read that succeeds is acceptable only with the full text and its styles unchanged.
            // The message gives the position within the compressed data, the mask and the start of
            // what was read.
            QVERIFY2(read->text == text, qPrintable(QStringLiteral("byte %1 ^ %2 read as %3")
                                                        .arg(at - start)
                                                        .arg(int(uchar(mask)))
                                                        .arg(read->text.string().left(200))));
        }
    }
    // There are two tries for each byte, so more than half of them must be reported as damage.
    // Without this the test would also pass if the changes had hardly touched anything that
    // matters.
    QVERIFY(damaged > (end - start));
}

// The class with Q_OBJECT is declared in this .cpp and not in a header, so moc's output has to be
// included after it; otherwise the meta-object would be undefined when linking.
VARNOTH_TEST_MAIN(tst_RtfCodec)
#include "tst_RtfCodec.moc"
