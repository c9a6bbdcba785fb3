#pragma once

#include "model/OGSyncableManagedObject.h"

#include "platform/core/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QImage>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// What every entry of the collections list shares: name, comments, the
// user's custom icon, whether the Drop Dock offers it, its kind and sort
// priority, its items and its link "x-varnoth-collection://<uuid>".
// Folder, tag, smart and the built-in collections derive from it.
//
// The Drop Dock choice is not stored with the collection: it lives in the
// user default "OGDropDockHiddenCollections" (the uuids the Drop Dock leaves
// out), so that it never travels to other machines through sync.
class OGCollection : public OGSyncableManagedObject
{
public:
    static inline const QString EntityName = QStringLiteral("Collection");
    static inline const QString DropDockHiddenCollectionsKey = QStringLiteral("OGDropDockHiddenCollections");
    static inline const QString URIScheme = QStringLiteral("x-varnoth-collection");

    // Kinds travel to sync and to scripting: keep the numbers.
    enum Kind : qint32 {
        LibraryKind = 2,
        TrashKind = 3,
        FolderCollectionKind = 4,
        SmartCollectionKind = 5,
        TagCollectionKind = 6,
    };

    enum IconSize : int { SmallIconSize = 0, LargeIconSize = 1 };
    // Points of each icon size; other sizes have no icon.
    static QSize pixelSizeForIconSize(int size);
    static constexpr int MaximumCustomIconDimension = 256;

    // Scripting error numbers the setters below answer.
    enum ScriptError : int { NoScriptError = 0, WrongTypeScriptError = -1703, NotEditableScriptError = -1708 };

    QString entityName() const override { return EntityName; }
    // Scripts reach the collection's items (and a tag collection's tags) as elements.
    std::shared_ptr<OGManagedScriptContainerDescription> scriptContainerDescription() const override;

    // The collection's kind; OGCollection itself has none.
    virtual qint32 kind() const;
    virtual bool isBuiltIn() const { return false; }
    virtual bool isHidden() const { return false; }
    // Smaller first in the collections list.
    virtual qint32 sortPriority() const { return defaultSortPriorityForKind(kind()); }
    static qint32 defaultSortPriorityForKind(qint32 kind);
    // Orders by sortPriority, then by name ignoring case; for lists of collections.
    static bool sortsBefore(const OGCollection& a, const OGCollection& b);

    QString name() const { return value(u"name").toString(); }
    void setName(const QString& name) { setValue(u"name", name); }
    QString comments() const { return value(u"comments").toString(); }
    void setComments(const QString& comments) { setValue(u"comments", comments); }
    void setUuid(const QString& uuid) override;

    // Editing permissions; built-in collections refuse what they must.
    virtual bool canEditName() const { return true; }
    virtual bool canEditComments() const { return true; }
    virtual bool canEditIcon() const { return true; }
    virtual bool canEditAppearsInDropDock() const { return true; }
    virtual bool canAppearInDropDock() const { return true; }

    // Drop Dock visibility. Reading takes the user default once and keeps it
    // with the object; setting changes only the object until it is saved,
    // so a change that is discarded never reaches the user default.
    bool appearsInDropDock() const;
    void setAppearsInDropDock(bool appears);
    static void initializeAppearsInDropDockUserDefaults();
    static bool collectionAppearsInDropDock(const OGCollection& collection);
    static void setCollectionAppearsInDropDock(const OGCollection& collection, bool appears);
    // The uuids of the collections the Drop Dock leaves out by default: every
    // built-in one except the Library and Flagged Items.
    static QStringList defaultDropDockHiddenCollectionUUIDs();

    // Icons: the custom icon when there is one, else the class's icon.
    QImage icon() const { return iconForSize(LargeIconSize); }
    virtual QImage iconForSize(int size) const;
    // The class's own icon for a size; null for sizes without one.
    virtual QImage classIconForSize(int size) const;
    QImage customIconForSize(int size) const;
    QImage customIcon() const;
    // Larger than 256 points either way is scaled to fit 256 by 256 (keeping
    // its proportions); stored as PNG data. A null image clears the icon.
    void setCustomIcon(const QImage& image);
    // Valid when the collection may edit its icon, is built in, or the value is empty.
    std::expected<void, Error> validateCustomIcon(const QVariant& value) const;

