/*
 * Exercises the imaging library end to end: naming image types, recognising them from bytes,
 * decoding, encoding, converting, and adding or removing the PICT file header. Most table-driven
 * tests pair a function ending in _data, which builds the rows, with a function of the same stem
 * that Qt Test runs once per row. Sample bytes are either written by Qt's own image writers, so
 * that the library is not checked only against itself, or spelled out by hand for formats
 * recognised by a short signature. The codec registry is a shared object that tests can change, so
 * init() deals with it before each run. Failures are checked by error domain and code, not by
 * message text.
 */
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImageConversion.h"
#include "platform/imaging/ImageDestination.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageType.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/PICTData.h"
#include "support/ExpectedAssertions.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The limits are wide because the pixel may have been through lossy compression, which shifts pure
// red a little. Green is not looked at.
bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 180 && qBlue(pixel) < 80;
}

// Mirror of isReddish(). No pixel can satisfy both, since one needs red above 180 and the other
// red below 80, so swapped halves are caught.
bool isBluish(QRgb pixel)
{
    return qBlue(pixel) > 180 && qRed(pixel) < 80;
}

// Pads a bare signature with 64 zero bytes, so an 8-byte header becomes 72 bytes. The result is
// enough to recognise a type from, but it holds no image that could be decoded.
QByteArray tiffLike(const QByteArray& header)
{
    return header + QByteArray(64, '\0');
}

} // namespace

// Each private slot is a test, except init() and the _data functions, which Qt Test calls by name.
// A _data function must keep the exact stem of its test, and its column names and types must match
// the QFETCH lines there.
class TestImaging : public QObject
{
    Q_OBJECT

    std::optional<StartsAfresh<&ImageCodecs::resetShared>> m_codecs;

private slots:
    // Qt Test calls this before every test function and again before every data row. On a filled
    // optional, emplace() destroys the old object before building the new one, so two never
    // overlap.
    void init() { m_codecs.emplace(); }

