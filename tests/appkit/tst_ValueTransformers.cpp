/*
 * Checks the value transformers that turn stored preference values into strings, images, fonts and
 * unarchived values, and back again where reversal is allowed. Values go in and come out as
 * QVariant. An invalid QVariant means there is no result, while the boolean transformers raise
 * OGException for a value they cannot read as a boolean. Table-driven tests take their rows from
 * the function of the same name ending in _data, which Qt Test runs first. Two pieces of
 * process-wide state are touched: the registry of transformers by name, and the "images" search
 * path, which is put back after use.
 */
#include "appkit/transformers/OGBooleanToImageValueTransformer.h"
#include "appkit/transformers/OGBooleanToStringValueTransformer.h"
#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"
#include "appkit/transformers/OGUnarchiveFromKeyedDataValueTransformer.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/OGException.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

class tst_ValueTransformers : public QObject
{
    Q_OBJECT

private slots:
    void booleanTransformersReadValuesAsPreferencesDo_data();
    void booleanTransformersReadValuesAsPreferencesDo();
    void booleanTransformersRaiseForValuesWithoutBooleanReading_data();
    void booleanTransformersRaiseForValuesWithoutBooleanReading();
    void booleanToImageGivesTheImageOfEachSide();
    void fontTransformerIsRegisteredOnceUnderItsName();
    void fontTransformerReadsTheStoredForm_data();
    void fontTransformerReadsTheStoredForm();
    void fontTransformerRoundTripsAFont();
    void fontTransformerFallsBackForUnavailableFonts_data();
    void fontTransformerFallsBackForUnavailableFonts();
    void keyedDataTransformerRoundTripsArchives();
    void keyedDataTransformerGivesNothingForOtherValues();

private:
    // value(0) gives an empty string when no font is installed, where first() or an index would
    // assert. Tests that need a real family check for that and skip.
    QString availableFamily() const { return QFontDatabase::families().value(0); }
};

// Numbers are true unless zero, so 0.5 must not be truncated to an integer first. Words are
// matched without regard to case or surrounding spaces, and other text counts by its leading
// number: "12 apples" reads as 12 and so as true.
void tst_ValueTransformers::booleanTransformersReadValuesAsPreferencesDo_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("no value") << QVariant() << false;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("zero") << QVariant(0) << false;
    QTest::newRow("two") << QVariant(qint64(2)) << true;
    QTest::newRow("half") << QVariant(0.5) << true;
    QTest::newRow("YES") << QVariant(QStringLiteral("YES")) << true;
    QTest::newRow("true text") << QVariant(QStringLiteral(" True ")) << true;
    QTest::newRow("no text") << QVariant(QStringLiteral("no")) << false;
    QTest::newRow("false text") << QVariant(QStringLiteral("FALSE")) << false;
    QTest::newRow("leading number") << QVariant(QStringLiteral("12 apples")) << true;
    QTest::newRow("zero text") << QVariant(QStringLiteral("0")) << false;
}

void tst_ValueTransformers::booleanTransformersReadValuesAsPreferencesDo()
{
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    // The text for false comes first and the text for true second. Swapping them would still
    // compile, as both are strings; the row "zero" would then give "Running" instead of "Stopped".
    const auto strings = OGBooleanToStringValueTransformer::booleanToStringTransformerWithFalseString(
        QStringLiteral("Stopped"), QStringLiteral("Running"));
    QCOMPARE(strings->transformedValue(value).toString(), expected ? u"Running" : u"Stopped");
    QVERIFY(!strings->allowsReverseTransformation());
    QVERIFY(!strings->isEncrypted());
}

// The reason names the type of the value and not its content, so two different strings share one
// message. The byte array "1" is refused although the same character as a string would be a
// number.
void tst_ValueTransformers::booleanTransformersRaiseForValuesWithoutBooleanReading_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("word") << QVariant(QStringLiteral("maybe")) << u"Value (QString) does not respond to -boolValue."_qs;
    QTest::newRow("empty string") << QVariant(QString()) << u"Value (QString) does not respond to -boolValue."_qs;
    QTest::newRow("list") << QVariant(QVariantList{true}) << u"Value (QVariantList) does not respond to -boolValue."_qs;
    QTest::newRow("data") << QVariant(QByteArray("1")) << u"Value (QByteArray) does not respond to -boolValue."_qs;
}

void tst_ValueTransformers::booleanTransformersRaiseForValuesWithoutBooleanReading()
{
    QFETCH(QVariant, value);
    QFETCH(QString, reason);
    const OGBooleanToStringValueTransformer strings(QStringLiteral("off"), QStringLiteral("on"));
    // Braces are needed here: with parentheses, the two QIcon() arguments would make this line
    // declare a function instead of an object.
    const OGBooleanToImageValueTransformer images{QIcon(), QIcon()};
    // Both transformers must refuse a value in the same way, so one loop checks them through their
    // base class. The casts give the initializer list a single element type.
    for (const ui::ValueTransformer* transformer :
         {static_cast<const ui::ValueTransformer*>(&strings), static_cast<const ui::ValueTransformer*>(&images)}) {
        try {
            transformer->transformedValue(value);
            // Reached only when the call above returned normally. QFAIL leaves the test function,
            // so the second transformer is then not tried.
            QFAIL("no exception");
        } catch (const OGException& exception) {
            QCOMPARE(exception.name(), OGException::InternalInconsistencyException);
            QCOMPARE(exception.reason(), reason);
        }
    }
}