    // Application images by name ("LibraryIcon", "TagCollectionIcon_small"...).
    // The user interface installs the real images; without them each name
    // gets a plain placeholder of the asked size, so that icons are never empty.
    using NamedImageProvider = std::function<QImage(const QString& name, const QSize& size)>;
    static void setNamedImageProvider(NamedImageProvider provider);
    // `provided` tells whether the provider drew it: a placeholder is not
    // worth keeping, the real image may come on the next call.
    static QImage namedImage(const QString& name, const QSize& size, bool* provided = nullptr);
    // Changes with every new provider: images kept from an earlier one are stale.
    static quint64 namedImageGeneration();
    // The named image for a class icon (`smallName` for the small size), made
    // once per size and provider: the lists ask for it on every repaint. A
    // placeholder is not kept, so the real image comes once it is provided.
    static QImage keptNamedImage(const QString& name, const QString& smallName, int size);

    // Each kind defines its items.
    virtual objectstore::ObjectSet items() const;
    // How many times any collection's items() was asked, process-wide: lists
    // of many items must ask the stores instead (itemsFetchRequest), and
    // tests hold them to it with this number.
    static quint64 itemsReadCount();

    // The items as a query over the Item entity, with the kind's sort and
    // fetch limit: what a list of many items, a count or a membership test
    // asks the stores instead of loading every item. nullopt when the
    // collection has no library to ask.
    virtual std::optional<objectstore::FetchRequest> itemsFetchRequest() const { return std::nullopt; }
    // Whether the request's answer is items() itself. A built-in collection
    // whose items come from a fetch plan answers false: its request is the
    // stored query the plan refines.
    virtual bool itemsFetchRequestIsExact() const { return true; }
    // How many items, counted by the stores (unsaved changes of the
    // collection's context included, as items() sees them); no item is loaded.
    virtual std::expected<qint64, Error> countOfItems() const;
    // Whether the item is one of the items, asked of the stores the same way.
    virtual std::expected<bool, Error> containsItemWithID(const objectstore::ManagedObjectID& itemID) const;
    // countOfItems(), or the size of items() when the stores cannot answer.
    qsizetype itemCount() const;

    // "x-varnoth-collection://<uuid>". QUrl lower-cases the host, so the
    // exact text is URIString(); resolve links with uuids compared ignoring case.
    QUrl URIRepresentation() const;
    QString URIString() const;
    static QString uuidFromURIString(const QString& link);

    // Scripting: setters answer NotEditableScriptError when the matching
    // permission refuses, and change nothing then.
    QString scriptingName() const { return name(); }
    int setScriptingName(const QString& name);
    QString scriptingComments() const { return comments(); }
    int setScriptingComments(const QString& comments);
    QByteArray scriptingIconTIFFRepresentation() const;
    // Empty data clears the custom icon; undecodable data is refused (WrongTypeScriptError).
    int setScriptingIconTIFFRepresentation(const QByteArray& data);
    bool scriptingAppearsInDropDock() const { return appearsInDropDock(); }
    int setScriptingAppearsInDropDock(bool appears);

    bool validateValue(QStringView key, objectstore::Value& value, Error* error) override;

protected:
    // Every items() of a kind counts itself.
    static void noteItemsRead();
    void awakeFromFetch() override;
    void willTurnIntoFault() override;
    void prepareForDeletion() override;
    void didSave() override;
    void didCopyPropertiesFromSourceObject(const OGManagedObject& source) override;
    // The computed keys observers and key-value readers ask for: "items",
    // "itemCount", "icon" and "URIRepresentation".
    objectstore::Value valueForUndefinedKey(QStringView key) const override;
    void dropScaledCustomIcons() const;
    // The model's Item entity in the collection's library; null without one.
    const objectstore::EntityDescription* itemEntity() const;
    // The IDs of the request's answer; a kind with a faster way for limited
    // requests overrides it.
    virtual std::expected<QList<objectstore::ManagedObjectID>, Error>
    fetchItemIDs(const objectstore::FetchRequest& request) const;

private:
    QImage scaledCustomIcon(int size) const;

    // Caches of the decoded icon and its two scaled forms, each valid for
    // the customIconData it was made from, so that any change of the data
    // (a setter, a merge, undo) drops them without being told.
    struct IconCache
    {
        QByteArray source;
        QImage image;
    };
    mutable std::optional<IconCache> m_customIcon;
    mutable std::optional<IconCache> m_smallCustomIcon;
    mutable std::optional<IconCache> m_largeCustomIcon;
    // The user default's answer, taken once per fault cycle.
    mutable std::optional<bool> m_rememberedAppearsInDropDock;
    // An edit of the Drop Dock choice waits for the next save.
    bool m_dropDockEditPending = false;
};
