/*
 * Checks bookmarks: their defaults, opening, pasting and the two ways of exporting them. Opening
 * goes through a URL opener installed in m_services, and exports that are not plain text go
 * through OGClippingFileServices, where a recorder keeps the flavours and path it was given in
 * m_written and m_writtenPath. Clipping services and the export preference are shared by the
 * process, so init and cleanup put them back between tests. Whether a bookmark exports as text
 * depends on both of them.
 */
#include "LibraryStack.h"

#include "model/OGClippingFileServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGWebBookmark.h"

#include "platform/core/UserDefaults.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

class OGWebBookmarkTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaults();
    void settersStampModificationDate();
    void openingCountsOutsideUndo();
    void trashAfterOpening_data();
    void trashAfterOpening();
    void pasteboard_data();
    void pasteboard();
    void attributedStringValue();
    void exportType_data();
    void exportType();
    void exportAsText();
    void exportAsClipping();
    void clippingWriteFailureIsAnError();

private:
    std::shared_ptr<OGWebBookmark> newBookmark()
    {
        return std::dynamic_pointer_cast<OGWebBookmark>(m_context->insertNewObject(QStringLiteral("WebBookmark")));
    }
    // A clipping writer that records what it was given.
    void installClippingRecorder(bool succeed = true)
    {
        // Maps the scheme to an extension without regard to case and keeps what the last export
        // handed over. With succeed false the writer still records, then fails with the domain and
        // code that clippingWriteFailureIsAnError looks for.
        OGClippingFileServices services;
        services.preferredClippingFileExtensionForURLScheme = [](const QString& scheme) {
            const QString lower = scheme.toLower();
            if (lower == "http" || lower == "https")
                return QStringLiteral("webloc");
            if (lower == "mailto")
                return QStringLiteral("mailloc");
            return QStringLiteral("inetloc");
        };
        // succeed is captured by value, as the writer runs after this function has returned. The
        // test object is captured too, so cleanup has to replace the writer before that object
        // ends.
        services.writeData = [this, succeed](const QMap<quint32, QByteArray>& flavours,
                                             const QString& path) -> std::expected<void, Error> {
            m_written = flavours;
            m_writtenPath = path;
            if (!succeed)
                return std::unexpected(Error(QStringLiteral("Recorder"), 7));
            return {};
        };
        OGClippingFileServices::install(services);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    QMap<quint32, QByteArray> m_written;
    QString m_writtenPath;
    TestServices m_services;
};

void OGWebBookmarkTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    // A preference set by exportType or exportAsText would otherwise decide the file type in later
    // tests.
    UserDefaults::standardUserDefaults().removeObject(OGWebBookmark::ExportBookmarksAsTextKey);
    m_written.clear();
    m_writtenPath.clear();
}

void OGWebBookmarkTest::cleanup()
{
    m_services.end();
    // Empty services take the recorder out; defaults and the last exportType row count on there
    // being no clipping writer.
    OGClippingFileServices::install({});
    m_context.reset();
    m_stack.close();
}

// The kind's common answers are in tst_OGItem's kind table.
void OGWebBookmarkTest::defaults()
{
    auto bookmark = newBookmark();
    QCOMPARE(bookmark->openedCount(), 0);
    QVERIFY(!bookmark->trashAfterOpening());
    QCOMPARE(OGWebBookmark::pasteboardTypes().first(), QStringLiteral("public.url"));
    // Text is the type here although the preference is off, because no clipping writer is
    // installed.
    QCOMPARE(bookmark->exportFileType(), QStringLiteral("txt"));
    // Looks at the registered value, not at a stored one, which init has removed.
    QCOMPARE(UserDefaults::standardUserDefaults().registeredDefaults().value("OGExportBookmarksAsText"),
             QVariant(false));
}

