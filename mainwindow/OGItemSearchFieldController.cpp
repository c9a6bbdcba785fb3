/*
 * Turns the text of the library window's search field into a search of the selected collections
 * and shows the matches in the items list. An edit waits a short while, then performSearch()
 * splits the text into words, builds a request from the chosen filter and gives it to a worker,
 * whose first matches and whole answer come back through signals, are stored as the results, and
 * the list is bound to them. The m_running members keep what the current request asked, since the
 * answer is judged later. While the list shows results, changes in the context and index updates
 * search again. The items controller should be set before awakeFromNib(), which reads the model
 * through it and makes the connections.
 */
#include "mainwindow/OGItemSearchFieldController.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldAutocompletingFieldEditor.h"
#include "mainwindow/OGItemSearchWorker.h"
#include "mainwindow/OGItemsArrayController.h"

#include "appkit/text/OGTextFinder.h"
#include "foundation/OGLog.h"
#include "foundation/StringExtensions.h"
#include "model/OGCollection.h"
#include "model/OGComparisonFetchDescriptor.h"
#include "model/OGCompoundFetchDescriptor.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedValueTransformer.h"
#include "model/OGTagManager.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/EntityName.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/ui/Actions.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Images.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "store/search/OGManagedSearchIndex.h"
#include "store/search/OGSearchIndexFetchDescriptor.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <mutex>

using namespace objectstore;

namespace {

const QString SearchTerm = QStringLiteral("searchTerm");
// How many items of a long answer are shown before the whole answer is in:
// a few screens of rows.
constexpr int FirstMatchesLimit = 200;

// The key is filled in now, while $searchTerm stays a variable: one predicate serves every word,
// each bound to it at evaluation. [c] ignores case.
Predicate containsTerm(const QString& key)
{
    return Predicate::fromFormat(QStringLiteral("%K CONTAINS[c] $searchTerm"), {key});
}

Predicate ofEntity(const QString& entity)
{
    return Predicate::fromFormat(QStringLiteral("entity == %@"), {QVariant::fromValue(EntityName{entity})});
}

// Finds records by their name and names the transformer that leads from them to items, so a match
// on a label or tag ends up as the items that carry it.
std::shared_ptr<OGFetchDescriptor> nameDescriptor(const QString& entity, const QString& transformer)
{
    auto descriptor =
        OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(entity, containsTerm(QStringLiteral("name")));
    descriptor->setManagedValueTransformerName(transformer);
    return descriptor;
}

} // namespace

void OGItemSearchFieldController::registerDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.registerDefaults({{ClearSearchStringWhenSwitchingCollectionsKey, true},
                                   {UseSearchKitForContentSearchesKey, true},
                                   {CompletionEnabledKey, true}});
        // The key's older name, from before the field searched more than names.
        if (defaults.persistentContains(OlderClearFilterPredicateWhenSwitchingCollectionsKey)) {
            // The value moves to the new key and the old one is removed, so this happens once and
            // a later change of the new setting is not overwritten at the next start.
            defaults.setBool(ClearSearchStringWhenSwitchingCollectionsKey,
                             defaults.boolForKey(OlderClearFilterPredicateWhenSwitchingCollectionsKey));
            defaults.removeObject(OlderClearFilterPredicateWhenSwitchingCollectionsKey);
        }
        OGItemSearchFieldAutocompletingFieldEditor::registerDefaults();
    });
}

OGItemSearchFieldController::OGItemSearchFieldController(QObject* parent)
    : QObject(parent), m_scheduledSearch(std::make_unique<ui::DeferredCall>(this, [this] { performSearch(); })),
      m_scheduledAutosave(std::make_unique<ui::DeferredCall>(this, [this] { autosave(); }))
{
    // Comes before the reads below, which depend on the registered values when the user has stored
    // none.
    registerDefaults();
    declareActions({ChangeSearchFilterIdentifierAction});
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    m_searchFieldCompletionEnabled = defaults.boolForKey(CompletionEnabledKey);
    m_useSearchKitForContentSearches = defaults.boolForKey(UseSearchKitForContentSearchesKey);
}

OGItemSearchFieldController::~OGItemSearchFieldController()
{
    // The observer's callback uses this object, so it is dropped before the members go.
    m_indexObservation.reset();
    disconnect(m_contextConnection);
}

// Before awakeFromNib() the controller is only remembered; awakeFromNib() calls this again with
// the same one to connect it.
void OGItemSearchFieldController::setCollectionsArrayController(OGCollectionsArrayController* controller)
{
    // Dropping the old connections first also keeps a second call with the same controller from
    // connecting it twice.
    if (m_collectionsArrayController)
        disconnect(m_collectionsArrayController, nullptr, this, nullptr);
    m_collectionsArrayController = controller;
    if (controller && m_awake)
        connect(controller, &ui::ArrayController::selectionChanged, this,
                &OGItemSearchFieldController::selectedCollectionsDidChange);
}

// Works like setCollectionsArrayController(): remembered at first, connected once awake. The
// context is reached through this controller too.
void OGItemSearchFieldController::setItemsArrayController(OGItemsArrayController* controller)
{
    if (m_itemsArrayController)
        disconnect(m_itemsArrayController, nullptr, this, nullptr);
    m_itemsArrayController = controller;
    if (controller && m_awake)
        connect(controller, &OGItemsArrayController::contentBindingTargetChanged, this,
                &OGItemSearchFieldController::contentBindingTargetDidChange);
}

QLineEdit* OGItemSearchFieldController::searchField()
{
    return fieldEditor();
}

