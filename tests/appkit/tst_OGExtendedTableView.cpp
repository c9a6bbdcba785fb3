/*
 * Tests a table view and its variant with configurable columns: keys, deletion, mouse and menus,
 * row heights, saved columns, sorting and header titles. Each test builds its own table over a
 * plain item model or over an array controller, in two cases backed by a real object store, while
 * small data source, delegate and target objects supply answers and record calls. The column tests
 * pass state through the user defaults: one table saves, at the latest when it is destroyed, and
 * the next restores, which is why tables sit in inner blocks. init() empties those defaults before
 * each test. Where focus, cell positions or the active window matter, the window is shown and
 * awaited before events are sent.
 */
#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGExtendedTableViewDelegate.h"
#include "appkit/tables/OGTableHeaderCell.h"
#include "appkit/tables/OGTableHeaderView.h"

#include "appkit/extensions/FontExtensions.h"

#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ObjectStoreFixture.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/Responder.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHashFunctions>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace objectstore;

namespace {

// Ten rows "Row 0" .. "Row 9" in an editable text column and a read-only one.
std::unique_ptr<QStandardItemModel> rowsModel(int count = 10)
{
    auto model = std::make_unique<QStandardItemModel>(count, 2);
    model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Kind")});
    for (int row = 0; row < count; ++row) {
        model->setItem(row, 0, new QStandardItem(QStringLiteral("Row %1").arg(row)));
        // Three kinds take turns, so row 4 gets "kind 1".
        auto* kind = new QStandardItem(QStringLiteral("kind %1").arg(row % 3));
        // Keeps column 1 out of editing, so starting an edit has to find column 0, and a double
        // click on column 1 cannot open an editor.
        kind->setEditable(false);
        model->setItem(row, 1, kind);
    }
    return model;
}

// Notes "Note 00" .. in a real store.
void makeNotes(ManagedObjectContext& context, int count)
{
    for (int i = 0; i < count; ++i) {
        ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
        // Padded to two digits so that sorting by name as text matches the order of insertion for
        // up to 100 notes; unpadded, "Note 10" would come before "Note 2".
        note->setValue(u"name", QStringLiteral("Note %1").arg(i, 2, 10, QChar(u'0')));
        note->setValue(u"kind", qint64(i % 7));
    }
    // Aborts the program, because a QVERIFY in this helper would only return from it and let the
    // test go on with an empty store.
    if (!context.save())
        qFatal("cannot save the notes");
}

// Deletes rows from a plain model or through the table's array controller.
struct DataSource : OGExtendedTableViewDataSource
{
    // Refuses the deletion in shouldDeleteRows(); `deletes` below instead makes the source say
    // that it does not delete rows at all, which sends the key on to the delegate.
    bool veto = false;
    bool deletes = true;
    // Counts the questions, so a test can tell a veto that was asked for from a deletion that was
    // skipped.
    int asked = 0;
    QList<QList<int>> deleted;

    std::optional<bool> shouldDeleteRows(OGExtendedTableView*, const QList<int>&, QKeyEvent*) override
    {
        ++asked;
        return !veto;
    }
    bool deletesRows() const override { return deletes; }
    void deleteRows(OGExtendedTableView* table, const QList<int>& rows) override
    {
        // Recorded before anything is removed, one list for each call, so a test sees both the
        // rows and whether they came in a single call.
        deleted.append(rows);
        // A table bound to a controller must delete through it, so that the objects go as well as
        // the rows; the controller then updates the model the table shows.
        if (ui::ArrayController* controller = table->contentController()) {
            QList<qsizetype> indexes(rows.begin(), rows.end());
            controller->removeObjectsAtArrangedObjectIndexes(indexes);
            return;
        }
        // Runs from the last row up, so the indexes still to come stay valid. With rows 2 and 6,
        // removing 2 first would shift row 6 to 5. This relies on `rows` being in ascending order.
        for (qsizetype i = rows.size() - 1; i >= 0; --i)
            table->model()->removeRow(rows.at(i));
    }
};

// Each empty optional stands for a delegate that does not answer, which the table must treat
// differently from an answer of false.
struct Delegate : OGExtendedTableViewDelegate
{
    std::optional<bool> returnAnswer;
    std::optional<bool> deleteAnswer;
    std::optional<bool> enterAnswer;
    std::optional<QStringList> defaults;
    QStringList untoggleable;
    int returnCalls = 0;
    int deleteCalls = 0;

    std::optional<bool> handleReturnKeyEvent(OGExtendedTableView*, QKeyEvent*) override
    {
        // Only calls that were answered are counted, so a test with no answer configured expects
        // zero even if the table asked.
        if (returnAnswer)
            ++returnCalls;
        return returnAnswer;
    }
    std::optional<bool> handleDeleteKeyEvent(OGExtendedTableView*, QKeyEvent*) override
    {
        if (deleteAnswer)
            ++deleteCalls;
        return deleteAnswer;
    }
    std::optional<bool> shouldBeginEditingColumnOnEnterKey(OGExtendedTableView*) override { return enterAnswer; }
    std::optional<QStringList> defaultColumnIdentifiers(OGExtendedTableView*) override { return defaults; }
    std::optional<bool> shouldAllowTogglingTableColumn(OGExtendedTableView*, const QString& identifier) override
    {
        // Gives an answer for every column: true unless the identifier is listed in
        // `untoggleable`.
        return !untoggleable.contains(identifier);
    }
};

// Claims to handle every action it is sent and keeps the names in order, so a test can see which
// actions the table sent.
struct Target : ui::Responder
{
    QStringList performed;
    bool performAction(const QString& action, QObject*) override
    {
        performed.append(action);
        return true;
    }
};

// Keys the table leaves alone reach its parent.
class KeyCatcher : public QWidget
{
public:
    // Stays empty when the table consumed the key, because Qt passes a key event on to the parent
    // widget only when the child ignores it.
    QList<int> keys;

protected:
    // Does not call the base class, so the event stays accepted and goes no further than this
    // window.
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

// A press, a release and the double click that the second press becomes.
void doubleClick(QWidget* viewport, const QPoint& pos)
{
    // All four events share one position, in both local and global form, so they are taken as
    // clicks on the same cell.
    const QPointF global = viewport->mapToGlobal(QPointF(pos));
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                    QEvent::MouseButtonRelease}) {
        // `buttons` is the state after the event: with the left button just released, none is
        // held.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(pos), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

// Gives an empty string for no selection and text such as "<2 rows>" for several, so a failed
// comparison tells what was selected instead.
QString selectedName(OGExtendedTableView& table)
{
    const QList<int> rows = table.selectedRowIndexes();
    if (rows.size() != 1)
        return rows.isEmpty() ? QString() : QStringLiteral("<%1 rows>").arg(rows.size());
    return table.model()->index(rows.first(), 0).data().toString();
}

// Walks the columns by logical index, so the order follows the model and does not change when the
// user moves columns in the header.
QStringList visibleIdentifiers(const OGExtendedTableView& table)
{
    QStringList identifiers;
    for (int column = 0; column < table.model()->columnCount(); ++column) {
        if (!table.isColumnHidden(column))
            identifiers.append(table.columnIdentifier(column));
    }
    return identifiers;
}

QStringList titles(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions())
        result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

QStringList checkedTitles(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions()) {
        if (action->isChecked())
            result.append(action->text());
    }
    return result;
}

// Writes the primary descriptor first, with + for ascending and - for descending: "date- name+"
// sorts by date descending, then by name.
QString describe(const QList<SortDescriptor>& descriptors)
{
    QStringList parts;
    for (const SortDescriptor& descriptor : descriptors)
        parts.append(descriptor.keyPath() + (descriptor.ascending() ? u'+' : u'-'));
    return parts.join(u' ');
}

// A configurable table over four columns with identifiers "flagged", "name",
// "date" and "kind".
std::unique_ptr<QStandardItemModel> columnsModel()
{
    // Each cell's text is its row and column, such as "1/2", which is short enough for the header
    // titles to decide the width when columns are sized.
    auto model = std::make_unique<QStandardItemModel>(3, 4);
    model->setHorizontalHeaderLabels(
        {QStringLiteral("Flagged"), QStringLiteral("Name"), QStringLiteral("Date Modified"), QStringLiteral("Kind")});
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column)
            model->setItem(row, column, new QStandardItem(QStringLiteral("%1/%2").arg(row).arg(column)));
    }
    return model;
}

