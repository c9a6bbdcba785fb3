/*
 * Creates the built-in collections from a fixed table in a context of its own, puts them in the
 * coordinator's in-memory store and builds the menu that shows or hides them. Creation waits until
 * the store stack is configured and runs once per coordinator; a change of coordinator drops the
 * context, the menu and the flags, and creation starts again. Hidden state lives twice: in user
 * defaults, which last, and on the collection objects, which are refilled from the defaults at
 * creation.
 */
#include "model/OGBuiltInSmartCollectionManager.h"

#include "model/ModelLogging.h"
#include "model/OGBuiltInSmartCollection.h"
#include "model/OGBuiltInSmartCollectionFetchPlan.h"
#include "model/OGItem.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGModelStoreServices.h"
#include "model/OGRecentItemsFetchPlan.h"
#include "model/OGTrash.h"

#include "foundation/OGLog.h"
#include "platform/core/OGException.h"
#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <exception>

using namespace objectstore;

namespace {
constinit SharedInstance<OGBuiltInSmartCollectionManager> sharedCollectionManager;

// Kept outside the manager, so the query outlives a reset of the shared instance and can be set
// before one exists.
std::function<bool()>& mainWindowIsMainQuery()
{
    static std::function<bool()> query;
    return query;
}

// Fixes the translation context, so the names and descriptions in the table are looked up under
// the manager's name.
QString tr(const char* text)
{
    return QCoreApplication::translate("OGBuiltInSmartCollectionManager", text);
}

// One row of the table of built-in collections, in the order of creation.
struct BuiltInDefinition
{
    QString entityName;
    // Kept untranslated here and passed through tr() at each creation, unlike the description,
    // which is stored translated.
    const char* name;
    QString uuid;
    QString predicateFormat;
    QVariantList predicateArguments;
    std::optional<qint32> sortPriority; // none: the entity's -94
    QString iconName;                   // none: the class icon
    QString description;
    // True for the collections the user can hide; the Library and the Trash have false.
    bool inMenu;
};

// Built on first use and kept for the life of the process. The descriptions are therefore in the
// language in force at that first call.
const QList<BuiltInDefinition>& definitions()
{
    static const QList<BuiltInDefinition> table = [] {
        const QString bsc = OGBuiltInSmartCollection::EntityName;
        // Shared by the rows that select a single kind; each supplies its kind as the one
        // argument.
        const QString kindFormat = QStringLiteral("inTrash == FALSE AND kind == %d");
        QList<BuiltInDefinition> rows;
        rows.append({OGLibrary::EntityName,
                     "Library",
                     OGLibraryUUID,
                     QStringLiteral("inTrash == FALSE"),
                     {},
                     -100,
                     QStringLiteral("LibraryIcon"),
                     tr("The library lists all the items you have stored in Varnoth."),
                     false});
        rows.append(
            {OGTrash::EntityName,
             "Trash",
             OGTrashUUID,
             QStringLiteral("inTrash == TRUE"),
             {},
             100,
             QString(),
             tr("The trash lists all the items pending permanent removal. You can remove items from the trash by "
                "choosing the \"Empty Trash\" command from the Items menu."),
             false});
        rows.append({bsc,
                     "Flagged Items",
                     OGBuiltInSmartCollectionFlaggedItemsUUID,
                     QStringLiteral("flagged == TRUE AND inTrash == FALSE"),
                     {},
                     -95,
                     QStringLiteral("FlaggedItems"),
                     tr("Items which have been flagged."),
                     true});
        // The predicate is the same as the Library's. What sets this collection apart is the sort,
        // the limit and the fetch plan that performCreation() adds for its uuid.
        rows.append({bsc,
                     "Recent Items",
                     OGBuiltInSmartCollectionRecentItemsUUID,
                     QStringLiteral("inTrash == FALSE"),
                     {},
                     -95,
                     QStringLiteral("RecentItems"),
                     tr("Items which have been recently added to or edited in Varnoth."),
                     true});
        rows.append({bsc,
                     "Unsorted Items",
                     OGBuiltInSmartCollectionUnsortedItemsUUID,
                     QStringLiteral("inTrash == FALSE AND hasFolderCollections == FALSE"),
                     {},
                     -95,
                     QStringLiteral("UnsortedItemsSmartCollectionIcon"),
                     tr("Items which have not been added to any custom collection."),
                     true});
        rows.append({bsc,
                     "Untagged Items",
                     OGBuiltInSmartCollectionUntaggedItemsUUID,
                     QStringLiteral("inTrash == FALSE AND hasTags == FALSE"),
                     {},
                     -95,
                     QStringLiteral("UntaggedItemsSmartCollectionIcon"),
                     tr("Items which have not been tagged."),
                     true});
        // The two arguments fill the two placeholders in order, so a further kind needs both
        // another %d and another argument.
        rows.append({bsc,
                     "Archives",
                     OGBuiltInSmartCollectionArchivesUUID,
                     QStringLiteral("inTrash == FALSE AND kind IN {%d, %d}"),
                     {qint32(OGItem::PDFArchiveKind), qint32(OGItem::WebArchiveKind)},
                     -94,
                     QStringLiteral("ArchivesSmartCollectionIcon"),
                     tr("Items which are PDFs or Web Archives."),
                     true});
        rows.append({bsc,
                     "Bookmarks",
                     OGBuiltInSmartCollectionWebBookmarksUUID,
                     kindFormat,
                     {qint32(OGItem::WebBookmarkKind)},
                     -94,
                     QStringLiteral("WebBookmarkIcon"),
                     tr("Items which are Bookmarks."),
                     true});
        rows.append({bsc,
                     "Images",
                     OGBuiltInSmartCollectionImagesUUID,
                     kindFormat,
                     {qint32(OGItem::ImageArchiveKind)},
                     -94,
                     QStringLiteral("ImageArchiveIcon"),
                     tr("Items which are Images."),
                     true});
        rows.append({bsc,
                     "Notes",
                     OGBuiltInSmartCollectionNotesUUID,
                     kindFormat,
                     {qint32(OGItem::NoteKind)},
                     -94,
                     QStringLiteral("NoteIcon"),
                     tr("Items which are Notes."),
                     true});
        rows.append({bsc,
                     "Passwords",
                     OGBuiltInSmartCollectionPasswordsUUID,
                     kindFormat,
                     {qint32(OGItem::PasswordKind)},
                     -94,
                     QStringLiteral("PasswordIcon"),
                     tr("Items which are Passwords."),
                     true});
        rows.append({bsc,
                     "Serial Numbers",
                     OGBuiltInSmartCollectionSerialNumbersUUID,
                     kindFormat,
                     {qint32(OGItem::SerialNumberKind)},
                     -94,
                     QStringLiteral("SerialNumberIcon"),
                     tr("Items which are Serial Numbers."),
                     true});
        return rows;
    }();
    return table;
}

// Used only as the registered default, so it counts until an array of the user's own is stored.
QStringList defaultHiddenUUIDs()
{
    return {OGBuiltInSmartCollectionUnsortedItemsUUID, OGBuiltInSmartCollectionUntaggedItemsUUID,
            OGBuiltInSmartCollectionPasswordsUUID, OGBuiltInSmartCollectionSerialNumbersUUID};
}

// Gives the first in-memory store, or null, which makes performCreation() stop before it inserts
// anything.
PersistentStore* inMemoryStoreOf(const PersistentStoreCoordinator& coordinator)
{
    for (PersistentStore* store : coordinator.stores()) {
        if (store->type() == PersistentStore::InMemoryType)
            return store;
    }
    return nullptr;
}

// Null covers several cases alike: no context or coordinator, an entity the model does not have, a
// failed or empty fetch, and an object of another class. Callers cannot tell an error from an
// absence.
template <typename T> std::shared_ptr<T> fetchFirst(ManagedObjectContext* context, const QString& entityName)
{
    if (!context || !context->coordinator())
        return nullptr;
    FetchRequest request(context->coordinator()->model()->entity(entityName));
    if (!request.entity)
        return nullptr;
    request.fetchLimit = 1;
    auto fetched = context->fetchObjects(request);
    if (!fetched || fetched->isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<T>(fetched->first());
}
} // namespace

OGBuiltInSmartCollectionManager& OGBuiltInSmartCollectionManager::sharedManager()
{
    return *sharedCollectionManager.get(
        [] { return std::unique_ptr<OGBuiltInSmartCollectionManager>(new OGBuiltInSmartCollectionManager()); });
}

void OGBuiltInSmartCollectionManager::resetSharedManager()
{
    sharedCollectionManager.reset();
}

// Queued on the application object, so creation starts once its event loop runs and not inside the
// caller. Without an application object nothing is scheduled.
void OGBuiltInSmartCollectionManager::createBuiltInSmartCollectionsAtLaunch()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [] {
            // No exception crosses the event loop.
            try {
                sharedManager().createBuiltInSmartCollections();
            } catch (const std::exception& exception) {
                OGLog(lcModel(), QStringLiteral("Exception raised while creating the built-in collections: %1"),
                      QString::fromUtf8(exception.what()));
            }
        },
        Qt::QueuedConnection);
}

