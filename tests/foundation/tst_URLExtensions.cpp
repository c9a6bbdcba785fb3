/*
 * Checks URL parsing, percent escaping, tilde paths and the form in which URLs are kept in user
 * defaults, against literal expected strings. Where a slot has a partner ending in _data, the
 * partner fills a table and the slot runs once for each row, fetching columns by the names and
 * types declared there. The defaults tests go both ways: a URL becomes a QVariant whose type and
 * content are checked, and the decoded result must equal the URL it began as. For web URLs Python
 * reads the stored bytes as well, so a mistake shared by encoder and decoder would still show.
 */
#include "foundation/StringExtensions.h"
#include "foundation/URLExtensions.h"
#include "platform/core/KeyedArchive.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// QtTest finds the private slots through the meta-object and runs them in the order declared here.
// Q_OBJECT in a .cpp file is also why the .moc file is included at the end.
class tst_URLExtensions : public QObject
{
    Q_OBJECT

private slots:
    void parsing_data();
    void parsing();
    void parsingRelative();
    void percentEscaping_data();
    void percentEscaping();
    void withoutFragment_data();
    void withoutFragment();
    void tilde_data();
    void tilde();
    void fileURLsInDefaultsAreTildePaths();
    void webURLsInDefaultsAreArchives_data();
    void webURLsInDefaultsAreArchives();
    void badDefaultsValues();
};

void tst_URLExtensions::parsing_data()
{
    QTest::addColumn<QString>("string");
    QTest::addColumn<bool>("allowUnescaped");
    QTest::addColumn<QString>("url"); // empty: no URL
    QTest::newRow("plain URL, strict") << "https://example.com/a?b=c#d" << false << "https://example.com/a?b=c#d";
    QTest::newRow("space, strict") << "http://example.com/my page" << false << "";
    QTest::newRow("space, lenient") << "http://example.com/my page" << true << "http://example.com/my%20page";
    QTest::newRow("non-ASCII, strict") << QString::fromUtf8("http://example.com/café") << false << "";
    QTest::newRow("non-ASCII, lenient") << QString::fromUtf8("http://example.com/café") << true
                                        << "http://example.com/caf%C3%A9";
    // Lenient parsing must leave the percent sign of a valid escape alone; escaping it again would
    // turn a%20b into a%2520b.
    QTest::newRow("existing escape kept") << "http://example.com/a%20b c" << true << "http://example.com/a%20b%20c";
    QTest::newRow("bad percent escaped") << "http://example.com/100%zz" << true << "http://example.com/100%25zz";
    QTest::newRow("bad percent, strict") << "http://example.com/100%zz" << false << "";
    // One hex digit after the percent sign is enough for the escaping step to leave it alone, as
    // percentEscaping_data shows for the same ending. The text is then still no valid URL, so even
    // lenient parsing gives nothing.
    QTest::newRow("half escape is left and refused") << "http://example.com/100%4z" << true << "";
    // Host and path are encoded differently: the host takes its ASCII (punycode) form, while the
    // space in the path becomes %20.
    QTest::newRow("host in another script, lenient")
        << QString::fromUtf8("http://bücher.de/a b") << true << "http://xn--bcher-kva.de/a%20b";
    QTest::newRow("host in another script, strict") << QString::fromUtf8("http://bücher.de/") << false << "";
    QTest::newRow("braces and quotes") << "http://example.com/{\"x\"}" << true << "http://example.com/%7B%22x%22%7D";
    QTest::newRow("two fragments, strict") << "http://example.com/#a#b" << false << "";
    QTest::newRow("empty string") << "" << true << "";
    QTest::newRow("null string") << QString() << true << "";
    QTest::newRow("mailto") << "mailto:jane@example.com" << false << "mailto:jane@example.com";
}

void tst_URLExtensions::parsing()
{
    QFETCH(QString, string);
    QFETCH(bool, allowUnescaped);
    QFETCH(QString, url);
    const auto parsed = URLWithString(string, allowUnescaped);
    if (url.isEmpty()) {
        // The conditional keeps the failure message from dereferencing an empty optional.
        QVERIFY2(!parsed, qPrintable(parsed ? parsed->toString() : QString()));
    } else {
        QVERIFY(parsed.has_value());
        QVERIFY(parsed->isValid());
        // FullyEncoded keeps the escapes visible. The default form would show %20 as a space and
        // hide whether the space had been escaped.
        QCOMPARE(parsed->toString(QUrl::FullyEncoded), url);
    }
}

