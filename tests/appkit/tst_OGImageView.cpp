/*
 * Puts OGImageView through zooming, layout, drawing, preferences, menus, copying and printing, and
 * judges it by sizes, scale factors and pixels. Pixels, resolution and orientation give a display
 * size, the scale factor multiplies it, and inside a scroll area the view resizes itself to the
 * result, but not below the viewport. Zooming by command needs such a scroll area, which
 * ScrolledView supplies; other tests make a bare view and size it by hand where the size counts.
 * init empties the stored preferences and turns animation off before each test function, so a test
 * that needs another setting stores it first.
 */
#include "appkit/views/OGImageView.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageType.h"
#include "platform/ui/Actions.h"
#include "platform/ui/PrintOperation.h"
#include "platform/ui/ValidatedItem.h"
#include "support/ExternalProcess.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(ImageProperties)

namespace {

// A view in a scroll area whose viewport is `clip` large, as the image
// editor holds it.
struct ScrolledView
{
    explicit ScrolledView(QSize clip = {1000, 750})
    {
        // Without a frame the viewport is exactly clip while no scroll bars show, which the fit
        // factors in the tests count on: 750 / 3000 = 0.25 would not come out with a border.
        area.setFrameShape(QFrame::NoFrame);
        // The area takes ownership of the view and deletes it; the pointer kept here is for the
        // tests' use. The view exists by now because member initialisers run before this body.
        area.setWidget(view);
        area.resize(clip);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
    }
    QScrollArea area;
    OGImageView* view = new OGImageView;
};

QImage filled(int width, int height, QColor colour = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Something worth looking at in a screenshot: a gradient with a grid.
QImage picture(int width, int height)
{
    // width / 8 and height / 6 below are whole-number steps, so the picture must be at least 8 by
    // 6: with less a step becomes 0 and its loop does not end.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(230, 170, 60));
    painter.fillRect(image.rect(), gradient);
    // Pen width grows with the picture, so the grid survives shrinking: 4000 pixels give a 10 wide
    // line, still 2.5 at a scale of 0.25.
    painter.setPen(QPen(Qt::white, width / 400.0));
    for (int x = 0; x < width; x += width / 8)
        painter.drawLine(x, 0, x, height);
    for (int y = 0; y < height; y += height / 6)
        painter.drawLine(0, y, width, y);
    painter.setBrush(QColor(200, 40, 40));
    painter.drawEllipse(QPointF(width / 2.0, height / 2.0), width / 6.0, width / 6.0);
    return image;
}

ImageProperties withDPI(double width, double height)
{
    ImageProperties properties;
    properties.dpiWidth = width;
    properties.dpiHeight = height;
    return properties;
}

// Quadrants red, blue / green, white: every turn and mirror shows apart.
QImage quadrants()
{
    // Twice as wide as high, so a quarter turn shows in the size as well as in the colours.
    QImage image(32, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y,
                           y < 8 ? (x < 16 ? qRgb(255, 0, 0) : qRgb(0, 0, 255))
                                 : (x < 16 ? qRgb(0, 255, 0) : qRgb(255, 255, 255)));
    return image;
}

// JPEG changes colours a little, so a pixel is given the name of the closest quadrant colour by
// summed channel differences. (250, 8, 3) is 5 + 8 + 3 = 16 from red and 250 + 8 + 252 = 510 from
// blue, hence R.
QChar nearestQuadrantColour(QRgb pixel)
{
    const QList<std::pair<QChar, QRgb>> colours{
        {u'R', qRgb(255, 0, 0)}, {u'B', qRgb(0, 0, 255)}, {u'G', qRgb(0, 255, 0)}, {u'W', qRgb(255, 255, 255)}};
    QChar best;
    int bestDistance = INT_MAX;
    for (const auto& [name, colour] : colours) {
        const int distance = qAbs(qRed(pixel) - qRed(colour)) + qAbs(qGreen(pixel) - qGreen(colour))
                             + qAbs(qBlue(pixel) - qBlue(colour));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

// Plays the owner of a view: counts change messages, adds a pasteboard type of its own and edits
// or refuses the context menu. contextMenu switches offerMenu between two events.
class RecordingDelegate : public OGImageViewDelegate
{
public:
    void imageViewImageDidChangeNotification(OGImageView*) override { ++changes; }
    // public.png is a type the view offers already; naming it again lets copyOffersTheImageTypes
    // show that it is listed once.
    QStringList imageViewWritablePasteboardTypes(OGImageView*) override { return {"public.png", "com.example.note"}; }
    bool imageViewWriteDataToPasteboard(OGImageView*, QMimeData* mimeData, const QString& type) override
    {
        mimeData->setData(type, "written by the delegate");
        return true;
    }
    std::optional<QMenu*> imageViewMenuForEvent(OGImageView*, QMenu* menu, const QContextMenuEvent*) override
    {
        // This optional holds a null pointer and is not an empty one. contextMenu uses it as the
        // delegate's answer that no menu is to appear.
        if (!offerMenu)
            return nullptr;
        // In an empty menu value(0) is null, and insertAction then appends. The menu is the
        // action's parent and deletes it.
        menu->insertAction(menu->actions().value(0), new QAction(QStringLiteral("Open in Viewer"), menu));
        return menu;
    }
    int changes = 0;
    bool offerMenu = true;
};

} // namespace

class OGImageViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        for (const QString& key : defaults.persistentKeys())
            defaults.removeObject(key);
        // Zoom factors are checked as they land; one test turns animation on.
        defaults.setBool(OGImageView::AnimatedZoomsUserDefaultsKey, false);
    }

    void zoomSteps_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QList<double>>("factors");
        QTest::addColumn<bool>("canZoomIn");
        QTest::addColumn<bool>("canZoomOut");
        // One step is a factor of 1.41421, a little under the root of 2, so two steps give 1.99999
        // and not 2.
        QTest::newRow("in three times") << 1.0 << "in in in" << QList<double>{1.41421, 1.99999, 2.82841} << true
                                        << true;
        QTest::newRow("in to the limit") << 16.0 << "in" << QList<double>{20.0} << false << true;
        // 0.12 / 1.41421 would be 0.085, and 16 * 1.41421 in the row before would be 22.6; the
        // limits of 0.1 and 20 hold them.
        QTest::newRow("out to the limit") << 0.12 << "out" << QList<double>{0.1} << true << false;
        QTest::newRow("out and in") << 2.0 << "out in" << QList<double>{1.41421, 2.0} << true << true;
    }
    void zoomSteps()
    {
        QFETCH(double, start);
        QFETCH(QString, actions);
        QFETCH(QList<double>, factors);
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setImage(filled(400, 300));
        view->setScaleFactor(start);
        const QStringList steps = actions.split(QLatin1Char(' '));
        for (int i = 0; i < steps.size(); ++i) {
            QVERIFY(view->performAction(steps[i] == QLatin1String("in") ? "zoomIn" : "zoomOut", nullptr));
            QVERIFY2(qAbs(view->scaleFactor() - factors[i]) < 1e-5,
                     qPrintable(QString::number(view->scaleFactor(), 'f', 6)));
        }
        QTEST(view->canZoomIn(), "canZoomIn");
        QTEST(view->canZoomOut(), "canZoomOut");
        // The frame follows the zoom: scrolled image, never smaller than the clip.
        const QSizeF display = view->displaySize(view->scaleFactor());
        // Three steps in make 400 x 300 into 1131.4 x 848.5, rounded up to 1132 x 849. At 0.1 the
        // image is 40 x 30 and the viewport's size is taken instead.
        QCOMPARE(view->size(), QSize(std::ceil(display.width()), std::ceil(display.height()))
                                   .expandedTo(scrolled.area.viewport()->size()));
    }