// The defaults must be registered before performCreation() reads the hidden list; doing it in the
// constructor ensures that order.
OGBuiltInSmartCollectionManager::OGBuiltInSmartCollectionManager()
{
    initializeUserDefaults();
}

OGBuiltInSmartCollectionManager::~OGBuiltInSmartCollectionManager()
{
    dropContext();
}

QSet<QString> OGBuiltInSmartCollectionManager::builtInSmartCollectionUUIDs()
{
    QSet<QString> uuids;
    for (const BuiltInDefinition& row : definitions())
        uuids.insert(row.uuid);
    return uuids;
}

// Ignores case, as the fetch plan table does. An empty result can mean an unknown uuid or a row
// without an icon, such as the Trash; either way the caller falls back to the class icon.
QString OGBuiltInSmartCollectionManager::iconNameForBuiltInSmartCollectionUUID(const QString& uuid)
{
    for (const BuiltInDefinition& row : definitions()) {
        if (row.uuid.compare(uuid, Qt::CaseInsensitive) == 0)
            return row.iconName;
    }
    return {};
}

void OGBuiltInSmartCollectionManager::initializeUserDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Untagged Items joined the hidden ones later: an array kept from before
    // gains it once.
    if (defaults.persistentContains(HiddenSmartCollectionsDefaultsKey)
        && defaults.integerForKey(HiddenSmartCollectionsVersionDefaultsKey) < 1) {
        // For example, a stored array with only Unsorted Items and a version below 1 becomes
        // Unsorted and Untagged at version 1. If the user then shows Untagged Items, the version
        // keeps the next launch from hiding it again.
        QStringList hidden = defaults.stringArrayForKey(HiddenSmartCollectionsDefaultsKey);
        if (!hidden.contains(OGBuiltInSmartCollectionUntaggedItemsUUID))
            hidden.append(OGBuiltInSmartCollectionUntaggedItemsUUID);
        defaults.setObject(HiddenSmartCollectionsDefaultsKey, hidden);
        defaults.setInteger(HiddenSmartCollectionsVersionDefaultsKey, 1);
    }
    defaults.registerDefaults({{HiddenSmartCollectionsDefaultsKey, defaultHiddenUUIDs()}});
}