void tst_URLExtensions::parsingRelative()
{
    // A relative reference replaces the last path segment, index.html, so "other page.html" lands
    // under /docs/. A leading slash starts again at the root of the host.
    const QUrl base("http://example.com/docs/index.html");
    QCOMPARE(URLWithString("other page.html", base, true)->toString(QUrl::FullyEncoded),
             QString("http://example.com/docs/other%20page.html"));
    QVERIFY(!URLWithString("other page.html", base, false));
    QCOMPARE(URLWithString("/top", base, false)->toString(), QString("http://example.com/top"));
}

// Taken together the rows fix one rule: a percent sign becomes %25 only if two characters follow
// it and neither is a hex digit. A hex digit in either place, or fewer than two characters left,
// keeps it as it is.
void tst_URLExtensions::percentEscaping_data()
{
    QTest::addColumn<QString>("string");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("100%zz") << "100%zz"
                            << "100%25zz";
    QTest::newRow("100%4z stays") << "100%4z"
                                  << "100%4z";
    QTest::newRow("100%z4 stays (one hex digit)") << "100%z4"
                                                  << "100%z4";
    // Only one character follows the percent sign, so a check that looks at two would run past the
    // end of the string.
    QTest::newRow("ends in % and one character") << "100%z"
                                                 << "100%z";
    QTest::newRow("ends in %") << "100%"
                               << "100%";
    QTest::newRow("exactly two characters") << "%z"
                                            << "%z";
    // Each replacement lengthens the text by two characters, so the search for the second percent
    // sign must not rely on its old position.
    QTest::newRow("two bad escapes") << "%zz%yy"
                                     << "%25zz%25yy";
    QTest::newRow("valid escape") << "a%41b"
                                  << "a%41b";
    QTest::newRow("space and non-ASCII") << QString::fromUtf8("a b ü") << "a%20b%20%C3%BC";
    QTest::newRow("reserved characters stay") << "/?#[]@!$&'()*+,;="
                                              << "/?#[]@!$&'()*+,;=";
    // QString holds this character as two UTF-16 code units. Escaping them one at a time would not
    // give the four UTF-8 bytes F0 9F 98 80.
    QTest::newRow("emoji in UTF-8") << QString::fromUtf8("\U0001F600") << "%F0%9F%98%80";
}

void tst_URLExtensions::percentEscaping()
{
    QFETCH(QString, string);
    QFETCH(QString, escaped);
    QCOMPARE(stringByPercentEscapingURLString(string), escaped);
}

void tst_URLExtensions::withoutFragment_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("without");
    QTest::newRow("fragment dropped") << "http://example.com/page?q=1#section"
                                      << "http://example.com/page?q=1";
    QTest::newRow("no fragment") << "http://example.com/page"
                                 << "http://example.com/page";
    // Only a fragment with text in it is removed, so "page" and "page#" remain different strings
    // for a caller that compares results.
    QTest::newRow("empty fragment keeps #") << "http://example.com/page#"
                                            << "http://example.com/page#";
}

void tst_URLExtensions::withoutFragment()
{
    QFETCH(QString, url);
    QFETCH(QString, without);
    QCOMPARE(absoluteStringWithoutFragment(QUrl(url)), without);
}

void tst_URLExtensions::tilde_data()
{
    QTest::addColumn<QString>("relative"); // below the home folder; "-" for outside
    QTest::addColumn<QString>("abbreviated");
    QTest::newRow("home itself") << ""
                                 << "~";
    QTest::newRow("inside home") << "/Documents/a.pdf"
                                 << "~/Documents/a.pdf";
    // With a home of /home/user this is /home/user2/a.pdf: it begins with the same characters but
    // lies outside the folder. The empty second column means that the path must come back
    // unchanged.
    QTest::newRow("sibling of home with the same prefix") << "2/a.pdf"
                                                          << "";
}

