// The main window's part of the tag explorer: where it goes in the window,
// its show and hide command, and exploring tags from the tags editor.

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/OGTagExplorerController.h"
#include "mainwindow/commands/OGCommandSupport.h"

#include "appkit/views/OGColorBackgroundView.h"
#include "foundation/OGLog.h"
#include "foundation/StringExtensions.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGLibrary.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QBoxLayout>

using namespace objectstore;

namespace {

// The tags an action's sender stands for: a list of objects or of object
// IDs (or a single one), as the tags editor hands them over.
QList<ManagedObjectID> objectIDsOf(const QVariant& value)
{
    QList<ManagedObjectID> ids;
    // Takes an element that is exactly an object ID, or else a non-null object, whose ID it reads.
    // Anything else, an invalid variant included, adds nothing. The type is compared as well
    // because canConvert() also accepts types that merely convert to an ID.
    auto take = [&](const QVariant& element) {
        if (element.canConvert<ManagedObjectID>() && element.metaType() == QMetaType::fromType<ManagedObjectID>())
            ids.append(element.value<ManagedObjectID>());
        else if (const ObjectRef object = element.value<ObjectRef>())
            ids.append(object->objectID());
    };
    // The variant's exact type picks the branch, and lists nested in a list are not unpacked.
    // Duplicates in a list are kept. For example, a QVariantList of an ID, a null object and a
    // valid object gives two IDs.
    if (value.metaType() == QMetaType::fromType<QList<ObjectRef>>()) {
        for (const ObjectRef& object : value.value<QList<ObjectRef>>())
            if (object)
                ids.append(object->objectID());
    } else if (value.metaType() == QMetaType::fromType<QList<ManagedObjectID>>()) {
        ids = value.value<QList<ManagedObjectID>>();
    } else if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        for (const QVariant& element : value.toList())
            take(element);
    } else if (value.metaType() == QMetaType::fromType<ObjectSet>()) {
        for (const ObjectRef& object : value.value<ObjectSet>())
            if (object)
                ids.append(object->objectID());
    } else {
        take(value);
    }
    return ids;
}

} // namespace

void OGMainWindowController::prepareTagExplorer()
{
    // The explorer's pane starts collapsed. Most windows never show the
    // explorer: it is made (its views, its counting thread) when it first
    // shows, unless the default shows it at once.
    m_tagExplorerContainer->hide();
    if (!UserDefaults::standardUserDefaults().boolForKey(TagExplorerHiddenKey))
        loadTagExplorer();
    else
        clearTagExplorerFilterTags(); // as a hidden explorer's does
}

// Makes the explorer on the first request. The container is tested after window() has run; if
// there is still none, the result is null, which toggleTagExplorerHidden() checks for.
OGTagExplorerController* OGMainWindowController::tagExplorerController()
{
    window();
    if (!m_tagExplorerController && m_tagExplorerContainer)
        loadTagExplorer();
    return m_tagExplorerController;
}

// Has no guard of its own: a second call would make a second explorer, which is why
// tagExplorerController() tests the member first. The member is set before the rest is connected,
// so a request for the explorer during that work gets this one instead of starting another.
void OGMainWindowController::loadTagExplorer()
{
    auto* explorer = new OGTagExplorerController(this);
    m_tagExplorerController = explorer;
    explorer->setSplitView(m_verticalSplitView);
    explorer->setItemsTableView(m_itemsTableView);
    explorer->setManagedObjectContext(m_context);
    explorer->setCollectionsArrayController(m_collectionsArrayController);
    explorer->setItemsArrayController(m_itemsArrayController);
    m_tagExplorerContainer->layout()->addWidget(explorer->view());

    // The filter bar runs across the top of the list, hidden with the explorer.
    OGColorBackgroundView* filterView = explorer->filterView();
    filterView->hide();
    // Index 0 makes the bar the first widget of the list's layout. Inserting by position needs a
    // box layout; with any other kind the bar is not placed.
    if (auto* layout = qobject_cast<QBoxLayout*>(m_listView->layout()))
        layout->insertWidget(0, filterView);

    // The explorer's pane starts collapsed; the default decides whether it shows.
    m_tagExplorerContainer->hide();
    // The default is applied even when a command caused the loading, so the explorer can come out
    // of here hidden, and the caller has to show it.
    explorer->setTagExplorerHidden(UserDefaults::standardUserDefaults().boolForKey(TagExplorerHiddenKey), false);
}

// Reads the member directly, so asking does not make an explorer; without one the answer is false.
bool OGMainWindowController::isTagExplorerAnimating() const
{
    return m_tagExplorerController && m_tagExplorerController->isAnimatingTagExplorerHiddenOrShown();
}

