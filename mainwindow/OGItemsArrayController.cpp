#include "mainwindow/OGItemsArrayController.h"

#include "mainwindow/ListDragAnswer.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemNameCell.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGMidnightTimer.h"

#include "appkit/ItemKindImages.h"
#include "appkit/OGAdaptiveDateCell.h"
#include "appkit/OGConfigurableColumnTableView.h"
#include "appkit/OGFontFromFontDescriptorDataValueTransformer.h"
#include "appkit/OGImageAndTextCell.h"
#include "appkit/OGSystemDateSettings.h"
#include "appkit/OGTableHeaderCell.h"
#include "appkit/OGTableHeaderView.h"
#include "foundation/OGLog.h"
#include "interchange/OGFileExporter.h"
#include "interchange/OGItemDropHandler.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGBuiltInSmartCollection.h"
#include "model/OGCollection.h"
#include "model/OGEncryptionKey.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGPassword.h"
#include "model/OGTag.h"
#include "model/OGTagCollection.h"
#include "model/OGTagManager.h"
#include "model/OGWebBookmark.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/SystemSleepMonitor.h"
#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Binding.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Images.h"
#include "platform/ui/ResponderChain.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UserDefaultsController.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/ValueTransformer.h"
#include "store/OGStateManager.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

using namespace objectstore;

namespace {

// A request whose answer is not simply "the items that match": a limit or
// an offset keeps only some of them, and a fetch plan computes its own.
bool isPlainQuery(const OGCollection& collection, const std::optional<FetchRequest>& request)
{
    return request && request->entity && collection.itemsFetchRequestIsExact() && request->fetchLimit <= 0
           && request->fetchOffset <= 0;
}

QString valuesKeyPath(const QString& key)
{
    return QStringLiteral("values.") + key;
}

const EntityDescription* itemEntity(ManagedObjectContext* context)
{
    if (!context || !context->coordinator())
        return nullptr;
    return context->coordinator()->model()->entity(u"Item");
}

// How sort descriptors are kept in an archive: an array of sort descriptor
// objects with their key, direction and comparison selector.
const QString& SortDescriptorClass = OGStateManager::SortDescriptorClass;
const QString& SortKeyField = OGStateManager::SortDescriptorKeyField;
const QString& SortAscendingField = OGStateManager::SortDescriptorAscendingField;
const QString& SortSelectorField = OGStateManager::SortDescriptorSelectorField;

// The key that a Delete with a modifier is: not ours to handle.
constexpr Qt::KeyboardModifiers DeleteModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// A header that shows an image in place of its title (the flag and the lock
// columns are too narrow for words).
class ImageHeaderCell : public OGTableHeaderCell
{
public:
    explicit ImageHeaderCell(QIcon image) : m_image(std::move(image)) {}

    void draw(QPainter* painter, QStyleOptionHeader option, const QHeaderView* header) const override
    {
        option.text.clear();
        OGTableHeaderCell::draw(painter, option, header);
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

QIcon headerImage(const QString& name, const char* themeFallback)
{
    QIcon image = ui::Images::named(name);
    if (image.isNull())
        image = QIcon::fromTheme(QString::fromLatin1(themeFallback));
    return image;
}

// Whether the item's content can be written out without asking for the
// master password: plain content, or a key the cache holds already. A
// password's secret never goes out by a drop, which could not warn first:
// the item stays behind, as a file without its secret could pass for a copy.
bool canExportWithoutAsking(const std::shared_ptr<OGItem>& item)
{
    std::shared_ptr<OGEncryptionKey> key;
    if (auto password = std::dynamic_pointer_cast<OGPassword>(item)) {
        return !password->hasNonEmptyPassword();
    } else if (auto blobBased = std::dynamic_pointer_cast<OGBlobBasedItem>(item)) {
        const auto blob = blobBased->blob();
        if (!blob || !blob->isEncrypted())
            return true;
        key = std::dynamic_pointer_cast<OGEncryptionKey>(blob->encryptionKey());
        if (!key)
            return false;
    } else {
        return true;
    }
    std::optional<QByteArray> masterKey = OGShouldAllowUserInteraction(key, OGRequestReasonExporting, false, false);
    if (!masterKey)
        return false;
    masterKey->fill('\0');
    return true;
}

// The picture of an item's kind, at the list's icon size.
QIcon iconOfItem(const OGItem& item)
{
    static QHash<qint32, QIcon> icons;
    const qint32 kind = item.kind();
    auto found = icons.constFind(kind);
    if (found == icons.constEnd())
        found = icons.insert(kind, ui::Images::named(imageNameForItemKind(kind)));
    return *found;
}

} // namespace

// ---- Drags out

OGItemsDragMimeData::OGItemsDragMimeData(ManagedObjectContext* context, QList<ManagedObjectID> items, QString folder)
    : m_context(context), m_items(std::move(items)), m_folder(std::move(folder))
{
}

OGItemsDragMimeData::~OGItemsDragMimeData() = default;

QVariant OGItemsDragMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != WebURLsWithTitlesPasteboard::URIListType || !declaredTypes().contains(mimeType))
        return OGItemsMimeData::retrieveData(mimeType, type);
    const QByteArray list = uriList();
    if (type == QMetaType::fromType<QString>())
        return QString::fromUtf8(list);
    if (type == QMetaType::fromType<QList<QUrl>>() || type.id() == QMetaType::QVariantList) {
        QVariantList urls;
        for (const QByteArray& line : list.split('\n')) {
            if (!line.trimmed().isEmpty())
                urls.append(QUrl::fromEncoded(line.trimmed()));
        }
        return urls;
    }
    return list;
}

QByteArray OGItemsDragMimeData::uriList() const
{
    if (m_uriList)
        return *m_uriList;
    QStringList urls;
    QList<std::shared_ptr<OGItem>> files;
    if (m_context) {
        for (const ManagedObjectID& id : m_items) {
            auto item = std::dynamic_pointer_cast<OGItem>(m_context->objectWithID(id));
            if (!item)
                continue;
            if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item)) {
                if (!bookmark->URLString().isEmpty())
                    urls.append(bookmark->URLString());
                continue;
            }
            // A drop must never open a password panel in the middle of a
            // drag: what needs the master password stays behind.
            if (canExportWithoutAsking(item))
                files.append(item);
        }
    }
    if (!files.isEmpty() && QDir().mkpath(m_folder)) {
        Error error;
        QStringList written;
        if (!OGFileExporter::sharedFileExporter().exportItems(files, m_folder, &written, &error))
            OGLog(QStringLiteral("Error while exporting promised items: %1"), error.debugDescription());
        m_exportedFiles = written;
        for (const QString& path : std::as_const(written))
            urls.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
    m_exported = true;
    m_uriList = WebURLsWithTitlesPasteboard::URIListData(urls);
    return *m_uriList;
}

// ---- The controller

