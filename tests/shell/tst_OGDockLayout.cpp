// The Drop Dock's frame as a function of the screens, its preferences and
// the number of collections it lists.
#include "platform/core/UserDefaults.h"
#include "shell/OGDockLayout.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// A 1920 × 1080 screen with a 30-point panel at the top and a 40-point one at
// the bottom.
const OGDockScreen MainScreen{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1010)};
// The expected frames below are spelled with this constant, and parameters() passes the same value
// on, so changing it also changes the literal 170 in frame(), which is 20 + 150.
constexpr int Tab = 20;

// Fills in everything but the position, the count and the leave-room flag with fixed values, so a
// case differs from its neighbours in those three alone. The margin and minimum height give the
// 108-point minimum panel, and the width plus the tab gives the 170-point open one.
OGDockLayoutParameters parameters(int position, qsizetype count, bool leaveRoom = false)
{
    OGDockLayoutParameters p;
    p.position = position;
    p.dockWidth = 150;
    p.tabWidth = Tab;
    p.marginWidth = 4;
    p.minimumHeight = 100;
    p.collectionsCount = count;
    p.leaveRoomForAppleDock = leaveRoom;
    return p;
}

} // namespace

// Drives the layout functions with made-up screens and plain values, without a window. The _data
// methods supply rows to the tests of the same name, which fetch the columns by name and type; a
// renamed or retyped column has to change in both places.
class tst_OGDockLayout : public QObject
{
    Q_OBJECT

private slots:
    void frame_data();
    void frame();
    void unknownPositionLaysOutAtRightMiddle_data();
    void unknownPositionLaysOutAtRightMiddle();
    void panelNeverPassesTheAvailableHeight();
    void widthAndOpacityBounds();
    void removingTheRightScreenMovesTheDock();
    void hotRectLiesAgainstTheEdge();
    void preferenceThatIsNoNumberCountsAsUnset_data();
    void preferenceThatIsNoNumberCountsAsUnset();
    void preferenceReadFromTheStoredDefaults();
};

void tst_OGDockLayout::frame_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("leaveRoom");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rowHeight");

    using namespace OGDockPositions;
    // One collection: the tab's minimum height decides (2 × 4 + 100); forty:
    // 34-point rows would need 1368 points, so the rows shrink to 18 (728).
    QTest::newRow("left top, 1") << LeftTop << 1 << false << 0 << 108 << 34;
    // Centred on the whole screen: (1080 − 108) / 2 = 486.
    QTest::newRow("left middle, 1") << LeftMiddle << 1 << false << 486 << 108 << 34;
    // Flush with the bottom of the whole screen, over the lower panel: 1080 − 108 = 972.
    QTest::newRow("left bottom, 1") << LeftBottom << 1 << false << 972 << 108 << 34;
    QTest::newRow("right top, 1") << RightTop << 1 << false << 0 << 108 << 34;
    QTest::newRow("right middle, 1") << RightMiddle << 1 << false << 486 << 108 << 34;
    QTest::newRow("right bottom, 1") << RightBottom << 1 << false << 972 << 108 << 34;
    QTest::newRow("left top, 40") << LeftTop << 40 << false << 0 << 728 << 18;
    // The taller panel is centred the same way: (1080 − 728) / 2 = 176, and at the bottom it
    // starts at 1080 − 728 = 352.
    QTest::newRow("left middle, 40") << LeftMiddle << 40 << false << 176 << 728 << 18;
    QTest::newRow("left bottom, 40") << LeftBottom << 40 << false << 352 << 728 << 18;
    QTest::newRow("right top, 40") << RightTop << 40 << false << 0 << 728 << 18;
    QTest::newRow("right middle, 40") << RightMiddle << 40 << false << 176 << 728 << 18;
    QTest::newRow("right bottom, 40") << RightBottom << 40 << false << 352 << 728 << 18;
    // Leaving room: top and bottom keep to the available frame; the middle
    // stays centred on the screen.
    QTest::newRow("left top, 1, room") << LeftTop << 1 << true << 30 << 108 << 34;
    // Centring in the available frame would give 30 + (1010 − 108) / 2 = 481, so the 486 here
    // tells the two rules apart.
    QTest::newRow("left middle, 1, room") << LeftMiddle << 1 << true << 486 << 108 << 34;
    // The available frame ends at 30 + 1010 = 1040, so the bottom panel starts at 1040 − 108 =
    // 932.
    QTest::newRow("left bottom, 1, room") << LeftBottom << 1 << true << 932 << 108 << 34;
    QTest::newRow("right top, 1, room") << RightTop << 1 << true << 30 << 108 << 34;
    QTest::newRow("right middle, 1, room") << RightMiddle << 1 << true << 486 << 108 << 34;
    QTest::newRow("right bottom, 1, room") << RightBottom << 1 << true << 932 << 108 << 34;
    QTest::newRow("left top, 40, room") << LeftTop << 40 << true << 30 << 728 << 18;
    QTest::newRow("left middle, 40, room") << LeftMiddle << 40 << true << 176 << 728 << 18;
    // With the tall panel the same lower limit gives 1040 − 728 = 312.
    QTest::newRow("left bottom, 40, room") << LeftBottom << 40 << true << 312 << 728 << 18;
    QTest::newRow("right top, 40, room") << RightTop << 40 << true << 30 << 728 << 18;
    QTest::newRow("right middle, 40, room") << RightMiddle << 40 << true << 176 << 728 << 18;
    QTest::newRow("right bottom, 40, room") << RightBottom << 40 << true << 312 << 728 << 18;
}

