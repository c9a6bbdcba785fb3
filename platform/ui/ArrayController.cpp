/*
 * Holds a list of managed objects or plain values, arranges it by sort descriptors and filters,
 * and shows it to Qt views as a table with a selection. Content sits in m_rows (or m_values), with
 * one column of values per key in m_keyValues; m_arranged lists the shown content indexes in
 * order, and m_positionOf is its inverse. Whole contents enter through replaceContent(), later
 * changes of the context through contextObjectsDidChange(). Rows can stay bare IDs until their
 * objects are asked for, which are then made in windows. Code that adds or removes rows must keep
 * the key columns, positions, ID index and live rows in step.
 */
#include "platform/ui/ArrayController.h"

#include "platform/ui/Marker.h"
#include "platform/ui/UiLogging.h"
#include "platform/ui/ValueTransformer.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/RelationshipDescription.h"

#include "platform/core/OGException.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/KeyValue.h"

#include <QMetaProperty>

#include <algorithm>
#include <numeric>
#include <span>
#include <utility>

using namespace objectstore;

namespace ui {

namespace {

// Rows made around the one a view asks for: one fetch fills a screen or two.
constexpr qsizetype WindowRadius = 50;
// Rows kept made before those far from view are let go.
constexpr size_t LiveLimit = 1500;
// Rows around the last one shown that are never let go.
constexpr qsizetype KeepRadius = 300;
// Objects made at a time to read keys the store cannot answer.
constexpr int ObjectBatch = 100;

QVariant idVariant(const ManagedObjectID& id)
{
    return QVariant::fromValue(id);
}

// The IDs go in as one list argument, so the single placeholder stands for the whole collection.
// Callers check for an empty list first, so the IN test has at least one member.
Predicate selfIn(const QList<ManagedObjectID>& ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(idVariant(id));
    return Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(list)});
}

// Decides whether a fetch can bring a key along with the IDs. The whole string is looked up as one
// property name; transient properties and to-many relationships are refused, while a to-one
// relationship passes. Keys that get null here are read from the objects instead.
const PropertyDescription* storedKey(const EntityDescription* entity, const QString& key)
{
    if (!entity)
        return nullptr;
    const PropertyDescription* property = entity->property(key);
    if (!property || property->isTransient)
        return nullptr;
    if (const RelationshipDescription* relationship = property->asRelationship();
        relationship && relationship->isToMany)
        return nullptr;
    return property;
}

// Appends the distinct key paths an expression reads, and clears `flat` when a plain map of key
// values could not answer it. `flat` is not set to true here, so callers start with true. `name`
// adds one key and leaves `flat` alone; `department.name` is added too, but clears it.
void collectKeyPaths(const Expression& expression, QStringList& keys, bool& flat)
{
    switch (expression.kind()) {
    case Expression::Kind::KeyPath:
        if (expression.keys().size() != 1)
            flat = false;
        if (!keys.contains(expression.keyPathString()))
            keys.append(expression.keyPathString());
        break;
    // SELF needs the object itself, which a map from key to value does not contain.
    case Expression::Kind::Self:
        flat = false;
        break;
    case Expression::Kind::Aggregate:
        for (const Expression& element : expression.elements())
            collectKeyPaths(element, keys, flat);
        break;
    default:
        break;
    }
}

// Walks compound predicates down to their comparisons and gathers the keys of both sides. A
// comparison with a modifier other than Direct clears `flat`, so passesFilter() evaluates the
// predicate on the row's object rather than on a map of its key values.
void collectKeyPaths(const Predicate& predicate, QStringList& keys, bool& flat)
{
    switch (predicate.type()) {
    case Predicate::Type::Comparison:
        if (predicate.modifier() != Predicate::Modifier::Direct)
            flat = false;
        collectKeyPaths(predicate.lhs(), keys, flat);
        collectKeyPaths(predicate.rhs(), keys, flat);
        break;
    case Predicate::Type::And:
    case Predicate::Type::Or:
    case Predicate::Type::Not:
        for (const Predicate& sub : predicate.subpredicates())
            collectKeyPaths(sub, keys, flat);
        break;
    default:
        break;
    }
}

// Whether a sort by `descriptor` compares strings in a folded form.
bool sortFolds(const SortDescriptor& descriptor)
{
    return descriptor.comparator() == SortDescriptor::Comparator::CaseInsensitive
           || descriptor.comparator() == SortDescriptor::Comparator::LocalizedCaseInsensitive;
}

// The form a sort compares: for the case-insensitive comparators, strings
// folded once per row instead of once per comparison (same order); any
// other value is compared as it is.
QVariant sortForm(const SortDescriptor& descriptor, const QVariant& value)
{
    // LocalizedCaseInsensitiveNumeric is not folded here: compareSortForms() hands its values to
    // the descriptor, which needs them as they are.
    if (value.typeId() == QMetaType::QString && sortFolds(descriptor))
        return Comparison::fold(value.toString(), Predicate::CaseInsensitive);
    return value;
}

// Compares two values that already went through sortForm(), or whose descriptor does not fold. The
// result has the sign of the wanted order: when `a` sorts before `b` and the descriptor is
// descending, -1 becomes 1 and `b` comes first.
int compareSortForms(const SortDescriptor& descriptor, const QVariant& a, const QVariant& b)
{
    int c;
    if (descriptor.comparator() == SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)
        c = descriptor.compareValues(a, b);
    else
        c = Comparison::order(a, b);
    return descriptor.ascending() ? c : -c;
}

} // namespace

// The table views show: one row per arranged row, columns from addColumn().
class ArrangedObjectsModel : public QAbstractTableModel
{
public:
    // The controller is the model's QObject parent and so owns it; the model keeps no data of its
    // own and reads the controller's members directly.
    explicit ArrangedObjectsModel(ArrayController* controller) : QAbstractTableModel(controller), m_c(controller) {}

    // The table is flat, so a valid parent has no rows. The count is of arranged rows, not of
    // content: rows the filter dropped are not included.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_c->m_arranged.size());
    }
    // A list without columns still has one, so that rows can be selected.
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : std::max<int>(1, int(m_c->m_columns.size()));
    }

    // The view's row is translated to a content index through m_arranged. ObjectIDRole answers
    // without making an object, while the roles that go through rowValue() may fetch a whole
    // window of objects around the row, so code that needs just the ID should ask for that role.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const int contentIndex = m_c->m_arranged[size_t(index.row())];
        if (role == ArrayController::ObjectIDRole) {
            if (m_c->m_valuesMode)
                return {};
            return idVariant(m_c->idOf(m_c->m_rows[size_t(contentIndex)]));
        }
        if (role == ArrayController::ObjectRole)
            return m_c->rowValue(contentIndex, index.row());
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::DecorationRole)
            return {};
        // Column 0 exists for views even when no column was added, so an index that is valid for
        // the model can still lie beyond m_columns.
        if (index.column() >= m_c->m_columns.size())
            return {};
        const ArrayController::Column& column = m_c->m_columns.at(index.column());
        if (role == Qt::DecorationRole) {
            if (!column.options.decoration)
                return {};
            return column.options.decoration(m_c->rowValue(contentIndex, index.row()));
        }
        const QVariant value = ArrayController::readKeyPath(m_c->rowValue(contentIndex, index.row()), column.keyPath);
        if (!column.transformer)
            return value;
        // A transformer may throw; the exception is caught here so that it does not travel through
        // the Qt code that asked for the data. The cell is then empty.
        try {
            return column.transformer->transformedValue(value);
        } catch (const OGException& exception) {
            qCWarning(lcUi) << "value transformer failed for column" << column.identifier << exception.reason();
            return {};
        }
    }

    // Writes an edited cell back into whatever the row holds: a managed object by key path, a map
    // by key, or a QObject by property. The reverse transformation comes first, so a value the
    // transformer refuses leaves the row untouched. False is returned when nothing was written.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid() || index.column() >= m_c->m_columns.size())
            return false;
        const ArrayController::Column& column = m_c->m_columns.at(index.column());
        if (!column.options.editable)
            return false;
        const int contentIndex = m_c->m_arranged[size_t(index.row())];
        QVariant stored = value;
        try {
            if (column.transformer) {
                if (!column.transformer->allowsReverseTransformation())
                    return false;
                stored = column.transformer->reverseTransformedValue(value);
            }
            const QVariant object = m_c->rowValue(contentIndex, index.row());
            if (const ObjectRef ref = object.value<ObjectRef>()) {
                ref->setValueForKeyPath(column.keyPath, stored);
            } else if (object.typeId() == QMetaType::QVariantMap) {
                // toMap() gives a copy, so the changed map has to be stored back. m_values is
                // indexed by content, not by the row of the view, hence contentIndex.
                QVariantMap map = object.toMap();
                map.insert(column.keyPath, stored);
                m_c->m_values[contentIndex] = map;
            } else if (auto* qobject = object.value<QObject*>()) {
                qobject->setProperty(column.keyPath.toUtf8().constData(), stored);
            } else {
                return false;
            }
        } catch (const OGException& exception) {
            qCWarning(lcUi) << "cannot set" << column.keyPath << exception.reason();
            return false;
        }
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        return true;
    }

    // The check against m_columns keeps the column of a list without columns selectable but not
    // editable.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        if (index.isValid() && index.column() < m_c->m_columns.size()
            && m_c->m_columns.at(index.column()).options.editable)
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    // A column without a title shows its identifier. Sections without a column of their own, and
    // vertical headers, get Qt's default, the section number counted from 1.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_c->m_columns.size()) {
            const ArrayController::Column& column = m_c->m_columns.at(section);
            return column.options.title.isEmpty() ? column.identifier : column.options.title;
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    // Runs `change` between the two reset signals, so views drop their indexes before the rows are
    // exchanged and read them again afterwards. Nothing inside `change` needs to announce single
    // rows.
    void reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::changePersistentIndexList;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::persistentIndexList;

private:
    ArrayController* m_c;
};

// The model is made before the selection model, which needs it. Both are children of the
// controller. The deferred call ends in runScheduledRearrange(), which checks again whether a
// rearrange is still owed, so a late call does no harm.
ArrayController::ArrayController(QObject* parent)
    : Controller(parent), m_rearrange(std::make_unique<DeferredCall>(this, [this] { runScheduledRearrange(); }))
{
    m_model = new ArrangedObjectsModel(this);
    m_selectionModel = new QItemSelectionModel(m_model, this);
    connect(m_selectionModel, &QItemSelectionModel::selectionChanged, this, &ArrayController::selectionModelChanged);
}

// Defaulted here, where DeferredCall is a complete type, as deleting the object held by
// m_rearrange requires.
ArrayController::~ArrayController() = default;

QAbstractTableModel* ArrayController::model() const
{
    return m_model;
}

// The connections to the old context go before the new one is set, else its changes would still be
// applied to this list. Setting the same context again returns early and keeps the connections.
// watchUndoManager() comes last because it asks the context that is now in place.
void ArrayController::setManagedObjectContext(ManagedObjectContext* context)
{
    if (context == managedObjectContext())
        return;
    disconnect(m_changesConnection);
    disconnect(m_editingConnection);
    disconnect(m_saveConnection);
    Controller::setManagedObjectContext(context);
    if (context) {
        m_changesConnection =
            connect(context, &ManagedObjectContext::objectsDidChange, this, &ArrayController::contextObjectsDidChange);
        m_editingConnection =
            connect(context, &ManagedObjectContext::isEditingChanged, this, &ArrayController::editingDidChange);
        m_saveConnection = connect(context, &ManagedObjectContext::didSave, this, &ArrayController::contextDidSave);
    }
    watchUndoManager();
}

