/*
 * Exercises a real list table and its name cell by sending them synthetic events and reading back
 * rectangles, sent actions, selection and pixels. Apart from buttonGeometry, which asks a bare
 * cell, each test builds a ListWindow, fills its RowData with labels or bookmarks where it needs
 * them, shows the window and only then measures or grabs, since positions come from the laid-out
 * table. Clicks go to the viewport, and a RecordingResponder collects the actions that result.
 * Whether labels are drawn flat or as gradients is a process-wide user default, so tests that
 * compare colours switch gradients off first, and cleanup() removes the value again.
 */
#include "mainwindow/OGItemNameCell.h"
#include "mainwindow/OGItemsListTableView.h"

#include "appkit/views/OGSplitView.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Responder.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace {

// The values double as model column indexes, 0 to 2, so their count must match the three columns
// ListWindow gives its model.
enum Column { NameColumn, KindColumn, NoteColumn };

// The colours lie far enough apart for near() to tell them from each other. The closest pair, base
// and stripe, differs by 19 in each channel, against a tolerance of 8.
const QColor red(220, 40, 40);
const QColor navy(20, 30, 110);
const QColor yellow(250, 230, 90);
const QColor highlight(40, 90, 200);
const QColor base(255, 255, 255);
const QColor stripe(236, 236, 236);

// The rows' labels and bookmarks, as the items controller answers them.
class RowData : public OGItemsListTableViewDelegate
{
public:
    // A row missing from the hash answers nullopt, which keeps "no label" distinct from a label of
    // any colour. The explicit optional gives both branches of the conditional one type.
    std::optional<QColor> labelColorForRow(OGItemsListTableView*, int row) override
    {
        const auto found = labels.constFind(row);
        return found == labels.constEnd() ? std::nullopt : std::optional<QColor>(*found);
    }
    bool showsButtonForRow(OGItemsListTableView*, int row) override { return bookmarks.contains(row); }

    QHash<int, QColor> labels;
    QSet<int> bookmarks;
};

// Records the actions it is sent, with the row whose button was clicked at
// that moment.
class RecordingResponder : public ui::Responder
{
public:
    struct Sent
    {
        QString action;
        QObject* sender;
        // The value is -1 when no button was being clicked, and also when the recorder was given
        // no table to ask.
        int buttonRow;
    };

    // The row is read inside the call because it is gone afterwards: buttonTracking finds
    // clickedButtonRow() back at -1 once the release has been handled. Returning true reports the
    // action as performed.
    bool performAction(const QString& action, QObject* sender) override
    {
        sent.append({action, sender, table ? table->clickedButtonRow() : -1});
        return true;
    }

    // Kept in the order of arrival, so tests can compare whole sequences or look at the last
    // entry.
    QList<Sent> sent;
    // Optional and not owned. Set it only where the test looks at buttonRow.
    OGItemsListTableView* table = nullptr;
};

// A window with the list: rows of names, kinds and empty notes, the name
// column drawn by an item name cell, fixed colours for the selection and
// the alternating rows.
struct ListWindow
{
    explicit ListWindow(int rowCount = 40) : model(rowCount, 3)
    {
        // The model takes ownership of the items. Notes get an item without text, which leaves
        // that column free of glyphs for tests that sample its pixels.
        for (int row = 0; row < rowCount; ++row) {
            model.setItem(row, NameColumn, new QStandardItem(QStringLiteral("Item %1").arg(row)));
            model.setItem(row, KindColumn, new QStandardItem(QStringLiteral("Note")));
            model.setItem(row, NoteColumn, new QStandardItem);
        }
        // Created without a parent; adding it to the layout makes it a child of the window, which
        // then deletes it.
        table = new OGItemsListTableView;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(table);
        table->setModel(&model);
        cell = new OGItemNameCell(table);
        table->setItemDelegateForColumn(NameColumn, cell);
        table->setItemsDelegate(&rows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setAlternatingRowColors(true);
        // Fixed colours make pixel checks independent of the desktop theme. The explicit black
        // text also matters to textOnLabelsContrasts, where light text can then only come from the
        // label handling.
        QPalette palette = table->palette();
        palette.setColor(QPalette::Highlight, highlight);
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, stripe);
        palette.setColor(QPalette::Text, Qt::black);
        table->setPalette(palette);
        // The fixed widths are what the sampling offsets rely on: x offsets of 150 and 200 into
        // the name column stay inside its 220 points and to the right of a short title such as
        // "Item 1".
        table->setColumnWidth(NameColumn, 220);
        table->setColumnWidth(KindColumn, 120);
        table->horizontalHeader()->setStretchLastSection(true);
        window.resize(520, 360);
    }

    // Returns false if the window isn't exposed in time. Callers wrap it in QVERIFY, because row
    // rectangles and grabs mean little before the table has been laid out.
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // In viewport coordinates, so a row scrolled off above the view has negative y values;
    // splitViewResizeKeepsSelectedRow checks for exactly that.
    QRect cellRect(int row, int column) const { return table->visualRect(model.index(row, column)); }
    // Renders the viewport without the headers. Points from cellRect() can index the image
    // directly as long as the device pixel ratio is 1.
    QImage grab() const { return table->viewport()->grab().toImage(); }
    QColor pixel(const QImage& image, QPoint point) const { return image.pixelColor(point); }

