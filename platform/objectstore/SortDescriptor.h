#pragma once

#include "platform/objectstore/Value.h"

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <expected>

namespace objectstore {

// A sort order on a key path. The comparator is named by its selector, which
// is how stored descriptors and column prototypes are matched. The stored
// form is a JSON list of {"key", "ascending", "selector"} (sortDescriptorData).
class SortDescriptor
{
public:
    enum class Comparator { Compare, CaseInsensitive, LocalizedCaseInsensitive, LocalizedCaseInsensitiveNumeric };

    SortDescriptor() = default;
    explicit SortDescriptor(const QString& keyPath, bool ascending = true, Comparator comparator = Comparator::Compare);

    const QString& keyPath() const { return m_keyPath; }
    bool ascending() const { return m_ascending; }
    Comparator comparator() const { return m_comparator; }
    QString selectorName() const;
    static std::optional<Comparator> comparatorForSelector(const QString& selector);

    // Orders two objects (or maps, or plain values when the key path is "SELF")
    // by this descriptor: nil first when ascending.
    int compareObjects(const Value& a, const Value& b) const;
    // Orders two values in comparison form by the comparator, ascending.
    int compareValues(const Value& a, const Value& b) const;
    // A total order for a list of descriptors; ties keep the incoming order when used with stable_sort.
    static int compare(const QList<SortDescriptor>& descriptors, const Value& a, const Value& b);

    bool operator==(const SortDescriptor&) const = default;

    static QByteArray storedForm(const QList<SortDescriptor>& descriptors);
    static std::expected<QList<SortDescriptor>, Error> fromStoredForm(const QByteArray& data);

    // "Tag 2" before "Tag 10", case ignored.
    static int naturalCompare(const QString& a, const QString& b);

private:
    QString m_keyPath;
    bool m_ascending = true;
    Comparator m_comparator = Comparator::Compare;
};

} // namespace objectstore
