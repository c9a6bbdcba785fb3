#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVarLengthArray>

#include <bit>
#include <utility>

#include <optional>

namespace objectstore {

class PropertyDescription;

// Values of one row by property, compact: which properties are present and
// which of them hold a value are bits by PropertyDescription::index, and only
// the values that are not nil are kept, in property order, in one shared
// list. A row of many properties is one small allocation, and copies share
// it until written. A property is either absent (not read, not changed) or
// present with a value, nil included.
class RowValues
{
public:
    using Entry = std::pair<const PropertyDescription*, Value>;
    using Entries = QVarLengthArray<Entry, 32>;

    RowValues() = default;
    explicit RowValues(const EntityDescription* entity);
    // The entries, in property order, with room for their values and `room`
    // more; their values are moved in.
    RowValues(const EntityDescription* entity, Entries&& entries, qsizetype room = 0);
    // The values of `values` under the keys that are properties of `entity`.
    RowValues(const EntityDescription* entity, const QHash<QString, Value>& values);

    const EntityDescription* entity() const { return m_entity; }
    bool isEmpty() const { return m_count == 0; }
    qsizetype size() const { return m_count; }

    // The value of a present property, else null.
    const Value* find(const PropertyDescription* property) const;
    const Value* find(QStringView key) const;
    bool contains(const PropertyDescription* property) const { return find(property) != nullptr; }
    bool contains(QStringView key) const;
    // The value, nil when absent.
    Value value(const PropertyDescription* property) const;
    Value value(QStringView key) const;
    // Keys that are no property of the entity are ignored.
    void insert(const PropertyDescription* property, const Value& value);
    void insert(QStringView key, const Value& value);
    QStringList keys() const;
    QHash<QString, Value> toHash() const;

    // Calls f(property, value) for each present property, in property order.
    template <typename F> void forEach(F&& f) const;

private:
    const PropertyDescription* propertyAt(qsizetype index) const;
    // The slot of `property` when it belongs to the row's entity, else -1.
    qsizetype indexOf(const PropertyDescription* property) const;
    // Bit words: present properties and those holding a value; the first
    // word of each inline, the others (entities of more than 64 properties)
    // in m_moreBits, present and holding in turn.
    quint64 word(qsizetype w, bool holding) const
    {
        return w == 0 ? (holding ? m_holding : m_present) : m_moreBits.at(2 * (w - 1) + (holding ? 1 : 0));
    }
    quint64& word(qsizetype w, bool holding);
    bool bit(qsizetype index, bool holding) const { return (word(index / 64, holding) >> (index % 64)) & 1; }
    void setBit(qsizetype index, bool holding, bool on);
    // How many values the properties before `index` hold.
    qsizetype rank(qsizetype index) const;
    static const Value& nil();

    const EntityDescription* m_entity = nullptr;
    quint64 m_present = 0;
    quint64 m_holding = 0;
    QList<quint64> m_moreBits;
    QList<Value> m_values;
    qsizetype m_count = 0;
    qsizetype m_slots = 0;
};

template <typename F> void RowValues::forEach(F&& f) const
{
    qsizetype held = 0;
    for (qsizetype w = 0; w * 64 < m_slots; ++w) {
        quint64 present = word(w, false);
        const quint64 holding = word(w, true);
        while (present) {
            const int b = std::countr_zero(present);
            present &= present - 1;
            const bool holds = (holding >> b) & 1;
            f(propertyAt(w * 64 + b), holds ? m_values.at(held++) : nil());
        }
    }
}

// One object as a store holds it: attribute values in object form (dates as
// QDateTime...), to-one relationships as the destination's ManagedObjectID or
// nil. Lazily loaded attributes are absent until read.
struct StoredRow
{
    ManagedObjectID id;
    RowValues values;
    qint64 version = 0;
};

// An object's ID with the values of chosen keys, in the order the keys were
// asked for: attributes in object form (dates as QDateTime...), to-one
// relationships as the destination's ManagedObjectID or nil. Lists of many
// rows hold these instead of objects.
struct ObjectIDWithValues
{
    ManagedObjectID id;
    QList<Value> values;
};

} // namespace objectstore