    // The button of the row's name cell, as the row is drawn now.
    QRectF buttonRect(int row) const
    {
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.widget = table;
        option.rect = cellRect(row, NameColumn);
        // One cell serves every row of the column, and its button rectangle depends on state set
        // beforehand, as buttonGeometry shows by setting it by hand. The cell is therefore
        // prepared for this row before it is asked, and the prepared rectangle is the one passed
        // on.
        const QStyleOptionViewItem prepared = cell->prepareCell(option, model.index(row, NameColumn));
        return cell->buttonRectForBounds(prepared.rect);
    }

    void sendBookmarkButtonTo(RecordingResponder& recorder) const
    {
        table->setBookmarkButtonTarget(&recorder);
        table->setBookmarkButtonAction(QStringLiteral("openClickedBookmarkAction"));
    }

    // The release carries no held buttons, since Qt reports the state after the event. The
    // position is in viewport coordinates, like the results of cellRect() and buttonRect().
    void click(QPointF pos) const
    {
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, pos, Qt::NoButton);
    }

    // Item views get their mouse input through the viewport, hence the receiver. sendEvent
    // delivers synchronously, so a test may check the outcome on the very next line without
    // running the event loop.
    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) const
    {
        QWidget* viewport = table->viewport();
        QMouseEvent event(type, pos, viewport->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

    QWidget window;
    QStandardItemModel model;
    OGItemsListTableView* table = nullptr;
    OGItemNameCell* cell = nullptr;
    RowData rows;
};

// Compares channel by channel and ignores alpha. The tolerance absorbs small rendering
// differences, and a larger one must stay below the 19 that separate base from stripe.
bool near(const QColor& a, const QColor& b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& color)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

// The brightest and the darkest grey level inside a rectangle of the image.
std::pair<int, int> brightnessRange(const QImage& image, const QRect& rect)
{
    // The two start at the opposite extremes so that the first pixel replaces both. An empty
    // rectangle leaves them as they are and yields {0, 255}, a brightest value below the darkest.
    int brightest = 0;
    int darkest = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const int level = qGray(image.pixel(x, y));
            brightest = std::max(brightest, level);
            darkest = std::min(darkest, level);
        }
    }
    return {brightest, darkest};
}

// The setting outlives the test's window, so it has to be called before the grab it should affect
// and relies on cleanup() to be undone.
void setGradient(bool on)
{
    UserDefaults::standardUserDefaults().setBool(OGItemsListTableView::DrawItemLabelUsingGradientKey, on);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// isn't a test itself: it fills the table that its namesake then runs through once per row.
class OGItemsListTableViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row, failed ones included. The
    // key is removed rather than set to a value because gradientLabelsByDefault depends on nothing
    // being stored.
    void cleanup()
    {
        UserDefaults::standardUserDefaults().removeObject(OGItemsListTableView::DrawItemLabelUsingGradientKey);
    }

    void buttonGeometry_data();
    void buttonGeometry();
    void buttonTracking_data();
    void buttonTracking();
    void narrowNameCellHasNoButtonAndClickSelects();
    void doubleClickOnButtonNeitherSelectsNorOpens();
    void ctrlRightArrow_data();
    void ctrlRightArrow();
    void splitViewResizeKeepsSelectedRow_data();
    void splitViewResizeKeepsSelectedRow();
    void labelsBehindRowsAndSelectedNameCells();
    void textOnLabelsContrasts();
    void gradientLabelsByDefault();
    void contextMenuRowsShowNoRowLabel();
    void dropHighlightedRowShowsNoLabel();
    void screenshots();
};

// ---- The name cell's button

void OGItemsListTableViewTest::buttonGeometry_data()
{
    QTest::addColumn<qreal>("height");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<bool>("showsButton");
    // The width over the narrowest cell that has no button yet.
    QTest::addColumn<qreal>("overLimit");
    QTest::addColumn<bool>("expectButton");

    QTest::newRow("wide row") << 18.0 << false << true << 150.0 << true;
    // The limit is exclusive: a cell exactly as wide as the limit has no button, and one point
    // more brings it in. The two icon rows below test the same edge with the icon's room added.
    QTest::newRow("at the limit: no button") << 18.0 << false << true << 0.0 << false;
    QTest::newRow("one point over the limit") << 18.0 << false << true << 1.0 << true;
    QTest::newRow("icon counts against the room") << 18.0 << true << true << 0.0 << false;
    QTest::newRow("icon, one point over") << 18.0 << true << true << 1.0 << true;
    // At a height of 34 the button is a square of 28, against 12 in rows of 18, which shows that
    // it grows with the row.
    QTest::newRow("large rows") << 34.0 << true << true << 60.0 << true;
    QTest::newRow("not a bookmark") << 18.0 << false << false << 150.0 << false;
}

