/*
 * Holds one content value and reads, writes, validates and observes the key paths below `content`
 * and `selection` on it. A QObject is kept in m_contentObject and anything else in m_content, with
 * m_contentIsObject telling which one counts. setContent() replaces the content and then brings
 * the watched context, the observations and the listeners up to date, in that order. Deletions
 * reported by the watched context come back through dropStoredContent() to setContent(), so they
 * take the same path.
 */
#include "platform/ui/ObjectController.h"

#include "platform/ui/Marker.h"
#include "platform/ui/UiLogging.h"

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

using objectstore::ManagedObjectContext;
using objectstore::ObjectRef;

namespace ui {

namespace {

const QString ContentKey = QStringLiteral("content");
const QString SelectionKey = QStringLiteral("selection");

} // namespace

ObjectController::ObjectController(QObject* parent) : Controller(parent) {}

ObjectController::~ObjectController()
{
    // Observations end before the content they watch.
    m_observations.clear();
}

QVariant ObjectController::content() const
{
    // Once the QObject is gone this answers nil, even before the destroyed handler has reset the
    // content.
    if (m_contentIsObject)
        return m_contentObject ? KeyValue::fromObject(m_contentObject.data()) : QVariant();
    return m_content;
}

void ObjectController::setContent(const QVariant& content)
{
    // The old observations must end first, or a change in the former content would still be
    // announced as one of the new.
    m_observations.clear();
    if (m_contentObject)
        disconnect(m_contentObject, &QObject::destroyed, this, nullptr);
    if (QObject* object = KeyValue::toObject(content)) {
        m_content = QVariant();
        m_contentObject = object;
        m_contentIsObject = true;
        // QPointer may already be null when destroyed arrives, hence the test for null; the
        // comparison keeps a late signal from clearing content set since.
        connect(object, &QObject::destroyed, this, [this, object] {
            if (m_contentIsObject && (!m_contentObject || m_contentObject == object))
                setContent({});
        });
    } else {
        m_contentObject = nullptr;
        m_contentIsObject = false;
        m_content = KeyValue::isNil(content) ? QVariant() : content;
        // Other list types are turned into a QVariantList here, so the rest of the class has to
        // test for that one type only.
        if (auto list = KeyValue::toList(content); list && content.typeId() != QMetaType::QVariantList)
            m_content = *list;
    }
    // Needs the new content in place, as it may take the context from its elements.
    watchContext();
    // The observations hang on the elements, so each observed path is set up again for the new
    // ones. How often a path is registered does not matter: one set serves them all.
    for (const auto& [keyPath, count] : observedKeyPaths().asKeyValueRange()) {
        Q_UNUSED(count);
        observeContent(keyPath);
    }
    // Comes last, so a listener that reads the content or sets another finds the controller
    // complete.
    contentDidChange();
}

QVariantList ObjectController::selectedObjects() const
{
    const QVariant current = content();
    if (KeyValue::isNil(current))
        return {};
    if (current.typeId() == QMetaType::QVariantList)
        return current.toList();
    return {current};
}

void ObjectController::setManagedObjectContext(ManagedObjectContext* context)
{
    // Passing null goes back to following the context of the stored content.
    m_contextSetExplicitly = context != nullptr;
    Controller::setManagedObjectContext(context);
    watchContext();
}

QVariant ObjectController::valueForKeyPath(QStringView keyPath) const
{
    const KeyValue::Split key = KeyValue::split(keyPath);
    // `content` passes on whatever KeyValue answers; the markers for missing content or a missing
    // key come from the `selection` branch.
    if (key.first == ContentKey)
        return key.rest.isEmpty() ? content() : KeyValue::value(content(), key.rest);
    if (key.first == SelectionKey) {
        const QVariant current = content();
        if (key.rest.isEmpty())
            return KeyValue::isNil(current) ? markerValue(Marker::NoSelection) : current;
        if (KeyValue::isNil(current))
            return markerValue(Marker::NoSelection);
        if (current.typeId() == QMetaType::QVariantList)
            return KeyValue::selectionValue(current.toList(), key.rest);
        // Tells a key the content lacks from a key whose value is nil: the first gives a marker,
        // the second the value itself.
        bool unknown = false;
        QVariant value = KeyValue::value(current, key.rest, &unknown);
        return unknown ? markerValue(Marker::NotApplicable) : value;
    }
    if (keyPath == u"selectedObjects")
        return selectedObjects();
    return Controller::valueForKeyPath(keyPath);
}

void ObjectController::setValueForKeyPath(QStringView keyPath, const QVariant& value)
{
    const KeyValue::Split key = KeyValue::split(keyPath);
    // `content` alone replaces the content and `content.name` writes into it, while `selection`
    // alone cannot be set here and goes to the base class.
    if ((key.first != ContentKey && key.first != SelectionKey) || (key.rest.isEmpty() && key.first == SelectionKey)) {
        Controller::setValueForKeyPath(keyPath, value);
        return;
    }
    if (key.rest.isEmpty()) {
        setContent(value);
        return;
    }
    if (m_contentIsObject) {
        if (m_contentObject)
            KeyValue::setValue(KeyValue::fromObject(m_contentObject.data()), key.rest, value);
        return;
    }
    if (KeyValue::isNil(m_content))
        return;
    // Maps are values: the changed one replaces ours, and nobody else can
    // announce it.
    const bool announce = m_content.typeId() != qMetaTypeId<ObjectRef>();
    if (m_content.typeId() == QMetaType::QVariantList && key.first == SelectionKey) {
        // Every selected object takes the value; stored objects changed in
        // one turn make one undo group.
        QVariantList list = m_content.toList();
        // setValueIn() may change the element itself, as with a map, so the edited copy of the
        // list has to be stored back afterwards.
        for (QVariant& element : list)
            KeyValue::setValueIn(element, key.rest, value);
        m_content = list;
    } else {
        KeyValue::setValueIn(m_content, key.rest, value);
    }
    // False only for a single stored object; a list is announced whatever its elements are.
    if (announce) {
        emit keyPathChanged(ContentKey);
        emit keyPathChanged(SelectionKey);
    }
}

bool ObjectController::validateValueForKeyPath(QStringView keyPath, QVariant& value, Error* error)
{
    const KeyValue::Split key = KeyValue::split(keyPath);
    if ((key.first != ContentKey && key.first != SelectionKey) || key.rest.isEmpty())
        return true;
    // The same `value` is handed to each element in turn, so a correction made for one is what the
    // next one checks. The first refusal ends the walk, and without content every value passes.
    for (const QVariant& element : selectedObjects()) {
        if (!KeyValue::validateValue(element, key.rest, value, error))
            return false;
    }
    return true;
}

void ObjectController::addKeyPathObserver(const QString& keyPath)
{
    Controller::addKeyPathObserver(keyPath);
    // The base class has counted this registration already, so 1 means the first observer of the
    // path; later ones share its observations.
    if (observedKeyPaths().value(keyPath) == 1)
        observeContent(keyPath);
}

void ObjectController::removeKeyPathObserver(const QString& keyPath)
{
    Controller::removeKeyPathObserver(keyPath);
    // The observations stay until the last observer of the path has left.
    if (!observedKeyPaths().contains(keyPath))
        m_observations.erase(keyPath);
}

void ObjectController::observeContent(const QString& keyPath)
{
    const KeyValue::Split key = KeyValue::split(keyPath);
    // The bare keys need no observation on the elements, since contentDidChange() announces them.
    if ((key.first != ContentKey && key.first != SelectionKey) || key.rest.isEmpty())
        return;
    std::vector<KeyValueObservation>& observations = m_observations[keyPath];
    observations.clear();
    // The callback outlives this call, so it holds its own copy of the key path.
    for (const QVariant& element : selectedObjects())
        observations.push_back(KeyValue::observe(element, key.rest, [this, keyPath] { emit keyPathChanged(keyPath); }));
}

void ObjectController::contentDidChange()
{
    emit contentChanged();
    emit keyPathChanged(ContentKey);
    emit keyPathChanged(SelectionKey);
    emit keyPathChanged(QStringLiteral("selectedObjects"));
}

void ObjectController::watchContext()
{
    ManagedObjectContext* context = m_contextSetExplicitly ? managedObjectContext() : nullptr;
    // Without an explicit context the first stored element that has one decides. It is handed to
    // the base class's setter, not to ours, which would mark it as set explicitly and stop later
    // content from bringing its own.
    if (!context) {
        for (const QVariant& element : selectedObjects()) {
            if (const ObjectRef object = KeyValue::toStored(element); object && object->context()) {
                context = object->context();
                break;
            }
        }
        // The editors of our bindings register with the context the content lives in.
        if (context)
            Controller::setManagedObjectContext(context);
    }
    // Runs at every change of content; the same context keeps its connections.
    if (context == m_watchedContext)
        return;
    disconnect(m_contextChanges);
    disconnect(m_contextDestroyed);
    m_watchedContext = context;
    if (!context)
        return;
    m_contextChanges = connect(context, &ManagedObjectContext::objectsDidChange, this,
                               [this](const objectstore::ChangeSet& changes) { objectsDidChange(changes); });
    m_contextDestroyed = connect(context, &QObject::destroyed, this, [this] {
        m_watchedContext = nullptr;
        // Without their context no stored objects can stay, so the test accepts every one; other
        // elements of a list are kept.
        dropStoredContent([](const ObjectRef&) { return true; });
    });
}

void ObjectController::objectsDidChange(const objectstore::ChangeSet& changes)
{
    dropStoredContent([&](const ObjectRef& object) {
        // A reset context leaves its objects without one, and says nothing.
        return changes.deleted.contains(object) || changes.invalidated.contains(object) || !object->context();
    });
}

void ObjectController::dropStoredContent(const std::function<bool(const ObjectRef&)>& gone)
{
    // QObject content is not the context's concern; its own destroyed signal clears it.
    if (m_contentIsObject || KeyValue::isNil(m_content))
        return;
    if (const ObjectRef object = KeyValue::toStored(m_content)) {
        if (gone(object))
            setContent({});
        return;
    }
    if (m_content.typeId() != QMetaType::QVariantList)
        return;
    QVariantList kept;
    bool dropped = false;
    for (const QVariant& element : m_content.toList()) {
        const ObjectRef object = KeyValue::toStored(element);
        if (object && gone(object))
            dropped = true;
        else
            kept.append(element);
    }
    // Content is set again only if something went, which spares listeners a needless change. Of
    // three objects with one deleted, the other two stay in their order.
    if (dropped)
        setContent(kept);
}

} // namespace ui
