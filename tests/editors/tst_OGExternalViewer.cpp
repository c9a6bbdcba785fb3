// The external viewer of items: the desktop's default application for the
// type of the exported file, found through real desktop entries and a
// mimeapps.list in the test's own XDG folders, and started with the files
// the exporter wrote.
#include "RecordingViewers.h"
#include "editors/OGExternalViewer.h"

#include "interchange/OGFileExporter.h"
#include "interchange/OGInterchangeServices.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ImageFixtures.h"
#include "support/PDFFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A record that does not exist reads as an empty list, the same as an empty one, so the tests wait
// for the file before they compare. Skipping empty parts drops the piece after a final newline:
// two lines that each end in one give two entries, not three.
QStringList recordedLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// The viewers are set up once for the whole run, while the context and the export folder are new
// for each test function and data row. The tests build items in the context; two of them also
// export the items, hand items and files to the viewers and read back from the two records which
// program was given which files.
class OGExternalViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void viewerOfEachKind_data();
    void viewerOfEachKind();
    void filesGoToTheirViewersGrouped();
    void itemWithoutViewerFailsAndTheOthersStillOpen();

private:
    std::shared_ptr<OGItem> makeItem(const QString& kind);
    // The files the exporter writes for the items, as URLs.
    QList<QUrl> exported(const QList<std::shared_ptr<OGItem>>& items);

    // Holds the viewer script and both records, so it must last as long as the installed desktop
    // entries are in use; the export folder below is replaced for each test.
    QTemporaryDir m_files;
    std::unique_ptr<QTemporaryDir> m_exports;
    std::unique_ptr<OGManagedObjectContext> m_context;
    QString m_documentRecord;
    QString m_textRecord;

private:
    TestServices m_services;
};

void OGExternalViewerTest::initTestCase()
{
    // Starting an application announces it on the session bus; with none
    // running, GIO would start one through the X server named here, and it
    // would outlive the test.
    qunsetenv("DISPLAY");
    m_services.install(&OGClippingFileServices::install, OGInterchangeServices::clippingFileServices());
    QVERIFY(m_files.isValid());

    // Each viewer writes the files it was given into its own record.
    const QString script = RecordingViewers::writeScript(m_files.path());
    QVERIFY(!script.isEmpty());
    m_documentRecord = m_files.filePath(QStringLiteral("documents.txt"));
    m_textRecord = m_files.filePath(QStringLiteral("texts.txt"));
    // PDF and PNG share one viewer and one record, so that the grouping test can see two files
    // arrive together; text has its own. The file name given here is the one the defaults below
    // refer to.
    QVERIFY(RecordingViewers::install(QStringLiteral("varnoth-test-viewer.desktop"), QStringLiteral("Test Viewer"),
                                      script, m_documentRecord, QStringLiteral("application/pdf;image/png;")));
    QVERIFY(RecordingViewers::install(QStringLiteral("varnoth-text-viewer.desktop"), QStringLiteral("Text Viewer"),
                                      script, m_textRecord, QStringLiteral("text/plain;")));
    QVERIFY(RecordingViewers::setDefaults(
        "application/pdf=varnoth-test-viewer.desktop\n"
        "image/png=varnoth-test-viewer.desktop\ntext/plain=varnoth-text-viewer.desktop\n"));
}

// The tests take the existence of a record as the sign that a viewer has run. One left by an
// earlier test would end their wait at once, with the wrong lines in it, so both are removed here.
void OGExternalViewerTest::init()
{
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    QVERIFY(coordinator);
    m_context = std::make_unique<OGManagedObjectContext>(coordinator);
    m_exports = std::make_unique<QTemporaryDir>();
    QFile::remove(m_documentRecord);
    QFile::remove(m_textRecord);
}

void OGExternalViewerTest::cleanup()
{
    m_context.reset();
    m_exports.reset();
}

// The kind is an entity name and must belong to a class derived from OGItem, as the result of the
// cast is used at once. Notes, PDF archives and image archives get content; the other kinds get a
// name and nothing more.
std::shared_ptr<OGItem> OGExternalViewerTest::makeItem(const QString& kind)
{
    auto item = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(kind));
    item->setName(kind + QStringLiteral(" item"));
    // Checks in the manner of QtTest leave with a plain return, which a function with a result
    // cannot contain, hence the lambda. A failed check ends the lambda only, and the item is still
    // returned.
    if (auto note = std::dynamic_pointer_cast<OGNote>(item))
        [&] { QVERIFY_OK(note->setAttributedStringValue(AttributedString(QStringLiteral("Plain words.")))); }();
    if (auto archive = std::dynamic_pointer_cast<OGPDFArchive>(item))
        archive->blob()->setData(makePDF({QStringLiteral("A page")}, QStringLiteral("Page"), QString()));
    if (auto image = std::dynamic_pointer_cast<OGImageArchive>(item)) {
        image->setImageType(QStringLiteral("public.png"));
        image->blob()->setData(writtenByQt(twoColourImage(4, 4), "png"));
    }
    return item;
}

