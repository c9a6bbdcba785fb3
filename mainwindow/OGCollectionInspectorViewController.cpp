/*
 * Shows what the selected collections have in common and lets the user change it: one icon, one
 * count of items and one check box. Each refresh reads the array controller's selection anew,
 * after a new selection, a change in the watched object context or a new custom icon. The icon and
 * the count are refreshed through deferred calls, the check box at once. Edits go the other way,
 * from the icon view's delegate calls or a click on the box into the collections, and end with a
 * refresh, so that the widgets show what the collections then hold.
 */
#include "mainwindow/OGCollectionInspectorViewController.h"

#include "appkit/views/OGDropZoneImageView.h"
#include "foundation/OGLog.h"
#include "mainwindow/OGItemsArrayController.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Strings.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

using namespace objectstore;

namespace {

constexpr int IconViewSide = 96;

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// The entity keys whose change may move an item into or out of a collection
// are many (a smart collection may ask anything): any change of an item is
// reason enough to count again, once per turn.
bool changesItems(const ChangeSet& changes)
{
    auto holdsItem = [](const ObjectSet& objects) {
        return std::any_of(objects.cbegin(), objects.cend(), [](const ObjectRef& object) {
            return std::dynamic_pointer_cast<OGItem>(object) != nullptr;
        });
    };
    // A deleted ID carries no object to test for its class, so the presence of any deleted ID
    // counts as a change of items; at worst the count is asked once more than needed.
    return holdsItem(changes.inserted) || holdsItem(changes.deleted) || holdsItem(changes.updated)
           || holdsItem(changes.refreshed) || !changes.deletedIDs.isEmpty();
}

// Tells whether a collection's request can be reduced to its predicate. A limit or an offset
// belongs to one request and would be lost, or would cut the whole union, once the predicates are
// joined; a missing request or one for another entity cannot be joined either.
bool isPlainQuery(const OGCollection& collection, const std::optional<FetchRequest>& request,
                  const EntityDescription* entity)
{
    return request && request->entity == entity && collection.itemsFetchRequestIsExact() && request->fetchLimit <= 0
           && request->fetchOffset <= 0;
}

} // namespace

void OGCollectionInspectorViewController::registerClass()
{
    registerViewControllerClass(
        ClassName, [](const QVariantMap& entry) { return new OGCollectionInspectorViewController(entry); });
}

// Joins the predicates with OR into one count, so an item that is in two of the collections is
// counted once: folders of 5 and 4 items that share 2 give 7, not 9. Returns 0 without asking the
// store when there are no collections, no coordinator or nothing left to ask for.
std::expected<qint64, Error>
OGCollectionInspectorViewController::countOfDistinctItems(const QList<std::shared_ptr<OGCollection>>& collections,
                                                          ManagedObjectContext& context)
{
    if (collections.isEmpty() || !context.coordinator())
        return 0;
    const EntityDescription* entity = context.coordinator()->model()->entity(u"Item");
    QList<Predicate> predicates;
    QList<std::shared_ptr<OGCollection>> oneByOne;
    for (const auto& collection : collections) {
        const std::optional<FetchRequest> request = collection->itemsFetchRequest();
        if (!isPlainQuery(*collection, request, entity)) {
            oneByOne.append(collection);
            continue;
        }
        // A plain request without a predicate asks for every item, so it joins the union as a
        // predicate that is true for all rows.
        const Predicate predicate = request->predicate.value_or(Predicate::truePredicate());
        // Two collections with equal predicates need one term in the union; the second would add
        // no item.
        if (!predicates.contains(predicate))
            predicates.append(predicate);
    }
    if (!oneByOne.isEmpty()) {
        const QList<ManagedObjectID> ids = OGItemsArrayController::itemIDsOfCollectionsOneByOne(oneByOne, context);
        // Collections that turn out to be empty add no term. If they were the only ones, the list
        // of predicates stays empty and the answer is 0.
        if (!ids.isEmpty()) {
            QVariantList list;
            list.reserve(ids.size());
            for (const ManagedObjectID& id : ids)
                list.append(QVariant::fromValue(id));
            predicates.append(Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(list)}));
        }
    }
    if (predicates.isEmpty())
        return 0;
    return context.count(
        FetchRequest(entity, predicates.size() == 1 ? predicates.first() : Predicate::orPredicate(predicates)));
}

