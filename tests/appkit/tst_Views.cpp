/*
 * Qt Test cases that build real widgets, mostly show them, send them mouse and key events, and
 * then check their state, their geometry and the pixels of a grabbed image. A slot whose name ends
 * in _data fills a table, and the slot of the same name without that ending runs once for each row
 * of it. The stack tests share a fixture: a data source that keeps its row widgets, and a window
 * that puts a stack inside a scroll view. Changes to that source show only after the stack is told
 * to reload. Expected log lines are registered before the step that writes them, since a
 * registered message that does not come fails the test. The last slot sets up typical arrangements
 * and hands them to Screenshot::write.
 */
#include "appkit/controls/OGActionButton.h"
#include "appkit/controls/OGActionButtonDelegate.h"
#include "appkit/controls/OGComboBox.h"
#include "appkit/views/OGColorBackgroundView.h"
#include "appkit/views/OGGlassView.h"
#include "appkit/views/OGScrollView.h"
#include "appkit/views/OGSplitView.h"
#include "appkit/views/OGStackView.h"
#include "appkit/views/OGStackViewDataSource.h"
#include "appkit/views/OGVerticalSplitViewHandle.h"
#include "foundation/OGAssertionHandler.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "support/CoreServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

namespace {

// One sample of a grabbed image: the pixel to read and the colour it should have, give or take the
// tolerance of closeTo.
struct PixelCheck
{
    QPoint point;
    QColor colour;
};

// Allows each channel to be off by up to 2, because blending half-transparent lines rounds
// differently from the constants in the tables: 227 passes for an expected 228, 225 does not.
// Alpha is not compared.
bool closeTo(const QColor& actual, const QColor& expected)
{
    return qAbs(actual.red() - expected.red()) <= 2 && qAbs(actual.green() - expected.green()) <= 2
           && qAbs(actual.blue() - expected.blue()) <= 2;
}

// Rows of fixed heights, made on the first request and kept by the data source.
class RowSource : public OGStackViewDataSource
{
public:
    explicit RowSource(QList<int> heights) : m_heights(std::move(heights)) {}
    // The list holds QPointers, so a row already destroyed along with its parent reads as null
    // here and is not deleted twice. A row taken out of m_rows is no longer deleted by the source.
    ~RowSource() override { qDeleteAll(m_rows); }

    int numberOfViewsInStackView(OGStackView*) override { return int(m_heights.size()); }
    QWidget* stackView(OGStackView*, int index) override
    {
        // Tested before anything is made, so the refused index neither creates a row nor lengthens
        // the list.
        if (m_nullAt == index)
            return nullptr;
        // Pads with nulls up to the index, so rows can be asked for in any order; the nulls are
        // filled when their own turn comes.
        while (m_rows.size() <= index)
            m_rows << nullptr;
        // Also true for a row that was destroyed elsewhere, as its QPointer has gone null; it is
        // then made anew under the same name.
        if (!m_rows[index]) {
            m_rows[index] = new QWidget;
            m_rows[index]->setObjectName(QStringLiteral("row %1").arg(index));
        }
        // A kept row follows a later change of m_heights at the next request. The WA_Resized test
        // catches a new widget whose default height happens to equal the wanted one but which was
        // never given a size. The width of 100 is provisional: the stack stretches its rows to its
        // own width.
        if (m_rows[index]->height() != m_heights[index] || !m_rows[index]->testAttribute(Qt::WA_Resized))
            m_rows[index]->resize(100, m_heights[index]);
        return m_rows[index];
    }

    // Index for index in step with m_rows. A test that drops a row from the middle has to shorten
    // both lists at the same place, or a kept widget is resized to its neighbour's height.
    QList<int> m_heights;
    QList<QPointer<QWidget>> m_rows;
    // The index answered with a null view; -1 matches no index, so by default every row is
    // delivered.
    int m_nullAt = -1;
};

// A stack in a scroll view of a given visible height, with row colours that are easy to tell apart.
struct StackWindow
{
    // Builds the whole fixture but leaves the window hidden, so a test can still change the stack
    // or register observers before the first layout on show.
    explicit StackWindow(QList<int> heights, int visibleHeight = 200) : source(std::move(heights))
    {
        scrollView = new OGScrollView(&window);
        // Without a frame or scroll bars the viewport keeps the full 150 points of width and the
        // full visible height, which the geometry checks count on.
        scrollView->setFrameShape(QFrame::NoFrame);
        scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollView->setGeometry(0, 0, 150, visibleHeight);
        stack = new OGStackView;
        QPalette palette = stack->palette();
        // Base colours the even rows and AlternateBase the odd ones; the stripe tests repeat these
        // two values as their expected colours.
        palette.setColor(QPalette::Base, QColor(250, 220, 220));
        palette.setColor(QPalette::AlternateBase, QColor(210, 220, 250));
        stack->setPalette(palette);
        scrollView->setWidget(stack);
        stack->setDataSource(&source);
        window.resize(150, visibleHeight);
    }

