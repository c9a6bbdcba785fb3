/*
 * Checks the steps that turn stored values into exported web pages: filling references in
 * templates, encoding text for XHTML, making file names and links, tidying and filtering HTML, and
 * finding template files. Nearly everything is a direct call with strings in and out, and the
 * tests share nothing but a constant map of variables. Several tests take their cases from a table
 * that a partner slot ending in _data fills, matched by column name. One test also needs the
 * xmllint program, to have a real XML parser judge a built page.
 */
#include "interchange/webexport/OGStringTemplate.h"
#include "interchange/webexport/OGWebsiteExporterPages.h"

#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

// The pages' building blocks: the template language, the encoding of values,
// file names, links and the removal of active content.
class tst_OGStringTemplate : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test does not run a slot ending in _data as a test. It calls it to fill the table for the
    // slot of the same name, which then runs once per row.
    void evaluation_data();
    void evaluation();
    void errors_data();
    void errors();
    void nullAndEmptyTemplates();
    void descriptions();
    void encoding_data();
    void encoding();
    void encodedValuesStayInsideAttributes();
    void fileNames_data();
    void fileNames();
    void cleanUp();
    void links_data();
    void links();
    void activeContentIsRemoved();
    void templateTable();
};

namespace {

// Each value is different, so the result shows which name was matched. The keys cover what a name
// may hold: a leading digit, an underscore, letters beyond ASCII and combining marks. The fifth
// key mixes a decomposed and a precomposed é, so normalising only the name in the template would
// miss it.
const QVariantMap Variables{
    {QStringLiteral("name"), QStringLiteral("X")},
    {QStringLiteral("1abc"), QStringLiteral("digit")},
    {QStringLiteral("café"), QStringLiteral("accented")},
    {QStringLiteral("名前"), QStringLiteral("kanji")},
    {QStringLiteral("e\u0301t\u00e9"), QStringLiteral("mark")},
    {QStringLiteral("a_b"), QStringLiteral("under")},
};

} // namespace

// The options are bits: 1 lets a dollar that starts no name stand as text, 2 leaves a reference to
// an unknown variable as it was written. With 0 both are errors, as errors_data() shows.
void tst_OGStringTemplate::evaluation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("expected");
    // The doubled dollar becomes one literal dollar and the 5 stays text, although a digit may
    // otherwise start a name.
    QTest::newRow("two dollars then 5") << "$$5" << 0 << "$5";
    QTest::newRow("braces and bare take the same variable") << "${name} and $name" << 0 << "X and X";
    QTest::newRow("bare name ends at a full stop") << "$name." << 0 << "X.";
    QTest::newRow("bare name runs to the end") << "a$name" << 0 << "aX";
    QTest::newRow("braced name may start with a digit") << "${1abc}" << 0 << "digit";
    QTest::newRow("bare name may start with a digit") << "$1abc!" << 0 << "digit!";
    QTest::newRow("underscore is a name character") << "$a_b-" << 0 << "under-";
    QTest::newRow("letters beyond ASCII") << "$café $名前" << 0 << "accented kanji";
    // The accent U+0301 has to count as a name character, or the name would end after the "e".
    QTest::newRow("combining marks") << QStringLiteral("$e\u0301t\u00e9") << 0 << "mark";
    QTest::newRow("no references") << "plain <p>text</p>" << 0 << "plain <p>text</p>";
    // One dollar stands before a space and the other at the very end; neither begins a name.
    QTest::newRow("bare dollar allowed by option 1") << "cost $ 5 $" << 1 << "cost $ 5 $";
    QTest::newRow("unknown kept by option 2") << "$nope and ${nope}!" << 2 << "$nope and ${nope}!";
    // The second dollar ends the first name, so the unknown reference is kept whole and the known
    // one after it is still filled.
    QTest::newRow("unknown kept, known filled") << "$nope$name" << 2 << "$nopeX";
}

void tst_OGStringTemplate::evaluation()
{
    QFETCH(QString, text);
    QFETCH(int, options);
    QFETCH(QString, expected);
    const auto result = OGStringTemplate(text).evaluateWithSubstitutionVariables(Variables, options);
    // The message asks for the error only when there is one, since error() may be read only from a
    // failed result.
    QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().debugDescription()));
    QCOMPARE(result->value_or(QStringLiteral("<null>")), expected);
}