void tst_URLExtensions::tilde()
{
    QFETCH(QString, relative);
    QFETCH(QString, abbreviated);
    const QString path = QDir::homePath() + relative;
    if (abbreviated.isEmpty()) {
        QCOMPARE(stringByAbbreviatingWithTildeInPath(path), path);
    } else {
        QCOMPARE(stringByAbbreviatingWithTildeInPath(path), abbreviated);
        QCOMPARE(stringByExpandingTildeInPath(abbreviated), path);
    }
}

void tst_URLExtensions::fileURLsInDefaultsAreTildePaths()
{
    // The space in the folder name shows that the stored text is a plain path and not
    // percent-escaped URL text.
    const QUrl inHome = QUrl::fromLocalFile(QDir::homePath() + "/Web Export/site");
    const QVariant stored = userDefaultsRepresentation(inHome);
    QCOMPARE(stored.typeId(), QMetaType::QString);
    QCOMPARE(stored.toString(), QString("~/Web Export/site"));
    QCOMPARE(URLFromUserDefaultsRepresentation(stored), inHome);

    const QUrl outside = QUrl::fromLocalFile("/srv/export");
    QCOMPARE(userDefaultsRepresentation(outside).toString(), QString("/srv/export"));
    QCOMPARE(URLFromUserDefaultsRepresentation(userDefaultsRepresentation(outside)), outside);
}

void tst_URLExtensions::webURLsInDefaultsAreArchives_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("https") << "https://example.com/path?q=a%20b#frag";
    // (Not an item link: QUrl lower-cases the host, where the identifier stands.)
    QTest::newRow("custom scheme") << "x-varnoth://add?name=New%20Note";
}

void tst_URLExtensions::webURLsInDefaultsAreArchives()
{
    QFETCH(QString, url);
    const QVariant stored = userDefaultsRepresentation(QUrl(url));
    QCOMPARE(stored.typeId(), QMetaType::QByteArray);
    // These eight bytes open a binary property list.
    QVERIFY(stored.toByteArray().startsWith("bplist00"));
    const auto back = URLFromUserDefaultsRepresentation(stored);
    QVERIFY(back.has_value());
    QCOMPARE(*back, QUrl(url));

    // What the platform stored: a keyed archive whose root is an NSURL with
    // its text under "NS.relative". Python's plistlib reads it independently.
    QTemporaryDir dir;
    QFile file(dir.filePath("url.plist"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stored.toByteArray());
    // Closing flushes the buffered bytes to disk, which has to happen before Python opens the file
    // by name.
    file.close();
    // A keyed archive is a flat $objects list whose entries refer to each other by index; the
    // .data of a plistlib UID is that index. The script goes from $top to the root object, then to
    // its class name and its text, and prints archiver, class and URL separated by spaces.
    const char* script = "import plistlib,sys\n"
                         "a=plistlib.load(open(sys.argv[1],'rb'))\n"
                         "o=a['$objects']; r=o[a['$top']['root'].data]\n"
                         "c=o[r['$class'].data]['$classname']\n"
                         "t=o[r['NS.relative'].data]\n"
                         "sys.stdout.write(a['$archiver']+' '+c+' '+t)\n";
    const ProcessResult python = runPython(QString::fromUtf8(script), {file.fileName()});
    QVERIFY2(python.ok(), python.report().constData());
    QCOMPARE(QString::fromUtf8(python.out), "NSKeyedArchiver NSURL " + url);
}

void tst_URLExtensions::badDefaultsValues()
{
    QVERIFY(!URLFromUserDefaultsRepresentation(QVariant(42)));
    QVERIFY(!URLFromUserDefaultsRepresentation(QVariant()));
    // An archive of something that is not a URL.
    const auto archivedString = KeyedArchive::archive(QVariant(QString("not a URL")));
    // Archiving has to succeed first, so that the refusal below is due to what the archive holds.
    QVERIFY_OK(archivedString);
    QVERIFY(!URLFromUserDefaultsRepresentation(*archivedString));
    // Damaged data is logged and gives nothing.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Caught .* decoding URL from user defaults archived data\\.$"));
    // The bytes have the right opening but no property list behind it. The expected warning must
    // be registered before this call, and the test also fails if the warning never comes.
    QVERIFY(!URLFromUserDefaultsRepresentation(QByteArray("bplist00garbage")));
}

VARNOTH_TEST_GUILESS_MAIN(tst_URLExtensions)
#include "tst_URLExtensions.moc"
