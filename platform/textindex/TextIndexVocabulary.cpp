/*
 * Keeps the words and trigrams of the index in two in-memory tables that mirror the database
 * tables terms and trigrams, each entry with the number of documents holding it. load fills them
 * and drops what has no documents. addText turns a text into tokens, creating words and trigrams
 * as needed. Removing a text starts with hold, whose result goes to removeTrigrams and then
 * release. Changes to trigram documents wait in m_trigramDocuments until flushTrigramDocuments.
 * Each walk over a text raises m_stamp, and an entry already bearing that stamp is not counted
 * again.
 */
#include "platform/textindex/TextIndexVocabulary.h"

#include "platform/textindex/TextIndexConnection.h"
#include "platform/textindex/TextIndexError.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

namespace {

constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Tokens are six base-36 digits of the word number, scrambled by a
// multiplication that is one-to-one below 36^6, with the number's higher
// digits after them should it ever grow that large. FTS5 hashes its pending
// terms with a function that spreads short keys of few distinct letters
// badly: plain "1", "2s", "a0" pile up in a handful of hash chains, and
// indexing spends its time walking them.
constexpr qint64 TokenRange = 36LL * 36 * 36 * 36 * 36 * 36;
constexpr int TokenDigits = 6;
// Coprime with 36 (and prime), with its inverse modulo TokenRange.
constexpr qint64 Scramble = 1000003;
constexpr qint64 Unscramble = [] {
    // Extended Euclid at compile time.
    qint64 t = 0, newT = 1, r = TokenRange, newR = Scramble;
    // Each round keeps t * Scramble equal to r modulo TokenRange. The last r before zero is the
    // common divisor, 1, so its t is the inverse, perhaps negative.
    while (newR != 0) {
        const qint64 q = r / newR;
        t = std::exchange(newT, t - q * newT);
        r = std::exchange(newR, r - q * newR);
    }
    return t < 0 ? t + TokenRange : t;
}();
static_assert((Scramble * Unscramble) % TokenRange == 1);

// Upper-case letters give -1 too, since appendToken writes lower-case digits.
qint64 digitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

// 0 for text that is no token.
qint64 parseToken(const unsigned char* text, int size)
{
    if (size < TokenDigits)
        return 0;
    qint64 low = 0;
    for (int i = 0; i < TokenDigits; ++i) {
        const qint64 digit = digitValue(text[i]);
        if (digit < 0)
            return 0;
        low = low * 36 + digit;
    }
    qint64 high = 0;
    for (int i = TokenDigits; i < size; ++i) {
        const qint64 digit = digitValue(text[i]);
        if (digit < 0 || high > (std::numeric_limits<qint64>::max() / TokenRange - digit) / 36)
            return 0;
        high = high * 36 + digit;
    }
    // Undoes the multiplication in appendToken: low is the number's lower part times Scramble, and
    // multiplying by the inverse brings it back. The token "00lflv" has low 1000003 and gives 1.
    const qint64 scrambled = qint64((unsigned __int128)low * Unscramble % TokenRange);
    return high * TokenRange + scrambled;
}

// Calls `visit` with each run of three characters (not bytes) of a word.
template <typename Visit> void forEachTrigram(std::string_view word, const Visit& visit)
{
    // Where the characters begin: the current one and the two after it.
    size_t starts[3] = {0, 0, 0};
    size_t found = 0;
    // Runs one step past the last byte, so that the end of the word closes the last trigram as the
    // start of a further character would.
    for (size_t i = 0; i <= word.size(); ++i) {
        // UTF-8 continuation bytes, 10xxxxxx, do not begin a character. "käse" has starts 0, 1, 3
        // and 4 and yields "käs" and "äse"; a word of fewer than three characters yields nothing.
        if (i < word.size() && (static_cast<unsigned char>(word[i]) & 0xC0) == 0x80)
            continue;
        if (found == 3) {
            visit(word.substr(starts[0], i - starts[0]));
            starts[0] = starts[1];
            starts[1] = starts[2];
            starts[2] = i;
        } else {
            starts[found++] = i;
        }
    }
}

Error damaged()
{
    return TextIndexError::make(
        TextIndexError::Damaged,
        QStringLiteral("The search index holds a text with a word missing from its vocabulary."));
}

} // namespace