// The identifiers differ from the titles, as with "date" under "Date Modified", so code that mixed
// up the two would show in the tests.
void identify(OGExtendedTableView& table)
{
    const QStringList identifiers{QStringLiteral("flagged"), QStringLiteral("name"), QStringLiteral("date"),
                                  QStringLiteral("kind")};
    for (int column = 0; column < identifiers.size(); ++column)
        table.setColumnIdentifier(column, identifiers.at(column));
}

// The table over the model, sorted by its date column, whose header cell
// has "Modified" as the short form of its title "Date Modified".
std::shared_ptr<OGTableHeaderCell> sortedByDateWithShortTitle(OGConfigurableColumnTableView& table,
                                                              QAbstractItemModel* model)
{
    table.setModel(model);
    identify(table);
    table.setSortDescriptorPrototype(QStringLiteral("date"), SortDescriptor(QStringLiteral("date")));
    table.setSortDescriptors({SortDescriptor(QStringLiteral("date"))});
    // The header and the caller share the cell, so a test can change the alternate title later
    // through the returned pointer.
    auto cell = std::make_shared<OGTableHeaderCell>();
    cell->setAlternateTitle(QStringLiteral("Modified"));
    // Index 2 is the "date" column in the order given by identify().
    table.tableHeader()->setHeaderCell(2, cell);
    return cell;
}

// The table over the model, its columns saved under `name`.
void autosaved(OGConfigurableColumnTableView& table, QAbstractItemModel* model, const QString& name,
               OGExtendedTableViewDelegate* delegate = nullptr)
{
    // The order matters: switching on autosaving restores the saved columns or applies the
    // delegate's defaults, and both need the identifiers, the delegate and the name to be in place
    // by then.
    table.setModel(model);
    identify(table);
    if (delegate)
        table.setDelegate(delegate);
    table.setAutosaveName(name);
    table.setAutosaveTableColumns(true);
}

} // namespace

class OGExtendedTableViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keys_data();
    void keys();
    void arrowsAfterTabbingIn_data();
    void arrowsAfterTabbingIn();
    void unhandledReturnReachesDefaultButton();
    void deleteSelectsNeighbour_data();
    void deleteSelectsNeighbour();
    void doubleClickRunsDoubleActionInsteadOfEditing();
    void contextMenuSelectsClickedRow();
    void rowHeightFollowsFontAboveMinimum();
    void defaultColumnsApplyUntilHiddenColumnsAreSaved();
    void savedColumnsComeBack();
    void columnsAreSavedOnlyWhenTheyChange();
    void damagedAutosaveIsIgnored_data();
    void damagedAutosaveIsIgnored();
    void sortByColumn_data();
    void sortByColumn();
    void sortByMenuFlipsControllerSort();
    void columnsMenuTitlesAndStates();
    void autosizeReadsNoObjects();
    void autosizeLimits();
    void headerShowsAlternateTitleWhenNarrow();
    void headerSectionSizedToItsContentsShowsTheWholeTitle();

private:
    // Holds the object stores; each test or data row uses its own file name, so none opens
    // another's notes.
    QTemporaryDir m_dir;
};

// Columns saved by an earlier test would otherwise be restored into later tables, and the checks
// for keys that must not exist yet would fail.
void OGExtendedTableViewTest::init()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : defaults.persistentKeys())
        defaults.removeObject(key);
}

// ---- Keys

void OGExtendedTableViewTest::keys_data()
{
    // The columns down to "returnStartsEdit" set the scene and the last four are the outcome.
    // "delegateCalls" adds up the Return and delete calls that the delegate answered.
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QList<int>>("selection");
    QTest::addColumn<bool>("withDataSource");
    QTest::addColumn<bool>("veto");
    QTest::addColumn<bool>("dataSourceDeletes");
    QTest::addColumn<QVariant>("delegateReturn"); // invalid: not answered
    QTest::addColumn<QVariant>("delegateDelete");
    QTest::addColumn<QVariant>("delegateEnter");
    QTest::addColumn<bool>("returnStartsEdit");
    // What happens:
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<int>("rowsDeleted");
    QTest::addColumn<int>("delegateCalls");

    const QVariant none;
    // Row 4 alone, or rows 4 and 5: editing needs exactly one selected row, while deleting takes
    // several.
    const QList<int> one{4};
    const QList<int> two{4, 5};
    const int ret = Qt::Key_Return, enter = Qt::Key_Enter, back = Qt::Key_Backspace, del = Qt::Key_Delete;
    // clang-format off
    QTest::newRow("return edits")                << ret   << false << one << true  << false << true  << none << none << none << true  << true  << true  << 0 << 0;
    // A held Return neither edits nor is swallowed: it travels on to the parent, as the false for
    // "consumed" says.
    QTest::newRow("return repeat")               << ret   << true  << one << true  << false << true  << none << none << none << true  << false << false << 0 << 0;
    QTest::newRow("return two rows")             << ret   << false << two << true  << false << true  << none << none << none << true  << false << false << 0 << 0;
    QTest::newRow("return no selection")         << ret   << false << QList<int>{} << true << false << true << none << none << none << true << false << false << 0 << 0;
    QTest::newRow("return edit off")             << ret   << false << one << true  << false << true  << none << none << none << false << false << false << 0 << 0;
    // An answer of true uses up the key, so the table does not start its own edit.
    QTest::newRow("return delegate takes it")    << ret   << false << one << true  << false << true  << QVariant(true)  << none << none << true << true  << false << 0 << 1;
    // An answer of false is still an answer: the table does not fall back to editing, and the key
    // goes on to the parent.
    QTest::newRow("return delegate declines")    << ret   << false << one << true  << false << true  << QVariant(false) << none << none << true << false << false << 0 << 1;
    QTest::newRow("enter edits")                 << enter << false << one << true  << false << true  << none << none << none << true  << true  << true  << 0 << 0;
    // Only the keypad's Enter asks this question. The refusal leaves the key unconsumed, and the
    // count stays 0 because the test delegate does not count these answers.
    QTest::newRow("enter refused by delegate")   << enter << false << one << true  << false << true  << none << none << QVariant(false) << true << false << false << 0 << 0;
    QTest::newRow("enter allowed by delegate")   << enter << false << one << true  << false << true  << none << none << QVariant(true)  << true << true  << true  << 0 << 0;
    QTest::newRow("backspace deletes")           << back  << false << one << true  << false << true  << none << none << none << true  << true  << false << 1 << 0;
    QTest::newRow("delete deletes")              << del   << false << two << true  << false << true  << none << none << none << true  << true  << false << 2 << 0;
    QTest::newRow("delete repeat")               << del   << true  << one << true  << false << true  << none << none << none << true  << false << false << 0 << 0;
    // The veto uses up the key. The delegate would have answered true, and its count of 0 shows
    // that it is not asked after a veto.
    QTest::newRow("delete vetoed")               << del   << false << one << true  << true  << true  << none << QVariant(true) << none << true << true << false << 0 << 0;
    // With neither a data source nor a delegate answer, nothing can delete, so the key is left to
    // the parent.
    QTest::newRow("delete without data source")  << del   << false << one << false << false << true  << none << none << none << true  << false << false << 0 << 0;
    QTest::newRow("delete to delegate")          << del   << false << one << false << false << true  << none << QVariant(true) << none << true << true << false << 0 << 1;
    // A data source whose deletesRows() is false is passed over, and the delegate gets the key as
    // if there were no source.
    QTest::newRow("source cannot delete")        << back  << false << one << true  << false << false << none << QVariant(true) << none << true << true << false << 0 << 1;
    // With nothing selected there are no rows for the source to delete, yet the delegate may still
    // make use of the key.
    QTest::newRow("no selection to delegate")    << back  << false << QList<int>{} << true << false << true << none << QVariant(true) << none << true << true << false << 0 << 1;
    // clang-format on
}