    // Reads the middle column of the 150-point width, with y counted from the top of the stack and
    // not of the scrolled window. The rows are bare widgets that paint no background, so the
    // stripe behind them is what is read. Widget and image coordinates agree only at a device
    // pixel ratio of 1.
    QColor colourAt(int y) { return QColor(stack->grab().toImage().pixel(75, y)); }

    // Declared before the window so that it is destroyed after it: the stack's pointer to its data
    // source stays valid for as long as the stack lives, and rows that die with the stack clear
    // their QPointers before the source deletes what is left.
    RowSource source;
    QWidget window;
    OGScrollView* scrollView;
    OGStackView* stack;
};

struct MenuChoosingDelegate : OGActionButtonDelegate
{
    // Has three states: no value leaves the button's own menu in force, a value holding null means
    // no menu at all, and a value holding a pointer replaces the menu. Empty and null must
    // therefore not be treated alike.
    std::optional<QMenu*> choice;
    std::optional<QMenu*> actionButton(OGActionButton*, QMenu*) override { return choice; }
};

} // namespace

// A column of test data has to be a metatype; this lets addColumn and QFETCH carry the list of
// checks.
Q_DECLARE_METATYPE(QList<PixelCheck>)

class tst_Views : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void backgroundEdges_data();
    void backgroundEdges();
    void backgroundGradientRunsTopDown();
    void glassBar();
    void dividerThickness_data();
    void dividerThickness();
    void dividerPositionsAreAutosaved();
    void stackRowsAndStripes();
    void stackLastRowOfNoHeight();
    void stackReloadsThroughItsDataSource();
    void stackRefusesRowsFromElsewhere();
    void stackKeysScroll();
    void scrollViewAnnouncesScrolling();
    void returnInOpenComboList();
    void actionMenus_data();
    void actionMenus();
    void screenshots();

private:
    std::optional<DefaultsServices> m_defaults;
};

void tst_Views::init()
{
    // Qt Test calls init before each test function and each data row. emplace destroys the
    // previous services before it builds new ones, so two sets never exist side by side.
    m_defaults.emplace();
}

void tst_Views::backgroundEdges_data()
{
    QTest::addColumn<quint64>("borderMask");
    QTest::addColumn<quint64>("bevelMask");
    QTest::addColumn<QList<PixelCheck>>("checks");

    // A 20 × 10 view on grey 200 with red borders; the bevels darken (left,
    // bottom) or lighten (right, top) by half.
    const QColor back(200, 200, 200);
    const QColor border(255, 0, 0);
    // Half black over 200 gives 100. Half white over 200 gives 200 + 55 / 2 = 227.5, hence the 228
    // for light.
    const QColor dark(100, 100, 100);
    const QColor light(228, 228, 228);

    // 5 is 1 + 4, the two side edges together; 2 and 8 are bottom and top. With both side bits
    // set, the row cannot tell which of them is left and which is right.
    QTest::newRow("border 5: the left and right lines only")
        << quint64(5) << quint64(0)
        << QList<PixelCheck>{{{0, 5}, border}, {{19, 5}, border}, {{10, 0}, back}, {{10, 9}, back}};
    // With no top border the bevel lies in row 0 itself, and row 1 is already background. The side
    // lines take columns 0 and 19 of the 20, which leaves 1 to 18 for the bevel.
    QTest::newRow("border 5: a top bevel runs from 1 point in to 1 point before the right")
        << quint64(5) << quint64(8)
        << QList<PixelCheck>{{{0, 0}, border}, {{1, 0}, light}, {{18, 0}, light}, {{19, 0}, border}, {{10, 1}, back}};
    QTest::newRow("border 2 is the bottom line")
        << quint64(2) << quint64(0) << QList<PixelCheck>{{{10, 9}, border}, {{10, 0}, back}, {{0, 5}, back}};
    QTest::newRow("border 8 is the top line")
        << quint64(8) << quint64(0) << QList<PixelCheck>{{{10, 0}, border}, {{10, 9}, back}};
    // Each bevel moves one pixel inwards when its edge also has a border: on top the border is row
    // 0 and the bevel row 1, at the bottom they are rows 9 and 8.
    QTest::newRow("all borders and bevels: the bevels inside the lines")
        << quint64(15) << quint64(15)
        << QList<PixelCheck>{{{0, 5}, border}, {{1, 5}, dark},    {{18, 5}, light}, {{10, 1}, light},
                             {{10, 8}, dark},  {{10, 9}, border}, {{10, 5}, back}};
    QTest::newRow("a bottom bevel without borders is the last row, dark")
        << quint64(0) << quint64(2) << QList<PixelCheck>{{{10, 9}, dark}, {{10, 0}, back}, {{0, 5}, back}};
}