// Strips ASCII punctuation from both ends but not from inside: "(foo-bar)," becomes "foo-bar", and
// "--" becomes empty, which forEachDistinctWord skips. The result is a view into the caller's
// bytes.
std::string_view TextIndexVocabulary::vocabularyForm(std::string_view word)
{
    auto isPunctuation = [](char c) {
        return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    };
    while (!word.empty() && isPunctuation(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && isPunctuation(word.back()))
        word.remove_suffix(1);
    return word;
}

void TextIndexVocabulary::appendToken(QByteArray& out, qint64 termID)
{
    // Below 36^6 times the multiplier: no overflow in 64 bits.
    static_assert(TokenRange < (quint64(1) << 32) && Scramble < (1 << 21));
    // Number 1 becomes 1000003, written "00lflv"; number 2 becomes 2000006, written "016v7q".
    quint64 low = quint64(termID % TokenRange) * quint64(Scramble) % quint64(TokenRange);
    char buffer[TokenDigits];
    for (int i = TokenDigits - 1; i >= 0; --i) {
        buffer[i] = Digits[low % 36];
        low /= 36;
    }
    // Leading zeros stay, because parseToken takes the first six characters as the scrambled part
    // and the rest as higher digits.
    out.append(buffer, TokenDigits);
    // The higher part is not scrambled: number 36^6 + 1 is written "00lflv1".
    qint64 high = termID / TokenRange;
    if (high == 0)
        return;
    char rest[16];
    int length = 0;
    // Digits come out lowest first, so they are collected here and appended backwards.
    while (high > 0) {
        rest[length++] = Digits[high % 36];
        high /= 36;
    }
    while (length > 0)
        out.append(rest[--length]);
}

QByteArray TextIndexVocabulary::token(qint64 termID)
{
    QByteArray out;
    appendToken(out, termID);
    return out;
}

// Makes every record number handed out so far void. Trigram changes not yet flushed are dropped as
// well, since they are filed under those numbers.
void TextIndexVocabulary::invalidate()
{
    m_loaded = false;
    m_terms.clear();
    m_trigrams.clear();
    m_trigramDocuments.clear();
    m_trigramLists.clear();
    m_wordTrigrams.clear();
}

std::expected<void, Error> TextIndexVocabulary::load(TextIndexConnection& connection)
{
    // m_loaded turns true only at the very end, so a load that fails on the way leaves the
    // vocabulary marked as not loaded.
    invalidate();
    // The document counts come from the documents themselves, so they can
    // never disagree with them.
    auto terms = loadTable(connection, m_terms, "SELECT id, term FROM terms");
    if (!terms)
        return std::unexpected(terms.error());
    // An fts5vocab table of type "row" has one row per token, whose doc column is the number of
    // rows of words that contain it.
    if (auto made = connection.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.word_documents"
                                    " USING fts5vocab(main, words, row)");
        !made)
        return made;
    auto counts = connection.statement(QStringLiteral("SELECT term, doc FROM temp.word_documents"));
    if (!counts)
        return std::unexpected(counts.error());
    int rc;
    while ((rc = sqlite3_step(*counts)) == SQLITE_ROW) {
        // The index knows words by token only, so the token is turned back into the word's number.
        // Tokens that match no loaded word are passed over, and a word without a token keeps its
        // count of 0.
        const qint64 id = parseToken(sqlite3_column_text(*counts, 0), sqlite3_column_bytes(*counts, 0));
        if (auto found = terms->find(id); found != terms->end())
            m_terms.entry(found->second).documents = sqlite3_column_int64(*counts, 1);
    }
    sqlite3_reset(*counts);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));

    auto trigrams = loadTable(connection, m_trigrams, "SELECT id, trigram FROM trigrams");
    if (!trigrams)
        return std::unexpected(trigrams.error());
    auto trigramCounts = TextIndexTrigramDocuments::counts(connection);
    if (!trigramCounts)
        return std::unexpected(trigramCounts.error());
    for (const auto& [id, count] : *trigramCounts) {
        if (auto found = trigrams->find(id); found != trigrams->end())
            m_trigrams.entry(found->second).documents = count;
    }

    // Words and trigrams no document holds (left by an interrupted write) go now.
    const auto dropUnused = [&](TextIndexTermTable& table, auto drop) -> std::expected<void, Error> {
        // Records are collected first, because forEach offers no way to stop at an error and the
        // deletions change the table being walked.
        std::vector<quint32> unused;
        table.forEach([&](quint32 record) {
            if (table.entry(record).documents == 0)
                unused.push_back(record);
        });
        for (quint32 record : unused) {
            if (auto dropped = (this->*drop)(connection, record); !dropped)
                return dropped;
        }
        return {};
    };
    if (auto dropped = dropUnused(m_terms, &TextIndexVocabulary::deleteTerm); !dropped)
        return dropped;
    if (auto dropped = dropUnused(m_trigrams, &TextIndexVocabulary::deleteTrigram); !dropped)
        return dropped;
    m_loaded = true;
    return {};
}

