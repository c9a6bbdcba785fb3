/*
 * Checks that web archives can be written, read back and searched, and that URLs and MIME types
 * are sorted by the rules that go with them. One nested sample page feeds the writing, text and
 * lookup tests, which compare the result with the sample itself, with a Python script's dump of
 * it, or with plistutil's XML. Hand-built property lists cover the shapes a sample object does not
 * have: unknown members, damaged parts and data that must be refused. Tests that write files share
 * one temporary directory, and those that depend on an outside program skip themselves when it is
 * not there. Table tests come in pairs, where Qt Test runs the _data slot first and then the test
 * once for each row.
 */
#include "platform/core/PlistTestSupport.h"
#include "platform/core/PropertyList.h"
#include "platform/webarchive/WebArchive.h"
#include "platform/webarchive/WebArchiveURLPolicy.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace PlistTestSupport;

namespace {

// An unset variable gives an empty string, which callers take to mean that the script is not
// available. Each of them has to test for that before passing the path to runPythonFile().
QString tool()
{
    return qEnvironmentVariable("VARNOTH_WEBARCHIVE_TOOL");
}

// Opening with WriteOnly truncates, so a path can be written again with no remains of the earlier
// content. The file is closed when the local QFile goes out of scope, so a caller may hand the
// path to another process straight away. A plain literal converts to QByteArray only up to its
// first zero byte, so content with zero bytes has to come with an explicit length.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The archive of a page with a picture, a frame with a frame of its own, and
// text in two encodings.
WebArchive samplePage()
{
    // The title and the script are there to be missed: text() expects neither "Home" nor
    // "track()". The bytes c3 a9 are one UTF-8 letter and &amp; is an entity, so the paragraph
    // must come out as "Café & more".
    WebResource main(QByteArray("<html><head><title>Home</title><script>track()</script></head>"
                                "<body><h1>Welcome</h1><p>Caf\xc3\xa9 &amp; more</p></body></html>"),
                     QStringLiteral("https://example.org/"), QStringLiteral("text/html"), QStringLiteral("UTF-8"),
                     QString());
    // This frame name is meant to be present but empty. readByPlistlib() expects the key to be
    // written with an empty string here, while the logo, which is never given a frame name, must
    // have no such key.
    main.setFrameName(QString());
    main.setResponse(QByteArray("archived response bytes"));
    // The length is needed because the data ends in zero bytes: eight bytes of PNG signature and
    // two zeros make 10. Without it the array would stop at the first zero and hold only 8.
    WebResource logo(QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), QStringLiteral("https://example.org/logo.png"),
                     QStringLiteral("image/png"));
    WebResource style(QByteArray("body { margin: 0 }"), QStringLiteral("https://example.org/site.css"),
                      QStringLiteral("text/css"), QStringLiteral("utf-8"));

    // Sits two levels below the main frame, so tests that look for its name, URL or text show that
    // nesting is followed all the way down and not just one step.
    WebArchive inner(WebResource(QByteArray("<p>inner frame</p>"), QStringLiteral("https://ads.example.net/inner.html"),
                                 QStringLiteral("text/html"), QString(), QStringLiteral("inner")));
    // The byte fc is "ü" in ISO-8859-1 but is not valid UTF-8 by itself, so the text is right only
    // if this resource's own encoding is used. The frame also holds a resource with the logo's URL
    // but other bytes, "shared", which lets resourceForURL() tell which of the two was found.
    WebArchive frame(WebResource(QByteArray("<body><p>Men\xfc</p></body>"),
                                 QStringLiteral("https://example.org/menu.html"), QStringLiteral("text/html"),
                                 QStringLiteral("iso-8859-1"), QStringLiteral("menu")),
                     {WebResource(QByteArray("shared"), QStringLiteral("https://example.org/logo.png"),
                                  QStringLiteral("image/png"))},
                     {inner});
    // A frame whose main resource is an image. It can be found by URL but must add nothing to the
    // text, not even a blank line.
    WebArchive pictureFrame(WebResource(QByteArray("GIF89a"), QStringLiteral("https://example.org/pic.gif"),
                                        QStringLiteral("image/gif"), QString(), QStringLiteral("picture")));
    // The order of both lists matters: tests take the logo as subresource 0 and the menu frame as
    // subframe 0, and the expected text follows the frame order.
    return WebArchive(main, {logo, style}, {frame, pictureFrame});
}

} // namespace