void OGItemsListTableViewTest::buttonGeometry()
{
    QFETCH(qreal, height);
    QFETCH(bool, withImage);
    QFETCH(bool, showsButton);
    QFETCH(qreal, overLimit);
    QFETCH(bool, expectButton);

    // No table is involved. The cell is used as a plain geometry calculator, so the font has to be
    // given to it explicitly before the title's height is measured.
    OGItemNameCell cell;
    cell.setFont(QApplication::font());
    if (withImage) {
        QPixmap icon(16, 16);
        icon.fill(Qt::darkGreen);
        cell.setImage(icon);
    }
    // The title without a button: its height, and the room the icon takes.
    const QRectF probe(10, 20, 400, height);
    // Measured while the cell shows no button. The probe starts at (10, 20) instead of the origin,
    // so a rectangle computed without the frame's offset would be noticed.
    const QRectF plainTitle = cell.titleRectForBounds(probe);
    const qreal titleHeight = plainTitle.height();
    const qreal iconRoom = plainTitle.left() - probe.left();
    // An icon of 16 with three points on either side takes 22; without an icon the title starts at
    // the frame's own edge.
    QCOMPARE(iconRoom, withImage ? 16.0 + 2 * 3 : 0.0);

    // The widest cell that still has no button: icon, minimum text, and the title's height plus
    // five that the button claims. It is built from measured values, so it holds for any
    // application font.
    const qreal limit = iconRoom + cell.minimumTextFrameWidth() + titleHeight + 5;
    const QRectF frame(10, 20, limit + overLimit, height);
    // Has to be taken before setShowsButton(), because it is the width that the title is later
    // expected to keep or to lose part of.
    const qreal plainWidth = cell.titleRectForBounds(frame).width();
    cell.setShowsButton(showsButton);
    const QRectF button = cell.buttonRectForBounds(frame);
    const QRectF title = cell.titleRectForBounds(frame);

    if (!expectButton) {
        QVERIFY2(button.isEmpty(), qPrintable(QStringLiteral("button %1 wide").arg(button.width())));
        QCOMPARE(title.width(), plainWidth);
        // The point is where a button's centre would be. Its square starts at right - height + 3
        // and is height - 6 wide, which puts the centre at right - height / 2.
        QVERIFY(!(cell.hitTest(QPointF(frame.right() - height / 2, frame.center().y()), frame)
                  & OGTextFieldCell::CellHitTrackableArea));
        return;
    }
    // A square of the row's height at the right end, three points inside.
    QCOMPARE(button, QRectF(frame.right() - height + 3, frame.top() + 3, height - 6, height - 6));
    // The text leaves the button its height and five points more.
    QCOMPARE(title.width(), plainWidth - (titleHeight + 5));
    // An exact comparison, so the hit has to be reported as content and trackable at once, with no
    // further flag. Just inside the title, checked next, the trackable flag must be missing.
    QCOMPARE(cell.hitTest(button.center(), frame),
             unsigned(OGTextFieldCell::CellHitContentArea | OGTextFieldCell::CellHitTrackableArea));
    QVERIFY(
        !(cell.hitTest(QPointF(title.left() + 5, title.center().y()), frame) & OGTextFieldCell::CellHitTrackableArea));

    // The cell asks for the button's room on top of its text.
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("A bookmark")));
    QStyleOptionViewItem option;
    option.rect = frame.toRect();
    // The hook, not a direct setShowsButton(), decides here, because sizeHint() sets the cell up
    // for the index before it measures. The cast is sound since the hook is installed on an
    // OGItemNameCell.
    cell.setWillDisplayCell([](OGTextFieldCell& shown, const QModelIndex&, const QStyleOptionViewItem&) {
        static_cast<OGItemNameCell&>(shown).setShowsButton(true);
    });
    const int withButton = cell.sizeHint(option, model.index(0, 0)).width();
    cell.setWillDisplayCell([](OGTextFieldCell& shown, const QModelIndex&, const QStyleOptionViewItem&) {
        static_cast<OGItemNameCell&>(shown).setShowsButton(false);
    });
    const int without = cell.sizeHint(option, model.index(0, 0)).width();
    // One point of slack is allowed because size hints are whole numbers while titleHeight + 5 may
    // have a fraction.
    QVERIFY2(std::abs(withButton - without - (titleHeight + 5)) <= 1,
             qPrintable(QStringLiteral("%1 against %2").arg(withButton).arg(without)));
}

void OGItemsListTableViewTest::buttonTracking_data()
{
    // Points in units of the button's radius from its centre.
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QList<QPointF>>("moves");
    // Runs parallel to the moves: entry n is the expected pressed state right after move n, so
    // both lists must have the same length.
    QTest::addColumn<QList<bool>>("pressedAfterMoves");
    QTest::addColumn<QPointF>("release");
    QTest::addColumn<bool>("sends");

    const QPointF centre(0, 0);
    // Three radii from the centre, well clear of the button. (0.3, 0.2), used for coming back in,
    // is about 0.36 radii out and so inside the oval.
    const QPointF outside(3, 0);
    QTest::newRow("click") << centre << QList<QPointF>{} << QList<bool>{} << centre << true;
    QTest::newRow("drag out and release")
        << centre << QList<QPointF>{outside} << QList<bool>{false} << outside << false;
    QTest::newRow("drag out and back in") << centre << QList<QPointF>{outside, QPointF(0.3, 0.2)}
                                          << QList<bool>{false, true} << QPointF(0.3, 0.2) << true;
    QTest::newRow("press in the square's corner, outside the oval")
        << QPointF(0.85, 0.85) << QList<QPointF>{centre} << QList<bool>{false} << centre << false;
}

