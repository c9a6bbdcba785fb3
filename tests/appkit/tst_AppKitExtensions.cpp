/*
 * Checks the free helpers for colours, gradients, rounded paths, fonts, splitters, screens, images
 * and attention requests, together with the drag detector and the discarding state of a
 * controller. QtTest calls the private slots; where a slot has a partner ending in _data, that
 * partner fills a table first and the test then runs once per row, reading its columns with
 * QFETCH. The tests share one member, the defaults services, which init() builds anew before each
 * run, so no test relies on the order of the others. The small helpers in the anonymous namespaces
 * turn paths into point lists, make mouse events and record what an editor sees while it is
 * discarded.
 */
#include "appkit/extensions/AnimationExtensions.h"
#include "appkit/extensions/ApplicationExtensions.h"
#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/DragDetector.h"
#include "appkit/extensions/FontExtensions.h"
#include "appkit/extensions/GradientExtensions.h"
#include "appkit/extensions/ImageExtensions.h"
#include "appkit/extensions/PainterPathExtensions.h"
#include "appkit/extensions/ScreenExtensions.h"
#include "appkit/extensions/SplitterExtensions.h"
#include "appkit/extensions/WidgetExtensions.h"
#include "model/OGLabel.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Controller.h"
#include "support/CoreServices.h"
#include "support/TestPrograms.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QtTest>

namespace {

// Lists the path's elements in drawing order. The control points of curves are elements too, so a
// point found in the list is not necessarily one the outline passes through.
QList<QPointF> pointsOf(const QPainterPath& path)
{
    QList<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points << QPointF(path.elementAt(i));
    return points;
}

// The one position serves as both the local and the global position, so a reader of either sees
// the same movement.
QMouseEvent mouseEvent(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    return QMouseEvent(type, position, position, button, buttons, Qt::NoModifier);
}

} // namespace

// A new test with data needs both slots declared here, the second named after the first plus
// _data, or QtTest will not pair them. As the Q_OBJECT class is declared in a .cpp, moc's output
// has to be included at the end.
class tst_AppKitExtensions : public QObject
{
    Q_OBJECT

    std::optional<DefaultsServices> m_defaults;

private slots:
    // QtTest calls this before each test function and again before each data row. emplace()
    // destroys the previous services before it constructs the new ones, so two sets never exist
    // together.
    void init() { m_defaults.emplace(); }

    void rgbaStringsAreTheLabelsForm();
    void backgroundStyleFollowsBrightness_data();
    void backgroundStyleFollowsBrightness();
    void gradientColorsAroundAMidpoint_data();
    void gradientColorsAroundAMidpoint();
    void paletteColors();

    void roundedRectRadiiStayInsideTheRectangle_data();
    void roundedRectRadiiStayInsideTheRectangle();
    void roundedRectCornerMask();
    void roundedRectAppendsOneSubpath();

    void cellHeightCoversAscenderAndDescender();
    void windowResizeAnimationTime_data();
    void windowResizeAnimationTime();
    void splitViewHelpers();
    void screenAtEdge_data();
    void screenAtEdge();

    void dragDetection_data();
    void dragDetection();
    void dragDetectionIgnoresOtherButtons();

    void imageScalingKeepsProportionsCentred();
    void imageTransformTouchesOnlyOpaquePixels();
    void iconRepresentationsAndPNG();

    void oneAttentionRequestIsSwallowed();
    void discardingEditingIsKnownInsideDiscardEditing();
};