OGCollectionInspectorViewController::OGCollectionInspectorViewController(const QVariantMap& entry, QObject* parent)
    : OGInspectorViewController(entry, parent),
      m_iconRefresh(std::make_unique<ui::DeferredCall>(this, [this] { refreshIcon(); })),
      m_countRefresh(std::make_unique<ui::DeferredCall>(this, [this] { refreshCount(); }))
{
}

OGCollectionInspectorViewController::~OGCollectionInspectorViewController()
{
    // The observations and the context's connection call into the two deferred calls, so they end
    // before any member is destroyed. The icon view is not owned here and may live on in its
    // window; it must not keep a delegate that is gone.
    m_observations.clear();
    disconnect(m_changesConnection);
    if (m_iconView)
        m_iconView->setDelegate(nullptr);
}

QWidget* OGCollectionInspectorViewController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(nibName().isEmpty() ? QStringLiteral("OGCollectionInspectorView") : nibName());
    auto* layout = new QVBoxLayout(view);
    m_iconView = new OGDropZoneImageView(view);
    m_iconView->setObjectName(QStringLiteral("iconView"));
    m_iconView->setFixedSize(IconViewSide, IconViewSide);
    m_iconView->setDelegate(this);
    // Icons are small pictures: shown whole and as large as the well, on the
    // panel's own background.
    m_iconView->setAutoscales(true);
    m_iconView->setBackgroundColor(view->palette().color(QPalette::Window));
    layout->addWidget(m_iconView, 0, Qt::AlignHCenter);
    m_contentsCountField = new QLabel(view);
    m_contentsCountField->setObjectName(QStringLiteral("contentsCountField"));
    m_contentsCountField->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_contentsCountField);
    m_dropDockCheckBox = new QCheckBox(ui::localizedString(QStringLiteral("Show in Drop Dock")), view);
    m_dropDockCheckBox->setObjectName(QStringLiteral("dropDockCheckBox"));
    // Disabled until refreshDropDock() has found a selection in which each collection may be
    // changed.
    m_dropDockCheckBox->setEnabled(false);
    // Bound to clicked, which Qt sends for the user's click but not for setCheckState(); otherwise
    // a refresh of the box could change the collections it is meant to show.
    connect(m_dropDockCheckBox, &QCheckBox::clicked, this, [this] { toggleAppearsInDropDock(); });
    layout->addWidget(m_dropDockCheckBox, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return view;
}

void OGCollectionInspectorViewController::viewDidLoad()
{
    OGInspectorViewController::viewDidLoad();
    const QVariant controller = ui::KeyValue::fromObject(arrayController());
    m_observations.push_back(
        ui::KeyValue::observe(controller, u"selection.customIconData", [this] { m_iconRefresh->schedule(); }));
    // A new selection can alter all three widgets. The icon and the count wait for their deferred
    // calls, so several changes in a row need not each cost a query.
    connect(arrayController(), &ui::ArrayController::selectionChanged, this, [this] {
        m_iconRefresh->schedule();
        m_countRefresh->schedule();
        refreshDropDock();
    });
}

// Objects of other classes and null references fail the cast and are left out, so the result may
// be shorter than the selection. Callers test it for emptiness before they take its last entry.
QList<std::shared_ptr<OGCollection>> OGCollectionInspectorViewController::selectedCollections() const
{
    QList<std::shared_ptr<OGCollection>> collections;
    for (const ObjectRef& object : arrayController()->selectedObjects()) {
        if (auto collection = std::dynamic_pointer_cast<OGCollection>(object))
            collections.append(collection);
    }
    return collections;
}