class TestWebArchive : public QObject
{
    Q_OBJECT

private:
    // Created with the test object and removed with its contents when that is destroyed. The tests
    // share it, so each uses file names of its own; a new test should do the same.
    QTemporaryDir m_dir;

private slots:
    // Qt Test runs this slot before the others and runs none of them if it fails, so a directory
    // that could not be created is reported once and not as a string of failed writes.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void roundTrip()
    {
        const WebArchive archive = samplePage();
        const auto data = archive.data();
        QVERIFY_OK(data);
        // Pins the binary form. The comparison below would not notice a change to XML, because
        // fromData() reads that form as well.
        QVERIFY(data->startsWith("bplist00"));
        const auto read = WebArchive::fromData(*data);
        QVERIFY_OK(read);
        QVERIFY(*read == archive);
        // Goes through the menu frame to the frame inside it, so that a loss at the second level
        // is reported by name and not just as two unequal archives.
        QCOMPARE(read->subframeArchives().at(0).subframeArchives().at(0).mainResource().frameName(),
                 QStringLiteral("inner"));
    }

    // What we write, Python's plistlib reads with the layout browsers use.
    void readByPlistlib()
    {
        if (tool().isEmpty())
            QSKIP_MISSING_TOOL("VARNOTH_WEBARCHIVE_TOOL is not set");
        const QString path = m_dir.filePath(QStringLiteral("ours.webarchive"));
        QVERIFY(writeFile(path, samplePage().data().value()));
        // The dump comes back as JSON on standard output. JSON has no type for raw bytes, so data
        // members arrive as hex strings and are decoded below before they are compared.
        const PythonResult result = runPythonFile(tool(), {QStringLiteral("dump"), path});
        QVERIFY2(result.ok(), result.report().constData());
        // Output that is not JSON gives an empty object here, and looking up a missing member
        // gives an undefined value that converts to an empty one. Bad output therefore shows up as
        // a failed comparison further down.
        const QJsonObject root = QJsonDocument::fromJson(result.out).object();
        const QJsonObject main = root.value(QStringLiteral("WebMainResource")).toObject();
        QCOMPARE(main.value(QStringLiteral("WebResourceURL")).toString(), QStringLiteral("https://example.org/"));
        QCOMPARE(main.value(QStringLiteral("WebResourceMIMEType")).toString(), QStringLiteral("text/html"));
        QCOMPARE(main.value(QStringLiteral("WebResourceTextEncodingName")).toString(), QStringLiteral("UTF-8"));
        // Needed next to the comparison that follows: a missing key would also convert to an empty
        // string, so the value alone cannot show that the empty name was written.
        QVERIFY(main.contains(QStringLiteral("WebResourceFrameName")));
        QCOMPARE(main.value(QStringLiteral("WebResourceFrameName")).toString(), QString());
        QCOMPARE(QByteArray::fromHex(main.value(QStringLiteral("WebResourceData")).toString().toLatin1()),
                 samplePage().mainResource().data());
        QCOMPARE(QByteArray::fromHex(main.value(QStringLiteral("WebResourceResponse")).toString().toLatin1()),
                 QByteArray("archived response bytes"));
        const QJsonArray subresources = root.value(QStringLiteral("WebSubresources")).toArray();
        QCOMPARE(subresources.size(), 2);
        QCOMPARE(subresources.at(0).toObject().value(QStringLiteral("WebResourceURL")).toString(),
                 QStringLiteral("https://example.org/logo.png"));
        // Optional members never given are left out, not written empty.
        QVERIFY(!subresources.at(0).toObject().contains(QStringLiteral("WebResourceTextEncodingName")));
        QVERIFY(!subresources.at(0).toObject().contains(QStringLiteral("WebResourceFrameName")));
        const QJsonArray frames = root.value(QStringLiteral("WebSubframeArchives")).toArray();
        QCOMPARE(frames.size(), 2);
        // Follows the menu frame to its own first subframe. If a step is missing, the chain ends
        // in an empty string, which differs from "inner", so no check is needed in between.
        QCOMPARE(frames.at(0)
                     .toObject()
                     .value(QStringLiteral("WebSubframeArchives"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("WebMainResource"))
                     .toObject()
                     .value(QStringLiteral("WebResourceFrameName"))
                     .toString(),
                 QStringLiteral("inner"));
    }

    // And plistutil converts it to XML and back without complaint.
    void readByPlistutil()
    {
        if (!toolInstalled(QStringLiteral("plistutil")))
            QSKIP_MISSING_TOOL("plistutil is not installed");
        const QString path = m_dir.filePath(QStringLiteral("for-plistutil.webarchive"));
        const QString xmlPath = m_dir.filePath(QStringLiteral("for-plistutil.xml"));
        QVERIFY(writeFile(path, samplePage().data().value()));
        // plistutil makes only the XML. The way back is made by WebArchive::fromData() below, so
        // this test also covers reading an archive in XML form.
        const ProcessResult plistutil =
            runProcess(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-o"), xmlPath,
                                                     QStringLiteral("-f"), QStringLiteral("xml")});
        QVERIFY2(plistutil.ok(), plistutil.report().constData());
        QFile xml(xmlPath);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QByteArray xmlText = xml.readAll();
        QVERIFY(xmlText.contains("<key>WebMainResource</key>"));
        // This URL belongs to the innermost frame. Finding it as a plain string element shows that
        // nested archives are written as ordinary dictionaries and not packed into a data member.
        QVERIFY(xmlText.contains("<string>https://ads.example.net/inner.html</string>"));
        // The XML form is the same archive.
        const auto fromXML = WebArchive::fromData(xmlText);
        QVERIFY_OK(fromXML);
        // The right-hand side is a freshly built sample, so the two archives are compared by
        // content, data and nested frames included.
        QVERIFY(*fromXML == samplePage());
    }

