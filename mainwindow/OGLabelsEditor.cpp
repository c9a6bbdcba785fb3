/*
 * Runs the table in which colour labels are added, renamed, recoloured, reordered and deleted.
 * loadView builds the widgets, then viewDidLoad binds them to an array controller that fetches
 * from m_context, so the public actions need the view loaded first. Edits from cells, buttons,
 * drops and the colour panel are written straight to the label objects and followed by
 * processPendingChanges. Adding and dropping renumber displayIndex to match the rows. The panel
 * serves one label at a time, m_colorTarget, whose two links, panel to label and label to panel,
 * are made and undone together. Item counts are cached in m_counts for both the badges and the
 * delete question.
 */
#include "mainwindow/OGLabelsEditor.h"

#include "mainwindow/OGMetadataNameCell.h"

#include "appkit/tables/OGColorSwatchCell.h"
#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGSortedArrayController.h"
#include "model/OGItem.h"
#include "model/OGLabelManager.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValueTransformer.h"

#include <QColorDialog>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace objectstore;

namespace {

// The English wording itself is what gets looked up, so editing a literal also changes its lookup.
// It is decoded as UTF-8 because the delete question contains curly quotes.
QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), QStringLiteral("OGMetadataEditor"));
}

// A missing colour becomes an invalid QColor, which callers can tell from black with isValid().
// Components are fractions: a red of 1.0 becomes 255.
QColor toQColor(const std::optional<OGLabelColor>& color)
{
    if (!color)
        return {};
    return QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha));
}

QColor labelColor(const std::shared_ptr<OGLabel>& label)
{
    return label ? toQColor(label->color()) : QColor();
}

// The stored colour of a label (a keyed archive of its rgba text) as the
// swatch shows it.
class LabelColorTransformer : public ui::ValueTransformer
{
public:
    QVariant transformedValue(const QVariant& value) const override
    {
        const QByteArray data = value.toByteArray();
        // No data gives an empty QVariant. Data that cannot be unarchived takes the path below
        // instead and gives a QVariant holding an invalid colour.
        if (data.isEmpty())
            return {};
        auto root = KeyedArchive::unarchive(data);
        return toQColor(root ? OGLabel::colorWithRGBAString(root->toString()) : std::nullopt);
    }
};

