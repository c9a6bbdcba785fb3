/*
 * Checks web archives from parsing and storing to exporting and pasting. The storage tests insert
 * an archive into m_context, give it a page or raw bytes, save, and read it back through a second
 * context, so that stored values are compared rather than objects still in memory. Exported files
 * go to plistutil and Python's plistlib where these are installed, and plistlib also writes an
 * archive for the opposite direction. The library lives in a temporary folder that init makes
 * anew.
 */
#include "LibraryStack.h"

#include "model/OGBlob.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"

#include "platform/core/PropertyList.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QFile>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// The bytes \xc3\xa9 are é in UTF-8, in keeping with the declared encoding. The style sheet and
// the script are there to prove that they stay out of the indexed text, and the image to prove
// that subresources survive an export.
WebArchive samplePage()
{
    WebResource main(
        QByteArray("<html><head><title>T</title><style>p{color:red}</style></head>"
                   "<body><h1>Caf\xc3\xa9 menu</h1><p>Soup of the day</p><script>var x=1;</script></body></html>"),
        QStringLiteral("https://example.org/menu.html"), QStringLiteral("text/html"), QStringLiteral("utf-8"));
    WebResource image(QByteArray::fromHex("89504e470d0a1a0a"), QStringLiteral("https://example.org/logo.png"),
                      QStringLiteral("image/png"));
    return WebArchive(main, {image});
}

} // namespace

class OGWebArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sourceURLStampsModificationDate();
    void urlTests_data();
    void urlTests();
    void writtenArchiveReadByOtherTools();
    void archiveWrittenByPlistlibIsRead();
    void badInput_data();
    void badInput();
    void exportBeforeDownloadWritesEmptyArchive();
    void pasteboardSavesAndStartsDownload();

private:
    std::shared_ptr<OGWebArchive> newArchive()
    {
        return std::dynamic_pointer_cast<OGWebArchive>(m_context->insertNewObject(QStringLiteral("WebArchive")));
    }
    // Reads the archive through a new context on the same coordinator, so the values come from the
    // store and not from m_context. The archive must have been saved before. Each call replaces
    // m_fresh, so an object from an earlier call is left without its context.
    std::shared_ptr<OGWebArchive> reloaded(const std::shared_ptr<OGWebArchive>& archive)
    {
        m_fresh = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        return std::dynamic_pointer_cast<OGWebArchive>(*m_fresh->existingObjectWithID(archive->objectID()));
    }

    // Declared first and so destroyed last, as the folder holds the library's file and is deleted
    // with this object.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContext> m_fresh;
    TestServices m_services;
};

// Runs before each test and each data row, so every row starts with a library of its own.
// Assigning m_dir removes the previous folder, whose library cleanup has closed by then.
void OGWebArchiveTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

// The contexts go before the stack they work on. m_fresh can be null here, as only tests that
// reload fill it.
void OGWebArchiveTest::cleanup()
{
    m_services.end();
    m_fresh.reset();
    m_context.reset();
    m_stack.close();
}

// The kind's common answers are in tst_OGItem's kind table.
void OGWebArchiveTest::sourceURLStampsModificationDate()
{
    auto archive = newArchive();
    QVERIFY(archive->webArchiveBlob());
    // Backdating by two days makes the new stamp plainly later, whatever the clock's resolution.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-2);
    archive->setValue(u"dateModified", old);
    archive->setSourceURLString(QStringLiteral("https://example.org/"));
    QVERIFY(archive->dateModified() > old);
}