void tst_OGDockLayout::frame()
{
    QFETCH(int, position);
    QFETCH(int, count);
    QFETCH(bool, leaveRoom);
    QFETCH(int, y);
    QFETCH(int, height);
    QFETCH(int, rowHeight);

    // A bit test against the mask is enough here because the rows of frame_data() use known
    // positions alone. For an unknown value such as 3 it would not tell the side, as the next test
    // shows.
    const bool left = position & OGDockPositions::LeftMask;
    // Both states are laid out from equal parameters, so the comparisons below show that opening
    // changes the width and x but neither y, the height nor the row height.
    const OGDockFrame open = dockWindowFrameForOpenState(true, {MainScreen}, parameters(position, count, leaveRoom));
    const OGDockFrame closed = dockWindowFrameForOpenState(false, {MainScreen}, parameters(position, count, leaveRoom));

    // Open: the tab and the list; closed: only the tab, against the edge.
    QCOMPARE(open.frame, QRect(left ? -1 : 1920 - 170, y, 170, height));
    // On the left the frame begins at −1, one point beyond the screen, whether open or closed. On
    // the right the closed tab begins at 1920 − 20 = 1900 and ends exactly at the screen's edge.
    QCOMPARE(closed.frame, QRect(left ? -1 : 1920 - Tab, y, Tab, height));
    QCOMPARE(open.rowHeight, rowHeight);
    QCOMPARE(closed.rowHeight, rowHeight);
    QCOMPARE(open.screenIndex, 0);
}

void tst_OGDockLayout::unknownPositionLaysOutAtRightMiddle_data()
{
    QTest::addColumn<int>("position");
    // Each row breaks the one-bit rule in its own way: no bit, two position bits at once, a bit
    // between the left and the right group, a bit far above both, and a negative number, which has
    // many high bits set.
    QTest::newRow("zero") << 0;
    QTest::newRow("two bits") << 3;
    QTest::newRow("unused bit") << 8;
    QTest::newRow("large") << (1 << 20);
    QTest::newRow("negative") << -32;
}

void tst_OGDockLayout::unknownPositionLaysOutAtRightMiddle()
{
    QFETCH(int, position);
    QVERIFY(!isKnownDockPosition(position));
    // Three collections keep the case ordinary; the comparison is with the frame of a real right
    // middle dock rather than with literals, so it holds for whatever that layout is. The check
    // for emptiness keeps two empty frames from passing as equal.
    for (const bool open : {false, true}) {
        const OGDockFrame unknown = dockWindowFrameForOpenState(open, {MainScreen}, parameters(position, 3));
        const OGDockFrame rightMiddle =
            dockWindowFrameForOpenState(open, {MainScreen}, parameters(OGDockPositions::RightMiddle, 3));
        QCOMPARE(unknown.frame, rightMiddle.frame);
        QVERIFY(!unknown.frame.isEmpty());
    }
    // The hot rectangle must fall back as the frame does. If it tested the raw bits, a value such
    // as 3 could put it at the left edge while the dock stands at the right.
    QCOMPARE(dockHotRect({MainScreen}, position, Tab), QRect(1900, 0, Tab, 1080));
}

