/*
 * Checks, against a real library store in a temporary directory, how the note, PDF, web archive
 * and image blobs decode their content, keep its text and survive encryption and copying. Tests
 * insert a blob or its owning item through one managed object context, give it content, read back
 * the text record or the decoded object, and save. The fixture is rebuilt around every test
 * function and data row, so no objects carry over. Encrypted cases rely on the key callbacks
 * installed during setup, which must be in place before a keyed blob is filled or reopened.
 */
#include "LibraryStack.h"

#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGBlobStringRep.h"
#include "model/OGImageArchiveBlob.h"
#include "model/OGNoteBlob.h"
#include "model/OGPDFArchiveBlob.h"
#include "model/OGWebArchiveBlob.h"

#include "foundation/OGDebugRuntime.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// Both key callbacks return this one value for any key object, so content encrypted within a test
// can always be opened again there.
const QByteArray MasterKey(48, '\x5a');

// A one-page PDF with `text` on it, made by Qt's own writer.
QByteArray pdfWithText(const QString& text)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope matters: the painter is destroyed before the writer, which finishes the
        // PDF, and both are gone before the bytes are returned. Returning from inside the scope
        // would copy an incomplete file.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(24);
        painter.setFont(font);
        // Coordinates are device units. At QPdfWriter's default 1200 dpi, (500, 1000) puts the
        // baseline start about 0.42 inch right and 0.83 inch down, well inside the page.
        painter.drawText(QPointF(500, 1000), text);
    }
    return bytes;
}

// Builds an archive from a main resource alone. The declared UTF-8 encoding has to agree with
// toUtf8(), or non-ASCII text would decode wrongly.
WebArchive pageArchive(const QString& html, const QString& url)
{
    return WebArchive(WebResource(html.toUtf8(), url, QStringLiteral("text/html"), QStringLiteral("UTF-8")));
}

} // namespace

// The per-kind blobs: what each decodes from its content and puts in its
// text record, and how copying carries content and encryption over.
class OGBlobKindsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pdfTextGoesToTextRecord();
    void brokenPdfKeepsItsBytes();
    void webArchiveTextAndRoundTrip();
    void encryptedKindsHaveNoText_data();
    void encryptedKindsHaveNoText();
    void imageBlobHasNoTextRecord();
    void webArchiveOwnerTakesSourceURL();
    void itemKindsGetTheirBlob_data();
    void itemKindsGetTheirBlob();
    void copyingCarriesContentAndKey_data();
    void copyingCarriesContentAndKey();

private:
    // T must fit the class behind the entity name, since the cast otherwise yields null. Leaving
    // out the key gives an unencrypted blob.
    template <class T> std::shared_ptr<T> newBlob(const QString& entity, const ObjectRef& key = {})
    {
        return std::dynamic_pointer_cast<T>(OGBlob::insertNewBlobForEntityName(entity, m_context.get(), key));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    // Works on the coordinator owned by m_stack, so it has to be released before the stack closes.
    std::unique_ptr<OGManagedObjectContext> m_context;
    TestServices m_services;
};

// Qt Test runs this before each test function and again for each data row. Replacing m_dir also
// deletes the directory of the previous run, whose store cleanup() has closed by then.
void OGBlobKindsTest::init()
{
    OGDebugRuntime::sharedRuntime();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    OGBlob::KeyAccess access;
    access.cachedKey = [](const ObjectRef&) { return MasterKey; };
    access.requestKey = [](const ObjectRef&, int, bool, bool) { return MasterKey; };
    m_services.install(&OGBlob::setKeyAccess, access);
}

void OGBlobKindsTest::cleanup()
{
    // The order is fixed: the context goes first because it still refers to the coordinator that
    // closing the stack takes down.
    m_context.reset();
    m_stack.close();
    m_services.end();
}

void OGBlobKindsTest::pdfTextGoesToTextRecord()
{
    auto blob = newBlob<OGPDFArchiveBlob>(QStringLiteral("PDFArchiveBlob"));
    blob->setData(pdfWithText(QStringLiteral("Quarterly numbers")));
    QVERIFY(blob->pdfDocument());
    QCOMPARE(blob->pdfDocument()->pageCount(), 1);
    QVERIFY(blob->stringRepStorage()->string().contains(QStringLiteral("Quarterly numbers")));
    QVERIFY_OK(m_context->save());

    // The document is parsed once per content, and again after new content.
    const PDFDocument* first = blob->pdfDocument();
    // Comparing pointers rather than contents shows that the second call returned the same parsed
    // document.
    QCOMPARE(blob->pdfDocument(), first);
    blob->setData(pdfWithText(QStringLiteral("Annual report")));
    QVERIFY(blob->stringRepStorage()->string().contains(QStringLiteral("Annual report")));
    // The new text must replace the old; a record that was only appended to would pass the check
    // above but fail here.
    QVERIFY(!blob->stringRepStorage()->string().contains(QStringLiteral("Quarterly")));
}

