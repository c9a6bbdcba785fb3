/*
 * Covers OGImageIO: which types it reads and writes, decoding and encoding with properties, the
 * PICT file header, and the choice of an image from pasteboard data. Tests work on the shared
 * instance, and a guard for the shared codecs is made by init and dropped by cleanup around each
 * test function. Exclusions are kept in the shared instance itself, so the test that sets them
 * also clears them. Failure has two forms: decoding returns a null image and leaves the caller's
 * properties as they were, encoding returns an empty optional.
 */
#include "appkit/extensions/OGImageIO.h"
#include "model/OGImageArchive.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImageType.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QMimeData>
#include <QTest>

class OGImageIOTest : public QObject
{
    Q_OBJECT

    std::optional<StartsAfresh<&ImageCodecs::resetShared>> m_codecs;

private slots:
    // In an optional so that the guard lives for one test function rather than as long as the test
    // object. cleanup also runs after a failed check.
    void init() { m_codecs.emplace(); }
    void cleanup() { m_codecs.reset(); }

    void exclusionsLeaveOutConformingTypes()
    {
        OGImageIO& io = OGImageIO::sharedImageIO();
        // Shows that JPEG was readable to begin with; without this the refusal below would prove
        // nothing.
        QVERIFY(io.isReadableImageType(ImageType::JPEG));
        io.setExcludedReadableImageTypes({ImageType::CameraRaw, ImageType::JPEG});
        QCOMPARE(io.excludedReadableImageTypes(), (QStringList{ImageType::CameraRaw, ImageType::JPEG}));
        // The exclusion has to reach types that conform to an excluded one, so the list is tested
        // by conformance and not by equal names.
        for (const QString& type : io.readableImageTypes()) {
            QVERIFY2(!ImageType::conformsTo(type, ImageType::JPEG), qPrintable(type));
            QVERIFY2(!ImageType::conformsTo(type, ImageType::CameraRaw), qPrintable(type));
        }
        QVERIFY(!io.isReadableImageType(ImageType::JPEG));
        QVERIFY(io.isReadableImageType(ImageType::PNG));
        // Dropping the exclusions brings the types back: the readable list is
        // not kept from before.
        io.setExcludedReadableImageTypes({});
        QVERIFY(io.isReadableImageType(ImageType::JPEG));
    }

    void documentsAreNeverReadable()
    {
        OGImageIO& io = OGImageIO::sharedImageIO();
        QVERIFY(!io.isReadableImageType(ImageType::PDF));
        QVERIFY(!io.isReadableImageType(ImageType::Illustrator));
        QVERIFY(!io.readableImageTypes().contains(ImageType::PDF));
        QVERIFY(io.isWritableImageType(ImageType::PNG));
    }