QList<QUrl> OGExternalViewerTest::exported(const QList<std::shared_ptr<OGItem>>& items)
{
    Error error;
    const auto files = OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, m_exports->path(), &error);
    // The tests pair files and items by position, so a shorter list is of no more use than none.
    // The empty result makes the callers' size checks fail, and the warning says why.
    if (!files || files->size() != items.size()) {
        qWarning() << "export failed:" << error.debugDescription();
        return {};
    }
    QList<QUrl> urls;
    for (const QString& file : *files)
        urls << QUrl::fromLocalFile(file);
    return urls;
}

void OGExternalViewerTest::viewerOfEachKind_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("viewer");

    QTest::newRow("pdf archive") << QStringLiteral("PDFArchive") << QStringLiteral("application/pdf")
                                 << QStringLiteral("Test Viewer");
    QTest::newRow("png image") << QStringLiteral("ImageArchive") << QStringLiteral("image/png")
                               << QStringLiteral("Test Viewer");
    QTest::newRow("plain note") << QStringLiteral("Note") << QStringLiteral("text/plain")
                                << QStringLiteral("Text Viewer");
    // Kinds viewed only in the library, though their files are text.
    QTest::newRow("password") << QStringLiteral("Password") << QString() << QString();
    QTest::newRow("serial number") << QStringLiteral("SerialNumber") << QString() << QString();
    QTest::newRow("bookmark") << QStringLiteral("WebBookmark") << QString() << QString();
    // A file of a type the desktop does not know has no application.
    QTest::newRow("web archive") << QStringLiteral("WebArchive") << QString() << QString();
}

// Nothing is exported here: the viewer is looked up from the item alone. A missing application
// compares as an empty name, so the rows with an empty viewer expect none to be found.
void OGExternalViewerTest::viewerOfEachKind()
{
    QFETCH(QString, entity);
    QFETCH(QString, contentType);
    QFETCH(QString, viewer);

    const auto item = makeItem(entity);
    QCOMPARE(item->externalViewerContentType(), contentType);
    const auto application = OGExternalViewerForItem(*item);
    QCOMPARE(application ? application->name : QString(), viewer);
}

void OGExternalViewerTest::filesGoToTheirViewersGrouped()
{
    const QList<std::shared_ptr<OGItem>> items{makeItem(QStringLiteral("PDFArchive")), makeItem(QStringLiteral("Note")),
                                               makeItem(QStringLiteral("ImageArchive"))};
    const QList<QUrl> files = exported(items);
    QCOMPARE(files.size(), 3);

    QVERIFY(OGOpenFilesWithExternalViewers(items, files));
    // The viewers are separate processes that write in their own time, so both records are
    // awaited, for up to 20 seconds.
    QVERIFY(waitFor([&] { return QFileInfo::exists(m_documentRecord) && QFileInfo::exists(m_textRecord); }, 20000));
    // The PDF and the picture in one start of their viewer, in the items' order.
    QCOMPARE(recordedLines(m_documentRecord), (QStringList{files.at(0).toLocalFile(), files.at(2).toLocalFile()}));
    QCOMPARE(recordedLines(m_textRecord), QStringList{files.at(1).toLocalFile()});
    QVERIFY(files.at(1).toLocalFile().endsWith(QLatin1String(".txt")));
}

void OGExternalViewerTest::itemWithoutViewerFailsAndTheOthersStillOpen()
{
    const QList<std::shared_ptr<OGItem>> items{makeItem(QStringLiteral("SerialNumber")),
                                               makeItem(QStringLiteral("Note"))};
    const QList<QUrl> files = exported(items);
    QCOMPARE(files.size(), 2);

    // False reports that some item found no viewer, not that nothing was opened: the note's file
    // still reaches its program.
    QVERIFY(!OGOpenFilesWithExternalViewers(items, files));
    QVERIFY(waitFor([&] { return QFileInfo::exists(m_textRecord); }, 20000));
    QCOMPARE(recordedLines(m_textRecord), QStringList{files.at(1).toLocalFile()});
    // Looked at after the note's viewer has run. As init removed the record, one found here would
    // come from this start.
    QVERIFY(!QFileInfo::exists(m_documentRecord));
}

VARNOTH_TEST_MAIN(OGExternalViewerTest)
#include "tst_OGExternalViewer.moc"
