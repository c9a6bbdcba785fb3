/*
 * Resolves key paths against the object's Qt properties, counts the observers of each key path,
 * and gathers open editors so that the context deals with one editor instead of many. The first
 * editor to register makes the controller announce itself to the context and emit
 * editingChanged(true); the last one to leave does the reverse. Commit and discard requests travel
 * the other way, from the controller to its registered editors.
 */
#include "platform/ui/Controller.h"

#include "platform/ui/KeyValue.h"
#include "platform/ui/UiLogging.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QMetaProperty>

namespace ui {

Controller::Controller(QObject* parent) : QObject(parent) {}

Controller::~Controller()
{
    // The context was told that this controller is editing, so it must hear the end before the
    // object is gone. m_context is a QPointer and reads null if the context was destroyed first.
    if (m_context && !m_editors.isEmpty())
        m_context->objectDidEndEditing(this);
}

QVariant Controller::valueForKeyPath(QStringView keyPath) const
{
    // The whole key path is taken as one property name, so a dotted path finds no property here
    // and yields an invalid QVariant.
    const QByteArray name = keyPath.toUtf8();
    const int index = metaObject()->indexOfProperty(name.constData());
    if (index >= 0)
        return metaObject()->property(index).read(this);
    KeyValue::logUnknownKey(QString::fromLatin1(metaObject()->className()), keyPath);
    return {};
}

void Controller::setValueForKeyPath(QStringView keyPath, const QVariant& value)
{
    const QByteArray name = keyPath.toUtf8();
    const int index = metaObject()->indexOfProperty(name.constData());
    if (index >= 0 && metaObject()->property(index).write(this, value))
        return;
    qCWarning(lcUi) << metaObject()->className() << "cannot set key" << keyPath;
}

bool Controller::validateValueForKeyPath(QStringView, QVariant&, Error*)
{
    return true;
}

void Controller::addKeyPathObserver(const QString& keyPath)
{
    ++m_observedKeyPaths[keyPath];
}

void Controller::removeKeyPathObserver(const QString& keyPath)
{
    auto found = m_observedKeyPaths.find(keyPath);
    if (found == m_observedKeyPaths.end())
        return;
    if (--found.value() <= 0)
        m_observedKeyPaths.erase(found);
}

void Controller::setManagedObjectContext(objectstore::ManagedObjectContext* context)
{
    if (m_context == context)
        return;
    // An edit under way moves along: the old context hears its end, the new one its beginning,
    // while the editors stay registered.
    if (m_context && !m_editors.isEmpty())
        m_context->objectDidEndEditing(this);
    m_context = context;
    if (m_context && !m_editors.isEmpty())
        m_context->objectDidBeginEditing(this);
}

bool Controller::commitEditing()
{
    // An editor that commits ends its editing, which removes it from the list.
    const QList<objectstore::ContextEditor*> editors = m_editors;
    bool committed = true;
    for (objectstore::ContextEditor* editor : editors) {
        // Committing one editor may unregister another, so each pointer is used only while it is
        // still listed. A refusal does not stop the loop.
        if (m_editors.contains(editor) && !editor->commitEditing())
            committed = false;
    }
    return committed;
}

void Controller::discardEditing()
{
    m_discardingEditing = true;
    const QList<objectstore::ContextEditor*> editors = m_editors;
    for (objectstore::ContextEditor* editor : editors) {
        if (m_editors.contains(editor))
            editor->discardEditing();
    }
    m_discardingEditing = false;
}

void Controller::objectDidBeginEditing(objectstore::ContextEditor* editor)
{
    if (m_editors.contains(editor))
        return;
    m_editors.append(editor);
    if (m_editors.size() == 1) {
        if (m_context)
            m_context->objectDidBeginEditing(this);
        emit editingChanged(true);
    }
}

void Controller::objectDidEndEditing(objectstore::ContextEditor* editor)
{
    if (!m_editors.removeOne(editor))
        return;
    if (m_editors.isEmpty()) {
        if (m_context)
            m_context->objectDidEndEditing(this);
        emit editingChanged(false);
    }
}

} // namespace ui
