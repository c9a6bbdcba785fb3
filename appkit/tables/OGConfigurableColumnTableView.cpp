/*
 * Lets the user move, resize, hide, sort by and fit the columns of a table, and keeps their layout
 * in the user defaults. Changes to the columns schedule a deferred save, while changes to the
 * model, the delegate or the sort prototypes schedule a deferred rebuild of the menus, which the
 * menu getters flush before they answer. m_restoring keeps changes made by the table itself while
 * restoring from being saved as the user's. The sort order lives in the content controller when
 * there is one, else in m_sortDescriptors, and the header's mark is worked out from its first
 * descriptor.
 */
#include "appkit/tables/OGConfigurableColumnTableView.h"

#include "appkit/tables/OGCellMeasuring.h"
#include "appkit/tables/OGExtendedTableViewDelegate.h"

#include "foundation/StringExtensions.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UiLogging.h"

#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>

using objectstore::SortDescriptor;

namespace {

constexpr int DefaultMinimumWidth = 10;

// Keeps the key path and the comparator and turns only the direction.
SortDescriptor reversed(const SortDescriptor& descriptor)
{
    return SortDescriptor(descriptor.keyPath(), !descriptor.ascending(), descriptor.comparator());
}

} // namespace

OGConfigurableColumnTableView::OGConfigurableColumnTableView(QWidget* parent)
    : OGExtendedTableView(parent), m_save(std::make_unique<ui::DeferredCall>(this, [this] { saveColumns(); })),
      m_buildMenus(std::make_unique<ui::DeferredCall>(this, [this] { buildConfigurationMenus(); }))
{
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Section -1 means that no column carries the sort mark.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionResized, this, [this] { scheduleSave(); });
    connect(header, &QHeaderView::sectionMoved, this, [this] { scheduleSave(); });
    // The header reports logical indexes, which remain the model's column numbers however the
    // sections have been moved.
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { sortByTableColumn(column); });
    connect(header, &QWidget::customContextMenuRequested, this, &OGConfigurableColumnTableView::showHeaderMenu);
    scheduleMenus();
}

OGConfigurableColumnTableView::~OGConfigurableColumnTableView()
{
    // Columns changed just before the table goes are still saved.
    if (m_save->isPending())
        m_save->flush();
}