void OGCollectionInspectorViewController::setInspectedObjects(const QList<ObjectRef>& objects)
{
    OGInspectorViewController::setInspectedObjects(objects);
    // The context to watch is that of the last inspected object; an empty list or a null last
    // entry ends the watching.
    watchContext(objects.isEmpty() || !objects.last() ? nullptr : objects.last()->context());
    m_iconRefresh->schedule();
    m_countRefresh->schedule();
    refreshDropDock();
}

void OGCollectionInspectorViewController::refreshDropDock()
{
    if (!m_dropDockCheckBox)
        return;
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    const auto appears = [](const auto& c) { return c->appearsInDropDock(); };
    const bool all = !collections.isEmpty() && std::all_of(collections.cbegin(), collections.cend(), appears);
    // With no collections none_of is true and the test for all is false, so the box is unchecked.
    // With three collections of which one appears in the dock, both are false and the box becomes
    // mixed.
    const bool none = std::none_of(collections.cbegin(), collections.cend(), appears);
    // The box is being brought in line with the collections here, so its state signals are held
    // back while it changes.
    const QSignalBlocker blocker(m_dropDockCheckBox);
    m_dropDockCheckBox->setTristate(!all && !none);
    m_dropDockCheckBox->setCheckState(all ? Qt::Checked : none ? Qt::Unchecked : Qt::PartiallyChecked);
    m_dropDockCheckBox->setEnabled(!collections.isEmpty()
                                   && std::all_of(collections.cbegin(), collections.cend(),
                                                  [](const auto& c) { return c->canEditAppearsInDropDock(); }));
}

void OGCollectionInspectorViewController::toggleAppearsInDropDock()
{
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    const bool editable = !collections.isEmpty()
                          && std::all_of(collections.cbegin(), collections.cend(),
                                         [](const auto& c) { return c->canEditAppearsInDropDock(); });
    // The new value comes from the collections and not from the box, whose state the click has
    // already moved. If two of three appear in the dock, all three are made to appear; a second
    // click then takes all three out.
    if (editable) {
        const bool all =
            std::all_of(collections.cbegin(), collections.cend(), [](const auto& c) { return c->appearsInDropDock(); });
        for (const auto& collection : collections)
            collection->setAppearsInDropDock(!all);
        // The Drop Dock follows the change at once.
        if (ManagedObjectContext* context = collections.last()->context())
            context->processPendingChanges();
    }
    // Runs after a refused change too, and so undoes the state that the click gave the box.
    refreshDropDock();
}

void OGCollectionInspectorViewController::watchContext(ManagedObjectContext* context)
{
    // The watched context is held by a QPointer, which turns null when the context is destroyed. A
    // new context at the same address is therefore not mistaken for the old one and gets its own
    // connection.
    if (m_watchedContext == context)
        return;
    disconnect(m_changesConnection);
    m_watchedContext = context;
    if (!context)
        return;
    m_changesConnection =
        connect(context, &ManagedObjectContext::objectsDidChange, this, [this](const ChangeSet& changes) {
            if (changesItems(changes))
                m_countRefresh->schedule();
            // Runs for each change, of items or not, since a collection's dock setting may have
            // been changed elsewhere, for instance by undo.
            refreshDropDock();
        });
}

void OGCollectionInspectorViewController::refreshCount()
{
    if (!m_contentsCountField)
        return;
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    // Without a selection or a context the count stays 0 and the label reads "0 items"; the store
    // is not asked.
    ManagedObjectContext* context = collections.isEmpty() ? nullptr : collections.last()->context();
    qint64 count = 0;
    if (context) {
        ++m_countRefreshCount;
        auto counted = countOfDistinctItems(collections, *context);
        if (!counted) {
            // A failed count empties the label, because 0 or the previous number would look like
            // an answer.
            OGLog(QStringLiteral("Could not count the items of the selected collections: %1"),
                  counted.error().debugDescription());
            m_contentsCountField->clear();
            return;
        }
        count = *counted;
    }
    m_contentsCountField->setText(count == 1 ? ui::localizedFormat(QStringLiteral("%d item"), int(count))
                                             : ui::localizedFormat(QStringLiteral("%d items"), qlonglong(count)));
}

