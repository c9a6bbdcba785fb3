/*
 * Shows the icon, label, dates, tags and folders of the objects in the base class's array
 * controller, and writes label and tag edits back to them. Observations set up in viewDidLoad only
 * schedule one of three deferred refreshes, which read the values anew when they run. Edits go the
 * other way: signals of the pop-up and the token field lead to methods that write to the selected
 * items and name the undo step. loadView must come before viewDidLoad, which uses the widgets it
 * makes.
 */
#include "editors/inspector/OGItemInspectorViewController.h"

#include "appkit/controls/OGPopUpLabelButton.h"
#include "appkit/controls/OGTagTokenFieldDelegate.h"
#include "appkit/controls/OGTokenField.h"
#include "appkit/extensions/ItemKindImages.h"
#include "appkit/tables/OGAdaptiveDateCell.h"
#include "appkit/tables/OGCollectionRowMetrics.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Images.h"
#include "platform/ui/Marker.h"
#include "platform/ui/Strings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

using namespace objectstore;

namespace {

constexpr int IconViewSide = 48;

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// Null when the object is null or of another class; callers skip such objects instead of failing
// on them.
std::shared_ptr<OGItem> itemOf(const ObjectRef& object)
{
    return std::dynamic_pointer_cast<OGItem>(object);
}

// A row of the folders list: the collection's icon at the size the row's
// height calls for, then its name.
class CollectionRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class draws the text; this adds the icon and moves the text's left edge past it. A
    // row whose object is not an OGCollection keeps its full text width.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem text(option);
        initStyleOption(&text, index);
        // Without these flags the base class draws neither a highlight nor a focus frame.
        text.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        const auto collection =
            std::dynamic_pointer_cast<OGCollection>(index.data(ui::ArrayController::ObjectRole).value<ObjectRef>());
        if (collection) {
            const int size = OGCollectionIconSizeForHeight(option.rect.height());
            const qreal side = OGCollectionIconHeightForSize(size);
            const QImage icon = collection->iconForSize(size);
            // The icon is centred in the row's height. With a row 20 high at left 0 and a side of
            // 16, it starts at x 3 and y 2, its right edge is at 19 and the text begins at 23.
            const QRectF target(option.rect.left() + 3, option.rect.top() + (option.rect.height() - side) / 2, side,
                                side);
            painter->drawImage(target, icon);
            text.rect.setLeft(int(target.right()) + 4);
        }
        QStyledItemDelegate::paint(painter, text, index);
    }
};

} // namespace

void OGItemInspectorViewController::registerClass()
{
    registerViewControllerClass(ClassName,
                                [](const QVariantMap& entry) { return new OGItemInspectorViewController(entry); });
}

// The array controller and the date cell are children of the pane; the tags delegate and the
// deferred calls are held by unique pointers. The deferred calls capture this, so they must not
// outlive the pane.
OGItemInspectorViewController::OGItemInspectorViewController(const QVariantMap& entry, QObject* parent)
    : OGInspectorViewController(entry, parent), m_collectionsArrayController(new ui::ArrayController(this)),
      m_dateCell(new OGAdaptiveDateCell(this)), m_tagsDelegate(std::make_unique<OGTagTokenFieldDelegate>()),
      m_iconRefresh(std::make_unique<ui::DeferredCall>(this, [this] { refreshIcon(); })),
      m_labelRefresh(std::make_unique<ui::DeferredCall>(this, [this] { refreshLabel(); })),
      m_fieldsRefresh(std::make_unique<ui::DeferredCall>(this, [this] { refreshFields(); }))
{
    m_dateCell->setTimeDisplayStyle(2);
    m_collectionsArrayController->setAvoidsEmptySelection(false);
    m_collectionsArrayController->setSortDescriptors(
        {SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)});
}

// The observations hold raw pointers to the deferred calls, so they go first. The token field
// belongs to the view's widget tree and can outlive the pane, so it must let go of the delegate
// that is destroyed here. The field's pointer is null if the view went earlier.
OGItemInspectorViewController::~OGItemInspectorViewController()
{
    m_observations.clear();
    if (m_tagsTokenField)
        m_tagsTokenField->setDelegate(nullptr);
}

