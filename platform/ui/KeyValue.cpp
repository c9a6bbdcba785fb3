/*
 * Resolves dotted key paths over variants by taking the first key, stepping to its value and going
 * on with the rest. Reading goes through walk() and writing through assign(); validation and
 * observation run their own loops, and all of them use step() for a single key. A Controller met
 * on the way ends the loop, since it is given the whole remaining path. An observation subscribes
 * to the objects along the path, and when a QObject among them signals, it drops its
 * subscriptions, walks the path again and only then calls back.
 */
#include "platform/ui/KeyValue.h"

#include "platform/ui/Controller.h"
#include "platform/ui/Marker.h"
#include "platform/ui/UiLogging.h"

#include "platform/core/Error.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/ManagedObject.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>
#include <QStringList>
#include <vector>

using objectstore::ManagedObject;
using objectstore::ObjectRef;
using objectstore::ObjectSet;

namespace ui {

namespace {

const QString UnknownKeyExceptionName = QStringLiteral("NSUnknownKeyException");
const QString CountOperator = QStringLiteral("@count");

QString ownerName(const QVariant& node)
{
    if (const ObjectRef object = KeyValue::toStored(node))
        return object->entity() ? object->entity()->name() : QStringLiteral("object");
    if (QObject* object = KeyValue::toObject(node))
        return QString::fromLatin1(object->metaObject()->className());
    return QString::fromLatin1(node.typeName() ? node.typeName() : "nil");
}

// The value of one key of one node (not a controller: controllers answer
// whole paths).
QVariant step(const QVariant& node, QStringView key, bool* unknown)
{
    if (KeyValue::isNil(node))
        return {};
    // Tested before the node's own keys, so stored objects and QObjects are not asked for a key of
    // this name. A map counts its entries; a node that is neither a list nor a map is reported as
    // lacking the key.
    if (key == CountOperator) {
        if (const auto list = KeyValue::toList(node))
            return qint64(list->size());
        if (node.typeId() == QMetaType::QVariantMap)
            return qint64(node.toMap().size());
        KeyValue::logUnknownKey(ownerName(node), key);
        *unknown = true;
        return {};
    }
    if (node.metaType() == QMetaType::fromType<ObjectRef>()) {
        const ObjectRef object = node.value<ObjectRef>();
        if (!object)
            return {};
        try {
            return object->value(key);
        } catch (const OGException& exception) {
            if (exception.name() != UnknownKeyExceptionName)
                throw;
            KeyValue::logUnknownKey(ownerName(node), key);
            *unknown = true;
            return {};
        }
    }
    if (QObject* object = KeyValue::toObject(node)) {
        const QByteArray name = key.toUtf8();
        const int index = object->metaObject()->indexOfProperty(name.constData());
        if (index >= 0)
            return object->metaObject()->property(index).read(object);
        if (object->dynamicPropertyNames().contains(name))
            return object->property(name.constData());
        KeyValue::logUnknownKey(ownerName(node), key);
        *unknown = true;
        return {};
    }
    if (node.typeId() == QMetaType::QVariantMap)
        return node.toMap().value(key.toString());
    if (node.typeId() == QMetaType::QVariantHash)
        return node.toHash().value(key.toString());
    KeyValue::logUnknownKey(ownerName(node), key);
    *unknown = true;
    return {};
}

// Follows the path and returns the last value; an empty path returns the node itself. *unknown is
// set but not cleared on the way, so it also covers an element of a collection that lacked the
// key, and the caller must start it at false. After an unknown key the node is nil, and the keys
// after it read as nil too.
QVariant walk(QVariant node, QStringView path, bool* unknown)
{
    while (!path.isEmpty()) {
        if (auto* controller = qobject_cast<Controller*>(KeyValue::toObject(node)))
            return controller->valueForKeyPath(path);
        const KeyValue::Split parts = KeyValue::split(path);
        // @count must reach the collection itself, so it is not spread over the elements. With
        // items a list of two, "items.@count" gives 2, while "items.tags.@count" gives a list of
        // two counts.
        if (parts.first != CountOperator && node.metaType() != QMetaType::fromType<ObjectRef>()) {
            // Through a collection: the value of the rest for each element;
            // a set of stored objects gives each value once, nil left out, as
            // the stored objects' own key paths do.
            if (const auto list = KeyValue::toList(node)) {
                const bool distinct = node.metaType() == QMetaType::fromType<ObjectSet>();
                QVariantList values;
                for (const QVariant& element : *list) {
                    const QVariant value = walk(element, path, unknown);
                    if (distinct && (KeyValue::isNil(value) || values.contains(value)))
                        continue;
                    values.append(value);
                }
                return values;
            }
        }
        node = step(node, parts.first, unknown);
        path = parts.rest;
    }
    return node;
}

// Sets `value` at `path` under `node`. Returns true when `node` is a value
// (a map) that changed: the caller then stores *replacement where node was.
bool assign(const QVariant& node, QStringView path, const QVariant& value, QVariant* replacement)
{
    if (auto* controller = qobject_cast<Controller*>(KeyValue::toObject(node))) {
        controller->setValueForKeyPath(path, value);
        return false;
    }
    const KeyValue::Split parts = KeyValue::split(path);
    if (!parts.rest.isEmpty()) {
        bool unknown = false;
        const QVariant child = step(node, parts.first, &unknown);
        QVariant changedChild;
        // Setting "a.b" to 5 on a nil node: a reads as nil, the inner call makes the map {b: 5}
        // and returns true, and the second call stores that map under a, so the caller gets {a:
        // {b: 5}}. When node is a QObject or a stored object, the write-back ends there and false
        // is returned.
        if (!unknown && assign(child, parts.rest, value, &changedChild))
            return assign(node, parts.first, changedChild, replacement);
        return false;
    }
    if (node.metaType() == QMetaType::fromType<ObjectRef>()) {
        if (const ObjectRef object = node.value<ObjectRef>()) {
            try {
                object->setValue(parts.first, value);
            } catch (const OGException& exception) {
                if (exception.name() != UnknownKeyExceptionName)
                    throw;
                KeyValue::logUnknownKey(ownerName(node), parts.first);
            }
        }
        return false;
    }
    if (QObject* object = KeyValue::toObject(node)) {
        const QByteArray name = parts.first.toUtf8();
        const int index = object->metaObject()->indexOfProperty(name.constData());
        // indexOfProperty() gives -1 for an undeclared name, which is tested first; write()
        // returns false for a property it cannot set, such as a read-only one.
        if (index < 0 || !object->metaObject()->property(index).write(object, value))
            qCWarning(lcUi) << ownerName(node) << "cannot set key" << parts.first.toString();
        return false;
    }
    if (node.typeId() == QMetaType::QVariantMap || KeyValue::isNil(node)) {
        // A missing map along the way is made, as a dictionary of parameters grows.
        QVariantMap map = node.toMap();
        // Setting nil removes the key instead of storing a nil entry. The change is made in a
        // copy, which leaves through *replacement while node keeps its old content.
        if (KeyValue::isNil(value))
            map.remove(parts.first.toString());
        else
            map.insert(parts.first.toString(), value);
        *replacement = map;
        return true;
    }
    KeyValue::logUnknownKey(ownerName(node), parts.first);
    return false;
}

} // namespace

void KeyValue::logUnknownKey(const QString& owner, QStringView key)
{
    // Once per owner and key: a table showing the key in every row would
    // otherwise fill the log.
    static QSet<QString> logged;
    const QString entry = owner + u'.' + key.toString();
    if (logged.contains(entry))
        return;
    logged.insert(entry);
    qCWarning(lcUi) << owner << "has no key" << key.toString() << "; it reads as nil";
}

QObject* KeyValue::toObject(const QVariant& value)
{
    // The flag is set for a pointer to any QObject class, and the address is read straight from
    // the variant's storage. It may be null even when the variant is valid.
    if (!value.isValid() || !(value.metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    return *static_cast<QObject* const*>(value.constData());
}

// An empty list differs from no list: the first gives an optional holding zero elements, so @count
// reads 0, while nullopt sends step() on to its map test.
std::optional<QVariantList> KeyValue::toList(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        return value.toList();
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString& string : value.toStringList())
            list.append(string);
        return list;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<ObjectSet>()) {
        QVariantList list;
        for (const ObjectRef& object : value.value<ObjectSet>())
            list.append(QVariant::fromValue(object));
        return list;
    }
    if (value.metaType() == QMetaType::fromType<QList<ObjectRef>>()) {
        QVariantList list;
        for (const ObjectRef& object : value.value<QList<ObjectRef>>())
            list.append(QVariant::fromValue(object));
        return list;
    }
    return std::nullopt;
}

QVariant KeyValue::value(const QVariant& root, QStringView keyPath, bool* unknownKey)
{
    bool unknown = false;
    QVariant result = walk(root, keyPath, &unknown);
    if (unknownKey)
        *unknownKey = unknown;
    return result;
}

void KeyValue::setValue(const QVariant& root, QStringView keyPath, const QVariant& value)
{
    QVariant ignored;
    if (assign(root, keyPath, value, &ignored))
        qCWarning(lcUi) << "cannot set" << keyPath.toString() << "on a map that nothing holds";
}

void KeyValue::setValueIn(QVariant& root, QStringView keyPath, const QVariant& value)
{
    QVariant replacement;
    // The root is replaced only when a changed map comes back; a write that ended in an object, or
    // that failed, leaves it as it was.
    if (assign(root, keyPath, value, &replacement))
        root = replacement;
}

// Walks to the owner of the last key and leaves the decision to it. A controller gets all of the
// remaining path, a stored object just the last key. Where the path ends in a map or a plain
// QObject, or the way there is nil or unknown, there is nobody to ask and the answer is true.
bool KeyValue::validateValue(const QVariant& root, QStringView keyPath, QVariant& value, Error* error)
{
    QVariant node = root;
    QStringView path = keyPath;
    for (;;) {
        if (auto* controller = qobject_cast<Controller*>(toObject(node)))
            return controller->validateValueForKeyPath(path, value, error);
        const KeyValue::Split parts = KeyValue::split(path);
        if (parts.rest.isEmpty()) {
            if (const ObjectRef object = KeyValue::toStored(node))
                return object->validateValue(parts.first, value, error);
            return true;
        }
        bool unknown = false;
        node = step(node, parts.first, &unknown);
        path = parts.rest;
        if (unknown || isNil(node))
            return true;
    }
}

QVariant KeyValue::selectionValue(const QVariantList& objects, QStringView keyPath)
{
    if (objects.isEmpty())
        return markerValue(Marker::NoSelection);
    QVariant common;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        bool unknown = false;
        const QVariant value = KeyValue::value(objects.at(i), keyPath, &unknown);
        // Whichever comes first decides: once two values differ, later objects are not read, so a
        // missing key among them goes unnoticed.
        if (unknown)
            return markerValue(Marker::NotApplicable);
        // Nil values of different types count as equal, such as an invalid variant and a null
        // string. With 3, 3 and 5, the third object ends the loop with MultipleValues.
        if (i == 0)
            common = value;
        else if (!(isNil(common) && isNil(value)) && common != value)
            return markerValue(Marker::MultipleValues);
    }
    return common;
}

