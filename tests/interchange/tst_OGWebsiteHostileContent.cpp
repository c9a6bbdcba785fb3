#include "interchange/webexport/OGWebsiteExporterPages.h"
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

#include "model/LibraryStack.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGSerialNumber.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/richtext/AttributedString.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"
#include "support/web/PageScript.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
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

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_OGWebsiteHostileContent test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OGWebsiteHostileContent.moc"
