/*
 * Keeps words in one byte buffer and finds their records through a slot array searched by linear
 * probing. Each probe starts at hash & mask and steps by one with wrap-around, which needs a slot
 * count that is a power of two and an empty slot to end the walk; insert sees to both by calling
 * grow in time. erase closes the gap it makes and puts the record number on a free list, from
 * which insert hands it out again.
 */
#include "platform/textindex/TextIndexTermTable.h"

#include <functional>

namespace {
constexpr size_t InitialSlots = 1024;
} // namespace

quint32 TextIndexTermTable::hashOf(std::string_view word)
{
    const size_t hash = std::hash<std::string_view>()(word);
    return quint32(hash ^ (quint64(hash) >> 32));
}

void TextIndexTermTable::clear()
{
    m_records.clear();
    m_freeRecords.clear();
    m_words.clear();
    m_slots.clear();
    m_count = 0;
}

quint32 TextIndexTermTable::find(std::string_view word) const
{
    if (m_slots.empty())
        return None;
    const quint32 hash = hashOf(word);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.record == None)
            return None;
        if (slot.hash == hash && this->word(slot.record) == word)
            return slot.record;
    }
}

void TextIndexTermTable::place(quint32 hash, quint32 record)
{
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].record != None)
        i = (i + 1) & mask;
    m_slots[i] = Slot{hash, record};
}

void TextIndexTermTable::grow()
{
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? InitialSlots : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
        if (slot.record != None)
            place(slot.hash, slot.record);
    }
}

quint32 TextIndexTermTable::insert(std::string_view word, const Entry& entry)
{
    // At most half full: probes stay short.
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    quint32 record;
    if (!m_freeRecords.empty()) {
        record = m_freeRecords.back();
        m_freeRecords.pop_back();
    } else {
        record = quint32(m_records.size());
        m_records.emplace_back();
    }
    Record& r = m_records[record];
    r.entry = entry;
    r.offset = m_words.size();
    r.length = quint32(word.size());
    r.live = true;
    // hashOf reads the word after this append, so it must not be a view into m_words, whose memory
    // may move here.
    m_words.append(word);
    place(hashOf(word), record);
    ++m_count;
    return record;
}

void TextIndexTermTable::erase(quint32 record)
{
    const quint32 hash = hashOf(word(record));
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].record != record)
        i = (i + 1) & mask;
    // Backward shift: every slot after the hole that may move into it does,
    // so that no probe sequence is cut short.
    for (size_t j = (i + 1) & mask; m_slots[j].record != None; j = (j + 1) & mask) {
        const size_t home = m_slots[j].hash & mask;
        // A slot stays when its home lies after the hole, up to j itself. With the hole at 2 and j
        // at 4, home 3 stays and home 2 moves; the second form covers a walk that has wrapped.
        const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = Slot{};
    m_records[record].live = false;
    m_freeRecords.push_back(record);
    --m_count;
}