void OGMainWindowController::clearTagExplorerFilterTags()
{
    // An existing explorer clears the filter itself. Without one the filter is emptied directly in
    // the items controller, so clearing does not create an explorer just to have nothing in it.
    if (m_tagExplorerController)
        m_tagExplorerController->clearFilterTags();
    else
        m_itemsArrayController->setFilterTags({});
}

void OGMainWindowController::registerTagExplorerCommands()
{
    handleAction(
        ToggleTagExplorerHiddenAction, [this](QObject*) { toggleTagExplorerHidden(); },
        [this](ui::ValidatedItem& item) {
            window();
            // The member is read directly because tagExplorerController() would make the explorer
            // merely to title a menu entry. No explorer counts as hidden, which gives "Show Tag
            // Explorer".
            const bool hidden = !m_tagExplorerController || m_tagExplorerController->isTagExplorerHidden();
            item.enabled = true;
            item.text =
                ui::localizedString(hidden ? QStringLiteral("Show Tag Explorer") : QStringLiteral("Hide Tag Explorer"),
                                    QStringLiteral("OGTagExplorer"));
        });
    handleAction(ExploreTagsWithObjectIDsAction, [this](QObject* sender) {
        QVariant tags = ui::representedObject(sender);
        // A sender without a represented object may still carry one as a plain Qt property. If
        // neither is there, the ID list is empty, exploring answers false and the user hears a
        // beep.
        if (!tags.isValid() && sender)
            tags = sender->property("representedObject");
        if (!exploreTagsWithObjectIDs(objectIDsOf(tags)))
            ui::beep();
    });
}

void OGMainWindowController::toggleTagExplorerHidden()
{
    OGTagExplorerController* explorer = tagExplorerController();
    if (!explorer)
        return;
    // This is the state to switch to, not the present one. With a hidden explorer it is false: the
    // explorer is shown and false is stored under the key that prepareTagExplorer() and
    // loadTagExplorer() read, so it is loaded and shown at the next set-up.
    const bool hidden = !explorer->isTagExplorerHidden();
    explorer->setTagExplorerHidden(hidden, true);
    UserDefaults::standardUserDefaults().setBool(TagExplorerHiddenKey, hidden);
}

bool OGMainWindowController::exploreTagsWithObjectIDs(const QList<ManagedObjectID>& ids)
{
    if (ids.isEmpty())
        return false;
    window();
    // The sheet is tested first, so an attached sheet stops the command before any edit is
    // committed. All refusals come before the code below changes the list, the selection or the
    // filter.
    if (ui::Sheet::attachedSheet(m_window) || !commitEditingAndProcessChanges())
        return false;
    const EntityDescription* tagEntity = m_context->coordinator()->model()->entity(u"Tag");
    auto fetched = m_context->fetchObjects(FetchRequest(tagEntity, OGPredicateForObjectIDs(ids)));
    if (!fetched) {
        OGLog(QStringLiteral("Error fetching items in -exploreTagsWithObjectIDs: %1"),
              fetched.error().debugDescription());
        return false;
    }
    QList<ObjectRef> tags = *fetched;
    // The sort is stable, so tags whose names compare as equal stay in the order they were
    // fetched.
    std::stable_sort(tags.begin(), tags.end(), [](const ObjectRef& a, const ObjectRef& b) {
        return localizedCaseInsensitiveNumericCompare(a->value(u"name").toString(), b->value(u"name").toString()) < 0;
    });
    // Read before showWindow() below, since afterwards it could no longer tell a window that was
    // already open from one opened by this command.
    const bool wasVisible = m_window->isVisible();
    if (const auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context)) {
        // The list may be bound to search results; it must follow the selected collections again
        // for the choice of the Library to decide its content. Without a Library object, the
        // filter applies to whatever is selected now.
        m_itemsArrayController->setContentBindingTarget(
            OGItemsArrayController::SelectedCollectionsContentBindingTarget);
        m_collectionsArrayController->setSelectedObjectIDs({library->objectID()});
        scrollToSelection(*m_collectionsArrayController, *m_collectionsTableView);
    }
    m_collectionsTableView->setFocus(Qt::OtherFocusReason);
    // After the Library is chosen: choosing it empties the filter.
    OGTagExplorerController* explorer = tagExplorerController();
    // The filter is set before the explorer is shown. The explicit show is needed even for an
    // explorer just made, because loading applies the stored default, which may hide it.
    explorer->setFilterTags(tags);
    explorer->setTagExplorerHidden(false, wasVisible);
    m_collectionsTableView->setFocus(Qt::OtherFocusReason);
    showWindow();
    return true;
}