// ---- Content

ManagedObjectID ArrayController::idOf(const Row& row) const
{
    // An inserted object gets its permanent ID when it is saved.
    return row.object ? row.object->objectID() : row.id;
}

// Null objects are skipped. A saved object is kept as a bare ID and made again when it is shown;
// one with a temporary ID is held, since the store could not give it back.
void ArrayController::setContent(const QList<ObjectRef>& objects)
{
    std::vector<Row> rows;
    rows.reserve(size_t(objects.size()));
    for (const ObjectRef& object : objects) {
        if (!object)
            continue;
        Row row{object->objectID(), {}, false};
        if (object->objectID().isTemporary()) {
            row.object = object;
            row.live = true;
        }
        rows.push_back(std::move(row));
    }
    // No source request is passed: this list follows no query, so later reads of keys name its
    // rows or read the whole entity (see readStoredKeys()).
    replaceContent(std::move(rows), {}, false, std::nullopt);
}

namespace {

// The storage of the rows a list held before its content was last replaced,
// kept for the next content of any list of the thread: a hundred thousand
// rows are megabytes whose first writes to fresh pages cost more than the
// rows themselves.
template <typename Row> std::vector<Row>& spareRowStorage()
{
    thread_local std::vector<Row> spare;
    return spare;
}

// Contents of fewer rows take storage of their own: it is small, and comes
// from memory the heap holds anyway.
constexpr size_t SmallContent = 4096;

// Empty storage for at least `size` rows.
template <typename Row> std::vector<Row> takeSpareRows(size_t size)
{
    // The spare storage is taken out of its slot, so a second taker on the same thread starts with
    // fresh memory until keepSpareRows() returns some. clear() keeps the capacity, and reserve()
    // then allocates only if it is too small.
    std::vector<Row> rows;
    if (size >= SmallContent) {
        rows = std::exchange(spareRowStorage<Row>(), {});
        rows.clear();
    }
    rows.reserve(size);
    return rows;
}

// The rows are destroyed at once, so the spare holds memory but no references to objects. Of two
// storages the one with the larger capacity stays.
template <typename Row> void keepSpareRows(std::vector<Row> rows)
{
    std::vector<Row>& spare = spareRowStorage<Row>();
    rows.clear();
    if (rows.capacity() > spare.capacity())
        spare = std::move(rows);
}

// The same for the columns of key values (and the folded forms a sort
// compares): a list of a hundred thousand rows has a few columns of
// megabytes each, made again at every new content.
constexpr size_t SpareColumns = 4;

std::vector<std::vector<QVariant>>& spareColumnStorage()
{
    thread_local std::vector<std::vector<QVariant>> spare;
    return spare;
}

// An empty column with room for `size` values: the smallest spare one that
// holds them, else the largest, grown.
std::vector<QVariant> takeSpareColumn(size_t size)
{
    // For a size of 10000 and spares of 8000, 50000 and 12000, the loop takes 8000 as a start,
    // moves to 50000 because it fits, then to 12000 because it fits more tightly. With 5000 and
    // 8000 alone it ends at 8000, which reserve() grows.
    std::vector<std::vector<QVariant>>& spare = spareColumnStorage();
    std::vector<QVariant> column;
    if (size >= SmallContent && !spare.empty()) {
        auto best = spare.end();
        for (auto it = spare.begin(); it != spare.end(); ++it) {
            const bool fits = it->capacity() >= size;
            if (best == spare.end() || (fits && (best->capacity() < size || it->capacity() < best->capacity()))
                || (!fits && best->capacity() < size && it->capacity() > best->capacity()))
                best = it;
        }
        column = std::move(*best);
        // The moved-from vector has to leave the list as well, or an empty column would occupy one
        // of the few spare places.
        spare.erase(best);
    }
    column.reserve(size);
    return column;
}

// Keeps up to SpareColumns columns. When the places are taken, the smallest gives way, and only to
// a larger one, so the set drifts towards the sizes long lists need. Columns without storage, such
// as moved-from ones, are ignored.
void keepSpareColumn(std::vector<QVariant> column)
{
    column.clear();
    if (column.capacity() == 0)
        return;
    std::vector<std::vector<QVariant>>& spare = spareColumnStorage();
    if (spare.size() < SpareColumns) {
        spare.push_back(std::move(column));
        return;
    }
    auto smallest = std::min_element(spare.begin(), spare.end(),
                                     [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() < column.capacity())
        *smallest = std::move(column);
}

// Keeps the columns of a replaced content when nothing else shares them
// (columns an answer handed over may still be shared with it).
void keepSpareColumns(QHash<QString, std::vector<QVariant>> columns)
{
    // The loop below uses the writable begin(), which makes a shared QHash copy its contents
    // first. Without this check, a shared answer would be copied in full just to be thrown away.
    if (!columns.isDetached())
        return;
    for (auto it = columns.begin(); it != columns.end(); ++it)
        keepSpareColumn(std::move(it.value()));
}

} // namespace

// Saved IDs become bare rows. A temporary ID is looked up among the context's registered objects
// and dropped if it is gone, so the content can be shorter than `ids`.
void ArrayController::setContentObjectIDs(const QList<ManagedObjectID>& ids)
{
    std::vector<Row> rows = takeSpareRows<Row>(size_t(ids.size()));
    for (const ManagedObjectID& id : ids) {
        Row row{id, {}, false};
        if (id.isTemporary() && managedObjectContext()) {
            row.object = managedObjectContext()->objectRegisteredForID(id);
            if (!row.object)
                continue;
            row.live = true;
        }
        rows.push_back(std::move(row));
    }
    replaceContent(std::move(rows), {}, false, std::nullopt);
}

// Tells whether columns are already in the order of the descriptors by comparing neighbouring
// rows. With two ascending keys and rows (A,2), (A,5), (B,1), the first pair is decided by the
// second key and the next pair by the first, so the answer is true. A missing column, or one with
// fewer than `rows` values, gives false.
bool ArrayController::columnsInOrder(const QList<SortDescriptor>& descriptors, const KeyColumns& columns,
                                     qsizetype rows)
{
    std::vector<const std::vector<QVariant>*> used;
    for (const SortDescriptor& descriptor : descriptors) {
        const auto found = columns.constFind(descriptor.keyPath());
        if (found == columns.cend() || found->size() < size_t(rows))
            return false;
        used.push_back(&*found);
    }
    for (qsizetype row = 1; row < rows; ++row) {
        for (qsizetype k = 0; k < descriptors.size(); ++k) {
            const std::vector<QVariant>& column = *used[size_t(k)];
            const int c = compareSortForms(descriptors.at(k), sortForm(descriptors.at(k), column[size_t(row - 1)]),
                                           sortForm(descriptors.at(k), column[size_t(row)]));
            if (c > 0)
                return false;
            // An earlier key has decided this pair; later keys may run the other way and must not
            // be looked at.
            if (c < 0)
                break;
        }
    }
    return true;
}

void ArrayController::setContentObjectIDs(const QList<ManagedObjectID>& ids, KeyColumns columns,
                                          const QList<SortDescriptor>& arrangedBy)
{
    setContentObjectIDs(ids, std::move(columns), arrangedBy, std::nullopt);
}

// Keeps the request as the list's source, from which keys can be read again later without naming
// the rows. Sorting and fetched properties are cleared because readStoredKeys() chooses its own.
void ArrayController::setFetchedContent(const FetchRequest& request, const QList<ManagedObjectID>& ids,
                                        KeyColumns columns, const QList<SortDescriptor>& arrangedBy)
{
    FetchRequest source = request;
    source.sortDescriptors.clear();
    source.propertiesToFetch.clear();
    setContentObjectIDs(ids, std::move(columns), arrangedBy, std::move(source));
}

// Keeps the order of `keys`. That matters because the values of a fetch come back by position, in
// the order the properties were asked for.
QStringList ArrayController::storedKeys(const EntityDescription* entity, const QStringList& keys)
{
    QStringList stored;
    for (const QString& key : keys) {
        if (storedKey(entity, key))
            stored.append(key);
    }
    return stored;
}

void ArrayController::setContentObjectIDs(const QList<ManagedObjectID>& ids, KeyColumns columns,
                                          const QList<SortDescriptor>& arrangedBy, std::optional<FetchRequest> source)
{
    // A column is usable only if it has exactly one value per ID, as values are matched to rows by
    // index. Otherwise the columns are given up: with a source the request is fetched again,
    // without one the IDs alone become the content and needed keys are loaded afterwards.
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        if (it.value().size() != size_t(ids.size())) {
            if (source)
                return void(fetchWithRequest(*source, false));
            return setContentObjectIDs(ids);
        }
    }
    std::vector<Row> rows = takeSpareRows<Row>(size_t(ids.size()));
    std::vector<int> rowsWithoutValues;
    // Values read from the store miss what this context changed and has
    // not saved: those rows read theirs from their objects.
    const QSet<ManagedObjectID> changed = changedObjectIDs();
    ManagedObjectContext* context = managedObjectContext();
    for (const ManagedObjectID& id : ids) {
        Row row{id, {}, false};
        if (id.isTemporary()) {
            // Unsaved inserts are held as objects; one that is gone cannot
            // be shown, and the columns lose its values.
            row.object = context ? context->objectRegisteredForID(id) : nullptr;
            if (!row.object) {
                // The storage goes back before the fallback runs, which takes spare rows itself.
                keepSpareRows(std::move(rows));
                if (source)
                    return void(fetchWithRequest(*source, false));
                return setContentObjectIDs(ids);
            }
            row.live = true;
            // The row is not appended yet, so the present size is the index it is about to get.
            rowsWithoutValues.push_back(int(rows.size()));
        } else if (!changed.isEmpty() && changed.contains(id)) {
            rowsWithoutValues.push_back(int(rows.size()));
        }
        rows.push_back(std::move(row));
    }
    // Rows that read their values from their objects may be out of order.
    const bool arranged = !arrangedBy.isEmpty() && arrangedBy == m_sortDescriptors && rowsWithoutValues.empty();
    // The promise that the rows are in order is made only when they were arranged by the very
    // descriptors now set and no row takes its values from its object. replaceContent() can then
    // skip the sort.
    replaceContent(std::move(rows), {}, false, std::move(source), std::move(columns), rowsWithoutValues, arranged);
}

// One empty row is made per value, so that m_rows.size() is the content count in both modes and
// m_arranged and m_positionOf work unchanged.
void ArrayController::setContentValues(const QVariantList& values)
{
    std::vector<Row> rows(size_t(values.size()));
    replaceContent(std::move(rows), values, true, std::nullopt);
}

// Asks the context for an object for each row that has none, so on a long list this is costly;
// contentObjectIDs() does without objects. Values that are not managed objects are left out, so
// the result can be shorter than the content.
QList<ObjectRef> ArrayController::content() const
{
    QList<ObjectRef> objects;
    if (m_valuesMode) {
        for (const QVariant& value : m_values) {
            if (const ObjectRef object = value.value<ObjectRef>())
                objects.append(object);
        }
        return objects;
    }
    objects.reserve(qsizetype(m_rows.size()));
    for (const Row& row : m_rows) {
        if (row.object)
            objects.append(row.object);
        else if (managedObjectContext())
            if (ObjectRef object = managedObjectContext()->objectWithID(row.id))
                objects.append(object);
    }
    return objects;
}

QList<ManagedObjectID> ArrayController::contentObjectIDs() const
{
    QList<ManagedObjectID> ids;
    if (m_valuesMode)
        return ids;
    ids.reserve(qsizetype(m_rows.size()));
    for (const Row& row : m_rows)
        ids.append(idOf(row));
    return ids;
}