void OGConfigurableColumnTableView::setModel(QAbstractItemModel* model)
{
    // These include the connection to the former controller, whose changes would otherwise still
    // move the sort mark.
    for (const QMetaObject::Connection& connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    OGExtendedTableView::setModel(model);
    if (model) {
        const auto rebuild = [this] { scheduleMenus(); };
        m_modelConnections.append(connect(model, &QAbstractItemModel::columnsInserted, this, rebuild));
        m_modelConnections.append(connect(model, &QAbstractItemModel::columnsRemoved, this, rebuild));
        m_modelConnections.append(connect(model, &QAbstractItemModel::headerDataChanged, this, rebuild));
    }
    // With a controller, its key path is the one source of sort changes, including those made
    // elsewhere than in this table.
    if (ui::ArrayController* controller = contentController()) {
        m_modelConnections.append(
            connect(controller, &ui::Controller::keyPathChanged, this, [this](const QString& key) {
                if (key == u"sortDescriptors") {
                    updateSortIndicator();
                    emit sortDescriptorsChanged();
                }
            }));
    }
    // The defaults come second because they stand back when a hidden-columns entry is already
    // stored.
    restoreColumns();
    applyDefaultTableColumnVisibility();
    scheduleMenus();
    // The saved header state also holds a sort mark, so the mark is set last, from the descriptors
    // in force.
    updateSortIndicator();
}

void OGConfigurableColumnTableView::setDelegate(OGExtendedTableViewDelegate* delegate)
{
    OGExtendedTableView::setDelegate(delegate);
    // The delegate names both the columns shown by default and those that may be toggled, so a new
    // one affects the visibility and the menus.
    applyDefaultTableColumnVisibility();
    scheduleMenus();
}

void OGConfigurableColumnTableView::setAllowsColumnAutoSizing(bool allows)
{
    if (allows == m_allowsColumnAutoSizing)
        return;
    m_allowsColumnAutoSizing = allows;
    // The setting decides whether the header has a menu of its own, with the sizing items, or
    // shares the columns menu.
    scheduleMenus();
}

// ---- Autosave

QString OGConfigurableColumnTableView::columnsKey(const QString& autosaveName)
{
    return QStringLiteral("NSTableView Columns %1").arg(autosaveName);
}

QString OGConfigurableColumnTableView::hiddenColumnsKey(const QString& autosaveName)
{
    return QStringLiteral("NSTableView Hidden Columns %1").arg(autosaveName);
}

void OGConfigurableColumnTableView::setAutosaveName(const QString& name)
{
    // A pending save belongs to the old name and has to be written before the name changes.
    if (m_save->isPending())
        m_save->flush();
    m_autosaveName = name;
    restoreColumns();
    applyDefaultTableColumnVisibility();
    scheduleMenus();
}

void OGConfigurableColumnTableView::setAutosaveTableColumns(bool autosave)
{
    m_autosaveTableColumns = autosave;
    restoreColumns();
    applyDefaultTableColumnVisibility();
    scheduleMenus();
}

void OGConfigurableColumnTableView::restoreColumns()
{
    if (m_autosaveName.isEmpty() || !m_autosaveTableColumns || !model() || model()->columnCount() == 0)
        return;
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Restoring makes the header send its resize and move signals, and without this flag
    // scheduleSave would take them for changes by the user.
    m_restoring = true;
    const QVariant columns = defaults.objectForKey(columnsKey(m_autosaveName));
    bool restored = false;
    if (columns.isValid()) {
        // Saved for another set of columns, or damaged: the defaults stay.
        QHeaderView* header = horizontalHeader();
        // restoreState may already have changed the header by the time the column count proves
        // wrong, so the former state is kept to go back to.
        const QByteArray before = header->saveState();
        restored = columns.typeId() == QMetaType::QByteArray && header->restoreState(columns.toByteArray())
                   && header->count() == model()->columnCount();
        if (!restored) {
            qCInfo(lcUi) << "ignoring the saved columns of table" << m_autosaveName;
            header->restoreState(before);
        }
    }
    const QVariant hidden = defaults.objectForKey(hiddenColumnsKey(m_autosaveName));
    if (hidden.typeId() == QMetaType::QVariantList || hidden.typeId() == QMetaType::QStringList) {
        const QStringList identifiers = hidden.toStringList();
        // This list has the last word over the hidden flags in the header state: a column it does
        // not name is shown, and an empty list shows them all. Identifiers are matched instead of
        // numbers, so the list holds when columns change places in the model.
        for (int column = 0; column < model()->columnCount(); ++column)
            setColumnHidden(column, identifiers.contains(columnIdentifier(column)));
    } else if (hidden.isValid()) {
        qCInfo(lcUi) << "ignoring the saved hidden columns of table" << m_autosaveName;
    }
    // Taken after the hidden columns are applied, so that it describes the final state. An empty
    // list means that nothing was restored, and it cannot be mistaken for a layout, which has at
    // least four entries.
    m_savedLayout = restored ? columnsLayout() : QList<int>();
    m_restoring = false;
}

void OGConfigurableColumnTableView::scheduleSave()
{
    if (!m_restoring && m_autosaveTableColumns && !m_autosaveName.isEmpty())
        m_save->schedule();
}

void OGConfigurableColumnTableView::saveColumns()
{
    // Checked again because the name, the setting or the model may have changed since the save was
    // scheduled.
    if (m_autosaveName.isEmpty() || !m_autosaveTableColumns || !model())
        return;
    QStringList hidden;
    for (int column = 0; column < model()->columnCount(); ++column) {
        if (isColumnHidden(column))
            hidden.append(columnIdentifier(column));
    }
    // A start resizes and lays out the columns it restored: unless that
    // changed them, the preferences file is left as it is.
    const QList<int> layout = columnsLayout();
    // With no layout on record the columns are written, whatever they look like.
    if (!m_savedLayout.isEmpty() && layout == m_savedLayout)
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(columnsKey(m_autosaveName), horizontalHeader()->saveState());
    // Written even when empty: the presence of this entry is what stops
    // applyDefaultTableColumnVisibility from applying the delegate's defaults again.
    defaults.setObject(hiddenColumnsKey(m_autosaveName), hidden);
    m_savedLayout = layout;
}

QList<int> OGConfigurableColumnTableView::columnsLayout() const
{
    const QHeaderView* header = horizontalHeader();
    // Four numbers for the header come first, then three for each column in the model's order, so
    // two columns give 4 + 2 * 3 = 10. Anything that should cause a save when it changes has to be
    // among them.
    QList<int> layout{header->count(), header->isSortIndicatorShown() ? 1 : 0, header->sortIndicatorSection(),
                      int(header->sortIndicatorOrder())};
    for (int column = 0; column < header->count(); ++column)
        layout << header->visualIndex(column) << (header->isSectionHidden(column) ? 1 : 0)
               << header->sectionSize(column);
    return layout;
}

void OGConfigurableColumnTableView::applyDefaultTableColumnVisibility()
{
    if (!delegate() || m_autosaveName.isEmpty() || !m_autosaveTableColumns || !model())
        return;
    const std::optional<QStringList> identifiers = delegate()->defaultColumnIdentifiers(this);
    // Without an answer from the delegate the columns stay as they are, and a stored choice of
    // hidden columns goes before the defaults.
    if (!identifiers || UserDefaults::standardUserDefaults().persistentContains(hiddenColumnsKey(m_autosaveName)))
        return;
    // The defaults are not scheduled for saving, as a stored entry would pass for the user's
    // choice and shut out later defaults.
    m_restoring = true;
    for (int column = 0; column < model()->columnCount(); ++column) {
        const bool hide = !identifiers->contains(columnIdentifier(column));
        if (hide != isColumnHidden(column))
            setColumnHidden(column, hide);
    }
    m_restoring = false;
}

// ---- Showing and hiding

void OGConfigurableColumnTableView::showTableColumn(int column)
{
    if (!isColumnHidden(column))
        return;
    setColumnHidden(column, false);
    // The header has just grown by the width of the new column, which the autoresizing column now
    // gives up as far as its minimum allows.
    fitAutoresizingColumn();
    scheduleSave();
}

void OGConfigurableColumnTableView::hideTableColumn(int column)
{
    if (isColumnHidden(column))
        return;
    setColumnHidden(column, true);
    fitAutoresizingColumn();
    scheduleSave();
}

void OGConfigurableColumnTableView::toggleTableColumn(int column)
{
    if (isColumnHidden(column))
        showTableColumn(column);
    else
        hideTableColumn(column);
}

// ---- Sorting

void OGConfigurableColumnTableView::setSortDescriptorPrototype(const QString& identifier,
                                                               std::optional<SortDescriptor> prototype)
{
    // A column without a prototype cannot be sorted by: clicks on its header do nothing and the
    // sort menu leaves it out.
    if (prototype)
        m_prototypes.insert(identifier, *prototype);
    else
        m_prototypes.remove(identifier);
    scheduleMenus();
    updateSortIndicator();
}

std::optional<SortDescriptor> OGConfigurableColumnTableView::sortDescriptorPrototype(int column) const
{
    auto found = m_prototypes.constFind(columnIdentifier(column));
    if (found == m_prototypes.constEnd())
        return std::nullopt;
    return found.value();
}

QList<SortDescriptor> OGConfigurableColumnTableView::sortDescriptors() const
{
    return contentController() ? contentController()->sortDescriptors() : m_sortDescriptors;
}

void OGConfigurableColumnTableView::setSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    // Returns before the update and the signal below, because setModel has tied both to the
    // controller's keyPathChanged.
    if (ui::ArrayController* controller = contentController()) {
        controller->setSortDescriptors(descriptors);
        return;
    }
    m_sortDescriptors = descriptors;
    updateSortIndicator();
    emit sortDescriptorsChanged();
}