void tst_OGDockLayout::panelNeverPassesTheAvailableHeight()
{
    // Sixty 18-point rows (1088) are more than the 1010 available: the panel
    // takes the available height and no more. Leaving room in the middle
    // keeps clear of the larger inset on both sides (1080 − 2 × 40).
    const OGDockFrame top = dockWindowFrameForOpenState(true, {MainScreen}, parameters(OGDockPositions::RightTop, 60));
    QCOMPARE(top.frame.height(), 1010);
    QCOMPARE(top.rowHeight, 18);
    const OGDockFrame middle =
        dockWindowFrameForOpenState(true, {MainScreen}, parameters(OGDockPositions::LeftMiddle, 60, true));
    // With room left, the middle panel starts at 40 although the upper inset is 30: taking the
    // larger inset on both sides keeps it centred on the screen, as 40 + 1000 + 40 = 1080.
    QCOMPARE(middle.frame, QRect(-1, 40, 170, 1000));
    // No collections, one, and far more than fit: the height stays between the 108-point minimum
    // and the 1010 available. The count goes into the failure message because the loop has no data
    // row to name it.
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(100), qsizetype(100000)}) {
        const OGDockFrame frame =
            dockWindowFrameForOpenState(true, {MainScreen}, parameters(OGDockPositions::LeftBottom, count));
        QVERIFY2(frame.frame.height() <= MainScreen.availableFrame.height(), qPrintable(QString::number(count)));
        QVERIFY(frame.frame.height() >= 108);
    }
}

void tst_OGDockLayout::widthAndOpacityBounds()
{
    OGDockLayoutParameters narrow = parameters(OGDockPositions::RightTop, 1);
    narrow.dockWidth = 20;
    // A width of 20 is raised to 54 before the tab is added, so the open panel is 54 + 20 = 74
    // wide.
    QCOMPARE(dockWindowFrameForOpenState(true, {MainScreen}, narrow).frame, QRect(1920 - 74, 0, 74, 108));
    QCOMPARE(clampedDockWidth(20), 54.0);
    QCOMPARE(clampedDockWidth(1e12), OGDockMaximumWidth);
    // NaN compares false with both bounds, so plain clamping could let it through; it yields the
    // default width of 150 instead.
    QCOMPARE(clampedDockWidth(std::numeric_limits<double>::quiet_NaN()), 150.0);

    // Opacity is 1 − transparency, held between 0.1 and 1: full transparency would give 0 and is
    // raised to 0.1, and −3 ends at 1. Infinity is not clamped but replaced, giving the 0.8 that a
    // transparency of 0.2 gives.
    QCOMPARE(dockOpacityForTransparency(1.0), 0.1);
    QCOMPARE(dockOpacityForTransparency(0.2), 0.8);
    QCOMPARE(dockOpacityForTransparency(-3), 1.0);
    QCOMPARE(dockOpacityForTransparency(std::numeric_limits<double>::infinity()), 0.8);
}

void tst_OGDockLayout::removingTheRightScreenMovesTheDock()
{
    // The second screen adjoins the first at x = 1920, is lower, and has no panels, so its
    // available frame equals its whole frame.
    const OGDockScreen second{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)};
    const OGDockFrame both =
        dockWindowFrameForOpenState(false, {MainScreen, second}, parameters(OGDockPositions::RightMiddle, 1));
    QCOMPARE(both.screenIndex, 1);
    // The right edge of the pair is 1920 + 1280 = 3200, and the middle is that of the second
    // screen: 1024 / 2 − 54 = 458, not the 486 of the first.
    QCOMPARE(both.frame, QRect(3200 - Tab, 512 - 54, Tab, 108));
    const OGDockFrame left =
        dockWindowFrameForOpenState(false, {MainScreen, second}, parameters(OGDockPositions::LeftMiddle, 1));
    QCOMPARE(left.screenIndex, 0);

    // The same preferences with one screen fewer give a frame on the remaining one. The layout
    // keeps no memory of the screen used before; it depends on the list it is handed.
    const OGDockFrame one =
        dockWindowFrameForOpenState(false, {MainScreen}, parameters(OGDockPositions::RightMiddle, 1));
    QCOMPARE(one.screenIndex, 0);
    QCOMPARE(one.frame, QRect(1920 - Tab, 486, Tab, 108));

    // Without screens there is nowhere to put it.
    const OGDockFrame none = dockWindowFrameForOpenState(true, {}, parameters(OGDockPositions::RightMiddle, 1));
    QCOMPARE(none.screenIndex, -1);
    QVERIFY(none.frame.isEmpty());
}

