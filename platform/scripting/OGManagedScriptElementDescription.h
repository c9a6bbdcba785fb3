#pragma once

#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class OGManagedScriptDataSourceElementDescription;
class OGManagedScriptFetchedElementDescription;

// Says which entity stands behind one scripting element key and how its
// objects are found and ordered. Editable until a container takes the
// container description it belongs to; a setter called after that raises
// "OGManagedScriptElementNotEditable", a programming error.
class OGManagedScriptElementDescription
{
public:
    enum Kind : int { AbstractKind = 0, DataSourceKind = 1, FetchedKind = 2 };
    // Bits of fetchOptions().
    enum FetchOption : quint64 {
        // Sort after the fetch, in memory, instead of in the fetch request.
        SortInMemory = 1,
        // Filter with the predicate in memory instead of in the fetch request.
        FilterInMemory = 2,
    };
    static inline const QString NotEditableException = QStringLiteral("OGManagedScriptElementNotEditable");

    virtual ~OGManagedScriptElementDescription() = default;

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    virtual int kind() const { return AbstractKind; }
    virtual QString scriptingKey() const { return {}; }
    virtual QString dataSourceKey() const { return {}; }
    virtual QString entityName() const { return {}; }
    // Empty: no order.
    virtual QList<objectstore::SortDescriptor> sortDescriptors() const { return {}; }
    virtual std::optional<objectstore::Predicate> predicate() const { return std::nullopt; }
    virtual quint64 fetchOptions() const { return 0; }

    static std::shared_ptr<OGManagedScriptDataSourceElementDescription>
    dataSourceElementDescription(const QString& scriptingKey, const QString& dataSourceKey, const QString& entityName,
                                 const QList<objectstore::SortDescriptor>& sortDescriptors);
    static std::shared_ptr<OGManagedScriptFetchedElementDescription>
    fetchedElementDescription(const QString& scriptingKey, const QString& entityName,
                              const QList<objectstore::SortDescriptor>& sortDescriptors,
                              const std::optional<objectstore::Predicate>& predicate, quint64 fetchOptions);

protected:
    void throwIfNotEditable() const;

private:
    bool m_editable = true;
};
