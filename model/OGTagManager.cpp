/*
 * Looks tags up by name in one shared set and carries out the edits that have to keep those names
 * unique. The set is fetched once into the manager's own context, dropped when tags are inserted
 * or deleted there, and trimmed when deletions are about to be merged in. New tags are inserted
 * and saved in that same context, while renames, merges and deletions run in a fresh one whose
 * save is merged back, so an edit that fails midway leaves the shared context alone. Callers
 * working in another context receive their own object for a tag through its object ID.
 */
#include "model/OGTagManager.h"

#include "model/ModelLogging.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGModelStoreServices.h"

#include "foundation/OGLog.h"
#include "foundation/StringExtensions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SharedInstance.h"
#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/DestinationCounts.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

using namespace objectstore;

namespace {
// Initialised at compile time, so it does not depend on the order of static initialisers; the
// manager itself is made by the first sharedManager() call.
constinit SharedInstance<OGTagManager> sharedTagManager;

// Empty text counts as blank too, since the test holds for no characters at all.
bool isBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}
} // namespace

OGTagManager& OGTagManager::sharedManager()
{
    return *sharedTagManager.get([] { return std::unique_ptr<OGTagManager>(new OGTagManager()); });
}

void OGTagManager::resetSharedManager()
{
    // The next sharedManager() builds a new manager, whose context uses the coordinator that is
    // shared at that moment. References taken before the reset must not be used after it.
    sharedTagManager.reset();
}

OGTagManager::OGTagManager() : m_context(newContext())
{
    connect(m_context.get(), &ManagedObjectContext::objectsDidChange, this, &OGTagManager::contextObjectsDidChange);
    m_willMergeDeletedObservation = NotificationCenter::defaultCenter().addObserver(
        OGManagedObjectContextWillMergeDeletedObjectsNotification, m_context.get(), [this](const Notification& note) {
            if (!m_tags)
                return;
            const auto deleted = note.userInfo.value(ManagedObjectContext::DeletedObjectsKey).value<ObjectSet>();
            // Deletions that touch no tag end here, so receivers are not told of a change that did
            // not happen.
            if (!m_tags->intersects(deleted))
                return;
            // Trimmed before the signal, so a receiver that calls tags() no longer meets the
            // deleted ones.
            m_tags->subtract(deleted);
            emit tagsChanged();
        });
    // Tags typed into a field are saved at once, so that every other context
    // finds them by name straight away.
    OGModelStoreServices::whenConfigured(
        [this] {
            // The check keeps an existing listener if this callback runs again.
            if (!m_listener) {
                m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), this);
                m_listener->setAutosaveBehavior(1);
            }
        },
        this);
}

OGTagManager::~OGTagManager()
{
    // The observation's handler captures this, and the listener was given the context's raw
    // pointer, so both are released before the members they use are destroyed.
    m_willMergeDeletedObservation.reset();
    m_listener.reset();
}

// Uses no member of the manager, which lets the constructor call it to initialise m_context. The
// same merge policy goes to the lasting context and to the fresh one made for each edit.
std::unique_ptr<OGManagedObjectContext> OGTagManager::newContext() const
{
    auto context = std::make_unique<OGManagedObjectContext>(OGModelStoreServices::sharedCoordinator());
    context->setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
    return context;
}

QList<SortDescriptor> OGTagManager::sortDescriptors()
{
    // Numbers inside names compare by value, so "Tag 2" comes before "Tag 10".
    return {SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)};
}

// Nothing is returned when there is no coordinator or the fetch fails, and neither outcome is
// kept, so the next call tries again. A library without tags gives an empty set instead, which is
// kept. Callers get a copy and can loop over it even if the kept set is dropped meanwhile.
std::optional<ObjectSet> OGTagManager::tags()
{
    if (!m_tags) {
        if (!m_context->coordinator())
            return std::nullopt;
        auto fetched =
            m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(OGTag::EntityName)));
        if (!fetched) {
            OGLog(lcModel(), QStringLiteral("Error while fetching tags %1").arg(fetched.error().debugDescription()));
            return std::nullopt;
        }
        m_tags = ObjectSet(fetched->begin(), fetched->end());
    }
    return m_tags;
}