// ---------------------------------------------------------------------------
// Observation

// Receives the NOTIFY signals of the QObjects on an observed path, and the
// key-path changes of the controller on it.
class KeyValueRelay : public QObject
{
    Q_OBJECT
public:
    explicit KeyValueRelay(KeyValueObservation::State* state) : m_state(state) {}
public slots:
    void objectOnPathChanged();

private:
    KeyValueObservation::State* m_state;
};

// The relay and the callbacks keep this object's address, so it stays in one place on the heap;
// moving the handle moves only the pointer to it.
struct KeyValueObservation::State
{
    QVariant root;
    // A QObject root is held weakly: the observation must not keep a window alive.
    QPointer<QObject> rootObject;
    bool rootIsObject = false;
    QString keyPath;
    std::function<void()> changed;
    KeyValueRelay relay{this};
    std::vector<QMetaObject::Connection> connections;
    struct StoredLink
    {
        std::weak_ptr<ManagedObject> object;
        objectstore::ObservationToken token;
    };
    std::vector<StoredLink> stored;
    struct ControllerLink
    {
        QPointer<Controller> controller;
        // The part of the path left at the controller, not the whole key path: the observer is
        // removed with the same string it was added with.
        QString keyPath;
    };
    std::vector<ControllerLink> controllers;