void tst_AppKitExtensions::rgbaStringsAreTheLabelsForm()
{
    QCOMPARE(colorWithRGBAString(QStringLiteral("rgba(1,0,0,1)")), QColor(Qt::red));
    QCOMPARE(rgbaString(QColor(Qt::red)), u"rgba(1.000000,0.000000,0.000000,1.000000)");
    // Text that is empty, has three components instead of four, or holds a component that is not a
    // number yields no colour at all, rather than a partly filled one.
    QVERIFY(!colorWithRGBAString(QString()));
    QVERIFY(!colorWithRGBAString(QStringLiteral("rgba(1,0,0)")));
    QVERIFY(!colorWithRGBAString(QStringLiteral("rgba(1,0,zero,1)")));

    // One text form for labels and views: what one writes, the other reads.
    const QColor translucent = QColor::fromRgbF(0.25f, 0.5f, 0.75f, 0.5f);
    const auto label = OGLabel::colorWithRGBAString(rgbaString(translucent));
    QVERIFY(label);
    // QColor keeps 0.75 as 49151 of 65535, which is about 0.749996, so the label's value is
    // compared with a tolerance.
    QVERIFY(std::abs(label->blue - 0.75) < 1e-4);
    // Six decimals are finer than one 16-bit step, about 0.000015, so the trip through text gives
    // back the same stored components and can be compared exactly.
    QCOMPARE(colorWithRGBAString(OGLabel::rgbaString(*label)), translucent);
    // Other colour models are converted to RGB first.
    QCOMPARE(rgbaString(QColor::fromHsvF(0, 1, 1)), u"rgba(1.000000,0.000000,0.000000,1.000000)");
}

void tst_AppKitExtensions::backgroundStyleFollowsBrightness_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("dark");
    // The limit itself counts as dark: 0.6 is still dark, 0.61 no longer.
    QTest::newRow("grey 0.6") << QColor::fromRgbF(0.6f, 0.6f, 0.6f) << true;
    QTest::newRow("grey 0.61") << QColor::fromRgbF(0.61f, 0.61f, 0.61f) << false;
    // Within one per cent the components count as equal: the plain average.
    QTest::newRow("near grey") << QColor::fromRgbF(0.59f, 0.594f, 0.59f) << true;
    // The average is (0.6 + 0.604 + 0.6) / 3, about 0.6013 and just over the limit; the row before
    // has about 0.5913.
    QTest::newRow("near grey, lighter") << QColor::fromRgbF(0.6f, 0.604f, 0.6f) << false;
    // Otherwise weighted: green weighs most, blue least (the plain average
    // would call both of these the other way).
    QTest::newRow("yellow") << QColor::fromRgbF(0.7f, 0.7f, 0.2f) << false;
    // The plain averages would be (0.7 + 0.7 + 0.2) / 3 = 0.53 for the yellow, hence dark, and
    // (0.5 + 0.5 + 1) / 3 = 0.67 for this blue, hence not dark.
    QTest::newRow("blue") << QColor::fromRgbF(0.5f, 0.5f, 1.0f) << true;
    // An invalid QColor has zero components, which by brightness alone would be dark, so this row
    // pins down that it is handled apart from black.
    QTest::newRow("no colour") << QColor() << false;
}

void tst_AppKitExtensions::backgroundStyleFollowsBrightness()
{
    QFETCH(QColor, color);
    QFETCH(bool, dark);
    QCOMPARE(backgroundStyleForBackgroundColor(color) == BackgroundStyle::Dark, dark);
}

void tst_AppKitExtensions::gradientColorsAroundAMidpoint_data()
{
    QTest::addColumn<QColor>("midpoint");
    QTest::addColumn<double>("firstSaturation");
    QTest::addColumn<double>("firstBrightness");
    QTest::addColumn<double>("secondSaturation");
    QTest::addColumn<double>("secondBrightness");
    // The two colours lie 0.16 in saturation and 0.08 in brightness to either side of the
    // midpoint: the first is paler and brighter (0.34, 0.58), the second stronger and darker
    // (0.66, 0.42).
    QTest::newRow("middle") << QColor::fromHsvF(0.5f, 0.5f, 0.5f) << 0.34 << 0.58 << 0.66 << 0.42;
    // Near the top of a scale the midpoint moves down first, near the bottom up.
    QTest::newRow("white") << QColor::fromHsvF(0, 0, 1) << 0.0 << 1.0 << 0.0 << 0.84;
    // Brightness 0 has no room for 0.08 below it, so the midpoint becomes 0.08 and the pair 0.16
    // and 0. White mirrors this: 0.92 gives 1 and 0.84. Both have saturation 0, which stays 0.
    QTest::newRow("black") << QColor::fromHsvF(0, 0, 0) << 0.0 << 0.16 << 0.0 << 0.0;
    // 0.95 + 0.16 would pass 1, so the saturation midpoint moves down to 0.79, giving 0.63 and
    // 0.95.
    QTest::newRow("saturated") << QColor::fromHsvF(0.1f, 0.95f, 0.5f) << 0.63 << 0.58 << 0.95 << 0.42;
    // 0.1 - 0.16 would fall below 0, so the midpoint moves up to 0.26, giving 0.1 and 0.42.
    QTest::newRow("barely saturated") << QColor::fromHsvF(0.1f, 0.1f, 0.5f) << 0.1 << 0.58 << 0.42 << 0.42;
    // A saturation this close to zero is left alone in both colours; spreading it would tint a
    // grey.
    QTest::newRow("grey") << QColor::fromHsvF(0.1f, 0.005f, 0.5f) << 0.005 << 0.58 << 0.005 << 0.42;
}

