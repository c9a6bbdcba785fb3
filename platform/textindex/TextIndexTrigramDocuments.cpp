/*
 * Converts between stored blocks of document IDs and 4096-bit bitmaps, and gathers changes in
 * memory until they are written. documents and mark decode a trigram's rows; counts works from row
 * sizes and set bits. add and remove go through change, which finds or makes the block in the pool
 * m_blocks and notes the record in m_touched; flush walks m_touched and has flushBlock merge each
 * block with its stored row. Records refer to the pool by index, so both must be emptied together.
 * Reads see pending changes only once flush has written them.
 */
#include "platform/textindex/TextIndexTrigramDocuments.h"

#include "platform/textindex/TextIndexConnection.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>

namespace {

constexpr qint64 BlockDocuments = TextIndexTrigramDocuments::BlockDocuments;
constexpr int BitmapWords = TextIndexTrigramDocuments::BitmapWords;
constexpr int BitmapBytes = BitmapWords * 8;
static_assert(BlockDocuments <= 65536, "offsets are 16 bits");

using Bitmap = std::array<quint64, BitmapWords>;

// A stored block: a bitmap when it is exactly that long, else 16-bit offsets.
void decode(const unsigned char* data, int size, Bitmap& bits)
{
    // The length alone tells the two forms apart: encode writes a list for at most 255 documents,
    // 510 bytes, so 512 bytes mean a bitmap.
    if (size == BitmapBytes) {
        for (int i = 0; i < BitmapWords; ++i) {
            quint64 word = 0;
            // Words are stored low byte first whatever the machine's byte order, so byte 7 goes in
            // first and ends up on top.
            for (int b = 7; b >= 0; --b)
                word = (word << 8) | data[i * 8 + b];
            bits[size_t(i)] = word;
        }
        return;
    }
    bits.fill(0);
    for (int i = 0; i + 1 < size; i += 2) {
        const unsigned offset = unsigned(data[i]) | (unsigned(data[i + 1]) << 8);
        bits[offset / 64] |= quint64(1) << (offset % 64);
    }
}

// Empty when no document is left.
std::vector<unsigned char> encode(const Bitmap& bits)
{
    int count = 0;
    for (quint64 word : bits)
        count += std::popcount(word);
    std::vector<unsigned char> out;
    // At 256 documents a list would take 512 bytes and be decoded as a bitmap, so the switch has
    // to happen at exactly that count, not one later.
    if (count * 2 >= BitmapBytes) {
        out.resize(BitmapBytes);
        for (int i = 0; i < BitmapWords; ++i) {
            for (int b = 0; b < 8; ++b)
                out[size_t(i * 8 + b)] = static_cast<unsigned char>(bits[size_t(i)] >> (8 * b));
        }
        return out;
    }
    out.reserve(size_t(count) * 2);
    for (int i = 0; i < BitmapWords; ++i) {
        // word &= word - 1 clears the lowest set bit, so offsets come out ascending. Bit 5 of word
        // 4 is offset 261, stored as the bytes 5 and 1.
        for (quint64 word = bits[size_t(i)]; word != 0; word &= word - 1) {
            const unsigned offset = unsigned(i * 64 + std::countr_zero(word));
            out.push_back(static_cast<unsigned char>(offset & 0xFF));
            out.push_back(static_cast<unsigned char>(offset >> 8));
        }
    }
    return out;
}

} // namespace

std::expected<std::vector<qint64>, Error> TextIndexTrigramDocuments::documents(TextIndexConnection& connection,
                                                                               qint64 trigramID)
{
    auto read = connection.statement(
        QStringLiteral("SELECT block, documents FROM trigram_documents WHERE trigram = ?1 ORDER BY block"));
    if (!read)
        return std::unexpected(read.error());
    sqlite3_bind_int64(*read, 1, trigramID);
    std::vector<qint64> result;
    Bitmap bits;
    int rc;
    while ((rc = sqlite3_step(*read)) == SQLITE_ROW) {
        // Block 2 begins at document 8192, and bit 3 of its word 1 is document 8192 + 64 + 3 =
        // 8259. Ascending blocks and bits taken from the lowest up give a sorted result without a
        // sort.
        const qint64 base = sqlite3_column_int64(*read, 0) * BlockDocuments;
        decode(static_cast<const unsigned char*>(sqlite3_column_blob(*read, 1)), sqlite3_column_bytes(*read, 1), bits);
        for (int i = 0; i < BitmapWords; ++i) {
            for (quint64 word = bits[size_t(i)]; word != 0; word &= word - 1)
                result.push_back(base + i * 64 + std::countr_zero(word));
        }
    }
    // The reset comes before rc is judged, so that it runs after a failed step too.
    sqlite3_reset(*read);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));
    return result;
}