    // One row drives four lookups: extension to type, MIME type to type, and type back to its
    // preferred extension and MIME type. The inputs are deliberately uneven in case, dots and
    // aliases, while the last two columns hold the canonical spelling.
    void typesByExtensionAndMIME_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("preferredExtension");
        QTest::addColumn<QString>("preferredMIME");
        QTest::newRow("JPEG") << "JPG"
                              << "image/jpeg"
                              << "public.jpeg"
                              << "jpeg"
                              << "image/jpeg";
        // Neither input comes back: ".jpe" and "image/pjpeg" both lead to public.jpeg, whose
        // preferred forms are "jpeg" and "image/jpeg". The leading dot must be ignored.
        QTest::newRow("JPEG, dotted jpe") << ".jpe"
                                          << "image/pjpeg"
                                          << "public.jpeg"
                                          << "jpeg"
                                          << "image/jpeg";
        // Parameters after the semicolon must not take part in the MIME lookup.
        QTest::newRow("PNG") << "png"
                             << "image/png; charset=binary"
                             << "public.png"
                             << "png"
                             << "image/png";
        QTest::newRow("TIFF") << "tif"
                              << "image/tiff"
                              << "public.tiff"
                              << "tiff"
                              << "image/tiff";
        QTest::newRow("GIF") << "gif"
                             << "image/gif"
                             << "com.compuserve.gif"
                             << "gif"
                             << "image/gif";
        QTest::newRow("BMP") << "bmp"
                             << "image/x-ms-bmp"
                             << "com.microsoft.bmp"
                             << "bmp"
                             << "image/bmp";
        QTest::newRow("HEIC") << "heic"
                              << "image/heic"
                              << "public.heic"
                              << "heic"
                              << "image/heic";
        QTest::newRow("Photoshop") << "psd"
                                   << "image/vnd.adobe.photoshop"
                                   << "com.adobe.photoshop-image"
                                   << "psd"
                                   << "image/vnd.adobe.photoshop";
        // The extension is matched without regard to case, but the preferred one comes back in
        // lower case.
        QTest::newRow("Nikon raw") << "NEF"
                                   << "image/x-nikon-nef"
                                   << "com.nikon.raw-image"
                                   << "nef"
                                   << "image/x-nikon-nef";
        QTest::newRow("WebP") << "webp"
                              << "image/webp"
                              << "org.webmproject.webp"
                              << "webp"
                              << "image/webp";
        QTest::newRow("PICT") << "pct"
                              << "image/x-pict"
                              << "com.apple.pict"
                              << "pict"
                              << "image/x-pict";
        // Unknown input yields an empty type, and asking for the preferred names of that empty
        // type must yield empty strings too.
        QTest::newRow("unknown") << "xyz"
                                 << "application/x-unknown"
                                 << ""
                                 << ""
                                 << "";
    }

    // The way back starts from the expected type in the row, not from the result of the first two
    // lookups.
    void typesByExtensionAndMIME()
    {
        QFETCH(QString, extension);
        QFETCH(QString, mimeType);
        QFETCH(QString, type);
        QFETCH(QString, preferredExtension);
        QFETCH(QString, preferredMIME);
        QCOMPARE(ImageType::typeForFilenameExtension(extension), type);
        QCOMPARE(ImageType::typeForMIMEType(mimeType), type);
        QCOMPARE(ImageType::preferredFilenameExtension(type), preferredExtension);
        QCOMPARE(ImageType::preferredMIMEType(type), preferredMIME);
    }

    // Conformance runs from child to parent, across several levels, and compares identifiers
    // without regard to case.
    void conformance_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("conforms");
        QTest::newRow("itself") << "public.png"
                                << "public.png" << true;
        QTest::newRow("letter case") << "Public.PNG"
                                     << "public.png" << true;
        QTest::newRow("image") << "public.jpeg"
                               << "public.image" << true;
        QTest::newRow("data") << "public.jpeg"
                              << "public.data" << true;
        QTest::newRow("HEIC is HEIF") << "public.heic"
                                      << "public.heif" << true;
        // The reverse of the row above: a parent must not conform to its child.
        QTest::newRow("HEIF is not HEIC") << "public.heif"
                                          << "public.heic" << false;
        QTest::newRow("raw") << "com.canon.cr2-raw-image"
                             << "public.camera-raw-image" << true;
        QTest::newRow("raw is an image") << "com.sony.arw-raw-image"
                                         << "public.image" << true;
        // Such files have a TIFF body, but if the type conformed to TIFF, code that asks about
        // conformance would treat raw files as plain TIFF images. undecodable() relies on the same
        // distinction.
        QTest::newRow("raw is not TIFF") << "com.nikon.raw-image"
                                         << "public.tiff" << false;
        QTest::newRow("Illustrator is PDF") << "com.adobe.illustrator.ai-image"
                                            << "com.adobe.pdf" << true;
        QTest::newRow("PDF is no image") << "com.adobe.pdf"
                                         << "public.image" << false;
        // A type outside the table still equals itself, but gains no parents.
        QTest::newRow("unknown conforms to itself") << "com.example.thing"
                                                    << "com.example.thing" << true;
        QTest::newRow("unknown is no image") << "com.example.thing"
                                             << "public.image" << false;
        QTest::newRow("dynamic") << "dyn.ah62d4rv4ge80"
                                 << "public.image" << false;
        // The exception to the rule that a type conforms to itself: two empty strings are equal,
        // yet the answer is false, so a type that could not be determined matches nothing.
        QTest::newRow("empty") << ""
                               << "" << false;
    }

    void conformance()
    {
        QFETCH(QString, type);
        QFETCH(QString, parent);
        QFETCH(bool, conforms);
        QCOMPARE(ImageType::conformsTo(type, parent), conforms);
    }

    void readableAndWritableTypes()
    {
        ImageCodecs& codecs = ImageCodecs::shared();
        const QStringList readable = codecs.readableTypes();
        for (const QString& type : {ImageType::JPEG, ImageType::PNG, ImageType::TIFF, ImageType::GIF, ImageType::BMP,
                                    ImageType::WebP, ImageType::ICO})
            QVERIFY2(readable.contains(type), qPrintable(type));
        // In the order of the type table.
        QVERIFY(readable.indexOf(ImageType::JPEG) < readable.indexOf(ImageType::PNG));
        // indexOf() gives -1 for an absent entry, which would pass as the smaller side. The loop
        // above has already shown that all three types are present, so these comparisons really
        // test order.
        QVERIFY(readable.indexOf(ImageType::PNG) < readable.indexOf(ImageType::TIFF));
        // Both the general camera raw type and one concrete child are listed, so neither the
        // parent nor the child may slip in as readable.
        for (const QString& type : {ImageType::HEIC, ImageType::Photoshop, ImageType::CameraRaw, ImageType::PICT,
                                    ImageType::PDF, ImageType::Illustrator, QStringLiteral("com.nikon.raw-image")})
            QVERIFY2(!codecs.isReadableType(type), qPrintable(type));
        // Type queries ignore letter case, as conformsTo() does.
        QVERIFY(codecs.isReadableType(QStringLiteral("PUBLIC.JPEG")));

        const QStringList writable = codecs.writableTypes();
        for (const QString& type : {ImageType::JPEG, ImageType::PNG, ImageType::TIFF, ImageType::BMP})
            QVERIFY2(writable.contains(type), qPrintable(type));
        QVERIFY(!codecs.isWritableType(ImageType::GIF)); // Qt reads GIF, never writes it
        QVERIFY(!codecs.isWritableType(ImageType::HEIC));
    }

    // Walks the shared registry through three exclusion lists in turn. Each check depends on the
    // list set last, so the order of the steps matters.
    void exclusions()
    {
        ImageCodecs& codecs = ImageCodecs::shared();
        QVERIFY(codecs.isReadableType(ImageType::JPEG));
        codecs.setExcludedReadableTypes({ImageType::CameraRaw, ImageType::JPEG});
        // The list is handed back as it was set, in the same order and without being expanded into
        // child types.
        QCOMPARE(codecs.excludedReadableTypes(), QStringList({ImageType::CameraRaw, ImageType::JPEG}));
        QVERIFY(!codecs.isReadableType(ImageType::JPEG));
        QVERIFY(!codecs.readableTypes().contains(ImageType::JPEG));
        // Only the camera raw parent is on the list, so a concrete raw type has to be matched
        // through conformance.
        QVERIFY(!codecs.isReadableType(QStringLiteral("com.canon.cr2-raw-image")));
        QVERIFY(codecs.isReadableType(ImageType::PNG));
        // Writing and decoding are not affected by what is offered as readable.
        QVERIFY(codecs.isWritableType(ImageType::JPEG));
        QVERIFY(ImageSource::decode(writtenByQt(twoColourImage(), "jpeg")));

        // Excluding a parent takes its children: HEIF takes HEIC.
        codecs.setExcludedReadableTypes({ImageType::Image});
        // Every readable type conforms to public.image, so excluding that single root empties the
        // list.
        QVERIFY(codecs.readableTypes().isEmpty());
        // Setting a list replaces the previous one and does not add to it. An empty list therefore
        // lifts every exclusion, including the JPEG one made earlier.
        codecs.setExcludedReadableTypes({});
        QVERIFY(codecs.isReadableType(ImageType::JPEG));
    }

    // The rows set content against file name. A recognised signature wins, a name may narrow a
    // TIFF body to a raw format, and a name decides alone only when the bytes say nothing.
    void typeOfData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("type");
        const QImage image = twoColourImage();
        QTest::newRow("PNG") << writtenByQt(image, "png") << ""
                             << "public.png";
        QTest::newRow("PNG named .jpg") << writtenByQt(image, "png") << "photo.jpg"
                                        << "public.png";
        QTest::newRow("JPEG named .png") << writtenByQt(image, "jpeg") << "photo.png"
                                         << "public.jpeg";
        QTest::newRow("TIFF named .gif") << writtenByQt(image, "tiff") << "x.gif"
                                         << "public.tiff";
        QTest::newRow("BMP named .txt") << writtenByQt(image, "bmp") << "notes.txt"
                                        << "com.microsoft.bmp";
        QTest::newRow("WebP") << writtenByQt(image, "webp") << ""
                              << "org.webmproject.webp";
        QTest::newRow("ICO") << writtenByQt(image, "ico") << ""
                             << "com.microsoft.ico";
        // The length is given explicitly because the literal contains zero bytes. Without it
        // QByteArray would stop at the first one and keep 7 bytes instead of 10.
        QTest::newRow("GIF") << QByteArray("GIF89a\x01\0\x01\0", 10) << ""
                             << "com.compuserve.gif";
        // The literal is split after \x18 because the f of "ftyp" is a hex digit and would be read
        // as part of the escape. The box is 24 bytes, 0x18: length, "ftyp", major brand, minor
        // version and two compatible brands, at 4 bytes each.
        QTest::newRow("HEIC") << QByteArray("\0\0\0\x18"
                                            "ftypheic\0\0\0\0mif1heic",
                                            24)
                              << ""
                              << "public.heic";
        // The major brand mif1 decides. Neither the heic among the compatible brands nor the .heic
        // name turns this into HEIC.
        QTest::newRow("HEIF") << QByteArray("\0\0\0\x18"
                                            "ftypmif1\0\0\0\0mif1heic",
                                            24)
                              << "x.heic"
                              << "public.heif";
        // The box announces 24 bytes but only 16 follow here, so recognition must work from the
        // major brand without needing the whole box.
        QTest::newRow("Canon CR3") << QByteArray("\0\0\0\x18"
                                                 "ftypcrx \0\0\0\x01",
                                                 16)
                                   << ""
                                   << "com.canon.cr3-raw-image";
        QTest::newRow("Photoshop") << QByteArray("8BPS\0\x01", 6) + QByteArray(32, '\0') << ""
                                   << "com.adobe.photoshop-image";
        // The letters CR at offset 8, right after the TIFF header, identify this format without
        // help from a file name.
        QTest::newRow("Canon CR2") << tiffLike(QByteArray("II*\0\x10\0\0\0CR\x02\0", 12)) << ""
                                   << "com.canon.cr2-raw-image";
        QTest::newRow("Olympus ORF") << tiffLike("IIRO") << ""
                                     << "com.olympus.raw-image";
        // Most raw formats are TIFF inside: the name tells them apart.
        QTest::newRow("Nikon NEF") << tiffLike(QByteArray("MM\0*\0\0\0\x08", 8)) << "DSC_0001.NEF"
                                   << "com.nikon.raw-image";
        // Little-endian counterpart of the row above: II here, MM there. Both byte orders must let
        // the name pick the raw format.
        QTest::newRow("DNG") << tiffLike(QByteArray("II*\0\x08\0\0\0", 8)) << "x.dng"
                             << "com.adobe.raw-image";
        // Same bytes as the DNG row. A name may refine TIFF into a raw type that has a TIFF body,
        // but may not replace it with an unrelated format.
        QTest::newRow("TIFF named as JPEG stays TIFF") << tiffLike(QByteArray("II*\0\x08\0\0\0", 8)) << "x.jpg"
                                                       << "public.tiff";
        QTest::newRow("PDF, even named .png") << QByteArray("%PDF-1.4\n") << "x.png"
                                              << "com.adobe.pdf";
        // The signature sits at offset 522, behind the 512-byte file header that pictLayouts()
        // also uses and ten more bytes. The leading zeros alone must not be taken as a sign of
        // anything.
        QTest::newRow("PICT") << QByteArray(522, '\0') + QByteArray("\x00\x11\x02\xFF\x0C\x00", 6) << ""
                              << "com.apple.pict";
        QTest::newRow("SVG") << QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << ""
                             << "public.svg-image";
        // With no signature to go by, the extension is the fallback, again in any letter case.
        QTest::newRow("unrecognised bytes, known extension") << QByteArray("garbage bytes") << "IMG_1.HEIC"
                                                             << "public.heic";
        QTest::newRow("unrecognised bytes, no extension") << QByteArray("garbage bytes") << ""
                                                          << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
    }

    void typeOfData()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, fileName);
        QFETCH(QString, type);
        QCOMPARE(ImageType::typeOfData(data, fileName), type);
    }

    // Uses a PNG under a .jpg name, so that a result based on the name would be visibly wrong.
    void typeOfFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("really-a-png.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(writtenByQt(twoColourImage(), "png"));
        // Closing flushes the buffered bytes. Without it the file read below by path could still
        // be empty or incomplete.
        file.close();
        QCOMPARE(ImageType::typeOfFile(path), ImageType::PNG);
        // A missing file gives an empty type, although its extension alone would have suggested
        // PNG.
        QCOMPARE(ImageType::typeOfFile(dir.filePath(QStringLiteral("absent.png"))), QString());

        // Decoding the file goes by its content, not its name.
        auto decoded = ImageSource::decodeFile(path);
        QVERIFY_OK(decoded);
        QCOMPARE(decoded->type, ImageType::PNG);
        auto missing = ImageSource::decodeFile(dir.filePath(QStringLiteral("absent.png")));
        QVERIFY(!missing);
        QVERIFY(missing.error().is(ImagingError::Domain, ImagingError::FileReadError));
    }

    // Rows marked lossless are compared pixel for pixel; the others only have to keep their
    // colours recognisable.
    void encodeAndDecode_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("PNG") << ImageType::PNG << true;
        QTest::newRow("TIFF") << ImageType::TIFF << true;
        QTest::newRow("BMP") << ImageType::BMP << true;
        QTest::newRow("JPEG") << ImageType::JPEG << false;
        QTest::newRow("WebP") << ImageType::WebP << false;
    }

    void encodeAndDecode()
    {
        QFETCH(QString, type);
        QFETCH(bool, lossless);
        // Width and height differ so that swapping them anywhere on the way would show.
        const QImage image = twoColourImage(16, 8);
        ImageProperties properties;
        properties.compressionQuality = 1.0;
        auto data = ImageDestination::encode(image, type, properties);
        QVERIFY_OK(data);
        QCOMPARE(ImageType::typeOfData(*data), type);
        // A wrong type hint does not stop the content from deciding.
        auto decoded = ImageSource::decode(*data, ImageType::GIF);
        QVERIFY_OK(decoded);
        QCOMPARE(decoded->type, type);
        QCOMPARE(decoded->image.size(), image.size());
        QCOMPARE(decoded->properties.pixelWidth, 16);
        QCOMPARE(decoded->properties.pixelHeight, 8);
        QCOMPARE(decoded->properties.orientation, 1);
        if (lossless) {
            // QImage equality requires equal formats, and a reader may return another one than was
            // written. Converting first leaves only the pixels to compare.
            QCOMPARE(decoded->image.convertToFormat(QImage::Format_RGB32), image);
        } else {
            // Columns 1 and 14 of 16 lie near the outer edges, far from the middle where lossy
            // compression mixes the two colours.
            QVERIFY(isReddish(decoded->image.pixel(1, 4)));
            QVERIFY(isBluish(decoded->image.pixel(14, 4)));
        }
        // Properties read on their own must agree with those that come with a full decode.
        auto properties2 = ImageSource::properties(*data);
        QVERIFY_OK(properties2);
        QCOMPARE(properties2->pixelWidth, 16);
        QCOMPARE(properties2->pixelHeight, 8);
    }

    void resolution_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("dpi");
        QTest::newRow("PNG 144") << ImageType::PNG << 144.0;
        QTest::newRow("JPEG 300") << ImageType::JPEG << 300.0;
        QTest::newRow("TIFF 600") << ImageType::TIFF << 600.0;
        QTest::newRow("PNG 72") << ImageType::PNG << 72.0;
        // Also the resolution Qt assumes when a file records none.
        QTest::newRow("PNG 96") << ImageType::PNG << 96.0;
        QTest::newRow("JPEG 96") << ImageType::JPEG << 96.0;
    }

    // Writes an image with a given resolution and reads it back, checking both axes.
    void resolution()
    {
        QFETCH(QString, type);
        QFETCH(double, dpi);
        ImageProperties properties;
        properties.dpiWidth = properties.dpiHeight = dpi;
        auto data = ImageDestination::encode(twoColourImage(), type, properties);
        QVERIFY_OK(data);
        auto decoded = ImageSource::decode(*data);
        QVERIFY_OK(decoded);
        // The tolerance covers unit rounding. PNG stores whole pixels per metre: 72 dpi is 2834.6,
        // stored as 2835, which reads back as about 72.009.
        QVERIFY2(qAbs(decoded->properties.dpiWidth - dpi) < 0.6,
                 qPrintable(QString::number(decoded->properties.dpiWidth)));
        QVERIFY(qAbs(decoded->properties.dpiHeight - dpi) < 0.6);
    }

    void resolutionNotRecorded()
    {
        // Qt's PNG writer always records one; strip the pHYs chunk to get a
        // file without, which reads as 72 dpi.
        QByteArray png = writtenByQt(twoColourImage(), "png");
        const qsizetype chunk = png.indexOf("pHYs");
        // The chunk's length field lies in the 4 bytes before its name, so there must be room for
        // it. The check also fails on -1, when the chunk was not found.
        QVERIFY(chunk > 4);
        // Removes 21 bytes, exactly one whole chunk. Each PNG chunk carries its own length and
        // CRC, so the remaining ones stay valid.
        png.remove(chunk - 4, 4 + 4 + 9 + 4); // length, type, 9 bytes of data, CRC
        QVERIFY(!png.contains("pHYs"));
        auto decoded = ImageSource::decode(png);
        QVERIFY_OK(decoded);
        // Qt on its own would report 96 here. The PNG 96 row of resolution() guards the other
        // side: a recorded 96 must not be mistaken for an absent value.
        QCOMPARE(decoded->properties.dpiWidth, 72.0);
        QCOMPARE(decoded->properties.dpiHeight, 72.0);
    }

    // Values 5 to 8 swap width and height. In row 6, a clockwise quarter turn brings the stored
    // left edge to the top, so red is found at (2, 1) and blue at (2, 6).
    void orientationFromEXIF_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("uprightSize");
        QTest::addColumn<QPoint>("redPoint"); // a pixel that is red once upright
        QTest::addColumn<QPoint>("bluePoint");
        // The stored image is 8 by 4, red on the left, blue on the right.
        QTest::newRow("1 upright") << 1 << QSize(8, 4) << QPoint(1, 2) << QPoint(6, 2);
        QTest::newRow("2 mirrored") << 2 << QSize(8, 4) << QPoint(6, 2) << QPoint(1, 2);
        QTest::newRow("3 half turn") << 3 << QSize(8, 4) << QPoint(6, 2) << QPoint(1, 2);
        // Flipping top to bottom leaves left and right alone, so the colours stay where row 1 has
        // them.
        QTest::newRow("4 flipped") << 4 << QSize(8, 4) << QPoint(1, 2) << QPoint(6, 2);
        QTest::newRow("5 transposed") << 5 << QSize(4, 8) << QPoint(2, 1) << QPoint(2, 6);
        QTest::newRow("6 quarter turn clockwise") << 6 << QSize(4, 8) << QPoint(2, 1) << QPoint(2, 6);
        QTest::newRow("7 transverse") << 7 << QSize(4, 8) << QPoint(2, 6) << QPoint(2, 1);
        QTest::newRow("8 quarter turn counter-clockwise") << 8 << QSize(4, 8) << QPoint(2, 6) << QPoint(2, 1);
    }

    // Follows one orientation value through decoding, turning upright and writing again.
    void orientationFromEXIF()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, uprightSize);
        QFETCH(QPoint, redPoint);
        QFETCH(QPoint, bluePoint);
        const QByteArray jpeg = jpegWithOrientation(twoColourImage(), orientation);
        auto decoded = ImageSource::decode(jpeg, ImageType::JPEG);
        QVERIFY_OK(decoded);
        QCOMPARE(decoded->properties.orientation, orientation);
        // Stored as it was: the image view turns it.
        QCOMPARE(decoded->image.size(), QSize(8, 4));
        QCOMPARE(ImageSource::properties(jpeg).value().orientation, orientation);
        // The upright image is a separate result. The decoded one keeps its stored pixels, which
        // the loop below needs.
        const QImage upright = decoded->orientedImage();
        QCOMPARE(upright.size(), uprightSize);
        QVERIFY(isReddish(upright.pixel(redPoint)));
        QVERIFY(isBluish(upright.pixel(bluePoint)));

        // Written again with its orientation, the orientation survives where
        // the format records one.
        for (const QString& type : {ImageType::JPEG, ImageType::TIFF}) {
            // The stored pixels go together with the orientation that belongs to them. Passing the
            // upright image with these properties would have it turned a second time when shown.
            auto written = ImageDestination::encode(decoded->image, type, decoded->properties);
            QVERIFY_OK(written);
            auto again = ImageSource::decode(*written);
            QVERIFY_OK(again);
            QCOMPARE(again->properties.orientation, orientation);
            QCOMPARE(again->orientedImage().size(), uprightSize);
        }
    }

    // The codes separate four stages: no bytes at all, a type that cannot be determined, a known
    // type without a reader, and a reader that fails on the content.
    void undecodable_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("typeHint");
        QTest::addColumn<int>("code");
        const QByteArray png = writtenByQt(twoColourImage(), "png");
        // The hint names a readable type, yet empty data is reported as such and not as a failed
        // decode.
        QTest::newRow("empty") << QByteArray() << ImageType::PNG << int(ImagingError::NoDataError);
        QTest::newRow("noise") << QByteArray("\x01\x02\x03 not an image at all") << QString()
                               << int(ImagingError::UnknownTypeError);
        QTest::newRow("HEIC") << QByteArray("\0\0\0\x18"
                                            "ftypheic\0\0\0\0mif1heic",
                                            24)
                              << ImageType::HEIC << int(ImagingError::NoReaderError);
        QTest::newRow("Photoshop") << QByteArray("8BPS\0\x01", 6) + QByteArray(64, '\0') << QString()
                                   << int(ImagingError::NoReaderError);
        // The body is a valid TIFF that Qt could read, but the raw hint is honoured and decoding
        // is refused. This differs from encodeAndDecode(), where a GIF hint gives way to the
        // content.
        QTest::newRow("camera raw in a TIFF body")
            << writtenByQt(twoColourImage(), "tiff") << QStringLiteral("com.nikon.raw-image")
            << int(ImagingError::NoReaderError);
        QTest::newRow("PICT") << QByteArray(522, '\0') + QByteArray("\x00\x11\x02\xFF\x0C\x00", 6) << ImageType::PICT
                              << int(ImagingError::NoReaderError);
        QTest::newRow("PDF") << QByteArray("%PDF-1.4\n") << QString() << int(ImagingError::NoReaderError);
        QTest::newRow("unknown bytes, unknown hint")
            << QByteArray("xxxx") << QStringLiteral("com.example.x") << int(ImagingError::UnknownTypeError);
        // The signature and header chunk take 33 bytes, so 40 cuts into the following chunk: the
        // type is recognised, but no pixels can be read.
        QTest::newRow("truncated PNG") << png.left(40) << QString() << int(ImagingError::DecodeFailedError);
        QTest::newRow("PNG header only") << png.left(8) << QString() << int(ImagingError::DecodeFailedError);
        // Keeps the signature (8 bytes) and the header chunk (4 + 4 + 13 + 4), then overwrites the
        // rest at unchanged length. Type and dimensions still look right; only the data behind
        // them fails.
        QTest::newRow("damaged PNG") << png.left(33) + QByteArray(png.size() - 33, '\x5A') << QString()
                                     << int(ImagingError::DecodeFailedError);
    }

    void undecodable()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, typeHint);
        QFETCH(int, code);
        auto decoded = ImageSource::decode(data, typeHint);
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().domain(), ImagingError::Domain);
        // QCOMPARE needs both sides to have the same type, hence the cast from the int column.
        QCOMPARE(decoded.error().code(), qint64(code));
        QVERIFY(!decoded.error().localizedDescription().isEmpty());

        // Converting such bytes keeps them exactly, says why, and keeps their type.
        const ImageConversion::Result result = ImageConversion::convert(data, typeHint, ImageType::JPEG);
        QVERIFY(!result.converted());
        QCOMPARE(result.data, data);
        QCOMPARE(result.error->code(), qint64(code));
        // This error means the type was determined and only the reader is lacking, so the result
        // must name that type. With the other codes it may be empty.
        if (code == ImagingError::NoReaderError)
            QVERIFY(!result.type.isEmpty());
    }

    void conversion()
    {
        const QByteArray png = writtenByQt(twoColourImage(), "png");
        // Re-encoded.
        auto toJPEG = ImageConversion::convert(png, ImageType::PNG, ImageType::JPEG);
        QVERIFY(toJPEG.converted());
        QCOMPARE(toJPEG.type, ImageType::JPEG);
        QCOMPARE(ImageType::typeOfData(toJPEG.data), ImageType::JPEG);
        // Already of the target type: the very same bytes, not recompressed.
        auto same = ImageConversion::convert(png, ImageType::PNG, ImageType::PNG);
        // converted() says that the data is of the target type, not that it was encoded anew. It
        // is true here although nothing was touched.
        QVERIFY(same.converted());
        QCOMPARE(same.data, png);
        // Stored under a wrong type, a PNG asked for as PNG is still left alone.
        auto mislabelled = ImageConversion::convert(png, ImageType::JPEG, ImageType::PNG);
        QVERIFY(mislabelled.converted());
        QCOMPARE(mislabelled.data, png);
        // No writer for the target: kept.
        auto toGIF = ImageConversion::convert(png, ImageType::PNG, ImageType::GIF);
        QVERIFY(!toGIF.converted());
        QCOMPARE(toGIF.data, png);
        // A failed conversion reports the type the kept bytes have, not the one asked for, so data
        // and type always belong together here.
        QCOMPARE(toGIF.type, ImageType::PNG);
        QVERIFY(toGIF.error->is(ImagingError::Domain, ImagingError::NoWriterError));
    }

    void transparencyInJPEG()
    {
        QImage transparent(4, 4, QImage::Format_ARGB32);
        // Qt::transparent is black with zero alpha. Dropping the alpha channel without painting
        // over white would turn the picture black.
        transparent.fill(Qt::transparent);
        auto jpeg = ImageDestination::encode(transparent, ImageType::JPEG);
        QVERIFY_OK(jpeg);
        auto decoded = ImageSource::decode(*jpeg);
        QVERIFY_OK(decoded);
        QVERIFY(qGray(decoded->image.pixel(2, 2)) > 240); // white paper, not black

        // The same image as PNG keeps its alpha channel, and both ways of reading the properties
        // must report it.
        auto png = ImageDestination::encode(transparent, ImageType::PNG);
        QVERIFY_OK(png);
        QVERIFY(ImageSource::decode(*png).value().properties.hasAlpha);
        QVERIFY(ImageSource::properties(*png).value().hasAlpha);
    }

    // The pasteboard layout is the bare picture; the file layout puts 512 zero bytes in front of
    // it.
    void pictLayouts_data()
    {
        QTest::addColumn<QByteArray>("pasteboard");
        QTest::addColumn<QByteArray>("file");
        QByteArray picture(300, '\0');
        // Fills the picture with a varied pattern so that shifted or lost bytes show up. The first
        // byte is 1, so the picture cannot be confused with a header, and the char cast wraps
        // values above one byte.
        for (int i = 0; i < picture.size(); ++i)
            picture[i] = char(i * 7 + 1);
        QTest::newRow("300 bytes") << picture << QByteArray(512, '\0') + picture;
        // A picture whose own first bytes are zero still gets its header.
        const QByteArray zeroStart = QByteArray(100, '\0') + "\x11\x01rest";
        // Only 100 zeros lead here, fewer than the 512 of a header, so they are picture data and
        // must survive the way back.
        QTest::newRow("picture starting with zeros") << zeroStart << QByteArray(512, '\0') + zeroStart;
        // Empty data stays empty in both directions: no header is made for a picture that does not
        // exist.
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    // Checks both directions and then applies each function to data already in its target layout,
    // which must come back unchanged. Callers need not know which layout they hold.
    void pictLayouts()
    {
        QFETCH(QByteArray, pasteboard);
        QFETCH(QByteArray, file);
        QCOMPARE(PICTData::fileRepresentation(pasteboard), file);
        QCOMPARE(PICTData::pasteboardRepresentation(file), pasteboard);
        // Never a second header, never a second removal.
        QCOMPARE(PICTData::fileRepresentation(file), file);
        QCOMPARE(PICTData::pasteboardRepresentation(pasteboard), pasteboard);
        QCOMPARE(PICTData::hasFileHeader(file), !file.isEmpty());
    }

    // An image without pixels and a type without a writer are told apart by code.
    void encodeErrors()
    {
        auto nullImage = ImageDestination::encode(QImage(), ImageType::PNG);
        QVERIFY(!nullImage);
        QVERIFY(nullImage.error().is(ImagingError::Domain, ImagingError::NoDataError));
        // Four ways to have no writer: a known type Qt does not handle here, one that is only
        // readable, an unknown identifier and an empty one. All give the same error.
        for (const QString& type :
             {ImageType::HEIC, ImageType::GIF, QStringLiteral("com.example.unknown"), QString()}) {
            auto written = ImageDestination::encode(twoColourImage(), type);
            QVERIFY(!written);
            QVERIFY(written.error().is(ImagingError::Domain, ImagingError::NoWriterError));
        }
    }
};

VARNOTH_TEST_MAIN(TestImaging)
#include "tst_imaging.moc"
