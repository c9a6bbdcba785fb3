/*
 * Exercises the export of rich text to an HTML page with its attachments in a "resources" folder
 * beside it. The tests cover the three stages that have to agree: turning attachment names into
 * file names, writing the package, and rewriting the links of a page so that they point to those
 * file names. Results are checked byte for byte where the output is fixed, and otherwise by
 * xmllint and Python's XML parser, so each page read that way has to be well-formed XML. Most
 * tests start from richNote, whose texts, names and links are chosen to need escaping, renaming or
 * leaving alone.
 */
#include "interchange/HTMLDocumentAttributes.h"
#include "interchange/OGAttributedStringExporter.h"
#include "platform/richtext/HtmlWriter.h"
#include "platform/richtext/RichTextTestSupport.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

using Exporter = OGAttributedStringExporter;

QByteArray pngBytes()
{
    return RichTextTestSupport::pngImage(4, 3, Qt::red);
}

// Gives the text an explicit font, so that there is something for the default exclusion of "font"
// to leave out.
AttributedString plainText(const QString& text)
{
    TextAttributes attributes;
    attributes.fontFamily = QStringLiteral("Helvetica");
    attributes.fontSize = 12;
    return AttributedString(text, attributes);
}

AttributedString linked(const QString& text, const QString& url)
{
    TextAttributes attributes;
    attributes.link = url;
    return AttributedString(text, attributes);
}

// A note with an image, a file, a web link, a link to a file deeper down
// and bold and italic words with a space between them.
AttributedString richNote(const QByteArray& image, const QByteArray& pdf)
{
    // The angle brackets and the ampersand must come out escaped. The attachment names hold a
    // space, an accent and upper case, so their file names differ from the originals. The last
    // link ends in the same name as the image, "Photo 1.JPG", but lies in /home/me and must not be
    // mistaken for the attachment.
    AttributedString text = plainText(QStringLiteral("Holiday <notes> & more\n"));
    TextAttributes bold;
    bold.bold = true;
    TextAttributes italic;
    italic.italic = true;
    text.append(QStringLiteral("bold"), bold);
    // The space is a run of its own, so it ends up as bare white space between two elements, which
    // a pretty-printer is apt to drop.
    text.append(QStringLiteral(" "), TextAttributes());
    text.append(QStringLiteral("italic"), italic);
    text.append(QStringLiteral("\nPicture: "), TextAttributes());
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("Photo 1.JPG"), image)));
    text.append(QStringLiteral("\nReport: "), TextAttributes());
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("Résumé Q1.pdf"), pdf)));
    text.append(QStringLiteral("\nSee "), TextAttributes());
    text.append(linked(QStringLiteral("the web"), QStringLiteral("https://example.com/a%20b.png")));
    text.append(QStringLiteral(" and "), TextAttributes());
    text.append(linked(QStringLiteral("a file"), QStringLiteral("file:///home/me/Photo%201.JPG")));
    return text;
}

