#pragma once

#include "platform/ui/Controller.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"

#include "platform/core/Error.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSet>

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

class DeferredCall;
class ValueTransformer;
class ArrangedObjectsModel;

// How a column of an array controller's model shows its key path.
struct ArrayColumnOptions
{
    QString title;
    // A transformer by name (ValueTransformer's registry) or by object; the object wins.
    QString valueTransformerName;
    std::shared_ptr<ValueTransformer> valueTransformer;
    bool editable = false;
    // The picture beside the value (the model's decoration: a QIcon, QPixmap
    // or QImage), made from the row's object or plain value when a view asks.
    std::function<QVariant(const QVariant& row)> decoration;
};

// A list of stored objects (or of plain values) as windows show it: content,
// the arranged rows (filtered, then sorted), and one selection shared by every
// view of model().
//
// Lists of stored objects may hold a hundred thousand rows, so a row is an
// object ID plus the values of the keys the list sorts and filters by, read in
// one store query (keys the store cannot answer are read from objects, a batch
// at a time). A row's object is made only when a view asks for its data, with
// its neighbours in one fetch; objects of rows far from what was last shown
// turn back into faults when nothing else holds, changes or observes them.
//
// Changes to a sort or filter key coalesce into one rearrange per event-loop
// turn; it waits while the context is editing and runs at once after undo and
// redo. Rows move with layoutChanged, so the selection follows its objects.
class ArrayController : public Controller
{
    Q_OBJECT

public:
    enum Role {
        // The row's object (an ObjectRef; made when asked), or its plain value.
        ObjectRole = Qt::UserRole + 1,
        // The row's ManagedObjectID, without making or firing the object.
        ObjectIDRole,
    };

    using ColumnOptions = ArrayColumnOptions;

    // Decides, beyond the filter predicate, whether a row is shown. It gets the
    // row's object ID (as a QVariant) for stored objects, its value otherwise,
    // so that it can decide without making objects.
    using RowFilter = std::function<bool(const QVariant& row)>;

    explicit ArrayController(QObject* parent = nullptr);
    ~ArrayController() override;

    void setManagedObjectContext(objectstore::ManagedObjectContext* context) override;

    // Content. Objects and IDs are held as IDs (objects of unsaved inserts are
    // held themselves until they are saved); plain values (QVariantMaps,
    // QObjects) are for short lists.
    void setContent(const QList<objectstore::ObjectRef>& objects);
    void setContentObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
    // The same, with the values of the list's keys already read elsewhere (a
    // worker thread, which also normalises them with
    // objectstore::Comparison::normalised): each column holds the values of
    // `ids` in their order. The list then reads nothing of the store for
    // them; rows whose objects hold unsaved changes take theirs from their
    // objects.
    using KeyColumns = QHash<QString, std::vector<QVariant>>;
    // `arrangedBy`: the descriptors the columns are known to be in order of
    // (see columnsInOrder()); when they are the controller's and nothing
    // filters, the rows keep the content's order without being sorted again.
    void setContentObjectIDs(const QList<objectstore::ManagedObjectID>& ids, KeyColumns columns,
                             const QList<objectstore::SortDescriptor>& arrangedBy = {});
    // Whether the first `rows` values of the columns are in the order of the
    // descriptors, as this controller compares them (a missing column: no).
    // Made where the columns are made, away from the UI thread.
    static bool columnsInOrder(const QList<objectstore::SortDescriptor>& descriptors, const KeyColumns& columns,
                               qsizetype rows);
    // Entity mode's content read elsewhere (a worker thread) with `request`:
    // the IDs it matches and the columns of its stored keys (storedKeys()), as
    // setContentObjectIDs() takes them. The controller then follows the
    // request as if fetch() had read it.
    void setFetchedContent(const objectstore::FetchRequest& request, const QList<objectstore::ManagedObjectID>& ids,
                           KeyColumns columns, const QList<objectstore::SortDescriptor>& arrangedBy = {});
    // Those of `keys` that the store holds for `entity`, whose values a fetch
    // reads with the IDs.
    static QStringList storedKeys(const objectstore::EntityDescription* entity, const QStringList& keys);
    // The keys whose values rows carry: the sort keys and the filter's keys.
    QStringList neededKeys() const;
    void setContentValues(const QVariantList& values);
    // The content as objects: unmade rows come as faults. Meant for short lists.
    QList<objectstore::ObjectRef> content() const;
    QList<objectstore::ManagedObjectID> contentObjectIDs() const;
    qsizetype contentCount() const { return qsizetype(m_rows.size()); }

    // Entity mode: fetch() fills the content with the entity's objects that
    // match the fetch predicate, and objects-did-change keeps it current.
    QString entityName() const { return m_entityName; }
    void setEntityName(const QString& name);
    const std::optional<objectstore::Predicate>& fetchPredicate() const { return m_fetchPredicate; }
    void setFetchPredicate(std::optional<objectstore::Predicate> predicate);
    std::expected<void, Error> fetch();
    // Fills the content with what the request matches (adding what is not
    // there yet, with `merge`). IDs and the values of the list's stored keys
    // come in one query.
    virtual std::expected<void, Error> fetchWithRequest(const objectstore::FetchRequest& request, bool merge);