void OGItemsListTableViewTest::buttonTracking()
{
    QFETCH(QPointF, press);
    QFETCH(QList<QPointF>, moves);
    QFETCH(QList<bool>, pressedAfterMoves);
    QFETCH(QPointF, release);
    QFETCH(bool, sends);

    ListWindow list;
    // Row 5 is selected but has no button, and the buttons sit in other rows. If a press on row 3
    // leaked through to the table, the selection would no longer be exactly {5}.
    list.rows.bookmarks = {3, 4};
    RecordingResponder recorder;
    recorder.table = list.table;
    list.sendBookmarkButtonTo(recorder);
    QVERIFY(list.show());
    list.table->selectRowIndexes({5});

    const QRectF button = list.buttonRect(3);
    QVERIFY(!button.isEmpty());
    // Scales units to the button: on one 12 points wide, 0.85 lands 5.1 from the centre in each
    // direction. That is within the square, whose half side is 6, but about 7.2 away in a straight
    // line and so outside the oval.
    const auto at = [&](QPointF units) {
        return button.center() + QPointF(units.x() * button.width() / 2, units.y() * button.height() / 2);
    };

    list.mouse(QEvent::MouseButtonPress, at(press), Qt::LeftButton);
    // The exact centre is the only press in the data that lies in the oval. A new data row
    // pressing elsewhere inside it would need a real distance test here.
    const bool pressInOval = press == QPointF(0, 0);
    QCOMPARE(list.cell->isButtonPressed(), pressInOval);
    QCOMPARE(list.table->clickedButtonRow(), pressInOval ? 3 : -1);
    for (qsizetype step = 0; step < moves.size(); ++step) {
        list.mouse(QEvent::MouseMove, at(moves[step]), Qt::LeftButton);
        // Checked after each move, as the final state alone wouldn't show that the button lifts on
        // leaving and goes down again on return. A press that began outside the oval must stay
        // unpressed even over the centre.
        QCOMPARE(list.cell->isButtonPressed(), pressedAfterMoves[step]);
    }
    list.mouse(QEvent::MouseButtonRelease, at(release), Qt::NoButton);

    QCOMPARE(recorder.sent.size(), sends ? 1 : 0);
    if (sends) {
        QCOMPARE(recorder.sent[0].action, QStringLiteral("openClickedBookmarkAction"));
        // The sender is the cell even though target and action were set on the table. The row is
        // still known at that moment, which is what lets a receiver find out which bookmark was
        // clicked.
        QCOMPARE(recorder.sent[0].sender, static_cast<QObject*>(list.cell));
        QCOMPARE(recorder.sent[0].buttonRow, 3);
    }
    // Whatever became of the button, the click never selected its row.
    QCOMPARE(list.table->selectedRowIndexes(), QList<int>{5});
    QVERIFY(!list.cell->isButtonPressed());
    QCOMPARE(list.table->clickedButtonRow(), -1);

    // The cell's own action wins over the table's.
    if (sends) {
        // The table's target and action stay in place, so the recorded name shows which of the two
        // was used.
        list.cell->setButtonAction(QStringLiteral("cellAction"));
        list.cell->setButtonTarget(&recorder);
        list.click(button.center());
        QCOMPARE(recorder.sent.last().action, QStringLiteral("cellAction"));
    }
}

void OGItemsListTableViewTest::narrowNameCellHasNoButtonAndClickSelects()
{
    ListWindow list;
    list.rows.bookmarks = {3};
    RecordingResponder recorder;
    list.sendBookmarkButtonTo(recorder);
    QVERIFY(list.show());
    // Establishes that the button exists at the normal width, so its absence further down can only
    // come from the narrowed column.
    const QRectF wideButton = list.buttonRect(3);
    QVERIFY(!wideButton.isEmpty());

    // Too narrow for some text beside the button.
    list.table->setColumnWidth(NameColumn, 30);
    QVERIFY(list.buttonRect(3).isEmpty());
    const QRect cell = list.cellRect(3, NameColumn);
    // Taken from the cell as it is after narrowing: half a row height in from the right end, where
    // a button would have its centre. With no button there, the click has to act as an ordinary
    // one and select the row.
    const QPointF whereTheButtonWas(cell.right() - cell.height() / 2.0, cell.center().y());
    list.click(whereTheButtonWas);
    QCOMPARE(list.table->selectedRowIndexes(), QList<int>{3});
    QVERIFY(recorder.sent.isEmpty());
}

