#include "interchange/webexport/OGWebsiteExporterPages.h"
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

#include "model/LibraryStack.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGSerialNumber.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/imaging/ImageType.h"
#include "platform/richtext/AttributedString.h"
#include "platform/richtext/TextAttachment.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"
#include "support/web/PageScript.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

// Pages made from items whose names, comments, URLs and note links were
// written to break out of the page, each loaded in a real browser engine:
// none of them may run anything, so the marker global stays unset.
class tst_OGWebsiteHostileContent : public QObject
{
    Q_OBJECT

private slots:
    void pagesRunNothingFromTheLibrary();
    void attachmentsPublishNothingActive();
};

namespace {

const QString marker = QStringLiteral("window.varnothMarker=1");

// Nothing leaves the machine: every request other than a file is refused.
class FilesOnly : public QWebEngineUrlRequestInterceptor
{
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.requestUrl().scheme() != u"file")
            info.block(true);
    }
};

// A page that keeps what scripts write to the console.
class ConsoleWatch : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    QStringList messages;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        messages.append(message);
    }
};

} // namespace

void tst_OGWebsiteHostileContent::pagesRunNothingFromTheLibrary()
{
    QTemporaryDir dir;
    LibraryStack library;
    QVERIFY(library.open(dir.filePath(QStringLiteral("Library.sqlite"))));
    OGManagedObjectContext context(library.coordinator);

    const QString name = QStringLiteral("<img src=x onerror=\"%1\"> 'q' \"d\" &amp; <script>%1</script>").arg(marker);
    const QString comments =
        QStringLiteral("</div></td><script>%1</script><a href=\"javascript:%1\">x</a>").arg(marker);
    QList<std::shared_ptr<OGItem>> items;

    auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(context.insertNewObject(QStringLiteral("WebBookmark")));
    bookmark->setName(name);
    bookmark->setURLString(QStringLiteral("javascript:%1").arg(marker));
    bookmark->setComments(comments);
    items.append(bookmark);

    auto archive = std::dynamic_pointer_cast<OGWebArchive>(context.insertNewObject(QStringLiteral("WebArchive")));
    archive->setName(name);
    archive->setSourceURLString(QStringLiteral("\" onmouseover=\"%1").arg(marker));
    archive->setComments(comments);
    items.append(archive);

    auto serial = std::dynamic_pointer_cast<OGSerialNumber>(context.insertNewObject(QStringLiteral("SerialNumber")));
    serial->setName(name);
    serial->setSerialNumber(QStringLiteral("'><svg onload=%1>").arg(marker));
    serial->setComments(comments);
    items.append(serial);

    auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
    note->setName(name);
    AttributedString text(QStringLiteral("click "));
    TextAttributes link;
    link.link = QStringLiteral("javascript:%1").arg(marker);
    text.append(QStringLiteral("here"), link);
    text.append(QStringLiteral(" <script>%1</script> <img src=x onerror=%1>").arg(marker), TextAttributes());
    QVERIFY(note->setAttributedStringValue(text));
    items.append(note);
    QVERIFY(context.save().has_value());

    const QString site = dir.filePath(QStringLiteral("Export"));
    QVERIFY(copyFolderTree(OGWebsiteExporterSiteContentPath(), site + QStringLiteral("/site")));
    const OGWebsiteExporterPages pages(
        OGWebsiteExporterPages::templateTableForFolder(QStringLiteral(":/OGWebsiteExporterTemplates")));

    FilesOnly filesOnly;
    QWebEngineProfile profile;
    profile.setUrlRequestInterceptor(&filesOnly);
    int index = 0;
    for (const auto& item : items) {
        const QString folder = site + QStringLiteral("/contents/00/0%1/item").arg(index++);
        QVERIFY(QDir().mkpath(folder));
        const auto page = pages.exportItem(*item, folder, QString());
        QVERIFY2(page.has_value(),
                 page ? "" : qPrintable(item->entity()->name() + u' ' + page.error().debugDescription()));

        QWebEnginePage webPage(&profile);
        QWebEngineView view;
        view.setPage(&webPage);
        view.resize(700, 420);
        bool loaded = false;
        connect(&webPage, &QWebEnginePage::loadFinished, this, [&](bool ok) { loaded = ok; });
        view.load(QUrl::fromLocalFile(folder + u'/' + *page));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(waitFor([&] { return loaded; }, 30000));
        // Give error handlers of broken images their chance to fire.
        QVERIFY(waitFor(
            [&] { return evaluateInPage(&webPage, QStringLiteral("document.readyState")).toString() == u"complete"; },
            20000));
        // Follow every javascript: link a person could click (there must be none).
        const int scriptLinks = evaluateInPage(&webPage, QStringLiteral(R"(
            (function () {
                var n = 0, links = document.querySelectorAll('a[href], area[href]');
                for (var i = 0; i < links.length; i++)
                    if (/^\s*javascript:/i.test(links[i].getAttribute('href'))) { n++; links[i].click(); }
                return n;
            })())"))
                                    .toInt();
        // The page runs in QtWebEngine's renderer process, which tells
        // nothing when a clicked link has done all it would: a moment for
        // such a link to set its marker before the page is asked.
        QTest::qWait(200);
        Screenshot::write(&view, QStringLiteral("hostile-%1").arg(item->entity()->name()));
        QCOMPARE(scriptLinks, 0);
        QCOMPARE(evaluateInPage(&webPage, QStringLiteral("typeof window.varnothMarker")).toString(),
                 QStringLiteral("undefined"));
        // The hostile name is shown as text.
        QVERIFY(
            evaluateInPage(&webPage, QStringLiteral("document.body.textContent")).toString().contains(u"<img src=x"));
        view.setPage(nullptr);
    }
}

// Attachments made to run on the site's origin (a page, an SVG, a script
// for the server, a hidden server file) and an SVG image that cannot be made
// PNG: `find` lists no file of the items with an active extension and no
// dot file, and every file published, opened in a real browser engine with
// scripts on, runs nothing.
void tst_OGWebsiteHostileContent::attachmentsPublishNothingActive()
{
    QTemporaryDir dir;
    LibraryStack library;
    QVERIFY(library.open(dir.filePath(QStringLiteral("Library.sqlite"))));
    OGManagedObjectContext context(library.coordinator);

    const QByteArray ran = "varnoth-attachment-ran";
    const QByteArray script = "window.varnothMarker=1;console.log('" + ran + "');document.title='" + ran + "'";
    const QByteArray page = "<html><body><script>" + script + "</script><p>page</p></body></html>";
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\" onload=\"" + script
                           + "\"><script>" + script + "</script></svg>";
    const QList<std::pair<QString, QByteArray>> attachments{
        {QStringLiteral("evil.html"), page},
        {QStringLiteral("x.svg"), svg},
        {QStringLiteral("-.htaccess"), "AddType text/html .txt\n"},
        {QStringLiteral(".profile"), "<script>" + script + "</script>"},
        {QStringLiteral("a.PHP"), "<?php echo 1; ?>" + page},
    };
    AttributedString text(QStringLiteral("Attachments: "));
    for (const auto& [name, contents] : attachments)
        text.append(AttributedString::fromAttachment(TextAttachment(name, contents)));
    auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
    note->setName(QStringLiteral("Attached"));
    QVERIFY(note->setAttributedStringValue(text));
    // No codec here makes PNG of an empty SVG; a browser runs its script all the same.
    auto image = std::dynamic_pointer_cast<OGImageArchive>(context.insertNewObject(QStringLiteral("ImageArchive")));
    image->setName(QStringLiteral("Drawing"));
    image->setImageType(ImageType::SVG);
    image->blob()->setData(svg);
    QVERIFY(context.save().has_value());

    const QString site = dir.filePath(QStringLiteral("Export"));
    QVERIFY(copyFolderTree(OGWebsiteExporterSiteContentPath(), site + QStringLiteral("/site")));
    const OGWebsiteExporterPages pages(
        OGWebsiteExporterPages::templateTableForFolder(QStringLiteral(":/OGWebsiteExporterTemplates")));
    const QString noteFolder = site + QStringLiteral("/contents/00/00/note");
    const QString imageFolder = site + QStringLiteral("/contents/00/01/image");
    QVERIFY(QDir().mkpath(noteFolder));
    QVERIFY(QDir().mkpath(imageFolder));
    const auto notePage = pages.exportItem(*note, noteFolder, QString());
    QVERIFY2(notePage.has_value(), notePage ? "" : qPrintable(notePage.error().debugDescription()));
    const auto imagePage = pages.exportItem(*image, imageFolder, QString());

    QProcess find;
    find.start(QStringLiteral("find"),
               {site + QStringLiteral("/contents"), QStringLiteral("-type"), QStringLiteral("f")});
    QVERIFY(find.waitForFinished(30000));
    QCOMPARE(find.exitCode(), 0);
    QStringList published = QString::fromLocal8Bit(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    published.sort();

    FilesOnly filesOnly;
    QWebEngineProfile profile;
    profile.setUrlRequestInterceptor(&filesOnly);
    for (const QString& path : std::as_const(published)) {
        ConsoleWatch webPage(&profile);
        QWebEngineView view;
        view.setPage(&webPage);
        view.resize(600, 300);
        // A file the engine would rather download than show finishes
        // unsuccessfully; it runs nothing either way.
        bool finished = false;
        connect(&webPage, &QWebEnginePage::loadFinished, this, [&] { finished = true; });
        view.load(QUrl::fromLocalFile(path));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY2(waitFor([&] { return finished; }, 30000), qPrintable(path));
        QVERIFY(waitFor(
            [&] { return evaluateInPage(&webPage, QStringLiteral("document.readyState")).toString() == u"complete"; },
            20000));
        // Scripts run here (the check itself is one), but none of the published files'.
        QVERIFY2(evaluateInPage(&webPage, QStringLiteral("typeof window.varnothMarker")).toString() == u"undefined",
                 qPrintable(path));
        QVERIFY2(!webPage.messages.contains(QString::fromLatin1(ran)), qPrintable(path));
        QVERIFY2(webPage.title() != QString::fromLatin1(ran), qPrintable(path));
        view.setPage(nullptr);
    }

    const QStringList active{QStringLiteral("html"),     QStringLiteral("htm"),    QStringLiteral("xhtml"),
                             QStringLiteral("shtml"),    QStringLiteral("svg"),    QStringLiteral("svgz"),
                             QStringLiteral("xml"),      QStringLiteral("xsl"),    QStringLiteral("js"),
                             QStringLiteral("mjs"),      QStringLiteral("php"),    QStringLiteral("phtml"),
                             QStringLiteral("htaccess"), QStringLiteral("profile")};
    QStringList resources;
    for (const QString& path : std::as_const(published)) {
        const QFileInfo file(path);
        QVERIFY2(!file.fileName().startsWith(u'.'), qPrintable(path));
        if (path == noteFolder + u'/' + *notePage)
            continue;
        QVERIFY2(!active.contains(file.suffix(), Qt::CaseInsensitive), qPrintable(path));
        QVERIFY2(file.fileName().count(u'.') == 1, qPrintable(path));
        resources.append(file.fileName());
    }
    // Each attachment is there, as text; the image that cannot be made PNG is left out.
    QCOMPARE(resources.size(), attachments.size());
    for (const QString& name : std::as_const(resources))
        QVERIFY2(name.endsWith(QStringLiteral(".txt")), qPrintable(name));
    QVERIFY(!imagePage.has_value());
}

static int tst_OGWebsiteHostileContentMain(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_OGWebsiteHostileContent test;
    const int status = QTest::qExec(&test, argc, argv);
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_OGWebsiteHostileContentMain)

#include "tst_OGWebsiteHostileContent.moc"
