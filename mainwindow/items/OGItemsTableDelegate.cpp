/*
 * Sets up how the items table looks and answers what it asks about its rows. addColumns() gives
 * the list its columns; configureTable() then ties cells, sort orders, widths and headers to them
 * by index, so the columns have to be there first. It also stores the table, without which header
 * setup does nothing and the view menus stay empty. startRedrawing() connects the events that make
 * painted labels or dates out of date, and these lead to redraw(), which repaints the visible rows
 * without reading the data again.
 */
#include "mainwindow/items/OGItemsTableDelegate.h"

#include "mainwindow/OGItemNameCell.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGItemsListTableView.h"
#include "mainwindow/OGMidnightTimer.h"

#include "appkit/extensions/ItemKindImages.h"
#include "appkit/extensions/OGSystemDateSettings.h"
#include "appkit/tables/OGAdaptiveDateCell.h"
#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "appkit/tables/OGImageAndTextCell.h"
#include "appkit/tables/OGTableHeaderCell.h"
#include "appkit/tables/OGTableHeaderView.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "platform/core/Clock.h"
#include "platform/desktop/SystemSleepMonitor.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Images.h"
#include "platform/ui/ResponderChain.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UserDefaultsController.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/ValueTransformer.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>

using namespace objectstore;

namespace {

// A header that shows an image in place of its title (the flag and the lock
// columns are too narrow for words).
class ImageHeaderCell : public OGTableHeaderCell
{
public:
    explicit ImageHeaderCell(QIcon image) : m_image(std::move(image)) {}

    void draw(QPainter* painter, QStyleOptionHeader option, const QHeaderView* header) const override
    {
        // The option came by value, so clearing its text leaves the caller's alone. The base class
        // then draws the header without a title, and the image goes on top.
        option.text.clear();
        OGTableHeaderCell::draw(painter, option, header);
        // The image is a square of at most 16 pixels that leaves some room around it. A header 20
        // high and 24 wide gives the least of 16, 22 and 16, so 16; one only 10 wide gives 8. A
        // header too small for any image gives 0 or less and is left without one.
        const int side = std::min({option.rect.height() - 4, option.rect.width() - 2, 16});
        if (side <= 0 || m_image.isNull())
            return;
        QRect target(0, 0, side, side);
        target.moveCenter(option.rect.center());
        m_image.paint(painter, target);
    }

private:
    QIcon m_image;
};

// A column of yes-or-no values shown as a picture for yes and nothing for no.
class BooleanImageTransformer : public ui::ValueTransformer
{
public:
    explicit BooleanImageTransformer(QIcon image) : m_image(std::move(image)) {}
    QVariant transformedValue(const QVariant& value) const override
    {
        // The result becomes the cell's display value, which ImageCell reads back as an icon. An
        // empty value turns into a null icon there, and no picture is painted.
        return value.toBool() ? QVariant::fromValue(m_image) : QVariant();
    }

private:
    QIcon m_image;
};

// Paints the picture a column's value is, centred in the cell.
class ImageCell : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // Cleared after initStyleOption(), which fills both in from the model. The style then
        // draws only the cell's background and selection; left in, text or icon would appear
        // beside the centred picture.
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        const QIcon image = index.data(Qt::DisplayRole).value<QIcon>();
        if (image.isNull())
            return;
        const int side = std::min({option.rect.height() - 2, option.rect.width() - 2, 16});
        if (side <= 0)
            return;
        QRect target(0, 0, side, side);
        target.moveCenter(option.rect.center());
        image.paint(painter, target);
    }
};

// The program's own image comes first, then the desktop theme's. Both may be lacking, so the
// result can be a null icon, which the cells above pass over when painting.
QIcon headerImage(const QString& name, const char* themeFallback)
{
    QIcon image = ui::Images::named(name);
    if (image.isNull())
        image = ui::Images::themed(QString::fromLatin1(themeFallback));
    return image;
}

} // namespace