// Every whole content ends up here. The selection is remembered, old objects are released, rows
// and columns are exchanged and arranged inside a model reset, then the selection is restored and
// the signals go out. `rowsWithoutValues` are content indexes whose entries in `keyValues` must be
// read from the objects; `keyValuesArranged` promises that the rows are already in sort order.
void ArrayController::replaceContent(std::vector<Row> rows, QVariantList values, bool valuesMode,
                                     std::optional<FetchRequest> source,
                                     QHash<QString, std::vector<QVariant>> keyValues,
                                     const std::vector<int>& rowsWithoutValues, bool keyValuesArranged)
{
    // Remembered before the reset, which clears the selection, and as IDs rather than row numbers,
    // since the same object may stand elsewhere in the new list.
    const QList<ManagedObjectID> selectedIDs = m_preservesSelection ? selectedObjectIDs() : QList<ManagedObjectID>();
    QVariantList selectedValues;
    if (m_preservesSelection && m_valuesMode) {
        // Plain values have no ID, so the selected values themselves are kept and looked up again
        // by equality.
        for (qsizetype row : selectionIndexes())
            selectedValues.append(m_values.value(m_arranged[size_t(row)]));
    }
    // Rows made for the old content may turn back into faults.
    for (const int index : m_liveRows) {
        if (size_t(index) < m_rows.size()) {
            Row& row = m_rows[size_t(index)];
            if (row.object && canRelease(row.object))
                managedObjectContext()->refresh(row.object, false);
        }
    }
    m_liveRows.clear();
    // While this is set, selectionModelChanged() announces nothing, so observers are not sent to
    // read a selection in the middle of the exchange.
    m_changingSelection = true;
    m_model->reset([&] {
        // Swapped rather than moved, so the old rows remain in `rows` and their storage can be
        // kept for the next content once the reset is over. The key columns are treated alike.
        std::swap(m_rows, rows);
        m_values = std::move(values);
        m_valuesMode = valuesMode;
        m_contentSource = std::move(source);
        std::swap(m_keyValues, keyValues);
        invalidateIndex();
        m_contentEntity = nullptr;
        if (!m_valuesMode) {
            // One pass collects the live rows and finds an entity that covers the content. As long
            // as the rows agree it is their own entity; once one differs it becomes the root
            // entity of those seen so far, so a query on it can reach the various kinds of rows.
            for (Row& row : m_rows) {
                if (row.live)
                    m_liveRows.push_back(int(&row - m_rows.data()));
                const EntityDescription* entity = row.id.entity();
                if (!entity)
                    continue;
                if (!m_contentEntity)
                    m_contentEntity = entity;
                else if (m_contentEntity != entity)
                    m_contentEntity = m_contentEntity->rootEntity();
            }
        }
        // Runs before the arrangement, so that unsaved changes count in sorting and filtering, and
        // after m_rows is in place, because the objects are read through it.
        if (!rowsWithoutValues.empty() && !m_keyValues.isEmpty())
            loadKeysFromObjects(m_keyValues.keys(), rowsWithoutValues);
        // Needed for the shortcut below as well, which does not go through arrangement(): later
        // insertions compare rows by these columns.
        ensureKeyValues(neededKeys());
        // A filter may drop rows even when they are in order, so the shortcut that shows the rows
        // one to one is taken only without filters.
        if (keyValuesArranged && !m_filterPredicate && !m_rowFilter) {
            m_arranged.resize(m_rows.size());
            std::iota(m_arranged.begin(), m_arranged.end(), 0);
        } else {
            m_arranged = arrangement();
        }
        rebuildPositions();
        // The arrangement just made is up to date, which settles whatever rearrange was still
        // owed.
        cancelScheduledRearrangeObjects();
    });
    keepSpareRows(std::move(rows));
    keepSpareColumns(std::move(keyValues));
    m_changingSelection = false;
    if (m_preservesSelection) {
        if (m_valuesMode) {
            QList<qsizetype> rows;
            for (const QVariant& value : selectedValues) {
                // indexOf() finds the first equal value, so of several equal values the first is
                // selected. A value that is gone or filtered out is passed over.
                const qsizetype index = m_values.indexOf(value);
                if (index >= 0 && m_positionOf[size_t(index)] >= 0)
                    rows.append(m_positionOf[size_t(index)]);
            }
            setSelectionIndexes(rows);
        } else {
            setSelectedObjectIDs(selectedIDs);
        }
    }
    // Comes after the attempt to restore the selection, so the first row is chosen only when
    // nothing selected before survived.
    applyAvoidsEmptySelection();
    emit contentChanged();
    emit arrangedObjectsChanged();
    emit keyPathChanged(QStringLiteral("content"));
    emit keyPathChanged(QStringLiteral("arrangedObjects"));
    emitSelectionKeys();
}

int ArrayController::contentIndexOfID(const ManagedObjectID& id) const
{
    if (m_valuesMode)
        return -1;
    // The index is built at the first lookup after invalidateIndex() and serves until the next. If
    // an ID occurs twice in the content, the later row wins. Unknown IDs and plain values give -1.
    if (m_indexOfID.isEmpty() && !m_rows.empty()) {
        m_indexOfID.reserve(qsizetype(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_indexOfID.insert(idOf(m_rows[i]), int(i));
    }
    return m_indexOfID.value(id, -1);
}

// ---- Entity mode and fetching

void ArrayController::setEntityName(const QString& name)
{
    m_entityName = name;
}

// Fetches nothing: the listed rows stay until the next fetch(), but in entity mode
// contextObjectsDidChange() tests changed objects against the new predicate from now on.
void ArrayController::setFetchPredicate(std::optional<Predicate> predicate)
{
    m_fetchPredicate = std::move(predicate);
}

// Without a context or a coordinator the entity stays null; fetch() turns that into an error, and
// contextObjectsDidChange() then adopts no inserted objects.
FetchRequest ArrayController::fetchRequest() const
{
    const EntityDescription* entity = nullptr;
    if (managedObjectContext() && managedObjectContext()->coordinator())
        entity = managedObjectContext()->coordinator()->model()->entity(m_entityName);
    FetchRequest request(entity, m_fetchPredicate);
    request.sortDescriptors = m_sortDescriptors;
    return request;
}

std::expected<void, Error> ArrayController::fetch()
{
    const FetchRequest request = fetchRequest();
    if (!request.entity)
        return std::unexpected(Error::withDescription(
            Error::CocoaDomain, 134060,
            QStringLiteral("The controller has no entity \"%1\" in its context's model.").arg(m_entityName)));
    return fetchWithRequest(request, false);
}

// Runs a request and makes its result the content. With `merge` the rows already listed stay and
// IDs not yet among them are appended; without it the content is replaced. New rows are gathered
// in locals first, so after an error the list is still the old one.
std::expected<void, Error> ArrayController::fetchWithRequest(const FetchRequest& request, bool merge)
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 134060, QStringLiteral("The controller has no context.")));
    // Open edits are committed before the query, so that they are not left behind on rows the new
    // content may not have.
    if (!commitEditing())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 134060,
                                                      QStringLiteral("The controller could not commit its edits.")));
    // The keys the list sorts and filters by come with the IDs when the store holds them.
    FetchRequest query = request;
    query.propertiesToFetch = storedKeys(request.entity, neededKeys());

    std::vector<Row> rows;
    QHash<QString, std::vector<QVariant>> keyValues;
    QSet<ManagedObjectID> present;
    if (merge && !m_valuesMode) {
        rows = m_rows;
        for (const Row& row : m_rows)
            present.insert(idOf(row));
        // Old rows keep their values; new rows get theirs below.
        for (const QString& key : query.propertiesToFetch) {
            // Old columns are carried over together or not at all. If one is missing, they are
            // dropped and ensureKeyValues() reads the needed keys anew once the rows are in place.
            auto found = m_keyValues.constFind(key);
            if (found == m_keyValues.constEnd()) {
                keyValues.clear();
                break;
            }
            keyValues.insert(key, found.value());
        }
    } else {
        // How many rows come is known once they are in: the storage of the
        // last large list has room for as many as a list ever had.
        rows = takeSpareRows<Row>(SmallContent);
    }
    // False when rows are merged into a list whose columns could not be carried over. Values for
    // the new rows alone would make columns shorter than the list and shift each value to the
    // wrong row.
    const bool withValues = !merge || !keyValues.isEmpty() || m_rows.empty();
    // The columns of values, looked up once rather than per row.
    std::vector<std::vector<QVariant>*> columns;
    if (withValues) {
        // Every key in first, so that no later insertion moves a column.
        for (const QString& key : query.propertiesToFetch) {
            if (!keyValues.contains(key))
                keyValues.insert(key, {});
        }
        for (const QString& key : query.propertiesToFetch) {
            std::vector<QVariant>& column = keyValues[key];
            // A column carried over in a merge already holds the old rows' values and is appended
            // to; only an empty one takes spare storage.
            if (column.empty())
                column = takeSpareColumn(std::max(rows.capacity(), SmallContent));
            columns.push_back(&column);
        }
    } else {
        keyValues.clear();
    }
    // Each row is made where the list keeps it, as the store reads it.
    auto fetched = context->fetchObjectIDsWithValues(query, [&](const ManagedObjectID& id, std::span<Value> values) {
        // `present` holds the IDs listed before the merge, so old rows keep their place, object
        // and values.
        if (merge && present.contains(id))
            return;
        Row& row = rows.emplace_back(Row{id, {}, false});
        if (id.isTemporary()) {
            row.object = context->objectRegisteredForID(id);
            row.live = bool(row.object);
        }
        // Each column gets exactly one entry per new row. A value missing from the answer is
        // filled with null, else the columns would fall out of step with the rows.
        for (size_t k = 0; k < columns.size(); ++k)
            columns[k]->push_back(k < values.size() ? Comparison::normalised(values[k]) : QVariant());
    });
    if (!fetched) {
        keepSpareRows(std::move(rows));
        if (!merge)
            keepSpareColumns(std::move(keyValues));
        return std::unexpected(fetched.error());
    }
    // What the list follows is every match: a limited fetch shows the first
    // of them, and the rest may come later (setFetchedContent()).
    FetchRequest source = request;
    source.sortDescriptors.clear();
    source.propertiesToFetch.clear();
    source.fetchLimit = 0;
    source.fetchOffset = 0;
    // A merged list is no longer the result of one query, so it gets no source. Rows that came in
    // sort order cost no sort later: arrangement() checks for that first.
    replaceContent(std::move(rows), {}, false, merge ? std::nullopt : std::optional<FetchRequest>(source),
                   std::move(keyValues));
    return {};
}

// ---- Key values

QStringList ArrayController::neededKeys() const
{
    // The keys whose columns must be loaded before arranging: those of the sort, then those of a
    // flat filter. A filter that is not flat is evaluated on the objects and needs no columns.
    QStringList keys;
    for (const SortDescriptor& descriptor : m_sortDescriptors) {
        if (!keys.contains(descriptor.keyPath()))
            keys.append(descriptor.keyPath());
    }
    if (m_filterPredicate && filterUsesFlatKeys()) {
        bool flat = true;
        collectKeyPaths(*m_filterPredicate, keys, flat);
    }
    return keys;
}

bool ArrayController::filterUsesFlatKeys() const
{
    if (!m_filterPredicate)
        return true;
    QStringList keys;
    bool flat = true;
    collectKeyPaths(*m_filterPredicate, keys, flat);
    return flat;
}