// The swatch of the label whose colour the panel edits stays pressed.
class TargetSwatchCell : public OGColorSwatchCell
{
public:
    using OGColorSwatchCell::OGColorSwatchCell;
    // Asked at every paint, so a change of target shows only once the viewport is repainted. While
    // unset, no cell is marked.
    std::function<bool(const QModelIndex&)> isTarget;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The plain swatch comes first so that the ring lies on top of it.
        OGColorSwatchCell::paint(painter, option, index);
        if (!isTarget || !isTarget(index))
            return;
        // The same painter goes on to other cells, so the pen, brush and antialiasing set here
        // must not leak out.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option.palette.highlight().color(), 2));
        painter->setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 to each side of its path; the inset of 1 keeps the ring within
        // the button's bounds.
        painter->drawRoundedRect(buttonRectForBounds(option.rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
    }
};

// Undoes the two wrappings of writeRowsWithIndexes: a property list around the bytes of a keyed
// archive that holds the row numbers. Unreadable data gives an empty list, which acceptDrop turns
// into a refused drop.
QList<int> rowsFromMovedRowsData(const QByteArray& data)
{
    QList<int> rows;
    auto list = PropertyList::fromData(data);
    if (!list)
        return rows;
    auto archived = KeyedArchive::unarchive(list->toByteArray());
    if (!archived)
        return rows;
    for (const QVariant& row : archived->toList())
        rows.append(row.toInt());
    // Sorted, so that dragged labels keep their table order whatever order they were selected in,
    // and without duplicates, because acceptDrop empties a row's place on the first visit. Rows 4,
    // 1, 4 become 1, 4.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

} // namespace

void OGLabelsEditor::registerDefaults()
{
    // Every new editor calls this; the flag lets only the first call register.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    UserDefaults::standardUserDefaults().registerDefaults({{ShowCountsKey, true}});
}

OGLabelsEditor::OGLabelsEditor(const QString& nibName, QObject* parent)
    : OGMetadataEditor(nibName, parent), m_context(OGLabelManager::sharedManager().managedObjectContext()),
      m_countsUpdate(std::make_unique<ui::DeferredCall>(this, [this] { updateCounts(); })),
      m_editSelectedRow(std::make_unique<ui::DeferredCall>(this, [this] { delayedEditSelectedRowInTableView(); }))
{
    // Must come before the read below, so that counts are shown for a user who never chose.
    registerDefaults();
    m_showCounts = UserDefaults::standardUserDefaults().boolForKey(ShowCountsKey);
    // The window's Undo acts on the labels' own context: it needs its own history.
    if (m_context && !m_context->undoManager())
        m_context->setUndoManager(new UndoManager(m_context));
}

OGLabelsEditor::~OGLabelsEditor()
{
    // The label can outlive this editor, and its observer captures `this`, so the observer has to
    // go first.
    resignColorPanelTarget();
    // The panel was created without a parent, so it is deleted here. If it was never needed the
    // pointer is null and this does nothing.
    delete m_colorPanel.data();
}

void OGLabelsEditor::setShowCounts(bool shows)
{
    // Hiding keeps m_counts: the badge callback merely starts to answer -1. Showing repaints with
    // the old counts at once and schedules fresh ones. The stored default is not written here.
    m_showCounts = shows;
    if (shows)
        m_countsUpdate->schedule();
    if (m_tableView)
        m_tableView->viewport()->update();
}

// Table and buttons are children of the returned widget and go with it; the QPointers to them then
// turn null, which is why other methods test them.
QWidget* OGLabelsEditor::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tableView = new OGExtendedTableView(view);
    m_tableView->setObjectName(QStringLiteral("OGLabelsEditorTable"));
    layout->addWidget(m_tableView, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 4, 6, 6);
    m_addButton = new QPushButton(QStringLiteral("+"), view);
    m_addButton->setObjectName(QStringLiteral("addLabel"));
    m_addButton->setToolTip(text("Add Label"));
    m_removeButton = new QPushButton(QStringLiteral("\u2212"), view);
    m_removeButton->setObjectName(QStringLiteral("removeLabel"));
    m_removeButton->setToolTip(text("Remove Label"));
    for (QPushButton* button : {m_addButton.data(), m_removeButton.data()}) {
        button->setFixedSize(28, 22);
        // Without focus, a click on a button leaves the name field being edited in place; addLabel
        // commits that edit itself.
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(m_addButton, &QPushButton::clicked, this, [this] { addLabel(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { removeLabel(); });
    return view;
}

void OGLabelsEditor::viewDidLoad()
{
    m_labelsArrayController = new OGSortedArrayController({}, this);
    m_labelsArrayController->setManagedObjectContext(m_context);
    m_labelsArrayController->setEntityName(OGLabel::EntityName);
    // No selected row is a normal state: it disables the remove button and makes addLabel append
    // at the end.
    m_labelsArrayController->setAvoidsEmptySelection(false);
    // The order of these two calls fixes swatch as column 0 and name as column 1. Those numbers
    // are written out in the delegates, the fixed width, willUseFrame and the drag tracking, so a
    // new column in front means changing them all.
    m_labelsArrayController->addColumn(QStringLiteral("color"), QStringLiteral("colorData"),
                                       {{}, {}, std::make_shared<LabelColorTransformer>(), false});
    m_labelsArrayController->addColumn(QStringLiteral("name"), QStringLiteral("name"), {text("Name"), {}, {}, true});
    // acceptDrop only rewrites displayIndex and asks for a rearrange, so it counts on these
    // descriptors following that value.
    m_labelsArrayController->setSortDescriptors(OGLabelManager::sharedManager().sortDescriptors());
    (void)m_labelsArrayController->fetch();

    setUpNameTable(m_tableView, m_labelsArrayController->model());
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_tableView->horizontalHeader()->resizeSection(0, 30);
    m_tableView->setDelegate(this);

    auto* swatch = new TargetSwatchCell(m_tableView);
    // Compares the label object, not a row number, so the ring stays with its label when rows
    // move. The null test keeps a row without a label from matching an absent target.
    swatch->isTarget = [this](const QModelIndex& index) {
        return m_colorTarget && labelAt(index.row()) == m_colorTarget;
    };
    m_swatchCell = swatch;
    m_tableView->setItemDelegateForColumn(0, m_swatchCell);
    m_tableView->setColumnUsesTextCell(0, false);
    connect(m_swatchCell, &OGColorSwatchCell::clicked, this,
            [this](const QModelIndex& index) { colorSwatchAction(index.row()); });

    m_nameCell = new OGMetadataNameCell(m_tableView);
    // Hidden counts answer -1, the same value as a count that is not known.
    m_nameCell->setItemCount(m_tableView, [this](int row) {
        return m_showCounts ? itemCountOfLabel(m_labelsArrayController->arrangedObjectIDAt(row)) : -1;
    });
    m_nameCell->setTextShouldEndEditing(
        [this](QLineEdit* field, const QModelIndex&) { return textShouldEndEditing(field->text()); });
    m_nameCell->setCommitName([this](const QModelIndex& index, const QString& name) {
        // Leaving an emptied field keeps the name the label had.
        auto label = labelAt(index.row());
        if (!label || !textShouldEndEditing(name) || label->name() == name)
            return;
        // Reached only when the name really differs, so opening and leaving a field unchanged
        // writes nothing to the label.
        label->setName(name);
        m_context->processPendingChanges();
    });
    m_tableView->setItemDelegateForColumn(1, m_nameCell);

    // The view's built-in dragging is off because eventFilter tracks row drags itself. Drag and
    // drop events arrive at the viewport, hence the filter there.
    m_tableView->setDragEnabled(false);
    m_tableView->setAcceptDrops(true);
    m_tableView->viewport()->setAcceptDrops(true);
    m_tableView->viewport()->installEventFilter(this);

    connect(m_labelsArrayController, &ui::ArrayController::arrangedObjectsChanged, this,
            &OGLabelsEditor::arrangedObjectsDidChange);
    const auto updateRemoveButton = [this] {
        if (m_removeButton)
            m_removeButton->setEnabled(!m_labelsArrayController->selectionIndexes().isEmpty());
    };
    connect(m_labelsArrayController, &ui::ArrayController::selectionChanged, this, updateRemoveButton);
    // The signal reports later changes only, so the starting state is set by hand.
    updateRemoveButton();
    // Items gain and lose labels in other contexts; their saves reach this one.
    if (m_context)
        connect(m_context, &ManagedObjectContext::objectsDidChange, this, [this] {
            if (m_showCounts)
                m_countsUpdate->schedule();
        });
    // Counted directly rather than deferred, so the cache is filled before this method returns.
    if (m_showCounts)
        updateCounts();
    setInitialFirstResponder(m_tableView);
}

// Gives null before the view is loaded, for a row outside the table (with 3 labels, anything but 0
// to 2) and for an object that is no OGLabel. Callers rely on this instead of checking rows
// themselves.
std::shared_ptr<OGLabel> OGLabelsEditor::labelAt(int row) const
{
    if (!m_labelsArrayController || row < 0 || row >= m_labelsArrayController->arrangedCount())
        return nullptr;
    return std::dynamic_pointer_cast<OGLabel>(m_labelsArrayController->arrangedObjectAt(row));
}

void OGLabelsEditor::arrangedObjectsDidChange()
{
    // A label taken away (by undo, by sync) ends its recolouring.
    if (m_colorTarget && m_labelsArrayController->arrangedIndexOfObjectID(m_colorTarget->objectID()) < 0)
        resignColorPanelTarget();
    if (m_showCounts)
        m_countsUpdate->schedule();
}

// One count query per label: a handful of queries on the items' label index,
// whatever the size of the library.
void OGLabelsEditor::updateCounts()
{
    if (!m_context || !m_context->coordinator() || !m_labelsArrayController)
        return;
    const EntityDescription* items = m_context->coordinator()->model()->entity(QStringLiteral("Item"));
    // Built afresh each time, so labels that are gone drop out of the cache.
    QHash<ManagedObjectID, qint64> counts;
    for (qsizetype row = 0; row < m_labelsArrayController->arrangedCount(); ++row) {
        const ManagedObjectID id = m_labelsArrayController->arrangedObjectIDAt(row);
        // A temporary ID belongs to a label not saved yet, which no stored item can refer to: its
        // count is 0 without a query.
        if (id.isTemporary()) {
            counts.insert(id, 0);
            continue;
        }
        FetchRequest request(items, Predicate::fromFormat(QStringLiteral("label == %@"), {QVariant::fromValue(id)}));
        // Only saved items count; a label given to an item but not yet saved does not show.
        request.includesPendingChanges = false;
        // A failed query leaves the label out, so itemCountOfLabel answers -1 for it rather than a
        // wrong 0.
        if (auto count = m_context->count(request))
            counts.insert(id, *count);
    }
    // Equal results skip the repaint, which matters because any change in the context can schedule
    // this method.
    if (counts == m_counts)
        return;
    m_counts = counts;
    if (m_tableView)
        m_tableView->viewport()->update();
}

void OGLabelsEditor::addLabel()
{
    // Called for its effect: the array controller exists only after the view has loaded.
    view();
    // A name still being edited is committed first. If that is refused, nothing is added and the
    // user hears a beep.
    if (!m_context || !ui::commitEditingAndRestoreFirstResponder(*m_context)) {
        ui::beep();
        return;
    }
    m_context->processPendingChanges();
    const QList<ObjectRef> arranged = m_labelsArrayController->arrangedObjects();
    const QList<qsizetype> selection = m_labelsArrayController->selectionIndexes();
    const qsizetype anchor = selection.isEmpty() ? -1 : selection.last();
    // First makes each displayIndex equal to its row, whatever gaps or duplicates were stored: 0,
    // 5, 5, 9 becomes 0, 1, 2, 3. Values already right are not written.
    for (qsizetype index = 0; index < arranged.size(); ++index)
        if (auto label = std::dynamic_pointer_cast<OGLabel>(arranged.at(index)))
            if (label->displayIndex() != index)
                label->setDisplayIndex(int(index));
    // The new label goes below the last selected one, or at the end without a selection. With four
    // labels and row 1 selected, insertion is 2: rows 2 and 3 move to 3 and 4, and the new label
    // takes 2.
    const qsizetype insertion = anchor >= 0 ? anchor + 1 : arranged.size();
    for (qsizetype index = insertion; index < arranged.size(); ++index)
        if (auto label = std::dynamic_pointer_cast<OGLabel>(arranged.at(index)))
            label->setDisplayIndex(int(index + 1));
    const QVariant object = m_labelsArrayController->newObject();
    auto label = std::dynamic_pointer_cast<OGLabel>(object.value<ObjectRef>());
    if (!label)
        return;
    label->setDisplayIndex(int(insertion));
    // A label always has a name, also when its editing is abandoned.
    if (label->name().isEmpty())
        label->setName(text("Untitled Label"));
    m_labelsArrayController->insertObject(object, insertion);
    m_context->processPendingChanges();
    // Deferred, so that editing starts after this action has finished. It edits whichever row is
    // selected by then.
    m_editSelectedRow->schedule();
}

// Runs some time after it was scheduled, so table, selection and columns are all checked again.
void OGLabelsEditor::delayedEditSelectedRowInTableView()
{
    if (!m_tableView)
        return;
    const QList<int> rows = m_tableView->selectedRowIndexes();
    if (rows.isEmpty())
        return;
    // The name column is preferred; if it is missing, not editable or not a text cell, the first
    // editable column stands in.
    int column = m_tableView->columnWithIdentifier(QStringLiteral("name"));
    if (column < 0 || !m_tableView->isColumnEditable(column) || !m_tableView->columnUsesTextCell(column))
        column = m_tableView->firstEditableColumn();
    if (column < 0)
        return;
    // The field can take typing only in the active window.
    if (QWidget* window = m_tableView->window()) {
        window->raise();
        window->activateWindow();
    }
    const QModelIndex index = m_tableView->model()->index(rows.first(), column);
    m_tableView->setCurrentIndex(index);
    m_tableView->edit(index);
    // After edit(), indexWidget returns the open editor. Selecting its text lets typing replace
    // the placeholder name.
    if (auto* field = qobject_cast<QLineEdit*>(m_tableView->indexWidget(index)))
        field->selectAll();
}

// Answers from the cheapest source first: a temporary ID means unused, then the cached count
// decides, and only a label without one is queried. One label in use is enough for true.
bool OGLabelsEditor::labelsInUseWithRowIndexes(const QList<int>& rows) const
{
    for (int row : rows) {
        const ManagedObjectID id = m_labelsArrayController->arrangedObjectIDAt(row);
        if (id.isTemporary())
            continue;
        const qint64 known = m_counts.value(id, -1);
        if (known > 0)
            return true;
        if (known == 0)
            continue;
        FetchRequest request(m_context->coordinator()->model()->entity(QStringLiteral("Item")),
                             Predicate::fromFormat(QStringLiteral("label == %@"), {QVariant::fromValue(id)}));
        // Only whether an item exists matters, not how many.
        request.fetchLimit = 1;
        // A failed query counts as in use, so the user is asked rather than losing a label
        // silently.
        if (auto count = m_context->count(request); !count || *count > 0)
            return true;
    }
    return false;
}

void OGLabelsEditor::removeLabel()
{
    view();
    QList<int> rows;
    for (qsizetype row : m_labelsArrayController->selectionIndexes())
        rows.append(int(row));
    if (!rows.isEmpty())
        removeLabelsWithRowIndexes(rows);
}

void OGLabelsEditor::removeLabelsWithRowIndexes(const QList<int>& rows)
{
    // The labels asked about are remembered by identity, not by row: a
    // label added or removed while the question is open (by undo, by sync)
    // moves the rows, and must not be deleted in their place.
    QList<ManagedObjectID> ids;
    for (int row : rows)
        if (row >= 0 && row < m_labelsArrayController->arrangedCount())
            ids.append(m_labelsArrayController->arrangedObjectIDAt(row));
    if (ids.isEmpty())
        return;
    // Labels no item uses are deleted at once, without a question.
    if (!labelsInUseWithRowIndexes(rows)) {
        removeLabelsWithObjectIDs(ids);
        return;
    }
    ui::Alert alert;
    if (ids.size() == 1) {
        const QString name = labelAt(rows.first()) ? labelAt(rows.first())->name() : QString();
        alert = ui::Alert::defaultAlternateOther(
            ui::localizedFormat(text("Delete the label “%@”?"), name), text("Delete"), text("Cancel"), {},
            ui::localizedFormat(text("The label “%@” will also be removed from items in your library. This action "
                                     "cannot be undone."),
                                name));
    } else {
        alert = ui::Alert::defaultAlternateOther(
            text("Delete the selected labels?"), text("Delete"), text("Cancel"), {},
            text("The selected labels will also be removed from items in your library. This action cannot be "
                 "undone."));
    }
    // The sheet may outlast the editor: the QPointer turns null then and the reply is dropped. The
    // IDs are copied into the callback for the same reason.
    QPointer<OGLabelsEditor> self(this);
    ui::beginAlertSheet(alert, view()->window(), [self, ids](const ui::AlertReply& reply) {
        if (self && reply.code == ui::Alert::DefaultReturn)
            self->removeLabelsWithObjectIDs(ids);
    });
}

void OGLabelsEditor::removeLabelsWithObjectIDs(const QList<ManagedObjectID>& ids)
{
    QVariantList doomed;
    for (const ManagedObjectID& id : ids) {
        // Labels that left the table while the question was open are skipped.
        if (m_labelsArrayController->arrangedIndexOfObjectID(id) < 0)
            continue;
        // The lookup can fail, or succeed with no object; both are tested before the label is
        // used.
        auto existing = m_context->existingObjectWithID(id);
        if (existing && *existing && !(*existing)->isDeleted())
            doomed.append(QVariant::fromValue(*existing));
    }
    if (doomed.isEmpty())
        return;
    m_labelsArrayController->removeObjects(doomed);
    m_context->processPendingChanges();
}

void OGLabelsEditor::colorSwatchAction(int row)
{
    auto label = labelAt(row);
    if (!label)
        return;
    // A second click on the same swatch ends recolouring; a click on another moves the panel to
    // that label.
    if (label == m_colorTarget)
        resignColorPanelTarget();
    else
        becomeColorPanelTargetForLabel(label);
}

void OGLabelsEditor::becomeColorPanelTargetForLabel(const std::shared_ptr<OGLabel>& label)
{
    // There is one connection and one observer token to store, so the old target must be released
    // before they are overwritten.
    if (m_colorTarget)
        resignColorPanelTarget();
    if (!label)
        return;
    // Built on first use and kept afterwards. It has no buttons because colours apply as they are
    // picked, and the event filter notices when it is closed.
    if (!m_colorPanel) {
        m_colorPanel = new QColorDialog;
        m_colorPanel->setObjectName(QStringLiteral("OGLabelsEditorColorPanel"));
        m_colorPanel->setWindowTitle(text("Colors"));
        m_colorPanel->setOption(QColorDialog::NoButtons, true);
        m_colorPanel->setModal(false);
        m_colorPanel->installEventFilter(this);
    }
    m_colorTarget = label;
    // A label without a colour leaves the panel showing whatever it showed before.
    if (const QColor color = labelColor(label); color.isValid()) {
        m_settingPanelColor = true;
        m_colorPanel->setCurrentColor(color);
        m_settingPanelColor = false;
    }
    // Continuous: every colour the panel passes through is the label's at once.
    m_targetObservation = connect(m_colorPanel, &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
        if (!m_settingPanelColor)
            changeColor(c);
    });
    // The colour changing elsewhere (undo, sync) moves the panel along.
    m_colorTargetToken = label->observe(u"colorData", [this](const KeyValueChange&) {
        if (!m_colorTarget || !m_colorPanel)
            return;
        const QColor color = labelColor(m_colorTarget);
        // This ends the round trip: a picked colour is stored in the label, the observer fires,
        // finds the panel already there and stops. rgba() compares 8 bits a channel, so smaller
        // rounding differences count as equal.
        if (!color.isValid() || color.rgba() == m_colorPanel->currentColor().rgba())
            return;
        // Setting the panel's colour emits currentColorChanged. The flag keeps that from being
        // written back to the label as if the user had picked it.
        m_settingPanelColor = true;
        m_colorPanel->setCurrentColor(color);
        m_settingPanelColor = false;
    });
    m_colorPanel->show();
    m_colorPanel->raise();
    if (m_tableView)
        m_tableView->viewport()->update();
}

void OGLabelsEditor::changeColor(const QColor& color)
{
    if (!m_colorTarget || !color.isValid())
        return;
    // A QColor may be held in another model such as HSV, while the label takes red, green, blue
    // and alpha.
    const QColor rgb = color.toRgb();
    m_colorTarget->setColor({rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()});
    m_context->processPendingChanges();
    if (m_tableView)
        m_tableView->viewport()->update();
}

// May be called with no target: disconnecting an empty connection does nothing. An open panel
// stays open, but its colours no longer reach a label.
void OGLabelsEditor::resignColorPanelTarget()
{
    disconnect(m_targetObservation);
    if (m_colorTarget) {
        // Needs both the label and its token, so it comes before either is cleared.
        m_colorTarget->removeObserver(m_colorTargetToken);
        m_colorTargetToken = 0;
        m_colorTarget.reset();
    }
    if (m_tableView)
        m_tableView->viewport()->update();
}

void OGLabelsEditor::willUnselectEditor()
{
    OGMetadataEditor::willUnselectEditor();
    // Otherwise the panel would go on recolouring a label whose list is no longer in view.
    resignColorPanelTarget();
}

void OGLabelsEditor::didSelectEditor()
{
    OGMetadataEditor::didSelectEditor();
    // Closing the window that holds the labels ends their recolouring.
    if (QWidget* window = view()->window(); window && window != view()) {
        // Runs at each selection of this editor; taking the filter off first keeps it installed
        // just once. A view that is its own window is left out.
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
}

bool OGLabelsEditor::writeRowsWithIndexes(const QList<int>& rows, QMimeData* mimeData)
{
    if (!mimeData)
        return false;
    QVariantList archivedRows;
    for (int row : rows)
        archivedRows.append(row);
    // Archive first, property list around it: rowsFromMovedRowsData unwraps them in the reverse
    // order.
    if (auto archive = KeyedArchive::archive(archivedRows))
        if (auto list = PropertyList::toData(*archive, PropertyList::Format::XML))
            mimeData->setData(MovedRowsType, *list);
    // One label dragged out labels the items it is dropped on.
    if (rows.size() == 1) {
        if (auto label = labelAt(rows.first())) {
            mimeData->setData(OGLabelPboardType, {});
            OGLabelManager::sharedManager().writeLabel(label, mimeData);
        }
    }
    return true;
}

bool OGLabelsEditor::validateDrop(const QMimeData* mimeData, const QObject* source) const
{
    // The data holds bare row numbers, which mean nothing in another table, so the source must be
    // this table or its viewport.
    return mimeData && mimeData->hasFormat(MovedRowsType) && m_tableView
           && (source == m_tableView || source == m_tableView->viewport());
}

// `row` is the gap to drop into, counted before anything moves. For A B C D with rows 0 and 2
// dropped at 3, the places become - B - D, A and C go in at 3, and removing the placeholders
// leaves B A C D.
bool OGLabelsEditor::acceptDrop(const QMimeData* mimeData, int row)
{
    if (!mimeData || !mimeData->hasFormat(MovedRowsType))
        return false;
    const QList<int> rows = rowsFromMovedRowsData(mimeData->data(MovedRowsType));
    QList<ObjectRef> order = m_labelsArrayController->arrangedObjects();
    QList<ObjectRef> moved;
    for (int dragged : rows) {
        if (dragged < 0 || dragged >= order.size())
            continue;
        moved.append(order.at(dragged));
        // A placeholder keeps the later positions where the drop row expects them.
        order[dragged] = nullptr;
    }
    if (moved.isEmpty())
        return false;
    // A row past the end means append, a negative one the top.
    const qsizetype at = std::clamp<qsizetype>(row, 0, order.size());
    for (qsizetype i = 0; i < moved.size(); ++i)
        order.insert(at + i, moved.at(i));
    order.removeAll(nullptr);
    // Only labels whose position changed are written: in A B C D to B A C D that is A and B, not C
    // and D.
    for (qsizetype index = 0; index < order.size(); ++index)
        if (auto label = std::dynamic_pointer_cast<OGLabel>(order.at(index)))
            if (label->displayIndex() != index)
                label->setDisplayIndex(int(index));
    m_context->processPendingChanges();
    // The rows follow the new indexes first; then the moved labels are selected in their final
    // places.
    m_labelsArrayController->rearrangeObjects();
    m_labelsArrayController->setSelectedObjects(moved);
    return true;
}

// Moves the swatch 2 to the right while keeping its right edge: x 0, width 30 becomes x 2, width
// 28. The last column gives up 5 at its right. Widths stop at 0 in very narrow columns.
std::optional<QRect> OGLabelsEditor::willUseFrame(OGExtendedTableView* table, const QRect& frame, int column, int)
{
    QRect adjusted = frame;
    if (column == 0) {
        adjusted.translate(2, 0);
        adjusted.setWidth(std::max(0, adjusted.width() - 2));
    }
    if (table && column == table->model()->columnCount() - 1)
        adjusted.setWidth(std::max(0, adjusted.width() - 5));
    return adjusted;
}

bool OGLabelsEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: a panel being taken down sends events while it is no colour dialog any more.
    if (event->type() == QEvent::Close && m_colorPanel && watched == m_colorPanel) {
        // Closing only ends recolouring; the event goes on to the base class and the panel object
        // is kept for the next label.
        resignColorPanelTarget();
    } else if (m_tableView && watched == m_tableView->viewport()) {
        // A press on a swatch recolours; only the rest of a row drags.
        if (trackRowDrag(m_tableView, event, 0))
            return true;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (validateDrop(drag->mimeData(), drag->source())) {
                drag->setDropAction(Qt::MoveAction);
                drag->accept();
            } else {
                // Refused drags are still reported as handled, which keeps the table's own drag
                // handling out.
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!validateDrop(drop->mimeData(), drop->source())) {
                drop->ignore();
                return true;
            }
            // Between rows: above the row under the pointer, below it past its middle.
            const QPoint position = drop->position().toPoint();
            const QModelIndex index = m_tableView->indexAt(position);
            // Below the last row there is no index, and the drop goes to the end.
            int row = int(m_labelsArrayController->arrangedCount());
            if (index.isValid()) {
                const QRect rect = m_tableView->visualRect(index);
                // For row 2 at y 40 with height 20 the centre is 49: a drop at 49 gives 2, above
                // it, and one at 50 gives 3, below it.
                row = position.y() > rect.center().y() ? index.row() + 1 : index.row();
            }
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
            acceptDrop(drop->mimeData(), row);
            return true;
        }
        default:
            break;
        }
    } else if (watched->isWidgetType() && event->type() == QEvent::Close && isViewLoaded()
               && static_cast<QWidget*>(watched) == view()->window()) {
        // isViewLoaded is asked before view(), so that a closing window does not cause the view to
        // be built.
        resignColorPanelTarget();
    }
    return OGMetadataEditor::eventFilter(watched, event);
}