void OGBlobKindsTest::brokenPdfKeepsItsBytes()
{
    auto blob = newBlob<OGPDFArchiveBlob>(QStringLiteral("PDFArchiveBlob"));
    // The header looks like a PDF, so the failure has to come from parsing the rest.
    const QByteArray notPdf("%PDF-1.7 but nothing after the header");
    blob->setData(notPdf);
    QVERIFY(!blob->pdfDocument());
    QVERIFY(blob->stringRepStorage()->string().isEmpty());
    QCOMPARE(blob->data(), notPdf);
    QVERIFY_OK(m_context->save());
}

void OGBlobKindsTest::webArchiveTextAndRoundTrip()
{
    auto blob = newBlob<OGWebArchiveBlob>(QStringLiteral("WebArchiveBlob"));
    const WebArchive archive =
        pageArchive(QStringLiteral("<html><head><title>T</title></head><body><p>Hello from the "
                                   "archived page</p><script>var hidden = 1;</script></body></html>"),
                    QStringLiteral("https://example.org/page.html"));
    QVERIFY_OK(blob->setWebArchive(archive));
    QVERIFY(blob->stringRepStorage()->string().contains(QStringLiteral("Hello from the archived page")));
    // The word occurs only inside the script element, so this shows that script source stays out
    // of the text.
    QVERIFY(!blob->stringRepStorage()->string().contains(QStringLiteral("hidden")));
    QVERIFY_OK(m_context->save());

    // Fetching by object ID through a second context tests what was saved, not the archive that
    // the first blob still holds.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGWebArchiveBlob>(*other.existingObjectWithID(blob->objectID()));
    QCOMPARE(again->webArchive(), std::optional<WebArchive>(archive));

    // Bytes that are no web archive: no archive, no text, bytes kept.
    again->setData(QByteArray("not a property list"));
    QVERIFY(!again->webArchive());
    QVERIFY(again->stringRepStorage()->string().isEmpty());
    QCOMPARE(again->data(), QByteArray("not a property list"));
}

void OGBlobKindsTest::encryptedKindsHaveNoText_data()
{
    QTest::addColumn<QString>("entity");
    QTest::newRow("note") << "NoteBlob";
    QTest::newRow("pdf") << "PDFArchiveBlob";
    QTest::newRow("web archive") << "WebArchiveBlob";
}

void OGBlobKindsTest::encryptedKindsHaveNoText()
{
    QFETCH(QString, entity);
    // The entity varies by row, so the blob is held as the base class and cast down where a kind
    // has its own setter. The key is given at insertion, before any content.
    auto blob = newBlob<OGBlob>(entity, m_context->insertNewObject(QStringLiteral("EncryptionKey")));
    QByteArray content;
    if (entity == u"NoteBlob")
        std::dynamic_pointer_cast<OGNoteBlob>(blob)->setAttributedString(
            AttributedString(QStringLiteral("hidden words")));
    else if (entity == u"PDFArchiveBlob")
        blob->setData(pdfWithText(QStringLiteral("hidden words")));
    else
        QVERIFY(std::dynamic_pointer_cast<OGWebArchiveBlob>(blob)
                    ->setWebArchive(
                        pageArchive(QStringLiteral("<p>hidden words</p>"), QStringLiteral("https://example.org/")))
                    .has_value());
    // Text can still be derived from the open content, as the next check shows, but no record may
    // hold it in the clear.
    QVERIFY(!blob->stringRepStorage());
    QVERIFY(blob->stringRepresentation().contains(QStringLiteral("hidden words")));
    QVERIFY_OK(m_context->save());
    // Counts the records after the save, so a stray one belonging to any blob would show up as
    // well.
    QCOMPARE(*m_context->count(FetchRequest(m_stack.coordinator->model()->entity(u"BlobStringRep"))), 0);

    // Closing drops what the kind decoded too.
    blob->discardCleartextDataCache();
    QVERIFY(blob->stringRepresentation().isEmpty());
    // Reopening obtains the key through the callbacks from init(), after which the text can be
    // decoded again.
    QVERIFY(blob->cacheCleartextDataForViewing(false));
    QVERIFY(blob->stringRepresentation().contains(QStringLiteral("hidden words")));
}

void OGBlobKindsTest::imageBlobHasNoTextRecord()
{
    auto blob = newBlob<OGImageArchiveBlob>(QStringLiteral("ImageArchiveBlob"));
    // Asked before any content is set: the answer depends on the kind, not on the data.
    QVERIFY(!blob->hasStringRepresentation());
    blob->setData(QByteArray("\x89PNG\r\n\x1a\n rest of an image", 24));
    QVERIFY(!blob->stringRepStorage());
    // A null string means the kind has no text at all, unlike the broken PDF above, whose record
    // exists but is empty.
    QVERIFY(blob->stringRepresentation().isNull());
    QVERIFY_OK(m_context->save());
}

