#pragma once

#include "platform/core/Clock.h"
#include "platform/core/ObserverToken.h"
#include "platform/objectstore/SaveNotification.h"
#include "platform/objectstore/SortDescriptor.h"
#include "platform/objectstore/Value.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

// Keys of the records.
inline const QString OGStateStandaloneEditorWindowFrameAttribute = QStringLiteral("StandaloneEditorWindowFrame");
inline const QString OGStateCollectionSortDescriptorsAttribute = QStringLiteral("CollectionSortDescriptors");
inline const QString OGStateCollectionSelectedItemsAttribute = QStringLiteral("CollectionSelectedItems");
inline const QString OGStateCollectionItemsVisibleRectAttribute = QStringLiteral("CollectionItemsVisibleRectAttribute");
// Posted (sender: the collection object) when a collection's sort order is stored.
inline const QString OGCollectionSortOrderChangedNotification =
    QStringLiteral("OGCollectionSortOrderChangedNotification");

// Interface state of items and collections between launches (sort orders,
// selections, scroll positions, editor window frames), kept in "State.plist"
// in the data folder, a binary property list of uuid -> record (attribute
// key -> property-list value). It is kept outside the store on purpose: such
// state never changes the library and never reaches sync.
//
// The file is written at most DefaultFlushDelayMs after the first change
// since the last write, and at quit, when the records of objects deleted in
// this session are dropped (not before, so that an undone deletion keeps its
// state). A State.plist that cannot be read is moved aside, never overwritten.
//
// Attributes are read and written on the main thread; the did-save handler
// runs on any thread.
class OGStateManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultFlushDelayMs = 5000;
    static inline const QString StoreFileName = QStringLiteral("State.plist");

    // The manager of State.plist in the data folder; created on first call,
    // on the main thread's side.
    static OGStateManager& sharedStateManager();
    // For tests: forgets the shared manager (without writing).
    static void resetSharedStateManager();

    // A manager of the file at `storePath`, writing `flushDelayMs` after a change.
    explicit OGStateManager(QString storePath, int flushDelayMs = DefaultFlushDelayMs, QObject* parent = nullptr);
    ~OGStateManager() override;

    const QString& storePath() const { return m_storePath; }

    // The clock of the delayed write (the system's by default). Set on the
    // manager's thread; a pending write waits its whole delay anew on the new clock.
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    void setClock(std::shared_ptr<Clock> clock);

    // The common form, by uuid. An invalid value removes the attribute. A
    // value that a binary property list cannot hold is a programming error
    // (NSInvalidArgumentException) and changes nothing.
    QVariant attributeForKey(const QString& key, const QString& uuid);
    void setAttribute(const QVariant& value, const QString& key, const QString& uuid);
    void removeAttributeForKey(const QString& key, const QString& uuid);

    // By the `uuid` of an item or collection, read on the caller's (its
    // context's) thread. Storing a collection's sort order also posts
    // OGCollectionSortOrderChangedNotification with the collection as sender
    // and the value under OGStateCollectionSortDescriptorsAttribute.
    QVariant attributeForKey(const QString& key, const objectstore::ManagedObject& object);
    void setAttribute(const QVariant& value, const QString& key, const objectstore::ManagedObject& object);
    void removeAttributeForKey(const QString& key, const objectstore::ManagedObject& object);

    // A collection's sort order as it is kept under
    // OGStateCollectionSortDescriptorsAttribute (and sent to the companion):
    // a keyed archive of an array of "NSSortDescriptor" objects with the
    // fields "NSKey", "NSAscending" and "NSSelector". The array itself is
    // what sortDescriptorObjects() gives.
    static inline const QString SortDescriptorClass = QStringLiteral("NSSortDescriptor");
    static inline const QString SortDescriptorKeyField = QStringLiteral("NSKey");
    static inline const QString SortDescriptorAscendingField = QStringLiteral("NSAscending");
    static inline const QString SortDescriptorSelectorField = QStringLiteral("NSSelector");
    static QVariantList sortDescriptorObjects(const QList<objectstore::SortDescriptor>& descriptors);
    static QByteArray archivedSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors);

    // Removes the saved selection of every collection (the user held Shift at launch).
    static void resetSelectedItemsState();
    void resetSelectedItems();

    bool storeDictionaryModified() const;
    // Setting a different value schedules a flush on the main thread.
    void setStoreDictionaryModified(bool modified);
    // Cancels a pending write and, when modified, schedules one after the delay.
    void scheduleStateManagerFlush();
    // Writes the file when the dictionary was read and is modified.
    void writeStoreDictionary();
    // Drops the records of objects deleted (and not re-inserted) since launch.
    void processMarkedRecords();

    // Marks the records of deleted items and collections for removal, and
    // unmarks those that came back (undo, sync). Any thread.
    void managedObjectContextDidSave(const objectstore::SaveNotification& notification);
    // Purges the marked records and writes.
    void applicationWillTerminate();

signals:
    // The file was written.
    void storeDictionaryWritten();

private:
    QVariantMap& storeDictionary();
    // A damaged State.plist is moved aside so that the next write cannot
    // destroy what it still holds; false when that failed.
    bool setDamagedFileAside(const QString& reason);

    const QString m_storePath;
    const int m_flushDelayMs;
    std::optional<QVariantMap> m_storeDictionary;
    // When a damaged file could not be set aside, nothing is written over it.
    bool m_writingRefused = false;

    mutable QMutex m_lock;
    bool m_storeDictionaryModified = false;

    QMutex m_recordsMarkedForRemovalLock;
    QSet<QString> m_recordsMarkedForRemoval;

    std::shared_ptr<Clock> m_clock = Clock::system();
    // Made on the manager's thread when first needed (the shared manager is
    // moved to the main thread after it is made).
    std::unique_ptr<Timer> m_flushTimer;
    ObserverToken m_didSaveObserver;
};
