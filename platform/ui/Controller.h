#pragma once

#include "platform/objectstore/ContextEditor.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

namespace ui {

// The base of the object, array and user-defaults controllers. It answers
// key paths of its own (`selection.name`, `arrangedObjects.@count`,
// `values.OGCollectionsDisplayCounts`) and keeps the editors of its bindings:
// while one of them holds an uncommitted edit, the controller is an editor of
// its context, so that committing the context reaches every field.
class Controller : public QObject, public objectstore::ContextEditor
{
    Q_OBJECT

public:
    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    // Key paths the controller answers itself; the base answers its Qt
    // properties and nil (logged once per key) for anything else.
    virtual QVariant valueForKeyPath(QStringView keyPath) const;
    virtual void setValueForKeyPath(QStringView keyPath, const QVariant& value);
    // Whether `value` may be set at the key path (it may be replaced by the
    // value to set); a binding asks before it sets. The base accepts anything.
    virtual bool validateValueForKeyPath(QStringView keyPath, QVariant& value, Error* error);
    // Observers announce the key paths they watch, so that a controller
    // observes only what someone shows; calls are balanced.
    virtual void addKeyPathObserver(const QString& keyPath);
    virtual void removeKeyPathObserver(const QString& keyPath);

    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context; }
    virtual void setManagedObjectContext(objectstore::ManagedObjectContext* context);

    // Editing: the bindings (and any other editor) register while they hold
    // an edit. commitEditing() asks each; false when one refuses, and the
    // rest stay pending.
    bool commitEditing() override;
    void discardEditing() override;
    bool isEditing() const { return !m_editors.isEmpty(); }
    bool isDiscardingEditing() const { return m_discardingEditing; }
    void objectDidBeginEditing(objectstore::ContextEditor* editor);
    void objectDidEndEditing(objectstore::ContextEditor* editor);

signals:
    // Values under `keyPath` (a key path of this controller that someone
    // observes, or a prefix of one) may have changed.
    void keyPathChanged(const QString& keyPath);
    void editingChanged(bool editing);

protected:
    // The number of observers of each key path announced so far.
    const QHash<QString, int>& observedKeyPaths() const { return m_observedKeyPaths; }

private:
    QList<objectstore::ContextEditor*> m_editors;
    QPointer<objectstore::ManagedObjectContext> m_context;
    QHash<QString, int> m_observedKeyPaths;
    bool m_discardingEditing = false;
};

} // namespace ui
