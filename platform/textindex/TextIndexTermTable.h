#pragma once

#include <QtGlobal>
#include <string>
#include <string_view>
#include <vector>

// Words to small records, for the writer's vocabulary: every word of the
// index is looked up for every text added, hundreds of times per note, so
// the table keeps its words in one block of memory and finds them by open
// addressing (linear probing, a part of each word's hash kept in its slot),
// instead of a node, a string and a pointer chase per word.
//
// Record numbers stay valid until their record is erased; a word erased
// leaves its bytes behind until clear().
class TextIndexTermTable
{
public:
    struct Entry
    {
        qint64 id = 0;
        qint64 documents = 0;
        // The text last seen holding the word: counts each word once per text.
        quint64 stamp = 0;
    };
    static constexpr quint32 None = quint32(-1);

    void clear();
    // The record of the word, None when absent.
    quint32 find(std::string_view word) const;
    // The word must not be in the table yet.
    quint32 insert(std::string_view word, const Entry& entry);
    void erase(quint32 record);

    Entry& entry(quint32 record) { return m_records[record].entry; }
    // Valid until the next insert.
    std::string_view word(quint32 record) const
    {
        const Record& r = m_records[record];
        return std::string_view(m_words.data() + r.offset, r.length);
    }
    size_t size() const { return m_count; }

    template <typename Visit> void forEach(const Visit& visit)
    {
        for (quint32 record = 0; record < m_records.size(); ++record) {
            if (m_records[record].live)
                visit(record);
        }
    }

private:
    struct Record
    {
        Entry entry;
        size_t offset = 0;
        quint32 length = 0;
        bool live = false;
    };
    struct Slot
    {
        quint32 hash = 0;
        quint32 record = None;
    };

    static quint32 hashOf(std::string_view word);
    void place(quint32 hash, quint32 record);
    void grow();

    std::vector<Record> m_records;
    std::vector<quint32> m_freeRecords;
    std::string m_words;
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};