// An unreadable file gives the same empty result as an empty one, so it shows up only against
// expected contents that are not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by name, with hidden files included and a slash after folders. Comparing the whole list
// therefore also catches a stray file left in the package.
QStringList entries(const QString& folder)
{
    QStringList names;
    for (const QFileInfo& info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        names << (info.isDir() ? info.fileName() + u'/' : info.fileName());
    return names;
}

// xmllint, a checker nobody here wrote, must take the page as XML.
void verifyWellFormed(const QString& path)
{
    // --noout prints only the errors and --nonet keeps xmllint from fetching anything. As QVERIFY2
    // returns from this helper only, the caller goes on after a failure.
    const ProcessResult xmllint =
        runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"), path});
    QVERIFY2(xmllint.ok(), ("xmllint rejects the page: " + xmllint.report()).constData());
}

// The links of a page as Python's XML parser reads them: "tag attribute=value"
// for every src, href and file attribute, in document order.
QStringList linksOf(const QByteArray& page)
{
    // ElementTree puts the namespace before the tag, as in "{namespace}img"; splitting at the
    // brace leaves "img". Within one element the order is src, href, file, whatever order the page
    // uses, and the expected lists follow that.
    const QString script = QStringLiteral("import sys, xml.etree.ElementTree as ET\n"
                                          "root = ET.fromstring(sys.stdin.buffer.read())\n"
                                          "for e in root.iter():\n"
                                          "    for a in ('src', 'href', 'file'):\n"
                                          "        if a in e.attrib:\n"
                                          "            print(e.tag.split('}')[-1] + ' ' + a + '=' + e.attrib[a])\n");
    // The interpreter itself, not a launcher that looks it up on every start.
    static const QString interpreter =
        QString::fromLocal8Bit(runPython(QStringLiteral("import sys; print(sys.executable)")).out).trimmed();
    const ProcessResult python = runProcess(interpreter, {QStringLiteral("-c"), script}, {.input = page});
    // A page that is not well-formed yields a marker instead of an empty list, so it cannot pass
    // for a page without links.
    if (!python.ok()) {
        qWarning("python could not read the page: %s", python.report().constData());
        return {QStringLiteral("<unreadable>")};
    }
    return QString::fromUtf8(python.out).split(u'\n', Qt::SkipEmptyParts);
}

QUrl folderUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace

class tst_OGAttributedStringExporter : public QObject
{
    Q_OBJECT

private slots:
    void sanitizedFilename_data();
    void sanitizedFilename();
    void sanitizedFilenameOfNull();

    void packageWithoutAttachments();
    void packageWithAttachments();
    void packageIntoExistingFolder();
    void fileInTheWay();
    void packageFailures_data();
    void packageFailures();
    void packageOnlyOnThisComputer();
    void longAttachmentName();

    void htmlData();
    void fragmentLeavesOutTheFrame();
    void rewriting_data();
    void rewriting();
    void rewritingKeepsTextAndStyle();
    void rewritingKeepsStyleSheetsAndScripts();
    void rewritingOnSeveralThreads();
    void rewritingFailures();
};

void tst_OGAttributedStringExporter::sanitizedFilename_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // An empty name is replaced, while a null one stays null; see sanitizedFilenameOfNull.
    QTest::newRow("empty") << u""_qs << u"attachment.txt"_qs;
    QTest::newRow("photo") << u"Photo 1.JPG"_qs << u"photo-1.JPG"_qs;
    // The last dot splits off "pdf". In "Café Menu 2.0" the accent goes, letters become lower
    // case, each space turns into a hyphen and the remaining dot into an underscore, giving
    // "cafe-menu-2_0".
    QTest::newRow("dots and digits") << u"Café Menu 2.0.pdf"_qs << u"cafe-menu-2_0.pdf"_qs;
    // A known passive extension keeps its upper case, while the name before it is lowered.
    QTest::newRow("extension not sanitised, but stripped") << u"Übersicht März.PDF"_qs << u"ubersicht-marz.PDF"_qs;
    // Hyphens and underscores of the original are removed, so those in a result stand for a space
    // or a dot.
    QTest::newRow("hyphen and underscore dropped") << u"my-file_name.txt"_qs << u"myfilename.txt"_qs;
    QTest::newRow("German") << u"Übersicht März.rtf"_qs << u"ubersicht-marz.rtf"_qs;
    // No character survives, so the fallback "attachment" takes the place of the name and the
    // extension stays.
    QTest::newRow("non-Latin name") << u"日本語.png"_qs << u"attachment.png"_qs;
    QTest::newRow("control character in extension") << u"a.p\u0001ng"_qs << u"a.png"_qs;
    // The limit is 128 characters with the extension: ".jpeg" takes 5, which leaves 123 for the
    // name.
    QTest::newRow("long, extension kept") << QString(200, u'A') + u".jpeg"_qs << QString(123, u'a') + u".jpeg"_qs;
    QTest::newRow("exactly at the limit") << QString(123, u'b') + u".jpeg"_qs << QString(123, u'b') + u".jpeg"_qs;
    // Anything but a passive extension joins the name of a text file, so
    // that nothing published runs on the site's origin or configures its
    // server, and no name is hidden.
    QTest::newRow("page") << u"evil.html"_qs << u"evil_html.txt"_qs;
    QTest::newRow("SVG") << u"x.svg"_qs << u"x_svg.txt"_qs;
    // Once joined to the name, the extension is lowered like the rest of it, unlike a passive one
    // that is kept.
    QTest::newRow("script for the server, upper case") << u"a.PHP"_qs << u"a_php.txt"_qs;
    QTest::newRow("module") << u"app.mjs"_qs << u"app_mjs.txt"_qs;
    // Only the last extension decides. The earlier dot becomes an underscore, so a server that
    // looks at every extension finds no "php".
    QTest::newRow("passive extension after an active one") << u"a.php.png"_qs << u"a_php.png"_qs;
    // The "-" before the dot is dropped, which would leave a hidden ".htaccess"; joining it as
    // "_htaccess" avoids that.
    QTest::newRow("server file with a name that sanitises away") << u"-.htaccess"_qs << u"_htaccess.txt"_qs;
    QTest::newRow("leading dot") << u".profile"_qs << u"_profile.txt"_qs;
    // With nothing before the dot, even a passive extension is treated as part of the name. The
    // Japanese name above differs in that it has a name that only sanitising empties.
    QTest::newRow("only an extension") << u".png"_qs << u"_png.txt"_qs;
    QTest::newRow("unknown extension") << u"Naïve Notes.TËXT"_qs << u"naive-notes_text.txt"_qs;
    QTest::newRow("extension with a space") << u"a.tar gz"_qs << u"a_tar-gz.txt"_qs;
    QTest::newRow("no extension") << u"README"_qs << u"readme.txt"_qs;
    // An empty extension adds nothing to join, so no underscore appears before ".txt".
    QTest::newRow("trailing dot") << u"draft."_qs << u"draft.txt"_qs;
    QTest::newRow("only punctuation") << u"!!!"_qs << u"attachment.txt"_qs;
    // An extension must not lead the file out of "resources".
    QTest::newRow("slash in extension") << u"evil./../etc"_qs << u"evil___etc.txt"_qs;
    // ".txt" takes 4 of the 128 characters, leaving 124.
    QTest::newRow("long without extension") << QString(200, u'c') << QString(124, u'c') + u".txt"_qs;
    // The extension is not a passive one, so it joins the name as "x_eee..." and is then cut like
    // any name: 2 + 122 characters, plus 4 for ".txt", make 128.
    QTest::newRow("extension without room")
        << u"x."_qs + QString(130, u'e') << (u"x_"_qs + QString(122, u'e') + u".txt"_qs);
}