// Makes sure that each of `keys` has a column with one value per row. A column of the right length
// is taken as it is, so code that changes rows must update the values itself. Plain values are
// read directly; for objects, stored keys come from one query and the others from the objects in
// batches.
void ArrayController::ensureKeyValues(const QStringList& keys)
{
    QStringList missing;
    for (const QString& key : keys) {
        auto found = m_keyValues.constFind(key);
        if (found == m_keyValues.constEnd() || found.value().size() != m_rows.size())
            missing.append(key);
    }
    if (missing.isEmpty())
        return;
    if (m_valuesMode) {
        for (const QString& key : missing) {
            std::vector<QVariant>& column = m_keyValues[key];
            column.clear();
            column.reserve(m_rows.size());
            for (const QVariant& value : std::as_const(m_values))
                column.push_back(Comparison::normalised(readKeyPath(value, key)));
        }
        return;
    }
    // The columns are made at full length first. loadStoredKeys() can then keep pointers to them
    // and write by index, and a row the store does not answer for keeps a null.
    for (const QString& key : missing)
        m_keyValues[key].assign(m_rows.size(), QVariant());
    QStringList stored, others;
    for (const QString& key : missing)
        (storedKey(queryEntity(), key) ? stored : others).append(key);
    if (!stored.isEmpty())
        loadStoredKeys(stored);
    if (!others.isEmpty()) {
        std::vector<int> all(m_rows.size());
        std::iota(all.begin(), all.end(), 0);
        loadKeysFromObjects(others, all);
    }
}

// The source's entity comes first, as it is what the list was fetched by; otherwise it is the
// entity replaceContent() found to cover the rows. It is null when neither is known.
const EntityDescription* ArrayController::queryEntity() const
{
    if (m_contentSource && m_contentSource->entity)
        return m_contentSource->entity;
    return m_contentEntity;
}

void ArrayController::loadStoredKeys(const QStringList& keys)
{
    // Pointers into m_keyValues stay valid because ensureKeyValues() has already put these keys
    // in, so the lookups insert nothing that could move a column.
    QList<std::vector<QVariant>*> columns;
    for (const QString& key : keys)
        columns.append(&m_keyValues[key]);
    const std::vector<int> unsaved = readStoredKeys(keys, [&](int index, const QList<Value>& values) {
        for (qsizetype k = 0; k < keys.size(); ++k)
            (*columns[k])[size_t(index)] = Comparison::normalised(values.value(k));
    });
    if (!unsaved.empty())
        loadKeysFromObjects(keys, unsaved);
}

// Holds updated objects only. Unsaved inserts are recognised by their temporary IDs where this set
// is used.
QSet<ManagedObjectID> ArrayController::changedObjectIDs() const
{
    QSet<ManagedObjectID> changed;
    if (ManagedObjectContext* context = managedObjectContext()) {
        for (const ObjectRef& object : context->updatedObjects())
            changed.insert(object->objectID());
    }
    return changed;
}

// Reads keys with a single query and hands each row's values to `take` by content index. The
// content indexes returned are those of rows with unsaved state, which the caller must read from
// their objects.
std::vector<int> ArrayController::readStoredKeys(const QStringList& keys, const KeyValuesSink& take)
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context || m_rows.empty())
        return {};
    // Unsaved inserts, and objects changed here and not saved, answer from
    // their objects: the store has not seen what they hold.
    const QSet<ManagedObjectID> changed = changedObjectIDs();
    std::vector<int> fromObjects;
    QList<ManagedObjectID> ids;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const ManagedObjectID id = idOf(m_rows[i]);
        if (id.isTemporary() || (!changed.isEmpty() && changed.contains(id)))
            fromObjects.push_back(int(i));
        else
            ids.append(id);
    }
    if (ids.isEmpty())
        return fromObjects;
    FetchRequest request(queryEntity());
    if (m_contentSource) {
        // The source request matches the list's rows by itself, so a long list of IDs need not be
        // sent.
        request = *m_contentSource;
    } else {
        // A list of most of the entity reads the whole table once; a short
        // list names its rows.
        FetchRequest all(queryEntity());
        auto total = context->count(all);
        // The rows are named when they are fewer than a quarter of the entity. Of 100 objects, 20
        // rows give 80 < 100 and are named; 30 rows give 120 and the whole entity is read. A
        // failed count names the rows too.
        if (!total || qint64(ids.size()) * 4 < *total)
            request.predicate = selfIn(ids);
    }
    request.sortDescriptors.clear();
    request.propertiesToFetch = keys;
    auto fetched = context->fetchObjectIDsWithValues(request);
    // After a failure the rows keep what their columns held, which for a new column is null. The
    // unsaved rows are still returned, since they do not depend on the store.
    if (!fetched) {
        qCWarning(lcUi) << "cannot read the list's keys" << keys << fetched.error().localizedDescription();
        return fromObjects;
    }
    for (const ObjectIDWithValues& entry : std::as_const(*fetched)) {
        // The query may return more than the list holds, for example when the whole entity was
        // read. Such IDs have no content index and are skipped.
        const int index = contentIndexOfID(entry.id);
        if (index >= 0)
            take(index, entry.values);
    }
    return fromObjects;
}

// Writes by index, so the columns must exist at full length before this is called.
void ArrayController::loadKeysFromObjects(const QStringList& keys, const std::vector<int>& contentIndexes)
{
    readKeysFromObjects(keys, contentIndexes, [&](int index, const QList<Value>& values) {
        for (qsizetype k = 0; k < keys.size(); ++k)
            m_keyValues[keys.at(k)][size_t(index)] = Comparison::normalised(values.value(k));
    });
}

// Reads keys the store cannot answer, ObjectBatch rows at a time: one fetch for the rows without
// an object, the keys of each row, then the fetched objects become faults again. A long list is
// thus read without holding the data of all its objects at once.
void ArrayController::readKeysFromObjects(const QStringList& keys, const std::vector<int>& contentIndexes,
                                          const KeyValuesSink& take)
{
    QList<Value> values;
    for (size_t first = 0; first < contentIndexes.size(); first += ObjectBatch) {
        const size_t last = std::min(contentIndexes.size(), first + ObjectBatch);
        QList<ManagedObjectID> unmade;
        for (size_t i = first; i < last; ++i) {
            const Row& row = m_rows[size_t(contentIndexes[i])];
            if (!row.object && !row.id.isTemporary())
                unmade.append(row.id);
        }
        // `batch` keeps the fetched objects alive while the loop below asks the context for them
        // by ID. After a failed fetch it is empty and the rows are asked for one by one.
        const QList<ObjectRef> batch = fetchObjectsFor(unmade);
        for (size_t i = first; i < last; ++i) {
            const int index = contentIndexes[i];
            const Row& row = m_rows[size_t(index)];
            ObjectRef object = row.object;
            if (!object && managedObjectContext())
                object = managedObjectContext()->objectWithID(row.id);
            values.clear();
            for (const QString& key : keys)
                values.append(readKeyPath(QVariant::fromValue(object), key));
            take(index, values);
        }
        // Only objects fetched for this batch are released; rows that had an object before are not
        // in it and keep theirs.
        for (const ObjectRef& object : batch) {
            if (canRelease(object))
                managedObjectContext()->refresh(object, false);
        }
    }
}

// Gives one column's shown values for all arranged rows, in a cheaper way than asking the model
// row by row, which would make windows of objects. Values are gathered by content index and then
// put in shown order: with m_arranged {2, 0} the result is values[2], values[0].
QVariantList ArrayController::arrangedDisplayValues(int column)
{
    if (column < 0 || column >= m_columns.size())
        return {};
    const Column& shown = m_columns.at(column);
    std::vector<QVariant> values(m_valuesMode ? size_t(m_values.size()) : m_rows.size());
    if (m_valuesMode) {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = readKeyPath(m_values.at(qsizetype(i)), shown.keyPath);
    } else {
        // One key is asked for, so its value is the first and only one of each row.
        const auto take = [&](int index, const QList<Value>& read) { values[size_t(index)] = read.value(0); };
        std::vector<int> fromObjects;
        if (storedKey(queryEntity(), shown.keyPath)) {
            fromObjects = readStoredKeys({shown.keyPath}, take);
            // Rows being shown may hold changes the store has not seen.
            for (size_t i = 0; i < m_rows.size(); ++i) {
                const Row& row = m_rows[i];
                if (row.live && row.object && row.object->isUpdated())
                    values[i] = readKeyPath(QVariant::fromValue(row.object), shown.keyPath);
            }
        } else {
            fromObjects.resize(m_rows.size());
            std::iota(fromObjects.begin(), fromObjects.end(), 0);
        }
        if (!fromObjects.empty())
            readKeysFromObjects({shown.keyPath}, fromObjects, take);
    }
    QVariantList result;
    result.reserve(qsizetype(m_arranged.size()));
    for (const int index : m_arranged) {
        const QVariant& value = values[size_t(index)];
        if (!shown.transformer) {
            result.append(value);
            continue;
        }
        try {
            result.append(shown.transformer->transformedValue(value));
        } catch (const OGException& exception) {
            // A null takes the failed value's place, so that positions in the result still match
            // the arranged rows.
            qCWarning(lcUi) << "value transformer failed for column" << shown.identifier << exception.reason();
            result.append(QVariant());
        }
    }
    return result;
}

// Prefers the loaded column and reads the row itself only when there is none. Both ways give
// normalised values, so results can be compared with each other.
QVariant ArrayController::rowKeyValue(int contentIndex, const QString& key)
{
    auto found = m_keyValues.constFind(key);
    if (found != m_keyValues.constEnd() && size_t(contentIndex) < found.value().size())
        return found.value()[size_t(contentIndex)];
    return Comparison::normalised(readKeyPath(rowValue(contentIndex, -1), key));
}

// Reads a key path of an object, map or value without throwing. A key that does not exist and a
// key that holds null both return an empty QVariant; callers that must tell them apart pass
// `applicable`. An empty path or `self` returns the object itself.
QVariant ArrayController::readKeyPath(const QVariant& object, const QString& keyPath, bool* applicable)
{
    if (applicable)
        *applicable = true;
    if (keyPath.isEmpty() || keyPath == u"self" || keyPath == u"SELF")
        return object;
    // A key the object does not have makes the key not applicable to it,
    // as does a key stored objects refuse.
    bool unknown = false;
    QVariant value;
    try {
        value = KeyValue::value(object, keyPath, &unknown);
    } catch (const OGException&) {
        unknown = true;
    }
    if (applicable)
        *applicable = !unknown;
    return unknown ? QVariant() : value;
}

// ---- Arranging

void ArrayController::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    // rearrangeObjects() loads the columns of newly used keys, so nothing has to be fetched here.
    // The notice for the key goes out even when the order of the rows stays the same.
    m_sortDescriptors = std::move(descriptors);
    rearrangeObjects();
    emit keyPathChanged(QStringLiteral("sortDescriptors"));
}

void ArrayController::setFilterPredicate(std::optional<Predicate> predicate)
{
    m_filterPredicate = std::move(predicate);
    rearrangeObjects();
    emit keyPathChanged(QStringLiteral("filterPredicate"));
}

// The filter is an opaque function, so `keys` names what it depends on: contextObjectsDidChange()
// rearranges when one of them changes. The function is given a plain value, or the row's ID rather
// than its object.
void ArrayController::setRowFilter(RowFilter filter, const QStringList& keys)
{
    m_rowFilter = std::move(filter);
    m_rowFilterKeys = keys;
    rearrangeObjects();
}