// Solid pixmaps make the two sides distinguishable by one pixel: the centre (4, 4) of an 8 by 8
// image. A missing value takes the false side, as it does for strings.
void tst_ValueTransformers::booleanToImageGivesTheImageOfEachSide()
{
    QPixmap red(8, 8), green(8, 8);
    red.fill(Qt::red);
    green.fill(Qt::green);
    const auto transformer =
        OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImage(QIcon(red), QIcon(green));
    const auto colourOf = [&](const QVariant& value) {
        const QIcon icon = transformer->transformedValue(value).value<QIcon>();
        return icon.pixmap(8, 8).toImage().pixelColor(4, 4);
    };
    QCOMPARE(colourOf(QVariant()), QColor(Qt::red));
    QCOMPARE(colourOf(false), QColor(Qt::red));
    QCOMPARE(colourOf(1), QColor(Qt::green));

    // By name, an image neither the theme nor our resources have is an empty icon, not a crash.
    const auto named = OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImageName(
        QStringLiteral("NoSuchImageStopped"), QStringLiteral("NoSuchImageRunning"));
    QVERIFY(named->transformedValue(true).value<QIcon>().pixmap(16, 16).isNull());

    // By name, the image is looked up when first shown, not when the
    // transformer is made (at start, while the theme is still being read):
    // one made before our folder of images is known shows that folder's.
    const auto later = OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImageName(
        QString(), QStringLiteral("LaterImageRunning"));
    QTemporaryDir images;
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(images.filePath(QStringLiteral("LaterImageRunning.png"))));
    // The search paths belong to the whole process, so the old list is kept here. It is restored
    // before the comparisons, since a failing QCOMPARE returns at once and would leave the folder
    // registered for later tests. The temporary folder itself lives until the end of the function,
    // so its file still exists when the pixmap is read.
    const QStringList searchPaths = QDir::searchPaths(QStringLiteral("images"));
    QDir::addSearchPath(QStringLiteral("images"), images.path());
    const QIcon running = later->transformedValue(true).value<QIcon>();
    QDir::setSearchPaths(QStringLiteral("images"), searchPaths);
    QCOMPARE(running.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
    // An empty name for the false side gives a null icon, even though the transformer has already
    // found an image for the other side.
    QVERIFY(later->transformedValue(false).value<QIcon>().isNull());
}

void tst_ValueTransformers::fontTransformerIsRegisteredOnceUnderItsName()
{
    const QString name = OGFontFromFontDescriptorDataValueTransformer::transformerName();
    QCOMPARE(name, u"OGFontFromFontDescriptorDataValueTransformer");
    OGFontFromFontDescriptorDataValueTransformer::registerTransformerName();
    const auto first = ui::ValueTransformer::valueTransformerForName(name);
    QVERIFY(std::dynamic_pointer_cast<OGFontFromFontDescriptorDataValueTransformer>(first));
    // A second registration must keep the existing instance. Comparing the shared pointers shows
    // this, where comparing types would not notice a replacement.
    OGFontFromFontDescriptorDataValueTransformer::registerTransformerName();
    QCOMPARE(ui::ValueTransformer::valueTransformerForName(name), first);

    OGUnarchiveFromKeyedDataValueTransformer::registerTransformerName();
    QVERIFY(std::dynamic_pointer_cast<OGUnarchiveFromKeyedDataValueTransformer>(
        ui::ValueTransformer::valueTransformerForName(u"OGUnarchiveFromKeyedDataValueTransformer"_qs)));
}

void tst_ValueTransformers::fontTransformerReadsTheStoredForm_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("points");
    // The short form is only family and size, such as "Family,15". It is accepted both as UTF-8
    // bytes and as a string; the full form from QFont::toString() carries more fields after the
    // size.
    const QString shortForm = availableFamily() + QStringLiteral(",15");
    QTest::newRow("short form as data") << QVariant(shortForm.toUtf8()) << 15.0;
    QTest::newRow("short form as string") << QVariant(shortForm) << 15.0;
    QFont font(availableFamily());
    font.setPointSizeF(9.5);
    QTest::newRow("full form") << QVariant(font.toString().toUtf8()) << 9.5;
}