void tst_AppKitExtensions::gradientColorsAroundAMidpoint()
{
    QFETCH(QColor, midpoint);
    QFETCH(double, firstSaturation);
    QFETCH(double, firstBrightness);
    QFETCH(double, secondSaturation);
    QFETCH(double, secondBrightness);
    const auto colors = colorsArrayForMidpointColor(midpoint);
    const double tolerance = 0.002;
    QVERIFY2(std::abs(colors[0].hsvSaturationF() - firstSaturation) < tolerance, qPrintable(colors[0].name()));
    QVERIFY2(std::abs(colors[0].valueF() - firstBrightness) < tolerance, qPrintable(colors[0].name()));
    QVERIFY2(std::abs(colors[1].hsvSaturationF() - secondSaturation) < tolerance, qPrintable(colors[1].name()));
    QVERIFY2(std::abs(colors[1].valueF() - secondBrightness) < tolerance, qPrintable(colors[1].name()));
    // Hue means nothing without saturation, so the white, black and grey rows, with saturations 0,
    // 0 and 0.005, skip this check.
    if (midpoint.hsvSaturationF() > 0.01)
        QVERIFY(std::abs(colors[0].hsvHueF() - midpoint.hsvHueF()) < tolerance);

    // The gradient must use the same pair in the same order, the paler and brighter colour at the
    // start point, with no further stops in between.
    const QLinearGradient gradient = gradientWithMidpointColor(midpoint, {0, 0}, {0, 20});
    QCOMPARE(gradient.stops().size(), 2);
    QCOMPARE(gradient.stops().first().second, colors[0]);
    QCOMPARE(gradient.stops().last().second, colors[1]);
}

void tst_AppKitExtensions::paletteColors()
{
    // Colours keep 16 bits a component.
    const auto near = [](const QColor& color, double red, double green, double blue) {
        // Rounding to 16 bits is off by at most half a step, about 0.000008, well inside 1e-4.
        // Full alpha is stored as 65535 of 65535, so it can be compared with exactly 1.
        return std::abs(color.redF() - red) < 1e-4 && std::abs(color.greenF() - green) < 1e-4
               && std::abs(color.blueF() - blue) < 1e-4 && color.alphaF() == 1;
    };
    QVERIFY(near(lightGrayBorderColor(), 0.745, 0.745, 0.745));
    QVERIFY(near(tokenBorderColor(), 0.574, 0.693, 0.907));
    QVERIFY(near(highLightedTokenFillColor(), 0.678, 0.77, 0.931));
    // These pairs are meant to stay equal: changing one colour of a pair means changing the other.
    QCOMPARE(pressedTokenBorderColor(), pressedTokenFillColor());
    QCOMPARE(encryptionBannerBackgroundColor(), quickInputAutofillControlsBackgroundColor());
}