// The row filter comes first, then the predicate; a row must pass both. For a flat predicate the
// key columns must already be loaded up to this index, as they are read without a check.
bool ArrayController::passesFilter(int contentIndex)
{
    if (m_rowFilter) {
        const QVariant row =
            m_valuesMode ? m_values.value(contentIndex) : idVariant(idOf(m_rows[size_t(contentIndex)]));
        if (!m_rowFilter(row))
            return false;
    }
    if (!m_filterPredicate)
        return true;
    // A map of the loaded values answers the predicate without making the row's object, which
    // keeps filtering a long list down to the one query that filled the columns.
    if (filterUsesFlatKeys()) {
        QVariantMap values;
        for (auto it = m_keyValues.cbegin(); it != m_keyValues.cend(); ++it)
            values.insert(it.key(), it.value()[size_t(contentIndex)]);
        return m_filterPredicate->evaluate(values);
    }
    return m_filterPredicate->evaluate(rowValue(contentIndex, -1));
}

// Orders two content indexes by the sort keys. Ties fall back to the content order, so two
// different rows are never equal and a new row goes after its equals. The columns of the sort keys
// must be loaded: the lookup is not checked.
bool ArrayController::lessThan(int a, int b) const
{
    for (const SortDescriptor& descriptor : m_sortDescriptors) {
        const std::vector<QVariant>& column = m_keyValues.constFind(descriptor.keyPath()).value();
        const int c = compareSortForms(descriptor, sortForm(descriptor, column[size_t(a)]),
                                       sortForm(descriptor, column[size_t(b)]));
        if (c != 0)
            return c < 0;
    }
    return a < b;
}

// Computes which content indexes to show and in which order, without changing m_arranged;
// applyArrangement() or replaceContent() puts the result in place. Key columns are loaded first
// because both filter and sort read them.
std::vector<int> ArrayController::arrangement()
{
    ensureKeyValues(neededKeys());
    std::vector<int> arranged;
    arranged.reserve(m_rows.size());
    const bool filters = m_filterPredicate || m_rowFilter;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (!filters || passesFilter(i))
            arranged.push_back(i);
    }
    if (m_sortDescriptors.isEmpty() || arranged.size() < 2)
        return arranged;
    // Each row's sort form made once, for the keys whose form is not the
    // value itself; the others compare their columns as they are. Ties keep
    // the content order.
    const qsizetype keyCount = m_sortDescriptors.size();
    std::vector<const std::vector<QVariant>*> compared(size_t(keyCount), nullptr);
    std::vector<std::vector<QVariant>> folded;
    // `compared` keeps pointers to elements of `folded`, so it must not reallocate while it is
    // filled. Reserving one place per key ensures that.
    folded.reserve(size_t(keyCount));
    for (qsizetype k = 0; k < keyCount; ++k) {
        const SortDescriptor& descriptor = m_sortDescriptors.at(k);
        // Read through a const lookup: the columns may be shared with the
        // answer they came in, and a write access would copy every one.
        const std::vector<QVariant>& column = *std::as_const(m_keyValues).constFind(descriptor.keyPath());
        if (!sortFolds(descriptor)) {
            compared[size_t(k)] = &column;
            continue;
        }
        std::vector<QVariant>& forms = folded.emplace_back(takeSpareColumn(m_rows.size()));
        // Sized for the whole content, because the forms are looked up by content index, but
        // filled only for the rows that passed the filter.
        forms.resize(m_rows.size());
        for (const int index : arranged)
            forms[size_t(index)] = sortForm(descriptor, column[size_t(index)]);
        compared[size_t(k)] = &forms;
    }
    const auto less = [&](int a, int b) {
        for (qsizetype k = 0; k < keyCount; ++k) {
            const std::vector<QVariant>& forms = *compared[size_t(k)];
            const int c = compareSortForms(m_sortDescriptors.at(k), forms[size_t(a)], forms[size_t(b)]);
            if (c != 0)
                return c < 0;
        }
        // Equal rows answer false both ways. They keep content order all the same, because
        // `arranged` was filled with rising indexes and the sort is stable.
        return false;
    };
    // Content fetched in the list's order needs no sort.
    if (!std::is_sorted(arranged.begin(), arranged.end(), less))
        std::stable_sort(arranged.begin(), arranged.end(), less);
    for (std::vector<QVariant>& forms : folded)
        keepSpareColumn(std::move(forms));
    return arranged;
}

// Inverts m_arranged, with -1 for rows the filter dropped. Four rows shown as {2, 0, 3} give the
// positions {1, -1, 0, 2}. It must run after each change of m_arranged or m_rows, as lookups by ID
// and selection rely on it.
void ArrayController::rebuildPositions()
{
    m_positionOf.assign(m_rows.size(), -1);
    for (size_t row = 0; row < m_arranged.size(); ++row)
        m_positionOf[size_t(m_arranged[row])] = int(row);
}

// Does at once what a scheduled rearrange would do, so a pending one is cancelled first rather
// than run a second time.
void ArrayController::rearrangeObjects()
{
    cancelScheduledRearrangeObjects();
    ++m_rearrangeCount;
    applyArrangement(arrangement());
}

// Exchanges the order as a layout change, which lets views carry their persistent indexes along.
// An order equal to the present one causes no signals at all.
void ArrayController::applyArrangement(std::vector<int> arranged)
{
    if (arranged == m_arranged)
        return;
    // Rows move, and views keep their selection, current row and scroll
    // position on the same objects.
    emit m_model->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken before m_arranged is replaced, since the row numbers in these indexes refer to the old
    // order.
    const QModelIndexList before = m_model->persistentIndexList();
    std::vector<int> oldArranged = std::move(m_arranged);
    m_arranged = std::move(arranged);
    rebuildPositions();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        // Old row to content index to new row. When {2, 0, 3} becomes {0, 3}, an index on row 1
        // means content 0 and moves to row 0; one on row 0 means content 2, which has no position,
        // and becomes invalid.
        const int position = m_positionOf[size_t(oldArranged[size_t(index.row())])];
        after.append(position < 0 ? QModelIndex() : m_model->index(position, index.column()));
    }
    m_model->changePersistentIndexList(before, after);
    emit m_model->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // The filter may have dropped the last selected row. The selection keys are announced below in
    // any case, because row numbers change even when the same objects stay selected.
    applyAvoidsEmptySelection();
    emit arrangedObjectsChanged();
    emit keyPathChanged(QStringLiteral("arrangedObjects"));
    emitSelectionKeys();
}

void ArrayController::cancelScheduledRearrangeObjects()
{
    if (!m_rearrangePending)
        return;
    m_rearrangePending = false;
    m_rearrange->cancel();
}

// Several changes before the deferred call runs lead to one rearrange. The flag stays set until
// rearrangeObjects() or replaceContent() clears it through the cancel.
void ArrayController::scheduleRearrangeObjects()
{
    if (m_rearrangePending)
        return;
    m_rearrangePending = true;
    m_rearrange->schedule();
}

void ArrayController::runScheduledRearrange()
{
    // An edit in progress keeps its row where it is until it ends; the
    // rearrange stays owed and runs then.
    if (!m_rearrangePending || (managedObjectContext() && managedObjectContext()->isEditing()))
        return;
    rearrangeObjects();
}

// Runs the rearrange that runScheduledRearrange() held back during the edit. When nothing is owed,
// the end of an edit moves no rows.
void ArrayController::editingDidChange(bool editing)
{
    if (!editing && m_rearrangePending)
        rearrangeObjects();
}

// Follows the context's present undo manager. Its connections are kept in a list, so a change of
// manager can drop them together; an unchanged manager returns early and is not connected twice.
void ArrayController::watchUndoManager()
{
    UndoManager* manager = managedObjectContext() ? managedObjectContext()->undoManager() : nullptr;
    if (manager == m_undoManager)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_undoConnections))
        disconnect(connection);
    m_undoConnections.clear();
    m_undoManager = manager;
    if (manager) {
        m_undoConnections.append(connect(manager, &UndoManager::didUndo, this, &ArrayController::afterUndoOrRedo));
        m_undoConnections.append(connect(manager, &UndoManager::didRedo, this, &ArrayController::afterUndoOrRedo));
    }
}

// Processing the pending changes brings them to contextObjectsDidChange(), which may leave a
// rearrange pending. It is therefore checked after that step and run right away.
void ArrayController::afterUndoOrRedo()
{
    // The undone changes reach the list now rather than at the end of the turn.
    if (managedObjectContext())
        managedObjectContext()->processPendingChanges();
    if (m_rearrangePending)
        rearrangeObjects();
}

// Goes from ID to content index to shown row. -1 means either that the ID is not in the content or
// that the filter hides it; contentIndexOfID() tells the two apart.
qsizetype ArrayController::arrangedIndexOfObjectID(const ManagedObjectID& id) const
{
    const int index = contentIndexOfID(id);
    return index < 0 ? -1 : m_positionOf[size_t(index)];
}

qsizetype ArrayController::arrangedIndexOfObject(const ObjectRef& object) const
{
    if (!object)
        return -1;
    if (m_valuesMode) {
        const qsizetype index = m_values.indexOf(QVariant::fromValue(object));
        return index < 0 ? -1 : m_positionOf[size_t(index)];
    }
    return arrangedIndexOfObjectID(object->objectID());
}

// Answers from the row's ID without making its object. Rows out of range, and lists of plain
// values, give an empty ID.
ManagedObjectID ArrayController::arrangedObjectIDAt(qsizetype row) const
{
    if (row < 0 || size_t(row) >= m_arranged.size() || m_valuesMode)
        return {};
    return idOf(m_rows[size_t(m_arranged[size_t(row)])]);
}

ObjectRef ArrayController::arrangedObjectAt(qsizetype row)
{
    return arrangedValueAt(row).value<ObjectRef>();
}

QVariant ArrayController::arrangedValueAt(qsizetype row)
{
    if (row < 0 || size_t(row) >= m_arranged.size())
        return {};
    return rowValue(m_arranged[size_t(row)], row);
}

// Asks for each arranged row's object in turn, so a long list is fetched window by window. Rows
// without an object are left out, and positions in the result may then differ from the shown rows.
QList<ObjectRef> ArrayController::arrangedObjects()
{
    QList<ObjectRef> objects;
    objects.reserve(qsizetype(m_arranged.size()));
    for (size_t row = 0; row < m_arranged.size(); ++row) {
        if (ObjectRef object = arrangedObjectAt(qsizetype(row)))
            objects.append(object);
    }
    return objects;
}

// ---- Objects of rows

QList<ObjectRef> ArrayController::fetchObjectsFor(const QList<ManagedObjectID>& ids)
{
    ManagedObjectContext* context = managedObjectContext();
    if (!context || ids.isEmpty())
        return {};
    // A content without a known entity falls back to that of the first ID, so `ids` must not be
    // empty here.
    const EntityDescription* entity = queryEntity();
    if (!entity)
        entity = ids.first().entity();
    FetchRequest request(entity, selfIn(ids));
    auto fetched = context->fetchObjects(request);
    // The failure is logged and an empty list returned. Both callers then get by with asking the
    // context for single objects by ID.
    if (!fetched) {
        qCWarning(lcUi) << "cannot fetch the list's objects" << fetched.error().localizedDescription();
        return {};
    }
    return *fetched;
}

QVariant ArrayController::rowValue(int contentIndex, qsizetype arrangedRowHint)
{
    if (m_valuesMode)
        return m_values.value(contentIndex);
    return QVariant::fromValue(objectAtContentIndex(contentIndex, arrangedRowHint));
}