    // Arrangement.
    const QList<objectstore::SortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
    virtual void setSortDescriptors(QList<objectstore::SortDescriptor> descriptors);
    const std::optional<objectstore::Predicate>& filterPredicate() const { return m_filterPredicate; }
    void setFilterPredicate(std::optional<objectstore::Predicate> predicate);
    // `keys`: the keys whose change may change the filter's answer.
    void setRowFilter(RowFilter filter, const QStringList& keys = {});
    virtual void rearrangeObjects();
    void scheduleRearrangeObjects();
    // Drops the rearrange a change scheduled, if any.
    void cancelScheduledRearrangeObjects();
    bool isRearrangePending() const { return m_rearrangePending; }
    // How many rearranges ran: a burst of changes should cost one.
    quint64 rearrangeCount() const { return m_rearrangeCount; }

    qsizetype arrangedCount() const { return qsizetype(m_arranged.size()); }
    objectstore::ManagedObjectID arrangedObjectIDAt(qsizetype row) const;
    // Makes the object (and its neighbours') when it is not made yet.
    objectstore::ObjectRef arrangedObjectAt(qsizetype row);
    QVariant arrangedValueAt(qsizetype row);
    // Every arranged object: meant for short lists.
    QList<objectstore::ObjectRef> arrangedObjects();
    qsizetype arrangedIndexOfObjectID(const objectstore::ManagedObjectID& id) const;
    qsizetype arrangedIndexOfObject(const objectstore::ObjectRef& object) const;

    // Selection (in arranged rows, ascending).
    QList<qsizetype> selectionIndexes() const;
    bool setSelectionIndexes(const QList<qsizetype>& rows);
    QList<objectstore::ManagedObjectID> selectedObjectIDs() const;
    bool setSelectedObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
    QList<objectstore::ObjectRef> selectedObjects();
    bool setSelectedObjects(const QList<objectstore::ObjectRef>& objects);
    bool preservesSelection() const { return m_preservesSelection; }
    void setPreservesSelection(bool preserves) { m_preservesSelection = preserves; }
    bool avoidsEmptySelection() const { return m_avoidsEmptySelection; }
    void setAvoidsEmptySelection(bool avoids);
    bool selectsInsertedObjects() const { return m_selectsInsertedObjects; }
    void setSelectsInsertedObjects(bool selects) { m_selectsInsertedObjects = selects; }

    // Adding and removing. newObject() inserts into the context in entity
    // mode, and makes an empty QVariantMap for lists of values.
    virtual QVariant newObject();
    void addObject(const QVariant& object);
    void insertObject(const QVariant& object, qsizetype arrangedIndex);
    // In entity mode removed objects are deleted from the context.
    void removeObjects(const QVariantList& objects);
    void removeObjectsAtArrangedObjectIndexes(const QList<qsizetype>& rows);
    bool canAdd() const;
    bool canInsert() const { return canAdd(); }
    bool canRemove() const { return !selectionIndexes().isEmpty(); }
    // The actions: a new object appended, a new object before the selection, the selection removed.
    void add();
    void insert();
    void remove();

    // Key paths: "selection.<key>" (a Marker when there is no single value;
    // setting it sets every selected object, one undo group), "selectedObjects",
    // "selectionIndexes", "arrangedObjects.<key>", "arrangedObjects.@count",
    // "content", "canAdd", "canInsert", "canRemove".
    QVariant valueForKeyPath(QStringView keyPath) const override;
    void setValueForKeyPath(QStringView keyPath, const QVariant& value) override;

    // The table every view of the list shows, and its one selection model.
    QAbstractTableModel* model() const;
    QItemSelectionModel* selectionModel() const { return m_selectionModel; }
    int addColumn(const QString& identifier, const QString& keyPath, const ColumnOptions& options = {});
    int columnForIdentifier(const QString& identifier) const;
    QString columnIdentifier(int column) const;
    QString columnKeyPath(int column) const;
    // What the column shows in every arranged row (its key path's value
    // through its transformer), for measuring a column over the whole list.
    // Stored attributes come from the store with the IDs, so no row's object
    // is made for them; other keys are read from objects a batch at a time.
    QVariantList arrangedDisplayValues(int column);

signals:
    void contentChanged();
    void arrangedObjectsChanged();
    void selectionChanged();

protected:
    // The request fetch() uses; subclasses may adjust it.
    objectstore::FetchRequest fetchRequest() const;
    // A key the arrangement uses changed on some rows (their values are
    // current already); by default a rearrange is scheduled for the turn.
    virtual void arrangedKeysDidChange() { scheduleRearrangeObjects(); }
    bool isEntityMode() const { return !m_entityName.isEmpty(); }

private:
    void runScheduledRearrange();
    friend class ArrangedObjectsModel;

