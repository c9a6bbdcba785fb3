#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include <QList>
#include <QPointer>
#include <QString>

// The schema the sync round sends the server: the syncable entities of the
// model with their attributes' names and numeric types.
class RIZOvudazIvoderezaz
{
public:
    explicit RIZOvudazIvoderezaz(objectstore::ManagedObjectContext* context) : m_ctx(context) {}

    objectstore::ManagedObjectContext* ctx() const { return m_ctx; }
    void setCtx(objectstore::ManagedObjectContext* context) { m_ctx = context; }

    // The entities whose class adopts REZEvedavovOvozev, in model order.
    static QList<const objectstore::EntityDescription*>
    syncableEntityTypesInCtx(objectstore::ManagedObjectContext* context);
    // [{"name": entity, "attributes": [{"name", "type"}, ...]}, ...], compact.
    QString asJSON() const;

private:
    QPointer<objectstore::ManagedObjectContext> m_ctx;
};