// Returns the object of a row, making it if needed. The hint is its arranged row, or -1 to look it
// up; for a shown row the neighbours are made in the same fetch, so scrolling does not cost a
// query per row.
ObjectRef ArrayController::objectAtContentIndex(int contentIndex, qsizetype arrangedRowHint)
{
    Row& row = m_rows[size_t(contentIndex)];
    // A live row has been answered before, even if the answer was null, and is not asked for
    // again.
    if (row.live)
        return row.object;
    if (arrangedRowHint < 0)
        arrangedRowHint = m_positionOf[size_t(contentIndex)];
    if (arrangedRowHint >= 0)
        makeWindow(arrangedRowHint);
    Row& made = m_rows[size_t(contentIndex)];
    if (!made.live && managedObjectContext()) {
        // A row outside the arrangement, or one the store no longer has.
        made.object = managedObjectContext()->objectWithID(made.id);
        made.live = true;
        m_liveRows.push_back(contentIndex);
    }
    return made.object;
}

// Makes the objects of the rows around one row with one fetch. The range is half open and cut at
// the ends of the list: row 200 gives rows 150 to 249, row 10 gives rows 0 to 59.
void ArrayController::makeWindow(qsizetype arrangedRow)
{
    m_lastShownRow = arrangedRow;
    const qsizetype first = std::max<qsizetype>(0, arrangedRow - WindowRadius);
    const qsizetype last = std::min<qsizetype>(qsizetype(m_arranged.size()), arrangedRow + WindowRadius);
    QList<ManagedObjectID> ids;
    QHash<ManagedObjectID, int> indexes;
    for (qsizetype row = first; row < last; ++row) {
        const int index = m_arranged[size_t(row)];
        const Row& entry = m_rows[size_t(index)];
        if (entry.live)
            continue;
        ids.append(entry.id);
        indexes.insert(entry.id, index);
    }
    // Released before the fetch, so that the rows about to be made are not candidates for release
    // themselves.
    releaseFarRows(arrangedRow);
    for (const ObjectRef& object : fetchObjectsFor(ids)) {
        // The request has no sort, so its answer need not follow the order of `ids`; the objects
        // are matched to their rows by ID.
        const int index = indexes.value(object->objectID(), -1);
        if (index < 0)
            continue;
        Row& entry = m_rows[size_t(index)];
        entry.object = object;
        entry.live = true;
        m_liveRows.push_back(index);
    }
}

// An object may turn back into a fault only if that loses nothing: it belongs to this context,
// exists in the store, has no unsaved changes and nobody observes it.
bool ArrayController::canRelease(const ObjectRef& object) const
{
    return object && managedObjectContext() && object->context() == managedObjectContext()
           && !object->objectID().isTemporary() && !object->hasChanges() && !object->hasObservers();
}

// Lets old rows go back to bare IDs once more than LiveLimit are live, and then cuts down to about
// half, so this work is not repeated at every step of scrolling. With 1600 live rows and none to
// keep, 850 go and 750 stay.
void ArrayController::releaseFarRows(qsizetype arrangedRow)
{
    if (m_liveRows.size() <= LiveLimit)
        return;
    // The rows made longest ago go first; those near what is shown, selected,
    // changed or observed stay.
    const QList<qsizetype> selected = selectionIndexes();
    std::deque<int> kept;
    size_t released = 0;
    // Kept rows count towards the limit. If most rows must stay, the loop ends because the queue
    // runs empty, not because the target was reached.
    while (!m_liveRows.empty() && m_liveRows.size() + kept.size() > LiveLimit / 2) {
        const int index = m_liveRows.front();
        m_liveRows.pop_front();
        if (size_t(index) >= m_rows.size())
            continue;
        Row& row = m_rows[size_t(index)];
        if (!row.live)
            continue;
        const int position = m_positionOf[size_t(index)];
        // A row the filter hides has position -1 and does not count as near; it can still be kept
        // for its changes or observers.
        const bool near = position >= 0 && std::abs(position - arrangedRow) <= KeepRadius;
        if (near || (row.object && !canRelease(row.object))
            || std::binary_search(selected.cbegin(), selected.cend(), position)) {
            kept.push_back(index);
            continue;
        }
        if (row.object) {
            // The ID is taken from the object before it is dropped: an object saved since the row
            // was made has a permanent ID, while row.id may still hold the temporary one.
            row.id = row.object->objectID();
            managedObjectContext()->refresh(row.object, false);
        }
        row.object.reset();
        row.live = false;
        ++released;
    }
    // The kept rows go back to the front in their old order, so the queue remains sorted from
    // oldest to newest.
    m_liveRows.insert(m_liveRows.begin(), kept.begin(), kept.end());
    // Faults nothing else holds leave the context now and then, so that
    // paging through everything keeps memory bounded.
    m_releasesSinceForget += quint32(released);
    // The count adds up over several calls, so the context is asked to forget faults once per 5000
    // or more released rows rather than at each release.
    if (m_releasesSinceForget >= 5000 && managedObjectContext()) {
        managedObjectContext()->forgetUnusedFaults();
        m_releasesSinceForget = 0;
    }
}

// ---- Changes of the context

void ArrayController::contextObjectsDidChange(const ChangeSet& changes)
{
    // Lists of plain values outside entity mode have no IDs to match against the changes. For the
    // rest, the work goes in a fixed order: find rows to remove and objects to add, refresh the
    // key values of updated rows, then remove, append, and rearrange. The indexes gathered on the
    // way refer to the old m_rows, so no row may be added or removed before they are used.
    if (m_valuesMode && !isEntityMode())
        return;
    // Deleted objects leave the list.
    QList<int> gone;
    for (const ObjectRef& object : changes.deleted) {
        const int index = contentIndexOfID(object->objectID());
        if (index >= 0)
            gone.append(index);
    }
    for (const ManagedObjectID& id : changes.deletedIDs) {
        const int index = contentIndexOfID(id);
        if (index >= 0 && !gone.contains(index))
            gone.append(index);
    }
    for (const ObjectRef& object : changes.invalidated) {
        const int index = contentIndexOfID(object->objectID());
        if (index >= 0 && !gone.contains(index))
            gone.append(index);
    }

    // Only an entity-mode list takes in new objects by itself. With a null entity nothing below is
    // added or dropped for matching the fetch predicate.
    const EntityDescription* entity = isEntityMode() ? fetchRequest().entity : nullptr;
    // All keys whose change can move, hide or drop a row: those of the sort and filter, those
    // named for the row filter, and those of the fetch predicate.
    QStringList keys = neededKeys() + m_rowFilterKeys;
    if (entity && m_fetchPredicate) {
        bool flat = true;
        collectKeyPaths(*m_fetchPredicate, keys, flat);
    }
    QList<ObjectRef> added;
    if (entity && !m_valuesMode) {
        for (const ObjectRef& object : changes.inserted) {
            // Passed over: objects deleted again before the notice, those of another entity, and
            // those already listed, such as one that insertObject() has put in.
            if (object->isDeleted() || !object->entity()->isKindOf(entity) || contentIndexOfID(object->objectID()) >= 0)
                continue;
            if (m_fetchPredicate && !m_fetchPredicate->evaluate(QVariant::fromValue(object)))
                continue;
            added.append(object);
        }
    }

    // Updated rows: new key values, and a rearrange when a key the list uses changed.
    bool rearrange = false;
    QList<ManagedObjectID> reread;
    // A null set means that it is unknown what changed, which counts as a change of the list's
    // keys. Of a key path the first part is compared, so `department.name` is touched when
    // `department` changes.
    auto touches = [&keys](const QSet<QString>* changed) {
        if (!changed)
            return true;
        for (const QString& key : keys) {
            if (changed->contains(key.section(u'.', 0, 0)))
                return true;
        }
        return false;
    };
    // Gathers the IDs from three lists into one set, so an object named in several of them is
    // handled once. Refreshed objects often have no changed keys recorded and then count as
    // changed in full.
    QSet<ManagedObjectID> updatedIDs;
    for (auto it = changes.changedKeys.cbegin(); it != changes.changedKeys.cend(); ++it)
        updatedIDs.insert(it.key());
    for (const ObjectRef& object : changes.updated)
        updatedIDs.insert(object->objectID());
    for (const ObjectRef& object : changes.refreshed)
        updatedIDs.insert(object->objectID());
    bool selectionTouched = false;
    QList<ManagedObjectID> outside;
    const QList<ManagedObjectID> selected = selectedObjectIDs();
    for (const ManagedObjectID& id : std::as_const(updatedIDs)) {
        const int index = contentIndexOfID(id);
        if (index < 0) {
            // In entity mode an update may bring an object into the fetch predicate.
            if (entity && m_fetchPredicate && id.entity() && id.entity()->rootEntity() == entity->rootEntity())
                outside.append(id);
            continue;
        }
        // Noted before the test of the keys, because a selected object's change matters to
        // observers of the selection even when it does not affect the arrangement.
        if (!selectionTouched && selected.contains(id))
            selectionTouched = true;
        auto found = changes.changedKeys.constFind(id);
        const QSet<QString>* changedKeys = found == changes.changedKeys.constEnd() ? nullptr : &found.value();
        if (!touches(changedKeys))
            continue;
        rearrange = true;
        const ObjectRef object =
            managedObjectContext() ? managedObjectContext()->objectRegisteredForID(id) : ObjectRef();
        // The object no longer meets the fetch predicate, so its row leaves and needs no new key
        // values.
        if (entity && m_fetchPredicate && object && !m_fetchPredicate->evaluate(QVariant::fromValue(object))) {
            if (!gone.contains(index))
                gone.append(index);
            continue;
        }
        // A loaded object answers for itself, including unsaved changes. A fault or an
        // unregistered object would cost a query each, so their IDs are collected and read
        // together.
        if (object && !object->isFault()) {
            for (const QString& key : neededKeys())
                m_keyValues[key][size_t(index)] = Comparison::normalised(readKeyPath(QVariant::fromValue(object), key));
        } else {
            reread.append(id);
        }
    }
    if (!reread.isEmpty()) {
        // Merged changes of rows never made: their values from the store.
        std::vector<int> indexes;
        for (const ManagedObjectID& id : std::as_const(reread))
            indexes.push_back(contentIndexOfID(id));
        QStringList stored, others;
        for (const QString& key : neededKeys())
            (storedKey(queryEntity(), key) ? stored : others).append(key);
        // In entity mode the same query tells which rows still match.
        const bool checksMatch = entity && m_fetchPredicate;
        if ((!stored.isEmpty() || checksMatch) && managedObjectContext()) {
            FetchRequest request(queryEntity(), selfIn(reread));
            // Narrowing the query to matching rows makes absence meaningful: an ID in `reread`
            // that does not come back no longer meets the predicate, and its row leaves below.
            if (checksMatch)
                request.predicate = Predicate::andPredicate({*request.predicate, *m_fetchPredicate});
            request.propertiesToFetch = stored;
            if (auto fetched = managedObjectContext()->fetchObjectIDsWithValues(request)) {
                QSet<ManagedObjectID> matching;
                for (const ObjectIDWithValues& entry : std::as_const(*fetched)) {
                    matching.insert(entry.id);
                    const int index = contentIndexOfID(entry.id);
                    if (index < 0)
                        continue;
                    for (qsizetype k = 0; k < stored.size(); ++k)
                        m_keyValues[stored.at(k)][size_t(index)] = Comparison::normalised(entry.values.value(k));
                }
                for (const ManagedObjectID& id : std::as_const(reread)) {
                    if (checksMatch && !matching.contains(id) && !gone.contains(contentIndexOfID(id)))
                        gone.append(contentIndexOfID(id));
                }
            }
        }
        if (!others.isEmpty())
            loadKeysFromObjects(others, indexes);
    }

    if (!outside.isEmpty() && managedObjectContext()) {
        // Tests the updated objects outside the list in the store with one query, so only those
        // that match are made as objects and added.
        FetchRequest request(entity, Predicate::andPredicate({selfIn(outside), *m_fetchPredicate}));
        if (auto fetched = managedObjectContext()->fetchObjectIDs(request)) {
            for (const ManagedObjectID& id : std::as_const(*fetched)) {
                if (const ObjectRef object = managedObjectContext()->objectWithID(id))
                    added.append(object);
            }
        }
    }
    // Removal comes before the additions, while the indexes in `gone` still fit m_rows.
    if (!gone.isEmpty())
        removeContentIndexes(gone);
    for (const ObjectRef& object : std::as_const(added)) {
        // Checked again for each object, as the same one may have come both as an insert and
        // through the query above. The lookup also rebuilds the index after a removal, so the new
        // entry can simply be added to it.
        if (contentIndexOfID(object->objectID()) >= 0)
            continue;
        Row row{object->objectID(), object, true};
        m_rows.push_back(std::move(row));
        const int index = int(m_rows.size()) - 1;
        m_liveRows.push_back(index);
        m_indexOfID.insert(object->objectID(), index);
        // Columns are matched to rows by index, so each one must grow with m_rows, also those the
        // list does not use at the moment.
        for (auto it = m_keyValues.begin(); it != m_keyValues.end(); ++it)
            it.value().push_back(Comparison::normalised(readKeyPath(QVariant::fromValue(object), it.key())));
        // The row has no position yet; it keeps -1 if the filter refuses it in
        // placeInArrangement().
        m_positionOf.push_back(-1);
        // Only new objects take the selection, not existing ones that an update brought into the
        // fetch predicate.
        placeInArrangement(index, m_selectsInsertedObjects && object->isInserted());
    }
    if (!gone.isEmpty() || !added.isEmpty()) {
        emit contentChanged();
        emit keyPathChanged(QStringLiteral("content"));
        emit keyPathChanged(QStringLiteral("arrangedObjects"));
    }
    if (rearrange)
        arrangedKeysDidChange();
    if (selectionTouched)
        emit keyPathChanged(QStringLiteral("selection"));
    // The model shows the new values of rows that are made.
    if (!updatedIDs.isEmpty() && !m_arranged.empty())
        emit m_model->dataChanged(m_model->index(0, 0),
                                  m_model->index(int(m_arranged.size()) - 1, m_model->columnCount() - 1),
                                  {Qt::DisplayRole, Qt::EditRole});
}