// Returns false only when there is no shared coordinator; on true, m_context is set and belongs to
// the current one. Callers must run it before they look at m_created, because it may clear that
// flag.
bool OGBuiltInSmartCollectionManager::ensureContext()
{
    const auto coordinator = OGModelStoreServices::sharedCoordinator();
    if (!coordinator)
        return false;
    // A new stack (another library, or a test's) starts from nothing.
    if (m_context && m_context->coordinator() != coordinator)
        dropContext();
    if (!m_context) {
        m_context = std::make_unique<OGManagedObjectContext>(coordinator);
        m_context->setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
        m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), this);
    }
    return true;
}

// The listener goes first, since it was made with a bare pointer to the context. Clearing
// m_created lets the next call create the collections afresh, and clearing the menu drops object
// IDs that belong to the old coordinator.
void OGBuiltInSmartCollectionManager::dropContext()
{
    m_listener.reset();
    m_context.reset();
    m_created = false;
    m_creating = false;
    m_menu.reset();
}

// May be called any number of times: before the stack is ready only one callback is registered,
// and afterwards performCreation() returns early once its work is done.
void OGBuiltInSmartCollectionManager::createBuiltInSmartCollections()
{
    if (OGModelStoreServices::stackConfigured()) {
        performCreation();
        return;
    }
    if (m_waitingForStack)
        return;
    // Set before registering, so that a callback run at once would still leave the flag false at
    // the end.
    m_waitingForStack = true;
    OGModelStoreServices::whenConfigured(
        [this] {
            m_waitingForStack = false;
            performCreation();
        },
        this);
}

