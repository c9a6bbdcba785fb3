#pragma once

#include "model/OGSmartCollection.h"

// A collection every library has without storing it: the Library, the Trash
// and the ten built-in smart collections. They live in the coordinator's
// in-memory store (made again at every launch), are never edited by the
// user and never travel through sync. Hiding one from the collections list
// is kept in user defaults, and copied to `hidden` at launch.
class OGBuiltInSmartCollection : public OGSmartCollection
{
public:
    static inline const QString EntityName = QStringLiteral("BuiltInSmartCollection");
    static constexpr qint32 DefaultSortPriority = -94;

    QString entityName() const override { return EntityName; }
    bool isBuiltIn() const override { return true; }

    // A missing value counts as NO.
    bool isHidden() const override { return value(u"hidden").toBool(); }
    void setHidden(bool hidden) { setValue(u"hidden", hidden); }
    // A missing value counts as -94.
    qint32 sortPriority() const override;
    void setSortPriority(qint32 priority) { setValue(u"sortPriority", priority); }

    bool canEditName() const override { return false; }
    bool canEditComments() const override { return false; }
    bool canEditIcon() const override { return false; }
    bool canEditPredicate() const override { return false; }

    // The collection's own image, named after its uuid; the class icon for others.
    QImage classIconForSize(int size) const override;

    // A fetch plan registered for the collection's uuid answers instead of the query.
    std::expected<QList<objectstore::ObjectRef>, Error>
    fetchWithRequest(const objectstore::FetchRequest& request) override;

    // With a fetch plan, the stored request is what the plan refines, and
    // the plan answers counts and membership.
    bool itemsFetchRequestIsExact() const override;
    std::expected<qint64, Error> countOfItems() const override;
    std::expected<bool, Error> containsItemWithID(const objectstore::ManagedObjectID& itemID) const override;

    // Built-in collections are made again by every launch on every machine.
    std::optional<bool> doNotSynchronize() const override { return true; }

protected:
    void awakeFromInsert() override;
};