void OGItemsListTableViewTest::doubleClickOnButtonNeitherSelectsNorOpens()
{
    ListWindow list;
    list.rows.bookmarks = {2};
    RecordingResponder recorder;
    // The double action and the button's action report to the same recorder, so an unwanted
    // "openSelectedItems" would turn up in the compared list.
    list.table->setTarget(&recorder);
    list.table->setDoubleAction(QStringLiteral("openSelectedItems"));
    list.sendBookmarkButtonTo(recorder);
    QVERIFY(list.show());
    const QPointF centre = list.buttonRect(2).center();
    list.click(centre);
    // Qt delivers a double click as press, release, double-click event, release; the second press
    // is replaced. The button therefore has to treat the double-click event as a press, which
    // gives two sends in all.
    list.mouse(QEvent::MouseButtonDblClick, centre, Qt::LeftButton);
    list.mouse(QEvent::MouseButtonRelease, centre, Qt::NoButton);
    QStringList actions;
    for (const auto& sent : recorder.sent)
        actions << sent.action;
    QCOMPARE(actions, QStringList(2, QStringLiteral("openClickedBookmarkAction")));
    QVERIFY(list.table->selectedRowIndexes().isEmpty());
}

// ---- Keys

void OGItemsListTableViewTest::ctrlRightArrow_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("actionSet");
    QTest::addColumn<bool>("tableSends");

    QTest::newRow("Ctrl+Right sends the action") << Qt::KeyboardModifiers(Qt::ControlModifier) << true << true;
    // Extra modifiers must not match: the table claims Ctrl+Right alone, and only while it has an
    // action.
    QTest::newRow("Ctrl+Shift+Right is left to the window")
        << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << true << false;
    QTest::newRow("Ctrl+Alt+Right is left to the window")
        << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier) << true << false;
    QTest::newRow("no action: Ctrl+Right is left to the window")
        << Qt::KeyboardModifiers(Qt::ControlModifier) << false << false;
}

void OGItemsListTableViewTest::ctrlRightArrow()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, actionSet);
    QFETCH(bool, tableSends);

    ListWindow list;
    RecordingResponder recorder;
    // The target is set in every case, so the row without an action shows that a target alone
    // isn't enough for the table to take the key.
    list.table->setCommandRightArrowTarget(&recorder);
    if (actionSet)
        list.table->setCommandRightArrowAction(QStringLiteral("openSelectedBookmarks"));
    // The window's own shortcut for the same keys.
    auto* windowShortcut = new QAction(&list.window);
    // Bound to the same keys that are pressed below, so each press has two possible takers and
    // exactly one of them must act.
    windowShortcut->setShortcut(QKeySequence(modifiers | Qt::Key_Right));
    list.window.addAction(windowShortcut);
    int windowShortcutRuns = 0;
    QObject::connect(windowShortcut, &QAction::triggered, [&] { ++windowShortcutRuns; });
    QVERIFY(list.show());
    // Window shortcuts fire only in the active window, so without this wait the rows that expect
    // the shortcut to run could fail for the wrong reason.
    list.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list.window));
    list.table->setFocus();
    list.table->selectRowIndexes({2});

    // Qt offers a key to the focus widget as a shortcut override before it looks for matching
    // shortcuts. The table gets Ctrl+Right only by accepting that offer; otherwise the window's
    // action would run instead.
    QTest::keyClick(list.table, Qt::Key_Right, modifiers);
    QCOMPARE(recorder.sent.size(), tableSends ? 1 : 0);
    QCOMPARE(windowShortcutRuns, tableSends ? 0 : 1);
    if (tableSends) {
        QCOMPARE(recorder.sent[0].action, QStringLiteral("openSelectedBookmarks"));
        QCOMPARE(recorder.sent[0].sender, static_cast<QObject*>(list.table));
    }
    QCOMPARE(list.table->selectedRowIndexes(), QList<int>{2});

    // Without the window shortcut the key travels on to the window.
    if (!tableSends) {
        list.window.removeAction(windowShortcut);
        // Sent straight to the table, past the shortcut handling. An event still not accepted
        // afterwards shows that neither the table nor its parents swallowed the key.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, modifiers);
        QApplication::sendEvent(list.table, &press);
        QVERIFY(!press.isAccepted());
    }
}

// ---- Split views

void OGItemsListTableViewTest::splitViewResizeKeepsSelectedRow_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<bool>("byDivider");
    // True when the selected row that was last fully visible must be held in view through the
    // resize; false when the table should just be cut off.
    QTest::addColumn<bool>("keeps");

    // Qt's vertical splitter stacks its panes.
    QTest::newRow("stacked, the view resized") << Qt::Vertical << false << true;
    QTest::newRow("stacked, the divider dragged") << Qt::Vertical << true << true;
    QTest::newRow("side by side, the view resized") << Qt::Horizontal << false << false;
}