    // An archive plistlib writes to the same layout reads here.
    void writtenByPlistlib()
    {
        if (tool().isEmpty())
            QSKIP_MISSING_TOOL("VARNOTH_WEBARCHIVE_TOOL is not set");
        const QString path = m_dir.filePath(QStringLiteral("theirs.webarchive"));
        // The script's build command writes the archive to this path. The values expected below
        // mirror what it puts there, so the script and this test have to change together.
        const PythonResult result = runPythonFile(tool(), {QStringLiteral("build"), path});
        QVERIFY2(result.ok(), result.report().constData());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        const auto archive = WebArchive::fromData(data);
        QVERIFY_OK(archive);
        const WebResource& main = archive->mainResource();
        QCOMPARE(main.urlString(), QStringLiteral("https://example.org/index.html"));
        QCOMPARE(main.mimeType(), QStringLiteral("text/html"));
        QCOMPARE(main.textEncodingName(), QStringLiteral("UTF-8"));
        // QString compares null and empty as equal, so this line cannot tell an empty frame name
        // from a missing one. The comparison of the two dumps at the end can.
        QCOMPARE(main.frameName(), QString());
        // The response starts like a binary property list but is expected back byte for byte, as
        // data that is not looked into.
        QCOMPARE(main.response(), QByteArray("bplist00opaque-response"));
        QCOMPARE(archive->subresources().size(), 1);
        QCOMPARE(archive->subresources().at(0).data(), QByteArray("\x89PNG\r\n\x1a\n\x00\x01\x02", 11));
        QCOMPARE(archive->subframeArchives().size(), 1);
        QCOMPARE(archive->subframeArchives().at(0).mainResource().frameName(), QStringLiteral("sidebar"));

        // The first line is the main frame's and the second the sidebar's, as the call limited to
        // the main frame shows by returning the first line alone.
        QCOMPARE(archive->text(), QStringLiteral("Stra\u00dfe\nMen\u00fc f\u00fcr caf\u00e9"));
        QCOMPARE(archive->text(WebArchive::MainFrameOnly), QStringLiteral("Stra\u00dfe"));

        // Written back by us, plistlib sees the same archive: nothing was lost,
        // the empty frame name included.
        const QString again = m_dir.filePath(QStringLiteral("theirs-again.webarchive"));
        QVERIFY(writeFile(again, archive->data().value()));
        // The dumps are compared and not the files, because two binary property lists can hold
        // equal content and still differ in how their objects are laid out.
        const PythonResult original = runPythonFile(tool(), {QStringLiteral("dump"), path});
        const PythonResult rewritten = runPythonFile(tool(), {QStringLiteral("dump"), again});
        QVERIFY2(original.ok() && rewritten.ok(), (original.report() + rewritten.report()).constData());
        QCOMPARE(rewritten.out, original.out);
    }

