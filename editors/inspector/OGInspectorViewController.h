#pragma once

#include "appkit/windows/OGViewController.h"

#include "platform/objectstore/Value.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/KeyValue.h"

#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace objectstore {
class EntityDescription;
class UndoManager;
} // namespace objectstore

// The base of the inspector's panes. Which pane shows which objects is
// written in the inspector registry, the property list "OGInspectorRegistry"
// among the resources: an ordered list of entries, each naming the pane's
// class ("ViewControllerClassname"), its interface ("NibName"), the classes it
// inspects, subclasses included ("InspectableClasses"), and optionally its
// limits ("ViewMinSize", "ViewMaxSize" as "{width, height}").
//
// Pane classes register a factory under their class name. A pane of a folder
// the editors cannot see (the library window's collection pane) registers
// itself from there before the panel first loads its panes.
//
// A pane holds the inspected objects in its array controller, all selected;
// what it shows is that selection.
class OGInspectorViewController : public OGViewController
{
    Q_OBJECT

public:
    using Factory = std::function<OGInspectorViewController*(const QVariantMap& entry)>;
    static void registerViewControllerClass(const QString& className, Factory factory);
    static bool isViewControllerClassRegistered(const QString& className);

    // The registry: read once from the resources, kept for the process.
    // Tests may put a registry of their own in its place (an empty list
    // restores the shipped one).
    static QVariantList registry();
    static void setRegistryForTesting(const QVariantList& entries);
    // One pane for each entry whose class is known, in registry order (owned
    // by the caller); an unknown class is left out with a log line.
    static QList<OGInspectorViewController*> loadRegisteredViewControllers();

    explicit OGInspectorViewController(const QVariantMap& entry = {}, QObject* parent = nullptr);
    ~OGInspectorViewController() override;

    ui::ArrayController* arrayController() const { return m_arrayController; }
    const QString& nibName() const { return m_nibName; }
    const QStringList& inspectorObjectClasses() const { return m_inspectorObjectClasses; }
    void setInspectorObjectClasses(const QStringList& classes) { m_inspectorObjectClasses = classes; }

    // True when the entity's class, or the class of one of its super-entities,
    // is one of the inspected classes.
    bool canInspectObjectsOfClass(const objectstore::EntityDescription* entity) const;
    bool canInspectObject(const objectstore::ObjectRef& object) const;

    QList<objectstore::ObjectRef> inspectedObjects() const { return m_inspectedObjects; }
    // The objects become the array controller's content, all selected, in the
    // context of the last one; none empties it.
    virtual void setInspectedObjects(const QList<objectstore::ObjectRef>& objects);

    bool commitEditing();
    void discardEditing();
    // The undo manager of the last inspected object's context; none without objects.
    objectstore::UndoManager* undoManager() const override;

    // The title the panel shows for the selection: `Info for "<name>"` for one
    // object with a name, "Inspector" for one without, "Info for %d Items"
    // otherwise.
    QString titleForSelection() const;
    // Sets it on the panel the view is in; nothing while the view is in none.
    void refreshWindowTitle();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QPointer<ui::ArrayController> m_arrayController;
    QString m_nibName;
    QStringList m_inspectorObjectClasses;
    QList<objectstore::ObjectRef> m_inspectedObjects;
    ui::KeyValueObservation m_nameObservation;
};
