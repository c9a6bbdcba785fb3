/*
 * Connects a property's notify signal, found by name at run time, to a slot that passes each
 * change to a task. The signal reaches propertyChanged, which calls observeValue with this class's
 * own context; that runs the task at once or queues it on the pool. Cancelling cuts the
 * connection, and the destructor cancels too.
 */
#include "DravikSync/TarnquistLib/KVObserverTrampoline.h"

#include "platform/core/OGException.h"

#include <QMetaProperty>
#include <QThreadPool>

KVObserverTrampoline::KVObserverTrampoline(QObject* observee, const QString& keyPath, QThreadPool* queue, Task task)
    : m_observee(observee), m_keyPath(keyPath), m_task(std::move(task)), m_queue(queue)
{
    // The observee must not be null, as its meta-object is read at once.
    const QMetaObject* meta = observee->metaObject();
    const int index = meta->indexOfProperty(keyPath.toUtf8().constData());
    if (index < 0 || !meta->property(index).hasNotifySignal())
        throw OGException(
            OGException::InvalidArgumentException,
            QStringLiteral("%1 has no observable property %2").arg(QString::fromLatin1(meta->className()), keyPath));
    // The signal is known just by index, so the slot is looked up the same way. It takes no
    // arguments and therefore fits notify signals with or without a value.
    const int slot = metaObject()->indexOfSlot("propertyChanged()");
    // Direct: the task runs on the thread that made the change, as the change happens.
    m_connection =
        QMetaObject::connect(observee, meta->property(index).notifySignalIndex(), this, slot, Qt::DirectConnection);
}

KVObserverTrampoline::~KVObserverTrampoline()
{
    cancelObservation();
}

void KVObserverTrampoline::propertyChanged()
{
    observeValue(m_keyPath, m_observee.data(), {{KindKey, 1}}, Context);
}

void KVObserverTrampoline::observeValue(const QString& keyPath, QObject* object, const QVariantMap& change,
                                        const QString& context)
{
    Q_UNUSED(keyPath);
    if (context != Context || m_cancelled || !m_task)
        return;
    if (!m_queue) {
        m_task(object, change);
        return;
    }
    // The pool may run this after the object or the trampoline is gone. The task is therefore
    // copied, and it receives null for a destroyed object. A task already queued still runs after
    // cancellation.
    QPointer<QObject> guarded(object);
    m_queue->start([task = m_task, guarded, change] { task(guarded.data(), change); });
}

void KVObserverTrampoline::cancelObservation()
{
    if (m_cancelled)
        return;
    // Lets the destructor call this again after an explicit cancel without effect.
    m_cancelled = true;
    QObject::disconnect(m_connection);
    m_observee.clear();
}