void tst_ValueTransformers::fontTransformerReadsTheStoredForm()
{
    QFETCH(QVariant, value);
    QFETCH(double, points);
    // The rows are built even without fonts, with an empty family, so the check has to come here,
    // before anything is compared.
    if (availableFamily().isEmpty())
        QSKIP_MISSING_TOOL("no fonts installed");
    const OGFontFromFontDescriptorDataValueTransformer transformer;
    const QVariant result = transformer.transformedValue(value);
    QCOMPARE(result.typeId(), QMetaType::QFont);
    QCOMPARE(result.value<QFont>().family(), availableFamily());
    QCOMPARE(result.value<QFont>().pointSizeF(), points);
}

void tst_ValueTransformers::fontTransformerRoundTripsAFont()
{
    if (availableFamily().isEmpty())
        QSKIP_MISSING_TOOL("no fonts installed");
    const OGFontFromFontDescriptorDataValueTransformer transformer;
    QVERIFY(transformer.allowsReverseTransformation());
    QFont font(availableFamily());
    font.setPointSizeF(13);
    font.setBold(true);
    // The size and the bold flag differ from a default font, so a field lost on the way would show
    // in the comparison of the two fonts below.
    const QVariant stored = transformer.reverseTransformedValue(font);
    QCOMPARE(stored.typeId(), QMetaType::QByteArray);
    // The stored form is what the note's default font reads: "Family,points,...".
    QVERIFY(stored.toByteArray().startsWith((availableFamily() + QStringLiteral(",13,")).toUtf8()));
    QCOMPARE(transformer.transformedValue(stored).value<QFont>(), font);

    // Reversal takes only a QFont. Text that already looks like a stored font is refused and not
    // passed through.
    QVERIFY(!transformer.reverseTransformedValue(QStringLiteral("Georgia,12")).isValid());
    QVERIFY(!transformer.reverseTransformedValue(QVariant()).isValid());
}

// The flag separates two kinds of failure. Text or bytes that name no usable font get the
// fallback; a value of another type, even a QFont, gives no result whether a fallback is set or
// not.
void tst_ValueTransformers::fontTransformerFallsBackForUnavailableFonts_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("unavailable family") << QVariant(QByteArray("No Such Family Anywhere,12")) << true;
    QTest::newRow("not a font description") << QVariant(QByteArray("\x01\x02garbage")) << true;
    QTest::newRow("size that is no number") << QVariant(QStringLiteral("Sans,big")) << true;
    QTest::newRow("number") << QVariant(12) << false;
    QTest::newRow("font itself") << QVariant(QFont()) << false;
    QTest::newRow("no value") << QVariant() << false;
}

void tst_ValueTransformers::fontTransformerFallsBackForUnavailableFonts()
{
    QFETCH(QVariant, value);
    QFETCH(bool, fallsBack);
    OGFontFromFontDescriptorDataValueTransformer transformer;
    // Without a fallback each row gives an invalid value, so this must run before
    // setFallbackFont().
    QVERIFY(!transformer.transformedValue(value).isValid());
    QFont fallback(availableFamily());
    // 11 points differs from the 12 asked for in the first row, so a result that merely kept the
    // requested size would not pass for the fallback.
    fallback.setPointSize(11);
    transformer.setFallbackFont(fallback);
    const QVariant result = transformer.transformedValue(value);
    if (fallsBack)
        QCOMPARE(result.value<QFont>(), fallback);
    else
        QVERIFY(!result.isValid());
}

void tst_ValueTransformers::keyedDataTransformerRoundTripsArchives()
{
    const OGUnarchiveFromKeyedDataValueTransformer transformer;
    QVERIFY(transformer.allowsReverseTransformation());
    // A list nested in a map checks that containers survive the archive as well as plain values.
    const QVariantMap value{{QStringLiteral("name"), QStringLiteral("Inbox")},
                            {QStringLiteral("counts"), QVariantList{qint64(1), qint64(2)}}};
    const QVariant archived = transformer.reverseTransformedValue(value);
    QCOMPARE(archived.typeId(), QMetaType::QByteArray);
    // The archive is the platform's own: the shared reader gives back the same value.
    QCOMPARE(KeyedArchive::unarchive(archived.toByteArray()).value(), QVariant(value));
    QCOMPARE(transformer.transformedValue(archived), QVariant(value));
}

void tst_ValueTransformers::keyedDataTransformerGivesNothingForOtherValues()
{
    const OGUnarchiveFromKeyedDataValueTransformer transformer;
    QVERIFY(!transformer.transformedValue(QStringLiteral("not data")).isValid());
    // These bytes start with the header of a binary property list but have no valid body, so
    // recognising the header is not enough: a failed parse must also end in an invalid value, not
    // an exception.
    QVERIFY(!transformer.transformedValue(QByteArray("bplist00 but truncated")).isValid());
    QVERIFY(!transformer.transformedValue(QVariant()).isValid());
    QVERIFY(!transformer.reverseTransformedValue(QVariant()).isValid());
}

VARNOTH_TEST_MAIN(tst_ValueTransformers)
#include "tst_ValueTransformers.moc"