void tst_Views::backgroundEdges()
{
    QFETCH(quint64, borderMask);
    QFETCH(quint64, bevelMask);
    QFETCH(QList<PixelCheck>, checks);

    OGColorBackgroundView view;
    view.resize(20, 10);
    view.setBackgroundColor(QColor(200, 200, 200));
    view.setBorderColor(QColor(255, 0, 0));
    view.setBorderMask(borderMask);
    view.setBevelMask(bevelMask);
    // Both flags follow from the masks: any bit set counts as drawing.
    QCOMPARE(view.drawsBorder(), borderMask != 0);
    QCOMPARE(view.drawsBevel(), bevelMask != 0);
    const QImage image = view.grab().toImage();
    for (const PixelCheck& check : checks) {
        const QColor actual(image.pixel(check.point));
        // Compared through closeTo and not QCOMPARE, which would fail on rounding; the message
        // supplies the point and both colours that a plain QVERIFY would leave out.
        QVERIFY2(closeTo(actual, check.colour), qPrintable(QStringLiteral("(%1, %2) is %3, expected %4")
                                                               .arg(check.point.x())
                                                               .arg(check.point.y())
                                                               .arg(actual.name(), check.colour.name())));
    }
}

void tst_Views::backgroundGradientRunsTopDown()
{
    OGColorBackgroundView view;
    view.resize(20, 40);
    // A view with no colour set lets what is behind it show through, so it must not claim to be
    // opaque.
    QVERIFY(!view.isOpaque());
    view.setBackgroundColor(Qt::white);
    // The gradient has to win over the white set just before: were the plain colour painted, the
    // pixel near the top would be white and fail the check below.
    view.setBackgroundGradient({{0, QColor(0, 0, 0)}, {1, QColor(255, 255, 255)}});
    QVERIFY(view.isOpaque());
    // Switching borders on as a whole sets all four edge bits, 1 + 2 + 4 + 8 = 15. They are
    // switched off again before the grab, so that only the gradient is in the image.
    view.setDrawsBorder(true);
    QCOMPARE(view.borderMask(), quint64(15));
    view.setDrawsBorder(false);
    const QImage image = view.grab().toImage();
    // One row in from each end of 40. Row 1 lies about 1.5 / 40 of the way down, a grey near 10,
    // and row 38 near 245, so the limits leave room for rounding yet would catch a gradient that
    // is upside down.
    QVERIFY(qGray(image.pixel(10, 1)) < 20);
    QVERIFY(qGray(image.pixel(10, 38)) > 235);
}

void tst_Views::glassBar()
{
    OGGlassView glass;
    glass.resize(120, 23);
    QVERIFY(glass.isOpaque());
    const QImage image = glass.grab().toImage();
    // Fully painted, with the caps' edge lines at both ends and a lighter top half.
    for (int x : {0, 1, 60, 118, 119})
        QCOMPARE(qAlpha(image.pixel(x, 11)), 255);
    // The shades are compared with each other and not with fixed values, so the colours may change
    // as long as the ends stay darker than the middle and row 5 lighter than row 16.
    QVERIFY(qGray(image.pixel(0, 11)) < qGray(image.pixel(60, 11)));
    QVERIFY(qGray(image.pixel(119, 11)) < qGray(image.pixel(60, 11)));
    QVERIFY(qGray(image.pixel(60, 5)) > qGray(image.pixel(60, 16)));
}

void tst_Views::dividerThickness_data()
{
    QTest::addColumn<double>("customThickness"); // negative: none
    QTest::addColumn<bool>("gradient");
    QTest::addColumn<double>("expected");

    // The three rows pin down the precedence: the gradient brings its own thickness of 10 only
    // where no custom one has been set.
    QTest::newRow("gradient after a custom thickness of 6 keeps 6") << 6.0 << true << 6.0;
    QTest::newRow("gradient without a custom thickness makes 10") << -1.0 << true << 10.0;
    QTest::newRow("a custom thickness without gradient") << 3.0 << false << 3.0;
}