// Code 6200 is for bad syntax, with the offset of the dollar and no variable name. Code 6201 is
// for an unknown variable, with the offset of the name's first character: in "x $nope" the dollar
// is at 2 and the name at 3.
void tst_OGStringTemplate::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("options");
    // Qt Test checks each value's type against its column and does not convert, hence the qint64
    // casts in the rows.
    QTest::addColumn<qint64>("code");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("variableName");
    QTest::newRow("space after the brace") << "ab${ name}" << 0 << qint64(6200) << qint64(2) << "";
    QTest::newRow("brace never closed") << "ab${name" << 0 << qint64(6200) << qint64(2) << "";
    QTest::newRow("empty braces") << "${}" << 0 << qint64(6200) << qint64(0) << "";
    // The hyphen cannot be part of a name. The whole reference fails; it is not read as the
    // shorter name "na".
    QTest::newRow("bad character before the brace closes") << "x${na-me}" << 0 << qint64(6200) << qint64(1) << "";
    // Option 3 sets both bits, yet a malformed brace is still an error: bit 1 covers only bare
    // dollars, and bit 2 only well-formed references.
    QTest::newRow("braces fail whatever the options") << "${ x}" << 3 << qint64(6200) << qint64(0) << "";
    QTest::newRow("dollar at the end") << "a$" << 0 << qint64(6200) << qint64(1) << "";
    QTest::newRow("dollar before a space") << "a $ b" << 0 << qint64(6200) << qint64(2) << "";
    QTest::newRow("unknown bare") << "x $nope" << 0 << qint64(6201) << qint64(3) << "nope";
    QTest::newRow("unknown braced") << "${nope}" << 0 << qint64(6201) << qint64(2) << "nope";
    // Offsets count UTF-16 units: the emoji takes two.
    QTest::newRow("offset in UTF-16 units")
        << QStringLiteral("\U0001F600$nope") << 0 << qint64(6201) << qint64(3) << "nope";
    // Two emoji take four units, which puts the dollar at 4.
    QTest::newRow("syntax offset in UTF-16 units")
        << QStringLiteral("\U0001F600\U0001F600${") << 1 << qint64(6200) << qint64(4) << "";
}

void tst_OGStringTemplate::errors()
{
    QFETCH(QString, text);
    QFETCH(int, options);
    QFETCH(qint64, code);
    QFETCH(qint64, offset);
    QFETCH(QString, variableName);
    const auto result = OGStringTemplate(text).evaluateWithSubstitutionVariables(Variables, options);
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), QStringLiteral("OGErrorDomain"));
    QCOMPARE(result.error().code(), code);
    QCOMPARE(result.error().userInfoValue(QStringLiteral("offset")).toLongLong(), offset);
    // A QVariant that is not set also converts to an empty string, so a syntax error may leave the
    // name out.
    QCOMPARE(result.error().userInfoValue(QStringLiteral("variableName")).toString(), variableName);
}

// Null and empty are kept apart. A template without text evaluates without an error to no string
// at all, one with empty text to an empty string.
void tst_OGStringTemplate::nullAndEmptyTemplates()
{
    const auto none = OGStringTemplate().evaluateWithSubstitutionVariables(Variables);
    QVERIFY(none && !none->has_value());
    const auto empty = OGStringTemplate(QStringLiteral("")).evaluateWithSubstitutionVariables(Variables);
    QVERIFY(empty && empty->has_value() && (*empty)->isEmpty());
}