    void decodingNothingLeavesPropertiesAlone_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not an image") << QByteArray("hello, this is text and no picture at all");
        // Forty bytes hold the 8 byte signature, the 25 byte header chunk and 7 bytes of what
        // follows: enough to be known as PNG, too little for a picture.
        QTest::newRow("truncated PNG") << writtenByQt(twoColourImage(), "png").left(40);
    }
    void decodingNothingLeavesPropertiesAlone()
    {
        QFETCH(QByteArray, data);
        ImageProperties properties;
        // Upright is 1, so 7 can be told apart from a value put there by a reset.
        properties.orientation = 7;
        QVERIFY(OGImageIO::sharedImageIO().imageWithData(data, &properties).isNull());
        QCOMPARE(properties.orientation, 7);
    }

    void decodesWithProperties()
    {
        ImageProperties properties;
        const QImage image = OGImageIO::sharedImageIO().imageWithData(jpegWithOrientation(twoColourImage(), 6),
                                                                      ImageType::JPEG, &properties);
        QCOMPARE(image.size(), QSize(8, 4)); // as stored: the view turns it
        QCOMPARE(properties.orientation, 6);
    }

    // A failed encoding is no encoding: an empty block would be taken for
    // the image's bytes and stored or put on the pasteboard.
    void encodingFailureGivesNothing_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("nullImage");
        QTest::newRow("no writer here") << ImageType::PICT << false;
        QTest::newRow("unknown type") << QStringLiteral("com.example.no-such-image") << false;
        QTest::newRow("no type") << QString() << false;
        // PNG has a writer, as documentsAreNeverReadable checks, so here the null image alone is
        // at fault.
        QTest::newRow("no image") << ImageType::PNG << true;
    }
    void encodingFailureGivesNothing()
    {
        QFETCH(QString, type);
        QFETCH(bool, nullImage);
        const QImage image = nullImage ? QImage() : twoColourImage();
        QVERIFY(!OGImageIO::sharedImageIO().dataRepresentationOfType(type, image).has_value());
    }

    void reencodingKeepsProperties()
    {
        ImageProperties properties;
        properties.dpiWidth = properties.dpiHeight = 144;
        const auto png =
            OGImageIO::sharedImageIO().dataRepresentationOfType(ImageType::PNG, twoColourImage(), properties);
        QVERIFY(png && !png->isEmpty());
        const auto jpeg = OGImageIO::sharedImageIO().dataRepresentationOfType(ImageType::JPEG, *png, ImageType::PNG);
        QVERIFY(jpeg.has_value());
        // Read from the bytes themselves: the PNG must have been converted and not passed on under
        // a new name.
        QCOMPARE(ImageType::typeOfData(*jpeg), ImageType::JPEG);
        ImageProperties decoded;
        QVERIFY(!OGImageIO::sharedImageIO().imageWithData(*jpeg, &decoded).isNull());
        // PNG's resolution field counts whole pixels per metre: 144 dpi is stored as 5669, which
        // reads back as 143.99. Both steps together must still end at 144.
        QCOMPARE(decoded.dpiWidth, 144.0);
        QVERIFY(!OGImageIO::sharedImageIO().dataRepresentationOfType(ImageType::JPEG, QByteArray()).has_value());
    }

    void pictLayouts()
    {
        const QByteArray picture(300, '\x11');
        const QByteArray file = OGImageIO::PICTDataFromPasteboardRepresentation(picture);
        // 300 bytes of picture after a header of 512 zero bytes.
        QCOMPARE(file.size(), 812);
        QCOMPARE(file.left(512), QByteArray(512, '\0'));
        QCOMPARE(OGImageIO::pasteboardRepresentationFromPICTData(file), picture);
        // A file is not given a second header, and other data keeps its bytes.
        QCOMPARE(OGImageIO::PICTDataFromPasteboardRepresentation(file), file);
        QCOMPARE(OGImageIO::pasteboardRepresentationFromPICTData(picture), picture);
        QVERIFY(OGImageIO::pasteboardRepresentationFromPICTData(QByteArray()).isEmpty());
        QVERIFY(OGImageIO::PICTDataFromPasteboardRepresentation(QByteArray()).isEmpty());
    }

    // The pasteboard's own order decides, for the image well and the image
    // archive alike.
    void pasteboardOrderDecides_data()
    {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QString>("expected");
        QTest::newRow("PNG before JPEG") << QStringList{"image/png", "image/jpeg"} << ImageType::PNG;
        QTest::newRow("JPEG before PNG") << QStringList{"image/jpeg", "image/png"} << ImageType::JPEG;
        QTest::newRow("text first") << QStringList{"text/plain", "image/jpeg", "image/png"} << ImageType::JPEG;
        QTest::newRow("identifier") << QStringList{"text/plain", "public.png"} << ImageType::PNG;
        // The trailing = is this table's own mark for a format that is present without bytes; the
        // test function strips it. Such a format is passed over although it comes first.
        QTest::newRow("empty PNG skipped") << QStringList{"image/png=", "image/jpeg"} << ImageType::JPEG;
        QTest::newRow("text only") << QStringList{"text/plain"} << QString();
        QTest::newRow("PDF is no image") << QStringList{"application/pdf"} << QString();
    }
    void pasteboardOrderDecides()
    {
        QFETCH(QStringList, formats);
        QFETCH(QString, expected);
        QMimeData mimeData;
        for (QString format : formats) {
            const bool empty = format.endsWith(QLatin1Char('='));
            format.remove(QLatin1Char('='));
            // The bytes are no image at all, so the choice rests on format names and on there
            // being data, not on decoding.
            mimeData.setData(format, empty ? QByteArray() : QByteArray("bytes of ") + format.toUtf8());
        }
        const OGImageIO& io = OGImageIO::sharedImageIO();
        QCOMPARE(io.availableImageTypeFromPasteboard(&mimeData), expected);
        QCOMPARE(io.canReadImageFromPasteboard(&mimeData), !expected.isEmpty());
        QCOMPARE(OGImageArchive::availableImageTypeFromPasteboard(&mimeData), expected);
        if (!expected.isEmpty())
            QVERIFY(io.imageDataOfType(expected, &mimeData).startsWith("bytes of "));
        QVERIFY(!io.canReadImageFromPasteboard(nullptr));
    }
};

VARNOTH_TEST_GUILESS_MAIN(OGImageIOTest)
#include "tst_OGImageIO.moc"
