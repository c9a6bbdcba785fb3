/*
 * Stores the values of one row as two bit sets and a dense list, and translates between a
 * property's index and its place in that list. Lookups by key resolve the property through the
 * entity, indexOf() checks that it belongs there, and rank() counts the held values before it to
 * find the list position. Each write must keep three things in step: the present bit with m_count,
 * the holding bit, and the entry in m_values. A row without an entity has no slots, so its lookups
 * find nothing and inserts do nothing.
 */
#include "platform/objectstore/StoredRow.h"

#include "platform/objectstore/EntityDescription.h"

namespace objectstore {

RowValues::RowValues(const EntityDescription* entity) : m_entity(entity)
{
    if (!entity)
        return;
    m_slots = entity->properties().size();
    // Each further 64 slots take one present and one holding word. With 65 slots (65 - 1) / 64 is
    // 1, giving 2 extra words; 128 slots still need 2, and 129 need 4.
    if (m_slots > 64)
        m_moreBits.resize(2 * ((m_slots - 1) / 64));
}

RowValues::RowValues(const EntityDescription* entity, Entries&& entries, qsizetype room) : RowValues(entity)
{
    // Only valid values take up list space, so nil entries are left out of the reservation.
    qsizetype holding = room;
    for (const Entry& entry : entries)
        holding += entry.second.isValid() ? 1 : 0;
    m_values.reserve(holding);
    // Entries in property order (as rows are read) append: nothing to shift.
    // Entities of up to 64 properties (all of them but the widest) keep
    // their bits in two words, set here directly.
    if (m_slots <= 64) {
        const auto& properties = entity->properties();
        // The whole list is checked before anything is moved, so the general path below still
        // finds every entry intact when the check fails.
        qsizetype last = -1;
        bool ordered = true;
        for (const Entry& entry : entries) {
            const qsizetype index = entry.first ? entry.first->index : -1;
            // Indexes must rise strictly, which rules out duplicates, and the property must be the
            // entity's own. A null property has index -1 and fails here too.
            if (index <= last || index >= m_slots || properties.at(index) != entry.first) {
                ordered = false;
                break;
            }
            last = index;
        }
        if (ordered) {
            for (Entry& entry : entries) {
                const quint64 bit = quint64(1) << entry.first->index;
                m_present |= bit;
                if (entry.second.isValid()) {
                    m_holding |= bit;
                    m_values.append(std::move(entry.second));
                }
            }
            // With no duplicates among the entries, each one is a distinct present property.
            m_count = entries.size();
            return;
        }
    }
    // Here last is the highest index appended so far. Entries at or below it were put in place by
    // insert(), so a higher index still belongs at the end of m_values.
    qsizetype last = -1;
    for (Entry& entry : entries) {
        const qsizetype index = indexOf(entry.first);
        // This takes late and repeated entries, where the last value wins, and also foreign
        // properties, whose index of -1 makes insert() ignore them.
        if (index <= last) {
            insert(entry.first, entry.second);
            continue;
        }
        last = index;
        setBit(index, false, true);
        ++m_count;
        if (entry.second.isValid()) {
            m_values.append(std::move(entry.second));
            setBit(index, true, true);
        }
    }
}

RowValues::RowValues(const EntityDescription* entity, const QHash<QString, Value>& values) : RowValues(entity)
{
    // A hash has no useful order, so each value is placed by insert(), which may shift the ones
    // after it.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        insert(it.key(), it.value());
}

const Value& RowValues::nil()
{
    // One shared nil lets find() return a pointer for a present property that has no entry in
    // m_values.
    static const Value value;
    return value;
}

const PropertyDescription* RowValues::propertyAt(qsizetype index) const
{
    return m_entity->properties().at(index);
}

qsizetype RowValues::indexOf(const PropertyDescription* property) const
{
    // The index alone proves nothing, because another entity's property can have the same one.
    // Comparing the pointer in that slot settles it.
    if (!m_entity || !property || property->index < 0 || property->index >= m_slots
        || propertyAt(property->index) != property)
        return -1;
    return property->index;
}

quint64& RowValues::word(qsizetype w, bool holding)
{
    // Word 0 is inline and word w starts at 2 * (w - 1) in m_moreBits. The holding word of w = 2
    // is therefore element 3.
    return w == 0 ? (holding ? m_holding : m_present) : m_moreBits[2 * (w - 1) + (holding ? 1 : 0)];
}

void RowValues::setBit(qsizetype index, bool holding, bool on)
{
    quint64& bits = word(index / 64, holding);
    const quint64 mask = quint64(1) << (index % 64);
    bits = on ? (bits | mask) : (bits & ~mask);
}

qsizetype RowValues::rank(qsizetype index) const
{
    // For index 70 this counts all of word 0 and then the low 6 bits of word 1, masked with (1 <<
    // 6) - 1 = 63. The bit of index itself is not counted.
    qsizetype count = 0;
    for (qsizetype w = 0; w < index / 64; ++w)
        count += std::popcount(word(w, true));
    const qsizetype b = index % 64;
    if (b > 0)
        count += std::popcount(word(index / 64, true) & ((quint64(1) << b) - 1));
    return count;
}

const Value* RowValues::find(const PropertyDescription* property) const
{
    const qsizetype index = indexOf(property);
    // Null means absent, while a present nil gives a pointer to an invalid value. The pointer can
    // refer into m_values, so it must not be kept across an insert().
    if (index < 0 || !bit(index, false))
        return nullptr;
    return bit(index, true) ? &m_values.at(rank(index)) : &nil();
}

const Value* RowValues::find(QStringView key) const
{
    return m_entity ? find(m_entity->property(key)) : nullptr;
}

bool RowValues::contains(QStringView key) const
{
    return find(key) != nullptr;
}

Value RowValues::value(const PropertyDescription* property) const
{
    const Value* found = find(property);
    return found ? *found : Value();
}

Value RowValues::value(QStringView key) const
{
    return m_entity ? value(m_entity->property(key)) : Value();
}

void RowValues::insert(const PropertyDescription* property, const Value& value)
{
    const qsizetype index = indexOf(property);
    if (index < 0)
        return;
    if (!bit(index, false)) {
        setBit(index, false, true);
        ++m_count;
    }
    // Only an invalid variant is nil: one of a type, even an empty one, is kept as it is.
    const bool holds = bit(index, true);
    // The rank is where the value sits if there is one, and otherwise where it has to go to keep
    // property order.
    const qsizetype at = rank(index);
    if (value.isValid()) {
        if (holds) {
            m_values[at] = value;
        } else {
            m_values.insert(at, value);
            setBit(index, true, true);
        }
    } else if (holds) {
        // Setting nil drops the list entry but leaves the present bit and m_count alone: the
        // property is still there, now without a value.
        m_values.remove(at);
        setBit(index, true, false);
    }
}

void RowValues::insert(QStringView key, const Value& value)
{
    if (m_entity)
        insert(m_entity->property(key), value);
}

QStringList RowValues::keys() const
{
    QStringList result;
    result.reserve(m_count);
    forEach([&result](const PropertyDescription* property, const Value&) { result.append(property->name); });
    return result;
}

QHash<QString, Value> RowValues::toHash() const
{
    QHash<QString, Value> result;
    result.reserve(m_count);
    forEach(
        [&result](const PropertyDescription* property, const Value& value) { result.insert(property->name, value); });
    return result;
}

} // namespace objectstore