void tst_OGAttributedStringExporter::sanitizedFilename()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QString sanitized = Exporter::sanitizedFilename(name);
    QCOMPARE(sanitized, expected);
    // These three hold for every row, whatever the expected name: within the limit, no path
    // separator and no hidden file.
    QVERIFY(sanitized.size() <= 128);
    QVERIFY(!sanitized.contains(u'/'));
    QVERIFY(!sanitized.startsWith(u'.'));
}

void tst_OGAttributedStringExporter::sanitizedFilenameOfNull()
{
    // Callers can thus tell "no name given" from an empty name, which becomes "attachment.txt".
    QVERIFY(Exporter::sanitizedFilename(QString()).isNull());
    QVERIFY(!Exporter::sanitizedFilename(u""_qs).isNull());
}

void tst_OGAttributedStringExporter::packageWithoutAttachments()
{
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(u"Note"_qs);
    const AttributedString text = plainText(u"Just text, <no> attachments & nothing else.\nSecond line"_qs);
    const QVariantMap attributes{{HTMLDocumentAttributes::TitleDocumentAttribute, u"Plain"_qs}};

    // The folder does not exist yet; the export makes it. Without attachments it must not add a
    // "resources" folder, which the exact listing below confirms.
    const auto written = Exporter(text).writeHTMLToURL(folderUrl(folder), attributes);
    QVERIFY_OK(written);
    QCOMPARE(entries(folder), QStringList{u"index.html"_qs});
    // Not reparsed: exactly what the writer gives, with "font" left out.
    const QByteArray page = readFile(folder + u"/index.html"_qs);
    QCOMPARE(page, HtmlWriter::html(text, {u"Plain"_qs, {u"font"_qs}}));
    verifyWellFormed(folder + u"/index.html"_qs);

    // A main file named by the caller.
    const QString other = temporary.filePath(u"Other"_qs);
    QVERIFY(Exporter(text).writeHTMLToURL(folderUrl(other),
                                          {{Exporter::OGMainResourceFilenameAttribute, u"page.html"_qs}}));
    // The given name replaces index.html; it is not written in addition to it.
    QCOMPARE(entries(other), QStringList{u"page.html"_qs});
}

