/*
 * Keeps a process-wide table of pane factories by class name and builds the inspector's panes from
 * an ordered list of registry entries, one factory call for each entry. A pane takes its name,
 * inspectable classes and size limits from its entry at construction. Afterwards the panel asks it
 * whether it takes an object, hands it the objects to show, and empties it again when they go. The
 * array controller's selection is the state shared by the title and the editing calls, while the
 * list of inspected objects decides the undo manager.
 */
#include "editors/inspector/OGInspectorViewController.h"

#include "appkit/extensions/SizeStringExtensions.h"
#include "editors/ControllerRegistry.h"
#include "editors/inspector/OGInspectorClasses.h"
#include "foundation/OGLog.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/Marker.h"
#include "platform/ui/Strings.h"

#include <QHash>
#include <QWidget>

using namespace objectstore;

namespace {

const QString RegistryResource = QStringLiteral(":/inspector/OGInspectorRegistry.plist");

// A function-local static, so that a registration made while other static objects are being
// initialised already finds the table built.
QHash<QString, OGInspectorViewController::Factory>& factories()
{
    static QHash<QString, OGInspectorViewController::Factory> table;
    return table;
}

// The panes of this folder register themselves the first time a class is
// looked up; a factory registered before (by a test, by the library window)
// stays in place.
void registerInspectorClassesOnce()
{
    static const bool registered = [] {
        OGRegisterInspectorClasses();
        return true;
    }();
    Q_UNUSED(registered);
}

QVariantList& testingRegistry()
{
    static QVariantList entries;
    return entries;
}

} // namespace

void OGInspectorViewController::registerViewControllerClass(const QString& className, Factory factory)
{
    factories().insert(className, std::move(factory));
}

bool OGInspectorViewController::isViewControllerClassRegistered(const QString& className)
{
    // Registers this folder's panes first, so that the answer does not depend on whether the panes
    // were loaded before.
    registerInspectorClassesOnce();
    return factories().contains(className);
}

QVariantList OGInspectorViewController::registry()
{
    // The replacement is looked at on each call and leaves the shipped list untouched, so that
    // setting an empty one is enough to return to it.
    if (!testingRegistry().isEmpty())
        return testingRegistry();
    static const QVariantList shipped = readControllerRegistry(RegistryResource, QStringLiteral("inspector"));
    return shipped;
}

void OGInspectorViewController::setRegistryForTesting(const QVariantList& entries)
{
    testingRegistry() = entries;
}

QList<OGInspectorViewController*> OGInspectorViewController::loadRegisteredViewControllers()
{
    registerInspectorClassesOnce();
    QList<OGInspectorViewController*> panes;
    for (const QVariant& element : registry()) {
        const QVariantMap entry = element.toMap();
        const QString className = entry.value(QStringLiteral("ViewControllerClassname")).toString();
        const auto factory = factories().constFind(className);
        // An empty function counts as an unknown class, since calling it would throw
        // std::bad_function_call.
        if (factory == factories().constEnd() || !*factory) {
            OGLog(QStringLiteral("No inspector pane class %1"), className);
            continue;
        }
        // A factory may decline an entry by returning null; the entry is then left out without a
        // log line.
        if (OGInspectorViewController* pane = (*factory)(entry))
            panes.append(pane);
    }
    return panes;
}

OGInspectorViewController::OGInspectorViewController(const QVariantMap& entry, QObject* parent)
    : OGViewController(parent), m_arrayController(new ui::ArrayController(this))
{
    m_nibName = entry.value(QStringLiteral("NibName")).toString();
    m_inspectorObjectClasses = entry.value(QStringLiteral("InspectableClasses")).toStringList();
    setIdentifier(m_nibName);
    if (const auto size = OGSizeFromString(entry.value(QStringLiteral("ViewMinSize")).toString()))
        setViewMinSize(*size);
    if (const auto size = OGSizeFromString(entry.value(QStringLiteral("ViewMaxSize")).toString()))
        setViewMaxSize(*size);
    // Every inspected object stays selected: the pane shows them all.
    m_arrayController->setAvoidsEmptySelection(false);
    m_arrayController->setSelectsInsertedObjects(false);
}