void tst_Views::dividerThickness()
{
    QFETCH(double, customThickness);
    QFETCH(bool, gradient);
    QFETCH(double, expected);

    OGSplitView split(Qt::Horizontal);
    split.addWidget(new QLabel(QStringLiteral("left")));
    split.addWidget(new QLabel(QStringLiteral("right")));
    split.resize(300, 100);
    // Read before any setter runs, so it is the thickness the platform supplies; it is only
    // required to be positive, as styles differ.
    const double platform = split.dividerThickness();
    QVERIFY(!split.hasCustomDividerThickness());
    if (customThickness >= 0)
        split.setDividerThickness(customThickness);
    split.setDrawsDividerUsingGradient(gradient);
    QCOMPARE(split.dividerThickness(), expected);
    split.show();
    QVERIFY(QTest::qWaitForWindowExposed(&split));
    // Measures the real gap between the panes, from the right end of the first to the left end of
    // the second. It needs the shown window, since the panes get their places when the splitter is
    // laid out.
    QCOMPARE(split.widget(1)->x() - (split.widget(0)->x() + split.widget(0)->width()), int(expected));
    // Turning the gradient off leaves the thickness alone.
    split.setDrawsDividerUsingGradient(false);
    QCOMPARE(split.dividerThickness(), expected);
    QVERIFY(platform > 0);
}