void OGTagManager::invalidateTags()
{
    if (!m_tags)
        return;
    // Dropped before the signal, so a receiver that asks for the tags at once causes a new fetch.
    m_tags.reset();
    emit tagsChanged();
}

void OGTagManager::contextObjectsDidChange(const ChangeSet& changes)
{
    if (!m_tags)
        return;
    auto isTag = [](const ObjectRef& object) {
        return object && object->entity() && object->entity()->name() == OGTag::EntityName;
    };
    // Updates are ignored on purpose: a rename changes no membership, and lookups read each name
    // from the tag object itself.
    if (std::any_of(changes.inserted.begin(), changes.inserted.end(), isTag)
        || std::any_of(changes.deleted.begin(), changes.deleted.end(), isTag))
        invalidateTags();
}

bool OGTagManager::isSameTagName(const QString& a, const QString& b)
{
    return isCaseInsensitiveEqualToString(a, b);
}

// Collapsing comes first because the search for an existing tag compares the collapsed text. With
// both options and a tag named "Big cat", the text " big   CAT " yields "Big cat"; without
// ExistingTagName it yields "big CAT". If the tags cannot be fetched, the text comes back without
// the search.
QString OGTagManager::tagNameByNormalizingString(const QString& text, unsigned options)
{
    QString result = text;
    if ((options & CollapseWhitespace)
        && std::any_of(result.begin(), result.end(), [](QChar c) { return c.isSpace(); }))
        result = stringByCollapsingWhitespaceRunsWithOptions(result, CollapseWhitespaceTrimEnds);
    if (options & ExistingTagName) {
        if (const auto all = tags()) {
            for (const auto& tag : *all) {
                const QString name = tag->value(u"name").toString();
                if (isSameTagName(name, result))
                    return name;
            }
        }
    }
    return result;
}

std::expected<QString, Error> OGTagManager::validatedTagName(const QString& text)
{
    // Rejects empty names and names with a comma before any white space is touched.
    if (auto valid = OGTag::isValidTagName(text); !valid)
        return std::unexpected(valid.error());
    QString normalized = text;
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        normalized = stringByCollapsingWhitespaceRunsWithOptions(text, CollapseWhitespaceTrimEnds);
    // A name of white space alone is empty once trimmed: as invalid as an empty one.
    if (normalized.isEmpty()) {
        // Validating the empty name supplies the usual domain and code, while the description
        // quotes the text as it was typed, since quoting the trimmed form would show nothing. This
        // relies on isValidTagName() refusing an empty name.
        auto invalid = OGTag::isValidTagName(normalized).error();
        return std::unexpected(
            Error::withDescription(invalid.domain(), invalid.code(),
                                   QCoreApplication::translate("OGTag", "\"%1\" is not a valid tag name.").arg(text)));
    }
    return normalized;
}

// Splits at commas, the one character a name cannot hold, and gives each piece the spelling of an
// existing tag where there is one. "red, big  cat,," gives "red" and "big cat" when no such tags
// exist. Repeated names are kept, in the order typed.
QStringList OGTagManager::tagNamesByTokenizingString(const QString& text)
{
    QStringList names;
    if (text.isEmpty())
        return names;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        // A blank piece ("a, ,b") would become an empty name that no tag can take.
        if (piece.isEmpty() || isBlank(piece))
            continue;
        names.append(tagNameByNormalizingString(piece, ExistingTagName | CollapseWhitespace));
    }
    return names;
}

// Searches the manager's set, then hands out the match as an object of the caller's context. The
// result is null without a context, when the tags cannot be fetched, or when no name matches.
std::shared_ptr<OGTag> OGTagManager::tagForName(const QString& name, ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    const auto all = tags();
    if (!all)
        return nullptr;
    // Collapsed in the same way as saved names, so stray spaces in the request do not hide a
    // match. The loop below does the search that ExistingTagName would do.
    const QString wanted = tagNameByNormalizingString(name, CollapseWhitespace);
    for (const auto& tag : *all) {
        if (!isSameTagName(tag->value(u"name").toString(), wanted))
            continue;
        // The set's objects already belong to this context, so no lookup by ID is needed.
        if (context == m_context.get())
            return std::dynamic_pointer_cast<OGTag>(tag);
        return std::dynamic_pointer_cast<OGTag>(context->objectWithID(tag->objectID()));
    }
    return nullptr;
}