// Makes the field at the first call and returns the same one while it lives. Code that must not
// create it, such as searchString(), looks at m_searchField instead.
OGItemSearchFieldAutocompletingFieldEditor* OGItemSearchFieldController::fieldEditor()
{
    if (!m_searchField) {
        auto* field = new OGItemSearchFieldAutocompletingFieldEditor;
        field->setObjectName(QStringLiteral("OGItemSearchField"));
        field->setClearButtonEnabled(true);
        field->setCompletionEnabled(m_searchFieldCompletionEnabled);
        field->setCompletesTagNames(isSearchingTagNames());
        field->setCompletesLabelNames(isSearchingLabelNames());
        // Undo and completion exclude each other, here and again when the filter changes.
        field->setAllowsUndo(!m_searchFieldCompletionEnabled);
        // The shared manager is asked each time completions are wanted, so the field holds no list
        // of tags that could grow old. Without tags it gives no names.
        field->setTagNamesProvider([] {
            QStringList names;
            if (auto tags = OGTagManager::sharedManager().tags()) {
                for (const ObjectRef& tag : std::as_const(*tags))
                    names.append(tag->value(u"name").toString());
            }
            return names;
        });
        field->setLabelNamesProvider([] {
            QStringList names;
            if (auto labels = OGLabelManager::sharedManager().labels()) {
                for (const auto& label : std::as_const(*labels))
                    names.append(label->value(u"name").toString());
            }
            return names;
        });
        // Typing, pasting and the clear button edit the text; the search
        // follows after the pause the length asks for. Setting the text from
        // code (emptying it when the list goes back) searches nothing.
        connect(field, &QLineEdit::textEdited, this, [this] { performSearchAfterDelay(); });
        // Return goes through the same pause as typing, and so also stops a running search and
        // starts it again.
        connect(field, &QLineEdit::returnPressed, this, [this] { performSearchAfterDelay(); });
        // Qt sends this on Return and when the field loses focus; a completion still waiting would
        // otherwise open its list after the user has left.
        connect(field, &QLineEdit::editingFinished, field, [field] { field->cancelCompletion(); });
        ui::setResponder(field, this);
        m_searchField = field;
    }
    // The cast holds because m_searchField is given an object of this type just above.
    return static_cast<OGItemSearchFieldAutocompletingFieldEditor*>(m_searchField.data());
}

void OGItemSearchFieldController::awakeFromNib()
{
    // A second call would add another observer for the index notification.
    if (m_awake)
        return;
    m_awake = true;
    // Runs before the connections are made, so the search that choosing the first filter starts
    // does not come back through the controllers' signals.
    setupSearchField();
    setCollectionsArrayController(m_collectionsArrayController);
    setItemsArrayController(m_itemsArrayController);
    watchContext();
    // No sender is given, so updates of other indexes arrive too; searchIndexDidUpdate() sorts
    // them out.
    m_indexObservation = NotificationCenter::defaultCenter().addObserver(
        OGManagedSearchIndex::DidUpdateNotification, nullptr,
        [this](const Notification& notification) { searchIndexDidUpdate(notification.sender); });
}

void OGItemSearchFieldController::watchContext()
{
    // A repeated call moves the watch to the present context instead of leaving two connections.
    // Without a context nothing is watched.
    disconnect(m_contextConnection);
    m_watchedContext = managedObjectContext();
    if (m_watchedContext)
        m_contextConnection = connect(m_watchedContext, &ManagedObjectContext::objectsDidChange, this,
                                      &OGItemSearchFieldController::contextObjectsDidChange);
}

// Filters come before the menu and the choice, because choosing one already performs a search that
// looks it up.
void OGItemSearchFieldController::setupSearchField()
{
    buildFilters();
    buildMenu();
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(FilterIdentifierKey);
    QAction* chosen = nullptr;
    QAction* first = nullptr;
    for (QAction* item : m_menu->actions()) {
        if (item->isSeparator())
            continue;
        if (!first)
            first = item;
        // A kept filter that cannot be used now, such as Contents without its index, is passed
        // over, and the first entry, All, is taken.
        if (item->data().toString() == stored && isSearchFilterIdentifierEnabled(stored))
            chosen = item;
    }
    changeSearchFilterIdentifier(chosen ? chosen : first);
}