// The view is returned without a parent. The widgets hang below it, so the QPointer members turn
// null when it is deleted, which is why methods that can run without a view check first.
QWidget* OGItemInspectorViewController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(nibName().isEmpty() ? QStringLiteral("OGItemInspectorView") : nibName());
    auto* layout = new QVBoxLayout(view);

    auto* top = new QHBoxLayout;
    m_iconView = new QLabel(view);
    m_iconView->setObjectName(QStringLiteral("iconView"));
    m_iconView->setFixedSize(IconViewSide, IconViewSide);
    m_iconView->setAlignment(Qt::AlignCenter);
    top->addWidget(m_iconView);
    auto* labelForm = new QFormLayout;
    m_labelPopUpButton = new OGPopUpLabelButton(view);
    m_labelPopUpButton->setObjectName(QStringLiteral("labelPopUpButton"));
    labelForm->addRow(text("Label:"), m_labelPopUpButton);
    top->addLayout(labelForm, 1);
    layout->addLayout(top);

    m_tabView = new QTabWidget(view);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    auto* general = new QWidget(m_tabView);
    auto* form = new QFormLayout(general);
    auto makeDateField = [general](const char* name) {
        auto* field = new QLabel(general);
        field->setObjectName(QString::fromLatin1(name));
        // A date can be selected and copied but not edited.
        field->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return field;
    };
    m_dateCreatedTextField = makeDateField("dateCreatedTextField");
    m_dateModifiedTextField = makeDateField("dateModifiedTextField");
    m_dateImportedTextField = makeDateField("dateImportedTextField");
    form->addRow(text("Created:"), m_dateCreatedTextField);
    form->addRow(text("Modified:"), m_dateModifiedTextField);
    form->addRow(text("Imported:"), m_dateImportedTextField);
    m_tagsTokenField = new OGTokenField(general);
    m_tagsTokenField->setObjectName(QStringLiteral("tagsTokenField"));
    m_tagsTokenField->setDelegate(m_tagsDelegate.get());
    form->addRow(text("Tags:"), m_tagsTokenField);
    m_tabView->addTab(general, text("General"));

    m_collectionsTableView = new QTableView(m_tabView);
    m_collectionsTableView->setObjectName(QStringLiteral("collectionsTableView"));
    m_collectionsArrayController->addColumn(QStringLiteral("name"), QStringLiteral("name"));
    m_collectionsTableView->setModel(m_collectionsArrayController->model());
    // The view does not take ownership of its delegate; the parent given here deletes it.
    m_collectionsTableView->setItemDelegate(new CollectionRowDelegate(m_collectionsTableView));
    // Only a list to look at: no row is ever selected and it never takes the keyboard.
    m_collectionsTableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_collectionsTableView->setFocusPolicy(Qt::NoFocus);
    m_collectionsTableView->horizontalHeader()->hide();
    m_collectionsTableView->horizontalHeader()->setStretchLastSection(true);
    m_collectionsTableView->verticalHeader()->hide();
    // This height reaches CollectionRowDelegate::paint as the row's rectangle and so decides the
    // icon size.
    m_collectionsTableView->verticalHeader()->setDefaultSectionSize(20);
    m_collectionsTableView->setShowGrid(false);
    m_tabView->addTab(m_collectionsTableView, text("Collections"));
    layout->addWidget(m_tabView, 1);
    return view;
}

void OGItemInspectorViewController::viewDidLoad()
{
    OGInspectorViewController::viewDidLoad();
    m_tabView->setCurrentIndex(0);
    const QVariant controller = ui::KeyValue::fromObject(arrayController());
    // The refresh pointer is captured raw; the destructor clears the observations before the
    // deferred calls are destroyed.
    auto observe = [&](QStringView keyPath, ui::DeferredCall* refresh) {
        m_observations.push_back(ui::KeyValue::observe(controller, keyPath, [refresh] { refresh->schedule(); }));
    };
    observe(u"selection.kind", m_iconRefresh.get());
    observe(u"selection.label", m_labelRefresh.get());
    // One refresh serves these five keys, so changing several of them together need not fill the
    // fields once for each.
    for (QStringView key : {u"selection.dateCreated", u"selection.dateModified", u"selection.dateImported",
                            u"selection.tags", u"selection.folderCollections"})
        observe(key, m_fieldsRefresh.get());
    // Another selection can change every value shown, so all three refreshes are scheduled.
    connect(arrayController(), &ui::ArrayController::selectionChanged, this, [this] { scheduleAll(); });
    // New icons of the listed folders are drawn at once.
    m_observations.push_back(ui::KeyValue::observe(ui::KeyValue::fromObject(m_collectionsArrayController.data()),
                                                   u"arrangedObjects.icon",
                                                   [this] { m_collectionsTableView->viewport()->update(); }));
    // QComboBox emits activated only for a choice by the user, so the index set by refreshLabel
    // does not come back as an edit.
    connect(m_labelPopUpButton, &QComboBox::activated, this, [this] { setLabelFromPopUp(); });
    connect(m_tagsTokenField, &OGTokenField::objectValueChanged, this, [this] { tagsFieldChanged(); });
    scheduleAll();
}