void OGItemsListTableViewTest::splitViewResizeKeepsSelectedRow()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(bool, byDivider);
    QFETCH(bool, keeps);

    // The split view goes last: the list's window leaves it before.
    OGSplitView split(orientation);
    // Locals are destroyed in reverse order, so the list goes first and its window removes itself
    // from the split view. That matters because the window is a member and not a heap object: a
    // parent destroyed earlier would try to delete it.
    ListWindow list(60);
    split.addWidget(&list.window);
    auto* other = new QWidget;
    other->setMinimumSize(40, 40);
    split.addWidget(other);
    // Stretch 1 against 0 makes the list's pane absorb the change when the split view is resized,
    // which is the change under test.
    split.setStretchFactor(0, 1);
    split.setStretchFactor(1, 0);
    split.resize(500, 500);
    if (orientation == Qt::Vertical)
        split.setSizes({400, 100 - split.handleWidth()});
    split.show();
    QVERIFY(QTest::qWaitForWindowExposed(&split));

    // Scrolled down a little; a selected row above the view, the last fully
    // visible row selected too, and one below it.
    QTableView* table = list.table;
    table->scrollTo(list.model.index(10, 0), QAbstractItemView::PositionAtTop);
    const QRect viewport = table->viewport()->rect();
    // rowAt() answers -1 below the last row, so the list needs more rows than fit. A row cut off
    // by the lower edge doesn't count as visible, hence the step back.
    int lastFullyVisible = table->rowAt(viewport.bottom());
    if (list.cellRect(lastFullyVisible, 0).bottom() > viewport.bottom())
        --lastFullyVisible;
    // Plain Select adds to the selection instead of replacing it. Going through the selection
    // model also leaves the current index alone, so nothing scrolls the view away from its
    // prepared position.
    for (const int row : {3, lastFullyVisible, lastFullyVisible + 1})
        table->selectionModel()->select(list.model.index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(list.cellRect(3, 0).bottom() < 0);
    const int heightBefore = table->height();

    // Neither a row nor the -1 for "none", so the comparison fails in every case if the signal
    // never arrives.
    int keptDuringResize = -2;
    // The row has to be read while the signal is being delivered, because the answer falls back to
    // -1 after the resize.
    QObject::connect(&split, &OGSplitView::didResizeSubviews, list.table,
                     [&] { keptDuringResize = list.table->rowToKeepVisibleDuringSplitViewResize(); });
    if (byDivider) {
        QSplitterHandle* handle = split.handle(1);
        const QPoint grab = handle->rect().center();
        const auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
            QMouseEvent event(type, pos, handle->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
        // Up by 150, which takes the stacked list's pane from 400 to about 250. Positions are in
        // the handle's own coordinates.
        send(QEvent::MouseMove, grab - QPoint(0, 150), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, grab - QPoint(0, 150), Qt::NoButton);
    } else {
        split.resize(500, 350);
    }
    // Makes sure the list really became shorter; otherwise the row would stay visible without any
    // help. The bound of 100 leaves slack below the 150 that was taken away.
    QVERIFY(table->height() <= heightBefore - 100);
    QCOMPARE(keptDuringResize, keeps ? lastFullyVisible : -1);
    // The whole row has to be inside the viewport, a partly visible one doesn't count.
    const bool visible = table->viewport()->rect().contains(list.cellRect(lastFullyVisible, 0));
    QCOMPARE(visible, keeps);
    // The resize is over at the next turn of the event loop.
    QTRY_COMPARE(list.table->rowToKeepVisibleDuringSplitViewResize(), -1);
}

// ---- Labels

void OGItemsListTableViewTest::labelsBehindRowsAndSelectedNameCells()
{
    // A flat label has one colour, so a single sampled pixel can be compared with it.
    setGradient(false);
    ListWindow list;
    list.rows.labels = {{1, red}, {2, red}, {5, red}};
    QVERIFY(list.show());
    list.table->selectRowIndexes({2, 6});
    const QImage image = list.grab();

    // In the name column the x offset counts from the left edge; in the others it is ignored and
    // the point lies 10 in from the right, clear of the short texts. A negative y offset stands
    // for the vertical centre.
    const auto check = [&](int row, int column, QPoint offset, const QColor& expected, const char* what) {
        const QRect cell = list.cellRect(row, column);
        const QPoint point(column == NameColumn ? cell.left() + offset.x() : cell.right() - 10,
                           offset.y() < 0 ? cell.center().y() : cell.top() + offset.y());
        const QColor found = list.pixel(image, point);
        QVERIFY2(near(found, expected), qPrintable(QStringLiteral("%1: row %2 at (%3, %4) is %5, not %6")
                                                       .arg(QLatin1String(what))
                                                       .arg(row)
                                                       .arg(point.x())
                                                       .arg(point.y())
                                                       .arg(describe(found), describe(expected))));
    };
    // The corner checks use (2, 1) instead. A corner rounded by four has its centre at (4, 4),
    // about 3.6 away, so the point is just inside the label; a radius of half the row's height
    // leaves it outside.
    const QPoint middle(200, -1);
    // Unselected labelled rows: the label across every column, over the stripes (row 1 and 5 are odd).
    check(1, NameColumn, middle, red, "unselected, name");
    check(1, NoteColumn, middle, red, "unselected, note");
    check(5, KindColumn, middle, red, "unselected, kind");
    // Its corners are rounded by half the row's height: near the corner the stripe shows.
    check(1, NameColumn, QPoint(2, 1), stripe, "unselected, corner");
    // A selected labelled row: the label behind the name only, the selection elsewhere.
    check(2, NameColumn, middle, red, "selected, name");
    check(2, NoteColumn, middle, highlight, "selected, note");
    check(2, KindColumn, middle, highlight, "selected, kind");
    // The name cell's label rounds its corners by four points at most.
    check(2, NameColumn, QPoint(2, 1), red, "selected, corner");
    // Rows without labels.
    check(6, NoteColumn, middle, highlight, "selected without label");
    check(3, NoteColumn, middle, stripe, "odd row without label");
    check(4, NoteColumn, middle, base, "even row without label");
}

void OGItemsListTableViewTest::textOnLabelsContrasts()
{
    setGradient(false);
    ListWindow list;
    list.rows.labels = {{1, navy}, {2, yellow}, {3, navy}, {4, yellow}};
    QVERIFY(list.show());
    list.table->selectRowIndexes({3, 4});
    const QImage image = list.grab();
    // The area stays clear of the cell's edges and holds both text and label, so only one extreme
    // says something about the text. The navy label has a grey level of 39 and the yellow one 215,
    // which means values above 200 or below 80 respectively can only come from glyphs.
    const auto textRange = [&](int row, int column) {
        const QRect cell = list.cellRect(row, column);
        return brightnessRange(image, QRect(cell.left() + 4, cell.top() + 3, 60, cell.height() - 6));
    };
    // Light text on the dark label, in the plain columns and in the name.
    QVERIFY2(textRange(1, KindColumn).first > 200, "dark label, kind column");
    QVERIFY2(textRange(1, NameColumn).first > 200, "dark label, name column");
    // Dark text on the light label.
    QVERIFY2(textRange(2, KindColumn).second < 80, "light label, kind column");
    // The selected row's name stands on its label, and contrasts with it.
    QVERIFY2(textRange(3, NameColumn).first > 200, "selected, dark label");
    // The palette's text colour for selected rows is white, so dark text here shows that the label
    // decides the colour and not the selection.
    QVERIFY2(textRange(4, NameColumn).second < 80, "selected, light label");
}

void OGItemsListTableViewTest::gradientLabelsByDefault()
{
    // Holds only while no value is stored under the key, which cleanup() ensures between tests.
    QVERIFY(OGItemsListTableView::shouldDrawLabelUsingGradient());
    ListWindow list;
    list.rows.labels = {{1, red}, {2, red}};
    QVERIFY(list.show());
    list.table->selectRowIndexes({2});
    const QImage image = list.grab();
    // Row 1 has its label across the whole row, row 2 is selected and has it behind the name only;
    // both have to be drawn with a gradient.
    for (const int row : {1, 2}) {
        const QRect cell = list.cellRect(row, NameColumn);
        // Two points in from the upper and lower edge, and far enough right to miss the title.
        const QColor top = image.pixelColor(cell.left() + 150, cell.top() + 2);
        const QColor bottom = image.pixelColor(cell.left() + 150, cell.bottom() - 2);
        // Lighter above, darker below, both still the label's hue.
        QVERIFY2(top.valueF() > bottom.valueF(),
                 qPrintable(describe(top) + QStringLiteral(" over ") + describe(bottom)));
        // Red has to lead blue by more than 60. The white base, the stripe and the blue selection
        // all fail this, so a pixel that missed the label can't pass as a shade of it.
        QVERIFY(top.red() > top.blue() + 60 && bottom.red() > bottom.blue() + 60);
    }
    setGradient(false);
    QVERIFY(!OGItemsListTableView::shouldDrawLabelUsingGradient());
}

void OGItemsListTableViewTest::contextMenuRowsShowNoRowLabel()
{
    setGradient(false);
    ListWindow list;
    list.rows.labels = {{1, red}, {2, red}, {3, red}};
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    list.table->setMenu(&menu);
    QVERIFY(list.show());

    // A snapshot taken while the menu is open, as the state it records is gone by the time the
    // event returns.
    struct Seen
    {
        bool tracking;
        QList<int> menuRows;
        QColor noteOfRow1;
        QColor noteOfRow3;
    };
    QList<Seen> seen;
    const auto rightClick = [&](int row) {
        // Queued before the event is sent, because the open menu runs its own event loop inside
        // sendEvent(). The timer fires in there, takes the snapshot and closes the menu; without
        // the close the call wouldn't return. This is also why capturing by reference is fine.
        QTimer::singleShot(0, list.table, [&] {
            const QImage image = list.grab();
            seen.append({list.table->isTrackingContextMenu(), list.table->contextualMenuRowIndexes(),
                         image.pixelColor(list.cellRect(1, NoteColumn).center()),
                         image.pixelColor(list.cellRect(3, NoteColumn).center())});
            menu.close();
        });
        const QPoint point = list.cellRect(row, NoteColumn).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, list.table->viewport()->mapTo(list.table, point),
                                list.table->viewport()->mapToGlobal(point));
        QApplication::sendEvent(list.table->viewport(), &event);
    };

    // A selected row: the menu is for the whole selection.
    list.table->selectRowIndexes({1, 2});
    // Rows 1 and 2 are the menu's rows, so row 3 serves as the control that keeps its label. For
    // the next click the roles of rows 1 and 3 are swapped.
    rightClick(2);
    // A row outside the selection: the menu is for that row alone.
    rightClick(3);

    QCOMPARE(seen.size(), 2);
    QVERIFY(seen[0].tracking && seen[1].tracking);
    QCOMPARE(seen[0].menuRows, (QList<int>{1, 2}));
    QCOMPARE(seen[1].menuRows, QList<int>{3});
    QVERIFY2(!near(seen[0].noteOfRow1, red), "a row of the menu shows its label across");
    QVERIFY2(near(seen[0].noteOfRow3, red), "a row outside the menu lost its label");
    QVERIFY2(!near(seen[1].noteOfRow3, red), "the clicked row shows its label across");
    QVERIFY2(near(seen[1].noteOfRow1, red), "row 1, no longer selected, lost its label");
    // Closed: no menu state is left.
    QVERIFY(!list.table->isTrackingContextMenu());
    QVERIFY(list.table->contextualMenuRowIndexes().isEmpty());
    QVERIFY(list.table->shouldDrawLabelBackgroundForRow(1));
}