// Describes each filter by what it asks of items directly (predicate), what it reaches through
// other records (descriptor), and which entities' changes call for a save or a new search.
void OGItemSearchFieldController::buildFilters()
{
    // Registered first, since the descriptors below refer to the transformers by name.
    OGRegisterCommonManagedValueTransformers();
    m_filters.clear();

    const QString name = QStringLiteral("name");
    const QString comments = QStringLiteral("comments");
    // Item's kinds are listed by name because isEntityOf() compares exact names and would not
    // recognise a derived entity. Without a context the set holds just Item.
    QSet<QString> itemEntities{QStringLiteral("Item")};
    if (ManagedObjectContext* context = managedObjectContext(); context && context->coordinator()) {
        if (const EntityDescription* item = context->coordinator()->model()->entity(u"Item")) {
            for (const EntityDescription* entity : context->coordinator()->model()->entities()) {
                if (entity->isKindOf(item))
                    itemEntities.insert(entity->name());
            }
        }
    }
    const QSet<QString> textRecords{QStringLiteral("BlobStringRep")};
    // With the index switched off the list stays empty, and index updates then start no search.
    const QStringList indexes =
        m_useSearchKitForContentSearches ? QStringList{OGBlobStringRepSearchIndexIdentifier} : QStringList{};

    // The content descriptor only says what the worker searches; it asks the
    // index itself, off this thread.
    std::shared_ptr<OGFetchDescriptor> contents;
    if (m_useSearchKitForContentSearches) {
        contents = OGSearchIndexFetchDescriptor::fetchDescriptorWithSearchIndexIdentifier(
            OGBlobStringRepSearchIndexIdentifier);
    } else {
        contents = OGComparisonFetchDescriptor::fetchDescriptorWithEntityName(
            QStringLiteral("BlobStringRep"), Predicate::fromFormat(QStringLiteral("string CONTAINS[c] $searchTerm")));
    }
    // Both forms find text records, not items, so both need the step from record to item.
    contents->setManagedValueTransformerName(OGBlobStringRepToItemManagedValueTransformerName);
    const auto labels = nameDescriptor(QStringLiteral("Label"), OGLabelToItemManagedValueTransformerName);
    const auto tags = nameDescriptor(QStringLiteral("Tag"), OGTagToItemManagedValueTransformerName);

    Filter byName;
    // The name belongs to the item itself, so a predicate is enough and no descriptor is set.
    byName.predicate = containsTerm(name);
    byName.searchEntities = itemEntities;
    m_filters.insert(NameIdentifier, byName);

    Filter byComments;
    byComments.predicate = containsTerm(comments);
    byComments.searchEntities = itemEntities;
    m_filters.insert(CommentsIdentifier, byComments);

    Filter byContents;
    byContents.descriptor = contents;
    byContents.contentsOnly = true;
    byContents.searchEntities = textRecords;
    // An edited text record is saved before it is searched; see contextObjectsDidChange().
    byContents.autosaveEntities = textRecords;
    byContents.indexIdentifiers = indexes;
    m_filters.insert(ContentsIdentifier, byContents);

    Filter byLabel;
    byLabel.descriptor = labels;
    // A renamed label changes the answer although no item changed, so the label entity is what is
    // watched here.
    byLabel.searchEntities = {QStringLiteral("Label")};
    m_filters.insert(LabelIdentifier, byLabel);

    Filter byTag;
    byTag.descriptor = tags;
    byTag.searchEntities = {QStringLiteral("Tag")};
    m_filters.insert(TagIdentifier, byTag);

    Filter all;
    // An item matches when any branch does. Keys that belong to one kind are joined with a test
    // for that entity, so a bookmark is also found by its URLString and a password by its location
    // or account.
    all.predicate = Predicate::orPredicate({
        containsTerm(name),
        containsTerm(comments),
        Predicate::andPredicate({ofEntity(QStringLiteral("WebBookmark")), containsTerm(QStringLiteral("URLString"))}),
        Predicate::andPredicate(
            {ofEntity(QStringLiteral("Password")), Predicate::orPredicate({containsTerm(QStringLiteral("location")),
                                                                           containsTerm(QStringLiteral("account"))})}),
        Predicate::andPredicate(
            {ofEntity(QStringLiteral("SerialNumber")),
             Predicate::orPredicate(
                 {containsTerm(QStringLiteral("ownerName")), containsTerm(QStringLiteral("ownerEmail")),
                  containsTerm(QStringLiteral("organization")), containsTerm(QStringLiteral("serialNumber")),
                  containsTerm(QStringLiteral("activationKey"))})}),
    });
    // The worker runs the label and tag descriptors and searches the
    // contents of each word itself (through the index, off this thread).
    all.descriptor = OGCompoundFetchDescriptor::orFetchDescriptorWithSubdescriptors({labels, tags});
    // Each word may match in a different place: of two words, one can be in the name and the other
    // in the contents.
    all.contentsOfEachWord = true;
    // All depends on the items, their text, and the names of labels and tags, so a change to any
    // of them can alter the answer.
    all.searchEntities = itemEntities + textRecords + QSet<QString>{QStringLiteral("Label"), QStringLiteral("Tag")};
    all.autosaveEntities = textRecords;
    all.indexIdentifiers = indexes;
    m_filters.insert(AllIdentifier, all);
}

void OGItemSearchFieldController::buildMenu()
{
    // Keeps a second set-up from adding another menu and another button to the field.
    if (m_menu)
        return;
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("OGItemSearchFieldMenu"));
    ui::MenuMnemonics::manage(m_menu);
    // The menu has no parent widget, so its deletion is tied to the end of this controller.
    connect(this, &QObject::destroyed, m_menu, &QObject::deleteLater);
    auto add = [this](const QString& title, const QString& identifier) {
        QAction* item = m_menu->addAction(ui::localizedString(title, StringsTable));
        // The entry carries the identifier beside its translated title. The identifier is what
        // gets stored and compared, so the choice survives a change of language.
        item->setData(identifier);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, item] {
            // Asked again at the click, because the index may have gone since the menu was opened.
            if (isSearchFilterIdentifierEnabled(item->data().toString()))
                changeSearchFilterIdentifier(item);
        });
    };
    add(QStringLiteral("All"), AllIdentifier);
    m_menu->addSeparator();
    add(QStringLiteral("Comments"), CommentsIdentifier);
    add(QStringLiteral("Contents"), ContentsIdentifier);
    add(QStringLiteral("Label"), LabelIdentifier);
    add(QStringLiteral("Name"), NameIdentifier);
    add(QStringLiteral("Tag"), TagIdentifier);
    // Check marks and enabled states are worked out at each opening, through the same
    // validateItem() that serves the action elsewhere, so nothing has to update the entries in
    // between.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        for (QAction* item : m_menu->actions()) {
            if (item->isSeparator())
                continue;
            ui::ValidatedItem validated;
            validated.action = ChangeSearchFilterIdentifierAction;
            validated.item = item;
            validated.kind = ui::ValidatedItem::Kind::MenuItem;
            validated.representedObject = item->data();
            validateItem(validated);
            item->setEnabled(validated.enabled);
            item->setChecked(validated.state == Qt::Checked);
        }
    });

    QLineEdit* field = searchField();
    m_menuAction = field->addAction(ui::Images::named(QStringLiteral("edit-find")), QLineEdit::LeadingPosition);
    m_menuAction->setObjectName(QStringLiteral("OGItemSearchFieldMenuButton"));
    // The point (0, height) is the field's lower left corner, so the menu opens right below it.
    connect(m_menuAction, &QAction::triggered, this,
            [this, field] { m_menu->popup(field->mapToGlobal(QPoint(0, field->height()))); });
}