void tst_AppKitExtensions::roundedRectRadiiStayInsideTheRectangle_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<qreal>("xRadius");
    QTest::addColumn<qreal>("yRadius");
    // Width and height limit differently. A radius of 20 in a width of 10 is cut to 5 for both
    // directions, although the height of 100 would have room for 20.
    QTest::newRow("tall: both radii half the width") << QRectF(0, 0, 10, 100) << 20.0 << 5.0 << 5.0;
    // Here only the y radius is cut, to 10 / 2 = 5; the x radius keeps its 20 because the width of
    // 100 allows up to 50.
    QTest::newRow("wide and short: y radius half the height") << QRectF(0, 0, 100, 10) << 20.0 << 20.0 << 5.0;
    QTest::newRow("room for the radius") << QRectF(10, 10, 60, 40) << 6.0 << 6.0 << 6.0;
}

void tst_AppKitExtensions::roundedRectRadiiStayInsideTheRectangle()
{
    QFETCH(QRectF, rect);
    QFETCH(qreal, radius);
    QFETCH(qreal, xRadius);
    QFETCH(qreal, yRadius);
    const QPainterPath path = roundedRectPath(rect, AllCorners, radius, radius);
    const QList<QPointF> points = pointsOf(path);
    // From the left edge up into the top-left corner, which ends on the top edge.
    QVERIFY(points.contains(QPointF(rect.left(), rect.top() + yRadius)));
    QVERIFY(points.contains(QPointF(rect.left() + xRadius, rect.top())));
    // The same radii must hold at the opposite corner: in the tall row, 10 wide and 100 high, the
    // right edge has a point at (10, 95).
    QVERIFY(points.contains(QPointF(rect.right(), rect.bottom() - yRadius)));
    const QRectF bounds = path.boundingRect();
    // boundingRect() measures the curves themselves, not their control points, so this checks what
    // is really drawn. The margin of 1e-9 only absorbs floating-point rounding.
    QVERIFY2(rect.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(bounds),
             qPrintable(QStringLiteral("drawn over %1,%2 %3x%4")
                            .arg(bounds.x())
                            .arg(bounds.y())
                            .arg(bounds.width())
                            .arg(bounds.height())));
}

void tst_AppKitExtensions::roundedRectCornerMask()
{
    // Mask 5: the bottom-left and top-right corners round, the others sharp.
    const QRectF rect(0, 0, 40, 20);
    const QList<QPointF> points = pointsOf(roundedRectPath(rect, BottomLeftCorner | TopRightCorner, 4, 4));
    QVERIFY(points.contains(rect.topLeft()));
    QVERIFY(points.contains(rect.bottomRight()));
    // A rounded corner leaves its corner point out of the path altogether; the outline touches the
    // two edges 4 away from it instead, as the next checks show.
    QVERIFY(!points.contains(rect.topRight()));
    QVERIFY(!points.contains(rect.bottomLeft()));
    QVERIFY(points.contains(QPointF(36, 0)) && points.contains(QPointF(40, 4)));
    QVERIFY(points.contains(QPointF(4, 20)) && points.contains(QPointF(0, 16)));

    // Clockwise on screen: the top-left corner, then the top-right one, ...
    QVERIFY(points.indexOf(rect.topLeft()) < points.indexOf(QPointF(36, 0)));
    // indexOf() gives -1 for an absent point, which would pass as the smaller side of these
    // comparisons. The contains() checks above rule that out, so they have to stay ahead of the
    // order checks.
    QVERIFY(points.indexOf(QPointF(40, 4)) < points.indexOf(rect.bottomRight()));

    // With an empty mask the radii of 4 have no effect and the result is a plain rectangle.
    const QList<QPointF> sharp = pointsOf(roundedRectPath(rect, 0, 4, 4));
    for (const QPointF& corner : {rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()})
        QVERIFY(sharp.contains(corner));
}

void tst_AppKitExtensions::roundedRectAppendsOneSubpath()
{
    // The path starts with an ellipse to show that appending keeps what is already there and adds
    // exactly one closed figure.
    QPainterPath path;
    path.addEllipse(QRectF(0, 0, 5, 5));
    const int before = path.toSubpathPolygons().size();
    appendRoundedRect(path, QRectF(10, 10, 30, 30), AllCorners, 5, 5);
    QCOMPARE(path.toSubpathPolygons().size(), before + 1);
    // A rectangle without width adds nothing, so the count stays where the previous call left it.
    appendRoundedRect(path, QRectF(10, 10, 0, 30), AllCorners, 5, 5);
    QCOMPARE(path.toSubpathPolygons().size(), before + 1);
    QVERIFY(roundedRectPath(QRectF(), AllCorners, 5, 5).isEmpty());
}

