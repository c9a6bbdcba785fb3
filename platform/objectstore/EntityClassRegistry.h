#pragma once

#include "platform/objectstore/Value.h"

#include <QHash>
#include <QReadWriteLock>
#include <QString>
#include <functional>

namespace objectstore {

class EntityDescription;

// Entity classes by the class name the model gives their entity ("OGNote").
// An entity whose class is not registered, or any entity of a model copied
// with PlainObjects, is a plain ManagedObject.
class EntityClassRegistry
{
public:
    using Factory = std::function<ObjectRef()>;

    static EntityClassRegistry& instance();

    void registerFactory(const QString& className, Factory factory);
    template <class T> void registerClass(const QString& className)
    {
        registerFactory(className, [] { return std::make_shared<T>(); });
    }
    bool isRegistered(const QString& className) const;
    ObjectRef make(const EntityDescription& entity, bool plainObjects) const;
    // For tests: forget every registration.
    void reset();

private:
    mutable QReadWriteLock m_lock;
    QHash<QString, Factory> m_factories;
};

} // namespace objectstore
