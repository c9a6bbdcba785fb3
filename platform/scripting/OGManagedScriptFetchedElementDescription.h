/*
 * Holds the settings of an element key whose objects come from a fetch, and answers the base
 * class's virtual getters from them. It leaves dataSourceKey() to the base, which answers an empty
 * string, since no relationship is read for this kind.
 */
#pragma once

#include "platform/scripting/OGManagedScriptElementDescription.h"

// Elements fetched from the container's context: every object of the entity
// that the predicate keeps, in the given order.
class OGManagedScriptFetchedElementDescription : public OGManagedScriptElementDescription
{
public:
    // Tells this kind from the data-source one through a base pointer, without a cast.
    int kind() const override { return FetchedKind; }
    QString scriptingKey() const override { return m_scriptingKey; }
    void setScriptingKey(const QString& key);
    QString entityName() const override { return m_entityName; }
    void setEntityName(const QString& name);
    QList<objectstore::SortDescriptor> sortDescriptors() const override { return m_sortDescriptors; }
    void setSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors);
    std::optional<objectstore::Predicate> predicate() const override { return m_predicate; }
    void setPredicate(const std::optional<objectstore::Predicate>& predicate);
    quint64 fetchOptions() const override { return m_fetchOptions; }
    void setFetchOptions(quint64 options);

private:
    QString m_scriptingKey;
    QString m_entityName;
    QList<objectstore::SortDescriptor> m_sortDescriptors;
    // Stays nullopt until set, which means that no predicate narrows the entity's objects.
    std::optional<objectstore::Predicate> m_predicate;
    quint64 m_fetchOptions = 0;
};
