/*
 * Checks how image items take in, keep and give back their bytes, against a library opened in a
 * temporary directory. One table of rows sends good, damaged and non-image bytes through
 * insertion, save, reload in a second context, decoding and export, and the stored and exported
 * bytes must equal the input. The other tests cover the type check on save, reading from mime data
 * and an export that has no content. init opens the stack before building a context on its
 * coordinator, and cleanup undoes this in reverse, once for each test function or data row.
 */
#include "LibraryStack.h"

#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"

#include "platform/imaging/ImageType.h"
#include "platform/imaging/ImagingError.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// Encodes a plain red 8 by 6 image in memory. fromData compares the decoded size with 8 by 6, so
// the two have to change together.
QByteArray encodedImage(const char* format)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes, which is therefore declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The start of a HEIC file: a type this machine has no reader for.
QByteArray heicBytes()
{
    QByteArray bytes = QByteArray::fromHex("0000001c66747970686569630000000068656963") + QByteArray(64, '\x5a');
    return bytes;
}

} // namespace

class OGImageArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exportFollowsImageType();
    void fromData_data();
    void fromData();
    void dynamicTypeFailsValidation();
    void pasteboard_data();
    void pasteboard();
    void exportWithoutContentFails();

private:
    // Gives null if the object made for the entity is not an OGImageArchive.
    std::shared_ptr<OGImageArchive> newArchive()
    {
        return std::dynamic_pointer_cast<OGImageArchive>(m_context->insertNewObject(QStringLiteral("ImageArchive")));
    }
    // Reads the object through a second context on the same coordinator, so the values come from
    // what was saved and not from the objects m_context holds. Save first. Each call replaces
    // m_fresh, and with it the context behind the object returned before.
    std::shared_ptr<OGImageArchive> reloaded(const std::shared_ptr<OGImageArchive>& archive)
    {
        m_fresh = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        return std::dynamic_pointer_cast<OGImageArchive>(*m_fresh->existingObjectWithID(archive->objectID()));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContext> m_fresh;
};

// If a check fails here, Qt Test skips the test function, so the tests can rely on an open stack
// and a context.
void OGImageArchiveTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

// Both contexts were built on the coordinator of m_stack, so they go before it closes. The
// directory stays until the next init replaces it or the test object is destroyed.
void OGImageArchiveTest::cleanup()
{
    m_fresh.reset();
    m_context.reset();
    m_stack.close();
}

// The kind's common answers are in tst_OGItem's kind table.
void OGImageArchiveTest::exportFollowsImageType()
{
    auto archive = newArchive();
    QVERIFY(archive->blob());
    QVERIFY(!archive->blob()->stringRepStorage()); // images have no text record
    archive->setName(QStringLiteral("Photo"));
    archive->setImageType(ImageType::JPEG);
    QCOMPARE(archive->exportFilename(), QStringLiteral("Photo.jpeg"));
    // The extension is worked out from the current type: changing the type of the same unsaved
    // object turns Photo.jpeg into Photo.webp.
    archive->setImageType(ImageType::WebP);
    QCOMPARE(archive->exportFilename(), QStringLiteral("Photo.webp"));
    QVERIFY(OGImageArchive::pasteboardTypes().contains(ImageType::PNG));
}

// A row with an insertError leaves type empty and decodeError 0, because fromData returns before
// it reads them.
void OGImageArchiveTest::fromData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<qint64>("insertError"); // 0: inserted
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("decodeError"); // 0: decodes

    QTest::newRow("PNG") << encodedImage("PNG") << "a.png" << qint64(0) << ImageType::PNG << qint64(0);
    // The content decides before the extension does: PNG bytes named a.jpg are typed as PNG, and
    // the next row shows the reverse.
    QTest::newRow("PNG with a JPEG extension")
        << encodedImage("PNG") << "a.jpg" << qint64(0) << ImageType::PNG << qint64(0);
    QTest::newRow("JPEG with a PNG extension")
        << encodedImage("JPEG") << "a.png" << qint64(0) << ImageType::JPEG << qint64(0);
    QTest::newRow("HEIC: no reader, bytes kept")
        << heicBytes() << "a.heic" << qint64(0) << ImageType::HEIC << qint64(ImagingError::NoReaderError);
    // With only 40 bytes left the item is still inserted as PNG, and the damage shows only when it
    // is decoded.
    QTest::newRow("damaged PNG") << encodedImage("PNG").left(40) << "a.png" << qint64(0) << ImageType::PNG
                                 << qint64(ImagingError::DecodeFailedError);
    // Bytes that match no image type fall back on the extension, so this text is stored as a PNG
    // that cannot be decoded.
    QTest::newRow("text with an image extension") << QByteArray("just text, no picture\n") << "a.png" << qint64(0)
                                                  << ImageType::PNG << qint64(ImagingError::DecodeFailedError);
    // Neither the bytes nor the extension names an image type here, so nothing is inserted.
    QTest::newRow("text") << QByteArray("just text\n") << "a.txt" << qint64(ImagingError::UnknownTypeError) << QString()
                          << qint64(0);
    // An image extension does not help when there are no bytes: the error is the one for missing
    // data, not for an unknown type.
    QTest::newRow("empty") << QByteArray() << "a.png" << qint64(ImagingError::NoDataError) << QString() << qint64(0);
}

