#pragma once

#include "model/OGManagedObjectContext.h"
#include "model/OGTag.h"

#include "platform/core/Error.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QObject>
#include <QStringList>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

class OGManagedObjectContextListener;
class QMimeData;

inline const QString OGTagsPboardType = QStringLiteral("OGTagsPboardType");

// The set of all tags, their name rules, creation, lookup by name in any
// context, renaming, merging, deletion, completion of typed names and the
// tags' pasteboard form. Used on the main thread.
class OGTagManager : public QObject
{
    Q_OBJECT

public:
    static inline const QString ErrorDomain = QStringLiteral("OGErrorDomain");
    enum : qint64 { DuplicateTagNameError = 6100, InvalidTagNameError = 6101 };
    enum NormalizingOption : unsigned { ExistingTagName = 1, CollapseWhitespace = 2 };

    static OGTagManager& sharedManager();
    // For tests: destroys the shared manager; the next call makes a new one.
    static void resetSharedManager();

    OGManagedObjectContext* managedObjectContext() const { return m_context.get(); }
    OGManagedObjectContextListener* managedObjectContextListener() const { return m_listener.get(); }
    static QList<objectstore::SortDescriptor> sortDescriptors();
    QString tokenizingCharacters() const { return QStringLiteral(","); }

    // Every tag of the manager's context; nullopt when the fetch failed.
    std::optional<objectstore::ObjectSet> tags();

    // Trims the text and collapses white space runs (CollapseWhitespace),
    // then takes the exact name of an existing tag equal to it ignoring case
    // (ExistingTagName).
    QString tagNameByNormalizingString(const QString& text, unsigned options);
    // The stored form of a tag name, or the 6101 error naming the text as given.
    static std::expected<QString, Error> validatedTagName(const QString& text);
    // The one name test of lookup and creation: equal ignoring case only.
    static bool isSameTagName(const QString& a, const QString& b);

    // Splits typed text at commas. Pieces that are blank once trimmed make no name.
    QStringList tagNamesByTokenizingString(const QString& text);

    // The tag named `name` (ignoring case) as an object of `context`.
    std::shared_ptr<OGTag> tagForName(const QString& name, objectstore::ManagedObjectContext* context);
    // Creates the tags that are missing and saves the manager's context. Any
    // invalid name fails the whole call and leaves nothing of it behind.
    std::expected<void, Error> createTagsForNames(const QStringList& names);

    std::expected<void, Error> canRenameTag(const std::shared_ptr<OGTag>& tag, const QString& newName);
    std::expected<void, Error> renameTag(const std::shared_ptr<OGTag>& tag, const QString& newName);
    // Moves every item of `sources` onto `target` and deletes the sources:
    // what the tags editor offers when a rename meets an existing name.
    std::expected<void, Error> mergeTags(const QList<std::shared_ptr<OGTag>>& sources,
                                         const std::shared_ptr<OGTag>& target);
    // Takes the tag off its items (their hasTags follows) and deletes it.
    std::expected<void, Error> deleteTags(const QList<std::shared_ptr<OGTag>>& tags);

    // Names of the tags starting with `text`, ignoring case, in list order;
    // nullopt for empty text.
    std::optional<QStringList> completionsForSubstring(const QString& text, int* indexOfSelectedItem = nullptr);

    // The tags of the items `items` finds, each with its name and how many
    // of those items carry it, in no order: one grouped count over the
    // item-tag join and one read of the tags' names, so that no item (and no
    // tag) is made. With `everyTag`, the tags none of them carries come too,
    // counting 0. Store rows only, in `context`, so that a worker's context
    // may ask.
    struct TagCount
    {
        objectstore::ManagedObjectID tagID;
        QString name;
        qint64 count = 0;
    };
    static std::expected<QList<TagCount>, Error>
    countTagsOfItems(objectstore::ManagedObjectContext& context, const objectstore::FetchRequest& items, bool everyTag);

    // Every tag of the library with its name and the number of its items
    // (countTagsOfItems over all items), in a context of the calling thread.
    // Columns are in the order of tagIDs, normalised for comparison as a
    // list takes them ("name", "items.@count").
    struct TagItemCounts
    {
        QList<objectstore::ManagedObjectID> tagIDs;
        QHash<QString, std::vector<QVariant>> columns;
    };
    static std::expected<TagItemCounts, Error>
    itemCountsOfTags(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);

    // The caller declares the type first (mimeData->setData(OGTagsPboardType, {})).
    bool writeTags(const QList<std::shared_ptr<OGTag>>& tags, QMimeData* mimeData) const;
    std::optional<QList<std::shared_ptr<OGTag>>> tagsFromPasteboard(const QMimeData* mimeData,
                                                                    objectstore::ManagedObjectContext* context) const;

signals:
    void tagsChanged();

private:
    OGTagManager();
    ~OGTagManager() override;
    friend struct std::default_delete<OGTagManager>;

    void invalidateTags();
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    std::unique_ptr<OGManagedObjectContext> newContext() const;
    std::expected<void, Error> saveFreshContext(OGManagedObjectContext& context) const;

    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    std::optional<objectstore::ObjectSet> m_tags;
    NotificationCenter::Token m_willMergeDeletedObservation;
};