    void zoomValidation_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("actualSize");
        QTest::addColumn<bool>("fit");
        // 400 x 300 in 1000 x 750 fits at 2.5.
        QTest::newRow("1.005 is actual size") << 1.005 << false << true;
        QTest::newRow("1.02 is not") << 1.02 << true << true;
        QTest::newRow("at the fit factor") << 2.5 << true << false;
        // 2.49 is 0.4% short of the fit factor and 1.005 is 0.5% over actual size: both count as
        // being there, so the command is disabled. 1.02 is 2% off and leaves it enabled.
        QTest::newRow("within 1% of it") << 2.49 << true << false;
    }
    void zoomValidation()
    {
        QFETCH(double, factor);
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setImage(filled(400, 300));
        view->setScaleFactor(factor);

        // Two answers are joined: the return value says whether the view knows the action,
        // item.enabled whether it can run now. enabled starts false, so a view that left it alone
        // would not pass as enabled.
        const auto enabled = [view](const char* action) {
            ui::ValidatedItem item;
            item.action = QString::fromLatin1(action);
            item.enabled = false;
            return view->validateItem(item) && item.enabled;
        };
        QTEST(enabled("zoomToActualSize"), "actualSize");
        QTEST(enabled("zoomToFit"), "fit");
        QVERIFY(enabled("copy"));
        QVERIFY(enabled("toggleAutoscales"));

        // Without user scaling, or outside a scroll view, nothing zooms.
        view->setAllowsUserScaling(false);
        QVERIFY(!enabled("zoomIn") && !enabled("toggleAutoscales") && !enabled("zoomToFit"));
        view->setAllowsUserScaling(true);
        OGImageView loose;
        loose.setImage(filled(400, 300));
        QVERIFY(!loose.canZoom());
        QVERIFY(loose.canCopy());
        ui::ValidatedItem other;
        other.action = QStringLiteral("markAsFlagged");
        QVERIFY(!view->validateItem(other));
    }

    void autoscaling_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<double>("factor");
        // The factor is the smaller of 1000 / width and 750 / height, with 1 as its ceiling. 200 x
        // 100 would fit at 5 but stays at 1; 300 x 1500 gives 3.33 and 0.5, and the height
        // decides.
        QTest::newRow("large image shrinks") << QSize(4000, 3000) << 0.25;
        QTest::newRow("small image keeps its size") << QSize(200, 100) << 1.0;
        QTest::newRow("tall image fits its height") << QSize(300, 1500) << 0.5;
    }
    void autoscaling()
    {
        QFETCH(QSize, pixels);
        QFETCH(double, factor);
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setAutoscales(true);
        view->setImage(filled(pixels.width(), pixels.height()));
        QCOMPARE(view->scaleFactor(), factor);
        QCOMPARE(view->size(), QSize(1000, 750));
        // The clip view grows: the image follows while it still needs shrinking.
        scrolled.area.resize(2000, 1500);
        // Twice the viewport means twice the factor up to 1: 0.25 becomes 0.5, 0.5 becomes 1, and
        // 1 stays.
        QCOMPARE(view->scaleFactor(), std::min(1.0, factor * 2));
        QCOMPARE(view->size(), QSize(2000, 1500));
    }

    void zoomToFitLeavesAutoscaling()
    {
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setAutoscales(true);
        view->setImage(filled(200, 100));
        QVERIFY(view->performAction("zoomToFit", nullptr));
        // Unlike autoscaling, an explicit fit enlarges: 1000 / 200 = 5 and 750 / 100 = 7.5, of
        // which the smaller is used. Autoscaling has to go off, or it would pull the factor back
        // to 1.
        QCOMPARE(view->scaleFactor(), 5.0);
        QVERIFY(!view->autoscales());
        QVERIFY(!view->canZoomToFit());
    }

    // The view's own frame grows with a zoomed-in image; fitting must still
    // fit the visible space.
    void zoomToFitFromZoomedIn()
    {
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setImage(filled(4000, 3000));
        view->setScaleFactor(2.0);
        QVERIFY(view->canZoomToFit());
        view->zoomToFit();
        // At 2.0 the view is 8000 x 6000 and scroll bars may narrow the viewport. The fit is
        // reckoned for the full 1000 x 750, since the bars are gone once the image fits.
        QCOMPARE(view->scaleFactor(), 0.25);
        QCOMPARE(view->size(), QSize(1000, 750));
    }

    void zoomKeepsTheCentre()
    {
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setImage(filled(4000, 3000));
        QScrollBar* horizontal = scrolled.area.horizontalScrollBar();
        QScrollBar* vertical = scrolled.area.verticalScrollBar();
        horizontal->setValue(1000);
        vertical->setValue(800);
        const QSize visible = scrolled.area.viewport()->size();
        // The image point in the middle of the viewport, at a scale of 1. Doubling the scale
        // doubles its coordinates, and taking off half the viewport gives the new scroll value: in
        // a viewport 1000 wide, 1500 becomes 3000 and the bar stands at 2500.
        const QPointF centre(1000 + visible.width() / 2.0, 800 + visible.height() / 2.0);
        view->setScaleFactor(2.0);
        QCOMPARE(horizontal->value(), qRound(centre.x() * 2 - visible.width() / 2.0));
        QCOMPARE(vertical->value(), qRound(centre.y() * 2 - visible.height() / 2.0));
    }

    void resolution_data()
    {
        QTest::addColumn<bool>("respect");
        QTest::addColumn<ImageProperties>("properties");
        QTest::addColumn<QSizeF>("display");
        // Respected, the display size is pixels times 72 / dpi: 400 x 200 at 144 is 200 x 100.
        QTest::newRow("144 dpi respected") << true << withDPI(144, 144) << QSizeF(200, 100);
        QTest::newRow("144 dpi ignored") << false << withDPI(144, 144) << QSizeF(400, 200);
        QTest::newRow("72 x 144 ignored") << false << withDPI(72, 144) << QSizeF(400, 100);
        // Ignoring the resolution still keeps the pixels' shape. The axis with the higher figure
        // shrinks by the ratio of the two, here the width by 72 / 144, and the other keeps its
        // pixel count.
        QTest::newRow("144 x 72 ignored") << false << withDPI(144, 72) << QSizeF(200, 200);
        QTest::newRow("72 x 144 respected") << true << withDPI(72, 144) << QSizeF(400, 100);
        QTest::newRow("no resolution") << true << withDPI(0, 0) << QSizeF(400, 200);
    }
    void resolution()
    {
        QFETCH(bool, respect);
        QFETCH(ImageProperties, properties);
        UserDefaults::standardUserDefaults().setBool(OGImageView::RespectDPIUserDefaultsKey, respect);
        OGImageView view;
        view.resize(800, 600);
        view.setImage(filled(400, 200), properties);
        QTEST(view.displaySize(1.0), "display");
        const QSizeF display = view.displaySize(1.0);
        QCOMPARE(view.imageRect(),
                 QRectF(QPointF(std::round((800 - display.width()) / 2), std::round((600 - display.height()) / 2)),
                        display));
    }

    // JPEG files with each EXIF orientation show upright: the corners of the
    // drawing are those of the picture turned as the orientation says.
    void orientation_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QString>("corners"); // top left, top right, bottom left, bottom right
        QTest::newRow("1 upright") << 1 << "RBGW";
        QTest::newRow("2 mirrored") << 2 << "BRWG";
        QTest::newRow("3 half turn") << 3 << "WGBR";
        QTest::newRow("4 mirrored upside down") << 4 << "GWRB";
        QTest::newRow("5 transposed") << 5 << "RGBW";
        // Stored are R B over G W. Turned clockwise, the left column read from the bottom becomes
        // the top row, G R, and the right column the lower one, W B.
        QTest::newRow("6 quarter turn clockwise") << 6 << "GRWB";
        QTest::newRow("7 transversed") << 7 << "WBGR";
        QTest::newRow("8 quarter turn counter-clockwise") << 8 << "BWRG";
    }
    void orientation()
    {
        QFETCH(int, orientation);
        QFETCH(QString, corners);
        // A resolution recorded in the JPEG could change the display size, which is to depend on
        // orientation alone here.
        UserDefaults::standardUserDefaults().setBool(OGImageView::RespectDPIUserDefaultsKey, false);
        OGImageView view;
        view.setImageWithData(jpegWithOrientation(quadrants(), orientation), ImageType::JPEG);
        QVERIFY(view.hasImage());
        QCOMPARE(view.imageProperties().orientation, orientation);
        const QSize display = view.displaySize(1.0).toSize();
        QCOMPARE(display, orientation <= 4 ? QSize(32, 16) : QSize(16, 32));

        // There is no scroll area to size the view, so scale and size are set together and the
        // image fills the view. At 10 to a pixel, samples 5 in from the edges lie inside the
        // corner pixels: for a picture 32 x 16, x is 5 or 315 and y is 5 or 155.
        view.setScaleFactor(10);
        view.resize(display * 10);
        const QImage drawn = view.grab().toImage();
        const int right = display.width() * 10 - 5, bottom = display.height() * 10 - 5;
        const QString seen =
            QString(nearestQuadrantColour(drawn.pixel(5, 5))) + nearestQuadrantColour(drawn.pixel(right, 5))
            + nearestQuadrantColour(drawn.pixel(5, bottom)) + nearestQuadrantColour(drawn.pixel(right, bottom));
        QCOMPARE(seen, corners);
    }

    void orientationOutOfRange_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSizeF>("display");
        QTest::newRow("6 turns") << 6 << QSizeF(300, 400);
        QTest::newRow("0 is upright") << 0 << QSizeF(400, 300);
        QTest::newRow("9 is upright") << 9 << QSizeF(400, 300);
        QTest::newRow("-3 is upright") << -3 << QSizeF(400, 300);
    }
    void orientationOutOfRange()
    {
        QFETCH(int, orientation);
        ImageProperties properties;
        // Set by hand and not read from a file, so the view itself has to treat figures outside 1
        // to 8 as upright.
        properties.orientation = orientation;
        OGImageView view;
        view.setImage(filled(400, 300), properties);
        QTEST(view.displaySize(1.0), "display");
    }

    void dragThumbnail_data()
    {
        QTest::addColumn<QVariant>("preference");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QSize>("thumbnail");
        QTest::addColumn<double>("scale");
        QTest::newRow("default") << QVariant() << QSize(1000, 500) << QSize(256, 128) << 0.256;
        // Limits of 1000 and 10 are not accepted and the default of 256 applies: 256 / 1000 =
        // 0.256, which makes 500 into 128. A limit of 100 is accepted and bounds the longer side,
        // the height in that row.
        QTest::newRow("too large a limit") << QVariant(1000.0) << QSize(1000, 500) << QSize(256, 128) << 0.256;
        QTest::newRow("too small a limit") << QVariant(10.0) << QSize(1000, 500) << QSize(256, 128) << 0.256;
        QTest::newRow("a limit of 100") << QVariant(100.0) << QSize(500, 1000) << QSize(50, 100) << 0.1;
        QTest::newRow("small image") << QVariant() << QSize(100, 80) << QSize(100, 80) << 1.0;
    }
    void dragThumbnail()
    {
        QFETCH(QVariant, preference);
        QFETCH(QSize, pixels);
        UserDefaults::standardUserDefaults().setObject(OGImageView::DragThumbnailSizeUserDefaultsKey, preference);
        OGImageView view;
        // White and opaque, so the transparency measured at the end comes from dragThumbnail.
        view.setImage(filled(pixels.width(), pixels.height(), Qt::white));
        double scale = 0;
        const QImage thumbnail = view.dragThumbnail(&scale);
        QTEST(thumbnail.size(), "thumbnail");
        QTEST(scale, "scale");
        // Translucent, so that what lies under the drag shows through.
        const QColor centre = thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2);
        QVERIFY2(qAbs(centre.alphaF() - 0.65) < 0.01, qPrintable(QString::number(centre.alphaF())));
    }

    void imageChangeNotifications()
    {
        OGImageView view;
        RecordingDelegate delegate;
        view.setDelegate(&delegate);
        int posted = 0;
        const auto observation = NotificationCenter::defaultCenter().addObserver(
            OGImageView::ImageDidChangeNotification, &view, [&](const Notification&) { ++posted; });
        const QImage image = filled(40, 30);
        // Four calls make three changes: the repeated one passes in silence, and new properties
        // alone count as a change. Delegate and notification centre must agree on the number.
        view.setImage(image, withDPI(144, 144));
        view.setImage(image, withDPI(144, 144)); // the same: nothing
        QCOMPARE(posted, 1);
        view.setImage(image, withDPI(72, 72)); // new properties
        QCOMPARE(posted, 2);
        view.setImage(filled(40, 30)); // a new image
        QCOMPARE(posted, 3);
        QCOMPARE(delegate.changes, 3);
    }

    // Bad input shows why and keeps nothing of the image before.
    void errors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        const QByteArray png = writtenByQt(filled(20, 20), "png");
        // The bytes are a good PNG in this row and the next: a refused type gives error 1 even
        // though the data would decode.
        QTest::newRow("unknown type") << png << "com.example.no-such-image" << 1 << "Unsupported Image Type";
        QTest::newRow("PDF") << png << ImageType::PDF << 1 << "Unsupported Image Type";
        // 60 bytes keep the PNG signature and header but not the end of the file, so the type is
        // fine and decoding fails.
        QTest::newRow("damaged") << png.left(60) << ImageType::PNG << 2 << "Cannot Decode Image";
        QTest::newRow("not an image") << QByteArray("plain words") << QString() << 2 << "Cannot Decode Image";
        // Empty data is treated as no image and not as a bad one, so there is no error and no
        // text.
        QTest::newRow("no data") << QByteArray() << ImageType::PNG << 0 << "";
        QTest::newRow("good") << png << ImageType::PNG << 0 << "";
    }
    void errors()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, type);
        QFETCH(int, error);
        QFETCH(QString, text);
        OGImageView view;
        view.resize(300, 200);
        // An image is in place first, so that anything left of it after a failure would be
        // noticed.
        view.setImage(filled(10, 10));
        view.setImageWithData(data, type);
        QCOMPARE(int(view.imageError()), error);
        const bool shown = QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("good");
        QCOMPARE(view.hasImage(), shown);
        QCOMPARE(view.imageContentType(), shown ? type : QString());
        if (!text.isEmpty()) {
            // The text is drawn in light letters across the middle.
            const QImage drawn = view.grab().toImage();
            bool light = false;
            // Row 100 is the middle of the 200 high view. The scan ends at the first light pixel.
            for (int x = 0; x < drawn.width() && !light; ++x)
                light = qGray(drawn.pixel(x, 100)) > 200;
            QVERIFY(light);
            if (error == 1)
                Screenshot::write(&view, QStringLiteral("imageview-unsupported"));
        }
        // A good image after a bad one clears the error.
        view.setImage(filled(10, 10, Qt::red));
        QCOMPARE(int(view.imageError()), 0);
    }

    void imageFromFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("turned.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpegWithOrientation(quadrants(), 8));
        file.close();
        OGImageView view;
        view.setImageWithURL(path);
        QVERIFY(view.hasImage());
        QCOMPARE(view.imageProperties().orientation, 8);
        const QSizeF display = view.displaySize(1.0);
        // 32 x 16 turned is 16 x 32. The ratio is checked, not the size, because a resolution in
        // the file may scale both sides.
        QCOMPARE(display.height(), 2 * display.width()); // turned a quarter
        // A file that is not there shows nothing, and says nothing either.
        view.setImageWithURL(folder.filePath("missing.png"));
        QVERIFY(!view.hasImage());
        QCOMPARE(int(view.imageError()), 0);
    }

    void displayOptionsAutosave()
    {
        const QString key = OGImageView::DisplayOptionsKeyFormat.arg(QStringLiteral("OGImageArchiveViewer"));
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // Stored before the counter is connected, so it is not counted. The unknown entry must do
        // no harm on loading and is gone from the dictionary after the next save.
        defaults.setObject(key, QVariantMap{{"autoscales", true}, {"unknown", 3}});
        int writes = 0;
        // Connected for this function only: its counter lives on its stack.
        QObject counting;
        connect(&defaults, &UserDefaults::valueChanged, &counting,
                [&](const QString& changed) { writes += changed == key; });

        OGImageView view;
        view.setAutosaveName(QStringLiteral("OGImageArchiveViewer"));
        QVERIFY(view.autoscales()); // loaded, not saved again
        QCoreApplication::processEvents();
        QCOMPARE(writes, 0);

        // Three toggles from true end at false, so there is something to save, and the three
        // requests must fold into one write.
        view.toggleAutoscales();
        view.toggleAutoscales();
        view.toggleAutoscales();
        QCOMPARE(writes, 0); // a turn later, once
        QCoreApplication::processEvents();
        QCOMPARE(writes, 1);
        QCOMPARE(defaults.dictionaryForKey(key), (QVariantMap{{"autoscales", false}}));

        // Without a name nothing is kept.
        OGImageView unnamed;
        unnamed.setAutoscales(true);
        // Taking the name away ends the saving for this view; the count must stay at 1 although
        // autoscales changes again.
        view.setAutosaveName(QString());
        view.setAutoscales(true);
        QCoreApplication::processEvents();
        QCOMPARE(writes, 1);
        QVERIFY(!defaults.persistentKeys().contains(OGImageView::DisplayOptionsKeyFormat.arg(QString())));

        // Something else stored under the key is ignored.
        defaults.setObject(OGImageView::DisplayOptionsKeyFormat.arg("Broken"), QStringLiteral("autoscales"));
        OGImageView broken;
        broken.setAutosaveName(QStringLiteral("Broken"));
        QVERIFY(!broken.autoscales());
    }

    void preferenceChanges()
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setBool(OGImageView::RespectDPIUserDefaultsKey, true);
        OGImageView first;
        OGImageView second;
        second.setImage(filled(400, 200), withDPI(144, 144));
        QCOMPARE(second.displaySize(1.0), QSizeF(200, 100));
        int posted = 0;
        auto observation = NotificationCenter::defaultCenter().addObserver(
            OGImageView::UserDefaultsChangedNotification, nullptr, [&](const Notification&) { ++posted; });

        // The zoom preference alone is read at the next change of the DPI one.
        defaults.setBool(OGImageView::AnimatedZoomsUserDefaultsKey, true);
        QCOMPARE(posted, 0);
        QVERIFY(!first.animatesZooms());

        defaults.setBool(OGImageView::RespectDPIUserDefaultsKey, false);
        // One posting for the change, not one for each view, though both views take up the new
        // settings.
        QCOMPARE(posted, 1);
        for (OGImageView* view : {&first, &second}) {
            QVERIFY(!view->respectsDPI());
            QVERIFY(view->animatesZooms());
        }
        QCOMPARE(second.displaySize(1.0), QSizeF(400, 200));
        observation.reset();
    }

    void animatedZoom()
    {
        // Stored before the view is made because a living view does not take up this preference on
        // its own, as preferenceChanges shows.
        UserDefaults::standardUserDefaults().setBool(OGImageView::AnimatedZoomsUserDefaultsKey, true);
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        QVERIFY(view->animatesZooms());
        view->setAutoscales(true);
        view->setImage(filled(400, 300));
        QList<double> steps;
        // Connected after the image is set, so the steps checked below belong to the zoom alone.
        connect(view, &OGImageView::scaleFactorChanged, this, [&](double factor) { steps << factor; });
        view->zoomIn();
        QVERIFY(!view->autoscales());
        QVERIFY(view->isZoomAnimationRunning());
        QTRY_VERIFY(!view->isZoomAnimationRunning());
        QVERIFY(qAbs(view->scaleFactor() - 1.41421) < 1e-9);
        QVERIFY(steps.size() >= 2); // seen on the way, not in one jump
        QVERIFY(std::is_sorted(steps.begin(), steps.end()));

        // A new image stops a zoom under way.
        view->zoomIn();
        QVERIFY(view->isZoomAnimationRunning());
        view->setImage(filled(400, 300));
        QVERIFY(!view->isZoomAnimationRunning());
        // So does turning autoscaling on.
        view->zoomOut();
        view->setAutoscales(true);
        QVERIFY(!view->isZoomAnimationRunning());
        // Autoscaling sets the factor for 400 x 300 straight to 1, wherever the stopped zoom had
        // got to.
        QCOMPARE(view->scaleFactor(), 1.0);
    }

    void fastScalingWhileResizing()
    {
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setImage(filled(400, 300));
        QTRY_VERIFY(!view->usesFastScaling()); // at rest after the first layout
        view->setScaleFactor(2.0);
        QVERIFY(view->usesFastScaling());
        view->setScaleFactor(3.0);
        // Scroll bars appearing resize no window: still at rest after the next layout.
        view->setScaleFactor(0.5);
        QCoreApplication::processEvents();
        QVERIFY(!view->usesFastScaling());
        // Resizing the window switches to fast scaling again; coming to rest may need more than
        // one turn of events, so the last check waits.
        scrolled.area.resize(900, 700);
        QVERIFY(view->usesFastScaling());
        QTRY_VERIFY(!view->usesFastScaling());
    }

    void keysScroll()
    {
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setImage(filled(4000, 3000));
        QScrollBar* horizontal = scrolled.area.horizontalScrollBar();
        QScrollBar* vertical = scrolled.area.verticalScrollBar();
        // Read with the scroll bars in place, since they can take height from the viewport. One
        // page key moves by this much, and 3000 rows leave room for two pages.
        const int page = scrolled.area.viewport()->height();
        QTest::keyClick(view, Qt::Key_PageDown);
        QCOMPARE(vertical->value(), page);
        QTest::keyClick(view, Qt::Key_PageDown);
        QCOMPARE(vertical->value(), 2 * page);
        QTest::keyClick(view, Qt::Key_PageUp);
        QCOMPARE(vertical->value(), page);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(vertical->value(), vertical->maximum());
        QCOMPARE(horizontal->value(), horizontal->maximum());
        QTest::keyClick(view, Qt::Key_Home);
        QCOMPARE(vertical->value(), 0);
        QCOMPARE(horizontal->value(), 0);
        QCOMPARE(view->focusPolicy(), Qt::StrongFocus);
    }

    void contextMenu()
    {
        OGImageView view;
        std::unique_ptr<QMenu> menu(view.createContextMenu());
        QStringList titles, actions;
        for (QAction* action : menu->actions()) {
            titles << action->text();
            actions << ui::actionName(action);
        }
        QCOMPARE(titles,
                 (QStringList{"Actual Size", "Zoom to Fit", "Zoom In", "Zoom Out", "", "Automatically Resize"}));
        QCOMPARE(actions, (QStringList{"zoomToActualSize", "zoomToFit", "zoomIn", "zoomOut", "", "toggleAutoscales"}));
        QVERIFY(menu->actions().last()->isCheckable());
        for (QAction* action : menu->actions())
            QVERIFY(action->shortcut().isEmpty());

        // The delegate has the last word.
        ScrolledView scrolled;
        RecordingDelegate delegate;
        scrolled.view->setDelegate(&delegate);
        scrolled.view->setImage(filled(40, 40));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), scrolled.view->mapToGlobal(QPoint(10, 10)));
        // sendEvent has to come back while the menu is open, so the view must pop it up without
        // waiting for a choice; otherwise the test would hang here.
        QApplication::sendEvent(scrolled.view, &event);
        auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(shown);
        // Shown, it has its mnemonics.
        QCOMPARE(shown->actions().first()->text(), QStringLiteral("&Open in Viewer"));
        // Closed before the second event, so a popup found afterwards could come from that event
        // alone.
        shown->close();
        delegate.offerMenu = false;
        QApplication::sendEvent(scrolled.view, &event);
        QVERIFY(!QApplication::activePopupWidget());
    }

    // What is copied is what it says it is, by a tool that knows the formats.
    void copyOffersTheImageTypes()
    {
        if (!toolInstalled("file"))
            QSKIP_MISSING_TOOL("file is not installed");
        OGImageView view;
        RecordingDelegate delegate;
        view.setDelegate(&delegate);
        // Without an image there is nothing to offer, and the delegate's types are left out too.
        QVERIFY(view.writablePasteboardTypes().isEmpty());
        view.setImageWithData(jpegWithOrientation(quadrants(), 6), ImageType::JPEG);
        QCOMPARE(view.writablePasteboardTypes(),
                 (QStringList{ImageType::PNG, ImageType::JPEG, QStringLiteral("com.example.note")}));
        QVERIFY(view.performAction("copy", nullptr));
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QCOMPARE(copied->data("com.example.note"), QByteArray("written by the delegate"));

        QTemporaryDir folder;
        const QList<std::pair<QString, QString>> formats{{"image/png", "image/png"}, {"image/jpeg", "image/jpeg"}};
        for (const auto& [format, mimeType] : formats) {
            // A slash would name a folder, so image/png is saved as image-png. The name has no
            // suffix, which leaves the tool to judge by content.
            const QString path = folder.filePath(QString(format).replace('/', '-'));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(copied->data(format));
            file.close();
            const ProcessResult result = runProcess("file", {"-b", "--mime-type", path});
            QVERIFY2(result.ok(), result.report().constData());
            QCOMPARE(QString::fromUtf8(result.out).trimmed(), mimeType);
        }
        // The PNG, which records no orientation, is written turned upright.
        const QImage png = QImage::fromData(copied->data("image/png"), "png");
        QCOMPARE(png.size(), QSize(16, 32));
        QCOMPARE(nearestQuadrantColour(png.pixel(1, 1)), QChar(u'G'));
    }

    void printsOnePage_data()
    {
        QTest::addColumn<double>("scaling");
        QTest::newRow("full size") << 1.0;
        QTest::newRow("half size") << 0.5;
        // A factor of 0 would divide the printable area by zero.
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -2.0;
    }
    void printsOnePage()
    {
        QFETCH(double, scaling);
        if (!toolInstalled("pdfinfo") || !toolInstalled("pdfimages"))
            QSKIP_MISSING_TOOL("poppler-utils are not installed");
        QTemporaryDir folder;
        const QString path = folder.filePath("image.pdf");
        ui::PrintOperation::Options options;
        options.margins = QMarginsF(36, 36, 36, 36);

        OGImageView view; // made to print: no parent
        view.setImage(picture(640, 480));
        QPageLayout layout;
        // The page layout is at hand while printing is under way, so it is copied out for the
        // checks below.
        QVERIFY(ui::PrintOperation::printToPdf(path, options, [&](const ui::PrintTarget& target, double) {
            layout = target.pageLayout();
            return view.print(target, scaling);
        }));
        // Zero and negative factors count as 1. Half size needs a view twice as large: 500 points
        // of printable width give a view 1000 wide.
        const double effective = scaling > 0 ? scaling : 1.0;
        const QSizeF printable = layout.paintRect(QPageLayout::Point).size() / effective;
        QCOMPARE(view.size(), QSize(int(printable.width()), int(printable.height())));
        // Printing turns autoscaling on, so a large image is shrunk to the page while a small one
        // is not enlarged.
        QVERIFY(view.autoscales());
        QVERIFY(view.scaleFactor() <= 1.0 && view.scaleFactor() > 0.1);

        const ProcessResult info = runProcess("pdfinfo", {path});
        QVERIFY2(info.ok(), info.report().constData());
        QVERIFY2(QString::fromUtf8(info.out).contains(
                     QRegularExpression("^Pages:\\s+1$", QRegularExpression::MultilineOption)),
                 info.out.constData());
        const ProcessResult images = runProcess("pdfimages", {"-list", path});
        QVERIFY2(images.ok(), images.report().constData());
        // page num type width height ...: one image of the picture's pixels.
        const QStringList rows = QString::fromUtf8(images.out).split('\n', Qt::SkipEmptyParts).mid(2);
        QCOMPARE(rows.size(), 1);
        const QStringList columns = rows.first().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        // Width and height are the picture's own pixels, so it went into the file whole and was
        // not drawn at the view's scale first.
        QCOMPARE(columns.value(3), QStringLiteral("640"));
        QCOMPARE(columns.value(4), QStringLiteral("480"));
    }

    void screenshots()
    {
        ScrolledView scrolled;
        OGImageView* view = scrolled.view;
        view->setAutoscales(true);
        view->setImage(picture(4000, 3000));
        QCOMPARE(view->scaleFactor(), 0.25);
        Screenshot::write(&scrolled.area, QStringLiteral("imageview-fitted"));
        view->zoomIn();
        view->zoomIn();
        QVERIFY(qAbs(view->scaleFactor() - 0.5) < 1e-4);
        Screenshot::write(&scrolled.area, QStringLiteral("imageview-zoomed"));
        // The smallest factor: 4000 x 3000 becomes 400 x 300, less than the viewport.
        view->setScaleFactor(0.1);
        // The scroll bars go at the next layout, and the view takes their room.
        QTRY_COMPARE(view->size(), QSize(1000, 750));
        Screenshot::write(&scrolled.area, QStringLiteral("imageview-small"));
    }
};

VARNOTH_TEST_MAIN(OGImageViewTest)
#include "tst_OGImageView.moc"