void ArrayController::contextDidSave()
{
    // Saved inserts have permanent IDs now; the index by ID follows.
    bool rekeyed = false;
    // Rows with unsaved inserts hold their object and are live, so looking at the live rows finds
    // the IDs that changed.
    for (const int index : m_liveRows) {
        Row& row = m_rows[size_t(index)];
        if (row.object && row.object->objectID() != row.id) {
            row.id = row.object->objectID();
            rekeyed = true;
        }
    }
    if (rekeyed)
        invalidateIndex();
}

// Shows one new content row at its sorted place without sorting the whole list. A row the filter
// refuses stays in the content, unseen.
void ArrayController::placeInArrangement(int contentIndex, bool select)
{
    if (!passesFilter(contentIndex))
        return;
    size_t position = m_arranged.size();
    if (!m_sortDescriptors.isEmpty()) {
        ensureKeyValues(neededKeys());
        // The search assumes that m_arranged is in sort order. For shown keys A, C, C, a new B
        // goes to position 1 and a new C to position 3, after its equals, because its content
        // index is the highest.
        position = size_t(std::upper_bound(m_arranged.begin(), m_arranged.end(), contentIndex,
                                           [this](int a, int b) { return lessThan(a, b); })
                          - m_arranged.begin());
    }
    m_model->beginInsertRows({}, int(position), int(position));
    m_arranged.insert(m_arranged.begin() + qsizetype(position), contentIndex);
    // Positions are brought up to date before endInsertRows(), since views and the selection may
    // ask for rows in answer to that signal.
    rebuildPositions();
    m_model->endInsertRows();
    if (select)
        setSelectionIndexes({qsizetype(position)});
    emit arrangedObjectsChanged();
}

void ArrayController::removeContentIndexes(QList<int> indexes)
{
    // Sorted and without duplicates, because the loop that numbers the remaining rows walks
    // `indexes` and m_rows side by side.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    // Read before rows go, as the removal takes them out of the selection too.
    const qsizetype firstSelected = selectionIndexes().value(0, -1);
    // Arranged rows go from the bottom up, in runs.
    std::vector<int> rows;
    for (const int index : indexes) {
        if (m_positionOf[size_t(index)] >= 0)
            rows.push_back(m_positionOf[size_t(index)]);
    }
    std::sort(rows.begin(), rows.end());
    // Joins neighbouring rows into runs and removes them from the end. Rows 2, 3 and 7 go as 7 to
    // 7, then 2 to 3; going upwards keeps the earlier positions valid, and each run costs the
    // views one signal.
    while (!rows.empty()) {
        int last = rows.back(), first = last;
        rows.pop_back();
        while (!rows.empty() && rows.back() == first - 1) {
            first = rows.back();
            rows.pop_back();
        }
        m_model->beginRemoveRows({}, first, last);
        // m_rows stays whole during these signals: the entries left in m_arranged are still old
        // content indexes, and views may read through them.
        m_arranged.erase(m_arranged.begin() + first, m_arranged.begin() + last + 1);
        m_model->endRemoveRows();
    }
    // Content indexes after the removed ones move down.
    std::vector<int> newIndex(m_rows.size(), -1);
    int next = 0;
    qsizetype removed = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (removed < indexes.size() && indexes.at(removed) == int(i))
            ++removed;
        else
            newIndex[i] = next++;
    }
    std::vector<Row> rowsLeft;
    rowsLeft.reserve(size_t(next));
    QVariantList valuesLeft;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (newIndex[i] < 0)
            continue;
        rowsLeft.push_back(std::move(m_rows[i]));
        if (m_valuesMode)
            valuesLeft.append(m_values.at(qsizetype(i)));
    }
    // Every key column is shortened by the same map, also those not in use now, so that all stay
    // as long as m_rows.
    for (auto it = m_keyValues.begin(); it != m_keyValues.end(); ++it) {
        std::vector<QVariant> left;
        left.reserve(size_t(next));
        for (size_t i = 0; i < it.value().size(); ++i) {
            if (newIndex[i] >= 0)
                left.push_back(std::move(it.value()[i]));
        }
        it.value() = std::move(left);
    }
    m_rows = std::move(rowsLeft);
    if (m_valuesMode)
        m_values = std::move(valuesLeft);
    // No entry becomes -1 here, since the shown rows among the removed ones were already erased
    // above.
    for (int& index : m_arranged)
        index = newIndex[size_t(index)];
    std::deque<int> live;
    for (const int index : m_liveRows) {
        if (size_t(index) < newIndex.size() && newIndex[size_t(index)] >= 0)
            live.push_back(newIndex[size_t(index)]);
    }
    m_liveRows = std::move(live);
    // IDs and positions both depend on content indexes, which have just moved. The index is built
    // again at the next lookup, the positions at once.
    invalidateIndex();
    rebuildPositions();
    // The row after the removed selection takes it, when the list must not go without one.
    if (m_avoidsEmptySelection && selectionIndexes().isEmpty() && !m_arranged.empty() && firstSelected >= 0)
        setSelectionIndexes({std::min<qsizetype>(firstSelected, qsizetype(m_arranged.size()) - 1)});
    applyAvoidsEmptySelection();
    emit arrangedObjectsChanged();
    emitSelectionKeys();
}

// ---- Selection

