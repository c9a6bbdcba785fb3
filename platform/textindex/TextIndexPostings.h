#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Marks, in a bitmap of document IDs, every document that holds any of many
// words of the index of documents, through an FTS5 auxiliary function that
// walks each word's postings inside SQLite instead of returning a row per
// posting. A short fragment such as "tra" stands for thousands of words and
// hundreds of thousands of postings; row by row, the virtual machine's
// overhead per row is most of the cost of such a search.
//
//   SELECT vn_mark_documents(words, ?2) FROM words WHERE words MATCH ?1 LIMIT 1
//
// with the words' tokens joined by OR as ?1 and a Marks bound as ?2 with
// bind(). The query yields no row, and marks nothing, when no word has a
// document.
namespace TextIndexPostings {

struct Marks
{
    // One bit per document ID, large enough for the largest ID.
    std::vector<quint64> bitmap;
    const std::atomic<bool>* cancelled = nullptr;
    // With a limit, the function stops once the IDs still unmarked number
    // no more than `unmarkedLimitPerWord` for each word still to go: the
    // caller then tests those documents' texts, which costs less than
    // looking up the remaining words. `stoppedEarly` says it did.
    qint64 unmarkedLimitPerWord = 0;
    qint64 unmarked = 0; // IDs from 1 to the largest without a mark
    // Words the caller will ask about in later calls.
    qint64 wordsAfter = 0;
    bool stoppedEarly = false;
};

inline constexpr char Query[] = "SELECT vn_mark_documents(words, ?2) FROM words WHERE words MATCH ?1 LIMIT 1";

// Installs the function on a connection; false when SQLite lacks FTS5.
bool registerFunction(sqlite3* db);
void bind(sqlite3_stmt* statement, int index, Marks* marks);

} // namespace TextIndexPostings