void OGExtendedTableViewTest::keys()
{
    QFETCH(int, key);
    QFETCH(bool, repeat);
    QFETCH(QList<int>, selection);
    QFETCH(bool, withDataSource);
    QFETCH(bool, veto);
    QFETCH(bool, dataSourceDeletes);
    QFETCH(QVariant, delegateReturn);
    QFETCH(QVariant, delegateDelete);
    QFETCH(QVariant, delegateEnter);
    QFETCH(bool, returnStartsEdit);
    QFETCH(bool, consumed);
    QFETCH(bool, editing);
    QFETCH(int, rowsDeleted);
    QFETCH(int, delegateCalls);

    KeyCatcher window;
    // A child of the window, which owns it and receives the keys it ignores.
    auto* table = new OGExtendedTableView(&window);
    auto model = rowsModel();
    table->setModel(model.get());
    window.resize(300, 300);
    table->resize(300, 300);
    DataSource dataSource;
    dataSource.veto = veto;
    dataSource.deletes = dataSourceDeletes;
    if (withDataSource)
        table->setDataSource(&dataSource);
    Delegate delegate;
    // An invalid variant must leave the optional empty. Converting it with toBool() would give
    // false, which means a refusal rather than no answer.
    if (delegateReturn.isValid())
        delegate.returnAnswer = delegateReturn.toBool();
    if (delegateDelete.isValid())
        delegate.deleteAnswer = delegateDelete.toBool();
    if (delegateEnter.isValid())
        delegate.enterAnswer = delegateEnter.toBool();
    table->setDelegate(&delegate);
    table->setReturnKeyStartsEdit(returnStartsEdit);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    table->setFocus();
    table->selectRowIndexes(selection);

    // Mimics a real keyboard: both keys carry a carriage return as text, and Enter also has the
    // keypad modifier set below.
    const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
    QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, text, repeat);
    QApplication::sendEvent(table, &press);

    QCOMPARE(window.keys.isEmpty(), consumed);
    QCOMPARE(table->isEditing(), editing);
    QCOMPARE(model->rowCount(), 10 - rowsDeleted);
    QCOMPARE(delegate.returnCalls + delegate.deleteCalls, delegateCalls);
    if (editing) {
        // The name column of the selected row, its text selected.
        QCOMPARE(table->currentIndex(), model->index(selection.first(), 0));
        // The viewport may own more line edits than the one in use, so only a visible one counts
        // as the open editor.
        QLineEdit* field = nullptr;
        for (QLineEdit* candidate : table->viewport()->findChildren<QLineEdit*>()) {
            if (candidate->isVisible())
                field = candidate;
        }
        QVERIFY(field);
        // The whole name must be selected, so that typing replaces it.
        QCOMPARE(field->selectedText(), QStringLiteral("Row %1").arg(selection.first()));
    }
    // Shows that the rows survived because the source was asked and refused, not because it was
    // skipped.
    if (veto)
        QCOMPARE(dataSource.asked, 1);
}

// Tabbed into with nothing selected, Down chooses the first row and Up the
// last; with a row selected they move from it.
void OGExtendedTableViewTest::arrowsAfterTabbingIn_data()
{
    QTest::addColumn<QList<int>>("selection");
    QTest::addColumn<int>("key");
    QTest::addColumn<QList<int>>("chosen");
    QTest::newRow("down from none") << QList<int>{} << int(Qt::Key_Down) << QList<int>{0};
    // The model has ten rows, so the last one is row 9.
    QTest::newRow("up from none") << QList<int>{} << int(Qt::Key_Up) << QList<int>{9};
    QTest::newRow("down from a row") << QList<int>{4} << int(Qt::Key_Down) << QList<int>{5};
    QTest::newRow("up from a row") << QList<int>{4} << int(Qt::Key_Up) << QList<int>{3};
}

void OGExtendedTableViewTest::arrowsAfterTabbingIn()
{
    QFETCH(QList<int>, selection);
    QFETCH(int, key);
    QFETCH(QList<int>, chosen);

    QWidget window;
    // Created before the table, which puts it first in the tab order, so one Tab press moves the
    // focus on to the table.
    auto* field = new QLineEdit(&window);
    auto* table = new OGExtendedTableView(&window);
    auto model = rowsModel();
    table->setModel(model.get());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(table);
    window.resize(300, 400);
    window.show();
    // Qt reports a focus widget only for the active window, and the check after the Tab press
    // depends on that.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    table->selectRowIndexes(selection);
    field->setFocus();
    // A real Tab press rather than setFocus() on the table, since how a view picks its current row
    // can depend on how the focus arrived.
    QTest::keyClick(field, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), table);

    QTest::keyClick(table, Qt::Key(key));
    QCOMPARE(table->selectedRowIndexes(), chosen);
}