void tst_Views::dividerPositionsAreAutosaved()
{
    // The key is a fixed prefix followed by the autosave name set below; a change to either side
    // breaks the lookup.
    const QString key = QStringLiteral("NSSplitView Subview Frames OGTestSplitter");
    QList<int> dragged;
    {
        OGSplitView split(Qt::Horizontal);
        // The same thickness, width and number of panes are used again for the restored view. Two
        // dividers of 9 leave 600 - 18 = 582 points for the panes, and the saved sizes can only
        // come back exactly if that sum is the same.
        split.setDividerThickness(9);
        for (int pane = 0; pane < 3; ++pane)
            split.addWidget(new QLabel(QStringLiteral("pane %1").arg(pane)));
        split.resize(600, 200);
        split.setAutosaveName(QStringLiteral("OGTestSplitter"));
        split.show();
        QVERIFY(QTest::qWaitForWindowExposed(&split));
        const QList<int> before = split.sizes();

        // QSplitter numbers each handle after the pane to its right, so handle 1 lies between
        // panes 0 and 1; handle 0 is always hidden.
        QSplitterHandle* handle = split.handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QVERIFY(split.isHandlingMouseDownEvent());
        QTest::mouseMove(handle, grip + QPoint(60, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(60, 0));
        QVERIFY(!split.isHandlingMouseDownEvent());
        // Kept outside the block, because the split view is destroyed at its end and the saved
        // frames are read only afterwards.
        dragged = split.sizes();
        QCOMPARE(dragged[0], before[0] + 60);
    }

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QStringList frames = defaults.stringArrayForKey(key);
    QCOMPARE(frames.size(), 3);
    // Each pane is saved as one string that starts with x, y and width with six decimals. For a
    // first pane 254 wide it begins "0.000000, 0.000000, 254.000000, ".
    QVERIFY2(frames[0].startsWith(QStringLiteral("0.000000, 0.000000, %1.000000, ").arg(dragged[0])),
             qPrintable(frames[0]));
    QVERIFY(frames[0].endsWith(QStringLiteral(", NO, NO")));

    // Python reads the same array from the preferences file.
    defaults.synchronize();
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Without python3 on the path this part is left out and the test goes on.
    if (!python.isEmpty()) {
        QProcess process;
        process.start(python, {QStringLiteral("-c"),
                               QStringLiteral("import json, plistlib, sys\n"
                                              "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))[sys.argv[2]]))"),
                               defaults.filePath(), key});
        QVERIFY(process.waitForFinished(30000));
        // A missing key or an unreadable file raises an exception in the script, which ends it
        // with a code other than 0.
        QCOMPARE(process.exitCode(), 0);
        const QJsonArray read = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
        // Both sides are brought to a list of variants, so the comparison covers the number of
        // strings, their order and their text.
        QCOMPARE(read.toVariantList(), QVariant(frames).toList());
    }

    // A new split view of the name comes back as it was left.
    OGSplitView restored(Qt::Horizontal);
    restored.setDividerThickness(9);
    for (int pane = 0; pane < 3; ++pane)
        restored.addWidget(new QLabel(QStringLiteral("pane %1").arg(pane)));
    restored.resize(600, 200);
    restored.setAutosaveName(QStringLiteral("OGTestSplitter"));
    restored.show();
    QVERIFY(QTest::qWaitForWindowExposed(&restored));
    QCOMPARE(restored.sizes(), dragged);

    // Frames saved for another number of panes are left alone.
    OGSplitView other(Qt::Horizontal);
    other.addWidget(new QLabel(QStringLiteral("a")));
    other.addWidget(new QLabel(QStringLiteral("b")));
    other.resize(600, 200);
    other.setAutosaveName(QStringLiteral("OGTestSplitter"));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // Three frames are stored but this view has two panes, so restoring answers false. The last
    // check makes sure that showing a view of the same name did not overwrite the stored array
    // either.
    QVERIFY(!other.restoreDividerPositions());
    QCOMPARE(defaults.stringArrayForKey(key), frames);
}

void tst_Views::stackRowsAndStripes()
{
    StackWindow fixture({30, 30, 30});
    int layouts = 0;
    // Registered before the window is shown, so that the first layout is counted, and only for
    // notifications sent by this stack.
    auto token = NotificationCenter::defaultCenter().addObserver(
        OGStackView::DidLayoutSubviewsNotification, fixture.stack, [&](const Notification&) { ++layouts; });
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    // The first load may come only once events are processed, so this keeps the event loop running
    // until the stack no longer asks for a reload.
    QTRY_VERIFY(!fixture.stack->needsReload());

    // The rows add up to only 90, but the stack fills the 200 points visible, so that it can paint
    // stripes below the last row.
    QCOMPARE(fixture.stack->height(), 200);
    QCOMPARE(fixture.stack->width(), 150);
    QCOMPARE(fixture.stack->totalSubviewHeight(), 90);
    const QList<QWidget*> rows = fixture.stack->rows();
    QCOMPARE(rows.size(), 3);
    for (int index = 0; index < 3; ++index)
        QCOMPARE(rows[index]->geometry(), QRect(0, 30 * index, 150, 30));
    QVERIFY(layouts > 0);
    token.reset();

    // Three row colours, then rows of 30 points in the colours that follow, to the bottom.
    const QColor even(250, 220, 220);
    // With stripes of 30 points the index is y / 30: 135 falls in stripe 4, even, and 165 in
    // stripe 5, odd. The last stripe, 180 to 210, is cut off at 200.
    const QColor odd(210, 220, 250);
    for (int y : {15, 75, 135, 195})
        QCOMPARE(fixture.colourAt(y), even);
    for (int y : {45, 105, 165})
        QCOMPARE(fixture.colourAt(y), odd);

    // Taller than the visible area, the stack grows with its rows.
    fixture.source.m_heights = {30, 30, 30, 30, 30, 30, 30, 30};
    // Works at once, without a turn of the event loop: the height is checked straight after. Eight
    // rows of 30 make 240, more than the 200 visible. The source hands over the three rows it kept
    // and makes five.
    fixture.stack->reloadSubviews();
    QCOMPARE(fixture.stack->height(), 240);
    QCOMPARE(OGStackView::enclosingStackView(fixture.stack->rows().at(2)), fixture.stack);
}

void tst_Views::stackLastRowOfNoHeight()
{
    // A last row of no height would give stripes of no height that never
    // reach the bottom: the stripes below it take the default row height.
    StackWindow fixture({30, 0});
    // Set before the window is shown, so that the first painting already uses it.
    fixture.stack->setDefaultRowHeight(25);
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    const QColor even(250, 220, 220);
    const QColor odd(210, 220, 250);
    QCOMPARE(fixture.colourAt(15), even);
    QCOMPARE(fixture.colourAt(40), even);  // the third stripe: 30 to 55
    QCOMPARE(fixture.colourAt(60), odd);   // 55 to 80
    // Below the first row, stripes count on from index 2, 25 points each: (170 - 30) / 25 is 5
    // whole stripes, so index 7, odd. At 190 it is 6, so index 8, even. The row of no height still
    // uses up index 1.
    QCOMPARE(fixture.colourAt(170), odd);  // 155 to 180
    QCOMPARE(fixture.colourAt(190), even); // 180 to 205
}

void tst_Views::stackReloadsThroughItsDataSource()
{
    StackWindow fixture({30, 40, 50});
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    const QList<QWidget*> first = fixture.stack->rows();
    QCOMPARE(first.size(), 3);

    // The middle row goes: the others close up, the one that went is given back.
    fixture.source.m_heights = {30, 50};
    // Fetched before its entry is removed. From then on the source no longer deletes this widget,
    // and once the stack has given it back without a parent the test has to delete it itself.
    QWidget* middle = fixture.source.m_rows[1];
    fixture.source.m_rows.removeAt(1);
    fixture.stack->reloadSubviews();
    // The surviving rows are the same widgets as before, not new ones. The one that was third
    // moves up to y = 30, right below the first.
    QCOMPARE(fixture.stack->rows(), (QList<QWidget*>{first[0], first[2]}));
    QCOMPARE(first[2]->geometry(), QRect(0, 30, 150, 50));
    QCOMPARE(middle->parentWidget(), nullptr);
    QVERIFY(middle->isHidden());
    delete middle;

    // A data source that answers no view: logged, and the rows shown stay.
    fixture.source.m_heights = {30, 50, 60};
    // Rows 0 and 1 can still be delivered and only the third fails, so the check below shows that
    // a load broken off halfway does not replace the rows on display.
    fixture.source.m_nullAt = 2;
    QTest::ignoreMessage(QtWarningMsg, "Exception ignored during -[OGStackView _loadSubviews]: OGStackView "
                                       "dataSource returned nil view.");
    fixture.stack->reloadSubviews();
    QCOMPARE(fixture.stack->rows(), (QList<QWidget*>{first[0], first[2]}));
}

void tst_Views::stackRefusesRowsFromElsewhere()
{
    StackWindow fixture({30, 30});
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    const QList<QWidget*> rows = fixture.stack->rows();

    // No assertion handler: the assertion would raise; it is logged instead.
    QTest::ignoreMessage(QtWarningMsg,
                         "Assertion Failed: Do not add views directly to a OGStackView -- use the dataSource");
    // The parent learns of a child while the child is being constructed, so the assertion is
    // logged within this line. The label stays a child of the stack, which deletes it, but it is
    // hidden and not counted as a row.
    auto* stray = new QLabel(QStringLiteral("stray"), fixture.stack);
    QVERIFY(stray->isHidden());
    QCOMPARE(fixture.stack->rows(), rows);

    QTest::ignoreMessage(QtWarningMsg,
                         "Assertion Failed: Do not remove views directly from a OGStackView -- use the dataSource");
    // Taking a row away is logged too, yet it does take effect: the row leaves the list and the
    // next one closes up to y = 0. The widget is still in the source's list, which deletes it.
    rows[0]->setParent(nullptr);
    QCOMPARE(fixture.stack->rows(), QList<QWidget*>{rows[1]});
    QCOMPARE(rows[1]->y(), 0);

    // With a handler that logs, the handler writes the line.
    auto handler = OGAssertionHandler::assertionHandler();
    handler->setHandlerAction(OGAssertionHandler::Log);
    TestServices services;
    services.install(&OGAssertionHandler::setCurrentHandler, handler);
    // The line now arrives at info level and not as a warning. The dot has to match line breaks as
    // well, since text may stand between the two parts over several lines.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Assertion Failed: .*Do not add views directly"),
                                                       QRegularExpression::DotMatchesEverythingOption));
    new QLabel(QStringLiteral("another stray"), fixture.stack);
}