// Answers for the filter action and leaves other actions to the base class. The check mark follows
// the current filter, the enabled state whether that filter can be used.
bool OGItemSearchFieldController::validateItem(ui::ValidatedItem& item)
{
    if (item.action != ChangeSearchFilterIdentifierAction)
        return ui::Responder::validateItem(item);
    const QString identifier = item.representedObject.toString();
    item.state = identifier == m_searchFilterIdentifier ? Qt::Checked : Qt::Unchecked;
    item.enabled = isSearchFilterIdentifierEnabled(identifier);
    return true;
}

bool OGItemSearchFieldController::performAction(const QString& action, QObject* sender)
{
    if (action != ChangeSearchFilterIdentifierAction)
        return ui::Responder::performAction(action, sender);
    auto* item = qobject_cast<QAction*>(sender);
    // The sender must be a menu entry, since the filter is read from its data. Another sender, or
    // a filter that cannot be used, answers false and changes nothing.
    if (!item || !isSearchFilterIdentifierEnabled(item->data().toString()))
        return false;
    changeSearchFilterIdentifier(item);
    return true;
}

void OGItemSearchFieldController::changeSearchFilterIdentifier(QAction* item)
{
    if (!item)
        return;
    QString title = item->text();
    // Menu titles may hold a mnemonic mark, which a placeholder would show: "&Name" becomes "Name"
    // and, in English, the field reads "Search Name".
    title.remove(u'&');
    searchField()->setPlaceholderText(
        ui::formatString(ui::localizedString(QStringLiteral("Search %@"), StringsTable), {title}));
    setSearchFilterIdentifier(item->data().toString());
}

// Does not create the field; before there is one the string is empty.
QString OGItemSearchFieldController::searchString() const
{
    return m_searchField ? m_searchField->text() : QString();
}

ManagedObjectContext* OGItemSearchFieldController::managedObjectContext() const
{
    return m_itemsArrayController ? m_itemsArrayController->managedObjectContext() : nullptr;
}

void OGItemSearchFieldController::setSearchFilterIdentifier(const QString& identifier)
{
    // Choosing the present filter again neither searches nor announces anything.
    if (identifier == m_searchFilterIdentifier)
        return;
    m_searchFilterIdentifier = identifier;
    // The start chooses the kept filter again: nothing to keep then.
    if (UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.stringForKey(FilterIdentifierKey) != identifier)
        defaults.setString(FilterIdentifierKey, identifier);
    emit searchFilterIdentifierChanged();
    // A new filter searches at once, without the pause for typing: the text is already complete.
    performSearch();
    // The names offered follow the filter: tags under Tag, labels under Label, both under All. A
    // field not made yet gets these values in fieldEditor().
    if (m_searchField) {
        OGItemSearchFieldAutocompletingFieldEditor* editor = fieldEditor();
        editor->setCompletionEnabled(m_searchFieldCompletionEnabled);
        editor->setCompletesTagNames(isSearchingTagNames());
        editor->setCompletesLabelNames(isSearchingLabelNames());
        editor->setAllowsUndo(!m_searchFieldCompletionEnabled);
    }
}

bool OGItemSearchFieldController::isSearchFilterIdentifierEnabled(const QString& identifier) const
{
    // Only the Contents filter depends on the index being registered, and only while the index is
    // used for it. All stays available, as it also searches names and comments.
    if (identifier == ContentsIdentifier && m_useSearchKitForContentSearches)
        return OGManagedSearchIndex::searchIndexForIdentifier(OGBlobStringRepSearchIndexIdentifier) != nullptr;
    return true;
}

bool OGItemSearchFieldController::isSearchingContent() const
{
    return m_searchFilterIdentifier == AllIdentifier || m_searchFilterIdentifier == ContentsIdentifier;
}

bool OGItemSearchFieldController::isSearchingTagNames() const
{
    return m_searchFilterIdentifier == AllIdentifier || m_searchFilterIdentifier == TagIdentifier;
}

bool OGItemSearchFieldController::isSearchingLabelNames() const
{
    return m_searchFilterIdentifier == AllIdentifier || m_searchFilterIdentifier == LabelIdentifier;
}