void tst_OGAttributedStringExporter::packageWithAttachments()
{
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(u"Holiday"_qs);
    const QByteArray image = pngBytes();
    const QByteArray pdf("%PDF-1.4\n% not really a PDF\n");
    const QVariantMap attributes{{HTMLDocumentAttributes::TitleDocumentAttribute, u"Holiday"_qs},
                                 {Exporter::OGMainResourceFilenameAttribute, u"holiday.html"_qs}};

    const auto written = Exporter(richNote(image, pdf)).writeHTMLToURL(folderUrl(folder), attributes);
    QVERIFY_OK(written);
    QCOMPARE(entries(folder), (QStringList{u"holiday.html"_qs, u"resources/"_qs}));
    QCOMPARE(entries(folder + u"/resources"_qs), (QStringList{u"photo-1.JPG"_qs, u"resume-q1.pdf"_qs}));
    // Attachments are stored byte for byte. The PDF is not a valid one, so the export must not
    // depend on being able to read it.
    QCOMPARE(readFile(folder + u"/resources/photo-1.JPG"_qs), image);
    QCOMPARE(readFile(folder + u"/resources/resume-q1.pdf"_qs), pdf);

    const QString pagePath = folder + u"/holiday.html"_qs;
    verifyWellFormed(pagePath);
    const QByteArray page = readFile(pagePath);
    // Attachments point into resources; the web link and the file deeper down stay.
    QCOMPARE(linksOf(page),
             (QStringList{u"img src=resources/photo-1.JPG"_qs, u"a href=resources/resume-q1.pdf"_qs,
                          u"a href=https://example.com/a%20b.png"_qs, u"a href=file:///home/me/Photo%201.JPG"_qs}));
    QVERIFY(page.contains("<title>Holiday</title>"));
    QVERIFY2(page.contains("http-equiv=\"Content-Type\""), page.constData());
}

// An existing folder is accepted and what lies in it is kept. Only an existing "resources" folder
// stands in the way, as packageFailures shows.
void tst_OGAttributedStringExporter::packageIntoExistingFolder()
{
    QTemporaryDir temporary;
    const QString folder = temporary.path();
    QFile keep(folder + u"/keep.txt"_qs);
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QVERIFY_OK(Exporter(plainText(u"text"_qs)).writeHTMLToURL(folderUrl(folder), {}));
    QCOMPARE(entries(folder), (QStringList{u"index.html"_qs, u"keep.txt"_qs}));
}

void tst_OGAttributedStringExporter::fileInTheWay()
{
    QTemporaryDir temporary;
    const QString path = temporary.filePath(u"Note"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("mine"), 4);
    file.close();

    // The path is a plain file, so no folder can be made there. This error comes in the POSIX
    // domain directly, whereas those in packageFailures are Cocoa errors that wrap a POSIX one.
    const auto written = Exporter(richNote(pngBytes(), "x")).writeHTMLToURL(folderUrl(path), {});
    QVERIFY(!written);
    QCOMPARE(written.error().domain(), Error::POSIXDomain);
    QCOMPARE(written.error().code(), qint64(EEXIST));
    QCOMPARE(readFile(path), QByteArray("mine"));
    // Nothing was created beside the file either.
    QCOMPARE(entries(temporary.path()), QStringList{u"Note"_qs});
}

void tst_OGAttributedStringExporter::packageFailures_data()
{
    QTest::addColumn<QString>("folder"); // relative to a temporary folder
    QTest::addColumn<bool>("resourcesExist");
    QTest::addColumn<qint64>("code");   // Cocoa domain
    QTest::addColumn<int>("posixCode"); // underlying

    // Only the package folder is made, never its parents.
    QTest::newRow("parent missing") << u"missing/Note"_qs << false << qint64(4) << ENOENT;
    // Resources of an earlier export are not mixed with new ones.
    QTest::newRow("resources exist") << u"Note"_qs << true << qint64(516) << EEXIST;
}