OGItemsArrayController::OGItemsArrayController(QObject* parent)
    : OGSortedArrayController({}, parent),
      m_refetch(std::make_unique<ui::DeferredCall>(this, [this] { setContentFromSelectedCollections(false); }))
{
    registerUserDefaults();
    // A new collection shows what it kept selected, else nothing; within one
    // collection the selection follows its objects.
    setAvoidsEmptySelection(false);
    setSelectsInsertedObjects(false);
    // The rows are filtered (and their tags watched) only while there are
    // filter tags: see setFilterTags().

    auto flagImages =
        std::make_shared<BooleanImageTransformer>(headerImage(QStringLiteral("FlaggedItems"), "emblem-important"));
    auto lockImages = std::make_shared<BooleanImageTransformer>(
        headerImage(QStringLiteral("NSLockLockedTemplate"), "changes-prevent"));
    addColumn(FlaggedColumn, QStringLiteral("flagged"),
              {ui::localizedString(QStringLiteral("Flagged")), {}, flagImages, false});
    addColumn(EncryptedColumn, QStringLiteral("encrypted"),
              {ui::localizedString(QStringLiteral("Encrypted")), {}, lockImages, false});
    addColumn(NameColumn, QStringLiteral("name"), {ui::localizedString(QStringLiteral("Name")), {}, {}, true});
    addColumn(KindColumn, QStringLiteral("kindString"), {ui::localizedString(QStringLiteral("Kind")), {}, {}, false});
    addColumn(LabelColumn, QStringLiteral("label.name"), {ui::localizedString(QStringLiteral("Label")), {}, {}, false});
    addColumn(DateCreatedColumn, QStringLiteral("dateCreated"),
              {ui::localizedString(QStringLiteral("Date Created")), {}, {}, false});
    addColumn(DateModifiedColumn, QStringLiteral("dateModified"),
              {ui::localizedString(QStringLiteral("Date Modified")), {}, {}, false});
    addColumn(DateImportedColumn, QStringLiteral("dateImported"),
              {ui::localizedString(QStringLiteral("Date Imported")), {}, {}, false});
    setSortDescriptors(defaultSortDescriptors());
    connect(this, &ui::ArrayController::selectionChanged, this, &OGItemsArrayController::tableViewSelectionDidChange);
}

OGItemsArrayController::~OGItemsArrayController()
{
    disconnect(m_contextConnection);
    disconnect(m_searchResultsConnection);
    if (m_tableView) {
        m_tableView->viewport()->removeEventFilter(this);
        if (m_tableView->delegate() == this)
            m_tableView->setDelegate(nullptr);
        if (m_tableView->dataSource() == this)
            m_tableView->setDataSource(nullptr);
        if (auto* items = qobject_cast<OGItemsListTableView*>(m_tableView.data());
            items && items->itemsDelegate() == this)
            items->setItemsDelegate(nullptr);
        ui::unbind(m_tableView, QStringLiteral("font"));
    }
}

void OGItemsArrayController::registerUserDefaults()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    UserDefaults::standardUserDefaults().registerDefaults({
        {UsePerCollectionSortDescriptorsKey, true},
        {UsesPerCollectionPersistentSelectedItemsKey, true},
    });
}

QStringList OGItemsArrayController::defaultColumnIdentifiers()
{
    return {FlaggedColumn, EncryptedColumn, NameColumn, DateModifiedColumn};
}

QList<SortDescriptor> OGItemsArrayController::defaultSortDescriptors()
{
    return {SortDescriptor(QStringLiteral("dateModified"), false)};
}

void OGItemsArrayController::setManagedObjectContext(ManagedObjectContext* context)
{
    OGSortedArrayController::setManagedObjectContext(context);
    watchContext();
}

void OGItemsArrayController::setTableView(OGConfigurableColumnTableView* tableView)
{
    m_tableView = tableView;
}

void OGItemsArrayController::setCollectionsArrayController(OGCollectionsArrayController* controller)
{
    if (m_collectionsArrayController)
        disconnect(m_collectionsArrayController, nullptr, this, nullptr);
    m_collectionsArrayController = controller;
    if (controller)
        connect(controller, &ui::ArrayController::selectionChanged, this,
                &OGItemsArrayController::collectionsSelectionDidChange);
}

OGStateManager* OGItemsArrayController::stateManager() const
{
    return m_stateManager ? m_stateManager.data() : &OGStateManager::sharedStateManager();
}

void OGItemsArrayController::setStateManager(OGStateManager* manager)
{
    m_stateManager = manager;
}

void OGItemsArrayController::awakeFromNib()
{
    if (m_awake)
        return;
    m_awake = true;
    if (m_tableView)
        configureTable();
    if (!m_dropHandler && managedObjectContext())
        m_dropHandler = std::make_unique<OGItemDropHandler>(managedObjectContext(), true);
    if (sortDescriptors().isEmpty())
        setSortDescriptors(defaultSortDescriptors());

    // Labels repaint the rows they colour.
    connect(&OGLabelManager::sharedManager(), &OGLabelManager::labelsChanged, this, &OGItemsArrayController::redraw);

    // Relative dates ("Today") change at midnight, on waking and with the
    // system's zone; the date is also checked whenever the program comes back
    // to the front, since a suspended machine may miss the timer.
    m_midnightTimer = new OGMidnightTimer(Clock::system(), this);
    connect(m_midnightTimer, &OGMidnightTimer::fired, this, &OGItemsArrayController::redraw);
    connect(desktop::SystemSleepMonitor::shared(), &desktop::SystemSleepMonitor::willSleep, m_midnightTimer,
            &OGMidnightTimer::stop);
    connect(desktop::SystemSleepMonitor::shared(), &desktop::SystemSleepMonitor::didWake, this, [this] {
        redraw();
        m_midnightTimer->checkDate();
    });
    connect(OGSystemDateSettings::shared(), &OGSystemDateSettings::changed, this, [this] {
        m_midnightTimer->useSystemTimeZone();
        redraw();
        m_midnightTimer->checkDate();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_midnightTimer->checkDate();
    });
    m_midnightTimer->start();

    setContentBindingTarget(SelectedCollectionsContentBindingTarget);
}