// Repeated words are dropped without regard to case: "red Red car" gives two words, one for red
// and one for car. A blank string gives none, which performSearch() takes as no search.
QStringList OGItemSearchFieldController::searchWords(const QString& searchString)
{
    QStringList words;
    for (const QString& word : uniqueComponentsSeparatedByWhitespaceIgnoringCase(searchString)) {
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

// The shorter the string, the longer the wait: one character 500 ms, three 300 ms, four or more
// 200 ms. An empty string also takes 200 ms, so clearing the field soon brings the collections
// back.
int OGItemSearchFieldController::searchDelayMilliseconds(qsizetype length)
{
    switch (length) {
    case 1:
        return 500;
    case 2:
        return 400;
    case 3:
        return 300;
    default:
        return 200;
    }
}

bool OGItemSearchFieldController::isSearchPending() const
{
    // Covers both stages: a search waiting for its pause and one the worker is running.
    return m_scheduledSearch->isPending() || isSearching();
}

bool OGItemSearchFieldController::isSearching() const
{
    return m_worker && m_worker->isSearching();
}

void OGItemSearchFieldController::performSearchAfterDelay()
{
    // What runs now is for a string the user has gone on from.
    if (m_worker)
        m_worker->cancel();
    // The length is that of the raw text, with its spaces, not of the words.
    m_scheduledSearch->scheduleAfter(searchDelayMilliseconds(searchString().size()));
}

// A predicate lets the store pick the items along with the search. No value means that
// performSearch() has to pass item IDs instead.
std::optional<Predicate> OGItemSearchFieldController::targetPredicate() const
{
    if (!m_itemsArrayController)
        return std::nullopt;
    const auto collections = m_itemsArrayController->selectedCollections();
    if (collections.isEmpty())
        return Predicate::falsePredicate();
    if (auto request = OGItemsArrayController::combinedItemsFetchRequest(collections))
        return request->predicate.value_or(Predicate::truePredicate());
    return std::nullopt;
}

// The list is worked out when first needed and kept until clearTargetObjects(), as it can mean a
// fetch. The reference shows whatever the member holds later, so copy it to keep it.
const QList<ManagedObjectID>& OGItemSearchFieldController::targetObjects() const
{
    if (!m_targetObjectsValid) {
        m_targetObjects = computeTargetObjects();
        m_targetObjectsValid = true;
    }
    return m_targetObjects;
}

QList<ManagedObjectID> OGItemSearchFieldController::computeTargetObjects() const
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context || !m_itemsArrayController)
        return {};
    // The list holds them already while it shows the collections.
    if (m_itemsArrayController->contentBindingTarget()
        == OGItemsArrayController::SelectedCollectionsContentBindingTarget)
        return m_itemsArrayController->contentObjectIDs();
    const auto collections = m_itemsArrayController->selectedCollections();
    if (collections.isEmpty())
        return {};
    if (auto request = OGItemsArrayController::combinedItemsFetchRequest(collections)) {
        // Just the IDs are wanted, so no item objects are asked for.
        request->resultType = FetchRequest::ResultType::ObjectIDs;
        auto fetched = context->fetchObjectIDs(*request);
        if (!fetched) {
            OGLog(QStringLiteral("Error fetching the items to search: %1"), fetched.error().debugDescription());
            return {};
        }
        return *fetched;
    }
    // The collections have no common request, so their items are gathered collection by
    // collection.
    return OGItemsArrayController::itemIDsOfCollectionsOneByOne(collections, *context);
}

// Takes the cheapest source: the list if it is there, then a count noted from the items list or
// the worker, and as a last resort the fetch.
qsizetype OGItemSearchFieldController::targetObjectCount() const
{
    if (m_targetObjectsValid)
        return m_targetObjects.size();
    if (m_targetObjectCount >= 0)
        return m_targetObjectCount;
    return targetObjects().size();
}

void OGItemSearchFieldController::clearTargetObjects()
{
    m_targetObjects.clear();
    m_targetObjectsValid = false;
    // -1 means not known; 0 is a real count for empty collections.
    m_targetObjectCount = -1;
}