bool OGConfigurableColumnTableView::isSortedByTableColumn(int column) const
{
    const std::optional<SortDescriptor> prototype = sortDescriptorPrototype(column);
    const QList<SortDescriptor> current = sortDescriptors();
    // Only the first descriptor counts, and its direction does not matter. A column that merely
    // breaks ties is not reported as sorted.
    return prototype && !current.isEmpty() && current.first().keyPath() == prototype->keyPath();
}

// Moves the column to the front of the sort order and keeps the other descriptors behind it as
// tie-breakers. With name ascending then date descending, and a prototype for date that ascends,
// the first click gives date descending then name ascending; a second click finds date in front
// already and turns it to ascending.
void OGConfigurableColumnTableView::sortByTableColumn(int column)
{
    const std::optional<SortDescriptor> prototype = sortDescriptorPrototype(column);
    if (!prototype)
        return;
    SortDescriptor primary = *prototype;
    QList<SortDescriptor> descriptors = sortDescriptors();
    bool found = false;
    // The index advances only when nothing is removed, since a removal moves the next descriptor
    // into its place. All descriptors with this key path go, and the first of them sets the
    // direction.
    for (qsizetype i = 0; i < descriptors.size();) {
        if (descriptors.at(i).keyPath() != prototype->keyPath()) {
            ++i;
            continue;
        }
        // The column keeps the direction it had last.
        if (!found && descriptors.at(i).ascending() != prototype->ascending())
            primary = reversed(primary);
        found = true;
        descriptors.removeAt(i);
    }
    // Asks the order still in force, not the local copy, from which the column has just been taken
    // out.
    if (isSortedByTableColumn(column))
        primary = reversed(primary);
    descriptors.prepend(primary);
    setSortDescriptors(descriptors);
}