OGInspectorViewController::~OGInspectorViewController() = default;

QWidget* OGInspectorViewController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(m_nibName);
    return view;
}

void OGInspectorViewController::viewDidLoad()
{
    // The pane starts at its smallest size: a panel with fixed limits takes
    // the view's own size.
    const QSizeF minimum = viewMinSize();
    if (minimum.width() > 0 && minimum.height() > 0)
        view()->resize(minimum.toSize());
    // This covers a rename while the same objects stay inspected; setInspectedObjects() refreshes
    // the title itself.
    m_nameObservation = ui::KeyValue::observe(ui::KeyValue::fromObject(m_arrayController), u"selection.name",
                                              [this] { refreshWindowTitle(); });
}

bool OGInspectorViewController::canInspectObjectsOfClass(const EntityDescription* entity) const
{
    // Climbs from the entity to its root and stops at the first match. A null entity takes no step
    // and gives false.
    for (const EntityDescription* e = entity; e; e = e->superentity()) {
        if (m_inspectorObjectClasses.contains(e->className()))
            return true;
    }
    return false;
}

bool OGInspectorViewController::canInspectObject(const ObjectRef& object) const
{
    return object && canInspectObjectsOfClass(object->entity());
}

void OGInspectorViewController::setInspectedObjects(const QList<ObjectRef>& objects)
{
    m_inspectedObjects = objects;
    if (objects.isEmpty()) {
        m_arrayController->setContent({});
        m_arrayController->setManagedObjectContext(nullptr);
        refreshWindowTitle();
        return;
    }
    // The last object decides the context here, as it does in undoManager(); a null reference in
    // that place means no context.
    m_arrayController->setManagedObjectContext(objects.last() ? objects.last()->context() : nullptr);
    m_arrayController->setContent(objects);
    QList<qsizetype> all;
    // The rows are counted in the controller's arrangement and not in the list passed in, because
    // the selection is made of arranged indexes: three arranged objects give 0, 1 and 2.
    for (qsizetype row = 0; row < m_arrayController->arrangedCount(); ++row)
        all.append(row);
    m_arrayController->setSelectionIndexes(all);
    // The name observation alone would not do: going from two to three objects with differing
    // names changes the count in the title, though the name may stay the same multiple-values
    // marker.
    refreshWindowTitle();
}

bool OGInspectorViewController::commitEditing()
{
    return m_arrayController->commitEditing();
}

void OGInspectorViewController::discardEditing()
{
    m_arrayController->discardEditing();
}

UndoManager* OGInspectorViewController::undoManager() const
{
    if (m_inspectedObjects.isEmpty() || !m_inspectedObjects.last())
        return nullptr;
    ManagedObjectContext* context = m_inspectedObjects.last()->context();
    return context ? context->undoManager() : nullptr;
}

QString OGInspectorViewController::titleForSelection() const
{
    const QList<ObjectRef> selected = m_arrayController->selectedObjects();
    if (selected.size() == 1) {
        const QVariant name = m_arrayController->valueForKeyPath(u"selection.name");
        // The exact type is compared, without conversion, so an empty string still counts as a
        // name and gives empty quotes.
        if (name.metaType() == QMetaType::fromType<QString>())
            return ui::localizedFormat(QStringLiteral("Info for \"%@\""), name.toString());
        // One object whose name is the multiple-values marker falls through to the counting title.
        // So does an empty selection, which gives a count of 0.
        if (!ui::isMarker(name, ui::Marker::MultipleValues))
            return ui::localizedString(QStringLiteral("Inspector"));
    }
    return ui::localizedFormat(QStringLiteral("Info for %d Items"), int(selected.size()));
}

void OGInspectorViewController::refreshWindowTitle()
{
    // The load state is asked first, so that a title alone does not make view() build the view. A
    // view without a parent is its own window, and its title is left alone.
    if (!isViewLoaded() || !view()->window() || view()->window() == view())
        return;
    view()->window()->setWindowTitle(titleForSelection());
}