std::expected<void, Error> TextIndexTrigramDocuments::mark(TextIndexConnection& connection, qint64 trigramID,
                                                           std::vector<quint64>& bitmap)
{
    auto read =
        connection.statement(QStringLiteral("SELECT block, documents FROM trigram_documents WHERE trigram = ?1"));
    if (!read)
        return std::unexpected(read.error());
    sqlite3_bind_int64(*read, 1, trigramID);
    Bitmap bits;
    int rc;
    while ((rc = sqlite3_step(*read)) == SQLITE_ROW) {
        // Blocks are whole words of the bitmap.
        const size_t base = size_t(sqlite3_column_int64(*read, 0)) * BitmapWords;
        // Block 3 starts at word 192. The rows come in no set order, so a block past the end is
        // skipped rather than ending the loop; one that straddles the end is cut short below.
        if (base >= bitmap.size())
            continue;
        decode(static_cast<const unsigned char*>(sqlite3_column_blob(*read, 1)), sqlite3_column_bytes(*read, 1), bits);
        const size_t words = std::min(size_t(BitmapWords), bitmap.size() - base);
        for (size_t i = 0; i < words; ++i)
            bitmap[base + i] |= bits[i];
    }
    sqlite3_reset(*read);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));
    return {};
}

std::expected<std::unordered_map<qint64, qint64>, Error>
TextIndexTrigramDocuments::counts(TextIndexConnection& connection)
{
    auto read = connection.statement(QStringLiteral("SELECT trigram, documents FROM trigram_documents"));
    if (!read)
        return std::unexpected(read.error());
    std::unordered_map<qint64, qint64> result;
    int rc;
    while ((rc = sqlite3_step(*read)) == SQLITE_ROW) {
        const int size = sqlite3_column_bytes(*read, 1);
        // A list has two bytes per document, so 6 bytes mean 3 documents. A bitmap's length says
        // nothing of its count, so there the set bits are added up.
        qint64 count = size / 2;
        if (size == BitmapBytes) {
            const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(*read, 1));
            count = 0;
            for (int i = 0; i < size; ++i)
                count += std::popcount(data[i]);
        }
        // A trigram has one row per block, so its rows are summed; operator[] starts a new trigram
        // at 0.
        result[sqlite3_column_int64(*read, 0)] += count;
    }
    sqlite3_reset(*read);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));
    return result;
}

// The sign carries the operation: a positive document is added, a negative one removed. IDs must
// be above 0, since 0 has no negative and would count as an addition.
void TextIndexTrigramDocuments::change(quint32 record, qint64 trigramID, qint64 signedDocument)
{
    // Half the present size is added on top of what is needed, so that rising record numbers do
    // not resize each time: with 100 entries, record 100 makes it 151.
    if (record >= m_changes.size())
        m_changes.resize(size_t(record) + 1 + m_changes.size() / 2);
    Changes& changes = m_changes[record];
    // An empty block list means that nothing is pending for the record, so it is entered in
    // m_touched. After forget it can be entered twice; flush empties the list on the first visit
    // and finds nothing to write on the second.
    if (changes.blocks.empty()) {
        changes.trigramID = trigramID;
        m_touched.push_back(record);
    }
    const qint64 document = signedDocument < 0 ? -signedDocument : signedDocument;
    const qint64 block = document / BlockDocuments;
    // Documents mostly come in the order of their IDs: the last block first.
    if (block != changes.lastBlock) {
        auto found = std::find_if(changes.blocks.begin(), changes.blocks.end(),
                                  [&](quint32 index) { return m_blocks[index].block == block; });
        if (found != changes.blocks.end()) {
            changes.lastIndex = *found;
        } else {
            changes.lastIndex = quint32(m_blocks.size());
            changes.blocks.push_back(changes.lastIndex);
            m_blocks.emplace_back().block = block;
        }
        changes.lastBlock = block;
    }
    // Document 8259 has offset 67 in block 2: word 1, bit 3.
    const qint64 offset = document % BlockDocuments;
    const quint64 bit = quint64(1) << (offset % 64);
    BlockChanges::Word& word = m_blocks[changes.lastIndex].words[size_t(offset / 64)];
    // Each branch clears the bit in the other mask, so added and removed stay disjoint and
    // flushBlock can apply them in either order.
    if (signedDocument < 0) {
        word.removed |= bit;
        word.added &= ~bit;
    } else {
        word.added |= bit;
        word.removed &= ~bit;
    }
}