void OGExtendedTableViewTest::unhandledReturnReachesDefaultButton()
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* table = new OGExtendedTableView(&dialog);
    auto model = rowsModel();
    table->setModel(model.get());
    layout->addWidget(table);
    auto* button = new QPushButton(QStringLiteral("OK"), &dialog);
    button->setDefault(true);
    layout->addWidget(button);
    int clicks = 0;
    connect(button, &QPushButton::clicked, &dialog, [&] { ++clicks; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    table->setFocus();
    // Two rows: Return does not edit, and the dialog's default button takes it.
    table->selectRowIndexes({1, 2});
    // The table ignores the key, which then travels up to the QDialog, and a dialog answers Return
    // by clicking its default button.
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(clicks, 1);
    QVERIFY(!table->isEditing());
}

// ---- Deleting

void OGExtendedTableViewTest::deleteSelectsNeighbour_data()
{
    QTest::addColumn<bool>("bound");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("selectsNext");
    QTest::addColumn<QString>("expected");

    // Every case runs twice, over a plain model and over a controller with a store, and must
    // select the same neighbour in both.
    for (const bool bound : {false, true}) {
        const QString name = bound ? QStringLiteral("Note %1") : QStringLiteral("Row %1");
        // Builds the name of a row as numbered before the deletion. Bound notes are padded, so row
        // 2 is "Note 02" there and "Row 2" in the plain model.
        const auto item = [&](int row) { return bound ? name.arg(row, 2, 10, QChar(u'0')) : name.arg(row); };
        const char* form = bound ? "bound" : "unbound";
        // The row above the first deleted one takes over the selection: rows 3 to 5 go and row 2
        // is selected.
        QTest::addRow("%s rows 3-5", form) << bound << QList<int>{3, 4, 5} << true << item(2);
        // There is no row above row 0, so the one that moves up into its place is selected,
        // formerly row 1.
        QTest::addRow("%s row 0", form) << bound << QList<int>{0} << true << item(1);
        // The object noted at row 0 is deleted itself: the new row 0.
        QTest::addRow("%s rows 0-1", form) << bound << QList<int>{0, 1} << true << item(2);
        QTest::addRow("%s last rows", form) << bound << QList<int>{8, 9} << true << item(7);
        // The rows need not be adjacent. The row above the topmost deleted one counts, here row 1,
        // and the gap between 2 and 6 plays no part.
        QTest::addRow("%s rows 2 and 6", form) << bound << QList<int>{2, 6} << true << item(1);
        // With the option off nothing is selected afterwards, for which selectedName() returns an
        // empty string.
        QTest::addRow("%s without selecting next", form) << bound << QList<int>{3} << false << QString();
    }
}

void OGExtendedTableViewTest::deleteSelectsNeighbour()
{
    QFETCH(bool, bound);
    QFETCH(QList<int>, rows);
    QFETCH(bool, selectsNext);
    QFETCH(QString, expected);

    OGExtendedTableView table;
    std::unique_ptr<QStandardItemModel> plain;
    // Declared before the controller, so that the controller is destroyed first, while the context
    // it works on still exists.
    ObjectStoreFixture::Stack stack;
    std::unique_ptr<ui::ArrayController> controller;
    if (bound) {
        // The row's tag is part of the file name, so every bound case starts with a new store of
        // exactly ten notes.
        stack =
            ObjectStoreFixture::open(m_dir.filePath(QStringLiteral("delete-%1.sqlite").arg(QTest::currentDataTag())));
        QVERIFY(stack);
        makeNotes(*stack.context, 10);
        controller = std::make_unique<ui::ArrayController>();
        controller->setManagedObjectContext(stack.context.get());
        controller->setEntityName(QStringLiteral("Note"));
        // Sorted by the padded names, arranged row n is "Note 0n", as the expected names assume.
        controller->setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
        controller->addColumn(QStringLiteral("name"), QStringLiteral("name"));
        // Left to itself the controller would pick a row; the table decides here.
        controller->setAvoidsEmptySelection(false);
        QVERIFY_OK(controller->fetch());
        table.setModel(controller->model());
        QCOMPARE(table.contentController(), controller.get());
    } else {
        plain = rowsModel();
        table.setModel(plain.get());
    }
    DataSource dataSource;
    table.setDataSource(&dataSource);
    table.setSelectsNextItemAfterDeleting(selectsNext);
    table.selectRowIndexes(rows);
    // Makes sure the table took the whole selection; otherwise a wrong deletion below would be
    // hard to tell from a wrong selection.
    QCOMPARE(table.selectedRowIndexes(), rows);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    // Calls the handler directly, so the table need not be shown or have the focus; true means
    // that it used the key.
    QVERIFY(table.handleDeleteKeyEvent(&press));
    // One call with all the rows in ascending order, not a call for each row.
    QCOMPARE(dataSource.deleted, QList<QList<int>>{rows});
    QCOMPARE(table.model()->rowCount(), 10 - rows.size());
    QCOMPARE(selectedName(table), expected);
    if (bound) {
        // The controller's selection is the table's.
        QCOMPARE(controller->selectionIndexes().size(), expected.isEmpty() ? 0 : 1);
    }
}

// ---- Mouse

void OGExtendedTableViewTest::doubleClickRunsDoubleActionInsteadOfEditing()
{
    // With a target the double click must run the action; without one the same click must open the
    // editor.
    for (const bool withTarget : {true, false}) {
        OGExtendedTableView table;
        auto model = rowsModel();
        table.setModel(model.get());
        Target target;
        table.setAction(QStringLiteral("selectItem"));
        table.setDoubleAction(QStringLiteral("openItem"));
        if (withTarget)
            table.setTarget(&target);
        QCOMPARE(table.hasDoubleClickTarget(), withTarget);
        table.resize(300, 300);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        const QPoint cell = table.visualRect(model->index(2, 0)).center();
        doubleClick(table.viewport(), cell);
        if (withTarget) {
            QVERIFY(!table.isEditing());
            QVERIFY(target.performed.contains(QStringLiteral("openItem")));
            // The column is editable again afterwards.
            QVERIFY(table.editTriggers().testFlag(QAbstractItemView::DoubleClicked));
        } else {
            QVERIFY(table.isEditing());
        }
    }
    // Without a double-click target the double action still runs on a column
    // that cannot be edited.
    OGExtendedTableView table;
    auto model = rowsModel();
    table.setModel(model.get());
    Target target;
    table.setTarget(&target);
    // Both actions have the same name here, and the table then reports no double-click target even
    // though a target is set.
    table.setAction(QStringLiteral("openItem"));
    table.setDoubleAction(QStringLiteral("openItem"));
    QVERIFY(!table.hasDoubleClickTarget());
    table.resize(300, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    // Column 1 of the model is read-only, so the double click cannot open an editor.
    doubleClick(table.viewport(), table.visualRect(model->index(2, 1)).center());
    QVERIFY(!table.isEditing());
    QVERIFY(target.performed.contains(QStringLiteral("openItem")));
}

void OGExtendedTableViewTest::contextMenuSelectsClickedRow()
{
    OGExtendedTableView table;
    auto model = rowsModel(5);
    table.setModel(model.get());
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    table.setMenu(&menu);
    table.resize(300, 400);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    // The centre of the row's first cell in viewport coordinates, the form that menuForEvent()
    // expects.
    const auto rowPoint = [&](int row) { return table.visualRect(model->index(row, 0)).center(); };
    // 40 points under the last of only five rows, so still inside the 400-point-high table but on
    // no row.
    const QPoint below(10, table.visualRect(model->index(4, 0)).bottom() + 40);

    // A row outside the selection becomes the selection.
    table.selectRowIndexes({1, 2});
    // menuForEvent() both returns the menu and adjusts the selection, so each check of the menu is
    // followed by one of the rows.
    QCOMPARE(table.menuForEvent(rowPoint(3)), &menu);
    QCOMPARE(table.selectedRowIndexes(), QList<int>{3});
    // A row inside it keeps it.
    table.selectRowIndexes({1, 2});
    QCOMPARE(table.menuForEvent(rowPoint(2)), &menu);
    QCOMPARE(table.selectedRowIndexes(), (QList<int>{1, 2}));
    // Below the rows: no menu, selection kept; unless empty selections have one.
    QCOMPARE(table.menuForEvent(below), nullptr);
    QCOMPARE(table.selectedRowIndexes(), (QList<int>{1, 2}));
    table.setAllowsContextualMenuForEmptySelection(true);
    QCOMPARE(table.menuForEvent(below), &menu);
    // Once empty selections may have a menu, a click below the rows clears the selection first, so
    // the menu applies to nothing.
    QVERIFY(table.selectedRowIndexes().isEmpty());
    // No menu, nothing at all.
    table.setMenu(nullptr);
    table.selectRowIndexes({1});
    QCOMPARE(table.menuForEvent(rowPoint(3)), nullptr);
    QCOMPARE(table.selectedRowIndexes(), QList<int>{1});
    table.setMenu(&menu);

    // While the menu is open its actions apply to the clicked row's rows.
    QList<QList<int>> targets;
    // Delivering the event blocks while the menu is open. The zero timer fires in the event loop
    // running meanwhile, notes the target rows and closes the menu, which lets sendEvent() return;
    // without it the test would hang.
    const auto rightClick = [&](int row) {
        QTimer::singleShot(0, &table, [&] {
            targets.append(table.targetRowIndexes());
            menu.close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, table.viewport()->mapTo(&table, rowPoint(row)),
                                table.viewport()->mapToGlobal(rowPoint(row)));
        QApplication::sendEvent(table.viewport(), &event);
    };
    table.selectRowIndexes({0, 1, 2});
    rightClick(1);
    rightClick(4);
    // Row 1 lies inside the selection, so the menu acts on all three rows; row 4 lies outside and
    // stands alone.
    QCOMPARE(targets, (QList<QList<int>>{{0, 1, 2}, {4}}));
    // The clicked row is valid only while the menu is open and goes back to -1 once it closes.
    QCOMPARE(table.clickedRow(), -1);

    // As the window system delivers them: a click to the viewport at a point
    // of the viewport, the menu key to the table at a point of the table,
    // under a header as tall as a row or more.
    QVERIFY(table.horizontalHeader()->isVisible() && table.horizontalHeader()->height() > 0);
    targets.clear();
    const auto delivered = [&](int row, bool toViewport) {
        QTimer::singleShot(0, &table, [&] {
            targets.append(table.targetRowIndexes());
            menu.close();
        });
        QWidget* receiver = toViewport ? table.viewport() : static_cast<QWidget*>(&table);
        // With the header showing, table and viewport coordinates differ by its height, so a table
        // that took one for the other would resolve a different row.
        const QPoint point = toViewport ? rowPoint(row) : table.viewport()->mapTo(&table, rowPoint(row));
        QContextMenuEvent event(toViewport ? QContextMenuEvent::Mouse : QContextMenuEvent::Keyboard, point,
                                receiver->mapToGlobal(point));
        QApplication::sendEvent(receiver, &event);
    };
    // Neither clicked row is in this selection, so each menu must act on just the row under the
    // point, which exposes a wrong row at once.
    table.selectRowIndexes({0});
    delivered(3, true);
    delivered(4, false);
    QCOMPARE(targets, (QList<QList<int>>{{3}, {4}}));
}

void OGExtendedTableViewTest::rowHeightFollowsFontAboveMinimum()
{
    OGExtendedTableView table;
    auto model = rowsModel(3);
    table.setModel(model.get());
    QFont big = table.font();
    big.setPointSizeF(24);
    table.setFont(big);
    QCOMPARE(table.rowHeight(), cellHeight(big));
    // The table's own height may be fractional, but header sections are whole numbers, so it is
    // rounded up rather than cutting off the text.
    QCOMPARE(table.verticalHeader()->sectionSize(0), int(std::ceil(cellHeight(big))));

    // Raising the minimum above the current height takes effect at once, without a new font or an
    // explicit height.
    table.setMinRowHeight(cellHeight(big) + 10);
    QCOMPARE(table.rowHeight(), cellHeight(big) + 10);
    // A request below the minimum is raised to it, so the height does not change.
    table.setRowHeight(5);
    QCOMPARE(table.rowHeight(), cellHeight(big) + 10);
    // A smaller font sets the height to its own, but not below the minimum.
    QFont small = big;
    small.setPointSizeF(8);
    table.setFont(small);
    QCOMPARE(table.rowHeight(), cellHeight(big) + 10);
    table.setMinRowHeight(0);
    // The small font is already set, and Qt ignores setting an equal font. Going through the big
    // one forces a real change, after which the height is computed without the minimum.
    table.setFont(big);
    table.setFont(small);
    QCOMPARE(table.rowHeight(), cellHeight(small));
    // Measures the rows as laid out, from the top of one to the top of the next, not just the
    // number the table reports.
    QCOMPARE(table.rowViewportPosition(2) - table.rowViewportPosition(1), int(std::ceil(cellHeight(small))));
}

// ---- Columns

void OGExtendedTableViewTest::defaultColumnsApplyUntilHiddenColumnsAreSaved()
{
    const QString name = QStringLiteral("Items");
    auto model = columnsModel();
    Delegate delegate;
    // Leaves out "flagged" and "kind", so the defaults visibly differ from showing all four
    // columns.
    delegate.defaults = QStringList{QStringLiteral("name"), QStringLiteral("date")};
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    {
        OGConfigurableColumnTableView table;
        table.setModel(model.get());
        identify(table);
        table.setDelegate(&delegate);
        table.setAutosaveName(name);
        // Not yet: autosaving is off.
        QCOMPARE(visibleIdentifiers(table).size(), 4);
        // This switch is what applies the defaults; having a name and a delegate is not enough.
        table.setAutosaveTableColumns(true);
        QCOMPARE(visibleIdentifiers(table), (QStringList{QStringLiteral("name"), QStringLiteral("date")}));
        // Applying the defaults is not the user's doing: nothing is saved.
        QCoreApplication::processEvents();
        // Saving can be left to the event loop, so the missing key proves something only after
        // pending events have run.
        QVERIFY(!defaults.persistentContains(OGConfigurableColumnTableView::hiddenColumnsKey(name)));
    }
    {
        // Still nothing saved: the defaults apply again; the user shows "kind".
        OGConfigurableColumnTableView table;
        autosaved(table, model.get(), name, &delegate);
        QCOMPARE(visibleIdentifiers(table), (QStringList{QStringLiteral("name"), QStringLiteral("date")}));
        table.show();
        table.activateWindow();
        // The menu's items are enabled only for the table of the active window, and triggering a
        // disabled action does nothing.
        QVERIFY(QTest::qWaitForWindowActive(&table));
        // Brings the enabled and checked states up to date, now that the window is active.
        table.validateMenus();
        QAction* kind = nullptr;
        for (QAction* action : table.columnsMenu()->actions()) {
            // Each item keeps its column's identifier as data, which is more dependable than its
            // title.
            if (action->data().toString() == u"kind")
                kind = action;
        }
        QVERIFY(kind);
        kind->trigger();
        QCOMPARE(visibleIdentifiers(table),
                 (QStringList{QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("kind")}));
        // Retries because the change may be written from the event loop rather than during
        // trigger().
        QTRY_VERIFY(defaults.persistentContains(OGConfigurableColumnTableView::hiddenColumnsKey(name)));
    }
    // Another program finds the key in the preferences file.
    const QString script = QStringLiteral("import plistlib, sys\n"
                                          "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                          "print(d['NSTableView Hidden Columns Items'])\n"
                                          "print(type(d['NSTableView Columns Items']).__name__)\n");
    // Reads the file with a separate Python process, so the key names and value types are checked
    // as stored and not through this program's own reader.
    const ProcessResult python = runProcess(pythonExecutable(), {QStringLiteral("-c"), script, defaults.filePath()});
    QVERIFY2(python.ok(), python.report().constData());
    // After "kind" was shown, only "flagged" is hidden, listed by identifier; the header's state
    // is stored as raw bytes.
    QCOMPARE(python.out, QByteArray("['flagged']\nbytes\n"));
    {
        // From now on the saved columns decide.
        OGConfigurableColumnTableView table;
        // The delegate still offers only "name" and "date", so seeing "kind" proves that the saved
        // list wins over the defaults.
        autosaved(table, model.get(), name, &delegate);
        QCOMPARE(visibleIdentifiers(table),
                 (QStringList{QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("kind")}));
    }
}

void OGExtendedTableViewTest::savedColumnsComeBack()
{
    auto model = columnsModel();
    {
        OGConfigurableColumnTableView table;
        autosaved(table, model.get(), QStringLiteral("Widths"));
        table.horizontalHeader()->resizeSection(1, 211);
        // moveSection() takes visual positions: the column in the fourth place, "kind", goes to
        // the front, while its logical index stays 3.
        table.horizontalHeader()->moveSection(3, 0);
        table.hideTableColumn(0);
        // Saved once, when the table goes if not before.
    }
    {
        OGConfigurableColumnTableView table;
        autosaved(table, model.get(), QStringLiteral("Widths"));
        QCOMPARE(table.columnWidth(1), 211);
        // Asks which logical column stands in the first visual place: 3, as it was moved there.
        QCOMPARE(table.horizontalHeader()->logicalIndex(0), 3);
        // Hiding goes by column and not by place: "flagged" stays hidden although "kind" now
        // stands at the front.
        QVERIFY(table.isColumnHidden(0));
        QVERIFY(!table.isColumnHidden(3));
        // A change pending when the model goes away before the table does
        // not replace the saved columns with an empty list.
        table.horizontalHeader()->resizeSection(2, 150);
        // Destroys the model while the table still lives and has a change waiting; the table
        // itself goes at the end of the block.
        model.reset();
    }
    model = columnsModel();
    OGConfigurableColumnTableView table;
    autosaved(table, model.get(), QStringLiteral("Widths"));
    // The width and the hidden column from the first block are still there. Column 2 is not
    // checked, so whether its pending width was saved is left open.
    QCOMPARE(table.columnWidth(1), 211);
    QVERIFY(table.isColumnHidden(0));
}

void OGExtendedTableViewTest::columnsAreSavedOnlyWhenTheyChange()
{
    const QString name = QStringLiteral("Unchanged");
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The preferences file is replaced whole when written: its identity tells.
    const auto fileIdentity = [&] {
        // Pairs the modification time with the size, with -1 as the size when there is no file.
        const QFileInfo info(defaults.filePath());
        return std::pair(info.fileTime(QFileDevice::FileModificationTime), info.exists() ? info.size() : -1);
    };
    // Replacing a file gives it another inode, which shows up even when the new contents have the
    // same size and time. 0 stands for a missing file.
    const auto inode = [&] {
        struct stat status
        {
        };
        return ::stat(QFile::encodeName(defaults.filePath()).constData(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    auto model = columnsModel();
    {
        // Saved under one hash seed and read back under another, as by two
        // runs of the program: the header's own form lists its hidden
        // columns in the order of its hash.
        QHashSeed::setDeterministicGlobalSeed();
        // Declared before the table, so it runs after the table is destroyed: a save made by the
        // destructor still happens under the fixed seed.
        auto randomSeedAgain = qScopeGuard([] { QHashSeed::resetRandomGlobalSeed(); });
        OGConfigurableColumnTableView table;
        autosaved(table, model.get(), name);
        table.horizontalHeader()->resizeSection(1, 207);
        // Three columns are hidden because a single one would come out the same under any hash
        // order.
        table.hideTableColumn(0);
        table.hideTableColumn(2);
        table.hideTableColumn(3);
    }
    const QVariant saved = defaults.objectForKey(OGConfigurableColumnTableView::columnsKey(name));
    QVERIFY(saved.isValid());
    // Taken after the block has ended, when the first table has written its columns at the latest.
    const ino_t before = inode();
    const auto identity = fileIdentity();
    {
        // Restored, then moved about and back, as a start's layout does: nothing to write.
        OGConfigurableColumnTableView table;
        autosaved(table, model.get(), name);
        QCOMPARE(table.columnWidth(1), 207);
        // The changes cancel out: width 207 goes to 230 and back, and the column moved from place
        // 3 to 1 returns to 3. Saving has to compare the final state, not react to each signal.
        table.horizontalHeader()->resizeSection(1, 230);
        table.horizontalHeader()->resizeSection(1, 207);
        table.horizontalHeader()->moveSection(3, 1);
        table.horizontalHeader()->moveSection(1, 3);
    }
    // The file must not have been written at all, even with equal contents, and the stored value
    // must be the same bytes.
    QCOMPARE(inode(), before);
    QVERIFY(fileIdentity() == identity);
    QCOMPARE(defaults.objectForKey(OGConfigurableColumnTableView::columnsKey(name)), saved);
    {
        // A change is still saved.
        OGConfigurableColumnTableView table;
        autosaved(table, model.get(), name);
        table.horizontalHeader()->resizeSection(1, 230);
    }
    // Guards against the opposite mistake, a comparison that finds everything unchanged and stops
    // saving.
    QVERIFY(inode() != before);
    OGConfigurableColumnTableView table;
    autosaved(table, model.get(), name);
    QCOMPARE(table.columnWidth(1), 230);
    // The columns hidden in the first block stay hidden, though the last save was prompted by a
    // width alone.
    QVERIFY(table.isColumnHidden(0));
    QVERIFY(table.isColumnHidden(2));
    QVERIFY(table.isColumnHidden(3));
}

void OGExtendedTableViewTest::damagedAutosaveIsIgnored_data()
{
    QTest::addColumn<QVariant>("columns");
    QTest::addColumn<QVariant>("hidden");
    QTest::addColumn<QStringList>("visible");
    // The full set is expected wherever the damaged value holds nothing usable.
    const QStringList all{QStringLiteral("flagged"), QStringLiteral("name"), QStringLiteral("date"),
                          QStringLiteral("kind")};
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: three odd bytes and seven letters make 10.
    QTest::newRow("garbage columns") << QVariant(QByteArray("\x00\xff\x13garbage", 10)) << QVariant() << all;
    // A value of the wrong type, text where bytes are expected.
    QTest::newRow("columns as text") << QVariant(QStringLiteral("wide")) << QVariant() << all;
    QTest::newRow("truncated columns") << QVariant(QByteArray(1, '\x00')) << QVariant() << all;
    QTest::newRow("hidden as number") << QVariant() << QVariant(12) << all;
    // Unknown identifiers hide nothing; known ones still count.
    QTest::newRow("hidden with strangers")
        << QVariant() << QVariant(QStringList{QStringLiteral("gone"), QStringLiteral("kind")}) << all.mid(0, 3);
}

void OGExtendedTableViewTest::damagedAutosaveIsIgnored()
{
    QFETCH(QVariant, columns);
    QFETCH(QVariant, hidden);
    QFETCH(QStringList, visible);
    const QString name = QStringLiteral("Damaged");
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Both values are in place before the table exists, as if left by an earlier run.
    defaults.setObject(OGConfigurableColumnTableView::columnsKey(name), columns);
    defaults.setObject(OGConfigurableColumnTableView::hiddenColumnsKey(name), hidden);

    auto model = columnsModel();
    OGConfigurableColumnTableView table;
    table.setModel(model.get());
    identify(table);
    // Taken before autosaving is switched on, as the width that the damaged state must not alter.
    const int width = table.columnWidth(1);
    table.setAutosaveName(name);
    table.setAutosaveTableColumns(true);
    QCOMPARE(visibleIdentifiers(table), visible);
    QCOMPARE(table.columnWidth(1), width);
    // The columns must also keep their order, not only their widths and visibility.
    QCOMPARE(table.horizontalHeader()->logicalIndex(0), 0);
}

// ---- Sorting

void OGExtendedTableViewTest::sortByColumn_data()
{
    QTest::addColumn<QList<SortDescriptor>>("current");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("expected");
    const SortDescriptor nameUp(QStringLiteral("name"));
    const SortDescriptor nameDown(QStringLiteral("name"), false);
    const SortDescriptor dateUp(QStringLiteral("date"));
    const SortDescriptor dateDown(QStringLiteral("date"), false);
    const SortDescriptor kindUp(QStringLiteral("kind"));
    // Prototypes: name ascending, date descending, kind ascending; flagged none.
    QTest::newRow("primary flips") << QList<SortDescriptor>{nameUp} << "name"
                                   << "name-";
    // Only the primary descriptor flips; the date descriptor behind it keeps both its place and
    // its direction.
    QTest::newRow("primary flips back") << QList<SortDescriptor>{nameDown, dateDown} << "name"
                                        << "name+ date-";
    // The new column goes to the front in its prototype's direction, descending, and the former
    // primary becomes secondary.
    QTest::newRow("new column, prototype direction") << QList<SortDescriptor>{nameUp} << "date"
                                                     << "date- name+";
    // Date is already in the list as ascending, so it moves to the front unchanged although its
    // prototype is descending; the others keep their order behind it.
    QTest::newRow("known column keeps its direction") << QList<SortDescriptor>{nameUp, dateUp, kindUp} << "date"
                                                      << "date+ name+ kind+";
    QTest::newRow("from nothing") << QList<SortDescriptor>{} << "kind"
                                  << "kind+";
    // A column without a prototype cannot be sorted by, so the request leaves the descriptors as
    // they were.
    QTest::newRow("no prototype") << QList<SortDescriptor>{nameUp} << "flagged"
                                  << "name+";
}

void OGExtendedTableViewTest::sortByColumn()
{
    QFETCH(QList<SortDescriptor>, current);
    QFETCH(QString, column);
    QFETCH(QString, expected);
    auto model = columnsModel();
    OGConfigurableColumnTableView table;
    table.setModel(model.get());
    identify(table);
    // Here each key path equals the column's identifier, which lets the check at the end find the
    // primary column from its key path.
    table.setSortDescriptorPrototype(QStringLiteral("name"), SortDescriptor(QStringLiteral("name")));
    table.setSortDescriptorPrototype(QStringLiteral("date"), SortDescriptor(QStringLiteral("date"), false));
    table.setSortDescriptorPrototype(QStringLiteral("kind"), SortDescriptor(QStringLiteral("kind")));
    // Set after the prototypes and before the request, so it is the state that sortByTableColumn()
    // starts from.
    table.setSortDescriptors(current);
    table.sortByTableColumn(table.columnWithIdentifier(column));
    QCOMPARE(describe(table.sortDescriptors()), expected);
    // The header shows the primary column and its direction.
    const QList<SortDescriptor> now = table.sortDescriptors();
    QCOMPARE(table.horizontalHeader()->sortIndicatorSection(),
             table.columnWithIdentifier(now.isEmpty() ? QString() : now.first().keyPath()));
}

void OGExtendedTableViewTest::sortByMenuFlipsControllerSort()
{
    ui::ArrayController controller;
    QVariantList values;
    // Given out of order, so that the first row tells the direction: "a" when ascending, "c" when
    // descending.
    for (const QString& name : {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")})
        values.append(QVariantMap{{QStringLiteral("name"), name}});
    controller.setContentValues(values);
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("name"))});
    OGConfigurableColumnTableView table;
    // identify() is not needed here: the column added to the controller is already found under
    // "name".
    table.setModel(controller.model());
    table.setSortDescriptorPrototype(QStringLiteral("name"), SortDescriptor(QStringLiteral("name")));
    table.show();
    table.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&table));
    table.validateMenus();
    // Only columns with a prototype are listed, and there is just the one.
    QCOMPARE(table.sortByMenu()->actions().size(), 1);
    table.sortByMenu()->actions().first()->trigger();
    // The flip must reach the controller, which does the sorting, and not stop at the table's
    // header.
    QCOMPARE(describe(controller.sortDescriptors()), QStringLiteral("name-"));
    QCOMPARE(table.model()->index(0, 0).data().toString(), QStringLiteral("c"));
    QCOMPARE(table.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Clicking the header sorts the same way.
    QTest::mouseClick(table.horizontalHeader()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(table.horizontalHeader()->sectionViewportPosition(0) + 5, 5));
    QCOMPARE(describe(controller.sortDescriptors()), QStringLiteral("name+"));
}

void OGExtendedTableViewTest::columnsMenuTitlesAndStates()
{
    QStandardItemModel model(1, 5);
    model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("col 10"), QStringLiteral("Col 2"),
                                     QStringLiteral("date"), QStringLiteral("Flagged")});
    OGConfigurableColumnTableView table;
    // Connected before the model is set, so every rebuild during the set-up is counted.
    QSignalSpy rebuilt(&table, &OGConfigurableColumnTableView::columnsMenuChanged);
    table.setModel(&model);
    for (int column = 0; column < 5; ++column)
        table.setColumnIdentifier(column, model.headerData(column, Qt::Horizontal).toString().toLower());
    Delegate delegate;
    delegate.untoggleable = QStringList{QStringLiteral("name")};
    table.setDelegate(&delegate);
    // The burst of changes of a table being set up rebuilds the menus once.
    QTRY_COMPARE(rebuilt.count(), 1);
    // The key path differs from the identifier "date", so the Sort menu has to match its checked
    // item through the prototype and not by identifier.
    table.setSortDescriptorPrototype(QStringLiteral("date"), SortDescriptor(QStringLiteral("dateModified")));
    table.setSortDescriptorPrototype(QStringLiteral("name"), SortDescriptor(QStringLiteral("name")));
    table.setSortDescriptors({SortDescriptor(QStringLiteral("dateModified"), false)});
    table.hideTableColumn(1);

    // Titles by name, numbers by value; "Name" cannot be toggled; only
    // columns with a prototype can be sorted by.
    QCOMPARE(table.columnsMenu()->title(), QStringLiteral("Configure Columns"));
    QCOMPARE(table.sortByMenu()->title(), QStringLiteral("Sort by Columns"));
    // Sorted without regard to case and with numbers by value: 2 comes before 10, and "date"
    // before "Flagged".
    QCOMPARE(titles(table.columnsMenu()), (QStringList{QStringLiteral("Col 2"), QStringLiteral("col 10"),
                                                       QStringLiteral("date"), QStringLiteral("Flagged")}));
    QCOMPARE(titles(table.sortByMenu()), (QStringList{QStringLiteral("date"), QStringLiteral("Name")}));
    QCOMPARE(titles(table.headerMenu()).mid(0, 3),
             (QStringList{QStringLiteral("Auto Size Column"), QStringLiteral("Auto Size All Columns"),
                          QStringLiteral("-")}));
    // After the two sizing commands and the separator, the header's menu repeats the Columns menu.
    QCOMPARE(titles(table.headerMenu()).mid(3), titles(table.columnsMenu()));

    table.validateMenus();
    // A tick means visible: "col 10" was hidden above and is the only one missing.
    QCOMPARE(checkedTitles(table.columnsMenu()),
             (QStringList{QStringLiteral("Col 2"), QStringLiteral("date"), QStringLiteral("Flagged")}));
    QCOMPARE(checkedTitles(table.sortByMenu()), QStringList{QStringLiteral("date")});
    // Not the main window's table: the items are shown but disabled.
    for (const QAction* action : table.columnsMenu()->actions())
        QVERIFY(!action->isEnabled());
    table.show();
    table.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&table));
    table.validateMenus();
    for (const QAction* action : table.columnsMenu()->actions())
        QVERIFY(action->isEnabled());

    // Without auto-sizing the header's menu is the Columns menu; without
    // configuration there are no menus.
    table.setAllowsColumnAutoSizing(false);
    QCOMPARE(table.headerMenu(), table.columnsMenu());
    table.setAllowsColumnConfiguration(false);
    // Rebuilds at once; the change of setting alone might wait for the event loop, and the next
    // check does not.
    table.buildConfigurationMenus();
    QVERIFY(!table.columnsMenu() && !table.sortByMenu() && !table.headerMenu());
}