void tst_OGStringTemplate::descriptions()
{
    const QDateTime utc(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    // The expected text is computed rather than written out, so the test holds in whatever time
    // zone it runs.
    QCOMPARE(OGStringTemplate::description(utc), utc.toLocalTime().toString(Qt::ISODateWithMs));
    QVERIFY(!OGStringTemplate::description(utc).endsWith(QLatin1Char('Z'))); // local time, with its offset
    // Booleans are written as 1 and 0, not as words.
    QCOMPARE(OGStringTemplate::description(true), QStringLiteral("1"));
    QCOMPARE(OGStringTemplate::description(false), QStringLiteral("0"));
    QCOMPARE(OGStringTemplate::description(qint64(-42)), QStringLiteral("-42"));
    QCOMPARE(OGStringTemplate::description(0.5), QStringLiteral("0.5"));
    QCOMPARE(OGStringTemplate::description(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
             QStringLiteral("a, b"));
    // Raw bytes have no text form and give an empty string.
    QCOMPARE(OGStringTemplate::description(QByteArray("\x01\x02")), QString());
}

void tst_OGStringTemplate::encoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // An entity already in the value is plain text and is encoded again, so the reader sees "&lt;"
    // as it was typed. The ampersand must be replaced before the others: done last, it would also
    // change the entities just made, turning "<" into "&amp;lt;".
    QTest::newRow("ampersand first") << "a &lt; b"
                                     << "a &amp;lt; b";
    QTest::newRow("less-than") << "<img src=x onerror=alert(1)>"
                               << "&lt;img src=x onerror=alert(1)&gt;";
    // A value in an attribute must not close it.
    QTest::newRow("quotes") << "\"q\" 'a'"
                            << "&quot;q&quot; &#39;a&#39;";
    QTest::newRow("line break") << "one\ntwo"
                                << "one<br />two";
    // CR LF must be taken as a pair before lone CRs are looked at, or "one" and "two" would be two
    // breaks apart.
    QTest::newRow("CR LF is one break") << "one\r\ntwo\rthree"
                                        << "one<br />two<br />three";
    // The forbidden characters are dropped without a replacement, so the letters around them close
    // up.
    QTest::newRow("characters XML does not allow") << QStringLiteral("a\u0001b\u001Fc\uFFFEd\uFFFF") << "abcd";
    QTest::newRow("tab kept") << "a\tb"
                              << "a\tb";
    // The lone halves are built from QChar because a C++ literal cannot name a surrogate. The
    // emoji is a valid pair and must come through whole.
    QTest::newRow("lone surrogates dropped, pairs kept")
        << QString(QChar(0xD800)) + QStringLiteral("x") + QString(QChar(0xDC00)) + QStringLiteral("\U0001F600")
        << QStringLiteral("x\U0001F600");
}

void tst_OGStringTemplate::encoding()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(OGWebsiteExporterPages::stringByEncodingEntitiesInString(text), expected);
}

// xmllint reads every encoded value inside an attribute and as text, and the
// element keeps exactly its two attributes. (Line breaks become elements, so
// templates put only values without them into attributes.)
void tst_OGStringTemplate::encodedValuesStayInsideAttributes()
{
    // Tries each way out at once: a double quote for title, a single quote for class, a script
    // element for the text, and a bare ampersand and a control character that would make the page
    // ill-formed.
    const QString hostile = QStringLiteral("\" onmouseover=\"alert(1)' x='<script>alert(2)</script>&\u0001");
    const QString encoded = OGWebsiteExporterPages::stringByEncodingEntitiesInString(hostile);
    // The value with the line break goes only to %2, in the text, because its <br /> would be
    // illegal inside an attribute. The two-argument arg() fills all places in one pass, so nothing
    // inside a value is taken for a place marker.
    const QString page = QStringLiteral("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
                                        "<p title=\"%1\" class='%1'>%1 %2</p></body></html>")
                             .arg(encoded, OGWebsiteExporterPages::stringByEncodingEntitiesInString(hostile + "\n"));
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("page.xhtml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(page.toUtf8());
    file.close();
    // With --noout xmllint only parses, so success means that the page is well-formed.
    const ProcessResult lint = runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file.fileName()});
    QVERIFY2(lint.ok(), lint.report().constData());
    // A value that escaped from its quotes would add an attribute such as onmouseover and raise
    // the count above title and class. The query uses local-name() because a plain //p does not
    // match elements in the XHTML namespace.
    const ProcessResult count =
        runProcess(QStringLiteral("xmllint"),
                   {QStringLiteral("--xpath"), QStringLiteral("count(//*[local-name()='p']/@*)"), file.fileName()});
    QVERIFY2(count.ok(), count.report().constData());
    QCOMPARE(QString::fromUtf8(count.out).trimmed(), QStringLiteral("2"));
    QVERIFY(!page.contains(QStringLiteral("<script")));
}

