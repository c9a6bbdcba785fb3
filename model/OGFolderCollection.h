#pragma once

#include "model/OGCollection.h"

#include "platform/scripting/ScriptError.h"

#include <QList>

class OGItem;

// The user's manual collection: a stored set of items. An item may sit in
// any number of folder collections; items in the trash may not be added.
class OGFolderCollection : public OGCollection
{
public:
    static inline const QString EntityName = QStringLiteral("FolderCollection");
    // The scripting error of adding an item that is in the trash.
    static constexpr int TrashedItemScriptError = -10006;

    QString entityName() const override { return EntityName; }
    qint32 kind() const override { return FolderCollectionKind; }
    QImage classIconForSize(int size) const override;
    // The folder icon of the platform's icon set at the size asked.
    static QImage folderIconForSize(int size);

    objectstore::ObjectSet items() const override
    {
        noteItemsRead();
        return value(u"items").value<objectstore::ObjectSet>();
    }
    // The items whose folderCollections hold this collection.
    std::optional<objectstore::FetchRequest> itemsFetchRequest() const override;
    // Changes go through the items' side, so that each item's
    // hasFolderCollections follows in the same change.
    void setItems(const objectstore::ObjectSet& items);
    void addItemsObject(const objectstore::ObjectRef& item);
    void removeItemsObject(const objectstore::ObjectRef& item);
    void addItems(const objectstore::ObjectSet& items);
    void removeItems(const objectstore::ObjectSet& items);

    // A duplicate holds the same items.
    bool shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const override;

    // Scripting "add" and "remove": objects (or their IDs) taken as items of
    // this collection's context. Adding fails as a whole, adding nothing,
    // when any of them is in the trash; objects that are not items are
    // refused with the wrong-type error. The error names the object it
    // failed on.
    std::expected<void, scripting::ScriptError> handleAddScriptCommand(const QVariantList& objects);
    std::expected<void, scripting::ScriptError> handleRemoveScriptCommand(const QVariantList& objects);

protected:
    // Takes the collection off its items through their side, so that each
    // item's hasFolderCollections is right before the save, not repaired by it.
    void prepareForDeletion() override;

private:
    std::expected<QList<std::shared_ptr<OGItem>>, scripting::ScriptError>
    evaluatedItems(const QVariantList& objects) const;
};