    struct Row
    {
        objectstore::ManagedObjectID id;
        // Held while the row is shown (or for an unsaved insert, always).
        objectstore::ObjectRef object;
        bool live = false;
    };
    struct Column
    {
        QString identifier;
        QString keyPath;
        ColumnOptions options;
        std::shared_ptr<ValueTransformer> transformer;
    };

    void setContentObjectIDs(const QList<objectstore::ManagedObjectID>& ids, KeyColumns columns,
                             const QList<objectstore::SortDescriptor>& arrangedBy,
                             std::optional<objectstore::FetchRequest> source);
    void replaceContent(std::vector<Row> rows, QVariantList values, bool valuesMode,
                        std::optional<objectstore::FetchRequest> source,
                        QHash<QString, std::vector<QVariant>> keyValues = {},
                        const std::vector<int>& rowsWithoutValues = {}, bool keyValuesArranged = false);
    objectstore::ManagedObjectID idOf(const Row& row) const;
    int contentIndexOfID(const objectstore::ManagedObjectID& id) const;
    void invalidateIndex() { m_indexOfID.clear(); }
    bool filterUsesFlatKeys() const;
    void ensureKeyValues(const QStringList& keys);
    void loadStoredKeys(const QStringList& keys);
    void loadKeysFromObjects(const QStringList& keys, const std::vector<int>& contentIndexes);
    // Hands the values of `keys` of content rows to a sink, by content index.
    using KeyValuesSink = std::function<void(int contentIndex, const QList<objectstore::Value>& values)>;
    // Stored keys of every saved row, in one store query; answers the rows of
    // unsaved inserts, which the store cannot answer.
    std::vector<int> readStoredKeys(const QStringList& keys, const KeyValuesSink& take);
    // The objects of the context with unsaved changes of their values.
    QSet<objectstore::ManagedObjectID> changedObjectIDs() const;
    void readKeysFromObjects(const QStringList& keys, const std::vector<int>& contentIndexes,
                             const KeyValuesSink& take);
    QVariant rowKeyValue(int contentIndex, const QString& key);
    bool passesFilter(int contentIndex);
    std::vector<int> arrangement();
    void applyArrangement(std::vector<int> arranged);
    void rebuildPositions();
    bool lessThan(int a, int b) const;
    void placeInArrangement(int contentIndex, bool select);
    void removeContentIndexes(QList<int> indexes);

    // Objects of rows.
    const objectstore::EntityDescription* queryEntity() const;
    QList<objectstore::ObjectRef> fetchObjectsFor(const QList<objectstore::ManagedObjectID>& ids);
    objectstore::ObjectRef objectAtContentIndex(int contentIndex, qsizetype arrangedRowHint);
    QVariant rowValue(int contentIndex, qsizetype arrangedRowHint);
    void makeWindow(qsizetype arrangedRow);
    void releaseFarRows(qsizetype arrangedRow);
    bool canRelease(const objectstore::ObjectRef& object) const;
    static QVariant readKeyPath(const QVariant& object, const QString& keyPath, bool* applicable = nullptr);

    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void contextDidSave();
    void editingDidChange(bool editing);
    void watchUndoManager();
    void afterUndoOrRedo();
    void selectionModelChanged();
    void applyAvoidsEmptySelection();
    void emitSelectionKeys();

    ArrangedObjectsModel* m_model = nullptr;
    QItemSelectionModel* m_selectionModel = nullptr;
    QList<Column> m_columns;

    // Content: rows (objects by ID) or plain values.
    std::vector<Row> m_rows;
    QVariantList m_values;
    bool m_valuesMode = false;
    std::optional<objectstore::FetchRequest> m_contentSource;
    const objectstore::EntityDescription* m_contentEntity = nullptr;
    mutable QHash<objectstore::ManagedObjectID, int> m_indexOfID;
    // Per key, the value of every content row in comparison form.
    QHash<QString, std::vector<QVariant>> m_keyValues;

    // Content indexes in arranged order, and the reverse (-1: filtered out).
    std::vector<int> m_arranged;
    std::vector<int> m_positionOf;
    std::deque<int> m_liveRows;
    qsizetype m_lastShownRow = 0;
    quint32 m_releasesSinceForget = 0;

    QString m_entityName;
    std::optional<objectstore::Predicate> m_fetchPredicate;
    QList<objectstore::SortDescriptor> m_sortDescriptors;
    std::optional<objectstore::Predicate> m_filterPredicate;
    RowFilter m_rowFilter;
    QStringList m_rowFilterKeys;

    bool m_preservesSelection = true;
    bool m_avoidsEmptySelection = true;
    bool m_selectsInsertedObjects = true;
    bool m_rearrangePending = false;
    bool m_changingSelection = false;
    std::unique_ptr<DeferredCall> m_rearrange;
    quint64 m_rearrangeCount = 0;
    QPointer<objectstore::UndoManager> m_undoManager;
    QMetaObject::Connection m_changesConnection;
    QMetaObject::Connection m_editingConnection;
    QMetaObject::Connection m_saveConnection;
    QList<QMetaObject::Connection> m_undoConnections;
};

} // namespace ui