void OGItemsArrayController::configureTable()
{
    OGConfigurableColumnTableView* table = m_tableView;
    table->setModel(model());
    table->setDelegate(this);
    table->setDataSource(this);
    if (auto* items = qobject_cast<OGItemsListTableView*>(table))
        items->setItemsDelegate(this);
    table->setMinRowHeight(MinimumRowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Scroll positions are kept in points, as the rectangle they are stored as.
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->setPreferredColumnIdentifierForReturnKeyEdit(NameColumn);
    table->setSelectsNextItemAfterDeleting(true);

    // The name cell paints a selected row's label and the bookmark button,
    // asking the list (this controller, its items delegate) for both.
    m_nameCell = new OGItemNameCell(table);
    m_nameCell->setWillDisplayCell([this](OGTextFieldCell& cell, const QModelIndex& index,
                                          const QStyleOptionViewItem&) {
        auto item = std::dynamic_pointer_cast<OGItem>(arrangedObjectAt(index.row()));
        auto& nameCell = static_cast<OGImageAndTextCell&>(cell);
        if (!item) {
            nameCell.setImage(QPixmap());
            return;
        }
        const int side = m_tableView && m_tableView->iconSize().height() > 0 ? m_tableView->iconSize().height() : 16;
        nameCell.setImage(iconOfItem(*item).pixmap(side, side));
    });
    m_dateCell = new OGAdaptiveDateCell(table);
    table->setItemDelegateForColumn(columnForIdentifier(NameColumn), m_nameCell);
    for (const QString& column : {DateCreatedColumn, DateModifiedColumn, DateImportedColumn})
        table->setItemDelegateForColumn(columnForIdentifier(column), m_dateCell);
    for (const QString& column : {FlaggedColumn, EncryptedColumn}) {
        table->setColumnUsesTextCell(columnForIdentifier(column), false);
        table->setItemDelegateForColumn(columnForIdentifier(column), new ImageCell(table));
    }

    const auto caseInsensitive = SortDescriptor::Comparator::LocalizedCaseInsensitive;
    table->setSortDescriptorPrototype(FlaggedColumn, SortDescriptor(QStringLiteral("flagged"), false));
    table->setSortDescriptorPrototype(EncryptedColumn, SortDescriptor(QStringLiteral("encrypted"), false));
    table->setSortDescriptorPrototype(NameColumn, SortDescriptor(QStringLiteral("name"), true, caseInsensitive));
    table->setSortDescriptorPrototype(KindColumn, SortDescriptor(QStringLiteral("kind"), true));
    table->setSortDescriptorPrototype(LabelColumn, SortDescriptor(QStringLiteral("label.displayIndex"), true));
    for (const QString& column : {DateCreatedColumn, DateModifiedColumn, DateImportedColumn})
        table->setSortDescriptorPrototype(column, SortDescriptor(column, false));
    // A wider window gives its width to the names, not to the last column.
    table->setAutoresizingColumnIdentifier(NameColumn);
    for (const QString& column : {FlaggedColumn, EncryptedColumn})
        table->setColumnWidth(columnForIdentifier(column), 24);
    table->setColumnWidth(columnForIdentifier(NameColumn), 420);
    configureHeaderCells();
    table->applyDefaultTableColumnVisibility();

    OGFontFromFontDescriptorDataValueTransformer::registerTransformerName();
    auto transformer = std::make_shared<OGFontFromFontDescriptorDataValueTransformer>();
    transformer->setFallbackFont(QApplication::font());
    ui::BindingOptions fontOptions;
    fontOptions.valueTransformer = transformer;
    fontOptions.nullPlaceholder = QApplication::font();
    ui::bind(table, QStringLiteral("font"), &ui::UserDefaultsController::shared(), valuesKeyPath(ItemsFontKey),
             fontOptions);

    // Drags: rows go out by the controller's own drag (any operation inside
    // the program, copies outside it); labels, tags and what the drop handler
    // takes come in.
    table->setDragEnabled(false);
    table->setAcceptDrops(true);
    table->viewport()->setAcceptDrops(true);
    table->viewport()->installEventFilter(this);

    const auto scrolled = [this] { saveVisibleRect(); };
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    connect(table, &OGConfigurableColumnTableView::columnsMenuChanged, this, &OGItemsArrayController::fillViewMenus);
    connect(table, &OGConfigurableColumnTableView::sortByMenuChanged, this, &OGItemsArrayController::fillViewMenus);
    connect(table->horizontalHeader(), &QHeaderView::sectionMoved, this, &OGItemsArrayController::redraw);
}

void OGItemsArrayController::configureHeaderCells()
{
    OGTableHeaderView* header = m_tableView ? m_tableView->tableHeader() : nullptr;
    if (!header)
        return;
    header->setHeaderCell(
        columnForIdentifier(FlaggedColumn),
        std::make_shared<ImageHeaderCell>(headerImage(QStringLiteral("FlaggedHeader"), "emblem-important")));
    header->setHeaderCell(
        columnForIdentifier(EncryptedColumn),
        std::make_shared<ImageHeaderCell>(headerImage(QStringLiteral("EncryptedHeader"), "changes-prevent")));
    const QList<std::pair<QString, QString>> dates{
        {DateCreatedColumn, QStringLiteral("Created")},
        {DateModifiedColumn, QStringLiteral("Modified")},
        {DateImportedColumn, QStringLiteral("Imported")},
    };
    for (const auto& [column, alternate] : dates) {
        const int index = columnForIdentifier(column);
        auto cell = std::make_shared<OGTableHeaderCell>();
        cell->setTitle(model()->headerData(index, Qt::Horizontal, Qt::DisplayRole).toString());
        cell->setAlternateTitle(ui::localizedString(alternate));
        header->setHeaderCell(index, cell);
    }
    header->setTextElideMode(Qt::ElideRight);
}

void OGItemsArrayController::setColumnsMenu(QMenu* menu)
{
    m_columnsMenu = menu;
    fillViewMenus();
}

void OGItemsArrayController::setSortByMenu(QMenu* menu)
{
    m_sortByMenu = menu;
    fillViewMenus();
}

void OGItemsArrayController::attachViewMenus(QObject* menuBar)
{
    if (!menuBar)
        return;
    setColumnsMenu(menuBar->findChild<QMenu*>(QStringLiteral("columnsMenu")));
    setSortByMenu(menuBar->findChild<QMenu*>(QStringLiteral("sortByMenu")));
}

void OGItemsArrayController::fillViewMenus()
{
    const auto fill = [this](QMenu* target, QMenu* source) {
        if (!target)
            return;
        target->clear();
        disconnect(target, &QMenu::aboutToShow, this, nullptr);
        if (source)
            target->addActions(source->actions());
        target->menuAction()->setEnabled(source && !source->actions().isEmpty());
        // The check marks say what the table shows now.
        connect(target, &QMenu::aboutToShow, this, [this] {
            if (m_tableView)
                m_tableView->validateMenus();
        });
    };
    fill(m_columnsMenu, m_tableView ? m_tableView->columnsMenu() : nullptr);
    fill(m_sortByMenu, m_tableView ? m_tableView->sortByMenu() : nullptr);
}

void OGItemsArrayController::redraw()
{
    ++m_redrawCount;
    if (m_tableView)
        m_tableView->viewport()->update();
}

void OGItemsArrayController::watchContext()
{
    disconnect(m_contextConnection);
    if (ManagedObjectContext* context = managedObjectContext())
        m_contextConnection = connect(context, &ManagedObjectContext::objectsDidChange, this,
                                      &OGItemsArrayController::contextObjectsDidChange);
}

// ---- Content

void OGItemsArrayController::setContentBindingTarget(int target)
{
    if (target == m_contentBindingTarget)
        return;
    const int previous = m_contentBindingTarget;
    m_contentBindingTarget = target;
    disconnect(m_searchResultsConnection);
    switch (target) {
    case SelectedCollectionsContentBindingTarget:
        // Back from the search results, the collection's own state returns
        // as when it is selected.
        if (previous == SearchResultsContentBindingTarget)
            m_lastSelectedCollectionIDs.clear();
        setContentFromSelectedCollections(true);
        break;
    case SearchResultsContentBindingTarget:
        m_refetch->cancel();
        if (m_searchFieldController)
            m_searchResultsConnection =
                connect(m_searchFieldController, &OGItemSearchFieldController::searchResultsChanged, this,
                        &OGItemsArrayController::setContentFromSearchResults);
        setContentFromSearchResults();
        break;
    default:
        m_refetch->cancel();
        setEntityName({});
        setFetchPredicate(std::nullopt);
        m_contentIsFetched = false;
        setContentObjectIDs({});
        break;
    }
    emit contentBindingTargetChanged();
    emit keyPathChanged(QStringLiteral("contentBindingTarget"));
    emit keyPathChanged(QStringLiteral("isBoundToSearchResults"));
}

void OGItemsArrayController::setContentFromSearchResults()
{
    if (m_contentBindingTarget != SearchResultsContentBindingTarget)
        return;
    // The results come as IDs and are taken in one step; the rows the user
    // selected stay selected where they are still among them.
    m_settingContent = true;
    m_contentIsFetched = false;
    setEntityName({});
    setFetchPredicate(std::nullopt);
    if (!m_searchFieldController)
        setContentObjectIDs({});
    else if (const auto& values = m_searchFieldController->searchResultValues())
        setContentObjectIDs(m_searchFieldController->searchResults(), *values,
                            m_searchFieldController->searchResultValuesArrangedBy());
    else
        setContentObjectIDs(m_searchFieldController->searchResults());
    m_settingContent = false;
    m_lastSelectedCollectionIDs = currentSelectedCollectionIDs();
}

QList<std::shared_ptr<OGCollection>> OGItemsArrayController::selectedCollections() const
{
    QList<std::shared_ptr<OGCollection>> collections;
    if (!m_collectionsArrayController)
        return collections;
    for (const ObjectRef& object : m_collectionsArrayController->selectedObjects()) {
        if (auto collection = std::dynamic_pointer_cast<OGCollection>(object))
            collections.append(collection);
    }
    return collections;
}

QList<ManagedObjectID> OGItemsArrayController::currentSelectedCollectionIDs() const
{
    return m_collectionsArrayController ? m_collectionsArrayController->selectedObjectIDs() : QList<ManagedObjectID>();
}

std::shared_ptr<OGCollection> OGItemsArrayController::singleSelectedCollection() const
{
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    return collections.size() == 1 ? collections.first() : nullptr;
}

void OGItemsArrayController::collectionsSelectionDidChange()
{
    if (m_contentBindingTarget == SelectedCollectionsContentBindingTarget)
        setContentFromSelectedCollections(true);
}

std::optional<FetchRequest>
OGItemsArrayController::combinedItemsFetchRequest(const QList<std::shared_ptr<OGCollection>>& collections)
{
    if (collections.isEmpty())
        return std::nullopt;
    const EntityDescription* entity = nullptr;
    QList<Predicate> predicates;
    for (const auto& collection : collections) {
        const std::optional<FetchRequest> request = collection->itemsFetchRequest();
        if (!isPlainQuery(*collection, request))
            return std::nullopt;
        if (!entity)
            entity = request->entity;
        else if (entity != request->entity)
            return std::nullopt;
        const Predicate predicate = request->predicate.value_or(Predicate::truePredicate());
        if (!predicates.contains(predicate))
            predicates.append(predicate);
    }
    FetchRequest combined(entity, predicates.size() == 1 ? predicates.first() : Predicate::orPredicate(predicates));
    return combined;
}

void OGItemsArrayController::reloadContent()
{
    setContentFromSelectedCollections(false);
}

// Another selection of collections empties the list first, takes that
// collection's sort order, sets the content and then its selection and
// scroll position; the same collections only read their content again, and
// the selection follows its objects.
void OGItemsArrayController::setContentFromSelectedCollections(bool collectionsChanged)
{
    if (m_contentBindingTarget != SelectedCollectionsContentBindingTarget || !managedObjectContext())
        return;
    m_refetch->cancel();
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    QList<ManagedObjectID> ids;
    for (const auto& collection : collections)
        ids.append(collection->objectID());
    const bool otherCollections = collectionsChanged && ids != m_lastSelectedCollectionIDs;
    m_settingContent = true;
    if (otherCollections) {
        setSelectionIndexes({});
        m_contentIsFetched = false;
        setEntityName({});
        setFetchPredicate(std::nullopt);
        setContentObjectIDs({});
        restorePersistentSortDescriptors();
    }
    contentFromCollections(collections);
    m_settingContent = false;
    m_lastSelectedCollectionIDs = ids;
    if (otherCollections)
        restorePersistentSelectedItems();
}

void OGItemsArrayController::contentFromCollections(const QList<std::shared_ptr<OGCollection>>& collections)
{
    ++m_contentFetchCount;
    if (const std::optional<FetchRequest> request = combinedItemsFetchRequest(collections)) {
        // One query answers the IDs and sort keys, and the controller keeps
        // the rows current as items change.
        m_contentIsFetched = true;
        setEntityName(request->entity->name());
        setFetchPredicate(request->predicate);
        if (auto fetched = fetch(); !fetched)
            OGLog(QStringLiteral("Error fetching the items of the selected collections: %1"),
                  fetched.error().debugDescription());
        return;
    }
    // Limited or planned collections (few items each) answer IDs one by one.
    m_contentIsFetched = false;
    setEntityName({});
    setFetchPredicate(std::nullopt);
    setContentObjectIDs(itemIDsOfCollectionsOneByOne(collections, *managedObjectContext()));
}

QList<ManagedObjectID>
OGItemsArrayController::itemIDsOfCollectionsOneByOne(const QList<std::shared_ptr<OGCollection>>& collections,
                                                     ManagedObjectContext& context)
{
    QList<ManagedObjectID> ids;
    QSet<ManagedObjectID> seen;
    auto take = [&](const ManagedObjectID& id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    };
    for (const auto& collection : collections) {
        const std::optional<FetchRequest> request = collection->itemsFetchRequest();
        if (!request || !request->entity) {
            for (const ObjectRef& item : collection->items())
                take(item->objectID());
            continue;
        }
        if (!collection->itemsFetchRequestIsExact()) {
            if (auto* builtIn = dynamic_cast<OGBuiltInSmartCollection*>(collection.get())) {
                auto fetched = builtIn->fetchWithRequest(*request);
                if (!fetched) {
                    OGLog(QStringLiteral("Error fetching the items of \"%1\": %2"), collection->name(),
                          fetched.error().debugDescription());
                    continue;
                }
                for (const ObjectRef& item : std::as_const(*fetched))
                    take(item->objectID());
                continue;
            }
        }
        auto fetched = context.fetchObjectIDs(*request);
        if (!fetched) {
            OGLog(QStringLiteral("Error fetching the items of \"%1\": %2"), collection->name(),
                  fetched.error().debugDescription());
            continue;
        }
        for (const ManagedObjectID& id : std::as_const(*fetched))
            take(id);
    }
    return ids;
}

void OGItemsArrayController::contextObjectsDidChange(const ChangeSet& changes)
{
    if (m_settingContent)
        return;
    // A filter tag gained or lost items: which items carry every filter tag
    // is asked again with the coalesced rearrange.
    if (!m_filterTags.isEmpty()) {
        bool tagsChanged = false;
        for (auto it = changes.changedKeys.cbegin(); !tagsChanged && it != changes.changedKeys.cend(); ++it)
            tagsChanged = it.value().contains(QStringLiteral("tags")) || it.value().contains(QStringLiteral("items"));
        tagsChanged = tagsChanged || !changes.inserted.isEmpty() || !changes.deleted.isEmpty()
                      || !changes.deletedIDs.isEmpty() || !changes.refreshed.isEmpty();
        if (tagsChanged)
            scheduleRearrangeObjects();
    }
    if (m_contentBindingTarget != SelectedCollectionsContentBindingTarget)
        return;
    const QSet<ManagedObjectID> selected(m_lastSelectedCollectionIDs.cbegin(), m_lastSelectedCollectionIDs.cend());
    auto touchesSelected = [&](const ObjectSet& objects) {
        for (const ObjectRef& object : objects) {
            if (object && selected.contains(object->objectID()))
                return true;
        }
        return false;
    };
    // A selected collection changed what it shows (its tags, its rule): its
    // query is another one now.
    bool refetch = touchesSelected(changes.updated) || touchesSelected(changes.refreshed);
    for (auto it = changes.changedKeys.cbegin(); !refetch && it != changes.changedKeys.cend(); ++it)
        refetch = selected.contains(it.key());
    if (!refetch && !m_contentIsFetched) {
        // A list of IDs learns of items coming and going only by asking again.
        const EntityDescription* items = itemEntity(managedObjectContext());
        auto isItem = [items](const ManagedObjectID& id) {
            return items && id.entity() && id.entity()->isKindOf(items);
        };
        for (const ObjectSet* set : {&changes.inserted, &changes.deleted, &changes.updated, &changes.invalidated}) {
            for (const ObjectRef& object : *set) {
                if (object && isItem(object->objectID()))
                    refetch = true;
            }
        }
        for (const ManagedObjectID& id : changes.deletedIDs)
            refetch = refetch || isItem(id);
        for (auto it = changes.changedKeys.cbegin(); !refetch && it != changes.changedKeys.cend(); ++it)
            refetch = isItem(it.key());
    }
    if (refetch)
        m_refetch->schedule();
}

// ---- Filter tags

void OGItemsArrayController::setFilterTags(const QList<ObjectRef>& tags)
{
    if (tags == m_filterTags)
        return;
    m_filterTags = tags;
    // Setting the row filter arranges the rows again (rearrangeObjects()
    // asks the store for the filter tags' items first). Without filter tags
    // no row is asked, so a list of a hundred thousand results is arranged
    // without a call per row.
    if (m_filterTags.isEmpty())
        setRowFilter({});
    else
        setRowFilter([this](const QVariant& row) { return passesFilterTags(row); }, {QStringLiteral("tags")});
    emit filterTagsChanged();
    emit keyPathChanged(QStringLiteral("filterTags"));
}

void OGItemsArrayController::updateFilterTagItemIDs()
{
    m_filterTagItemIDs.clear();
    const EntityDescription* entity = itemEntity(managedObjectContext());
    if (m_filterTags.isEmpty() || !entity)
        return;
    // One query: the items with each of the tags, asked of the store by
    // object ID, so that no item is made to read its tags.
    QList<Predicate> conditions;
    for (const ObjectRef& tag : m_filterTags) {
        if (!tag)
            return;
        conditions.append(
            Predicate::fromFormat(QStringLiteral("ANY tags == %@"), {QVariant::fromValue(tag->objectID())}));
    }
    auto fetched = managedObjectContext()->fetchObjectIDs(FetchRequest(entity, Predicate::andPredicate(conditions)));
    if (!fetched) {
        OGLog(QStringLiteral("Error fetching the items of the filter tags: %1"), fetched.error().debugDescription());
        return;
    }
    m_filterTagItemIDs = QSet<ManagedObjectID>(fetched->cbegin(), fetched->cend());
}

void OGItemsArrayController::rearrangeObjects()
{
    updateFilterTagItemIDs();
    OGSortedArrayController::rearrangeObjects();
}

bool OGItemsArrayController::passesFilterTags(const QVariant& row) const
{
    if (m_filterTags.isEmpty())
        return true;
    ManagedObjectID id = row.value<ManagedObjectID>();
    if (id.isNull()) {
        if (const ObjectRef object = row.value<ObjectRef>())
            id = object->objectID();
    }
    return m_filterTagItemIDs.contains(id);
}

// ---- Per-collection state

bool OGItemsArrayController::isSavingSuspended() const
{
    return m_settingContent || m_applyingPersistentSelectedItems || m_applyingPersistentSortDescriptors;
}

void OGItemsArrayController::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    OGSortedArrayController::setSortDescriptors(descriptors);
    if (isSavingSuspended())
        return;
    if (const auto collection = singleSelectedCollection())
        stateManager()->setAttribute(archivedSortDescriptors(sortDescriptors()),
                                     OGStateCollectionSortDescriptorsAttribute, *collection);
}