void OGItemsListTableViewTest::dropHighlightedRowShowsNoLabel()
{
    setGradient(false);
    ListWindow list;
    list.rows.labels = {{1, red}, {2, red}};
    list.table->setAcceptDrops(true);
    list.table->setDragDropMode(QAbstractItemView::DropOnly);
    list.table->setDropIndicatorShown(true);
    QVERIFY(list.show());

    // Rows of the list's own kind dragged over row 2.
    std::unique_ptr<QMimeData> data(list.model.mimeData({list.model.index(5, 0)}));
    // The middle of the row's height makes the drop land on the row; close to an edge Qt would
    // place it between two rows.
    const QPoint over = list.cellRect(2, KindColumn).center();
    QDragEnterEvent enter(over, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.table->viewport(), &enter);
    QDragMoveEvent move(over, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.table->viewport(), &move);
    QVERIFY(move.isAccepted());

    const QImage during = list.grab();
    QCOMPARE(list.table->dropHighlightRow(), 2);
    QVERIFY2(!near(during.pixelColor(list.cellRect(2, NoteColumn).center()), red), "the label hides the highlight");
    // Row 1 is labelled too but not under the drag, so it shows that only the highlighted row
    // loses its label.
    QVERIFY(near(during.pixelColor(list.cellRect(1, NoteColumn).center()), red));

    // Once the highlight is no longer drawn, the label comes back.
    QDragLeaveEvent leave;
    QApplication::sendEvent(list.table->viewport(), &leave);
    // Polled instead of compared at once, since the highlight may end only on a later turn of the
    // event loop. The label is grabbed after that.
    QTRY_COMPARE(list.table->dropHighlightRow(), -1);
    QVERIFY(near(list.grab().pixelColor(list.cellRect(2, NoteColumn).center()), red));
}