void OGWebBookmarkTest::settersStampModificationDate()
{
    auto bookmark = newBookmark();
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
    bookmark->setValue(u"dateModified", old);
    bookmark->setURLString(QStringLiteral("https://example.org/"));
    QVERIFY(bookmark->dateModified() > old);
    // Backdated again, since the first stamp would let the second check pass without a new one.
    bookmark->setValue(u"dateModified", old);
    bookmark->setTrashAfterOpening(true);
    QVERIFY(bookmark->dateModified() > old);
}

void OGWebBookmarkTest::openingCountsOutsideUndo()
{
    QList<QUrl> opened;
    m_services.install(&OGWebBookmark::setURLOpener, [&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    UndoManager undo;
    auto bookmark = newBookmark();
    bookmark->setURLString(QStringLiteral("https://example.org/a b"));
    QVERIFY_OK(m_context->save());
    m_context->setUndoManager(&undo);
    m_context->processPendingChanges();
    // Clears whatever the set-up left, so canUndo below answers for the openings alone.
    undo.removeAllActions();

    for (int i = 0; i < 3; ++i)
        QVERIFY(bookmark->openInDefaultBrowser());
    // Changes have to be processed before canUndo is asked, or an action still to be registered
    // could go unnoticed.
    m_context->processPendingChanges();
    QCOMPARE(bookmark->openedCount(), 3);
    QVERIFY(bookmark->lastOpenedDate().isValid());
    QCOMPARE(opened.size(), 3);
    // Unescaped characters are allowed in the stored text and escaped for the browser.
    QCOMPARE(opened.first().toString(QUrl::FullyEncoded), QStringLiteral("https://example.org/a%20b"));
    QVERIFY(!undo.canUndo());
    QVERIFY(!bookmark->isInTrash());
    // undo is a local and ends before cleanup releases the context, so the context lets go of it
    // here.
    m_context->setUndoManager(nullptr);
}

void OGWebBookmarkTest::trashAfterOpening_data()
{
    QTest::addColumn<bool>("browserAccepts");
    QTest::addColumn<bool>("inTrash");
    QTest::addColumn<int>("count");
    QTest::newRow("opened") << true << true << 1;
    // A refused URL leaves the bookmark as it was: neither counted nor moved to the trash.
    QTest::newRow("refused") << false << false << 0;
}

void OGWebBookmarkTest::trashAfterOpening()
{
    QFETCH(bool, browserAccepts);
    QFETCH(bool, inTrash);
    QFETCH(int, count);
    m_services.install(&OGWebBookmark::setURLOpener, [=](const QUrl&) { return browserAccepts; });
    auto bookmark = newBookmark();
    bookmark->setURLString(QStringLiteral("https://example.org/"));
    bookmark->setTrashAfterOpening(true);
    QCOMPARE(bookmark->openInDefaultBrowser(), browserAccepts);
    QCOMPARE(bookmark->isInTrash(), inTrash);
    QCOMPARE(bookmark->openedCount(), count);
}

void OGWebBookmarkTest::pasteboard_data()
{
    // name and urlString are compared only for accepted rows and stay blank in the others. title
    // travels as public.url-name, not as part of the URL.
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("urlString");

    QTest::newRow("web URL with title") << QList<QUrl>{QUrl("https://example.org/page")} << ""
                                        << "Example" << true << "Example"
                                        << "https://example.org/page";
    // Without a title the URL text serves as the name.
    QTest::newRow("web URL without title") << QList<QUrl>{QUrl("http://example.org/")} << ""
                                           << "" << true << "http://example.org/"
                                           << "http://example.org/";
    // The spaces around the address are trimmed before it is stored.
    QTest::newRow("one-line string URL") << QList<QUrl>{} << "  mailto:someone@example.org  "
                                         << "" << true << "mailto:someone@example.org"
                                         << "mailto:someone@example.org";
    // A file URL is refused even when offered as a proper URL.
    QTest::newRow("file URL") << QList<QUrl>{QUrl::fromLocalFile("/tmp/x.txt")} << ""
                              << "" << false << ""
                              << "";
    QTest::newRow("two-line text") << QList<QUrl>{} << "https://a.org/\nhttps://b.org/"
                                   << "" << false << ""
                                   << "";
    QTest::newRow("unknown scheme string") << QList<QUrl>{} << "bogus:thing"
                                           << "" << false << ""
                                           << "";
    QTest::newRow("plain words") << QList<QUrl>{} << "just some words"
                                 << "" << false << ""
                                 << "";
    QTest::newRow("empty") << QList<QUrl>{} << ""
                           << "" << false << ""
                           << "";
}

void OGWebBookmarkTest::pasteboard()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(bool, accepted);
    QFETCH(QString, name);
    QFETCH(QString, urlString);

    QMimeData mime;
    // Blank columns add no format, so the last row tests a pasteboard with nothing on it at all.
    if (!urls.isEmpty())
        mime.setUrls(urls);
    if (!text.isEmpty())
        mime.setText(text);
    if (!title.isEmpty())
        mime.setData(QStringLiteral("public.url-name"), title.toUtf8());
    QCOMPARE(OGWebBookmark::canInitWithPasteboard(&mime), accepted);
    auto bookmark = OGWebBookmark::insertNewWebBookmarkWithPasteboard(&mime, m_context.get());
    QCOMPARE(bool(bookmark), accepted);
    if (bookmark) {
        QCOMPARE(bookmark->name(), name);
        QCOMPARE(bookmark->URLString(), urlString);
    }
    // The new bookmark still counts as inserted, so saving is left to the caller, and a refused
    // pasteboard leaves no object behind.
    QCOMPARE(m_context->insertedObjects().size(), accepted ? 1 : 0);
}

void OGWebBookmarkTest::attributedStringValue()
{
    auto bookmark = newBookmark();
    // With neither name nor URL there is no attributed value.
    QVERIFY(!bookmark->attributedStringValue());
    bookmark->setName(QStringLiteral("Example"));
    bookmark->setURLString(QStringLiteral("https://example.org/x"));
    auto linked = bookmark->attributedStringValue();
    QVERIFY(linked);
    QCOMPARE(linked->string(), QStringLiteral("Example"));
    QCOMPARE(linked->attributesAt(0).link, QStringLiteral("https://example.org/x"));
    // The attributed value shows the name and carries the URL as its link, while the plain string
    // is the URL itself.
    QCOMPARE(bookmark->stringValue(), QStringLiteral("https://example.org/x"));
    // Losing the URL removes the link but not the text, so the value still exists and can be
    // dereferenced.
    bookmark->setURLString(QString());
    QCOMPARE(bookmark->attributedStringValue()->attributesAt(0).link, QString());
}

void OGWebBookmarkTest::exportType_data()
{
    QTest::addColumn<bool>("asText");
    QTest::addColumn<bool>("clippingsInstalled");
    QTest::addColumn<QString>("urlString");
    QTest::addColumn<QString>("type");
    QTest::newRow("web") << false << true << "https://example.org/"
                         << "webloc";
    QTest::newRow("upper-case scheme") << false << true << "HTTPS://example.org/"
                                       << "webloc";
    QTest::newRow("mail") << false << true << "mailto:a@example.org"
                          << "mailloc";
    QTest::newRow("ftp") << false << true << "ftp://example.org/f"
                         << "inetloc";
    // A blank value here means that setURLString is not called.
    QTest::newRow("no URL counts as http") << false << true << ""
                                           << "webloc";
    // The preference wins over an installed clipping writer.
    QTest::newRow("text preferred") << true << true << "https://example.org/"
                                    << "txt";
    // The preference for clippings cannot be met without a writer, so the type falls back to text.
    QTest::newRow("no clipping writer: text") << false << false << "https://example.org/"
                                              << "txt";
}

void OGWebBookmarkTest::exportType()
{
    QFETCH(bool, asText);
    QFETCH(bool, clippingsInstalled);
    QFETCH(QString, urlString);
    QFETCH(QString, type);
    if (clippingsInstalled)
        installClippingRecorder();
    UserDefaults::standardUserDefaults().setBool(OGWebBookmark::ExportBookmarksAsTextKey, asText);
    auto bookmark = newBookmark();
    if (!urlString.isEmpty())
        bookmark->setURLString(urlString);
    QCOMPARE(bookmark->exportFileType(), type);
    bookmark->setName(QStringLiteral("Site"));
    // The filename is the name, a dot and the type, as in Site.webloc for the first row.
    QCOMPARE(bookmark->exportFilename(), QStringLiteral("Site.") + type);
}

void OGWebBookmarkTest::exportAsText()
{
    UserDefaults::standardUserDefaults().setBool(OGWebBookmark::ExportBookmarksAsTextKey, true);
    // Installed to show that it is not used: m_writtenPath must still be empty at the end.
    installClippingRecorder();
    auto bookmark = newBookmark();
    bookmark->setName(QStringLiteral("Café"));
    bookmark->setURLString(QStringLiteral("https://example.org/"));
    const QString path = m_dir->filePath("b.txt");
    QVERIFY_OK(bookmark->exportToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The Comments line is written, with its space, even when there is no comment.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral("Name: Café\nLocation: https://example.org/\nComments: \n"));
    QVERIFY(m_writtenPath.isEmpty());
}

void OGWebBookmarkTest::exportAsClipping()
{
    installClippingRecorder();
    auto bookmark = newBookmark();
    bookmark->setName(QStringLiteral("Snow ☃"));
    bookmark->setURLString(QStringLiteral("https://example.org/é"));
    const QString path = m_dir->filePath("b.webloc");
    QVERIFY_OK(bookmark->exportToFile(path));
    QCOMPARE(m_writtenPath, path);
    // The space belongs to the code, which needs four characters.
    QCOMPARE(m_written.value(OGFourCharCode("url ")), QStringLiteral("https://example.org/é").toUtf8());
    // "é" exists in Mac OS Roman, so the text flavour is there too, in UTF-8.
    QCOMPARE(m_written.value(OGFourCharCode("TEXT")), QStringLiteral("https://example.org/é").toUtf8());
    QCOMPARE(m_written.value(OGFourCharCode("urln")), QStringLiteral("Snow ☃").toUtf8());

    // The snowman has no place in Mac OS Roman, so TEXT is left out while the URL flavour stays.
    // In the name above it made no difference, since only the URL decides.
    bookmark->setURLString(QStringLiteral("https://example.org/☃"));
    QVERIFY_OK(bookmark->exportToFile(path));
    QVERIFY(m_written.contains(OGFourCharCode("url ")));
    QVERIFY(!m_written.contains(OGFourCharCode("TEXT")));

    auto unnamed = newBookmark();
    QVERIFY_OK(unnamed->exportToFile(path));
    // The last export left flavours in m_written, so an empty map proves that the writer was
    // called again, with nothing to write and without an error.
    QVERIFY(m_written.isEmpty());
}

void OGWebBookmarkTest::clippingWriteFailureIsAnError()
{
    installClippingRecorder(false);
    auto bookmark = newBookmark();
    bookmark->setURLString(QStringLiteral("https://example.org/"));
    const auto result = bookmark->exportToFile(m_dir->filePath("b.webloc"));
    QVERIFY(!result);
    // The caller gets a Cocoa error, code 512, with the writer's own error, Recorder 7, kept
    // underneath as the cause.
    QCOMPARE(result.error().domain(), Error::CocoaDomain);
    QCOMPARE(result.error().code(), 512);
    QVERIFY(result.error().underlyingError());
    QVERIFY(result.error().underlyingError()->is(QStringLiteral("Recorder"), 7));
}

VARNOTH_TEST_GUILESS_MAIN(OGWebBookmarkTest)
#include "tst_OGWebBookmark.moc"