void OGItemSearchFieldController::performSearch()
{
    // This search does what the waiting one would have done, so the waiting one is dropped.
    m_scheduledSearch->cancel();
    m_searchClock.start();
    const QStringList words = searchWords(searchString());
    const auto filter = m_filters.constFind(m_searchFilterIdentifier);
    const bool searches = filter != m_filters.cend() && (filter->predicate || filter->descriptor);
    ManagedObjectContext* context = managedObjectContext();
    // Nothing to search: a running search is stopped and the list goes back to the collections.
    if (words.isEmpty() || !searches || !context || !context->coordinator()) {
        if (m_worker)
            m_worker->cancel();
        relinquishItemsArrayControllerBinding();
        return;
    }
    // A worker belongs to one coordinator, so another store needs a new one, with its signals
    // connected again.
    if (!m_worker || m_worker->coordinator() != context->coordinator()) {
        m_worker = std::make_unique<OGItemSearchWorker>(context->coordinator());
        connect(m_worker.get(), &OGItemSearchWorker::searchFinished, this,
                &OGItemSearchFieldController::searchFinished);
        connect(m_worker.get(), &OGItemSearchWorker::firstMatchesFound, this,
                &OGItemSearchFieldController::firstMatchesFound);
    }

    OGItemSearchRequest request;
    request.words = words;
    request.predicate = filter->predicate;
    // For a contents filter the descriptor stays out of the request; the worker is told the kind
    // of search instead.
    if (filter->contentsOnly) {
        request.contentSearch = OGItemSearchRequest::ContentSearch::AllWords;
    } else {
        request.descriptor = filter->descriptor;
        if (filter->contentsOfEachWord)
            request.contentSearch = OGItemSearchRequest::ContentSearch::EachWord;
    }
    if (request.contentSearch != OGItemSearchRequest::ContentSearch::None && m_useSearchKitForContentSearches)
        request.contentIndexIdentifier = OGBlobStringRepSearchIndexIdentifier;
    // A long answer starts to show with its first screens of rows.
    request.firstMatchesLimit = FirstMatchesLimit;
    // The list's sort and filter keys come with the answer.
    if (m_itemsArrayController) {
        // Fetched by the worker with the matches, so the values arrive together with the rows they
        // belong to.
        request.valueKeys = m_itemsArrayController->neededKeys();
        request.sortDescriptors = m_itemsArrayController->sortDescriptors();
    }

    // The items searched: the selected collections' own query where they
    // have one, which the store answers with the search in one go; their
    // item IDs otherwise.
    request.targetPredicate = targetPredicate();
    // Emptied for each run, so the IDs of an earlier search cannot be taken for those of this one.
    m_runningTargetIDs.clear();
    if (!request.targetPredicate) {
        request.targetIDs = targetObjects();
        // Kept as a set because searchFinished() looks up each unsaved item in it.
        m_runningTargetIDs = QSet<ManagedObjectID>(request.targetIDs.cbegin(), request.targetIDs.cend());
    } else if (m_itemsArrayController
               && m_itemsArrayController->contentBindingTarget()
                      == OGItemsArrayController::SelectedCollectionsContentBindingTarget) {
        // Free to count now, while the list still holds them.
        m_targetObjectCount = m_itemsArrayController->contentCount();
    }
    // The worker counts the searched items just when no count is at hand: not after the list gave
    // one above, nor when the IDs themselves have been gathered.
    request.countsTargets = m_targetObjectCount < 0 && !m_targetObjectsValid;
    // Items changed here but not saved: the worker's context sees them as
    // stored, so they are judged here when the answer comes.
    const EntityDescription* items = context->coordinator()->model()->entity(u"Item");
    // Deleted items are included because the store still has them and the worker could return
    // them; searchFinished() takes them out.
    for (const ObjectSet& set : {context->insertedObjects(), context->updatedObjects(), context->deletedObjects()}) {
        for (const ObjectRef& object : set) {
            if (object && items && object->entity()->isKindOf(items))
                request.pendingIDs.append(object->objectID());
        }
    }
    // The filter or selection may change before the answer comes, so it is judged by these copies.
    // They are taken before the request is moved into the worker.
    m_runningWords = words;
    m_runningPredicate = filter->predicate;
    m_runningTargetPredicate = request.targetPredicate;
    m_runningContentsOnly = filter->contentsOnly;
    m_runningPendingIDs = QSet<ManagedObjectID>(request.pendingIDs.cbegin(), request.pendingIDs.cend());
    m_worker->search(std::move(request));
    emit searchDidStart();
}

// Takes the worker's whole answer, corrects it for items with unsaved changes, stores it and shows
// it. The signal for the end goes out last, when the list is already bound to the new results.
void OGItemSearchFieldController::searchFinished(const OGItemSearchAnswer& answer)
{
    // A negative count means the worker was not asked or has none. With the ID list at hand its
    // size is used, so the count is not noted.
    if (answer.targetCount >= 0 && !m_targetObjectsValid)
        m_targetObjectCount = answer.targetCount;
    if (answer.error)
        OGLog(QStringLiteral("Error searching: %1"), answer.error->debugDescription());
    QList<ManagedObjectID> results = answer.matches;
    bool resultsChanged = false;
    ManagedObjectContext* context = managedObjectContext();
    if (context && !answer.pendingDescriptorMatches.isEmpty()) {
        QSet<ManagedObjectID> kept(results.cbegin(), results.cend());
        // Each entry pairs an unsaved item with a bit mask: bit i is set when word i was found
        // through the descriptors.
        for (auto it = answer.pendingDescriptorMatches.cbegin(); it != answer.pendingDescriptorMatches.cend(); ++it) {
            const ObjectRef object = context->objectRegisteredForID(it.key());
            // An item that is deleted or no longer registered stays at false and is removed below.
            bool matches = false;
            if (object && !object->isDeleted()) {
                const QVariant value = QVariant::fromValue(object);
                // The item must still belong to the searched collections as it is now, tested by
                // the same means the request used: predicate or ID set.
                matches = m_runningTargetPredicate ? m_runningTargetPredicate->evaluate(value)
                                                   : m_runningTargetIDs.contains(it.key());
                // Every word has to match, and the loop stops at the first that does not. For "red
                // car" and mask 2, car was found by a descriptor, so red must be found by the
                // predicate, for example in the name.
                for (qsizetype i = 0; matches && i < m_runningWords.size(); ++i) {
                    // The mask has 64 bits, and a shift by 64 or more is undefined; from the 65th
                    // word on the predicate alone decides.
                    const bool byDescriptor = i < 64 && (it.value() & (quint64(1) << i));
                    const bool byPredicate =
                        m_runningPredicate && m_runningPredicate->evaluate(value, {{SearchTerm, m_runningWords.at(i)}});
                    matches = byDescriptor || byPredicate;
                }
            }
            if (matches)
                kept.insert(it.key());
            else
                kept.remove(it.key());
        }
        // Size alone would miss an exchange: when A leaves and C joins, A and B become B and C,
        // still two. If the set is the same, the worker's order stays; otherwise the results come
        // in the set's arbitrary order.
        if (kept.size() != results.size()
            || !std::all_of(results.cbegin(), results.cend(), [&](const auto& id) { return kept.contains(id); })) {
            results = QList<ManagedObjectID>(kept.cbegin(), kept.cend());
            resultsChanged = true;
        }
    }
    // The values hold for the answer as the worker gave it.
    std::shared_ptr<const OGItemSearchValues> values = !resultsChanged ? answer.values : nullptr;
    // Nanoseconds to seconds, counted from performSearch(), so the time includes this thread's
    // part. The pause after typing is not in it.
    m_lastSearchDuration = double(m_searchClock.nsecsElapsed()) / 1e9;
    if (UserDefaults::standardUserDefaults().boolForKey(LogSearchDurationsKey))
        OGLog(QString::asprintf("Search took %.4f seconds; %ld matches.", m_lastSearchDuration, long(results.size())));
    // Hands the first word to the shared text finder as its find string. A search without matches
    // leaves the string as it was.
    if (!results.isEmpty() && !m_runningWords.isEmpty())
        OGTextFinder::sharedTextFinder()->setFindString(m_runningWords.first());
    // Stored before the list is bound, so that it does not show the previous search's results
    // first. An empty answer is bound too and gives an empty list.
    setResultsAndAnnounce(std::move(results), std::move(values), answer.valuesArrangedBy);
    bindItemsArrayControllerToSearchResults();
    emit searchDidFinish();
}