QList<qsizetype> ArrayController::selectionIndexes() const
{
    // The model's selection is a set of ranges, which may lie in any order and overlap. The result
    // is sorted and free of duplicates; releaseFarRows() searches it by bisection, and insert()
    // takes its first entry as the topmost row.
    QList<qsizetype> rows;
    for (const QItemSelectionRange& range : m_selectionModel->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Replaces the selection and returns whether the selected rows changed. An empty result gives way
// to the first row when the list must not be without a selection, so callers cannot clear it then.
bool ArrayController::setSelectionIndexes(const QList<qsizetype>& rows)
{
    QList<qsizetype> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QItemSelection selection;
    // Joins consecutive rows into one range each, which keeps a large selection cheap: {4, 2, 3,
    // 8} becomes 2 to 4 and 8 to 8. A run counts as a whole, so one that reaches past the list
    // selects nothing.
    for (qsizetype i = 0; i < sorted.size();) {
        const qsizetype first = sorted.at(i);
        qsizetype last = first;
        while (++i < sorted.size() && sorted.at(i) == last + 1)
            last = sorted.at(i);
        if (first < 0 || last >= qsizetype(m_arranged.size()))
            continue;
        selection.select(m_model->index(int(first), 0), m_model->index(int(last), m_model->columnCount() - 1));
    }
    if (selection.isEmpty() && m_avoidsEmptySelection && !m_arranged.empty())
        selection.select(m_model->index(0, 0), m_model->index(0, m_model->columnCount() - 1));
    const QList<qsizetype> before = selectionIndexes();
    m_selectionModel->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the current row to the start of the selection, so that keyboard navigation goes on
    // from there. NoUpdate keeps this from altering what was just selected.
    if (!selection.isEmpty())
        m_selectionModel->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
    return selectionIndexes() != before;
}

QList<ManagedObjectID> ArrayController::selectedObjectIDs() const
{
    QList<ManagedObjectID> ids;
    if (m_valuesMode)
        return ids;
    for (const qsizetype row : selectionIndexes())
        ids.append(arrangedObjectIDAt(row));
    return ids;
}

// IDs that are not listed, or that the filter hides, are passed over without an error.
bool ArrayController::setSelectedObjectIDs(const QList<ManagedObjectID>& ids)
{
    QList<qsizetype> rows;
    for (const ManagedObjectID& id : ids) {
        const qsizetype row = arrangedIndexOfObjectID(id);
        if (row >= 0)
            rows.append(row);
    }
    return setSelectionIndexes(rows);
}

QList<ObjectRef> ArrayController::selectedObjects()
{
    QList<ObjectRef> objects;
    for (const qsizetype row : selectionIndexes()) {
        if (ObjectRef object = arrangedObjectAt(row))
            objects.append(object);
    }
    return objects;
}

// Looks each object up by ID, or by equality in a list of plain values; objects that are not shown
// are ignored.
bool ArrayController::setSelectedObjects(const QList<ObjectRef>& objects)
{
    QList<qsizetype> rows;
    for (const ObjectRef& object : objects) {
        const qsizetype row = arrangedIndexOfObject(object);
        if (row >= 0)
            rows.append(row);
    }
    return setSelectionIndexes(rows);
}

void ArrayController::setAvoidsEmptySelection(bool avoids)
{
    m_avoidsEmptySelection = avoids;
    applyAvoidsEmptySelection();
}

// Does nothing while a selection exists, so it can be called after each change of the rows.
void ArrayController::applyAvoidsEmptySelection()
{
    if (m_avoidsEmptySelection && !m_arranged.empty() && !m_selectionModel->hasSelection())
        setSelectionIndexes({0});
}

void ArrayController::selectionModelChanged()
{
    if (m_changingSelection)
        return;
    emitSelectionKeys();
}

// Everything that is derived from the selection is announced together, including canRemove, which
// bindings would otherwise go on showing in its old state.
void ArrayController::emitSelectionKeys()
{
    emit selectionChanged();
    emit keyPathChanged(QStringLiteral("selection"));
    emit keyPathChanged(QStringLiteral("selectionIndexes"));
    emit keyPathChanged(QStringLiteral("selectedObjects"));
    emit keyPathChanged(QStringLiteral("canRemove"));
}

// ---- Adding and removing

bool ArrayController::canAdd() const
{
    return !isEntityMode() || managedObjectContext();
}

QVariant ArrayController::newObject()
{
    // In entity mode the object is inserted into the context right here, before it is in the list.
    // When the context later reports it as inserted, contextObjectsDidChange() finds it listed and
    // does not add it twice.
    if (isEntityMode() && managedObjectContext())
        return QVariant::fromValue(managedObjectContext()->insertNewObject(m_entityName));
    return QVariantMap();
}

void ArrayController::addObject(const QVariant& object)
{
    insertObject(object, qsizetype(m_arranged.size()));
}

// Adds an object or value to the end of the content and shows it at the asked row, which is
// clamped to the list. An object already listed is ignored; equal plain values may occur more than
// once.
void ArrayController::insertObject(const QVariant& object, qsizetype arrangedIndex)
{
    const ObjectRef ref = object.value<ObjectRef>();
    if (!m_valuesMode && !ref) {
        // A list that holds objects takes no plain values. An empty one changes over to values
        // with the first it gets.
        if (!m_rows.empty() || !object.isValid())
            return;
        m_valuesMode = true; // an empty list takes plain values
    }
    if (!m_valuesMode && contentIndexOfID(ref->objectID()) >= 0)
        return;
    arrangedIndex = std::clamp<qsizetype>(arrangedIndex, 0, qsizetype(m_arranged.size()));
    if (m_valuesMode) {
        m_values.append(object);
        // An empty row stands for the value, so that m_rows and m_values keep the same length.
        m_rows.push_back(Row());
    } else {
        m_rows.push_back(Row{ref->objectID(), ref, true});
        m_liveRows.push_back(int(m_rows.size()) - 1);
        // The lookup above has built the index where there were rows, so adding this one entry
        // keeps it complete.
        m_indexOfID.insert(ref->objectID(), int(m_rows.size()) - 1);
    }
    const int index = int(m_rows.size()) - 1;
    for (auto it = m_keyValues.begin(); it != m_keyValues.end(); ++it)
        it.value().push_back(Comparison::normalised(readKeyPath(object, it.key())));
    m_positionOf.push_back(-1);
    // Inserted where asked, unsorted until the next rearrange, as lists of Cocoa do.
    m_model->beginInsertRows({}, int(arrangedIndex), int(arrangedIndex));
    m_arranged.insert(m_arranged.begin() + arrangedIndex, index);
    rebuildPositions();
    m_model->endInsertRows();
    if (m_selectsInsertedObjects)
        setSelectionIndexes({arrangedIndex});
    emit contentChanged();
    emit arrangedObjectsChanged();
    emit keyPathChanged(QStringLiteral("content"));
    emit keyPathChanged(QStringLiteral("arrangedObjects"));
}

// Takes objects or values out of the list, and in entity mode deletes the objects from the context
// as well. Plain values are found by equality, so for each one given the first equal value is
// meant. Entries not in the list are skipped.
void ArrayController::removeObjects(const QVariantList& objects)
{
    QList<int> indexes;
    QList<ObjectRef> deleted;
    for (const QVariant& object : objects) {
        int index = -1;
        if (m_valuesMode) {
            index = int(m_values.indexOf(object));
        } else if (const ObjectRef ref = object.value<ObjectRef>()) {
            index = contentIndexOfID(ref->objectID());
            if (index >= 0 && isEntityMode())
                deleted.append(ref);
        }
        if (index >= 0)
            indexes.append(index);
    }
    if (indexes.isEmpty())
        return;
    // The rows leave before the objects are deleted, so when the context reports the deletion
    // their IDs are no longer found and nothing is removed twice.
    removeContentIndexes(indexes);
    if (managedObjectContext()) {
        for (const ObjectRef& object : std::as_const(deleted))
            managedObjectContext()->deleteObject(object);
    }
    emit contentChanged();
    emit keyPathChanged(QStringLiteral("content"));
    emit keyPathChanged(QStringLiteral("arrangedObjects"));
}

// All values are read before the first removal, because removing a row shifts the ones after it.
void ArrayController::removeObjectsAtArrangedObjectIndexes(const QList<qsizetype>& rows)
{
    QVariantList objects;
    for (const qsizetype row : rows)
        objects.append(arrangedValueAt(row));
    removeObjects(objects);
}

void ArrayController::add()
{
    // If an open edit cannot be committed, nothing is added, so no half-made object appears beside
    // a refused one.
    if (canAdd() && commitEditing())
        addObject(newObject());
}

void ArrayController::insert()
{
    if (!canInsert() || !commitEditing())
        return;
    // Read after commitEditing(), because the end of an edit can run an owed rearrange that moves
    // the rows. The new object goes before the first selected row, or to the top without a
    // selection.
    const QList<qsizetype> selected = selectionIndexes();
    insertObject(newObject(), selected.isEmpty() ? 0 : selected.first());
}

void ArrayController::remove()
{
    if (canRemove() && commitEditing())
        removeObjectsAtArrangedObjectIndexes(selectionIndexes());
}

// ---- Key paths

QVariant ArrayController::valueForKeyPath(QStringView keyPath) const
{
    // Reading is logically const, but it may make rows and release others, which the non-const
    // accessors do.
    auto* self = const_cast<ArrayController*>(this);
    if (keyPath.startsWith(u"selection.")) {
        const QString key = keyPath.mid(10).toString();
        const QList<qsizetype> rows = selectionIndexes();
        if (rows.isEmpty())
            return markerValue(Marker::NoSelection);
        QVariant first;
        // Answers with the value all selected rows share. The loop stops at the first row that
        // lacks the key, or whose value differs from the first row's, and returns the fitting
        // marker: for "A", "A", "B" it ends at the third row with MultipleValues.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            bool applicable = true;
            const QVariant value = readKeyPath(self->arrangedValueAt(rows.at(i)), key, &applicable);
            if (!applicable)
                return markerValue(Marker::NotApplicable);
            if (i == 0)
                first = value;
            else if (!(value == first)
                     && !Comparison::equal(Comparison::normalised(value), Comparison::normalised(first)))
                return markerValue(Marker::MultipleValues);
        }
        return first;
    }
    // Must come before the prefix test below, which would read `@count` as a key of each row. It
    // also needs no objects.
    if (keyPath == u"arrangedObjects.@count")
        return qsizetype(m_arranged.size());
    if (keyPath.startsWith(u"arrangedObjects.")) {
        const QString key = keyPath.mid(16).toString();
        // Reads every shown row through its object, so on a long list this makes them window by
        // window.
        QVariantList values;
        for (size_t row = 0; row < m_arranged.size(); ++row)
            values.append(readKeyPath(self->arrangedValueAt(qsizetype(row)), key));
        return values;
    }
    if (keyPath == u"arrangedObjects") {
        QVariantList values;
        for (size_t row = 0; row < m_arranged.size(); ++row)
            values.append(self->arrangedValueAt(qsizetype(row)));
        return values;
    }
    if (keyPath == u"selectedObjects") {
        QVariantList values;
        for (const qsizetype row : selectionIndexes())
            values.append(self->arrangedValueAt(row));
        return values;
    }
    if (keyPath == u"selectionIndexes") {
        QVariantList rows;
        for (const qsizetype row : selectionIndexes())
            rows.append(row);
        return rows;
    }
    if (keyPath == u"content") {
        if (m_valuesMode)
            return m_values;
        QVariantList values;
        for (const ObjectRef& object : content())
            values.append(QVariant::fromValue(object));
        return values;
    }
    if (keyPath == u"canAdd")
        return canAdd();
    if (keyPath == u"canInsert")
        return canInsert();
    if (keyPath == u"canRemove")
        return canRemove();
    return Controller::valueForKeyPath(keyPath);
}

void ArrayController::setValueForKeyPath(QStringView keyPath, const QVariant& value)
{
    if (!keyPath.startsWith(u"selection.")) {
        if (keyPath == u"selectionIndexes") {
            // The rows are replaced as a whole; setSelectionIndexes() sorts them and drops
            // duplicates.
            QList<qsizetype> rows;
            for (const QVariant& row : value.toList())
                rows.append(row.toLongLong());
            setSelectionIndexes(rows);
            return;
        }
        Controller::setValueForKeyPath(keyPath, value);
        return;
    }
    const QString key = keyPath.mid(10).toString();
    ManagedObjectContext* context = managedObjectContext();
    // Every selected object changes in one undo group: what came before is
    // closed first, and this one closes before anything else can join it.
    if (context)
        context->processPendingChanges();
    for (const qsizetype row : selectionIndexes()) {
        const QVariant object = arrangedValueAt(row);
        try {
            if (const ObjectRef ref = object.value<ObjectRef>()) {
                ref->setValueForKeyPath(key, value);
            } else if (object.typeId() == QMetaType::QVariantMap && !key.contains(u'.')) {
                QVariantMap map = object.toMap();
                map.insert(key, value);
                // The map is a copy, so it is stored back, at the content index the shown row
                // stands for.
                m_values[m_arranged[size_t(row)]] = map;
            } else if (auto* qobject = object.value<QObject*>(); qobject && !key.contains(u'.')) {
                qobject->setProperty(key.toUtf8().constData(), value);
            }
        } catch (const OGException& exception) {
            // A refused value is logged for that object, and the remaining selected objects are
            // still set.
            qCWarning(lcUi) << "cannot set" << key << "of the selection:" << exception.reason();
        }
    }
    if (context)
        context->processPendingChanges();
    emit keyPathChanged(QStringLiteral("selection"));
}

// ---- Columns

int ArrayController::addColumn(const QString& identifier, const QString& keyPath, const ColumnOptions& options)
{
    // A transformer given directly wins; the name is looked up only without one. If no transformer
    // has that name, a warning is logged and the column shows its values unchanged.
    Column column{identifier, keyPath, options, options.valueTransformer};
    if (!column.transformer && !options.valueTransformerName.isEmpty()) {
        column.transformer = ValueTransformer::valueTransformerForName(options.valueTransformerName);
        if (!column.transformer)
            qCWarning(lcUi) << "no value transformer named" << options.valueTransformerName;
    }
    const int index = int(m_columns.size());
    // The first column takes the place of the stand-in column of a list without columns.
    if (index == 0) {
        // columnCount() is 1 both before and after, so announcing an insertion would leave views
        // with one column too many. The header and cells are reported as changed instead.
        m_columns.append(column);
        emit m_model->headerDataChanged(Qt::Horizontal, 0, 0);
        if (!m_arranged.empty())
            emit m_model->dataChanged(m_model->index(0, 0), m_model->index(int(m_arranged.size()) - 1, 0));
        return index;
    }
    m_model->beginInsertColumns({}, index, index);
    m_columns.append(column);
    m_model->endInsertColumns();
    return index;
}

// The first column with the identifier is returned, or -1. Identifiers are not checked for
// duplicates when columns are added.
int ArrayController::columnForIdentifier(const QString& identifier) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).identifier == identifier)
            return i;
    }
    return -1;
}

QString ArrayController::columnIdentifier(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns.at(column).identifier : QString();
}

QString ArrayController::columnKeyPath(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns.at(column).keyPath : QString();
}

} // namespace ui