void tst_OGAttributedStringExporter::packageFailures()
{
    QFETCH(QString, folder);
    QFETCH(bool, resourcesExist);
    QFETCH(qint64, code);
    QFETCH(int, posixCode);

    QTemporaryDir temporary;
    const QString path = temporary.filePath(folder);
    // mkpath makes "Note" along with "resources", so the second row fails on the inner folder and
    // not on the package folder.
    if (resourcesExist)
        QVERIFY(QDir().mkpath(path + u"/resources"_qs));
    // A note with attachments is needed: plain text creates no "resources" folder and would not
    // meet the existing one.
    const auto written = Exporter(richNote(pngBytes(), "x")).writeHTMLToURL(folderUrl(path), {});
    QVERIFY(!written);
    QCOMPARE(written.error().domain(), Error::CocoaDomain);
    QCOMPARE(written.error().code(), code);
    QVERIFY(written.error().underlyingError());
    QCOMPARE(written.error().underlyingError()->code(), qint64(posixCode));
    // The page must not be there after a failure, so that nobody finds an index.html whose
    // attachments are missing.
    QVERIFY(!QFile::exists(path + u"/index.html"_qs));
}

void tst_OGAttributedStringExporter::packageOnlyOnThisComputer()
{
    // An address on the web names no local folder, so it has to be refused with an error instead
    // of being turned into a path.
    const auto written = Exporter(plainText(u"text"_qs)).writeHTMLToURL(QUrl(u"https://example.com/note"_qs), {});
    QVERIFY(!written);
    QCOMPARE(written.error().domain(), Error::CocoaDomain);
    QCOMPARE(written.error().code(), qint64(518));
}

void tst_OGAttributedStringExporter::longAttachmentName()
{
    QTemporaryDir temporary;
    // 304 characters are more than common file systems take for one name, so without shortening
    // the attachment could not be written.
    const QString longName = QString(300, u'x') + u".png"_qs;
    AttributedString text = plainText(u"Long: "_qs);
    text.append(AttributedString::fromAttachment(TextAttachment(longName, pngBytes())));
    QVERIFY_OK(Exporter(text).writeHTMLToURL(folderUrl(temporary.path()), {}));

    // ".png" takes 4 of the 128 characters and leaves 124 for the name. The file on disk and the
    // link in the page must be cut in the same way, or the image would not be found.
    const QString expected = QString(124, u'x') + u".png"_qs;
    QCOMPARE(expected.size(), 128);
    QCOMPARE(entries(temporary.path() + u"/resources"_qs), QStringList{expected});
    QCOMPARE(linksOf(readFile(temporary.filePath(u"index.html"_qs))), QStringList{u"img src=resources/"_qs + expected});
    verifyWellFormed(temporary.filePath(u"index.html"_qs));
}

void tst_OGAttributedStringExporter::htmlData()
{
    const AttributedString text = richNote(pngBytes(), "x");
    const QVariantMap title{{HTMLDocumentAttributes::TitleDocumentAttribute, u"T"_qs}};

    // Rewritten when the text has attachments...
    const auto rewritten = Exporter(text).htmlDataWithAttributes(title);
    QVERIFY_OK(rewritten);
    QVERIFY(rewritten->contains("resources/photo-1.JPG"));
    QVERIFY(!rewritten->contains("file:///Photo"));

    // ...but not when the caller asks for the writer's own links.
    QVariantMap suppressed = title;
    // The presence of the key is what counts, not its value: even set to false, it leaves the
    // writer's links unchanged.
    suppressed.insert(Exporter::OGSuppressResourceRewritesAttribute, false);
    const auto raw = Exporter::htmlDataFromAttributedString(text, suppressed);
    QCOMPARE_OK(raw, HtmlWriter::html(text, {u"T"_qs, {u"font"_qs}}));
    QVERIFY(raw->contains("src=\"file:///Photo%201.JPG\""));

    // Excluded elements given by the caller replace the default.
    const auto withoutImages = Exporter::htmlDataFromAttributedString(
        text, {{HTMLDocumentAttributes::ExcludedElementsDocumentAttribute, QStringList{u"img"_qs, u"b"_qs}},
               {Exporter::OGSuppressResourceRewritesAttribute, true}});
    QVERIFY(withoutImages);
    QVERIFY(!withoutImages->contains("<img"));
    QVERIFY(!withoutImages->contains("<b>"));
    // Bold is gone but italic remains, so just the listed elements are left out.
    QVERIFY(withoutImages->contains("<i>italic</i>"));
}