// With nothing left to inspect, editing is aborted before the base class takes the empty list;
// refreshFields leaves a field alone while it is being edited, so old tags could otherwise stay in
// it. The pointer check allows calls before the view is loaded.
void OGItemInspectorViewController::setInspectedObjects(const QList<ObjectRef>& objects)
{
    if (objects.isEmpty() && m_tagsTokenField)
        m_tagsTokenField->abortEditing();
    OGInspectorViewController::setInspectedObjects(objects);
    scheduleAll();
}

// May be called before the view exists: each refresh checks for its widgets when it runs.
void OGItemInspectorViewController::scheduleAll()
{
    m_iconRefresh->schedule();
    m_labelRefresh->schedule();
    m_fieldsRefresh->schedule();
}

void OGItemInspectorViewController::refreshIcon()
{
    ++m_iconRefreshCount;
    const QVariant kind = arrayController()->valueForKeyPath(u"selection.kind");
    const QList<ObjectRef> selected = arrayController()->selectedObjects();
    // Different kinds are ruled out first, so further down the last item's kind can stand for the
    // whole selection.
    if (ui::isMarker(kind, ui::Marker::MultipleValues))
        m_iconName = QStringLiteral("MultipleItemsIcon");
    else if (selected.isEmpty())
        m_iconName = QStringLiteral("NoteIcon");
    else if (const auto item = itemOf(selected.last()))
        m_iconName = imageNameForItemKind(item->kind());
    // The name is set before this check, so iconName() is current even without a view.
    if (!m_iconView)
        return;
    QIcon icon = ui::Images::named(m_iconName);
    // Only the picture falls back; m_iconName keeps the name that was asked for.
    if (icon.isNull())
        icon = ui::Images::named(QStringLiteral("GenericDocumentIcon"));
    m_iconView->setPixmap(icon.pixmap(IconViewSide, IconViewSide));
}

void OGItemInspectorViewController::refreshLabel()
{
    ++m_labelRefreshCount;
    if (!m_labelPopUpButton)
        return;
    const QVariant label = arrayController()->valueForKeyPath(u"selection.label");
    if (ui::isMarker(label)) {
        // Items of different labels: no entry stands for them all.
        m_labelPopUpButton->setCurrentIndex(-1);
        return;
    }
    const ObjectRef object = ui::KeyValue::toStored(label);
    // Entries are matched by object ID, not by the label object. Without a label an invalid
    // QVariant is looked up.
    m_labelPopUpButton->selectItemWithRepresentedObject(object ? QVariant::fromValue(object->objectID()) : QVariant());
}