// Fills the table from rows of number and text, and returns the record of each number, so that
// load can attach the counts, which come by number. Counts start at 0.
std::expected<std::unordered_map<qint64, quint32>, Error>
TextIndexVocabulary::loadTable(TextIndexConnection& connection, TextIndexTermTable& table, const char* select)
{
    auto rows = connection.statement(QString::fromLatin1(select));
    if (!rows)
        return std::unexpected(rows.error());
    std::unordered_map<qint64, quint32> byID;
    int rc;
    while ((rc = sqlite3_step(*rows)) == SQLITE_ROW) {
        // The view points into SQLite's memory and lasts until the next step; insert appends the
        // bytes to the table's own buffer.
        const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(*rows, 1)),
                                    size_t(sqlite3_column_bytes(*rows, 1)));
        // insert needs a word that is not in the table yet. A repeated text gets no second record,
        // and its number is left out of byID.
        if (table.find(text) != TextIndexTermTable::None)
            continue;
        const qint64 id = sqlite3_column_int64(*rows, 0);
        byID.emplace(id, table.insert(text, {id, 0, 0}));
    }
    sqlite3_reset(*rows);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));
    return byID;
}

std::expected<quint32, Error> TextIndexVocabulary::insertTerm(TextIndexConnection& connection, std::string_view word)
{
    if (auto inserted = connection.execute(QStringLiteral("INSERT INTO terms (term) VALUES (?1)"), word); !inserted)
        return std::unexpected(inserted.error());
    // Has to be read before the insert into vocabulary, which sets the last row number itself.
    const qint64 id = sqlite3_last_insert_rowid(connection.handle());
    if (auto indexed =
            connection.execute(QStringLiteral("INSERT INTO vocabulary (rowid, term) VALUES (?1, ?2)"), id, word);
        !indexed)
        return std::unexpected(indexed.error());
    // The word enters the table only after both rows are written, so a failed statement leaves no
    // record behind. Its count stays 0 until addText raises it, and its trigrams are found by
    // trigramsOfWord on first use.
    const quint32 record = m_terms.insert(word, {id, 0, 0});
    // The record may have been another word's.
    if (record < m_trigramLists.size())
        m_trigramLists[record] = TrigramList();
    return record;
}

std::expected<void, Error> TextIndexVocabulary::deleteTerm(TextIndexConnection& connection, quint32 record)
{
    const qint64 id = m_terms.entry(record).id;
    // The trigram index keeps no copy of the words: it is told.
    if (auto done = connection.execute(
            QStringLiteral("INSERT INTO vocabulary (vocabulary, rowid, term) VALUES ('delete', ?1, ?2)"), id,
            m_terms.word(record));
        !done)
        return done;
    if (auto done = connection.execute(QStringLiteral("DELETE FROM terms WHERE id = ?1"), id); !done)
        return done;
    // Comes last: the statements above need the word's number and text, and if one fails the word
    // can still be found.
    m_terms.erase(record);
    return {};
}

std::expected<quint32, Error> TextIndexVocabulary::insertTrigram(TextIndexConnection& connection,
                                                                 std::string_view trigram)
{
    if (auto inserted = connection.execute(QStringLiteral("INSERT INTO trigrams (trigram) VALUES (?1)"), trigram);
        !inserted)
        return std::unexpected(inserted.error());
    return m_trigrams.insert(trigram, {sqlite3_last_insert_rowid(connection.handle()), 0, 0});
}