void tst_OGAttributedStringExporter::fragmentLeavesOutTheFrame()
{
    // What a note page asks for to place the text in its own template.
    const AttributedString text = richNote(pngBytes(), "x");
    // The title is itself markup: if it reached the fragment unescaped, the search for "<body"
    // below would find it. "font" is listed again because a caller's list replaces the default
    // one.
    const QVariantMap attributes{{HTMLDocumentAttributes::TitleDocumentAttribute, u"<body>"_qs},
                                 {HTMLDocumentAttributes::ExcludedElementsDocumentAttribute,
                                  QStringList{u"font"_qs, u"doctype"_qs, u"html"_qs, u"head"_qs, u"body"_qs}},
                                 {Exporter::OGSuppressResourceRewritesAttribute, true}};
    const auto fragment = Exporter(text).htmlDataWithAttributes(attributes);
    QVERIFY_OK(fragment);
    QVERIFY2(fragment->startsWith("<p>"), fragment->constData());
    QVERIFY2(fragment->endsWith("</p>"), fragment->constData());
    for (const char* frame : {"DOCTYPE", "<html", "</html>", "<head", "<title", "<body", "</body>", "<meta"})
        QVERIFY2(!fragment->contains(frame), frame);
    QVERIFY(fragment->contains("Holiday &lt;notes&gt; &amp; more"));

    // Wrapped in a page, it is well-formed.
    QTemporaryDir temporary;
    // XML allows a single root element, and the fragment is a row of paragraphs, so it needs the
    // wrapper before xmllint can judge it.
    QFile page(temporary.filePath(u"page.xhtml"_qs));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><body>" + *fragment + "</body></html>");
    page.close();
    verifyWellFormed(page.fileName());
}