void OGExtendedTableViewTest::autosizeReadsNoObjects()
{
    auto stack = ObjectStoreFixture::open(m_dir.filePath(QStringLiteral("autosize.sqlite")));
    QVERIFY(stack);
    {
        // A second context on the same coordinator writes the notes, so the context under test
        // starts with none of them registered.
        ManagedObjectContext context(stack.coordinator);
        for (int i = 0; i < 3000; ++i) {
            ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
            // One name much longer than the rest, far down the list.
            note->setPrimitiveValue(u"name", i == 2345 ? QStringLiteral("A rather long name that sets the width")
                                                       : QStringLiteral("N%1").arg(i));
            // The controller sorts by this number, which puts the long name at row 2345, beyond
            // what a look at the first rows would find.
            note->setPrimitiveValue(u"kind", qint64(i));
        }
        QVERIFY_OK(context.save());
    }
    ui::ArrayController controller;
    controller.setManagedObjectContext(stack.context.get());
    controller.setEntityName(QStringLiteral("Note"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("kind"))});
    controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    controller.addColumn(QStringLiteral("kind"), QStringLiteral("kind"));
    QVERIFY_OK(controller.fetch());
    OGConfigurableColumnTableView table;
    table.setModel(controller.model());
    // Starts far too narrow, so the width checked below must come from the sizing.
    table.setColumnWidth(0, 30);
    // Fetching registered no objects, so any counted after the sizing would come from the sizing
    // itself.
    QCOMPARE(stack.context->registeredObjects().size(), 0);

    table.autosizeTableColumn(0);
    QCOMPARE(stack.context->registeredObjects().size(), 0);
    const QFontMetrics metrics(table.font());
    QVERIFY2(table.columnWidth(0)
                 >= metrics.horizontalAdvance(QStringLiteral("A rather long name that sets the width")),
             qPrintable(QString::number(table.columnWidth(0))));
    // The upper bound allows 40 points for margins, so a width that is merely very large does not
    // pass.
    QVERIFY(table.columnWidth(0)
            < metrics.horizontalAdvance(QStringLiteral("A rather long name that sets the width")) + 40);
    // A change not yet saved is measured too.
    ObjectRef changed = controller.arrangedObjectAt(7);
    // The new name exists only in memory, so a width taken from the store alone would miss it.
    changed->setValue(u"name", QStringLiteral("An even longer name, typed in and not saved yet"));
    // Delivers the change to the controller now instead of at the end of an event loop turn that
    // this test does not reach.
    stack.context->processPendingChanges();
    table.autosizeTableColumn(0);
    QVERIFY(table.columnWidth(0)
            >= metrics.horizontalAdvance(QStringLiteral("An even longer name, typed in and not saved yet")));
}

