#pragma once

#include "platform/scripting/OGManagedScriptElementDescription.h"

// Elements read from a to-many relationship of the container's data source,
// keeping only objects of the entity (or one below it), in the given order.
class OGManagedScriptDataSourceElementDescription : public OGManagedScriptElementDescription
{
public:
    int kind() const override { return DataSourceKind; }
    QString scriptingKey() const override { return m_scriptingKey; }
    void setScriptingKey(const QString& key);
    QString dataSourceKey() const override { return m_dataSourceKey; }
    void setDataSourceKey(const QString& key);
    QString entityName() const override { return m_entityName; }
    void setEntityName(const QString& name);
    QList<objectstore::SortDescriptor> sortDescriptors() const override { return m_sortDescriptors; }
    void setSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors);

private:
    QString m_scriptingKey;
    QString m_dataSourceKey;
    QString m_entityName;
    QList<objectstore::SortDescriptor> m_sortDescriptors;
};