void OGWebArchiveTest::urlTests_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("canInit");
    QTest::addColumn<bool>("prefersBookmark");

    QTest::newRow("http") << "http://example.org/page" << true << false;
    QTest::newRow("upper-case HTTPS") << "HTTPS://example.org/" << true << false;
    QTest::newRow("no host") << "http:///nothing" << false << false;
    QTest::newRow("ftp") << "ftp://example.org/file" << false << false;
    QTest::newRow("mail") << "mailto:someone@example.org" << false << false;
    QTest::newRow("no scheme") << "example.org/page" << false << false;
    QTest::newRow("store page") << "https://itunes.apple.com/app/id1" << true << true;
    QTest::newRow("store dynamic page") << "http://www.apple.com/WebObjects/MZStore.woa/wa/x" << true << true;
    // This value and the next are markers rather than URLs. Rows are built once, before init makes
    // a row's folder, so urlTests writes the file and puts its real URL in place.
    QTest::newRow("local HTML file") << "file:HTML" << true << false;
    QTest::newRow("local PDF file") << "file:PDF" << false << false;
    QTest::newRow("missing local file") << "file:///no/such/file.html" << false << false;
}

void OGWebArchiveTest::urlTests()
{
    QFETCH(QString, url);
    QFETCH(bool, canInit);
    QFETCH(bool, prefersBookmark);
    if (url.startsWith("file:") && !url.startsWith("file://")) {
        const bool html = url.endsWith("HTML");
        const QString path = m_dir->filePath(html ? "page.html" : "doc.pdf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(html ? "<html><body>x</body></html>" : "%PDF-1.4\n%%EOF\n");
        file.close();
        url = QUrl::fromLocalFile(path).toString();
    }
    QCOMPARE(OGWebArchive::canInitWithURL(QUrl(url)), canInit);
    QCOMPARE(OGWebArchive::prefersBookmarkForURL(QUrl(url)), prefersBookmark);

    QMimeData mime;
    // Given as text and not as a URL list, so the pasteboard checks depend on the string being
    // recognized as a URL.
    mime.setText(url);
    QCOMPARE(OGWebArchive::canInitWithPasteboard(&mime), canInit);
    // The pasteboard has to hold an acceptable URL before a bookmark can be preferred. In the
    // present rows the && changes nothing, since prefersBookmark is true only where canInit is.
    QCOMPARE(OGWebArchive::prefersBookmarkForPasteboard(&mime), canInit && prefersBookmark);
}

void OGWebArchiveTest::writtenArchiveReadByOtherTools()
{
    auto archive = newArchive();
    QVERIFY_OK(archive->webArchiveBlob()->setWebArchive(samplePage()));
    // Setting the page on the blob also gives the archive its source URL, taken from the main
    // resource.
    QCOMPARE(archive->sourceURLString(), QStringLiteral("https://example.org/menu.html"));
    QVERIFY_OK(m_context->save());
    auto stored = reloaded(archive);
    // The page's text, without its style sheet or script, is indexed.
    QVERIFY(stored->textRecordString().contains(QStringLiteral("Café menu")));
    QVERIFY(stored->textRecordString().contains(QStringLiteral("Soup of the day")));
    QVERIFY(!stored->textRecordString().contains(QStringLiteral("color")));
    QVERIFY(!stored->textRecordString().contains(QStringLiteral("var x")));

    const QString path = m_dir->filePath("menu.webarchive");
    QVERIFY_OK(stored->exportToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("bplist00"));

    const ProcessResult plistutil = runProcess(QStringLiteral("plistutil"), {"-i", path, "-f", "xml"});
    // Without plistutil only this block is passed over; the plistlib check below still runs.
    if (plistutil.started) {
        QCOMPARE(plistutil.exitCode, 0);
        QVERIFY(plistutil.out.contains("<key>WebMainResource</key>"));
        QVERIFY(plistutil.out.contains("<string>https://example.org/menu.html</string>"));
        QVERIFY(plistutil.out.contains("<string>image/png</string>"));
    }
    // Prints three lines: the main resource's URL, type and encoding, then how often the phrase
    // occurs in its data, then the image's URL with its bytes in hex.
    const ProcessResult plistlib = runPython(
        QStringLiteral("import plistlib,sys\n"
                       "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                       "m=d['WebMainResource']\n"
                       "print(m['WebResourceURL'], m['WebResourceMIMEType'], m['WebResourceTextEncodingName'])\n"
                       "print(m['WebResourceData'].decode('utf-8').count('Soup of the day'))\n"
                       "s=d['WebSubresources'][0]\n"
                       "print(s['WebResourceURL'], s['WebResourceData'].hex())"),
        {path});
    if (!plistlib.started)
        QSKIP_MISSING_TOOL("python3 is not installed");
    QCOMPARE(plistlib.exitCode, 0);
    QCOMPARE(QString::fromUtf8(plistlib.out), QStringLiteral("https://example.org/menu.html text/html utf-8\n1\n"
                                                             "https://example.org/logo.png 89504e470d0a1a0a\n"));
}

void OGWebArchiveTest::archiveWrittenByPlistlibIsRead()
{
    const QString path = m_dir->filePath("py.webarchive");
    const ProcessResult written = runPython(
        QStringLiteral(
            "import plistlib,sys\n"
            "main={'WebResourceURL':'https://example.net/a','WebResourceMIMEType':'text/html',"
            "'WebResourceTextEncodingName':'utf-8','WebResourceFrameName':'',"
            "'WebResourceData':'<html><body><p>Written by plistlib \\u00e9</p></body></html>'.encode('utf-8')}\n"
            "frame={'WebMainResource':{'WebResourceURL':'https://example.net/f','WebResourceMIMEType':'text/html',"
            "'WebResourceData':b'<p>Inner frame</p>'}}\n"
            "css={'WebResourceURL':'https://example.net/s.css','WebResourceMIMEType':'text/"
            "css','WebResourceData':b'p{}'}\n"
            "plistlib.dump({'WebMainResource':main,'WebSubresources':[css],'WebSubframeArchives':[frame]},"
            "open(sys.argv[1],'wb'),fmt=plistlib.FMT_BINARY)\n"),
        {path});
    if (!written.started)
        QSKIP_MISSING_TOOL("python3 is not installed");
    QCOMPARE(written.exitCode, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    auto archive = newArchive();
    // The raw bytes go in past setWebArchive, so the reading code meets exactly what plistlib
    // wrote.
    archive->blob()->setData(bytes);
    QVERIFY_OK(m_context->save());
    auto stored = reloaded(archive);
    const auto page = stored->webArchive();
    QVERIFY(page.has_value());
    QCOMPARE(page->mainResource().urlString(), QStringLiteral("https://example.net/a"));
    QCOMPARE(page->subresources().size(), 1);
    QCOMPARE(page->subresources().first().mimeType(), QStringLiteral("text/css"));
    QCOMPARE(page->subframeArchives().size(), 1);
    QVERIFY(stored->textRecordString().contains(QStringLiteral("Written by plistlib é")));
    // Text of a subframe is indexed along with the main page.
    QVERIFY(stored->textRecordString().contains(QStringLiteral("Inner frame")));
    QCOMPARE(stored->blob()->data(), bytes);
}

void OGWebArchiveTest::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("code");

    auto noMain = PropertyList::toData(QVariantMap{{"WebSubresources", QVariantList{}}}, PropertyList::Format::Binary);
    QVERIFY_OK(noMain);
    // The resource is there with type and data but no WebResourceURL, which has an error code
    // apart from that of a missing resource.
    auto mainWithoutURL =
        PropertyList::toData(QVariantMap{{"WebMainResource", QVariantMap{{"WebResourceMIMEType", "text/html"},
                                                                         {"WebResourceData", QByteArray("x")}}}},
                             PropertyList::Format::Binary);
    QVERIFY_OK(mainWithoutURL);
    auto array = PropertyList::toData(QVariantList{1, 2}, PropertyList::Format::Binary);
    QTest::newRow("no main resource") << *noMain << qint64(WebArchive::MissingMainResourceError);
    QTest::newRow("main resource without URL") << *mainWithoutURL << qint64(WebArchive::InvalidMainResourceError);
    QTest::newRow("array") << *array << qint64(WebArchive::NotAWebArchiveError);
    QTest::newRow("not a property list") << QByteArray("<html>plain page</html>")
                                         << qint64(WebArchive::NotAPropertyListError);
    // Twelve bytes keep the eight of the bplist00 header and four more, so the data starts like a
    // binary list but cannot be read.
    QTest::newRow("truncated") << noMain->left(12) << qint64(WebArchive::NotAPropertyListError);
}

// Looks at each input twice: parsed directly for its error code, then stored in an archive, where
// the save succeeds and only the page and its text come back empty.
void OGWebArchiveTest::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, code);

    const auto parsed = WebArchive::fromData(bytes);
    QVERIFY(!parsed);
    QCOMPARE(parsed.error().code(), code);

    auto archive = newArchive();
    archive->setName(QStringLiteral("Broken"));
    archive->blob()->setData(bytes);
    QVERIFY_OK(m_context->save());
    auto stored = reloaded(archive);
    QVERIFY(!stored->webArchive());
    QVERIFY(stored->textRecordString().isEmpty());
    QCOMPARE(stored->blob()->data(), bytes);
    // What was stored goes out unchanged: nothing is lost by a failed read.
    const QString path = m_dir->filePath("broken.webarchive");
    QVERIFY_OK(stored->exportToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void OGWebArchiveTest::exportBeforeDownloadWritesEmptyArchive()
{
    auto archive = newArchive();
    const QString path = m_dir->filePath("empty.webarchive");
    // Nothing has been set or saved; the export makes up a page from defaults: about:blank,
    // text/html, utf-8 and 0 bytes of data.
    QVERIFY_OK(archive->exportToFile(path));
    const ProcessResult read = runPython(QStringLiteral("import plistlib,sys\n"
                                                        "m=plistlib.load(open(sys.argv[1],'rb'))['WebMainResource']\n"
                                                        "print(m['WebResourceURL'], m['WebResourceMIMEType'], "
                                                        "m['WebResourceTextEncodingName'], len(m['WebResourceData']))"),
                                         {path});
    if (!read.started)
        QSKIP_MISSING_TOOL("python3 is not installed");
    QCOMPARE(QString::fromUtf8(read.out), QStringLiteral("about:blank text/html utf-8 0\n"));
}

void OGWebArchiveTest::pasteboardSavesAndStartsDownload()
{
    QList<QPair<QUrl, ManagedObjectID>> started;
    // Records the request in place of a download, so the test needs no network.
    m_services.install(&OGWebArchive::setDownloadStarter, [&](const QUrl& url, const ManagedObjectID& id) {
        started.append({url, id});
    });

    QMimeData mailto;
    mailto.setText(QStringLiteral("mailto:a@example.org"));
    QVERIFY(!OGWebArchive::insertNewWebArchiveWithPasteboard(&mailto, m_context.get()));
    QVERIFY(started.isEmpty());

    QMimeData page;
    page.setUrls({QUrl("https://example.org/news")});
    page.setData(QStringLiteral("public.url-name"), QByteArray("News"));
    auto archive = OGWebArchive::insertNewWebArchiveWithPasteboard(&page, m_context.get());
    QVERIFY(archive);
    QCOMPARE(archive->name(), QStringLiteral("News"));
    QVERIFY(!m_context->hasChanges()); // saved at once
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().first, QUrl("https://example.org/news"));
    // The starter must be given the ID the archive has after its save, since a temporary one would
    // not match here.
    QCOMPARE(started.first().second, archive->objectID());
    QVERIFY(!archive->objectID().isTemporary());
    // The bytes come with the download, which the recorder does not perform.
    QVERIFY(archive->blob()->data().isEmpty());
}

VARNOTH_TEST_GUILESS_MAIN(OGWebArchiveTest)
#include "tst_OGWebArchive.moc"
