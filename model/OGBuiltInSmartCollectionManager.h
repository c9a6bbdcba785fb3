#pragma once

#include "model/OGManagedObjectContext.h"

#include "platform/objectstore/ManagedObjectID.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class OGBuiltInSmartCollection;
class OGLibrary;
class OGManagedObjectContextListener;
class OGTrash;

// Fixed identifiers of the built-in collections: every library has them under these uuids.
inline const QString OGLibraryUUID = QStringLiteral("EB502D55-234E-48D3-B415-E9ACA4E98DC1");
inline const QString OGTrashUUID = QStringLiteral("B137EA07-152A-4A0B-A14E-38308F27C817");
inline const QString OGBuiltInSmartCollectionFlaggedItemsUUID = QStringLiteral("7E6F3252-E301-475F-90E1-CC4C1EB7D68E");
inline const QString OGBuiltInSmartCollectionRecentItemsUUID = QStringLiteral("E20E4535-2BBB-45FB-9F25-EE23A65590BA");
inline const QString OGBuiltInSmartCollectionUnsortedItemsUUID = QStringLiteral("1568F5F2-C8F6-42E9-9EEB-7F47E325708D");
inline const QString OGBuiltInSmartCollectionUntaggedItemsUUID = QStringLiteral("B9073F7B-D313-4BEB-A825-FF49DADC3CE3");
inline const QString OGBuiltInSmartCollectionArchivesUUID = QStringLiteral("39B1045E-F2BB-422A-BB46-D082FFAC491F");
inline const QString OGBuiltInSmartCollectionWebBookmarksUUID = QStringLiteral("3F51AADF-0E3C-4B1F-BBC0-D4ED1C3E6C60");
inline const QString OGBuiltInSmartCollectionImagesUUID = QStringLiteral("0206C403-C8DF-4DFB-83B0-C993797A9702");
inline const QString OGBuiltInSmartCollectionNotesUUID = QStringLiteral("EE9D88AA-FDCE-4599-8466-7BD9D72BF8FF");
inline const QString OGBuiltInSmartCollectionPasswordsUUID = QStringLiteral("B9178746-4FF1-4850-9934-BD69D36CF85F");
inline const QString OGBuiltInSmartCollectionSerialNumbersUUID = QStringLiteral("13A9B4D2-71F8-4915-8F2E-D161DE4ACBF0");

// Makes the twelve built-in collections once per launch in the in-memory
// store of the library's coordinator, so every context sees them and none is
// ever written to the library file or synced; keeps the user's choice of
// hidden ones in user defaults and offers it as the "Smart Collections" menu.
// Used on the main thread.
class OGBuiltInSmartCollectionManager : public QObject
{
    Q_OBJECT

public:
    static inline const QString HiddenSmartCollectionsDefaultsKey =
        QStringLiteral("OGBuiltInSmartCollectionManager Hidden Smart Collections");
    static inline const QString HiddenSmartCollectionsVersionDefaultsKey =
        QStringLiteral("OGBuiltInSmartCollectionManager Hidden Smart Collections Version");

    // One entry of the "Smart Collections" menu; the user interface makes
    // its menu from these and sends the represented object back to toggle.
    struct MenuItem
    {
        QString title;
        objectstore::ManagedObjectID representedObject;
    };
    struct MenuItemValidation
    {
        bool enabled = false;
        bool checked = false;
    };

    static OGBuiltInSmartCollectionManager& sharedManager();
    // For tests: destroys the shared manager and its context.
    static void resetSharedManager();
    // For the store layer, whichever thread built the stack: creates the
    // collections on the main thread at its next turn.
    static void createBuiltInSmartCollectionsAtLaunch();

    static QSet<QString> builtInSmartCollectionUUIDs();
    // The image of a built-in collection ("LibraryIcon", "FlaggedItems"...), empty for the Trash and unknown uuids.
    static QString iconNameForBuiltInSmartCollectionUUID(const QString& uuid);
    // The hidden array brought up to date (once), then its registered default.
    static void initializeUserDefaults();

    // Creates the collections now when the stack is configured, else when it is.
    void createBuiltInSmartCollections();
    bool hasCreatedBuiltInSmartCollections() const { return m_created; }

    // Null before the collections can be made.
    OGManagedObjectContext* managedObjectContext() const { return m_context.get(); }

    static std::shared_ptr<OGLibrary> libraryInManagedObjectContext(objectstore::ManagedObjectContext* context);
    static std::shared_ptr<OGTrash> trashInManagedObjectContext(objectstore::ManagedObjectContext* context);

    // The ten that can be hidden, by sort priority and name; nullopt until the
    // collections exist (asking starts their creation).
    std::optional<QList<MenuItem>> smartCollectionsMenu();
    MenuItemValidation validateMenuItem(const MenuItem& item);
    // Shows a hidden collection or hides a shown one, and keeps the choice.
    void toggleSmartCollectionHidden(const MenuItem& item);

    // Whether the library window is the main window; the menu items are
    // enabled only then. Installed by the user interface.
    static void setMainWindowIsMainQuery(std::function<bool()> query);

private:
    OGBuiltInSmartCollectionManager();
    ~OGBuiltInSmartCollectionManager() override;
    friend struct std::default_delete<OGBuiltInSmartCollectionManager>;

    bool ensureContext();
    void dropContext();
    void performCreation();
    std::shared_ptr<OGBuiltInSmartCollection> insertCollection(const QString& entityName, const QString& name,
                                                               const QString& uuid,
                                                               const objectstore::Predicate& predicate,
                                                               objectstore::PersistentStore* store);
    void buildMenu(const QList<std::shared_ptr<OGBuiltInSmartCollection>>& collections);

    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    bool m_created = false;
    bool m_creating = false;
    bool m_waitingForStack = false;
    std::optional<QList<MenuItem>> m_menu;
};