void OGConfigurableColumnTableView::updateSortIndicator()
{
    QHeaderView* header = horizontalHeader();
    const QList<SortDescriptor> current = sortDescriptors();
    if (model() && !current.isEmpty()) {
        for (int column = 0; column < model()->columnCount(); ++column) {
            // When several columns share the key path, the one with the lowest number gets the
            // mark.
            if (isSortedByTableColumn(column)) {
                header->setSortIndicator(column,
                                         current.first().ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
                return;
            }
        }
    }
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

// ---- Menus

void OGConfigurableColumnTableView::scheduleMenus()
{
    m_buildMenus->schedule();
}

QMenu* OGConfigurableColumnTableView::columnsMenu() const
{
    // A pending rebuild runs first, so the menu is current. It lasts until the next rebuild
    // deletes it, so callers should ask again after columnsMenuChanged instead of keeping the
    // pointer.
    m_buildMenus->flush();
    return m_columnsMenu;
}

QMenu* OGConfigurableColumnTableView::sortByMenu() const
{
    m_buildMenus->flush();
    return m_sortByMenu;
}

QMenu* OGConfigurableColumnTableView::headerMenu() const
{
    m_buildMenus->flush();
    return m_headerMenu;
}

void OGConfigurableColumnTableView::buildConfigurationMenus()
{
    // This build does the work of one still waiting.
    m_buildMenus->cancel();
    delete m_columnsMenu;
    delete m_sortByMenu;
    // The header menu can be the columns menu itself, in which case this relies on its pointer
    // having turned null when that menu was deleted.
    delete m_headerMenu;
    if (m_allowsColumnConfiguration) {
        m_columnsMenu = new QMenu(ui::localizedString(QStringLiteral("Configure Columns")), this);
        m_sortByMenu = new QMenu(ui::localizedString(QStringLiteral("Sort by Columns")), this);
        QList<int> columns;
        for (int column = 0; model() && column < model()->columnCount(); ++column)
            columns.append(column);
        // Uses the model unchecked, which holds because it is called only for columns listed
        // above, and without a model there are none.
        const auto title = [this](int column) { return model()->headerData(column, Qt::Horizontal).toString(); };
        // Titles that compare equal stay in the model's order.
        std::stable_sort(columns.begin(), columns.end(),
                         [&](int a, int b) { return localizedCaseInsensitiveNumericCompare(title(a), title(b)) < 0; });
        for (const int column : std::as_const(columns)) {
            // The items remember the identifier and look the column up when chosen, because its
            // number may have changed by then.
            const QString identifier = columnIdentifier(column);
            if (sortDescriptorPrototype(column)) {
                QAction* item = m_sortByMenu->addAction(title(column));
                item->setCheckable(true);
                item->setData(identifier);
                connect(item, &QAction::triggered, this,
                        [this, identifier] { sortByTableColumn(columnWithIdentifier(identifier)); });
            }
            // Toggling is allowed unless the delegate says no; having no delegate or getting no
            // answer counts as yes.
            if (!delegate() || delegate()->shouldAllowTogglingTableColumn(this, identifier).value_or(true)) {
                QAction* item = m_columnsMenu->addAction(title(column));
                item->setCheckable(true);
                item->setData(identifier);
                connect(item, &QAction::triggered, this,
                        [this, identifier] { toggleTableColumn(columnWithIdentifier(identifier)); });
            }
        }
        if (m_allowsColumnAutoSizing) {
            m_headerMenu = new QMenu(this);
            QAction* one = m_headerMenu->addAction(ui::localizedString(QStringLiteral("Auto Size Column")));
            connect(one, &QAction::triggered, this, [this] {
                // The column is known only while showHeaderMenu has the menu open; at other times
                // it is -1 and the item does nothing.
                if (m_allowsColumnAutoSizing && m_headerMenuColumn >= 0)
                    autosizeTableColumn(m_headerMenuColumn);
            });
            QAction* all = m_headerMenu->addAction(ui::localizedString(QStringLiteral("Auto Size All Columns")));
            connect(all, &QAction::triggered, this, [this] {
                if (m_allowsColumnAutoSizing)
                    autosizeAllColumns();
            });
            m_headerMenu->addSeparator();
            for (QAction* item : m_columnsMenu->actions()) {
                QAction* copy = m_headerMenu->addAction(item->text());
                copy->setCheckable(true);
                copy->setData(item->data());
                // The copy triggers the original item, so the toggling is written in one place,
                // and the connection ends when either item goes.
                connect(copy, &QAction::triggered, item, &QAction::trigger);
            }
        } else {
            m_headerMenu = m_columnsMenu;
        }
        // Check marks are worked out each time a menu opens, so showing, hiding or sorting columns
        // needs no rebuild.
        for (QMenu* menu : {m_columnsMenu.data(), m_sortByMenu.data(), m_headerMenu.data()})
            connect(menu, &QMenu::aboutToShow, this, &OGConfigurableColumnTableView::validateMenus);
    }
    // Sent even when configuration is off, because the former menus have been deleted in that case
    // too.
    emit columnsMenuChanged();
    emit sortByMenuChanged();
}

void OGConfigurableColumnTableView::validateMenus()
{
    m_buildMenus->flush();
    // The menus act on the table of the main window only.
    const bool enabled = window() == ui::mainWindow();
    const auto validate = [&](QMenu* menu, bool sortItems) {
        if (!menu)
            return;
        for (QAction* item : menu->actions()) {
            // The sizing items are not checkable, so they are passed over here and keep their
            // enabled state.
            if (item->isSeparator() || !item->isCheckable())
                continue;
            const int column = columnWithIdentifier(item->data().toString());
            // An identifier whose column is gone gives a negative number and is shown unchecked in
            // the columns menu.
            item->setChecked(sortItems ? isSortedByTableColumn(column) : column >= 0 && !isColumnHidden(column));
            item->setEnabled(enabled);
        }
    };
    validate(m_columnsMenu, false);
    validate(m_sortByMenu, true);
    if (m_headerMenu != m_columnsMenu)
        validate(m_headerMenu, false);
}

void OGConfigurableColumnTableView::showHeaderMenu(const QPoint& pos)
{
    m_buildMenus->flush();
    if (!m_headerMenu)
        return;
    // A point beyond the last section gives -1, and the item for sizing one column then does
    // nothing.
    m_headerMenuColumn = horizontalHeader()->logicalIndexAt(pos);
    ui::MenuMnemonics::manage(m_headerMenu);
    m_headerMenu->exec(horizontalHeader()->mapToGlobal(pos));
    // exec returns only after the chosen item has been triggered, so the column is no longer
    // needed.
    m_headerMenuColumn = -1;
}

// ---- Auto size

void OGConfigurableColumnTableView::setColumnWidthLimits(const QString& identifier, int minimum, int maximum)
{
    // Takes effect the next time the column is sized; its present width does not change. The
    // maximum limits automatic sizing to contents only, not the filling of spare room.
    m_widthLimits.insert(identifier, {minimum, maximum});
}

void OGConfigurableColumnTableView::setAutoresizingColumnIdentifier(const QString& identifier)
{
    m_autoresizingColumn = identifier;
    // The column takes what the last one would otherwise stretch over.
    if (!identifier.isEmpty())
        horizontalHeader()->setStretchLastSection(false);
    fitAutoresizingColumn();
}

bool OGConfigurableColumnTableView::viewportEvent(QEvent* event)
{
    // The base class handles the resize first, so the fit works with the table already laid out
    // for the new width.
    const bool handled = OGExtendedTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize)
        fitAutoresizingColumn();
    return handled;
}

// Gives one column whatever width the others leave over, or takes from it what they overrun. In a
// viewport of 500 with a header 450 long, a column of 120 grows to 170. In a viewport of 400 it
// would shrink to 70, but with a minimum of 100 it stops there and the columns overrun the
// viewport by 30.
void OGConfigurableColumnTableView::fitAutoresizingColumn()
{
    const int column = m_autoresizingColumn.isEmpty() ? -1 : columnWithIdentifier(m_autoresizingColumn);
    if (column < 0 || isColumnHidden(column))
        return;
    QHeaderView* header = horizontalHeader();
    const int spare = viewport()->width() - header->length();
    if (spare == 0)
        return;
    const int minimum = std::max(header->minimumSectionSize(),
                                 m_widthLimits.value(m_autoresizingColumn, {DefaultMinimumWidth, 0}).first);
    const int width = std::max(minimum, header->sectionSize(column) + spare);
    if (width != header->sectionSize(column))
        header->resizeSection(column, width);
}

void OGConfigurableColumnTableView::autosizeAllColumns()
{
    for (int column = 0; model() && column < model()->columnCount(); ++column) {
        if (!isColumnHidden(column))
            autosizeTableColumn(column);
    }
}

void OGConfigurableColumnTableView::autosizeTableColumn(int column)
{
    QHeaderView* header = horizontalHeader();
    if (!model() || column < 0 || column >= model()->columnCount()
        || header->sectionResizeMode(column) == QHeaderView::Fixed)
        return;
    // Columns without limits of their own may be from 10 wide up to the largest size Qt gives a
    // widget.
    const auto [minimum, maximum] =
        m_widthLimits.value(columnIdentifier(column), {DefaultMinimumWidth, QWIDGETSIZE_MAX});
    // The header's own hint takes part, so a column of short values still shows its title, and one
    // without rows is as wide as its title needs.
    const int width = std::max(header->sectionSizeHint(column), widestCell(column));
    // std::clamp needs its bounds in order, so a maximum below the minimum is raised to it: limits
    // of 50 and 0 always give 50.
    header->resizeSection(column, std::clamp(width, minimum, std::max(minimum, maximum)));
}

int OGConfigurableColumnTableView::widestCell(int column)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // A column without a delegate of its own is drawn by the table's, so it is measured by that
    // one.
    QAbstractItemDelegate* cell = itemDelegateForColumn(column) ? itemDelegateForColumn(column) : itemDelegate();
    ui::ArrayController* controller = contentController();
    if (!controller) {
        int widest = 0;
        // Without a controller each row is asked for its size hint, which costs a call per row.
        for (int row = 0; row < model()->rowCount(); ++row)
            widest = std::max(widest, cell->sizeHint(option, model()->index(row, column)).width());
        return widest;
    }
    // Over a controller's list only the display texts are read, from the
    // store where it can answer: sizing a column of a long list makes no
    // row's object.
    const QVariantList values = controller->arrangedDisplayValues(column);
    // A styled delegate turns the value into the text it draws, such as a formatted date; for
    // others the plain string has to do.
    auto* styled = qobject_cast<QStyledItemDelegate*>(cell);
    const QFontMetrics metrics(option.font);
    QString widest;
    // Starts below 0 so that even an empty text counts as a value, and -1 afterwards means that
    // the list was empty.
    int widestAdvance = -1;
    for (const QVariant& value : values) {
        const QString text = styled ? styled->displayText(value, locale()) : value.toString();
        const int advance = metrics.horizontalAdvance(text);
        if (advance > widestAdvance) {
            widestAdvance = advance;
            widest = text;
        }
    }
    if (widestAdvance < 0)
        return 0;
    // Such a cell adds its own extra room, an icon for instance, to the widest text. dynamic_cast
    // is needed because OGCellMeasuring is not a QObject and stands beside the delegate's class.
    if (const auto* measuring = dynamic_cast<const OGCellMeasuring*>(cell))
        return measuring->widthForDisplayText(option, widest);
    option.text = widest;
    // The style counts the text in the size only when this flag says that there is some.
    option.features |= QStyleOptionViewItem::HasDisplay;
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
}