void tst_AppKitExtensions::cellHeightCoversAscenderAndDescender()
{
    QFont small, large;
    small.setPointSize(10);
    large.setPointSize(20);
    QVERIFY(cellHeight(small) > 0);
    QVERIFY(cellHeight(large) > cellHeight(small));
    // Font metrics differ between machines, so the test sets lower bounds and an order instead of
    // fixed heights.
    QVERIFY(cellHeight(small) >= QFontMetricsF(small).tightBoundingRect(QStringLiteral("A")).height());
}

void tst_AppKitExtensions::windowResizeAnimationTime_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("seconds");
    QTest::newRow("unset") << QVariant() << 0.2;
    // The upper limit is exclusive: 0.49 is used as stored, while 0.5 already falls back to 0.2,
    // as do negative and larger values.
    QTest::newRow("0.5") << QVariant(0.5) << 0.2;
    QTest::newRow("0.3") << QVariant(0.3) << 0.3;
    QTest::newRow("0.49") << QVariant(0.49) << 0.49;
    QTest::newRow("negative") << QVariant(-1.0) << 0.2;
    QTest::newRow("slow") << QVariant(2.0) << 0.2;
}

void tst_AppKitExtensions::windowResizeAnimationTime()
{
    QFETCH(QVariant, stored);
    QFETCH(double, seconds);
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("NSWindowResizeTime"), stored);
    // The leading :: is needed, since inside the class the plain name finds this test slot and not
    // the function under test.
    QCOMPARE(::windowResizeAnimationTime(), seconds);
    UserDefaults::standardUserDefaults().removeObject(QStringLiteral("NSWindowResizeTime"));
}

void tst_AppKitExtensions::splitViewHelpers()
{
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        QSplitter splitter(orientation);
        splitter.resize(400, 300);
        auto* first = new QWidget;
        auto* second = new QWidget;
        auto* inner = new QWidget(second);
        splitter.addWidget(first);
        splitter.addWidget(second);
        // QSplitter shares out the space left over in proportion to these sizes, so the panes do
        // not end up at 120 and 150. The checks below therefore read the real sizes back.
        splitter.setSizes({120, 150});
        splitter.show();
        // The panes get their final geometry only once the window is laid out and shown, so
        // nothing may be measured before this.
        QVERIFY(QTest::qWaitForWindowExposed(&splitter));
        // QRect's right() and bottom() name the last pixel inside, one less than the position
        // where the pane ends.
        const int firstEnd =
            orientation == Qt::Horizontal ? first->geometry().right() + 1 : first->geometry().bottom() + 1;
        QCOMPARE(positionOfDividerAtIndex(&splitter, 0), firstEnd);
        QCOMPARE(positionOfDividerAtIndex(&splitter, 0), splitter.sizes().at(0));
        // The second pane starts one handle further on.
        QCOMPARE(positionOfDividerAtIndex(&splitter, 1) - splitter.sizes().at(1), firstEnd + splitter.handleWidth());
        // Index 1 still works and gives the end of the last pane, though no divider follows it.
        // With two panes, 2 is out of range and gives -1.
        QCOMPARE(positionOfDividerAtIndex(&splitter, 2), -1);
        QCOMPARE(enclosingSplitView(inner), &splitter);
        QCOMPARE(enclosingSplitView(first), &splitter);
        // The search starts at the parent: inner is found through the second pane, but a splitter
        // does not enclose itself.
        QCOMPARE(enclosingSplitView(&splitter), nullptr);
    }
}

