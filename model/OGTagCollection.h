#pragma once

#include "model/OGCollection.h"

#include "platform/core/Error.h"
#include "platform/core/NotificationCenter.h"

#include <QMetaObject>
#include <QStringList>
#include <expected>
#include <optional>

// A live collection defined by tags: every item outside the trash that
// carries all of its tags, or any of them. Nothing is stored per item; the
// set is computed from the tags' own item sets when first asked, kept, and
// dropped or trimmed when the context reports a change that can affect it,
// so that items gaining and losing tags never cost a fetch of all items.
class OGTagCollection : public OGCollection
{
public:
    static inline const QString EntityName = QStringLiteral("TagCollection");
    static inline const QString OperationNotSupportedForKeyException =
        QStringLiteral("NSOperationNotSupportedForKeyException");

    enum TagCollectionBehavior : qint32 { AllTagsBehavior = 1, AnyTagBehavior = 2 };
    // Scripting's four-character codes of the behaviours, 'TgAl' and 'TgAn'.
    static constexpr quint32 AllTagsScriptCode = 0x5467416c;
    static constexpr quint32 AnyTagScriptCode = 0x5467416e;

    OGTagCollection();
    ~OGTagCollection() override;

    QString entityName() const override { return EntityName; }
    // Scripts reach the collection's items (and a tag collection's tags) as elements.
    std::shared_ptr<OGManagedScriptContainerDescription> scriptContainerDescription() const override;
    qint32 kind() const override { return TagCollectionKind; }
    QImage classIconForSize(int size) const override;
    static QImage tagCollectionIconForSize(int size);

    // A missing value reads as all tags.
    qint32 tagCollectionBehavior() const;
    void setTagCollectionBehavior(qint32 behavior) { setValue(u"tagCollectionBehavior", behavior); }

    objectstore::ObjectSet tags() const { return value(u"tags").value<objectstore::ObjectSet>(); }
    void setTags(const objectstore::ObjectSet& tags) { setValue(u"tags", QVariant::fromValue(tags)); }
    void addTagsObject(const objectstore::ObjectRef& tag);
    void removeTagsObject(const objectstore::ObjectRef& tag);
    void addTags(const objectstore::ObjectSet& tags);
    void removeTags(const objectstore::ObjectSet& tags);

    // The tags' names in list order (case ignored, numbers by value); cached
    // until a tag is added, removed or renamed.
    QStringList tagNames() const;
    // Creates the missing tags through the tag manager; on failure nothing
    // changes and the error says why.
    std::expected<void, Error> setTagNames(const QStringList& names);
    void invalidateTagNames();

    // Computed when first asked and kept until a change can affect it.
    // Without tags the set is empty.
    objectstore::ObjectSet items() const override;
    bool hasItemCache() const { return m_items.has_value(); }
    // The same set as a query: items outside the trash with every tag (or
    // any); nothing without tags.
    std::optional<objectstore::FetchRequest> itemsFetchRequest() const override;

    bool shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const override;

    // Scripting.
    quint32 scriptingTagCollectionBehavior() const;
    // Raises NSOperationNotSupportedForKeyException for any other code, changing nothing.
    void setScriptingTagCollectionBehavior(quint32 code);
    // Tags (objects or IDs) taken as tags of the collection's context.
    void handleAddScriptCommand(const QVariantList& tags);
    void handleRemoveScriptCommand(const QVariantList& tags);
    // By name: adding creates missing tags, removing never does.
    void handleAddTagsScriptCommand(const QStringList& names);
    void handleRemoveTagsScriptCommand(const QStringList& names);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;
    objectstore::Value valueForUndefinedKey(QStringView key) const override;

private:
    void startObserving() const;
    void stopObserving() const;
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void contextWillMergeDeletedObjects(const objectstore::ObjectSet& deleted);
    // taggedItems: the items carrying any of the tags, made on first need.
    bool affectsItems(const objectstore::ObjectRef& object, const objectstore::ObjectSet& collectionTags,
                      std::optional<objectstore::ObjectSet>& taggedItems) const;
    // Drops the item cache between change notices of "items".
    void refresh();
    objectstore::ObjectSet computeItems() const;
    objectstore::ObjectSet tagsInContext(const QVariantList& tags) const;
    // The tags of the names in this context; creating the missing ones first
    // when asked (the error of that, logged, when it fails).
    std::expected<objectstore::ObjectSet, Error> tagsNamed(const QStringList& names, bool create) const;

    mutable std::optional<objectstore::ObjectSet> m_items;
    // What the cached set was computed from: an edit of the collection's own
    // tags or behaviour is seen at the next read, before the context tells.
    mutable objectstore::ObjectSet m_itemsTags;
    mutable qint32 m_itemsBehavior = 0;
    mutable std::optional<QStringList> m_tagNames;
    mutable QMetaObject::Connection m_changeConnection;
    mutable NotificationCenter::Token m_willMergeDeletedObservation;
    mutable bool m_observing = false;
};