// The rule behind the rows: a link counts as an attachment if it is a file URL without a host, or
// with localhost, and names a file directly in the root folder. Such a link gets "resources/" and
// the sanitised name; others stay as they are.
void tst_OGAttributedStringExporter::rewriting_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("links");

    const QString head = u"<!DOCTYPE html>\n<html><head><title>t</title></head><body>"_qs;
    const QString tail = u"</body></html>"_qs;
    // The link is unescaped before the name is sanitised: "Photo%201.JPG" becomes "Photo 1.JPG"
    // and then "photo-1.JPG", the name the package uses for the file.
    QTest::newRow("image in the root folder") << head + u"<p><img src=\"file:///Photo%201.JPG\"/></p>"_qs + tail
                                              << QStringList{u"img src=resources/photo-1.JPG"_qs};
    QTest::newRow("file link, non-ASCII name")
        << head + u"<p><a href=\"file:///Caf%C3%A9%20Menu.pdf\">menu</a></p>"_qs + tail
        << QStringList{u"a href=resources/cafe-menu.pdf"_qs};
    // "%23" stands for "#", so the name is "Notes.t#t". The "#" is dropped, "tt" is not a passive
    // extension, and the result is "notes_tt.txt".
    QTest::newRow("extension escaped in the link") << head + u"<p><a href=\"file:///Notes.t%23t\">x</a></p>"_qs + tail
                                                   << QStringList{u"a href=resources/notes_tt.txt"_qs};
    QTest::newRow("localhost") << head + u"<p><img src=\"file://localhost/a.png\"/></p>"_qs + tail
                               << QStringList{u"img src=resources/a.png"_qs};
    QTest::newRow("deeper file unchanged")
        << head + u"<p><img src=\"file:///tmp/a.png\"/></p>"_qs + tail << QStringList{u"img src=file:///tmp/a.png"_qs};
    // With a host other than localhost the file lies on another computer, although its path looks
    // like that of an attachment.
    QTest::newRow("other host unchanged") << head + u"<p><img src=\"file://server/a.png\"/></p>"_qs + tail
                                          << QStringList{u"img src=file://server/a.png"_qs};
    QTest::newRow("web unchanged") << head + u"<p><a href=\"https://example.com/a.png\">w</a></p>"_qs + tail
                                   << QStringList{u"a href=https://example.com/a.png"_qs};
    // Neither link has a scheme. Even "/a.png", which is in the root folder by its path, is no
    // file URL and stays.
    QTest::newRow("relative unchanged") << head + u"<p><a href=\"a.png\">r</a><a href=\"/a.png\">s</a></p>"_qs + tail
                                        << QStringList{u"a href=a.png"_qs, u"a href=/a.png"_qs};
    QTest::newRow("file attribute alone is left") << head + u"<p><object file=\"file:///a.png\"></object></p>"_qs + tail
                                                  << QStringList{u"object file=file:///a.png"_qs};
    // At most one attribute of an element is rewritten: once src is found, href is left even
    // though it would qualify.
    QTest::newRow("src wins over href") << head + u"<p><img src=\"file:///a.png\" href=\"file:///b.png\"/></p>"_qs
                                               + tail
                                        << QStringList{u"img src=resources/a.png"_qs, u"img href=file:///b.png"_qs};
    // Unquoted values, unclosed meta and br elements and &nbsp;, which plain XML does not define,
    // are fine in HTML but not in XML. The output must have them repaired, or both checkers reject
    // it.
    QTest::newRow("loose HTML of a template")
        << u"<html><head><meta charset=utf-8><title>x</title></head><body><p>a<br>b &nbsp; <img src=file:///x.gif></body></html>"_qs
        << QStringList{u"img src=resources/x.gif"_qs};
    // The script element is empty, and an XML writer would by default shorten it to a self-closing
    // tag; rewriting() checks that this does not happen.
    QTest::newRow("template with a script")
        << u"<html><head><script src=\"site/x.js\"></script></head><body><div><p><img src=\"file:///x.gif\"></p></div></body></html>"_qs
        << QStringList{u"script src=site/x.js"_qs, u"img src=resources/x.gif"_qs};
    // "<" and "&&" inside the script are plain text to HTML but markup to XML.
    QTest::newRow("style sheet and script with markup characters")
        << u"<html><head><style>p > a { color: red }</style><script>if (a < b && c) go();</script></head><body><p><a href=\"file:///x.gif\">x</a></p></body></html>"_qs
        << QStringList{u"a href=resources/x.gif"_qs};
    // Two paragraphs have no common root, yet Python's parser accepts just one root element, so
    // the result has to be wrapped in a page.
    QTest::newRow("fragment") << u"<p>one</p><p><img src=\"file:///x.gif\"/></p>"_qs
                              << QStringList{u"img src=resources/x.gif"_qs};
}

void tst_OGAttributedStringExporter::rewriting()
{
    QFETCH(QString, html);
    QFETCH(QStringList, links);

    QByteArray data;
    const auto rewritten = Exporter::stringByRewritingURLsInHTMLString(html, &data);
    QVERIFY_OK(rewritten);
    // The bytes handed out through the pointer are the UTF-8 form of the returned string.
    QCOMPARE(data, rewritten->toUtf8());
    QCOMPARE(linksOf(data), links);
    // HTML ignores the slash in a self-closing script tag, so a browser would take the rest of the
    // page for script text.
    QVERIFY2(!data.contains("<script src=\"site/x.js\"/>") && !data.contains("<script src=\"site/x.js\" />"),
             data.constData());
    // CDATA markers only inside comments, where a browser reading HTML skips them.
    QCOMPARE(data.count("<![CDATA["), data.count("/*<![CDATA[*/"));
    // Equal counts mean that each end marker sits inside its comment, as the start markers do.
    QCOMPARE(data.count("]]>"), data.count("/*]]>*/"));
    // The variant that takes and returns bytes must agree with the one for strings.
    QCOMPARE(Exporter::dataByRewritingURLsInHTML(html.toUtf8()), std::optional<QByteArray>(data));

    QTemporaryDir temporary;
    QFile page(temporary.filePath(u"page.html"_qs));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(data);
    page.close();
    verifyWellFormed(page.fileName());
}