// Checks no colours itself. It writes two pictures that put label, bookmark and selection side by
// side: row 4 has all three, row 9 is a selected bookmark without a label, row 10 a bookmark on a
// dark label.
void OGItemsListTableViewTest::screenshots()
{
    ListWindow list(14);
    list.rows.labels = {{0, QColor(0xfc, 0x65, 0x5c)}, {1, QColor(0xfd, 0xbe, 0x41)}, {2, QColor(0xf5, 0xe9, 0x42)},
                        {3, QColor(0x78, 0xdb, 0x4e)}, {4, QColor(0x4a, 0x9b, 0xf7)}, {5, QColor(0xb9, 0x75, 0xd4)},
                        {6, QColor(0x9b, 0x9b, 0x9b)}, {8, QColor(0x4a, 0x9b, 0xf7)}, {10, navy}};
    list.rows.bookmarks = {4, 7, 8, 9, 10, 11};
    for (const int row : {4, 7, 8, 9, 10, 11})
        list.model.item(row, KindColumn)->setText(QStringLiteral("Bookmark"));
    list.model.item(12, KindColumn)->setText(QStringLiteral("A long row"));
    // Longer than the column's 220 points, so the picture also shows a shortened title.
    list.model.item(12, NameColumn)->setText(QStringLiteral("A name long enough to be cut short by the column"));
    // Replaces the fixed test colours with the application's own, so the pictures look as the list
    // does in use.
    list.table->setPalette(QApplication::palette());
    QVERIFY(list.show());
    list.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list.window));
    list.table->setFocus();
    list.table->selectRowIndexes({1, 4, 9});
    // One button held down.
    list.mouse(QEvent::MouseButtonPress, list.buttonRect(11).center(), Qt::LeftButton);
    Screenshot::write(&list.window, QStringLiteral("items-list-labels-and-bookmark-buttons"));
    // Let go far outside the button, which lifts it without sending an action, so the second
    // picture shows it up again.
    list.mouse(QEvent::MouseButtonRelease, QPointF(-100, -100), Qt::NoButton);
    setGradient(false);
    Screenshot::write(&list.window, QStringLiteral("items-list-labels-flat"));
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in a source file
// and not in a header; it has to come after the class.
VARNOTH_TEST_MAIN(OGItemsListTableViewTest)
#include "tst_OGItemsListTableView.moc"