std::expected<void, Error> TextIndexVocabulary::deleteTrigram(TextIndexConnection& connection, quint32 record)
{
    const qint64 id = m_trigrams.entry(record).id;
    if (auto done = connection.execute(QStringLiteral("DELETE FROM trigrams WHERE id = ?1"), id); !done)
        return done;
    // No document holds it: whatever was to be written of it is moot.
    m_trigramDocuments.forget(record);
    if (auto done = TextIndexTrigramDocuments::erase(connection, id); !done)
        return done;
    // From here on insertTrigram may hand the number out again, which is why the pending changes
    // filed under it had to be forgotten first.
    m_trigrams.erase(record);
    // Its record may be given to another trigram: every word's list is made anew.
    m_wordTrigrams.clear();
    // Outdates all lists in m_trigramLists at once without visiting them; trigramsOfWord rebuilds
    // each when it is next asked for. Ranges it returned earlier are void.
    ++m_trigramGeneration;
    return {};
}

// Returns the word's trigram records as a range in m_wordTrigrams, built on first use and kept
// until a trigram is deleted. With a connection, unknown trigrams are inserted; with null, one
// counts as damage. The range holds only until the next call that builds a list, since the vector
// may move. A trigram occurring twice in a word is listed twice, as in "aaaa".
std::expected<std::pair<const quint32*, const quint32*>, Error>
TextIndexVocabulary::trigramsOfWord(TextIndexConnection* connection, quint32 record)
{
    if (record >= m_trigramLists.size())
        m_trigramLists.resize(size_t(record) + 1 + m_trigramLists.size() / 2);
    if (m_trigramLists[record].generation != m_trigramGeneration) {
        const size_t offset = m_wordTrigrams.size();
        std::expected<void, Error> result;
        // The word's bytes stay where they are: only the table of trigrams grows.
        forEachTrigram(m_terms.word(record), [&](std::string_view trigram) {
            // forEachTrigram cannot be stopped, so after an error the remaining calls do nothing.
            if (!result)
                return;
            quint32 found = m_trigrams.find(trigram);
            if (found == TextIndexTermTable::None) {
                if (!connection) {
                    result = std::unexpected(damaged());
                    return;
                }
                auto inserted = insertTrigram(*connection, trigram);
                if (!inserted) {
                    result = std::unexpected(inserted.error());
                    return;
                }
                found = *inserted;
            }
            m_wordTrigrams.push_back(found);
        });
        if (!result) {
            // Cuts off the half-built list; the word's old generation stays, so the next call
            // starts afresh.
            m_wordTrigrams.resize(offset);
            return std::unexpected(result.error());
        }
        // An offset is kept instead of a pointer, because the vector moves as it grows.
        m_trigramLists[record] = {quint32(offset), quint32(m_wordTrigrams.size() - offset), m_trigramGeneration};
    }
    const TrigramList& list = m_trigramLists[record];
    const quint32* first = m_wordTrigrams.data() + list.offset;
    return std::pair(first, first + list.count);
}

// Visits the trigrams not yet seen in the current text, both within this word and across its
// words: "search" and "sear" share "sea" and "ear", which are visited once. It relies on m_stamp
// as set by forEachDistinctWord. The visitor must not add trigrams, which could move the entry and
// the range being walked.
template <typename Visit>
std::expected<void, Error> TextIndexVocabulary::forEachNewTrigram(TextIndexConnection* connection, quint32 wordRecord,
                                                                  const Visit& visit)
{
    auto trigrams = trigramsOfWord(connection, wordRecord);
    if (!trigrams)
        return std::unexpected(trigrams.error());
    for (const quint32* record = trigrams->first; record != trigrams->second; ++record) {
        TextIndexTermTable::Entry& entry = m_trigrams.entry(*record);
        if (entry.stamp == m_stamp)
            continue;
        entry.stamp = m_stamp;
        visit(*record, entry);
    }
    return {};
}

// Calls visit once for each different word between spaces, in order of first occurrence: "a b, a"
// gives a and b. A word not in the table comes with None and has no entry to stamp, so a visitor
// that inserts it must stamp it itself.
template <typename Visit>
std::expected<void, Error> TextIndexVocabulary::forEachDistinctWord(const QByteArray& folded, const Visit& visit)
{
    const quint64 stamp = ++m_stamp;
    const char* data = folded.constData();
    const qsizetype size = folded.size();
    qsizetype start = 0;
    while (start < size) {
        const char* end = static_cast<const char*>(std::memchr(data + start, ' ', size_t(size - start)));
        const qsizetype stop = end ? end - data : size;
        const std::string_view word = vocabularyForm(std::string_view(data + start, size_t(stop - start)));
        // Steps over the space. Two spaces in a row give an empty word, which is skipped.
        start = stop + 1;
        if (word.empty())
            continue;
        const quint32 record = m_terms.find(word);
        if (record != TextIndexTermTable::None) {
            TextIndexTermTable::Entry& entry = m_terms.entry(record);
            if (entry.stamp == stamp)
                continue;
            entry.stamp = stamp;
        }
        if (auto visited = visit(record, word); !visited)
            return visited;
    }
    return {};
}