void TextIndexTrigramDocuments::forget(quint32 record)
{
    // Its blocks' changes stay in the pool until the next flush, unwritten.
    if (record < m_changes.size()) {
        m_changes[record].blocks.clear();
        // Were lastBlock kept, the next change to that block would go straight to the old pool
        // entry, which is no longer in blocks, and flush would not write it.
        m_changes[record].lastBlock = -1;
    }
}

void TextIndexTrigramDocuments::clear()
{
    m_changes.clear();
    m_touched.clear();
    m_blocks.clear();
    // Clearing a vector keeps its memory, so the pool asks for it to be given back separately.
    m_blocks.shrink_to_fit();
}

std::expected<void, Error> TextIndexTrigramDocuments::flush(TextIndexConnection& connection)
{
    for (quint32 record : m_touched) {
        Changes& changes = m_changes[record];
        for (quint32 index : changes.blocks) {
            if (auto flushed = flushBlock(connection, changes.trigramID, m_blocks[index]); !flushed)
                return flushed;
        }
        // The indexes point into m_blocks, which is emptied below; an old lastBlock would lead the
        // next change to an entry that is gone. After an error, the record that failed and those
        // behind it keep their changes.
        changes.blocks.clear();
        changes.lastBlock = -1;
    }
    m_touched.clear();
    // A rebuild's changes run to megabytes; a note's to a few hundred blocks.
    if (m_blocks.capacity() > 1024)
        clear();
    m_blocks.clear();
    return {};
}

std::expected<void, Error> TextIndexTrigramDocuments::flushBlock(TextIndexConnection& connection, qint64 trigramID,
                                                                 const BlockChanges& changes)
{
    auto read = connection.statement(
        QStringLiteral("SELECT documents FROM trigram_documents WHERE trigram = ?1 AND block = ?2"));
    if (!read)
        return std::unexpected(read.error());
    sqlite3_bind_int64(*read, 1, trigramID);
    sqlite3_bind_int64(*read, 2, changes.block);
    Bitmap bits;
    const int rc = sqlite3_step(*read);
    // A block without a row is the normal case for its first document, and is merged as an empty
    // bitmap.
    if (rc == SQLITE_ROW)
        decode(static_cast<const unsigned char*>(sqlite3_column_blob(*read, 0)), sqlite3_column_bytes(*read, 0), bits);
    else
        bits.fill(0);
    sqlite3_reset(*read);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (bits[i] & ~changes.words[i].removed) | changes.words[i].added;

    const std::vector<unsigned char> stored = encode(bits);
    // With no document left the row is deleted, not stored empty, so a trigram without documents
    // has no rows and is absent from counts.
    if (stored.empty())
        return connection.execute(QStringLiteral("DELETE FROM trigram_documents WHERE trigram = ?1 AND block = ?2"),
                                  trigramID, changes.block);
    auto write = connection.statement(
        QStringLiteral("INSERT OR REPLACE INTO trigram_documents (trigram, block, documents) VALUES (?1, ?2, ?3)"));
    if (!write)
        return std::unexpected(write.error());
    sqlite3_bind_int64(*write, 1, trigramID);
    sqlite3_bind_int64(*write, 2, changes.block);
    // SQLITE_STATIC makes SQLite use the buffer without copying it, so stored has to outlive the
    // run below.
    sqlite3_bind_blob(*write, 3, stored.data(), int(stored.size()), SQLITE_STATIC);
    return connection.run(*write);
}

// Deletes rows only. Pending changes of the trigram need forget as well, or the next flush could
// write rows for it again.
std::expected<void, Error> TextIndexTrigramDocuments::erase(TextIndexConnection& connection, qint64 trigramID)
{
    return connection.execute(QStringLiteral("DELETE FROM trigram_documents WHERE trigram = ?1"), trigramID);
}