void tst_Views::stackKeysScroll()
{
    StackWindow fixture({30, 30, 30, 30, 30, 30, 30, 30, 30, 30}, 100);
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    QCOMPARE(fixture.stack->height(), 300);
    QScrollBar* bar = fixture.scrollView->verticalScrollBar();
    // Ten rows of 30 make 300; with 100 visible, 200 remain to scroll.
    QCOMPARE(bar->maximum(), 200);

    // The keys go to the stack itself, which must pass the movement on to the scroll view around
    // it. Distances are compared with the bar's own pageStep, so the test does not fix the size of
    // a page.
    QTest::keyClick(fixture.stack, Qt::Key_PageDown);
    QCOMPARE(bar->value(), bar->pageStep());
    QTest::keyClick(fixture.stack, Qt::Key_End);
    QCOMPARE(bar->value(), 200);
    QTest::keyClick(fixture.stack, Qt::Key_PageUp);
    QCOMPARE(bar->value(), 200 - bar->pageStep());
    QTest::keyClick(fixture.stack, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);

    // Row 9 spans 270 to 300, and to show its lower end in a window of 100 the bar has to stand at
    // 200, its maximum.
    fixture.stack->scrollSubviewAtIndexToVisible(9);
    QCOMPARE(bar->value(), 200);
}