std::expected<void, Error> OGTagManager::createTagsForNames(const QStringList& names)
{
    if (!m_context->coordinator())
        return std::unexpected(
            Error::withDescription(ErrorDomain, InvalidTagNameError, QStringLiteral("No library is open.")));
    // Every name is checked before anything is inserted, so that a bad name
    // leaves no unsaveable tag behind to fail every later save of this context.
    QStringList wanted;
    for (const QString& name : names) {
        auto checked = validatedTagName(name);
        if (!checked)
            return std::unexpected(checked.error());
        wanted.append(*checked);
    }
    const auto all = tags();
    if (!all) {
        OGLog(lcModel(), QStringLiteral("Error while fetching tag by name: %1").arg(QStringLiteral("fetch failed")));
        return std::unexpected(
            Error::withDescription(ErrorDomain, InvalidTagNameError, QStringLiteral("Tags could not be fetched.")));
    }
    // Grows with every insertion below, so asking for "Red" and "red" together creates only the
    // first.
    QList<ObjectRef> known(all->begin(), all->end());
    // Kept apart from the known tags, so that a failed save removes just what this call added.
    QList<ObjectRef> inserted;
    for (const QString& name : wanted) {
        const bool exists = std::any_of(known.begin(), known.end(), [&](const ObjectRef& tag) {
            return isSameTagName(tag->value(u"name").toString(), name);
        });
        if (exists)
            continue;
        auto tag = m_context->insertNewObject(OGTag::EntityName);
        tag->setValue(u"name", name);
        known.append(tag);
        inserted.append(tag);
    }
    // Any pending change of the context is saved here, even when every name already existed.
    if (m_context->hasChanges()) {
        if (auto saved = m_context->save(); !saved) {
            OGLog(lcModel(),
                  QStringLiteral("Error during save after tag creation: %1").arg(saved.error().debugDescription()));
            // Left in place, the unsaved tags would be tried again by every later save of this
            // long-lived context.
            for (const auto& tag : inserted)
                m_context->deleteObject(tag);
            // Lets the context work through the deletions now, before the error is returned.
            m_context->processPendingChanges();
            return std::unexpected(saved.error());
        }
    }
    return {};
}

std::expected<void, Error> OGTagManager::canRenameTag(const std::shared_ptr<OGTag>& tag, const QString& newName)
{
    if (!tag)
        return std::unexpected(Error(QStringLiteral("NSOSStatusErrorDomain"), -50));
    auto checked = validatedTagName(newName);
    // The checked form, trimmed and collapsed, is what gets compared below, so extra spaces cannot
    // slip a duplicate past.
    if (!checked)
        return std::unexpected(checked.error());
    const auto all = tags();
    // Without the list of tags a duplicate cannot be ruled out, so the rename is refused.
    if (!all)
        return std::unexpected(
            Error::withDescription(ErrorDomain, DuplicateTagNameError, QStringLiteral("Tags could not be fetched.")));
    for (const auto& other : *all) {
        // Compared by ID because the given tag may be another context's object. Skipping the tag
        // itself allows a change of case alone, such as "red" to "Red".
        if (other->objectID() == tag->objectID())
            continue;
        if (isSameTagName(other->value(u"name").toString(), *checked))
            return std::unexpected(Error::withDescription(
                ErrorDomain, DuplicateTagNameError,
                QCoreApplication::translate("OGTagManager", "A tag named \"%1\" already exists.").arg(*checked)));
    }
    return {};
}

std::expected<void, Error> OGTagManager::saveFreshContext(OGManagedObjectContext& context) const
{
    SaveNotificationRef note;
    // The handler writes to a local variable by reference, so the connection must end before this
    // function returns; it lasts just for the save.
    auto connection =
        connect(&context, &ManagedObjectContext::didSave, [&note](const SaveNotificationRef& saved) { note = saved; });
    auto saved = context.save();
    disconnect(connection);
    if (!saved)
        return std::unexpected(saved.error());
    // Without a listener (the stack not configured yet) nothing merges the
    // save into the manager's context: do it here, so the next lookup sees it.
    if (note && !m_listener)
        m_context->mergeChanges(*note);
    return {};
}