void OGBlobKindsTest::webArchiveOwnerTakesSourceURL()
{
    auto item = std::dynamic_pointer_cast<OGBlobBasedItem>(m_context->insertNewObject(QStringLiteral("WebArchive")));
    // Inserting the item already gave it a blob of the matching kind, so the test fills that one
    // instead of creating its own.
    auto blob = std::dynamic_pointer_cast<OGWebArchiveBlob>(item->blob());
    QVERIFY(blob);
    QVERIFY_OK(
        blob->setWebArchive(pageArchive(QStringLiteral("<p>x</p>"), QStringLiteral("https://example.org/First"))));
    QCOMPARE(item->value(u"sourceURLString").toString(), QStringLiteral("https://example.org/First"));
    // The comments were still unset, so they take the URL too.
    QCOMPARE(item->comments(), QStringLiteral("https://example.org/First"));

    // Comments the user wrote stay.
    item->setComments(QStringLiteral("my own words"));
    QVERIFY_OK(
        blob->setWebArchive(pageArchive(QStringLiteral("<p>y</p>"), QStringLiteral("https://example.org/Second"))));
    QCOMPARE(item->value(u"sourceURLString").toString(), QStringLiteral("https://example.org/Second"));
    QCOMPARE(item->comments(), QStringLiteral("my own words"));
}

void OGBlobKindsTest::itemKindsGetTheirBlob_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("blob");
    QTest::addColumn<bool>("hasTextRecord");
    QTest::newRow("note") << "Note"
                          << "NoteBlob" << true;
    QTest::newRow("pdf") << "PDFArchive"
                         << "PDFArchiveBlob" << true;
    QTest::newRow("web archive") << "WebArchive"
                                 << "WebArchiveBlob" << true;
    QTest::newRow("image") << "ImageArchive"
                           << "ImageArchiveBlob" << false;
}

void OGBlobKindsTest::itemKindsGetTheirBlob()
{
    QFETCH(QString, item);
    QFETCH(QString, blob);
    QFETCH(bool, hasTextRecord);
    auto inserted = std::dynamic_pointer_cast<OGBlobBasedItem>(m_context->insertNewObject(item));
    QVERIFY(inserted);
    QCOMPARE(inserted->blobEntityName(), blob);
    QCOMPARE(inserted->blob()->entity()->name(), blob);
    // The pointer is reduced to a bool so that one comparison covers rows with and without a
    // record.
    QCOMPARE(static_cast<bool>(inserted->blob()->stringRepStorage()), hasTextRecord);
    QVERIFY_OK(m_context->save());
}

void OGBlobKindsTest::copyingCarriesContentAndKey_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("plain") << false;
    QTest::newRow("encrypted") << true;
}

void OGBlobKindsTest::copyingCarriesContentAndKey()
{
    QFETCH(bool, encrypted);
    const ObjectRef key = encrypted ? m_context->insertNewObject(QStringLiteral("EncryptionKey")) : ObjectRef();
    auto source = newBlob<OGNoteBlob>(QStringLiteral("NoteBlob"), key);
    source->setAttributedString(AttributedString(QStringLiteral("copied text")));
    // The copy starts without a key and so owns a text record. Checking that first makes its
    // absence in the encrypted row proof of removal.
    auto copy = newBlob<OGNoteBlob>(QStringLiteral("NoteBlob"));
    QVERIFY(copy->stringRepStorage());
    copy->copyPropertiesFromObject(*source);

    QCOMPARE(copy->encryptionKey(), key);
    // In the encrypted row this compares stored bytes, as the copy has no cleartext cached yet.
    QCOMPARE(copy->bytes(), source->bytes());
    // Identity is not copied: the new blob keeps its own UUID.
    QVERIFY(copy->uuid() != source->uuid());
    if (encrypted) {
        // The copy's own record went, and its content waits to be opened.
        QVERIFY(!copy->stringRepStorage());
        QVERIFY(!copy->isCachingCleartextData());
        QVERIFY(copy->cacheCleartextDataForViewing(false));
    } else {
        QCOMPARE(copy->stringRepStorage()->string(), QStringLiteral("copied text"));
    }
    // Reached by both rows; the encrypted one gets here only after the copy was opened with the
    // carried-over key.
    QCOMPARE(copy->attributedString()->string(), QStringLiteral("copied text"));
    QVERIFY_OK(m_context->save());
}

// The moc include that follows is required because the Q_OBJECT class is declared in this .cpp and
// not in a header.
VARNOTH_TEST_MAIN(OGBlobKindsTest)
#include "tst_OGBlobKinds.moc"
