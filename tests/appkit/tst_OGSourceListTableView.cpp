/*
 * Checks how a source list draws its selection under two stored style defaults. Each test stores
 * the styles first, restarts the class defaults and then builds a table, because the class reads
 * the values once and ignores later changes. The block test compares geometry with rectangles
 * computed from row positions, the colour test reads single pixels from grabbed images, and the
 * last one writes pictures of three style combinations. The setup and cleanup around the tests
 * keep one test's defaults from reaching the next.
 */
#include "appkit/tables/OGSourceListTableHeaderCell.h"
#include "appkit/tables/OGSourceListTableView.h"
#include "appkit/tables/OGTableHeaderView.h"

#include "appkit/extensions/ColorExtensions.h"

#include "platform/core/UserDefaults.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

namespace {

using Blocks = QList<QPair<int, int>>;

// The collections of a small library, as the sidebar lists them.
std::unique_ptr<QStandardItemModel> collections()
{
    const QStringList names{QStringLiteral("Library"), QStringLiteral("Flagged Items"), QStringLiteral("Recent"),
                            QStringLiteral("Trash"),   QStringLiteral("Recipes"),       QStringLiteral("Travel"),
                            QStringLiteral("Work"),    QStringLiteral("Receipts")};
    // Created with its rows and one column already in place, so setItem below only fills cells.
    // The model takes ownership of the items handed to it.
    auto model = std::make_unique<QStandardItemModel>(int(names.size()), 1);
    model->setHorizontalHeaderLabels({QStringLiteral("Collections")});
    for (int row = 0; row < names.size(); ++row)
        model->setItem(row, 0, new QStandardItem(names.at(row)));
    return model;
}

using ClassDefaults = StartsAfresh<&OGSourceListTableView::resetClassDefaults>;

// The style defaults as the next launch's class defaults read them.
void setStyleDefaults(ClassDefaults& classDefaults, bool tiger, bool continuous)
{
    // Both values must be stored before restart(): the class keeps what it read first, so a value
    // stored afterwards would not be seen by the next table.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(QStringLiteral("OGUseTigerStyleSourceListHighlighting"), tiger);
    defaults.setBool(QStringLiteral("OGSourceListUseContinuousSelectionGradient"), continuous);
    classDefaults.restart();
}

// The list beside a field that can take the focus away from it.
struct Sidebar
{
    // Members are destroyed in reverse order, so the model goes before the window and the table in
    // it. The table and the field are children of the window, which deletes them. The model has
    // its default initialiser, so it is filled before the constructor body hands it to the table.
    QWidget window;
    OGSourceListTableView* table = nullptr;
    QLineEdit* other = nullptr;
    std::unique_ptr<QStandardItemModel> model = collections();

    Sidebar()
    {
        auto* layout = new QHBoxLayout(&window);
        table = new OGSourceListTableView(&window);
        table->setModel(model.get());
        // A fixed height makes block positions predictable: eight rows take 160 of the window's
        // 260, leaving 100 for the header and margins.
        table->setRowHeight(20);
        table->tableHeader()->setHeaderCell(0, std::make_shared<OGSourceListTableHeaderCell>());
        layout->addWidget(table);
        other = new QLineEdit(&window);
        layout->addWidget(other);
        window.resize(420, 260);
    }
};

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so a row such as
// "adjacent, separate" starts without the styles of the row before it.
class OGSourceListTableViewTest : public QObject
{
    Q_OBJECT

    std::optional<ClassDefaults> m_classDefaults;

private slots:
    void init();
    void cleanup();
    void stylesComeFromDefaults();
    void selectionBlocks_data();
    void selectionBlocks();
    void blocksArePaintedInFocusColours();
    void screenshots();
};

void OGSourceListTableViewTest::init()
{
    // Held in an optional so that its lifetime is one test and not that of the test object.
    m_classDefaults.emplace();
}

void OGSourceListTableViewTest::cleanup()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The stored keys go first and the class defaults object after them, so nothing a test stored
    // is left when the next one begins.
    for (const QString& key : defaults.persistentKeys())
        defaults.removeObject(key);
    m_classDefaults.reset();
}

void OGSourceListTableViewTest::stylesComeFromDefaults()
{
    {
        // Neither default stored: the desktop's selection, continuous blocks.
        OGSourceListTableView table;
        QVERIFY(!table.useTigerStyleSourceListHighlighting());
        QVERIFY(!table.drawsCustomSelectionHighlighting());
        // With no value stored the gradient counts as continuous, so a missing key differs from a
        // stored false, which the second half of the test covers.
        QVERIFY(OGSourceListTableView::usesContinuousSelectionGradient());
    }
    setStyleDefaults(*m_classDefaults, true, false);
    // Built after the restart; the earlier table has left its scope by then and plays no part in
    // these checks.
    OGSourceListTableView table;
    QVERIFY(table.drawsCustomSelectionHighlighting());
    QVERIFY(!OGSourceListTableView::usesContinuousSelectionGradient());
    // Read once per process: a later change waits for the next start.
    UserDefaults::standardUserDefaults().setBool(QStringLiteral("OGSourceListUseContinuousSelectionGradient"), true);
    QVERIFY(!OGSourceListTableView::usesContinuousSelectionGradient());
    // The custom selection leaves the cells no highlight of their own.
    QCOMPARE(table.palette().color(QPalette::Active, QPalette::Highlight).alpha(), 0);
}