void tst_Views::scrollViewAnnouncesScrolling()
{
    OGScrollView view;
    auto* content = new QWidget;
    content->resize(100, 1000);
    view.setWidget(content);
    view.resize(120, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    int announced = 0;
    // Registered only after the view is shown, so that scrolling during the setup cannot add to
    // the count.
    auto token = NotificationCenter::defaultCenter().addObserver(OGScrollView::DidScrollDocumentViewNotification, &view,
                                                                 [&](const Notification&) { ++announced; });
    view.verticalScrollBar()->setValue(300);
    QCOMPARE(announced, 1);
    // A scroll bar set to the value it already has reports no change, so there must be no second
    // announcement.
    view.verticalScrollBar()->setValue(300);
    QCOMPARE(announced, 1);
    token.reset();
}

void tst_Views::returnInOpenComboList()
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* combo = new OGComboBox(&dialog);
    combo->addItems({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    // Makes the test meaningful: a Return that got past the open list would reach the dialog and
    // click this button.
    ok->setDefault(true);
    layout->addWidget(combo);
    layout->addWidget(ok);
    QSignalSpy okClicks(ok, &QPushButton::clicked);
    QSignalSpy activated(combo, &QComboBox::activated);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    combo->setFocus();

    combo->showPopup();
    QVERIFY(combo->isPoppedUp());
    // Alpha is current at first, so one step down reaches Beta. The keys are sent to the list's
    // view, as they would arrive while the list is open.
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);

    QVERIFY(!combo->isPoppedUp());
    QVERIFY(!combo->view()->isVisible());
    QCOMPARE(combo->currentText(), QStringLiteral("Beta"));
    QCOMPARE(activated.count(), 1);
    // Return must choose an item and not add one, as it can in an editable combo box.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(okClicks.count(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(combo->hasFocus());

    // Closed by other means, the list is known to be closed too.
    combo->showPopup();
    QVERIFY(combo->isPoppedUp());
    // Escape closes the list without a choice, so the popped-up state cannot depend on an item
    // having been activated.
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    QVERIFY(!combo->isPoppedUp());
    QCOMPARE(okClicks.count(), 0);
}

void tst_Views::actionMenus_data()
{
    QTest::addColumn<bool>("ownMenu");
    QTest::addColumn<QString>("delegate"); // "none", "leaves", "other", "nothing"
    QTest::addColumn<QString>("shown");    // "own", "other", "no actions"

    QTest::newRow("no menu, no delegate") << false << "none"
                                          << "no actions";
    QTest::newRow("own menu") << true << "none"
                              << "own";
    QTest::newRow("delegate leaves the choice") << true << "leaves"
                                                << "own";
    QTest::newRow("delegate chooses another menu") << true << "other"
                                                   << "other";
    // An explicit answer of no menu outranks the button's own menu, unlike a delegate that leaves
    // the choice open.
    QTest::newRow("delegate answers no menu") << true << "nothing"
                                              << "no actions";
}

void tst_Views::actionMenus()
{
    QFETCH(bool, ownMenu);
    QFETCH(QString, delegate);
    QFETCH(QString, shown);

    QWidget window;
    window.resize(200, 120);
    auto* button = new OGActionButton(&window);
    button->move(20, 20);
    button->resize(button->sizeHint());
    QMenu own;
    own.addAction(QStringLiteral("Reveal in Folder"));
    QMenu other;
    other.addAction(QStringLiteral("Remove from List"));
    if (ownMenu)
        button->setMenu(&own);
    // Starts without a choice, and that is exactly the "leaves" case, so no branch below assigns
    // it. The null assigned for "nothing" is a value and not an empty optional.
    MenuChoosingDelegate chooser;
    if (delegate == QLatin1String("other"))
        chooser.choice = &other;
    else if (delegate == QLatin1String("nothing"))
        chooser.choice = nullptr;
    if (delegate != QLatin1String("none"))
        button->setDelegate(&chooser);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The button counts as valid only when it has a real menu to offer; the substitute menu that
    // it pops up otherwise does not count.
    QCOMPARE(button->validate(), shown != QLatin1String("no actions"));
    // Only the press is sent: the menu must open on it, and the call must return while the menu is
    // up, or the checks below would never run.
    QTest::mousePress(button, Qt::LeftButton);
    QMenu* menu = button->poppedUpMenu();
    QVERIFY(menu);
    QVERIFY(button->isDown());
    if (shown == QLatin1String("own")) {
        QCOMPARE(menu, &own);
    } else if (shown == QLatin1String("other")) {
        QCOMPARE(menu, &other);
    } else {
        // Pressing never does nothing on an enabled button: without a menu to offer, it shows a
        // single disabled entry that says so.
        QCOMPARE(menu, button->noActionsMenu());
        QCOMPARE(menu->title(), QStringLiteral("No Actions Available"));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("No Actions Available"));
        QVERIFY(!menu->actions()[0]->isEnabled());
    }
    // The menu opens below the button, three points to the left.
    QCOMPARE(menu->pos(), button->mapToGlobal(QPoint(-3, button->height() + 2)));
    // Letting go of the mouse must leave the menu open, so that an entry can be picked with a
    // second click.
    QTest::mouseRelease(button, Qt::LeftButton);
    QVERIFY(menu->isVisible());
    menu->close();
    // Closing the menu resets the button before close returns, with no event loop in between.
    QVERIFY(!button->isDown());
    QVERIFY(!button->poppedUpMenu());

    // Disabled, it pops nothing up.
    button->setEnabled(false);
    QTest::mousePress(button, Qt::LeftButton);
    QVERIFY(!button->poppedUpMenu());
}

