/*
 * Implements the factories for both kinds of element description and the setters behind them. Each
 * setter passes the shared editable check before it assigns, so a refused call leaves the old
 * value in place. The factories go through the same setters, which works because a new description
 * starts editable, and they hand it back still editable.
 */
#include "platform/scripting/OGManagedScriptElementDescription.h"

#include "platform/scripting/OGManagedScriptDataSourceElementDescription.h"
#include "platform/scripting/OGManagedScriptFetchedElementDescription.h"

#include "platform/core/OGException.h"

using objectstore::Predicate;
using objectstore::SortDescriptor;

void OGManagedScriptElementDescription::throwIfNotEditable() const
{
    if (!m_editable)
        throw OGException(NotEditableException, QString());
}

std::shared_ptr<OGManagedScriptDataSourceElementDescription>
OGManagedScriptElementDescription::dataSourceElementDescription(const QString& scriptingKey,
                                                                const QString& dataSourceKey, const QString& entityName,
                                                                const QList<SortDescriptor>& sortDescriptors)
{
    auto description = std::make_shared<OGManagedScriptDataSourceElementDescription>();
    description->setScriptingKey(scriptingKey);
    description->setDataSourceKey(dataSourceKey);
    description->setEntityName(entityName);
    description->setSortDescriptors(sortDescriptors);
    return description;
}

// The description comes back complete but unfrozen, so the caller can still adjust it before a
// container takes it.
std::shared_ptr<OGManagedScriptFetchedElementDescription> OGManagedScriptElementDescription::fetchedElementDescription(
    const QString& scriptingKey, const QString& entityName, const QList<SortDescriptor>& sortDescriptors,
    const std::optional<Predicate>& predicate, quint64 fetchOptions)
{
    auto description = std::make_shared<OGManagedScriptFetchedElementDescription>();
    description->setScriptingKey(scriptingKey);
    description->setEntityName(entityName);
    description->setSortDescriptors(sortDescriptors);
    description->setPredicate(predicate);
    // The bits combine: SortInMemory | FilterInMemory gives 3, and 0 leaves both steps to the
    // fetch request.
    description->setFetchOptions(fetchOptions);
    return description;
}

// Set the key before the description goes into setElements(). A description filed under "a" and
// then renamed to "b" is still found only under "a" in the container description's table.
void OGManagedScriptDataSourceElementDescription::setScriptingKey(const QString& key)
{
    throwIfNotEditable();
    m_scriptingKey = key;
}

void OGManagedScriptDataSourceElementDescription::setDataSourceKey(const QString& key)
{
    throwIfNotEditable();
    m_dataSourceKey = key;
}

void OGManagedScriptDataSourceElementDescription::setEntityName(const QString& name)
{
    throwIfNotEditable();
    m_entityName = name;
}

void OGManagedScriptDataSourceElementDescription::setSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    throwIfNotEditable();
    m_sortDescriptors = descriptors;
}

void OGManagedScriptFetchedElementDescription::setScriptingKey(const QString& key)
{
    throwIfNotEditable();
    m_scriptingKey = key;
}

// The by-entity table of a container description reads this name once, so it too must be set
// before setElements().
void OGManagedScriptFetchedElementDescription::setEntityName(const QString& name)
{
    throwIfNotEditable();
    m_entityName = name;
}

void OGManagedScriptFetchedElementDescription::setSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    throwIfNotEditable();
    m_sortDescriptors = descriptors;
}

// Passing nullopt removes a predicate set earlier.
void OGManagedScriptFetchedElementDescription::setPredicate(const std::optional<Predicate>& predicate)
{
    throwIfNotEditable();
    m_predicate = predicate;
}

void OGManagedScriptFetchedElementDescription::setFetchOptions(quint64 options)
{
    throwIfNotEditable();
    m_fetchOptions = options;
}