QByteArray OGItemsArrayController::archivedSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    return OGStateManager::archivedSortDescriptors(descriptors);
}

std::optional<QList<SortDescriptor>> OGItemsArrayController::validatedSortDescriptors(const QByteArray& archive) const
{
    auto root = KeyedArchive::unarchive(archive);
    if (!root || root->metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    // What the table's columns sort by.
    QList<SortDescriptor> prototypes;
    if (m_tableView) {
        for (int column = 0; column < model()->columnCount(); ++column) {
            if (auto prototype = m_tableView->sortDescriptorPrototype(column))
                prototypes.append(*prototype);
        }
    }
    QList<SortDescriptor> valid;
    for (const QVariant& entry : root->toList()) {
        if (!entry.canConvert<ArchivedObject>())
            continue;
        const ArchivedObject object = entry.value<ArchivedObject>();
        if (object.className() != SortDescriptorClass)
            continue;
        const QString key = object.fields.value(SortKeyField).toString();
        const QString selector = object.fields.value(SortSelectorField).toString();
        const auto comparator = SortDescriptor::comparatorForSelector(selector);
        if (key.isEmpty() || !comparator)
            continue;
        const bool known = std::any_of(prototypes.cbegin(), prototypes.cend(), [&](const SortDescriptor& prototype) {
            return prototype.keyPath() == key && prototype.selectorName() == selector;
        });
        if (known)
            valid.append(SortDescriptor(key, object.fields.value(SortAscendingField).toBool(), *comparator));
    }
    if (valid.isEmpty())
        return std::nullopt;
    return valid;
}

void OGItemsArrayController::restorePersistentSortDescriptors()
{
    if (!UserDefaults::standardUserDefaults().boolForKey(UsePerCollectionSortDescriptorsKey))
        return;
    const auto collection = singleSelectedCollection();
    if (!collection)
        return;
    m_applyingPersistentSortDescriptors = true;
    const QVariant stored = stateManager()->attributeForKey(OGStateCollectionSortDescriptorsAttribute, *collection);
    std::optional<QList<SortDescriptor>> descriptors;
    if (stored.metaType().id() == QMetaType::QByteArray)
        descriptors = validatedSortDescriptors(stored.toByteArray());
    setSortDescriptors(descriptors.value_or(defaultSortDescriptors()));
    m_applyingPersistentSortDescriptors = false;
}

QString OGItemsArrayController::stringFromRect(const QRect& rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QRect OGItemsArrayController::rectFromString(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*\{\s*(-?[\d.]+)\s*,\s*(-?[\d.]+)\s*\}\s*,\s*\{\s*([\d.]+)\s*,\s*([\d.]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return {};
    bool ok[4] = {};
    const double values[4] = {match.captured(1).toDouble(&ok[0]), match.captured(2).toDouble(&ok[1]),
                              match.captured(3).toDouble(&ok[2]), match.captured(4).toDouble(&ok[3])};
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return {};
    return QRect(qRound(values[0]), qRound(values[1]), qRound(values[2]), qRound(values[3]));
}

QRect OGItemsArrayController::visibleRect() const
{
    if (!m_tableView)
        return {};
    return QRect(m_tableView->horizontalScrollBar()->value(), m_tableView->verticalScrollBar()->value(),
                 m_tableView->viewport()->width(), m_tableView->viewport()->height());
}

QRect OGItemsArrayController::rectOfRow(int row) const
{
    if (!m_tableView || row < 0 || row >= m_tableView->model()->rowCount())
        return {};
    const int y = m_tableView->rowViewportPosition(row) + m_tableView->verticalScrollBar()->value();
    return QRect(0, y, m_tableView->viewport()->width(), m_tableView->rowHeight(row));
}

void OGItemsArrayController::scrollRectToVisible(const QRect& rect)
{
    if (!m_tableView || rect.isEmpty())
        return;
    // The scroll ranges must be those of the new content before scrolling.
    m_tableView->doItemsLayout();
    const QRect visible = visibleRect();
    QScrollBar* vertical = m_tableView->verticalScrollBar();
    if (rect.height() > visible.height() || rect.top() < visible.top())
        vertical->setValue(rect.top());
    else if (rect.bottom() > visible.bottom())
        vertical->setValue(rect.bottom() - visible.height() + 1);
    QScrollBar* horizontal = m_tableView->horizontalScrollBar();
    if (rect.width() > visible.width() || rect.left() < visible.left())
        horizontal->setValue(rect.left());
    else if (rect.right() > visible.right())
        horizontal->setValue(rect.right() - visible.width() + 1);
}

void OGItemsArrayController::restorePersistentSelectedItems()
{
    if (!UserDefaults::standardUserDefaults().boolForKey(UsesPerCollectionPersistentSelectedItemsKey)
        || m_contentBindingTarget != SelectedCollectionsContentBindingTarget)
        return;
    const auto collection = singleSelectedCollection();
    if (!collection)
        return;
    m_applyingPersistentSelectedItems = true;
    // Rows and scroll ranges of the new content, before anything is measured.
    if (m_tableView)
        m_tableView->doItemsLayout();
    const auto scrollToTop = [this] {
        if (m_tableView && arrangedCount() > 0)
            scrollRectToVisible(rectOfRow(0));
    };
    const QVariant stored = stateManager()->attributeForKey(OGStateCollectionSelectedItemsAttribute, *collection);
    if (!stored.isValid() || stored.metaType().id() != QMetaType::QVariantList) {
        setSelectionIndexes({});
        scrollToTop();
        m_applyingPersistentSelectedItems = false;
        return;
    }
    // The stored uuids become IDs in one query; those no longer there, or
    // not in this list, are passed over.
    QVariantList uuids;
    for (const QVariant& uuid : stored.toList()) {
        if (uuid.metaType().id() == QMetaType::QString)
            uuids.append(uuid);
    }
    QList<ManagedObjectID> ids;
    if (const EntityDescription* entity = itemEntity(managedObjectContext()); entity && !uuids.isEmpty()) {
        auto fetched = managedObjectContext()->fetchObjectIDs(
            FetchRequest(entity, Predicate::fromFormat(QStringLiteral("uuid IN %@"), {QVariant(uuids)})));
        if (fetched) {
            for (const ManagedObjectID& id : std::as_const(*fetched)) {
                if (arrangedIndexOfObjectID(id) >= 0)
                    ids.append(id);
            }
        }
    }
    setSelectedObjectIDs(ids);

    const QRect rect = rectFromString(
        stateManager()->attributeForKey(OGStateCollectionItemsVisibleRectAttribute, *collection).toString());
    const QList<qsizetype> rows = selectionIndexes();
    if (!rect.isEmpty()) {
        scrollRectToVisible(rect);
    } else if (!rows.isEmpty() && m_tableView) {
        // The selection, with half of the spare room above and below it.
        const int visibleHeight = m_tableView->viewport()->height();
        QRect target = rectOfRow(int(rows.first())).united(rectOfRow(int(rows.last())));
        if (visibleHeight <= target.height())
            target = rectOfRow(int(rows.first()));
        target.setHeight(qRound(target.height() + (visibleHeight - target.height()) * 0.5));
        scrollRectToVisible(target);
    } else {
        scrollToTop();
    }
    m_applyingPersistentSelectedItems = false;
}

void OGItemsArrayController::tableViewSelectionDidChange()
{
    if (isSavingSuspended())
        return;
    // While search results are shown the selection still belongs to the
    // collection, unless the user has selected other collections meanwhile.
    if (currentSelectedCollectionIDs() != m_lastSelectedCollectionIDs)
        return;
    const auto collection = singleSelectedCollection();
    if (!collection)
        return;
    QVariantList uuids;
    for (const ObjectRef& object : selectedObjects()) {
        if (object)
            uuids.append(object->value(u"uuid").toString());
    }
    stateManager()->setAttribute(uuids, OGStateCollectionSelectedItemsAttribute, *collection);
}

void OGItemsArrayController::saveVisibleRect()
{
    if (isSavingSuspended() || !m_tableView)
        return;
    if (currentSelectedCollectionIDs() != m_lastSelectedCollectionIDs)
        return;
    if (const auto collection = singleSelectedCollection())
        stateManager()->setAttribute(stringFromRect(visibleRect()), OGStateCollectionItemsVisibleRectAttribute,
                                     *collection);
}

// ---- Table hooks

std::optional<QStringList> OGItemsArrayController::defaultColumnIdentifiers(OGExtendedTableView*)
{
    return defaultColumnIdentifiers();
}

std::optional<bool> OGItemsArrayController::shouldAllowTogglingTableColumn(OGExtendedTableView*,
                                                                           const QString& identifier)
{
    return identifier != NameColumn;
}

std::optional<bool> OGItemsArrayController::handleReturnKeyEvent(OGExtendedTableView* table, QKeyEvent* event)
{
    if (!table)
        return false;
    const QList<int> rows = table->selectedRowIndexes();
    if (event && event->key() == Qt::Key_Enter) {
        if (event->isAutoRepeat() || rows.size() != 1)
            return false;
        const int column = table->columnWithIdentifier(NameColumn);
        if (column < 0 || table->isColumnHidden(column))
            return false;
        const QModelIndex index = table->model()->index(rows.first(), column);
        table->setCurrentIndex(index);
        table->edit(index);
        if (!table->isEditing())
            return false;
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
    ui::Responder* target = chain.validate(item);
    if (!target || !item.enabled)
        return false;
    return target->performAction(action, table);
}

std::optional<QColor> OGItemsArrayController::labelColorForRow(OGItemsListTableView*, int row)
{
    if (row < 0 || row >= arrangedCount())
        return std::nullopt;
    auto item = std::dynamic_pointer_cast<OGItem>(arrangedObjectAt(row));
    const auto label = item ? item->label() : nullptr;
    const auto color = label ? label->color() : std::nullopt;
    if (!color)
        return std::nullopt;
    return QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha));
}

bool OGItemsArrayController::showsButtonForRow(OGItemsListTableView*, int row)
{
    if (row < 0 || row >= arrangedCount())
        return false;
    auto item = std::dynamic_pointer_cast<OGItem>(arrangedObjectAt(row));
    return item && item->kind() == OGItem::WebBookmarkKind;
}

// ---- Copy and delete

QList<std::shared_ptr<OGItem>> OGItemsArrayController::itemsAtRows(const QList<int>& rows)
{
    QList<std::shared_ptr<OGItem>> items;
    for (int row : rows) {
        if (row < 0 || row >= arrangedCount())
            continue;
        if (auto item = std::dynamic_pointer_cast<OGItem>(arrangedObjectAt(row)))
            items.append(item);
    }
    return items;
}

bool OGItemsArrayController::canCopy() const
{
    auto* self = const_cast<OGItemsArrayController*>(this);
    const QList<ObjectRef> items = self->selectedObjects();
    if (items.isEmpty() || !managedObjectContext())
        return false;
    QList<ObjectRef> collections;
    for (const auto& collection : selectedCollections())
        collections.append(collection);
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems(items, collections);
    return rep && rep->writablePasteboardTypesInManagedObjectContext(managedObjectContext()).size() > 1;
}

void OGItemsArrayController::copy()
{
    const QList<ObjectRef> items = selectedObjects();
    if (items.isEmpty() || !managedObjectContext())
        return;
    QList<ObjectRef> collections;
    for (const auto& collection : selectedCollections())
        collections.append(collection);
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems(items, collections);
    if (!rep)
        return;
    auto* data = new OGItemsMimeData;
    rep->writeToPasteboard(*data, managedObjectContext());
    QGuiApplication::clipboard()->setMimeData(data);
}

bool OGItemsArrayController::canDeleteItemsAtArrangedObjectIndexes(const QList<int>& rows) const
{
    auto* self = const_cast<OGItemsArrayController*>(this);
    const auto items = self->itemsAtRows(rows);
    return std::any_of(items.cbegin(), items.cend(), [](const auto& item) { return !item->isInTrash(); });
}

int OGItemsArrayController::rowToSelectAfterDeleting(const QList<int>& rows) const
{
    if (rows.isEmpty() || (m_tableView && !m_tableView->selectsNextItemAfterDeleting()))
        return -1;
    const int first = *std::min_element(rows.cbegin(), rows.cend());
    return first > 0 ? first - 1 : 0;
}

void OGItemsArrayController::selectRowAfterDeleting(int row)
{
    if (row < 0 || !selectionIndexes().isEmpty())
        return;
    if (row < arrangedCount())
        setSelectionIndexes({row});
}

void OGItemsArrayController::deleteItemsAtArrangedObjectIndexes(const QList<int>& rows)
{
    const int next = rowToSelectAfterDeleting(rows);
    ManagedObjectContext* context = managedObjectContext();
    if (!context || !canDeleteItemsAtArrangedObjectIndexes(rows))
        return;
    const auto items = itemsAtRows(rows);
    context->processPendingChanges();
    for (const auto& item : items)
        item->setInTrash(true);
    context->processPendingChanges();
    if (UndoManager* undo = context->undoManager())
        undo->setActionName(ui::localizedString(QStringLiteral("Move to Trash")));
    // The trashed rows leave a list of IDs only when it is read again.
    if (!m_contentIsFetched && m_contentBindingTarget == SelectedCollectionsContentBindingTarget)
        setContentFromSelectedCollections(false);
    selectRowAfterDeleting(next);
}

void OGItemsArrayController::deleteSelectedItems()
{
    QList<int> rows;
    for (qsizetype row : selectionIndexes())
        rows.append(int(row));
    if (rows.isEmpty())
        return;
    if (shouldDeleteRows(m_tableView, rows, nullptr).value_or(false))
        deleteRows(m_tableView, rows);
}

std::optional<bool> OGItemsArrayController::shouldDeleteRows(OGExtendedTableView*, const QList<int>& rows,
                                                             QKeyEvent* event)
{
    if (event && event->type() == QEvent::KeyPress && (event->modifiers() & DeleteModifiers))
        return false;
    if (!canDeleteItemsAtArrangedObjectIndexes(rows))
        return false;
    const int kind = m_collectionsArrayController ? m_collectionsArrayController->selectedCollectionsKind() : 0;
    if (kind == OGCollection::FolderCollectionKind || kind == OGCollection::TagCollectionKind) {
        beginDeleteSheet(kind, rows);
        return false;
    }
    return true;
}

void OGItemsArrayController::deleteRows(OGExtendedTableView*, const QList<int>& rows)
{
    deleteItemsAtArrangedObjectIndexes(rows);
}

void OGItemsArrayController::beginDeleteSheet(int kind, const QList<int>& rows)
{
    const bool folders = kind == OGCollection::FolderCollectionKind;
    QString message;
    QString information;
    QString remove;
    if (folders) {
        message = QStringLiteral("Do you want to move the selected items to the Trash, or remove them from the "
                                 "selected collections?");
        information = QStringLiteral("Items removed from the selected collections remain in the Library.\n");
        remove = selectedCollections().size() > 1 ? QStringLiteral("Remove from Collections")
                                                  : QStringLiteral("Remove from Collection");
    } else {
        message = QStringLiteral("Do you want to move the selected items to the Trash, or remove the tags that "
                                 "caused them to appear in the selected tag collections?");
        information = QStringLiteral("Items removed from the selected tag collections remain in the Library.\n");
        remove = QStringLiteral("Remove Tags");
    }
    ui::Alert alert = ui::Alert::defaultAlternateOther(
        ui::localizedString(message), ui::localizedString(QStringLiteral("Move to Trash")),
        ui::localizedString(QStringLiteral("Cancel")), ui::localizedString(remove), ui::localizedString(information));
    // The remove button is the second in the alert's list.
    const int removeIndex = alert.indexOfButton(ui::localizedString(remove));
    if (removeIndex >= 0)
        alert.setKeyEquivalent(removeIndex, QKeySequence(Qt::CTRL | Qt::Key_R));
    QWidget* window = m_tableView ? m_tableView->window() : nullptr;
    const int next = rowToSelectAfterDeleting(rows);
    QPointer<OGItemsArrayController> self(this);
    ui::beginAlertSheet(alert, window, [self, rows, kind, next](const ui::AlertReply& reply) {
        if (!self)
            return;
        if (reply.code == ui::Alert::DefaultReturn) {
            self->deleteItemsAtArrangedObjectIndexes(rows);
        } else if (reply.code == ui::Alert::OtherReturn) {
            self->removeSelectedItemsFromSelectedCollections(kind);
            self->selectRowAfterDeleting(next);
        }
    });
}

void OGItemsArrayController::removeSelectedItemsFromSelectedCollections(int kind)
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    QList<std::shared_ptr<OGItem>> items;
    for (const ObjectRef& object : selectedObjects()) {
        if (auto item = std::dynamic_pointer_cast<OGItem>(object))
            items.append(item);
    }
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    context->processPendingChanges();
    QString actionName;
    if (kind == OGCollection::FolderCollectionKind) {
        ObjectSet folders;
        for (const auto& collection : collections)
            folders.insert(collection);
        for (const auto& item : items) {
            for (const ObjectRef& folder : folders)
                item->removeFolderCollectionsObject(folder);
        }
        actionName = QStringLiteral("Remove from Collections");
    } else {
        ObjectSet tags;
        for (const auto& collection : collections) {
            if (auto tagCollection = std::dynamic_pointer_cast<OGTagCollection>(collection))
                tags.unite(tagCollection->tags());
        }
        for (const auto& item : items)
            item->removeTags(tags);
        actionName = QStringLiteral("Remove from Tag Collections");
    }
    context->processPendingChanges();
    if (UndoManager* undo = context->undoManager())
        undo->setActionName(ui::localizedString(actionName));
    if (!m_contentIsFetched && m_contentBindingTarget == SelectedCollectionsContentBindingTarget)
        setContentFromSelectedCollections(false);
}

// ---- Drags and drops

QString OGItemsArrayController::dragFilesFolder()
{
    if (!m_dragFilesFolder) {
        m_dragFilesFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varnoth-drag-XXXXXX"));
        // Gone at quit even when the window outlives the event loop.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_dragFilesFolder.reset(); });
    }
    return m_dragFilesFolder->isValid() ? m_dragFilesFolder->path() : QString();
}

std::unique_ptr<OGItemsDragMimeData> OGItemsArrayController::dragDataForRows(const QList<int>& rows)
{
    ManagedObjectContext* context = managedObjectContext();
    const auto items = itemsAtRows(rows);
    if (!context || items.isEmpty())
        return nullptr;
    QList<ObjectRef> objects;
    QList<ManagedObjectID> ids;
    bool allBookmarks = true;
    for (const auto& item : items) {
        objects.append(item);
        ids.append(item->objectID());
        allBookmarks = allBookmarks && item->kind() == OGItem::WebBookmarkKind;
    }
    QList<ObjectRef> collections;
    for (const auto& collection : selectedCollections())
        collections.append(collection);
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems(objects, collections);
    if (!rep)
        return nullptr;
    // Every drag gets a folder of its own for its files, so that two drags
    // of items with the same names never share one.
    QString folder;
    if (!allBookmarks) {
        const QString root = dragFilesFolder();
        if (!root.isEmpty()) {
            static quint64 drags = 0;
            folder = QDir(root).filePath(QString::number(++drags));
        }
    }
    auto data = std::make_unique<OGItemsDragMimeData>(context, ids, folder);
    rep->writeToPasteboard(*data, context);
    if (!allBookmarks && !folder.isEmpty()) {
        QStringList types = data->declaredTypes();
        types.removeAll(WebURLsWithTitlesPasteboard::URIListType);
        types.append(WebURLsWithTitlesPasteboard::URIListType);
        data->declareTypes(types);
    }
    return data;
}

void OGItemsArrayController::startDrag()
{
    if (!m_tableView)
        return;
    const QList<int> rows = m_tableView->selectedRowIndexes();
    auto data = dragDataForRows(rows);
    if (!data)
        return;
    auto* drag = new QDrag(m_tableView->viewport());
    drag->setMimeData(data.release());
    if (const auto items = itemsAtRows(rows); !items.isEmpty()) {
        const QPixmap icon = iconOfItem(*items.first()).pixmap(32, 32);
        if (!icon.isNull())
            drag->setPixmap(icon);
    }
    // Outside the program a drag only copies; inside, the target chooses.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

Qt::DropAction OGItemsArrayController::validateDrop(const DropInfo& info, int& row, DropPosition& position)
{
    const auto refuse = [&] { return Qt::IgnoreAction; };
    if (!info.mimeData)
        return refuse();
    const bool fromThisTable =
        info.source && m_tableView && (info.source == m_tableView || info.source == m_tableView->viewport());
    if (fromThisTable)
        return refuse();
    const bool labelOrTags = info.mimeData->hasFormat(OGLabelPboardType) || info.mimeData->hasFormat(OGTagsPboardType);
    if (labelOrTags) {
        // Only onto an item.
        if (row < 0 || row >= arrangedCount() || position != DropOn)
            return refuse();
        return Qt::LinkAction;
    }
    // Anything else goes to the selected collections, as a drop on the list.
    row = -1;
    position = DropOn;
    if (!m_dropHandler)
        return refuse();
    QList<ObjectRef> collections;
    for (const auto& collection : selectedCollections())
        collections.append(collection);
    const OGItemDropHandler::DraggingInfo dragging{info.mimeData, info.source != nullptr, info.modifiers};
    return m_dropHandler->canAcceptDrop(dragging, collections) ? Qt::CopyAction : Qt::IgnoreAction;
}

bool OGItemsArrayController::acceptDrop(const DropInfo& info, int row, DropPosition position)
{
    int validatedRow = row;
    DropPosition validatedPosition = position;
    if (validateDrop(info, validatedRow, validatedPosition) == Qt::IgnoreAction)
        return false;
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return false;
    if (info.mimeData->hasFormat(OGLabelPboardType)) {
        auto item = std::dynamic_pointer_cast<OGItem>(arrangedObjectAt(row));
        const auto label =
            item ? OGLabelManager::sharedManager().labelFromPasteboard(info.mimeData, item->context()) : nullptr;
        if (!label)
            return false;
        item->setLabel(label);
        context->processPendingChanges();
        return true;
    }
    if (info.mimeData->hasFormat(OGTagsPboardType)) {
        auto item = std::dynamic_pointer_cast<OGItem>(arrangedObjectAt(row));
        const auto tags =
            item ? OGTagManager::sharedManager().tagsFromPasteboard(info.mimeData, item->context()) : std::nullopt;
        if (!tags || tags->isEmpty())
            return false;
        ObjectSet set;
        for (const auto& tag : *tags)
            set.insert(tag);
        item->addTags(set);
        context->processPendingChanges();
        return true;
    }
    QList<ObjectRef> collections;
    for (const auto& collection : selectedCollections())
        collections.append(collection);
    const OGItemDropHandler::DraggingInfo dragging{info.mimeData, info.source != nullptr, info.modifiers};
    return m_dropHandler && m_dropHandler->acceptDrop(dragging, collections);
}

bool OGItemsArrayController::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_tableView || watched != m_tableView->viewport())
        return OGSortedArrayController::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        const QPoint pos = press->position().toPoint();
        m_dragCandidate = press->button() == Qt::LeftButton && m_tableView->rowAt(pos.y()) >= 0
                          && !(press->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        m_dragPressPosition = pos;
        break;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!m_dragCandidate || !(move->buttons() & Qt::LeftButton))
            break;
        if ((move->position().toPoint() - m_dragPressPosition).manhattanLength() < QApplication::startDragDistance())
            break;
        m_dragCandidate = false;
        startDrag();
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragCandidate = false;
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QPoint pos = drop->position().toPoint();
        int row = m_tableView->rowAt(pos.y());
        DropPosition position = DropOn;
        if (row >= 0) {
            // The edges of a row count as between rows.
            const QRect rect = m_tableView->visualRect(model()->index(row, 0));
            const int margin = std::max(2, rect.height() / 4);
            if (pos.y() < rect.top() + margin || pos.y() > rect.bottom() - margin)
                position = DropAbove;
        }
        const DropInfo info{drop->mimeData(), drop->source(), drop->modifiers()};
        const int proposedRow = row;
        const DropPosition proposedPosition = position;
        const Qt::DropAction action = validateDrop(info, row, position);
        if (event->type() == QEvent::Drop) {
            if (action != Qt::IgnoreAction && acceptDrop(info, proposedRow, proposedPosition)) {
                drop->setDropAction(action);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        answerListDrag(drop, event->type() == QEvent::DragEnter, action);
        return true;
    }
    default:
        break;
    }
    return OGSortedArrayController::eventFilter(watched, event);
}

void OGItemsArrayController::setSearchFieldController(OGItemSearchFieldController* controller)
{
    m_searchFieldController = controller;
}
