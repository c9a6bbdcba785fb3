/*
 * Maps class names to factories and uses them to create the object for an entity, falling back to
 * a plain ManagedObject. A read-write lock guards the one table.
 */
#include "platform/objectstore/EntityClassRegistry.h"

#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"

namespace objectstore {

EntityClassRegistry& EntityClassRegistry::instance()
{
    static EntityClassRegistry registry;
    return registry;
}

void EntityClassRegistry::registerFactory(const QString& className, Factory factory)
{
    QWriteLocker locker(&m_lock);
    m_factories.insert(className, std::move(factory));
}

bool EntityClassRegistry::isRegistered(const QString& className) const
{
    QReadLocker locker(&m_lock);
    return m_factories.contains(className);
}

ObjectRef EntityClassRegistry::make(const EntityDescription& entity, bool plainObjects) const
{
    if (!plainObjects) {
        QReadLocker locker(&m_lock);
        auto it = m_factories.constFind(entity.className());
        // The factory runs with the read lock still held, so it must not register classes or reset
        // the registry: those wait for the write lock.
        if (it != m_factories.constEnd())
            return (*it)();
    }
    return std::make_shared<ManagedObject>();
}

void EntityClassRegistry::reset()
{
    QWriteLocker locker(&m_lock);
    m_factories.clear();
}

} // namespace objectstore