    // Reads from a property list in memory, so the members reach the resource with just the types
    // given here, with no file format in between.
    void unknownKeysKept()
    {
        QVariantMap resource{{WebResource::URLKey, QStringLiteral("https://example.org/")},
                             {WebResource::MIMETypeKey, QStringLiteral("text/html")},
                             {WebResource::DataKey, QByteArray("<p>x</p>")},
                             {QStringLiteral("WebResourceCustomKey"), qint64(7)},
                             // A member in the wrong type is kept as it came, not read.
                             {WebResource::TextEncodingNameKey, qint64(4)}};
        const auto archive = WebArchive::fromPropertyList(QVariantMap{{WebArchive::MainResourceKey, resource}});
        QVERIFY_OK(archive);
        // The encoding was given as the number 4, so the accessor reports none and the archive is
        // still accepted. An optional member of the wrong type is no reason to refuse the
        // resource, unlike the required ones in badArchives_data().
        QCOMPARE(archive->mainResource().textEncodingName(), QString());
        // Comparing the whole map checks both directions: the custom key and the mistyped encoding
        // are still there, and no member has been added.
        QCOMPARE(archive->propertyList().value(WebArchive::MainResourceKey).toMap(), resource);
    }

    // The rows follow the stages of reading: bytes that are no property list, a property list that
    // is no dictionary, a dictionary with no main resource, and a main resource that cannot be
    // used. Each stage has its own error code, so a new row belongs with the stage at which its
    // data fails.
    void badArchives_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("code");
        const QVariantMap good{{WebResource::URLKey, QStringLiteral("https://example.org/")},
                               {WebResource::MIMETypeKey, QStringLiteral("text/html")},
                               {WebResource::DataKey, QByteArray("<p>x</p>")}};
        // Serialises any value directly, without building a WebArchive, so a row can hold a shape
        // that is well formed as a property list and wrong only as an archive.
        auto binary = [](const QVariant& value) {
            return PropertyList::toData(value, PropertyList::Format::Binary).value();
        };
        // Works on a copy, so "good" stays complete for the rows that follow and each of these
        // rows lacks exactly one member.
        auto without = [&good](const QString& key) {
            QVariantMap map = good;
            map.remove(key);
            return map;
        };
        QTest::newRow("empty") << QByteArray() << int(WebArchive::NotAPropertyListError);
        QTest::newRow("HTML, not an archive")
            << QByteArray("<html><body>page</body></html>") << int(WebArchive::NotAPropertyListError);
        // The first 40 bytes keep the "bplist00" header but lose the trailer at the end of the
        // file, which a reader needs to find the objects. The right opening bytes must not be
        // enough.
        QTest::newRow("truncated") << binary(QVariantMap{{WebArchive::MainResourceKey, good}}).left(40)
                                   << int(WebArchive::NotAPropertyListError);
        QTest::newRow("array at the top") << binary(QVariantList{good}) << int(WebArchive::NotAWebArchiveError);
        QTest::newRow("no main resource") << binary(QVariantMap{{WebArchive::SubresourcesKey, QVariantList{good}}})
                                          << int(WebArchive::MissingMainResourceError);
        // The dictionary does have one member, but an unrelated one, so what counts is the missing
        // main resource and not the number of keys.
        QTest::newRow("empty dictionary")
            << binary(QVariantMap{{QStringLiteral("x"), 1}}) << int(WebArchive::MissingMainResourceError);
        QTest::newRow("main resource a string")
            << binary(QVariantMap{{WebArchive::MainResourceKey, QStringLiteral("https://example.org/")}})
            << int(WebArchive::InvalidMainResourceError);
        QTest::newRow("main resource without URL")
            << binary(QVariantMap{{WebArchive::MainResourceKey, without(WebResource::URLKey)}})
            << int(WebArchive::InvalidMainResourceError);
        QTest::newRow("main resource without MIME type")
            << binary(QVariantMap{{WebArchive::MainResourceKey, without(WebResource::MIMETypeKey)}})
            << int(WebArchive::InvalidMainResourceError);
        QTest::newRow("main resource without data")
            << binary(QVariantMap{{WebArchive::MainResourceKey, without(WebResource::DataKey)}})
            << int(WebArchive::InvalidMainResourceError);
        // The key is present and its text looks right, but the type is string and not data. For a
        // required member that counts the same as leaving it out.
        QVariantMap stringData = good;
        stringData.insert(WebResource::DataKey, QStringLiteral("<p>x</p>"));
        QTest::newRow("main resource data as a string")
            << binary(QVariantMap{{WebArchive::MainResourceKey, stringData}})
            << int(WebArchive::InvalidMainResourceError);
    }

    void badArchives()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, code);
        const auto archive = WebArchive::fromData(data);
        // Has to come before the calls to error(), which have a meaning only when there is no
        // archive.
        QVERIFY(!archive);
        QCOMPARE(archive.error().domain(), WebArchive::ErrorDomain);
        QCOMPARE(archive.error().code(), qint64(code));
        QCOMPARE(archive.error().localizedDescription(), QStringLiteral("The data is not a valid web archive."));
        QVERIFY(!archive.error().localizedFailureReason().isEmpty());
        // Only this reason is pinned word for word. For the other codes it is enough that some
        // reason is given, so their wording can change without touching the test.
        if (code == WebArchive::MissingMainResourceError)
            QCOMPARE(archive.error().localizedFailureReason(), QStringLiteral("It has no main resource."));
    }

    // Damage outside the main resource costs only the damaged part. Of three subresources, the
    // string and the dictionary with nothing but a URL are dropped and the image stays; of two
    // subframes, the empty dictionary is dropped. The counts expected are therefore 1 and 1, and
    // reading as a whole succeeds.
    void damagedPartsLeftOut()
    {
        const QVariantMap good{{WebResource::URLKey, QStringLiteral("https://example.org/")},
                               {WebResource::MIMETypeKey, QStringLiteral("text/html")},
                               {WebResource::DataKey, QByteArray("<p>main</p>")}};
        const QVariantMap image{{WebResource::URLKey, QStringLiteral("https://example.org/a.png")},
                                {WebResource::MIMETypeKey, QStringLiteral("image/png")},
                                {WebResource::DataKey, QByteArray("png")}};
        const QVariantMap archive{
            {WebArchive::MainResourceKey, good},
            {WebArchive::SubresourcesKey, QVariantList{QStringLiteral("not a resource"), image,
                                                       QVariantMap{{WebResource::URLKey, QStringLiteral("x:")}}}},
            {WebArchive::SubframeArchivesKey,
             QVariantList{QVariantMap{}, QVariantMap{{WebArchive::MainResourceKey, good}}}}};
        const auto read = WebArchive::fromPropertyList(archive);
        QVERIFY_OK(read);
        QCOMPARE(read->subresources().size(), 1);
        QCOMPARE(read->subresources().at(0).urlString(), QStringLiteral("https://example.org/a.png"));
        QCOMPARE(read->subframeArchives().size(), 1);
    }

    // Heading and paragraph each give a line, and so does each frame that has text, which makes
    // four lines for the sample. Limited to the main frame, only the first two remain.
    void text()
    {
        const WebArchive archive = samplePage();
        // Main frame, then frames depth first (the picture frame has no text);
        // the menu frame is Latin-1 as its resource says.
        QCOMPARE(archive.text(), QStringLiteral("Welcome\nCaf\u00e9 & more\nMen\u00fc\ninner frame"));
        QCOMPARE(archive.text(WebArchive::MainFrameOnly), QStringLiteral("Welcome\nCaf\u00e9 & more"));
    }

    void emptyArchive()
    {
        const WebArchive empty = WebArchive::emptyArchive();
        const auto data = empty.data();
        QVERIFY_OK(data);
        const auto read = WebArchive::fromData(*data);
        QVERIFY_OK(read);
        QCOMPARE(read->mainResource().urlString(), QStringLiteral("about:blank"));
        QCOMPARE(read->mainResource().mimeType(), QStringLiteral("text/html"));
        QCOMPARE(read->mainResource().textEncodingName(), QStringLiteral("utf-8"));
        // The data member is there but has no bytes. That must not be taken for a missing one,
        // which would make the main resource invalid and the reading above fail.
        QVERIFY(read->mainResource().data().isEmpty());
        QCOMPARE(read->text(), QString());
        // Returns without marking the test as skipped, because the checks that need no outside
        // program have already run by now.
        if (tool().isEmpty())
            return;
        const QString path = m_dir.filePath(QStringLiteral("empty.webarchive"));
        QVERIFY(writeFile(path, *data));
        const PythonResult result = runPythonFile(tool(), {QStringLiteral("dump"), path});
        QVERIFY2(result.ok(), result.report().constData());
        // Searches the raw output and not parsed JSON, so that a missing key cannot pass for an
        // empty value. The match depends on the script putting one space after the colon.
        QVERIFY(result.out.contains("\"WebResourceData\": \"\""));
    }

    void resourceForURL_data()
    {
        QTest::addColumn<QString>("url");
        // A bare literal streamed into a row is stored as a QString, which suits the URL column.
        // The byte column needs each value wrapped in QByteArray to match its type.
        QTest::addColumn<QByteArray>("expectedData");
        QTest::newRow("main resource") << "https://example.org/" << samplePage().mainResource().data();
        // The main frame's own subresource wins over the frame's resource of the same URL.
        QTest::newRow("subresource before frames")
            << "https://example.org/logo.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10);
        QTest::newRow("frame's main resource")
            << "https://example.org/menu.html" << QByteArray("<body><p>Men\xfc</p></body>");
        QTest::newRow("nested frame") << "https://ads.example.net/inner.html" << QByteArray("<p>inner frame</p>");
        QTest::newRow("second frame") << "https://example.org/pic.gif" << QByteArray("GIF89a");
        // The null array marks a URL that must not be found. A row for a resource that exists but
        // is empty would need an empty array that is not null.
        QTest::newRow("absent") << "https://example.org/absent.png" << QByteArray();
    }

    void resourceForURL()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, expectedData);
        const WebArchive archive = samplePage();
        const WebResource* resource = archive.resourceForURL(QUrl(url));
        // Tests for null and not for empty, since null is the table's sign for "no such resource".
        if (expectedData.isNull()) {
            QVERIFY(!resource);
            return;
        }
        QVERIFY(resource);
        QCOMPARE(resource->data(), expectedData);
    }

    // The local rows only name paths. The files do not exist yet when this table is built;
    // canInitWithURL() writes them before it asks about a URL.
    void canInitWithURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("expected");
        const QString dir = m_dir.path();
        QTest::newRow("http") << "http://example.org/page" << true;
        QTest::newRow("https") << "https://example.org" << true;
        QTest::newRow("upper-case scheme") << "HTTP://EXAMPLE.ORG/" << true;
        // Parses as a URL with the path "/path" and an empty host, so the right scheme alone does
        // not make it acceptable.
        QTest::newRow("http without host") << "http:///path" << false;
        QTest::newRow("ftp") << "ftp://example.org/file" << false;
        QTest::newRow("mail") << "mailto:someone@example.org" << false;
        QTest::newRow("about") << "about:blank" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        // Without a scheme the whole string is parsed as a relative path, "example.org" included,
        // so there is neither a scheme nor a host to go by.
        QTest::newRow("no scheme") << "example.org/page" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("local HTML file") << QUrl::fromLocalFile(dir + "/page.html").toString() << true;
        // Has the same content as page.html but no suffix to go by, so accepting it depends on
        // looking into the file.
        QTest::newRow("local HTML file without extension") << QUrl::fromLocalFile(dir + "/page").toString() << true;
        QTest::newRow("local text file") << QUrl::fromLocalFile(dir + "/notes.txt").toString() << true;
        QTest::newRow("local SVG file") << QUrl::fromLocalFile(dir + "/drawing.svg").toString() << true;
        QTest::newRow("local PDF file") << QUrl::fromLocalFile(dir + "/paper.pdf").toString() << false;
        QTest::newRow("local PNG file") << QUrl::fromLocalFile(dir + "/picture.png").toString() << false;
        QTest::newRow("local binary file") << QUrl::fromLocalFile(dir + "/blob.bin").toString() << false;
        // This file is never written. Its name ends like that of the accepted HTML file, so the
        // row shows that the suffix alone does not decide.
        QTest::newRow("missing local file") << QUrl::fromLocalFile(dir + "/absent.html").toString() << false;
        QTest::newRow("folder") << QUrl::fromLocalFile(dir).toString() << false;
    }

    // Runs once for each row and writes the same files every time, so no row depends on another
    // having run and any one can be run alone.
    void canInitWithURL()
    {
        QFETCH(QString, url);
        QFETCH(bool, expected);
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("page.html")), "<!DOCTYPE html><html><body>x</body></html>"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("page")), "<!DOCTYPE html><html><body>x</body></html>"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("notes.txt")), "plain words\n"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("drawing.svg")),
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("paper.pdf")),
                          "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"));
        // The length keeps the zero bytes: 8 of signature, 4 of chunk length and 4 of chunk name
        // make 16.
        QVERIFY(
            writeFile(m_dir.filePath(QStringLiteral("picture.png")), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
        // Begins with a zero byte, so without the length of 8 the file would be empty and the row
        // would test something else.
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("blob.bin")), QByteArray("\0\x01\x02\x03\xff\xfe\0\0", 8)));
        QCOMPARE(WebArchiveURLPolicy::canInitWithURL(QUrl(url)), expected);
    }

    // Two rules give true for http and https. On the maker's domain or a sub-domain of it, the
    // first path segment must be WebObjects in any case; on the store host or a sub-domain of
    // that, any path will do, even none.
    void prefersBookmarkForURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("expected");
        QTest::newRow("store dynamic page") << "https://www.apple.com/WebObjects/MZStore.woa/wa/viewAlbum?id=1" << true;
        QTest::newRow("dynamic page on a sub-domain") << "http://phobos.apple.com/WebObjects/MZStore.woa/wa/x" << true;
        QTest::newRow("dynamic page on the bare domain, capitals") << "HTTPS://APPLE.COM/webobjects/x" << true;
        QTest::newRow("store host") << "https://itunes.apple.com/us/album/id123" << true;
        QTest::newRow("store host root") << "http://itunes.apple.com" << true;
        QTest::newRow("regional store host") << "https://geo.itunes.apple.com/gb/app/id1?mt=8" << true;
        QTest::newRow("other page of the maker") << "https://www.apple.com/mac/" << false;
        QTest::newRow("WebObjects not first") << "https://www.apple.com/x/WebObjects/y" << false;
        // Ends with the same letters as the real domain but not after a dot, so comparing the end
        // of the host is not enough. The next row is the reverse: it begins with the store host
        // and ends in another domain.
        QTest::newRow("look-alike domain") << "https://notapple.com/WebObjects/x" << false;
        QTest::newRow("domain as prefix of another") << "https://itunes.apple.com.example.net/x" << false;
        QTest::newRow("store host in the path") << "https://example.org/itunes.apple.com" << false;
        // The host would match, so only the scheme makes this row false.
        QTest::newRow("not http") << "ftp://itunes.apple.com/x" << false;
        QTest::newRow("ordinary page") << "https://example.org/" << false;
    }

    void prefersBookmarkForURL()
    {
        QFETCH(QString, url);
        QFETCH(bool, expected);
        QCOMPARE(WebArchiveURLPolicy::prefersBookmarkForURL(QUrl(url)), expected);
    }

    // The rows take in plain text and the XML family as well as HTML, and the type is matched
    // without regard to case. An empty type is refused and not treated as text.
    void showsAsHTML_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("expected");
        QTest::newRow("HTML") << "text/html" << true;
        QTest::newRow("XHTML") << "application/xhtml+xml" << true;
        QTest::newRow("XML") << "application/xml" << true;
        QTest::newRow("RSS, a kind of XML") << "application/rss+xml" << true;
        QTest::newRow("plain text") << "text/plain" << true;
        QTest::newRow("capitals") << "TEXT/HTML" << true;
        QTest::newRow("PDF") << "application/pdf" << false;
        QTest::newRow("PNG") << "image/png" << false;
        QTest::newRow("octet stream") << "application/octet-stream" << false;
        QTest::newRow("empty") << "" << false;
    }

    void showsAsHTML()
    {
        QFETCH(QString, mimeType);
        QFETCH(bool, expected);
        QCOMPARE(WebArchiveURLPolicy::canShowMIMETypeAsHTML(mimeType), expected);
    }
};

// The class is declared in a .cpp file, so the meta-object code that moc generates for it has to
// be included here, after the full declaration. Without it the Q_OBJECT members would have no
// definitions and the program would not link.
VARNOTH_TEST_GUILESS_MAIN(TestWebArchive)
#include "tst_webarchive.moc"