void OGItemSearchFieldController::firstMatchesFound(const OGItemSearchAnswer& answer)
{
    // Items changed here and not saved wait for the whole answer, which
    // judges them as they are now.
    QList<ManagedObjectID> results;
    results.reserve(answer.matches.size());
    for (const ManagedObjectID& id : answer.matches) {
        // Also leaves out unsaved items that do match; they appear with the whole answer.
        if (!m_runningPendingIDs.contains(id))
            results.append(id);
    }
    // Nothing certain to show yet: the list stays as it is until the whole answer is in.
    if (results.isEmpty())
        return;
    // The values belong to the exact matches sent. If 200 came and one was left out, 199 remain
    // and the values are dropped.
    std::shared_ptr<const OGItemSearchValues> values =
        results.size() == answer.matches.size() ? answer.values : nullptr;
    setResultsAndAnnounce(std::move(results), std::move(values), answer.valuesArrangedBy);
    bindItemsArrayControllerToSearchResults();
}

void OGItemSearchFieldController::setResultsAndAnnounce(QList<ManagedObjectID> results,
                                                        std::shared_ptr<const OGItemSearchValues> values,
                                                        QList<SortDescriptor> valuesArrangedBy)
{
    m_searchResults = std::move(results);
    // Has to come before the next line, which moves the values away and would make this test fail.
    // Without values there is no arrangement to remember.
    m_searchResultValuesArrangedBy = values ? std::move(valuesArrangedBy) : QList<SortDescriptor>();
    m_searchResultValues = std::move(values);
    // Sent once all three members agree, since a receiver may read them at once.
    emit searchResultsChanged();
}

void OGItemSearchFieldController::setSearchResults(const QList<ManagedObjectID>& results)
{
    // Results set from outside come without the worker's values, which would not belong to them.
    // The same goes for the three methods below.
    setResultsAndAnnounce(results);
}

void OGItemSearchFieldController::addSearchResults(const QList<ManagedObjectID>& results)
{
    QSet<ManagedObjectID> present(m_searchResults.cbegin(), m_searchResults.cend());
    QList<ManagedObjectID> merged = m_searchResults;
    for (const ManagedObjectID& id : results) {
        // Adding to the set as it goes also catches repeats within the new results: A, B plus B,
        // C, C gives A, B, C, the old ones first.
        if (!present.contains(id)) {
            present.insert(id);
            merged.append(id);
        }
    }
    setResultsAndAnnounce(std::move(merged));
}

// The remaining results keep their order; IDs that are not among them are ignored.
void OGItemSearchFieldController::removeSearchResults(const QList<ManagedObjectID>& results)
{
    const QSet<ManagedObjectID> removed(results.cbegin(), results.cend());
    QList<ManagedObjectID> kept;
    for (const ManagedObjectID& id : std::as_const(m_searchResults)) {
        if (!removed.contains(id))
            kept.append(id);
    }
    setResultsAndAnnounce(std::move(kept));
}

// Keeps the order of the present results, not of the list passed in. An empty list empties them.
void OGItemSearchFieldController::intersectSearchResults(const QList<ManagedObjectID>& results)
{
    const QSet<ManagedObjectID> other(results.cbegin(), results.cend());
    QList<ManagedObjectID> kept;
    for (const ManagedObjectID& id : std::as_const(m_searchResults)) {
        if (other.contains(id))
            kept.append(id);
    }
    setResultsAndAnnounce(std::move(kept));
}

bool OGItemSearchFieldController::isEntityOf(const ManagedObjectID& id, const QSet<QString>& entities) const
{
    // Compares the entity's own name, not its parents; an ID without an entity belongs to none.
    return id.entity() && entities.contains(id.entity()->name());
}