OGItemsTableDelegate::OGItemsTableDelegate(OGItemsArrayController& list) : m_list(list) {}

OGItemsTableDelegate::~OGItemsTableDelegate() = default;

void OGItemsTableDelegate::addColumns(OGItemsArrayController& list)
{
    auto flagImages =
        std::make_shared<BooleanImageTransformer>(headerImage(QStringLiteral("FlaggedItems"), "emblem-important"));
    auto lockImages = std::make_shared<BooleanImageTransformer>(
        headerImage(QStringLiteral("NSLockLockedTemplate"), "changes-prevent"));
    list.addColumn(OGItemsArrayController::FlaggedColumn, QStringLiteral("flagged"),
                   {ui::localizedString(QStringLiteral("Flagged")), {}, flagImages, false});
    list.addColumn(OGItemsArrayController::EncryptedColumn, QStringLiteral("encrypted"),
                   {ui::localizedString(QStringLiteral("Encrypted")), {}, lockImages, false});
    // The kind's picture beside the name is the model's decoration, so that
    // whatever shows the list (the name cell, a drag's picture, a screen
    // reader) shows the same picture.
    ui::ArrayColumnOptions name{ui::localizedString(QStringLiteral("Name")), {}, {}, true};
    // The function captures nothing and iconOfItem() is static, so the column can go on using it
    // whether or not a delegate is alive. A row that holds something other than an item gets no
    // picture.
    name.decoration = [](const QVariant& row) -> QVariant {
        const auto item = std::dynamic_pointer_cast<OGItem>(row.value<ObjectRef>());
        return item ? QVariant::fromValue(iconOfItem(*item)) : QVariant();
    };
    list.addColumn(OGItemsArrayController::NameColumn, QStringLiteral("name"), name);
    list.addColumn(OGItemsArrayController::KindColumn, QStringLiteral("kindString"),
                   {ui::localizedString(QStringLiteral("Kind")), {}, {}, false});
    list.addColumn(OGItemsArrayController::LabelColumn, QStringLiteral("label.name"),
                   {ui::localizedString(QStringLiteral("Label")), {}, {}, false});
    list.addColumn(OGItemsArrayController::DateCreatedColumn, QStringLiteral("dateCreated"),
                   {ui::localizedString(QStringLiteral("Date Created")), {}, {}, false});
    list.addColumn(OGItemsArrayController::DateModifiedColumn, QStringLiteral("dateModified"),
                   {ui::localizedString(QStringLiteral("Date Modified")), {}, {}, false});
    list.addColumn(OGItemsArrayController::DateImportedColumn, QStringLiteral("dateImported"),
                   {ui::localizedString(QStringLiteral("Date Imported")), {}, {}, false});
}

QIcon OGItemsTableDelegate::iconOfItem(const OGItem& item)
{
    // One icon for each kind is kept until the program ends, so that painting a row does not look
    // its image up again. A kind without an image is remembered too. Nothing here locks, so this
    // is for the UI thread alone.
    static QHash<qint32, QIcon> icons;
    const qint32 kind = item.kind();
    auto found = icons.constFind(kind);
    if (found == icons.constEnd())
        found = icons.insert(kind, ui::Images::named(imageNameForItemKind(kind)));
    return *found;
}