void tst_Views::screenshots()
{
    // Background views: plain, gradient with borders, bevelled.
    QWidget backgrounds;
    auto* row = new QHBoxLayout(&backgrounds);
    auto* plain = new OGColorBackgroundView(&backgrounds);
    plain->setBackgroundColor(QColor(236, 236, 236));
    plain->setBorderMask(OGColorBackgroundView::TopEdge | OGColorBackgroundView::BottomEdge);
    auto* gradient = new OGColorBackgroundView(&backgrounds);
    gradient->setBackgroundGradient({{0, QColor(250, 250, 250)}, {1, QColor(214, 214, 214)}});
    gradient->setDrawsBorder(true);
    auto* bevelled = new OGColorBackgroundView(&backgrounds);
    bevelled->setBackgroundColor(QColor(190, 196, 206));
    bevelled->setBorderMask(5);
    bevelled->setDrawsBevel(true);
    for (auto* view : {plain, gradient, bevelled}) {
        view->setFixedSize(120, 60);
        row->addWidget(view);
    }
    backgrounds.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backgrounds));
    Screenshot::write(&backgrounds, QStringLiteral("background-views"));

    OGGlassView glass;
    glass.resize(320, 23);
    auto* glassLayout = new QHBoxLayout(&glass);
    glassLayout->setContentsMargins(6, 0, 6, 0);
    auto* action = new OGActionButton(&glass);
    glassLayout->addWidget(action);
    glassLayout->addStretch();
    glass.show();
    QVERIFY(QTest::qWaitForWindowExposed(&glass));
    Screenshot::write(&glass, QStringLiteral("glass-bar"));

    // Split dividers: the platform's, a gradient one with its knob, a coloured one, and the grip.
    QWidget splits;
    auto* column = new QVBoxLayout(&splits);
    // Each call adds one more split view to the column and returns it, so that a caller can change
    // its divider afterwards. The panes are made without a parent and get one when they are added
    // to the split.
    const auto makeSplit = [&](Qt::Orientation orientation) {
        auto* split = new OGSplitView(orientation, &splits);
        for (const char* name : {"Collections", "Items"}) {
            auto* pane = new OGColorBackgroundView;
            pane->setBackgroundColor(Qt::white);
            auto* paneLayout = new QVBoxLayout(pane);
            paneLayout->addWidget(new QLabel(QString::fromLatin1(name)));
            split->addWidget(pane);
        }
        split->setFixedSize(360, 90);
        column->addWidget(split);
        return split;
    };
    makeSplit(Qt::Horizontal);
    makeSplit(Qt::Horizontal)->setDrawsDividerUsingGradient(true);
    makeSplit(Qt::Vertical)->setDrawsDividerUsingGradient(true);
    OGSplitView* coloured = makeSplit(Qt::Horizontal);
    coloured->setDividerThickness(4);
    coloured->setDividerColor(QColor(120, 140, 170));
    auto* grip = new OGVerticalSplitViewHandle(&splits);
    grip->setFixedSize(12, 40);
    column->addWidget(grip);
    splits.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splits));
    Screenshot::write(&splits, QStringLiteral("split-dividers"));

    // The stack view: four rows of labels and the stripes below them.
    StackWindow stackFixture({34, 34, 34, 34}, 240);
    // Swaps the strong test colours of the fixture for the default palette, so that the picture
    // shows the usual look.
    stackFixture.stack->setPalette(QPalette());
    stackFixture.window.resize(300, 240);
    // The fixture has no layout that ties the scroll view to its window, so both have to be
    // resized.
    stackFixture.scrollView->resize(300, 240);
    stackFixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stackFixture.window));
    const QList<QWidget*> rows = stackFixture.stack->rows();
    for (int index = 0; index < rows.size(); ++index) {
        auto* rowLayout = new QHBoxLayout(rows[index]);
        // Gives each row its own text: index 0 reads 1 and 2 MB, index 3 reads 4 and 11 MB.
        rowLayout->addWidget(new QLabel(QStringLiteral("Download %1.pdf — %2 MB").arg(index + 1).arg(3 * index + 2)));
    }
    Screenshot::write(&stackFixture.window, QStringLiteral("stack-view"));

    // The action menu with nothing in it.
    QWidget bar;
    bar.resize(200, 60);
    auto* button = new OGActionButton(&bar);
    button->move(10, 10);
    button->resize(button->sizeHint());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // With neither a menu nor a delegate set, the press brings up the menu with the single
    // disabled entry.
    QTest::mousePress(button, Qt::LeftButton);
    QMenu* menu = button->poppedUpMenu();
    QVERIFY(menu);
    Screenshot::write(menu, QStringLiteral("action-menu"));
    menu->close();
}

// The test class and its Q_OBJECT stand in a .cpp file, so the code that moc generates for it has
// to be included here; without it the program does not link.
VARNOTH_TEST_MAIN(tst_Views)
#include "tst_Views.moc"