void OGImageArchiveTest::fromData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fileName);
    QFETCH(qint64, insertError);
    QFETCH(QString, type);
    QFETCH(qint64, decodeError);

    auto inserted = OGImageArchive::insertNewImageArchiveWithData(bytes, fileName, m_context.get());
    if (insertError) {
        QVERIFY(!inserted);
        QCOMPARE(inserted.error().domain(), ImagingError::Domain);
        QCOMPARE(inserted.error().code(), insertError);
        // A refused insertion must leave no object behind in the context, or the next save would
        // write it.
        QVERIFY(m_context->insertedObjects().isEmpty());
        return;
    }
    QVERIFY_OK(inserted);
    QCOMPARE((*inserted)->imageType(), type);
    QVERIFY_OK(m_context->save());
    auto stored = reloaded(*inserted);
    QCOMPARE(stored->blob()->data(), bytes); // never re-encoded
    auto decoded = stored->decodedImage();
    if (decodeError) {
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().code(), decodeError);
    } else {
        QVERIFY_OK(decoded);
        QCOMPARE(decoded->image.size(), QSize(8, 6));
    }
    // Export is checked for the rows that fail to decode as well, since it hands out the stored
    // bytes and needs no reader for them.
    const QString path = m_dir->filePath(stored->exportFilename());
    QVERIFY_OK(stored->exportToFile(path));
    QFile exported(path);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), bytes);
}

void OGImageArchiveTest::dynamicTypeFailsValidation()
{
    auto archive = newArchive();
    archive->setImageType(QStringLiteral("dyn.ah62d4rv4ge80"));
    // The type is accepted when set and refused on save. The error carries the name of the
    // offending key, and the context stays usable: with a proper type the same object saves.
    const auto saved = m_context->save();
    QVERIFY(!saved);
    QCOMPARE(saved.error().domain(), Error::CocoaDomain);
    QCOMPARE(saved.error().code(), 1550);
    QCOMPARE(saved.error().localizedDescription(), QStringLiteral("imageType must not be a dynamic typename."));
    QCOMPARE(saved.error().userInfoValue("NSValidationKeyErrorKey").toString(), QStringLiteral("imageType"));
    archive->setImageType(ImageType::PNG);
    QVERIFY_OK(m_context->save());
}

void OGImageArchiveTest::pasteboard_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("comments");

    // A web address always ends up in the comments, and the title becomes the name.
    QTest::newRow("from a web page, titled") << "image/png" << QUrl("https://example.org/cat.png") << "A cat"
                                             << "A cat"
                                             << "https://example.org/cat.png";
    // Without a title the address serves as the name too.
    QTest::newRow("from a web page, untitled") << "image/png" << QUrl("https://example.org/cat.png") << ""
                                               << "https://example.org/cat.png"
                                               << "https://example.org/cat.png";
    // The URL of a local file is used neither as name nor as comment.
    QTest::newRow("from a file") << "image/png" << QUrl::fromLocalFile("/tmp/cat.png") << ""
                                 << ""
                                 << "";
    // The image may also be offered under its type identifier in place of a MIME type.
    QTest::newRow("by identifier") << "public.png" << QUrl() << ""
                                   << ""
                                   << "";
}

void OGImageArchiveTest::pasteboard()
{
    QFETCH(QString, format);
    QFETCH(QUrl, url);
    QFETCH(QString, title);
    QFETCH(QString, name);
    QFETCH(QString, comments);

    const QByteArray png = encodedImage("PNG");
    QMimeData mime;
    // Empty mime data must be refused, so the later yes is owed to the image added below.
    QVERIFY(!OGImageArchive::canInitWithPasteboard(&mime));
    mime.setData(format, png);
    if (url.isValid())
        mime.setUrls({url});
    // An untitled row leaves the title format out altogether, rather than adding it with no bytes.
    if (!title.isEmpty())
        mime.setData(QStringLiteral("public.url-name"), title.toUtf8());
    QVERIFY(OGImageArchive::canInitWithPasteboard(&mime));
    auto archive = OGImageArchive::insertNewImageArchiveWithPasteboard(&mime, m_context.get());
    QVERIFY(archive);
    QCOMPARE(archive->imageType(), ImageType::PNG);
    QCOMPARE(archive->blob()->data(), png);
    QCOMPARE(archive->name(), name);
    QCOMPARE(archive->comments(), comments);
}

void OGImageArchiveTest::exportWithoutContentFails()
{
    auto archive = newArchive();
    // With the type set, the content is the one thing the export lacks.
    archive->setImageType(ImageType::PNG);
    const auto result = archive->exportToFile(m_dir->filePath("none.png"));
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), Error::CocoaDomain);
    QCOMPARE(result.error().code(), 512);
}

// The Q_OBJECT class is defined in this source file, so its generated meta-object code is included
// here, after the class.
VARNOTH_TEST_GUILESS_MAIN(OGImageArchiveTest)
#include "tst_OGImageArchive.moc"