void OGItemsTableDelegate::configureTable(OGConfigurableColumnTableView* table)
{
    using Columns = OGItemsArrayController;
    // Stored first, because configureHeaderCells() further down works on the stored table and
    // returns at once without one.
    m_table = table;
    table->setMinRowHeight(OGItemsArrayController::MinimumRowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Scroll positions are kept in points, as the rectangle they are stored as.
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->setPreferredColumnIdentifierForReturnKeyEdit(Columns::NameColumn);
    // OGItemsDeleter reads this setting: with it off, no row is selected after a deletion.
    table->setSelectsNextItemAfterDeleting(true);

    // The name cell paints a selected row's label and the bookmark button,
    // asking the list (the table's items delegate) for both; the kind's
    // picture is the name column's decoration.
    m_nameCell = new OGItemNameCell(table);
    // One cell serves all three date columns, so measuring the font once below is enough for them.
    // Views do not take ownership of the delegates set on them, which is why the cells are made
    // children of the table.
    m_dateCell = new OGAdaptiveDateCell(table);
    table->setItemDelegateForColumn(m_list.columnForIdentifier(Columns::NameColumn), m_nameCell);
    for (const QString& column : {Columns::DateCreatedColumn, Columns::DateModifiedColumn, Columns::DateImportedColumn})
        table->setItemDelegateForColumn(m_list.columnForIdentifier(column), m_dateCell);
    for (const QString& column : {Columns::FlaggedColumn, Columns::EncryptedColumn}) {
        table->setColumnUsesTextCell(m_list.columnForIdentifier(column), false);
        table->setItemDelegateForColumn(m_list.columnForIdentifier(column), new ImageCell(table));
    }

    const auto caseInsensitive = SortDescriptor::Comparator::LocalizedCaseInsensitive;
    table->setSortDescriptorPrototype(Columns::FlaggedColumn, SortDescriptor(QStringLiteral("flagged"), false));
    table->setSortDescriptorPrototype(Columns::EncryptedColumn, SortDescriptor(QStringLiteral("encrypted"), false));
    table->setSortDescriptorPrototype(Columns::NameColumn,
                                      SortDescriptor(QStringLiteral("name"), true, caseInsensitive));
    // Kind and label sort by something other than what they show: the column displays kindString
    // but sorts by kind, and label.name is displayed but label.displayIndex decides the order.
    table->setSortDescriptorPrototype(Columns::KindColumn, SortDescriptor(QStringLiteral("kind"), true));
    table->setSortDescriptorPrototype(Columns::LabelColumn, SortDescriptor(QStringLiteral("label.displayIndex"), true));
    // The identifier of a date column is also used as its sort key, so it has to stay the name of
    // the item's property.
    for (const QString& column : {Columns::DateCreatedColumn, Columns::DateModifiedColumn, Columns::DateImportedColumn})
        table->setSortDescriptorPrototype(column, SortDescriptor(column, false));
    // A wider window gives its width to the names, not to the last column.
    table->setAutoresizingColumnIdentifier(Columns::NameColumn);
    // A width of 24 leaves 22 for the picture, so ImageCell has room for its full 16 pixels as
    // long as the row is high enough.
    for (const QString& column : {Columns::FlaggedColumn, Columns::EncryptedColumn})
        table->setColumnWidth(m_list.columnForIdentifier(column), 24);
    table->setColumnWidth(m_list.columnForIdentifier(Columns::NameColumn), 420);
    configureHeaderCells();
    table->applyDefaultTableColumnVisibility();

    // The dates' widths in the list's font are measured while the window is built.
    m_dateCell->prepareMetrics(table->font());

    // The menus given to this object show the table's actions, so they are filled again whenever
    // the table changes its own menus.
    connect(table, &OGConfigurableColumnTableView::columnsMenuChanged, this, &OGItemsTableDelegate::fillViewMenus);
    connect(table, &OGConfigurableColumnTableView::sortByMenuChanged, this, &OGItemsTableDelegate::fillViewMenus);
    connect(table->horizontalHeader(), &QHeaderView::sectionMoved, this, &OGItemsTableDelegate::redraw);
}

void OGItemsTableDelegate::configureHeaderCells()
{
    OGTableHeaderView* header = m_table ? m_table->tableHeader() : nullptr;
    if (!header)
        return;
    header->setHeaderCell(
        m_list.columnForIdentifier(OGItemsArrayController::FlaggedColumn),
        std::make_shared<ImageHeaderCell>(headerImage(QStringLiteral("FlaggedHeader"), "emblem-important")));
    header->setHeaderCell(
        m_list.columnForIdentifier(OGItemsArrayController::EncryptedColumn),
        std::make_shared<ImageHeaderCell>(headerImage(QStringLiteral("EncryptedHeader"), "changes-prevent")));
    const QList<std::pair<QString, QString>> dates{
        {OGItemsArrayController::DateCreatedColumn, QStringLiteral("Created")},
        {OGItemsArrayController::DateModifiedColumn, QStringLiteral("Modified")},
        {OGItemsArrayController::DateImportedColumn, QStringLiteral("Imported")},
    };
    // Each date header gets two titles: the full one is read back from the model, so it matches
    // what addColumns() set, and the alternate one is shorter, such as "Created" for "Date
    // Created".
    for (const auto& [column, alternate] : dates) {
        const int index = m_list.columnForIdentifier(column);
        auto cell = std::make_shared<OGTableHeaderCell>();
        cell->setTitle(m_list.model()->headerData(index, Qt::Horizontal, Qt::DisplayRole).toString());
        cell->setAlternateTitle(ui::localizedString(alternate));
        header->setHeaderCell(index, cell);
    }
    header->setTextElideMode(Qt::ElideRight);
}

// Meant to be called once for each delegate: a second call would make another timer and double the
// connections, so that every change redraws twice.
void OGItemsTableDelegate::startRedrawing()
{
    // Labels repaint the rows they colour.
    connect(&OGLabelManager::sharedManager(), &OGLabelManager::labelsChanged, this, &OGItemsTableDelegate::redraw);

    // Relative dates ("Today") change at midnight, on waking and with the
    // system's zone; the date is also checked whenever the program comes back
    // to the front, since a suspended machine may miss the timer.
    m_midnightTimer = new OGMidnightTimer(Clock::system(), this);
    connect(m_midnightTimer, &OGMidnightTimer::fired, this, &OGItemsTableDelegate::redraw);
    connect(desktop::SystemSleepMonitor::shared(), &desktop::SystemSleepMonitor::willSleep, m_midnightTimer,
            &OGMidnightTimer::stop);
    // The redraw comes at once and does not wait for the date check to find a new day.
    connect(desktop::SystemSleepMonitor::shared(), &desktop::SystemSleepMonitor::didWake, this, [this] {
        redraw();
        m_midnightTimer->checkDate();
    });
    connect(OGSystemDateSettings::shared(), &OGSystemDateSettings::changed, this, [this] {
        // The zone is set before the date is checked, so that the check goes by the new one. The
        // rows are redrawn in any case, since the text of a date can change while the day stays
        // the same.
        m_midnightTimer->useSystemTimeZone();
        redraw();
        m_midnightTimer->checkDate();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_midnightTimer->checkDate();
    });
    m_midnightTimer->start();
}

void OGItemsTableDelegate::setColumnsMenu(QMenu* menu)
{
    // This works before a table is configured as well: the menu is then emptied and disabled until
    // a later fill finds actions for it.
    m_columnsMenu = menu;
    fillViewMenus();
}

void OGItemsTableDelegate::setSortByMenu(QMenu* menu)
{
    m_sortByMenu = menu;
    fillViewMenus();
}

void OGItemsTableDelegate::fillViewMenus()
{
    // The target shows the source's own actions, not copies, so a check mark or a choice is the
    // same in both menus. clear() deletes only actions that the target owns, and adding an action
    // does not make it the owner, so emptying the target leaves the source's menu whole.
    const auto fill = [this](QMenu* target, QMenu* source) {
        if (!target)
            return;
        target->clear();
        // Filling happens again and again, and each run connects anew below. Without this, a menu
        // filled three times would validate the table's menus three times on opening.
        disconnect(target, &QMenu::aboutToShow, this, nullptr);
        if (source)
            target->addActions(source->actions());
        target->menuAction()->setEnabled(source && !source->actions().isEmpty());
        // The check marks say what the table shows now.
        connect(target, &QMenu::aboutToShow, this, [this] {
            if (m_table)
                m_table->validateMenus();
        });
    };
    fill(m_columnsMenu, m_table ? m_table->columnsMenu() : nullptr);
    fill(m_sortByMenu, m_table ? m_table->sortByMenu() : nullptr);
}

void OGItemsTableDelegate::redraw()
{
    // Counts requests, not paintings: it goes up even without a table, and Qt may merge several
    // update() calls into one painting.
    ++m_redrawCount;
    if (m_table)
        m_table->viewport()->update();
}

bool OGItemsTableDelegate::shouldAllowTogglingTableColumn(const QString& identifier) const
{
    // The name column has to stay visible, since renaming a row from the keyboard takes place in
    // it and it takes up the width of a growing window.
    return identifier != OGItemsArrayController::NameColumn;
}

// Qt reports the keypad's Enter as Key_Enter and the main key as Key_Return. Enter edits the name
// of the one selected row; any other key, or a call without an event, opens the selected items.
// The answer always holds a value, and false means that nothing was opened or edited.
std::optional<bool> OGItemsTableDelegate::handleReturnKeyEvent(OGExtendedTableView* table, QKeyEvent* event)
{
    if (!table)
        return false;
    const QList<int> rows = table->selectedRowIndexes();
    if (event && event->key() == Qt::Key_Enter) {
        // A held key must not start editing over and over, and with two or more rows selected
        // there is no single name to edit.
        if (event->isAutoRepeat() || rows.size() != 1)
            return false;
        const int column = table->columnWithIdentifier(OGItemsArrayController::NameColumn);
        if (column < 0 || table->isColumnHidden(column))
            return false;
        const QModelIndex index = table->model()->index(rows.first(), column);
        table->setCurrentIndex(index);
        table->edit(index);
        // edit() returns nothing, so this is how a cell that refuses editing is noticed.
        if (!table->isEditing())
            return false;
        // The editor is a child of the viewport. Views delete a closed editor only later, so a
        // hidden one may still be among the children and is passed over.
        for (QLineEdit* field : table->viewport()->findChildren<QLineEdit*>()) {
            if (field->isVisible())
                field->selectAll();
        }
        return true;
    }
    if (rows.isEmpty())
        return false;
    // The window's controller opens them; it is reached along the window's
    // responder chain like any menu command.
    const QString action = QStringLiteral("openSelectedItemsAction");
    const ui::ResponderChain chain(table->window());
    ui::ValidatedItem item = ui::validatedItemFor(action, table);
    // Finding a target is not enough: it may know the action and still have it disabled at the
    // moment, which it reports through item. The key thus does nothing when the menu command would
    // be greyed out.
    ui::Responder* target = chain.validate(item);
    if (!target || !item.enabled)
        return false;
    return target->performAction(action, table);
}

// Any link in the chain may be missing: the row may lie outside the list, the object may not be an
// item, the item may have no label, or the label no colour. Each of these gives no colour rather
// than a default one.
std::optional<QColor> OGItemsTableDelegate::labelColorForRow(int row)
{
    if (row < 0 || row >= m_list.arrangedCount())
        return std::nullopt;
    auto item = std::dynamic_pointer_cast<OGItem>(m_list.arrangedObjectAt(row));
    const auto label = item ? item->label() : nullptr;
    const auto color = label ? label->color() : std::nullopt;
    if (!color)
        return std::nullopt;
    return QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha));
}

bool OGItemsTableDelegate::showsButtonForRow(int row)
{
    // Checked before the list is asked for the object, so that a row it no longer has simply gets
    // no button.
    if (row < 0 || row >= m_list.arrangedCount())
        return false;
    auto item = std::dynamic_pointer_cast<OGItem>(m_list.arrangedObjectAt(row));
    return item && item->kind() == OGItem::WebBookmarkKind;
}