    // Runs before the members are destroyed, so the callbacks that captured this are taken off
    // while changed still exists.
    ~State() { unsubscribe(); }

    void unsubscribe()
    {
        for (const QMetaObject::Connection& connection : connections)
            QObject::disconnect(connection);
        connections.clear();
        for (const StoredLink& link : stored) {
            if (const ObjectRef object = link.object.lock())
                object->removeObserver(link.token);
        }
        stored.clear();
        for (const ControllerLink& link : controllers) {
            if (link.controller)
                link.controller->removeKeyPathObserver(link.keyPath);
        }
        controllers.clear();
    }

    // Subscribes to every object on the path as it is now.
    void subscribe()
    {
        QVariant node = rootIsObject ? KeyValue::fromObject(rootObject.data()) : root;
        if (rootIsObject && !rootObject)
            return;
        QStringView path = keyPath;
        while (!path.isEmpty() && !KeyValue::isNil(node)) {
            // Controllers and stored objects watch the remaining path themselves, so the loop ends
            // at the first one. Maps and other QObjects are passed key by key, and of these only
            // QObjects get connections.
            if (auto* controller = qobject_cast<Controller*>(KeyValue::toObject(node))) {
                subscribeController(controller, path.toString());
                return;
            }
            if (const ObjectRef object = KeyValue::toStored(node)) {
                subscribeStored(object, path);
                return;
            }
            const KeyValue::Split parts = KeyValue::split(path);
            if (QObject* object = KeyValue::toObject(node)) {
                const QByteArray name = parts.first.toUtf8();
                const int index = object->metaObject()->indexOfProperty(name.constData());
                const QMetaProperty property = object->metaObject()->property(index);
                if (index >= 0 && property.hasNotifySignal()) {
                    // The NOTIFY signal is known only at run time, so the slot is looked up by its
                    // signature and connected as a meta-method. It takes no arguments and so fits
                    // a signal with any parameters.
                    const int slot = relay.metaObject()->indexOfSlot("objectOnPathChanged()");
                    connections.push_back(
                        QObject::connect(object, property.notifySignal(), &relay, relay.metaObject()->method(slot)));
                }
                connections.push_back(QObject::connect(object, &QObject::destroyed, &relay,
                                                       &KeyValueRelay::objectOnPathChanged, Qt::DirectConnection));
            }
            if (parts.first == CountOperator)
                return;
            bool unknown = false;
            try {
                node = step(node, parts.first, &unknown);
            } catch (const OGException&) {
                // The reader of the value meets it again and reports it.
                return;
            }
            path = parts.rest;
        }
    }