// Needs m_context to be set. An entity whose class is not a built-in collection throws, which ends
// the whole creation, as a table row naming such an entity is a programming error.
std::shared_ptr<OGBuiltInSmartCollection>
OGBuiltInSmartCollectionManager::insertCollection(const QString& entityName, const QString& name, const QString& uuid,
                                                  const Predicate& predicate, PersistentStore* store)
{
    auto collection = std::dynamic_pointer_cast<OGBuiltInSmartCollection>(m_context->insertNewObject(entityName));
    if (!collection)
        throw OGException(QStringLiteral("NSInternalInconsistencyException"),
                          QStringLiteral("The entity %1 is not a built-in collection.").arg(entityName));
    collection->setName(name);
    collection->setUuid(uuid);
    collection->setPredicate(predicate);
    // Done before the save, so the object goes to the in-memory store and not to another store of
    // the coordinator.
    m_context->assignObject(collection, store);
    return collection;
}

// Runs from the table to a saved context and a finished menu. The m_creating flag turns away a
// nested call while the rows are being inserted, which would otherwise insert them twice.
void OGBuiltInSmartCollectionManager::performCreation()
{
    if (!ensureContext())
        return;
    if (m_created || m_creating)
        return;
    PersistentStore* memory = inMemoryStoreOf(*m_context->coordinator());
    if (!memory) {
        // Anywhere else they would be written to the library file.
        OGLog(lcModel(),
              QStringLiteral("The library has no in-memory store: the built-in collections are not created."));
        return;
    }
    m_creating = true;
    try {
        QList<std::shared_ptr<OGBuiltInSmartCollection>> menuCollections;
        QList<std::shared_ptr<OGBuiltInSmartCollection>> all;
        for (const BuiltInDefinition& row : definitions()) {
            auto collection =
                insertCollection(row.entityName, tr(row.name), row.uuid,
                                 Predicate::fromFormat(row.predicateFormat, row.predicateArguments), memory);
            collection->setComments(row.description);
            // A row without a priority keeps the one that awakeFromInsert() gave it, -94.
            if (row.sortPriority)
                collection->setSortPriority(*row.sortPriority);
            if (row.uuid == OGBuiltInSmartCollectionRecentItemsUUID) {
                // Sorted by modification date, descending, and cut at 20 items.
                collection->setSortDescriptors(
                    QList<SortDescriptor>{SortDescriptor(QStringLiteral("dateModified"), false)});
                collection->setFetchLimit(20);
                // Registering under the same uuid replaces the earlier plan, so a repeated
                // creation leaves just one.
                OGBuiltInSmartCollectionFetchPlan::setFetchPlan(std::make_shared<OGRecentItemsFetchPlan>(), row.uuid);
            }
            if (row.inMenu)
                menuCollections.append(collection);
            all.append(collection);
        }
        const QStringList hidden =
            UserDefaults::standardUserDefaults().stringArrayForKey(HiddenSmartCollectionsDefaultsKey);
        // Only menu collections get a value. The Library and the Trash keep none, which counts as
        // not hidden.
        for (const auto& collection : std::as_const(menuCollections))
            collection->setHidden(hidden.contains(collection->uuid(), Qt::CaseInsensitive));
        // A failed save is logged and creation carries on, so the menu is still built from the
        // objects in the context.
        if (auto saved = m_context->save(); !saved)
            OGLog(lcModel(),
                  QStringLiteral("Error while saving managed object context for OGBuiltInSmartCollectionManager: %1"),
                  saved.error().debugDescription());
        buildMenu(menuCollections);
    } catch (...) {
        // Without this a single exception would block every later attempt. m_created stays false,
        // so the next call tries again.
        m_creating = false;
        throw;
    }
    m_creating = false;
    m_created = true;
}