// Picks one of three reactions, in this order: search again with new targets, save edited text, or
// just search again. The first found ends the method, as a new search with fresh targets covers
// the last one as well.
void OGItemSearchFieldController::contextObjectsDidChange(const ChangeSet& changes)
{
    // While the list shows the collections there is no answer to keep up to date.
    if (!m_itemsArrayController || !m_itemsArrayController->isBoundToSearchResults())
        return;
    const auto filter = m_filters.constFind(m_searchFilterIdentifier);
    if (filter == m_filters.cend())
        return;

    // The items of the selected collections came or went: search them again.
    const EntityDescription* items = managedObjectContext()->coordinator()
                                         ? managedObjectContext()->coordinator()->model()->entity(u"Item")
                                         : nullptr;
    // Counts derived entities as items too. Without an Item entity in the model nothing is one.
    auto isItem = [items](const ObjectRef& object) { return object && items && object->entity()->isKindOf(items); };
    QSet<ManagedObjectID> selected;
    if (m_itemsArrayController) {
        for (const auto& collection : m_itemsArrayController->selectedCollections())
            selected.insert(collection->objectID());
    }
    // Deleted IDs come without objects to look at, so any of them counts as a change of the items.
    bool itemsChanged = !changes.deletedIDs.isEmpty();
    for (const ObjectSet* set : {&changes.inserted, &changes.deleted, &changes.invalidated}) {
        for (const ObjectRef& object : *set)
            itemsChanged = itemsChanged || isItem(object);
    }
    for (const ObjectSet* set : {&changes.updated, &changes.refreshed}) {
        // Here it is the selected collections themselves that count: a changed collection may hold
        // other items now. Changed items are dealt with further down.
        for (const ObjectRef& object : *set)
            itemsChanged = itemsChanged || (object && selected.contains(object->objectID()));
    }
    for (auto it = changes.changedKeys.cbegin(); !itemsChanged && it != changes.changedKeys.cend(); ++it)
        itemsChanged = selected.contains(it.key());
    if (itemsChanged) {
        // Comes before the search, which would otherwise run on the IDs or the count from before
        // the change.
        clearTargetObjects();
        // Goes through the deferred call, so the search does not run inside the context's change
        // signal.
        m_scheduledSearch->schedule();
        return;
    }

    // Text being edited reaches the content index only when saved; the
    // index's report of its update then searches again.
    bool save = false;
    for (const ObjectSet* set : {&changes.updated, &changes.inserted, &changes.refreshed}) {
        for (const ObjectRef& object : *set)
            save = save || (object && isEntityOf(object->objectID(), filter->autosaveEntities));
    }
    if (save) {
        // Saving is put off in the same way, out of the signal that reports the change.
        m_scheduledAutosave->schedule();
        return;
    }
    bool search = false;
    for (const ObjectSet* set : {&changes.updated, &changes.refreshed}) {
        // Covers records that decide the answer without being items, such as a tag renamed while
        // searching by tag.
        for (const ObjectRef& object : *set)
            search = search || (object && isEntityOf(object->objectID(), filter->searchEntities));
    }
    // Objects may be reported by ID and changed keys alone, so these are checked as well.
    for (auto it = changes.changedKeys.cbegin(); !search && it != changes.changedKeys.cend(); ++it)
        search = isEntityOf(it.key(), filter->searchEntities);
    // Items changed in any way may have left a smart collection or the Library.
    for (const ObjectRef& object : changes.updated)
        search = search || isItem(object);
    if (search)
        m_scheduledSearch->schedule();
}

void OGItemSearchFieldController::autosave()
{
    ManagedObjectContext* context = managedObjectContext();
    // The context may have been saved between the change and this call; then there is nothing to
    // do.
    if (!context || !context->hasChanges())
        return;
    if (auto saved = context->save(); !saved)
        OGLog(QStringLiteral("Error autosaving managed object context while search filter is active; error: %1"),
              saved.error().debugDescription());
}

void OGItemSearchFieldController::searchIndexDidUpdate(const void* index)
{
    if (!m_itemsArrayController || !m_itemsArrayController->isBoundToSearchResults())
        return;
    const auto filter = m_filters.constFind(m_searchFilterIdentifier);
    if (filter == m_filters.cend())
        return;
    // Filters that use no index, such as Name, have an empty list and ignore the update.
    for (const QString& identifier : filter->indexIdentifiers) {
        const auto registered = OGManagedSearchIndex::searchIndexForIdentifier(identifier);
        // The sender is compared by address and not used otherwise, so an index that is no longer
        // registered does no harm.
        if (registered && registered.get() == index) {
            performSearch();
            return;
        }
    }
}

// With results showing and the setting on, the list goes back to the new collections and the
// search ends. Otherwise the same text is searched in the new selection.
void OGItemSearchFieldController::selectedCollectionsDidChange()
{
    const bool showingResults = m_itemsArrayController && m_itemsArrayController->isBoundToSearchResults();
    if (UserDefaults::standardUserDefaults().boolForKey(ClearSearchStringWhenSwitchingCollectionsKey)
        && showingResults) {
        relinquishItemsArrayControllerBinding();
        return;
    }
    // The IDs and the count belong to the collections selected before.
    clearTargetObjects();
    performSearch();
}

void OGItemSearchFieldController::contentBindingTargetDidChange()
{
    // Binding to the results is this object's own doing and needs no cleaning up; what follows is
    // for the way back to the collections.
    if (m_itemsArrayController && m_itemsArrayController->isBoundToSearchResults())
        return;
    // An answer arriving after this would bind the list to results again.
    if (m_worker)
        m_worker->cancel();
    m_scheduledSearch->cancel();
    clearTargetObjects();
    // Announced only if there was something to remove, which spares receivers an empty change.
    if (!m_searchResults.isEmpty())
        setResultsAndAnnounce({});
    if (m_searchField && !m_searchField->text().isEmpty()) {
        m_searchField->setText(QString());
        m_searchField->setModified(false);
    }
}

void OGItemSearchFieldController::bindItemsArrayControllerToSearchResults()
{
    if (m_itemsArrayController)
        m_itemsArrayController->setContentBindingTarget(OGItemsArrayController::SearchResultsContentBindingTarget);
}

// The list's change signal leads on to contentBindingTargetDidChange(), which stops the search and
// empties results and field. Callers need not do that themselves.
void OGItemSearchFieldController::relinquishItemsArrayControllerBinding()
{
    if (m_itemsArrayController)
        m_itemsArrayController->setContentBindingTarget(
            OGItemsArrayController::SelectedCollectionsContentBindingTarget);
}