std::expected<QByteArray, Error> TextIndexVocabulary::addText(TextIndexConnection& connection, const QByteArray& folded,
                                                              qint64 documentID)
{
    QByteArray tokens;
    tokens.reserve(folded.size() / 2 + 16);
    auto added = forEachDistinctWord(folded, [&](quint32 record, std::string_view word) -> std::expected<void, Error> {
        if (record == TextIndexTermTable::None) {
            auto inserted = insertTerm(connection, word);
            if (!inserted)
                return std::unexpected(inserted.error());
            record = *inserted;
            // Without this stamp a second occurrence in the same text would be found unstamped and
            // counted again.
            m_terms.entry(record).stamp = m_stamp;
        }
        // Looked up after insertTerm, since inserting can move the entries.
        TextIndexTermTable::Entry& entry = m_terms.entry(record);
        ++entry.documents;
        if (!tokens.isEmpty())
            tokens.append(' ');
        appendToken(tokens, entry.id);
        return forEachNewTrigram(&connection, record, [&](quint32 trigram, TextIndexTermTable::Entry& trigramEntry) {
            ++trigramEntry.documents;
            m_trigramDocuments.add(trigram, trigramEntry.id, documentID);
        });
    });
    if (!added)
        return std::unexpected(added.error());
    return tokens;
}

// Finds what a text holds without changing any count or creating anything; an unknown word or
// trigram is an error. For the same text the tokens come in the same order as from addText. The
// record numbers in the result are good only until their entries are deleted or the tables
// invalidated.
std::expected<TextIndexVocabulary::Held, Error> TextIndexVocabulary::hold(const QByteArray& folded)
{
    Held held;
    held.tokens.reserve(folded.size() / 2 + 16);
    auto found = forEachDistinctWord(folded, [&](quint32 record, std::string_view) -> std::expected<void, Error> {
        if (record == TextIndexTermTable::None)
            return std::unexpected(damaged());
        held.records.push_back(record);
        if (!held.tokens.isEmpty())
            held.tokens.append(' ');
        appendToken(held.tokens, m_terms.entry(record).id);
        return forEachNewTrigram(nullptr, record, [&](quint32 trigram, const TextIndexTermTable::Entry&) {
            held.trigramRecords.push_back(trigram);
        });
    });
    if (!found)
        return std::unexpected(found.error());
    return held;
}

// Must come before release, which may free these records for other trigrams. When a document's
// text is replaced it must also come before addText: the later change wins, so a removal
// afterwards would take out the trigrams that both texts share.
void TextIndexVocabulary::removeTrigrams(const Held& held, qint64 documentID)
{
    for (quint32 record : held.trigramRecords)
        m_trigramDocuments.remove(record, m_trigrams.entry(record).id, documentID);
}

std::expected<void, Error> TextIndexVocabulary::flushTrigramDocuments(TextIndexConnection& connection)
{
    return m_trigramDocuments.flush(connection);
}

// Takes back one count per word and trigram, as addText gave one, and deletes those that reach 0.
// If the new text is added between hold and release, shared words go from 1 to 2 and back to 1 and
// are not deleted and created anew.
std::expected<void, Error> TextIndexVocabulary::release(TextIndexConnection& connection, const Held& held)
{
    for (quint32 record : held.records) {
        if (--m_terms.entry(record).documents > 0)
            continue;
        if (auto deleted = deleteTerm(connection, record); !deleted)
            return deleted;
    }
    // held has its own copy of the records, so it does not matter that deleteTrigram empties
    // m_wordTrigrams during the loop.
    for (quint32 record : held.trigramRecords) {
        if (--m_trigrams.entry(record).documents > 0)
            continue;
        // Also forgets the removals queued by removeTrigrams, as all rows of the trigram go at
        // once.
        if (auto deleted = deleteTrigram(connection, record); !deleted)
            return deleted;
    }
    return {};
}