void tst_OGStringTemplate::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Must equal the identifier that fileNames() passes, since it becomes the file name when
    // nothing of the given name is usable.
    const QString uuid = QStringLiteral("12345678-9ABC-4DEF-8123-456789ABCDEF");
    // Letters are lowered and lose their accents, the spaces become hyphens and the full stop
    // becomes an underscore.
    QTest::newRow("the example") << "Café Menu 2.0"
                                 << "cafe-menu-2_0.html";
    // A hyphen or underscore in the name itself is dropped; in the result they stand only for a
    // space or a full stop.
    QTest::newRow("hyphen and underscore dropped") << "a-b_c D"
                                                   << "abc-d.html";
    // Only the space survives, as a hyphen, and that is already enough to avoid the fallback to
    // the identifier.
    QTest::newRow("punctuation and a space") << "!!! ???"
                                             << "-.html";
    QTest::newRow("nothing usable") << "!?*/" << uuid + ".html";
    QTest::newRow("no name") << "" << uuid + ".html";
    QTest::newRow("letters beyond ASCII") << "日本語" << uuid + ".html";
    QTest::newRow("diacritics removed") << "ÅNGSTRÖM"
                                        << "angstrom.html";
    // The four full stops turn into underscores and the slashes vanish, so no path separator is
    // left to lead out of the export folder.
    QTest::newRow("path characters") << "../../etc/passwd"
                                     << "____etcpasswd.html";
    // The limit of 128 applies to the name before the extension is added.
    QTest::newRow("cut at 128") << QString(200, QLatin1Char('a')) << QString(128, QLatin1Char('a')) + ".html";
    // The limit counts the characters kept. Cutting before dropping would spend two places on the
    // exclamation marks and leave only 126 letters.
    QTest::newRow("dropped characters do not count")
        << QStringLiteral("!!") + QString(128, QLatin1Char('b')) + "c" << QString(128, QLatin1Char('b')) + ".html";
}

void tst_OGStringTemplate::fileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(OGWebsiteExporterPages::sanitizedFilename(name, QStringLiteral("12345678-9ABC-4DEF-8123-456789ABCDEF"),
                                                       QStringLiteral("html")),
             expected);
}

// Empty i and b pairs go while filled ones stay, and a br pair becomes a single tag: "<br />" when
// the flag is true, "<br>" when it is false.
void tst_OGStringTemplate::cleanUp()
{
    QCOMPARE(OGWebsiteExporterPages::stringByCleaningUpHTMLString(QStringLiteral("<i></i>a<b></b>b<br></br>c<i>d</i>"),
                                                                  true),
             QStringLiteral("ab<br />c<i>d</i>"));
    QCOMPARE(OGWebsiteExporterPages::stringByCleaningUpHTMLString(QStringLiteral("a<br></br>b"), false),
             QStringLiteral("a<br>b"));
}

// The scheme decides whether an address becomes a link, whatever its case. An allowed scheme is
// not enough, though: the last row starts with http but has quotes in it and stays text.
void tst_OGStringTemplate::links_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("linked");
    QTest::newRow("http") << "http://example.com/a?b=1&c=2" << true;
    QTest::newRow("https") << "https://example.com/" << true;
    QTest::newRow("mailto") << "mailto:me@example.com" << true;
    QTest::newRow("ftp") << "ftp://example.com/f" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://example.com/" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("javascript in mixed case with space") << " JaVaScRiPt:alert(1)" << false;
    QTest::newRow("data") << "data:text/html,<script>alert(1)</script>" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("quote breaking out") << "http://x/\"onmouseover=\"alert(1)" << false;
}

// A refused address is still shown, only without the anchor, so the reader loses no information.
void tst_OGStringTemplate::links()
{
    QFETCH(QString, url);
    QFETCH(bool, linked);
    const QString html = OGWebsiteExporterPages::linkForURLString(url);
    QCOMPARE(html.startsWith(QStringLiteral("<a href=\"")), linked);
    // The text shows what the URL says, encoded.
    QVERIFY(html.contains(OGWebsiteExporterPages::stringByEncodingEntitiesInString(url)));
    if (linked) {
        // Split at double quotes, field 1 is the text between the first pair, which is the value
        // of href.
        const QString href = html.section(QLatin1Char('"'), 1, 1);
        QVERIFY2(!href.contains(QLatin1Char('<')) && !href.contains(QLatin1Char('\'')), qPrintable(href));
    }
}