void OGSourceListTableViewTest::selectionBlocks_data()
{
    QTest::addColumn<bool>("continuous");
    QTest::addColumn<QList<int>>("rows");
    // Each block as first row, last row.
    QTest::addColumn<Blocks>("blocks");
    QTest::newRow("adjacent, continuous") << true << QList<int>{1, 2} << Blocks{{1, 2}};
    QTest::newRow("adjacent, separate") << false << QList<int>{1, 2} << Blocks{{1, 1}, {2, 2}};
    // Rows 3 and 5 are missing, so the selection breaks there: 0 to 2 is one block, 4 stands
    // alone, and 6 to 7 is the last.
    QTest::newRow("runs, continuous") << true << QList<int>{0, 1, 2, 4, 6, 7} << Blocks{{0, 2}, {4, 4}, {6, 7}};
    QTest::newRow("apart, continuous") << true << QList<int>{1, 3} << Blocks{{1, 1}, {3, 3}};
    // No selected row must give an empty list, not a list holding an empty rectangle.
    QTest::newRow("nothing") << true << QList<int>{} << Blocks{};
}

void OGSourceListTableViewTest::selectionBlocks()
{
    QFETCH(bool, continuous);
    QFETCH(QList<int>, rows);
    QFETCH(Blocks, blocks);
    // The styles come before the Sidebar, whose constructor creates the table that uses them.
    setStyleDefaults(*m_classDefaults, true, continuous);
    Sidebar sidebar;
    sidebar.window.show();
    // Row positions and the viewport width are read below, so the layout must have been applied to
    // a window on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&sidebar.window));
    OGSourceListTableView& table = *sidebar.table;
    table.selectRowIndexes(rows);

    QList<QRect> expected;
    for (const auto& [first, last] : blocks) {
        QRect block(0, table.rowViewportPosition(first), table.viewport()->width(),
                    table.rowViewportPosition(last) + table.rowHeight(last) - table.rowViewportPosition(first));
        // Without the continuous gradient each row's block stops a point short
        // of the next row, so that adjacent rows stay apart.
        if (!continuous)
            block.setHeight(block.height() - 1);
        expected.append(block);
    }
    // Comparing the lists also fixes the order of the blocks, from top to bottom.
    QCOMPARE(table.selectionBlocks(), expected);
}

void OGSourceListTableViewTest::blocksArePaintedInFocusColours()
{
    setStyleDefaults(*m_classDefaults, true, true);
    Sidebar sidebar;
    sidebar.window.show();
    sidebar.window.activateWindow();
    // Focus only takes effect in an active window, so waiting for exposure alone would not be
    // enough here.
    QVERIFY(QTest::qWaitForWindowActive(&sidebar.window));
    OGSourceListTableView& table = *sidebar.table;
    table.selectRowIndexes({1, 2});
    // No focus frame of a current cell over the line.
    table.selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    const QRect block = table.selectionBlocks().first();
    // Grabs the viewport afresh at each call, so a reading after a focus change shows the new
    // colours. The column lies 3 from the right edge, away from the names at the left.
    const auto pixel = [&](int y) {
        return table.viewport()->grab().toImage().pixelColor(table.viewport()->width() - 3, y);
    };

    // Another widget has the focus: grey line, grey gradient top to bottom.
    sidebar.other->setFocus();
    // Polled, since the focus change may need a turn of the event loop.
    QTRY_VERIFY(!table.isFocusedForSelection());
    QCOMPARE(pixel(block.top()).rgb(), whiteColour(0.49).rgb());
    // The block's first pixel row is the line, so the gradient is sampled from one below it.
    // QRect::bottom() is the last row inside the block, not the one after it.
    const QColor top = pixel(block.top() + 1), bottom = pixel(block.bottom());
    QVERIFY2(top.lightness() > bottom.lightness(), qPrintable(top.name() + u' ' + bottom.name()));
    // Values from 99 to 105 pass, which leaves room for rounding in the gradient.
    QVERIFY(qAbs(bottom.red() - 102) <= 3);
    // Between the two rows there is no line: one block.
    QVERIFY(pixel(block.top() + table.rowHeight(1)).rgb() != whiteColour(0.49).rgb());

    // Focused: the line is the selection colour.
    table.setFocus();
    QTRY_VERIFY(table.isFocusedForSelection());
    QCOMPARE(pixel(block.top()).rgb(), QApplication::palette().color(QPalette::Active, QPalette::Highlight).rgb());

    // Rows outside the selection keep the list's background.
    QCOMPARE(pixel(table.rowViewportPosition(5) + 2).rgb(), table.viewport()->palette().color(QPalette::Base).rgb());
}

void OGSourceListTableViewTest::screenshots()
{
    // Each style is pictured twice, with and without focus, which makes six pictures with distinct
    // names.
    const struct
    {
        bool tiger;
        bool continuous;
        const char* name;
    } styles[] = {{false, true, "source-list-desktop-selection"},
                  {true, true, "source-list-gradient-selection"},
                  {true, false, "source-list-gradient-selection-per-row"}};
    for (const auto& style : styles) {
        setStyleDefaults(*m_classDefaults, style.tiger, style.continuous);
        Sidebar sidebar;
        sidebar.window.show();
        sidebar.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sidebar.window));
        // Rows 4 and 5 touch and 7 stands apart, so the pictures show both a joined pair, or its
        // split, and a single block.
        sidebar.table->selectRowIndexes({4, 5, 7});
        sidebar.table->setFocus();
        QTRY_VERIFY(sidebar.table->hasFocus());
        Screenshot::write(&sidebar.window, QString::fromLatin1(style.name));
        sidebar.other->setFocus();
        // The focus must really have left the table before the second picture, or both would look
        // the same.
        QTRY_VERIFY(!sidebar.table->hasFocus());
        Screenshot::write(&sidebar.window, QString::fromLatin1(style.name) + QStringLiteral("-unfocused"));
    }
}

VARNOTH_TEST_MAIN(OGSourceListTableViewTest)
#include "tst_OGSourceListTableView.moc"