void tst_AppKitExtensions::screenAtEdge_data()
{
    QTest::addColumn<QList<QRect>>("frames");
    QTest::addColumn<int>("edge");
    QTest::addColumn<int>("index");
    // The second screen lies to the left of the first and 100 lower. It spans -1200 to 0 across
    // and 100 to 1000 down, so it wins left and bottom, while the first wins right (1000) and top
    // (0).
    const QList<QRect> sideBySide{QRect(0, 0, 1000, 800), QRect(-1200, 100, 1200, 900)};
    QTest::newRow("left") << sideBySide << 0 << 1;
    QTest::newRow("bottom: lowest on screen") << sideBySide << 1 << 1;
    QTest::newRow("right") << sideBySide << 2 << 0;
    QTest::newRow("top: highest on screen") << sideBySide << 3 << 0;
    const QList<QRect> stacked{QRect(0, 0, 1000, 800), QRect(0, 800, 1000, 800)};
    // Both left edges are at 0, so a later screen must be strictly further out to replace an
    // earlier one.
    QTest::newRow("ties keep the first") << stacked << 0 << 0;
    QTest::newRow("bottom of a stack") << stacked << 1 << 1;
    // The edges run 0 left, 1 bottom, 2 right, 3 top; a value outside that range still gives a
    // screen, here the first.
    QTest::newRow("other edge value") << sideBySide << 7 << 0;
    QTest::newRow("no screens") << QList<QRect>{} << 0 << -1;
}

// indexOfScreenAtEdge() takes plain rectangles, so layouts can be tested that the machine does not
// have. The second check goes through the real screens and must hold for every row, even for edge
// 7.
void tst_AppKitExtensions::screenAtEdge()
{
    QFETCH(QList<QRect>, frames);
    QFETCH(int, edge);
    QFETCH(int, index);
    QCOMPARE(indexOfScreenAtEdge(frames, edge), index);
    // The offscreen platform has one screen: it is at every edge.
    QCOMPARE(::screenAtEdge(edge), QGuiApplication::primaryScreen());
}

void tst_AppKitExtensions::dragDetection_data()
{
    QTest::addColumn<QList<QPointF>>("moves");
    QTest::addColumn<bool>("drags");
    QTest::addColumn<QPointF>("offset");
    // The limit is 4 along either axis, not the distance: (3, -3) is about 4.24 away and still no
    // drag.
    QTest::newRow("3 sideways and 3 up") << QList<QPointF>{{1, 0}, {3, -3}} << false << QPointF();
    // Movement counts from the press, not from the previous event; each of these two steps is only
    // 2 long.
    QTest::newRow("4 sideways") << QList<QPointF>{{2, 0}, {4, 0}} << true << QPointF(4, 0);
    QTest::newRow("4 up") << QList<QPointF>{{0, -4}} << true << QPointF(0, 4);
    // Offsets have y pointing up while Qt's positions have it pointing down, so a move of (-4, 1)
    // is reported as (-4, -1).
    QTest::newRow("4 left, 1 down") << QList<QPointF>{{-4, 1}} << true << QPointF(-4, -1);
    QTest::newRow("3.9 down") << QList<QPointF>{{0, 3.9}} << false << QPointF();
}