void OGExtendedTableViewTest::autosizeLimits()
{
    auto model = columnsModel();
    // 80 wide letters need far more than the limit of 150, so only the limit can explain the
    // resulting width.
    model->setItem(0, 1, new QStandardItem(QString(80, u'W')));
    OGConfigurableColumnTableView table;
    table.setModel(model.get());
    identify(table);
    const int header = table.horizontalHeader()->sectionSizeHint(2);
    // Starts 50 wider than the header needs, so the sizing must also be able to shrink a column.
    table.setColumnWidth(2, header + 50);
    table.setColumnWidthLimits(QStringLiteral("name"), 10, 150);
    table.autosizeAllColumns();
    QCOMPARE(table.columnWidth(1), 150);
    // Narrow cells: the header's width decides.
    QCOMPARE(table.columnWidth(2), header);
    // A column the user cannot resize keeps its width.
    table.horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    // Fixed stops the user from dragging the section but not the program from setting it. At 170
    // the column is much wider than its short cells need, so sizing it would show.
    table.setColumnWidth(3, 170);
    table.autosizeTableColumn(3);
    QCOMPARE(table.columnWidth(3), 170);
}

void OGExtendedTableViewTest::headerShowsAlternateTitleWhenNarrow()
{
    auto model = columnsModel();
    OGConfigurableColumnTableView table;
    // The cell is kept so that its alternate title can be taken away later in the test.
    const auto cell = sortedByDateWithShortTitle(table, model.get());
    table.resize(600, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));

    const QFontMetrics metrics(table.horizontalHeader()->font());
    // 60 points beyond the text leave room for the margins and the sort indicator, since the table
    // is sorted by this column.
    table.setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("Date Modified")) + 60);
    QCOMPARE(table.tableHeader()->displayedTitle(2), QStringLiteral("Date Modified"));
    Screenshot::write(&table, QStringLiteral("table-header-full-title"));
    // Measured from the short title plus room for the indicator, a width meant to be too narrow
    // for the full title.
    table.setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("Modified")) + 40);
    QCOMPARE(table.tableHeader()->displayedTitle(2), QStringLiteral("Modified"));
    Screenshot::write(&table, QStringLiteral("table-header-alternate-title"));
    // Without an alternate title the full one stays (and is cut short).
    cell->setAlternateTitle(QString());
    QCOMPARE(table.tableHeader()->displayedTitle(2), QStringLiteral("Date Modified"));
    // Without a cell the header's own text.
    QCOMPARE(table.tableHeader()->displayedTitle(1), QStringLiteral("Name"));
}

