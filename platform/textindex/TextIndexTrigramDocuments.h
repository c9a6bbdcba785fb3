#pragma once

#include "platform/core/Error.h"

#include <QtGlobal>
#include <array>
#include <expected>
#include <unordered_map>
#include <vector>

class TextIndexConnection;

// Which documents hold a word containing each trigram, kept in the table
// "trigram_documents" by trigram number and block of 4096 document IDs: one
// row per block in which the trigram occurs, its documents as a sorted list
// of 16-bit offsets into the block or, when that would be longer, a bitmap of
// 512 bytes.
//
// A full-text table would cost a hash look-up per trigram of every text
// added, five hundred per note; here adding a document sets a bit in a
// bitmap of changes for each of its trigrams' block, and the changes are
// written a block at a time when the writer commits. A search reads a
// trigram's few rows.
class TextIndexTrigramDocuments
{
public:
    static constexpr qint64 BlockDocuments = 4096;
    static constexpr int BitmapWords = int(BlockDocuments / 64);

    // The documents of a trigram, in ascending order.
    static std::expected<std::vector<qint64>, Error> documents(TextIndexConnection& connection, qint64 trigramID);
    // Sets the bit of each document of the trigram in `bitmap` (one bit per
    // document ID; IDs beyond it are left out).
    static std::expected<void, Error> mark(TextIndexConnection& connection, qint64 trigramID,
                                           std::vector<quint64>& bitmap);
    // How many documents hold each trigram, by trigram number.
    static std::expected<std::unordered_map<qint64, qint64>, Error> counts(TextIndexConnection& connection);

    // Changes to write, by the writer's record of the trigram (a small number).
    void add(quint32 record, qint64 trigramID, qint64 documentID) { change(record, trigramID, documentID); }
    void remove(quint32 record, qint64 trigramID, qint64 documentID) { change(record, trigramID, -documentID); }
    // Drops the unwritten changes of a trigram that no document holds any more.
    void forget(quint32 record);
    void clear();
    // Memory held by changes not yet written.
    size_t pendingBytes() const { return m_blocks.size() * sizeof(BlockChanges); }
    // Writes every change, in the writer's transaction.
    std::expected<void, Error> flush(TextIndexConnection& connection);
    // Deletes every row of a trigram.
    static std::expected<void, Error> erase(TextIndexConnection& connection, qint64 trigramID);

private:
    // The documents added to and removed from one block of one trigram; the
    // later change of a document wins.
    struct BlockChanges
    {
        qint64 block = 0;
        // Side by side, so that a change touches one cache line.
        struct Word
        {
            quint64 added = 0;
            quint64 removed = 0;
        };
        std::array<Word, BitmapWords> words{};
    };
    struct Changes
    {
        qint64 trigramID = 0;
        // The block changed last, which the next change most likely is in.
        qint64 lastBlock = -1;
        quint32 lastIndex = 0;
        std::vector<quint32> blocks; // in m_blocks
    };
    void change(quint32 record, qint64 trigramID, qint64 signedDocument);
    std::expected<void, Error> flushBlock(TextIndexConnection& connection, qint64 trigramID,
                                          const BlockChanges& changes);

    std::vector<Changes> m_changes; // by record
    std::vector<quint32> m_touched;
    std::vector<BlockChanges> m_blocks;
};