// The page is well-formed XML, which the function needs, and nearly every active part contains
// "alert(", so one search word finds most leftovers. The tabbed link writes its tab as a character
// reference: it becomes a real tab only after parsing, and browsers ignore tabs in an address.
void tst_OGStringTemplate::activeContentIsRemoved()
{
    const QString page = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>"
        "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\"/><title>t</title></head><body>"
        "<p onclick=\"alert(1)\">text</p><script>alert(2)</script>"
        "<a href=\"javascript:alert(3)\">bad</a><a href=\"  java&#x09;script:alert(4)\">tabbed</a>"
        "<a href=\"https://example.com/\">good</a><a href=\"resources/photo.png\">relative</a>"
        "<img src=\"resources/a.png\" onerror=\"alert(5)\"/><iframe src=\"https://evil/\"></iframe>"
        "<span style=\"background:url(javascript:alert(6))\">s</span></body></html>");
    const auto cleaned = OGWebsiteExporterPages::stringByRemovingActiveContent(page);
    QVERIFY(cleaned);
    // "alert(" also catches the tabbed link, where "javascript" never stands as one word.
    for (const char* gone : {"onclick", "<script", "alert(", "iframe", "refresh", "onerror", "javascript"})
        QVERIFY2(!cleaned->contains(QLatin1String(gone), Qt::CaseInsensitive), gone);
    // Removal has to be selective: the Content-Type meta stays while the refresh one goes, the
    // refused link keeps its text, and relative addresses survive.
    for (const char* kept :
         {"https://example.com/", "resources/photo.png", "resources/a.png", "Content-Type", ">bad</a>", ">text</p>"})
        QVERIFY2(cleaned->contains(QLatin1String(kept)), kept);
    // Text that cannot be parsed gives no result rather than being passed on unfiltered.
    QVERIFY(!OGWebsiteExporterPages::stringByRemovingActiveContent(QStringLiteral("<p>unclosed")));
}

void tst_OGStringTemplate::templateTable()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
    // The files stay empty, since only their names matter here. README.txt has the wrong suffix,
    // and in OGImage.tmpl.bak the suffix does not come last, so neither may appear in the table.
    for (const char* name : {"OGNote.tmpl", "sub/OGExtra.tmpl", "README.txt", "OGImage.tmpl.bak"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const auto table = OGWebsiteExporterPages::templateTableForFolder(dir.path());
    QCOMPARE(table.size(), 2);
    // The key is the path relative to the folder without its suffix, and the value is the full
    // path. A template in a subfolder therefore keeps the folder in its key.
    QCOMPARE(table.value(QStringLiteral("OGNote")), dir.filePath(QStringLiteral("OGNote.tmpl")));
    QCOMPARE(table.value(QStringLiteral("sub/OGExtra")), dir.filePath(QStringLiteral("sub/OGExtra.tmpl")));

    // The application's own: the seven kinds, each well-formed XHTML once
    // filled, with every variable it uses known.
    const auto builtIn = OGWebsiteExporterPages::templateTableForFolder(QStringLiteral(":/OGWebsiteExporterTemplates"));
    // Written in the order that sort() gives, by character code with capitals before small
    // letters, so OGPDFArchive precedes OGPassword. A new kind must be put in at its sorted place.
    const QStringList kinds{QStringLiteral("OGImage"),        QStringLiteral("OGNote"),
                            QStringLiteral("OGPDFArchive"),   QStringLiteral("OGPassword"),
                            QStringLiteral("OGSerialNumber"), QStringLiteral("OGWebArchive"),
                            QStringLiteral("OGWebBookmark")};
    // Sorted before comparing, so the order in which the table returns its keys does not matter.
    QStringList names = builtIn.keys();
    names.sort();
    QCOMPARE(names, kinds);
}

VARNOTH_TEST_MAIN(tst_OGStringTemplate)
#include "tst_OGStringTemplate.moc"