// The header measures a section in the font it draws it in: a column sized
// to its header's contents shows its whole title beside the sort indicator,
// never the shorter one kept for narrow columns.
void OGExtendedTableViewTest::headerSectionSizedToItsContentsShowsTheWholeTitle()
{
    auto model = columnsModel();
    OGConfigurableColumnTableView table;
    // Sorting by the date column puts the indicator into its section, so the measured width has to
    // include it as well as the title.
    sortedByDateWithShortTitle(table, model.get());
    QHeaderView* header = table.horizontalHeader();
    // In this mode the header sets the width from its own size for the section, so a measurement
    // in another font would show up as a shortened title.
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table.resize(600, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));

    const QFontMetrics metrics(header->font());
    QVERIFY(header->sectionSize(2) > metrics.horizontalAdvance(QStringLiteral("Date Modified")));
    QCOMPARE(table.tableHeader()->displayedTitle(2), QStringLiteral("Date Modified"));
    // The header must also be tall enough for one line in the same font.
    QVERIFY(header->sizeHint().height() >= metrics.height());
    Screenshot::write(&table, QStringLiteral("table-header-sized-to-contents"));
}

// Supplies the program's entry point. The moc output is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
VARNOTH_TEST_MAIN(OGExtendedTableViewTest)
#include "tst_OGExtendedTableView.moc"