// Orders by priority, then by the translated name. In English the -95 group gives Flagged, Recent,
// Unsorted and Untagged Items, and the -94 group follows from Archives to Serial Numbers. The
// result holds names and object IDs, not the collections themselves.
void OGBuiltInSmartCollectionManager::buildMenu(const QList<std::shared_ptr<OGBuiltInSmartCollection>>& collections)
{
    auto sorted = collections;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a->sortPriority() != b->sortPriority())
            return a->sortPriority() < b->sortPriority();
        return a->name().localeAwareCompare(b->name()) < 0;
    });
    QList<MenuItem> menu;
    for (const auto& collection : std::as_const(sorted))
        menu.append({collection->name(), collection->objectID()});
    m_menu = menu;
}

// Asking for the menu also starts creation if it has not happened yet. The result is empty while
// the stack is not configured or after creation could not run.
std::optional<QList<OGBuiltInSmartCollectionManager::MenuItem>> OGBuiltInSmartCollectionManager::smartCollectionsMenu()
{
    createBuiltInSmartCollections();
    // This happens when the coordinator has been replaced but the new stack is not configured yet:
    // creation is only waiting, and the menu still belongs to the old one.
    if (m_context && m_context->coordinator() != OGModelStoreServices::sharedCoordinator())
        return std::nullopt;
    return m_menu;
}

// Looks only among objects already registered in the context, so validating a menu does not fetch.
// An item that is not found there gets the default validation. A check mark means the collection
// is shown, and without a main window query the item stays disabled.
OGBuiltInSmartCollectionManager::MenuItemValidation
OGBuiltInSmartCollectionManager::validateMenuItem(const MenuItem& item)
{
    MenuItemValidation validation;
    if (!m_context)
        return validation;
    auto collection =
        std::dynamic_pointer_cast<OGBuiltInSmartCollection>(m_context->objectRegisteredForID(item.representedObject));
    if (!collection)
        return validation;
    validation.checked = !collection->isHidden();
    const auto& query = mainWindowIsMainQuery();
    validation.enabled = query && query();
    return validation;
}

// Flips the state on the object and then writes it to user defaults, so the next creation restores
// it. Here the object is looked up by existingObjectWithID(), not just among the registered ones.
void OGBuiltInSmartCollectionManager::toggleSmartCollectionHidden(const MenuItem& item)
{
    if (!m_context)
        return;
    auto found = m_context->existingObjectWithID(item.representedObject);
    auto collection = found ? std::dynamic_pointer_cast<OGBuiltInSmartCollection>(*found) : nullptr;
    // The Library and the Trash are never hidden.
    if (!collection || collection->kind() != OGCollection::SmartCollectionKind)
        return;
    const bool hide = !collection->isHidden();
    collection->setHidden(hide);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QStringList hidden = defaults.stringArrayForKey(HiddenSmartCollectionsDefaultsKey);
    // Removes every spelling of the uuid before adding it back, so it appears at most once. With
    // Notes and Passwords hidden, toggling Passwords leaves Notes; toggling it again gives Notes,
    // Passwords.
    hidden.removeIf([&](const QString& uuid) { return uuid.compare(collection->uuid(), Qt::CaseInsensitive) == 0; });
    if (hide)
        hidden.append(collection->uuid());
    defaults.setObject(HiddenSmartCollectionsDefaultsKey, hidden);
    // Marks the stored array as current. Otherwise initializeUserDefaults() would add Untagged
    // Items to it at the next start, even if the user had just chosen to show it.
    defaults.setInteger(HiddenSmartCollectionsVersionDefaultsKey, 1);
    if (auto saved = m_context->save(); !saved)
        OGLog(lcModel(), QStringLiteral("Error while saving after toggling smart collection visibility: %1"),
              saved.error().debugDescription());
}

// Replaces the earlier query; an empty function disables the menu items again.
void OGBuiltInSmartCollectionManager::setMainWindowIsMainQuery(std::function<bool()> query)
{
    mainWindowIsMainQuery() = std::move(query);
}

// Works with any context, not just the manager's own, and does not start creation: until the
// collections have been created the result is null.
std::shared_ptr<OGLibrary> OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(ManagedObjectContext* context)
{
    return fetchFirst<OGLibrary>(context, OGLibrary::EntityName);
}

std::shared_ptr<OGTrash> OGBuiltInSmartCollectionManager::trashInManagedObjectContext(ManagedObjectContext* context)
{
    return fetchFirst<OGTrash>(context, OGTrash::EntityName);
}