void tst_OGDockLayout::hotRectLiesAgainstTheEdge()
{
    const OGDockScreen second{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)};
    // The rectangle runs the full height of the chosen screen, whatever the vertical position:
    // right bottom still starts at y = 0.
    QCOMPARE(dockHotRect({MainScreen, second}, OGDockPositions::RightBottom, 170), QRect(3200 - 170, 0, 170, 1024));
    // Here the left edge is 0, not the −1 of the window frame, and the top is 0 although the panel
    // inset is 30.
    QCOMPARE(dockHotRect({MainScreen, second}, OGDockPositions::LeftTop, Tab), QRect(0, 0, Tab, 1080));
    QVERIFY(dockHotRect({}, OGDockPositions::LeftTop, Tab).isEmpty());
}

void tst_OGDockLayout::preferenceThatIsNoNumberCountsAsUnset_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("registered");
    QTest::addColumn<double>("expected");
    // The rows go through the order of choice: a usable stored number wins, otherwise the
    // registered one, and if neither is a number the fallback of 150 that the test passes.
    QTest::newRow("number") << QVariant(180.0) << QVariant(150.0) << 180.0;
    QTest::newRow("integer") << QVariant(qint64(200)) << QVariant(150.0) << 200.0;
    // Text counts as a number when it reads as one once the spaces around it are dropped.
    QTest::newRow("number text") << QVariant(QStringLiteral(" 90 ")) << QVariant(150.0) << 90.0;
    QTest::newRow("word") << QVariant(QStringLiteral("wide")) << QVariant(160.0) << 160.0;
    QTest::newRow("empty text") << QVariant(QString()) << QVariant(160.0) << 160.0;
    QTest::newRow("list") << QVariant(QVariantList{1, 2}) << QVariant(160.0) << 160.0;
    // QVariant would turn true into 1.0 and report success, so a boolean has to be refused by its
    // type and not by a failed conversion.
    QTest::newRow("boolean") << QVariant(true) << QVariant(160.0) << 160.0;
    QTest::newRow("not a number") << QVariant(std::nan("")) << QVariant(160.0) << 160.0;
    QTest::newRow("unset") << QVariant() << QVariant(160.0) << 160.0;
    QTest::newRow("nothing usable") << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("y")) << 150.0;
}

void tst_OGDockLayout::preferenceThatIsNoNumberCountsAsUnset()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, registered);
    QFETCH(double, expected);
    QCOMPARE(dockNumberPreference(stored, registered, 150), expected);
}

void tst_OGDockLayout::preferenceReadFromTheStoredDefaults()
{
    // Declared before the defaults object, the directory is destroyed after it, so the folder is
    // still there for as long as the object lives.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    UserDefaults defaults(QStringLiteral("org.example.docktest"), dir.path());
    defaults.registerDefaults({{OGDockKeys::Width, 150.0}, {OGDockKeys::Transparency, 0.2}});
    defaults.setObject(OGDockKeys::Width, QStringLiteral("very wide"));
    defaults.setObject(OGDockKeys::Transparency, 0.5);
    // The stored text is passed over for the registered 150 and not for the fallback of 100; the
    // two differ so that the test can tell which one was used.
    QCOMPARE(dockNumberPreference(defaults, OGDockKeys::Width, 100), 150.0);
    QCOMPARE(dockNumberPreference(defaults, OGDockKeys::Transparency, 0.2), 0.5);
    // Position is neither stored nor registered here, so the fallback comes back, converted to a
    // double.
    QCOMPARE(dockNumberPreference(defaults, OGDockKeys::Position, 32), 32.0);
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGDockLayout)
#include "tst_OGDockLayout.moc"