void OGCollectionInspectorViewController::refreshIcon()
{
    // While a custom icon is being written to several collections, some have the new icon and some
    // the old one; a refresh in between would show that half-done state.
    if (!m_iconView || m_settingIcon)
        return;
    // Collections of different icons have no one icon to show.
    const QVariant selected = arrayController()->valueForKeyPath(u"selection.icon");
    // The selection answers with something other than an image when it has no single icon. The
    // type is tested first, and such an answer becomes a null image, which the placeholder below
    // replaces.
    QImage icon = selected.metaType() == QMetaType::fromType<QImage>() ? selected.value<QImage>() : QImage();
    // The placeholder: the folder icon, for none or for collections that differ.
    if (icon.isNull())
        icon = OGFolderCollection::folderIconForSize(OGCollection::LargeIconSize);
    m_iconView->setImage(icon);
}

bool OGCollectionInspectorViewController::canEditIconOfSelection() const
{
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    return !collections.isEmpty()
           && std::all_of(collections.cbegin(), collections.cend(), [](const auto& c) { return c->canEditIcon(); });
}

void OGCollectionInspectorViewController::iconViewContentChangedAction()
{
    if (m_iconView)
        setCustomIconOfSelection(m_iconView->image());
}

void OGCollectionInspectorViewController::setCustomIconOfSelection(const QImage& image)
{
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    // The view may already show the dropped picture when the change is refused, so a refresh is
    // scheduled to bring the real icon back.
    if (collections.isEmpty() || !canEditIconOfSelection()) {
        m_iconRefresh->schedule();
        return;
    }
    ManagedObjectContext* context = collections.last()->context();
    m_settingIcon = true;
    for (const auto& collection : collections)
        collection->setCustomIcon(image);
    m_settingIcon = false;
    if (context) {
        context->processPendingChanges();
        if (UndoManager* undo = context->undoManager())
            undo->setActionName(text("Change Custom Icon"));
    }
    // Reads the icon back from the collections, so the view shows what they made of the image, or
    // the icon they return to after clearing.
    m_iconRefresh->schedule();
}

std::optional<bool> OGCollectionInspectorViewController::imageViewShouldReadImageFromPasteboard(OGDropZoneImageView*,
                                                                                                const QMimeData*,
                                                                                                const QString&)
{
    // Asked before the image is read, so a drop or paste on a selection with a fixed icon is
    // turned away before the view changes.
    return canEditIconOfSelection();
}

void OGCollectionInspectorViewController::imageViewDidReadImageData(OGDropZoneImageView*, const QByteArray&,
                                                                    const QString&, const QMimeData*)
{
    iconViewContentChangedAction();
}

// Clearing needs an editable selection in which at least one collection has a custom icon. With
// built-in icons alone there is nothing to remove, and no empty undo step is made.
std::optional<bool> OGCollectionInspectorViewController::imageViewShouldClearImageForEvent(OGDropZoneImageView*,
                                                                                           const QKeyEvent*)
{
    if (!canEditIconOfSelection())
        return false;
    const QList<std::shared_ptr<OGCollection>> collections = selectedCollections();
    return std::any_of(collections.cbegin(), collections.cend(),
                       [](const auto& c) { return !c->value(u"customIconData").toByteArray().isEmpty(); });
}

void OGCollectionInspectorViewController::imageViewDidClearImage(OGDropZoneImageView*)
{
    // A null image stands for "no custom icon" and takes the same path as a new one, with the same
    // checks and undo name.
    setCustomIconOfSelection(QImage());
}