    void subscribeController(Controller* controller, const QString& path)
    {
        controller->addKeyPathObserver(path);
        controllers.push_back({controller, path});
        connections.push_back(
            QObject::connect(controller, &Controller::keyPathChanged, &relay, [this, path](const QString& changedPath) {
                // Matches the path itself or a prefix that ends at a dot: a change of "selection"
                // is told to an observer of "selection.name", a change of "sel" is not. at() stays
                // in range because an equal string was caught first, so a prefix is shorter than
                // the path.
                if (changedPath == path || (path.startsWith(changedPath) && path.at(changedPath.size()) == u'.'))
                    changed();
            }));
    }

    void subscribeStored(const ObjectRef& object, QStringView path)
    {
        // The object's own observation follows the objects along the path;
        // an operator at the end is computed from the value before it.
        QString observed = path.toString();
        if (observed == CountOperator)
            return;
        // "labels.@count" is observed as "labels": 13 characters, less 6 for the operator and 1
        // for the dot.
        if (observed.endsWith(u'.' + CountOperator))
            observed.chop(CountOperator.size() + 1);
        try {
            const auto token = object->observe(
                observed, [this](const objectstore::KeyValueChange&) { changed(); }, objectstore::KeyValueChange::New);
            stored.push_back({object, token});
        } catch (const OGException& exception) {
            qCDebug(lcUi) << "cannot observe" << observed << ":" << exception.reason();
        }
    }
};

void KeyValueRelay::objectOnPathChanged()
{
    // An object on the path changed (or went): follow the new path, then tell.
    m_state->unsubscribe();
    // The walk starts from the root again, as the objects after the changed one may be different.
    // Without dropping the old connections first, an unchanged object would be connected twice and
    // report each change twice.
    m_state->subscribe();
    m_state->changed();
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to destroy it.
KeyValueObservation::KeyValueObservation() = default;
KeyValueObservation::KeyValueObservation(KeyValueObservation&&) noexcept = default;
KeyValueObservation& KeyValueObservation::operator=(KeyValueObservation&&) noexcept = default;
KeyValueObservation::~KeyValueObservation() = default;

void KeyValueObservation::reset()
{
    m_state.reset();
}

KeyValueObservation KeyValue::observe(const QVariant& root, QStringView keyPath, std::function<void()> changed)
{
    KeyValueObservation observation;
    observation.m_state = std::make_unique<KeyValueObservation::State>();
    KeyValueObservation::State& state = *observation.m_state;
    if (QObject* object = toObject(root)) {
        state.rootObject = object;
        state.rootIsObject = true;
    } else {
        state.root = root;
    }
    state.keyPath = keyPath.toString();
    state.changed = std::move(changed);
    // Comes last, since it needs the root and the key path filled in. It does not call changed, so
    // the caller reads the first value itself.
    state.subscribe();
    return observation;
}

} // namespace ui

#include "KeyValue.moc"