std::expected<void, Error> OGTagManager::renameTag(const std::shared_ptr<OGTag>& tag, const QString& newName)
{
    // This also turns away a null tag, which is dereferenced below.
    if (auto allowed = canRenameTag(tag, newName); !allowed)
        return allowed;
    // The tag is edited as a separate object in a context of its own, so a failed save leaves the
    // caller's object and the manager's context as they were.
    auto context = newContext();
    auto local = context->existingObjectWithID(tag->objectID());
    if (!local)
        return std::unexpected(local.error());
    (*local)->setValue(u"name", newName);
    return saveFreshContext(*context);
}

// Moves the items of every source to the target and deletes the sources, all in a single save:
// merging a source with items {1,2} into a target with {2,3} leaves the target with {1,2,3}. An
// early return throws the fresh context away, so no partial merge is stored.
std::expected<void, Error> OGTagManager::mergeTags(const QList<std::shared_ptr<OGTag>>& sources,
                                                   const std::shared_ptr<OGTag>& target)
{
    if (!target)
        return std::unexpected(Error(QStringLiteral("NSOSStatusErrorDomain"), -50));
    auto context = newContext();
    auto localTarget = context->existingObjectWithID(target->objectID());
    if (!localTarget)
        return std::unexpected(localTarget.error());
    for (const auto& source : sources) {
        // The target may be among the sources; without this test it would be deleted along with
        // them.
        if (!source || source->objectID() == target->objectID())
            continue;
        auto localSource = context->existingObjectWithID(source->objectID());
        // A source that cannot be found stops the whole merge, whereas deleteTags() passes over
        // such a tag.
        if (!localSource)
            return std::unexpected(localSource.error());
        // The loop runs over a copy of the item set, so taking the tag off each item does not
        // disturb it.
        for (const auto& object : (*localSource)->value(u"items").value<ObjectSet>()) {
            if (auto item = std::dynamic_pointer_cast<OGItem>(object)) {
                item->removeTagsObject(*localSource);
                item->addTagsObject(*localTarget);
            }
        }
        context->deleteObject(*localSource);
    }
    return saveFreshContext(*context);
}

std::expected<void, Error> OGTagManager::deleteTags(const QList<std::shared_ptr<OGTag>>& doomed)
{
    auto context = newContext();
    for (const auto& tag : doomed) {
        if (!tag)
            continue;
        auto local = context->existingObjectWithID(tag->objectID());
        // A tag that is already gone needs no deleting, so the rest go ahead.
        if (!local)
            continue;
        // Through the item's own setter, so its hasTags follows.
        for (const auto& object : (*local)->value(u"items").value<ObjectSet>())
            if (auto item = std::dynamic_pointer_cast<OGItem>(object))
                item->removeTagsObject(*local);
        context->deleteObject(*local);
    }
    return saveFreshContext(*context);
}

std::optional<QStringList> OGTagManager::completionsForSubstring(const QString& text, int* indexOfSelectedItem)
{
    // Empty text gives no list at all, while text that matches nothing gives an empty list. The
    // selected index is written only in the second case.
    if (text.isEmpty())
        return std::nullopt;
    if (indexOfSelectedItem)
        *indexOfSelectedItem = 0;
    QStringList names;
    if (const auto all = tags()) {
        for (const auto& tag : *all) {
            const QString name = tag->value(u"name").toString();
            if (hasCaseInsensitivePrefix(name, text))
                names.append(name);
        }
    }
    // The set has no order of its own, so the matches are sorted for display: "bl" could give
    // "black", then "Blue".
    std::sort(names.begin(), names.end(), localizedCaseInsensitiveNumericLessThan);
    return names;
}