void tst_OGAttributedStringExporter::rewritingKeepsStyleSheetsAndScripts()
{
    const auto rewritten = Exporter::stringByRewritingURLsInHTMLString(
        u"<html><head><style>p > a { color: red }</style><script>if (a < b && c) go();</script></head><body></body></html>"_qs);
    QVERIFY(rewritten);
    // Escaping ">" or "&&" as entities would break the style sheet and the script, because HTML
    // does not decode entities there. A CDATA section lets XML read them as they are, and the
    // comment signs around its markers hide these from CSS and JavaScript.
    QVERIFY2(rewritten->contains(u"<style>/*<![CDATA[*/p > a { color: red }/*]]>*/</style>"_qs),
             qPrintable(*rewritten));
    QVERIFY(rewritten->contains(u"<script>/*<![CDATA[*/if (a < b && c) go();/*]]>*/</script>"_qs));
}

void tst_OGAttributedStringExporter::rewritingKeepsTextAndStyle()
{
    // No attributes are passed, so there is no title; the check for an empty title element below
    // relies on that.
    const auto html = Exporter(richNote(pngBytes(), "x")).htmlDataWithAttributes({});
    QVERIFY_OK(html);
    // Pretty-printing must not eat the space between two styled words.
    QVERIFY2(html->contains("<b>bold</b> <i>italic</i>"), html->constData());
    QVERIFY(html->contains("Holiday &lt;notes&gt; &amp; more"));
    // The style sheet stays readable to a browser that reads the page as HTML.
    QVERIFY2(html->contains("p { white-space: pre-wrap; margin: 0; }"), html->constData());
    // This style sheet has no characters that XML would take for markup, so it needs no CDATA
    // section.
    QVERIFY(!html->contains("CDATA"));
    // Reformatted: one element per line in the body.
    QVERIFY(html->count('\n') > 8);
    // The content-type declaration, once.
    QCOMPARE(html->count("http-equiv=\"Content-Type\""), 1);
    QVERIFY(html->startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"));
    // Paragraph contents stay as written: the paragraphs keep white space.
    QVERIFY2(html->contains("\n    <p><span style="), html->constData());
    // An empty element that HTML does not know as empty keeps its end tag,
    // or a browser would read the rest of the page into it.
    QVERIFY(html->contains("<title></title>"));
    // Parsing and writing the page again must not repeat the namespace declaration, since an
    // element with the same attribute twice is not well-formed.
    QCOMPARE(html->count("xmlns="), 1);
}

void tst_OGAttributedStringExporter::rewritingOnSeveralThreads()
{
    // The parser is set up once, whichever thread comes first.
    const QByteArray page = HtmlWriter::html(richNote(pngBytes(), "x"));
    // Atomic because four threads add to it. They only count, and the comparison is left to the
    // main thread after the joins, so no check runs on a worker thread.
    std::atomic<int> rewritten = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const std::optional<QByteArray> data = Exporter::dataByRewritingURLsInHTML(page);
                if (data && data->contains("resources/photo-1.JPG"))
                    ++rewritten;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads with 25 rounds each give 100; a single failed or incomplete rewrite lowers the
    // sum.
    QCOMPARE(rewritten.load(), 100);
}

void tst_OGAttributedStringExporter::rewritingFailures()
{
    // A null string and one of white space alone hold no document to rewrite. The string variant
    // reports a parser error, while the variant for bytes has no error to return and gives an
    // empty optional.
    for (const QString& html : {QString(), u"   \n"_qs}) {
        const auto rewritten = Exporter::stringByRewritingURLsInHTMLString(html);
        QVERIFY(!rewritten);
        QCOMPARE(rewritten.error().domain(), u"NSXMLParserErrorDomain"_qs);
        QVERIFY(!Exporter::dataByRewritingURLsInHTML(html.toUtf8()));
    }
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGAttributedStringExporter)
#include "tst_OGAttributedStringExporter.moc"
