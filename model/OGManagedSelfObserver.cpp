/*
 * Ties one key-path observation on an object to a set of callbacks identified by name. The
 * constructor starts the observation, and its handler runs sendCallbackMessages until invalidate
 * ends it. A first callback is held in m_inline; a second, different one moves both into
 * m_callbacks, so the two are not filled at once. The handler captures this observer, so the
 * destructor goes through invalidate to end the observation first.
 */
#include "model/OGManagedSelfObserver.h"

#include "model/OGManagedObject.h"

#include "platform/core/OGException.h"

OGManagedSelfObserver::OGManagedSelfObserver(OGManagedObject* object, const QString& keyPath)
    : m_valid(true), m_object(object), m_keyPath(keyPath)
{
    const qsizetype dot = keyPath.indexOf(u'.');
    // Needs a non-empty first component: "tags.name" has its dot at 4 and, if tags is to-many,
    // splits into "tags" and "name". A path without a dot gives -1 and stays unsplit.
    if (dot > 0) {
        const auto* relationship = object->entity()->relationship(QStringView(keyPath).left(dot));
        if (relationship && relationship->isToMany) {
            m_split = true;
            m_property = keyPath.left(dot);
            m_relatedKeyPath = keyPath.mid(dot + 1);
        }
    }
    // The object store's observation follows the path through to-one and
    // to-many relationships alike, re-binding to the members the
    // relationship holds after each change, which is what split mode needs.
    m_token = object->observe(
        keyPath, [this](const objectstore::KeyValueChange&) { sendCallbackMessages(); }, 0);
}

OGManagedSelfObserver::~OGManagedSelfObserver()
{
    invalidate();
}

void OGManagedSelfObserver::addCallbackSelector(const OGSelfObserverCallback& callback)
{
    if (m_callbacks) {
        // Equality compares names only, so adding a name again keeps the call registered first.
        if (!m_callbacks->contains(callback))
            m_callbacks->append(callback);
    } else if (m_inline) {
        if (*m_inline == callback)
            return;
        m_callbacks = QList<OGSelfObserverCallback>{*m_inline, callback};
        m_inline.reset();
    } else {
        m_inline = callback;
    }
}

// The list stays in use even when its last entry goes, and later additions append to it. After
// invalidate no name is registered, so this throws.
void OGManagedSelfObserver::removeCallbackSelector(const QByteArray& name)
{
    if (m_inline && m_inline->name == name) {
        m_inline.reset();
        return;
    }
    if (m_callbacks) {
        for (qsizetype i = 0; i < m_callbacks->size(); ++i) {
            if (m_callbacks->at(i).name == name) {
                m_callbacks->removeAt(i);
                return;
            }
        }
    }
    throw OGException(OGException::GenericException,
                      QStringLiteral("Couldn't remove callback selector \"%1\" because it wasn't registered")
                          .arg(QString::fromLatin1(name)));
}

bool OGManagedSelfObserver::hasCallbackSelector(const QByteArray& name) const
{
    if (m_callbacks) {
        for (const OGSelfObserverCallback& callback : *m_callbacks) {
            if (callback.name == name)
                return true;
        }
        return false;
    }
    return m_inline && m_inline->name == name;
}

int OGManagedSelfObserver::callbackSelectorCount() const
{
    if (m_inline)
        return 1;
    return m_callbacks ? int(m_callbacks->size()) : 0;
}

void OGManagedSelfObserver::invalidate()
{
    // Makes a second call harmless, such as the destructor's after the object has already
    // invalidated its observer.
    if (!m_valid)
        return;
    if (m_object && m_token)
        m_object->removeObserver(m_token);
    m_valid = false;
    m_object = nullptr;
    m_keyPath.clear();
    m_split = false;
    m_property.clear();
    m_relatedKeyPath.clear();
    m_inline.reset();
    m_callbacks.reset();
    m_token = 0;
}

void OGManagedSelfObserver::sendCallbackMessages()
{
    if (!m_valid || !m_object)
        return;
    OGManagedObject& object = *m_object;
    if (m_inline) {
        // A copy, because the callback may remove itself or invalidate this observer, which would
        // destroy the stored function while it runs.
        const auto call = m_inline->call;
        call(object);
        return;
    }
    if (m_callbacks) {
        // Iterates over a snapshot: callbacks may add or remove entries meanwhile, and such
        // changes take effect from the next notification.
        const QList<OGSelfObserverCallback> callbacks = *m_callbacks;
        for (const OGSelfObserverCallback& callback : callbacks)
            callback.call(object);
    }
}