void tst_AppKitExtensions::dragDetection()
{
    QFETCH(QList<QPointF>, moves);
    QFETCH(bool, drags);
    QFETCH(QPointF, offset);
    const QPointF start(50, 50);
    DragDetector detector;
    const QMouseEvent press = mouseEvent(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(detector.mousePress(&press));
    DragDetector::Decision decision = DragDetector::Decision::Undecided;
    for (const QPointF& move : moves) {
        // In a move event the held button appears only in buttons; the button that caused the
        // event is none.
        const QMouseEvent event = mouseEvent(QEvent::MouseMove, start + move, Qt::NoButton, Qt::LeftButton);
        // The loop ends at the first decision, because a drag also ends the tracking and a later
        // move would no longer belong to it.
        decision = detector.mouseMove(&event);
        if (decision != DragDetector::Decision::Undecided)
            break;
    }
    if (drags) {
        QCOMPARE(decision, DragDetector::Decision::Drag);
        QCOMPARE(detector.offset(), offset);
        QVERIFY(!detector.isTracking());
    } else {
        QCOMPARE(decision, DragDetector::Decision::Undecided);
        const QMouseEvent release =
            mouseEvent(QEvent::MouseButtonRelease, start + moves.last(), Qt::LeftButton, Qt::NoButton);
        // A press that never went far enough becomes a click only on release; until then it stays
        // undecided.
        QCOMPARE(detector.mouseRelease(&release), DragDetector::Decision::Click);
    }
}

void tst_AppKitExtensions::dragDetectionIgnoresOtherButtons()
{
    DragDetector detector;
    const QMouseEvent right = mouseEvent(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);
    // A refused press starts no tracking, so the following move of 30 in both directions, far over
    // the limit, decides nothing.
    QVERIFY(!detector.mousePress(&right));
    const QMouseEvent far = mouseEvent(QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::RightButton);
    QCOMPARE(detector.mouseMove(&far), DragDetector::Decision::Undecided);
    // A move with the button already up decides nothing either.
    const QMouseEvent left = mouseEvent(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(detector.mousePress(&left));
    const QMouseEvent hover = mouseEvent(QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::NoButton);
    QCOMPARE(detector.mouseMove(&hover), DragDetector::Decision::Undecided);
    // The move without a button does not end the tracking either; the press remains pending.
    QVERIFY(detector.isTracking());
}

void tst_AppKitExtensions::imageScalingKeepsProportionsCentred()
{
    QImage wide(40, 20, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::red);
    const QImage scaled = imageByScalingToSize(wide, QSize(20, 20));
    QCOMPARE(scaled.size(), QSize(20, 20));
    // 20 x 10 drawn 5 points down: transparent margins above and below.
    QCOMPARE(scaled.pixelColor(10, 2).alpha(), 0);
    QCOMPARE(scaled.pixelColor(10, 17).alpha(), 0);
    QCOMPARE(scaled.pixelColor(10, 10), QColor(Qt::red));
    // Halving 40 x 20 gives 20 x 10, which fills rows 5 to 14 from the first column on, so there
    // is no margin at the sides.
    QCOMPARE(scaled.pixelColor(0, 6), QColor(Qt::red));
    QCOMPARE(imageByScalingToSize(wide, wide.size()), wide);
    // A null image or an empty target size gives a null image, so callers have to check for
    // isNull().
    QVERIFY(imageByScalingToSize(QImage(), QSize(20, 20)).isNull());
    QVERIFY(imageByScalingToSize(wide, QSize(0, 20)).isNull());
}

void tst_AppKitExtensions::imageTransformTouchesOnlyOpaquePixels()
{
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixelColor(0, 0, QColor(200, 0, 0));
    image.setPixelColor(1, 0, Qt::transparent);
    QCOMPARE(imageByApplyingTransform(image, 0), image);

    const QImage lighter = imageByApplyingTransform(image, LightenImage);
    // The source has no green at all, so only blending towards white can raise it; multiplying the
    // components would leave it at 0.
    QVERIFY(lighter.pixelColor(0, 0).green() > 100);
    QCOMPARE(lighter.pixelColor(0, 0).alpha(), 255);
    QCOMPARE(lighter.pixelColor(1, 0).alpha(), 0);

    const QImage darker = imageByApplyingTransform(image, DarkenImage);
    QVERIFY(darker.pixelColor(0, 0).red() < 120);
    // Darkening goes towards black: red falls from 200 to below 120 and an absent component stays
    // at 0.
    QCOMPARE(darker.pixelColor(0, 0).green(), 0);
    QCOMPARE(darker.pixelColor(1, 0).alpha(), 0);
}

void tst_AppKitExtensions::iconRepresentationsAndPNG()
{
    QIcon icon;
    QVERIFY(!smallestRepresentation(icon));
    QPixmap large(32, 32), small(16, 16), alsoSmall(16, 16);
    large.fill(Qt::blue);
    small.fill(Qt::green);
    alsoSmall.fill(Qt::red);
    icon.addPixmap(large);
    icon.addPixmap(small);
    // The larger pixmap was added first, so the answer depends on size and not on the order of
    // adding.
    QCOMPARE(smallestRepresentation(icon), QSize(16, 16));
    // An exact size is taken as it is, not scaled from a larger one.
    QCOMPARE(imageByScalingToSize(icon, QSize(16, 16)).pixelColor(8, 8), QColor(Qt::green));
    // No pixmap has this size, so it is scaled down from the 32 pixel one (blue) and not up from
    // the 16 pixel one (green).
    QCOMPARE(imageByScalingToSize(icon, QSize(24, 24)).pixelColor(12, 12), QColor(Qt::blue));

    const QByteArray png = pngData(large.toImage());
    // These eight bytes are the signature every PNG file starts with.
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(QImage::fromData(png, "PNG").pixelColor(3, 3), QColor(Qt::blue));
    QVERIFY(pngData(QImage()).isEmpty());
}

void tst_AppKitExtensions::oneAttentionRequestIsSwallowed()
{
    QWidget window;
    QVERIFY(!nextUserAttentionRequestIgnored());
    QVERIFY(requestUserAttention(&window) > 0);
    // The flag holds for one request: that request returns 0 and clears the flag, and the one
    // after it gets a positive number again.
    setNextUserAttentionRequestIgnored(true);
    QCOMPARE(requestUserAttention(&window), 0);
    QVERIFY(!nextUserAttentionRequestIgnored());
    const int next = requestUserAttention(&window);
    QVERIFY(next > 0);
    // Requests that go through are numbered one after the other, so two in a row differ by exactly
    // 1.
    QCOMPARE(requestUserAttention(&window), next + 1);
}

namespace {

// An edit that, when discarded, looks at its controller, and optionally
// discards the controller's editing again from inside.
class ProbeEditor : public objectstore::ContextEditor
{
public:
    // The probe keeps a reference, so the controller has to outlive it; the tests declare the
    // controller first for that reason.
    explicit ProbeEditor(ui::Controller& controller, bool nests) : m_controller(controller), m_nests(nests) {}
    bool commitEditing() override { return true; }
    void discardEditing() override
    {
        // Recorded before any nested call, so the outer call's entry comes first in the list.
        seenDuring << m_controller.isDiscardingEditing();
        if (m_nests && !m_nested) {
            // Set before the inner call, because that call comes back into this same method; set
            // afterwards, the probe would call itself without end.
            m_nested = true;
            m_controller.discardEditing();
            seenAfterInner = m_controller.isDiscardingEditing();
        }
    }
    QList<bool> seenDuring;
    // Stays empty unless the nested call has returned, which keeps "never nested" apart from
    // false.
    std::optional<bool> seenAfterInner;

private:
    ui::Controller& m_controller;
    bool m_nests;
    bool m_nested = false;
};

} // namespace

void tst_AppKitExtensions::discardingEditingIsKnownInsideDiscardEditing()
{
    ui::Controller controller, other;
    ProbeEditor plain(controller, false);
    controller.objectDidBeginEditing(&plain);
    QVERIFY(!controller.isDiscardingEditing());
    controller.discardEditing();
    // Exactly one entry, so one discard reaches the editor once, with the state already set when
    // it does.
    QCOMPARE(plain.seenDuring, QList<bool>{true});
    QVERIFY(!controller.isDiscardingEditing());
    QVERIFY(!other.isDiscardingEditing());

    // Discarding again from inside: the inner call's end ends the state.
    ui::Controller nesting;
    ProbeEditor nested(nesting, true);
    nesting.objectDidBeginEditing(&nested);
    nesting.discardEditing();
    // The outer call records true, then the inner one does, before either has ended.
    QCOMPARE(nested.seenDuring, (QList<bool>{true, true}));
    // An empty optional does not equal false, so this also proves that the nested branch ran. The
    // state is a plain on or off and not a depth count: after an inner discard, the rest of the
    // outer one sees it as off.
    QCOMPARE(nested.seenAfterInner, false);
    QVERIFY(!nesting.isDiscardingEditing());
}

VARNOTH_TEST_MAIN(tst_AppKitExtensions)
#include "tst_AppKitExtensions.moc"