void OGItemInspectorViewController::refreshFields()
{
    // The fields are made together in loadView, so this one check covers them.
    if (!isViewLoaded())
        return;
    // The test for several values comes first, because the next one accepts any marker. Other
    // markers and missing dates give a dash.
    auto dateText = [this](QStringView key, QLabel* field) {
        const QVariant value = arrayController()->valueForKeyPath(key);
        if (ui::isMarker(value, ui::Marker::MultipleValues))
            field->setText(text("Multiple Values"));
        else if (ui::isMarker(value) || !value.isValid() || value.isNull())
            field->setText(QStringLiteral("—"));
        else
            field->setText(m_dateCell->dateStringForCellWidth(value, 10000));
    };
    dateText(u"selection.dateCreated", m_dateCreatedTextField);
    dateText(u"selection.dateModified", m_dateModifiedTextField);
    dateText(u"selection.dateImported", m_dateImportedTextField);

    // Tags: the names the selected items share, editable only when they
    // share them all, so that typing never replaces tags the user cannot see.
    const QList<ObjectRef> selected = arrayController()->selectedObjects();
    // Unset means no item was seen yet, which differs from an item with an empty tag list: an
    // untagged item followed by a tagged one counts as different.
    std::optional<QStringList> names;
    bool same = true;
    for (const ObjectRef& object : selected) {
        const auto item = itemOf(object);
        if (!item)
            continue;
        QStringList itemNames = item->tagNames();
        // Sorting makes the order irrelevant: "Work, art" and "art, Work" both become "art, Work".
        // The comparison itself still respects case, so "Work" and "work" differ.
        itemNames.sort(Qt::CaseInsensitive);
        if (!names)
            names = itemNames;
        else if (*names != itemNames)
            same = false;
    }
    // Text being typed is not overwritten. The flag makes tagsFieldChanged ignore a change signal
    // caused by setting the value here.
    if (!m_tagsTokenField->isEditing()) {
        m_refreshingTags = true;
        m_tagsTokenField->setObjectValue(same && names ? *names : QStringList());
        m_refreshingTags = false;
    }
    // With no item selected, names is unset and same is still true: the field is disabled, but
    // without the tooltip.
    m_tagsTokenField->setEnabled(names.has_value() && same);
    m_tagsTokenField->setToolTip(same ? QString() : text("Multiple Values"));

    // The folders that hold the one selected item.
    ObjectSet folders;
    // With no selection or several objects the set stays empty, and so does the list.
    if (selected.size() == 1)
        if (const auto item = itemOf(selected.first()))
            folders = item->folderCollections();
    m_collectionsArrayController->setManagedObjectContext(selected.isEmpty() ? nullptr : selected.last()->context());
    m_collectionsArrayController->setContent(QList<ObjectRef>(folders.cbegin(), folders.cend()));
}

// Writes the same object IDs that refreshLabel looks up. The context is taken from the last
// selected object, so the selection is expected to share one context.
void OGItemInspectorViewController::setLabelFromPopUp()
{
    const QList<ObjectRef> selected = arrayController()->selectedObjects();
    if (selected.isEmpty() || !m_labelPopUpButton)
        return;
    const QVariant labelID = m_labelPopUpButton->selectedRepresentedObject();
    for (const ObjectRef& object : selected) {
        if (const auto item = itemOf(object))
            item->setLabelObjectID(labelID);
    }
    ManagedObjectContext* context = selected.last()->context();
    if (!context)
        return;
    // Pending changes are processed before the action is named, so that the name applies to the
    // step they form.
    context->processPendingChanges();
    if (UndoManager* undo = context->undoManager())
        undo->setActionName(text("Change Label"));
}

// Gives the field's whole tag list to each selected item. That replaces no hidden tags, because
// refreshFields enables the field only when the items' lists are equal.
void OGItemInspectorViewController::tagsFieldChanged()
{
    if (m_refreshingTags)
        return;
    const QList<ObjectRef> selected = arrayController()->selectedObjects();
    if (selected.isEmpty())
        return;
    const QStringList names = m_tagsTokenField->objectValue();
    bool changed = false;
    for (const ObjectRef& object : selected) {
        const auto item = itemOf(object);
        if (!item)
            continue;
        QStringList current = item->tagNames();
        QStringList wanted = names;
        // Only sorted copies are compared, so retyping "b, a" as "a, b" writes nothing and names
        // no undo step. When there is a real difference, the names are passed on in the order
        // typed.
        current.sort(Qt::CaseInsensitive);
        wanted.sort(Qt::CaseInsensitive);
        if (current == wanted)
            continue;
        // When an item refuses the names, a refresh is scheduled to show the stored tags again,
        // and the remaining items are still tried.
        if (!item->setTagNames(names)) {
            m_fieldsRefresh->schedule();
            continue;
        }
        changed = true;
    }
    ManagedObjectContext* context = selected.last()->context();
    // If no item took the names, the undo manager's action name is left as it was.
    if (!changed || !context)
        return;
    context->processPendingChanges();
    if (UndoManager* undo = context->undoManager())
        undo->setActionName(text("Change Tags"));
}