// Counts per tag ID first, then fetches the names and joins the two by ID. For one item tagged red
// and another tagged red and blue, the result is red 2 and blue 1; a green tag that no item
// carries appears, with 0, only when everyTag is set.
std::expected<QList<OGTagManager::TagCount>, Error>
OGTagManager::countTagsOfItems(ManagedObjectContext& context, const FetchRequest& items, bool everyTag)
{
    auto counts = countDestinations(context, items, QStringLiteral("tags"));
    if (!counts)
        return std::unexpected(counts.error());
    QList<TagCount> result;
    // No tag is in use and unused ones are not wanted, so the name fetch can be skipped.
    if (counts->isEmpty() && !everyTag)
        return result;
    FetchRequest names(context.coordinator()->model()->entity(OGTag::EntityName));
    if (!everyTag) {
        QVariantList ids;
        ids.reserve(counts->size());
        for (auto it = counts->cbegin(); it != counts->cend(); ++it)
            ids.append(QVariant::fromValue(it.key()));
        names.predicate = Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(ids)});
    }
    // The name is the only property asked for, which is why each row's first value is read as the
    // name below.
    names.propertiesToFetch = {QStringLiteral("name")};
    auto named = context.fetchObjectIDsWithValues(names);
    if (!named)
        return std::unexpected(named.error());
    result.reserve(named->size());
    for (const ObjectIDWithValues& row : std::as_const(*named))
        result.append({row.id, row.values.value(0).toString(), counts->value(row.id)});
    return result;
}

std::expected<OGTagManager::TagItemCounts, Error>
OGTagManager::itemCountsOfTags(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    if (!coordinator)
        return std::unexpected(
            Error::withDescription(ErrorDomain, InvalidTagNameError, QStringLiteral("No library is open.")));
    // A context of its own on the given coordinator, so the manager's context and its kept tags
    // play no part.
    ManagedObjectContext context(coordinator);
    // The item request carries no condition, so items in the trash are counted as well, and tags
    // without items get a row.
    auto tags = countTagsOfItems(context, FetchRequest(coordinator->model()->entity(u"Item")), true);
    if (!tags)
        return std::unexpected(tags.error());
    TagItemCounts result;
    auto& names = result.columns[QStringLiteral("name")];
    auto& counts = result.columns[QStringLiteral("items.@count")];
    result.tagIDs.reserve(tags->size());
    names.reserve(size_t(tags->size()));
    counts.reserve(size_t(tags->size()));
    // The ID and both columns are filled in step: entry i of each describes the same tag.
    for (const TagCount& tag : std::as_const(*tags)) {
        result.tagIDs.append(tag.tagID);
        names.push_back(Comparison::normalised(tag.name));
        counts.push_back(Comparison::normalised(tag.count));
    }
    return result;
}

bool OGTagManager::writeTags(const QList<std::shared_ptr<OGTag>>& tags, QMimeData* mimeData) const
{
    // Data is written only where the tag format has already been announced on the object;
    // otherwise the answer is false and nothing is set.
    if (!mimeData || !mimeData->hasFormat(OGTagsPboardType))
        return false;
    QVariantList uris;
    for (const auto& tag : tags)
        if (tag)
            uris.append(tag->objectID().uri().toString());
    // Tags travel as the URIs of their object IDs, which tagsFromPasteboard() resolves again in
    // the receiving context.
    auto data = PropertyList::toData(uris, PropertyList::Format::XML);
    if (!data)
        return false;
    mimeData->setData(OGTagsPboardType, *data);
    return true;
}

std::optional<QList<std::shared_ptr<OGTag>>> OGTagManager::tagsFromPasteboard(const QMimeData* mimeData,
                                                                              ManagedObjectContext* context) const
{
    if (!mimeData || !context || !mimeData->hasFormat(OGTagsPboardType) || !context->coordinator())
        return std::nullopt;
    auto list = PropertyList::fromData(mimeData->data(OGTagsPboardType));
    // Anything but a list is treated as unreadable and gives no result, unlike a readable list in
    // which no tag is found.
    if (!list || list->metaType() != QMetaType::fromType<QVariantList>())
        return std::nullopt;
    QList<std::shared_ptr<OGTag>> found;
    for (const QVariant& entry : list->toList()) {
        const auto id = context->coordinator()->objectIDForURI(QUrl(entry.toString()));
        // Entries that the coordinator does not recognise, whose object no longer exists, or that
        // are not tags are passed over, and the remaining ones keep their order.
        if (!id)
            continue;
        auto object = context->existingObjectWithID(*id);
        if (auto tag = object ? std::dynamic_pointer_cast<OGTag>(*object) : nullptr)
            found.append(tag);
    }
    return found;
}
